// MemAlloc + MemFree against the C library's malloc + free, on 1 and 8 threads; and
// bursts of 256 allocations of 4 KiB followed by 256 frees, against the C library and
// mimalloc (loaded privately with dlopen, so that it does not replace the C library's
// allocator in this process). Times are per operation (one allocation or one free).

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>

#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Standalone/Startup.h"
#include "bench/BenchRatio.h"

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

constexpr int MEM_BURST = 256;
constexpr size_t MEM_BURST_BYTES = 4096;

template <class Alloc, class Free>
void Burst(benchmark::State& state, Alloc alloc, Free release) {
    void* blocks[MEM_BURST];
    for (auto _ : state) {
        for (int i = 0; i < MEM_BURST; ++i) {
            blocks[i] = alloc(MEM_BURST_BYTES);
            // Touch the block as a user would, so untouched fresh pages are not free.
            static_cast<char*>(blocks[i])[0] = 1;
            static_cast<char*>(blocks[i])[MEM_BURST_BYTES - 1] = 1;
        }
        benchmark::ClobberMemory();
        for (int i = 0; i < MEM_BURST; ++i)
            release(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * MEM_BURST * 2);
    // Seconds per operation (printed as "n" for nanoseconds).
    state.counters["per_op"] = benchmark::Counter(double(state.iterations()) * MEM_BURST * 2,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MemBurst(benchmark::State& state) {
    Burst(state, [](size_t n) { return MemAlloc(n, false, __FILE__, __LINE__); }, MemFree);
}
void BM_MallocBurst(benchmark::State& state) { Burst(state, malloc, free); }

using MiMalloc = void* (*)(size_t);
using MiFree = void (*)(void*);
MiMalloc s_miMalloc;
MiFree s_miFree;

void BM_MimallocBurst(benchmark::State& state) {
    if (!s_miMalloc) {
        state.SkipWithError("libmimalloc.so.2 not found");
        return;
    }
    Burst(state, s_miMalloc, s_miFree);
}

BENCHMARK(BM_MemBurst)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MallocBurst)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MimallocBurst)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    if (void* mimalloc = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL)) {
        s_miMalloc = reinterpret_cast<MiMalloc>(dlsym(mimalloc, "mi_malloc"));
        s_miFree = reinterpret_cast<MiFree>(dlsym(mimalloc, "mi_free"));
        if (!s_miMalloc || !s_miFree)
            s_miMalloc = nullptr;
    }
    return BenchRatioMain(argc, argv,
                          {{"BM_MemAllocFree/32/threads:1", "BM_MallocFree/32/threads:1"},
                           {"BM_MemAllocFree/32/threads:8", "BM_MallocFree/32/threads:8"},
                           {"BM_MemBurst/real_time/threads:1", "BM_MimallocBurst/real_time/threads:1"},
                           {"BM_MemBurst/real_time/threads:8", "BM_MimallocBurst/real_time/threads:8"},
                           {"BM_MemBurst/real_time/threads:1", "BM_MallocBurst/real_time/threads:1"}});
}
