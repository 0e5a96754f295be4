// Script arithmetic on core.float3: `v = v * 2 + w` run by the interpreter, 10^6 times per
// iteration, against the same loop over a plain Python class with three attributes,
// which is what a script would otherwise write. Items are loop passes, so the time per
// item is the nanoseconds of one `v = v * 2 + w`.

#include <Python.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/BenchPyRun.h"
#include "Core/Standalone/Startup.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"

namespace {

constexpr long PY_FLOAT_LOOPS = 1000000;

// The loop is compiled once; each iteration runs it whole.
void RunLoop(benchmark::State& state, const char* setup) {
    PyObject* globals = BenchPyNamespace();
    BenchPyExec(globals, setup);
    PyObject* code = Py_CompileString(
        "def run(v, w, n):\n"
        "    for i in range(n):\n"
        "        v = v * 2 + w\n"
        "    return v\n",
        "<bench>", Py_file_input);
    PyObject* module = PyEval_EvalCode(code, globals, globals);
    Py_XDECREF(module);
    PyObject* run = PyDict_GetItemString(globals, "run");
    for (auto _ : state) {
        PyObject* result = PyObject_CallFunction(run, "OOl", PyDict_GetItemString(globals, "v"),
                                                 PyDict_GetItemString(globals, "w"), PY_FLOAT_LOOPS);
        if (!result) {
            PyErr_Print();
            abort();
        }
        Py_DECREF(result);
    }
    state.SetItemsProcessed(state.iterations() * PY_FLOAT_LOOPS);
    Py_DECREF(code);
    Py_DECREF(globals);
}

void BM_Float3MulAdd(benchmark::State& state) {
    RunLoop(state, "from core import float3\nv = float3(0, 0, 0)\nw = float3(1, 2, 3)\n");
}
BENCHMARK(BM_Float3MulAdd)->Unit(benchmark::kMillisecond);

void BM_PythonClassMulAdd(benchmark::State& state) {
    RunLoop(state,
            "class V:\n"
            "    __slots__ = ('x', 'y', 'z')\n"
            "    def __init__(self, x, y, z): self.x, self.y, self.z = x, y, z\n"
            "    def __mul__(self, s): return V(self.x * s, self.y * s, self.z * s)\n"
            "    def __add__(self, o): return V(self.x + o.x, self.y + o.y, self.z + o.z)\n"
            "v = V(0.0, 0.0, 0.0)\nw = V(1.0, 2.0, 3.0)\n");
}
BENCHMARK(BM_PythonClassMulAdd)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    PyStart();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
