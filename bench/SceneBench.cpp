// One frame of the example scene (examples/scene) at 320 x 240 on the built-in back end
// headless on llvmpipe: the script's ADVANCE handler (camera look-at, sphere spin, clear,
// render from the camera, present) against the same frame made by C++ calls into the
// graphics core on the same models, camera and device, which the scene's own set-up
// builds once. Real time per frame in ms; the counter frame_peak_bytes is the highest rise
// of the heap during a frame, scene_bytes the heap the scene's set-up holds and max_rss_mb
// the process's peak resident size. Goal: the script layer adds at most 5 % a frame (ratio
// of times at most 1.05).
#include <Python.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "App/AppStartup.h"
#include "BenchHeapPeak.h"
#include "BenchRatio.h"
#include "Core/Standalone/Startup.h"
#include "Engine/Gr/GrCamera.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrRender.h"
#include "Engine/Gr/GrTransform.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"
#include "bench/BenchPyRun.h"

namespace {

namespace fs = std::filesystem;

// The scene's set-up with a stand-in event module that keeps the handler instead of
// registering it with an event loop; then the parameters the C++ frame needs.
constexpr const char* SCENE_SETUP =
    "import os, sys, types\n"
    "fake = types.ModuleType('event')\n"
    "fake.ADVANCE = 1\n"
    "fake.handlers = []\n"
    "fake.register = lambda kind, handler: fake.handlers.append(handler)\n"
    "sys.modules['event'] = fake\n"
    "scene = {'__name__': 'scene', '__file__': os.path.abspath('scene.py')}\n"
    "with open('scene.py') as f:\n"
    "    exec(compile(f.read(), 'scene.py', 'exec'), scene)\n"
    "advance = fake.handlers[0]\n"
    "p = scene['params']\n"
    "numbers = [p.CAMERA_RADIUS, p.CAMERA_HEIGHT, p.CAMERA_SPEED, *p.CAMERA_TARGET, *p.CAMERA_UP,\n"
    "           *p.SPHERE_POSITION, p.SPHERE_TILT, p.SPHERE_SPIN_SPEED]\n"
    "def run(n):\n"
    "    for _ in range(n):\n"
    "        advance(1.0 / 60.0)\n";

struct Numbers {
    float radius, height, speed;
    Coord3f target, up, spherePosition;
    float tilt, spin;
};

PyObject* s_globals;
Numbers s_numbers;
HGrDevice s_device;
HGrCamera s_camera;
HGrModel s_sphere;
u32 s_clearColor;
double s_sceneBytes;

template <class T>
T* Object(const char* name) {
    PyObject* scene = PyDict_GetItemString(s_globals, "scene");
    return reinterpret_cast<T*>(PyDict_GetItemString(scene, name));
}

// The frame of scene.py's advance, through the graphics core.
void NativeFrame(float t) {
    const Numbers& n = s_numbers;
    const float a = n.speed * t;
    const Coord3f eye{n.radius * std::cos(a), n.radius * std::sin(a), n.height};
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, eye, n.target, n.up);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1.3089969f, 100000.0f);
    GrCameraSetFrustum(s_camera);
    GrTransformPush(GR_TRANSFORM_WORLD);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrTransformTransformation(GR_TRANSFORM_WORLD, n.spherePosition, {n.tilt, 0.0f, n.spin * t}, 1.0f);
    GrModelSetTransform(s_sphere, 0);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    GrDeviceClear(s_device, CLEAR_COLOR | CLEAR_DEPTH, s_clearColor);
    GrDeviceRenderFromCamera(s_device, s_camera, 0);
    GrDeviceFlush(s_device);
    GrDevicePresent(s_device);
}

void Report(benchmark::State& state, size_t framePeak) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["frame_peak_bytes"] = double(framePeak);
    state.counters["scene_bytes"] = s_sceneBytes;
    state.counters["max_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
}

void BM_SceneFrame_Script(benchmark::State& state) {
    PyObject* run = PyDict_GetItemString(s_globals, "run");
    size_t peak = 0;
    for (auto _ : state) {
        BenchHeapMeasure(&peak, [&] {
            PyObject* result = PyObject_CallFunction(run, "l", 1L);
            if (!result) {
                PyErr_Print();
                abort();
            }
            Py_DECREF(result);
        });
    }
    Report(state, peak);
}
BENCHMARK(BM_SceneFrame_Script)->MinWarmUpTime(0.5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SceneFrame_Native(benchmark::State& state) {
    static float t = 0.0f;
    size_t peak = 0;
    for (auto _ : state) {
        t += 1.0f / 60.0f;
        BenchHeapMeasure(&peak, [] { NativeFrame(t); });
    }
    Report(state, peak);
}
BENCHMARK(BM_SceneFrame_Native)->MinWarmUpTime(0.5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("EGL_PLATFORM", "surfaceless", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    unsetenv("DISPLAY");
    unsetenv("DEMO_FRAMES");
    ProcessStart(argc, argv);
    AppStartup();
    PyStart();
    // The scene writes its compiled material, package and texture image beside itself:
    // a copy of it in a folder of the run's own.
    char folder[] = "/tmp/corvane-scene-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    for (const char* name : {"scene.py", "params.py", "lit.fx"})
        fs::copy_file(fs::path(CORVANE_SCENE_DIR) / name, fs::path(folder) / name);
    if (chdir(folder) != 0)
        return 1;
    s_globals = BenchPyNamespace();
    const size_t before = s_heapNow;
    BenchPyExec(s_globals, SCENE_SETUP);
    s_sceneBytes = double(s_heapNow - before);
    PyObject* numbers = PyDict_GetItemString(s_globals, "numbers");
    float values[14];
    for (Py_ssize_t i = 0; i < 14; ++i)
        values[i] = float(PyFloat_AsDouble(PyList_GetItem(numbers, i)));
    s_numbers = {values[0], values[1], values[2], {values[3], values[4], values[5]}, {values[6], values[7], values[8]},
                 {values[9], values[10], values[11]}, values[12], values[13]};
    PyObject* params = PyDict_GetItemString(PyDict_GetItemString(s_globals, "scene"), "params");
    PyObject* clear = PyObject_GetAttrString(params, "CLEAR_COLOR");
    s_clearColor = u32(PyLong_AsUnsignedLong(clear));
    Py_XDECREF(clear);
    s_device = Object<PyGrDevice>("device")->device;
    s_camera = Object<PyGrCamera>("camera")->camera;
    s_sphere = Object<PyGrModel>("sphere")->model;
    const int result = BenchRatioMain(argc, argv, {{"BM_SceneFrame_Script/min_warmup_time:0.500/real_time",
                                                    "BM_SceneFrame_Native/min_warmup_time:0.500/real_time"}});
    fs::remove_all(folder);
    // The scene's script objects, its device and models among them, are never released
    // here, so the graphics core's exit checks would fail the run after its figures: the
    // process ends without running exit handlers.
    fflush(stdout);
    fflush(stderr);
    _exit(result);
}
