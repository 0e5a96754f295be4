// Image scaling, normal maps and distance fields.
// - ImgScaleCubic 1024 x 1024 to 1536 x 1536 and ImgScaleHalf 2048 x 2048 to 1024 x 1024,
//   beside stb_image_resize with its Catmull-Rom filter (separable, alpha premultiplied,
//   wrapping edges), the library a user would otherwise pick. Counter "Mpix/s" of output.
// - ImgNormalMapBuild on 1024 x 1024, "Mpix/s".
// - ImgDistanceFieldBuild of a 1024 x 1024 mask to a 64 x 64 field at radius 16, beside an
//   exact two-pass Euclidean distance transform of the whole mask (what a user would
//   otherwise write), giving the same bytes; in milliseconds.
// Prints the ratios of each pair at the end.

#include <benchmark/benchmark.h>
#include <stb/stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Core/Standalone/Startup.h"
#include "Engine/Gr/Img/ImgDistanceField.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgNormalMap.h"
#include "Engine/Gr/Img/ImgScale.h"
#include "bench/BenchRatio.h"

namespace {

constexpr float BENCH_SHARPNESS = 0.5f;  // Catmull-Rom, as stb's filter
constexpr u32 FIELD_MASK_SIDE = 1024;
constexpr u32 FIELD_SIDE = 64;
constexpr u32 FIELD_RADIUS = 16;

std::vector<u32> Noise(size_t count) {
    std::vector<u32> data(count);
    u32 state = 12345;
    for (u32& t : data) {
        state = state * 1664525u + 1013904223u;
        t = state;
    }
    return data;
}

void SetRate(benchmark::State& state, u32 w, u32 h) {
    state.counters["Mpix/s"] =
        benchmark::Counter(double(w) * h * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// ---- Scaling ------------------------------------------------------------------------------
void Scale(benchmark::State& state, u32 sourceSide, u32 destSide, bool ours) {
    std::vector<u32> source = Noise(size_t(sourceSide) * sourceSide);
    std::vector<u32> dest(size_t(destSide) * destSide);
    const Coord2u sd = {sourceSide, sourceSide}, dd = {destSide, destSide};
    for (auto _ : state) {
        if (ours)
            ImgScaleImage(dest.data(), dd, source.data(), sd, BENCH_SHARPNESS);
        else
            stbir_resize_uint8_generic(reinterpret_cast<const unsigned char*>(source.data()), int(sourceSide),
                                       int(sourceSide), 0, reinterpret_cast<unsigned char*>(dest.data()),
                                       int(destSide), int(destSide), 0, 4, 3, 0, STBIR_EDGE_WRAP,
                                       STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, destSide, destSide);
}

void BM_ImgScaleCubic(benchmark::State& state) { Scale(state, 1024, 1536, true); }
void BM_StbResizeCubic(benchmark::State& state) { Scale(state, 1024, 1536, false); }
void BM_ImgScaleHalf(benchmark::State& state) { Scale(state, 2048, 1024, true); }
void BM_StbResizeHalf(benchmark::State& state) { Scale(state, 2048, 1024, false); }

// ---- Normal maps --------------------------------------------------------------------------
void BM_ImgNormalMap(benchmark::State& state) {
    const u32 side = 1024;
    std::vector<u32> source = Noise(size_t(side) * side), dest(source.size());
    const void* sourceLevels[] = {source.data()};
    void* destLevels[] = {dest.data()};
    for (auto _ : state) {
        ImgNormalMapBuild(sourceLevels, destLevels, GR_FORMAT_ARGB_8888, Coord2u{side, side}, 1, 2.0f);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, side, side);
}

// ---- Distance fields ----------------------------------------------------------------------
// A glyph-like mask: a ring, a bar and a dot.
std::vector<u8> Shape() {
    std::vector<u8> mask(size_t(FIELD_MASK_SIDE) * FIELD_MASK_SIDE);
    for (u32 y = 0; y < FIELD_MASK_SIDE; ++y)
        for (u32 x = 0; x < FIELD_MASK_SIDE; ++x) {
            double r = std::hypot(double(x) - 400, double(y) - 500);
            bool inside = (r > 180 && r < 300) || (x > 700 && x < 800 && y > 100 && y < 900) ||
                          std::hypot(double(x) - 900, double(y) - 150) < 60;
            mask[size_t(y) * FIELD_MASK_SIDE + x] = inside ? 255 : 0;
        }
    return mask;
}

// Squared distances along one line to the nearest seed, f being 0 at seeds and huge
// elsewhere (the lower envelope of parabolas). v and z are scratch of n and n + 1.
void Edt1d(const double* f, int n, double* d, int* v, double* z) {
    const double huge = 1e20;
    int k = 0;
    v[0] = 0;
    z[0] = -huge;
    z[1] = huge;
    for (int q = 1; q < n; ++q) {
        auto cross = [&](int p) { return ((f[q] + double(q) * q) - (f[p] + double(p) * p)) / (2.0 * q - 2.0 * p); };
        double s = cross(v[k]);
        while (s <= z[k])  // z[0] is below any crossing
            s = cross(v[--k]);
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = huge;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < q)
            ++k;
        d[q] = (double(q) - v[k]) * (double(q) - v[k]) + f[v[k]];
    }
}

// Exact squared distance from every texel to the nearest texel with seed(value) set.
template <class Seed>
void Edt(const std::vector<u8>& mask, u32 side, Seed seed, std::vector<double>& out) {
    std::vector<double> f(side), d(side), z(side + 1);
    std::vector<int> v(side);
    out.resize(size_t(side) * side);
    for (u32 x = 0; x < side; ++x) {
        for (u32 y = 0; y < side; ++y)
            f[y] = seed(mask[size_t(y) * side + x]) ? 0.0 : 1e20;
        Edt1d(f.data(), int(side), d.data(), v.data(), z.data());
        for (u32 y = 0; y < side; ++y)
            out[size_t(y) * side + x] = d[y];
    }
    for (u32 y = 0; y < side; ++y) {
        double* row = &out[size_t(y) * side];
        std::copy(row, row + side, f.begin());
        Edt1d(f.data(), int(side), row, v.data(), z.data());
    }
}

// The field from both classes' transforms, by the same formula as the engine's.
void EdtField(const std::vector<u8>& mask, std::vector<double>& toInside, std::vector<double>& toOutside,
              u8* dest) {
    Edt(mask, FIELD_MASK_SIDE, [](u8 value) { return value > 64; }, toInside);
    Edt(mask, FIELD_MASK_SIDE, [](u8 value) { return value <= 64; }, toOutside);
    const u32 step = FIELD_MASK_SIDE / FIELD_SIDE;
    const float radius = float(FIELD_RADIUS);
    for (u32 y = 0; y < FIELD_SIDE; ++y)
        for (u32 x = 0; x < FIELD_SIDE; ++x) {
            size_t at = size_t(y * step) * FIELD_MASK_SIDE + x * step;
            bool inside = mask[at] > 64;
            double best = std::min(inside ? toOutside[at] : toInside[at], double(FIELD_RADIUS * FIELD_RADIUS));
            float d = sqrtf(float(best));
            float value = ((d / radius) * (inside ? -1.0f : 1.0f) * 0.5f + 0.5f) * 255.0f;
            value = std::clamp(value, 0.0f, 255.0f);
            *dest++ = u8(255 - unsigned(std::floor(value)));
        }
}

void BM_ImgDistanceField(benchmark::State& state) {
    std::vector<u8> mask = Shape(), field(FIELD_SIDE * FIELD_SIDE);
    const Coord2u sd = {FIELD_MASK_SIDE, FIELD_MASK_SIDE}, dd = {FIELD_SIDE, FIELD_SIDE};
    for (auto _ : state) {
        ImgDistanceFieldBuild(mask.data(), GR_FORMAT_A_8, sd, field.data(), GR_FORMAT_A_8, dd, FIELD_RADIUS);
        benchmark::DoNotOptimize(field.data());
        benchmark::ClobberMemory();
    }
    std::vector<double> toInside, toOutside;
    std::vector<u8> exact(field.size());
    EdtField(mask, toInside, toOutside, exact.data());
    if (exact != field)
        state.SkipWithError("the transform's field differs from the engine's");
}

void BM_EdtDistanceField(benchmark::State& state) {
    std::vector<u8> mask = Shape(), field(FIELD_SIDE * FIELD_SIDE);
    std::vector<double> toInside, toOutside;
    for (auto _ : state) {
        EdtField(mask, toInside, toOutside, field.data());
        benchmark::DoNotOptimize(field.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_ImgScaleCubic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StbResizeCubic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImgScaleHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StbResizeHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImgNormalMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImgDistanceField)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdtDistanceField)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    return BenchRatioMain(argc, argv,
                          {{"BM_ImgScaleCubic", "BM_StbResizeCubic"},
                           {"BM_ImgScaleHalf", "BM_StbResizeHalf"},
                           {"BM_ImgDistanceField", "BM_EdtDistanceField"}});
}
