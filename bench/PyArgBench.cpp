// The cost of a script call with parsed arguments. Per call: 4096 calls from a script loop
// of core.isPow2 and image.Image.setPixel, and of two probes that only parse the arguments
// of those calls ("I:isPow2", "iiO:setPixel") and answer None: one through the kit's parser
// (the one every module parses with: range checks, the call remembered for converters),
// one through the interpreter's parser alone. isPow2 is set beside the same function
// parsed by the interpreter alone. Ratios above 1 mean the kit's call costs more.
// Run pinned to one processor (taskset -c 2) for steady figures.

#include <Python.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/BenchPyRun.h"
#include "BenchRatio.h"
#include "Core/Standalone/Startup.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"

namespace {

// The interpreter's own parser, by the name PY_SSIZE_T_CLEAN gives it (the kit's header
// takes PyArg_ParseTuple for its own).
PyObject* RawIsPow2(PyObject*, PyObject* args) {
    unsigned n;
    if (!_PyArg_ParseTuple_SizeT(args, "I:isPow2", &n))
        return nullptr;
    return PyBool_FromLong((n & (n - 1)) == 0);
}

PyObject* RawParse(PyObject*, PyObject* args) {
    int x, y;
    PyObject* colour;
    if (!_PyArg_ParseTuple_SizeT(args, "iiO:setPixel", &x, &y, &colour))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* KitParse(PyObject*, PyObject* args) {
    int x, y;
    PyObject* colour;
    if (!PyArg_ParseTuple(args, "iiO:setPixel", &x, &y, &colour))
        return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef s_probes[] = {
    {"rawIsPow2", RawIsPow2, METH_VARARGS, nullptr},
    {"rawParse", RawParse, METH_VARARGS, nullptr},
    {"kitParse", KitParse, METH_VARARGS, nullptr},
};

constexpr const char* PY_ARG_SETUP =
    "import core, image\n"
    "N = 4096\n"
    "IMG = image.create(2, 512, 512)\n"
    "def loop_pow2(f):\n"
    "    def run():\n"
    "        for i in range(N): f(i)\n"
    "    return run\n"
    "def loop_pixel(f):\n"
    "    def run():\n"
    "        for i in range(N): f(i & 511, (i * 7) & 511, 0xff102030)\n"
    "    return run\n"
    "engine_pow2 = loop_pow2(core.isPow2)\n"
    "raw_pow2 = loop_pow2(rawIsPow2)\n"
    "engine_pixel = loop_pixel(IMG.setPixel)\n"
    "kit_parse = loop_pixel(kitParse)\n"
    "raw_parse = loop_pixel(rawParse)\n";

PyObject* s_globals;

void BM_Calls(benchmark::State& state, const char* function) {
    PyObject* run = PyDict_GetItemString(s_globals, function);
    for (auto _ : state) {
        PyObject* result = PyObject_CallNoArgs(run);
        if (!result) {
            PyErr_Print();
            abort();
        }
        Py_DECREF(result);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK_CAPTURE(BM_Calls, EngineIsPow2, "engine_pow2")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Calls, RawIsPow2, "raw_pow2")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Calls, EngineSetPixel, "engine_pixel")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Calls, KitParse, "kit_parse")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Calls, RawParse, "raw_parse")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    PyStart();
    s_globals = BenchPyNamespace();
    for (PyMethodDef& probe : s_probes) {
        PyObject* function = PyCFunction_New(&probe, nullptr);
        PyDict_SetItemString(s_globals, probe.ml_name, function);
        Py_DECREF(function);
    }
    if (!BenchPyRun(s_globals, PY_ARG_SETUP))
        return 1;
    return BenchRatioMain(argc, argv,
                          {{"BM_Calls/EngineIsPow2", "BM_Calls/RawIsPow2"},
                           {"BM_Calls/KitParse", "BM_Calls/RawParse"}});
}
