// gr.Material and gr.Model from a script, on the recording back end. Materials: a
// `gr.Material` of a source already compiled (a hit in the compiled-material cache)
// against a `gr.Material` of the ".cmat2" the compile left beside it. Transforms:
// `Model.setTransform(0, p, r, 2.0)` against composing the same matrix (Z-X-Y Euler
// rotation, uniform scale, translation) on NumPy arrays. Items are calls, so the time
// per item is one call.

#include <Python.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchGrRecorder.h"
#include "bench/BenchPyRun.h"
#include "Core/Standalone/Startup.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"

namespace {

constexpr long PY_GR_MATERIAL_COUNT = 1000;
constexpr long PY_GR_MATERIAL_TRANSFORMS = 100000;

// A technique of one pass: a generated vertex shader, a pixel shader writing white.
constexpr const char* PY_GR_MATERIAL_TECHNIQUE =
    "technique h_base { pass P < bool AutoGenVS = true; > { PixelShader = asm { ps_2_0\n"
    "def c0, 1, 1, 1, 1\nmov oC0, c0 }; } }\n";

PyObject* s_globals;

void Exec(const std::string& code) {
    BenchPyExec(s_globals, code.c_str());
}

void RunLoop(benchmark::State& state, const char* setup, long n) { BenchPyRunLoop(state, s_globals, setup, n); }

void BM_MaterialCacheHit(benchmark::State& state) {
    RunLoop(state,
            "def run(n):\n"
            "    for i in range(n):\n"
            "        m = gr.Material(source, None, 3)\n",
            PY_GR_MATERIAL_COUNT);
}
BENCHMARK(BM_MaterialCacheHit)->Unit(benchmark::kMicrosecond);

void BM_MaterialCompiledFile(benchmark::State& state) {
    RunLoop(state,
            "def run(n):\n"
            "    for i in range(n):\n"
            "        m = gr.Material(compiled, None, 3)\n",
            PY_GR_MATERIAL_COUNT);
}
BENCHMARK(BM_MaterialCompiledFile)->Unit(benchmark::kMicrosecond);

void BM_ModelSetTransform(benchmark::State& state) {
    RunLoop(state,
            "def run(n):\n"
            "    p = float3(1, 2, 3)\n"
            "    r = float3(0.1, 0.2, 0.3)\n"
            "    for i in range(n):\n"
            "        model.setTransform(0, p, r, 2.0)\n",
            PY_GR_MATERIAL_TRANSFORMS);
}
BENCHMARK(BM_ModelSetTransform)->Unit(benchmark::kMicrosecond);

void BM_NumpyCompose(benchmark::State& state) {
    RunLoop(state,
            "def run(n):\n"
            "    p = numpy.array([1, 2, 3], dtype=numpy.float32)\n"
            "    r = (0.1, 0.2, 0.3)\n"
            "    for i in range(n):\n"
            "        cx, sx = math.cos(r[0]), math.sin(r[0])\n"
            "        cy, sy = math.cos(r[1]), math.sin(r[1])\n"
            "        cz, sz = math.cos(r[2]), math.sin(r[2])\n"
            "        rz = numpy.array([[cz, sz, 0], [-sz, cz, 0], [0, 0, 1]], dtype=numpy.float32)\n"
            "        rx = numpy.array([[1, 0, 0], [0, cx, sx], [0, -sx, cx]], dtype=numpy.float32)\n"
            "        ry = numpy.array([[cy, 0, -sy], [0, 1, 0], [sy, 0, cy]], dtype=numpy.float32)\n"
            "        m = numpy.empty((4, 3), dtype=numpy.float32)\n"
            "        m[:3] = (rz @ rx @ ry) * 2.0\n"
            "        m[3] = p\n",
            PY_GR_MATERIAL_TRANSFORMS);
}
BENCHMARK(BM_NumpyCompose)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    PyStart();
    BenchGrRecorderStart();
    char folder[] = "/tmp/corvane-bench-XXXXXX";
    if (!mkdtemp(folder))
        abort();
    const std::string source = std::string(folder) + "/plain.fx";
    FILE* file = fopen(source.c_str(), "wb");
    if (!file)
        abort();
    fputs(PY_GR_MATERIAL_TECHNIQUE, file);
    fclose(file);
    s_globals = BenchPyNamespace();
    // The first gr.Material compiles the source and leaves plain.cmat2 beside it.
    Exec(std::string("import gr, math, numpy\nfrom core import float3\n") + "source = '" + source +
         "'\ncompiled = '" + folder + "/plain.cmat2'\n" +
         "material = gr.Material(source, None)\n"
         "model = gr.Dynaset(gr.FVF_POSITION).createModel(material)\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Exec("del model, material\n");
    BenchGrRecorderStop();
    std::remove(source.c_str());
    std::remove((std::string(folder) + "/plain.cmat2").c_str());
    std::remove(folder);
    return 0;
}
