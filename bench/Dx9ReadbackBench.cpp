// Read-back of a 1280 x 720 back buffer through the back end's READ_COLOR_BUFFER (end of
// scene, GetRenderTargetData into the kept system-memory surface, lock, and the copy
// function) beside a plain glReadPixels of an RGBA8 image into client memory on an EGL
// context of its own. The back end's pixels land in client memory (the read-back surface)
// before the copy function runs: argument 0 gives it a copy function that only looks at
// the first pixel, which is the anchor's work; argument 1 one that copies every row into
// the caller's buffer, as the graphics core's does. Real time per read-back in ms; the
// counter "bytes_per_second" gives the throughput. Goal: argument 0 at least 0.8 x the
// anchor's throughput (ratio of times at most 1.25).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Engine/Gr/Dx9/Dx9Internal.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Platform/D3d9/D3d9Internal.h"
#include "bench/BenchEglTarget.h"
#include "bench/BenchRatio.h"

using namespace Platform;

namespace {

constexpr u32 WIDTH = 1280, HEIGHT = 720;
constexpr u32 CONTEXT = 1;

void Headless() {
    setenv("EGL_PLATFORM", "surfaceless", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    unsetenv("DISPLAY");
}

void SetThroughput(benchmark::State& state) {
    state.SetBytesProcessed(i64(state.iterations()) * WIDTH * HEIGHT * 4);
}

// The core's side of a read-back: tightly packed rows into the destination.
void CopyRows(void* dest, u32, const Coord2u*, const void* source, u32, const Coord2u* dims, u32 pitch) {
    if (!source)
        return;
    for (u32 y = 0; y < dims->y; ++y)
        memcpy(static_cast<u8*>(dest) + size_t(y) * dims->x * 4, static_cast<const u8*>(source) + size_t(y) * pitch,
               size_t(dims->x) * 4);
}

void LookAtFirstPixel(void* dest, u32, const Coord2u*, const void* source, u32, const Coord2u*, u32) {
    if (source)
        memcpy(dest, source, 4);
}

void BM_Dx9ReadColorBuffer(benchmark::State& state) {
    Headless();
    static const GrDdiCallbacks callbacks{};
    GrDdiCreateContext create{};
    create.header = {sizeof(create), DDI_CMD_CREATE_CONTEXT};
    create.callbacks.Set(&callbacks);
    if (Dx9DdiEntry(CONTEXT, sizeof(create), &create) != DDI_OK) {
        state.SkipWithError("no Direct3D 9 stand-in");
        return;
    }
    IDx9::DxContext* context = Dx9ContextGet(CONTEXT);
    D3DPRESENT_PARAMETERS params = {};
    params.BackBufferWidth = WIDTH;
    params.BackBufferHeight = HEIGHT;
    params.BackBufferFormat = D3DFMT_A8R8G8B8;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = 1;
    if (Dx9D3dGet()->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &params, &context->device) != D3D_OK) {
        state.SkipWithError("CreateDevice failed");
        return;
    }
    std::vector<u8> pixels(size_t(WIDTH) * HEIGHT * 4);
    GrDdiClear clear{{sizeof(GrDdiClear), DDI_CMD_CLEAR}, CLEAR_COLOR, 0xFF336699};
    GrDdiReadColorBuffer read{};
    read.header = {sizeof(read), DDI_CMD_READ_COLOR_BUFFER};
    read.copy.Set(state.range(0) ? reinterpret_cast<const void*>(&CopyRows)
                                 : reinterpret_cast<const void*>(&LookAtFirstPixel));
    read.destFormat = GR_FORMAT_ARGB_8888;
    read.destWidth = WIDTH;
    read.destHeight = HEIGHT;
    read.destBits.Set(pixels.data());
    Dx9DdiEntry(CONTEXT, sizeof(clear), &clear);
    for (auto _ : state)
        benchmark::DoNotOptimize(Dx9DdiEntry(CONTEXT, sizeof(read), &read));
    SetThroughput(state);
    for (IDirect3DSurface9** surface : {&context->backBufferSurface, &context->depthSurface, &context->readbackSurface}) {
        if (*surface)
            (*surface)->Release();
        *surface = nullptr;
    }
    GrDdiDestroyContext destroy{{sizeof(destroy), DDI_CMD_DESTROY_CONTEXT}};
    Dx9DdiEntry(CONTEXT, sizeof(destroy), &destroy);
}
BENCHMARK(BM_Dx9ReadColorBuffer)->Arg(0)->Arg(1)->MinWarmUpTime(0.3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainGlReadPixels(benchmark::State& state) {
    BenchEglTarget gl(WIDTH, HEIGHT);
    if (!gl.ok()) {
        state.SkipWithError("no EGL context");
        return;
    }
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    std::vector<u8> pixels(size_t(WIDTH) * HEIGHT * 4);
    for (auto _ : state) {
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    SetThroughput(state);
}
BENCHMARK(BM_PlainGlReadPixels)->MinWarmUpTime(0.3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_Dx9ReadColorBuffer/0/min_warmup_time:0.300/real_time",
                                        "BM_PlainGlReadPixels/min_warmup_time:0.300/real_time"},
                                       {"BM_Dx9ReadColorBuffer/1/min_warmup_time:0.300/real_time",
                                        "BM_PlainGlReadPixels/min_warmup_time:0.300/real_time"}});
}
