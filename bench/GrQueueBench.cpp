// A frame of 10^5 commands reserved in a device queue and flushed to a back end that
// does nothing, against a std::vector<std::byte> that appends the same records and is
// cleared after the same call. Counters: ns per command, and how often a frame after
// the first reallocated a queue (the queues' only heap calls).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrQueue.h"

namespace {

constexpr u32 COMMANDS = 100000;

i32 NullEntry(u32, u32 bytes, const void* buffer) {
    benchmark::DoNotOptimize(buffer);
    benchmark::DoNotOptimize(bytes);
    return DDI_OK;
}
GrDdiEntry volatile s_entry = NullEntry;

void SetCounters(benchmark::State& state, u64 reallocations) {
    state.counters["ns_per_command"] =
        benchmark::Counter(double(COMMANDS) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["heap_calls_after_first_frame"] = double(reallocations);
}

void BM_GrQueueFrame(benchmark::State& state) {
    GrDdiSetBuiltInEntry(NullEntry);
    CIGrDeviceQueues device(GR_INTERFACE_BUILT_IN);
    const TFArray<u8>& queue = device.m_queue[2];
    u64 reallocations = 0;
    bool first = true;
    for (auto _ : state) {
        const u8* memory = queue.Ptr();
        u32 alloc = queue.Alloc();
        for (u32 i = 0; i < COMMANDS; ++i) {
            GrDdiClear cmd{{sizeof(GrDdiClear), DDI_CMD_CLEAR}, CLEAR_COLOR, i};
            memcpy(device.AllocCommand(2, sizeof(cmd)), &cmd, sizeof(cmd));
        }
        device.FlushQueues();
        if (!first && (queue.Ptr() != memory || queue.Alloc() != alloc))
            ++reallocations;
        first = false;
    }
    SetCounters(state, reallocations);
    GrDdiSetBuiltInEntry(nullptr);
}
BENCHMARK(BM_GrQueueFrame)->Unit(benchmark::kMicrosecond);

void BM_VectorAppendAndClear(benchmark::State& state) {
    std::vector<std::byte> queue;
    u64 reallocations = 0;
    bool first = true;
    for (auto _ : state) {
        const std::byte* memory = queue.data();
        size_t capacity = queue.capacity();
        for (u32 i = 0; i < COMMANDS; ++i) {
            GrDdiClear cmd{{sizeof(GrDdiClear), DDI_CMD_CLEAR}, CLEAR_COLOR, i};
            const auto* bytes = reinterpret_cast<const std::byte*>(&cmd);
            queue.insert(queue.end(), bytes, bytes + sizeof(cmd));
        }
        s_entry(1, u32(queue.size()), queue.data());
        queue.clear();
        if (!first && (queue.data() != memory || queue.capacity() != capacity))
            ++reallocations;
        first = false;
    }
    SetCounters(state, reallocations);
}
BENCHMARK(BM_VectorAppendAndClear)->Unit(benchmark::kMicrosecond);

}  // namespace
