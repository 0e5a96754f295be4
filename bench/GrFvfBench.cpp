// Vertex conversion: the registered converters against the generic per-field path, and
// against an Eigen batch transform of the same positions and normals (the library a
// user would otherwise pick for the arithmetic). Figures are vertices per second.

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <cstring>
#include <random>
#include <vector>

#include "Engine/Gr/GrFvfInternal.h"

namespace {

// Times vertex conversion over one shared set of random vertices. GetInputs builds that set once,
// in three vertex layouts and as Eigen columns, with a GrMatrix and an equal Affine3f per group. A
// Case names the two formats, the transform value and the Inputs member to read, and BM_Convert is
// instantiated on it twice, for the registered converter and for the generic routine. The two
// Eigen functions transform the same positions and normals, with one matrix or with one per run of
// vertices.
constexpr u32 COUNT = 4096;
constexpr u32 MATRICES = 4;

struct Inputs {
    std::vector<GrMatrix> matrices;
    std::vector<Eigen::Affine3f> affines;
    std::vector<float> pn1, pin1, pntb1;  // the same vertices in three formats
    Eigen::Matrix3Xf positions, normals;
    std::vector<u32> groupStarts;  // pin1 vertices lie in MATRICES runs, one per group
};

// The lambda runs on the first call and later calls return the same object, so the benchmarks
// share their data. Callers fetch it before their timed loop, which keeps the set-up out of the
// figures.
const Inputs& GetInputs() {
    static Inputs inputs = [] {
        Inputs in;
        std::mt19937 random(1);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (u32 i = 0; i < MATRICES; ++i) {
            GrMatrix m;
            for (float& e : m.m_rows.m)
                e = value(random);
            m.m_flags = GR_MATRIX_ROTATE | GR_MATRIX_SCALE;
            // Identity supplies the bottom row 0 0 0 1; the loops below overwrite the upper 3 x 4
            // part.
            Eigen::Affine3f a = Eigen::Affine3f::Identity();
            for (unsigned r = 0; r < 3; ++r)
                for (unsigned c = 0; c < 4; ++c)
                    a.matrix()(r, c) = m.At(r, c);
            in.matrices.push_back(m);
            in.affines.push_back(a);
        }
        in.positions.resize(3, COUNT);
        in.normals.resize(3, COUNT);
        for (u32 v = 0; v < COUNT; ++v) {
            float p[3], n[3], t[3], b[3], uv[2];
            for (float* f : {p, n, t, b})
                for (int k = 0; k < 3; ++k)
                    f[k] = value(random);
            uv[0] = value(random);
            uv[1] = value(random);
            // Integer division cuts the vertices into equal runs: v = 1023 gives 4092 / 4096 = 0
            // and v = 1024 gives 4096 / 4096 = 1.
            u32 group = v * MATRICES / COUNT;
            float groupWord;
            // The group number travels as raw bits in a float array. A conversion to float would
            // store 0x3F800000 instead of 1 for group 1.
            memcpy(&groupWord, &group, 4);
            in.pn1.insert(in.pn1.end(), {p[0], p[1], p[2], n[0], n[1], n[2], uv[0], uv[1]});
            in.pin1.insert(in.pin1.end(), {p[0], p[1], p[2], groupWord, n[0], n[1], n[2], uv[0], uv[1]});
            in.pntb1.insert(in.pntb1.end(), {p[0], p[1], p[2], n[0], n[1], n[2], t[0], t[1], t[2], b[0], b[1], b[2],
                                             uv[0], uv[1]});
            in.positions.col(v) << p[0], p[1], p[2];
            in.normals.col(v) << n[0], n[1], n[2];
        }
        // One entry more than there are groups (0, 1024, 2048, 3072, 4096), so that groupStarts[g
        // + 1] also exists for the last group.
        for (u32 g = 0; g <= MATRICES; ++g)
            in.groupStarts.push_back(g * COUNT / MATRICES);
        return in;
    }();
    return inputs;
}

struct Case {
    u32 destFvf, sourceFvf, transform;
    // A pointer to member, so that a case can be a compile-time constant although the vertices are
    // built at run time.
    const std::vector<float> Inputs::*source;
};
constexpr Case PN1_TRANSFORM = {0x109, 0x109, 1, &Inputs::pn1};
constexpr Case PIN1 = {0x109, 0x10D, 1, &Inputs::pin1};
constexpr Case PNTB1_FRAME = {0x181, 0x169, 0, &Inputs::pntb1};

template <const Case& C, bool GENERIC>
void BM_Convert(benchmark::State& state) {
    const Inputs& in = GetInputs();
    const u8* source = reinterpret_cast<const u8*>((in.*C.source).data());
    const u32 stride = GrFvfGetStride(C.destFvf);
    std::vector<u8> dest(static_cast<size_t>(COUNT) * stride);
    // Looked up before timing starts. The generic variant also stops here if the key has no
    // registered converter, so both variants report on the same cases.
    const CFvfInterface* converter = FvfConverterRegistry().Find(CFvfHashKey(C.destFvf, C.sourceFvf, C.transform));
    if (!converter) {
        state.SkipWithError("no registered converter");
        return;
    }
    for (auto _ : state) {
        if (GENERIC)
            FvfConvertGeneric(dest.data(), C.destFvf, source, C.sourceFvf, COUNT, in.matrices.data(), MATRICES,
                              C.transform);
        else
            converter->Convert(dest.data(), dest.data() + dest.size(), source, COUNT, in.matrices.data(), MATRICES);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}

// Positions as points and normals through the linear part, one matrix for all.
void BM_EigenBatchTransform(benchmark::State& state) {
    const Inputs& in = GetInputs();
    Eigen::Matrix3Xf positions(3, COUNT), normals(3, COUNT);
    for (auto _ : state) {
        positions.noalias() = in.affines[0] * in.positions;
        // linear() leaves out the translation, which applies to points and not to directions.
        // noalias() lets the product go straight into normals, which is valid because source and
        // destination are separate matrices.
        normals.noalias() = in.affines[0].linear() * in.normals;
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(normals.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}

// The same with one batch per group, as the grouped vertices lie in runs.
void BM_EigenBatchTransformGrouped(benchmark::State& state) {
    const Inputs& in = GetInputs();
    Eigen::Matrix3Xf positions(3, COUNT), normals(3, COUNT);
    for (auto _ : state) {
        for (u32 g = 0; g < MATRICES; ++g) {
            // With these starts a group has 1024 columns: group 2 covers 2048 to 3071.
            const u32 first = in.groupStarts[g], n = in.groupStarts[g + 1] - first;
            positions.middleCols(first, n).noalias() = in.affines[g] * in.positions.middleCols(first, n);
            normals.middleCols(first, n).noalias() = in.affines[g].linear() * in.normals.middleCols(first, n);
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(normals.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Convert, PN1_TRANSFORM, false)->Name("Registered/pn1_to_pn1_transformed");
BENCHMARK_TEMPLATE(BM_Convert, PN1_TRANSFORM, true)->Name("Generic/pn1_to_pn1_transformed");
BENCHMARK_TEMPLATE(BM_Convert, PIN1, false)->Name("Registered/pin1_to_pn1");
BENCHMARK_TEMPLATE(BM_Convert, PIN1, true)->Name("Generic/pin1_to_pn1");
BENCHMARK_TEMPLATE(BM_Convert, PNTB1_FRAME, false)->Name("Registered/pntb1_to_pf1");
BENCHMARK_TEMPLATE(BM_Convert, PNTB1_FRAME, true)->Name("Generic/pntb1_to_pf1");
BENCHMARK(BM_EigenBatchTransform)->Name("Eigen/batch_transform");
BENCHMARK(BM_EigenBatchTransformGrouped)->Name("Eigen/batch_transform_grouped");
