// The on-screen console on the recording back end (buffers discarded), the clock held
// still so that every line stays young.
//
// - Printf from 8 threads while the benchmark thread renders the console over its line
//   store (100k lines before the first round), in lines per second, against the anchor a
//   user would otherwise pick: spdlog's ring-buffer sink fed the same way (8 threads
//   logging while one thread reads the newest records). Goal: at least half its rate.
// - Render of a console holding 100k lines against one holding 100, hidden (the fading
//   list) and shown (the panel). Goal: at most 1.2 times as long.
#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Engine/Gr/DdiRecorder/DdiRecorder.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/GrTransform.h"
#include "Platform/Kernel/Clock.h"
#include "Platform/Kernel/DebugOutput.h"
#include "Tools/Services/Console/Console.h"
#include "bench/BenchGrRecorder.h"
#include "bench/BenchRatio.h"

namespace {

constexpr int THREADS = 8;
constexpr int LINES_PER_THREAD = 2000;
constexpr int STORED_LINES = 100000;
constexpr size_t READ_RECORDS = 56;  // the lines a 720-pixel screen shows

// Takes every buffer and answers success.
i32 DiscardingEntry(u32, u32, const void*) { return DDI_OK; }
uint32_t StillMs() { return 1000; }
const Platform::ClockSource CONSOLE_STILL_CLOCK = {StillMs, nullptr, nullptr};

struct Rig {
    Rig() {
        Platform::DebugOutputSetSink([](const char*) {});
        Platform::ClockSetTestSource(&CONSOLE_STILL_CLOCK);
        BenchGrRecorderStartDrawing();
        device = GrDeviceCreate(GR_INTERFACE_BUILT_IN, 0, nullptr);
        GrDeviceSetMode(device, GR_MODE_WINDOWED);
        GrDeviceSetMetric(device, GR_MODE_WINDOWED, GR_METRIC_SIZE_X, 1280);
        GrDeviceSetMetric(device, GR_MODE_WINDOWED, GR_METRIC_SIZE_Y, 720);
        GrTransformPush(GR_TRANSFORM_PROJECTION);
        GrTransformPush(GR_TRANSFORM_VIEW);
        GrDdiSetBuiltInEntry(DiscardingEntry);
    }
    ~Rig() {
        GrDdiSetBuiltInEntry(DdiRecorderEntry);
        GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
        GrTransformPop(GR_TRANSFORM_VIEW, 1);
        HandleClose(device);
        GrDdiSetBuiltInEntry(nullptr);
        GrPerfShutdown();
        Platform::ClockSetTestSource(nullptr);
    }
    HGrDevice device;
};

IConsole* FilledConsole(int lines) {
    IConsole* console = ConsoleCreate(nullptr);
    for (int i = 0; i < lines; ++i)
        console->Printf(u"stored line %d of the console", i);
    return console;
}

// Runs produce on THREADS threads while consume runs on this one; the lines made.
template <class Produce, class Consume>
int64_t Round(Produce produce, Consume consume) {
    std::atomic<int> running{THREADS};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < LINES_PER_THREAD; ++i)
                produce(t, i);
            --running;
        });
    while (running)
        consume();
    for (std::thread& thread : threads)
        thread.join();
    return int64_t(THREADS) * LINES_PER_THREAD;
}

void BM_ConsolePrintfWhileRendering(benchmark::State& state) {
    Rig rig;
    IConsole* console = FilledConsole(STORED_LINES);
    int64_t lines = 0;
    for (auto _ : state)
        lines += Round([&](int t, int i) { console->Printf(u"thread %d printed line %d", t, i); },
                       [&] { console->Render({0, 0, 1, 1}); });
    state.SetItemsProcessed(lines);
    console->Release();
}
BENCHMARK(BM_ConsolePrintfWhileRendering)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpdlogRingbufferWhileReading(benchmark::State& state) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(STORED_LINES + THREADS * LINES_PER_THREAD);
    spdlog::logger logger("bench", sink);
    for (int i = 0; i < STORED_LINES; ++i)
        logger.info("stored line {} of the console", i);
    int64_t lines = 0;
    for (auto _ : state)
        lines += Round([&](int t, int i) { logger.info("thread {} printed line {}", t, i); },
                       [&] { benchmark::DoNotOptimize(sink->last_raw(READ_RECORDS)); });
    state.SetItemsProcessed(lines);
}
BENCHMARK(BM_SpdlogRingbufferWhileReading)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: stored lines, shown (1) or hidden (0).
void BM_ConsoleRender(benchmark::State& state) {
    Rig rig;
    IConsole* console = FilledConsole(int(state.range(0)));
    if (state.range(1)) {
        console->Show(true);
        console->Advance(0.01f);
        console->Advance(1);
    }
    for (int i = 0; i < 3; ++i)
        console->Render({0, 0, 1, 1});
    for (auto _ : state)
        console->Render({0, 0, 1, 1});
    console->Release();
}
BENCHMARK(BM_ConsoleRender)->Args({100, 0})->Args({STORED_LINES, 0})->Args({100, 1})->Args({STORED_LINES, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv,
                          {{"BM_ConsolePrintfWhileRendering/real_time", "BM_SpdlogRingbufferWhileReading/real_time",
                            "items_per_second"},
                           {"BM_ConsoleRender/100000/0", "BM_ConsoleRender/100/0"},
                           {"BM_ConsoleRender/100000/1", "BM_ConsoleRender/100/1"}});
}
