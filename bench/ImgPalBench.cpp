// Reducing a 512 x 512 photograph-like image to 256 colours: ImgPalQuantize plus mapping
// every pixel through the inverse palette, against libimagequant at its default speed
// (quantise plus remap). Each reports the mean squared error per channel of its result
// in the counter "mse". Also the inverse palette's build alone. Debian's libimagequant
// runs on OpenMP threads, so times are wall-clock; OMP_NUM_THREADS=1 compares one thread
// with one thread. Both map without dithering.

#include <benchmark/benchmark.h>
#include <libimagequant.h>

#include <cmath>
#include <vector>

#include "Engine/Gr/Img/ImgPal.h"
#include "Engine/Gr/Img/ImgPrec.h"

namespace {

// Builds one synthetic ARGB picture and times two ways of reducing it to a palette, plus the
// inverse palette's construction. Photo makes the picture on first use and hands the same pixels
// to each benchmark. Both quantising benchmarks leave a palette and one index per pixel. After the
// timed loop they expand these to ARGB for Mse, so the error is that of the last iteration and
// adds nothing to the time.
constexpr unsigned BENCH_SIDE = 512;
constexpr unsigned BENCH_PIXELS = BENCH_SIDE * BENCH_SIDE;
constexpr unsigned BENCH_COLORS = 256;

struct Lcg {
    u32 state;
    u32 Next() { return state = state * 1664525u + 1013904223u; }
};

// Smooth value noise in 0 ... 1 from a random grid of cellsx cells.
struct ValueNoise {
    // One more grid point than cells on each side, since At also reads the right and lower
    // neighbours: 8 cells need 9 x 9 values.
    ValueNoise(unsigned cells, u32 seed) : m_cells(cells), m_grid((cells + 1) * (cells + 1)) {
        Lcg lcg{seed};
        // Dropping the low 8 bits leaves 24, which a float holds exactly, so the quotient stays
        // below 1.
        for (float& v : m_grid)
            v = float(lcg.Next() >> 8) / float(1 << 24);
    }
    float At(float x, float y) const {
        // x and y must lie in 0 ... 1 with 1 excluded. With 64 cells the last pixel centre, 511.5
        // / 512, gives 63.94: cell 63, whose right neighbour 64 is the last grid column.
        float fx = x * m_cells, fy = y * m_cells;
        unsigned ix = unsigned(fx), iy = unsigned(fy);
        float tx = fx - ix, ty = fy - iy;
        // Smoothstep has zero slope at both ends, so no creases show along the grid lines; 0.25
        // becomes 0.15625 and 0.5 stays 0.5.
        tx = tx * tx * (3 - 2 * tx);
        ty = ty * ty * (3 - 2 * ty);
        auto g = [&](unsigned x, unsigned y) { return m_grid[y * (m_cells + 1) + x]; };
        float top = g(ix, iy) + (g(ix + 1, iy) - g(ix, iy)) * tx;
        float bottom = g(ix, iy + 1) + (g(ix + 1, iy + 1) - g(ix, iy + 1)) * tx;
        return top + (bottom - top) * ty;
    }
    unsigned m_cells;
    std::vector<float> m_grid;
};

u32 Pack(float r, float g, float b) {
    // Clamping must come before the cast, as converting a negative float to unsigned is undefined.
    // Fractions are cut off, not rounded.
    auto c = [](float v) { return u32(v < 0 ? 0 : v > 255 ? 255 : v); };
    return 0xFF000000 | c(r) << 16 | c(g) << 8 | c(b);
}

// A sky gradient, a textured ground, shaded balls and sensor noise: smooth regions with
// many close colours, as a photograph has. Deterministic.
const std::vector<u32>& Photo() {
    // Built once, on the first call. The benchmarks call Photo before their timed loops, so this
    // work is not measured.
    static std::vector<u32> pixels = [] {
        std::vector<u32> image(BENCH_PIXELS);
        ValueNoise coarse(8, 1), fine(64, 2);
        Lcg grain{3};
        struct Ball {
            float x, y, radius, r, g, b;
        } balls[] = {{0.3f, 0.62f, 0.14f, 200, 40, 30},
                     {0.7f, 0.7f, 0.2f, 40, 90, 190},
                     {0.55f, 0.35f, 0.08f, 230, 200, 60}};
        for (unsigned y = 0; y < BENCH_SIDE; ++y) {
            for (unsigned x = 0; x < BENCH_SIDE; ++x) {
                float u = (x + 0.5f) / BENCH_SIDE, v = (y + 0.5f) / BENCH_SIDE;
                float r, g, b;
                if (v < 0.45f) {  // sky: blue to haze
                    float t = v / 0.45f;
                    r = 60 + 150 * t;
                    g = 110 + 110 * t;
                    b = 220 - 20 * t + 20 * coarse.At(u, v);
                } else {  // ground: green-brown texture
                    float n = 0.6f * coarse.At(u, v) + 0.4f * fine.At(u, v);
                    r = 70 + 110 * n;
                    g = 90 + 80 * n;
                    b = 30 + 40 * n;
                }
                for (const Ball& ball : balls) {
                    float dx = (u - ball.x) / ball.radius, dy = (v - ball.y) / ball.radius;
                    float d2 = dx * dx + dy * dy;
                    // Inside the unit disc only, which also keeps the square root's argument
                    // positive.
                    if (d2 < 1) {
                        // The root is the height of a unit sphere, and light falls from the upper
                        // left, where dx and dy are negative. At the centre light is 0.25 + 0.75 *
                        // 0.6 = 0.7, so the first ball's red is 200 * 0.7 + 40 = 180.
                        float light = 0.25f + 0.75f * std::sqrt(1 - d2) * (0.6f - 0.4f * dx - 0.4f * dy);
                        r = ball.r * light + 40 * (1 - d2);
                        g = ball.g * light + 40 * (1 - d2);
                        b = ball.b * light + 40 * (1 - d2);
                    }
                }
                // The top three bits give 0 ... 7, hence noise of -4 ... 3. The cast to int comes
                // first so that the subtraction can go below zero. All three channels share the
                // value.
                float noise = float(int(grain.Next() >> 29) - 4);
                image[y * BENCH_SIDE + x] = Pack(r + noise, g + noise, b + noise);
            }
        }
        return image;
    }();
    return pixels;
}

double Mse(const std::vector<u32>& source, const std::vector<u32>& mapped) {
    double sum = 0;
    for (unsigned i = 0; i < BENCH_PIXELS; ++i) {
        // Blue, green and red; alpha is left out. An error of 3 in one channel of every pixel
        // gives 9 / 3 = 3.
        for (unsigned shift : {0u, 8u, 16u}) {
            int d = int((source[i] >> shift) & 0xFF) - int((mapped[i] >> shift) & 0xFF);
            sum += d * d;
        }
    }
    return sum / (3.0 * BENCH_PIXELS);
}

void BM_ImgPalQuantizeAndMap(benchmark::State& state) {
    const std::vector<u32>& source = Photo();
    float quality = float(state.range(0)) / 100;
    std::vector<u8> indices(BENCH_PIXELS);
    u32 palette[BENCH_COLORS];
    const u32* down5 = g_imgPrecTable + IMG_PREC_8_TO_5;
    const u32* down6 = g_imgPrecTable + IMG_PREC_8_TO_6;
    for (auto _ : state) {
        ImgPalQuantize({BENCH_PIXELS, source.data(), nullptr, 0, nullptr, BENCH_COLORS, palette, quality});
        u8* inverse = ImgPalInverseCreate(palette);
        for (unsigned i = 0; i < BENCH_PIXELS; ++i) {
            u32 c = source[i];
            // The inverse palette is indexed by a 5:6:5 key, so colours with equal reduced
            // channels share an entry. Reduced values 31, 0 and 1 give 31 * 2048 + 1 = 63489.
            indices[i] = inverse[down5[(c >> 16) & 0xFF] << 11 | down6[(c >> 8) & 0xFF] << 5 | down5[c & 0xFF]];
        }
        ImgPalInverseFree(inverse);
        benchmark::DoNotOptimize(indices.data());
    }
    std::vector<u32> mapped(BENCH_PIXELS);
    for (unsigned i = 0; i < BENCH_PIXELS; ++i)
        mapped[i] = palette[indices[i]];
    state.counters["mse"] = Mse(source, mapped);
}

void BM_LibImageQuant(benchmark::State& state) {
    const std::vector<u32>& source = Photo();
    // The library reads bytes in R, G, B, A order; the conversion is done once, outside the
    // timing.
    std::vector<u8> rgba(BENCH_PIXELS * 4);
    for (unsigned i = 0; i < BENCH_PIXELS; ++i) {
        rgba[i * 4 + 0] = (source[i] >> 16) & 0xFF;
        rgba[i * 4 + 1] = (source[i] >> 8) & 0xFF;
        rgba[i * 4 + 2] = source[i] & 0xFF;
        rgba[i * 4 + 3] = source[i] >> 24;
    }
    std::vector<u8> indices(BENCH_PIXELS);
    u32 palette[BENCH_COLORS] = {};
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, BENCH_COLORS);
    for (auto _ : state) {
        liq_image* image = liq_image_create_rgba(attr, rgba.data(), BENCH_SIDE, BENCH_SIDE, 0);
        liq_result* result = nullptr;
        // Leaving the loop skips the cleanup at its end, so the image is released here.
        if (liq_image_quantize(image, attr, &result) != LIQ_OK) {
            state.SkipWithError("libimagequant failed");
            liq_image_destroy(image);
            break;
        }
        liq_set_dithering_level(result, 0);  // plain nearest-colour mapping, as ours
        liq_write_remapped_image(result, image, indices.data(), indices.size());
        // Fetched after remapping, which may still adjust the palette. The entries belong to the
        // result, so they are copied out before it is destroyed.
        const liq_palette* entries = liq_get_palette(result);
        for (unsigned i = 0; i < entries->count; ++i) {
            const liq_color& c = entries->entries[i];
            palette[i] = u32(c.a) << 24 | u32(c.r) << 16 | u32(c.g) << 8 | c.b;
        }
        liq_result_destroy(result);
        liq_image_destroy(image);
    }
    liq_attr_destroy(attr);
    std::vector<u32> mapped(BENCH_PIXELS);
    for (unsigned i = 0; i < BENCH_PIXELS; ++i)
        mapped[i] = palette[indices[i]];
    state.counters["mse"] = Mse(source, mapped);
}

void BM_ImgPalInverseCreate(benchmark::State& state) {
    u32 palette[BENCH_COLORS];
    // The palette is made once at the lowest quality used here; only creating and freeing the
    // inverse is timed.
    ImgPalQuantize({BENCH_PIXELS, Photo().data(), nullptr, 0, nullptr, BENCH_COLORS, palette, 0.0f});
    for (auto _ : state) {
        u8* inverse = ImgPalInverseCreate(palette);
        benchmark::DoNotOptimize(inverse);
        ImgPalInverseFree(inverse);
    }
}

// The argument is the quality in percent. Real time is used because the default CPU time covers
// the main thread and would miss OpenMP workers.
BENCHMARK(BM_ImgPalQuantizeAndMap)->Arg(0)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibImageQuant)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImgPalInverseCreate)->Unit(benchmark::kMicrosecond);

}  // namespace
