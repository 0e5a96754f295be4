// An empty frame (clear plus present) of a graphics device through the recording back
// end, against the anchor: the recorder fed the same frame's prebuilt buffers directly.
// The difference is the device's own cost per frame (settings check, frame state, the
// three graph updates, the counters' frame record, the queues and the flush).
// The time per iteration is the time per frame (us); the counter is the heap calls (malloc, calloc, realloc, which every engine
// and standard allocation reaches) per steady frame; the recorder's own text building
// allocates in both.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "Core/Platform/Linux/Common/Time.h"
#include "Engine/Gr/DdiRecorder/DdiRecorder.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrPerf.h"
#include "bench/BenchHeapCalls.h"

namespace {

constexpr int WARM_UP_FRAMES = 120;  // two seconds of frames

struct Buffer {
    u32 context;
    std::vector<u8> bytes;
};
std::vector<Buffer>* s_capture;

i32 CapturingEntry(u32 context, u32 bytes, const void* buffer) {
    if (s_capture)
        s_capture->push_back({context, std::vector<u8>(static_cast<const u8*>(buffer),
                                                       static_cast<const u8*>(buffer) + bytes)});
    return DdiRecorderEntry(context, bytes, buffer);
}

// The engine clock, driven: 60 frames a second, so the counters keep about 60 frame
// records as a real run does.
u64 s_time = 1000000000;
u32 DrivenMs() { return u32(s_time / 10000); }
u64 DrivenTime() { return s_time; }

void Frame(HGrDevice device) {
    s_time += 166667;
    GrDeviceClear(device, CLEAR_COLOR | CLEAR_DEPTH, 0xFF000000);
    GrDevicePresent(device);
}

void SetCounters(benchmark::State& state, u64 heapCalls) {
    state.counters["heap_calls_per_frame"] = double(heapCalls) / double(state.iterations());
}

// A device on the recorder, past its first frames; the buffers of its next frame.
struct Rig {
    Rig() {
        TimeSetCallbacks(DrivenMs, DrivenTime);
        GrPerfStartup();
        DdiRecorderReset();
        GrDdiSetBuiltInEntry(CapturingEntry);
        device = GrDeviceCreate(GR_INTERFACE_BUILT_IN, 0, nullptr);
        for (int i = 0; i < WARM_UP_FRAMES; ++i)
            Frame(device);
        s_capture = &frame;
        Frame(device);
        s_capture = nullptr;
    }
    ~Rig() {
        HandleClose(device);
        GrDdiSetBuiltInEntry(nullptr);
        GrPerfShutdown();
        TimeClearCallbacks(DrivenMs, DrivenTime);
    }
    HGrDevice device;
    std::vector<Buffer> frame;
};

void BM_GrDeviceEmptyFrame(benchmark::State& state) {
    Rig rig;
    u64 before = s_heapCalls;
    for (auto _ : state)
        Frame(rig.device);
    SetCounters(state, s_heapCalls - before);
}
BENCHMARK(BM_GrDeviceEmptyFrame)->Unit(benchmark::kMicrosecond);

void BM_RecorderPrebuiltFrame(benchmark::State& state) {
    Rig rig;  // keeps the graphs whose samples the buffers point at
    u64 before = s_heapCalls;
    for (auto _ : state)
        for (const Buffer& buffer : rig.frame)
            benchmark::DoNotOptimize(DdiRecorderEntry(buffer.context, u32(buffer.bytes.size()), buffer.bytes.data()));
    SetCounters(state, s_heapCalls - before);
}
BENCHMARK(BM_RecorderPrebuiltFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
