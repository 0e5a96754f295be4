// The device: context and window surface, implicit surfaces, Reset and loss, scenes,
// Present with the gamma ramp, render targets, viewport and Clear.
#include "Platform/D3d9/D3d9Internal.h"
#include "Platform/Kernel/Exception.h"
#include "Platform/User/UserInternal.h"
#include "Platform/User/UserSession.h"
#include "Platform/User/UserX11Lost.h"

#include <X11/Xlib.h>
#include <malloc.h>
#include <setjmp.h>

#include <algorithm>
#include <cstdlib>
#include <type_traits>

namespace Platform {

namespace {

// The context this thread's devices last made current. Asking EGL costs a system call
// (the dispatcher checks for a fork), too much for every draw; code that makes another
// context current on a device's thread restores the previous one, as the factory does.
thread_local EGLContext s_currentContext = EGL_NO_CONTEXT;

// ValidateParams refuses a larger count. The count is only kept in the parameters: CreateImplicit
// makes one back buffer surface whatever it says.
constexpr DWORD MAX_BACK_BUFFERS = 3;
constexpr DWORD CLEAR_ALL = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
constexpr WORD GAMMA_IDENTITY_STEP = 257;  // 8-bit input i maps to i * 257 of 65535

// The X window behind a window of the X11 back end; 0 for a headless window or none.
unsigned long X11WindowOf(HWND window) {
    // A zero here steers Init to the headless branch, so a window that is already destroyed takes
    // the same path as no window at all.
    if (!window || !IsWindow(window) || UserGetBackEnd() != USER_BACK_END_X11)
        return 0;
    return window->native;
}

// Right and bottom are exclusive: {0, 0, 640, 480} fits a 640 x 480 image. The casts to UINT
// cannot wrap, because left >= 0 and left < right are tested first. Empty and inverted rectangles
// are refused.
bool RectInside(const RECT& rect, UINT width, UINT height) {
    return rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom &&
           UINT(rect.right) <= width && UINT(rect.bottom) <= height;
}

// Vertex ids 0, 1 and 2 give p = (0,0), (2,0) and (0,2), so the corners land at (-1,-1), (3,-1)
// and (-1,3). The parts past 1 are clipped away, and uv runs from left, top to right, bottom over
// what stays visible.
const char* const s_gammaVertex = R"(#version 330 core
uniform vec4 sourceRect;  // left, top, right, bottom in texture coordinates
out vec2 uv;
void main() {
    // One triangle over the whole viewport; with the upper-left clip origin y = -1 is the top.
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    uv = mix(sourceRect.xy, sourceRect.zw, p);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Each channel is turned back into its 8-bit value, rounded to the nearest: 0.5 gives 0.5 * 255 +
// 0.5 = 128. texelFetch then reads that exact entry, so neighbouring ramp entries are never
// blended.
const char* const s_gammaFragment = R"(#version 330 core
uniform sampler2D image;
uniform sampler2D ramp;  // 256 x 1, one 16-bit entry per channel
in vec2 uv;
out vec4 color;
void main() {
    ivec3 index = ivec3(texture(image, uv).rgb * 255.0 + 0.5);
    color = vec4(texelFetch(ramp, ivec2(index.r, 0), 0).r, texelFetch(ramp, ivec2(index.g, 0), 0).g,
                 texelFetch(ramp, ivec2(index.b, 0), 0).b, 1.0);
}
)";

// The caller owns the returned shader; 0 means failure, already logged under the name in what.
GLuint CompileShader(GLenum type, const char* source, const char* what) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char text[512] = "";
        glGetShaderInfoLog(shader, sizeof(text), nullptr, text);
        D3d9Error("%s: the shader does not compile: %s", what, text);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// A run of library calls on an X connection, while a fault inside them may come from
// the connection's server going away (Mesa's X11 code follows replies that a dead
// connection never gives). Innermost last: runs of several threads each have their own.
struct ServerRun {
    // Valid only while the frame of RunUnlessServerLost that filled it is still on the stack,
    // which is why that function unlinks the run before it returns.
    sigjmp_buf resume;
    Display* display;
    ServerRun* outer;
};
// Null outside a run; ServerRunFilter then leaves the fault alone.
thread_local ServerRun* t_serverRun;

// The fault of a run whose connection is broken ends the run; any other goes on to the
// fatal report. Runs on the faulting thread's signal stack: only polls.
int ServerRunFilter(ExceptionInfo&) {
    ServerRun* run = t_serverRun;
    // Both conditions are needed: a fault within a run on a healthy connection is an ordinary
    // crash and must reach the report, not be jumped over.
    if (run && UserX11ConnectionBroken(run->display))
        siglongjmp(run->resume, 1);
    return EXCEPTION_CONTINUE_SEARCH;
}

// steps(arg) with a fault on a dead connection caught: false when one ended the steps.
// Not inlined, so that the caller's own variables are never held across the jump back.
[[gnu::noinline]] bool RunUnlessServerLost(Display* display, void (*steps)(void*), void* arg) {
    // The record lives in this frame, below the frames of the steps, so the jump back only ever
    // unwinds to a live frame.
    ServerRun run;
    run.display = display;
    run.outer = t_serverRun;
    CExceptionGuard guard(ServerRunFilter);
    t_serverRun = &run;
    // The direct return gives 0 and runs the steps; the jump from the filter returns 1 and skips
    // them. The second argument saves the signal mask, which the jump restores: without it the
    // fault's signal could stay blocked after the handler is left this way.
    bool finished = sigsetjmp(run.resume, 1) == 0;
    if (finished)
        steps(arg);
    // Reached both ways. run.outer was written before sigsetjmp and not changed since, so its
    // value still holds after a jump.
    t_serverRun = run.outer;
    return finished;
}

// The steps (a lambda; it must own nothing with a destructor, as a fault skips its end)
// on the window's connection: false when the server's loss faulted them.
template <class Steps>
bool D3d9UnlessServerLost(Display* display, Steps&& steps) {
    // The inner lambda captures nothing, so it converts to a plain function pointer; the real
    // steps travel as the void pointer and outlive the call because it is synchronous.
    return RunUnlessServerLost(
        display, [](void* arg) { (*static_cast<std::remove_reference_t<Steps>*>(arg))(); }, &steps);
}

}  // namespace

// ---- Life --------------------------------------------------------------------------------------

HRESULT CD3d9Device::Create(CD3d9* factory, HWND window, D3DPRESENT_PARAMETERS* params, CD3d9Device** out) {
    *out = nullptr;
    CD3d9Device* device = new CD3d9Device;
    // The factory is set and referenced before Init, since Init reads its display and limits and
    // the destructor releases it even for a device that failed half way.
    device->m_factory = factory;
    factory->AddRef();
    HRESULT result = device->Init(window, params);
    if (FAILED(result)) {
        // The destructor copes with a partly built device: it tests the context, the surface and
        // the connection before it frees them.
        device->Release();
        return result;
    }
    *out = device;
    return D3D_OK;
}

// Works on a copy of the parameters and writes it back only at the end, so a failed creation
// leaves the caller's structure as it was. The context must be current before the first GL call,
// and the implicit surfaces need both the context and m_params.
HRESULT CD3d9Device::Init(HWND window, D3DPRESENT_PARAMETERS* params) {
    D3DPRESENT_PARAMETERS chosen = *params;
    HRESULT result = ValidateParams(window, &chosen);
    if (FAILED(result))
        return result;
    m_window = window;
    // A window on X11 gets a connection, context and surface of its own. Anything else shares the
    // factory's display and has a context without a surface; Present then draws into a texture.
    if (unsigned long xWindow = X11WindowOf(window)) {
        result = InitWindowSurface(xWindow, chosen.PresentationInterval);
        if (FAILED(result))
            return result;
    } else {
        m_display = m_factory->m_display;
        m_context = D3d9CreateContext(m_display, EGL_NO_CONFIG_KHR);
        if (m_context == EGL_NO_CONTEXT) {
            D3d9Error("CreateDevice: no OpenGL 3.3 core context (EGL 0x%x)", eglGetError());
            return D3DERR_NOTAVAILABLE;
        }
        MakeCurrent();
    }
    // Direct3D's first row is the top: the upper-left origin, or the lower left with y
    // mirrored by the vertex stages (D3d9Draw.cpp). Depth runs from 0 to 1.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // With alignment 1, rows follow each other without padding. At GL's default of 4, a row of
    // three 2-byte pixels would be taken as 8 bytes instead of 6.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    m_gl.Invalidate();
    m_gl.ClipOrigin(GL_UPPER_LEFT);
    glGenFramebuffers(1, &m_drawFbo);
    glGenFramebuffers(1, &m_readFbo);
    glGenFramebuffers(1, &m_blitFbo);
    glGenFramebuffers(1, &m_presentFbo);
    // The starting ramp changes nothing: entry 128 is 32896 and entry 255 is 65535, the full range
    // of a WORD.
    for (unsigned i = 0; i < 256; ++i)
        m_gamma.red[i] = m_gamma.green[i] = m_gamma.blue[i] = WORD(i * GAMMA_IDENTITY_STEP);
    // Must precede CreateImplicit, which takes size, format and multisampling from m_params, not
    // from an argument.
    m_params = chosen;
    result = CreateImplicit();
    if (FAILED(result))
        return result;
    DefaultStates();
    *params = chosen;
    return D3D_OK;
}

// Opens the connection, then makes the EGL display, configuration, context and surface in one
// guarded run. A server that went away gives D3DERR_DEVICELOST; any other failure is logged and
// gives D3DERR_NOTAVAILABLE. What was made before a failure is left in the members for the
// destructor.
HRESULT CD3d9Device::InitWindowSurface(unsigned long xWindow, UINT interval) {
    if (UserX11DisplayLost())
        return D3DERR_DEVICELOST;  // the run is ending: no window to draw into
    // Our own connection to the server the window lives on: X window ids are server-wide.
    const std::string name = UserGetDisplayName();
    Display* display = name.empty() ? nullptr : UserX11OpenDisplay(name.c_str());
    // Stored before any test, so the destructor closes the connection whichever later step fails.
    m_xDisplay = display;
    if (!display) {
        if (UserX11DisplayLost())
            return D3DERR_DEVICELOST;
        D3d9Error("CreateDevice: the window's X display $DISPLAY does not open");
        return D3DERR_NOTAVAILABLE;
    }
    // Both live outside the guarded steps: the steps only note where they stopped and why, and the
    // logging and the choice of result wait until the run is over.
    enum Step { MADE, NO_DISPLAY, NO_CONFIG, NO_SURFACE } step = MADE;
    EGLint error = EGL_SUCCESS;
    bool finished = D3d9UnlessServerLost(display, [&] {
        m_display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, display, nullptr);
        if (m_display == EGL_NO_DISPLAY || !eglInitialize(m_display, nullptr, nullptr)) {
            error = eglGetError();
            // Keeps the destructor from terminating a display that was never initialised.
            m_display = EGL_NO_DISPLAY;
            step = NO_DISPLAY;
            return;
        }
        // EGL_OPENGL_BIT asks for a configuration usable with desktop OpenGL; one for OpenGL ES
        // alone would not do for a 3.3 core context.
        const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                     EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        if (!eglChooseConfig(m_display, attributes, &config, 1, &count) || count < 1) {
            step = NO_CONFIG;
            return;
        }
        m_context = D3d9CreateContext(m_display, config);
        if (m_context != EGL_NO_CONTEXT) {
            Window native = xWindow;
            m_surface = eglCreatePlatformWindowSurface(m_display, config, &native, nullptr);
        }
        // Covers two failures: without a context the surface was never attempted and still holds
        // EGL_NO_SURFACE.
        if (m_surface == EGL_NO_SURFACE) {
            error = eglGetError();
            step = NO_SURFACE;
            return;
        }
        MakeCurrent();
        // The swap interval belongs to the surface of the current context, so this has to follow
        // MakeCurrent. Only D3DPRESENT_INTERVAL_IMMEDIATE gives 0; every other value waits for one
        // refresh.
        eglSwapInterval(m_display, interval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
    });
    if (!finished) {
        // The library faulted on the dead connection in the middle of a call, holding
        // its own locks: nothing made on that connection is touched again.
        m_display = EGL_NO_DISPLAY;
        // With these three handles cleared, the destructor skips its GL and EGL teardown. The
        // thread's cached context goes too, or MakeCurrent could trust a handle that is no longer
        // usable.
        m_context = EGL_NO_CONTEXT;
        m_surface = EGL_NO_SURFACE;
        s_currentContext = EGL_NO_CONTEXT;
    }
    // Whatever failed, a server that went away meanwhile is why: the run ends as on any loss.
    if ((!finished || step != MADE) && UserX11ConnectionLost(display))
        return D3DERR_DEVICELOST;
    switch (step) {
    case NO_DISPLAY:
        D3d9Error("CreateDevice: no EGL display on X11 (EGL 0x%x)", error);
        return D3DERR_NOTAVAILABLE;
    case NO_CONFIG:
        D3d9Error("CreateDevice: no EGL window configuration with 8-bit colour");
        return D3DERR_NOTAVAILABLE;
    case NO_SURFACE:
        D3d9Error("CreateDevice: no OpenGL 3.3 core context on the window (EGL 0x%x)", error);
        return D3DERR_NOTAVAILABLE;
    case MADE:
        return D3D_OK;
    }
    return D3DERR_NOTAVAILABLE;
}

// Goes from the inside out: GL objects while the context is current, then the context, the
// surface, the EGL display and the X connection. The factory comes last, because a headless device
// works on the factory's display.
CD3d9Device::~CD3d9Device() {
    if (m_context != EGL_NO_CONTEXT) {
        MakeCurrent();
        DropTargets();
        DropBindings();
        for (auto& [fvf, declaration] : m_fvfDeclarations)
            declaration->DeviceDrop();
        m_fvfDeclarations.clear();
        D3d9ShaderStateFree(this);
        // A second hold, apart from the one DropTargets has just given up. A surface the caller
        // still references survives this drop.
        if (m_backBuffer)
            m_backBuffer->DeviceDrop();
        if (m_autoDepth)
            m_autoDepth->DeviceDrop();
        // Left only when the caller still holds an implicit surface past the device.
        for (D3d9Tracked* resource : m_tracked)
            resource->Orphan();
        m_tracked.clear();
        // GL ignores the name 0 when deleting, so objects that are made on first use, such as the
        // resolve, window and gamma ones, need no test here.
        GLuint framebuffers[] = {m_drawFbo, m_readFbo, m_blitFbo, m_resolveFbo, m_windowFbo, m_presentFbo};
        glDeleteFramebuffers(6, framebuffers);
        GLuint textures[] = {m_resolveTexture, m_windowTexture, m_gammaTexture};
        glDeleteTextures(3, textures);
        glDeleteProgram(m_gammaProgram);
        m_fixedPrograms.Clear();
        for (auto& [states, sampler] : m_samplerCache)
            glDeleteSamplers(1, &sampler);
        glDeleteVertexArrays(1, &m_vertexArray);
        glDeleteVertexArrays(1, &m_drawVao);
        glDeleteBuffers(1, &m_streamBuffer);
        // EGL puts off destroying a context while it is current, so it is released from the thread
        // first.
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        // A later context might be given the same handle value; a stale cache would make
        // MakeCurrent take it for current and skip the switch.
        s_currentContext = EGL_NO_CONTEXT;
        eglDestroyContext(m_display, m_context);
    }
    if (m_surface != EGL_NO_SURFACE)
        eglDestroySurface(m_display, m_surface);
    // Only a device on an X11 window has a connection of its own. A headless device must not
    // terminate m_display, which belongs to the factory. EGL is shut down before the connection it
    // talks through is closed.
    if (m_xDisplay) {
        if (m_display != EGL_NO_DISPLAY)
            eglTerminate(m_display);
        UserX11CloseDisplay(static_cast<Display*>(m_xDisplay));
    }
    m_factory->Release();
}

// Fills the open fields in *params as well as checking them. Init and Reset pass a copy, so a
// refusal half way does not reach the caller's structure.
HRESULT CD3d9Device::ValidateParams(HWND window, D3DPRESENT_PARAMETERS* params) const {
    if (params->BackBufferWidth == 0 || params->BackBufferHeight == 0) {
        RECT client = {};
        if (!window || !GetClientRect(window, &client))
            return D3DERR_INVALIDCALL;
        // Each side is filled by itself: width 0 with height 480 takes only the width from the
        // client area. An empty client area counts as 1, as a surface needs at least one pixel.
        if (params->BackBufferWidth == 0)
            params->BackBufferWidth = UINT(std::max(client.right - client.left, 1));
        if (params->BackBufferHeight == 0)
            params->BackBufferHeight = UINT(std::max(client.bottom - client.top, 1));
    }
    // Only a windowed device may leave the format open. For a full-screen one the value stays
    // unknown and goes to the lookup below as it is.
    if (params->BackBufferFormat == D3DFMT_UNKNOWN && params->Windowed)
        params->BackBufferFormat = m_factory->m_current.Format;
    const D3d9FormatInfo* format = D3d9FormatFind(params->BackBufferFormat);
    if (!format || !(format->flags & D3D9_FMT_BACKBUFFER))
        return D3DERR_INVALIDCALL;
    // Tested after the defaults are filled in, so a size taken from the client area has to meet
    // the limit too.
    UINT limit = UINT(m_factory->m_limits.maxTextureSize);
    if (params->BackBufferWidth > limit || params->BackBufferHeight > limit)
        return D3DERR_INVALIDCALL;
    if (params->BackBufferCount > MAX_BACK_BUFFERS)
        return D3DERR_INVALIDCALL;
    if (params->BackBufferCount == 0)
        params->BackBufferCount = 1;
    if (params->SwapEffect < D3DSWAPEFFECT_DISCARD || params->SwapEffect > D3DSWAPEFFECT_COPY)
        return D3DERR_INVALIDCALL;
    // Multisampling goes only with the discard swap effect and a back buffer that cannot be
    // locked. Quality counts from 0: if the factory reports 1 level, only quality 0 passes.
    if (params->MultiSampleType != D3DMULTISAMPLE_NONE) {
        DWORD levels = 0;
        if (params->SwapEffect != D3DSWAPEFFECT_DISCARD || (params->Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) ||
            FAILED(m_factory->MultiSampleSupported(params->BackBufferFormat, params->MultiSampleType, &levels)) ||
            params->MultiSampleQuality >= levels)
            return D3DERR_INVALIDCALL;
    }
    if (params->EnableAutoDepthStencil) {
        // A depth format that is flagged as a depth texture is refused here, though it carries the
        // depth flag as well.
        const D3d9FormatInfo* depth = D3d9FormatFind(params->AutoDepthStencilFormat);
        if (!depth || !(depth->flags & D3D9_FMT_DEPTH) || (depth->flags & D3D9_FMT_DEPTH_TEXTURE))
            return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

// Used by Init and Reset, both with m_backBuffer and m_autoDepth null. If the depth surface fails,
// the back buffer stays in its member for the destructor or the next Reset to drop.
HRESULT CD3d9Device::CreateImplicit() {
    D3d9SurfaceShape shape = {m_params.BackBufferWidth,
                            m_params.BackBufferHeight,
                            m_params.BackBufferFormat,
                            D3DUSAGE_RENDERTARGET,
                            D3DPOOL_DEFAULT,
                            m_params.MultiSampleType,
                            m_params.MultiSampleQuality,
                            (m_params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0,
                            true};
    HRESULT result = CD3d9Surface::Create(this, shape, &m_backBuffer);
    if (FAILED(result))
        return result;
    if (m_params.EnableAutoDepthStencil) {
        // Everything but format, usage and lockability is shared with the back buffer, so the pair
        // agrees in size and sample count and passes the size test in ApplyTargets.
        shape.format = m_params.AutoDepthStencilFormat;
        shape.usage = D3DUSAGE_DEPTHSTENCIL;
        shape.lockable = false;
        result = CD3d9Surface::Create(this, shape, &m_autoDepth);
        if (FAILED(result))
            return result;
    }
    // The slots take holds of their own, so SetRenderTarget can replace the back buffer as target
    // without ending it. m_autoDepth may be null, which leaves the depth slot empty. ResetViewport
    // reads target 0 and so comes after.
    SetTarget(&m_targets[0], m_backBuffer);
    SetTarget(&m_depthStencil, m_autoDepth);
    ResetViewport();
    // A new back buffer may reuse the old one's GL name: attach it afresh.
    m_presentImage = 0;
    return D3D_OK;
}

void CD3d9Device::MakeCurrent() {
    if (s_currentContext == m_context)
        return;
    // A miss in the cache does not prove that another context is current, so EGL is asked before a
    // switch that would flush. A headless device passes EGL_NO_SURFACE for both surfaces.
    if (eglGetCurrentContext() != m_context)
        eglMakeCurrent(m_display, m_surface, m_surface, m_context);
    s_currentContext = m_context;
}

// The resource remembers its own position, which lets Untrack remove it without a search.
void CD3d9Device::Track(D3d9Tracked* resource) {
    resource->m_trackIndex = m_tracked.size();
    m_tracked.push_back(resource);
}

void CD3d9Device::Untrack(D3d9Tracked* resource) {
    size_t index = resource->m_trackIndex;
    // Does nothing for a resource that is not in the list, for example after the destructor has
    // cleared it.
    if (index >= m_tracked.size() || m_tracked[index] != resource)
        return;
    // The last entry fills the gap: taking B out of A, B, C, D leaves A, D, C, with D's index now
    // 1. If the resource is itself the last, it is written over itself and popped. The order
    // changes and the list shrinks, so a loop over m_tracked must not untrack.
    m_tracked[index] = m_tracked.back();
    m_tracked[index]->m_trackIndex = index;
    m_tracked.pop_back();
}

// A contained resource has no life of its own: its references count on the container, so holding
// the part keeps the whole.
ULONG D3d9Tracked::TrackedAddRef() {
    if (m_container)
        return m_container->TrackedAddRef();
    // The first reference also takes one on the device, so a resource in the caller's hands keeps
    // the device alive. This can happen more than once: a bound surface released to 0 and fetched
    // again passes here again. Implicit surfaces take none, or the device would be kept alive by
    // its own parts.
    if (m_refs++ == 0 && !m_implicit && m_device)
        m_device->AddRef();
    return m_refs;
}

ULONG D3d9Tracked::TrackedRelease() {
    if (m_container)
        return m_container->TrackedRelease();
    if (m_refs == 0)
        return 0;  // a release too many is ignored rather than freeing twice
    ULONG count = --m_refs;
    if (count == 0) {
        // Read before the delete, after which the members are gone. The device is released last,
        // since that may destroy it, and its destructor still walks the tracked resources.
        CD3d9Device* device = m_implicit ? nullptr : m_device;
        // While the device holds the resource, for example as a bound target, the count may rest
        // at 0; DeviceDrop then does the deleting.
        if (m_deviceHolds == 0)
            delete this;
        if (device)
            device->Release();
    }
    return count;
}

// The caller receives a reference of its own and has to release it.
HRESULT D3d9Tracked::GiveDevice(IDirect3DDevice9** device) const {
    if (!device || !m_device)
        return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

// The device's holds are counted apart from the caller's references. The object lives while either
// count is above 0, and the caller never sees the device's share in what AddRef and Release
// return.
void D3d9Tracked::DeviceHold() {
    if (m_container)
        m_container->DeviceHold();
    else
        ++m_deviceHolds;
}

void D3d9Tracked::DeviceDrop() {
    if (m_container) {
        // Nothing of this object may be touched after this call, as the drop can delete the
        // container.
        m_container->DeviceDrop();
        return;
    }
    if (--m_deviceHolds == 0 && m_refs == 0)
        delete this;
}

// The one place where a target slot changes, which keeps the holds balanced and m_targetsDirty
// right. A surface set in several slots has one hold for each.
void CD3d9Device::SetTarget(CD3d9Surface** slot, CD3d9Surface* surface) {
    if (*slot == surface)
        return;
    // The new surface is held before the old one is dropped, because the drop may delete a surface
    // the caller has already released.
    if (surface)
        surface->DeviceHold();
    if (*slot)
        (*slot)->DeviceDrop();
    *slot = surface;
    m_targetsDirty = true;
}

// Leaves target 0 empty, so ApplyTargets returns false until a target is set again.
void CD3d9Device::DropTargets() {
    for (CD3d9Surface*& target : m_targets)
        SetTarget(&target, nullptr);
    SetTarget(&m_depthStencil, nullptr);
}

// Null comes back for a null pointer, another implementation's surface and another device's
// surface alike. Callers that accept null have to test the argument as well to tell these apart.
CD3d9Surface* CD3d9Device::Own(IDirect3DSurface9* surface) const {
    CD3d9Surface* own = dynamic_cast<CD3d9Surface*>(surface);
    return own && own->m_device == this ? own : nullptr;
}

// Other injected results only fail their own call; this one also has to last, so that the device
// behaves as lost until a Reset.
void CD3d9Device::OnInjectedFault(HRESULT result) {
    if (result == D3DERR_DEVICELOST)
        m_lost = true;
}

void D3d9InjectDeviceLost(IDirect3DDevice9* device) {
    if (CD3d9Device* own = dynamic_cast<CD3d9Device*>(device))
        own->m_lost = true;
}

// ---- Device state ------------------------------------------------------------------------------

HRESULT CD3d9Device::TestCooperativeLevel() {
    // The lost state is reported as ready for Reset at once, while Present answers
    // D3DERR_DEVICELOST. A caller that polls here before resetting therefore does not wait.
    return Call("TestCooperativeLevel", [&] { return m_lost ? D3DERR_DEVICENOTRESET : D3D_OK; }, "");
}

// The checks come first, so a refused call leaves the device as it was. Once the old surfaces are
// dropped there is no way back: a failure from then on leaves the device lost, and the caller may
// try Reset again.
HRESULT CD3d9Device::Reset(D3DPRESENT_PARAMETERS* params) {
    return Call(
        "Reset",
        [&] {
            if (!params)
                return D3DERR_INVALIDCALL;
            D3DPRESENT_PARAMETERS chosen = *params;
            HRESULT result = ValidateParams(m_window, &chosen);
            if (FAILED(result))
                return result;
            // A default-pool resource the caller still references blocks the Reset, a back buffer
            // from GetBackBuffer included. One held only by the device has m_refs at 0 and passes;
            // dropping the targets and bindings below lets go of it.
            for (const D3d9Tracked* resource : m_tracked) {
                if (resource->m_pool == D3DPOOL_DEFAULT && resource->m_refs > 0)
                    return D3DERR_INVALIDCALL;
            }
            // The query must be closed while its state is known: GL refuses to begin another of
            // the same kind as long as one is active.
            if (m_activeOcclusion) {
                glEndQuery(GL_SAMPLES_PASSED);
                m_activeOcclusion = 0;
            }
            m_inScene = false;
            DropTargets();
            DropBindings();
            // The slots are nulled as well as dropped, so that no pointer to an old surface
            // remains if CreateImplicit fails.
            for (CD3d9Surface** implicit : {&m_backBuffer, &m_autoDepth}) {
                if (*implicit)
                    (*implicit)->DeviceDrop();
                *implicit = nullptr;
            }
            m_params = chosen;
            if (m_surface != EGL_NO_SURFACE)
                eglSwapInterval(m_display, chosen.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
            m_gl.Invalidate();
            result = CreateImplicit();
            DefaultStates();
            // Guards Present: after a failure m_backBuffer may be null, and Present tests m_lost
            // before PresentBlit reads it.
            m_lost = FAILED(result);
            // The old size's buffers (the rasteriser's among them) are free now, but the C
            // library keeps freed blocks in its arenas, and blocks of one size rarely fit the
            // next: through ever-new sizes the process would grow by every size it had.
            malloc_trim(0);
            if (SUCCEEDED(result))
                *params = chosen;
            return result;
        },
        "%p", static_cast<void*>(params));
}

HRESULT CD3d9Device::BeginScene() {
    return Call(
        "BeginScene",
        [&] {
            if (m_inScene)
                return D3DERR_INVALIDCALL;
            // Begin and end must alternate. Present reads the flag too and refuses to run inside a
            // scene.
            m_inScene = true;
            return D3D_OK;
        },
        "");
}

HRESULT CD3d9Device::EndScene() {
    return Call(
        "EndScene",
        [&] {
            if (!m_inScene)
                return D3DERR_INVALIDCALL;
            m_inScene = false;
            return D3D_OK;
        },
        "");
}

HRESULT CD3d9Device::GetDeviceCaps(D3DCAPS9* caps) {
    return Call(
        "GetDeviceCaps",
        [&] {
            if (!caps)
                return D3DERR_INVALIDCALL;
            *caps = m_factory->m_caps;
            return D3D_OK;
        },
        "%p", static_cast<void*>(caps));
}

HRESULT CD3d9Device::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
    return Call(
        "GetDisplayMode",
        [&] {
            if (swapChain != 0 || !mode)
                return D3DERR_INVALIDCALL;
            *mode = m_factory->m_current;
            return D3D_OK;
        },
        "%u, %p", swapChain, static_cast<void*>(mode));
}

HRESULT CD3d9Device::EvictManagedResources() {
    return Call(
        "EvictManagedResources",
        [&] {
            // Only managed resources are evicted. Default-pool ones have no system copy in
            // Direct3D to be loaded from again.
            for (D3d9Tracked* resource : m_tracked) {
                if (resource->m_pool == D3DPOOL_MANAGED)
                    resource->Evict();
            }
            return D3D_OK;
        },
        "");
}

HRESULT CD3d9Device::SetDialogBoxMode(BOOL enable) {
    return Call(
        "SetDialogBoxMode",
        [&] {
            // Turning the mode on needs a lockable back buffer without multisampling; turning it
            // off succeeds whatever the parameters are.
            bool lockable = (m_params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
            return enable && (!lockable || m_params.MultiSampleType != D3DMULTISAMPLE_NONE) ? D3DERR_INVALIDCALL
                                                                                           : D3D_OK;
        },
        "%d", enable);
}

void CD3d9Device::SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) {
    // No result to report: a bad call is logged and ignored.
    bool bad = swapChain != 0 || !ramp;
    if (!bad) {
        // The whole ramp is copied, so the caller's may go away. Whether it is the identity is
        // worked out once here instead of at each Present, and the upload waits for the next pass
        // that needs it, so no GL call is made here.
        m_gamma = *ramp;
        m_gammaIdentity = GammaIsIdentity();
        m_gammaDirty = true;
    }
    // A bad call is logged even when call logging is off, since the method returns nothing that
    // could tell the caller.
    if (bad || D3d9LogActive())
        D3d9LogCall("SetGammaRamp", nullptr, false, "%u, 0x%x, %p%s", swapChain, flags,
                    static_cast<const void*>(ramp), bad ? " (ignored)" : "");
}

void CD3d9Device::GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) {
    if (swapChain == 0 && ramp)
        *ramp = m_gamma;
    if (D3d9LogActive())
        D3d9LogCall("GetGammaRamp", nullptr, false, "%u, %p", swapChain, static_cast<void*>(ramp));
}

// ---- Present -----------------------------------------------------------------------------------

HRESULT CD3d9Device::Present(const RECT* source, const RECT* dest, HWND overrideWindow, const void* dirtyRegion) {
    return Call(
        "Present",
        [&] {
            // Tested before the lost state, so a call with bad arguments gives D3DERR_INVALIDCALL
            // even on a lost device. Naming the device's own window as the override is the same as
            // passing null.
            if (m_inScene || dirtyRegion || (overrideWindow && overrideWindow != m_window))
                return D3DERR_INVALIDCALL;
            if (m_lost)
                return D3DERR_DEVICELOST;
            return PresentBlit(source, dest);
        },
        "%p, %p, %p, %p", static_cast<const void*>(source), static_cast<const void*>(dest),
        static_cast<void*>(overrideWindow), dirtyRegion);
}

// The comparison is exact: a single entry off by one sends Present through the shader pass.
bool CD3d9Device::GammaIsIdentity() const {
    for (unsigned i = 0; i < 256; ++i) {
        WORD identity = WORD(i * GAMMA_IDENTITY_STEP);
        if (m_gamma.red[i] != identity || m_gamma.green[i] != identity || m_gamma.blue[i] != identity)
            return false;
    }
    return true;
}

// Returns 0 after logging when either shader or the link fails. Otherwise the program belongs to
// the caller. Needs a current context.
GLuint D3d9BuildProgram(const char* vertexSource, const char* fragmentSource, const char* what) {
    GLuint vertex = CompileShader(GL_VERTEX_SHADER, vertexSource, what);
    GLuint fragment = CompileShader(GL_FRAGMENT_SHADER, fragmentSource, what);
    // Both shaders are compiled before the test, so one attempt logs the errors of both. Deleting
    // the failed one is harmless, as GL ignores the name 0.
    if (!vertex || !fragment) {
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // The shaders are still attached, so GL only marks them; they go away with the program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        D3d9Error("%s: the program does not link", what);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Builds the pass on first use, so a device that keeps the identity ramp never pays for it. After
// a failure m_gammaProgram stays 0 and the next Present with a ramp tries again.
bool CD3d9Device::PresentProgram() {
    if (m_gammaProgram)
        return true;
    GLuint program = D3d9BuildProgram(s_gammaVertex, s_gammaFragment, "Present: the gamma pass");
    if (!program)
        return false;
    m_gammaProgram = program;
    // glUniform1i writes to the program in use, so this comes first. The unit numbers stay in the
    // program and are set only this once.
    m_gl.UseProgram(program);
    glUniform1i(glGetUniformLocation(program, "image"), 0);
    glUniform1i(glGetUniformLocation(program, "ramp"), 1);
    m_gammaSourceRect = glGetUniformLocation(program, "sourceRect");
    // The pass has no vertex attributes, but a core context does not draw without a vertex array
    // bound.
    glGenVertexArrays(1, &m_vertexArray);
    glGenTextures(1, &m_gammaTexture);
    m_gl.BindTexture(1, GL_TEXTURE_2D, m_gammaTexture);
    // glTexParameteri acts on the active unit, so unit 1 has to be the active one here.
    m_gl.ActiveUnit(1);
    // The ramp has a single level. GL's default settings expect a full mipmap chain and would
    // treat the texture as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The new texture has no storage yet; this makes PresentBlit upload the ramp before it draws.
    m_gammaDirty = true;
    return true;
}

void CD3d9Device::GammaUpload() {
    WORD texels[256 * 3];
    for (unsigned i = 0; i < 256; ++i) {
        // The ramp holds three separate tables and GL wants the channels side by side: entry i
        // starts at i * 3, so blue[2] goes to texels[8].
        texels[i * 3] = m_gamma.red[i];
        texels[i * 3 + 1] = m_gamma.green[i];
        texels[i * 3 + 2] = m_gamma.blue[i];
    }
    m_gl.BindTexture(1, GL_TEXTURE_2D, m_gammaTexture);
    m_gl.ActiveUnit(1);
    // GL_RGB16 keeps the 16 bits of each entry, which an 8-bit format would cut down before the
    // shader reads them.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB16, 256, 1, 0, GL_RGB, GL_UNSIGNED_SHORT, texels);
    m_gammaDirty = false;
}

// The back buffer onto the window, rows flipped (GL's window origin is the bottom left),
// through the gamma ramp when it is not the identity.
HRESULT CD3d9Device::PresentBlit(const RECT* source, const RECT* dest) {
    UINT width = m_backBuffer->m_desc.Width, height = m_backBuffer->m_desc.Height;
    // A null source means the whole back buffer. One that reaches outside is refused, not clipped.
    RECT from = source ? *source : RECT{0, 0, int32_t(width), int32_t(height)};
    if (!RectInside(from, width, height))
        return D3DERR_INVALIDCALL;
    GLuint target = 0;
    UINT windowWidth = width, windowHeight = height;
    if (m_surface != EGL_NO_SURFACE) {
        // Asked at every Present, because the window may be resized without a Reset; the image is
        // then stretched to the new size.
        EGLint w = 0, h = 0;
        eglQuerySurface(m_display, m_surface, EGL_WIDTH, &w);
        eglQuerySurface(m_display, m_surface, EGL_HEIGHT, &h);
        // At least 1, so that the default destination made from these sizes is never empty.
        windowWidth = UINT(std::max(w, 1));
        windowHeight = UINT(std::max(h, 1));
    } else {
        // Headless, an image of the back buffer's size stands in for the window.
        if (!m_windowFbo || m_windowWidth != width || m_windowHeight != height) {
            // The objects are made once; only the storage is renewed when the back buffer has
            // changed size.
            if (!m_windowFbo) {
                glGenFramebuffers(1, &m_windowFbo);
                glGenTextures(1, &m_windowTexture);
            }
            m_gl.BindTexture0(m_windowTexture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                         nullptr);
            m_gl.BindDrawFramebuffer(m_windowFbo);
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_windowTexture, 0);
            // Also the size ReadPresented reports and reads.
            m_windowWidth = width;
            m_windowHeight = height;
        }
        target = m_windowFbo;
    }
    RECT to = dest ? *dest : RECT{0, 0, int32_t(windowWidth), int32_t(windowHeight)};
    // Only empty and inverted rectangles are refused. A destination reaching past the window is
    // allowed, and GL clips it.
    if (to.left >= to.right || to.top >= to.bottom)
        return D3DERR_INVALIDCALL;

    // A multisampled back buffer is resolved first.
    CD3d9Surface* image = m_backBuffer;
    GLuint imageTexture = image->m_texture;
    // A back buffer without a texture can be neither sampled by the gamma pass nor attached by
    // name for the blit, so its pixels go into a plain texture first.
    if (!imageTexture) {
        if (!m_resolveFbo) {
            glGenFramebuffers(1, &m_resolveFbo);
            glGenTextures(1, &m_resolveTexture);
        }
        GLint size[2] = {0, 0};
        m_gl.BindTexture0(m_resolveTexture);
        // The size is read back from GL, not kept in a member. A fresh texture reports 0 x 0, so
        // the first use always allocates.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &size[0]);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &size[1]);
        m_gl.BindDrawFramebuffer(m_resolveFbo);
        if (UINT(size[0]) != width || UINT(size[1]) != height) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, image->m_format->internalFormat, GLsizei(width), GLsizei(height), 0,
                         image->m_format->glFormat, image->m_format->glType, nullptr);
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_resolveTexture, 0);
        }
        m_gl.BindReadFramebuffer(m_readFbo);
        image->Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
        // Blits obey the scissor: one left over from a draw would cut the resolve short.
        m_gl.Scissor(false);
        // The whole image is resolved at its own size, even for a small source rectangle, because
        // GL does not stretch while resolving samples. Any stretching follows in the second step.
        glBlitFramebuffer(0, 0, GLint(width), GLint(height), 0, 0, GLint(width), GLint(height), GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        imageTexture = m_resolveTexture;
    }

    bool sameSize = from.right - from.left == to.right - to.left && from.bottom - from.top == to.bottom - to.top;
    // Converts rows counted from the top to GL's, counted from the bottom. In a window 480 high, a
    // destination from row 100 to 200 gives top = 380 and bottom = 280.
    GLint top = GLint(windowHeight) - to.top, bottom = GLint(windowHeight) - to.bottom;
    // A leftover scissor would cut off either path, and a leftover colour mask would keep channels
    // out of the gamma draw.
    m_gl.Scissor(false);
    m_gl.ColorMask(true, true, true, true);
    m_gl.BindDrawFramebuffer(target);
    if (m_gammaIdentity) {
        m_gl.BindReadFramebuffer(m_presentFbo);
        // The attachment is kept between frames and renewed only when another texture is to be
        // shown.
        if (m_presentImage != imageTexture) {
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, imageTexture, 0);
            m_presentImage = imageTexture;
        }
        // Here top is larger than bottom, and this reversed order is what makes GL mirror the
        // rows. Equal sizes copy pixel for pixel; otherwise the image is filtered.
        glBlitFramebuffer(from.left, from.top, from.right, from.bottom, to.left, top, to.right, bottom,
                          GL_COLOR_BUFFER_BIT, sameSize ? GL_NEAREST : GL_LINEAR);
    } else if (PresentProgram()) {
        // Comes after PresentProgram, which marks the ramp dirty when it has just made the
        // texture.
        if (m_gammaDirty)
            GammaUpload();
        // The pass draws with nothing but its own state; the next draw sets the device's again.
        for (unsigned cap = 0; cap < D3D9_CAP_COUNT; ++cap)
            m_gl.Enable(cap, cap == D3D9_CAP_MULTISAMPLE);
        m_gl.PolygonMode(GL_FILL);
        m_gl.ClipOrigin(GL_UPPER_LEFT);
        // With no sampler object on the unit, the texture's own filter settings count, which are
        // set further down.
        m_gl.BindSampler(0, 0);
        m_gl.BindSampler(1, 0);
        m_gl.UseProgram(m_gammaProgram);
        // GL wants the lower edge and a height: for top = 380 and bottom = 280 that is y = 280 and
        // height 100.
        m_gl.Viewport(to.left, bottom, to.right - to.left, top - bottom);
        m_gl.ViewportHalf(false);
        m_gl.DepthRange(0, 1);
        // Texture coordinates run from 0 to 1: a left edge at 160 in an image 640 wide gives 0.25.
        glUniform4f(m_gammaSourceRect, float(from.left) / float(width), float(from.top) / float(height),
                    float(from.right) / float(width), float(from.bottom) / float(height));
        m_gl.BindTexture0(imageTexture);
        GLint filter = sameSize ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        m_gl.BindTexture(1, GL_TEXTURE_2D, m_gammaTexture);
        m_gl.BindVertexArray(m_vertexArray);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    if (m_surface != EGL_NO_SURFACE) {
        // A swap to a server that went away would wait on its connection for good.
        if (UserX11DisplayLost() || !eglSwapBuffers(m_display, m_surface)) {
            // The window went away under the surface: nothing can be shown until a Reset.
            m_lost = true;
            return D3DERR_DEVICELOST;
        }
    } else {
        // Without a window there is no swap to push the commands out, so they are flushed
        // explicitly.
        glFlush();
    }
    // The swap or the flush has handed over what was queued, so the count starts again.
    m_unflushedCommands = 0;
    return D3D_OK;
}

// ---- Targets -----------------------------------------------------------------------------------

HRESULT CD3d9Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                   IDirect3DSurface9** surface) {
    return Call(
        "GetBackBuffer",
        [&] {
            if (!surface)
                return D3DERR_INVALIDCALL;
            *surface = nullptr;
            // Only index 0 exists, even if the parameters ask for more back buffers. m_backBuffer
            // can be null after a Reset that failed.
            if (swapChain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO || !m_backBuffer)
                return D3DERR_INVALIDCALL;
            m_backBuffer->AddRef();
            *surface = m_backBuffer;
            return D3D_OK;
        },
        "%u, %u, %u, %p", swapChain, index, unsigned(type), static_cast<void*>(surface));
}

void CD3d9Device::ResetViewport() {
    // The whole of target 0 with the full depth range, and the scissor rectangle to match. Without
    // a target both are empty.
    m_viewport = {0, 0, m_targets[0] ? m_targets[0]->m_desc.Width : 0, m_targets[0] ? m_targets[0]->m_desc.Height : 0,
                  0.0f, 1.0f};
    m_scissorRect = {0, 0, int32_t(m_viewport.Width), int32_t(m_viewport.Height)};
    m_renderStatesDirty = true;
    StatesChanged();
}

HRESULT CD3d9Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
    return Call(
        "SetRenderTarget",
        [&] {
            CD3d9Surface* own = Own(surface);
            // Own gives null for a foreign surface as well as for null, so the second test tells
            // them apart. Null empties a slot, except slot 0, which must always have a target.
            if (index >= m_factory->m_caps.NumSimultaneousRTs || (surface && !own) || (index == 0 && !own))
                return D3DERR_INVALIDCALL;
            if (own && (!own->IsColor() || !own->IsRenderTarget() || own->m_pool != D3DPOOL_DEFAULT))
                return D3DERR_INVALIDCALL;
            // Sizes are not compared here: a caller changing several targets one by one passes
            // through mixed sets. ApplyTargets judges the set when it is used.
            SetTarget(&m_targets[index], own);
            // As in Direct3D, a new target 0 resets viewport and scissor, so a viewport set before
            // this call is lost. The other slots leave them alone.
            if (index == 0)
                ResetViewport();
            return D3D_OK;
        },
        "%u, %p", index, static_cast<void*>(surface));
}

HRESULT CD3d9Device::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
    return Call(
        "GetRenderTarget",
        [&] {
            // Bounded by the array, not by the caps: a slot above the supported number reads as
            // empty and gives D3DERR_NOTFOUND, with *surface set to null.
            if (!surface || index >= D3D9_MAX_RENDER_TARGETS)
                return D3DERR_INVALIDCALL;
            *surface = m_targets[index];
            if (!m_targets[index])
                return D3DERR_NOTFOUND;
            m_targets[index]->AddRef();
            return D3D_OK;
        },
        "%u, %p", index, static_cast<void*>(surface));
}

HRESULT CD3d9Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
    return Call(
        "SetDepthStencilSurface",
        [&] {
            CD3d9Surface* own = Own(surface);
            // Null is valid and unbinds the depth buffer; a foreign surface, a colour surface or
            // one outside the default pool is not.
            if (surface && (!own || own->IsColor() || own->m_pool != D3DPOOL_DEFAULT))
                return D3DERR_INVALIDCALL;
            SetTarget(&m_depthStencil, own);
            return D3D_OK;
        },
        "%p", static_cast<void*>(surface));
}

HRESULT CD3d9Device::GetDepthStencilSurface(IDirect3DSurface9** surface) {
    return Call(
        "GetDepthStencilSurface",
        [&] {
            if (!surface)
                return D3DERR_INVALIDCALL;
            *surface = m_depthStencil;
            if (!m_depthStencil)
                return D3DERR_NOTFOUND;
            m_depthStencil->AddRef();
            return D3D_OK;
        },
        "%p", static_cast<void*>(surface));
}

// Binds the draw framebuffer and brings it up to date, for Clear and D3d9BindForDrawing in this
// code. The attachments are redone only after a slot has changed; otherwise the verdict of the
// last check is returned. False means nothing may be drawn.
bool CD3d9Device::ApplyTargets() {
    if (!m_targets[0])
        return false;
    m_gl.BindDrawFramebuffer(m_drawFbo);
    if (m_targetsDirty) {
        GLenum buffers[D3D9_MAX_RENDER_TARGETS];
        // The framebuffer keeps its attachments between calls, so an empty slot has to be detached
        // explicitly or it would go on receiving output.
        for (unsigned i = 0; i < D3D9_MAX_RENDER_TARGETS; ++i) {
            GLenum attachment = GL_COLOR_ATTACHMENT0 + i;
            if (m_targets[i])
                m_targets[i]->Attach(GL_DRAW_FRAMEBUFFER, attachment);
            else
                glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, attachment, GL_RENDERBUFFER, 0);
            buffers[i] = m_targets[i] ? attachment : GL_NONE;
        }
        glDrawBuffers(GLsizei(m_factory->m_caps.NumSimultaneousRTs), buffers);
        // Depth and stencil are both detached first: a new buffer without stencil would otherwise
        // leave the old stencil attached.
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
        if (m_depthStencil)
            m_depthStencil->Attach(GL_DRAW_FRAMEBUFFER, 0);
        m_targetsDirty = false;
        // Direct3D leaves drawing undefined with targets of different sizes or a smaller depth
        // buffer: such a set is refused.
        const D3DSURFACE_DESC& first = m_targets[0]->m_desc;
        // A depth buffer may be larger than the targets but not smaller: 1024 x 768 serves an 800
        // x 600 target. Colour targets must match target 0 exactly.
        bool sizesFit = !m_depthStencil || (m_depthStencil->m_desc.Width >= first.Width &&
                                            m_depthStencil->m_desc.Height >= first.Height);
        for (const CD3d9Surface* target : m_targets)
            sizesFit = sizesFit && (!target || (target->m_desc.Width == first.Width &&
                                                target->m_desc.Height == first.Height));
        m_targetsComplete =
            sizesFit && glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    // Set on every call, because SetViewport does not mark the targets dirty.
    m_gl.Viewport(GLint(m_viewport.X), GLint(m_viewport.Y), GLint(m_viewport.Width), GLint(m_viewport.Height));
    m_gl.DepthRange(m_viewport.MinZ, m_viewport.MaxZ);
    return m_targetsComplete;
}

// ---- Viewport and Clear ------------------------------------------------------------------------

HRESULT CD3d9Device::SetViewport(const D3DVIEWPORT9* viewport) {
    return Call(
        "SetViewport",
        [&] {
            if (!viewport || !m_targets[0] || viewport->Width == 0 || viewport->Height == 0)
                return D3DERR_INVALIDCALL;
            const D3DSURFACE_DESC& target = m_targets[0]->m_desc;
            // Added in 64 bits: X = 0xFFFFFFFF with a width of 2 would wrap to 1 in 32 bits and
            // pass.
            if (uint64_t(viewport->X) + viewport->Width > target.Width ||
                uint64_t(viewport->Y) + viewport->Height > target.Height)
                return D3DERR_INVALIDCALL;
            // Written as a negated condition so that a NaN, for which each comparison is false, is
            // refused. MinZ equal to MaxZ is allowed.
            if (!(viewport->MinZ >= 0.0f && viewport->MinZ <= viewport->MaxZ && viewport->MaxZ <= 1.0f))
                return D3DERR_INVALIDCALL;
            m_viewport = *viewport;
            StatesChanged();
            return D3D_OK;
        },
        "{%u, %u, %u, %u, %g, %g}", viewport ? viewport->X : 0, viewport ? viewport->Y : 0,
        viewport ? viewport->Width : 0, viewport ? viewport->Height : 0, viewport ? viewport->MinZ : 0.0,
        viewport ? viewport->MaxZ : 0.0);
}

HRESULT CD3d9Device::GetViewport(D3DVIEWPORT9* viewport) {
    return Call(
        "GetViewport",
        [&] {
            if (!viewport)
                return D3DERR_INVALIDCALL;
            *viewport = m_viewport;
            return D3D_OK;
        },
        "%p", static_cast<void*>(viewport));
}

HRESULT CD3d9Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
    return Call(
        "Clear",
        [&] {
            // Count and rectangles must come together or not at all. At least one of the three
            // known flags has to be set, and no other.
            if ((count == 0) != (rects == nullptr) || !(flags & CLEAR_ALL) || (flags & ~CLEAR_ALL))
                return D3DERR_INVALIDCALL;
            if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !m_depthStencil)
                return D3DERR_INVALIDCALL;
            // The depth surface can be read here, because the test before has refused a stencil
            // clear without one.
            if ((flags & D3DCLEAR_STENCIL) && !(m_depthStencil->m_format->flags & D3D9_FMT_STENCIL))
                return D3DERR_INVALIDCALL;
            // z is checked only when depth is to be cleared; NaN fails the test too.
            if ((flags & D3DCLEAR_ZBUFFER) && !(z >= 0.0f && z <= 1.0f))
                return D3DERR_INVALIDCALL;
            if (!ApplyTargets())
                return D3DERR_INVALIDCALL;
            GLbitfield bits = 0;
            if (flags & D3DCLEAR_TARGET) {
                bits |= GL_COLOR_BUFFER_BIT;
                // GL's clear obeys the write masks and Direct3D's does not, so each buffer's mask
                // is opened before it is cleared.
                m_gl.ColorMask(true, true, true, true);
                m_gl.ClearColor(color);
            }
            if (flags & D3DCLEAR_ZBUFFER) {
                bits |= GL_DEPTH_BUFFER_BIT;
                m_gl.DepthMask(true);
                m_gl.ClearDepth(z);
            }
            if (flags & D3DCLEAR_STENCIL) {
                bits |= GL_STENCIL_BUFFER_BIT;
                // Eight bits of stencil: a value of 0x1FF clears to 0xFF.
                m_gl.StencilMask(0xFF);
                m_gl.ClearStencil(GLint(stencil & 0xFF));
            }
            // The clear begins new work on the target: what came before goes to GL first.
            FlushQueued();
            // Only the viewport is cleared, and of each rectangle the part inside it.
            int32_t left = int32_t(m_viewport.X), top = int32_t(m_viewport.Y);
            int32_t right = left + int32_t(m_viewport.Width), bottom = top + int32_t(m_viewport.Height);
            if (count == 0) {
                // A viewport over the whole target clears without the scissor: GL's fast path.
                const D3DSURFACE_DESC& target = m_targets[0]->m_desc;
                bool whole = left == 0 && top == 0 && UINT(right) == target.Width && UINT(bottom) == target.Height;
                if (whole)
                    m_gl.Scissor(false);
                else
                    m_gl.Scissor(true, left, top, right - left, bottom - top);
                glClear(bits);
            }
            for (DWORD i = 0; i < count; ++i) {
                // Cut down to the viewport: with one from x = 100 to 300, a rectangle from 50 to
                // 200 clears 100 to 200.
                int32_t x1 = std::max(rects[i].x1, left), y1 = std::max(rects[i].y1, top);
                int32_t x2 = std::min(rects[i].x2, right), y2 = std::min(rects[i].y2, bottom);
                // Nothing of the rectangle is inside. It has to be skipped, as GL rejects a
                // scissor of negative size.
                if (x1 >= x2 || y1 >= y2)
                    continue;
                m_gl.Scissor(true, x1, y1, x2 - x1, y2 - y1);
                glClear(bits);
            }
            CommandQueued();
            return D3D_OK;
        },
        "%u, %p, 0x%x, 0x%08x, %g, %u", count, static_cast<const void*>(rects), flags, color, double(z), stencil);
}

// ---- Test access -------------------------------------------------------------------------------

bool D3d9ReadPresented(IDirect3DDevice9* device, std::vector<uint32_t>* pixels, UINT* width, UINT* height) {
    CD3d9Device* own = dynamic_cast<CD3d9Device*>(device);
    return own && own->ReadPresented(pixels, width, height);
}

// Only for a headless device that has presented at least once: m_windowFbo is made by PresentBlit
// in its headless branch, and without it the result is false with the outputs untouched.
bool CD3d9Device::ReadPresented(std::vector<uint32_t>* pixels, UINT* width, UINT* height) {
    if (!m_windowFbo)
        return false;
    MakeCurrent();
    pixels->resize(size_t(m_windowWidth) * m_windowHeight);
    m_gl.BindReadFramebuffer(m_windowFbo);
    // Four bytes a pixel fill one uint32_t each. The loop below then swaps rows in pairs from the
    // outside in: of 5 rows, 0 with 4 and 1 with 3, while the middle one stays.
    glReadPixels(0, 0, GLsizei(m_windowWidth), GLsizei(m_windowHeight), GL_BGRA, GL_UNSIGNED_BYTE, pixels->data());
    // GL's rows run bottom up; callers get the window's top row first.
    for (UINT y = 0; y < m_windowHeight / 2; ++y)
        std::swap_ranges(pixels->begin() + ptrdiff_t(y * m_windowWidth),
                         pixels->begin() + ptrdiff_t((y + 1) * m_windowWidth),
                         pixels->begin() + ptrdiff_t((m_windowHeight - 1 - y) * m_windowWidth));
    *width = m_windowWidth;
    *height = m_windowHeight;
    return true;
}

// After true, GL draws on this thread go to the device's targets with its viewport. False means
// the pointer is not one of these devices or its set of targets is refused.
bool D3d9BindForDrawing(IDirect3DDevice9* device) {
    CD3d9Device* own = dynamic_cast<CD3d9Device*>(device);
    if (!own)
        return false;
    own->MakeCurrent();
    return own->ApplyTargets();
}

}  // namespace Platform
