// Blending blits at 1024 x 1024: ARGB 8888 over ARGB 8888 through ImgBlt with
// GR_BLT_BLEND beside pixman's OVER composite (premultiplied, so a comparison of order
// of magnitude only), and DXT5 over DXT5 keeping the destination's alpha, the SSE2 colour
// blend against the plain one. Counter "Mpix/s"; ratios printed at the end.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <vector>

#include "BenchRatio.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgBltTable.h"

namespace {

constexpr unsigned SIDE = 1024;

// Deterministic noise: every alpha occurs, so the blend takes no shortcut on average, and
// nearly every DXT5 block is mixed.
std::vector<u8> Noise(size_t bytes, u32 seed) {
    std::vector<u8> data(bytes);
    for (u8& b : data) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<u8>(seed >> 24);
    }
    return data;
}

void SetRate(benchmark::State& state) {
    state.counters["Mpix/s"] =
        benchmark::Counter(double(SIDE) * SIDE * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_ImgBltBlendArgb(benchmark::State& state) {
    std::vector<u8> source = Noise(size_t(SIDE) * SIDE * 4, 1);
    std::vector<u8> dest = Noise(size_t(SIDE) * SIDE * 4, 2);
    void* destLevels[] = {dest.data()};
    const void* sourceLevels[] = {source.data()};
    for (auto _ : state) {
        ImgBlt(destLevels, nullptr, GR_FORMAT_ARGB_8888, nullptr, sourceLevels, nullptr, GR_FORMAT_ARGB_8888, nullptr,
               Coord2u{SIDE, SIDE}, 1, GR_BLT_BLEND, nullptr);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

void BM_PixmanOver8888(benchmark::State& state) {
    std::vector<u8> source = Noise(size_t(SIDE) * SIDE * 4, 1);
    std::vector<u8> dest = Noise(size_t(SIDE) * SIDE * 4, 2);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, SIDE, SIDE,
                                                   reinterpret_cast<uint32_t*>(source.data()), SIDE * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, SIDE, SIDE,
                                                   reinterpret_cast<uint32_t*>(dest.data()), SIDE * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, SIDE, SIDE);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(dst);
    pixman_image_unref(src);
    SetRate(state);
}

// DXT5 over DXT5 with GR_BLT_PRESERVE_DEST_ALPHA through one row's blitter (127: SSE2,
// 128: plain), whichever the registry would pick.
void BlendDxt5(benchmark::State& state, unsigned row) {
    const CBltInterface* blt = ImgBltRowObject(row);
    size_t bytes = size_t(SIDE / 4) * (SIDE / 4) * 16;
    std::vector<u8> source = Noise(bytes, 3);
    std::vector<u8> dest = Noise(bytes, 4);
    const Coord2u dims{SIDE, SIDE};
    for (auto _ : state) {
        blt->Blt(dest.data(), nullptr, nullptr, SIDE * 4, source.data(), nullptr, SIDE * 4, &dims);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    SetRate(state);
}
void BM_ImgBltBlendDxt5Sse2(benchmark::State& state) { BlendDxt5(state, 127); }
void BM_ImgBltBlendDxt5Plain(benchmark::State& state) { BlendDxt5(state, 128); }

}  // namespace

BENCHMARK(BM_ImgBltBlendArgb);
BENCHMARK(BM_PixmanOver8888);
BENCHMARK(BM_ImgBltBlendDxt5Sse2);
BENCHMARK(BM_ImgBltBlendDxt5Plain);

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv,
                          {{"BM_ImgBltBlendArgb", "BM_PixmanOver8888"},
                           {"BM_ImgBltBlendDxt5Sse2", "BM_ImgBltBlendDxt5Plain"}});
}
