// The gr module from a script. Transforms: `gr.transformTranslate(2, v)` and
// `gr.transformCoord(2, v)` per call, against the same products on NumPy 4x4 arrays
// (`m = m @ t`, `m @ p`). Quads: 1000 `drawQuad` calls a frame on the recording back end
// against the same 1000 quads through the module's C++ entry. Items are calls (or quads),
// so the time per item is one call.

#include <Python.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/BenchGrRecorder.h"
#include "bench/BenchPyRun.h"
#include "Core/Standalone/Startup.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrBuildMaterial.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"

namespace {

// Passed as n to the transform scripts. What a script does around its loop, such as the push and
// pop or making the arrays, happens once per 100000 passes and so hardly shows in the time of one
// item.
constexpr long PY_GR_LOOPS = 100000;
constexpr long PY_GR_QUADS = 1000;

// Set in main before a benchmark runs. The scripts find gr, numpy and float3 here by name; d and m
// exist only between QuadSetup and QuadTeardown.
PyObject* s_globals;

void Exec(const char* code) {
    BenchPyExec(s_globals, code);
}

// The setup text must define run(n), with n as the number of passes.
void RunLoop(benchmark::State& state, const char* setup, long n) { BenchPyRunLoop(state, s_globals, setup, n); }

// The offsets pile up on matrix 2, 100000 steps of 1e-6 making about 0.1 in x. The push and pop
// keep that sum from reaching the next call or BM_GrTransformCoord, which uses the same matrix.
void BM_GrTransformTranslate(benchmark::State& state) {
    RunLoop(state,
            "def run(n):\n"
            "    gr.transformPush(2)\n"
            "    v = float3(1e-6, 0, 0)\n"
            "    for i in range(n):\n"
            "        gr.transformTranslate(2, v)\n"
            "    gr.transformPop(2)\n",
            PY_GR_LOOPS);
}
BENCHMARK(BM_GrTransformTranslate);

// Row-vector layout: the translation sits in the last row, t[3, 0]. m starts again as the identity
// in each call, so its sum also ends near 0.1.
void BM_NumpyTranslate(benchmark::State& state) {
    RunLoop(state,
            "def run(n):\n"
            "    m = numpy.identity(4, dtype=numpy.float32)\n"
            "    t = numpy.identity(4, dtype=numpy.float32)\n"
            "    t[3, 0] = 1e-6\n"
            "    for i in range(n):\n"
            "        m = m @ t\n",
            PY_GR_LOOPS);
}
BENCHMARK(BM_NumpyTranslate);

void BM_GrTransformCoord(benchmark::State& state) {
    RunLoop(state,
            "def run(n):\n"
            "    v = float3(1, 2, 3)\n"
            "    for i in range(n):\n"
            "        p = gr.transformCoord(2, v)\n",
            PY_GR_LOOPS);
}
BENCHMARK(BM_GrTransformCoord);

// The fourth component 1 lets the translation row count in v @ m. There is no division by w, and
// with the identity p comes out as (1, 2, 3, 1).
void BM_NumpyCoord(benchmark::State& state) {
    RunLoop(state,
            "def run(n):\n"
            "    m = numpy.identity(4, dtype=numpy.float32)\n"
            "    v = numpy.array([1, 2, 3, 1], dtype=numpy.float32)\n"
            "    for i in range(n):\n"
            "        p = v @ m\n",
            PY_GR_LOOPS);
}
BENCHMARK(BM_NumpyCoord);

// A device on the recorder with the material m; d.present() ends each frame.
void QuadSetup() {
    // The recorder runs before the material and the device are made, and stops only after both
    // names are gone.
    BenchGrRecorderStart();
    HGrMaterial handle = GrBuildColorMaterial(0xFFFFFFFF);
    auto* material = PyObjectNew<PyGrMaterial>(g_pyGrMaterial);
    material->material = handle;
    PyDict_SetItemString(s_globals, "m", reinterpret_cast<PyObject*>(material));
    // The dictionary holds its own reference, so after this the name m alone keeps the wrapper
    // alive.
    Py_DECREF(material);
    // One quad and one present go through here, so work done only on first use falls outside the
    // timed frames.
    Exec("d = gr.Device()\nd.drawQuad(0, 0, 1, 1, 0, m)\nd.present()\n");
}

void QuadTeardown() {
    // Deleting the names drops the references while the recorder still runs. The script's run
    // function looks d and m up by name and keeps neither alive.
    Exec("del d, m\n");
    BenchGrRecorderStop();
}

void BM_DrawQuadScript(benchmark::State& state) {
    QuadSetup();
    RunLoop(state,
            "def run(n):\n"
            "    for i in range(n):\n"
            "        d.drawQuad(0.001 * i - 0.5, 0.25, 0.1, 0.2, 0.01 * i, m)\n"
            "    d.present()\n",
            PY_GR_QUADS);
    QuadTeardown();
}
BENCHMARK(BM_DrawQuadScript)->Unit(benchmark::kMicrosecond);

void BM_DrawQuadCpp(benchmark::State& state) {
    QuadSetup();
    // Both lookups give borrowed references, good only until QuadTeardown deletes the names.
    auto* device = reinterpret_cast<PyGrDevice*>(PyDict_GetItemString(s_globals, "d"));
    HGrMaterial material = reinterpret_cast<PyGrMaterial*>(PyDict_GetItemString(s_globals, "m"))->material;
    for (auto _ : state) {
        // Same arguments as the script: x goes from -0.5 to 0.499 and the angle from 0 to 9.99,
        // worked out inside the timed part on both sides.
        for (long i = 0; i < PY_GR_QUADS; ++i)
            if (!PyGrQuadDraw(device, 0.001f * float(i) - 0.5f, 0.25f, 0.1f, 0.2f, 0.01f * float(i), material))
                abort();
        // One present per 1000 quads, as in the script, so each item carries the same share of it.
        GrDevicePresent(device->device);
    }
    state.SetItemsProcessed(state.iterations() * PY_GR_QUADS);
    QuadTeardown();
}
BENCHMARK(BM_DrawQuadCpp)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    PyStart();
    s_globals = BenchPyNamespace();
    // Has to come before the benchmarks, whose scripts use these names without importing them.
    Exec("import gr, numpy\nfrom core import float3\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
