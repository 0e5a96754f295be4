// Where drawing goes and how it comes back: render targets with their depth buffer, the
// viewport, clears, copies into textures and the read-back of the colour buffer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9Texture.h"
#include "Engine/Gr/Dx9/Dx9Internal.h"
#include "Engine/Gr/Dx9/Dx9PerfHud.h"
#include "Engine/Gr/GrDdi.h"

using namespace Platform;
using IDx9::DxContext;

namespace {

// Work-arounds of this file's commands.
constexpr u32 DX9_COMPAT_CLEAR_BACK_BUFFER_COLOR = 0x80000;  // back-buffer clears always clear colour
constexpr u32 DX9_COMPAT_DEPTH_WITHOUT_USE = 0x400000;       // a target drawn without depth keeps one bound

// ---- Texture surfaces --------------------------------------------------------------------------

// The level-0 size of a texture that has a record.
bool TextureDims(DxContext* context, i32 textureId, Coord2u* size) {
    if (textureId < 0 || u32(textureId) >= context->texArray.Count() || !context->texArray[u32(textureId)])
        return false;
    const auto* texture = static_cast<const IDx9::DxTexture*>(context->texArray[u32(textureId)]);
    *size = {texture->width, texture->height};
    return true;
}

Dx9TextureAccess s_textures = {Dx9TextureGetSurface, TextureDims};

// A surface reference dropped at scope end.
struct SurfaceRef {
    IDirect3DSurface9* p = nullptr;
    SurfaceRef() = default;
    SurfaceRef(const SurfaceRef&) = delete;
    SurfaceRef& operator=(const SurfaceRef&) = delete;
    ~SurfaceRef() { Reset(); }
    void Reset() {
        if (p)
            p->Release();
        p = nullptr;
    }
};

void EndScene(DxContext* context) {
    if (!context->inScene)
        return;
    context->device->EndScene();
    context->inScene = 0;
}

// The back buffer and its description, fetched once.
void CacheBackBuffer(DxContext* context) {
    if (context->backBufferSurface)
        return;
    DX9_CHECK(context->device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &context->backBufferSurface));
    DX9_CHECK(context->backBufferSurface->GetDesc(&context->backBufferDesc));
}

// The back buffer and the automatic depth surface, fetched once. A device without an
// automatic depth surface leaves depthSurface null.
void CacheSurfaces(DxContext* context) {
    CacheBackBuffer(context);
    if (context->depthSurface)
        return;
    HRESULT result = context->device->GetDepthStencilSurface(&context->depthSurface);
    if (result != D3DERR_NOTFOUND)
        DX9_CHECK(result);
}

D3DSURFACE_DESC SurfaceDesc(IDirect3DSurface9* surface) {
    D3DSURFACE_DESC desc{};
    DX9_CHECK(surface->GetDesc(&desc));
    return desc;
}

// Grows the large depth surface to cover width x height; 8 without the video memory.
i32 GrowLargeDepth(DxContext* context, u32 width, u32 height) {
    if (context->largeDepthSurface && context->largeDepthSize[0] >= width && context->largeDepthSize[1] >= height)
        return DDI_OK;
    width = std::max(width, context->largeDepthSize[0]);
    height = std::max(height, context->largeDepthSize[1]);
    if (context->largeDepthSurface)
        context->largeDepthSurface->Release();
    context->largeDepthSurface = nullptr;
    context->largeDepthSize[0] = context->largeDepthSize[1] = 0;
    IDirect3DDevice9* device = context->device;
    DX9_CHECK(device->EvictManagedResources());
    HRESULT result = device->CreateDepthStencilSurface(width, height, D3DFORMAT(context->depthFormat),
                                                       D3DMULTISAMPLE_NONE, 0, 1, &context->largeDepthSurface, nullptr);
    if (result == D3DERR_OUTOFVIDEOMEMORY)
        return DDI_ERR_OUT_OF_VIDEO_MEMORY;
    DX9_CHECK(result);
    context->largeDepthSize[0] = width;
    context->largeDepthSize[1] = height;
    return DDI_OK;
}

// The depth surface that goes with a texture target; result 8 leaves it null.
i32 ChooseDepth(DxContext* context, const D3DSURFACE_DESC& target, bool useDepth, IDirect3DSurface9** depth) {
    *depth = nullptr;
    if (!useDepth && !(context->adapter.compatFlags & DX9_COMPAT_DEPTH_WITHOUT_USE))
        return DDI_OK;
    const D3DSURFACE_DESC& bb = context->backBufferDesc;
    bool fits = target.Width <= bb.Width && target.Height <= bb.Height;
    bool samplesMatch = bb.MultiSampleType == D3DMULTISAMPLE_NONE || target.MultiSampleType != D3DMULTISAMPLE_NONE;
    if (fits && samplesMatch) {
        *depth = context->depthSurface;
        return DDI_OK;
    }
    i32 result = GrowLargeDepth(context, target.Width, target.Height);
    *depth = context->largeDepthSurface;
    return result;
}

// Binds colour and depth; a driver-internal error refuses drawing until present.
i32 BindTarget(DxContext* context, IDirect3DSurface9* color, IDirect3DSurface9* depth) {
    HRESULT result = context->device->SetRenderTarget(0, color);
    if (result == D3DERR_DRIVERINTERNALERROR) {
        context->errorPending = 1;
        return DDI_ERR_RESOURCE;
    }
    DX9_CHECK(result);
    DX9_CHECK(context->device->SetDepthStencilSurface(depth));
    return DDI_OK;
}

// A fraction inside [0, 1]; NaN gives 0.
float ClampFraction(float value) { return !(value >= 0.0f) ? 0.0f : std::min(value, 1.0f); }

// The engine format of the back buffer's read-back.
int ReadbackFormat(const D3DDISPLAYMODE& mode) {
    switch (mode.Format) {
    case D3DFMT_R8G8B8:
        return GR_FORMAT_RGB_888;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        return GR_FORMAT_ARGB_8888;
    case D3DFMT_R5G6B5:
        return GR_FORMAT_RGB_565;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        return GR_FORMAT_ARGB_1555;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        return GR_FORMAT_ARGB_4444;
    default:
        ASSERT_SWITCH(mode.Format);
        return GR_FORMATS;
    }
}

// The system-memory surface of back-buffer read-backs, kept while size and format stay.
void PrepareReadbackSurface(DxContext* context, const D3DDISPLAYMODE& mode) {
    u32* kept = context->readbackSize;
    if (context->readbackSurface && kept[0] == mode.Width && kept[1] == mode.Height && kept[2] == mode.Format)
        return;
    if (context->readbackSurface)
        context->readbackSurface->Release();
    context->readbackSurface = nullptr;
    HRESULT result = context->device->CreateOffscreenPlainSurface(mode.Width, mode.Height, mode.Format,
                                                                  D3DPOOL_SYSTEMMEM, &context->readbackSurface, nullptr);
    if (result == D3DERR_INVALIDCALL)
        LogWrite(LOG_TYPE_ERROR, "(%u, %u, %u)\n", mode.Width, mode.Height, u32(mode.Format));
    DX9_CHECK(result);
    kept[0] = mode.Width;
    kept[1] = mode.Height;
    kept[2] = mode.Format;
}

// A multisampled back buffer resolved into a temporary render target; null when none
// could be made or the resolve failed.
IDirect3DSurface9* ResolveBackBuffer(DxContext* context, IDirect3DSurface9* backBuffer, const D3DDISPLAYMODE& mode) {
    IDirect3DDevice9* device = context->device;
    IDirect3DSurface9* temporary = nullptr;
    HRESULT result = D3D_OK;
    for (u32 attempt = 0; attempt < 2 && !temporary; ++attempt) {
        if (attempt)
            device->EvictManagedResources();
        result = device->CreateRenderTarget(mode.Width, mode.Height, mode.Format, D3DMULTISAMPLE_NONE, 0, 0,
                                            &temporary, nullptr);
        if (FAILED(result))
            temporary = nullptr;
    }
    if (!temporary) {
        LogWrite(LOG_TYPE_ERROR,
                 "Unable to create temp resolving surface for anti-aliased back buffer. (%u, %u) %u 0x%08x",
                 mode.Width, mode.Height, u32(mode.Format), u32(result));
        return nullptr;
    }
    result = device->StretchRect(backBuffer, nullptr, temporary, nullptr, D3DTEXF_POINT);
    if (FAILED(result)) {
        LogWrite(LOG_TYPE_ERROR, "StretchRect to resolve surface failed. (%u, %u) %u 0x%08x", mode.Width,
                 mode.Height, u32(mode.Format), u32(result));
        temporary->Release();
        return nullptr;
    }
    return temporary;
}

// Copies the back buffer into the read-back surface; the command's result.
i32 ReadBackBuffer(DxContext* context, const D3DDISPLAYMODE& mode) {
    PrepareReadbackSurface(context, mode);
    SurfaceRef backBuffer, temporary;
    DX9_CHECK(context->device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer.p));
    if (context->backBufferDesc.MultiSampleType != D3DMULTISAMPLE_NONE)
        temporary.p = ResolveBackBuffer(context, backBuffer.p, mode);
    HRESULT result =
        context->device->GetRenderTargetData(temporary.p ? temporary.p : backBuffer.p, context->readbackSurface);
    if (result == D3D_OK)
        return DDI_OK;
    if (result == D3DERR_DEVICELOST)
        return DDI_ERR_DEVICE_LOST;
    return result == D3DERR_NOTAVAILABLE ? DDI_ERR_NOT_SUPPORTED : DDI_ERR_UNKNOWN_COMMAND;
}

// Without depth for the passes that need none: a bound depth buffer costs the rasteriser
// a load and a store of it with every flush. The surfaces are cached.
i32 BindBackBuffer(DxContext* context, bool useDepth) {
    IDirect3DSurface9* depth = useDepth ? context->depthSurface : nullptr;
    context->depthDisabled = !depth;
    i32 result = BindTarget(context, context->backBufferSurface, depth);
    Dx9ApplyViewport(context);
    return result;
}

}  // namespace

Dx9TextureAccess& Dx9TextureAccessGet() { return s_textures; }

void IDxDeviceUnbindRenderTarget(DxContext* context) {
    context->renderTargetId = DDI_INVALID_ID;
    if (!context->device || context->devLost)
        return;
    CacheSurfaces(context);
    BindBackBuffer(context, true);
}

i32 IDxDeviceGetRenderTarget(const DxContext* context) { return context->renderTargetId; }

i32 Dx9ApplyViewport(DxContext* context) {
    if (!ASSERT(context->device))
        return DDI_ERR_NO_DEVICE;
    CacheBackBuffer(context);
    Coord2u size{context->backBufferDesc.Width, context->backBufferDesc.Height};
    Coord2u record;
    if (context->renderTargetId != DDI_INVALID_ID && s_textures.getDims(context, context->renderTargetId, &record))
        size = record;
    // Pixels from fractions, y counted from the bottom of the target.
    auto pixels = [](float fraction, u32 extent) { return i32(std::lrint(double(fraction) * extent)); };
    auto toPixels = [&](const float f[4], D3DVIEWPORT9* v) {
        i32 x = pixels(f[0], size.x), y = pixels(1.0f - f[3], size.y);
        *v = {DWORD(x), DWORD(y), DWORD(pixels(f[2], size.x) - x), DWORD(pixels(1.0f - f[1], size.y) - y), 0.0f, 1.0f};
    };
    const float* f = context->viewport;
    D3DVIEWPORT9 viewport;
    toPixels(f, &viewport);
    // Fractions from scripts may be negative or inverted: clamped to the target.
    float x0 = ClampFraction(f[0]), y0 = ClampFraction(f[1]);
    const float clamped[4] = {x0, y0, std::max(x0, ClampFraction(f[2])), std::max(y0, ClampFraction(f[3]))};
    if (memcmp(clamped, f, sizeof(clamped)) != 0) {
        LogWrite(LOG_TYPE_ERROR, "rt 0x%x, width %u, height %u, bb width %u, bb height %u",
                 u32(context->renderTargetId), viewport.Width, viewport.Height, context->backBufferDesc.Width,
                 context->backBufferDesc.Height);
        toPixels(clamped, &viewport);
    }
    return FAILED(context->device->SetViewport(&viewport)) ? DDI_ERR_NOT_SUPPORTED : DDI_OK;
}

i32 Dx9CmdSetViewport(u32, DxContext* context, const GrDdiCommandView& cmd) {
    auto view = GrDdiRead<GrDdiSetViewport>(cmd);
    const float fractions[4] = {view.x0, view.y0, view.x1, view.y1};
    memcpy(context->viewport, fractions, sizeof(fractions));
    // Applied by the device when it is made: none yet, or a lost one, keeps them stored.
    if (!view.applyNow || context->devLost || !context->device)
        return DDI_OK;
    Dx9ApplyViewport(context);
    return DDI_OK;
}

i32 Dx9CmdSetRenderTarget(u32, DxContext* context, const GrDdiCommandView& cmd) {
    auto target = GrDdiRead<GrDdiSetRenderTarget>(cmd);
    if (!context->device)
        return DDI_ERR_DEVICE_LOST;  // put off by a minimised window: none to bind to
    CacheSurfaces(context);
    context->renderTargetId = target.renderId;
    SurfaceRef depthTexture;
    u32 format;
    Coord2u depthSize{0, 0};
    if (target.depthId != DDI_INVALID_ID) {
        s_textures.getSurface(context, target.depthId, false, false, &format, &depthSize, &depthTexture.p);
        if (!depthTexture.p)
            LOG_WRITE_ONCE(LOG_TYPE_ERROR, "Unable to retrieve depth texture surface");
    }
    if (target.renderId == DDI_INVALID_ID)
        return BindBackBuffer(context, target.useDepth != 0);
    SurfaceRef color;
    Coord2u size;
    i32 result = s_textures.getSurface(context, target.renderId, false, true, &format, &size, &color.p);
    if (!color.p)
        return result;
    // A depth buffer of another size cannot be bound with the target: the target gets the
    // depth buffer it would get without one.
    if (depthTexture.p && (depthSize.x != size.x || depthSize.y != size.y)) {
        LOG_WRITE_ONCE(LOG_TYPE_ERROR, "Depth texture dims must match render target dims");
        result = DDI_ERR_NOT_SUPPORTED;
        depthTexture.Reset();
    }
    IDirect3DSurface9* depth = depthTexture.p;
    if (!depth) {
        i32 chosen = ChooseDepth(context, SurfaceDesc(color.p), target.useDepth != 0, &depth);
        result = chosen ? chosen : result;
    }
    // A target left without a depth buffer never clears depth.
    context->depthDisabled = !target.useDepth || !depth;
    i32 bound = BindTarget(context, color.p, depth);
    return bound ? bound : result;
}

i32 Dx9CmdClear(u32, DxContext* context, const GrDdiCommandView& cmd) {
    auto clear = GrDdiRead<GrDdiClear>(cmd);
    // Beginning the scene makes a device that is lost or was never made (its creation
    // failed, its window was minimised); one that still cannot be made answers lost.
    if (i32 result = Dx9BeginScene(context))
        return result;
    DWORD flags = 0;
    bool backBuffer = context->renderTargetId == DDI_INVALID_ID;
    if ((clear.flags & CLEAR_COLOR) ||
        (backBuffer && (context->adapter.compatFlags & DX9_COMPAT_CLEAR_BACK_BUFFER_COLOR)))
        flags |= D3DCLEAR_TARGET;
    if (clear.flags & CLEAR_DEPTH)
        flags |= D3DCLEAR_ZBUFFER;
    if ((clear.flags & CLEAR_STENCIL) && context->hasStencil)
        flags |= D3DCLEAR_STENCIL;
    // A target bound without a depth buffer has no depth or stencil to clear: what it has
    // is cleared. Clear flags come from scripts, so this is no assertion.
    if (context->depthDisabled)
        flags &= ~DWORD(D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
    if (!flags)
        return DDI_OK;
    // No rectangles: the device clears the viewport, which is the part of the target
    // drawing goes to.
    HRESULT result = context->device->Clear(0, nullptr, flags, clear.color, 1.0f, 0);
    if (result != D3DERR_DEVICELOST)
        DX9_CHECK(result);
    return DDI_OK;
}

i32 Dx9CmdCopyTexture(u32, DxContext* context, const GrDdiCommandView& cmd) {
    auto copy = GrDdiRead<GrDdiCopyTexture>(cmd);
    if (!context->device)
        return DDI_ERR_DEVICE_LOST;  // put off by a minimised window: nothing to copy
    EndScene(context);
    CacheBackBuffer(context);
    SurfaceRef source, dest;
    u32 sourceFormat, destFormat;
    Coord2u sourceSize, destSize;
    if (copy.sourceId == DDI_INVALID_ID) {
        DX9_CHECK(context->device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &source.p));
        sourceSize = {context->backBufferDesc.Width, context->backBufferDesc.Height};
        sourceFormat = GR_FORMAT_XRGB_8888;
    } else if (i32 result = s_textures.getSurface(context, copy.sourceId, false, true, &sourceFormat, &sourceSize,
                                                  &source.p)) {
        return result;
    }
    // Only the source's lookup result is passed on: a destination without a surface (none
    // resident, no video memory) is one the copy cannot go to, which answers 7.
    s_textures.getSurface(context, copy.destId, false, false, &destFormat, &destSize, &dest.p);
    if (!source.p || !dest.p || sourceSize.x != destSize.x || sourceSize.y != destSize.y)
        return DDI_ERR_NOT_SUPPORTED;
    HRESULT result = context->device->StretchRect(source.p, nullptr, dest.p, nullptr, D3DTEXF_NONE);
    if (result == D3DERR_DEVICELOST)
        return DDI_ERR_DEVICE_LOST;
    if (FAILED(result)) {
        LogWrite(LOG_TYPE_ERROR, "Failed to copy %S to %S.\n", ImgFmtGetName(int(sourceFormat)),
                 ImgFmtGetName(int(destFormat)));
        DX9_CHECK(result);
    }
    return DDI_OK;
}

i32 Dx9CmdReadColorBuffer(u32, DxContext* context, const GrDdiCommandView& cmd) {
    auto read = GrDdiRead<GrDdiReadColorBuffer>(cmd);
    auto copy = read.copy.Get<std::remove_pointer_t<GrDdiCopyColorBitsFn>>();
    if (!context->device || !ASSERT(copy))  // no window to make one on
        return DDI_ERR_NO_DEVICE;
    EndScene(context);
    Dx9PerfHudDrawFrame(context);  // the read-back shows the overlay as the presented frame does
    CacheBackBuffer(context);
    SurfaceRef surface;
    u32 format;
    Coord2u size;
    i32 result;
    if (context->renderTargetId != DDI_INVALID_ID) {
        result = s_textures.getSurface(context, context->renderTargetId, true, false, &format, &size, &surface.p);
        if (result)
            return result;
        if (!size.x || !size.y)
            return DDI_OK;
    } else {
        const D3DSURFACE_DESC& bb = context->backBufferDesc;
        if (!bb.Width || !bb.Height)
            return DDI_OK;
        // GetRenderTargetData copies between surfaces of one format: the read-back surface
        // takes the back buffer's.
        D3DDISPLAYMODE mode{bb.Width, bb.Height, 0, bb.Format};
        format = u32(ReadbackFormat(mode));
        size = {bb.Width, bb.Height};
        result = ReadBackBuffer(context, mode);
        surface.p = context->readbackSurface;
        if (surface.p)
            surface.p->AddRef();
    }
    const Coord2u destSize{read.destWidth, read.destHeight};
    void* destBits = read.destBits.Get<void>();
    D3DLOCKED_RECT locked{};
    // A failed copy leaves stale pixels in the surface: the callback gets none.
    if (result || !surface.p || FAILED(surface.p->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        copy(destBits, read.destFormat, &destSize, nullptr, format, &size, 0);
        return result;
    }
    const void* bits = locked.pBits;
    std::vector<u8> turned;  // a red-low target's rows in the engine format's layout
    if (Dx9TextureRedLow(format)) {
        const auto* rows = static_cast<const u8*>(locked.pBits);
        turned.assign(rows, rows + u64(locked.Pitch) * size.y);
        Dx9TextureTurnRedBlue(format, turned.data(), u32(locked.Pitch), size);
        bits = turned.data();
    }
    copy(destBits, read.destFormat, &destSize, bits, format, &size, u32(locked.Pitch));
    DX9_CHECK(surface.p->UnlockRect());
    return DDI_OK;
}
