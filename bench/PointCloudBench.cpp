// The point-cloud structures beside the library a user would otherwise pick:
//  - Nearest-point queries and the build on 10^6 random points: the nearest-point tree
//    against nanoflann's k-d tree (leaves of 10, single nearest neighbour); goal at
//    least half its query rate (ratio of times at most 2).
//  - ComputeOcclusion at threshold 4 on 100 000 disks lining the inside of a box, for
//    random receivers inside it: queries per second, the figure the occlusion tree is
//    set beside.
//  - ComputeIrradiance on the same disks against the plain micro-buffer (every disk's
//    splats listed, then rasterized first to last); goal at least 3x faster.
#include <benchmark/benchmark.h>

#include <nanoflann.hpp>

#include <cmath>

#include "Core/Standalone/Startup.h"
#include "Gfx/PointCloud/PointCloud.h"
#include "Gfx/PointCloud/PointCloudInternal.h"
#include "bench/BenchRatio.h"

namespace {

constexpr unsigned BENCH_POINTS = 1000000;
constexpr unsigned BENCH_DISKS = 100000;
constexpr unsigned BENCH_QUERIES = 4096;  // a power of two
constexpr float BENCH_ROOM = 10.0f;       // the box's half size

u32 s_seed = 1;
float Next() { return float((s_seed = s_seed * 1664525u + 1013904223u) >> 8) / 16777216.0f; }
Coord3f NextPoint(float half) { return {(Next() * 2 - 1) * half, (Next() * 2 - 1) * half, (Next() * 2 - 1) * half}; }

IPointCloud* s_points;  // BENCH_POINTS random points in [-100, 100]^3
IPointCloud* s_disks;   // BENCH_DISKS disks on the walls of the box, facing in
Coord3f s_queries[BENCH_QUERIES];
Coord3f s_normals[BENCH_QUERIES];

void MakeInputs() {
    s_points = PointCloudCreate();
    for (unsigned i = 0; i < BENCH_POINTS; ++i)
        s_points->AddPoint(NextPoint(100.0f), {0, 0, 1}, 1.0f, 0);
    // Each disk's area is its share of the six walls.
    const float radius = sqrtf(6.0f * 4.0f * BENCH_ROOM * BENCH_ROOM / BENCH_DISKS / 3.1415927f);
    s_disks = PointCloudCreate();
    for (unsigned i = 0; i < BENCH_DISKS; ++i) {
        Coord3f p = NextPoint(BENCH_ROOM), n = {0, 0, 0};
        const unsigned axis = i % 3;
        const float side = (i / 3) % 2 ? 1.0f : -1.0f;
        (&p.x)[axis] = side * BENCH_ROOM;
        (&n.x)[axis] = -side;
        s_disks->AddPoint(p, n, radius, 0xFF808080u);
    }
    for (unsigned i = 0; i < BENCH_QUERIES; ++i) {
        s_queries[i] = NextPoint(100.0f);
        Coord3f n = NextPoint(1.0f);
        n.Normalize();
        s_normals[i] = n.x == 0 && n.y == 0 && n.z == 0 ? Coord3f{0, 0, 1} : n;
    }
}

// nanoflann's view of the cloud's positions.
struct NanoflannCloud {
    const Coord3f* positions;
    size_t count;
    size_t kdtree_get_point_count() const { return count; }
    float kdtree_get_pt(size_t i, size_t dim) const { return (&positions[i].x)[dim]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const {
        return false;
    }
};
using NanoflannTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, NanoflannCloud>, NanoflannCloud, 3, u32>;

void BM_PointBspBuild(benchmark::State& state) {
    for (auto _ : state) {
        IPointBSP* tree = PointBspCreate(s_points);
        benchmark::DoNotOptimize(tree);
        tree->Release();
    }
}
BENCHMARK(BM_PointBspBuild)->Unit(benchmark::kMillisecond);

void BM_NanoflannBuild(benchmark::State& state) {
    const NanoflannCloud cloud = {s_points->GetPositions(), BENCH_POINTS};
    for (auto _ : state) {
        NanoflannTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        benchmark::DoNotOptimize(&tree);
    }
}
BENCHMARK(BM_NanoflannBuild)->Unit(benchmark::kMillisecond);

void BM_PointBspNearest(benchmark::State& state) {
    IPointBSP* tree = PointBspCreate(s_points);
    unsigned i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(tree->GetNearestPoint(s_queries[i++ & (BENCH_QUERIES - 1)]));
    state.SetItemsProcessed(state.iterations());
    tree->Release();
}
BENCHMARK(BM_PointBspNearest);

void BM_NanoflannNearest(benchmark::State& state) {
    const NanoflannCloud cloud = {s_points->GetPositions(), BENCH_POINTS};
    NanoflannTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    unsigned i = 0;
    for (auto _ : state) {
        u32 index;
        float distanceSq;
        tree.knnSearch(&s_queries[i++ & (BENCH_QUERIES - 1)].x, 1, &index, &distanceSq);
        benchmark::DoNotOptimize(index);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NanoflannNearest);

void BM_PointHierarchyOcclusion(benchmark::State& state) {
    IPointHierarchy* hierarchy = PointHierarchyCreate(s_disks);
    unsigned i = 0;
    for (auto _ : state) {
        const unsigned k = i++ & (BENCH_QUERIES - 1);
        benchmark::DoNotOptimize(hierarchy->ComputeOcclusion(s_queries[k] * 0.09f, s_normals[k], 4.0f));
    }
    state.SetItemsProcessed(state.iterations());
    hierarchy->Release();
}
BENCHMARK(BM_PointHierarchyOcclusion);

// ComputeIrradiance, a micro-buffer of every disk per query, against the same buffer
// filled the plain way: every disk's splats listed, then rasterized first to last.
void BM_PointHierarchyIrradiance(benchmark::State& state) {
    IPointHierarchy* hierarchy = PointHierarchyCreate(s_disks);
    unsigned i = 0;
    Coord3f irradiance;
    for (auto _ : state) {
        const unsigned k = i++ & (BENCH_QUERIES - 1);
        benchmark::DoNotOptimize(hierarchy->ComputeIrradiance(&irradiance, s_queries[k] * 0.09f, s_normals[k], 4.0f));
    }
    state.SetItemsProcessed(state.iterations());
    hierarchy->Release();
}
BENCHMARK(BM_PointHierarchyIrradiance)->Unit(benchmark::kMillisecond);

void BM_RasterCubeEveryDisk(benchmark::State& state) {
    unsigned i = 0;
    for (auto _ : state) {
        const unsigned k = i++ & (BENCH_QUERIES - 1);
        const Coord3f p = s_queries[k] * 0.09f;
        NPointCloud::CRasterCube cube;
        for (u32 d = 0; d < BENCH_DISKS; ++d) {
            Coord3f position, normal;
            float radius;
            s_disks->GetPoint(d, &position, &normal, &radius, nullptr);
            cube.AddSplat(position - p, {0.5f, 0.5f, 0.5f}, 3.1415927f * radius * radius);
        }
        cube.Rasterize();
        benchmark::DoNotOptimize(cube.Integrate(s_normals[k], true));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RasterCubeEveryDisk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    MakeInputs();
    int result = BenchRatioMain(argc, argv, {{"BM_PointBspNearest", "BM_NanoflannNearest"},
                                             {"BM_PointBspBuild", "BM_NanoflannBuild"},
                                             {"BM_PointHierarchyIrradiance", "BM_RasterCubeEveryDisk"}});
    s_points->Release();
    s_disks->Release();
    return result;
}
