// The device of a context: set-up, settings changes, creation and reset, loss,
// presentation, extensions and destruction.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9Internal.h"
#include "Engine/Gr/Dx9/Dx9Buffer.h"
#include "Engine/Gr/Dx9/Dx9Fvf.h"
#include "Engine/Gr/Dx9/Dx9PerfHud.h"
#include "Engine/Gr/Dx9/Dx9Shader.h"
#include "Engine/Gr/Dx9/Dx9Texture.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Input/IME/ImeInput.h"
#include "Engine/Input/InputApi.h"
#include "Platform/User/MessageBox.h"

using IDx9::DxContext;
using namespace Platform;

namespace IDx9 {
// A pair of callbacks run around every device reset, in registration order.
struct Extension {
    // Called before the device is reset, created or destroyed, to let go of device objects.
    void (*release)();
    // Called once the device is usable again and the back end's own states and textures are back.
    void (*restore)();
    Extension* next;
};
}  // namespace IDx9

namespace {

using IDx9::Extension;

constexpr u32 DX9_BONE_CONSTANTS_RESERVED = 65;
constexpr u32 DX9_BONE_CONSTANTS = 3;
constexpr u32 DX9_MULTISAMPLE_LEVEL_MAX = 3;
// Samples per pixel by quality level: level 1 gives 2, level 2 gives 3, and level 5 is first cut
// to 3 and gives 4.
constexpr u32 DX9_MULTISAMPLE_TYPES[DX9_MULTISAMPLE_LEVEL_MAX + 1] = {0, 2, 3, 4};
constexpr u32 DX9_SHADER_METRIC_DEFAULT = 3;
constexpr u32 DX9_STENCIL_CAPS = 0x400000;
constexpr u32 DX9_DISABLE_CAPS_ALLOWED = DX9_CAPS_PS_11 | DX9_CAPS_VS_11;
constexpr u32 DX9_SCRATCH_SIZE = 16;
constexpr u32 DX9_VIDEO_MEMORY_ROUND = 0x80000;
const char* const DX9_INFO_TITLE = "DirectX Device Info";

Extension* s_extensions;        // shared by every context; freed with the last one
u32 s_contextsWithDevice;       // contexts set up by Dx9ContextInitDevice
bool s_infoReported;            // the device information goes out once per process
Dx9InfoHook s_infoHook;

bool FullScreen(const DxContext* context) { return context->window.devMode == DX9_MODE_FULL_SCREEN; }

// Bits per pixel of a surface: the texture formats' table, and the two depth formats of
// the device's own depth buffer, which that table has not (counted as 0 the estimate of
// video memory would leave the depth buffers out).
u32 FormatBits(u32 format) {
    if (format == D3DFMT_D24S8)
        return 32;
    if (format == D3DFMT_D16)
        return 16;
    return Dx9FormatBitsPerPixel(D3DFORMAT(format));
}

// 24-bit formats count with the 32-bit ones: full-screen set-up picks a 32-bit back buffer for
// them, and the memory estimate takes four bytes per pixel.
bool Is24Or32Bit(u32 format) {
    return format == D3DFMT_R8G8B8 || format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8;
}

u32 SurfaceBytes(IDirect3DSurface9* surface) {
    // A surface that was not made counts as nothing, so callers can add up optional surfaces
    // without checking.
    if (!surface)
        return 0;
    D3DSURFACE_DESC desc = {};
    surface->GetDesc(&desc);
    return desc.Width * desc.Height * FormatBits(desc.Format) / 8;
}

template <class T>
void ReleaseInto(T*& object, bool requireNoReference) {
    if (!object)
        return;
    // Release returns the references still held. Pass true where this pointer must be the last
    // owner, as for the device itself; the back buffer and depth surface pass false because the
    // device keeps references of its own.
    ULONG left = object->Release();
    ASSERT(!left || !requireNoReference);
    object = nullptr;
}

void EndScene(DxContext* context) {
    // May be called with no scene open. The flag is shared with Dx9BeginScene and the direct
    // draws, which open a scene when it is 0, so every BeginScene and EndScene has to keep it in
    // step.
    if (!context->inScene)
        return;
    context->device->EndScene();
    context->inScene = 0;
}

}  // namespace

// Multisampling of the back buffer from METRIC_MULTISAMPLE, levels above 3 taken as 3.
void Dx9GetMultisample(DxContext* context, D3DPRESENT_PARAMETERS* params) {
    u32 level = 0;
    // Returning here leaves the parameters as the caller zeroed them, which means no
    // multisampling.
    if ((context->adapter.compatFlags & DX9_COMPAT_NO_MULTISAMPLE) ||
        !Dx9MetricGet(context, GR_METRIC_MULTISAMPLE, &level) || !level)
        return;
    level = std::min(level, DX9_MULTISAMPLE_LEVEL_MAX);
    if (context->adapter.nonMaskableMultisample) {
        params->MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
        params->MultiSampleQuality = context->adapter.multisampleQualities[level];
    } else {
        params->MultiSampleType = D3DMULTISAMPLE_TYPE(DX9_MULTISAMPLE_TYPES[level]);
    }
}

namespace {

void BuildPresentParameters(DxContext* context, D3DPRESENT_PARAMETERS* params) {
    *params = {};
    // An empty client area still asks for one pixel, since a size of 0 in windowed mode tells the
    // runtime to take the size from the window.
    params->BackBufferWidth = std::max(1u, context->clientRect[2] - context->clientRect[0]);
    params->BackBufferHeight = std::max(1u, context->clientRect[3] - context->clientRect[1]);
    if (FullScreen(context)) {
        // The desktop's depth is the default when no colour setting exists. The value is then
        // narrowed to the two supported depths, so 24 becomes 32, and written back so that the
        // stored setting agrees with the buffer actually requested.
        u32 bits = Is24Or32Bit(context->adapterMode[3]) ? 32 : 16;
        Dx9MetricGet(context, GR_METRIC_COLOR_BITS, &bits);
        bits = bits > 16 ? 32 : 16;
        Dx9MetricSet(context, DX9_MODE_FULL_SCREEN, GR_METRIC_COLOR_BITS, bits, false);
        params->BackBufferFormat = bits == 32 ? D3DFMT_X8R8G8B8 : D3DFMT_R5G6B5;
        // A rate of 0 lets the runtime choose. Windowed mode requires 0, which the cleared
        // structure already holds.
        u32 refresh = 0;
        Dx9MetricGet(context, GR_METRIC_REFRESH_RATE, &refresh);
        params->FullScreen_RefreshRateInHz = refresh;
    } else {
        params->BackBufferFormat = D3DFORMAT(context->adapterMode[3]);
    }
    Dx9GetMultisample(context, params);
    // Multisampling is allowed with this swap effect alone. The back buffer's content is undefined
    // after a present, so each frame must be drawn in full.
    params->SwapEffect = D3DSWAPEFFECT_DISCARD;
    params->hDeviceWindow = context->devWindow;
    params->Windowed = !FullScreen(context);
    params->EnableAutoDepthStencil = 1;
    // Dialog-box mode belongs to systems before the compositor; it reads as 0 here.
    u32 vsync = 0;
    // Three cases: no setting gives the runtime's default, 0 presents at once, and any other value
    // waits for the vertical blank.
    if (!Dx9MetricGet(context, GR_METRIC_VERTICAL_SYNC, &vsync))
        params->PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    else
        params->PresentationInterval = vsync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    ImeDisplayModeSet(FullScreen(context));
}

void ReportDeviceInfo(DxContext* context) {
    if (s_infoReported || !s_infoHook)
        return;
    // Set before the hook runs, so a device created from inside the hook would not report again.
    s_infoReported = true;
    D3DADAPTER_IDENTIFIER9 id = {};
    Dx9D3dGet()->GetAdapterIdentifier(context->adapter.ordinal, 0, &id);
    // Four 16-bit fields packed from the top down: 0x0001000200030004 prints as 1.2.0003.0004. In
    // the memory figure, half a megabyte is added before the shift to round to the nearest:
    // 0x180000 bytes print as 2 MB.
    u64 version = u64(id.DriverVersion);
    char text[1024];
    snprintf(text, sizeof(text),
             "VendorId    = 0x%04x\r\nDeviceId    = 0x%04x\r\nVersion     = %u.%u.%04u.%04u\r\n"
             "Description = %s\r\nCompat      = 0x%08x\r\nVidMem      = %u MB\r\n",
             unsigned(id.VendorId), unsigned(id.DeviceId), unsigned(version >> 48), unsigned((version >> 32) & 0xFFFF),
             unsigned((version >> 16) & 0xFFFF), unsigned(version & 0xFFFF), id.Description,
             unsigned(context->adapter.compatFlags),
             unsigned((u64(context->adapter.videoMemory) + DX9_VIDEO_MEMORY_ROUND) >> 20));
    s_infoHook(DX9_INFO_TITLE, text);
}

bool ContainsPerfHud(const char* text) {
    // Tries each position of the description in turn, ignoring case, so the text may stand
    // anywhere in it.
    for (const char* p = text; *p; ++p)
        if (StrCmpI(p, "PerfHUD", 7) == 0)
            return true;
    return false;
}

HRESULT Dx9DeviceCreate(DxContext* context, DWORD behaviour, D3DPRESENT_PARAMETERS* params) {
    IDirect3D9* d3d = Dx9D3dGet();
    UINT adapter = context->adapter.ordinal;
    D3DDEVTYPE type = D3DDEVTYPE(context->adapter.deviceType);
    // A matching adapter replaces the context's own choice and is opened as a reference device;
    // with several matches the last one wins. The scan runs on every creation attempt, so the
    // message can appear more than once while the caller tries its fallbacks.
    for (UINT i = 0, count = d3d->GetAdapterCount(); i < count; ++i) {
        D3DADAPTER_IDENTIFIER9 id = {};
        if (SUCCEEDED(d3d->GetAdapterIdentifier(i, 0, &id)) && ContainsPerfHud(id.Description)) {
            adapter = i;
            type = D3DDEVTYPE_REF;
            MessageBox(nullptr, u"nVidia PerfHUD enabled.", u"", MB_OK);
        }
    }
    IDirect3DDevice9* device = nullptr;
    HRESULT result = d3d->CreateDevice(adapter, type, context->devWindow, behaviour, params, &device);
    if (FAILED(result)) {
        context->device = nullptr;
        return result;
    }
    context->device = device;
    // These values belong to the adapter and not to a display mode, so each mode's settings get
    // the same copy. They are written after a successful creation only.
    for (u32 mode = 0; mode < GR_MODES; ++mode) {
        Dx9MetricSet(context, mode, GR_METRIC_VIDEO_MEMORY, context->adapter.videoMemory, false);
        Dx9MetricSet(context, mode, GR_METRIC_TIER0, context->adapter.tierValues[0], false);
        Dx9MetricSet(context, mode, GR_METRIC_TIER1, context->adapter.tierValues[1], false);
        Dx9MetricSet(context, mode, GR_METRIC_PCI_DEVICE, context->adapter.pciDeviceId, false);
        Dx9MetricSet(context, mode, GR_METRIC_PCI_VENDOR, context->adapter.pciVendorId, false);
    }
    ReportDeviceInfo(context);
    return result;
}

// The behaviour flags to try in order for one depth format.
u32 CreateAttempts(DxContext* context, DWORD attempts[3]) {
    u32 count = 0;
    // Hardware vertex processing needs vertex shader 1.1 and no compatibility flag against it. A
    // device type other than HAL also goes straight to software, so the list holds either three
    // entries or one.
    bool hardware = !(context->adapter.compatFlags & COMPAT_DISABLE_HARDWARE_VERTEX_PROCESSING) &&
                    (context->adapter.devCaps & DX9_CAPS_VS_11);
    if (hardware && context->adapter.deviceType == D3DDEVTYPE_HAL) {
        // The fastest choice comes first. A pure device keeps no readable copy of most states, and
        // a driver that refuses it may still accept plain hardware processing.
        attempts[count++] = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
        attempts[count++] = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    }
    attempts[count++] = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    return count;
}

void Dx9DeviceReleaseSurfaces(DxContext* context, bool destroy) {
    // Reset fails while references to the old back buffer or depth surface are held, so these go
    // even when the device itself is kept.
    ReleaseInto(context->backBufferSurface, false);
    ReleaseInto(context->depthSurface, false);
    ReleaseInto(context->readbackSurface, true);
    if (!destroy)
        return;
    // The performance display and the shaders go before the device: whatever they hold on it would
    // keep its count above zero and trip the assertion in its release.
    if (IDx9::DxPerfHud* hud = Dx9PerfHudOf(context)) {
        Dx9PerfHudDestroy(hud);
        context->perfHud = nullptr;
    }
    if (context->device) {
        Dx9ShaderReleaseAll(context);
        ReleaseInto(context->device, true);
    }
}

// Device objects the back end does not restore itself go before a reset or creation.
void Dx9DeviceReleaseResources(DxContext* context, bool destroy) {
    // Everything here must be gone before Reset, which fails if a resource in the default memory
    // pool is left. Any new kind of device object in that pool needs its release added to this
    // sequence.
    Dx9CursorDestroy(context);
    Dx9FvfReleaseDeclarations(context);
    Dx9BuffersReleaseAll(context);
    Dx9TextureReleaseAll(context, destroy);
    if (context->ddi)
        context->ddi->ReleaseQueries();
    ReleaseInto(context->largeDepthSurface, true);
    // The recorded size is cleared with the surface, so it cannot pass for one that still exists.
    context->largeDepthSize[0] = context->largeDepthSize[1] = 0;
    ReleaseInto(context->scratchSurfaces[0], false);
    ReleaseInto(context->scratchSurfaces[1], false);
    for (Extension* e = s_extensions; e; e = e->next)
        e->release();
}

void Dx9DeviceRestoreResources(DxContext* context) {
    // A created or reset device starts from default states, so the record of what was set before
    // no longer applies. It is cleared before the states are set again.
    context->drawState = {};
    Dx9ShaderResetStates(context);
    Dx9TextureRestoreAll(context);
    for (auto*& surface : context->scratchSurfaces)
        context->device->CreateRenderTarget(DX9_SCRATCH_SIZE, DX9_SCRATCH_SIZE, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE,
                                            0, 0, &surface, nullptr);
    // Extensions come last, when the states, textures and scratch targets they may build on are in
    // place. They run in the order they were added, the same as for release.
    for (Extension* e = s_extensions; e; e = e->next)
        e->restore();
}

void WriteCapsMetric(DxContext* context) {
    // The stencil bit comes from the depth format in use and not from the adapter, so this must
    // run after hasStencil is set. Only the current mode's metric is written.
    u32 caps = context->adapter.devCaps | (context->hasStencil ? DX9_STENCIL_CAPS : 0);
    Dx9MetricSet(context, context->window.devMode, GR_METRIC_ADAPTER_CAPS, caps, false);
}

// gamma^-1 ramp from metric 3; the same ramp as the device's gets its last entries'
// lowest bit flipped so that the driver sees a change.
void Dx9ApplyGamma(DxContext* context) {
    u32 value = 0;
    if (!(context->adapter.devCaps & DX9_CAPS_FULLSCREEN_GAMMA) || !Dx9MetricGet(context, GR_METRIC_GAMMA, &value))
        return;
    // The setting is a 16.16 fixed-point number: 131072 is a gamma of 2.0 and gives the exponent
    // 0.5. Zero is read as 1.0, a straight ramp, which also avoids dividing by zero.
    double gamma = value ? value / 65536.0 : 1.0;
    D3DGAMMARAMP current = {}, ramp = {};
    context->device->GetGammaRamp(0, &current);
    for (u32 i = 0; i < 256; ++i) {
        WORD level = WORD(std::floor(std::pow(i / 255.0, 1.0 / gamma) * 65535.0));
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = level;
    }
    if (memcmp(&ramp, &current, sizeof(ramp)) == 0) {
        // The change is one step out of 65535 in the brightest entry, 65535 to 65534, too small to
        // see.
        ramp.red[255] ^= 1;
        ramp.green[255] ^= 1;
        ramp.blue[255] ^= 1;
    }
    context->device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}

// The instancing announcement: a runtime that refuses the indexed stream frequency
// cannot instance.
void ProbeInstancing(DxContext* context) {
    u32 caps = context->adapter.devCaps;
    // Shader model 3 hardware has instancing as a regular feature and needs no announcement or
    // test.
    if (!(caps & DX9_CAPS_INSTANCING) || (caps & DX9_CAPS_VS_30))
        return;
    context->device->SetRenderState(D3DRS_POINTSIZE, D3D9_POINTSIZE_INST);
    if (FAILED(context->device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 2))) {
        context->adapter.devCaps &= ~DX9_CAPS_INSTANCING;
        LogWrite(LOG_TYPE_PERF, "Geometry instancing disabled due to debug DirectX runtime.");
    }
    // Back to one element per vertex; a frequency left at the probe's value would spoil later
    // draws from stream 0.
    context->device->SetStreamSourceFreq(0, 1);
}

}  // namespace

// ---- Metrics ----

bool Dx9MetricGet(DxContext* context, u32 metric, u32* value) {
    // False means that there is no setting, and callers then use their own default. Several
    // callers ignore the result and rely on the value they stored beforehand.
    if (!Dx9Callbacks().DdiDeviceGetMetric)
        return false;
    return Dx9Callbacks().DdiDeviceGetMetric(context->contextIndex, metric, value) != 0;
}

void Dx9MetricSet(DxContext* context, u32 mode, u32 metric, u32 value, bool mark) {
    // Without the callback the setting is dropped silently; the context's own fields do not depend
    // on it.
    if (Dx9Callbacks().DdiDeviceSetMetric)
        Dx9Callbacks().DdiDeviceSetMetric(context->contextIndex, mode, metric, value, mark);
}

// A device that was never given a mode keeps the context's (windowed once its window
// exists), which the settings change then writes back: its window shows.
u32 Dx9DeviceMode(DxContext* context) {
    u32 mode = context->window.devMode;
    const GrDdiCallbacks& callbacks = Dx9Callbacks();
    if (callbacks.DdiDeviceGetMode && callbacks.DdiDeviceGetMode(context->contextIndex, &mode) && mode < GR_MODES)
        return mode;
    return context->window.devMode;
}

void Dx9DeviceModeSet(DxContext* context, u32 mode) {
    if (Dx9Callbacks().DdiDeviceSetMode)
        Dx9Callbacks().DdiDeviceSetMode(context->contextIndex, mode, 0);
}

// ---- Life of the context ----

i32 Dx9ContextInitDevice(DxContext* context, u32 adapterIndex) {
    // Hidden until the window exists; Dx9ContextDestroyDevice asserts this mode when it finds no
    // window.
    context->window.devMode = DX9_MODE_HIDDEN;
    if (!Dx9D3dAcquire())
        return DDI_ERR_UNAVAILABLE;
    if (!Dx9AdapterGet(adapterIndex, &context->adapter) || !Dx9DeviceWindowCreate(context)) {
        // Gives back the reference just acquired. The counters below are still untouched, which
        // matches the early return in Dx9ContextDestroyDevice for a context whose set-up failed.
        Dx9D3dRelease();
        return DDI_ERR_NO_DEVICE;
    }
    ++s_contextsWithDevice;
    ++g_windowCount;
    context->clipFrustumId = DDI_INVALID_ID;
    context->cursorTextureId = DDI_INVALID_ID;
    context->renderTargetId = DDI_INVALID_ID;
    context->viewport[2] = context->viewport[3] = 1.0f;
    context->frameCount = 1;
    context->window.devMode = DX9_MODE_WINDOWED;
    // What remains after the reserved registers is shared out at three per bone: 256 registers
    // give (256 - 65) / 3 = 63 bones, with the remainder dropped.
    if (context->adapter.devCaps & DX9_CAPS_VS_11)
        context->maxBones = (context->adapter.maxVertexShaderConst - DX9_BONE_CONSTANTS_RESERVED) / DX9_BONE_CONSTANTS;
    // The largest texture is the adapter's: known before the first settings change makes
    // the device, so that a size can be checked against it before it is asked for.
    for (u32 mode = 0; mode < GR_MODES; ++mode) {
        Dx9MetricSet(context, mode, GR_METRIC_TEXTURE_MAX_CX, context->adapter.maxTextureSize[0], false);
        Dx9MetricSet(context, mode, GR_METRIC_TEXTURE_MAX_CY, context->adapter.maxTextureSize[1], false);
    }
    return DDI_OK;
}

i32 Dx9ContextDestroyDevice(DxContext* context) {
    if (!context->window.owner)
        return DDI_OK;  // set-up failed before the window: no device side exists
    ASSERT(!g_updating);
    g_updating = true;
    // Resources go first, then the surfaces and the device, and the window last, because the
    // device presents into it.
    Dx9DeviceReleaseResources(context, true);
    Dx9DeviceReleaseSurfaces(context, true);
    if (context->devWindow) {
        DestroyWindow(context->devWindow);
        // DestroyWindow sends its messages before it returns, and the pointer is expected to have
        // been cleared by then.
        ASSERT(!context->devWindow);
    } else {
        ASSERT(context->window.devMode == DX9_MODE_HIDDEN);
    }
    // A window class cannot be unregistered while one of its windows exists, so this has to follow
    // DestroyWindow; with another context's window open the call fails and the class stays.
    UnregisterClass(DX9_WINDOW_CLASS);
    Dx9DeviceWindowRelease();
    g_updating = false;
    // The extension list is shared: it goes with the last context.
    if (!--s_contextsWithDevice) {
        while (Extension* e = s_extensions) {
            s_extensions = e->next;
            MemFree(e);
        }
    }
    Dx9D3dRelease();
    return DDI_OK;
}

void Dx9ExtensionAdd(void (*release)(), void (*restore)()) {
    // The same pair added twice runs once; a pair that shares just one of its two functions counts
    // as a new one.
    for (Extension* e = s_extensions; e; e = e->next)
        if (e->release == release && e->restore == restore)
            return;
    auto* node = static_cast<Extension*>(MemAlloc(sizeof(Extension), true, __FILE__, __LINE__));
    *node = {release, restore, nullptr};
    // Walks to the end to keep registration order. Neither callback runs now: a device that
    // already exists calls them at its next reset.
    Extension** tail = &s_extensions;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
}

void Dx9SetInfoHook(Dx9InfoHook hook) {
    s_infoHook = hook;
    // Arms the report again, so a new hook hears about the next device created. A device that
    // exists already is not reported, nor is one that is reset.
    s_infoReported = false;
}

// ---- Settings ----

bool Dx9ApplySettings(DxContext* context, u32 mask) {
    if (!context->devWindow)
        return false;
    // An open scene is closed first, as the steps below may reset the device or release its
    // shaders.
    if (context->device)
        EndScene(context);
    if (!ASSERT(!g_updating))
        return false;
    // Marks the change in progress; a nested call is turned away by the check above. Each return
    // from here on has to clear it, or later changes would be refused.
    g_updating = true;
    // The desktop's format can have changed since the last call, and a windowed back buffer is
    // created in that format. It is read while the old mode still applies, before full screen
    // could alter the display.
    if (context->window.devMode == DX9_MODE_WINDOWED)
        Dx9ReadAdapterMode(context);
    // The count covers contexts that are not hidden: the old mode is taken out here and the new
    // one added below, so windowed to full screen leaves it unchanged.
    if (context->window.devMode != DX9_MODE_HIDDEN)
        --g_windowCount;
    u32 mode = Dx9DeviceMode(context);
    if (mode == DX9_MODE_WINDOWED && (context->adapter.compatFlags & DX9_COMPAT_FORCE_FULL_SCREEN))
        mode = DX9_MODE_FULL_SCREEN;
    context->window.devMode = mode;
    // Written back because the mode may have been forced to full screen or taken from the context;
    // the stored setting then shows the mode in use.
    Dx9DeviceModeSet(context, mode);
    if (mode != DX9_MODE_HIDDEN)
        ++g_windowCount;
    if (mask & DX9_SETTINGS_SHADERS)
        Dx9ShaderReleaseAll(context);
    if (mask & DX9_SETTINGS_TITLE)
        Dx9WindowSetTitle(context);
    // A minimised window has no useful client size, so the device is left as it is, or not yet
    // made. Dx9BeginScene reports a missing device as lost.
    if ((mask & DX9_SETTINGS_DEVICE) && !IsIconic(context->devWindow)) {
        Dx9WindowApplyStyle(context);
        Dx9WindowComputePlacement(context);
        bool created = Dx9DeviceCreateOrReset(context);
        // Cleared first, so that without a device the size metrics below are written as 0 and not
        // as the old size.
        context->backBufferDesc = {};
        if (context->device) {
            IDirect3DSurface9* back = nullptr;
            if (SUCCEEDED(context->device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) {
                back->GetDesc(&context->backBufferDesc);
                back->Release();
            }
        }
        Dx9MetricSet(context, mode, GR_METRIC_SIZE_X, context->backBufferDesc.Width, false);
        Dx9MetricSet(context, mode, GR_METRIC_SIZE_Y, context->backBufferDesc.Height, false);
        if (!created) {
            ASSERT(context->devLost);
            g_updating = false;
            return false;
        }
        // The window is moved and shown after the device has taken its new mode, and is left alone
        // when that failed.
        Dx9WindowMove(context);
        ShowWindow(context->devWindow, mode == DX9_MODE_HIDDEN ? SW_HIDE : SW_SHOW);
    } else {
        if (mask & DX9_SETTINGS_PLACEMENT) {
            Dx9WindowComputePlacement(context);
            Dx9WindowMove(context);
        }
        // The shaders were released above. On the device path the states come back with the
        // restored resources; here they have to be reset explicitly.
        if ((mask & DX9_SETTINGS_SHADERS) && context->device)
            Dx9ShaderResetStates(context);
    }
    // Skipped while the device is lost, when such calls have no lasting effect.
    if (!context->devLost) {
        if ((mask & DX9_SETTINGS_CLIP_PLANES) && context->device)
            Dx9ApplyClipPlanes(context, nullptr);
        if (mask & DX9_SETTINGS_CURSOR)
            Dx9CursorBuild(context);
        if ((mask & DX9_SETTINGS_GAMMA) && context->device)
            Dx9ApplyGamma(context);
        if ((mask & DX9_SETTINGS_VIEWPORT) && context->device)
            Dx9ApplyViewport(context);
    }
    u32 value = 0;
    if (mask & 0x12000) {
        // Trilinear filtering needs both the setting and the adapter's support. The shaders are
        // dropped and the states reset even if the outcome is the same as before.
        context->trilinear = Dx9MetricGet(context, GR_METRIC_TRILINEAR, &value) && value &&
                             (context->adapter.devCaps & DX9_CAPS_TRILINEAR);
        if (context->device) {
            Dx9ShaderReleaseAll(context);
            Dx9ShaderResetStates(context);
        }
    }
    if (mask & DX9_SETTINGS_SHADERS)
        context->shaderMetric =
            Dx9MetricGet(context, GR_METRIC_SHADER_LEVEL, &value) ? value : DX9_SHADER_METRIC_DEFAULT;
    if (mask & 0x4000) {
        value = 0;
        Dx9MetricGet(context, GR_METRIC_MIP_SKIP, &value);
        Dx9TextureSetLodAll(context, value);
    }
    g_updating = false;
    return true;
}

bool Dx9DeviceCreateOrReset(DxContext* context) {
    // Runs for a first creation too, so that objects held by extensions and the back end start
    // from the same empty state.
    Dx9DeviceReleaseResources(context, false);
    if (!ASSERT(Dx9D3dGet()))
        return false;
    D3DPRESENT_PARAMETERS params;
    BuildPresentParameters(context, &params);
    // The format with a stencil is preferred, with 16 bits as the fallback. The compatibility flag
    // drops the first entry for windowed mode, leaving only D16 to try.
    const D3DFORMAT allDepths[] = {D3DFMT_D24S8, D3DFMT_D16};
    std::span<const D3DFORMAT> depths(allDepths);
    if (!FullScreen(context) && (context->adapter.compatFlags & DX9_COMPAT_D16_WINDOWED))
        depths = depths.subspan(1);
    bool reset = context->device != nullptr;
    bool made = false;
    if (reset) {
        Dx9DeviceReleaseSurfaces(context, false);
        for (D3DFORMAT depth : depths) {
            params.AutoDepthStencilFormat = depth;
            context->device->TestCooperativeLevel();
            if (SUCCEEDED(context->device->Reset(&params))) {
                made = true;
                break;
            }
        }
    } else {
        DWORD attempts[3];
        u32 count = CreateAttempts(context, attempts);
        // All behaviour flags are tried with one depth format before the next: up to 2 x 3 = 6
        // attempts, ending at the first success. Software processing with a stencil therefore
        // comes before hardware processing without one.
        for (u32 d = 0; d < depths.size() && !made; ++d) {
            params.AutoDepthStencilFormat = depths[d];
            for (u32 a = 0; a < count && !made; ++a) {
                D3DPRESENT_PARAMETERS tried = params;  // a failed create may rewrite them
                made = SUCCEEDED(Dx9DeviceCreate(context, attempts[a], &tried));
                if (made) {
                    // Keeps the values the runtime filled in, from which the depth format and
                    // multisampling are recorded below.
                    params = tried;
                    context->softwareVertexProcessing = (attempts[a] & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
                }
            }
        }
    }
    if (!made) {
        // Dx9BeginScene sees this flag and tries again at the next scene.
        context->devLost = 1;
        return false;
    }
    context->devLost = 0;
    if (FullScreen(context))
        context->device->SetDialogBoxMode(0);  // dialog-box mode belongs to older systems
    D3DDISPLAYMODE display = {};
    DX9_CHECK(context->device->GetDisplayMode(0, &display));
    context->displayMode[0] = display.Width;
    context->displayMode[1] = display.Height;
    context->displayMode[2] = display.RefreshRate;
    context->displayMode[3] = display.Format;
    context->depthFormat = params.AutoDepthStencilFormat;
    context->hasStencil = params.AutoDepthStencilFormat == D3DFMT_D24S8;
    context->multisampleType = params.MultiSampleType;
    context->multisampleQuality = params.MultiSampleQuality;
    // Dithering hides colour banding on a 16-bit back buffer and has no use on a 32-bit one.
    context->device->SetRenderState(D3DRS_DITHERENABLE, FormatBits(params.BackBufferFormat) == 16);
    D3DMATERIAL9 material = {};
    material.Diffuse = material.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    context->device->SetMaterial(&material);
    // The probe may clear the instancing bit, so it has to come before WriteCapsMetric publishes
    // the capabilities. It also changes a render state, hence its place before the states are
    // restored.
    ProbeInstancing(context);
    Dx9DeviceRestoreResources(context);
    Dx9ApplyGamma(context);
    WriteCapsMetric(context);
    // A first creation is not announced, as nobody holds content from an earlier device. The
    // notice comes last, when the device is ready for content to be loaded again.
    if (reset) {
        InputMsgPush(context->devWindow, DX9_MSG_DEVICE_RESET, 0, 0);
        if (Dx9Callbacks().DdiDeviceNotifyReset)
            Dx9Callbacks().DdiDeviceNotifyReset(context->contextIndex);
    }
    return true;
}

i32 Dx9BeginScene(DxContext* context) {
    // Calls may be repeated within a frame; an open scene is simply kept.
    if (context->inScene)
        return DDI_OK;
    // Recovery goes through the full settings path and not a bare reset, so window, mode and
    // metrics are brought into line as well.
    if (context->devLost && !Dx9ApplySettings(context, DX9_SETTINGS_MODE))
        return DDI_ERR_DEVICE_LOST;
    // A minimised window puts the creation off: no device yet is lost too.
    if (!context->device)
        return DDI_ERR_DEVICE_LOST;
    if (FAILED(context->device->BeginScene()))
        return DDI_ERR_DEVICE_LOST;
    context->inScene = 1;
    return DDI_OK;
}

// ---- Commands ----

i32 Dx9FramePresent(DxContext* context, const GrDdiPresent& cmd) {
    if (!context->devWindow)
        return DDI_OK;
    // A device whose creation failed, or was put off by a minimised window, has nothing
    // to present until it is made.
    if (!context->device)
        return DDI_OK;
    EndScene(context);
    // An estimate of the display's own memory: 1920 x 1080 at four bytes is 8,294,400. The
    // surfaces are measured here because two of them are released a few lines below.
    u32 bytes = (Is24Or32Bit(context->displayMode[3]) ? 4 : 2) * context->displayMode[0] * context->displayMode[1];
    bytes += SurfaceBytes(context->backBufferSurface) + SurfaceBytes(context->depthSurface) +
             SurfaceBytes(context->largeDepthSurface);
    if (Dx9Callbacks().GrPerfAddCounter) {
        Dx9Callbacks().GrPerfAddCounter(GR_COUNTER_VIDMEM_RESOURCES, context->vidMemResources);
        Dx9Callbacks().GrPerfAddCounter(GR_COUNTER_VIDMEM_TOTAL, context->vidMemResources + bytes);
    }
    ReleaseInto(context->backBufferSurface, false);
    ReleaseInto(context->depthSurface, false);
    Dx9PerfHudDrawFrame(context);
    // With wasReset set nothing is presented, but the rest of the frame's bookkeeping still runs.
    // A loss is just recorded here; the next Dx9BeginScene deals with it.
    if (!cmd.wasReset && context->device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST)
        context->devLost = 1;
    Dx9BuffersFrameEnd(context);
    // The counter starts at 1 and skips 0 when it wraps, so 0 is never the number of a frame.
    if (!++context->frameCount)
        context->frameCount = 1;
    context->vidMemResources = 0;
    HWND window = context->devWindow;
    InputWindowCloseCheck(window);
    if (context->errorPending) {
        // Cleared before the message goes out, so several errors in one frame give one message and
        // an error raised by a handler is kept for the next.
        context->errorPending = 0;
        InputMsgPush(window, DX9_MSG_RESOURCE_ERROR, 0, 0);
        if (Dx9Callbacks().DdiDeviceFramePresented)
            Dx9Callbacks().DdiDeviceFramePresented(context->contextIndex);
    }
    return DDI_OK;
}

i32 Dx9CmdReset(DxContext* context) {
    if (!context->device)
        return DDI_OK;  // none made yet: the next scene makes it
    EndScene(context);
    // A lost device is left to Dx9BeginScene, which recovers it through the settings path.
    if (!context->devLost && !(context->adapter.compatFlags & DX9_COMPAT_NO_RESET))
        Dx9DeviceCreateOrReset(context);
    return DDI_OK;
}

i32 Dx9CmdDisableCaps(DxContext* context, const GrDdiDisableCaps& cmd) {
    if (!(cmd.disabledDevCaps & DX9_DISABLE_CAPS_ALLOWED)) {
        ASSERT_TEXT("cmd.disabledDevCaps & allowDisable");
        return DDI_OK;
    }
    // Changes the context's copy of the capabilities, from which later decisions are made; the
    // metric is rewritten so that other readers see the same set.
    context->adapter.devCaps &= ~cmd.disabledDevCaps;
    WriteCapsMetric(context);
    return DDI_OK;
}

i32 Dx9CmdApplySettings(DxContext* context, const GrDdiApplySettings& cmd) {
    ASSERT(Dx9D3dGet());
    // Dx9ApplySettings returns false without a window; this check keeps that case from being
    // reported as an error.
    if (!context->devWindow)
        return DDI_OK;
    return Dx9ApplySettings(context, cmd.changeMask) ? DDI_OK : DDI_ERR_SETTINGS;
}
