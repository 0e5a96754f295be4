// Voxel grids. voxelizeMesh's speed is reported in rays per second (six per cell) for a
// UV sphere of 2 048 triangles in a 64³ grid. From a script: triangulate() of a 256³ noisy sphere (all its pieces)
// against scikit-image's measure.marching_cubes at level 128 on the same bytes; blur(3)
// against scipy.ndimage.uniform_filter(size=7, mode="wrap"). Before the timed runs the
// peak memory of one run of each is printed: ours as the growth of the process's
// high-water mark over its size before the call, scikit-image's from tracemalloc.
// Ratios above 1 mean ours is slower.

#include <Python.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchPyRun.h"
#include "BenchRatio.h"
#include "Core/Standalone/Startup.h"
#include "Gfx/Voxel/VoxelVoxelize.h"
#include "Services/Voxel/Voxel.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"

namespace {

constexpr u32 N = 256;

constexpr const char* VOXEL_SETUP =
    "import voxel, tracemalloc\n"
    "import numpy as np\n"
    "from skimage import measure\n"
    "from scipy import ndimage\n"
    "A = np.frombuffer(RAW, np.uint8).reshape(256, 256, 256)\n"
    "V = voxel.load(PATH)\n"
    "B = voxel.load(PATH)\n"
    "def engine_triangulate():\n"
    "    p = V.triangulate()\n"
    "    return p if isinstance(p, list) else [p]\n"
    "def skimage_triangulate(): return measure.marching_cubes(A, 128)\n"
    "def engine_blur(): B.blur(3)\n"
    "def scipy_blur(): return ndimage.uniform_filter(A, size=7, mode='wrap')\n"
    "def skimage_peak():\n"
    "    tracemalloc.start()\n"
    "    skimage_triangulate()\n"
    "    peak = tracemalloc.get_traced_memory()[1]\n"
    "    tracemalloc.stop()\n"
    "    return peak\n";

PyObject* s_globals;

PyObject* Call(const char* function) {
    PyObject* result = PyObject_CallNoArgs(PyDict_GetItemString(s_globals, function));
    if (!result) {
        PyErr_Print();
        abort();
    }
    return result;
}

void BM_Script(benchmark::State& state, const char* function) {
    for (auto _ : state)
        Py_DECREF(Call(function));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * N * N * N);
}
BENCHMARK_CAPTURE(BM_Script, EngineTriangulate, "engine_triangulate")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Script, SkimageMarchingCubes, "skimage_triangulate")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Script, EngineBlur3, "engine_blur")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Script, ScipyUniformFilter7, "scipy_blur")->Unit(benchmark::kMillisecond);

// A UV sphere of radius 25 around (32, 32, 32): 32 rings of 32 segments, wound outward.
void SphereMesh(std::vector<Coord3f>* positions, std::vector<u16>* indices) {
    constexpr unsigned RINGS = 32, SEGMENTS = 32;
    for (unsigned r = 0; r <= RINGS; ++r)
        for (unsigned s = 0; s < SEGMENTS; ++s) {
            const float theta = 3.14159265f * float(r) / RINGS, phi = 6.2831853f * float(s) / SEGMENTS;
            positions->push_back({32.0f + 25.0f * sinf(theta) * cosf(phi), 32.0f + 25.0f * sinf(theta) * sinf(phi),
                                  32.0f + 25.0f * cosf(theta)});
        }
    for (unsigned r = 0; r < RINGS; ++r)
        for (unsigned s = 0; s < SEGMENTS; ++s) {
            const u16 a = u16(r * SEGMENTS + s), b = u16(r * SEGMENTS + (s + 1) % SEGMENTS);
            const u16 c = u16(a + SEGMENTS), d = u16(b + SEGMENTS);
            indices->insert(indices->end(), {a, c, d, a, d, b});
        }
}

void BM_VoxelizeMesh(benchmark::State& state) {
    std::vector<Coord3f> positions;
    std::vector<u16> indices;
    SphereMesh(&positions, &indices);
    const VoxelDims dims = {64, 64, 64};
    std::vector<u8> grid(VoxelCount(dims));
    for (auto _ : state)
        VoxelVoxelizeMesh(dims, grid.data(), positions.data(), u32(positions.size()), indices.data(),
                          u32(indices.size()));
    state.counters["rays/s"] =
        benchmark::Counter(double(state.iterations()) * 6 * VoxelCount(dims), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VoxelizeMesh)->Unit(benchmark::kMillisecond);

// A sphere of radius 100 whose density falls off over a few voxels, with hashed noise
// of ±40 so the surface is rough and large.
std::vector<u8> NoisySphere() {
    std::vector<u8> bytes(size_t(N) * N * N);
    size_t index = 0;
    for (u32 k = 0; k < N; ++k)
        for (u32 j = 0; j < N; ++j)
            for (u32 i = 0; i < N; ++i, ++index) {
                const float dx = float(i) - 128.0f, dy = float(j) - 128.0f, dz = float(k) - 128.0f;
                u32 h = u32(index) * 2654435761u;
                h ^= h >> 15;
                const float noise = float(h % 81) - 40.0f;
                const float v = 128.0f + (100.0f - sqrtf(dx * dx + dy * dy + dz * dz)) * 24.0f + noise;
                bytes[index] = u8(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v);
            }
    return bytes;
}

// A line "<key>: <n> kB" of /proc/self/status, in KiB.
long StatusKiB(const char* key) {
    FILE* file = fopen("/proc/self/status", "r");
    char line[256];
    long value = -1;
    const size_t length = strlen(key);
    while (file && fgets(line, sizeof line, file))
        if (!strncmp(line, key, length) && line[length] == ':')
            value = atol(line + length + 1);
    if (file)
        fclose(file);
    return value;
}

// Resets the process's high-water mark to its current size (Linux: clear_refs 5).
void ResetPeak() {
    if (FILE* file = fopen("/proc/self/clear_refs", "w")) {
        fputs("5", file);
        fclose(file);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    const std::vector<u8> sphere = NoisySphere();
    char dir[] = "/tmp/corvane-voxel-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string path = std::string(dir) + "/sphere.voxel";
    std::u16string wide(path.begin(), path.end());
    if (!VoxelWrite(wide.c_str(), {N, N, N}, sphere.data()))
        return 1;

    PyStart();
    s_globals = BenchPyNamespace();
    PyDict_SetItemString(s_globals, "RAW", PyBytes_FromStringAndSize(reinterpret_cast<const char*>(sphere.data()),
                                                                     Py_ssize_t(sphere.size())));
    PyDict_SetItemString(s_globals, "PATH", PyUnicode_FromString(path.c_str()));
    if (!BenchPyRun(s_globals, VOXEL_SETUP))
        return 1;
    remove(path.c_str());
    rmdir(dir);

    ResetPeak();
    const long before = StatusKiB("VmRSS");
    PyObject* pieces = Call("engine_triangulate");
    const long after = StatusKiB("VmHWM");
    Py_ssize_t vertices = 0, triangles = 0;
    for (Py_ssize_t i = 0; i < PyList_Size(pieces); ++i) {
        PyObject* count = PyObject_CallMethod(PyList_GetItem(pieces, i), "getVertexCount", nullptr);
        PyObject* tris = PyObject_CallMethod(PyList_GetItem(pieces, i), "getTriCount", nullptr);
        vertices += PyLong_AsSsize_t(count);
        triangles += PyLong_AsSsize_t(tris);
        Py_DECREF(count);
        Py_DECREF(tris);
    }
    // The heap reuses blocks freed while the grid was made, so the growth of the
    // process can stay below what the meshes hold; both are printed.
    const double held = double(vertices) * 2 * sizeof(Coord3f) + double(triangles) * 3 * sizeof(u16);
    const double cache = double(1u << 18) * (sizeof(u64) + sizeof(u32));
    printf("triangulate: %zd pieces, %zd vertices; the meshes hold %.1f MiB, the edge cache %.1f MiB; the process "
           "grew by %.1f MiB\n",
           PyList_Size(pieces), vertices, held / 1048576.0, cache / 1048576.0, double(after - before) / 1024.0);
    Py_DECREF(pieces);
    PyObject* peak = Call("skimage_peak");
    printf("skimage marching_cubes: peak traced memory %.1f MiB\n", PyLong_AsDouble(peak) / 1048576.0);
    Py_DECREF(peak);

    return BenchRatioMain(argc, argv,
                          {{"BM_Script/EngineTriangulate", "BM_Script/SkimageMarchingCubes"},
                           {"BM_Script/EngineBlur3", "BM_Script/ScipyUniformFilter7"}});
}
