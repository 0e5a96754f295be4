// MemAlloc + MemFree against the C library's malloc + free, on 1 and 8 threads.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Core/Platform/Linux/Standalone/Mem.h"

namespace {

void BM_MemAllocFree(benchmark::State& state) {
    size_t bytes = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = MemAlloc(bytes, false, __FILE__, __LINE__);
        benchmark::DoNotOptimize(p);
        MemFree(p);
    }
}

void BM_MallocFree(benchmark::State& state) {
    size_t bytes = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = malloc(bytes);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}

BENCHMARK(BM_MemAllocFree)->Arg(32)->Arg(4096)->Threads(1)->Threads(8);
BENCHMARK(BM_MallocFree)->Arg(32)->Arg(4096)->Threads(1)->Threads(8);

}  // namespace
