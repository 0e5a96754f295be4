// The tool viewport. Frames: a four-view `viewport.render(dt, f)` from a script (with a
// script callback per view) on the recording back end, against the same frame driven
// from C++ (ViewportAdvance and ViewportRender with an empty renderer) over the same
// views. Strokes: CViewport::BuildStroke (camera transforms, two points through
// GrTransformScreenToWorld, the ray and the camera axes) against the same ray with glm
// (lookAt, perspective, two unProject calls, the axes). Items are frames or strokes.
//
// Goals: the script frame within 1.3 times the C++ one; BuildStroke within 1.5 times glm.

#include <Python.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "bench/BenchGrRecorder.h"
#include "bench/BenchPyRun.h"
#include "bench/BenchRatio.h"
#include "Core/Standalone/Startup.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"
#include "Tools/Services/Viewport/ViewportInternal.h"

namespace {

// Times viewport frames and stroke rays, each against a leaner equivalent. main first builds a
// device and a viewport from a script and renders 100 frames; the names d and v in s_globals keep
// both alive. The script loop uses those objects directly, while the C++ loops reach the same
// device and views through Device and s_manager, so no benchmark can run before that set-up.
constexpr long VIEWPORT_FRAMES = 100;
constexpr long VIEWPORT_STROKES = 1000;

PyObject* s_globals;

// Draws nothing, so that the C++ frame costs only the viewport's own work, as the script's empty
// callback does on the other side.
struct CEmptyRender final : IViewportRender {
    void Render(const ViewportRenderInfo&) override {}
    void RenderOverlay(const ViewportRenderInfo&) override {}
};

// The dictionary lends its reference, so there is nothing to release, and the handle is good only
// until main deletes d. The cast relies on d being the object made by gr.Device.
HGrDevice Device() { return reinterpret_cast<PyGrDevice*>(PyDict_GetItemString(s_globals, "d"))->device; }

void BM_ViewportRenderScript(benchmark::State& state) {
    BenchPyRunLoop(state, s_globals,
                   "def f(p, t): pass\n"
                   "def run(n):\n"
                   "    for i in range(n):\n"
                   "        v.render(0.016, f)\n"
                   "        d.present()\n",
                   VIEWPORT_FRAMES);
}
BENCHMARK(BM_ViewportRenderScript)->Unit(benchmark::kMicrosecond);

void BM_ViewportRenderCpp(benchmark::State& state) {
    CEmptyRender render;
    HGrDevice device = Device();
    for (auto _ : state) {
        for (long i = 0; i < VIEWPORT_FRAMES; ++i) {
            // Same time step and same order as the script loop: advance and render, then present.
            ViewportAdvance(0.016f);
            ViewportRender(&render);
            GrDevicePresent(device);
        }
    }
    state.SetItemsProcessed(state.iterations() * VIEWPORT_FRAMES);
}
BENCHMARK(BM_ViewportRenderCpp)->Unit(benchmark::kMicrosecond);

// The perspective view (3) at its resting camera.
void BM_BuildStroke(benchmark::State& state) {
    CViewport& view = s_manager->m_viewports[3];
    float sum = 0;
    for (auto _ : state) {
        for (long i = 0; i < VIEWPORT_STROKES; ++i) {
            // Walks the diagonal of the view so that the rays differ: i 250 gives x 0.25 and y
            // 0.75.
            const float x = float(i) / VIEWPORT_STROKES;
            const EventMousePayload event = {0, 0, x, 1 - x, 1, 0};
            // Adding up a component makes each stroke's result needed, so the calls cannot be
            // dropped.
            sum += view.BuildStroke(event).direction.x;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * VIEWPORT_STROKES);
}
BENCHMARK(BM_BuildStroke)->Unit(benchmark::kMicrosecond);

void BM_GlmUnProject(benchmark::State& state) {
    const CViewport& view = s_manager->m_viewports[3];
    const glm::vec3 eye(view.position.value.x, view.position.value.y, view.position.value.z);
    const glm::vec3 target(view.target.value.x, view.target.value.y, view.target.value.z);
    const glm::vec4 viewport(0, 0, float(view.width), float(view.height));
    const float aspect = float(view.width) / float(view.height);
    float sum = 0;
    for (auto _ : state) {
        for (long i = 0; i < VIEWPORT_STROKES; ++i) {
            const float x = float(i) / VIEWPORT_STROKES;
            // Both matrices are rebuilt for each stroke although the camera stands still, since
            // BuildStroke does its camera transforms on each call; moving them out of the loop
            // would make the comparison uneven.
            const glm::mat4 look = glm::lookAt(eye, target, glm::vec3(0, 0, -1));
            const glm::mat4 projection = glm::perspective(view.fov.value, aspect, 1.0f, view.depth);
            const glm::vec3 screen(x * viewport.z, (1 - x) * viewport.w, 0);
            // The ray runs from depth 0, on the near plane, to depth 1, on the far plane, at the
            // same screen position.
            const glm::vec3 nearPoint = glm::unProject(screen, look, projection, viewport);
            const glm::vec3 farPoint = glm::unProject(glm::vec3(screen.x, screen.y, 1), look, projection, viewport);
            const glm::vec3 direction = glm::normalize(farPoint - nearPoint);
            const glm::vec3 forward = glm::normalize(target - eye);
            const glm::vec3 right = glm::normalize(glm::cross(forward, glm::vec3(0, 0, -1)));
            const glm::vec3 up = glm::cross(right, forward);
            // up is derived from right and forward, so using up.z and direction.x keeps the whole
            // calculation alive.
            sum += direction.x + up.z;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * VIEWPORT_STROKES);
}
BENCHMARK(BM_GlmUnProject)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    PyStart();
    // Started before the script creates its device, and stopped only after that device is gone.
    BenchGrRecorderStart();
    s_globals = BenchPyNamespace();
    // The 100 frames of 0.05 advance the viewport by 5 in total before any timing, so the cameras
    // have come to rest when the strokes are measured.
    BenchPyExec(s_globals,
                "import gr, viewport\n"
                "d = gr.Device()\n"
                "d.setMetric(gr.METRIC_SIZE_X, 1024)\nd.setMetric(gr.METRIC_SIZE_Y, 768)\n"
                "d.setMode(gr.MODE_WINDOWED)\n"
                "v = viewport.Viewport(None, d)\n"
                "for i in range(100):\n"
                "    v.render(0.05, lambda p, t: None)\n"
                "    d.present()\n");
    const int result = BenchRatioMain(argc, argv,
                                      {{"BM_ViewportRenderScript", "BM_ViewportRenderCpp"},
                                       {"BM_BuildStroke", "BM_GlmUnProject"}});
    // Drops the script's viewport and device while the recorder is still running.
    BenchPyExec(s_globals, "del v, d\n");
    BenchGrRecorderStop();
    return result;
}
