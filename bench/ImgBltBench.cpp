// Whole-image conversions through ImgBlt at 1024 x 1024 and 4096 x 4096 (ARGB 8888 to
// RGB 565, the ARGB 8888 copy, RGB 888 to ARGB 8888 and ARGB 8888 to P 8, the last
// including the inverse palette's build), beside pixman's SRC composite for 8888 to 565
// and 8888 to 8888, the library a user would otherwise pick. Counter "Mpix/s".

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <vector>

#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

// Converts one square image of repeatable noise again and again and reports millions of pixels per
// second. Blt and Pixman do the work for the BM_ functions, which only choose formats; both
// allocate their buffers before the loop, so it holds little but the conversion. Noise restarts
// from the same state on each call, so both libraries convert identical 8888 pixels. It takes the
// top byte of the state because the low bits of such a generator repeat after short periods.
std::vector<u8> Noise(size_t bytes) {
    std::vector<u8> data(bytes);
    u32 state = 12345;
    for (u8& b : data) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<u8>(state >> 24);
    }
    return data;
}

void SetRate(benchmark::State& state, unsigned side) {
    state.counters["Mpix/s"] = benchmark::Counter(double(side) * side * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void Blt(benchmark::State& state, int destFormat, int sourceFormat) {
    unsigned side = unsigned(state.range(0));
    // Rows are packed without padding: RGB 888 at side 1024 needs 1024 * 1024 * 24 / 8 = 3145728
    // bytes.
    std::vector<u8> source = Noise(size_t(side) * side * ImgFmtGetBitCount(sourceFormat) / 8);
    std::vector<u8> dest(size_t(side) * side * ImgFmtGetBitCount(destFormat) / 8);
    std::vector<u32> palette(256);
    // The shift leaves 24 bits, so the colour never disturbs the opaque alpha; entry 1 is
    // 0xFF9E3779.
    for (unsigned i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | (i * 0x9E3779B1u >> 8);
    void* destLevels[] = {dest.data()};
    const void* sourceLevels[] = {source.data()};
    const u32* destPalette = (ImgFmtClassify(destFormat) & IMG_FMT_PALETTED) ? palette.data() : nullptr;
    for (auto _ : state) {
        ImgBlt(destLevels, destPalette, destFormat, nullptr, sourceLevels, nullptr, sourceFormat, nullptr,
               Coord2u{side, side}, 1, 0, nullptr);
        // Together these make the compiler treat the written pixels as observed, so it can't drop
        // the work.
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, side);
}

void BM_ImgBltArgbTo565(benchmark::State& state) { Blt(state, GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888); }
void BM_ImgBltArgbCopy(benchmark::State& state) { Blt(state, GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_8888); }
void BM_ImgBltRgb888ToArgb(benchmark::State& state) { Blt(state, GR_FORMAT_ARGB_8888, GR_FORMAT_RGB_888); }
void BM_ImgBltArgbToP8(benchmark::State& state) { Blt(state, GR_FORMAT_P_8, GR_FORMAT_ARGB_8888); }

// destBytes must agree with destFormat, since it sets both the buffer size and the stride. The
// pixman images only wrap the vectors' memory, so unref releases the wrappers and the vectors free
// the pixels.
void Pixman(benchmark::State& state, pixman_format_code_t destFormat, unsigned destBytes) {
    int side = int(state.range(0));
    std::vector<u8> source = Noise(size_t(side) * side * 4);
    std::vector<u8> dest(size_t(side) * side * destBytes);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, side, side,
                                                   reinterpret_cast<uint32_t*>(source.data()), side * 4);
    pixman_image_t* dst = pixman_image_create_bits(destFormat, side, side, reinterpret_cast<uint32_t*>(dest.data()),
                                                   side * int(destBytes));
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, side, side);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(dst);
    pixman_image_unref(src);
    SetRate(state, unsigned(side));
}

void BM_Pixman8888To565(benchmark::State& state) { Pixman(state, PIXMAN_r5g6b5, 2); }
void BM_Pixman8888Copy(benchmark::State& state) { Pixman(state, PIXMAN_a8r8g8b8, 4); }

}  // namespace

// The argument arrives as state.range(0), the side. An ARGB 8888 image takes 4 MiB at 1024 and 64
// MiB at 4096.
BENCHMARK(BM_ImgBltArgbTo565)->Arg(1024)->Arg(4096);
BENCHMARK(BM_Pixman8888To565)->Arg(1024)->Arg(4096);
BENCHMARK(BM_ImgBltArgbCopy)->Arg(1024)->Arg(4096);
BENCHMARK(BM_Pixman8888Copy)->Arg(1024)->Arg(4096);
BENCHMARK(BM_ImgBltRgb888ToArgb)->Arg(1024)->Arg(4096);
BENCHMARK(BM_ImgBltArgbToP8)->Arg(1024)->Arg(4096);
