// The mesh breaker's animate on 20 000 triangles (a 101 x 101 grid with normals and one
// texture set, "xAxis" starts, "spinUp" transforms, every piece moving) against NumPy
// doing the same per-piece transforms on the same corners and writing the same
// interleaved vertices, which is what a script would otherwise do. Items are triangles.

#include <Python.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "Core/Standalone/Startup.h"
#include "Engine/Gr/GrBuildMaterial.h"
#include "Gfx/MeshBreaker/MeshBreaker.h"
#include "Services/Handle/Handle.h"
#include "bench/BenchRatio.h"

namespace {

// The grid has 10 201 vertices, which u16 indices can number. At 256 a side the last index is 65
// 535; a larger grid would wrap in MakeMesh's casts.
constexpr unsigned GRID = 101;  // vertices a side: 20 000 triangles
constexpr float ANIMATE_TIME = 1.2f;

// The arrays the breaker holds, as NumPy sees them: corners per piece, piece centres,
// normals and starts; animate(t) is the breaker's "spinUp" step.
constexpr const char* MESH_BREAKER_NUMPY =
    "import numpy as np\n"
    "P = np.frombuffer(corners, dtype=np.float32).reshape(-1, 3, 3).copy()\n"
    "N = np.frombuffer(normals, dtype=np.float32).reshape(-1, 3, 3).copy()\n"
    "T = np.frombuffer(texs, dtype=np.float32).reshape(-1, 3, 2).copy()\n"
    "C = np.frombuffer(centres, dtype=np.float32).reshape(-1, 3).copy()\n"
    "Nn = np.frombuffer(pieceNormals, dtype=np.float32).reshape(-1, 3).copy()\n"
    "S = np.frombuffer(starts, dtype=np.float32).copy()\n"
    "out = np.empty((len(S) * 3, 8), dtype=np.float32)\n"
    "PI = np.float32(3.1415927)\n"
    "def animate(t):\n"
    "    dt = np.maximum(np.float32(t) - S, np.float32(0))\n"
    "    s = np.float32(-4) * dt + dt * dt * np.float32(10)\n"
    "    x = np.float32(8) * PI * dt * dt\n"
    "    z = np.float32(16) * PI * dt * dt\n"
    "    cx, sx, cz, sz = np.cos(x), np.sin(x), np.cos(z), np.sin(z)\n"
    "    R = np.empty((len(S), 3, 3), dtype=np.float32)\n"
    "    R[:, 0, 0] = cz; R[:, 0, 1] = sz; R[:, 0, 2] = 0\n"
    "    R[:, 1, 0] = -cx * sz; R[:, 1, 1] = cx * cz; R[:, 1, 2] = sx\n"
    "    R[:, 2, 0] = sx * sz; R[:, 2, 1] = -sx * cz; R[:, 2, 2] = cx\n"
    "    rise = np.zeros_like(C); rise[:, 2] = np.float32(-1.7) * dt\n"
    "    centre = C + (Nn + rise) * (np.float32(1000) * s)[:, None]\n"
    "    p = np.einsum('nij,nkj->nki', R, P - C[:, None, :]) + centre[:, None, :]\n"
    "    o = out.reshape(-1, 3, 8)\n"
    "    o[:, :, 0:3] = p\n"
    "    o[:, :, 3:6] = np.einsum('nij,nkj->nki', R, N)\n"
    "    o[:, :, 6:8] = T\n"
    "    flat = p.reshape(-1, 3)\n"
    "    return flat.min(0), flat.max(0)\n";

// Allocated by MakeMesh and deleted last in main, after the breaker that was created from it.
MeshData* s_mesh;
HGrMaterial s_material;
// A reference of our own to the script's animate function, set by StartNumpy before any benchmark
// runs.
PyObject* s_animate;

// Fills position, normal and texture coordinate together for each vertex, row by row, so vertex
// (i, j) has index j * GRID + i in all three arrays.
void MakeMesh() {
    s_mesh = new MeshData;
    s_mesh->fvf = GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORD_0;
    for (unsigned j = 0; j < GRID; j++)
        for (unsigned i = 0; i < GRID; i++) {
            // Maps 0..100 to -1000..1000. The height 0.0001 * x * y then reaches 100 at the
            // corners, so the sheet is slightly twisted and not flat.
            float x = (i / float(GRID - 1) - 0.5f) * 2000.0f, y = (j / float(GRID - 1) - 0.5f) * 2000.0f;
            s_mesh->position.Add({x, y, 0.0001f * x * y});
            s_mesh->normal.Add({0, 0, 1});
            s_mesh->texCoord[0].Add({i / float(GRID - 1), j / float(GRID - 1)});
        }
    for (unsigned j = 0; j + 1 < GRID; j++)
        for (unsigned i = 0; i + 1 < GRID; i++) {
            // Each cell is split along the edge from a + 1 to b. The first cell has a = 0 and b =
            // 101 and gives the triangles 0, 1, 101 and 1, 102, 101.
            u16 a = u16(j * GRID + i), b = u16(a + GRID);
            // Adding to a u16 yields an int, so the casts keep the braced list at a single type,
            // which the loop needs to deduce it.
            for (u16 v : {a, u16(a + 1), b, u16(a + 1), u16(b + 1), b})
                s_mesh->index.Add(v);
        }
}

// Copies the data into a new bytes object and hands the caller the reference to it.
PyObject* Bytes(const void* data, size_t bytes) {
    return PyBytes_FromStringAndSize(static_cast<const char*>(data), Py_ssize_t(bytes));
}

// The breaker's own corner, centre, normal and start arrays handed to NumPy.
bool StartNumpy(const CMeshBreaker& breaker) {
    // The interpreter has to be running before any of the object calls below.
    Py_Initialize();
    PyObject* globals = PyDict_New();
    // The new dictionary is empty; this entry is where the script finds built-ins such as len and
    // the import function.
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    std::string corners, normals, texs, centres, pieceNormals, starts;
    const MeshData& mesh = breaker.Mesh();
    // Corners are written out piece by piece without sharing, since neighbouring pieces move
    // apart. The script reshapes to three corners a piece, so all six arrays must keep the same
    // piece order.
    for (const BreakPiece& piece : std::span(breaker.Pieces().Ptr(), breaker.Pieces().Count())) {
        for (u16 vi : piece.indices) {
            // The byte counts are the float32 layout the script reads: 12 for three floats, 8 for
            // two and 4 for one.
            corners.append(reinterpret_cast<const char*>(&mesh.position[vi]), 12);
            normals.append(reinterpret_cast<const char*>(&mesh.normal[vi]), 12);
            texs.append(reinterpret_cast<const char*>(&mesh.texCoord[0][vi]), 8);
        }
        centres.append(reinterpret_cast<const char*>(&piece.centre), 12);
        pieceNormals.append(reinterpret_cast<const char*>(&piece.normal), 12);
        starts.append(reinterpret_cast<const char*>(&piece.start), 4);
    }
    const std::pair<const char*, std::string*> arrays[] = {{"corners", &corners}, {"normals", &normals},
                                                           {"texs", &texs},       {"centres", &centres},
                                                           {"pieceNormals", &pieceNormals}, {"starts", &starts}};
    for (const auto& [name, data] : arrays) {
        PyObject* bytes = Bytes(data->data(), data->size());
        PyDict_SetItemString(globals, name, bytes);
        // The dictionary holds its own reference, so ours is dropped here.
        Py_DECREF(bytes);
    }
    // The same dictionary serves as globals and locals, so P, C, S and the rest become globals
    // that animate can find when it is called later.
    PyObject* done = PyRun_String(MESH_BREAKER_NUMPY, Py_file_input, globals, globals);
    if (!done) {
        PyErr_Print();
        return false;
    }
    Py_DECREF(done);
    s_animate = PyDict_GetItemString(globals, "animate");
    // PyDict_GetItemString lends its reference, so one is taken to keep the function for the
    // benchmark.
    Py_INCREF(s_animate);
    return true;
}

CMeshBreaker* s_breaker;

void BM_BreakerAnimate(benchmark::State& state) {
    for (auto _ : state)
        s_breaker->Animate(ANIMATE_TIME);
    state.SetItemsProcessed(state.iterations() * int64_t(s_breaker->Pieces().Count()));
}
BENCHMARK(BM_BreakerAnimate)->Unit(benchmark::kMicrosecond);

void BM_NumpyAnimate(benchmark::State& state) {
    // Made once outside the loop, so that creating the argument is not timed.
    PyObject* t = PyFloat_FromDouble(ANIMATE_TIME);
    for (auto _ : state) {
        PyObject* result = PyObject_CallOneArg(s_animate, t);
        if (!result) {
            PyErr_Print();
            state.SkipWithError("animate raised");
            // Leaves the loop instead of returning, so that t is still released below.
            break;
        }
        // The result is the tuple of minimum and maximum corner. Without this release one tuple
        // would leak per iteration.
        Py_DECREF(result);
    }
    Py_DECREF(t);
    state.SetItemsProcessed(state.iterations() * int64_t(s_breaker->Pieces().Count()));
}
BENCHMARK(BM_NumpyAnimate)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    MakeMesh();
    s_material = GrBuildColorMaterial(0xFFFFFFFF);
    s_breaker = CMeshBreaker::Create(*s_mesh, s_material, MeshBreakerFindStart("xAxis"),
                                     MeshBreakerFindTransform("spinUp"));
    // The test for null comes first, so StartNumpy gets a real breaker; it needs the pieces that
    // Create has made.
    if (!s_breaker || !StartNumpy(*s_breaker))
        return 1;
    int result = BenchRatioMain(argc, argv, {{"BM_BreakerAnimate", "BM_NumpyAnimate"}});
    // The breaker goes before the material and the mesh it was created with.
    delete s_breaker;
    HandleClose(s_material);
    delete s_mesh;
    return result;
}
