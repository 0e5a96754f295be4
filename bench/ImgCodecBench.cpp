// Decoding speed of the image codecs in MB/s of file data: a 2048 x 2048 run-length TGA
// and a 24-bit BMP against stb_image (what a user would otherwise pick), and a DXT5 DDS
// with its mip chain against a plain memcpy of the same bytes. Both sides of the TGA
// and BMP pairs allocate their image, as a loader does; the DDS pair writes into a
// block allocated once.

#include <benchmark/benchmark.h>

#include <stb/stb_image.h>

#include <cstring>
#include <vector>

#include "Engine/Gr/Img/ImgBmp.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgDds.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgTga.h"
#include "bench/BenchImgPattern.h"

namespace {

constexpr Coord2u BENCH_DIMS = {2048, 2048};

using Writer = u32 (*)(const void* const*, const u32*, int, const Coord2u&, u32, ImgFileData*);

// An image of short runs and gradients, written by one of our writers.
std::vector<u8> MakeFile(int format, u32 levels, Writer write) {
    ImgBits bits = ImgMemAlloc(format, BENCH_DIMS, levels, nullptr);
    for (u32 level = 0; level < levels; ++level) {
        BenchImgPattern(static_cast<u8*>(bits[level]), ImgFmtCalcLevelSize(format, BENCH_DIMS, level));
    }
    ImgFileData file;
    file.SetGrowStep(65536);
    write(bits, nullptr, format, BENCH_DIMS, levels, &file);
    ImgMemFree(bits);
    return std::vector<u8>(file.Ptr(), file.Ptr() + file.Count());
}

using Identify = u32 (*)(const void*, u32, int*, Coord2u*, u32*);
using Decode = bool (*)(const void*, u32, int, const Coord2u&, u32, ImgBits, u32*);

void LoadOurs(benchmark::State& state, const std::vector<u8>& file, Identify identify, Decode decode) {
    for (auto _ : state) {
        int format = 0;
        Coord2u dims = {0, 0};
        u32 levels = 0;
        identify(file.data(), u32(file.size()), &format, &dims, &levels);
        u32* palette = nullptr;
        ImgBits bits = ImgMemAlloc(format, dims, 0, &palette);
        decode(file.data(), u32(file.size()), format, dims, levels, bits, palette);
        benchmark::DoNotOptimize(bits[0]);
        ImgMemFree(bits);
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(file.size()));
}

void LoadStb(benchmark::State& state, const std::vector<u8>& file) {
    for (auto _ : state) {
        int w = 0, h = 0, channels = 0;
        stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &channels, 0);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(file.size()));
}

const std::vector<u8>& TgaFile() {
    static const std::vector<u8> file = MakeFile(GR_FORMAT_ARGB_8888, 1, ImgTgaWrite);
    return file;
}
// stb_image refuses a gap between the headers and the pixels of a 24-bit file, and our
// writer aligns the pixels to 56: both sides read the file with the gap taken out.
std::vector<u8> WithoutGap(std::vector<u8> file) {
    constexpr u32 HEADER_END = 54;
    u32 offset = ImgCodecGet32(file.data() + 10);
    file.erase(file.begin() + HEADER_END, file.begin() + offset);
    ImgCodecPut32(file.data() + 2, u32(file.size()));
    ImgCodecPut32(file.data() + 10, HEADER_END);
    return file;
}
const std::vector<u8>& BmpFile() {
    static const std::vector<u8> file = WithoutGap(MakeFile(GR_FORMAT_RGB_888, 1, ImgBmpWrite));
    return file;
}
const std::vector<u8>& DdsFile() {
    static const std::vector<u8> file = MakeFile(GR_FORMAT_DXT5, ImgCalcLevelCount(BENCH_DIMS), ImgDdsWrite);
    return file;
}

u32 DdsIdentify2d(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels) {
    u32 type = 0;
    return ImgDdsIdentify(data, bytes, format, dims, levels, &type);
}

void BM_TgaRleOurs(benchmark::State& state) { LoadOurs(state, TgaFile(), ImgTgaIdentify, ImgTgaDecode); }
void BM_TgaRleStb(benchmark::State& state) { LoadStb(state, TgaFile()); }
void BM_Bmp24Ours(benchmark::State& state) { LoadOurs(state, BmpFile(), ImgBmpIdentify, ImgBmpDecode); }
void BM_Bmp24Stb(benchmark::State& state) { LoadStb(state, BmpFile()); }

void BM_DdsDxt5Ours(benchmark::State& state) {
    const std::vector<u8>& file = DdsFile();
    int format = 0;
    Coord2u dims = {0, 0};
    u32 levels = 0;
    DdsIdentify2d(file.data(), u32(file.size()), &format, &dims, &levels);
    ImgBits bits = ImgMemAlloc(format, dims, 0, nullptr);
    for (auto _ : state) {
        DdsIdentify2d(file.data(), u32(file.size()), &format, &dims, &levels);
        ImgDdsDecode(file.data(), u32(file.size()), format, dims, levels, bits, nullptr);
        benchmark::DoNotOptimize(bits[0]);
    }
    ImgMemFree(bits);
    state.SetBytesProcessed(i64(state.iterations()) * i64(file.size()));
}

void BM_DdsDxt5Memcpy(benchmark::State& state) {
    const std::vector<u8>& file = DdsFile();
    std::vector<u8> dest(file.size());
    for (auto _ : state) {
        memcpy(dest.data(), file.data(), file.size());
        benchmark::DoNotOptimize(dest.data());
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(file.size()));
}

}  // namespace

BENCHMARK(BM_TgaRleOurs);
BENCHMARK(BM_TgaRleStb);
BENCHMARK(BM_Bmp24Ours);
BENCHMARK(BM_Bmp24Stb);
BENCHMARK(BM_DdsDxt5Ours);
BENCHMARK(BM_DdsDxt5Memcpy);
