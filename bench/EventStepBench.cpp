// One step of a running main context whose ADVANCE handler does nothing: a pass of the
// idle callback, as an idle worker runs it, with the real clocks. The C++ handler is the
// anchor of the script handler (a Python function registered with event.register), so
// ours/anchor here is script step / C++ step. The last benchmark drives the context
// from the thread pool with nothing pacing it and reports the process CPU per second of
// wall time ("cpu"), which shows that an unpaced main context does not spin a core.

#include <Python.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "Core/Common/Prop.h"
#include "Core/Standalone/Startup.h"
#include "Engine/Event/EvtApi.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"

namespace {

std::atomic<u64> g_advances;
const char* g_script;

void OnAdvance(const EventMsg*, const void*) { g_advances.fetch_add(1, std::memory_order_relaxed); }

void OnCreate(const EventMsg*, const void*) {
    if (g_script) {
        PyGILState_STATE gil = PyGILState_Ensure();
        if (PyRun_SimpleString(g_script) != 0)
            abort();
        PyGILState_Release(gil);
    } else {
        EventRegisterHandler(ADVANCE, OnAdvance, 0);
    }
}

void StartMain(const char* script) {
    g_script = script;
    EventSetManualRun(true);
    EventStart(OnCreate, 0, nullptr, nullptr);
    EventRunContexts(1);  // the creation event
}

void StopMain() {
    EventQuit();
    EventRunContexts(1);
    EventReset();
}

// Steps the main context by hand, one pass per iteration.
void RunSteps(benchmark::State& state) {
    for (auto _ : state)
        EventRunContexts(1);
    state.SetItemsProcessed(state.iterations());
}

void BM_EventStepCpp(benchmark::State& state) {
    StartMain(nullptr);
    RunSteps(state);
    StopMain();
}
BENCHMARK(BM_EventStepCpp);

// The script's registrations outlive a context only through createContext, so one
// context serves every run of this benchmark; it is the last one in the file.
void BM_EventStepPython(benchmark::State& state) {
    static const bool s_started = [] {
        StartMain("import event\ndef f(t): pass\nevent.register(event.ADVANCE, f)\n");
        return true;
    }();
    (void)s_started;
    RunSteps(state);
}

double CpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The pool runs the context for the iteration's wall time; items are steps.
void BM_EventStepPooled(benchmark::State& state) {
    g_script = nullptr;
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
BENCHMARK(BM_EventStepPython);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    PropStart();
    PyStart();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
