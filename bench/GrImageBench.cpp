// The graphics-level image interface against stb_image, what a user would otherwise pick.
// - GrImageLoad of a 1024 x 1024 32-bit TGA file and of a 1024 x 1024 GIF file (decoded
//   to P 8, then expanded to RGB 888), beside stbi_load_from_memory of the same bytes.
//   Goal: at most 1.25 times stb's time.
// - GrImageScale of a 1024 x 1024 ARGB 8888 image to 512 x 512, beside stb_image_resize's
//   Catmull-Rom filter.
// Prints the ratios of each pair at the end.

#include <benchmark/benchmark.h>
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>

#include <vector>

#include "Core/Standalone/Startup.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgGif.h"
#include "Engine/Gr/Img/ImgTga.h"
#include "bench/BenchRatio.h"

namespace {

// Measures image loading and scaling against stb on identical input. MakeFile fills an image with
// a repeatable pattern and encodes it through the writer it is given; TgaFile and GifFile keep one
// encoded file each, which LoadOurs and LoadStb decode from memory. Scale feeds one pseudo-random
// image to either resizer, chosen by its flag. main calls ProcessStart before the benchmarks run
// and passes on the name pairs to compare.
constexpr u32 BENCH_SIDE = 1024;
constexpr Coord2u BENCH_DIMS = {BENCH_SIDE, BENCH_SIDE};
constexpr float BENCH_SHARPNESS = 0.5f;  // Catmull-Rom, as stb's filter

using Writer = u32 (*)(const void* const*, const u32*, int, const Coord2u&, u32, ImgFileData*);

// Short runs and gradients, so that run-length and LZW coding both have work.
std::vector<u8> MakeFile(int format, Writer write) {
    u32* palette = nullptr;
    ImgBits bits = GrImageAlloc(format, BENCH_DIMS, 1, &palette);
    // Still null if the allocation supplied no palette. The OR holds alpha at 0xFF even where the
    // product carries into the top byte, as 255 * 0x010307 = 0x010203F9 does.
    if (palette)
        for (u32 i = 0; i < 256; ++i)
            palette[i] = 0xFF000000u | i * 0x010307u;
    u8* data = static_cast<u8*>(bits[0]);
    u64 bytes = GrImageCalcSize(format, BENCH_DIMS, 1);
    u32 seed = 1;
    for (u64 i = 0; i < bytes; ++i) {
        // A new value is drawn every 16 bytes, which gives runs of 4 ARGB texels or 16 palette
        // indices. The top four bits add 0 to 15, and i / 8192 raises the level slowly, wrapping
        // at 256. For the first run seed becomes 1103527590, whose top four bits are 4, so bytes 0
        // to 15 are 4.
        if (i % 16 == 0)
            seed = seed * 1103515245 + 12345;
        data[i] = u8((seed >> 28) + i / 8192);
    }
    ImgFileData file;
    file.SetGrowStep(65536);
    write(bits, palette, format, BENCH_DIMS, 1, &file);
    GrImageFree(bits);
    return std::vector<u8>(file.Ptr(), file.Ptr() + file.Count());
}

const std::vector<u8>& TgaFile() {
    // Encoded on first use and kept, so both loaders read the same bytes. The callers evaluate
    // this argument before the timed loop starts, so encoding isn't counted.
    static const std::vector<u8> file = MakeFile(GR_FORMAT_ARGB_8888, ImgTgaWrite);
    return file;
}

const std::vector<u8>& GifFile() {
    static const std::vector<u8> file = MakeFile(GR_FORMAT_P_8, ImgGifWrite);
    return file;
}

void LoadOurs(benchmark::State& state, const std::vector<u8>& file) {
    for (auto _ : state) {
        ImgBits bits = nullptr;
        int format = 0;
        Coord2u dims;
        u32 levels = 0;
        if (!GrImageLoad(u32(file.size()), file.data(), &bits, nullptr, &format, &dims, &levels))
            state.SkipWithError("GrImageLoad failed");
        benchmark::DoNotOptimize(bits);
        // Freed inside the loop, as in LoadStb, so both figures include releasing the pixels and
        // memory doesn't pile up.
        GrImageFree(bits);
    }
}

void LoadStb(benchmark::State& state, const std::vector<u8>& file) {
    for (auto _ : state) {
        int w = 0, h = 0, channels = 0;
        stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &channels, 0);
        if (!pixels)
            state.SkipWithError("stbi_load_from_memory failed");
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

void BM_GrImageLoadTga(benchmark::State& state) { LoadOurs(state, TgaFile()); }
void BM_StbLoadTga(benchmark::State& state) { LoadStb(state, TgaFile()); }
void BM_GrImageLoadGif(benchmark::State& state) { LoadOurs(state, GifFile()); }
void BM_StbLoadGif(benchmark::State& state) { LoadStb(state, GifFile()); }

void Scale(benchmark::State& state, bool ours) {
    std::vector<u32> source(size_t(BENCH_SIDE) * BENCH_SIDE);
    u32 seed = 12345;
    for (u32& t : source) {
        seed = seed * 1664525u + 1013904223u;
        t = seed;
    }
    const u32 destSide = BENCH_SIDE / 2;
    std::vector<u32> dest(size_t(destSide) * destSide);
    for (auto _ : state) {
        // In the stb call the zero strides mean tightly packed rows, 4 is the channel count and 3
        // the alpha channel, the high byte of a little-endian ARGB word. Flag 0 declares alpha not
        // premultiplied, so stb weights colours by alpha.
        if (ours)
            GrImageScale(dest.data(), nullptr, GR_FORMAT_ARGB_8888, {destSide, destSide}, source.data(), nullptr,
                         GR_FORMAT_ARGB_8888, BENCH_DIMS, BENCH_SHARPNESS);
        else
            stbir_resize_uint8_generic(reinterpret_cast<const unsigned char*>(source.data()), int(BENCH_SIDE),
                                       int(BENCH_SIDE), 0, reinterpret_cast<unsigned char*>(dest.data()),
                                       int(destSide), int(destSide), 0, 4, 3, 0, STBIR_EDGE_WRAP,
                                       STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
}

void BM_GrImageScale(benchmark::State& state) { Scale(state, true); }
void BM_StbResizeScale(benchmark::State& state) { Scale(state, false); }

BENCHMARK(BM_GrImageLoadTga)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StbLoadTga)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrImageLoadGif)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StbLoadGif)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrImageScale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StbResizeScale)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    // The names have to match the registered function names; ours comes first in each pair and the
    // stb anchor second.
    return BenchRatioMain(argc, argv,
                          {{"BM_GrImageLoadTga", "BM_StbLoadTga"},
                           {"BM_GrImageLoadGif", "BM_StbLoadGif"},
                           {"BM_GrImageScale", "BM_StbResizeScale"}});
}
