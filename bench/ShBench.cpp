// Spherical-harmonic work of the sh module against NumPy evaluating the same thing directly,
// as a script would otherwise: a directional light at order 6 (items: lights), and the
// order-6 projection of a 6 x 64 x 64 cube of float texels with exact texel solid angles
// (items: texels). NumPy evaluates the basis with the same Legendre recurrence, vectorised.

#include <Python.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Standalone/Startup.h"
#include "Platform/D3dx9/D3dx9Sh.h"
#include "Platform/D3dx9/D3dx9Tex.h"
#include "bench/BenchRatio.h"

using namespace Platform;

namespace {

// Sets the length of the result rows: order 6 gives 6 * 6 = 36 coefficients per channel, the 36 in
// the out arrays below. The script has its own literal ORDER = 6, so a change here must be made
// there too.
constexpr UINT ORDER = 6;
constexpr UINT EDGE = 64;

// basis stores degree l and order m at l * (l + 1) + m, so l = 2, m = -1 lands at 5. cm and sm
// carry the cosine and sine parts from one m to the next, while pmm steps through 1, -1, 3, -15
// and seeds the recurrence over l. directional divides by EXIT, the lobe-weighted sum 3.875 / (4
// pi), about 0.308. project weights each texel by its solid angle, taken as a difference of area
// at the four texel corners, so the weights need no later normalisation.
constexpr const char* SH_NUMPY =
    "import math\n"
    "import numpy as np\n"
    "ORDER = 6\n"
    "K = [[0.0] * ORDER for _ in range(ORDER)]\n"
    "for l in range(ORDER):\n"
    "    for m in range(l + 1):\n"
    "        K[l][m] = math.sqrt((2 * l + 1) / (4 * math.pi) * math.factorial(l - m) / math.factorial(l + m))\n"
    "        K[l][m] *= math.sqrt(2) if m else 1\n"
    "LOBE = [1, 2 / 3, 0.25, 0, -1 / 24, 0]\n"
    "def basis(x, y, z):\n"
    "    out = np.empty((ORDER * ORDER,) + np.shape(x))\n"
    "    cm, sm, pmm = np.ones_like(x), np.zeros_like(x), 1.0\n"
    "    for m in range(ORDER):\n"
    "        p0, p1 = np.full_like(z, pmm), z * (2 * m + 1) * pmm\n"
    "        for l in range(m, ORDER):\n"
    "            if l == m: p = p0\n"
    "            elif l == m + 1: p = p1\n"
    "            else:\n"
    "                p = ((2 * l - 1) * z * p1 - (l + m - 1) * p0) / (l - m)\n"
    "                p0, p1 = p1, p\n"
    "            if m == 0: out[l * (l + 1)] = K[l][0] * p\n"
    "            else:\n"
    "                out[l * (l + 1) + m] = K[l][m] * p * cm\n"
    "                out[l * (l + 1) - m] = K[l][m] * p * sm\n"
    "        cm, sm = cm * x - sm * y, cm * y + sm * x\n"
    "        pmm *= -(2 * m + 1)\n"
    "    return out\n"
    "EXIT = sum(LOBE[l] * (2 * l + 1) / (4 * math.pi) for l in range(ORDER))\n"
    "def directional(d, color):\n"
    "    d = np.asarray(d, dtype=np.float64); d = d / np.linalg.norm(d)\n"
    "    b = basis(d[0:1], d[1:2], d[2:3])[:, 0]\n"
    "    return (np.asarray(color)[:, None] * b[None, :] / EXIT).astype(np.float32)\n"
    "def area(x, y): return np.arctan2(x * y, np.sqrt(x * x + y * y + 1))\n"
    "def project(texels, edge):\n"
    "    c = (np.arange(edge) + 0.5) / edge * 2 - 1\n"
    "    t, s = np.meshgrid(c, c, indexing='ij')\n"
    "    e = np.arange(edge + 1) / edge * 2 - 1\n"
    "    y0, x0 = np.meshgrid(e[:-1], e[:-1], indexing='ij'); y1, x1 = np.meshgrid(e[1:], e[1:], indexing='ij')\n"
    "    w = area(x0, y0) - area(x0, y1) - area(x1, y0) + area(x1, y1)\n"
    "    one = np.ones_like(s)\n"
    "    d = np.stack([np.stack(f) for f in ((one, -t, -s), (-one, -t, s), (s, one, t), (s, -one, -t),\n"
    "                                        (s, -t, one), (-s, -t, -one))], axis=1)\n"
    "    d /= np.sqrt((d * d).sum(0))\n"
    "    b = basis(d[0], d[1], d[2]) * w\n"
    "    return np.einsum('kfij,fijc->ck', b, texels[..., :3]).astype(np.float32)\n";

// Serves as both globals and locals of the script. MakeCube fills it with the functions, EDGE and
// texels, so it must have run before a NumPy benchmark looks anything up.
PyObject* s_globals;
IDirect3DCubeTexture9* s_cube;

void BM_ShDirectionalLight(benchmark::State& state) {
    // Not quite unit length: 0.09 + 0.25 + 0.64 = 0.98. The script divides by the norm itself.
    const D3DXVECTOR3 dir = {0.3f, -0.5f, 0.8f};
    float out[3][36];
    for (auto _ : state) {
        D3DXSHEvalDirectionalLight(ORDER, &dir, 1.0f, 0.5f, 0.25f, out[0], out[1], out[2]);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShDirectionalLight);

void BM_NumpyDirectionalLight(benchmark::State& state) {
    // A borrowed reference: the dictionary keeps the function alive, so it is not released here.
    PyObject* call = PyDict_GetItemString(s_globals, "directional");
    // The outer tuple is the argument list and the two inner ones become d and color. It is built
    // once, outside the timed loop, but turning the tuples into arrays is part of each timed call.
    PyObject* args = Py_BuildValue("((ddd)(ddd))", 0.3, -0.5, 0.8, 1.0, 0.5, 0.25);
    for (auto _ : state) {
        PyObject* result = PyObject_Call(call, args, nullptr);
        if (!result) {
            PyErr_Print();
            state.SkipWithError("directional raised");
            break;
        }
        Py_DECREF(result);
    }
    Py_DECREF(args);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumpyDirectionalLight);

void BM_ShProjectCubemap(benchmark::State& state) {
    float out[3][36];
    for (auto _ : state) {
        D3DXSHProjectCubeMap(ORDER, s_cube, out[0], out[1], out[2]);
        benchmark::DoNotOptimize(out);
    }
    // One iteration covers 6 * 64 * 64 = 24576 texels. The NumPy run counts the same way, so the
    // two rates compare directly.
    state.SetItemsProcessed(state.iterations() * 6 * EDGE * EDGE);
}
BENCHMARK(BM_ShProjectCubemap)->Unit(benchmark::kMillisecond);

void BM_NumpyProjectCubemap(benchmark::State& state) {
    for (auto _ : state)
        if (!PyRun_String("project(texels, EDGE)", Py_eval_input, s_globals, s_globals)) {
            PyErr_Print();
            state.SkipWithError("project raised");
            break;
        }
    state.SetItemsProcessed(state.iterations() * 6 * EDGE * EDGE);
}
BENCHMARK(BM_NumpyProjectCubemap)->Unit(benchmark::kMillisecond);

// A smooth sky in every texel, as the cube and as a NumPy array of the same floats.
bool MakeCube() {
    std::vector<float> texels(size_t(6) * EDGE * EDGE * 4);
    // The sine is scaled into 0 to 1. The index runs over channels as well as texels, so
    // neighbouring channels differ slightly.
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = float(0.5 + 0.5 * std::sin(0.001 * double(i)));
    if (FAILED(D3d9CreateScratchCubeTexture(EDGE, 1, D3DFMT_A32B32G32R32F, &s_cube)))
        return false;
    // Faces go in the Direct3D order +X, -X, +Y, -Y, +Z, -Z, which is also the order of the
    // direction vectors stacked in project.
    for (UINT face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked;
        s_cube->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, 0);
        // Copies row by row because the locked pitch may exceed the 64 * 16 = 1024 bytes of a row.
        // Face 1, row 2 starts at float (64 + 2) * 64 * 4 = 16896.
        for (UINT y = 0; y < EDGE; ++y)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                        &texels[((size_t(face) * EDGE + y) * EDGE) * 4], EDGE * 16);
        s_cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
    Py_Initialize();
    s_globals = PyDict_New();
    // The dictionary starts out empty, and the script's import statements and built-in functions
    // are found through this entry.
    PyDict_SetItemString(s_globals, "__builtins__", PyEval_GetBuiltins());
    // Copies the floats, so the array that the script lays over these bytes outlives the local
    // vector.
    PyObject* bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(texels.data()),
                                                Py_ssize_t(texels.size() * sizeof(float)));
    PyDict_SetItemString(s_globals, "raw", bytes);
    Py_DECREF(bytes);
    // EDGE is passed on from the C++ constant, so the script's cube size cannot drift from it.
    const std::string setup = std::string(SH_NUMPY) + "EDGE = " + std::to_string(EDGE) +
                              "\ntexels = np.frombuffer(raw, dtype=np.float32).reshape(6, EDGE, EDGE, 4)\n";
    PyObject* done = PyRun_String(setup.c_str(), Py_file_input, s_globals, s_globals);
    if (!done) {
        PyErr_Print();
        return false;
    }
    Py_DECREF(done);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    // Must come before the benchmarks run, since they use s_cube and s_globals without checking
    // them.
    if (!MakeCube())
        return 1;
    return BenchRatioMain(argc, argv,
                          {{"BM_ShDirectionalLight", "BM_NumpyDirectionalLight"},
                           {"BM_ShProjectCubemap", "BM_NumpyProjectCubemap"}});
}
