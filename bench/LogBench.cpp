// A log write with no callbacks registered (the debugger output discarded).

#include <benchmark/benchmark.h>

#include "Core/Platform/Common/Log.h"
#include "Platform/Kernel/DebugOutput.h"

namespace {

void Discard(const char*) {}

void BM_LogWriteNoCallbacks(benchmark::State& state) {
    Platform::DebugOutputSetSink(Discard);
    for (auto _ : state)
        LogWrite(LOG_TYPE_DEBUG, "frame %u took %.2f ms", 42u, 16.6);
    Platform::DebugOutputSetSink(nullptr);
}

BENCHMARK(BM_LogWriteNoCallbacks);

}  // namespace
