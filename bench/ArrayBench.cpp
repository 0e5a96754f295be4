// Adding 10^6 elements one by one to a TFArray, against std::vector::push_back.

#include <benchmark/benchmark.h>

#include <vector>

#include "Core/Collections/Array.h"

namespace {

// Both loops add this many elements, and both item counts multiply it by the iterations, so the
// reported rates compare directly.
constexpr unsigned ARRAY_ITEMS = 1000000;

void BM_TFArrayAdd(benchmark::State& state) {
    for (auto _ : state) {
        // Built anew in each iteration with no reserve, so the time includes growing from empty
        // and freeing the storage.
        TFArray<u32> array;
        for (u32 i = 0; i < ARRAY_ITEMS; ++i)
            array.Add(i);
        // Lets the storage escape, so the compiler cannot discard the fill as unused.
        benchmark::DoNotOptimize(array.Ptr());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ARRAY_ITEMS);
}
BENCHMARK(BM_TFArrayAdd)->Unit(benchmark::kMillisecond);

void BM_VectorPushBack(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<u32> array;
        for (u32 i = 0; i < ARRAY_ITEMS; ++i)
            array.push_back(i);
        benchmark::DoNotOptimize(array.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ARRAY_ITEMS);
}
BENCHMARK(BM_VectorPushBack)->Unit(benchmark::kMillisecond);

}  // namespace
