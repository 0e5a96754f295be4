// Frames per second of clear + present on the headless Direct3D 9 device, beside a plain
// EGL/GL loop that does the same work: clear an offscreen image and blit it, flipped,
// into a second one standing in for the window. Both wait for GL at each frame's end.
#include "Platform/D3d9/D3d9Internal.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace Platform;

namespace {

// Times a frame through the device's Clear and Present, and through raw GL calls in a context of
// its own, at the same two sizes. Both benchmarks call Headless before their first Direct3D or EGL
// call, because Mesa reads these variables when it sets up its display and driver. Setup and
// teardown stay outside the timed loops, and both report their iteration count as a rate named
// fps.
void Headless() {
    setenv("EGL_PLATFORM", "surfaceless", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}

void BM_D3d9ClearPresent(benchmark::State& state) {
    Headless();
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    D3DPRESENT_PARAMETERS params = {};
    params.BackBufferWidth = UINT(state.range(0));
    params.BackBufferHeight = UINT(state.range(1));
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = 1;
    IDirect3DDevice9* device = nullptr;
    if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &params, &device) != D3D_OK) {
        state.SkipWithError("CreateDevice failed");
        d3d->Release();
        return;
    }
    D3DCOLOR color = 0;
    for (auto _ : state) {
        // The step gives each frame a new colour. The sum first carries into the top byte on frame
        // 255, but the OR holds alpha at 0xFF.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000 | (color += 0x010203), 1.0f, 0);
        device->Present(nullptr, nullptr, nullptr, nullptr);
        glFinish();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    device->Release();
    d3d->Release();
}

// Returns the texture and leaves its framebuffer bound; the caller deletes both.
GLuint Image(GLenum format, GLsizei width, GLsizei height, GLuint* framebuffer) {
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Only level 0 is allocated, and under the default maximum level the texture would count as
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    return texture;
}

void BM_PlainGlClearBlit(benchmark::State& state) {
    Headless();
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext context = EGL_NO_CONTEXT;
    // eglBindAPI has to come before eglCreateContext: the default API is OpenGL ES, while the
    // attributes ask for a desktop 3.3 core profile.
    if (eglInitialize(display, nullptr, nullptr) && eglBindAPI(EGL_OPENGL_API))
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        state.SkipWithError("no EGL context");
        return;
    }
    GLsizei width = GLsizei(state.range(0)), height = GLsizei(state.range(1));
    GLuint backFbo, windowFbo;
    // The formats the device uses: an X8R8G8B8 back buffer, an 8-bit RGBA window.
    GLuint back = Image(GL_RGB8, width, height, &backFbo), window = Image(GL_RGBA8, width, height, &windowFbo);
    GLuint color = 0;
    for (auto _ : state) {
        color += 0x010203;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, backFbo);
        glClearColor(float(color >> 16 & 0xFF) / 255.0f, float(color >> 8 & 0xFF) / 255.0f,
                     float(color & 0xFF) / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, backFbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, windowFbo);
        // The destination's y runs from height down to 0, which turns the image over: at 720 rows,
        // source row 0 lands in row 719.
        glBlitFramebuffer(0, 0, width, height, 0, height, width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glFlush();
        glFinish();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    GLuint framebuffers[] = {backFbo, windowFbo}, textures[] = {back, window};
    glDeleteFramebuffers(2, framebuffers);
    glDeleteTextures(2, textures);
    // A context that is still current is not destroyed until it is released, so it is unbound
    // first.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
}

}  // namespace

// Wall time is used because the calling thread's CPU time leaves out rendering done on other
// threads; the fps rate is taken over the same clock.
BENCHMARK(BM_D3d9ClearPresent)->Args({64, 64})->Args({1280, 720})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainGlClearBlit)->Args({64, 64})->Args({1280, 720})->Unit(benchmark::kMicrosecond)->UseRealTime();
