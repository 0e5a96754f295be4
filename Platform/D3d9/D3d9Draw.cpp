// Vertex and index buffers, vertex declarations and flexible vertex formats, streams and the
// draw calls. Every draw is checked against the memory copies of its buffers before GL sees
// it, so no draw reads outside a buffer.
//
// A draw with a vertex or pixel shader runs the linked program of the bound shaders, a
// null side made up by the fixed-function half (D3d9Shader.h); a draw without shaders runs
// the fixed-function program of the current states (D3d9FixedFunction.h). Render, sampler
// and stage states reach GL through the state shadow (D3d9States.cpp) alike.
#include "Platform/D3d9/D3d9Internal.h"
#include "Platform/D3d9/D3d9Shader.h"

#include <new>
#include <string>

namespace Platform {

namespace {

// A declaration element meets the shader input of the same usage and index.
static_assert(int(D3DDECLUSAGE_POSITION) == SHADER_USAGE_POSITION && int(D3DDECLUSAGE_TEXCOORD) == SHADER_USAGE_TEXCOORD &&
              int(D3DDECLUSAGE_POSITIONT) == SHADER_USAGE_POSITIONT && int(D3DDECLUSAGE_COLOR) == SHADER_USAGE_COLOR);

// The v# register of a vertex program the element feeds; -1 when the program reads none.
int ShaderInputLocation(const ShaderGlsl& vertex, const D3DVERTEXELEMENT9& element) {
    // Both usage and index must match, so an element for TEXCOORD1 never feeds an input declared
    // as TEXCOORD0. The first match is returned.
    for (const ShaderGlslAttribute& input : vertex.attributes) {
        if (input.usage == element.Usage && input.index == element.UsageIndex)
            return input.reg;
    }
    // ApplyAttributes skips an element with this result, so a declaration may carry elements that
    // the bound vertex program does not read.
    return -1;
}

// How GL reads one declaration element type. The first three fields go to glVertexAttribPointer as
// they are; size is in bytes and serves the overlap test in Parse, the packing of flexible vertex
// formats and the bounds check of each draw.
struct DeclType {
    GLint components;
    GLenum type;
    bool normalised;
    UINT size;
};

// Null for a type the device does not read.
const DeclType* DeclTypeOf(uint8_t type) {
    // Indexed directly by the D3DDECLTYPE value, so the order must stay that of the enumeration:
    // FLOAT1 to FLOAT4, D3DCOLOR, UBYTE4, SHORT2, SHORT4. D3DCOLOR lies in memory with blue first,
    // which GL reads through GL_BGRA in place of a component count, and GL takes that only
    // together with normalised data.
    static const DeclType s_types[] = {
        {1, GL_FLOAT, false, 4},          {2, GL_FLOAT, false, 8},         {3, GL_FLOAT, false, 12},
        {4, GL_FLOAT, false, 16},         {GL_BGRA, GL_UNSIGNED_BYTE, true, 4}, {4, GL_UNSIGNED_BYTE, false, 4},
        {2, GL_SHORT, false, 4},          {4, GL_SHORT, false, 8},
    };
    // The table ends at SHORT4. Later types, among them D3DDECLTYPE_UNUSED, give null, which makes
    // Parse refuse the declaration.
    return type < sizeof(s_types) / sizeof(s_types[0]) ? &s_types[type] : nullptr;
}

GLenum GlMode(D3DPRIMITIVETYPE type) {
    switch (type) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    }
    // GL_NONE has the same value as GL_POINTS, so a caller cannot use this result to detect a bad
    // type. DrawUp refuses such a type earlier, when VertexCount gives 0.
    return GL_NONE;
}

// Vertices (or indices) a draw of count primitives reads; 0 for an unknown type.
uint64_t VertexCount(D3DPRIMITIVETYPE type, UINT count) {
    // The arithmetic is done in 64 bits because the count comes straight from the application:
    // 0x80000000 lines give 0x100000000 vertices here, where 32 bits would wrap to 0. Strips and
    // fans give 1 or 2 even for no primitives, so a zero result does not cover an empty draw of
    // those types.
    switch (type) {
    case D3DPT_POINTLIST: return count;
    case D3DPT_LINELIST: return uint64_t(count) * 2;
    case D3DPT_LINESTRIP: return uint64_t(count) + 1;
    case D3DPT_TRIANGLELIST: return uint64_t(count) * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return uint64_t(count) + 2;
    }
    return 0;
}

// Buffers share everything but their descriptions.
template <class I, class Desc>
class TD3d9Buffer : public TD3d9Resource<I, CD3d9Buffer> {
public:
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override {
        // The call inside the body must stay qualified. A plain Lock would resolve to this
        // override again and recurse without end.
        return D3d9Call(
            this->m_device, "Lock", [&] { return CD3d9Buffer::Lock(offset, size, data, flags); },
            "%u, %u, %p, 0x%x", offset, size, static_cast<void*>(data), flags);
    }
    HRESULT Unlock() override {
        return D3d9Call(this->m_device, "Unlock", [&] { return CD3d9Buffer::Unlock(); }, "");
    }
    HRESULT GetDesc(Desc* desc) override {
        return D3d9Call(
            this->m_device, "GetDesc",
            [&] {
                if (!desc)
                    return D3DERR_INVALIDCALL;
                *desc = Describe();
                return D3D_OK;
            },
            "%p", static_cast<void*>(desc));
    }

protected:
    // Not public here and private in the final classes, so code outside cannot delete a buffer or
    // put one on the stack; a buffer ends through its reference counts.
    ~TD3d9Buffer() override = default;
    // Supplies the one part that differs between the two kinds: the description structures have
    // different fields, while locking and storage are shared.
    virtual Desc Describe() const = 0;
};

class CD3d9VertexBuffer final : public TD3d9Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC> {
public:
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    // Set by CreateVertexBuffer after construction and reported back by GetDesc. Draws take their
    // layout from the current declaration, not from this value.
    DWORD m_fvf = 0;

private:
    ~CD3d9VertexBuffer() override = default;
    D3DVERTEXBUFFER_DESC Describe() const override {
        return {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, m_usage, m_pool, m_length, m_fvf};
    }
};

class CD3d9IndexBuffer final : public TD3d9Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC> {
public:
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    // CreateIndexBuffer admits just the two index formats, so whatever is not INDEX32 is 16 bits
    // wide.
    UINT IndexSize() const { return m_format == D3DFMT_INDEX32 ? 4 : 2; }
    D3DFORMAT m_format = D3DFMT_INDEX16;

private:
    ~CD3d9IndexBuffer() override = default;
    D3DINDEXBUFFER_DESC Describe() const override {
        return {m_format, D3DRTYPE_INDEXBUFFER, m_usage, m_pool, m_length};
    }
};

// Builds and initialises a buffer of either kind. On failure out is not written, so the null the
// callers start with is what reaches the application.
template <class T>
HRESULT MakeBuffer(CD3d9Device* device, UINT length, DWORD usage, D3DPOOL pool, bool copy, T** out) {
    T* buffer = new (std::nothrow) T;
    if (!buffer)
        return E_OUTOFMEMORY;
    HRESULT result = buffer->Init(device, length, usage, pool, copy);
    if (FAILED(result)) {
        // Init has already stored the device, but the buffer is not yet tracked and holds no
        // device reference. Clearing the pointer keeps the destructor from untracking something
        // that was never tracked.
        buffer->m_device = nullptr;
        buffer->Release();
        return result;
    }
    // Registration and the device reference come last, once nothing can fail any more, so the
    // failure paths above have neither to undo.
    device->Track(buffer);
    device->AddRef();
    *out = buffer;
    return D3D_OK;
}

HRESULT CheckBuffer(UINT length, DWORD usage, D3DPOOL pool) {
    // A usage bit outside these three refuses the creation; D3DUSAGE_POINTS is one such bit.
    const DWORD known = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING;
    bool poolOk = pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED || pool == D3DPOOL_SYSTEMMEM;
    // A zero length has to be refused for the buffer's own sake too: Lock and CheckIndices read an
    // empty m_memory as the sign of a buffer without a copy.
    return length == 0 || (usage & ~known) || !poolOk ? D3DERR_INVALIDCALL : D3D_OK;
}

// Only a default-pool buffer the caller promises not to read and to rewrite as a whole goes
// without a copy in memory.
bool NeedsCopy(DWORD usage, D3DPOOL pool) {
    constexpr DWORD WRITE_ONLY = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
    // Both usage bits and the default pool are needed to go without. DYNAMIC alone in the default
    // pool keeps a copy, and so does DYNAMIC with WRITEONLY in the managed pool.
    return (usage & WRITE_ONLY) != WRITE_ONLY || pool != D3DPOOL_DEFAULT;
}

}  // namespace

// ---- Buffers -----------------------------------------------------------------------------------

HRESULT CD3d9Buffer::Init(CD3d9Device* device, UINT length, DWORD usage, D3DPOOL pool, bool copy) {
    // Stored before anything can fail, because FreeGl reaches the device through m_device on the
    // error path below.
    m_device = device;
    m_usage = usage;
    m_pool = pool;
    m_length = length;
    try {
        // Without a copy m_memory stays empty, and that emptiness is the flag the other methods
        // test; there is no separate field for it.
        if (copy)
            m_memory.assign(length, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // GL keeps errors until they are read. Those left by earlier calls are drained first, so that
    // the check after glBufferData speaks of this allocation alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenBuffers(1, &m_buffer);
    // The copy target is used for uploads throughout, because binding it disturbs neither
    // GL_ARRAY_BUFFER nor the element buffer recorded in the bound vertex array.
    glBindBuffer(GL_COPY_WRITE_BUFFER, m_buffer);
    // Without a copy the storage starts as GL makes it; nothing promises its contents.
    glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(length), copy ? m_memory.data() : nullptr,
                 usage & D3DUSAGE_DYNAMIC ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    if (glGetError() != GL_NO_ERROR) {
        // Leaves m_buffer at 0, so the release that follows in MakeBuffer has no GL object left to
        // delete.
        FreeGl();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    return D3D_OK;
}

CD3d9Buffer::~CD3d9Buffer() {
    // The pointer is null after a failed creation or after Orphan. In both cases the GL side is
    // already gone and the device must not be touched.
    if (CD3d9Device* device = m_device) {
        // FreeGl deletes GL objects but does not choose the context, so this has to come before
        // it.
        device->MakeCurrent();
        FreeGl();
        device->Untrack(this);
    }
}

void CD3d9Buffer::FreeGl() {
    // ApplyAttributes compares buffer addresses and the element binding compares GL names. Both
    // may be given out again after a deletion, and a new buffer could then pass for the old one,
    // so the device has to forget what it last set.
    if (m_device)
        m_device->ForgetGeometry();
    if (m_buffer)
        glDeleteBuffers(1, &m_buffer);  // unmaps a mapped one
    m_buffer = 0;
    m_mapped = nullptr;
    m_lockCount = 0;
}

void CD3d9Buffer::Orphan() {
    // Cuts the buffer from its device while the application may still hold it. FreeGl must run
    // first since it needs m_device; afterwards Lock and Unlock fail on the null pointer and the
    // destructor has nothing to do. The caller must have the GL context current.
    FreeGl();
    m_device = nullptr;
}

HRESULT CD3d9Buffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    // The size is compared with what is left after offset rather than added to it, so the test
    // cannot wrap. With a length of 100 and an offset of 60, a size of 50 exceeds the remaining 40
    // and is refused. An offset equal to the length passes.
    if (!data || !m_device || !m_buffer || offset > m_length || size > m_length - offset)
        return D3DERR_INVALIDCALL;
    *data = nullptr;
    // Direct3D's size 0 means everything from offset to the end: length 100 and offset 60 give 40
    // bytes.
    if (size == 0)
        size = m_length - offset;
    // DISCARD and NOOVERWRITE are promises only dynamic buffers can make.
    if (!(m_usage & D3DUSAGE_DYNAMIC))
        flags &= ~DWORD(D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE);
    // No copy in memory, so the application writes straight into mapped GL storage and no pending
    // range is kept.
    if (m_memory.empty())
        return LockMapped(offset, data, flags);
    // Read-only locks are left out of the pending range, so a buffer that was merely read uploads
    // nothing at Unlock. The size can still be 0 here when offset is the end of the buffer.
    if (!(flags & D3DLOCK_READONLY) && size) {
        // Equal bounds mean that nothing waits for upload, so this is the first write lock since
        // the last one and the flags start afresh.
        bool first = m_pendingBegin == m_pendingEnd;
        // Holds just as long as every write lock of the group brought a promise. One plain lock
        // clears it, and later locks cannot set it again until the upload has reset the range.
        m_unsynchronised = (first || m_unsynchronised) && (flags & (D3DLOCK_NOOVERWRITE | D3DLOCK_DISCARD));
        // The reverse of the line above: one discard among the locks is enough and stays in force
        // until the upload.
        m_discarded = (!first && m_discarded) || (flags & D3DLOCK_DISCARD);
        // The range grows to span all write locks. Bytes 0 to 16 and then 64 to 80 give one upload
        // of 0 to 80; the bytes in between come from m_memory, which holds their current values.
        m_pendingBegin = first ? offset : std::min<size_t>(m_pendingBegin, offset);
        m_pendingEnd = first ? size_t(offset) + size : std::max<size_t>(m_pendingEnd, size_t(offset) + size);
    }
    // Locks may nest. The upload or unmapping waits for the Unlock that brings this back to 0.
    ++m_lockCount;
    *data = m_memory.data() + offset;
    return D3D_OK;
}

// The whole storage is mapped by the first lock and stays mapped until the last unlock;
// further locks meanwhile point into the same mapping. A discard lets GL drop the old
// contents (or rename the storage) instead of making new storage; a no-overwrite lock
// does not wait for the draws in flight.
HRESULT CD3d9Buffer::LockMapped(UINT offset, void** data, DWORD flags) {
    m_device->MakeCurrent();
    if (!m_mapped) {
        // Write access is asked for even when the first lock is read-only, since a later write
        // lock may share the mapping. The branches exclude each other because GL refuses read
        // access combined with an invalidate or unsynchronised bit.
        GLbitfield access = GL_MAP_WRITE_BIT;
        if (flags & D3DLOCK_READONLY)
            access |= GL_MAP_READ_BIT;
        else if (flags & D3DLOCK_DISCARD)
            access |= GL_MAP_INVALIDATE_BUFFER_BIT;
        else if (flags & D3DLOCK_NOOVERWRITE)
            access |= GL_MAP_UNSYNCHRONIZED_BIT;
        glBindBuffer(GL_COPY_WRITE_BUFFER, m_buffer);
        m_mapped = glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, GLsizeiptr(m_length), access);
        if (!m_mapped)
            return D3DERR_DRIVERINTERNALERROR;
        // Remembered so that a later lock in the same mapping can tell whether the storage was
        // opened without waiting for the GPU.
        m_mapAccess = access;
    } else if ((m_mapAccess & GL_MAP_UNSYNCHRONIZED_BIT) && !(flags & (D3DLOCK_NOOVERWRITE | D3DLOCK_READONLY))) {
        // This lock may overwrite what queued draws read, and the open mapping cannot be
        // given new storage: they finish first.
        glFinish();
        // One wait is enough for the rest of this mapping. Draws refuse a mapped buffer, so no new
        // draw can start reading it before the last Unlock.
        m_mapAccess &= ~GLbitfield(GL_MAP_UNSYNCHRONIZED_BIT);
    }
    ++m_lockCount;
    *data = static_cast<uint8_t*>(m_mapped) + offset;
    return D3D_OK;
}

HRESULT CD3d9Buffer::Unlock() {
    // An Unlock without a matching Lock is refused, which also keeps the unsigned count from
    // wrapping below 0.
    if (m_lockCount == 0 || !m_device)
        return D3DERR_INVALIDCALL;
    if (--m_lockCount)
        return D3D_OK;
    // The application has written into GL storage itself, so there is nothing to copy and the
    // pending range, which LockMapped never sets, is not looked at.
    if (m_mapped) {
        m_device->MakeCurrent();
        // glUnmapBuffer acts on whatever the target holds, and other buffers may have been bound
        // there since the Lock.
        glBindBuffer(GL_COPY_WRITE_BUFFER, m_buffer);
        glUnmapBuffer(GL_COPY_WRITE_BUFFER);
        m_mapped = nullptr;
        return D3D_OK;
    }
    // Reached after locks that were all read-only or empty.
    if (m_pendingBegin == m_pendingEnd)
        return D3D_OK;
    m_device->MakeCurrent();
    glBindBuffer(GL_COPY_WRITE_BUFFER, m_buffer);
    GLintptr begin = GLintptr(m_pendingBegin);
    GLsizeiptr bytes = GLsizeiptr(m_pendingEnd - m_pendingBegin);
    // After a discard GL may drop the rest of the storage; the written range goes in
    // without waiting for queued draws when every lock promised not to touch their bytes.
    GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT;
    if (m_discarded)
        access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
    else if (m_unsynchronised)
        access |= GL_MAP_UNSYNCHRONIZED_BIT;
    void* mapped = nullptr;
    // A plain write lock leaves both flags false and goes through glBufferSubData, which keeps its
    // place in order after the queued draws. The same path serves when the mapping fails.
    if (m_unsynchronised || m_discarded)
        mapped = glMapBufferRange(GL_COPY_WRITE_BUFFER, begin, bytes, access);
    if (mapped) {
        // The mapping begins at the pending range and not at the start of the buffer, so the
        // offset applies to the source alone.
        memcpy(mapped, m_memory.data() + m_pendingBegin, size_t(bytes));
        glUnmapBuffer(GL_COPY_WRITE_BUFFER);
    } else {
        glBufferSubData(GL_COPY_WRITE_BUFFER, begin, bytes, m_memory.data() + m_pendingBegin);
    }
    // Equal bounds are the empty state, which the next write lock recognises as its first.
    m_pendingBegin = m_pendingEnd = 0;
    m_unsynchronised = m_discarded = false;
    return D3D_OK;
}

HRESULT CD3d9Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                        IDirect3DVertexBuffer9** buffer, void* shared) {
    return Call(
        "CreateVertexBuffer",
        [&] {
            // Shared handles are not supported, so a non-null one fails the call like a bad
            // length, usage or pool does.
            if (!buffer || shared || FAILED(CheckBuffer(length, usage, pool)))
                return D3DERR_INVALIDCALL;
            *buffer = nullptr;
            CD3d9VertexBuffer* created = nullptr;
            HRESULT result = MakeBuffer(this, length, usage, pool, NeedsCopy(usage, pool), &created);
            // Null after a failed creation, in which case the application gets null together with
            // the error.
            if (created)
                created->m_fvf = fvf;
            *buffer = created;
            return result;
        },
        "%u, 0x%x, 0x%x, %u, %p, %p", length, usage, fvf, unsigned(pool), static_cast<void*>(buffer), shared);
}

HRESULT CD3d9Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                       IDirect3DIndexBuffer9** buffer, void* shared) {
    return Call(
        "CreateIndexBuffer",
        [&] {
            // The format is checked before anything is allocated; IndexSize and the draw calls
            // rely on it being one of these two.
            if (!buffer || shared || FAILED(CheckBuffer(length, usage, pool)) ||
                (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
                return D3DERR_INVALIDCALL;
            *buffer = nullptr;
            CD3d9IndexBuffer* created = nullptr;
            HRESULT result = MakeBuffer(this, length, usage, pool, NeedsCopy(usage, pool), &created);
            if (created)
                created->m_format = format;
            *buffer = created;
            return result;
        },
        "%u, 0x%x, %s, %u, %p, %p", length, usage, D3d9FormatName(format), unsigned(pool),
        static_cast<void*>(buffer), shared);
}

// ---- Declarations ------------------------------------------------------------------------------

int D3d9AttributeLocation(uint8_t usage, uint8_t index) {
    // Gives the fixed-function location of a usage and index, or -1 where that pipeline has no
    // place for them. Such an element is still valid in a declaration, because a vertex shader may
    // read it by usage and index.
    switch (usage) {
    case D3DDECLUSAGE_POSITION:
    case D3DDECLUSAGE_POSITIONT: return index == 0 ? int(D3D9_ATTRIB_POSITION) : -1;
    case D3DDECLUSAGE_BLENDWEIGHT: return index == 0 ? int(D3D9_ATTRIB_BLENDWEIGHT) : -1;
    case D3DDECLUSAGE_BLENDINDICES: return index == 0 ? int(D3D9_ATTRIB_BLENDINDICES) : -1;
    case D3DDECLUSAGE_NORMAL: return index == 0 ? int(D3D9_ATTRIB_NORMAL) : -1;
    // Relies on the two colour locations being consecutive: index 1 gives COLOR0 + 1, index 2
    // gives -1.
    case D3DDECLUSAGE_COLOR: return index < 2 ? int(D3D9_ATTRIB_COLOR0 + index) : -1;
    case D3DDECLUSAGE_TANGENT: return index == 0 ? int(D3D9_ATTRIB_TANGENT) : -1;
    case D3DDECLUSAGE_BINORMAL: return index == 0 ? int(D3D9_ATTRIB_BINORMAL) : -1;
    case D3DDECLUSAGE_TEXCOORD: return index < 16 ? int(D3D9_ATTRIB_TEXCOORD0 + index) : -1;
    case D3DDECLUSAGE_PSIZE: return index == 0 ? int(D3D9_ATTRIB_PSIZE) : -1;
    }
    return -1;
}

HRESULT CD3d9Declaration::Parse(const D3DVERTEXELEMENT9* elements, std::vector<D3d9Attribute>* out) {
    out->clear();
    // The bound lets the end marker follow MAXD3DDECLLENGTH full elements. It also limits how far
    // an array without a marker is read.
    for (unsigned i = 0; i <= MAXD3DDECLLENGTH; ++i) {
        const D3DVERTEXELEMENT9& element = elements[i];
        if (element.Stream == 0xFF) {
            // A declaration holding nothing but the end marker is refused, and so is a marker
            // whose type is not UNUSED.
            return out->empty() || element.Type != D3DDECLTYPE_UNUSED ? D3DERR_INVALIDCALL : D3D_OK;
        }
        const DeclType* type = DeclTypeOf(element.Type);
        int location = D3d9AttributeLocation(element.Usage, element.UsageIndex);
        // The stream limit matters beyond this check: the stream number later becomes a bit
        // position in m_streams and an index into the device's stream arrays and the views of a
        // draw.
        if (!type || element.Method != D3DDECLMETHOD_DEFAULT || element.Usage > D3DDECLUSAGE_SAMPLE ||
            element.UsageIndex > D3D9_MAX_USAGE_INDEX || element.Stream >= D3D9_MAX_STREAMS)
            return D3DERR_INVALIDCALL;
        for (const D3d9Attribute& other : *out) {
            // Both byte ranges are half open. After a FLOAT3 at offset 0, which covers bytes 0 to
            // 11, an element at offset 12 of the same stream is fine and one at offset 8 overlaps.
            // Equal offsets in different streams do not meet.
            bool overlap = other.element.Stream == element.Stream &&
                           other.element.Offset < element.Offset + type->size &&
                           element.Offset < other.element.Offset + other.size;
            // Two elements of one usage and index would both feed the same shader input, and the
            // array set last would win.
            bool repeated = other.element.Usage == element.Usage && other.element.UsageIndex == element.UsageIndex;
            // POSITION and POSITIONT share the fixed-function location.
            bool sameLocation = location >= 0 && other.location == GLuint(location);
            if (overlap || repeated || sameLocation)
                return D3DERR_INVALIDCALL;
        }
        // The element is kept without a fixed-function location. ApplyAttributes then leaves it
        // out of fixed-function draws but still offers it to a vertex shader.
        GLuint fixed = location >= 0 ? GLuint(location) : D3D9_ATTRIB_NONE;
        out->push_back({element, fixed, type->components, type->type, type->normalised, type->size});
    }
    return D3DERR_INVALIDCALL;  // no end marker
}

CD3d9Declaration::~CD3d9Declaration() {
    if (m_device) {
        // ApplyAttributes recognises the last declaration by its address, which a later
        // declaration may be given again once this one is freed.
        m_device->ForgetGeometry();
        m_device->Untrack(this);
    }
}

HRESULT CD3d9Declaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
    auto body = [&] {
        if (!count)
            return D3DERR_INVALIDCALL;
        // Direct3D counts the end marker too, so three elements need room for four.
        UINT needed = UINT(m_attributes.size()) + 1;
        // With a null array the call just reports the count, so a caller can ask first, allocate
        // and call again. With an array, the incoming count is its capacity, and nothing is
        // written if it is too small.
        if (elements) {
            if (*count < needed)
                return D3DERR_INVALIDCALL;
            for (size_t i = 0; i < m_attributes.size(); ++i)
                elements[i] = m_attributes[i].element;
            elements[m_attributes.size()] = D3DDECL_END();
        }
        *count = needed;
        return D3D_OK;
    };
    return D3d9Call(m_device, "GetDeclaration", body, "%p, %p", static_cast<void*>(elements),
                    static_cast<void*>(count));
}

namespace {

// The declaration's own checks, then whether GL has the attributes it needs.
HRESULT MakeDeclaration(CD3d9Device* device, const D3DVERTEXELEMENT9* elements, bool implicit,
                        CD3d9Declaration** out) {
    std::vector<D3d9Attribute> attributes;
    if (FAILED(CD3d9Declaration::Parse(elements, &attributes)))
        return D3DERR_INVALIDCALL;
    // The value GL guarantees as a minimum; it stands if the query writes nothing.
    GLint maxAttributes = 16;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &maxAttributes);
    CD3d9Declaration* declaration = new CD3d9Declaration;
    for (const D3d9Attribute& attribute : attributes) {
        // Checked for the fixed-function locations alone, since elements without one take their
        // location from the shader that reads them.
        if (attribute.location != D3D9_ATTRIB_NONE && attribute.location >= GLuint(maxAttributes)) {
            // The device is stored further down, so at this point the declaration is neither
            // tracked nor holding a device reference, and releasing it is the whole clean-up.
            declaration->Release();
            return D3DERR_INVALIDCALL;
        }
        // One bit for each stream used: elements on streams 0 and 2 give binary 101. DrawUp and
        // ApplyAttributes walk these bits instead of all the streams.
        declaration->m_streams |= 1u << attribute.element.Stream;
        declaration->m_pretransformed |= attribute.element.Usage == D3DDECLUSAGE_POSITIONT;
        // Unsigned on purpose: for a location below TEXCOORD0 the difference wraps to a huge
        // number, which the test for less than 8 turns away.
        unsigned set = attribute.location - D3D9_ATTRIB_TEXCOORD0;
        // Two bits for each of the first eight sets. A two-component set 1 stores 2 << 2, which is
        // 8. The value 0 stands for a set with four components, one of type D3DCOLOR or one not
        // declared, since none of these is entered.
        if (attribute.element.Usage == D3DDECLUSAGE_TEXCOORD && set < 8 && attribute.components < 4)
            declaration->m_texcoordSizes |= uint16_t(attribute.components << (set * 2));
    }
    declaration->m_attributes = std::move(attributes);
    declaration->m_device = device;
    declaration->m_pool = D3DPOOL_SYSTEMMEM;  // outlives Reset
    device->Track(declaration);
    // A declaration made by SetFVF belongs to the device: no application reference, one device
    // hold. It must not hold a reference to the device either, or the two would keep each other
    // alive. One the application created does hold the device.
    if (implicit) {
        declaration->m_implicit = true;
        declaration->m_refs = 0;
        declaration->m_deviceHolds = 1;
    } else {
        device->AddRef();
    }
    *out = declaration;
    return D3D_OK;
}

// The elements of a flexible vertex format; false for bits the device does not know.
bool FvfElements(DWORD fvf, std::vector<D3DVERTEXELEMENT9>* elements) {
    // The upper 16 bits are all admitted because they carry the texture coordinate sizes, two bits
    // for each of eight sets.
    const DWORD known = D3DFVF_XYZ | D3DFVF_XYZRHW | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                        D3DFVF_TEXCOUNT_MASK | 0xFFFF0000u;
    // The position is compared as a whole field, so the formats with blend weights, which share
    // its bits, are refused along with a missing position.
    DWORD position = fvf & D3DFVF_POSITION_MASK;
    // The field can hold up to 15 while Direct3D has eight sets, hence the limit in the test
    // below.
    UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if ((fvf & ~known) || (position != D3DFVF_XYZ && position != D3DFVF_XYZRHW) || sets > 8)
        return false;
    // Elements are packed without gaps in the fixed order of the format, so the order of the add
    // calls is the vertex layout. Position, normal and one two-float set land at offsets 0, 12 and
    // 24 of a 32-byte vertex.
    WORD offset = 0;
    auto add = [&](uint8_t type, uint8_t usage, uint8_t index) {
        elements->push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
        // The lookup cannot give null here, because each type passed to add is in the table. The
        // offset moves on after the element has been stored with the old one.
        offset = WORD(offset + DeclTypeOf(type)->size);
    };
    if (position == D3DFVF_XYZ)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    else
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
    if (fvf & D3DFVF_NORMAL)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    if (fvf & D3DFVF_PSIZE)
        add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
    if (fvf & D3DFVF_DIFFUSE)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    if (fvf & D3DFVF_SPECULAR)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    // Indexed by the two size bits of a set, whose codes do not run in order of size: 0 is two
    // floats, 1 three, 2 four and 3 one. A format that leaves the bits at zero therefore gets two
    // floats.
    static const uint8_t s_setTypes[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,
                                          D3DDECLTYPE_FLOAT1};
    // The bits of set 0 are 16 and 17, those of set 1 are 18 and 19, and so on up to 30 and 31 for
    // set 7.
    for (UINT set = 0; set < sets; ++set)
        add(s_setTypes[(fvf >> (16 + set * 2)) & 3], D3DDECLUSAGE_TEXCOORD, uint8_t(set));
    elements->push_back(D3DDECL_END());
    return true;
}

}  // namespace

HRESULT CD3d9Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                             IDirect3DVertexDeclaration9** declaration) {
    return Call(
        "CreateVertexDeclaration",
        [&] {
            if (!elements || !declaration)
                return D3DERR_INVALIDCALL;
            *declaration = nullptr;
            CD3d9Declaration* created = nullptr;
            HRESULT result = MakeDeclaration(this, elements, false, &created);
            *declaration = created;
            return result;
        },
        "%p, %p", static_cast<const void*>(elements), static_cast<void*>(declaration));
}

void CD3d9Device::SetDeclaration(CD3d9Declaration* declaration) {
    // Setting the same declaration again costs nothing and leaves the fixed-function key valid.
    if (m_declaration == declaration)
        return;
    // The device keeps its own hold, apart from the application's references, so the application
    // may release a declaration that is still set.
    if (declaration)
        declaration->DeviceHold();
    if (m_declaration)
        m_declaration->DeviceDrop();
    m_declaration = declaration;
    // Follows the change of pointer, so that a key worked out afterwards sees the new declaration.
    FixedKeyChanged();
}

HRESULT CD3d9Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
    return Call(
        "SetVertexDeclaration",
        [&] {
            CD3d9Declaration* own = dynamic_cast<CD3d9Declaration*>(declaration);
            // The cast gives null both for a null argument and for an object of another
            // implementation. Null is allowed and clears the declaration, so the original pointer
            // is tested to tell the two apart. The device comparison also refuses objects of
            // another device.
            if (declaration && (!own || own->m_device != this))
                return D3DERR_INVALIDCALL;
            SetDeclaration(own);
            return D3D_OK;
        },
        "%p", static_cast<void*>(declaration));
}

HRESULT CD3d9Device::SetFVF(DWORD fvf) {
    return Call(
        "SetFVF",
        [&] {
            if (fvf == 0) {
                // Leaves no declaration set, and DrawUp refuses draws until there is one again.
                SetDeclaration(nullptr);
                return D3D_OK;
            }
            // Each format value gets one declaration, made on first use. Finding the same object
            // again also lets SetDeclaration return early when the format has not changed.
            for (auto& [known, declaration] : m_fvfDeclarations) {
                if (known == fvf) {
                    SetDeclaration(declaration);
                    return D3D_OK;
                }
            }
            std::vector<D3DVERTEXELEMENT9> elements;
            CD3d9Declaration* declaration = nullptr;
            if (!FvfElements(fvf, &elements) || FAILED(MakeDeclaration(this, elements.data(), true, &declaration)))
                return D3DERR_INVALIDCALL;
            // The list keeps the hold that MakeDeclaration gave the implicit declaration, and
            // SetDeclaration adds a second one. Setting something else later drops the second, and
            // the declaration stays ready for reuse.
            m_fvfDeclarations.emplace_back(fvf, declaration);
            SetDeclaration(declaration);
            return D3D_OK;
        },
        "0x%x", fvf);
}

// ---- Streams -----------------------------------------------------------------------------------

void CD3d9Device::SetStream(UINT stream, CD3d9Buffer* buffer) {
    // A reference into the stream's record, so just the buffer changes here; offset, stride and
    // frequency are left to the caller.
    CD3d9Buffer*& slot = m_streams[stream].buffer;
    if (slot == buffer)
        return;
    if (buffer)
        buffer->DeviceHold();
    if (slot)
        slot->DeviceDrop();
    slot = buffer;
}

void CD3d9Device::SetIndexBuffer(CD3d9Buffer* buffer) {
    if (m_indices == buffer)
        return;
    // As with declarations, the device's hold keeps a bound buffer alive after the application has
    // released it.
    if (buffer)
        buffer->DeviceHold();
    if (m_indices)
        m_indices->DeviceDrop();
    m_indices = buffer;
}

void CD3d9Device::DropBindings() {
    for (CD3d9Texture*& texture : m_textures) {
        if (texture)
            texture->DeviceDrop();
        texture = nullptr;
    }
    m_textureStages = 0;
    FixedKeyChanged();
    for (UINT stream = 0; stream < D3D9_MAX_STREAMS; ++stream) {
        // Must come before the record is overwritten: SetStream drops the device's hold on the old
        // buffer, and writing null first would lose that hold.
        SetStream(stream, nullptr);
        // The final 1 is the frequency of an ordinary per-vertex stream, the same value
        // SetStreamSourceFreq stores for a setting without flags.
        m_streams[stream] = {nullptr, 0, 0, 1};
    }
    // Has to agree with the frequencies just reset, because DrawUp takes the instance count from
    // the streams marked here.
    m_indexedStreams = 0;
    SetIndexBuffer(nullptr);
    SetDeclaration(nullptr);
}

HRESULT CD3d9Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
    return Call(
        "SetStreamSource",
        [&] {
            CD3d9VertexBuffer* own = dynamic_cast<CD3d9VertexBuffer*>(buffer);
            // The stream number is tested before it indexes anything. As in SetVertexDeclaration,
            // null is allowed while a foreign object or one of another device is not.
            if (stream >= D3D9_MAX_STREAMS || (buffer && (!own || own->m_device != this)) ||
                stride > m_factory->m_caps.MaxStreamStride)
                return D3DERR_INVALIDCALL;
            SetStream(stream, own);
            // Offset and stride are stored without being compared with the buffer's length. DrawUp
            // does that for each element, once the declaration and the vertex range are known.
            m_streams[stream].offset = offset;
            m_streams[stream].stride = stride;
            return D3D_OK;
        },
        "%u, %p, %u, %u", stream, static_cast<void*>(buffer), offset, stride);
}

HRESULT CD3d9Device::SetStreamSourceFreq(UINT stream, UINT setting) {
    return Call(
        "SetStreamSourceFreq",
        [&] {
            // The setting combines a flag with a number. INDEXEDDATA with 100 asks for 100
            // instances; INSTANCEDATA with 1 moves the stream on by one element for each instance.
            // Both flags together are refused.
            UINT flags = setting & (D3DSTREAMSOURCE_INDEXEDDATA | D3DSTREAMSOURCE_INSTANCEDATA);
            UINT count = setting & ~flags;
            // Instancing only: the old per-vertex frequency dividers are not offered.
            bool valid = flags == 0 ? count <= 1
                         : flags == D3DSTREAMSOURCE_INDEXEDDATA  ? count >= 1
                         : flags == D3DSTREAMSOURCE_INSTANCEDATA ? count >= 1 && stream != 0
                                                                 : false;
            if (stream >= D3D9_MAX_STREAMS || !valid)
                return D3DERR_INVALIDCALL;
            // Settings 0 and 1 both mean an ordinary stream and are stored alike, so
            // ApplyAttributes does not take one for a change from the other.
            m_streams[stream].frequency = flags ? setting : 1;
            // Keeps the bit mask in step with the stored frequency, so DrawUp finds the instance
            // count without searching the streams.
            if (flags == D3DSTREAMSOURCE_INDEXEDDATA)
                m_indexedStreams |= 1u << stream;
            else
                m_indexedStreams &= ~(1u << stream);
            return D3D_OK;
        },
        "%u, 0x%x", stream, setting);
}

HRESULT CD3d9Device::SetIndices(IDirect3DIndexBuffer9* buffer) {
    return Call(
        "SetIndices",
        [&] {
            CD3d9IndexBuffer* own = dynamic_cast<CD3d9IndexBuffer*>(buffer);
            if (buffer && (!own || own->m_device != this))
                return D3DERR_INVALIDCALL;
            SetIndexBuffer(own);
            return D3D_OK;
        },
        "%p", static_cast<void*>(buffer));
}

// ---- Draws -------------------------------------------------------------------------------------

namespace {

// A program's d3d_mirrorY, set when the clip origin asks otherwise than last time.
void UploadMirror(GLint location, int* mirrored, bool mirror, uint64_t* calls) {
    // The location is -1 when the program has no such uniform. The last value is remembered for
    // each program because GL stores uniforms in the program object. The program must be the
    // current one when this runs.
    if (location >= 0 && *mirrored != int(mirror)) {
        ++*calls;
        glUniform1i(location, *mirrored = int(mirror));
    }
}

}  // namespace

// Hot: the program of a draw, then its states, textures and samplers.
bool CD3d9Device::ApplyProgram() {
    D3d9ShaderState* shaders = m_shaderState;
    const CD3d9VertexShader* vertex = shaders ? shaders->m_vertex : nullptr;
    // DrawUp sets the clip origin just before calling here, and the mirror must agree with it, so
    // that order has to stay.
    bool mirror = m_gl.clipOrigin == GL_LOWER_LEFT;
    if (vertex || (shaders && shaders->m_pixel)) {
        // Shaders: their program, the whole fixed-function key read only for a null side
        // (the alpha test and flat shading for both).
        const D3d9FixedKey* key;
        // Declared outside the branch because key may point at it until Prepare has run.
        D3d9FixedKey alphaOnly;
        if (!vertex || !shaders->m_pixel) {
            key = &FixedKey();
        } else {
            // The other fields stay zero, so while both shaders are bound a change of any other
            // fixed-function state leaves the key as it is.
            alphaOnly = {};
            alphaOnly.alphaFunc = AlphaTestFunc();
            alphaOnly.flatColors = m_renderStates[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
            key = &alphaOnly;
        }
        D3d9LinkedProgram* linked = shaders->Prepare(this, *key, 0);
        // Failure here, as in the fixed-function branch, ends the draw with
        // D3DERR_DRIVERINTERNALERROR before any vertex data is streamed or attribute set.
        if (!linked)
            return false;
        D3d9UploadBumpEnv(*linked, m_stageStates);
        ApplyClipPlanes(linked);
        if (linked->fixed.program)
            ApplyUniforms(&linked->fixed);
        UploadMirror(linked->mirrorY, &linked->mirrored, mirror, &m_gl.rawCalls);
    } else {
        D3d9FixedProgram* program = FixedProgram();
        if (!program)
            return false;
        m_gl.UseProgram(program->program);
        m_gl.ViewportHalf(false);  // the fixed-function text moves its positions itself
        ApplyUniforms(program);
        UploadMirror(program->mirrorY, &program->mirrored, mirror, &m_gl.rawCalls);
    }
    // Without a vertex shader marked for point size, GL uses its own point size state instead of
    // the value written by the vertex stage.
    m_gl.Enable(D3D9_CAP_PROGRAM_POINT_SIZE, vertex && vertex->m_glsl.pointSize);
    ApplyRenderStates();
    ApplyTextures();
    return true;
}

// Indices kept only in GL are read through a mapping of the drawn range; GL only reads
// index storage, so the mapping waits for nothing.
HRESULT CD3d9Device::CheckIndices(const CD3d9Buffer& indices, UINT size, size_t offset, size_t count, UINT minIndex,
                                  UINT vertexCount) const {
    // The copy in memory is checked directly, without a GL call.
    if (!indices.m_memory.empty())
        return CheckIndices(indices.m_memory.data() + offset, size, count, minIndex, vertexCount);
    if (indices.Mapped())
        return D3DERR_INVALIDCALL;  // still locked: GL cannot read mapped storage
    // The copy read target leaves the element buffer binding of the vertex array alone, which
    // DrawUp remembers in m_elementBuffer.
    glBindBuffer(GL_COPY_READ_BUFFER, indices.m_buffer);
    // GL refuses to map an empty range or one past the end. DrawIndexedPrimitive has already
    // excluded both, and a new caller must do the same.
    const void* mapped = glMapBufferRange(GL_COPY_READ_BUFFER, GLintptr(offset), GLsizeiptr(count * size),
                                          GL_MAP_READ_BIT);
    if (!mapped)
        return D3DERR_DRIVERINTERNALERROR;
    HRESULT result = CheckIndices(static_cast<const uint8_t*>(mapped), size, count, minIndex, vertexCount);
    // Before the draw, because GL does not draw from storage that is still mapped in this way.
    glUnmapBuffer(GL_COPY_READ_BUFFER);
    return result;
}

HRESULT CD3d9Device::CheckIndices(const uint8_t* indices, UINT indexSize, size_t count, UINT minIndex,
                                  UINT vertexCount) const {
    // The allowed range is half open and computed in 64 bits: minimum 10 and count 5 allow 10 to
    // 14, and a minimum near the 32-bit limit does not wrap.
    uint64_t end = uint64_t(minIndex) + vertexCount;
    for (size_t i = 0; i < count; ++i) {
        uint32_t index;
        if (indexSize == 2) {
            uint16_t value;
            // Copied byte by byte, because a user pointer need not be aligned for its index size.
            memcpy(&value, indices + i * 2, 2);
            index = value;
        } else {
            memcpy(&index, indices + i * 4, 4);
        }
        // Compared without the base vertex. That shift is already in the first vertex given to
        // DrawUp, whose buffer check then covers every vertex these indices can reach.
        if (index < minIndex || index >= end)
            return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

// The shared part of every draw: targets, the declaration's streams checked against their
// buffers, program, attributes and the GL call.
HRESULT CD3d9Device::Draw(const DrawCall& call) { return DrawUp(call, nullptr, 0, nullptr, 0); }

// vertices (user-pointer draws) stand in for stream 0 and indices for the index buffer.
HRESULT CD3d9Device::DrawUp(const DrawCall& call, const void* vertices, UINT stride, const void* indices,
                            size_t indexBytes) {
    uint64_t count = VertexCount(call.type, call.primitives);
    // The primitive count is tested apart from the vertex count because an empty strip or fan
    // still gives 1 or 2 vertices.
    if (!m_declaration || count == 0 || call.primitives == 0 ||
        call.primitives > m_factory->m_caps.MaxPrimitiveCount)
        return D3DERR_INVALIDCALL;
    if (!ApplyTargets())
        return D3DERR_INVALIDCALL;
    // Only the declared streams' views are filled in and read.
    StreamView views[D3D9_MAX_STREAMS];
    UINT instances = 1;
    // Instancing is a property of indexed draws; the highest stream that sets a count holds.
    if (call.indexed && m_indexedStreams) {
        // Picks the highest set bit: with streams 0 and 2 marked the mask is binary 101 and the
        // result is 2. The mask must not be 0, for which __builtin_clz is undefined; the condition
        // above sees to that.
        UINT stream = UINT(31 - __builtin_clz(m_indexedStreams));
        instances = m_streams[stream].frequency & ~UINT(D3DSTREAMSOURCE_INDEXEDDATA);
    }
    // Each step clears the lowest set bit, so a mask of binary 101 visits stream 0, then stream 2,
    // and ends.
    for (uint32_t declared = m_declaration->m_streams; declared; declared &= declared - 1) {
        UINT stream = UINT(__builtin_ctz(declared));
        const D3d9Stream& bound = m_streams[stream];
        if (bound.buffer && bound.buffer->Mapped())
            return D3DERR_INVALIDCALL;  // still locked: GL cannot read mapped storage
        // A declared stream without a buffer gets an empty view here; the attribute loop below
        // then refuses the draw.
        views[stream] = {bound.buffer ? bound.buffer->m_buffer : 0, bound.offset,
                         bound.buffer ? bound.buffer->m_length : 0, bound.stride, bound.frequency};
    }
    // Describes the caller's memory as if it were a bound buffer, so the check below treats both
    // alike. Six vertices with a stride of 16 give 96 bytes. Frequency 1 makes it an ordinary
    // per-vertex stream whatever stream 0 is set to.
    if (vertices)
        views[0] = {0, 0, size_t(call.vertexCount + uint64_t(call.firstVertex)) * stride, stride, 1};
    for (const D3d9Attribute& attribute : m_declaration->m_attributes) {
        UINT stream = attribute.element.Stream;
        const StreamView& view = views[stream];
        if (!vertices || stream != 0) {
            if (!m_streams[stream].buffer)
                return D3DERR_INVALIDCALL;
        }
        uint64_t last;
        // Instance data moves on once every so many instances: 10 instances with a divisor of 4
        // read elements 0, 1 and 2, and (10 - 1) / 4 is 2. Both numbers are at least 1, as
        // SetStreamSourceFreq requires.
        if (view.frequency & D3DSTREAMSOURCE_INSTANCEDATA)
            last = (instances - 1) / (view.frequency & ~UINT(D3DSTREAMSOURCE_INSTANCEDATA));
        else if (call.firstVertex < 0)
            return D3DERR_INVALIDCALL;
        else
            last = uint64_t(call.firstVertex) + call.vertexCount - 1;
        // One past the last byte this element reads. Four vertices with a stride of 32 and a
        // FLOAT2 at offset 24 end at 3 * 32 + 24 + 8 = 128, so a 128-byte buffer just suffices.
        // The last vertex needs to reach only as far as its elements do, not a full stride.
        uint64_t end = uint64_t(view.offset) + last * view.stride + attribute.element.Offset + attribute.size;
        if (end > view.size)
            return D3DERR_INVALIDCALL;
    }
    // Mesa settles a pixel whose centre lies exactly on an edge by the window origin. With
    // the lower left (y mirrored by the vertex stages) triangles and points keep the pixels
    // on top and left edges, Direct3D's rule, where the upper left keeps bottom edges and a
    // rectangle at whole coordinates loses its top row. Lines follow Direct3D's diamond-exit
    // rule with the upper left only: with the lower left one running up from a pixel centre
    // loses its first pixel.
    bool lines = call.type == D3DPT_LINELIST || call.type == D3DPT_LINESTRIP ||
                 m_renderStates[D3DRS_FILLMODE] == D3DFILL_WIREFRAME;
    // Must come before ApplyProgram, which reads the clip origin to set the mirror uniform and
    // would otherwise use that of the previous draw.
    m_gl.ClipOrigin(lines ? GL_UPPER_LEFT : GL_LOWER_LEFT);
    if (!ApplyProgram())
        return D3DERR_DRIVERINTERNALERROR;
    // User memory goes through the streaming buffer.
    if (!m_drawVao)
        glGenVertexArrays(1, &m_drawVao);
    // All draws share this one vertex array, so the remembered attribute switches and element
    // buffer describe its state.
    m_gl.BindVertexArray(m_drawVao);
    size_t indexOffset = call.indexOffset;
    if (vertices) {
        views[0].offset = Stream(vertices, views[0].size);
        views[0].buffer = m_streamBuffer;
        if (indices)
            indexOffset = Stream(indices, indexBytes);
        m_attributeDeclaration = nullptr;  // stream 0 moved
    }
    const CD3d9VertexShader* vertex = m_shaderState ? m_shaderState->m_vertex : nullptr;
    ApplyAttributes(views, vertex ? &vertex->m_glsl : nullptr, vertex ? vertex->m_id : 0);
    GLenum mode = GlMode(call.type);
    if (call.indexed) {
        GLuint elements = vertices ? m_streamBuffer : m_indices->m_buffer;
        // The binding is skipped when the vertex array already has this element buffer.
        if (m_elementBuffer != elements)
            ++m_gl.rawCalls, glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_elementBuffer = elements);
        ++m_gl.rawCalls;
        // With an element buffer bound, GL reads the pointer argument as a byte offset into it.
        // The base vertex is added by GL after each index is fetched, so the indices themselves
        // are not rewritten.
        glDrawElementsInstancedBaseVertex(mode, GLsizei(count), call.indexType,
                                          reinterpret_cast<const void*>(uintptr_t(indexOffset)), GLsizei(instances),
                                          call.baseVertex);
    } else {
        ++m_gl.rawCalls;
        glDrawArraysInstanced(mode, GLint(call.firstVertex), GLsizei(count), GLsizei(instances));
    }
    CommandQueued();
    return D3D_OK;
}

void CD3d9Device::CommandQueued() {
    // glFlush passes the queued commands on to the GPU without waiting for them, so a long run of
    // draws starts executing before anything else forces it.
    if (++m_unflushedCommands >= D3D9_FLUSH_COMMANDS)
        FlushQueued();
}

void CD3d9Device::FlushQueued() {
    // Nothing queued since the last flush, so the GL call is spared.
    if (m_unflushedCommands)
        glFlush();
    m_unflushedCommands = 0;
}

// The declaration's attributes over the streams' buffers, at the fixed-function locations
// or at the vertex program's inputs; skipped when none of them changed since the last draw.
// views holds the declared streams.
void CD3d9Device::ApplyAttributes(const StreamView* views, const ShaderGlsl* vertex, uint64_t vertexId) {
    // The id is 0 for a draw without a vertex shader, which sets the fixed-function locations
    // apart from those of any shader with a nonzero id.
    bool same = m_attributeDeclaration == m_declaration && m_attributeShader == vertexId;
    for (uint32_t declared = m_declaration->m_streams; same && declared; declared &= declared - 1) {
        UINT stream = UINT(__builtin_ctz(declared));
        const D3d9Stream& last = m_attributeStreams[stream];
        const StreamView& view = views[stream];
        same = last.buffer == m_streams[stream].buffer && last.offset == view.offset && last.stride == view.stride &&
               last.frequency == view.frequency;
    }
    if (!same) {
        m_attributeDeclaration = m_declaration;
        m_attributeShader = vertexId;
        for (UINT stream = 0; stream < D3D9_MAX_STREAMS; ++stream) {
            m_attributeStreams[stream] = (m_declaration->m_streams >> stream & 1)
                                             ? D3d9Stream{m_streams[stream].buffer, UINT(views[stream].offset),
                                                          views[stream].stride, views[stream].frequency}
                                             : D3d9Stream{};
        }
        uint32_t enabled = 0;
        // A start value meant to match no buffer, so the first element read always binds its own.
        GLuint lastBuffer = ~0u;
        for (const D3d9Attribute& attribute : m_declaration->m_attributes) {
            int location = vertex ? ShaderInputLocation(*vertex, attribute.element)
                           : attribute.location == D3D9_ATTRIB_NONE ? -1
                                                                     : int(attribute.location);
            if (location < 0)
                continue;  // the program does not read it
            const StreamView& view = views[attribute.element.Stream];
            // glVertexAttribPointer records the buffer bound at that moment, so the binding has to
            // come first. Neighbouring elements in the same buffer share one bind.
            if (view.buffer != lastBuffer)
                ++m_gl.rawCalls, glBindBuffer(GL_ARRAY_BUFFER, lastBuffer = view.buffer);
            // A byte offset into the bound buffer rather than an address: a stream offset of 64
            // and an element offset of 12 give 76.
            const void* pointer = reinterpret_cast<const void*>(uintptr_t(view.offset + attribute.element.Offset));
            glVertexAttribPointer(GLuint(location), attribute.components, attribute.type, attribute.normalised,
                                  GLsizei(view.stride), pointer);
            // Zero means that the array advances with each vertex. It is set every time, because a
            // location keeps the divisor of an earlier draw otherwise.
            UINT divisor = (view.frequency & D3DSTREAMSOURCE_INSTANCEDATA)
                               ? view.frequency & ~UINT(D3DSTREAMSOURCE_INSTANCEDATA)
                               : 0;
            glVertexAttribDivisor(GLuint(location), divisor);
            m_gl.rawCalls += 2;
            enabled |= 1u << location;
        }
        // Only the differences between the old and new masks reach GL. Going from binary 111 to
        // 101 disables location 1 and touches nothing else.
        for (GLuint location = 0; location < D3D9_ATTRIB_COUNT; ++location) {
            uint32_t bit = 1u << location;
            if ((enabled & bit) && !(m_enabledAttributes & bit))
                ++m_gl.rawCalls, glEnableVertexAttribArray(location);
            else if (!(enabled & bit) && (m_enabledAttributes & bit))
                ++m_gl.rawCalls, glDisableVertexAttribArray(location);
        }
        m_enabledAttributes = enabled;
        if (enabled & (1u << D3D9_ATTRIB_COLOR0))
            m_color0Default = false;  // an array leaves the current value undefined
    }
    // Without colour 0 the diffuse colour is white.
    if (!(m_enabledAttributes & (1u << D3D9_ATTRIB_COLOR0)) && !m_color0Default) {
        ++m_gl.rawCalls, glVertexAttrib4f(D3D9_ATTRIB_COLOR0, 1, 1, 1, 1);
        m_color0Default = true;
    }
}

size_t CD3d9Device::Stream(const void* data, size_t bytes) {
    // The storage starts at 1 MiB and each block begins at a multiple of 16 bytes.
    constexpr size_t ALIGN = 16, FIRST_SIZE = size_t(1) << 20;
    if (!m_streamBuffer)
        glGenBuffers(1, &m_streamBuffer);
    glBindBuffer(GL_COPY_WRITE_BUFFER, m_streamBuffer);
    if (m_streamUsed + bytes > m_streamSize) {
        // Full: fresh storage, the draws already queued keep the old.
        size_t size = std::max(m_streamSize, FIRST_SIZE);
        // Doubles until the block fits: 3 MiB of data takes the first size from 1 MiB to 4 MiB.
        // The size never shrinks.
        while (size < bytes)
            size *= 2;
        glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(size), nullptr, GL_STREAM_DRAW);
        m_streamSize = size;
        m_streamUsed = 0;
    }
    size_t offset = m_streamUsed;
    // Mapping without waiting is possible because m_streamUsed only moves forward within one
    // storage, so these bytes have not been given to an earlier draw.
    void* mapped = glMapBufferRange(GL_COPY_WRITE_BUFFER, GLintptr(offset), GLsizeiptr(bytes),
                                    GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    if (mapped) {
        memcpy(mapped, data, bytes);
        glUnmapBuffer(GL_COPY_WRITE_BUFFER);
    } else {
        glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(offset), GLsizeiptr(bytes), data);
    }
    // Rounds up to the alignment, which must be a power of two for the mask to work: 100 bytes at
    // offset 0 leave the next block at 112. The result may pass the end of the storage, in which
    // case the next call takes fresh storage.
    m_streamUsed = (offset + bytes + ALIGN - 1) & ~(ALIGN - 1);
    return offset;
}

HRESULT CD3d9Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
    return Call(
        "DrawPrimitive",
        [&] {
            // Not checked here: an unknown type gives 0, which DrawUp refuses. A strip of four
            // triangles starting at vertex 10 reads six vertices, 10 to 15.
            uint64_t count = VertexCount(type, primitiveCount);
            DrawCall call = {type, primitiveCount, startVertex, count, false, GL_NONE, 0, 0};
            return Draw(call);
        },
        "%u, %u, %u", unsigned(type), startVertex, primitiveCount);
}

HRESULT CD3d9Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t baseVertex, UINT minIndex, UINT vertexCount,
                                          UINT startIndex, UINT primitiveCount) {
    return Call(
        "DrawIndexedPrimitive",
        [&] {
            // The cast relies on SetIndices, which admits nothing but index buffers of this device
            // or null.
            auto* indices = static_cast<CD3d9IndexBuffer*>(m_indices);
            uint64_t count = VertexCount(type, primitiveCount);
            if (!indices || vertexCount == 0 || count == 0)
                return D3DERR_INVALIDCALL;
            UINT size = indices->IndexSize();
            // The shift turns the length in bytes into whole indices: 100 bytes hold 50 of 16 bits
            // or 25 of 32 bits. The sum is done in 64 bits so that a large start index cannot wrap
            // past the test.
            if (uint64_t(startIndex) + count > indices->m_length >> (size == 4 ? 2 : 1))
                return D3DERR_INVALIDCALL;
            HRESULT result = CheckIndices(*indices, size, size_t(startIndex) * size, size_t(count), minIndex, vertexCount);
            if (FAILED(result))
                return result;
            // The first vertex may be negative and is kept signed for that reason. Base 100 with
            // minimum 5 and 20 vertices covers vertices 105 to 124; base -5 with minimum 3 gives
            // -2, which DrawUp refuses for any per-vertex element.
            DrawCall call = {type,  primitiveCount, int64_t(baseVertex) + minIndex,           vertexCount,
                             true,  size == 4 ? GLenum(GL_UNSIGNED_INT) : GLenum(GL_UNSIGNED_SHORT),
                             size_t(startIndex) * size, baseVertex};
            return Draw(call);
        },
        "%u, %d, %u, %u, %u, %u", unsigned(type), baseVertex, minIndex, vertexCount, startIndex, primitiveCount);
}

HRESULT CD3d9Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride) {
    return Call(
        "DrawPrimitiveUP",
        [&] {
            if (!vertices || stride == 0)
                return D3DERR_INVALIDCALL;
            DrawCall call = {type, primitiveCount, 0, VertexCount(type, primitiveCount), false, GL_NONE, 0, 0};
            HRESULT result = DrawUp(call, vertices, stride, nullptr, 0);
            // Direct3D leaves stream 0 unset after a draw from user memory. The application's
            // binding is touched only when the draw went through.
            if (SUCCEEDED(result)) {
                SetStream(0, nullptr);
                m_streams[0].offset = m_streams[0].stride = 0;
            }
            return result;
        },
        "%u, %u, %p, %u", unsigned(type), primitiveCount, vertices, stride);
}

HRESULT CD3d9Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                            UINT primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                            const void* vertices, UINT stride) {
    return Call(
        "DrawIndexedPrimitiveUP",
        [&] {
            uint64_t count = VertexCount(type, primitiveCount);
            if (!vertices || !indices || stride == 0 || vertexCount == 0 || count == 0 ||
                (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
                return D3DERR_INVALIDCALL;
            UINT size = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
            // Checked in the caller's own memory, before any of it is copied for GL.
            HRESULT result =
                CheckIndices(static_cast<const uint8_t*>(indices), size, size_t(count), minIndex, vertexCount);
            if (FAILED(result))
                return result;
            // The caller's vertices from 0 to the highest index allowed.
            DrawCall call = {type, primitiveCount, 0, uint64_t(minIndex) + vertexCount, true,
                             size == 4 ? GLenum(GL_UNSIGNED_INT) : GLenum(GL_UNSIGNED_SHORT), 0, 0};
            // The range starts at vertex 0, so the indices keep their meaning without a base
            // vertex: minimum 2 with 4 vertices covers six vertices, 0 to 5, though the first two
            // are never indexed.
            result = DrawUp(call, vertices, stride, indices, size_t(count) * size);
            // The indexed form unsets the index buffer as well as stream 0, again only after
            // success.
            if (SUCCEEDED(result)) {
                SetStream(0, nullptr);
                m_streams[0].offset = m_streams[0].stride = 0;
                SetIndexBuffer(nullptr);
            }
            return result;
        },
        "%u, %u, %u, %u, %p, %s, %p, %u", unsigned(type), minIndex, vertexCount, primitiveCount, indices,
        D3d9FormatName(indexFormat), vertices, stride);
}

}  // namespace Platform
