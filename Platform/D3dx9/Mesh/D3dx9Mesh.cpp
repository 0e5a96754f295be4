// The mesh object: creation, declaration, locks, attribute table and adjacency.
#include "Platform/D3dx9/Mesh/D3dx9MeshInternal.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Platform {

namespace {

// Keeps a mesh as plain memory: vertex and index bytes, one attribute per face, and an attribute
// table, with a D3dxVertexLayout parsed from the declaration to say where things lie in a vertex.
// D3DXCreateMesh parses the layout and hands it to CD3dxMesh::Create, which checks the sizes and
// allocates. Locks give out pointers straight into that memory and merely count. ViewIndices hides
// the 16-bit or 32-bit index width behind checked 32-bit indices, from which GenerateAdjacency
// finds the neighbours of each face. Steps that may allocate run as lambdas inside D3dxMeshRun.
constexpr DWORD MESH_OPTIONS = D3DXMESH_32BIT | D3DXMESH_SYSTEMMEM;
constexpr DWORD MESH_MAX_16BIT_VERTICES = 0xFFFF;  // index 0xFFFF is no vertex
constexpr uint64_t MESH_MAX_BUFFER_BYTES = 0xFFFFFFFFull;

// The fault settings are shared by all threads, hence atomic.
std::atomic<DWORD> s_faultOperations{0};
std::atomic<HRESULT> s_faultResult{D3D_OK};

// Bytes of each declaration type FLOAT1 to SHORT4, and how many of its words are floats.
constexpr uint8_t DECL_TYPE_BYTES[] = {4, 8, 12, 16, 4, 4, 4, 8};
// The words that are not floats must be told apart because they are compared as bits, while floats
// are compared as numbers.
constexpr uint8_t DECL_TYPE_FLOATS[] = {1, 2, 3, 4, 0, 0, 0, 0};
// Both tables need an entry for every type up to SHORT4, since Parse indexes them with any type it
// accepts.
static_assert(sizeof(DECL_TYPE_BYTES) == D3DDECLTYPE_SHORT4 + 1 && sizeof(DECL_TYPE_FLOATS) == sizeof(DECL_TYPE_BYTES));

// Refusing at zero keeps the count from going negative, so an unlock without a lock is an error
// and cannot cancel a later lock.
HRESULT Unlock(int* locks) {
    if (*locks == 0)
        return D3DERR_INVALIDCALL;
    --*locks;
    return D3D_OK;
}

}  // namespace

// Operations are bits, so one injected fault can cover several of them.
HRESULT D3dxMeshFault(DWORD operation) {
    return (s_faultOperations.load() & operation) ? s_faultResult.load() : D3D_OK;
}

void D3DXMeshSetStopTest(D3DXMeshStopTest test, void* context) {
    t_meshStopTest = test;
    t_meshStopContext = context;
}

// The result is stored before the mask, so a thread that sees a newly set bit does not pick up the
// result from before this call. Passing D3D_OK switches the faults off.
void D3DXMeshInjectFault(DWORD operations, HRESULT result) {
    s_faultResult = result;
    s_faultOperations = result == D3D_OK ? 0 : operations;
}

// Each entry must be a face number or UNUSED32 for no neighbour. The count is widened to size_t
// before the multiplication so that it cannot wrap at 32 bits.
bool D3dxAdjacencyValid(const DWORD* adjacency, DWORD faces) {
    for (size_t i = 0; i < size_t(faces) * 3; ++i)
        if (adjacency[i] >= faces && adjacency[i] != UNUSED32)
            return false;
    return true;
}

// ---- Layout ------------------------------------------------------------------------------------

HRESULT D3dxVertexLayout::Parse(const D3DVERTEXELEMENT9* declaration) {
    if (!declaration)
        return D3DERR_INVALIDCALL;
    // Starts afresh so that a layout can be parsed again. A refusal further down leaves it partly
    // filled, so callers must drop a layout whose Parse failed.
    elements.clear();
    floatWords.clear();
    rawWords.clear();
    stride = 0;
    position = -1;
    for (unsigned i = 0;; ++i) {
        const D3DVERTEXELEMENT9& e = declaration[i];
        if (e.Stream == 0xFF)
            break;
        // Reaching MAXD3DDECLLENGTH elements without the end marker is refused, which bounds the
        // walk through the caller's array. The type is checked here before it indexes the size
        // tables, and offsets must be multiples of 4 because the layout is described in whole
        // 32-bit words.
        if (i == MAXD3DDECLLENGTH || e.Stream != 0 || e.Method != D3DDECLMETHOD_DEFAULT ||
            e.Type > D3DDECLTYPE_SHORT4 || e.Usage > D3DDECLUSAGE_SAMPLE || e.UsageIndex > D3D9_MAX_USAGE_INDEX ||
            e.Offset % 4)
            return D3DERR_INVALIDCALL;
        elements.push_back(e);
        const unsigned words = DECL_TYPE_BYTES[e.Type] / 4;
        // A FLOAT3 at offset 12 adds words 3, 4 and 5 to floatWords; a D3DCOLOR at offset 24 adds
        // word 6 to rawWords.
        for (unsigned w = 0; w < words; ++w)
            (w < DECL_TYPE_FLOATS[e.Type] ? floatWords : rawWords).push_back(uint16_t(e.Offset / 4 + w));
        // The stride is the furthest end of an element, not the sum of sizes, so elements may come
        // in any order and leave gaps. FLOAT3 at 0 with FLOAT2 at 16 gives 24, and word 3 is in
        // neither list.
        stride = std::max<DWORD>(stride, e.Offset + DECL_TYPE_BYTES[e.Type]);
    }
    if (elements.empty())
        return D3DERR_INVALIDCALL;
    // The end marker is stored too, so that GetDeclaration can copy the vector as a complete
    // declaration.
    elements.push_back(D3DDECL_END());
    // Stays -1 when there is no FLOAT3 position. That is not an error here; GenerateAdjacency
    // refuses such a mesh.
    position = Float3Offset(D3DDECLUSAGE_POSITION, 0);
    return D3D_OK;
}

int D3dxVertexLayout::Float3Offset(DWORD usage, DWORD usageIndex) const {
    // The stream test also skips the stored end marker, whose stream is 0xFF.
    for (const D3DVERTEXELEMENT9& e : elements)
        if (e.Stream == 0 && e.Usage == usage && e.UsageIndex == usageIndex && e.Type == D3DDECLTYPE_FLOAT3)
            return e.Offset;
    return -1;
}

// ---- Creation ----------------------------------------------------------------------------------

HRESULT CD3dxMesh::Create(DWORD faces, DWORD vertices, DWORD options, const D3dxVertexLayout& layout,
                          CD3dxMesh** mesh) {
    const bool wide = options & D3DXMESH_32BIT;
    // The face limit keeps every 3 * face + edge within 32 bits, as GenerateAdjacency stores it.
    // Byte sizes are computed in 64 bits so that an oversized request is refused instead of
    // wrapping. Without D3DXMESH_32BIT, 65535 vertices pass and 65536 do not.
    if (!mesh || (options & ~MESH_OPTIONS) || !faces || !vertices || faces > UNUSED32 / 3 ||
        (!wide && vertices > MESH_MAX_16BIT_VERTICES) || uint64_t(vertices) * layout.stride > MESH_MAX_BUFFER_BYTES ||
        uint64_t(faces) * 3 * (wide ? 4 : 2) > MESH_MAX_BUFFER_BYTES)
        return D3DERR_INVALIDCALL;
    if (HRESULT fault = D3dxMeshFault(D3DXMESH_FAULT_CREATE); FAILED(fault))
        return fault;
    return D3dxMeshRun([&] {
        CD3dxMesh* created = new CD3dxMesh;
        try {
            created->m_options = options;
            created->m_faces = faces;
            created->m_vertexCount = vertices;
            created->m_layout = layout;
            created->m_vertices.resize(size_t(vertices) * layout.stride);
            created->m_indices.resize(size_t(faces) * 3 * (wide ? 4 : 2));
            created->m_attributes.resize(faces);
        } catch (...) {
            // An allocation failed: the half-built object is released before the exception goes
            // on, and *mesh has not been written.
            created->Release();
            throw;
        }
        *mesh = created;
        return D3D_OK;
    });
}

HRESULT D3DXCreateMesh(DWORD faces, DWORD vertices, DWORD options, const D3DVERTEXELEMENT9* declaration,
                       ID3DXMesh** mesh) {
    return D3dxMeshRun([&] {
        D3dxVertexLayout layout;
        if (HRESULT result = layout.Parse(declaration); FAILED(result))
            return result;
        // A CD3dxMesh** cannot stand in for an ID3DXMesh**, so the object is received here and
        // converted on success only; a failure leaves *mesh as it was.
        CD3dxMesh* created = nullptr;
        HRESULT result = CD3dxMesh::Create(faces, vertices, options, layout, &created);
        if (SUCCEEDED(result))
            *mesh = created;
        return result;
    });
}

// ---- Declaration and locks ---------------------------------------------------------------------

HRESULT CD3dxMesh::GetDeclaration(D3DVERTEXELEMENT9* declaration) {
    if (!declaration)
        return D3DERR_INVALIDCALL;
    // The caller's array needs room for the elements and the end marker, up to MAXD3DDECLLENGTH +
    // 1 entries.
    memcpy(declaration, m_layout.elements.data(), m_layout.elements.size() * sizeof(D3DVERTEXELEMENT9));
    return D3D_OK;
}

// Changes only how the vertex bytes are interpreted; none are moved or converted, so the stride
// must stay the same. Parsing into a separate layout leaves the mesh untouched when the
// declaration is refused.
HRESULT CD3dxMesh::UpdateSemantics(const D3DVERTEXELEMENT9* declaration) {
    return D3dxMeshRun([&] {
        D3dxVertexLayout layout;
        if (FAILED(layout.Parse(declaration)) || layout.stride != m_layout.stride)
            return D3DERR_INVALIDCALL;
        m_layout = std::move(layout);
        return D3D_OK;
    });
}

// Locks nest: each one adds to the count of its buffer and needs its own unlock. The pointer is to
// the mesh's own memory, so writes take effect at once and the unlock copies nothing.
template <class T>
HRESULT CD3dxMesh::Lock(T* storage, T** data, int buffer) {
    if (!data)
        return D3DERR_INVALIDCALL;
    *data = storage;
    ++m_locks[buffer];
    return D3D_OK;
}

HRESULT CD3dxMesh::LockVertexBuffer(DWORD, void** data) { return Lock<void>(m_vertices.data(), data, LOCK_VERTEX); }
HRESULT CD3dxMesh::UnlockVertexBuffer() { return Unlock(&m_locks[LOCK_VERTEX]); }
HRESULT CD3dxMesh::LockIndexBuffer(DWORD, void** data) { return Lock<void>(m_indices.data(), data, LOCK_INDEX); }
HRESULT CD3dxMesh::UnlockIndexBuffer() { return Unlock(&m_locks[LOCK_INDEX]); }
HRESULT CD3dxMesh::LockAttributeBuffer(DWORD, DWORD** data) { return Lock(m_attributes.data(), data, LOCK_ATTRIBUTE); }
HRESULT CD3dxMesh::UnlockAttributeBuffer() { return Unlock(&m_locks[LOCK_ATTRIBUTE]); }

// For 32-bit meshes *indices points into the mesh itself and storage is not used; for 16-bit ones
// it points into storage. The caller must therefore keep both alive and unchanged while it reads.
HRESULT CD3dxMesh::ViewIndices(D3dxTemp<uint32_t>* storage, const uint32_t** indices) const {
    const size_t count = size_t(m_faces) * 3;
    if (m_options & D3DXMESH_32BIT) {
        *indices = reinterpret_cast<const uint32_t*>(m_indices.data());
    } else {
        storage->resize(count);
        const uint8_t* source = m_indices.data();
        // Joins two bytes, low one first: 0x34, 0x12 becomes 0x1234.
        for (size_t i = 0; i < count; ++i)
            (*storage)[i] = uint32_t(source[2 * i]) | uint32_t(source[2 * i + 1]) << 8;
        *indices = storage->data();
    }
    // Every index is checked once here, so callers can use them to address vertices without
    // testing again.
    for (size_t i = 0; i < count; ++i)
        if ((*indices)[i] >= m_vertexCount)
            return D3DXERR_INVALIDMESH;
    return D3D_OK;
}

// Values are not checked: a 16-bit mesh keeps only the low 16 bits of each, so they must already
// be below the vertex count.
void CD3dxMesh::WriteIndices(const uint32_t* indices) {
    const size_t count = size_t(m_faces) * 3;
    if (m_options & D3DXMESH_32BIT) {
        memcpy(m_indices.data(), indices, count * 4);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        m_indices[2 * i] = uint8_t(indices[i]);
        m_indices[2 * i + 1] = uint8_t(indices[i] >> 8);
    }
}

// ---- Attribute table ---------------------------------------------------------------------------

HRESULT CD3dxMesh::GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) {
    if (!size)
        return D3DERR_INVALIDCALL;
    // *size is the capacity on entry and the full number of ranges on return, even when fewer were
    // copied. A null table just asks for the number.
    if (table)
        memcpy(table, m_table.data(), std::min<size_t>(*size, m_table.size()) * sizeof(D3DXATTRIBUTERANGE));
    *size = DWORD(m_table.size());
    return D3D_OK;
}

HRESULT CD3dxMesh::SetAttributeTable(const D3DXATTRIBUTERANGE* table, DWORD size) {
    if (size && !table)
        return D3DERR_INVALIDCALL;
    for (DWORD i = 0; i < size; ++i) {
        const D3DXATTRIBUTERANGE& r = table[i];
        // The sums are made in 64 bits, since a start of 0xFFFFFFFF with a count of 2 would wrap
        // to 1 and pass. All ranges are checked before any is stored, so a refused table leaves
        // the old one in place.
        if (uint64_t(r.FaceStart) + r.FaceCount > m_faces || uint64_t(r.VertexStart) + r.VertexCount > m_vertexCount)
            return D3DERR_INVALIDCALL;
    }
    return D3dxMeshRun([&] {
        m_table.assign(table, table + size);
        return D3D_OK;
    });
}

// ---- Adjacency ---------------------------------------------------------------------------------

HRESULT CD3dxMesh::GenerateAdjacency(float epsilon, DWORD* adjacency) {
    if (!adjacency || m_layout.position < 0)
        return D3DERR_INVALIDCALL;
    // Only exactly equal positions are joined; a tolerance is not supported.
    if (epsilon != 0.0f)
        return E_NOTIMPL;
    return D3dxMeshRun([&] {
        D3dxTemp<uint32_t> storage;
        const uint32_t* indices = nullptr;
        if (HRESULT result = ViewIndices(&storage, &indices); FAILED(result))
            return result;
        // Each vertex's representative: the first vertex at an equal position.
        const int at = m_layout.position;
        D3dxTemp<uint32_t> rep;
        D3dxFirstEqual(
            m_vertexCount, &rep,
            [&](uint32_t v, uint32_t* hash) {
                uint32_t bits[3];
                memcpy(bits, Vertex(v) + at, 12);
                *hash = 2166136261u;
                return D3dxHashFloat(hash, bits[0]) && D3dxHashFloat(hash, bits[1]) && D3dxHashFloat(hash, bits[2]);
            },
            [&](uint32_t a, uint32_t b) {
                float p[3], q[3];
                ReadFloat3(a, at, p);
                ReadFloat3(b, at, q);
                // Compared as floats, so 0.0 and -0.0 are one position. The hash above has to
                // agree for positions that are equal here.
                return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
            });
        // Half-edges grouped by their lower representative (a counting sort), each group
        // sorted by the other end; runs of one edge are paired in face order, two by two.
        auto ends = [&](size_t slot, uint32_t* low, uint32_t* high) {
            // A slot is 3 * face + edge, and an edge runs from its corner to the next, wrapping
            // within the face: slot 5 is the edge from corner 5 to corner 3, with corner 4
            // opposite.
            const size_t face = slot - slot % 3;
            const uint32_t a = rep[indices[slot]], b = rep[indices[face + (slot + 1) % 3]];
            const uint32_t c = rep[indices[face + (slot + 2) % 3]];
            *low = std::min(a, b);
            *high = std::max(a, b);
            return a != b && b != c && c != a;  // a face with two equal positions has no edges
        };
        const size_t slots = size_t(m_faces) * 3;
        D3dxTemp<uint32_t> start(size_t(m_vertexCount) + 1, 0);
        for (size_t slot = 0; slot < slots; ++slot) {
            D3dxMeshLook(slot);
            uint32_t low, high;
            adjacency[slot] = UNUSED32;
            if (ends(slot, &low, &high))
                ++start[low + 1];
        }
        for (size_t v = 0; v < m_vertexCount; ++v)
            start[v + 1] += start[v];
        struct HalfEdge {
            uint32_t high;
            uint32_t slot;  // 3 * face + edge
            // std::sort is not stable, so the slot breaks ties and keeps the pairing in face
            // order.
            bool operator<(const HalfEdge& o) const { return high != o.high ? high < o.high : slot < o.slot; }
        };
        D3dxTemp<HalfEdge> half(start[m_vertexCount]);
        // A moving copy of the starts for placing the half-edges; start itself must stay intact to
        // delimit the groups later.
        D3dxTemp<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t slot = 0; slot < slots; ++slot) {
            D3dxMeshLook(slot);
            uint32_t low, high;
            if (ends(slot, &low, &high))
                half[fill[low]++] = {high, uint32_t(slot)};
        }
        for (size_t v = 0; v < m_vertexCount; ++v) {
            D3dxMeshLook(v);
            HalfEdge* group = half.data() + start[v];
            const size_t count = start[v + 1] - start[v];
            std::sort(group, group + count);
            // With three faces on one edge, at slots 0, 4 and 7, faces 0 and 1 become neighbours
            // and slot 7 keeps UNUSED32. The direction of the edge plays no part, because low and
            // high have dropped it.
            for (size_t i = 0; i + 1 < count; ++i)
                if (group[i].high == group[i + 1].high) {
                    adjacency[group[i].slot] = group[i + 1].slot / 3;
                    adjacency[group[i + 1].slot] = group[i].slot / 3;
                    ++i;  // the next pair starts after this one
                }
        }
        return D3D_OK;
    });
}

}  // namespace Platform
