// gr.buildHeightField with 255 cells a side from a 256 x 256 image, against the same
// vertex and index arrays computed with NumPy (the 5 x 5 kernel applied by slicing). The
// counter peak_bytes is the highest rise of the heap during one build. Ratios above 1
// mean ours is slower.

#include <Python.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/BenchGrRecorder.h"
#include "bench/BenchPyRun.h"
#include "BenchHeapPeak.h"
#include "BenchRatio.h"
#include "Core/Standalone/Startup.h"
#include "Engine/Gr/GrBuildMaterial.h"
#include "Engine/Gr/GrLight.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrTex.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"

namespace {

// RED repeats the red byte given to IMG: x = 10, y = 20 gives 330 & 255 = 74 in both. Padding by 2
// makes 260 a side, just enough for five window offsets of 256. W gives the x slope and, with its
// indices swapped, the y slope; 0.02173913 is 1/46, 46 being the sum of its absolute weights. The
// diagonal alternates with the parity of column and row: cell (0, 0) gives 0, 257, 256, 0, 1, 257.
// N = 255 is the most that uint16 indices allow, the last vertex being 65535.
constexpr const char* PY_GR_HEIGHT_FIELD_SETUP =
    "import gr, image\n"
    "import numpy as np\n"
    "IMG = image.create(gr.FORMAT_ARGB_8888, 256, 256)\n"
    "for y in range(256):\n"
    "    for x in range(256): IMG.setPixel(x, y, 0xFF000000 | ((x * 7 + y * 13) & 255) << 16 | 0x3344)\n"
    "RED = ((np.arange(256)[None, :] * 7 + np.arange(256)[:, None] * 13) & 255).astype(np.float32)\n"
    "W = np.array([[-1, -2, 0, 2, 1], [-2, -3, 0, 3, 2], [-3, -4, 0, 4, 3], [-2, -3, 0, 3, 2],"
    " [-1, -2, 0, 2, 1]], np.float32)\n"
    "N, STEP, TEX, HEIGHT = 255, 1.0, 4.0, 10.0\n"
    "def engine():\n"
    "    global OUT\n"
    "    OUT = gr.buildHeightField(IMG, 0, 0, N, STEP, TEX, HEIGHT, 0.0, 0.0, m)\n"
    "def numpy_field():\n"
    "    global OUT\n"
    "    n = N\n"
    "    s = np.pad(RED, 2, mode='edge')[:n + 5, :n + 5] * np.float32(-HEIGHT / 255.0 / STEP)\n"
    "    gx = np.zeros((n + 1, n + 1), np.float32)\n"
    "    gy = np.zeros((n + 1, n + 1), np.float32)\n"
    "    for j in range(5):\n"
    "        for i in range(5):\n"
    "            win = s[j:j + n + 1, i:i + n + 1]\n"
    "            if W[j, i]: gx += W[j, i] * win\n"
    "            if W[i, j]: gy += W[i, j] * win\n"
    "    gx *= np.float32(0.02173913)\n"
    "    gy *= np.float32(0.02173913)\n"
    "    v = np.empty((n + 1, n + 1, 16), np.float32)\n"
    "    c = np.arange(n + 1, dtype=np.float32)\n"
    "    v[..., 0] = c[None, :] * STEP\n"
    "    v[..., 1] = -c[:, None] * STEP\n"
    "    v[..., 2] = s[2:n + 3, 2:n + 3] * STEP\n"
    "    inv = 1.0 / np.sqrt(gx * gx + gy * gy + 1.0)\n"
    "    nx, ny, nz = gx * inv, gy * inv, -inv\n"
    "    v[..., 3], v[..., 4], v[..., 5] = nx, ny, nz\n"
    "    # tangent = (0, nz, -ny) x normal, normalised; bitangent = normal x tangent\n"
    "    tx = nz * nz + ny * ny\n"
    "    ty = -ny * nx\n"
    "    tz = -nz * nx\n"
    "    tl = 1.0 / np.sqrt(tx * tx + ty * ty + tz * tz)\n"
    "    tx, ty, tz = tx * tl, ty * tl, tz * tl\n"
    "    v[..., 6], v[..., 7], v[..., 8] = tx, ty, tz\n"
    "    v[..., 9] = ny * tz - nz * ty\n"
    "    v[..., 10] = nz * tx - nx * tz\n"
    "    v[..., 11] = nx * ty - ny * tx\n"
    "    v[..., 12] = c[None, :] / n\n"
    "    v[..., 13] = c[:, None] / n\n"
    "    v[..., 14] = c[None, :] * TEX / n\n"
    "    v[..., 15] = c[:, None] * TEX / n\n"
    "    r, col = np.meshgrid(np.arange(n), np.arange(n), indexing='ij')\n"
    "    d = (col + r * (n + 1))[..., None]\n"
    "    same = ((col & 1) == (r & 1))[..., None]\n"
    "    a = np.concatenate([d, d + n + 2, d + n + 1, d, d + 1, d + n + 2], -1)\n"
    "    b = np.concatenate([d, d + 1, d + n + 1, d + n + 1, d + 1, d + n + 2], -1)\n"
    "    OUT = (v, np.where(same, a, b).astype(np.uint16).ravel())\n";

// Holds the inputs, the material m and the last result OUT. Both build functions read these names
// when called, not when defined.
PyObject* s_globals;

void Exec(const char* code) { BenchPyExec(s_globals, code); }

void BM_HeightField(benchmark::State& state, const char* function) {
    // A borrowed reference, kept valid by s_globals, which the setup filled with both functions.
    PyObject* run = PyDict_GetItemString(s_globals, function);
    // Declared outside the loop, so all passes report into the same figure.
    size_t peak = 0;
    for (auto _ : state) {
        // Frees the previous field before the measurement starts. Otherwise the old arrays would
        // stay alive until the new ones replaced them in OUT, and their release would fall inside
        // the measured build.
        Exec("OUT = None\n");
        BenchHeapMeasure(&peak, [&] {
            PyObject* result = PyObject_CallNoArgs(run);
            // Null means that the script raised an exception; stopping here keeps a failed build
            // out of the figures.
            if (!result) {
                PyErr_Print();
                abort();
            }
            // The functions return None, so this does not free the field: it stays in OUT until
            // the next pass clears it.
            Py_DECREF(result);
        });
    }
    state.counters["peak_bytes"] = double(peak);
}
BENCHMARK_CAPTURE(BM_HeightField, Engine, "engine")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HeightField, Numpy, "numpy_field")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    PyStart();
    // The recorder and then the lights are started before the material is built and the scripts
    // run.
    BenchGrRecorderStartDrawing();
    GrLightStartup();
    s_globals = BenchPyNamespace();
    // The wrapper is made by hand and given the handle directly, to serve as the last argument of
    // buildHeightField.
    auto* material = PyObjectNew<PyGrMaterial>(g_pyGrMaterial);
    material->material = GrBuildColorMaterial(0xFFFFFFFF);
    PyDict_SetItemString(s_globals, "m", reinterpret_cast<PyObject*>(material));
    // The dictionary has taken its own reference, which keeps the material for the whole run.
    Py_DECREF(material);
    // Runs once, untimed; filling IMG alone takes 65536 setPixel calls.
    Exec(PY_GR_HEIGHT_FIELD_SETUP);
    // The names must match the captures above, ours first, so that the ratio is our cost over
    // NumPy's.
    return BenchRatioMain(argc, argv, {{"BM_HeightField/Engine", "BM_HeightField/Numpy"}});
}
