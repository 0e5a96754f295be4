// GrMaterialCreateFromData of a 2 KB compiled image already interned (hash, look-up,
// discard, plus the material look-up and the handle), against XXH3 of the same bytes and
// a std::unordered_map find.

#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include <xxhash.h>

#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/Gr/GrMatFile.h"
#include "Services/Handle/Handle.h"
#include "Services/Packfile/Packfile.h"

namespace {

// GRMT and a GRSN of enough load layers to make about 2 KB.
std::vector<u8> Image() {
    constexpr u32 LAYERS = 96;
    // Five arrays of 96 four-byte values come to 1 920 bytes, which is the bulk of the image.
    std::vector<u32> ops(LAYERS, 0), sets(LAYERS, 0), transforms(LAYERS, 1), flags(LAYERS, 0), slots(LAYERS);
    for (u32 i = 0; i < LAYERS; ++i)
        slots[i] = i;
    CmatGr gr = {1, 0, 0, 1, 0, 0, 0, {1, 1, 1, 1}};
    // sn points into the vectors above, which stay alive until the pack has been saved and
    // released.
    CmatGrShaderNormal sn = {LAYERS, LAYERS, ops.data(),   LAYERS, sets.data(), LAYERS, transforms.data(),
                             LAYERS, flags.data(), LAYERS, slots.data()};
    IPackFile* pack = PackFileCreate(CMAT_ROOT_TYPE);
    pack->SetChunk(CMAT_CHUNK_GRMT, CMAT_GRMT_VERSION, CmatGrType, &gr);
    pack->SetChunk(CMAT_CHUNK_GRSN, CMAT_GRSN_VERSION, CmatGrShaderNormalType, &sn);
    TFArray<u8> out;
    pack->Save(&out);
    pack->Release();
    return std::vector<u8>(out.Ptr(), out.Ptr() + out.Count());
}

void BM_GrMaterialCreateFromDataInterned(benchmark::State& state) {
    const std::vector<u8> image = Image();
    // Held open across the loop so that the image and material stay interned. Otherwise closing
    // again could drop the last handle, and the next pass would measure a first creation.
    HGrMaterial kept = GrMaterialCreateFromData(u32(image.size()), image.data(), 0, nullptr, 0, 0);
    for (auto _ : state) {
        HGrMaterial again = GrMaterialCreateFromData(u32(image.size()), image.data(), 0, nullptr, 0, 0);
        benchmark::DoNotOptimize(again);
        HandleClose(again);
    }
    HandleClose(kept);
    state.SetBytesProcessed(i64(state.iterations()) * i64(image.size()));
    state.counters["bytes"] = double(image.size());
}
BENCHMARK(BM_GrMaterialCreateFromDataInterned);

void BM_Xxh3AndMapFind(benchmark::State& state) {
    const std::vector<u8> image = Image();
    std::unordered_map<u64, int> map;
    for (int i = 0; i < 64; ++i)
        map[u64(i) * 0x9E3779B97F4A7C15ull] = i;
    // The 65th entry, so that the find below succeeds among 64 filler keys. The multiplier is odd,
    // which makes those keys distinct modulo 2^64.
    map[XXH3_64bits(image.data(), image.size())] = 64;
    for (auto _ : state) {
        // The hash is recomputed in the timed loop, since a caller holding just the bytes would
        // pay for it on each request.
        auto it = map.find(XXH3_64bits(image.data(), image.size()));
        benchmark::DoNotOptimize(it);
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(image.size()));
}
BENCHMARK(BM_Xxh3AndMapFind);

}  // namespace
