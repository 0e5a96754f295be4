// Sorting and writing one frame's render queue: 10 000 render items spread over the 15
// drawn sort groups (both rules), each with two constants, through the device's submission
// (the quicksort, the chains and the draw batches with their state commands), against
// the anchor: std::sort of the same groups with the same comparison and a plain loop
// that appends one 60-byte draw record per item. Neither flushes: the queued bytes are
// dropped after each frame. The time per iteration is the time per frame (us); the
// counter is the heap calls (malloc, calloc, realloc) per steady frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Core/Platform/Linux/Common/Time.h"
#include "Engine/Gr/DdiRecorder/DdiRecorder.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrRender.h"
#include "bench/BenchHeapCalls.h"
#include "bench/BenchRatio.h"

namespace {

constexpr u32 ITEMS = 10000;
constexpr int WARM_UP_FRAMES = 3;

u64 s_time = 1000000000;
u32 DrivenMs() { return u32(s_time / 10000); }
u64 DrivenTime() { return s_time; }

// A device on the recorder and the frame's items, each group's list in its unsorted order.
struct Rig {
    Rig() : records(ITEMS) {
        TimeSetCallbacks(DrivenMs, DrivenTime);
        GrPerfStartup();
        DdiRecorderReset();
        GrDdiSetBuiltInEntry(DdiRecorderEntry);
        device = GrDeviceCreate(GR_INTERFACE_BUILT_IN, 0, nullptr);
        ptr = IGrDeviceGetActive();
        std::mt19937 random(11);
        for (u32 i = 0; i < ITEMS; ++i) {
            GrSubmodel& s = records[i];
            s = {};
            s.modelId = i;
            s.dynasetId = 0xFFFFFFFFu;
            s.geosetId = random() % 200;
            s.vertexBufferId = s.geosetId;
            s.sortOrder = i32(1 + random() % 15);
            s.sortLayer = i32(random() % 3);
            s.depth = float(random() % 10000) / 10000.0f;
            s.shaderId = random() % 40;
            s.collageId = random() % 60;
            s.frustumId = 1;
            s.color = 0xFFFFFFFFu;
            const GrConstant constants[2] = {{9, {1, 2, 3, 4}}, {10, {5, 6, 7, 8}}};
            s.constant.Append(constants, 2);
            groups[s.sortOrder].push_back(&s);
        }
    }
    ~Rig() {
        IGrRenderQueue().Clear();
        for (GrSubmodel& s : records)
            s.constant.Clear();
        HandleClose(device);
        GrDdiSetBuiltInEntry(nullptr);
        GrPerfShutdown();
        TimeClearCallbacks(DrivenMs, DrivenTime);
    }
    HGrDevice device;
    CIGrDevice* ptr;
    std::vector<GrSubmodel> records;
    std::vector<GrSubmodel*> groups[GR_SORTS];
};

// The anchor's sort: std::sort of a group's list with the group's comparison.
void StdSortGroup(std::vector<GrSubmodel*>* list, u32 group) {
    if (IGrRenderSortType(group) == GR_SORT_STATE)
        std::sort(list->begin(), list->end(),
                  [](const GrSubmodel* a, const GrSubmodel* b) { return IGrRenderCompareState(a, b) < 0; });
    else
        std::sort(list->begin(), list->end(),
                  [](const GrSubmodel* a, const GrSubmodel* b) { return IGrRenderCompareDepth(a, b) < 0; });
}

void SetCounters(benchmark::State& state, u64 heapCalls) {
    state.counters["heap_calls_per_frame"] = double(heapCalls) / double(state.iterations());
}

void OursFrame(Rig& rig) {
    GrRenderQueue& queue = IGrRenderQueue();
    queue.Clear();
    for (u32 g = 1; g < GR_SORTS; ++g)
        queue.m_group[0][g].Append(rig.groups[g].data(), u32(rig.groups[g].size()));
    rig.ptr->SubmitRenderQueue(0, GR_SORTS, DDI_INVALID_ID, DDI_INVALID_ID);
    benchmark::DoNotOptimize(rig.ptr->m_queue[2].Ptr());
    rig.ptr->m_queue[2].Trim(0);
    rig.ptr->m_renderHold.AfterFlush();
}

void BM_GrRenderSortAndWriteBatches(benchmark::State& state) {
    Rig rig;
    rig.ptr->BeginSubFrame();
    for (int i = 0; i < WARM_UP_FRAMES; ++i)
        OursFrame(rig);
    u64 before = s_heapCalls;
    for (auto _ : state)
        OursFrame(rig);
    SetCounters(state, s_heapCalls - before);
}
BENCHMARK(BM_GrRenderSortAndWriteBatches)->Unit(benchmark::kMicrosecond);

void BM_StdSortAndAppend(benchmark::State& state) {
    Rig rig;
    std::vector<GrSubmodel*> sorted[GR_SORTS];
    std::vector<u8> out(ITEMS * sizeof(GrDdiDrawItem));
    auto frame = [&] {
        for (u32 g = 1; g < GR_SORTS; ++g) {
            sorted[g].assign(rig.groups[g].begin(), rig.groups[g].end());
            StdSortGroup(&sorted[g], g);
        }
        u8* at = out.data();
        for (u32 g = 1; g < GR_SORTS; ++g)
            for (const GrSubmodel* s : sorted[g]) {
                GrDdiDrawItem item{};
                item.header = {sizeof(GrDdiDrawItem), DDI_CMD_BATCH_DRAW_GEOSET};
                item.modelId = i32(s->modelId);
                item.geometryId = i32(s->geosetId);
                item.vertexBufferId = i32(s->vertexBufferId);
                item.materialFlags = s->materialFlags;
                item.color = s->color;
                item.effect = u32(s->effect);
                item.constants.Set(s->constant.Ptr());
                item.constantCount = s->constant.Count();
                memcpy(at, &item, sizeof(item));
                at += sizeof(item);
            }
        benchmark::DoNotOptimize(out.data());
    };
    for (int i = 0; i < WARM_UP_FRAMES; ++i)
        frame();
    u64 before = s_heapCalls;
    for (auto _ : state)
        frame();
    SetCounters(state, s_heapCalls - before);
}
BENCHMARK(BM_StdSortAndAppend)->Unit(benchmark::kMicrosecond);

// The sorts alone, on the same lists.
void BM_GrRenderSortOnly(benchmark::State& state) {
    Rig rig;
    std::vector<GrSubmodel*> lists[GR_SORTS];
    for (auto _ : state)
        for (u32 g = 1; g < GR_SORTS; ++g) {
            lists[g].assign(rig.groups[g].begin(), rig.groups[g].end());
            IGrRenderSortItems(lists[g].data(), u32(lists[g].size()), IGrRenderSortType(g));
        }
}
BENCHMARK(BM_GrRenderSortOnly)->Unit(benchmark::kMicrosecond);

void BM_StdSortOnly(benchmark::State& state) {
    Rig rig;
    std::vector<GrSubmodel*> lists[GR_SORTS];
    for (auto _ : state)
        for (u32 g = 1; g < GR_SORTS; ++g) {
            lists[g].assign(rig.groups[g].begin(), rig.groups[g].end());
            StdSortGroup(&lists[g], g);
        }
}
BENCHMARK(BM_StdSortOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv,
                          {{"BM_GrRenderSortAndWriteBatches", "BM_StdSortAndAppend"}, {"BM_GrRenderSortOnly", "BM_StdSortOnly"}});
}
