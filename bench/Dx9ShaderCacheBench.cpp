// A hit in the vertex-shader cache (the draw path's one lookup per item) beside
// std::unordered_map over the same keys with the same hash. 256 keys as a scene's
// materials and vertex formats make them. Goal: at most 1.5x the map's time per lookup.

#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "Engine/Gr/Dx9/Dx9ShaderCache.h"

namespace {

constexpr u32 KEYS = 256;

IDx9::DxVertexShaderKey KeyOf(u32 i) {
    IDx9::DxVertexShaderKey key{};
    key.genKey = (i & 7) << 8 | (i % 5) << 3 | (i % 3);
    key.vertexFlags = 0x2 | (i & 0x30) << 4 | ((i >> 6) & 1) * 0x10;
    key.vertexShaderId = -1;
    key.texGenCount = i % 4;
    for (u32 t = 0; t < key.texGenCount; ++t)
        key.texGen[t] = 0x100 + t + (i >> 3);
    return key;
}

// Entries without device shaders: the lookup never reaches the device.
bool NoShader(TFArray<u32>*, DxConstantList*, const IDx9::DxVertexShaderKey&, u32, u32) { return false; }

struct KeyHash {
    size_t operator()(const IDx9::DxVertexShaderKey& key) const { return key.GetHash(); }
};

void BM_CacheHit(benchmark::State& state) {
    IDx9::IDxShaderCache* cache = Dx9ShaderCacheCreate(nullptr);
    cache->generate = NoShader;
    std::vector<IDx9::DxVertexShaderKey> keys;
    const DxConstantList* list = nullptr;
    for (u32 i = 0; i < KEYS; ++i) {
        keys.push_back(KeyOf(i));
        const auto& k = keys.back();
        Dx9ShaderCacheGetVertexShader(cache, &list, -1, k.genKey & ~0xFFu, k.vertexFlags, k.texGenCount, k.texGen, 4,
                                      0);
    }
    u32 i = 0;
    for (auto _ : state) {
        const auto& k = keys[i++ % KEYS];
        benchmark::DoNotOptimize(Dx9ShaderCacheGetVertexShader(cache, &list, -1, k.genKey & ~0xFFu, k.vertexFlags,
                                                               k.texGenCount, k.texGen, 4, 0));
        benchmark::DoNotOptimize(list);
    }
    Dx9ShaderCacheDestroy(cache);
}
BENCHMARK(BM_CacheHit);

void BM_UnorderedMapHit(benchmark::State& state) {
    std::unordered_map<IDx9::DxVertexShaderKey, DxConstantList*, KeyHash> map;
    std::vector<IDx9::DxVertexShaderKey> keys;
    std::vector<DxConstantList> lists(KEYS);
    for (u32 i = 0; i < KEYS; ++i) {
        keys.push_back(KeyOf(i));
        keys.back().genKey &= ~0xFFu;
        map.emplace(keys.back(), &lists[i]);
    }
    u32 i = 0;
    for (auto _ : state) {
        // The same work as the cache's entry point: the key built from the arguments.
        const auto& k = keys[i++ % KEYS];
        IDx9::DxVertexShaderKey key{};
        key.genKey = k.genKey;
        key.vertexFlags = k.vertexFlags;
        key.vertexShaderId = -1;
        key.texGenCount = k.texGenCount;
        memcpy(key.texGen, k.texGen, k.texGenCount * sizeof(u32));
        auto found = map.find(key);
        benchmark::DoNotOptimize(found->second);
    }
}
BENCHMARK(BM_UnorderedMapHit);

}  // namespace
