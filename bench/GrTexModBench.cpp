// Texture modifications, on one thread, without a frame budget.
// - Blt: an immediate GrTextureBlt of a whole 256 x 256 ARGB 8888 image into a 512 x 512
//   one-level texture at (64, 64), copying and blending: the chain's checks, the
//   rectangle clamping and the dirty rectangle around ImgBltRect. Against ImgBltRect of
//   the same rectangle straight into the same kind of block, and pixman_image_composite32
//   (SRC and OVER) of the same area, the library a user would otherwise pick.
// - EndFrame: the end-of-frame pass over 1000 queued adjustments, one for each of 1000
//   64 x 64 textures with their full chains; the queueing is outside the timing.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <vector>

#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "bench/BenchRatio.h"

namespace {

constexpr u32 SIDE = 256;
constexpr Coord2u DEST_DIMS = {512, 512};
constexpr Coord2u SOURCE_DIMS = {SIDE, SIDE};
constexpr Coord2u AT = {64, 64};
constexpr u32 TEXTURES = 1000;
constexpr Coord2u SMALL_DIMS = {64, 64};

// Texels of varied colour and alpha.
std::vector<u32> Image(const Coord2u& dims, u32 seed) {
    std::vector<u32> image(size_t(dims.x) * dims.y);
    u32 state = seed;
    for (u32& texel : image) {
        state = state * 1664525u + 1013904223u;
        texel = state;
    }
    return image;
}

HGrTexture Texture(const Coord2u& dims, u32 seed, u32 flags) {
    std::vector<u32> image = Image(dims, seed);
    const void* const levels[1] = {image.data()};
    return GrTextureCreate(levels, GR_FORMAT_ARGB_8888, dims, 1, GR_TEXTURE_ENABLE_MODIFICATION | flags);
}

// Start-up once; no frame budget while the blits run.
void StartUp() {
    static bool s_started = [] {
        GrPerfStartup();
        GrTextureStartup();
        return true;
    }();
    (void)s_started;
    IGrTextureSetBltLimit(0);
}

void GrBlt(benchmark::State& state, u32 flags) {
    StartUp();
    HGrTexture dest = Texture(DEST_DIMS, 1, GR_TEXTURE_DISABLE_MIP_MAPPING);
    HGrTexture source = Texture(SOURCE_DIMS, 2, GR_TEXTURE_DISABLE_MIP_MAPPING);
    // A back end has read the texture: each blit adds to the dirty rectangle.
    Coord2u dims;
    u32 levels, textureFlags;
    IGrTextureGetData(static_cast<CIGrTexture*>(HandleGetObject(dest, GR_TEXTURE_KEY)))
        ->GetInfo(&dims, &levels, &textureFlags);
    for (auto _ : state)
        GrTextureBlt(dest, AT, source, {0, 0, SIDE, SIDE}, 0, flags);
    IGrTexture2dSendUpdates();
    HandleClose(source);
    HandleClose(dest);
}
void BM_GrTextureBltCopy(benchmark::State& state) { GrBlt(state, 0); }
void BM_GrTextureBltBlend(benchmark::State& state) { GrBlt(state, GR_BLT_BLEND); }
BENCHMARK(BM_GrTextureBltCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrTextureBltBlend)->Unit(benchmark::kMicrosecond);

void ImgRect(benchmark::State& state, u32 flags) {
    ImgBits dest = ImgMemAlloc(GR_FORMAT_ARGB_8888, DEST_DIMS, 1, nullptr);
    std::vector<u32> destImage = Image(DEST_DIMS, 1);
    memcpy(dest[0], destImage.data(), destImage.size() * 4);
    std::vector<u32> sourceImage = Image(SOURCE_DIMS, 2);
    const void* const source[1] = {sourceImage.data()};
    for (auto _ : state) {
        bool done = ImgBltRect(dest, nullptr, GR_FORMAT_ARGB_8888, AT, DEST_DIMS, nullptr, source, nullptr,
                               GR_FORMAT_ARGB_8888, {0, 0, SIDE, SIDE}, SOURCE_DIMS, nullptr, 1, flags, nullptr);
        benchmark::DoNotOptimize(done);
    }
    ImgMemFree(dest);
}
void BM_ImgBltRectCopy(benchmark::State& state) { ImgRect(state, 0); }
void BM_ImgBltRectBlend(benchmark::State& state) { ImgRect(state, GR_BLT_BLEND); }
BENCHMARK(BM_ImgBltRectCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImgBltRectBlend)->Unit(benchmark::kMicrosecond);

void Pixman(benchmark::State& state, pixman_op_t op) {
    std::vector<u32> destImage = Image(DEST_DIMS, 1);
    std::vector<u32> sourceImage = Image(SOURCE_DIMS, 2);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, SIDE, SIDE, sourceImage.data(), SIDE * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, DEST_DIMS.x, DEST_DIMS.y, destImage.data(),
                                                   DEST_DIMS.x * 4);
    for (auto _ : state)
        pixman_image_composite32(op, src, nullptr, dst, 0, 0, 0, 0, AT.x, AT.y, SIDE, SIDE);
    benchmark::DoNotOptimize(destImage.data());
    pixman_image_unref(dst);
    pixman_image_unref(src);
}
void BM_PixmanSrc(benchmark::State& state) { Pixman(state, PIXMAN_OP_SRC); }
void BM_PixmanOver(benchmark::State& state) { Pixman(state, PIXMAN_OP_OVER); }
BENCHMARK(BM_PixmanSrc)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanOver)->Unit(benchmark::kMicrosecond);

void BM_EndFrameAdjustments(benchmark::State& state) {
    StartUp();
    std::vector<HGrTexture> textures;
    for (u32 i = 0; i < TEXTURES; ++i)
        textures.push_back(Texture(SMALL_DIMS, i, 0));
    HGrTexture scratch = Texture({4, 4}, 0, 0);
    for (auto _ : state) {
        state.PauseTiming();
        // The frame's budget spent: every adjustment queues.
        IGrTextureSetBltLimit(1);
        IGrTextureResetBltCount();
        while (IGrTextureGetBltCount() < GR_TEXTURE_BLT_LIMIT)
            GrTextureScaleRgb(scratch, 1, 1, 1);
        for (HGrTexture texture : textures)
            GrTextureAdjust(texture, 0.01f, 1.0f, 0.0f, 1.0f, 1.0f);
        IGrTextureSetBltLimit(0);
        state.ResumeTiming();
        IGrTexture2dEndFrame();
    }
    state.counters["adjustments"] = TEXTURES;
    for (HGrTexture texture : textures)
        HandleClose(texture);
    HandleClose(scratch);
}
BENCHMARK(BM_EndFrameAdjustments)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv,
                          {{"BM_GrTextureBltCopy", "BM_ImgBltRectCopy"},
                           {"BM_GrTextureBltBlend", "BM_ImgBltRectBlend"},
                           {"BM_GrTextureBltCopy", "BM_PixmanSrc"},
                           {"BM_GrTextureBltBlend", "BM_PixmanOver"}});
}
