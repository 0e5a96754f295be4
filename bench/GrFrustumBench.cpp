// Building the frustum of the current transforms (planes, corners, eye and depth) after
// a view change, against the anchor: Eigen's extraction of six planes from a 4x4
// view-projection matrix (rows combined, then normalised). Ours also takes ten points
// through the inverse-projection stack and the inverse view, so it does more per build.
// The view change alone is measured too; the build is the difference.
// The counter is the heap calls (malloc, calloc, realloc) per view change and build,
// after a warm-up: the spare list should make it 0.

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstdlib>

#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrFrustum.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrTransform.h"
#include "bench/BenchHeapCalls.h"

namespace {

constexpr int WARM_UP_CHANGES = 10000;

i32 NullEntry(u32, u32, const void*) { return 0; }

// A device (the cache's user) and a perspective view; a model holds one frustum at a
// time, as a camera or a drawn model would, so each change leaves one to recycle.
struct Rig {
    Rig() {
        GrPerfStartup();
        GrFrustumStartup();
        GrDdiSetBuiltInEntry(NullEntry);
        IGrFrustumCacheAddRef();
        device = GrDeviceCreate(GR_INTERFACE_BUILT_IN, 0, nullptr);
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformPerspectiveOffCenter(GR_TRANSFORM_PROJECTION, {-1.0f, -0.75f, 1.0f, 0.75f}, 1000.0f);
        GrTransformLookAt(GR_TRANSFORM_VIEW, {1.0f, 2.0f, 3.0f}, {10.0f, 20.0f, 5.0f}, {0.0f, 0.0f, 1.0f});
        for (int i = 0; i < WARM_UP_CHANGES; ++i)
            ChangeAndBuild();
    }
    ~Rig() {
        if (held)
            IGrFrustumRelease(held);
        IGrFrustumCacheRelease();
        HandleClose(device);
        GrDdiSetBuiltInEntry(nullptr);
        GrPerfShutdown();
    }
    static void Change() { GrTransformTranslate(GR_TRANSFORM_VIEW, {0.001f, 0.0f, 0.0f}); }
    void ChangeAndBuild() {
        Change();
        CIGrFrustum* f = IGrFrustumGetCurrent();
        f->AddRef();
        if (held)
            IGrFrustumRelease(held);
        held = f;
    }

    HGrDevice device;
    CIGrFrustum* held = nullptr;
};

void SetCounters(benchmark::State& state, u64 heapCalls) {
    state.counters["heap_calls_per_build"] = double(heapCalls) / double(state.iterations());
}

void BM_GrFrustumViewChangeAndBuild(benchmark::State& state) {
    Rig rig;
    u64 before = s_heapCalls;
    for (auto _ : state)
        rig.ChangeAndBuild();
    SetCounters(state, s_heapCalls - before);
}
BENCHMARK(BM_GrFrustumViewChangeAndBuild);

void BM_GrTransformViewChange(benchmark::State& state) {
    Rig rig;
    for (auto _ : state)
        Rig::Change();
}
BENCHMARK(BM_GrTransformViewChange);

// The 10^4 view changes of the allocation check, in one run.
void BM_GrFrustumTenThousandChanges(benchmark::State& state) {
    Rig rig;
    u64 heapCalls = 0;
    for (auto _ : state) {
        u64 before = s_heapCalls;
        for (int i = 0; i < 10000; ++i)
            rig.ChangeAndBuild();
        heapCalls += s_heapCalls - before;
    }
    state.counters["heap_calls_per_10k"] = double(heapCalls) / double(state.iterations());
}
BENCHMARK(BM_GrFrustumTenThousandChanges)->Unit(benchmark::kMicrosecond);

// Anchor: six normalised planes (left, right, bottom, top, near, far) of a column-vector
// view-projection matrix, from sums and differences of its rows.
void BM_EigenPlanesFromViewProjection(benchmark::State& state) {
    Eigen::Matrix4f projection = Eigen::Matrix4f::Zero();
    projection(0, 0) = 1.0f;
    projection(1, 1) = 1.333f;
    projection(2, 2) = 1.0001f;
    projection(2, 3) = -0.12f;
    projection(3, 2) = 1.0f;
    Eigen::Affine3f view = Eigen::Affine3f::Identity();
    view.rotate(Eigen::AngleAxisf(0.3f, Eigen::Vector3f(0.0f, 0.0f, 1.0f)));
    view.translate(Eigen::Vector3f(-1.0f, -2.0f, -3.0f));
    Eigen::Matrix<float, 6, 4> planes;
    for (auto _ : state) {
        view.translate(Eigen::Vector3f(0.001f, 0.0f, 0.0f));
        Eigen::Matrix4f m = projection * view.matrix();
        planes.row(0) = m.row(3) + m.row(0);
        planes.row(1) = m.row(3) - m.row(0);
        planes.row(2) = m.row(3) + m.row(1);
        planes.row(3) = m.row(3) - m.row(1);
        planes.row(4) = m.row(2);
        planes.row(5) = m.row(3) - m.row(2);
        for (int i = 0; i < 6; ++i)
            planes.row(i) /= planes.row(i).head<3>().norm();
        benchmark::DoNotOptimize(planes.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EigenPlanesFromViewProjection);

}  // namespace
