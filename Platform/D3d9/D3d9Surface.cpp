// Surfaces (GL textures, renderbuffers or system memory), locks, read-back, StretchRect
// and occlusion queries.
#include "Platform/D3d9/D3d9Internal.h"

#include <new>

namespace Platform {

namespace {

// Gives a device's standalone surfaces their storage, lets the CPU read and write them, and copies
// pixels between them; it also counts the samples that pass while an occlusion query runs.
// Default-pool surfaces live in a GL texture, or in a renderbuffer for depth and multisampling,
// and other pools in m_memory. A lock of a surface in GL reads its pixels into m_memory, and the
// unlock sends the locked rectangle back unless it was read-only. Surfaces that are levels of a
// texture pass their locks on to m_owner. Read-back and blits work through framebuffers that
// AttachOnly empties before it attaches a surface.
GLsizei Samples(D3DMULTISAMPLE_TYPE type, DWORD quality) {
    // For this type the count comes from the quality level: quality 0 gives 2 samples, quality 2
    // gives 4. Other types are cast directly, so D3DMULTISAMPLE_NONE becomes 0, which GL takes as
    // single-sampled storage.
    if (type == D3DMULTISAMPLE_NONMASKABLE)
        return GLsizei(2 + quality);
    return GLsizei(type);
}

// Right and bottom are exclusive, so (0, 0, 64, 64) fits a 64 by 64 surface. Empty and reversed
// rectangles fail. Left and top are known to be non-negative and below right and bottom before the
// casts to UINT, so no negative edge can turn into a huge one.
bool RectInside(const RECT& rect, const D3DSURFACE_DESC& desc) {
    return rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom &&
           UINT(rect.right) <= desc.Width && UINT(rect.bottom) <= desc.Height;
}

RECT Whole(const D3DSURFACE_DESC& desc) { return {0, 0, int32_t(desc.Width), int32_t(desc.Height)}; }

}  // namespace

// ---- Surfaces ----------------------------------------------------------------------------------

HRESULT CD3d9Surface::Create(CD3d9Device* device, const D3d9SurfaceShape& shape, CD3d9Surface** out) {
    *out = nullptr;
    CD3d9Surface* surface = new CD3d9Surface;
    surface->m_format = D3d9FormatFind(shape.format);
    surface->m_desc = {shape.format, D3DRTYPE_SURFACE, shape.usage,   shape.pool, shape.multiSample,
                       shape.quality, shape.width,      shape.height};
    surface->m_lockable = shape.lockable;
    surface->m_implicit = shape.implicit;
    surface->m_pool = shape.pool;
    const D3d9FormatInfo* format = surface->m_format;
    HRESULT result = D3D_OK;
    if (shape.pool == D3DPOOL_DEFAULT) {
        // GL keeps errors until they are read. Old ones are drained here so that the glGetError
        // after the allocation reports on that allocation alone.
        while (glGetError() != GL_NO_ERROR) {
        }
        // A plain 2D texture cannot hold several samples per pixel, so multisampled surfaces need
        // a renderbuffer. Colour surfaces without multisampling get a texture, which UnlockRect
        // needs for its upload and GetRenderTargetData asks for.
        if ((format->flags & D3D9_FMT_DEPTH) || shape.multiSample != D3DMULTISAMPLE_NONE) {
            glGenRenderbuffers(1, &surface->m_renderbuffer);
            glBindRenderbuffer(GL_RENDERBUFFER, surface->m_renderbuffer);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, Samples(shape.multiSample, shape.quality),
                                             format->internalFormat, GLsizei(shape.width), GLsizei(shape.height));
        } else {
            glGenTextures(1, &surface->m_texture);
            device->m_gl.BindTexture0(surface->m_texture);
            // Level 0 is the one level defined here. GL's default minifying filter wants a mipmap
            // chain and would treat the texture as incomplete when sampled, hence the level limit
            // and the plain filters.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(format->internalFormat), GLsizei(shape.width), GLsizei(shape.height),
                         0, format->glFormat, format->glType, nullptr);
        }
        GLenum error = glGetError();
        if (error == GL_OUT_OF_MEMORY)
            result = D3DERR_OUTOFVIDEOMEMORY;
        else if (error != GL_NO_ERROR)
            result = D3DERR_NOTAVAILABLE;
    } else {
        try {
            // The pitch is widened to size_t before the multiplication, so a large surface does
            // not overflow 32 bits. The pixels start as zeros.
            surface->m_memory.assign(size_t(D3d9Pitch(format, shape.width)) * shape.height, 0);
        } catch (const std::bad_alloc&) {
            result = E_OUTOFMEMORY;
        }
    }
    if (FAILED(result)) {
        // m_device is still null at this point, so the destructor returns at once and does not
        // untrack a surface that was never tracked. That is why the GL objects are freed by hand
        // before the delete.
        surface->FreeGl();
        surface->m_refs = 0;
        delete surface;
        return result;
    }
    surface->m_device = device;
    device->Track(surface);
    if (shape.implicit) {
        // Only the device holds it until the caller asks for it.
        surface->m_refs = 0;
        surface->m_deviceHolds = 1;
    } else {
        // A surface the caller owns keeps its device alive. An implicit one takes no reference
        // here: the device already holds it, and a reference back would keep both alive in a
        // circle.
        device->AddRef();
    }
    *out = surface;
    return D3D_OK;
}

// A null m_device means there is nothing to clean up: creation failed, the device orphaned the
// surface, or the owning texture cleared the pointer before deleting it. Otherwise the context is
// made current before any GL object is deleted.
CD3d9Surface::~CD3d9Surface() {
    CD3d9Device* device = m_device;
    if (!device)
        return;
    device->MakeCurrent();
    FreeGl();
    device->Untrack(this);
}

void CD3d9Surface::FreeGl() {
    // A level surface borrows its texture's GL name. Deleting it here would pull the storage from
    // under the texture and its other levels, so the name is just dropped.
    if (m_owner) {
        m_texture = 0;  // the texture's own
        return;
    }
    if (m_texture)
        glDeleteTextures(1, &m_texture);
    if (m_renderbuffer)
        glDeleteRenderbuffers(1, &m_renderbuffer);
    // GL may hand out a deleted name again, so the device has to forget it. This must come before
    // m_texture is cleared, or the name would be lost.
    if (m_device)
        m_device->ForgetTexture(m_texture);
    m_texture = m_renderbuffer = 0;
}

// Frees the GL objects while m_device is still set, since FreeGl reports the texture name to it,
// and then cuts the link. From then on LockRect fails and the destructor does nothing.
void CD3d9Surface::Orphan() {
    FreeGl();
    m_device = nullptr;
}

HRESULT CD3d9Surface::GetDesc(D3DSURFACE_DESC* desc) {
    if (!desc)
        return D3DERR_INVALIDCALL;
    *desc = m_desc;
    return D3D_OK;
}

// Attaches the surface to whatever framebuffer is bound to target. colorAttachment matters for
// colour surfaces alone; depth surfaces choose their own attachment point, with the stencil part
// included when the format has one. A level surface is attached by its m_glTarget and m_level, so
// a single cube face or mip level can be read or written.
void CD3d9Surface::Attach(GLenum target, GLenum colorAttachment) const {
    if (m_renderbuffer) {
        GLenum attachment = colorAttachment;
        if (!IsColor())
            attachment = (m_format->flags & D3D9_FMT_STENCIL) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        glFramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, m_renderbuffer);
    } else if (!IsColor()) {
        GLenum attachment = (m_format->internalFormat == GL_DEPTH24_STENCIL8 || m_format->internalFormat ==
                             GL_DEPTH32F_STENCIL8) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        glFramebufferTexture2D(target, attachment, m_glTarget, m_texture, GLint(m_level));
    } else {
        glFramebufferTexture2D(target, colorAttachment, m_glTarget, m_texture, GLint(m_level));
    }
}

void CD3d9Device::AttachOnly(GLenum target, CD3d9Surface* surface) {
    // The framebuffer still carries the surface of the last copy. A leftover attachment with
    // another sample count would make it incomplete, and a leftover depth surface would stay
    // attached beside a new colour one. Binding renderbuffer 0 detaches textures as well, and the
    // depth-stencil point clears both depth and stencil.
    glFramebufferRenderbuffer(target, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(target, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    surface->Attach(target, GL_COLOR_ATTACHMENT0);
}

// Copies a rectangle of a surface in GL into memory, where memory points at the rectangle's first
// pixel and not at the start of the surface. The context must already be current: LockRect sees to
// that itself before calling.
void CD3d9Surface::ReadPixels(const RECT& rect, void* memory, UINT pitch) const {
    m_device->m_gl.BindReadFramebuffer(m_device->m_readFbo);
    m_device->AttachOnly(GL_READ_FRAMEBUFFER, const_cast<CD3d9Surface*>(this));
    // GL counts the row length in pixels, not bytes. A pitch of 12 bytes at 16 bits per pixel
    // gives 12 * 8 / 16 = 6, so rows narrower than the surface still land one full pitch apart. It
    // is set back to 0 afterwards because other reads expect the default.
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(pitch * 8 / m_format->bits));
    glReadPixels(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, m_format->glFormat,
                 m_format->glType, memory);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

uint8_t* CD3d9Surface::SystemBits() {
    if (m_owner)
        return m_owner->LevelBits(m_face, m_level);
    return m_memory.empty() ? nullptr : m_memory.data();
}

HRESULT CD3d9Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    auto body = [&] {
        // A level of a texture has no lock state of its own. The texture tracks it, so a level
        // locked through its surface also counts as locked through the texture.
        if (m_owner)
            return m_device ? m_owner->Lock(m_face, m_level, locked, rect, flags) : D3DERR_INVALIDCALL;
        if (!locked || !m_device || m_locked || !m_lockable)
            return D3DERR_INVALIDCALL;
        RECT area = rect ? *rect : Whole(m_desc);
        if (!RectInside(area, m_desc))
            return D3DERR_INVALIDCALL;
        UINT pitch = D3d9Pitch(m_format, m_desc.Width);
        // With a pitch of 1024 and 32 bits per pixel, a rectangle starting at left 3, top 2 begins
        // at 2 * 1024 + 3 * 32 / 8 = 2060. UnlockRect works out the same offset from m_lockRect.
        size_t offset = size_t(area.top) * pitch + size_t(area.left) * m_format->bits / 8;
        if (InVideoMemory()) {
            m_device->MakeCurrent();
            // The copy covers the whole surface even when a small rectangle is locked, so pitch
            // and offset are the same for every rectangle. It is kept after the unlock and used
            // again by later locks.
            if (m_memory.size() < size_t(pitch) * m_desc.Height)
                m_memory.resize(size_t(pitch) * m_desc.Height);
            // With D3DLOCK_DISCARD the caller gives up the old pixels, which saves a read that
            // waits for the GPU. What the pointer then shows is whatever m_memory held before, and
            // the unlock sends the full rectangle.
            if (!(flags & D3DLOCK_DISCARD))
                ReadPixels(area, m_memory.data() + offset, pitch);
        }
        locked->Pitch = int32_t(pitch);
        locked->pBits = m_memory.data() + offset;
        m_locked = true;
        m_lockFlags = flags;
        m_lockRect = area;
        return D3D_OK;
    };
    return D3d9Call(m_device, "LockRect", body, "%p, %p, 0x%x", static_cast<void*>(locked),
                    static_cast<const void*>(rect), flags);
}

HRESULT CD3d9Surface::UnlockRect() {
    auto body = [&] {
        if (m_owner)
            return m_device ? m_owner->Unlock(m_face, m_level) : D3DERR_INVALIDCALL;
        if (!m_locked)
            return D3DERR_INVALIDCALL;
        // The lock ends even when nothing is uploaded. A surface orphaned while locked takes this
        // way too: it can be unlocked without error, but its pixels go nowhere.
        m_locked = false;
        if (!InVideoMemory() || (m_lockFlags & D3DLOCK_READONLY) || !m_device)
            return D3D_OK;
        m_device->MakeCurrent();
        UINT pitch = D3d9Pitch(m_format, m_desc.Width);
        const RECT& area = m_lockRect;
        size_t offset = size_t(area.top) * pitch + size_t(area.left) * m_format->bits / 8;
        // The upload always goes to a texture. CreateRenderTarget refuses lockable surfaces with
        // multisampling, and depth surfaces are made as not lockable, so the surfaces created in
        // those calls never reach this line with a renderbuffer.
        m_device->m_gl.BindTexture0(m_texture);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pitch * 8 / m_format->bits));
        glTexSubImage2D(GL_TEXTURE_2D, 0, area.left, area.top, area.right - area.left, area.bottom - area.top,
                        m_format->glFormat, m_format->glType, m_memory.data() + offset);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        return D3D_OK;
    };
    return D3d9Call(m_device, "UnlockRect", body, "");
}

// ---- Device surface calls ----------------------------------------------------------------------

namespace {

// The checks every create shares; the shape's format is known to the table.
HRESULT CheckSize(const CD3d9* factory, UINT width, UINT height) {
    UINT limit = UINT(factory->m_limits.maxTextureSize);
    return width == 0 || height == 0 || width > limit || height > limit ? D3DERR_INVALIDCALL : D3D_OK;
}

}  // namespace

HRESULT CD3d9Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                        DWORD quality, BOOL lockable, IDirect3DSurface9** surface, void* shared) {
    return Call(
        "CreateRenderTarget",
        [&] {
            if (!surface || shared || FAILED(CheckSize(m_factory, width, height)))
                return D3DERR_INVALIDCALL;
            *surface = nullptr;
            DWORD levels = 0;
            // The order matters: levels is filled by MultiSampleSupported, and quality is compared
            // with it only once that call has succeeded. Quality counts from 0, so with 3 levels
            // the highest accepted value is 2.
            if (FAILED(m_factory->FormatSupported(format, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE)) ||
                FAILED(m_factory->MultiSampleSupported(format, multiSample, &levels)) || quality >= levels ||
                (lockable && multiSample != D3DMULTISAMPLE_NONE))
                return D3DERR_INVALIDCALL;
            D3d9SurfaceShape shape = {width,       height,  format,         D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                                    multiSample, quality, lockable != 0, false};
            CD3d9Surface* created = nullptr;
            HRESULT result = CD3d9Surface::Create(this, shape, &created);
            *surface = created;
            return result;
        },
        "%u, %u, %s, %u, %u, %d, %p, %p", width, height, D3d9FormatName(format), unsigned(multiSample), quality,
        lockable, static_cast<void*>(surface), shared);
}

HRESULT CD3d9Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                               D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard,
                                               IDirect3DSurface9** surface, void* shared) {
    return Call(
        "CreateDepthStencilSurface",
        [&] {
            if (!surface || shared || FAILED(CheckSize(m_factory, width, height)))
                return D3DERR_INVALIDCALL;
            *surface = nullptr;
            DWORD levels = 0;
            const D3d9FormatInfo* info = D3d9FormatFind(format);
            // Formats flagged as depth textures are turned away here; CheckTexture accepts them
            // with depth-stencil usage. The null test comes first because info is read in the same
            // condition.
            if (!info || (info->flags & D3D9_FMT_DEPTH_TEXTURE) ||
                FAILED(m_factory->FormatSupported(format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE)) ||
                FAILED(m_factory->MultiSampleSupported(format, multiSample, &levels)) || quality >= levels)
                return D3DERR_INVALIDCALL;
            D3d9SurfaceShape shape = {width, height, format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, multiSample,
                                    quality, false, false};
            CD3d9Surface* created = nullptr;
            HRESULT result = CD3d9Surface::Create(this, shape, &created);
            *surface = created;
            return result;
        },
        "%u, %u, %s, %u, %u, %d, %p, %p", width, height, D3d9FormatName(format), unsigned(multiSample), quality,
        discard, static_cast<void*>(surface), shared);
}

HRESULT CD3d9Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                 IDirect3DSurface9** surface, void* shared) {
    return Call(
        "CreateOffscreenPlainSurface",
        [&] {
            if (!surface || shared || FAILED(CheckSize(m_factory, width, height)))
                return D3DERR_INVALIDCALL;
            *surface = nullptr;
            const D3d9FormatInfo* info = D3d9FormatFind(format);
            // Default-pool surfaces go to a GL texture, the other two pools to plain memory. The
            // managed pool is refused, as Direct3D 9 has no managed offscreen surfaces.
            bool poolOk = pool == D3DPOOL_DEFAULT || pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH;
            if (!poolOk || !info || (info->flags & (D3D9_FMT_PROBE | D3D9_FMT_COMPRESSED)) ||
                FAILED(m_factory->FormatSupported(format, 0, D3DRTYPE_SURFACE)))
                return D3DERR_INVALIDCALL;
            D3d9SurfaceShape shape = {width, height, format, 0, pool, D3DMULTISAMPLE_NONE, 0, true, false};
            CD3d9Surface* created = nullptr;
            HRESULT result = CD3d9Surface::Create(this, shape, &created);
            *surface = created;
            return result;
        },
        "%u, %u, %s, %u, %p, %p", width, height, D3d9FormatName(format), unsigned(pool),
        static_cast<void*>(surface), shared);
}

HRESULT CD3d9Device::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) {
    return Call(
        "GetRenderTargetData",
        [&] {
            CD3d9Surface* from = Own(renderTarget);
            CD3d9Surface* to = Own(dest);
            // Renderbuffer surfaces have no m_texture, so a multisampled target is refused here
            // and must first be resolved with StretchRect. The copy neither scales nor converts,
            // hence the demand for equal sizes and formats below.
            if (!from || !to || !from->IsColor() || !from->IsRenderTarget() || !from->m_texture || to->m_locked)
                return D3DERR_INVALIDCALL;
            if (to->m_pool != D3DPOOL_SYSTEMMEM || to->m_desc.Format != from->m_desc.Format ||
                to->m_desc.Width != from->m_desc.Width || to->m_desc.Height != from->m_desc.Height)
                return D3DERR_INVALIDCALL;
            // Into the pixels a lock of the destination shows: a texture level's live in
            // its texture.
            uint8_t* bits = to->SystemBits();
            if (!bits)
                return D3DERR_INVALIDCALL;
            from->ReadPixels(Whole(from->m_desc), bits, D3d9Pitch(to->m_format, to->m_desc.Width));
            return D3D_OK;
        },
        "%p, %p", static_cast<void*>(renderTarget), static_cast<void*>(dest));
}

HRESULT CD3d9Device::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                 const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
    return Call(
        "StretchRect",
        [&] {
            CD3d9Surface* from = Own(source);
            CD3d9Surface* to = Own(dest);
            // Both ends must be in GL, as the copy is a framebuffer blit. A locked surface is
            // refused because its pixels are partly in the caller's hands and the unlock would
            // write over the result.
            if (!from || !to || from == to || !from->InVideoMemory() || !to->InVideoMemory() || from->m_locked ||
                to->m_locked)
                return D3DERR_INVALIDCALL;
            if (filter > D3DTEXF_LINEAR)
                return D3DERR_INVALIDCALL;
            RECT a = sourceRect ? *sourceRect : Whole(from->m_desc);
            RECT b = destRect ? *destRect : Whole(to->m_desc);
            if (!RectInside(a, from->m_desc) || !RectInside(b, to->m_desc))
                return D3DERR_INVALIDCALL;
            bool sameSize = a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
            GLbitfield mask = GL_COLOR_BUFFER_BIT;
            if (!from->IsColor() || !to->IsColor()) {
                // Depth: whole surfaces of one size and format, outside a scene, unfiltered.
                if (from->IsColor() || to->IsColor() || sourceRect || destRect || m_inScene ||
                    filter == D3DTEXF_LINEAR || from->m_desc.Format != to->m_desc.Format ||
                    from->m_desc.Width != to->m_desc.Width || from->m_desc.Height != to->m_desc.Height ||
                    from->m_desc.MultiSampleType != to->m_desc.MultiSampleType)
                    return D3DERR_INVALIDCALL;
                // Stencil travels with depth when the format has it. The formats are equal by now,
                // so the source's flags speak for both.
                mask = GL_DEPTH_BUFFER_BIT | ((from->m_format->flags & D3D9_FMT_STENCIL) ? GL_STENCIL_BUFFER_BIT : 0);
            } else {
                // Colour into a render target; a format change only between render-target formats;
                // a multisampled source is resolved, never stretched.
                bool formatsConvert = from->m_desc.Format == to->m_desc.Format ||
                                      (from->m_format->flags & to->m_format->flags & D3D9_FMT_RENDERTARGET);
                if (!to->IsRenderTarget() || !formatsConvert || to->m_desc.MultiSampleType != D3DMULTISAMPLE_NONE ||
                    (from->m_desc.MultiSampleType != D3DMULTISAMPLE_NONE && !sameSize))
                    return D3DERR_INVALIDCALL;
            }
            // The scissor box clips what a blit writes, so one left on by earlier drawing would
            // cut off part of the destination.
            m_gl.Scissor(false);
            m_gl.BindReadFramebuffer(m_readFbo);
            AttachOnly(GL_READ_FRAMEBUFFER, from);
            m_gl.BindDrawFramebuffer(m_blitFbo);
            AttachOnly(GL_DRAW_FRAMEBUFFER, to);
            if (mask & GL_COLOR_BUFFER_BIT)
                m_gl.ColorMask(true, true, true, true);
            else {
                m_gl.DepthMask(true);
                m_gl.StencilMask(0xFF);
            }
            // A copy between equal sizes uses nearest even when linear was asked for, so pixels
            // arrive unchanged. Depth blits also end up here with nearest, which GL requires:
            // linear was refused for them above.
            GLenum glFilter = filter == D3DTEXF_LINEAR && !sameSize ? GL_LINEAR : GL_NEAREST;
            glBlitFramebuffer(a.left, a.top, a.right, a.bottom, b.left, b.top, b.right, b.bottom, mask, glFilter);
            return D3D_OK;
        },
        "%p, %p, %p, %p, %u", static_cast<void*>(source), static_cast<const void*>(sourceRect),
        static_cast<void*>(dest), static_cast<const void*>(destRect), unsigned(filter));
}

// ---- Queries -----------------------------------------------------------------------------------

namespace {

// An occlusion query that moves from IDLE to BUILDING on begin and to ISSUED on end, and may begin
// again from any state. m_activeOcclusion on the device names the GL query now counting, 0 for
// none, and is shared by all queries of that device. The query holds a device reference for its
// whole life.
class CD3d9Query final : public TD3d9Object<IDirect3DQuery9> {
public:
    explicit CD3d9Query(CD3d9Device* device) : m_device(device) {
        device->AddRef();
        glGenQueries(1, &m_query);
    }

    D3DQUERYTYPE GetType() override { return D3DQUERYTYPE_OCCLUSION; }
    DWORD GetDataSize() override { return sizeof(DWORD); }

    HRESULT Issue(DWORD flags) override {
        return m_device->Call(
            "Issue",
            [&] {
                if (flags == D3DISSUE_BEGIN) {
                    // GL counts one occlusion query at a time.
                    if (m_device->m_activeOcclusion && m_device->m_activeOcclusion != m_query)
                        return D3DERR_INVALIDCALL;
                    // GL refuses to begin a query that is still running. A second begin therefore
                    // ends the first run, and its count is lost because glBeginQuery starts again
                    // from zero.
                    if (m_state == BUILDING)
                        glEndQuery(GL_SAMPLES_PASSED);
                    glBeginQuery(GL_SAMPLES_PASSED, m_query);
                    m_device->m_activeOcclusion = m_query;
                    m_state = BUILDING;
                    return D3D_OK;
                }
                // An end is accepted solely from the query that is counting. Without a begin, or a
                // second time, it falls through to the error below, so glEndQuery is never called
                // here without a running query.
                if (flags == D3DISSUE_END && m_state == BUILDING && m_device->m_activeOcclusion == m_query) {
                    glEndQuery(GL_SAMPLES_PASSED);
                    m_device->m_activeOcclusion = 0;
                    m_state = ISSUED;
                    return D3D_OK;
                }
                return D3DERR_INVALIDCALL;
            },
            "0x%x", flags);
    }

    HRESULT GetData(void* data, DWORD size, DWORD flags) override {
        return m_device->Call(
            "GetData",
            [&] {
                // A null pointer with size 0 is a valid way to ask whether the result is ready
                // without fetching it. A query that was never begun has no result, now or later,
                // so it is an error and not S_FALSE.
                if ((data && size < sizeof(DWORD)) || (!data && size) || m_state == IDLE)
                    return D3DERR_INVALIDCALL;
                if (m_device->m_lost)
                    return D3DERR_DEVICELOST;
                if (m_state == BUILDING)
                    return S_FALSE;
                // Asking for GL_QUERY_RESULT straight away would block until the GPU is done.
                // Availability is tested first so that a caller polling in a loop gets S_FALSE at
                // once.
                GLuint available = 0;
                glGetQueryObjectuiv(m_query, GL_QUERY_RESULT_AVAILABLE, &available);
                if (!available) {
                    // Without a flush the commands that finish the query might stay queued, and a
                    // caller that only polls could wait forever.
                    if (flags & D3DGETDATA_FLUSH)
                        glFlush();
                    return S_FALSE;
                }
                GLuint samples = 0;
                glGetQueryObjectuiv(m_query, GL_QUERY_RESULT, &samples);
                if (data)
                    memcpy(data, &samples, sizeof(DWORD));
                return D3D_OK;
            },
            "%p, %u, 0x%x", data, size, flags);
    }

private:
    ~CD3d9Query() override {
        m_device->MakeCurrent();
        // A query destroyed while counting must be ended and cleared from the device, or
        // m_activeOcclusion would keep a dead name and block the begin of every other query.
        if (m_device->m_activeOcclusion == m_query) {
            glEndQuery(GL_SAMPLES_PASSED);
            m_device->m_activeOcclusion = 0;
        }
        glDeleteQueries(1, &m_query);
        // Comes last, since this may be the final reference and the lines above still use the
        // device and its context.
        m_device->Release();
    }

    enum State { IDLE, BUILDING, ISSUED };
    CD3d9Device* m_device;
    GLuint m_query = 0;
    State m_state = IDLE;
};

}  // namespace

HRESULT CD3d9Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) {
    return Call(
        "CreateQuery",
        [&] {
            if (type != D3DQUERYTYPE_OCCLUSION)
                return D3DERR_NOTAVAILABLE;
            // A null pointer asks whether the query type is supported, and gets D3D_OK without an
            // object being made.
            if (query)
                *query = new CD3d9Query(this);
            return D3D_OK;
        },
        "%u, %p", unsigned(type), static_cast<void*>(query));
}

}  // namespace Platform
