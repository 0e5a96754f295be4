// 2D and cube textures: levels kept in memory (or, for a managed texture, in GL until a lock
// needs the memory copy), locks, dirty rectangles sent to GL when the texture is drawn with,
// level surfaces, UpdateTexture and generated mipmaps.
#include "Platform/D3d9/D3d9Internal.h"

#include <new>

namespace Platform {

namespace {

// Keeps the levels of 2D and cube textures for the CPU and brings GL up to date with them. A
// texture holds its levels in one memory block, with one dirty rectangle per face, or in GL alone
// while m_glOnly is set; MemoryCopy switches from the second form to the first and nothing
// switches back. Lock and Unlock change levels, and Upload sends what is dirty when the texture is
// bound with SetTexture or takes part in UpdateTexture. Levels are indexed as face * m_levels +
// level in the per-level arrays. Scratch textures go through the same code with a null device.
bool Empty(const RECT& rect) { return rect.left >= rect.right || rect.top >= rect.bottom; }

// Grows a rectangle to the bounding box of both. (0, 0, 4, 4) and (8, 8, 12, 12) become (0, 0, 12,
// 12), so texels in between are sent too: more work, but never a missed change.
void Unite(RECT* into, const RECT& rect) {
    if (Empty(rect))
        return;
    // An empty rectangle must be replaced, not widened. Its zero corners would otherwise pull the
    // box to the origin.
    if (Empty(*into)) {
        *into = rect;
        return;
    }
    into->left = std::min(into->left, rect.left);
    into->top = std::min(into->top, rect.top);
    into->right = std::max(into->right, rect.right);
    into->bottom = std::max(into->bottom, rect.bottom);
}

// Maps one letter of a format's swizzle string to the GL source for that channel. Anything not
// listed, such as '1', yields a constant one: "rrr1" would show red in all three colours with full
// alpha.
GLint SwizzleOf(char channel) {
    switch (channel) {
    case 'r': return GL_RED;
    case 'g': return GL_GREEN;
    case 'b': return GL_BLUE;
    case 'a': return GL_ALPHA;
    case '0': return GL_ZERO;
    default: return GL_ONE;
    }
}

// Every texture has one of these shapes; the interfaces differ only in the face argument.
template <class I>
class TD3d9Texture : public TD3d9Resource<I, CD3d9Texture> {
public:
    DWORD SetLOD(DWORD lod) override { return this->SetLod(lod); }
    DWORD GetLOD() override {
        D3d9LogPlain("GetLOD", "");
        return this->m_lod;
    }
    DWORD GetLevelCount() override {
        D3d9LogPlain("GetLevelCount", "");
        return this->m_levels;
    }
    void GenerateMipSubLevels() override { this->GenerateMips(); }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
        return D3d9Call(
            this->m_device, "GetLevelDesc", [&] { return this->LevelDesc(level, desc); }, "%u, %p", level,
            static_cast<void*>(desc));
    }

protected:
    ~TD3d9Texture() override = default;
};

// A 2D texture is the one-face case, so its methods pass face 0 and leave the level check to the
// shared code.
class CD3d9Texture2d final : public TD3d9Texture<IDirect3DTexture9> {
public:
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override {
        return D3d9Call(
            m_device, "GetSurfaceLevel", [&] { return Surface(0, level, surface); }, "%u, %p", level,
            static_cast<void*>(surface));
    }
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
        return D3d9Call(
            m_device, "LockRect", [&] { return Lock(0, level, locked, rect, flags); }, "%u, %p, %p, 0x%x", level,
            static_cast<void*>(locked), static_cast<const void*>(rect), flags);
    }
    HRESULT UnlockRect(UINT level) override {
        return D3d9Call(m_device, "UnlockRect", [&] { return Unlock(0, level); }, "%u", level);
    }
    HRESULT AddDirtyRect(const RECT* rect) override {
        return D3d9Call(m_device, "AddDirtyRect", [&] { return DirtyRect(0, rect); }, "%p",
                        static_cast<const void*>(rect));
    }

private:
    ~CD3d9Texture2d() override = default;
};

// The face arrives from the caller as an enum and may hold any number. It is refused here before
// it can become part of an index.
class CD3d9CubeTexture final : public TD3d9Texture<IDirect3DCubeTexture9> {
public:
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override {
        return D3d9Call(
            m_device, "GetCubeMapSurface",
            [&] { return face < 6 ? Surface(face, level, surface) : D3DERR_INVALIDCALL; }, "%u, %u, %p",
            unsigned(face), level, static_cast<void*>(surface));
    }
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                     DWORD flags) override {
        return D3d9Call(
            m_device, "LockRect",
            [&] { return face < 6 ? Lock(face, level, locked, rect, flags) : D3DERR_INVALIDCALL; },
            "%u, %u, %p, %p, 0x%x", unsigned(face), level, static_cast<void*>(locked),
            static_cast<const void*>(rect), flags);
    }
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override {
        return D3d9Call(
            m_device, "UnlockRect", [&] { return face < 6 ? Unlock(face, level) : D3DERR_INVALIDCALL; }, "%u, %u",
            unsigned(face), level);
    }
    HRESULT AddDirtyRect(D3DCUBEMAP_FACES face, const RECT* rect) override {
        return D3d9Call(
            m_device, "AddDirtyRect", [&] { return face < 6 ? DirtyRect(face, rect) : D3DERR_INVALIDCALL; },
            "%u, %p", unsigned(face), static_cast<const void*>(rect));
    }

private:
    // Being private, the destructor cannot be reached with delete from outside; the create helpers
    // below therefore end a failed texture with Release.
    ~CD3d9CubeTexture() override = default;
};

// Formats whose GL texture gives back the bytes a lock wrote: a managed texture of these
// can leave its levels in GL and read them back when a lock needs them. (Others widen on
// upload or drop bits, such as an X channel.)
bool StoredExactly(const D3d9FormatInfo* format) {
    return D3d9IsBlock(format) || format->format == D3DFMT_A8R8G8B8;
}

// Counts the levels down to a single texel, following the longer side and rounding down. 256 by 64
// gives 9 levels; 5 by 3 gives 3, for sides of 5, 2 and 1.
UINT ChainLength(UINT width, UINT height) {
    UINT levels = 1;
    for (UINT size = std::max(width, height); size > 1; size >>= 1)
        ++levels;
    return levels;
}

}  // namespace

// ---- Life --------------------------------------------------------------------------------------

HRESULT CD3d9Texture::Init(CD3d9Device* device, const Shape& shape) {
    m_device = device;
    m_format = D3d9FormatFind(shape.format);
    m_width = shape.width;
    m_height = shape.height;
    m_faces = shape.faces;
    m_usage = shape.usage;
    m_pool = shape.pool;
    bool autoGen = (shape.usage & D3DUSAGE_AUTOGENMIPMAP) != 0;
    // A level count of 0 asks for the full chain. With generated mipmaps the application sees one
    // level, and the others exist in GL alone.
    m_levels = autoGen ? 1 : shape.levels ? shape.levels : ChainLength(shape.width, shape.height);
    // Formats GL cannot render and filter keep their one level (the check answers D3DOK_NOAUTOGEN).
    const uint32_t generable = D3D9_FMT_RENDERTARGET | D3D9_FMT_FILTER;
    m_autoGen = autoGen && (m_format->flags & generable) == generable;
    // One entry per level of each face. In a cube with 4 levels, face 2 level 1 is entry 2 * 4 + 1
    // = 9.
    size_t count = size_t(m_faces) * m_levels;
    m_surfaces.assign(count, nullptr);
    m_locked.assign(count, 0);
    m_lockFlags.assign(count, 0);
    m_lockable = shape.pool != D3DPOOL_DEFAULT || (shape.usage & D3DUSAGE_DYNAMIC);
    if (m_lockable) {
        size_t total = 0;
        try {
            m_levelOffsets.resize(count);
            m_levelSet.assign(count, 0);
            for (UINT face = 0; face < m_faces; ++face) {
                for (UINT level = 0; level < m_levels; ++level) {
                    // All levels share one block, face after face. Levels of 64, 16 and 4 bytes
                    // start at 0, 64 and 80, and the next face at 84. The offsets are worked out
                    // even for a texture in GL only, because MemoryCopy needs them later.
                    m_levelOffsets[face * m_levels + level] = total;
                    total += LevelBytes(level);
                }
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        m_memoryBytes = total;
        // Such a texture allocates no block now. Its whole-level locks use short-lived buffers
        // instead, which is why m_lockBuffers gets its entries in this case alone.
        m_glOnly = shape.pool == D3DPOOL_MANAGED && StoredExactly(m_format);
        if (m_glOnly) {
            try {
                m_lockBuffers.resize(count);
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
        } else {
            // Not filled here: each level is zeroed when it is first used.
            m_memory.reset(new (std::nothrow) uint8_t[total]);
            if (!m_memory)
                return E_OUTOFMEMORY;
            // Everything counts as dirty at the start, so the first Upload sends each level in
            // full. A texture in GL only has m_levelSet for this.
            for (RECT& dirty : m_dirty)
                dirty = WholeLevel(0);
        }
    }
    if (InGl()) {
        // Errors left over from earlier calls would otherwise be blamed on CreateGl.
        while (glGetError() != GL_NO_ERROR) {
        }
        CreateGl();
        GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            FreeGl();
            return error == GL_OUT_OF_MEMORY ? D3DERR_OUTOFVIDEOMEMORY : D3DERR_NOTAVAILABLE;
        }
    }
    return D3D_OK;
}

CD3d9Texture::~CD3d9Texture() {
    for (CD3d9Surface*& surface : m_surfaces) {
        if (surface) {
            // With its device pointer cleared, the surface's destructor returns early. Level
            // surfaces were never tracked, so they must not be untracked either.
            surface->m_device = nullptr;  // nothing of its own to free
            delete surface;
            surface = nullptr;
        }
    }
    // Scratch and orphaned textures have no device, and so no GL texture to delete and no tracking
    // to undo.
    if (CD3d9Device* device = m_device) {
        device->MakeCurrent();
        FreeGl();
        device->Untrack(this);
    }
}

// Leaves the texture bound, so that the glTex calls after it act on this texture. Callers need a
// current context and an existing m_texture.
void CD3d9Texture::BindForUpload() {
    if (Cube()) {
        m_device->m_gl.BindForEdit(GL_TEXTURE_CUBE_MAP, m_texture);
    } else {
        m_device->m_gl.BindTexture0(m_texture);
    }
}

// Storage for every level, undefined contents; sampling as Direct3D's defaults (point, no mipmaps).
// A texture in GL only defines its levels as they are first written: GL takes each level's
// bytes once, rather than storage first and the bytes again.
void CD3d9Texture::CreateGl() {
    glGenTextures(1, &m_texture);
    BindForUpload();
    GLenum target = GlTarget();
    // A 256 by 256 texture with generated mipmaps has m_levels 1 but 9 levels in GL, so the
    // highest level is 8. Levels beyond the highest do not count towards GL's completeness rules.
    UINT glLevels = m_autoGen ? ChainLength(m_width, m_height) : m_levels;
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(glLevels - 1));
    // A texture made again after an eviction starts with GL's defaults, so the level of detail set
    // earlier has to be applied once more.
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, GLint(std::min(m_lod, m_levels - 1)));
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    if (const char* swizzle = m_format->swizzle) {
        GLint channels[4] = {SwizzleOf(swizzle[0]), SwizzleOf(swizzle[1]), SwizzleOf(swizzle[2]),
                             SwizzleOf(swizzle[3])};
        glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, channels);
    }
    for (UINT face = 0; face < m_faces; ++face) {
        // For a texture in GL only the loop begins past the application's own levels, leaving
        // those to WriteLevel. Just the generated levels, if there are such, get empty storage
        // here.
        for (UINT level = m_glOnly ? m_levels : 0; level < glLevels; ++level)
            DefineLevel(face, level, nullptr);
    }
    // Level surfaces outlive an eviction and had their name cleared by FreeGl. They get the new
    // one, or attaching them would use texture 0.
    for (CD3d9Surface* surface : m_surfaces) {
        if (surface)
            surface->m_texture = m_texture;
    }
}

// Gives a level its storage in GL, with the whole level's bytes laid out as the level's copy
// (null: contents undefined).
void CD3d9Texture::DefineLevel(UINT face, UINT level, const uint8_t* bytes) {
    GLenum target = FaceTarget(face);
    GLsizei width = GLsizei(LevelWidth(level)), height = GLsizei(LevelHeight(level));
    // Block formats need the exact byte count and have no pixel format or type of their own to
    // pass.
    if (D3d9IsBlock(m_format)) {
        glCompressedTexImage2D(target, GLint(level), m_format->internalFormat, width, height, 0,
                               GLsizei(LevelBytes(level)), bytes);
        return;
    }
    glTexImage2D(target, GLint(level), GLint(m_format->internalFormat), width, height, 0, m_format->glFormat,
                 m_format->glType, bytes);
}

// A whole level of a texture in GL only to GL: defined with its bytes the first time.
void CD3d9Texture::WriteLevel(UINT face, UINT level, const uint8_t* bytes) {
    size_t index = face * m_levels + level;
    if (m_levelSet[index])
        UploadRect(face, level, WholeLevel(level), bytes);
    else
        DefineLevel(face, level, bytes);
    // From here on the level can be updated in place and read back. ZeroUnwrittenLevels also skips
    // it.
    m_levelSet[index] = 1;
}

void CD3d9Texture::FreeGl() {
    if (!m_texture)
        return;
    // The device is told before the name is deleted, because GL may give the same name to the next
    // texture.
    if (m_device)
        m_device->ForgetTexture(m_texture);
    glDeleteTextures(1, &m_texture);
    m_texture = 0;
    for (CD3d9Surface* surface : m_surfaces) {
        if (surface)
            surface->m_texture = 0;
    }
}

// The device is going away, but the application may still hold the texture. GL is freed first,
// while m_device can still be told; after that, calls which need a device fail or return early
// instead of reaching a dead one.
void CD3d9Texture::Orphan() {
    FreeGl();
    m_device = nullptr;
    for (CD3d9Surface* surface : m_surfaces) {
        if (surface)
            surface->m_device = nullptr;
    }
}

// Managed contents stay in memory (a texture in GL only makes its copy first): GL gets all
// of it again at the next draw.
void CD3d9Texture::Evict() {
    // The GL texture goes only when memory holds the contents. If the copy cannot be made, or the
    // texture never had one, it stays as it is, since freeing it would lose the pixels.
    if (!m_texture || !MemoryCopy())
        return;
    m_device->MakeCurrent();
    FreeGl();
    // The next Upload finds no GL texture, creates one and sends every level from memory because
    // of these rectangles.
    for (UINT face = 0; face < m_faces; ++face)
        m_dirty[face] = WholeLevel(0);
}

// ---- Levels ------------------------------------------------------------------------------------

HRESULT CD3d9Texture::LevelDesc(UINT level, D3DSURFACE_DESC* desc) const {
    if (!desc || level >= m_levels)
        return D3DERR_INVALIDCALL;
    *desc = {m_format->format, D3DRTYPE_SURFACE, m_usage, m_pool, D3DMULTISAMPLE_NONE, 0, LevelWidth(level),
             LevelHeight(level)};
    return D3D_OK;
}

// Each level has one surface object, made at the first request and kept in m_surfaces until the
// texture is destroyed. Asking twice returns the same pointer with one more reference.
HRESULT CD3d9Texture::Surface(UINT face, UINT level, IDirect3DSurface9** out) {
    if (!out || !m_device || face >= m_faces || level >= m_levels)
        return D3DERR_INVALIDCALL;
    CD3d9Surface*& surface = m_surfaces[face * m_levels + level];
    if (!surface) {
        surface = new CD3d9Surface;
        surface->m_container = this;
        surface->m_owner = this;
        surface->m_device = m_device;
        surface->m_pool = m_pool;
        surface->m_format = m_format;
        LevelDesc(level, &surface->m_desc);
        surface->m_lockable = m_lockable;
        // May be 0 after an eviction; CreateGl fills it in when the texture comes back.
        surface->m_texture = m_texture;
        surface->m_face = face;
        surface->m_level = level;
        surface->m_glTarget = FaceTarget(face);
    }
    surface->AddRef();
    *out = surface;
    return D3D_OK;
}

HRESULT CD3d9Texture::Lock(UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    // Scratch textures have no device: their levels are memory only.
    if (!locked || (!m_device && m_pool != D3DPOOL_SCRATCH) || face >= m_faces || level >= m_levels || !m_lockable)
        return D3DERR_INVALIDCALL;
    size_t index = face * m_levels + level;
    // A level can be locked once at a time, but different levels and faces can be locked together.
    if (m_locked[index])
        return D3DERR_INVALIDCALL;
    UINT width = LevelWidth(level), height = LevelHeight(level);
    RECT area = rect ? *rect : RECT{0, 0, int32_t(width), int32_t(height)};
    if (area.left < 0 || area.top < 0 || area.left >= area.right || area.top >= area.bottom ||
        UINT(area.right) > width || UINT(area.bottom) > height)
        return D3DERR_INVALIDCALL;
    UINT pitch = D3d9LevelPitch(m_format, width);
    if (m_glOnly) {
        // A lock of the full level can work on a buffer of its own and leave the other levels in
        // GL. A partial lock needs the complete memory copy, which ends the GL-only state for
        // good.
        bool whole = area.left == 0 && area.top == 0 && UINT(area.right) == width && UINT(area.bottom) == height;
        // A lock that must not mark anything dirty cannot use the buffer, because the unlock sends
        // a buffer to GL without asking for that flag.
        if (whole && !(flags & D3DLOCK_NO_DIRTY_UPDATE)) {
            // The level's own buffer, holding what the level holds (zeros before any write).
            std::unique_ptr<uint8_t[]>& buffer = m_lockBuffers[index];
            buffer.reset(new (std::nothrow) uint8_t[LevelBytes(level)]);
            if (!buffer)
                return E_OUTOFMEMORY;
            // The unlock writes the buffer back as a whole, so bytes the caller leaves alone must
            // already match what the level holds. The buffer is therefore filled whatever the
            // flags say.
            if (m_levelSet[index]) {
                m_device->MakeCurrent();
                ReadLevel(face, level, buffer.get());
            } else {
                memset(buffer.get(), 0, LevelBytes(level));
            }
            locked->Pitch = int32_t(pitch);
            locked->pBits = buffer.get();
            m_locked[index] = 1;
            m_lockFlags[index] = flags;
            return D3D_OK;
        }
        if (!MemoryCopy())
            return E_OUTOFMEMORY;
    }
    size_t offset;
    if (D3d9IsBlock(m_format)) {
        // Whole blocks only: a rectangle edge inside a block is refused, except the level's edge.
        auto aligned = [](int32_t value, UINT edge) { return value % 4 == 0 || UINT(value) == edge; };
        // On a level 2 texels wide, a right edge of 2 passes as the level's edge, though it is not
        // a multiple of 4. Left and top have no such exception, as a block always starts at a
        // multiple of 4.
        if (area.left % 4 || area.top % 4 || !aligned(area.right, width) || !aligned(area.bottom, height))
            return D3DERR_INVALIDCALL;
        // A block covers 16 texels, so it takes bits * 16 / 8 = bits * 2 bytes, and pitch is the
        // size of a row of blocks. At 4 bits per texel, left 8 is the third block and starts 16
        // bytes in.
        offset = size_t(area.top / 4) * pitch + size_t(area.left / 4) * m_format->bits * 2;
    } else {
        offset = size_t(area.top) * pitch + size_t(area.left) * m_format->bits / 8;
    }
    // Dirt is kept in one scale for all levels. At level 2, columns 1 to 3 become 4 to 12. The
    // result is limited to the texture's size because small levels stop shrinking at one texel: in
    // a 16 by 4 texture, row 1 of level 4 would otherwise end at 16 and not 4.
    if (!(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE))) {
        // The rectangle in level-0 texels.
        RECT top = {area.left << level, area.top << level,
                    int32_t(std::min<int64_t>(int64_t(area.right) << level, m_width)),
                    int32_t(std::min<int64_t>(int64_t(area.bottom) << level, m_height))};
        Unite(&m_dirty[face], top);
    }
    locked->Pitch = int32_t(pitch);
    locked->pBits = Memory(face, level) + offset;
    m_locked[index] = 1;
    m_lockFlags[index] = flags;
    return D3D_OK;
}

HRESULT CD3d9Texture::Unlock(UINT face, UINT level) {
    size_t index = face * m_levels + level;
    // The index is worked out before the range checks but used only after them, as the condition
    // stops at the first failure.
    if (face >= m_faces || level >= m_levels || !m_locked[index])
        return D3DERR_INVALIDCALL;
    m_locked[index] = 0;
    if (index < m_lockBuffers.size() && m_lockBuffers[index]) {
        // A whole level of a texture in GL only: to GL now. When another lock or an eviction
        // made the memory copy meanwhile, into that, to go to GL as any dirty level.
        std::unique_ptr<uint8_t[]> buffer = std::move(m_lockBuffers[index]);
        // The caller promised not to write, so the buffer is dropped and GL keeps what it has.
        if (m_lockFlags[index] & D3DLOCK_READONLY)
            return D3D_OK;
        if (HasMemory()) {
            memcpy(Memory(face, level), buffer.get(), LevelBytes(level));
            // Marks the whole face although one level changed, so the next Upload sends every
            // level of that face.
            Unite(&m_dirty[face], WholeLevel(0));
        } else if (m_device && m_texture) {
            m_device->MakeCurrent();
            BindForUpload();
            WriteLevel(face, level, buffer.get());
            // The level went straight to GL and left no dirty rectangle, so this flag is what
            // tells Upload to build the mipmaps again.
            m_mipsStale = m_autoGen;
        }
    }
    return D3D_OK;
}

// Reads one level back from GL in the layout a lock shows. The level must have been defined
// before, which callers check in m_levelSet, and the context must be current.
void CD3d9Texture::ReadLevel(UINT face, UINT level, uint8_t* memory) {
    GLenum target = FaceTarget(face);
    BindForUpload();
    if (D3d9IsBlock(m_format)) {
        // Whole rows of blocks, packed as the level's copy lays them out.
        glGetCompressedTexImage(target, GLint(level), memory);
        return;
    }
    // The row length is in texels, so the pitch is divided by the bytes per texel. Rows then fall
    // where the memory layout expects them.
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(D3d9LevelPitch(m_format, LevelWidth(level)) / (m_format->bits / 8)));
    glGetTexImage(target, GLint(level), m_format->glFormat, m_format->glType, memory);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

// Makes sure the levels are in memory and says whether they are. For a texture in GL only it reads
// back the written levels and then leaves that state, so later locks and uploads use memory and
// dirty rectangles. Nothing is marked dirty, as GL and memory hold the same pixels at that moment.
bool CD3d9Texture::MemoryCopy() {
    if (!m_glOnly)
        return HasMemory();
    if (!m_device || !m_texture)
        return false;
    m_memory.reset(new (std::nothrow) uint8_t[m_memoryBytes]);
    // On failure m_glOnly is still set and GL still has everything, so the texture goes on working
    // as before.
    if (!m_memory)
        return false;
    m_device->MakeCurrent();
    for (UINT face = 0; face < m_faces; ++face) {
        for (UINT level = 0; level < m_levels; ++level) {
            size_t index = face * m_levels + level;
            if (m_levelSet[index])
                ReadLevel(face, level, m_memory.get() + m_levelOffsets[index]);
        }
    }
    // What no lock wrote is zeros in both.
    ZeroUnwrittenLevels();
    m_glOnly = false;
    return true;
}

// Gives zeros to levels nobody has written yet. GL has no storage for them until then, and a
// missing level makes the texture incomplete. It works in GL, so the context must be current and
// m_texture must exist.
void CD3d9Texture::ZeroUnwrittenLevels() {
    std::unique_ptr<uint8_t[]> zeros;
    for (UINT face = 0; face < m_faces; ++face) {
        for (UINT level = 0; level < m_levels; ++level) {
            size_t index = face * m_levels + level;
            if (m_levelSet[index])
                continue;
            if (!zeros) {
                // Level 0 is the largest, so a buffer of its size does for every level. It is
                // allocated at the first gap, which makes later calls on a complete texture cheap.
                zeros.reset(new (std::nothrow) uint8_t[LevelBytes(0)]());
                if (!zeros)
                    return;
                BindForUpload();
            }
            WriteLevel(face, level, zeros.get());
            // During MemoryCopy the new block is already in place but not initialised, so the same
            // zeros go there as well.
            if (HasMemory())
                memset(m_memory.get() + m_levelOffsets[index], 0, LevelBytes(level));
        }
    }
}

HRESULT CD3d9Texture::DirtyRect(UINT face, const RECT* rect) {
    if (face >= m_faces)
        return D3DERR_INVALIDCALL;
    RECT whole = WholeLevel(0);
    // No rectangle means the whole face.
    if (!rect) {
        m_dirty[face] = whole;
        return D3D_OK;
    }
    // An empty rectangle, with left equal to right, is accepted and then ignored by Unite. A
    // reversed one is an error.
    if (rect->left < 0 || rect->top < 0 || rect->left > rect->right || rect->top > rect->bottom ||
        UINT(rect->right) > m_width || UINT(rect->bottom) > m_height)
        return D3DERR_INVALIDCALL;
    Unite(&m_dirty[face], *rect);
    return D3D_OK;
}

DWORD CD3d9Texture::SetLod(DWORD lod) {
    DWORD previous = m_lod;
    // The level of detail exists for managed textures alone; for others the call changes nothing
    // and returns 0.
    if (m_pool != D3DPOOL_MANAGED || !m_device)
        return 0;
    // Limited to the last level: 20 on a texture of 9 levels becomes 8. An evicted texture just
    // remembers the value, and CreateGl applies it.
    m_lod = std::min(lod, m_levels - 1);
    if (m_texture) {
        m_device->MakeCurrent();
        BindForUpload();
        glTexParameteri(GlTarget(), GL_TEXTURE_BASE_LEVEL, GLint(m_lod));
    }
    D3d9LogPlain("SetLOD", "%u", lod);
    return previous;
}

void CD3d9Texture::GenerateMips() {
    D3d9LogPlain("GenerateMipSubLevels", "");
    if (!m_autoGen || !m_device)
        return;
    // Pending changes to level 0 must reach GL before mipmaps are made from it. The mipmaps are
    // then built even when nothing was dirty.
    Upload();
    if (!m_texture)
        return;
    BindForUpload();
    glGenerateMipmap(GlTarget());
    m_mipsStale = false;
}

// The dirty rectangle as it falls on a level: every texel touched, whole blocks.
RECT CD3d9Texture::LevelDirty(UINT face, UINT level) const {
    const RECT& dirty = m_dirty[face];
    UINT width = LevelWidth(level), height = LevelHeight(level);
    int32_t scale = int32_t(1u << level);
    // Left and top round down, right and bottom round up, so a texel touched in part is included.
    // Columns 5 to 6 of level 0 become 2 to 3 on level 1: 5 >> 1 is 2 and (6 + 1) >> 1 is 3.
    RECT rect = {dirty.left >> level, dirty.top >> level,
                 std::min(int32_t((dirty.right + scale - 1) >> level), int32_t(width)),
                 std::min(int32_t((dirty.bottom + scale - 1) >> level), int32_t(height))};
    if (D3d9IsBlock(m_format)) {
        // GL replaces whole blocks, so the edges move outwards to multiples of 4: 2 to 3 becomes 0
        // to 4. The limit to the level's size comes after the rounding, since a small level may
        // end inside a block.
        rect.left &= ~3;
        rect.top &= ~3;
        rect.right = std::min((rect.right + 3) & ~3, int32_t(width));
        rect.bottom = std::min((rect.bottom + 3) & ~3, int32_t(height));
    }
    return rect;
}

// One rectangle of a level from memory laid out as the level's copy, widened where GL has
// no layout of the format's own.
void CD3d9Texture::UploadRect(UINT face, UINT level, const RECT& rect, const uint8_t* memory) {
    GLenum target = FaceTarget(face);
    UINT pitch = D3d9LevelPitch(m_format, LevelWidth(level));
    GLsizei width = rect.right - rect.left, height = rect.bottom - rect.top;
    // Reused between calls to save allocations. It is one per thread, and its contents are valid
    // only until the next upload on that thread.
    thread_local std::vector<uint8_t> s_scratch;
    if (D3d9IsBlock(m_format)) {
        // GL 3.3 takes compressed rectangles packed: gather the rows of blocks.
        size_t blockBytes = m_format->bits * 2;
        // A rectangle of 10 by 6 texels covers 3 blocks by 2 rows. With 8-byte blocks that is 24
        // bytes a row and 48 in all.
        size_t rowBytes = size_t((width + 3) / 4) * blockBytes, rows = size_t((height + 3) / 4);
        const uint8_t* first = memory + size_t(rect.top / 4) * pitch + size_t(rect.left / 4) * blockBytes;
        const uint8_t* data = first;
        // Rows as wide as the level are already packed, and a single row has no gap after it, so
        // both go to GL straight from memory.
        if (rowBytes != pitch && rows > 1) {
            s_scratch.resize(rowBytes * rows);
            for (size_t row = 0; row < rows; ++row)
                memcpy(s_scratch.data() + row * rowBytes, first + row * pitch, rowBytes);
            data = s_scratch.data();
        }
        glCompressedTexSubImage2D(target, GLint(level), rect.left, rect.top, width, height, m_format->internalFormat,
                                  GLsizei(rowBytes * rows), data);
        return;
    }
    UINT bytes = m_format->bits / 8;
    const uint8_t* first = memory + size_t(rect.top) * pitch + size_t(rect.left) * bytes;
    if (m_format->format == D3DFMT_R8G8B8 || m_format->format == D3DFMT_A4L4) {
        bool rgb = m_format->format == D3DFMT_R8G8B8;
        size_t outBytes = rgb ? 4 : 2;
        s_scratch.resize(size_t(width) * height * outBytes);
        uint8_t* out = s_scratch.data();
        for (GLsizei y = 0; y < height; ++y) {
            const uint8_t* in = first + size_t(y) * pitch;
            for (GLsizei x = 0; x < width; ++x, out += outBytes) {
                if (rgb) {
                    // Three bytes a texel become four, with 0xFF filling the last.
                    out[0] = in[x * 3], out[1] = in[x * 3 + 1], out[2] = in[x * 3 + 2], out[3] = 0xFF;
                } else {
                    // Multiplying a 4-bit value by 17 spreads it over the full byte: 0 stays 0, 8
                    // becomes 136 and 15 becomes 255. The low half of the byte goes first, the
                    // high half second.
                    out[0] = uint8_t((in[x] & 0xF) * 17), out[1] = uint8_t((in[x] >> 4) * 17);
                }
            }
        }
        glTexSubImage2D(target, GLint(level), rect.left, rect.top, width, height, m_format->glFormat,
                        m_format->glType, s_scratch.data());
        return;
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pitch / bytes));
    glTexSubImage2D(target, GLint(level), rect.left, rect.top, width, height, m_format->glFormat, m_format->glType,
                    first);
    // Back to the default, because the other uploads, from DefineLevel and the scratch buffer,
    // rely on it and do not set a row length.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Makes the GL texture match the texture's contents and returns whether there is one to use. The
// order is fixed: storage first, then changed levels, and mipmaps last, since they are made from
// level 0.
bool CD3d9Texture::Upload() {
    if (!InGl() || !m_device)
        return false;
    if (!m_texture) {
        CreateGl();
        if (!m_texture)
            return false;
    }
    // A texture in GL only has no memory to send. Its sole pending work is levels that were never
    // written.
    if (m_glOnly)
        ZeroUnwrittenLevels();
    if (HasMemory()) {
        bool bound = false;
        for (UINT face = 0; face < m_faces; ++face) {
            if (Empty(m_dirty[face]))
                continue;
            if (!bound)
                BindForUpload();
            bound = true;
            for (UINT level = 0; level < m_levels; ++level)
                UploadRect(face, level, LevelDirty(face, level), Memory(face, level));
            // Cleared after all levels are sent, as each level's rectangle is derived from this
            // one.
            m_dirty[face] = {};
            m_mipsStale = m_autoGen;
        }
    }
    // Done once after the loop, so a cube with several changed faces builds its mipmaps a single
    // time.
    if (m_mipsStale) {
        BindForUpload();
        glGenerateMipmap(GlTarget());
        m_mipsStale = false;
    }
    return true;
}

void CD3d9Texture::CopyDirtyInto(CD3d9Texture* dest) {
    // The destination's own pending changes go to GL first. Left for later, they would be sent
    // after the copy and no longer in the order they were made.
    if (!dest->Upload())
        return;
    dest->BindForUpload();
    for (UINT face = 0; face < m_faces; ++face) {
        if (Empty(m_dirty[face]))
            continue;
        // The source may have more levels than the destination; the extra ones are not used. With
        // equal top sizes, levels of the same number also have the same size.
        for (UINT level = 0; level < dest->m_levels; ++level) {
            RECT rect = LevelDirty(face, level);
            dest->UploadRect(face, level, rect, Memory(face, level));
            if (dest->HasMemory()) {
                // A dynamic destination keeps its copy in step.
                memcpy(dest->Memory(face, level), Memory(face, level), LevelBytes(level));
            }
        }
        // The source's changes now count as delivered. A second UpdateTexture sends nothing unless
        // the source was changed again, even when it goes to another destination.
        m_dirty[face] = {};
    }
    dest->m_mipsStale = dest->m_autoGen;
    // The second call is there for the mipmaps, which the flag above makes it build from the new
    // level 0.
    dest->Upload();
}

// ---- Device calls ------------------------------------------------------------------------------

namespace {

// The checks CreateTexture and CreateCubeTexture share; D3D_OK when the texture can be made.
HRESULT CheckTexture(const CD3d9* factory, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                     D3DPOOL pool, D3DRESOURCETYPE type) {
    UINT limit = UINT(factory->m_limits.maxTextureSize);
    // Usage bits outside this set are refused, not ignored, so a caller learns that they have no
    // effect here.
    const DWORD known = D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_DYNAMIC;
    const D3d9FormatInfo* info = D3d9FormatFind(format);
    if (width == 0 || height == 0 || width > limit || height > limit || (usage & ~known) || !info ||
        (info->flags & D3D9_FMT_PROBE))
        return D3DERR_INVALIDCALL;
    if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    // Render targets and depth textures must be in the default pool, and one texture cannot be
    // both.
    bool target = (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) != 0;
    if ((target && pool != D3DPOOL_DEFAULT) || (usage & D3DUSAGE_RENDERTARGET && usage & D3DUSAGE_DEPTHSTENCIL))
        return D3DERR_INVALIDCALL;
    // Depth textures are only ever drawn into, never locked.
    if ((info->flags & D3D9_FMT_DEPTH_TEXTURE) && !(usage & D3DUSAGE_DEPTHSTENCIL))
        return D3DERR_INVALIDCALL;
    // With generated mipmaps the caller may ask for 0 or 1 levels; Init turns either into 1.
    // System memory textures are refused, as the mipmaps are made by GL.
    if ((usage & D3DUSAGE_AUTOGENMIPMAP) && (levels > 1 || pool == D3DPOOL_SYSTEMMEM))
        return D3DERR_INVALIDCALL;
    // Block-compressed levels hold whole blocks: the top level's sides are multiples of 4.
    if (D3d9IsBlock(info) && (width % 4 || height % 4))
        return D3DERR_INVALIDCALL;
    if (levels > ChainLength(width, height))
        return D3DERR_INVALIDCALL;
    // The dynamic bit is left out of the question put to the factory. D3DOK_NOAUTOGEN is a success
    // code and so counts as supported here; Init then leaves the mipmaps out.
    HRESULT supported = factory->FormatSupported(format, usage & ~DWORD(D3DUSAGE_DYNAMIC), type);
    return FAILED(supported) ? D3DERR_INVALIDCALL : D3D_OK;
}

template <class T>
HRESULT MakeTexture(CD3d9Device* device, const CD3d9Texture::Shape& shape, T** out) {
    T* texture = new (std::nothrow) T;
    if (!texture)
        return E_OUTOFMEMORY;
    HRESULT result = texture->Init(device, shape);
    if (FAILED(result)) {
        // Init sets m_device before it can fail, and the destructor would use it to untrack the
        // texture. Any GL texture is already gone by then, as Init frees it on an error.
        texture->m_device = nullptr;  // nothing tracked yet
        texture->m_refs = 1;
        texture->Release();
        return result;
    }
    device->Track(texture);
    // The texture keeps its device alive. This and Track come after Init has succeeded, so a
    // failed texture leaves nothing to undo on the device.
    device->AddRef();
    *out = texture;
    return D3D_OK;
}

}  // namespace

HRESULT CD3d9Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DTexture9** texture, void* shared) {
    return Call(
        "CreateTexture",
        [&] {
            if (!texture || shared)
                return D3DERR_INVALIDCALL;
            *texture = nullptr;
            HRESULT result = CheckTexture(m_factory, width, height, levels, usage, format, pool, D3DRTYPE_TEXTURE);
            if (FAILED(result))
                return result;
            CD3d9Texture2d* created = nullptr;
            result = MakeTexture(this, {width, height, levels, 1, usage, format, pool}, &created);
            *texture = created;
            return result;
        },
        "%u, %u, %u, 0x%x, %s, %u, %p, %p", width, height, levels, usage, D3d9FormatName(format), unsigned(pool),
        static_cast<void*>(texture), shared);
}

HRESULT CD3d9Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                       IDirect3DCubeTexture9** texture, void* shared) {
    return Call(
        "CreateCubeTexture",
        [&] {
            if (!texture || shared)
                return D3DERR_INVALIDCALL;
            *texture = nullptr;
            HRESULT result = CheckTexture(m_factory, edge, edge, levels, usage, format, pool, D3DRTYPE_CUBETEXTURE);
            if (FAILED(result))
                return result;
            CD3d9CubeTexture* created = nullptr;
            result = MakeTexture(this, {edge, edge, levels, 6, usage, format, pool}, &created);
            *texture = created;
            return result;
        },
        "%u, %u, 0x%x, %s, %u, %p, %p", edge, levels, usage, D3d9FormatName(format), unsigned(pool),
        static_cast<void*>(texture), shared);
}

namespace {

// Gives null for a null pointer as well as for an object that is not a CD3d9Texture, so callers
// that allow null must tell the two apart.
CD3d9Texture* D3d9TextureOf(IDirect3DBaseTexture9* texture) { return dynamic_cast<CD3d9Texture*>(texture); }

}  // namespace

HRESULT CD3d9Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
    return Call(
        "UpdateTexture",
        [&] {
            CD3d9Texture* from = D3d9TextureOf(source);
            CD3d9Texture* to = D3d9TextureOf(dest);
            if (!from || !to || from->m_device != this || to->m_device != this)
                return D3DERR_INVALIDCALL;
            // Data goes from system memory to the default pool, one texel to one texel. Formats
            // are compared as table entries. The source needs at least as many levels as the
            // destination, because CopyDirtyInto reads one for each.
            if (from->m_pool != D3DPOOL_SYSTEMMEM || to->m_pool != D3DPOOL_DEFAULT ||
                from->m_format != to->m_format || from->m_faces != to->m_faces || from->m_width != to->m_width ||
                from->m_height != to->m_height || from->m_levels < to->m_levels ||
                (to->m_usage & D3DUSAGE_DEPTHSTENCIL))
                return D3DERR_INVALIDCALL;
            from->CopyDirtyInto(to);
            return D3D_OK;
        },
        "%p, %p", static_cast<void*>(source), static_cast<void*>(dest));
}

HRESULT CD3d9Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    return Call(
        "SetTexture",
        [&] {
            CD3d9Texture* own = D3d9TextureOf(texture);
            int slot = D3d9SamplerSlot(stage);
            // A null texture is fine and clears the slot. A non-null one must be of this code's
            // own type and belong to this device, which also rules out orphaned and scratch
            // textures, whose device is null.
            if (slot < 0 || (texture && (!own || own->m_device != this)) ||
                (own && own->m_pool == D3DPOOL_SYSTEMMEM))
                return D3DERR_INVALIDCALL;
            CD3d9Texture*& bound = m_textures[slot];
            if (bound != own) {
                // The new texture is held before the old one is dropped, so no count falls to zero
                // halfway through the exchange.
                if (own)
                    own->DeviceHold();
                if (bound)
                    bound->DeviceDrop();
                bound = own;
                // One bit per slot says whether a texture is bound there: slot 2 sets or clears
                // the value 4 and leaves the others alone.
                m_textureStages = own ? m_textureStages | 1u << slot : m_textureStages & ~(1u << slot);
                FixedKeyChanged();
            }
            // Dirty rectangles go to GL at the bind; draws send what changed while bound.
            if (own)
                own->Upload();
            return D3D_OK;
        },
        "%u, %p", stage, static_cast<void*>(texture));
}

// ---- Scratch textures --------------------------------------------------------------------------

namespace {

// The scratch textures' one body: checks the shape, then makes a TTexture of `faces`.
template <class TTexture, class TInterface>
HRESULT MakeScratch(const char* method, UINT width, UINT height, UINT levels, UINT faces, D3DFORMAT format,
                    TInterface** texture) {
    // There is no device to pass on, and so no GL limit to check against; D3D9_SCRATCH_MAX_SIDE
    // bounds the sides instead.
    return D3d9Call(
        nullptr, method,
        [&] {
            if (!texture)
                return D3DERR_INVALIDCALL;
            *texture = nullptr;
            const D3d9FormatInfo* info = D3d9FormatFind(format);
            if (width == 0 || height == 0 || width > D3D9_SCRATCH_MAX_SIDE || height > D3D9_SCRATCH_MAX_SIDE || !info ||
                (info->flags & (D3D9_FMT_PROBE | D3D9_FMT_DEPTH | D3D9_FMT_DEPTH_TEXTURE)) ||
                (D3d9IsBlock(info) && (width % 4 || height % 4)) || levels > ChainLength(width, height))
                return D3DERR_INVALIDCALL;
            auto* created = new (std::nothrow) TTexture;
            if (!created)
                return E_OUTOFMEMORY;
            // With a null device and the scratch pool the texture is lockable and keeps its levels
            // in memory. It is neither tracked nor does it hold a device reference, so it can
            // outlive any device.
            HRESULT result = created->Init(nullptr, {width, height, levels, faces, 0, format, D3DPOOL_SCRATCH});
            if (FAILED(result)) {
                created->Release();
                return result;
            }
            *texture = created;
            return D3D_OK;
        },
        "%u, %u, %u, %s, %p", width, height, levels, D3d9FormatName(format), static_cast<void*>(texture));
}

}  // namespace

HRESULT D3d9CreateScratchTexture(UINT width, UINT height, UINT levels, D3DFORMAT format,
                                 IDirect3DTexture9** texture) {
    return MakeScratch<CD3d9Texture2d>("D3d9CreateScratchTexture", width, height, levels, 1, format, texture);
}

HRESULT D3d9CreateScratchCubeTexture(UINT edge, UINT levels, D3DFORMAT format, IDirect3DCubeTexture9** texture) {
    return MakeScratch<CD3d9CubeTexture>("D3d9CreateScratchCubeTexture", edge, edge, levels, 6, format, texture);
}

}  // namespace Platform
