// Glyph conversion of a 256 x 32 coverage band into ARGB 4444: the basic converter and
// the soft shadow through FontConvert, beside pixman compositing a solid colour through
// an a8 mask into an a4r4g4b4 image, the library a user would otherwise pick. Building
// one colour ramp (17 x 256 pixel conversions). Counter "Mpix/s".

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <vector>

#include "Engine/Gr/Fnt/FntColor.h"
#include "Engine/Gr/Fnt/FntConv.h"
#include "Engine/Gr/GrFont.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

constexpr u32 BAND_WIDTH = 256, BAND_HEIGHT = 32;
constexpr u32 TEXT_COLOR = 0xFFE0C040;
constexpr u8 LEVELS[4] = {0, 255, 255, 255};

// Text-like coverage: about half the pixels empty, the rest anywhere in 1 - 255.
std::vector<u8> Coverage() {
    std::vector<u8> data(BAND_WIDTH * BAND_HEIGHT);
    u32 state = 12345;
    for (u8& c : data) {
        state = state * 1664525u + 1013904223u;
        c = state >> 31 ? static_cast<u8>(state >> 23) | 1 : 0;
    }
    return data;
}

void SetRate(benchmark::State& state) {
    state.counters["Mpix/s"] = benchmark::Counter(double(BAND_WIDTH) * BAND_HEIGHT * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
}

const u32* Ramp() {
    GrFontStartup();
    u32 color = TEXT_COLOR;
    return FntColorGetRamp(GR_FORMAT_ARGB_4444, &color, LEVELS, LEVELS + 2);
}

void Convert(benchmark::State& state, u32 effects) {
    const u32* ramp = Ramp();
    std::vector<u8> coverage = Coverage();
    std::vector<u16> dest(BAND_WIDTH * BAND_HEIGHT);
    void* destLevel = dest.data();
    const u8* sourceLevel = coverage.data();
    for (auto _ : state) {
        FontConvert(&destLevel, {0, 0}, BAND_WIDTH, &sourceLevel, {BAND_WIDTH, BAND_HEIGHT}, 1, effects, ramp, 2);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

void BM_FontConvertBasic(benchmark::State& state) { Convert(state, 0); }
void BM_FontConvertShadowSoft(benchmark::State& state) { Convert(state, FONT_EFFECT_SHADOW_SOFT); }

void BM_PixmanSolidOverA8(benchmark::State& state) {
    std::vector<u8> coverage = Coverage();
    std::vector<u16> dest(BAND_WIDTH * BAND_HEIGHT);
    pixman_color_t color = {0xE0E0, 0xC0C0, 0x4040, 0xFFFF};
    pixman_image_t* solid = pixman_image_create_solid_fill(&color);
    pixman_image_t* mask = pixman_image_create_bits(PIXMAN_a8, BAND_WIDTH, BAND_HEIGHT,
                                                    reinterpret_cast<uint32_t*>(coverage.data()), BAND_WIDTH);
    pixman_image_t* target = pixman_image_create_bits(PIXMAN_a4r4g4b4, BAND_WIDTH, BAND_HEIGHT,
                                                      reinterpret_cast<uint32_t*>(dest.data()), BAND_WIDTH * 2);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, solid, mask, target, 0, 0, 0, 0, 0, 0, BAND_WIDTH, BAND_HEIGHT);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    SetRate(state);
    pixman_image_unref(target);
    pixman_image_unref(mask);
    pixman_image_unref(solid);
}

// A new ramp every iteration: the lookup misses, the build runs, the purge frees it.
void BM_FntColorBuildRamp(benchmark::State& state) {
    GrFontStartup();
    u32 color = TEXT_COLOR;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FntColorGetRamp(GR_FORMAT_ARGB_4444, &color, LEVELS, LEVELS + 2));
        FntColorPurge(1);
    }
}

}  // namespace

BENCHMARK(BM_FontConvertBasic);
BENCHMARK(BM_FontConvertShadowSoft);
BENCHMARK(BM_PixmanSolidOverA8);
BENCHMARK(BM_FntColorBuildRamp)->Unit(benchmark::kMicrosecond);
