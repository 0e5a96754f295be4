// Back-to-front sort of translucent triangles: 10^5 triangles over 5 * 10^4 vertices of
// random depth, sorted by their largest depth, against std::sort of the same 10^5 keys
// (the keys alone, without the index triples the back end also reorders). Both copy their
// input back in every iteration. Goal: the back end's sort is at least as fast (ratio <= 1).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "Engine/Gr/Dx9/Dx9Buffer.h"
#include "bench/BenchRatio.h"

namespace {

constexpr u32 TRIANGLES = 100000, VERTICES = 50000;

struct Input {
    std::vector<float> depths;
    std::vector<u16> indices;
    std::vector<float> keys;  // the largest depth of each triangle
};

const Input& Data() {
    static const Input input = [] {
        Input in;
        std::mt19937 random(11);
        std::uniform_real_distribution<float> depth(-100.0f, 100.0f);
        in.depths.resize(VERTICES);
        for (float& d : in.depths)
            d = depth(random);
        in.indices.resize(TRIANGLES * 3);
        for (u16& i : in.indices)
            i = u16(random() % VERTICES);
        for (u32 t = 0; t < TRIANGLES; ++t)
            in.keys.push_back(std::max({in.depths[in.indices[3 * t]], in.depths[in.indices[3 * t + 1]],
                                        in.depths[in.indices[3 * t + 2]]}));
        return in;
    }();
    return input;
}

void BM_Dx9SortTriangles(benchmark::State& state) {
    const Input& in = Data();
    std::vector<u16> indices(in.indices.size());
    for (auto _ : state) {
        std::copy(in.indices.begin(), in.indices.end(), indices.begin());
        Dx9SortTriangles(indices.data(), u32(indices.size()), in.depths.data(), DX9_ITEM_SORT_MAX);
        benchmark::DoNotOptimize(indices.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TRIANGLES);
}
BENCHMARK(BM_Dx9SortTriangles);

void BM_StdSortKeys(benchmark::State& state) {
    const Input& in = Data();
    std::vector<float> keys(in.keys.size());
    for (auto _ : state) {
        std::copy(in.keys.begin(), in.keys.end(), keys.begin());
        std::sort(keys.begin(), keys.end(), std::greater<float>());
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TRIANGLES);
}
BENCHMARK(BM_StdSortKeys);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_Dx9SortTriangles", "BM_StdSortKeys"}});
}
