// Throttled performance warnings: a warning repeated inside its ten-second window, with
// a number of other warnings remembered before it, against a std::unordered_map keyed on
// (file, line, text) with std::chrono times. Both format the text with the engine's
// printf first. Also one counter query.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrPerf.h"
#include "Platform/Kernel/DebugOutput.h"

namespace {

// Swallows debug output while a benchmark runs, so that the cost of a real sink stays out of the
// timings.
void Discard(const char*) {}

// Both warning benchmarks pass this one array, which matters to the map because its keys compare
// the file by address and not by characters.
const char s_file[] = "Texture.cpp";

void BM_GrPerfWarningRepeated(benchmark::State& state) {
    Platform::DebugOutputSetSink(Discard);
    GrPerfStartup();
    for (unsigned line = 0; line < state.range(0); ++line)
        GrPerfWarning(s_file, line, u"Texture %u forced to load", 7u);
    unsigned line = 1000;
    GrPerfWarning(s_file, line, u"Texture %u forced to load", 7u);
    for (auto _ : state)
        benchmark::DoNotOptimize(GrPerfWarning(s_file, line, u"Texture %u forced to load", 7u));
    GrPerfShutdown();
    Platform::DebugOutputSetSink(nullptr);
}

// Lookup key that borrows its text, so a repeated warning is found without building a string. The
// viewed buffer must outlive the lookup.
struct WarningKey {
    const char* file;
    unsigned line;
    std::u16string_view text;
    bool operator==(const WarningKey&) const = default;
};

// Key kept in the map. It owns its text because the buffer in MapWarning is gone once that call
// returns.
struct StoredKey {
    const char* file;
    unsigned line;
    std::u16string text;
};

struct KeyHash {
    using is_transparent = void;
    size_t operator()(const WarningKey& key) const {
        return std::hash<std::u16string_view>()(key.text) ^ std::hash<const void*>()(key.file) ^ key.line * 31;
    }
    // Hashes through the borrowed form, since find works only if a stored key and its lookup key
    // give the same hash.
    size_t operator()(const StoredKey& key) const { return (*this)(WarningKey{key.file, key.line, key.text}); }
};

struct KeyEqual {
    using is_transparent = void;
    static WarningKey View(const WarningKey& key) { return key; }
    static WarningKey View(const StoredKey& key) { return {key.file, key.line, key.text}; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return View(a) == View(b);
    }
};

using Clock = std::chrono::steady_clock;
using WarningMap = std::unordered_map<StoredKey, Clock::time_point, KeyHash, KeyEqual>;

// Returns 1 when the warning is suppressed and 0 when it is logged. A suppressed repeat leaves the
// stored time alone, so the window runs from the last logged one: logged at 0 s, a repeat at 9 s
// is dropped and one at 10 s is logged and restarts the window.
int MapWarning(WarningMap& map, const char* file, unsigned line, const wchar* format, unsigned value) {
    wchar text[256];
    StrPrintf(text, 256, format, value);
    Clock::time_point now = Clock::now();
    auto found = map.find(WarningKey{file, line, text});
    if (found != map.end() && now - found->second < std::chrono::seconds(10))
        return 1;
    if (found != map.end())
        found->second = now;
    else
        map.emplace(StoredKey{file, line, text}, now);
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    LogWrite(LOG_TYPE_PERF, u"%s", text);
    return 0;
}

void BM_UnorderedMapWarningRepeated(benchmark::State& state) {
    Platform::DebugOutputSetSink(Discard);
    WarningMap map;
    for (unsigned line = 0; line < state.range(0); ++line)
        MapWarning(map, s_file, line, u"Texture %u forced to load", 7u);
    unsigned line = 1000;
    MapWarning(map, s_file, line, u"Texture %u forced to load", 7u);
    for (auto _ : state)
        benchmark::DoNotOptimize(MapWarning(map, s_file, line, u"Texture %u forced to load", 7u));
    Platform::DebugOutputSetSink(nullptr);
}

void BM_GrPerfGetCounter(benchmark::State& state) {
    GrPerfStartup();
    // Ends 60 frames of 1000 triangles each first, so the queries run against recorded history.
    for (int frame = 0; frame < 60; ++frame) {
        g_grPerfCounters[GR_COUNTER_TRIANGLES] += 1000;
        IGrPerfEndFrame();
    }
    u32 i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(GrPerfGetCounter(i % GR_COUNTERS, i % GR_PERIODS));
        ++i;
    }
    GrPerfShutdown();
}

// With 63 others, the measured warning is the 64th remembered. The map runs the same counts so
// that the rows pair up.
BENCHMARK(BM_GrPerfWarningRepeated)->Arg(0)->Arg(16)->Arg(32)->Arg(48)->Arg(63);
BENCHMARK(BM_UnorderedMapWarningRepeated)->Arg(0)->Arg(16)->Arg(32)->Arg(48)->Arg(63);
BENCHMARK(BM_GrPerfGetCounter);

}  // namespace
