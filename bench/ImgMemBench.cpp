// One image memory block for a whole 1024 x 1024 ARGB 8888 mip chain against one malloc
// per level (what a caller would otherwise write), and one-pixel format conversion.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMem.h"

namespace {

constexpr Coord2u BENCH_DIMS = {1024, 1024};

void BM_ImgMemAllocFree(benchmark::State& state) {
    for (auto _ : state) {
        ImgBits bits = ImgMemAlloc(GR_FORMAT_ARGB_8888, BENCH_DIMS, 0, nullptr);
        benchmark::DoNotOptimize(bits);
        ImgMemFree(bits);
    }
}

void BM_MallocPerLevel(benchmark::State& state) {
    unsigned levels = ImgCalcLevelCount(BENCH_DIMS);
    u64 sizes[32];
    for (unsigned level = 0; level < levels; ++level)
        sizes[level] = ImgFmtCalcLevelSize(GR_FORMAT_ARGB_8888, BENCH_DIMS, level);
    void* bits[32];
    for (auto _ : state) {
        for (unsigned level = 0; level < levels; ++level)
            bits[level] = malloc(sizes[level]);
        benchmark::DoNotOptimize(bits);
        for (unsigned level = 0; level < levels; ++level)
            free(bits[level]);
    }
}

// Per value: the conversions a font texture's colour takes, from ARGB 8888.
void BM_ImgFmtConvertPixel(benchmark::State& state) {
    int dest = static_cast<int>(state.range(0));
    u32 value = 0x80402010;
    for (auto _ : state) {
        u32 converted = ImgFmtConvertPixel(dest, GR_FORMAT_ARGB_8888, value);
        benchmark::DoNotOptimize(converted);
        value += 0x01010101;
    }
}

BENCHMARK(BM_ImgMemAllocFree);
BENCHMARK(BM_MallocPerLevel);
BENCHMARK(BM_ImgFmtConvertPixel)
    ->Arg(GR_FORMAT_ARGB_8888)
    ->Arg(GR_FORMAT_ARGB_4444)
    ->Arg(GR_FORMAT_RGB_565)
    ->Arg(GR_FORMAT_AL_88);

}  // namespace
