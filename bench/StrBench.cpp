// The string hash over a 64 KB text, and the printf engine against the C library's
// snprintf on a typical log line.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "Core/Basics/Str.h"

namespace {

// Times one call per loop pass over input that is built before the timing starts, and hands the
// result or the buffer to DoNotOptimize so that the call is kept. The hash loops also report a
// byte rate from the text length. Each StrPrintf loop has an snprintf twin with the same format
// and arguments, and the two must change together or their times no longer compare.
void BM_StrHash(benchmark::State& state) {
    std::string text(static_cast<size_t>(state.range(0)), 'x');
    // The letters repeat after 26, index 25 giving z and 26 giving a, so no zero byte ends the C
    // string early.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    for (auto _ : state)
        benchmark::DoNotOptimize(StrHash(text.c_str(), 0xFFFFFFFF));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StrHash)->Arg(64)->Arg(65536);

void BM_StrHashI(benchmark::State& state) {
    std::string text(65536, 'Q');
    for (auto _ : state)
        benchmark::DoNotOptimize(StrHashI(text.c_str(), 0xFFFFFFFF));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_StrHashI);

void BM_StrPrintf(benchmark::State& state) {
    char buffer[256];
    for (auto _ : state) {
        StrPrintf(buffer, sizeof(buffer), "frame %u: %s at %08X, %d items", 42u, "render", 0xBEEFu, -17);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_StrPrintf);

void BM_Snprintf(benchmark::State& state) {
    char buffer[256];
    for (auto _ : state) {
        // Writes "frame 42: render at 0000BEEF, -17 items", 39 characters, so the buffer never
        // truncates it.
        snprintf(buffer, sizeof(buffer), "frame %u: %s at %08X, %d items", 42u, "render", 0xBEEFu, -17);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_Snprintf);

void BM_StrPrintfFloat(benchmark::State& state) {
    char buffer[256];
    for (auto _ : state) {
        StrPrintf(buffer, sizeof(buffer), "%.3f ms, %g", 16.6667, 0.125);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_StrPrintfFloat);

void BM_SnprintfFloat(benchmark::State& state) {
    char buffer[256];
    for (auto _ : state) {
        snprintf(buffer, sizeof(buffer), "%.3f ms, %g", 16.6667, 0.125);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_SnprintfFloat);

}  // namespace
