// The read-back copy function IGrDeviceCopyColorBits converting a 1920 x 1080 ARGB 8888
// colour buffer to RGB 565, beside pixman's SRC composite of the same conversion, the
// library a user would otherwise pick. Counter "MB/s" (of source bytes).

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <vector>

#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "bench/BenchRatio.h"

namespace {

constexpr u32 WIDTH = 1920;
constexpr u32 HEIGHT = 1080;
// This is 8,294,400 bytes, so a conversion taking one millisecond is reported as about 8294 MB/s.
constexpr double SOURCE_BYTES = double(WIDTH) * HEIGHT * 4;

std::vector<u32> Noise() {
    std::vector<u32> data(size_t(WIDTH) * HEIGHT);
    u32 state = 12345;
    for (u32& p : data) {
        // The multiplication wraps modulo 2^32. With the fixed seed, both benchmarks convert
        // exactly the same pixels.
        state = state * 1664525u + 1013904223u;
        p = state;
    }
    return data;
}

void SetRate(benchmark::State& state) {
    // The rate flag divides by the elapsed time, so the value given here is the total over all
    // iterations, in units of 10^6 bytes.
    state.counters["MB/s"] = benchmark::Counter(SOURCE_BYTES * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_CopyColorBits8888To565(benchmark::State& state) {
    std::vector<u32> source = Noise();
    std::vector<u16> dest(size_t(WIDTH) * HEIGHT);
    const Coord2u dims = {WIDTH, HEIGHT};
    // One untimed copy is checked at its bottom right pixel against the single-pixel converter.
    // The destination starts zeroed, so a copy that stops early shows up unless that pixel
    // converts to zero.
    IGrDeviceCopyColorBits(dest.data(), GR_FORMAT_RGB_565, &dims, source.data(), GR_FORMAT_ARGB_8888, &dims, WIDTH * 4);
    u32 last = source.back();
    if (dest.back() != ImgFmtConvertPixel(GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888, last)) {
        state.SkipWithError("the copy did not convert");
        return;
    }
    for (auto _ : state) {
        IGrDeviceCopyColorBits(dest.data(), GR_FORMAT_RGB_565, &dims, source.data(), GR_FORMAT_ARGB_8888, &dims,
                               WIDTH * 4);
        benchmark::DoNotOptimize(dest.data());
        // Together with the line above, this makes the compiler treat the written pixels as
        // observed, so the stores have to happen in every iteration.
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

void BM_Pixman8888To565(benchmark::State& state) {
    std::vector<u32> source = Noise();
    std::vector<u16> dest(size_t(WIDTH) * HEIGHT);
    pixman_image_t* src =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, WIDTH, HEIGHT, source.data(), int(WIDTH * 4));
    // Pixman takes a uint32_t pointer at any depth, and a stride in bytes that must be a multiple
    // of 4. Here it is 3840; an odd WIDTH would break that rule. The image only wraps the vector's
    // memory, so the vector has to outlive it.
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_r5g6b5, WIDTH, HEIGHT,
                                                   reinterpret_cast<uint32_t*>(dest.data()), int(WIDTH * 2));
    for (auto _ : state) {
        // SRC with no mask replaces the destination instead of blending with it, which makes this
        // a pure format conversion.
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, WIDTH, HEIGHT);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(dst);
    pixman_image_unref(src);
    SetRate(state);
}

}  // namespace

BENCHMARK(BM_CopyColorBits8888To565);
BENCHMARK(BM_Pixman8888To565);

int main(int argc, char** argv) {
    // These strings have to match the names of the registered benchmark functions.
    return BenchRatioMain(argc, argv, {{"BM_CopyColorBits8888To565", "BM_Pixman8888To565"}});
}
