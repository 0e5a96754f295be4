// A main context run by the thread pool, as the program runs it, with nothing pacing it
// (no advance rate, no display): steps per second and the process CPU per second of wall
// time ("cpu"). The idle workers pace an always-due context by the millisecond clock, so
// it does not spin a core.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "Core/Common/Prop.h"
#include "Core/Standalone/Startup.h"
#include "Engine/Event/EvtApi.h"

namespace {

std::atomic<u64> g_advances;

void OnAdvance(const EventMsg*, const void*) { g_advances.fetch_add(1, std::memory_order_relaxed); }
void OnCreate(const EventMsg*, const void*) { EventRegisterHandler(ADVANCE, OnAdvance, 0); }

double CpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The pool runs the context for the iteration's wall time; items are steps.
void BM_EventStepPooled(benchmark::State& state) {
    EventSetManualRun(false);
    EventStart(OnCreate, 0, nullptr, nullptr);
    double cpu = 0, wall = 0;
    u64 steps = 0;
    for (auto _ : state) {
        u64 before = g_advances.load();
        double cpuBefore = CpuSeconds();
        timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        usleep(200000);
        clock_gettime(CLOCK_MONOTONIC, &end);
        cpu += CpuSeconds() - cpuBefore;
        wall += double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
        steps += g_advances.load() - before;
    }
    EventQuit();
    EventRun();
    EventReset();
    state.counters["steps_per_s"] = double(steps) / wall;
    state.counters["cpu"] = cpu / wall;
}
BENCHMARK(BM_EventStepPooled)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    PropStart();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
