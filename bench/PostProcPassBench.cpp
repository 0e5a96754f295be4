// CPU cost of one post-processing pass on the built-in back end, headless: the invert
// pass from one surface into two others in turn, so that every pass binds its target,
// sets its constants by role, draws its model and flushes. The surfaces are small
// (64 x 48) so that the time is the CPU's, not the rasteriser's. Anchor: the same
// full-screen draw issued directly on the Direct3D 9 stand-in (render target, shaders,
// texture, constants, one indexed draw). Goal: ours within 3 times the anchor.
#include <cstring>

#include "Engine/Gr/Materials/tests/GrMaterialImageReader.h"
#include "Engine/PostProc/PostProc.h"
#include "Engine/PostProc/PostProcImages.h"
#include "Engine/PostProc/tests/PostProcHeadless.h"
#include "bench/BenchRatio.h"
#include "bench/D3d9BenchGlsl.h"

using namespace Platform;

namespace {

// Both benchmarks draw the invert pass once an iteration, alternating between two destinations so
// that the render target changes every time. One goes through the PostProc calls; the other sets
// every piece of Direct3D state itself. Setup, a check that drawing is possible and cleanup stay
// outside the timed loops. The main function compares the two as a pair.
constexpr u32 WIDTH = 64, HEIGHT = 48;

void BM_PostProcInvertPass(benchmark::State& state) {
    HGrDevice device = PostProcHeadlessDevice(WIDTH, HEIGHT);
    if (!device) {
        state.SkipWithError("no device");
        return;
    }
    const u32 A = POST_SURFACE_RT_SCREEN_A, B = POST_SURFACE_RT_SCREEN_B, C = POST_SURFACE_RT_REFLECTIONS;
    PostProcCreate(1u << A | 1u << B | 1u << C);
    // One untimed pass proves that the draw works, because the loop ignores the return values.
    if (!PostProcBegin() || !PostProcClear(A, 1, 0xFF204080) || !PostProcInvert(A, B, 1)) {
        state.SkipWithError("the pass cannot be drawn");
        return;
    }
    // The first timed pass makes n 1 and goes to C, the next to B. The untimed pass wrote to B, so
    // even the first timed one changes target.
    u32 n = 0;
    for (auto _ : state)
        PostProcInvert(A, ++n & 1 ? C : B, 1);
    PostProcEnd();
    PostProcDestroy();
    PostProcHeadlessClose(device);
}
// Without UseRealTime the result is the CPU time of the benchmark's thread, and the name gets no
// suffix.
BENCHMARK(BM_PostProcInvertPass)->Unit(benchmark::kMicrosecond);

void BM_D3d9InvertDraw(benchmark::State& state) {
    BenchD3d9Device d3d(64);
    IDirect3DDevice9* device = d3d.device;
    CGrMaterialImageReader reader(POST_IMAGE_INVERT);
    const CmatDx9Effect* effect = reader.Valid() ? reader.BaseEffect("medium_base") : nullptr;
    if (!device || !effect) {
        state.SkipWithError("no device or no invert material");
        return;
    }
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    IDirect3DTexture9* textures[3] = {};
    IDirect3DSurface9* targets[2] = {};
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    device->CreateVertexShader(reinterpret_cast<const DWORD*>(reader.Shader(effect->vertexShader)->shader), &vs);
    device->CreatePixelShader(reinterpret_cast<const DWORD*>(reader.Shader(effect->pixelShader)->shader), &ps);
    // Texture 0 is the source and the other two are destinations. Direct3D 9 allows render-target
    // textures only in the default pool.
    for (IDirect3DTexture9*& texture : textures)
        device->CreateTexture(WIDTH, HEIGHT, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &texture,
                              nullptr);
    // A texture that failed to create leaves its surface null, which the check below catches.
    // GetSurfaceLevel adds a reference, so the surfaces are released separately from their
    // textures.
    for (int i = 0; i < 2; ++i)
        if (textures[i + 1])
            textures[i + 1]->GetSurfaceLevel(0, &targets[i]);
    const float quad[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // The two triangles share the diagonal between corners 1 and 2 and wind the same way.
    const u16 order[6] = {0, 1, 2, 2, 1, 3};
    device->CreateVertexBuffer(sizeof(quad), D3DUSAGE_WRITEONLY, D3DFVF_XYZ, D3DPOOL_DEFAULT, &vertices, nullptr);
    device->CreateIndexBuffer(sizeof(order), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices, nullptr);
    void* at = nullptr;
    // The lock stands last so that it runs only when the vertex buffer exists, and at is valid
    // once the check has passed.
    if (!vs || !ps || !textures[0] || !targets[0] || !targets[1] || !vertices || !indices ||
        vertices->Lock(0, 0, &at, 0) != D3D_OK) {
        state.SkipWithError("the draw cannot be set up");
        return;
    }
    memcpy(at, quad, sizeof(quad));
    vertices->Unlock();
    indices->Lock(0, 0, &at, 0);
    memcpy(at, order, sizeof(order));
    indices->Unlock();

    const float texel[4] = {1.0f / WIDTH, 1.0f / HEIGHT, 0, 0};
    const float scale[4] = {1, 1, 1, 1};
    u32 n = 0;
    // Everything is set again in each iteration, though most of it does not change, so that the
    // anchor pays for the full setup of a pass.
    for (auto _ : state) {
        // The index runs 1, 0, 1, 0, so no two draws in a row share a target.
        device->SetRenderTarget(0, targets[++n & 1]);
        device->SetVertexShader(vs);
        device->SetPixelShader(ps);
        device->SetTexture(0, textures[0]);
        reader.ForEachSamplerState(*effect, 0, [&](u32 s, u32 value) {
            device->SetSamplerState(0, D3DSAMPLERSTATETYPE(s), value);
        });
        device->SetRenderState(D3DRS_ZENABLE, 0);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetVertexShaderConstantF(0, texel, 1);
        device->SetPixelShaderConstantF(0, scale, 1);
        device->SetFVF(D3DFVF_XYZ);
        device->SetStreamSource(0, vertices, 0, sizeof(quad[0]));
        device->SetIndices(indices);
        device->BeginScene();
        // The arguments describe 4 vertices and 2 triangles, which use all 6 indices.
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
        device->EndScene();
    }
    // Bound objects are referenced by the device, so they are detached before the releases below.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetTexture(0, nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    // Render target 0 cannot be set to null in Direct3D 9. Putting the back buffer there makes the
    // device let go of the last destination. GetBackBuffer adds a reference, hence the release.
    IDirect3DSurface9* backBuffer = nullptr;
    if (device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer) == D3D_OK) {
        device->SetRenderTarget(0, backBuffer);
        backBuffer->Release();
    }
    for (IDirect3DSurface9* target : targets)
        target->Release();
    for (IDirect3DTexture9* texture : textures)
        texture->Release();
    vertices->Release();
    indices->Release();
    vs->Release();
    ps->Release();
}
BENCHMARK(BM_D3d9InvertDraw)->Unit(benchmark::kMicrosecond);

}  // namespace

// These names have no /real_time suffix because both benchmarks are registered without
// UseRealTime.
int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_PostProcInvertPass", "BM_D3d9InvertDraw"}});
}
