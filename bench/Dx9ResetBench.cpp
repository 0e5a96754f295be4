// Device reset: DDI_CMD_RESET on a device holding 100 default-pool 64 x 64 render targets,
// which an extension releases before the reset and recreates after it, as the demo's own
// device objects are. The anchor is what a GL program does instead: destroy its context and
// create a new one with the same 100 render targets (renderbuffer and framebuffer each),
// on the same surfaceless EGL display and software rasteriser. Goal: the reset takes no
// longer than the anchor (ratio <= 1).

#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>

#include "Engine/Gr/Dx9/Dx9Internal.h"
#include "Engine/Gr/GrDevice.h"

namespace {

// Times a device reset through the back end against tearing down and rebuilding an EGL context,
// with the same number and size of render targets on both sides. The back end reaches the bench
// through callbacks that keep the window mode in a static, and through an extension pair that
// drops and remakes s_targets around each reset. The GL side does the same work with two lambdas
// sharing its arrays of object names. In both, a full set of targets exists before the timed loop
// starts, so each iteration covers one release and one creation.
constexpr u32 CONTEXT = 1;
constexpr u32 TARGETS = 100;
constexpr u32 TARGET_SIZE = 64;

void Headless() {
    // These must be set before EGL is first initialised in the process, as the platform and driver
    // are chosen then. The 1 overwrites any value already there.
    setenv("EGL_PLATFORM", "surfaceless", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    unsetenv("DISPLAY");
}

// ---- The back end ----

u32 s_mode = DX9_MODE_WINDOWED;
i32 GetMode(u32, u32* mode) {
    *mode = s_mode;
    return 1;
}
// Stores the mode so that the next GetMode() reports what the back end last set.
void SetMode(u32, u32 mode, i32) { s_mode = mode; }
// Answers for the two size metrics only; for others it returns 0 and leaves the value untouched.
i32 GetMetric(u32, u32 metric, u32* value) {
    if (metric != GR_METRIC_SIZE_X && metric != GR_METRIC_SIZE_Y)
        return 0;
    *value = 256;
    return 1;
}

Platform::IDirect3DSurface9* s_targets[TARGETS];

// Direct3D 9 refuses to reset a device while default-pool resources are still held, so each one
// must go first. Clearing the slots makes a second call harmless and lets the check after the loop
// tell whether targets were made again.
void ReleaseTargets() {
    for (auto*& target : s_targets) {
        if (target)
            target->Release();
        target = nullptr;
    }
}

// Overwrites the slots without releasing what they hold, so ReleaseTargets() must have run before
// any repeat call. The device is looked up afresh each time.
void CreateTargets() {
    Platform::IDirect3DDevice9* device = Dx9ContextGet(CONTEXT)->device;
    for (auto*& target : s_targets)
        device->CreateRenderTarget(TARGET_SIZE, TARGET_SIZE, Platform::D3DFMT_A8R8G8B8, Platform::D3DMULTISAMPLE_NONE,
                                   0, 0, &target, nullptr);
}

template <class T>
i32 Run(T record) {
    record.header = {u32(sizeof(T)), T::TYPE};
    return Dx9DdiEntry(CONTEXT, sizeof(T), &record);
}

void BM_Dx9Reset(benchmark::State& state) {
    Headless();
    static GrDdiCallbacks callbacks{};
    callbacks.DdiDeviceGetMode = GetMode;
    callbacks.DdiDeviceSetMode = SetMode;
    callbacks.DdiDeviceGetMetric = GetMetric;
    GrDdiCreateContext create{};
    create.callbacks.Set(&callbacks);
    GrDdiApplySettings apply{};
    apply.changeMask = DX9_SETTINGS_MODE;
    // The settings are applied after the context exists and before CreateTargets(), which needs
    // the context's device.
    if (Run(create) != DDI_OK || Run(apply) != DDI_OK) {
        state.SkipWithError("no Direct3D 9 stand-in");
        return;
    }
    Dx9ExtensionAdd(ReleaseTargets, CreateTargets);
    // The first set is made by hand; later ones come from the extension pair during each reset.
    CreateTargets();
    for (auto _ : state)
        benchmark::DoNotOptimize(Run(GrDdiReset{}));
    // The slots are filled in order and cleared before a reset, so a last slot in use shows that
    // the recreation ran through to the end.
    if (Dx9ContextGet(CONTEXT)->devLost || !s_targets[TARGETS - 1])
        state.SkipWithError("the reset failed");
    Run(GrDdiDestroyContext{});
}
BENCHMARK(BM_Dx9Reset)->Unit(benchmark::kMillisecond);

// ---- The anchor: a new EGL context with the same targets ----

void BM_EglContextRecreate(benchmark::State& state) {
    Headless();
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)) {
        state.SkipWithError("no EGL display");
        return;
    }
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    eglChooseConfig(display, configAttributes, &config, 1, &configs);
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    // Names belong to the current context and are replaced whenever make() runs.
    GLuint renderbuffers[TARGETS], framebuffers[TARGETS];
    auto make = [&] {
        // When no config matched, the context is asked for without one. It is then made current
        // without a surface, which is enough as rendering goes to framebuffer objects.
        EGLContext context = eglCreateContext(display, configs ? config : nullptr, EGL_NO_CONTEXT, contextAttributes);
        if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
            return EGLContext(EGL_NO_CONTEXT);
        glGenRenderbuffers(TARGETS, renderbuffers);
        glGenFramebuffers(TARGETS, framebuffers);
        for (u32 i = 0; i < TARGETS; ++i) {
            glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[i]);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, TARGET_SIZE, TARGET_SIZE);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[i]);
        }
        // Forces the creation work to complete inside the timed iteration.
        glFinish();
        return context;
    };
    auto drop = [&](EGLContext context) {
        // The objects are deleted while their context is still current. It is then unbound before
        // being destroyed, because EGL puts off destroying a context that is current.
        glDeleteFramebuffers(TARGETS, framebuffers);
        glDeleteRenderbuffers(TARGETS, renderbuffers);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
    };
    // Made outside the loop, so the first iteration has a live context to drop, like the reset's
    // live device.
    EGLContext context = make();
    if (context == EGL_NO_CONTEXT) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    for (auto _ : state) {
        drop(context);
        context = make();
    }
    drop(context);
}
BENCHMARK(BM_EglContextRecreate)->Unit(benchmark::kMillisecond);

}  // namespace
