// 10000 draws of a small quad with unchanged states on the headless Direct3D 9 device,
// by what draws them: arg 0 the fixed-function program, 1 a vs_2_0 + ps_2_0 pair, 2 the
// vertex shader with the fixed-function pixel stages, 3 the fixed-function vertex stage
// with the pixel shader. Each batch waits for GL. Counters: wall time and GL
// calls per draw; a shader draw should cost what a fixed-function one does.
#include "Platform/D3d9/D3d9Internal.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"
#include "Platform/D3d9/tests/D3d9TestDevice.h"

#include <benchmark/benchmark.h>

using namespace Platform;

namespace {

// Scene::Init creates every object whatever the arg, binds the chosen shaders and draws once, so
// the four runs differ only in what is bound. The timed loop then repeats that same draw with no
// state call in between. The GL call count is read before and after each batch, ahead of glFinish,
// and the sum is divided by the total number of draws. Scene's destructor cleans up after both a
// full and a partial Init.
constexpr int DRAWS = 10000;

// Each vertex is 32 bytes, a position and then a texture coordinate at byte 16, as s_elements
// declares. The quad spans -1 to -0.9 of a range of 2, a twentieth of the target each way, so
// little time goes into filling pixels.
const float s_quad[4][8] = {{-1, 1, 0.5f, 1, 0, 0, 0, 1}, {-0.9f, 1, 0.5f, 1, 1, 0, 0, 1},
                            {-1, 0.9f, 0.5f, 1, 0, 1, 0, 1}, {-0.9f, 0.9f, 0.5f, 1, 1, 1, 0, 1}};
const D3DVERTEXELEMENT9 s_elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                        D3DDECL_END()};
// The pixel shader reads only t0; oD0 is there to give the fixed-function pixel stages a diffuse
// colour when arg 2 runs them.
const char* const s_vertex = "vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmul oT0, v1, c0\nmov oD0, c1\n";
const char* const s_pixel = "ps_2_0\ndcl t0\nmul r0, t0, c0\nmov oC0, r0\n";

struct Scene {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DVertexBuffer9* buffer = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;

    // Returns false at the first step that fails, leaving later pointers null for the destructor
    // to skip.
    bool Init(int which) {
        D3d9TestHeadless();
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        if (!d3d || !(device = D3d9TestDevice(d3d, 64)))
            return false;
        std::vector<uint32_t> vw, pw;
        std::string error;
        void* data = nullptr;
        if (!ShaderTokenAssemble(s_vertex, &vw, &error) || !ShaderTokenAssemble(s_pixel, &pw, &error) ||
            device->CreateVertexShader(vw.data(), &vs) != D3D_OK || device->CreatePixelShader(pw.data(), &ps) != D3D_OK ||
            device->CreateVertexDeclaration(s_elements, &declaration) != D3D_OK ||
            device->CreateVertexBuffer(sizeof(s_quad), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &buffer, nullptr) !=
                D3D_OK ||
            buffer->Lock(0, 0, &data, 0) != D3D_OK)
            return false;
        memcpy(data, s_quad, sizeof(s_quad));
        buffer->Unlock();
        const float constants[2][4] = {{1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}};
        // The vertex shader reads c0 and c1, so two registers are set; the pixel shader reads only
        // c0.
        device->SetVertexShaderConstantF(0, &constants[0][0], 2);
        device->SetPixelShaderConstantF(0, &constants[0][0], 1);
        device->SetVertexShader(which == 1 || which == 2 ? vs : nullptr);
        device->SetPixelShader(which == 1 || which == 3 ? ps : nullptr);
        device->SetVertexDeclaration(declaration);
        device->SetStreamSource(0, buffer, 0, sizeof(s_quad[0]));
        // This draw keeps first-use work out of the timing and turns a failing draw into a failed
        // Init.
        return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2) == D3D_OK;
    }

    ~Scene() {
        if (device) {
            device->SetVertexShader(nullptr);
            device->SetPixelShader(nullptr);
        }
        auto release = [](auto* object) {
            if (object)
                object->Release();
        };
        release(vs);
        release(ps);
        release(declaration);
        release(buffer);
        // The device goes after the objects made from it and before the d3d object that made it.
        release(device);
        release(d3d);
    }
};

void BM_D3d9ShaderDraws(benchmark::State& state) {
    Scene scene;
    if (!scene.Init(int(state.range(0)))) {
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
    double draws = double(state.iterations()) * DRAWS;
    // A rate, inverted, gives seconds per draw: 5 iterations in 0.1 s are 50000 draws, or 500000
    // per second, shown as 2 microseconds.
    state.counters["time_per_draw"] =
        benchmark::Counter(draws, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["gl_calls_per_draw"] = double(calls) / draws;
}
BENCHMARK(BM_D3d9ShaderDraws)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
