// One step of a running main context whose ADVANCE handler does nothing: a pass of the
// idle callback, as an idle worker runs it, with the real clocks. The C++ handler is the
// anchor of the script handler (a Python function registered with event.register), so
// ours/anchor here is script step / C++ step. (EventPaceBench runs a context on the
// thread pool itself.)

#include <Python.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include "Core/Common/Prop.h"
#include "Core/Standalone/Startup.h"
#include "Engine/Event/EvtApi.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"
#include "bench/BenchRatio.h"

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

BENCHMARK(BM_EventStepPython);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    PropStart();
    PyStart();
    // The script handler's step against the C++ handler's.
    return BenchRatioMain(argc, argv, {{"BM_EventStepPython", "BM_EventStepCpp"}});
}
