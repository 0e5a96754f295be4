// 10000 draws of a small textured quad with unchanged states on the headless Direct3D 9
// device, beside a hand-written GL loop that issues only the draw calls with the program,
// vertex array and textures the device left bound. Both wait for GL after the batch.
// Counters: wall time and GL calls per draw.
#include "Platform/D3d9/D3d9Internal.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace Platform;

namespace {

constexpr int DRAWS = 10000;

struct Vertex {
    float x, y, z, rhw;
    float u, v;
};
constexpr DWORD FVF = D3DFVF_XYZRHW | D3DFVF_TEX1;
const Vertex s_quad[4] = {{0, 0, 0, 1, 0, 0}, {4, 0, 0, 1, 1, 0}, {0, 4, 0, 1, 0, 1}, {4, 4, 0, 1, 1, 1}};

// A headless device with a 2 x 2 texture and the quad in a vertex buffer, drawn once.
struct Scene {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DTexture9* texture = nullptr;
    IDirect3DVertexBuffer9* buffer = nullptr;

    bool Init() {
        setenv("EGL_PLATFORM", "surfaceless", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        if (!d3d)
            return false;
        D3DPRESENT_PARAMETERS params = {};
        params.BackBufferWidth = params.BackBufferHeight = 64;
        params.BackBufferFormat = D3DFMT_A8R8G8B8;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.Windowed = 1;
        if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &params, &device) != D3D_OK)
            return false;
        if (device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr) != D3D_OK ||
            device->CreateVertexBuffer(sizeof(s_quad), D3DUSAGE_WRITEONLY, FVF, D3DPOOL_MANAGED, &buffer, nullptr) !=
                D3D_OK)
            return false;
        D3DLOCKED_RECT locked;
        if (texture->LockRect(0, &locked, nullptr, 0) != D3D_OK)
            return false;
        for (int y = 0; y < 2; ++y)
            memset(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, 0x80 + y * 0x40, 8);
        texture->UnlockRect(0);
        void* data = nullptr;
        if (buffer->Lock(0, 0, &data, 0) != D3D_OK)
            return false;
        memcpy(data, s_quad, sizeof(s_quad));
        buffer->Unlock();
        device->SetTexture(0, texture);
        device->SetFVF(FVF);
        device->SetStreamSource(0, buffer, 0, sizeof(Vertex));
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2) == D3D_OK;
    }

    ~Scene() {
        if (buffer)
            buffer->Release();
        if (texture)
            texture->Release();
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
    }
};

void Report(benchmark::State& state, uint64_t glCalls) {
    double draws = double(state.iterations()) * DRAWS;
    // Seconds of wall time per draw, GL's work included.
    state.counters["time_per_draw"] =
        benchmark::Counter(draws, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["gl_calls_per_draw"] = double(glCalls) / draws;
}

void BM_D3d9UnchangedDraws(benchmark::State& state) {
    Scene scene;
    if (!scene.Init()) {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    uint64_t calls = 0;
    for (auto _ : state) {
        uint64_t before = D3d9GlCallCount(scene.device);
        for (int i = 0; i < DRAWS; ++i)
            scene.device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        calls += D3d9GlCallCount(scene.device) - before;
        glFinish();
    }
    Report(state, calls);
}
BENCHMARK(BM_D3d9UnchangedDraws)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlDrawsSameProgram(benchmark::State& state) {
    Scene scene;
    if (!scene.Init() || !D3d9BindForDrawing(scene.device)) {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < DRAWS; ++i)
            glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, 1);
        glFinish();
    }
    Report(state, uint64_t(state.iterations()) * DRAWS);
}
BENCHMARK(BM_GlDrawsSameProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
