/*
 * Binds the process to Direct3D 9, lists the adapters it can use with their capabilities, and
 * answers the driver interface's adapter and mode queries. The first Dx9D3dGet creates the
 * Direct3D object and fills s_adapters. Contexts hold the binding through Dx9D3dAcquire and
 * Dx9D3dRelease; the last release frees object and list, and a later call binds anew. Queries bind
 * without taking a reference, so the exit step frees what they left. Building an adapter entry
 * depends on order: work-around flags first, then the capability bits, then the probes that read
 * both.
 */
#include <cstdio>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/Startup.h"
#include "Engine/Gr/Dx9/Dx9Internal.h"
#include "Engine/Gr/GrDdi.h"

using namespace Platform;
using IDx9::DxAdapter;

namespace {

// The process-wide binding to Direct3D. The stand-in's factory takes the place of the
// system library, so there is no module to load or unload.
struct Dx9Binding {
    // Null while unbound, which is what Dx9D3dGet tests to decide whether to bind.
    IDirect3D9* d3d;
    u32 m_refCount;  // one per context that acquired the binding

    void Release();
    // At exit no context may hold the binding any more.
    void Exit();
};
Dx9Binding s_binding;
// Indexed by position, not by ordinal: refused adapters leave no gap, so if ordinal 0 is refused,
// ordinal 1 becomes index 0. Each entry keeps its own ordinal for Direct3D calls.
TFArray<DxAdapter> s_adapters;
// Video memory of the first adapter, found once per process.
bool s_videoMemoryKnown;
// Not reset by Unbind, so a new binding reuses it. 0 is a possible result, which is why a separate
// flag tells whether it was determined.
u32 s_videoMemory;

constexpr u32 DX9_VIDEO_MEMORY_16M = 0x1000000;
constexpr u32 DX9_VIDEO_MEMORY_64M = 0x4000000;
constexpr u32 DX9_VENDOR_NVIDIA = 0x10DE;
constexpr u32 DX9_VENDOR_ATI = 0x1002;
constexpr u32 DX9_VS_CONST_MIN = 96;
constexpr u32 DX9_VS_CONST_MAX = 256;
constexpr u32 DX9_VS_CONST_RESERVE = 128;
constexpr u32 DX9_COLOR_BITS_TRUE = 24;
constexpr u32 DX9_COLOR_BITS_HIGH = 16;

void Dx9AdapterListFree() { s_adapters.Free(); }

// Succeeds even when no adapter was accepted; the queries then answer DDI_ERR_NO_DEVICE rather
// than DDI_ERR_UNAVAILABLE.
bool Dx9Bind() {
    try {
        s_binding.d3d = Direct3DCreate9(D3D_SDK_VERSION);
        if (!s_binding.d3d)
            return false;
        UINT count = s_binding.d3d->GetAdapterCount();
        for (UINT ordinal = 0; ordinal < count; ++ordinal)
            Dx9AdapterAdd(s_binding.d3d, ordinal, D3DDEVTYPE_HAL);
        return true;
    } catch (...) {
        LogWrite(LOG_TYPE_ERROR, "Direct3D9 initialization exception caught");
        // Back to unbound, so the next Dx9D3dGet tries again.
        s_binding.d3d = nullptr;
        return false;
    }
}

// Frees the adapter list and the Direct3D object; no reference may remain on it.
void Unbind() {
    Dx9AdapterListFree();
    // Reached with null when the process exits without a binding.
    if (!s_binding.d3d)
        return;
    // Release returns the references that remain; anything but 0 means that some object still
    // holds Direct3D.
    ULONG refCount = s_binding.d3d->Release();
    ASSERT(!refCount);
    s_binding.d3d = nullptr;
}

void Dx9Binding::Release() {
    // A surplus release is reported and ignored; decrementing at 0 would wrap the unsigned count
    // and the binding would never be freed.
    if (!ASSERT(m_refCount))
        return;
    if (!--m_refCount)
        Unbind();
}

void Dx9Binding::Exit() {
    ASSERT(!m_refCount);
    // Needed even with a count of 0, because a query may have bound Direct3D without acquiring it.
    Unbind();
}

// Version word of a caps field: major << 8 | minor.
u32 ShaderVersion(DWORD version) { return version & 0xFFFF; }

u32 ShaderCaps(const D3DCAPS9& caps) {
    u32 bits = 0;
    // Without the upper half of the word, versions compare as plain numbers: 0xFFFE0101 becomes
    // 0x101. The bits add up, so pixel shader 0x200 sets the 11, 14 and 20 bits.
    u32 ps = ShaderVersion(caps.PixelShaderVersion), vs = ShaderVersion(caps.VertexShaderVersion);
    bits |= ps >= 0x101 ? DX9_CAPS_PS_11 : 0;
    bits |= ps >= 0x104 ? DX9_CAPS_PS_14 : 0;
    bits |= ps >= 0x200 ? DX9_CAPS_PS_20 : 0;
    bits |= ps >= 0x300 ? DX9_CAPS_PS_30 : 0;
    bits |= vs >= 0x101 ? DX9_CAPS_VS_11 : 0;
    bits |= vs >= 0x200 ? DX9_CAPS_VS_20 : 0;
    bits |= vs >= 0x300 ? DX9_CAPS_VS_30 : 0;
    return bits;
}

u32 DeviceCaps(const D3DCAPS9& caps, u32 compatFlags) {
    u32 bits = DX9_CAPS_ALWAYS;
    bits |= caps.DeviceType == D3DDEVTYPE_HAL ? DX9_CAPS_HAL : 0;
    bits |= caps.DeviceType == D3DDEVTYPE_REF ? DX9_CAPS_REFERENCE : 0;
    bits |= caps.Caps2 & D3DCAPS2_FULLSCREENGAMMA ? DX9_CAPS_FULLSCREEN_GAMMA : 0;
    // Needs the filter, at least 4 samples of anisotropy and no work-around against it.
    if ((caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC) && caps.MaxAnisotropy >= 4 &&
        !(compatFlags & DX9_COMPAT_NO_ANISOTROPY))
        bits |= DX9_CAPS_ANISOTROPY;
    bits |= caps.TextureFilterCaps & D3DPTFILTERCAPS_MIPFLINEAR ? DX9_CAPS_TRILINEAR : 0;
    bits |= caps.CubeTextureFilterCaps & D3DPTFILTERCAPS_MIPFPOINT ? DX9_CAPS_CUBE_MIPMAPS : 0;
    bits |= ShaderCaps(caps);
    // D3DPTEXTURECAPS_POW2 states a restriction, so its absence means free texture sizes.
    // Conditional support counts as well.
    if ((caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) || !(caps.TextureCaps & D3DPTEXTURECAPS_POW2))
        bits |= DX9_CAPS_NONPOW2;
    return bits;
}

// Work-arounds that take shader capabilities away.
void ApplyShaderWorkarounds(DxAdapter* adapter) {
    constexpr u32 VS_BITS = DX9_CAPS_VS_11 | DX9_CAPS_VS_20;
    if (adapter->compatFlags & DX9_COMPAT_REPORT_VS_11) {
        ASSERT(adapter->compatFlags & COMPAT_DISABLE_HARDWARE_VERTEX_PROCESSING);
        adapter->devCaps |= DX9_CAPS_VS_11;
        // Replaces the reported version too, since ProbeVendorFormats later reads this word and
        // not the capability bits.
        adapter->vertexShaderVersion = 0xFFFE0101;
    }
    // Tests the pixel shader bit before the work-around below may clear it. An adapter that loses
    // PS_11 only through that flag therefore keeps its vertex shader bits; swapping the steps
    // would take them away.
    if ((adapter->devCaps & VS_BITS) && !(adapter->devCaps & DX9_CAPS_PS_11))
        adapter->devCaps &= ~VS_BITS;
    if (adapter->compatFlags & DX9_COMPAT_NO_PS_11)
        adapter->devCaps &= ~DX9_CAPS_PS_11;
    if (adapter->compatFlags & DX9_COMPAT_NO_VS_11_20)
        adapter->devCaps &= ~VS_BITS;
}

void ProbeMultisample(IDirect3D9* d3d, DxAdapter* adapter) {
    constexpr u32 LEVELS[3] = {DX9_CAPS_MULTISAMPLE_1, DX9_CAPS_MULTISAMPLE_2, DX9_CAPS_MULTISAMPLE_3};
    D3DDEVTYPE type = D3DDEVTYPE(adapter->deviceType);
    for (u32 i = 0; i < 3; ++i) {
        // Steps through 2, 3 and 4 samples, each with its own capability bit.
        if (SUCCEEDED(d3d->CheckDeviceMultiSampleType(adapter->ordinal, type, D3DFMT_X8R8G8B8, 0,
                                                      D3DMULTISAMPLE_TYPE(D3DMULTISAMPLE_2_SAMPLES + i), nullptr)))
            adapter->devCaps |= LEVELS[i];
    }
    // One supported sample count is enough; the non-maskable type is tried only when all three
    // failed.
    if (adapter->devCaps & (LEVELS[0] | LEVELS[1] | LEVELS[2]))
        return;
    DWORD qualities = 0;
    if (FAILED(d3d->CheckDeviceMultiSampleType(adapter->ordinal, type, D3DFMT_X8R8G8B8, 0,
                                               D3DMULTISAMPLE_NONMASKABLE, &qualities)))
        return;
    adapter->devCaps |= DX9_CAPS_MULTISAMPLE_1;
    adapter->nonMaskableMultisample = 1;
    if (adapter->pciVendorId == DX9_VENDOR_NVIDIA) {
        adapter->devCaps |= (qualities > 0 ? DX9_CAPS_MULTISAMPLE_2 : 0) | (qualities > 1 ? DX9_CAPS_MULTISAMPLE_3 : 0);
        adapter->multisampleQualities[2] = 1;
        adapter->multisampleQualities[3] = 2;
    } else {
        adapter->devCaps |= qualities > 0 ? DX9_CAPS_MULTISAMPLE_3 : 0;
        adapter->multisampleQualities[3] = 1;
    }
}

// Whether adapter 0's hardware device takes a vendor format as a surface.
bool AcceptsSurfaceFormat(IDirect3D9* d3d, D3DFORMAT format) {
    return d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_SURFACE, format) ==
           D3D_OK;
}

void ProbeVendorFormats(IDirect3D9* d3d, DxAdapter* adapter) {
    if (adapter->pciVendorId == DX9_VENDOR_ATI ||
        (adapter->pciVendorId == DX9_VENDOR_NVIDIA && AcceptsSurfaceFormat(d3d, D3DFMT_ATOC)))
        adapter->devCaps |= DX9_CAPS_ALPHA_TO_COVERAGE;
    // Shader version 3.0 implies instancing; older hardware announces it by accepting the special
    // format. The version word may have been lowered by DX9_COMPAT_REPORT_VS_11, which leaves only
    // the format test.
    if (ShaderVersion(adapter->vertexShaderVersion) >= 0x300 || AcceptsSurfaceFormat(d3d, D3DFMT_INST))
        adapter->devCaps |= DX9_CAPS_INSTANCING;
}

// The stand-in has no way to ask the GL driver for its memory: 0 unless a work-around
// names the size.
u32 VideoMemory(u32 compatFlags) {
    // The smaller size wins when both flags are set.
    if (compatFlags & DX9_COMPAT_VIDEO_MEMORY_16M)
        return DX9_VIDEO_MEMORY_16M;
    if (compatFlags & DX9_COMPAT_VIDEO_MEMORY_64M)
        return DX9_VIDEO_MEMORY_64M;
    return 0;
}

// Work-arounds and tier values of a hardware adapter from the database.
void Dx9CompatFlagsGet(IDirect3D9* d3d, DxAdapter* adapter) {
    // These defaults stand for a device that is not hardware, which returns before the database
    // lookup; its PCI ids stay 0 as well.
    adapter->compatFlags = 0;
    adapter->tierValues[0] = adapter->tierValues[1] = 2;
    if (adapter->deviceType != D3DDEVTYPE_HAL)
        return;
    D3DADAPTER_IDENTIFIER9 identifier;
    DX9_CHECK(d3d->GetAdapterIdentifier(adapter->ordinal, 0, &identifier));
    adapter->pciDeviceId = identifier.DeviceId;
    adapter->pciVendorId = identifier.VendorId;
    Dx9AdapterIdentity identity{identifier.VendorId, identifier.DeviceId, 0, u64(identifier.DriverVersion)};
    adapter->compatFlags = Dx9CompatFlagsLookup(DX9_COMPAT_DATABASE, identity, adapter->tierValues);
}

// The binding and the adapter of a query's index, or the query's result code.
i32 FindAdapter(u32 index, IDirect3D9** d3d, DxAdapter* adapter) {
    *d3d = Dx9D3dGet();
    // Binds on demand, so a query works before any context exists.
    if (!*d3d)
        return DDI_ERR_UNAVAILABLE;
    return Dx9AdapterGet(index, adapter) ? DDI_OK : DDI_ERR_NO_DEVICE;
}

// Writes a result word through a command's optional slot.
void PutSlot(const GrDdiAddress& slot, u32 value) {
    if (u32* out = slot.Get<u32>())
        *out = value;
}

}  // namespace

void Dx9AdapterAdd(IDirect3D9* d3d, u32 ordinal, D3DDEVTYPE type) {
    D3DCAPS9 caps;
    if (FAILED(d3d->GetDeviceCaps(ordinal, type, &caps)))
        return;
    bool hardwareRasterization = (caps.DevCaps & D3DDEVCAPS_HWRASTERIZATION) != 0;
    // A hardware device must rasterise in hardware and any other type must not; a mismatch leaves
    // the adapter out of the list.
    if (hardwareRasterization != (type == D3DDEVTYPE_HAL))
        return;
    DxAdapter adapter{};
    adapter.ordinal = ordinal;
    adapter.deviceType = type;
    adapter.maxUserClipPlanes = caps.MaxUserClipPlanes;
    adapter.pixelShaderVersion = caps.PixelShaderVersion;
    // A stage needs both a blend stage and a texture, so the smaller limit counts: 8 stages with 4
    // textures give 4.
    adapter.maxTextureStages = caps.MaxTextureBlendStages < caps.MaxSimultaneousTextures ? caps.MaxTextureBlendStages
                                                                                          : caps.MaxSimultaneousTextures;
    adapter.vertexShaderVersion = caps.VertexShaderVersion;
    adapter.maxTextureSize[0] = caps.MaxTextureWidth;
    adapter.maxTextureSize[1] = caps.MaxTextureHeight;
    // Has to precede VideoMemory, DeviceCaps and the probes, which read the flags or vendor id it
    // sets. It also assigns compatFlags afresh, so the clip-plane flag can be added only after it.
    Dx9CompatFlagsGet(d3d, &adapter);
    if (!caps.MaxUserClipPlanes)
        adapter.compatFlags |= DX9_COMPAT_NO_CLIP_PLANES;
    // The first adapter's work-arounds decide the size for all later ones.
    if (!s_videoMemoryKnown) {
        s_videoMemory = VideoMemory(adapter.compatFlags);
        s_videoMemoryKnown = true;
    }
    adapter.videoMemory = s_videoMemory;
    adapter.devCaps = DeviceCaps(caps, adapter.compatFlags);
    // Must run before the test below, because it can add or remove DX9_CAPS_VS_11.
    ApplyShaderWorkarounds(&adapter);
    if (adapter.devCaps & DX9_CAPS_VS_11) {
        // Clamped to 96 through 256: 64 becomes 96, 200 stays and 1024 becomes 256. Without
        // DX9_CAPS_VS_11 both constant fields stay 0.
        u32 constants = caps.MaxVertexShaderConst;
        adapter.maxVertexShaderConst = constants < DX9_VS_CONST_MIN   ? DX9_VS_CONST_MIN
                                       : constants > DX9_VS_CONST_MAX ? DX9_VS_CONST_MAX
                                                                      : constants;
        adapter.vertexConstReserve = DX9_VS_CONST_RESERVE;
    }
    if (!(adapter.compatFlags & DX9_COMPAT_NO_MULTISAMPLE))
        ProbeMultisample(d3d, &adapter);
    ProbeVendorFormats(d3d, &adapter);
    s_adapters.Add(adapter);
}

// Takes no reference: the pointer is good only until the last Dx9D3dRelease, so a longer holder
// needs Dx9D3dAcquire.
IDirect3D9* Dx9D3dGet() {
    if (!s_binding.d3d)
        Dx9Bind();
    return s_binding.d3d;
}

bool Dx9D3dAcquire() {
    // A failed acquire counts nothing and must not be paired with a release.
    if (!Dx9D3dGet())
        return false;
    ++s_binding.m_refCount;
    return true;
}

void Dx9D3dRelease() { s_binding.Release(); }

// Does not bind by itself: while unbound the list is empty and every index fails. On failure
// *adapter is left untouched.
bool Dx9AdapterGet(u32 index, DxAdapter* adapter) {
    if (index >= s_adapters.Count())
        return false;
    *adapter = s_adapters[index];
    return true;
}

void Dx9CheckResult(HRESULT result, const char* file, unsigned line) {
    if (!FAILED(result))
        return;
    // The longest text has 36 characters, as the value prints at most eight hex digits.
    char text[64];
    snprintf(text, sizeof(text), "!FAILED(result), result = 0x%x", unsigned(result));
    AssertFailed(text, file, line);
}

i32 Dx9CmdGetAdapter(const GrDdiGetAdapter& cmd) {
    IDirect3D9* d3d;
    DxAdapter adapter;
    // DDI_OK is 0, so only an error takes this return.
    if (i32 result = FindAdapter(cmd.adapter, &d3d, &adapter))
        return result;
    D3DADAPTER_IDENTIFIER9 identifier;
    DX9_CHECK(d3d->GetAdapterIdentifier(adapter.ordinal, 0, &identifier));
    wchar* description = cmd.description.Get<wchar>();
    if (description && cmd.descCapacity) {
        u32 at = 0;
        // The capacity counts characters including the terminator: with 4, "ABCD" is cut to "ABC".
        // Non-ASCII characters are dropped without using up room; the u8 cast makes the test work
        // where char is signed.
        for (const char* c = identifier.Description; *c && at + 1 < cmd.descCapacity; ++c) {
            if (u8(*c) < 0x80)
                description[at++] = wchar(*c);
        }
        description[at] = 0;
    }
    PutSlot(cmd.caps, adapter.devCaps);
    PutSlot(cmd.videoMemory, adapter.videoMemory);
    return DDI_OK;
}

i32 Dx9CmdEnumMode(const GrDdiEnumMode& cmd) {
    IDirect3D9* d3d;
    DxAdapter adapter;
    if (i32 result = FindAdapter(cmd.adapter, &d3d, &adapter))
        return result;
    // Modes count from 0, so a caller can step upwards until DDI_ERR_NO_MODE ends the list.
    if (cmd.mode >= d3d->GetAdapterModeCount(adapter.ordinal, D3DFMT_X8R8G8B8))
        return DDI_ERR_NO_MODE;
    D3DDISPLAYMODE mode;
    DX9_CHECK(d3d->EnumAdapterModes(adapter.ordinal, D3DFMT_X8R8G8B8, cmd.mode, &mode));
    bool trueColor = mode.Format == D3DFMT_R8G8B8 || mode.Format == D3DFMT_A8R8G8B8 || mode.Format == D3DFMT_X8R8G8B8;
    PutSlot(cmd.width, mode.Width);
    PutSlot(cmd.height, mode.Height);
    // 32-bit formats also report 24, as the fourth byte holds no colour; every other format
    // reports 16.
    PutSlot(cmd.colorBits, trueColor ? DX9_COLOR_BITS_TRUE : DX9_COLOR_BITS_HIGH);
    PutSlot(cmd.refreshRate, mode.RefreshRate);
    return DDI_OK;
}

// Only registers functions; Direct3D is not touched until the first query or context asks for it.
void Dx9Startup() {
    GrDdiSetBuiltInEntry(Dx9DdiEntry);
    ProcessExitPush([] { s_binding.Exit(); });
}
