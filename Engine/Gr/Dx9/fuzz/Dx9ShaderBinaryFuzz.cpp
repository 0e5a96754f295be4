// A compiled material image from outside: its DX9S chunk read as the material loader
// does, then made into a precompiled shader object against a device that answers every
// call, with every pass of every effect applied through the state shadow. No input may
// reach an assertion, and every shader reference the object takes is given back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "Engine/Gr/Dx9/Dx9ShaderMaterial.h"
#include "Engine/Gr/GrDdi.h"

namespace {

using namespace Platform;

// Accepts everything and draws nothing.
class CNullDevice final : public IDirect3DDevice9 {
public:
    // The one instance is a static object, so the count is fixed: Release cannot reach zero and
    // nothing deletes the device, however often a caller takes or drops it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Here and in the methods below, return {} yields a zero HRESULT, which is D3D_OK. Success is
    // reported without an output parameter being written, so a caller sees in it whatever it put
    // there beforehand.
    HRESULT TestCooperativeLevel() override { return {}; }
    HRESULT Reset(D3DPRESENT_PARAMETERS* params) override { return {}; }
    HRESULT BeginScene() override { return {}; }
    HRESULT EndScene() override { return {}; }
    HRESULT Present(const RECT* source, const RECT* dest, HWND overrideWindow, const void* dirtyRegion) override { return {}; }
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override { return {}; }
    HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override { return {}; }
    HRESULT EvictManagedResources() override { return {}; }
    HRESULT SetDialogBoxMode(BOOL enable) override { return {}; }
    void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) override {}
    void GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) override {}
    HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override { return {}; }
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL lockable, IDirect3DSurface9** surface, void* shared) override { return {}; }
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard, IDirect3DSurface9** surface, void* shared) override { return {}; }
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** surface, void* shared) override { return {}; }
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) override { return {}; }
    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest, const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override { return {}; }
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override { return {}; }
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override { return {}; }
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override { return {}; }
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override { return {}; }
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override { return {}; }
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override { return {}; }
    HRESULT GetViewport(D3DVIEWPORT9* viewport) override { return {}; }
    HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override { return {}; }
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture, void* shared) override { return {}; }
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DCubeTexture9** texture, void* shared) override { return {}; }
    HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override { return {}; }
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override { return {}; }
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer, void* shared) override { return {}; }
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer, void* shared) override { return {}; }
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration) override { return {}; }
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override { return {}; }
    HRESULT SetFVF(DWORD fvf) override { return {}; }
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override { return {}; }
    HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override { return {}; }
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override { return {}; }
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override { return {}; }
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override { return {}; }
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override { return {}; }
    HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override { return {}; }
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override { return {}; }
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override { return {}; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override { return {}; }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override { return {}; }
    HRESULT SetClipPlane(DWORD index, const float* plane) override { return {}; }
    HRESULT GetClipPlane(DWORD index, float* plane) override { return {}; }
    HRESULT SetMaterial(const D3DMATERIAL9* material) override { return {}; }
    HRESULT GetMaterial(D3DMATERIAL9* material) override { return {}; }
    HRESULT SetScissorRect(const RECT* rect) override { return {}; }
    HRESULT GetScissorRect(RECT* rect) override { return {}; }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override { return {}; }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t baseVertex, UINT minIndex, UINT vertexCount, UINT startIndex, UINT primitiveCount) override { return {}; }
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride) override { return {}; }
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitiveCount, const void* indices, D3DFORMAT indexFormat, const void* vertices, UINT stride) override { return {}; }
    // Both create calls ignore the byte code and leave *shader as the caller set it, so malformed
    // code in the chunk is not turned down at this point.
    HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override { return {}; }
    HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override { return {}; }
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override { return {}; }
    HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override { return {}; }
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override { return {}; }
    HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override { return {}; }
    HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override { return {}; }
    HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override { return {}; }
    HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override { return {}; }
    HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override { return {}; }
    HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override { return {}; }
    HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override { return {}; }
};

// Shared by the contexts of all inputs. It holds no state, so one run cannot affect the next
// through it.
CNullDevice s_device;
// References taken less references given back. It is not reset between inputs, which works because
// Run ends the process unless it is back at zero.
int s_references;
// Borrowed from the pack while the chunk is locked; BinaryData hands it out, so it must be set
// before Run.
const CmatDx9Material* s_chunk;

// The id is the count before the increment: two adds give 0 and 1. After one release the next add
// gives 1 again, so ids are not unique, which is harmless here because the other two hooks ignore
// them.
i32 AddShader(IDx9::DxContext*, const CmatDx9Shader*) { return s_references++; }
// Only the number of releases is tracked. A release of the wrong id goes unnoticed as long as the
// totals agree.
void ReleaseShader(IDx9::DxContext*, i32) { --s_references; }
// Each id gets the same answer: an empty constant list and the same shader pointer.
IDirect3DPixelShader9* PixelShader(IDx9::DxContext*, i32, const DxShaderConstant** list, u32* count) {
    *list = nullptr;
    *count = 0;
    // The cast only makes a non-null token out of an address at hand. The device is not a pixel
    // shader, so no method may be called through this pointer; SetPixelShader above merely ignores
    // it.
    return reinterpret_cast<IDirect3DPixelShader9*>(&s_device);  // never used by the null device
}
// Whatever ids are asked for, the answer is the chunk of the current input with no shader flags.
// Only a pointer is returned, without a length.
const void* BinaryData(i32, u32, u32, u32* shaderFlags) {
    *shaderFlags = 0;
    return s_chunk;
}
// Answers 1 for each metric asked about, not just the one for filtering.
i32 Metric(u32, u32, u32* value) {
    *value = 1;  // anisotropic filtering widens every sampler block
    return 1;
}

// Repeated for each input that has a chunk; it stores the same pointers each time, so repetition
// changes nothing. It has to come before Run, whose shader object gets the chunk and its shader
// references through these functions.
void Install() {
    // Value-initialised, so the callbacks not assigned below are null.
    GrDdiCallbacks callbacks{};
    callbacks.DdiShaderGetBinaryData = BinaryData;
    callbacks.DdiDeviceGetMetric = Metric;
    Dx9CallbacksSet(callbacks);
    // Bound by reference: the assignments below change the hook table itself, and hooks not named
    // here keep their values.
    Dx9ShaderHooks& hooks = Dx9ShaderHooksGet();
    hooks.addShader = AddShader;
    hooks.releaseShader = ReleaseShader;
    hooks.pixelShader = PixelShader;
}

// Makes a shader object for the chunk and applies every pass of every effect.
void Run(u32 shaderMetric) {
    // Placement new on storage from MemAlloc, so the end of this function must call the destructor
    // and MemFree itself; a plain delete would not match.
    IDx9::DxContext* context = new (MemAlloc(sizeof(IDx9::DxContext), true, __FILE__, __LINE__)) IDx9::DxContext();
    context->device = &s_device;
    // Direct3D version words: the high half marks a pixel (0xFFFF) or vertex (0xFFFE) shader and
    // the low half holds major and minor version, so 0x0300 is 3.0 for both.
    context->adapter.pixelShaderVersion = 0xFFFF0300;
    context->adapter.vertexShaderVersion = 0xFFFE0300;
    context->adapter.maxVertexShaderConst = 256;
    context->adapter.maxTextureStages = 8;
    context->shaderMetric = shaderMetric;
    IDx9::CDxShader* shader = Dx9ShaderBinaryCreate(context, 0);
    IDx9::DxPassOutputs outputs;
    IDx9::DxPassInfo info;
    // Pass and effect indices stay below GetPassCount and CMAT_SHADER_EFFECTS, so what is tested
    // is the chunk's content, not out-of-range arguments. A shader without passes skips the loop
    // and still goes through the clean-up.
    for (u32 pass = 0; pass < shader->GetPassCount(); ++pass) {
        for (u32 effect = 0; effect < CMAT_SHADER_EFFECTS; ++effect) {
            shader->GetPassInfo(pass, effect, &info);
            shader->ApplyPass(pass, effect, &outputs);
        }
    }
    // Has to precede the check of s_references, since the object gives its references back when it
    // goes, and the end of the context, which ReleaseShader receives as an argument.
    delete shader;
    // Every state the chunk set can be left again.
    const u32 none[2] = {0, 0};
    // The object is already gone, but context and device must still be alive, because the states
    // are set through them.
    Dx9ShaderSetRenderStates(context, 2, none);
    for (u32 sampler = 0; sampler < SHADER_SAMPLER_COUNT; ++sampler)
        Dx9ShaderSetSamplerStates(context, sampler, 1, none);
    // Destructor first, then the storage, in reverse of the allocation above.
    context->~DxContext();
    MemFree(context);
    // Catches both directions: three adds and two releases leave 1, a release too many leaves -1.
    // Aborting is what makes the fuzzing engine record the input as a failure.
    if (s_references)
        abort();
}

}  // namespace

// Entry point that libFuzzer calls once per input, within one process. Inputs that are no pack
// file, or have no DX9S chunk, end early with 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The size is tested first, so the casts to u32 here and below lose nothing: the largest size
    // let through is 16,777,215 bytes.
    if (size > 0xFFFFFF || !PackFileGetType(static_cast<u32>(size), data))
        return 0;
    IPackFile* pack = PackFileCreateFromMemory(0, static_cast<u32>(size), data);
    // Upgrading comes before the lock, so the pointer taken below refers to the pack as the
    // upgrade left it.
    CmatFileUpgrade(pack, u"fuzz.cmat2");
    s_chunk = static_cast<const CmatDx9Material*>(CmatLockChunk(pack, u"fuzz.cmat2", CMAT_CHUNK_DX9S));
    if (s_chunk) {
        Install();
        // Derives a metric from 1 to 3 from the input alone, so a failing input fails again when
        // replayed: size 100 gives 100 % 3 = 1 and so metric 2.
        Run(1 + u32(size % 3));
        // Only after Run, which reads the chunk through s_chunk.
        pack->UnlockChunk(CMAT_CHUNK_DX9S);
    }
    // Reached with or without a chunk, so each pack created above is released once.
    pack->Release();
    return 0;
}
