// Pixel access and shadow-map packing from a script. Per-call: 4096 calls of
// image.Image.getPixel, setPixel and sample on a 512 x 512 ARGB image, against Pillow's
// getpixel and putpixel on a 512 x 512 RGBA image (sample, which Pillow has no call for,
// against getpixel). Whole images: vsmDecompress and vsmCompress of a 2048 x 2048 image,
// against the same formulas written in NumPy. The images to convert are made outside the
// timed part. Ratios above 1 mean ours is slower.

#include <Python.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench/BenchPyRun.h"
#include "BenchRatio.h"
#include "Core/Standalone/Startup.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"

namespace {

// The pixel loops bind the method once, leaving its lookup out of the loop. x and y both repeat
// every 512 steps, so 4096 calls visit the same 512 pixels eight times; i = 100 gives (100, 188).
// In np_decompress a zero byte gives z = 0.1, split into a coarse 0.0625 and a fine 0.6;
// np_compress joins them again as 0.0625 + 0.6 * 0.0625 = 0.1. W is all zero, so hi equals lo, and
// the added 0.01 prevents a division by zero.
constexpr const char* PY_IMAGE_SETUP =
    "import image\n"
    "import numpy as np\n"
    "from PIL import Image as PilImage\n"
    "N = 4096\n"
    "IMG = image.create(2, 512, 512)\n"
    "PIL = PilImage.new('RGBA', (512, 512))\n"
    "def engine_get():\n"
    "    g = IMG.getPixel\n"
    "    for i in range(N): g(i & 511, (i * 7) & 511)\n"
    "def engine_set():\n"
    "    s = IMG.setPixel\n"
    "    for i in range(N): s(i & 511, (i * 7) & 511, 0xff102030)\n"
    "def engine_sample():\n"
    "    s = IMG.sample\n"
    "    for i in range(N): s(i * 0.0013, i * 0.0007)\n"
    "def pil_get():\n"
    "    g = PIL.getpixel\n"
    "    for i in range(N): g((i & 511, (i * 7) & 511))\n"
    "def pil_set():\n"
    "    s = PIL.putpixel\n"
    "    for i in range(N): s((i & 511, (i * 7) & 511), (0x10, 0x20, 0x30, 0xff))\n"
    "S = 2048\n"
    "def engine_l8():\n"
    "    global V\n"
    "    V = image.create(14, S, S)\n"
    "def engine_16():\n"
    "    engine_l8()\n"
    "    V.vsmDecompress(0.1, 0.9)\n"
    "def engine_decompress(): V.vsmDecompress(0.1, 0.9)\n"
    "def engine_compress(): V.vsmCompress()\n"
    "L = np.zeros((S, S), np.uint8)\n"
    "W = np.zeros((S, S, 4), np.uint16)\n"
    "def np_l8(): pass\n"
    "def np_16(): pass\n"
    "def words(v): return np.clip(v * 65535, 0, 65535).astype(np.uint16)\n"
    "def np_decompress():\n"
    "    z = np.float32(0.1) + (L.astype(np.float32) / 255) * np.float32(0.8)\n"
    "    z2 = z * z\n"
    "    fz = np.fmod(16 * z, 1)\n"
    "    fz2 = np.fmod(16 * z2, 1)\n"
    "    out = np.empty((S, S, 4), np.uint16)\n"
    "    out[..., 0] = words(z - fz / 16)\n"
    "    out[..., 1] = words(z2 - fz2 / 16)\n"
    "    out[..., 2] = words(fz)\n"
    "    out[..., 3] = words(fz2)\n"
    "    return out\n"
    "def np_compress():\n"
    "    z = W[..., 0].astype(np.float32) / 65535 + (W[..., 2].astype(np.float32) / 65535) * np.float32(0.0625)\n"
    "    lo, hi = z.min(), z.max()\n"
    "    if hi == lo: hi += np.float32(0.01)\n"
    "    return np.clip((z - lo) / (hi - lo) * 255, 0, 255).astype(np.uint8), lo, hi\n";

// Also carries V from a prepare function to the conversion that follows it.
PyObject* s_globals;

// Runs a function of the setup by name. The lookup is timed too, but happens once per 4096 pixel
// calls or once per whole image.
void Call(const char* function) {
    PyObject* result = PyObject_CallNoArgs(PyDict_GetItemString(s_globals, function));
    // A script exception ends the program, so a failed call never counts as a fast one.
    if (!result) {
        PyErr_Print();
        abort();
    }
    // For the NumPy conversions this frees the returned arrays, so their release is part of the
    // timed call.
    Py_DECREF(result);
}

// Calls of one pixel function, timed per call.
void BM_Pixels(benchmark::State& state, const char* function) {
    for (auto _ : state)
        Call(function);
    // 4096 is N in the setup script; the two must change together for the time per item to stay
    // that of one call.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK_CAPTURE(BM_Pixels, EngineGetPixel, "engine_get")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Pixels, PilGetPixel, "pil_get")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Pixels, EngineSetPixel, "engine_set")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Pixels, PilPutPixel, "pil_set")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Pixels, EngineSample, "engine_sample")->Unit(benchmark::kMicrosecond);

// One conversion of a 2048 x 2048 image; prepare makes its source untimed.
void BM_Vsm(benchmark::State& state, const char* prepare, const char* function) {
    for (auto _ : state) {
        // The source is made anew for each pass because the engine's conversions work on V itself:
        // a second vsmDecompress would otherwise start from an image already converted.
        state.PauseTiming();
        Call(prepare);
        state.ResumeTiming();
        Call(function);
    }
    // Items are pixels, 4194304 a pass; 2048 must agree with S in the setup script.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2048 * 2048);
}
BENCHMARK_CAPTURE(BM_Vsm, EngineDecompress, "engine_l8", "engine_decompress")->Unit(benchmark::kMillisecond);
// np_l8 and np_16 do nothing, since the NumPy functions write to new arrays and leave L and W as
// they were.
BENCHMARK_CAPTURE(BM_Vsm, NumpyDecompress, "np_l8", "np_decompress")->Unit(benchmark::kMillisecond);
// engine_16 creates the image and decompresses it, so the timed vsmCompress gets the four-channel
// form it packs.
BENCHMARK_CAPTURE(BM_Vsm, EngineCompress, "engine_16", "engine_compress")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Vsm, NumpyCompress, "np_16", "np_compress")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    PyStart();
    s_globals = BenchPyNamespace();
    // The setup imports NumPy and Pillow; if it fails, the program ends with 1 before any
    // benchmark runs.
    if (!BenchPyRun(s_globals, PY_IMAGE_SETUP))
        return 1;
    // Each pair names two captures above, ours first. PilGetPixel serves twice, as the measure for
    // both getPixel and sample.
    return BenchRatioMain(argc, argv,
                          {{"BM_Pixels/EngineGetPixel", "BM_Pixels/PilGetPixel"},
                           {"BM_Pixels/EngineSetPixel", "BM_Pixels/PilPutPixel"},
                           {"BM_Pixels/EngineSample", "BM_Pixels/PilGetPixel"},
                           {"BM_Vsm/EngineDecompress", "BM_Vsm/NumpyDecompress"},
                           {"BM_Vsm/EngineCompress", "BM_Vsm/NumpyCompress"}});
}
