// The graphics layer's affine products and point transforms against Eigen's Affine3f
// (the library a user would otherwise pick), and the frustum test of a bound. Each
// benchmark walks arrays of 256 inputs; the figures are per call.

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>
#include <vector>

#include "Engine/Gr/GrBound.h"
#include "Engine/Gr/GrMatrix.h"

namespace {

// Times matrix products, point transforms and a frustum test over arrays held in memory. GetInputs
// draws the matrices and points once and stores them in both GrMatrix and Eigen form, so the
// paired benchmarks compute on equal values. The item count turns the time of one pass over an
// array into a rate per call. The bound test builds its own planes and bounds and has no Eigen
// counterpart.
constexpr unsigned COUNT = 256;

struct Inputs {
    std::vector<GrMatrix> a, b;
    std::vector<Eigen::Affine3f> ea, eb;
    std::vector<Coord3f> points;
    std::vector<Eigen::Vector3f> epoints;
};

const Inputs& GetInputs() {
    static Inputs inputs = [] {
        Inputs in;
        std::mt19937 random(1);
        std::uniform_real_distribution<float> value(-2.0f, 2.0f);
        // The first 256 matrices become the left operands a and ea, the next 256 the right
        // operands b and eb; an index names the same matrix in both forms.
        for (unsigned i = 0; i < 2 * COUNT; ++i) {
            Coord4f rows[3];
            for (Coord4f& r : rows)
                r = {value(random), value(random), value(random), value(random)};
            GrMatrix m;
            m.FromRows(rows[0], rows[1], rows[2]);
            Eigen::Affine3f e = Eigen::Affine3f::Identity();
            for (unsigned r = 0; r < 3; ++r)
                for (unsigned c = 0; c < 4; ++c)
                    e.matrix()(r, c) = m.At(r, c);
            (i < COUNT ? in.a : in.b).push_back(m);
            (i < COUNT ? in.ea : in.eb).push_back(e);
        }
        for (unsigned i = 0; i < COUNT; ++i) {
            in.points.push_back({value(random), value(random), value(random)});
            // Copied from the stored point, as fresh random numbers would give Eigen other input.
            in.epoints.emplace_back(in.points.back().x, in.points.back().y, in.points.back().z);
        }
        return in;
    }();
    return inputs;
}

void BM_GrMatrixMultiply(benchmark::State& state) {
    const Inputs& in = GetInputs();
    std::vector<GrMatrix> out(COUNT);
    for (auto _ : state) {
        for (unsigned i = 0; i < COUNT; ++i)
            out[i].Multiply(in.a[i], in.b[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}

void BM_EigenAffineMultiply(benchmark::State& state) {
    const Inputs& in = GetInputs();
    std::vector<Eigen::Affine3f> out(COUNT);
    for (auto _ : state) {
        for (unsigned i = 0; i < COUNT; ++i)
            out[i] = in.ea[i] * in.eb[i];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}

void BM_GrMatrixTransformPoint(benchmark::State& state) {
    const Inputs& in = GetInputs();
    std::vector<Coord3f> out(COUNT);
    for (auto _ : state) {
        for (unsigned i = 0; i < COUNT; ++i)
            out[i] = in.a[i].TransformPoint(in.points[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}

void BM_EigenAffineTransformPoint(benchmark::State& state) {
    const Inputs& in = GetInputs();
    std::vector<Eigen::Vector3f> out(COUNT);
    for (auto _ : state) {
        for (unsigned i = 0; i < COUNT; ++i)
            out[i] = in.ea[i] * in.epoints[i];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}

// Bounds scattered around a 90-degree frustum along +z of depth 100: some inside, some
// rejected by each plane, some straddling.
void BM_GrBoundDistanceTest(benchmark::State& state) {
    // k gives the slanted planes unit normals. The normals point outwards, so a negative distance
    // is inside: (0, 0, 50) gives -35.4 on the side planes and -50 on the far plane, while (60, 0,
    // 50) gives +7.07 on the third plane.
    float k = 1.0f / sqrtf(2.0f);
    Coord4f planes[GR_FRUSTUM_PLANES] = {{-k, 0, -k, 0}, {0, -k, -k, 0}, {k, 0, -k, 0}, {0, k, -k, 0}, {0, 0, 1, -100}};
    std::mt19937 random(2);
    // The ranges run past the frustum on purpose: behind its apex at z < 0 and beyond the far
    // plane at z > 100.
    std::uniform_real_distribution<float> side(-120.0f, 120.0f), depth(-20.0f, 120.0f), size(0.5f, 10.0f);
    std::vector<GrBound> bounds(COUNT);
    for (GrBound& b : bounds) {
        Coord3f extent = {size(random), size(random), size(random)};
        b.m_flags = 0;
        // The radius is the length of the extent, so the sphere passes through the box corners:
        // (1, 2, 2) gives sqrt(9) = 3.
        b.Set({side(random), side(random), depth(random)}, extent, sqrtf(MathMagnitudeSq(extent)));
    }
    unsigned inside = 0;
    for (auto _ : state) {
        for (const GrBound& b : bounds) {
            float key;
            // inside is a running sum over the iterations, kept so that the test results are used;
            // key is an output that isn't read here.
            inside += b.DistanceTest(planes, 100.0f, &key);
        }
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}

BENCHMARK(BM_GrMatrixMultiply);
BENCHMARK(BM_EigenAffineMultiply);
BENCHMARK(BM_GrMatrixTransformPoint);
BENCHMARK(BM_EigenAffineTransformPoint);
BENCHMARK(BM_GrBoundDistanceTest);

}  // namespace
