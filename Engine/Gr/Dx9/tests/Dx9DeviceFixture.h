// A context with a headless device of the stand-in attached, the call log collected, and
// render-target textures the target commands reach through the texture access.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "Engine/Gr/Dx9/tests/Dx9TestFixture.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

struct DeviceShape {
    u32 width = 64, height = 64;
    bool depth = true;  // a D24S8 automatic depth buffer
    Platform::D3DMULTISAMPLE_TYPE multisample = Platform::D3DMULTISAMPLE_NONE;
};

// Render-target textures by id (0..15), A8R8G8B8, one level; sizeOverride stands in for a
// record whose size differs from its surface.
struct TestTextures {
    // Each entry owns a reference, which the fixture's TearDown releases.
    Platform::IDirect3DTexture9* textures[16] = {};
    bool zeroSize = false;
    i32 lookupResult[16] = {};  // a lookup that fails with this result and no surface
};
TestTextures s_textures;

// Stands in for the real texture lookup. A returned surface carries a reference that the caller
// must release. The outputs get defaults first, so an unknown id leaves a null surface and a zero
// size.
i32 TestGetSurface(IDx9::DxContext* context, i32 id, bool readable, bool renderTarget, u32* format, Coord2u* size,
                   Platform::IDirect3DSurface9** surface) {
    using namespace Platform;
    *surface = nullptr;
    *format = GR_FORMAT_ARGB_8888;
    *size = {0, 0};
    if (id < 0 || id >= 16 || !s_textures.textures[id])
        return DDI_ERR_NOT_SUPPORTED;
    // Checked only after the texture was found, so an injected result needs a texture at that id
    // to take effect.
    if (s_textures.lookupResult[id])
        return s_textures.lookupResult[id];
    D3DSURFACE_DESC desc{};
    s_textures.textures[id]->GetLevelDesc(0, &desc);
    *size = s_textures.zeroSize ? Coord2u{0, 0} : Coord2u{desc.Width, desc.Height};
    if (renderTarget && !(desc.Usage & D3DUSAGE_RENDERTARGET))
        return DDI_ERR_NOT_SUPPORTED;
    IDirect3DSurface9* level = nullptr;
    s_textures.textures[id]->GetSurfaceLevel(0, &level);
    // The level itself is handed out, and the reference from GetSurfaceLevel passes to the caller.
    if (!readable) {
        *surface = level;
        return DDI_OK;
    }
    // A default-pool render target cannot be locked for reading, so its pixels are copied into a
    // system-memory surface of the same size and format, as GetRenderTargetData requires.
    context->device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, surface,
                                                 nullptr);
    HRESULT result = context->device->GetRenderTargetData(level, *surface);
    // Only the copy goes to the caller, so the reference to the level is dropped here.
    level->Release();
    return result == D3D_OK ? DDI_OK : DDI_ERR_UNKNOWN_COMMAND;
}

// Reports the real size even when zeroSize is set or a lookup result is injected; those affect
// TestGetSurface only.
bool TestGetDims(IDx9::DxContext*, i32 id, Coord2u* size) {
    if (id < 0 || id >= 16 || !s_textures.textures[id])
        return false;
    Platform::D3DSURFACE_DESC desc{};
    s_textures.textures[id]->GetLevelDesc(0, &desc);
    *size = {desc.Width, desc.Height};
    return true;
}

class Dx9DeviceFixture : public Dx9Test {
protected:
    void SetUp() override {
        Dx9Test::SetUp();
        // The accessor returns a reference to the global table, so the old entries are saved by
        // value and put back in TearDown. The context has no device until a test calls Attach.
        m_access = Dx9TextureAccessGet();
        Dx9TextureAccessGet() = {TestGetSurface, TestGetDims};
        ASSERT_EQ(Buffer().Add(CreateContext()).Run(1), DDI_OK);
        context = Dx9ContextGet(1);
    }

    void TearDown() override {
        using namespace Platform;
        // An open scene has to end while the device is still there, before the base class tears
        // down.
        if (context->inScene)
            context->device->EndScene();
        // Goes through the addresses of the context's own fields, so each is cleared after its
        // release and cannot be released twice.
        for (IDirect3DSurface9** surface : {&context->backBufferSurface, &context->depthSurface,
                                            &context->largeDepthSurface, &context->readbackSurface}) {
            if (*surface)
                (*surface)->Release();
            *surface = nullptr;
        }
        for (IDirect3DTexture9*& texture : s_textures.textures) {
            if (texture)
                texture->Release();
            texture = nullptr;
        }
        // The textures and switches are globals, so one test's settings would otherwise carry over
        // into the next.
        s_textures.zeroSize = false;
        std::fill(std::begin(s_textures.lookupResult), std::end(s_textures.lookupResult), 0);
        Dx9TextureAccessGet() = m_access;
        Dx9Test::TearDown();
    }

    // Attaches a device as the device side would, and starts collecting calls.
    void Attach(const DeviceShape& shape = {}) {
        using namespace Platform;
        D3DPRESENT_PARAMETERS params = {};
        params.BackBufferWidth = shape.width;
        params.BackBufferHeight = shape.height;
        params.BackBufferFormat = D3DFMT_A8R8G8B8;
        params.MultiSampleType = shape.multisample;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.Windowed = 1;
        params.EnableAutoDepthStencil = shape.depth;
        params.AutoDepthStencilFormat = D3DFMT_D24S8;
        ASSERT_EQ(Dx9D3dGet()->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params,
                                            &context->device),
                  D3D_OK);
        context->depthFormat = D3DFMT_D24S8;
        // D24S8 is the only depth format used here, so there is a stencil exactly when there is a
        // depth buffer.
        context->hasStencil = shape.depth;
        // Collecting starts after the device exists, so its creation does not appear in the
        // counted calls.
        D3d9SetCallLog(CollectCall, nullptr);
        s_calls.clear();
    }

    // A render-target texture (or a plain one) at id.
    void AddTexture(i32 id, u32 width, u32 height, bool renderTarget = true) {
        using namespace Platform;
        // Direct3D 9 allows render targets only in the default pool; a plain texture goes into the
        // managed pool. The id must be 0 to 15 and its entry empty, or the old reference would be
        // lost.
        ASSERT_EQ(context->device->CreateTexture(width, height, 1, renderTarget ? DWORD(D3DUSAGE_RENDERTARGET) : 0,
                                                 D3DFMT_A8R8G8B8, renderTarget ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED,
                                                 &s_textures.textures[id], nullptr),
                  D3D_OK);
    }

    IDx9::DxContext* context = nullptr;
    Dx9TextureAccess m_access{};
};

}  // namespace
