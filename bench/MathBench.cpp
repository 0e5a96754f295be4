// The table-driven reciprocal square root against the library's 1 / sqrtf over an
// array of positive values (the normalisation of many vectors).

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "Services/Math/Math.h"

namespace {

// Times two reciprocal square roots by summing each over the same 4096 floats. The generator's
// seed is fixed, so both benchmarks get equal inputs, and the array is filled before the timed
// loop. Values start at 0.001, which keeps zero out of the division.
std::vector<float> MakeInputs() {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(0.001f, 1000.0f);
    std::vector<float> inputs(4096);
    for (float& v : inputs)
        v = value(random);
    return inputs;
}

void BM_MathFastRsqrt(benchmark::State& state) {
    std::vector<float> inputs = MakeInputs();
    for (auto _ : state) {
        float sum = 0.0f;
        for (float v : inputs)
            sum += MathFastRsqrt(v);
        // Using the sum keeps the compiler from removing the loop as dead code.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(inputs.size()));
}

void BM_LibraryRsqrt(benchmark::State& state) {
    std::vector<float> inputs = MakeInputs();
    for (auto _ : state) {
        float sum = 0.0f;
        for (float v : inputs)
            sum += 1.0f / sqrtf(v);
        benchmark::DoNotOptimize(sum);
    }
    // Counts single values, not passes over the array.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(inputs.size()));
}

BENCHMARK(BM_MathFastRsqrt);
BENCHMARK(BM_LibraryRsqrt);

}  // namespace
