// The panel module from a script, against what a script would otherwise use:
//  - Bind.setFloat on a Bind shown by 100 sliders of one panel, the panel then pumped
//    until its repaint is done, against Tkinter's DoubleVar.set on a variable shown by
//    100 Scale widgets followed by update_idletasks. Both windows live on one private X
//    server (Xvfb).
//  - Bind.evaluateCurve over 64 points, one scalar per call, against numpy.interp.
// Goal: ours within 1x of each anchor (ratio <= 1).
#include <Python.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Core/Standalone/Startup.h"
#include "Platform/User/User.h"
#include "Platform/User/tests/XvfbServer.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"
#include "bench/BenchPyRun.h"
#include "bench/BenchRatio.h"

namespace {

constexpr long SLIDERS = 100;

XvfbServer s_server;

// step(i) sets the value shown by every slider; the caller pumps the panels.
constexpr const char* PY_PANEL_SETUP =
    "import panel\n"
    "b = panel.Bind(0.0)\n"
    "p = panel.Panel('sliders', 300, 700)\n"
    "p.addColumnLayout('column', '')\n"
    "for i in range(100): p.addSlider('s%d' % i, 'column', 0.0, 1.0, b)\n"
    "def step(i): b.setFloat((i % 97) / 96.0)\n";

// step(i) sets the value and runs Tk's idle work, its redraw included.
constexpr const char* PY_PANEL_TK_SETUP =
    "import tkinter\n"
    "root = tkinter.Tk()\n"
    "v = tkinter.DoubleVar(root, 0.0)\n"
    "for i in range(100): tkinter.Scale(root, from_=0.0, to=1.0, resolution=0.001, orient='horizontal',\n"
    "                                   variable=v, length=280, width=4, showvalue=0).pack()\n"
    "root.update()\n"
    "def step(i):\n"
    "    v.set((i % 97) / 96.0)\n"
    "    root.update_idletasks()\n";

// run(n) evaluates n times along the curve.
constexpr const char* PY_PANEL_CURVE_SETUP =
    "import panel, numpy\n"
    "xs = [i * 0.25 for i in range(64)]\n"
    "ys = [((i * 37) % 11) * 0.5 for i in range(64)]\n"
    "b = panel.Bind()\n"
    "b.setCurve(list(zip(xs, ys)))\n"
    "ev = b.evaluateCurve\n"
    "nx, ny = numpy.array(xs), numpy.array(ys)\n"
    "interp = numpy.interp\n"
    "ts = [(i * 0.173) % 16.0 for i in range(1000)]\n";

void Skip(benchmark::State& state, const char* why) { state.SkipWithError(why); }

// Calls step(i) of the namespace once per iteration; pump runs after each call.
void RunSteps(benchmark::State& state, PyObject* globals, bool pump) {
    PyObject* step = PyDict_GetItemString(globals, "step");
    long i = 0;
    for (auto _ : state) {
        PyObject* result = PyObject_CallFunction(step, "l", i++);
        if (!result) {
            PyErr_Print();
            abort();
        }
        Py_DECREF(result);
        if (pump)
            PanelDriverPump();
    }
    state.SetItemsProcessed(state.iterations() * SLIDERS);
}

void BM_BindSetFloat100Sliders(benchmark::State& state) {
    if (s_server.pid <= 0)
        return Skip(state, "Xvfb did not start");
    PyObject* globals = BenchPyNamespace();
    BenchPyExec(globals, PY_PANEL_SETUP);
    PanelDriverPump();
    RunSteps(state, globals, true);
    BenchPyExec(globals, "del p\n");
    Py_DECREF(globals);
    PanelDriverPump();
    Platform::UserShutdown();
}
BENCHMARK(BM_BindSetFloat100Sliders)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TkDoubleVarSet100Scales(benchmark::State& state) {
    if (s_server.pid <= 0)
        return Skip(state, "Xvfb did not start");
    setenv("DISPLAY", s_server.name.c_str(), 1);
    PyObject* globals = BenchPyNamespace();
    if (!BenchPyRun(globals, PY_PANEL_TK_SETUP)) {
        Py_DECREF(globals);
        return Skip(state, "Tk does not open the display");
    }
    RunSteps(state, globals, false);
    BenchPyExec(globals, "root.destroy()\n");
    Py_DECREF(globals);
}
BENCHMARK(BM_TkDoubleVarSet100Scales)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_EvaluateCurve64(benchmark::State& state) {
    PyObject* globals = BenchPyNamespace();
    BenchPyRunLoop(state, globals, (std::string(PY_PANEL_CURVE_SETUP) + "def run(n):\n    for t in ts: ev(t)\n").c_str(), 1000);
    Py_DECREF(globals);
}
BENCHMARK(BM_EvaluateCurve64)->Unit(benchmark::kMicrosecond);

void BM_NumpyInterp64(benchmark::State& state) {
    PyObject* globals = BenchPyNamespace();
    BenchPyRunLoop(state, globals,
                   (std::string(PY_PANEL_CURVE_SETUP) + "def run(n):\n    for t in ts: interp(t, nx, ny)\n").c_str(), 1000);
    Py_DECREF(globals);
}
BENCHMARK(BM_NumpyInterp64)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    if (!s_server.Start("1024x768x24"))
        fprintf(stderr, "Xvfb is not installed: the slider benchmarks skip\n");
    PyStart();
    int result = BenchRatioMain(argc, argv,
                                {{"BM_BindSetFloat100Sliders/real_time", "BM_TkDoubleVarSet100Scales/real_time"},
                                 {"BM_EvaluateCurve64", "BM_NumpyInterp64"}});
    s_server.Stop();
    // Tk keeps fontconfig caches that fontconfig's exit handler (registered by our text
    // layer) asserts are gone, so the process ends without running exit handlers.
    fflush(stdout);
    fflush(stderr);
    _exit(result);
}
