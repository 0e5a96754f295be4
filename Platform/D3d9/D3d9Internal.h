// Shared between the files of the Direct3D 9 stand-in; not for callers. Later parts of
// the device (textures, buffers, states, shaders) build on the pieces here: the object
// base with its reference count, resource tracking for Reset, the logged call wrapper
// with fault injection, the format table and the GL state shadow.
#pragma once

#include "Platform/D3d9/D3d9.h"
#include "Platform/D3d9/D3d9FixedFunction.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace Platform {

class CD3d9;
class CD3d9Device;
class CD3d9Surface;

// ---- Formats -----------------------------------------------------------------------------------
// What a format may be used as. One row per format the device knows; any other is refused.
enum : uint32_t {
    D3D9_FMT_DISPLAY = 0x1,        // a display (adapter) format
    D3D9_FMT_BACKBUFFER = 0x2,     // a back-buffer format
    D3D9_FMT_RENDERTARGET = 0x4,   // colour render target
    D3D9_FMT_DEPTH = 0x8,          // depth-stencil surface
    D3D9_FMT_STENCIL = 0x10,       // with a stencil channel
    D3D9_FMT_SURFACE = 0x20,       // offscreen plain surface
    D3D9_FMT_TEXTURE = 0x40,       // 2D texture
    D3D9_FMT_CUBE = 0x80,          // cube texture
    D3D9_FMT_VOLUME = 0x100,       // volume texture
    D3D9_FMT_BLEND = 0x200,        // blending after the pixel shader works
    D3D9_FMT_FILTER = 0x400,       // linear filtering works
    D3D9_FMT_COMPRESSED = 0x800,   // 4 x 4 blocks; `bits` per pixel of a block
    D3D9_FMT_DEPTH_TEXTURE = 0x1000,  // a depth format usable as a texture
    D3D9_FMT_PROBE = 0x2000,       // a vendor probe: answered by the check, never stored
};

struct D3d9FormatInfo {
    D3DFORMAT format;
    const char* name;   // "D3DFMT_A8R8G8B8"
    uint32_t flags;     // D3D9_FMT_*
    uint32_t bits;      // bits per pixel in memory
    GLenum internalFormat, glFormat, glType;  // storage and the client layout of a lock
    // What a texture of the format samples as, one of r g b a 0 1 per channel ("rrr1" for
    // luminance); null: as stored.
    const char* swizzle;
};

// Null for a format the table refuses.
const D3d9FormatInfo* D3d9FormatFind(D3DFORMAT format);
// "D3DFMT_X8R8G8B8", "'ABCD'" for another FourCC, else the number (thread-local buffers,
// four calls may share one printf).
const char* D3d9FormatName(D3DFORMAT format);
// Bytes from one row of a lock to the next: rows start on 4-byte boundaries.
inline UINT D3d9Pitch(const D3d9FormatInfo* format, UINT width) { return (width * format->bits / 8 + 3) & ~3u; }
// A level of a texture: block-compressed formats count rows of 4 x 4 blocks, each block
// 2 x bits bytes.
inline bool D3d9IsBlock(const D3d9FormatInfo* format) { return (format->flags & D3D9_FMT_COMPRESSED) != 0; }
inline UINT D3d9LevelPitch(const D3d9FormatInfo* format, UINT width) {
    return D3d9IsBlock(format) ? (width + 3) / 4 * format->bits * 2 : D3d9Pitch(format, width);
}
inline UINT D3d9LevelRows(const D3d9FormatInfo* format, UINT height) {
    return D3d9IsBlock(format) ? (height + 3) / 4 : height;
}

constexpr unsigned D3D9_MAX_SAMPLERS_GL = 20;  // texture units the device binds: 16 pixel, 4 vertex

// ---- Call log and faults -----------------------------------------------------------------------
// The object a logged call acts on: it learns of injected faults (device loss).
class D3d9CallTarget {
public:
    virtual void OnInjectedFault(HRESULT result) {}

protected:
    ~D3d9CallTarget() = default;
};

// Set while a fault is armed and while a log sink is installed. Every call reads them, so
// one that neither may take nor log finds that out inline.
extern std::atomic<bool> g_d3d9FaultsArmed;
extern std::atomic<bool> g_d3d9SinkSet;

// True (with the result) when an armed fault takes this call; D3d9FaultTake asks only
// while one is armed.
bool D3d9FaultTakeArmed(const char* method, HRESULT* result);
inline bool D3d9FaultTake(const char* method, HRESULT* result) {
    return g_d3d9FaultsArmed.load(std::memory_order_relaxed) && D3d9FaultTakeArmed(method, result);
}
// Whether the result is a failure of the call: a capability query (Check...) answering
// D3DERR_NOTAVAILABLE has answered its question and is not one.
inline bool D3d9LogFailure(const char* method, HRESULT result) {
    return FAILED(result) && !(result == D3DERR_NOTAVAILABLE && strncmp(method, "Check", 5) == 0);
}
// A line for calls without an HRESULT (SetGammaRamp); only with a sink installed.
inline bool D3d9LogActive() { return g_d3d9SinkSet.load(std::memory_order_relaxed); }
// Whether a call that answered result needs its log line: every call with a sink, else
// failures. Loss is an expected state the caller polls for; it is not an error line each frame.
inline bool D3d9LogWanted(const char* method, HRESULT result) {
    return D3d9LogActive() ||
           (D3d9LogFailure(method, result) && result != D3DERR_DEVICELOST && result != D3DERR_DEVICENOTRESET);
}
// result null: a call without a result (SetGammaRamp).
void D3d9LogLine(const char* method, const char* arguments, const char* result, bool failure, bool injected);
// "Error: D3D9 <text>" on the debug output, and the log sink when one is set.
void D3d9Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

template <class... A>
void D3d9LogCall(const char* method, const HRESULT* result, bool injected, const char* format, const A&... args) {
    char text[512];
    if constexpr (sizeof...(A) == 0)
        snprintf(text, sizeof(text), "%s", format);
    else
        snprintf(text, sizeof(text), format, args...);
    D3d9LogLine(method, text, result ? D3d9ResultName(*result) : nullptr, result && D3d9LogFailure(method, *result),
                injected);
}

// The line of a call without a result (SetPriority, GetLevelCount): only with a sink installed.
template <class... A>
void D3d9LogPlain(const char* method, const char* format, const A&... args) {
    if (D3d9LogActive())
        D3d9LogCall(method, nullptr, false, format, args...);
}

// Runs one call: an armed fault answers instead of the body; the log line is written
// with the arguments formatted by printf rules (floats print as doubles).
template <class Body, class... A>
HRESULT D3d9Call(D3d9CallTarget* target, const char* method, Body&& body, const char* format, const A&... args) {
    HRESULT result;
    if (D3d9FaultTake(method, &result)) {
        if (target)
            target->OnInjectedFault(result);
        D3d9LogCall(method, &result, true, format, args...);
        return result;
    }
    result = body();
    if (D3d9LogWanted(method, result))
        D3d9LogCall(method, &result, false, format, args...);
    return result;
}

// ---- Objects -----------------------------------------------------------------------------------
// Reference count for one interface; the object is deleted by the Release that reaches 0.
template <class I>
class TD3d9Object : public I {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        ULONG count = --m_refs;
        if (count == 0)
            delete this;
        return count;
    }

protected:
    virtual ~TD3d9Object() = default;
    ULONG m_refs = 1;
};

// A resource the device keeps a list of: Reset refuses while a default-pool one is still
// referenced by the caller, and eviction walks the list. Two counts keep it alive: the
// caller's references (AddRef/Release, each resource with any holding one reference on
// the device) and the device's own holds (bound targets and textures, implicit surfaces),
// which hold no device reference, so a binding never keeps a device alive. The resource
// goes when both reach 0.
class D3d9Tracked {
public:
    // The device goes away while the caller still holds this (implicit surfaces only):
    // drop every GL object now, the context is about to end.
    virtual void Orphan() = 0;
    // EvictManagedResources: drop GL copies of managed contents (they come back on use).
    virtual void Evict() {}

    ULONG TrackedAddRef();
    ULONG TrackedRelease();
    void DeviceHold();
    void DeviceDrop();
    // GetDevice: a reference on the device, D3DERR_INVALIDCALL once it is gone.
    HRESULT GiveDevice(IDirect3DDevice9** device) const;

    CD3d9Device* m_device = nullptr;
    // A part of another resource (a texture's level): both counts are the container's.
    D3d9Tracked* m_container = nullptr;
    DWORD m_priority = 0;
    D3DPOOL m_pool = D3DPOOL_DEFAULT;
    ULONG m_refs = 1;
    ULONG m_deviceHolds = 0;
    bool m_implicit = false;  // owned by the device: its references don't hold the device
    size_t m_trackIndex = 0;

protected:
    virtual ~D3d9Tracked() = default;
};

// A program from GLSL sources; 0 with an Error line naming what (and why) when it fails.
GLuint D3d9BuildProgram(const char* vertex, const char* fragment, const char* what);

// The IDirect3DResource9 calls every resource answers alike, over its D3d9Tracked base.
template <class I, class Base>
class TD3d9Resource : public I, public Base {
public:
    ULONG AddRef() override { return this->TrackedAddRef(); }
    ULONG Release() override { return this->TrackedRelease(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override { return this->GiveDevice(device); }
    DWORD SetPriority(DWORD priority) override {
        D3d9LogPlain("SetPriority", "%u", priority);
        return std::exchange(this->m_priority, priority);
    }
    DWORD GetPriority() override {
        D3d9LogPlain("GetPriority", "");
        return this->m_priority;
    }
    void PreLoad() override { D3d9LogPlain("PreLoad", ""); }

protected:
    ~TD3d9Resource() override = default;
};

// ---- GL state shadow ---------------------------------------------------------------------------
// The last values given to GL; a setter calls GL only on a change and counts each call it
// makes. Invalidate() forgets everything (after foreign GL code ran in the context).
enum : unsigned {  // capabilities the shadow switches, bits of D3d9GlState::capsOn
    D3D9_CAP_BLEND,
    D3D9_CAP_DEPTH_TEST,
    D3D9_CAP_STENCIL_TEST,
    D3D9_CAP_CULL_FACE,
    D3D9_CAP_POLYGON_OFFSET,  // fill, line and point together
    D3D9_CAP_ALPHA_TO_COVERAGE,
    D3D9_CAP_MULTISAMPLE,
    D3D9_CAP_PROGRAM_POINT_SIZE,  // the vertex program writes the point size
    D3D9_CAP_CLIP_DISTANCE0,  // + plane, 8 planes
    D3D9_CAP_COUNT = D3D9_CAP_CLIP_DISTANCE0 + D3D9_MAX_CLIP_PLANES,
};

struct D3d9GlState {
    uint64_t calls;     // GL calls made by the setters (and Invalidate): a change of GL state
    uint64_t rawCalls;  // GL calls the draw path counts itself (attributes, uniforms, draws)
    GLuint drawFramebuffer, readFramebuffer, program, vertexArray;
    GLint viewport[4];
    bool viewportHalf;  // the viewport sits half a pixel right and up of viewport[0], [1]
    float depthRange[2];
    bool scissorOn;
    GLint scissor[4];
    bool colorMask[4];
    bool depthMask;
    GLuint stencilMask;
    D3DCOLOR clearColor;
    float clearDepth;
    GLint clearStencil;
    uint32_t capsKnown, capsOn;  // bit per D3D9_CAP_*
    GLenum depthFunc, cullFace, polygonMode;
    GLenum clipOrigin;  // GL_NONE: unknown
    GLenum provokingVertex;  // GL_NONE: unknown
    GLenum blend[6];  // source, destination, source alpha, destination alpha, equation, alpha equation
    D3DCOLOR blendColor;
    GLint stencilFunc[2][3];   // front, back: function, reference, mask
    GLenum stencilOp[2][3];    // front, back: fail, depth fail, pass
    float polygonOffset[2];    // factor, units
    float pointSize;
    GLuint activeUnit;
    GLuint textures[D3D9_MAX_SAMPLERS_GL][2];  // unit: 2D, cube
    uint32_t unitsHeld;  // bit per unit whose 2D or cube binding may be other than 0
    GLuint samplers[D3D9_MAX_SAMPLERS_GL];

    void Invalidate();
    // The setters a draw runs compare inline and call GL only on a change.
    void BindDrawFramebuffer(GLuint framebuffer) {
        if (drawFramebuffer != framebuffer)
            ++calls, glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer = framebuffer);
    }
    void BindReadFramebuffer(GLuint framebuffer);
    void UseProgram(GLuint name) {
        if (program != name)
            ++calls, glUseProgram(program = name);
    }
    void BindVertexArray(GLuint name) {
        if (vertexArray != name)
            ++calls, glBindVertexArray(vertexArray = name);
    }
    // Binds on unit (2D or cube target); the active unit changes only when the binding does.
    void BindTexture(GLuint unit, GLenum target, GLuint texture) {
        if (textures[unit][target == GL_TEXTURE_CUBE_MAP ? 1 : 0] != texture)
            BindTextureNow(unit, target, texture);
    }
    void BindTextureNow(GLuint unit, GLenum target, GLuint texture);
    // Binds on unit 0 and leaves unit 0 active, for uploads and parameters that follow.
    void BindForEdit(GLenum target, GLuint texture) {
        BindTexture(0, target, texture);
        ActiveUnit(0);
    }
    void BindTexture0(GLuint texture) { BindForEdit(GL_TEXTURE_2D, texture); }
    void BindSampler(GLuint unit, GLuint sampler) {
        if (samplers[unit] != sampler)
            ++calls, glBindSampler(unit, samplers[unit] = sampler);
    }
    void ActiveUnit(GLuint unit);
    void ForgetTexture(GLuint texture);
    void Viewport(GLint x, GLint y, GLint width, GLint height) {
        if (viewport[0] == x && viewport[1] == y && viewport[2] == width && viewport[3] == height)
            return;
        viewport[0] = x, viewport[1] = y, viewport[2] = width, viewport[3] = height;
        SendViewport();
    }
    // Moves the viewport half a pixel right and up (GL's window axes) or back; needs
    // fractional viewports (D3d9GlLimits::viewportArray).
    void ViewportHalf(bool half) {
        if (viewportHalf == half)
            return;
        viewportHalf = half;
        SendViewport();
    }
    void DepthRange(float minZ, float maxZ) {
        if (depthRange[0] == minZ && depthRange[1] == maxZ)
            return;
        depthRange[0] = minZ, depthRange[1] = maxZ;
        ++calls, glDepthRange(minZ, maxZ);
    }
    void Scissor(bool on, GLint x = 0, GLint y = 0, GLint width = 0, GLint height = 0);
    void ColorMask(bool r, bool g, bool b, bool a);
    void DepthMask(bool on);
    void StencilMask(GLuint mask);
    void ClearColor(D3DCOLOR color);
    void ClearDepth(float z);
    void ClearStencil(GLint value);
    void Enable(unsigned cap, bool on) {
        uint32_t bit = 1u << cap;
        if (!(capsKnown & bit) || ((capsOn & bit) != 0) != on)
            EnableNow(cap, on);
    }
    void DepthFunc(GLenum func);
    void CullFace(GLenum face);
    void ProvokingVertex(GLenum convention);
    void PolygonMode(GLenum mode);
    // The window origin (GL_UPPER_LEFT or GL_LOWER_LEFT) with depth from 0 to 1, and the
    // front face that keeps Direct3D's clockwise faces in front under it.
    void ClipOrigin(GLenum origin) {
        if (clipOrigin != origin)
            ClipOriginNow(origin);
    }
    void Blend(const GLenum (&blend)[6]);
    void BlendColor(D3DCOLOR color);
    // face 0 front, 1 back.
    void StencilFunc(unsigned face, GLenum func, GLint reference, GLuint mask);
    void StencilOp(unsigned face, GLenum fail, GLenum depthFail, GLenum pass);
    void PolygonOffset(float factor, float units);
    void PointSize(float size);

private:
    void EnableNow(unsigned cap, bool on);
    void ClipOriginNow(GLenum origin);
    void SendViewport();
};

// ---- Factory -----------------------------------------------------------------------------------
// What the GL context offers, read once when the factory is made.
struct D3d9GlLimits {
    char renderer[256];
    char version[128];
    GLint maxTextureSize;  // the largest side a texture, render buffer and viewport all take
    GLint maxSamples;
    GLint maxAnisotropy;  // 1 without anisotropic filtering
    GLint maxDrawBuffers;
    GLint maxVolumeSize;
    GLint maxTextureUnits;  // per fragment stage: the samplers
    float maxPointSize;
    bool s3tc;            // compressed DXT formats
    bool viewportArray;   // fractional viewports (GL 4.1, GL_ARB_viewport_array)
};

class CD3d9 final : public TD3d9Object<IDirect3D9> {
public:
    UINT GetAdapterCount() override { return 1; }
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override;
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                            BOOL windowed) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT format) override;
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                       D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override;

    // Filled by Direct3DCreate9.
    EGLDisplay m_display = EGL_NO_DISPLAY;  // surfaceless (or default) display, lives to exit
    D3d9GlLimits m_limits = {};
    D3DCAPS9 m_caps = {};
    std::vector<D3DDISPLAYMODE> m_modes;  // X8R8G8B8 modes
    D3DDISPLAYMODE m_current = {};

    // Whether a format check for a surface of this format, usage and multisampling passes
    // (the device's creates use the same rules as the Check calls).
    HRESULT FormatSupported(D3DFORMAT format, DWORD usage, D3DRESOURCETYPE type) const;
    HRESULT MultiSampleSupported(D3DFORMAT format, D3DMULTISAMPLE_TYPE type, DWORD* qualityLevels) const;
};

// Process-wide EGL display and GL probe; fills the factory. False with an Error line.
bool D3d9FactoryInit(CD3d9* factory);
// A 3.3 core context on display (config EGL_NO_CONFIG_KHR: any surface or none).
EGLContext D3d9CreateContext(EGLDisplay display, EGLConfig config);
// XRandR modes of $DISPLAY, or the one headless mode.
void D3d9ReadModes(std::vector<D3DDISPLAYMODE>* modes, D3DDISPLAYMODE* current);

// ---- Surfaces ----------------------------------------------------------------------------------
struct D3d9SurfaceShape {
    UINT width, height;
    D3DFORMAT format;
    DWORD usage;  // D3DUSAGE_RENDERTARGET or D3DUSAGE_DEPTHSTENCIL or 0
    D3DPOOL pool;
    D3DMULTISAMPLE_TYPE multiSample;
    DWORD quality;
    bool lockable;
    bool implicit;  // the back buffer or automatic depth buffer: owned by the device
};

class CD3d9Texture;

class CD3d9Surface final : public TD3d9Resource<IDirect3DSurface9, D3d9Tracked> {
public:
    // The context must be current. D3D_OK, D3DERR_OUTOFVIDEOMEMORY or E_OUTOFMEMORY.
    static HRESULT Create(CD3d9Device* device, const D3d9SurfaceShape& shape, CD3d9Surface** out);

    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    void Orphan() override;

    bool IsColor() const { return !(m_format->flags & D3D9_FMT_DEPTH); }
    bool IsRenderTarget() const { return (m_desc.Usage & D3DUSAGE_RENDERTARGET) != 0; }
    bool InVideoMemory() const { return m_texture || m_renderbuffer; }
    // Attaches the surface to the bound framebuffer of target at the colour attachment
    // given (depth surfaces pick their own attachment).
    void Attach(GLenum target, GLenum colorAttachment) const;
    // Reads rect (Direct3D rows, top first) into memory laid out with pitch.
    void ReadPixels(const RECT& rect, void* memory, UINT pitch) const;
    // Where a lock of the whole surface finds its system-memory pixels: a texture level's
    // are the texture's; null for a surface without any.
    uint8_t* SystemBits();

    D3DSURFACE_DESC m_desc = {};
    const D3d9FormatInfo* m_format = nullptr;
    bool m_lockable = false;
    bool m_locked = false;
    DWORD m_lockFlags = 0;
    RECT m_lockRect = {};
    GLuint m_texture = 0;       // single-sampled colour; a texture level's texture (kept by the texture)
    GLuint m_renderbuffer = 0;  // depth and multisampled colour
    std::vector<uint8_t> m_memory;  // system memory and scratch surfaces; the copy of a locked GL surface
    // A level of a texture: locks go to the texture; GL attaches the level of face target.
    CD3d9Texture* m_owner = nullptr;
    UINT m_face = 0, m_level = 0;
    GLenum m_glTarget = GL_TEXTURE_2D;

private:
    friend class CD3d9Texture;
    ~CD3d9Surface() override;
    void FreeGl();
};

// ---- Textures ----------------------------------------------------------------------------------
// What 2D and cube textures share. Levels of every face are kept in memory unless the
// texture lives in GL only (default pool, not dynamic); the dirty rectangle of each face,
// in level-0 texels, goes to GL when the texture is drawn with.
// A managed texture of a format GL stores byte for byte starts without its memory copy: a
// lock of a whole level hands out a buffer of its own that goes to GL at the unlock, so a
// texture filled level by level is copied once. The first lock that needs the copy (part
// of a level, or no dirty update) and an eviction read GL's levels into memory, and the
// texture goes on as any other.
class CD3d9Texture : public D3d9Tracked {
public:
    struct Shape {
        UINT width, height, levels, faces;
        DWORD usage;
        D3DFORMAT format;
        D3DPOOL pool;
    };
    // The context is current; shape checked by the caller.
    HRESULT Init(CD3d9Device* device, const Shape& shape);

    void Orphan() override;
    void Evict() override;

    // The logged calls' bodies.
    HRESULT LevelDesc(UINT level, D3DSURFACE_DESC* desc) const;
    HRESULT Surface(UINT face, UINT level, IDirect3DSurface9** surface);
    HRESULT Lock(UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    HRESULT Unlock(UINT face, UINT level);
    HRESULT DirtyRect(UINT face, const RECT* rect);
    DWORD SetLod(DWORD lod);
    void GenerateMips();
    // Brings GL up to date (creating the texture after an eviction). False without GL storage.
    bool Upload();
    // This texture's dirty region of every level into dest's GL texture (UpdateTexture).
    void CopyDirtyInto(CD3d9Texture* dest);

    bool Cube() const { return m_faces == 6; }
    GLenum GlTarget() const { return Cube() ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D; }
    UINT LevelWidth(UINT level) const { return std::max(m_width >> level, 1u); }
    UINT LevelHeight(UINT level) const { return std::max(m_height >> level, 1u); }
    bool HasMemory() const { return m_memory != nullptr; }
    // The memory copy of a level (made from GL first where there was none yet); null for a
    // texture that lives in GL only.
    uint8_t* LevelBits(UINT face, UINT level) { return MemoryCopy() ? Memory(face, level) : nullptr; }
    bool InGl() const { return m_pool != D3DPOOL_SYSTEMMEM && m_pool != D3DPOOL_SCRATCH; }

    const D3d9FormatInfo* m_format = nullptr;
    UINT m_width = 0, m_height = 0, m_levels = 0, m_faces = 1;
    DWORD m_usage = 0;
    DWORD m_lod = 0;
    GLuint m_texture = 0;
    bool m_autoGen = false;      // only level 0 is given; GL makes the rest of the chain
    bool m_mipsStale = false;    // level 0 changed since the mipmaps were made

protected:
    ~CD3d9Texture() override;

private:
    // A level's bytes, zeroed on first use (a lock may read what it does not write).
    uint8_t* Memory(UINT face, UINT level) {
        size_t index = face * m_levels + level;
        if (!m_levelSet[index]) {
            memset(m_memory.get() + m_levelOffsets[index], 0, LevelBytes(level));
            m_levelSet[index] = 1;
        }
        return m_memory.get() + m_levelOffsets[index];
    }
    RECT WholeLevel(UINT level) const { return {0, 0, int32_t(LevelWidth(level)), int32_t(LevelHeight(level))}; }
    // The GL target of one face's levels.
    GLenum FaceTarget(UINT face) const { return Cube() ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D; }
    size_t LevelBytes(UINT level) const {
        return size_t(D3d9LevelPitch(m_format, LevelWidth(level))) * D3d9LevelRows(m_format, LevelHeight(level));
    }
    void CreateGl();
    void DefineLevel(UINT face, UINT level, const uint8_t* bytes);
    void WriteLevel(UINT face, UINT level, const uint8_t* bytes);
    void FreeGl();
    void BindForUpload();
    void UploadRect(UINT face, UINT level, const RECT& rect, const uint8_t* memory);
    RECT LevelDirty(UINT face, UINT level) const;
    // The whole level from GL into memory laid out as the level's copy.
    void ReadLevel(UINT face, UINT level, uint8_t* memory);
    // Makes the memory copy of a texture whose levels are in GL only; false when there is
    // no room for it (or the texture keeps no memory).
    bool MemoryCopy();
    // Levels of a texture in GL only that no lock has written go to GL as zeros.
    void ZeroUnwrittenLevels();

    bool m_lockable = false;  // a texture that keeps its levels in memory (or makes the copy)
    bool m_glOnly = false;    // a managed texture whose levels are in GL alone for now
    size_t m_memoryBytes = 0;
    // Every level of every face in one block, each level zeroed when first used;
    // null: GL only.
    std::unique_ptr<uint8_t[]> m_memory;
    std::vector<size_t> m_levelOffsets;  // face * levels + level
    // The level's bytes are zeroed or written (for a texture in GL only: GL holds the level,
    // what a lock wrote or zeros, and each level is defined in GL when it is first set).
    std::vector<uint8_t> m_levelSet;
    // The buffers of whole-level locks of a texture in GL only, same indexing.
    std::vector<std::unique_ptr<uint8_t[]>> m_lockBuffers;
    std::vector<CD3d9Surface*> m_surfaces;       // made on first request, same indexing
    std::vector<uint8_t> m_locked;               // a lock per level of each face
    std::vector<DWORD> m_lockFlags;
    RECT m_dirty[6] = {};                        // empty (left >= right): clean
};

// ---- Buffers and declarations ------------------------------------------------------------------
// Buffers the caller may read keep a copy of their bytes in memory (the copy goes to GL at
// the last unlock). A dynamic write-only buffer of the default pool keeps none: its locks
// map the GL storage itself, so what the caller writes lands there once, and draws check
// its indices through a mapping for reading.
class CD3d9Buffer : public D3d9Tracked {
public:
    // copy: keep the bytes in memory (else the locks map GL storage).
    HRESULT Init(CD3d9Device* device, UINT length, DWORD usage, D3DPOOL pool, bool copy);
    void Orphan() override;
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT Unlock();
    // A draw may not read a buffer whose GL storage is mapped by an open lock.
    bool Mapped() const { return m_mapped != nullptr; }

    GLuint m_buffer = 0;
    UINT m_length = 0;
    std::vector<uint8_t> m_memory;  // what the caller wrote (empty without a copy)
    DWORD m_usage = 0;
    UINT m_lockCount = 0;
    size_t m_pendingBegin = 0, m_pendingEnd = 0;  // bytes written under the open locks
    bool m_unsynchronised = false;                // every open lock promised NOOVERWRITE
    bool m_discarded = false;                     // an open lock discarded the contents
    void* m_mapped = nullptr;                     // the GL storage while locked, without a copy
    GLbitfield m_mapAccess = 0;

private:
    HRESULT LockMapped(UINT offset, void** data, DWORD flags);

protected:
    ~CD3d9Buffer() override;

private:
    void FreeGl();
};

// Generic attribute locations of the declaration usages; the programs bind the same.
enum : GLuint {
    D3D9_ATTRIB_POSITION = 0,
    D3D9_ATTRIB_BLENDWEIGHT = 1,
    D3D9_ATTRIB_BLENDINDICES = 2,
    D3D9_ATTRIB_NORMAL = 3,
    D3D9_ATTRIB_COLOR0 = 4,
    D3D9_ATTRIB_COLOR1 = 5,
    D3D9_ATTRIB_TANGENT = 6,
    D3D9_ATTRIB_BINORMAL = 7,
    D3D9_ATTRIB_TEXCOORD0 = 8,  // 8 + set for sets 0-15
    D3D9_ATTRIB_PSIZE = 24,
    D3D9_ATTRIB_COUNT = 25,
    D3D9_ATTRIB_NONE = ~0u,  // a usage only a vertex shader reads
};
// The fixed-function location of a usage and index; -1 for a pair it does not read.
int D3d9AttributeLocation(uint8_t usage, uint8_t index);

struct D3d9Attribute {
    D3DVERTEXELEMENT9 element;
    GLuint location;   // the fixed-function location, or D3D9_ATTRIB_NONE
    GLint components;  // GL_BGRA for D3DCOLOR
    GLenum type;
    bool normalised;
    UINT size;  // bytes
};

class CD3d9Declaration final : public IDirect3DVertexDeclaration9, public D3d9Tracked {
public:
    ULONG AddRef() override { return TrackedAddRef(); }
    ULONG Release() override { return TrackedRelease(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override { return GiveDevice(device); }
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
    void Orphan() override { m_device = nullptr; }

    // D3D_OK or D3DERR_INVALIDCALL for elements that overlap, repeat a usage and index,
    // name an unknown type, method or usage, or end without the marker. A usage the
    // fixed-function stage does not read (NORMAL1, FOG) is kept for vertex shaders.
    static HRESULT Parse(const D3DVERTEXELEMENT9* elements, std::vector<D3d9Attribute>* out);

    std::vector<D3d9Attribute> m_attributes;
    uint32_t m_streams = 0;  // bit per stream read
    bool m_pretransformed = false;
    uint16_t m_texcoordSizes = 0;  // as D3d9FixedKey::texcoordSizes

private:
    ~CD3d9Declaration() override;
};


// ---- Device ------------------------------------------------------------------------------------
constexpr unsigned D3D9_MAX_RENDER_TARGETS = 4;
constexpr unsigned D3D9_MAX_STREAMS = 16;
// Draws the device sends before it flushes GL without waiting for a present, as a driver
// does when its command buffer fills. Until a flush the GL driver keeps what every queued
// command holds, so a program that draws and clears but never presents would grow without
// bound; a clear also flushes what was sent before it.
constexpr unsigned D3D9_FLUSH_COMMANDS = 256;
// Sampler slots: pixel samplers 0-15, then vertex samplers 0-3 (D3DVERTEXTEXTURESAMPLER0 + n)
// as 16 + n. A slot is also the GL texture unit its texture is bound on.
constexpr unsigned D3D9_MAX_SAMPLERS = D3D9_SAMPLER_SLOTS;  // D3d9SamplerSlot numbers them
static_assert(D3D9_MAX_SAMPLERS <= D3D9_MAX_SAMPLERS_GL);
static_assert(D3D9_VERTEX_SAMPLER0 == D3DVERTEXTEXTURESAMPLER0);

struct D3d9Stream {
    CD3d9Buffer* buffer;  // held by the device
    UINT offset, stride;
    UINT frequency;       // D3DSTREAMSOURCE_* flags with the count; 1: plain
};

// Shaders, constants and linked programs of a device (D3d9Shader.h).
class D3d9ShaderState;
struct D3d9LinkedProgram;
// Drops the bound shaders and every linked program; the context must be current.
void D3d9ShaderStateFree(CD3d9Device* device);

class CD3d9Device final : public TD3d9Object<IDirect3DDevice9>, public D3d9CallTarget {
public:
    // Creates the context and the implicit surfaces. D3D_OK or a failure with the log line
    // left to the caller.
    // The chosen back-buffer size and format are written back into params.
    static HRESULT Create(CD3d9* factory, HWND window, D3DPRESENT_PARAMETERS* params, CD3d9Device** out);

    HRESULT TestCooperativeLevel() override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Present(const RECT* source, const RECT* dest, HWND overrideWindow, const void* dirtyRegion) override;
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
    HRESULT EvictManagedResources() override;
    HRESULT SetDialogBoxMode(BOOL enable) override;
    void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) override;
    void GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) override;
    HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                               DWORD quality, BOOL lockable, IDirect3DSurface9** surface, void* shared) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                      DWORD quality, BOOL discard, IDirect3DSurface9** surface, void* shared) override;
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, void* shared) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) override;
    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override;
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
    HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, void* shared) override;
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture9** texture, void* shared) override;
    HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                               void* shared) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** buffer, void* shared) override;
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** declaration) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
    HRESULT SetFVF(DWORD fvf) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
    HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t baseVertex, UINT minIndex, UINT vertexCount,
                                 UINT startIndex, UINT primitiveCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitiveCount,
                                   const void* indices, D3DFORMAT indexFormat, const void* vertices,
                                   UINT stride) override;
    // Shaders (D3d9Shader.cpp).
    HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
    HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
    HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
    HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
    HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override;
    HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
    HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
    HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override;
    HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;
    D3d9ShaderState* m_shaderState = nullptr;  // created on first use; D3d9ShaderStateFree ends it
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT SetClipPlane(DWORD index, const float* plane) override;
    HRESULT GetClipPlane(DWORD index, float* plane) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT GetMaterial(D3DMATERIAL9* material) override;
    HRESULT SetScissorRect(const RECT* rect) override;
    HRESULT GetScissorRect(RECT* rect) override;

    // The fixed-function key of the current stage states, textures, alpha test and
    // declaration (a pretransformed position or not); made again only after one of them
    // changed (FixedKeyChanged).
    const D3d9FixedKey& FixedKey() const;
    void FixedKeyChanged() { m_fixedKeyStale = true; }
    // D3DCMP_* of the alpha test the draws apply after the pixel stage; 0 for none.
    uint8_t AlphaTestFunc() const;

    void OnInjectedFault(HRESULT result) override;

    // A logged device call with the context made current first.
    template <class Body, class... A>
    HRESULT Call(const char* method, Body&& body, const char* format, const A&... args) {
        return D3d9Call(
            this, method,
            [&] {
                MakeCurrent();
                return body();
            },
            format, args...);
    }

    void MakeCurrent();
    void Track(D3d9Tracked* resource);
    void Untrack(D3d9Tracked* resource);
    // Binds the draw framebuffer with the current targets and the viewport: what a
    // clear or draw needs. False when render target 0 is missing.
    bool ApplyTargets();
    // Surfaces of this device only; null for null and for another device's.
    CD3d9Surface* Own(IDirect3DSurface9* surface) const;

    bool ReadPresented(std::vector<uint32_t>* pixels, UINT* width, UINT* height);
    // Attaches only this surface to the framebuffer bound at target (scratch reads and blits).
    void AttachOnly(GLenum target, CD3d9Surface* surface);

    CD3d9* m_factory = nullptr;
    D3d9GlState m_gl = {};
    bool m_lost = false;
    bool m_inScene = false;
    GLuint m_activeOcclusion = 0;  // the occlusion query begun and not ended
    // Framebuffers for reading and blitting one surface into another.
    GLuint m_readFbo = 0, m_blitFbo = 0;
    // Forgets a GL texture name about to be deleted.
    void ForgetTexture(GLuint name) { m_gl.ForgetTexture(name); }
    // A buffer or declaration goes: the vertex array's setup may name it.
    void ForgetGeometry() {
        m_attributeDeclaration = nullptr;
        m_elementBuffer = ~0u;
    }

private:
    // Draws: bindings, checks and the GL call (D3d9Draw.cpp).
    struct DrawCall {
        D3DPRIMITIVETYPE type;
        UINT primitives;
        int64_t firstVertex;  // lowest vertex read from the non-instance streams
        uint64_t vertexCount;
        bool indexed;
        GLenum indexType;
        size_t indexOffset;   // bytes into the bound index buffer
        int32_t baseVertex;
    };
    HRESULT Draw(const DrawCall& call);
    HRESULT CheckIndices(const uint8_t* indices, UINT indexSize, size_t count, UINT minIndex, UINT vertexCount) const;
    // count indices of size bytes from byte offset of an index buffer, wherever it keeps them.
    HRESULT CheckIndices(const CD3d9Buffer& indices, UINT size, size_t offset, size_t count, UINT minIndex,
                         UINT vertexCount) const;
    bool ApplyProgram();
    // What a draw reads from one stream.
    struct StreamView {
        GLuint buffer;
        size_t offset, size;
        UINT stride, frequency;
    };
    // vertex: the bound vertex program (its id vertexId), null for the fixed-function half.
    void ApplyAttributes(const StreamView* views, const ShaderGlsl* vertex, uint64_t vertexId);
    // Copies caller memory into the streaming buffer; the offset it landed at.
    size_t Stream(const void* data, size_t bytes);
    // A draw or clear was sent: GL is flushed every D3D9_FLUSH_COMMANDS of them.
    void CommandQueued();
    // What was sent since the last flush goes to GL now.
    void FlushQueued();
    HRESULT DrawUp(const DrawCall& call, const void* vertices, UINT stride, const void* indices, size_t indexBytes);
    void DropBindings();
    void SetStream(UINT stream, CD3d9Buffer* buffer);
    void SetIndexBuffer(CD3d9Buffer* buffer);
    void SetDeclaration(CD3d9Declaration* declaration);

    CD3d9Texture* m_textures[D3D9_MAX_SAMPLERS] = {};
    uint32_t m_textureStages = 0;  // bit per stage of m_textures that holds a texture
    D3d9Stream m_streams[D3D9_MAX_STREAMS] = {};
    uint32_t m_indexedStreams = 0;  // bit per stream whose frequency holds D3DSTREAMSOURCE_INDEXEDDATA
    CD3d9Buffer* m_indices = nullptr;
    CD3d9Declaration* m_declaration = nullptr;
    std::vector<std::pair<DWORD, CD3d9Declaration*>> m_fvfDeclarations;  // made by SetFVF, held by the device
    GLuint m_drawVao = 0;
    uint32_t m_enabledAttributes = 0;
    GLuint m_streamBuffer = 0;  // the user-pointer draws' vertices and indices
    size_t m_streamSize = 0, m_streamUsed = 0;
    unsigned m_unflushedCommands = 0;  // draws and clears since GL was last flushed
    // Attribute setup last given to the vertex array; a draw with the same skips it.
    const CD3d9Declaration* m_attributeDeclaration = nullptr;
    uint64_t m_attributeShader = 0;  // the vertex shader it was set up for; 0: fixed function
    D3d9Stream m_attributeStreams[D3D9_MAX_STREAMS] = {};
    GLuint m_elementBuffer = ~0u;  // the vertex array's index buffer
    bool m_color0Default = false;  // the current value of colour 0 is white
    bool m_alphaToCoverage = false;  // the POINTSIZE vendor values switch it

    // States (D3d9States.cpp). Render states by number, sampler and stage states by type.
    void DefaultStates();
    void ApplyRenderStates() {
        if (m_renderStatesDirty || m_renderStatesCalls != m_gl.calls || m_renderStatesDepth != m_depthStencil)
            ApplyRenderStatesNow();
    }
    void ApplyRenderStatesNow();
    // Textures of samplers 0-15 on units 0-15 with their sampler objects.
    void ApplyTextures();
    void ApplySamplers();
    // The fixed-function program of the current key; null when it does not link.
    D3d9FixedProgram* FixedProgram();
    // Uploads the uniforms program reads when they changed since its last upload.
    void ApplyUniforms(D3d9FixedProgram* program);
    void StatesChanged() { ++m_uniformSerial; }
    void ClipPlanesChanged() { ++m_uniformSerial, ++m_clipSerial; }
    // The eight planes as the programs take them. A plane switched off is (0, 0, 0, off),
    // a distance that never clips: 1 for a world position (w = 1), 0 for a clip position.
    void EnabledClipPlanes(float off, float (*planes)[4]) const;
    // A translated vertex program's clip planes when they changed since its last upload.
    void ApplyClipPlanes(D3d9LinkedProgram* program);
    // ApplyRenderStates may skip when no render state changed and the shadow made no GL
    // call since it last ran (nothing else touched what it sets).
    bool m_renderStatesDirty = true;
    uint64_t m_renderStatesCalls = 0;
    const CD3d9Surface* m_renderStatesDepth = nullptr;
    DWORD m_renderStates[D3D9_RENDER_STATE_COUNT] = {};
    DWORD m_samplerStates[D3D9_MAX_SAMPLERS][D3D9_SAMPLER_STATE_COUNT] = {};
    DWORD m_stageStates[D3D9_MAX_TEXTURE_STAGES][D3D9_STAGE_STATE_COUNT] = {};
    D3DMATRIX m_world = {}, m_view = {}, m_projection = {}, m_textureMatrices[D3D9_MAX_TEXTURE_STAGES] = {};
    float m_clipPlanes[D3D9_MAX_CLIP_PLANES][4] = {};
    D3DMATERIAL9 m_material = {};
    RECT m_scissorRect = {};
    uint64_t m_uniformSerial = 1;  // counts changes of what the fixed-function uniforms hold
    uint64_t m_clipSerial = 1;     // counts changes of the clip planes and their switches
    uint32_t m_samplersDirty = 0;  // bit per sampler whose object must be found again
    GLuint m_samplerObjects[D3D9_MAX_SAMPLERS] = {};
    std::vector<std::pair<std::vector<DWORD>, GLuint>> m_samplerCache;  // states -> sampler object
    D3d9FixedPrograms m_fixedPrograms;
    // The program of the last draw's key: most draws repeat it.
    D3d9FixedKey m_lastFixedKey = {};
    D3d9FixedProgram* m_lastFixedProgram = nullptr;
    mutable D3d9FixedKey m_fixedKey = {};  // FixedKey's result while m_fixedKeyStale is false
    mutable bool m_fixedKeyStale = true;

    ~CD3d9Device() override;
    HRESULT Init(HWND window, D3DPRESENT_PARAMETERS* params);
    // The context on our own connection to the window's X server, current with the
    // window's surface. A server lost meanwhile counts as lost (D3DERR_DEVICELOST), also
    // when the library faults on the dead connection: what it made there is then left alone.
    HRESULT InitWindowSurface(unsigned long xWindow, UINT interval);
    HRESULT ValidateParams(HWND window, D3DPRESENT_PARAMETERS* params) const;
    HRESULT CreateImplicit();
    void DropTargets();
    void SetTarget(CD3d9Surface** slot, CD3d9Surface* surface);
    void ResetViewport();
    HRESULT PresentBlit(const RECT* source, const RECT* dest);
    bool GammaIsIdentity() const;
    void GammaUpload();
    bool PresentProgram();

    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLContext m_context = EGL_NO_CONTEXT;
    EGLSurface m_surface = EGL_NO_SURFACE;  // the window's; none headless
    void* m_xDisplay = nullptr;             // our own connection for the window surface
    HWND m_window = nullptr;
    D3DPRESENT_PARAMETERS m_params = {};
    std::vector<D3d9Tracked*> m_tracked;
    CD3d9Surface* m_backBuffer = nullptr;
    CD3d9Surface* m_autoDepth = nullptr;
    CD3d9Surface* m_targets[D3D9_MAX_RENDER_TARGETS] = {};
    CD3d9Surface* m_depthStencil = nullptr;
    D3DVIEWPORT9 m_viewport = {};
    bool m_targetsDirty = true;
    bool m_targetsComplete = false;
    GLuint m_drawFbo = 0;
    // Present: a resolve image for a multisampled back buffer, the headless "window", the
    // gamma pass (program, ramp texture, vertex array).
    GLuint m_resolveTexture = 0, m_resolveFbo = 0;
    GLuint m_windowTexture = 0, m_windowFbo = 0;
    GLuint m_presentFbo = 0, m_presentImage = 0;  // reads the image shown; the texture attached to it
    UINT m_windowWidth = 0, m_windowHeight = 0;
    GLuint m_gammaProgram = 0, m_gammaTexture = 0, m_vertexArray = 0;
    GLint m_gammaSourceRect = -1;
    D3DGAMMARAMP m_gamma = {};
    bool m_gammaIdentity = true;
    bool m_gammaDirty = true;

};

// For tests and benchmarks: what a device with no window last presented, bottom row
// first as GL reads it converted to top row first, 4 bytes per pixel B, G, R, A.
bool D3d9ReadPresented(IDirect3DDevice9* device, std::vector<uint32_t>* pixels, UINT* width, UINT* height);
// For tests: makes the device's context current and binds its targets and viewport, so
// raw GL can draw into them. False when no render target is set.
bool D3d9BindForDrawing(IDirect3DDevice9* device);
// For tests and benchmarks: GL calls the device made through its state shadow and draw
// path since it was created (creates, locks and uploads are not counted).
uint64_t D3d9GlCallCount(IDirect3DDevice9* device);

}  // namespace Platform
