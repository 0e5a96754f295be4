// Vertical flips of a 2048 x 2048 image in place: ARGB 8888 and DXT5 through
// ImgFlipImage, against memcpy of the same ARGB bytes and pixman compositing the ARGB
// image through a flipping transform (into a second image: pixman does not work in
// place). ImgAdj of the ARGB image by a brightness/contrast/hue matrix beside them.
// Goals: the ARGB flip within 2x of memcpy; the DXT5 flip faster than the ARGB one.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <vector>

#include "Engine/Gr/Img/ImgAdj.h"
#include "Engine/Gr/Img/ImgFlip.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

constexpr unsigned SIDE = 2048;
constexpr double MPIX = double(SIDE) * SIDE / 1e6;

std::vector<u32> Pattern(size_t words) {
    std::vector<u32> data(words);
    u32 seed = 1;
    for (u32& w : data)
        w = seed = seed * 1664525u + 1013904223u;
    return data;
}

void Report(benchmark::State& state) {
    state.counters["Mpix/s"] = benchmark::Counter(MPIX, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FlipVertArgb(benchmark::State& state) {
    std::vector<u32> image = Pattern(size_t(SIDE) * SIDE);
    void* levels[] = {image.data()};
    for (auto _ : state) {
        ImgFlipImage(levels, GR_FORMAT_ARGB_8888, {SIDE, SIDE}, 1, 0, 1);
        benchmark::ClobberMemory();
    }
    Report(state);
}
BENCHMARK(BM_FlipVertArgb)->Unit(benchmark::kMillisecond);

void BM_FlipVertDxt5(benchmark::State& state) {
    std::vector<u32> image = Pattern(size_t(SIDE) * SIDE / 4);  // one byte per texel
    void* levels[] = {image.data()};
    for (auto _ : state) {
        ImgFlipImage(levels, GR_FORMAT_DXT5, {SIDE, SIDE}, 1, 0, 1);
        benchmark::ClobberMemory();
    }
    Report(state);
}
BENCHMARK(BM_FlipVertDxt5)->Unit(benchmark::kMillisecond);

void BM_MemcpyArgb(benchmark::State& state) {
    std::vector<u32> source = Pattern(size_t(SIDE) * SIDE), dest(source.size());
    for (auto _ : state) {
        std::memcpy(dest.data(), source.data(), source.size() * 4);
        benchmark::ClobberMemory();
    }
    Report(state);
}
BENCHMARK(BM_MemcpyArgb)->Unit(benchmark::kMillisecond);

void BM_PixmanFlipArgb(benchmark::State& state) {
    std::vector<u32> source = Pattern(size_t(SIDE) * SIDE), dest(source.size());
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, SIDE, SIDE, source.data(), SIDE * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, SIDE, SIDE, dest.data(), SIDE * 4);
    pixman_transform_t flip;
    pixman_transform_init_identity(&flip);
    flip.matrix[1][1] = pixman_int_to_fixed(-1);
    flip.matrix[1][2] = pixman_int_to_fixed(SIDE);
    pixman_image_set_transform(src, &flip);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, SIDE, SIDE);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    Report(state);
}
BENCHMARK(BM_PixmanFlipArgb)->Unit(benchmark::kMillisecond);

void BM_AdjArgb(benchmark::State& state) {
    std::vector<u32> image = Pattern(size_t(SIDE) * SIDE);
    void* levels[] = {image.data()};
    ImgAdjMatrix m;
    ImgAdjMatrixHueSaturation(0.5f, 1.2f, 0.9f,
                              ImgAdjMatrixBrightnessContrast(0.1f, 1.1f, ImgAdjMatrixIdentity(&m)));
    for (auto _ : state) {
        ImgAdj(levels, GR_FORMAT_ARGB_8888, {SIDE, SIDE}, 1, &m);
        benchmark::ClobberMemory();
    }
    Report(state);
}
BENCHMARK(BM_AdjArgb)->Unit(benchmark::kMillisecond);

}  // namespace
