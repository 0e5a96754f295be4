// 2D textures from memory, on one thread.
// - Create: GrTextureCreate of a 1024 x 1024 ARGB 8888 image with one level given, so the
//   texture copies level 0 and generates the other ten, then the handle is closed;
//   against stb_image_resize building the same chain (box filter, each level from the
//   one above) in a block it allocates, after copying level 0 into it.
// - Transfer: GrTextureCreate taking over a full-chain block with every level given (the
//   block's check and the data object); blocks are made and the handles closed outside
//   the timing.
// - Pull: DdiTextureBlt of every level into a buffer whose rows are padded by 64 bytes,
//   against memcpy of the same rows into the same buffer.
#include <benchmark/benchmark.h>
#include <stb/stb_image_resize.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "bench/BenchRatio.h"

namespace {

constexpr unsigned SIDE = 1024;
constexpr Coord2u DIMS = {SIDE, SIDE};
const unsigned LEVELS = ImgCalcLevelCount(DIMS);
constexpr u32 PAD = 64;  // bytes after every destination row

const std::vector<u32>& Image() {
    static std::vector<u32> s_image = [] {
        std::vector<u32> image(size_t(SIDE) * SIDE);
        u32 state = 12345;
        for (u32& texel : image) {
            state = state * 1664525u + 1013904223u;
            texel = state;
        }
        return image;
    }();
    return s_image;
}

void BM_CreateWithChain(benchmark::State& state) {
    const void* const level0[1] = {Image().data()};
    for (auto _ : state) {
        HGrTexture texture = GrTextureCreate(level0, GR_FORMAT_ARGB_8888, DIMS, 1, 0);
        benchmark::DoNotOptimize(texture);
        HandleClose(texture);
    }
}
BENCHMARK(BM_CreateWithChain)->Unit(benchmark::kMillisecond);

void BM_StbChain(benchmark::State& state) {
    size_t bytes = 0;
    for (unsigned l = 0; l < LEVELS; ++l)
        bytes += size_t(SIDE >> l) * (SIDE >> l) * 4;
    for (auto _ : state) {
        u8* chain = static_cast<u8*>(malloc(bytes));
        memcpy(chain, Image().data(), size_t(SIDE) * SIDE * 4);
        u8* upper = chain;
        for (unsigned l = 1; l < LEVELS; ++l) {
            int up = int(SIDE >> (l - 1)), w = int(SIDE >> l);
            u8* lower = upper + size_t(up) * up * 4;
            stbir_resize_uint8_generic(upper, up, up, 0, lower, w, w, 0, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_BOX,
                                       STBIR_COLORSPACE_LINEAR, nullptr);
            upper = lower;
        }
        benchmark::DoNotOptimize(chain);
        free(chain);
    }
}
BENCHMARK(BM_StbChain)->Unit(benchmark::kMillisecond);

void BM_CreateTransfer(benchmark::State& state) {
    constexpr unsigned BATCH = 16;
    std::vector<ImgBits> blocks;
    std::vector<HGrTexture> textures;
    auto closeAll = [&] {
        for (HGrTexture texture : textures)
            HandleClose(texture);
        textures.clear();
    };
    for (auto _ : state) {
        if (blocks.empty()) {
            state.PauseTiming();
            closeAll();
            for (unsigned i = 0; i < BATCH; ++i)
                blocks.push_back(ImgMemAlloc(GR_FORMAT_ARGB_8888, DIMS, 0, nullptr));
            state.ResumeTiming();
        }
        textures.push_back(
            GrTextureCreate(blocks.back(), GR_FORMAT_ARGB_8888, DIMS, LEVELS, GR_TEXTURE_TRANSFER_OWNERSHIP));
        blocks.pop_back();
    }
    closeAll();
    for (ImgBits block : blocks)
        ImgMemFree(block);
}
BENCHMARK(BM_CreateTransfer);

// The destination of the pulls: every level one after the other, rows padded.
struct Padded {
    std::vector<u8> bytes;
    std::vector<size_t> offsets;
    Padded() {
        size_t at = 0;
        for (unsigned l = 0; l < LEVELS; ++l) {
            offsets.push_back(at);
            at += size_t(SIDE >> l) * ((SIDE >> l) * 4 + PAD);
        }
        bytes.resize(at);
    }
    static u32 Pitch(unsigned level) { return (SIDE >> level) * 4 + PAD; }
};

void BM_PullLevels(benchmark::State& state) {
    const void* const level0[1] = {Image().data()};
    HGrTexture texture = GrTextureCreate(level0, GR_FORMAT_ARGB_8888, DIMS, 1, 0);
    i32 id = IGrTextureGetId(static_cast<CIGrTexture*>(HandleGetObject(texture, GR_TEXTURE_KEY)));
    Padded dest;
    for (auto _ : state) {
        for (unsigned l = 0; l < LEVELS; ++l)
            DdiTextureBlt(id, dest.bytes.data() + dest.offsets[l], GR_FORMAT_ARGB_8888, Padded::Pitch(l), l);
        benchmark::ClobberMemory();
    }
    HandleClose(texture);
}
BENCHMARK(BM_PullLevels)->Unit(benchmark::kMicrosecond);

void BM_MemcpyLevels(benchmark::State& state) {
    const void* const level0[1] = {Image().data()};
    HGrTexture texture = GrTextureCreate(level0, GR_FORMAT_ARGB_8888, DIMS, 1, 0);
    auto* data = static_cast<CIGrTexture2dData*>(
        IGrTextureGetData(static_cast<CIGrTexture*>(HandleGetObject(texture, GR_TEXTURE_KEY))));
    ImgBits bits = data->GetBits();
    Padded dest;
    for (auto _ : state) {
        for (unsigned l = 0; l < LEVELS; ++l) {
            unsigned side = SIDE >> l;
            for (unsigned y = 0; y < side; ++y)
                memcpy(dest.bytes.data() + dest.offsets[l] + size_t(y) * Padded::Pitch(l),
                       static_cast<const u8*>(bits[l]) + size_t(y) * side * 4, side * 4);
        }
        benchmark::ClobberMemory();
    }
    HandleClose(texture);
}
BENCHMARK(BM_MemcpyLevels)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_CreateWithChain", "BM_StbChain"}, {"BM_PullLevels", "BM_MemcpyLevels"}});
}
