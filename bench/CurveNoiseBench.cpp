// Curve evaluation and noise beside the libraries a user would otherwise pick:
//  - CCurve::Evaluate on a 1000-key spline at random times against GSL's
//    natural cubic spline (gsl_spline_eval with an accelerator); goal at most 2x.
//  - NoisePerlin against glm::perlin (the same improved noise); goal at most 1x.
//  - The wavelet tile every run builds at start-up (64^3); goal at most 30 ms.
#include <benchmark/benchmark.h>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_spline.h>

#include <glm/gtc/noise.hpp>
#include <glm/vec3.hpp>

#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Standalone/Startup.h"
#include "Gfx/Curve/Curve.h"
#include "Gfx/Noise/Noise.h"
#include "bench/BenchRatio.h"

namespace {

// Two pairs of benchmarks time this program's routine and a library's on the same inputs, and a
// fifth times the building of a noise tile. Inputs() fills one shared BenchInputs on first use
// from a fixed seed, so both sides of a pair walk the same sequence on every run. main runs
// ProcessStart and NoiseStartup before any benchmark, then hands BenchRatioMain the pairs by
// benchmark name, so a renamed function must be renamed there too.
constexpr unsigned BENCH_KEYS = 1000;
// The loops wrap their index with a mask, so 4096 & 4095 gives 0 again; a size that is not a power
// of two would leave entries unread.
constexpr unsigned BENCH_SAMPLES = 4096;  // a power of two

struct BenchInputs {
    double times[BENCH_KEYS], values[BENCH_KEYS];
    float samples[BENCH_SAMPLES];
    float points[BENCH_SAMPLES][3];
    BenchInputs() {
        u32 s = 1;
        // Keeps the top 24 bits of the state and divides by 2^24, which a float holds exactly, so
        // the result is at least 0 and below 1. The first value is 1015568748 >> 8 = 3967065,
        // about 0.236.
        auto next = [&s] { return ((s = s * 1664525u + 1013904223u) >> 8) / 16777216.0f; };
        for (unsigned i = 0; i < BENCH_KEYS; ++i) {
            times[i] = i;
            values[i] = next() * 10.0f;
        }
        for (unsigned i = 0; i < BENCH_SAMPLES; ++i) {
            // Scaled by 999, the time of the last key, because gsl_spline_eval treats a time
            // outside the keys as an error.
            samples[i] = next() * (BENCH_KEYS - 1);
            for (float& c : points[i])
                c = next() * 64.0f - 32.0f;
        }
    }
};

const BenchInputs& Inputs() {
    static const BenchInputs s_inputs;
    return s_inputs;
}

void BM_CurveEvaluate(benchmark::State& state) {
    const BenchInputs& in = Inputs();
    float times[BENCH_KEYS], values[BENCH_KEYS];
    for (unsigned i = 0; i < BENCH_KEYS; ++i) {
        times[i] = float(in.times[i]);
        values[i] = float(in.values[i]);
    }
    CCurve curve;
    curve.SetKeys(BENCH_KEYS, times, values);
    unsigned i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(curve.Evaluate(in.samples[i++ & (BENCH_SAMPLES - 1)]));
}
BENCHMARK(BM_CurveEvaluate);

void BM_GslSplineEval(benchmark::State& state) {
    const BenchInputs& in = Inputs();
    // The accelerator remembers the last interval found; random times often miss it and cost a
    // search.
    gsl_interp_accel* accel = gsl_interp_accel_alloc();
    gsl_spline* spline = gsl_spline_alloc(gsl_interp_cspline, BENCH_KEYS);
    gsl_spline_init(spline, in.times, in.values, BENCH_KEYS);
    unsigned i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(gsl_spline_eval(spline, in.samples[i++ & (BENCH_SAMPLES - 1)], accel));
    gsl_spline_free(spline);
    gsl_interp_accel_free(accel);
}
BENCHMARK(BM_GslSplineEval);

void BM_NoisePerlin(benchmark::State& state) {
    const BenchInputs& in = Inputs();
    unsigned i = 0;
    for (auto _ : state) {
        const float* p = in.points[i++ & (BENCH_SAMPLES - 1)];
        benchmark::DoNotOptimize(NoisePerlin({p[0], p[1], p[2]}));
    }
}
BENCHMARK(BM_NoisePerlin);

void BM_GlmPerlin(benchmark::State& state) {
    const BenchInputs& in = Inputs();
    unsigned i = 0;
    for (auto _ : state) {
        const float* p = in.points[i++ & (BENCH_SAMPLES - 1)];
        benchmark::DoNotOptimize(glm::perlin(glm::vec3(p[0], p[1], p[2])));
    }
}
BENCHMARK(BM_GlmPerlin);

void BM_WaveletTileCreate(benchmark::State& state) {
    for (auto _ : state) {
        unsigned size;
        float* tile = NoiseWaveletTileCreate(NOISE_TILE_SIZE, &size);
        benchmark::DoNotOptimize(tile);
        // The tile is freed inside the loop, so the time includes the release.
        MemFree(tile);
    }
}
BENCHMARK(BM_WaveletTileCreate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    NoiseStartup();
    return BenchRatioMain(argc, argv, {{"BM_CurveEvaluate", "BM_GslSplineEval"}, {"BM_NoisePerlin", "BM_GlmPerlin"}});
}
