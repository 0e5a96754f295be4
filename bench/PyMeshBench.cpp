// Saving and loading a mesh from a script: mesh.Mesh.save and load of a ".mesh" file
// holding a 65 000-vertex grid (positions, normals, one texture set, 128 982
// triangles), against NumPy's savez_compressed and load of the same four arrays, which
// is what a script would otherwise use. Bytes per second are of the arrays' raw bytes;
// file_bytes is the size on disk. Saving is bound by each side's compressor.

#include <Python.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchPyRun.h"
#include "Core/Standalone/Startup.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"

namespace {

constexpr const char* PY_MESH_SETUP =
    "import os, mesh, numpy as np\n"
    "W, H = 250, 260\n"
    "u, v = np.meshgrid(np.linspace(0, 1, W, dtype=np.float32), np.linspace(0, 1, H, dtype=np.float32))\n"
    "u, v = u.ravel(), v.ravel()\n"
    "positions = np.stack([np.cos(u * 6.283) * (2 + np.cos(v * 6.283)), np.sin(u * 6.283) * (2 + np.cos(v * 6.283)),\n"
    "                      np.sin(v * 6.283)], 1).astype(np.float32)\n"
    "normals = (positions / np.linalg.norm(positions, axis=1, keepdims=True)).astype(np.float32)\n"
    "uvs = np.stack([u, v], 1).astype(np.float32)\n"
    "q = (np.arange(H - 1)[:, None] * W + np.arange(W - 1)[None, :]).ravel()\n"
    "indices = np.stack([q, q + 1, q + W, q + 1, q + W + 1, q + W], 1).ravel().astype(np.uint16)\n"
    "RAW = positions.nbytes + normals.nbytes + uvs.nbytes + indices.nbytes\n"
    "m = mesh.Mesh()\n"
    "m.set(indices.tolist(), [tuple(p) for p in positions.tolist()], normals=[tuple(n) for n in normals.tolist()],\n"
    "      texCoords=[tuple(t) for t in uvs.tolist()])\n"
    "assert m.getVertexCount() == W * H and m.getTriCount() == len(indices) // 3\n"
    "def save_mesh(): return m.save(MESH)\n"
    "def load_mesh(): return mesh.Mesh().load(MESH)\n"
    "def save_numpy(): np.savez_compressed(NPZ, positions=positions, normals=normals, uvs=uvs, indices=indices)\n"
    "def load_numpy():\n"
    "    with np.load(NPZ) as d: return [d[k] for k in d.files]\n";

PyObject* s_globals;

PyObject* Global(const char* name) { return PyDict_GetItemString(s_globals, name); }

void Call(const char* function) {
    PyObject* result = PyObject_CallNoArgs(Global(function));
    if (!result || result == Py_False) {
        PyErr_Print();
        abort();
    }
    Py_DECREF(result);
}

void BM_Mesh(benchmark::State& state, const char* function, const char* file) {
    for (auto _ : state)
        Call(function);
    state.SetBytesProcessed(int64_t(state.iterations()) * PyLong_AsLongLong(Global("RAW")));
    FILE* f = fopen(PyUnicode_AsUTF8(Global(file)), "rb");
    long bytes = -1;
    if (f && !fseek(f, 0, SEEK_END))
        bytes = ftell(f);
    if (f)
        fclose(f);
    state.counters["file_bytes"] = double(bytes);
}
// Each load reads the file its save wrote.
BENCHMARK_CAPTURE(BM_Mesh, SaveMesh, "save_mesh", "MESH")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mesh, SaveNumpy, "save_numpy", "NPZ")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mesh, LoadMesh, "load_mesh", "MESH")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mesh, LoadNumpy, "load_numpy", "NPZ")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    PyStart();
    char dir[] = "/tmp/pymeshbenchXXXXXX";
    if (!mkdtemp(dir))
        return 1;
    s_globals = BenchPyNamespace();
    std::string paths = std::string("MESH = '") + dir + "/grid.mesh'\nNPZ = '" + dir + "/grid.npz'\n";
    if (!BenchPyRun(s_globals, (paths + PY_MESH_SETUP).c_str()))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string clean = std::string("rm -rf '") + dir + "'";
    return system(clean.c_str()) ? 1 : 0;
}
