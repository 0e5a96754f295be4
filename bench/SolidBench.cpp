// Convex hulls and Voronoi cells of the solid service against Qhull, the library a user
// would otherwise pick: the hull of points uniform in a cube and of points on a sphere
// (every point on the hull: the incremental hull's quadratic case), and one cell against
// 64 random neighbours (bisecting planes, optimize, corners) against Qhull's halfspace
// intersection of the same planes.
//
// The hull grows from the furthest outside point of one triangle at a time, each
// pending point tested against the triangles made since it was placed; 1,000 and
// 100,000 sphere points run beside the smaller sizes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include "Services/Solid/Solid.h"

namespace {

std::vector<Coord3f> CubePoints(unsigned count) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<Coord3f> points(count);
    for (Coord3f& p : points)
        p = {d(rng), d(rng), d(rng)};
    return points;
}

std::vector<Coord3f> SpherePoints(unsigned count, float radius = 1.0f) {
    std::mt19937 rng(11);
    std::normal_distribution<float> d(0.0f, 1.0f);
    std::vector<Coord3f> points(count);
    for (Coord3f& p : points) {
        do
            p = {d(rng), d(rng), d(rng)};
        while (p.Normalize() == 0.0f);
        p = {p.x * radius, p.y * radius, p.z * radius};
    }
    return points;
}

// A sphere of radius count / 50: each point lies about 0.03 above the hull of its
// neighbours, beyond the hull's 0.01, so every point is a corner (on the unit sphere
// most points of a large set lie within 0.01 of the hull and are left out).
std::vector<Coord3f> WideSpherePoints(unsigned count) { return SpherePoints(count, float(count) / 50.0f); }

void SolidHull(benchmark::State& state, const std::vector<Coord3f>& points) {
    TFArray<SolidPlane> planes;
    for (auto _ : state) {
        planes.Trim(0);
        SolidConvexHull(&planes, static_cast<unsigned>(points.size()), points.data());
        benchmark::DoNotOptimize(planes.Ptr());
    }
    state.counters["planes"] = planes.Count();
}

// Qhull over dim coordinates per input row, with flags; returns the facet count.
int QhullRun(std::vector<coordT>& coords, int dim, const char* flags) {
    qhT qh_qh;
    qhT* qh = &qh_qh;
    qh_zero(qh, stderr);
    char command[64];
    snprintf(command, sizeof(command), "qhull %s", flags);
    const int failed = qh_new_qhull(qh, dim, static_cast<int>(coords.size()) / dim, coords.data(), False, command,
                                    nullptr, stderr);
    const int facets = failed ? -1 : qh->num_facets;
    qh_freeqhull(qh, !qh_ALL);
    int curlong, totlong;
    qh_memfreeshort(qh, &curlong, &totlong);
    return facets;
}

void QhullHull(benchmark::State& state, const std::vector<Coord3f>& points) {
    std::vector<coordT> coords;
    for (const Coord3f& p : points)
        coords.insert(coords.end(), {p.x, p.y, p.z});
    int facets = 0;
    for (auto _ : state) {
        std::vector<coordT> input = coords;  // Qhull may scale its input
        facets = QhullRun(input, 3, "Qt");
        benchmark::DoNotOptimize(facets);
    }
    state.counters["facets"] = facets;
}

unsigned Size(const benchmark::State& state) { return static_cast<unsigned>(state.range(0)); }
void BM_SolidHullCube(benchmark::State& state) { SolidHull(state, CubePoints(Size(state))); }
void BM_QhullCube(benchmark::State& state) { QhullHull(state, CubePoints(Size(state))); }
void BM_SolidHullSphere(benchmark::State& state) { SolidHull(state, SpherePoints(Size(state))); }
void BM_QhullSphere(benchmark::State& state) { QhullHull(state, SpherePoints(Size(state))); }
void BM_SolidHullWideSphere(benchmark::State& state) { SolidHull(state, WideSpherePoints(Size(state))); }
void BM_QhullWideSphere(benchmark::State& state) { QhullHull(state, WideSpherePoints(Size(state))); }

// The cell's own point first, at the origin, then its 64 neighbours.
std::vector<Coord3f> CellPoints() {
    std::vector<Coord3f> points = CubePoints(64);
    points.insert(points.begin(), Coord3f{0, 0, 0});
    return points;
}

void BM_SolidVoronoiCell64(benchmark::State& state) {
    const std::vector<Coord3f> points = CellPoints();
    TFArray<SolidPlane> planes, kept;
    TFArray<Coord3f> corners;
    for (auto _ : state) {
        planes.Trim(0);
        kept.Trim(0);
        corners.Trim(0);
        SolidVoronoiCell(&planes, static_cast<unsigned>(points.size()), points.data(), 0, 0.5f);
        SolidOptimize(planes.Count(), planes.Ptr(), &kept);
        SolidExtractVertices(kept.Count(), kept.Ptr(), &corners);
        benchmark::DoNotOptimize(corners.Ptr());
    }
    state.counters["planes"] = kept.Count();
    state.counters["corners"] = corners.Count();
}

void BM_QhullHalfspace64(benchmark::State& state) {
    const std::vector<Coord3f> points = CellPoints();
    TFArray<SolidPlane> planes;
    SolidVoronoiCell(&planes, static_cast<unsigned>(points.size()), points.data(), 0, 0.5f);
    std::vector<coordT> coords;
    for (unsigned i = 0; i < planes.Count(); ++i)
        coords.insert(coords.end(), {planes[i].x, planes[i].y, planes[i].z, planes[i].w});
    int facets = 0;
    for (auto _ : state) {
        std::vector<coordT> input = coords;
        facets = QhullRun(input, 4, "H0,0,0 Qt");
        benchmark::DoNotOptimize(facets);
    }
    state.counters["corners"] = facets;
}

}  // namespace

BENCHMARK(BM_SolidHullCube)->Arg(100)->Arg(300)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QhullCube)->Arg(100)->Arg(300)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SolidHullSphere)->Arg(100)->Arg(200)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QhullSphere)->Arg(100)->Arg(200)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SolidHullWideSphere)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QhullWideSphere)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SolidVoronoiCell64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QhullHalfspace64)->Unit(benchmark::kMicrosecond);
