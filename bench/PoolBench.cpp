// CBlockPool against MemAlloc + MemFree for 40-byte elements: a batch of n allocations
// followed by n frees, repeated (the pool's chunks stay after the first round).

#include <benchmark/benchmark.h>

#include <vector>

#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Handle/BlockPool.h"

namespace {

constexpr unsigned POOL_ELEMENT = 40;

void BM_BlockPoolAllocFree(benchmark::State& state) {
    CBlockPool pool;
    std::vector<void*> elements(state.range(0));
    for (auto _ : state) {
        for (void*& e : elements)
            e = pool.Alloc(POOL_ELEMENT, "Bench");
        for (void* e : elements)
            pool.Free(e);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * elements.size());
}

void BM_MemAllocFree(benchmark::State& state) {
    std::vector<void*> elements(state.range(0));
    for (auto _ : state) {
        for (void*& e : elements)
            e = MemAlloc(POOL_ELEMENT, false, __FILE__, __LINE__);
        for (void* e : elements)
            MemFree(e);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * elements.size());
}

BENCHMARK(BM_BlockPoolAllocFree)->Arg(1000);
BENCHMARK(BM_MemAllocFree)->Arg(1000);

}  // namespace
