// One 2D debug overlay frame of 2000 characters (40 lines of 50), 500 lines and 50
// outlined rectangles: Begin, the draw calls and End (the three dynasets filled, the
// overlay model queued and flushed to the recording back end), against the anchor: the
// same vertex stream built with std::vector::push_back and copied into a buffer. The time
// per iteration is the time per frame (us); the counter is the heap calls (malloc,
// calloc, realloc) per steady frame.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Core/Platform/Linux/Common/Time.h"
#include "Engine/Gr/DdiRecorder/DdiRecorder.h"
#include "Engine/Gr/GrDebugRender2d.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrFrustum.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/GrTransform.h"
#include "bench/BenchHeapCalls.h"
#include "bench/BenchRatio.h"

namespace {

constexpr int WARM_UP_FRAMES = 3;
constexpr int TEXT_LINES = 40;
constexpr int LINES = 500;
constexpr int RECTS = 50;
const wchar TEXT[] = u"The quick brown fox jumps over the lazy dog 0123456";  // 50 characters

// Takes every buffer and answers success.
i32 DiscardingEntry(u32, u32, const void*) { return DDI_OK; }

u64 s_time = 1000000000;
u32 DrivenMs() { return u32(s_time / 10000); }
u64 DrivenTime() { return s_time; }

struct Rig {
    Rig() {
        TimeSetCallbacks(DrivenMs, DrivenTime);
        GrPerfStartup();
        DdiRecorderReset();
        GrDdiSetBuiltInEntry(DdiRecorderEntry);
        GrDeviceStartup();
        GrFrustumStartup();
        GrGeosetStartup();
        GrDynasetStartup();
        GrModelStartup();
        GrTextureStartup();
        device = GrDeviceCreate(GR_INTERFACE_BUILT_IN, 0, nullptr);
        GrTransformPush(GR_TRANSFORM_PROJECTION);
        GrTransformPush(GR_TRANSFORM_VIEW);
        overlay = GrDebugRender2dCreate();
    }
    ~Rig() {
        overlay->Release();
        GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
        GrTransformPop(GR_TRANSFORM_VIEW, 1);
        HandleClose(device);
        GrDdiSetBuiltInEntry(nullptr);
        GrPerfShutdown();
        TimeClearCallbacks(DrivenMs, DrivenTime);
    }
    HGrDevice device;
    IGrDebugRender2d* overlay;
};

void OursFrame(IGrDebugRender2d* overlay) {
    overlay->Begin({640, 480}, {0, 0, 1, 1});
    for (int i = 0; i < TEXT_LINES; ++i)
        overlay->DrawText(4, 4 + 11 * i, TEXT, 0xFFFFFFFF);
    for (int i = 0; i < LINES; ++i)
        overlay->DrawLine({float(i), 0.0f}, {float(639 - i), 479.0f}, 0xFF00FF00);
    for (int i = 0; i < RECTS; ++i)
        overlay->DrawRect({i, i, 600 - i, 400 - i}, 0xFFFF0000, false);
    overlay->End();
}

void BM_GrDebugRender2dFrame(benchmark::State& state) {
    Rig rig;
    GrDdiSetBuiltInEntry(DiscardingEntry);
    for (int i = 0; i < WARM_UP_FRAMES; ++i)
        OursFrame(rig.overlay);
    u64 before = s_heapCalls;
    for (auto _ : state)
        OursFrame(rig.overlay);
    state.counters["heap_calls_per_frame"] = double(s_heapCalls - before) / double(state.iterations());
    GrDdiSetBuiltInEntry(DdiRecorderEntry);
}
BENCHMARK(BM_GrDebugRender2dFrame)->Unit(benchmark::kMicrosecond);

// The same vertices: text quads of a fixed glyph, lines as (a, b, b), rectangles as four
// such edges, each set pushed into its vector and copied into one buffer.
void BM_VectorPushBackFrame(benchmark::State& state) {
    std::vector<GrDebugVertex> sets[3];
    std::vector<u8> out;
    auto frame = [&] {
        for (auto& s : sets)
            s = {};
        const float h = 480.0f;
        for (int i = 0; i < TEXT_LINES; ++i) {
            float x = 4.0f;
            const float y = h - float(4 + 11 * i);
            for (const wchar* c = TEXT; *c; ++c) {
                const float u = float(*c - 32) / 95.0f;
                const GrDebugVertex quad[6] = {{x, y, 0, 0xFFFFFFFF, u, 0},          {x + 6, y, 0, 0xFFFFFFFF, u, 0},
                                               {x, y - 11, 0, 0xFFFFFFFF, u, 1},     {x, y - 11, 0, 0xFFFFFFFF, u, 1},
                                               {x + 6, y, 0, 0xFFFFFFFF, u, 0},      {x + 6, y - 11, 0, 0xFFFFFFFF, u, 1}};
                for (const GrDebugVertex& v : quad)
                    sets[2].push_back(v);
                x += 9.0f;
            }
        }
        for (int i = 0; i < LINES; ++i) {
            sets[1].push_back({float(i), h, 0, 0xFF00FF00, 0, 0});
            sets[1].push_back({float(639 - i), h - 479.0f, 0, 0xFF00FF00, 1, 0});
            sets[1].push_back({float(639 - i), h - 479.0f, 0, 0xFF00FF00, 1, 0});
        }
        for (int i = 0; i < RECTS; ++i) {
            const GrDebugVertex tl = {float(i), h - float(i), 0, 0xFFFF0000, 0, 0};
            const GrDebugVertex tr = {float(600 - i), h - float(i), 0, 0xFFFF0000, 1, 0};
            const GrDebugVertex bl = {float(i), h - float(400 - i), 0, 0xFFFF0000, 0, 1};
            const GrDebugVertex br = {float(600 - i), h - float(400 - i), 0, 0xFFFF0000, 1, 1};
            for (const GrDebugVertex* v : {&tl, &tr, &tr, &tr, &br, &br, &br, &bl, &bl, &bl, &tl, &tl})
                sets[1].push_back(*v);
        }
        size_t bytes = 0;
        for (const auto& s : sets)
            bytes += s.size() * sizeof(GrDebugVertex);
        out.resize(bytes);
        u8* at = out.data();
        for (const auto& s : sets) {
            memcpy(at, s.data(), s.size() * sizeof(GrDebugVertex));
            at += s.size() * sizeof(GrDebugVertex);
        }
        benchmark::DoNotOptimize(out.data());
    };
    for (int i = 0; i < WARM_UP_FRAMES; ++i)
        frame();
    u64 before = s_heapCalls;
    for (auto _ : state)
        frame();
    state.counters["heap_calls_per_frame"] = double(s_heapCalls - before) / double(state.iterations());
}
BENCHMARK(BM_VectorPushBackFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_GrDebugRender2dFrame", "BM_VectorPushBackFrame"}});
}
