// panel.Curve from a script, against what a script would otherwise keep:
//  - 10 000 addPoint calls in random time order (the curve cleared first), against a
//    list kept sorted with bisect.insort.
//  - evaluate at 100 000 times over those points, one scalar per call, against
//    numpy.interp over the same points.
// Goal: ours within 1x of each anchor (ratio <= 1). The panel runs headless.
#include <Python.h>
#include <benchmark/benchmark.h>

#include <string>

#include "Core/Standalone/Startup.h"
#include "Platform/User/User.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"
#include "bench/BenchPyRun.h"
#include "bench/BenchRatio.h"

namespace {

constexpr long POINTS = 10000;
constexpr long TIMES = 100000;

// pts: (id, (time, value)) in random time order; ts: the evaluation times.
constexpr const char* PY_PANEL_CURVE_SETUP =
    "import panel, numpy, random, bisect\n"
    "rng = random.Random(5)\n"
    "pts = [(i + 1, (rng.uniform(0, 1000), rng.uniform(-1, 1))) for i in range(10000)]\n"
    "ts = [rng.uniform(-10, 1010) for i in range(100000)]\n"
    "p = panel.Panel('curve', 400, 200)\n"
    "c = panel.Curve(p, 'k', '')\n"
    "add = c.addPoint\n"
    "for i, at in pts: add(i, at)\n"
    "ev = c.evaluate\n"
    "order = sorted(at for i, at in pts)\n"
    "nx = numpy.array([t for t, v in order])\n"
    "ny = numpy.array([v for t, v in order])\n"
    "interp = numpy.interp\n"
    "insort = bisect.insort\n";

void Run(benchmark::State& state, const char* loop, long n) {
    PyObject* globals = BenchPyNamespace();
    BenchPyRunLoop(state, globals, (std::string(PY_PANEL_CURVE_SETUP) + loop).c_str(), n);
    BenchPyExec(globals, "del c, p\n");
    Py_DECREF(globals);
    PanelDriverPump();
}

void BM_CurveAddPoint10k(benchmark::State& state) {
    Run(state, "def run(n):\n    c.clear()\n    for i, at in pts: add(i, at)\n    c.evaluate(0)\n", POINTS);
}
BENCHMARK(BM_CurveAddPoint10k)->Unit(benchmark::kMillisecond);

void BM_BisectInsort10k(benchmark::State& state) {
    Run(state, "def run(n):\n    l = []\n    for i, at in pts: insort(l, at)\n", POINTS);
}
BENCHMARK(BM_BisectInsort10k)->Unit(benchmark::kMillisecond);

void BM_CurveEvaluate10k(benchmark::State& state) {
    Run(state, "def run(n):\n    for t in ts: ev(t)\n", TIMES);
}
BENCHMARK(BM_CurveEvaluate10k)->Unit(benchmark::kMillisecond);

void BM_NumpyInterp10k(benchmark::State& state) {
    Run(state, "def run(n):\n    for t in ts: interp(t, nx, ny)\n", TIMES);
}
BENCHMARK(BM_NumpyInterp10k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    if (!PanelDriverStart())
        return 1;
    PyStart();
    int result = BenchRatioMain(argc, argv,
                                {{"BM_CurveAddPoint10k", "BM_BisectInsort10k"},
                                 {"BM_CurveEvaluate10k", "BM_NumpyInterp10k"}});
    Platform::UserShutdown();
    return result;
}
