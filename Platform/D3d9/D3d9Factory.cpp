// Direct3DCreate9: the process's EGL display, the GL probe behind the one HAL adapter,
// its caps, display modes and the format checks.
#include "Platform/D3d9/D3d9Internal.h"
#include "Platform/User/UserSession.h"
#include "Platform/User/UserX11Lost.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <tuple>

namespace Platform {

namespace {

constexpr GLenum GL_MAX_TEXTURE_MAX_ANISOTROPY_VALUE = 0x84FF;  // EXT/ARB_texture_filter_anisotropic
// Reported by D3d9ReadModes as the only mode when there is no X display name or the display does
// not open.
constexpr UINT HEADLESS_WIDTH = 1280, HEADLESS_HEIGHT = 720, HEADLESS_REFRESH = 60;
// The high word marks the shader kind, 0xFFFE for vertex and 0xFFFF for pixel; the low word is the
// version, major byte then minor, so 0x0300 is 3.0.
constexpr DWORD VERTEX_SHADER_3_0 = 0xFFFE0300, PIXEL_SHADER_3_0 = 0xFFFF0300;
// ProbeGl turns down a context with fewer fragment texture units than this.
constexpr GLint SAMPLERS_REQUIRED = 16;

// Finds a whole word in a space-separated list, so a name that is only the beginning of a longer
// extension name does not match. A null list, which eglQueryString returns on failure, counts as
// empty.
bool HasExtension(const char* list, const char* name) {
    if (!list)
        return false;
    size_t length = strlen(name);
    // After a rejected hit the search can jump the full length: a word starts at the list's start
    // or after a space, and extension names contain no spaces, so no valid match begins inside the
    // hit.
    for (const char* p = list; (p = strstr(p, name)) != nullptr; p += length) {
        if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == 0))
            return true;
    }
    return false;
}

// Needs a current context. A core profile no longer accepts GL_EXTENSIONS in glGetString, so the
// names are fetched one by one by index.
bool GlHasExtension(const char* name) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const char* extension = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
        if (extension && strcmp(extension, name) == 0)
            return true;
    }
    return false;
}

// The flag and the result it guards. The display stays EGL_NO_DISPLAY if neither attempt in
// EglDisplay succeeds.
struct EglProcess {
    std::once_flag once;
    EGLDisplay display = EGL_NO_DISPLAY;
};

// A function-local static is built on first use and its construction is thread-safe, so callers do
// not depend on static initialisation order.
EglProcess& Egl() {
    static EglProcess s_egl;
    return s_egl;
}

// The headless display: Mesa's surfaceless platform, else the default display. It stays
// initialised until the process ends, because every factory and device shares it.
EGLDisplay EglDisplay() {
    EglProcess& egl = Egl();
    // Concurrent first callers wait here until one of them has finished. The lambda returns
    // normally even on failure, so the first outcome is final: a failed start is remembered and
    // not tried again.
    std::call_once(egl.once, [&] {
        // Asking with EGL_NO_DISPLAY yields the client extensions, the ones that exist before any
        // display does. An EGL without them returns null, which HasExtension reads as not present.
        const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (HasExtension(client, "EGL_MESA_platform_surfaceless")) {
            EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            // A display that exists but does not initialise falls through to the default display
            // below.
            if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) {
                egl.display = display;
                // Leaves only the lambda; EglDisplay still goes on to return the stored display.
                return;
            }
        }
        EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr))
            egl.display = display;
    });
    return egl.display;
}

// Builds the caps from fixed values plus the probed limits, without calling GL, so no context is
// needed here. ProbeGl must have filled the limits first.
D3DCAPS9 CapsFrom(const D3d9GlLimits& limits) {
    // Zeroed first, so each capability not set below reads as unsupported.
    D3DCAPS9 caps = {};
    caps.DeviceType = D3DDEVTYPE_HAL;
    caps.Caps2 = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_CANAUTOGENMIPMAP | D3DCAPS2_DYNAMICTEXTURES;
    caps.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
    caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE;
    caps.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                             D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPPLANESCALEDPOINTS |
                             D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_INDEPENDENTWRITEMASKS |
                             D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS |
                             D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING;
    caps.RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_SCISSORTEST |
                      D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS;
    caps.ZCmpCaps = caps.AlphaCmpCaps = 0xFF;         // all eight comparisons
    caps.SrcBlendCaps = caps.DestBlendCaps = 0x3FFF;  // every blend factor up to the blend factor
    caps.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_CUBEMAP |
                       D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
    DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
                    D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    // Taken before the anisotropic bits are added, so volume textures do not advertise anisotropic
    // filtering.
    caps.VolumeTextureFilterCaps = filters;
    // ProbeGl leaves maxAnisotropy at 1 when GL has no anisotropic filtering; the filter bits and
    // the raster bit then stay off together.
    if (limits.maxAnisotropy > 1) {
        filters |= D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
        caps.RasterCaps |= D3DPRASTERCAPS_ANISOTROPY;
    }
    caps.TextureFilterCaps = caps.CubeTextureFilterCaps = filters;
    caps.TextureAddressCaps = caps.VolumeTextureAddressCaps =
        D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_BORDER |
        D3DPTADDRESSCAPS_INDEPENDENTUV | D3DPTADDRESSCAPS_MIRRORONCE;
    caps.MaxTextureWidth = caps.MaxTextureHeight = DWORD(limits.maxTextureSize);
    caps.MaxVolumeExtent = DWORD(limits.maxVolumeSize);
    caps.MaxTextureRepeat = 8192;
    // Equal to the largest side, so the ratio adds no limit of its own: even a strip of the full
    // width and height 1 fits.
    caps.MaxTextureAspectRatio = DWORD(limits.maxTextureSize);
    caps.MaxAnisotropy = DWORD(limits.maxAnisotropy);
    caps.MaxVertexW = 1e10f;
    caps.GuardBandLeft = caps.GuardBandTop = -1e8f;
    caps.GuardBandRight = caps.GuardBandBottom = 1e8f;
    caps.StencilCaps = 0x1FF;  // every stencil operation, two-sided
    caps.FVFCaps = 8;          // texture coordinate sets
    // Bit n stands for texture operation n + 1. 0x410000 clears bits 16 and 22, which are
    // operations 17 and 23, the two named here.
    caps.TextureOpCaps = 0x3FFFFFF & ~DWORD(0x410000);  // all but PREMODULATE and BUMPENVMAPLUMINANCE
    caps.MaxTextureBlendStages = caps.MaxSimultaneousTextures = 8;
    caps.VertexProcessingCaps = 0x17B;  // texgen, material source, lights, local viewer, sphere map
    caps.MaxActiveLights = 8;
    caps.MaxUserClipPlanes = 8;
    caps.MaxVertexBlendMatrices = 4;
    caps.MaxPointSize = limits.maxPointSize;
    caps.MaxPrimitiveCount = 0xFFFFF;
    caps.MaxVertexIndex = 0xFFFFFF;
    caps.MaxStreams = 16;
    caps.MaxStreamStride = 255;
    caps.VertexShaderVersion = VERTEX_SHADER_3_0;
    caps.MaxVertexShaderConst = 256;
    caps.PixelShaderVersion = PIXEL_SHADER_3_0;
    // The largest finite value of a 16-bit float.
    caps.PixelShader1xMaxValue = 65504.0f;
    caps.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES;
    caps.NumberOfAdaptersInGroup = 1;
    caps.DeclTypes = 0x3FF;  // UBYTE4 through FLOAT16_4
    // GL may offer more draw buffers than the Direct3D side has slots for, so the smaller number
    // wins.
    caps.NumSimultaneousRTs = DWORD(std::min<GLint>(limits.maxDrawBuffers, D3D9_MAX_RENDER_TARGETS));
    caps.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                                 D3DPTFILTERCAPS_MAGFLINEAR;
    // Point and linear for minifying and magnifying, with no mip filter bits.
    caps.VertexTextureFilterCaps = caps.StretchRectFilterCaps;
    // Predication, flow-control depth 24, 32 temporaries, static depth 4; pixel side also
    // 512 instruction slots.
    caps.VS20Caps[0] = 1, caps.VS20Caps[1] = 24, caps.VS20Caps[2] = 32, caps.VS20Caps[3] = 4;
    caps.PS20Caps[0] = 0x1F, caps.PS20Caps[1] = 24, caps.PS20Caps[2] = 32, caps.PS20Caps[3] = 4;
    caps.PS20Caps[4] = 512;
    caps.MaxVShaderInstructionsExecuted = caps.MaxPShaderInstructionsExecuted = 65535;
    caps.MaxVertexShader30InstructionSlots = caps.MaxPixelShader30InstructionSlots = 32768;
    return caps;
}

// Reads the limits with a probe context; the caller's current context is put back.
bool ProbeGl(EGLDisplay display, D3d9GlLimits* limits) {
    // Creating a context without a config relies on the no-config extension, which D3d9FactoryInit
    // checks before it calls this.
    EGLContext context = D3d9CreateContext(display, EGL_NO_CONFIG_KHR);
    if (context == EGL_NO_CONTEXT) {
        D3d9Error("Direct3DCreate9: no OpenGL 3.3 core context through EGL (EGL 0x%x)", eglGetError());
        return false;
    }
    // Saved before the probe context replaces them. EGL answers eglGetCurrentContext for the bound
    // API, which D3d9CreateContext has just set to desktop OpenGL, so this finds a desktop OpenGL
    // context of the calling thread.
    EGLDisplay oldDisplay = eglGetCurrentDisplay();
    EGLContext oldContext = eglGetCurrentContext();
    EGLSurface oldDraw = eglGetCurrentSurface(EGL_DRAW), oldRead = eglGetCurrentSurface(EGL_READ);
    bool ok = false;
    // Both surfaces are absent, which EGL_KHR_surfaceless_context permits. The limits can be read
    // without any drawing target.
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        // GL owns these strings, so they are copied into the limits to be usable after the context
        // is gone. snprintf cuts an overlong one and still terminates it.
        snprintf(limits->renderer, sizeof(limits->renderer), "%s", glGetString(GL_RENDERER));
        snprintf(limits->version, sizeof(limits->version), "%s", glGetString(GL_VERSION));
        GLint major = 0, minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        // Every surface and texture may be drawn into: the largest side is one that textures,
        // render buffers and the viewport all take.
        GLint textureSide = 0, renderbufferSide = 0, viewport[2] = {};
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureSide);
        glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbufferSide);
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
        // With textures and render buffers up to 16384 but a viewport of 16384 by 8192, the result
        // is 8192, since one number has to hold for both directions.
        limits->maxTextureSize = std::min({textureSide, renderbufferSide, viewport[0], viewport[1]});
        glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &limits->maxVolumeSize);
        glGetIntegerv(GL_MAX_SAMPLES, &limits->maxSamples);
        glGetIntegerv(GL_MAX_DRAW_BUFFERS, &limits->maxDrawBuffers);
        glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &limits->maxTextureUnits);
        // GL returns the smallest and largest size, and only the largest is kept. The starting
        // values leave a size of 1 if GL writes nothing.
        GLfloat pointSizes[2] = {1, 1};
        glGetFloatv(GL_POINT_SIZE_RANGE, pointSizes);
        limits->maxPointSize = pointSizes[1];
        limits->maxAnisotropy = 1;
        // Anisotropic filtering became core in OpenGL 4.6; before that either extension provides
        // it under the same enum value. Without this test the query below could raise a GL error.
        if (major > 4 || (major == 4 && minor >= 6) || GlHasExtension("GL_EXT_texture_filter_anisotropic") ||
            GlHasExtension("GL_ARB_texture_filter_anisotropic")) {
            GLfloat anisotropy = 1;
            glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_VALUE, &anisotropy);
            limits->maxAnisotropy = GLint(anisotropy);
        }
        // S3TC is tested by extension name alone, with no version shortcut, because it is not part
        // of core OpenGL. FormatSupported refuses compressed formats when this is false.
        limits->s3tc = GlHasExtension("GL_EXT_texture_compression_s3tc");
        // Core since OpenGL 4.1, an extension before.
        limits->viewportArray =
            major > 4 || (major == 4 && minor >= 1) || GlHasExtension("GL_ARB_viewport_array");
        // Core since OpenGL 4.5. Clip control lets GL use Direct3D's 0 to 1 clip depth instead of
        // its own -1 to 1. A context without it fails the probe, even though 3.3 was enough to
        // create it.
        bool clipControl = major > 4 || (major == 4 && minor >= 5) || GlHasExtension("GL_ARB_clip_control");
        if (!clipControl)
            D3d9Error("Direct3DCreate9: OpenGL %s has no clip control (GL_ARB_clip_control)", limits->version);
        else if (limits->maxTextureUnits < SAMPLERS_REQUIRED)
            D3d9Error("Direct3DCreate9: %d texture units, %d needed", limits->maxTextureUnits, SAMPLERS_REQUIRED);
        else
            ok = true;
    } else {
        D3d9Error("Direct3DCreate9: the OpenGL 3.3 core context does not run without a surface (EGL 0x%x)",
                  eglGetError());
    }
    // Runs on success and failure alike. The probe context is released before it is destroyed,
    // because EGL keeps a context alive for as long as it is current on a thread.
    if (oldContext != EGL_NO_CONTEXT)
        eglMakeCurrent(oldDisplay, oldDraw, oldRead, oldContext);
    else
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    return ok;
}

// The adapter, device type and display format every check starts from.
HRESULT CheckAdapter(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat) {
    // The index is judged first: a wrong adapter is an invalid call, whereas a wrong device type
    // or display format on adapter 0 is merely not available.
    if (adapter != 0)
        return D3DERR_INVALIDCALL;
    const D3d9FormatInfo* display = D3d9FormatFind(displayFormat);
    if (type != D3DDEVTYPE_HAL || !display || !(display->flags & D3D9_FMT_DISPLAY))
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

}  // namespace

// Returns EGL_NO_CONTEXT on failure, with the reason left in eglGetError. The new context shares
// no objects with another one, and the caller has to destroy it.
EGLContext D3d9CreateContext(EGLDisplay display, EGLConfig config) {
    // The bound API is per-thread state and starts as OpenGL ES, so without this call
    // eglCreateContext would not make a desktop OpenGL context.
    if (!eglBindAPI(EGL_OPENGL_API))
        return EGL_NO_CONTEXT;
    // 3.3 is a minimum: the driver may return a later compatible version, which is why ProbeGl
    // reads the actual one.
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    return eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
}

// Replaces the list and the current mode. The list ends up with at least one entry, sorted and
// without duplicates, and contains the current size.
void D3d9ReadModes(std::vector<D3DDISPLAYMODE>* modes, D3DDISPLAYMODE* current) {
    modes->clear();
    *current = {HEADLESS_WIDTH, HEADLESS_HEIGHT, HEADLESS_REFRESH, D3DFMT_X8R8G8B8};
    // A headless run has the headless mode whatever $DISPLAY says.
    const std::string name = UserGetDisplayName();
    // With an empty name no connection is tried. That case and a failed open both take the
    // headless path below.
    Display* display = name.empty() ? nullptr : UserX11OpenDisplay(name.c_str());
    if (!display) {
        modes->push_back(*current);
        return;
    }
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    current->Width = UINT(DisplayWidth(display, screen));
    current->Height = UINT(DisplayHeight(display, screen));
    // Zero means the adapter's default rate in Direct3D 9. It stays so when RandR is absent or
    // gives no screen information.
    current->RefreshRate = 0;
    int event, error;
    // Without RandR no mode is listed here, and the current one is added further down.
    if (XRRQueryExtension(display, &event, &error)) {
        if (XRRScreenConfiguration* config = XRRGetScreenInfo(display, root)) {
            current->RefreshRate = UINT(XRRConfigCurrentRate(config));
            XRRFreeScreenConfigInfo(config);
        }
        if (XRRScreenResources* resources = XRRGetScreenResources(display, root)) {
            for (int i = 0; i < resources->nmode; ++i) {
                const XRRModeInfo& info = resources->modes[i];
                // Pixels per frame including blanking. A dot clock of 148500000 with totals of
                // 2200 by 1125 gives 148500000 / 2475000 = 60 Hz; adding 0.5 rounds to nearest, so
                // 59.94 also becomes 60. Zero totals give a rate of 0 instead of a division by
                // zero.
                double frame = double(info.hTotal) * double(info.vTotal);
                UINT refresh = frame > 0 ? UINT(double(info.dotClock) / frame + 0.5) : 0;
                modes->push_back({info.width, info.height, refresh, D3DFMT_X8R8G8B8});
            }
            XRRFreeScreenResources(resources);
        }
    }
    // Everything needed has been copied out by now; the rest works on the list alone.
    UserX11CloseDisplay(display);
    // A desktop spanning two 1920x1080 monitors is 3840x1080, which no single mode has, so it is
    // added. The rate is left out of the comparison: a size already listed is not added again for
    // a different rate.
    if (std::none_of(modes->begin(), modes->end(), [&](const D3DDISPLAYMODE& m) {
            return m.Width == current->Width && m.Height == current->Height;
        }))
        modes->push_back(*current);
    // The format is not part of the key because each entry is X8R8G8B8.
    auto key = [](const D3DDISPLAYMODE& m) { return std::tuple(m.Width, m.Height, m.RefreshRate); };
    // Orders by width, then height, then rate. It has to come before std::unique, which only drops
    // equal neighbours; RandR can list several timings that round to the same size and rate.
    std::sort(modes->begin(), modes->end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    modes->erase(std::unique(modes->begin(), modes->end(), [&](const auto& a, const auto& b) { return key(a) == key(b); }),
                 modes->end());
}

// Fills the factory step by step, each step resting on the one before: display, extensions,
// limits, caps, modes. On false the reason has been logged and the factory is only partly filled,
// so the caller must discard it.
bool D3d9FactoryInit(CD3d9* factory) {
    factory->m_display = EglDisplay();
    if (factory->m_display == EGL_NO_DISPLAY) {
        D3d9Error("Direct3DCreate9: no EGL display (neither EGL_MESA_platform_surfaceless nor a default display "
                  "initialises)");
        return false;
    }
    const char* extensions = eglQueryString(factory->m_display, EGL_EXTENSIONS);
    // The first extension lets a context be current without a surface, the second lets it be
    // created without a config. ProbeGl needs both, and Mesa's older name for the second is
    // accepted too.
    if (!HasExtension(extensions, "EGL_KHR_surfaceless_context") ||
        !(HasExtension(extensions, "EGL_KHR_no_config_context") ||
          HasExtension(extensions, "EGL_MESA_configless_context"))) {
        D3d9Error("Direct3DCreate9: the EGL display has no EGL_KHR_surfaceless_context / EGL_KHR_no_config_context");
        return false;
    }
    // No message here, since ProbeGl reports its own failures.
    if (!ProbeGl(factory->m_display, &factory->m_limits))
        return false;
    factory->m_caps = CapsFrom(factory->m_limits);
    D3d9ReadModes(&factory->m_modes, &factory->m_current);
    return true;
}

// Returns null on a version mismatch or a failed initialisation, otherwise a factory whose
// reference belongs to the caller.
IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    if (sdkVersion != D3D_SDK_VERSION) {
        D3d9Error("Direct3DCreate9: SDK version %u, %u expected", sdkVersion, D3D_SDK_VERSION);
        return nullptr;
    }
    CD3d9* factory = new CD3d9;
    if (!D3d9FactoryInit(factory)) {
        // The object is reference counted, so it is given up through Release and not deleted
        // directly.
        factory->Release();
        return nullptr;
    }
    return factory;
}

// ---- Adapter -----------------------------------------------------------------------------------

HRESULT CD3d9::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) {
    // The body is passed to D3d9Call as a lambda, next to the method's name and a printf-style
    // format for its arguments. Format and arguments must be changed together; the other wrapped
    // methods follow the same pattern.
    return D3d9Call(
        nullptr, "GetAdapterIdentifier",
        [&] {
            if (adapter != 0 || !identifier)
                return D3DERR_INVALIDCALL;
            *identifier = {};
            // The structure has just been cleared, so fields not written here read as zero. The
            // strings come from the limits ProbeGl stored, and no GL context is needed.
            snprintf(identifier->Driver, sizeof(identifier->Driver), "OpenGL %s", m_limits.version);
            snprintf(identifier->Description, sizeof(identifier->Description), "%s", m_limits.renderer);
            snprintf(identifier->DeviceName, sizeof(identifier->DeviceName), "EGL");
            return D3D_OK;
        },
        "%u, 0x%x, %p", adapter, flags, static_cast<void*>(identifier));
}

UINT CD3d9::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
    // Modes are listed for X8R8G8B8 only. Other formats count zero, in line with EnumAdapterModes,
    // which refuses them.
    return adapter == 0 && format == D3DFMT_X8R8G8B8 ? UINT(m_modes.size()) : 0;
}

HRESULT CD3d9::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) {
    return D3d9Call(
        nullptr, "EnumAdapterModes",
        [&] {
            if (adapter != 0 || !out)
                return D3DERR_INVALIDCALL;
            // Checked before the index, so an unlisted format gives not available even when the
            // index is out of range too.
            if (format != D3DFMT_X8R8G8B8)
                return D3DERR_NOTAVAILABLE;
            // Valid indices run from 0 to the count minus one: with five modes, index 5 is an
            // invalid call.
            if (mode >= m_modes.size())
                return D3DERR_INVALIDCALL;
            *out = m_modes[mode];
            return D3D_OK;
        },
        "%u, %s, %u, %p", adapter, D3d9FormatName(format), mode, static_cast<void*>(out));
}

HRESULT CD3d9::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
    return D3d9Call(
        nullptr, "GetAdapterDisplayMode",
        [&] {
            // Answers from the stored mode and makes no X request.
            if (adapter != 0 || !mode)
                return D3DERR_INVALIDCALL;
            *mode = m_current;
            return D3D_OK;
        },
        "%u, %p", adapter, static_cast<void*>(mode));
}

HRESULT CD3d9::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                               BOOL windowed) {
    return D3d9Call(
        nullptr, "CheckDeviceType",
        [&] {
            HRESULT result = CheckAdapter(adapter, type, displayFormat);
            if (FAILED(result))
                return result;
            const D3d9FormatInfo* back = D3d9FormatFind(backBufferFormat);
            // An unknown back buffer format is accepted in windowed mode, where it means the
            // display's own format. Full screen it has to pass the table like any other format.
            if (!(backBufferFormat == D3DFMT_UNKNOWN && windowed) && (!back || !(back->flags & D3D9_FMT_BACKBUFFER)))
                return D3DERR_NOTAVAILABLE;
            return D3D_OK;
        },
        "%u, %u, %s, %s, %d", adapter, unsigned(type), D3d9FormatName(displayFormat),
        D3d9FormatName(backBufferFormat), windowed);
}

// Collects the flags the request needs in one mask and compares it with the format's flags.
// D3DOK_NOAUTOGEN is a success code: the format can be used, but without generated mipmaps, so
// callers testing with FAILED let it through.
HRESULT CD3d9::FormatSupported(D3DFORMAT format, DWORD usage, D3DRESOURCETYPE type) const {
    const D3d9FormatInfo* info = D3d9FormatFind(format);
    if (!info)
        return D3DERR_NOTAVAILABLE;
    // The table entry alone is not enough for compressed formats; the driver must also have S3TC.
    if ((info->flags & D3D9_FMT_COMPRESSED) && !m_limits.s3tc)
        return D3DERR_NOTAVAILABLE;
    uint32_t need = 0;
    switch (type) {
    case D3DRTYPE_SURFACE:
        // Render target is tested first, so it decides when both usages are set. A surface with
        // neither needs only the plain surface flag.
        need = usage & D3DUSAGE_RENDERTARGET   ? D3D9_FMT_RENDERTARGET
               : usage & D3DUSAGE_DEPTHSTENCIL ? D3D9_FMT_DEPTH
                                               : D3D9_FMT_SURFACE;
        break;
    case D3DRTYPE_TEXTURE:
        // A depth texture needs both flags: being a texture at all and being usable as a depth
        // one.
        need = D3D9_FMT_TEXTURE | (usage & D3DUSAGE_DEPTHSTENCIL ? uint32_t(D3D9_FMT_DEPTH_TEXTURE) : 0u);
        break;
    case D3DRTYPE_CUBETEXTURE:
        need = D3D9_FMT_CUBE;
        break;
    case D3DRTYPE_VOLUMETEXTURE:
        need = D3D9_FMT_VOLUME;
        break;
    default:
        return D3DERR_NOTAVAILABLE;
    }
    // Matters for the texture types; for a render target surface the bit is already set, and
    // setting it again changes nothing.
    if (usage & D3DUSAGE_RENDERTARGET)
        need |= D3D9_FMT_RENDERTARGET;
    if (usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING)
        need |= D3D9_FMT_BLEND;
    if (usage & (D3DUSAGE_QUERY_FILTER | D3DUSAGE_QUERY_VERTEXTEXTURE))
        need |= D3D9_FMT_FILTER;
    // sRGB reads and writes are refused for each format, without consulting the table.
    if (usage & (D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE))
        return D3DERR_NOTAVAILABLE;
    // All needed bits must be present. A cube render target needs the cube and render target
    // flags, so a format with only the cube flag fails.
    if ((info->flags & need) != need)
        return D3DERR_NOTAVAILABLE;
    // Mipmaps are generated by GL for formats it can render and filter.
    if ((usage & D3DUSAGE_AUTOGENMIPMAP) &&
        (info->flags & (D3D9_FMT_RENDERTARGET | D3D9_FMT_FILTER)) != (D3D9_FMT_RENDERTARGET | D3D9_FMT_FILTER))
        return D3DOK_NOAUTOGEN;
    return D3D_OK;
}

HRESULT CD3d9::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                 D3DRESOURCETYPE resourceType, D3DFORMAT format) {
    return D3d9Call(
        nullptr, "CheckDeviceFormat",
        [&] {
            // This validates the adapter, type and display format; the resource format is left to
            // FormatSupported, whose parameters come in a different order.
            HRESULT result = CheckAdapter(adapter, type, adapterFormat);
            return FAILED(result) ? result : FormatSupported(format, usage, resourceType);
        },
        "%u, %u, %s, 0x%x, %u, %s", adapter, unsigned(type), D3d9FormatName(adapterFormat), usage,
        unsigned(resourceType), D3d9FormatName(format));
}

// Computes the number of quality levels, where zero means unsupported. An unsuitable format
// returns before the output is written, which is why CheckDeviceMultiSampleType clears it
// beforehand.
HRESULT CD3d9::MultiSampleSupported(D3DFORMAT format, D3DMULTISAMPLE_TYPE type, DWORD* qualityLevels) const {
    const D3d9FormatInfo* info = D3d9FormatFind(format);
    if (!info || !(info->flags & (D3D9_FMT_RENDERTARGET | D3D9_FMT_DEPTH)) || (info->flags & D3D9_FMT_PROBE))
        return D3DERR_NOTAVAILABLE;
    // Every count from 2 to GL's maximum is offered; non-maskable quality q means 2 + q samples.
    DWORD levels = 0;
    // With a GL maximum of 8, non-maskable gives 7 levels, qualities 0 to 6 for 2 to 8 samples; a
    // type of 4 samples gives 1 level and 16 gives none. Non-maskable must be tested before the
    // range check, because its numeric value is 1 and would pass as a sample count.
    if (type == D3DMULTISAMPLE_NONE)
        levels = 1;
    else if (type == D3DMULTISAMPLE_NONMASKABLE)
        levels = m_limits.maxSamples >= 2 ? DWORD(m_limits.maxSamples - 1) : 0;
    else if (type <= D3DMULTISAMPLE_16_SAMPLES && GLint(type) <= m_limits.maxSamples)
        levels = 1;
    // Written for unsupported counts as well, so the caller then reads 0. The pointer is optional.
    if (qualityLevels)
        *qualityLevels = levels;
    return levels ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT CD3d9::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                          D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) {
    return D3d9Call(
        nullptr, "CheckDeviceMultiSampleType",
        [&] {
            // Cleared first, so the early returns below also leave a count of 0.
            if (qualityLevels)
                *qualityLevels = 0;
            if (adapter != 0)
                return D3DERR_INVALIDCALL;
            if (type != D3DDEVTYPE_HAL)
                return D3DERR_NOTAVAILABLE;
            return MultiSampleSupported(format, multiSample, qualityLevels);
        },
        "%u, %u, %s, %d, %u, %p", adapter, unsigned(type), D3d9FormatName(format), windowed,
        unsigned(multiSample), static_cast<void*>(qualityLevels));
}

HRESULT CD3d9::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                      D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) {
    return D3d9Call(
        nullptr, "CheckDepthStencilMatch",
        [&] {
            HRESULT result = CheckAdapter(adapter, type, adapterFormat);
            if (FAILED(result))
                return result;
            // The lookup gives null for an unknown format, so both pointers are tested before
            // their flags are read.
            const D3d9FormatInfo* target = D3d9FormatFind(renderTargetFormat);
            const D3d9FormatInfo* depth = D3d9FormatFind(depthFormat);
            // GL framebuffers mix any colour and depth formats.
            if (!target || !(target->flags & D3D9_FMT_RENDERTARGET) || !depth || !(depth->flags & D3D9_FMT_DEPTH))
                return D3DERR_NOTAVAILABLE;
            return D3D_OK;
        },
        "%u, %u, %s, %s, %s", adapter, unsigned(type), D3d9FormatName(adapterFormat),
        D3d9FormatName(renderTargetFormat), D3d9FormatName(depthFormat));
}

HRESULT CD3d9::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
    return D3d9Call(
        nullptr, "GetDeviceCaps",
        [&] {
            // CheckAdapter is not used here because this call has no display format to judge.
            if (adapter != 0 || !caps)
                return D3DERR_INVALIDCALL;
            if (type != D3DDEVTYPE_HAL)
                return D3DERR_NOTAVAILABLE;
            *caps = m_caps;
            return D3D_OK;
        },
        "%u, %u, %p", adapter, unsigned(type), static_cast<void*>(caps));
}

HRESULT CD3d9::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                            D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) {
    return D3d9Call(
        nullptr, "CreateDevice",
        [&] {
            // The pointers are tested before the output is cleared; after that, a refused device
            // type leaves the caller with a null device.
            if (!device || !params || adapter != 0)
                return D3DERR_INVALIDCALL;
            *device = nullptr;
            if (type != D3DDEVTYPE_HAL)
                return D3DERR_NOTAVAILABLE;
            CD3d9Device* created = nullptr;
            // The window named in the parameters takes precedence, and the focus window stands in
            // when there is none. The created pointer starts null and is handed out whatever the
            // result.
            HRESULT result = CD3d9Device::Create(this, params->hDeviceWindow ? params->hDeviceWindow : focusWindow,
                                                 params, &created);
            *device = created;
            return result;
        },
        "%u, %u, %p, 0x%x, %p, %p", adapter, unsigned(type), static_cast<void*>(focusWindow), behaviour,
        static_cast<void*>(params), static_cast<void*>(device));
}

}  // namespace Platform
