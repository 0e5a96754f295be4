#pragma once
// The mesh object of the D3DX stand-in, its vertex layout and the guard every mesh
// operation runs in: what code outside the mesh files that works on a mesh's own storage
// (the radiance-transfer stand-in) needs of them.

#include "Platform/D3dx9/D3dx9Internal.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace Platform {

// Hands out blocks of the C library's own, which go back to the system when freed: the
// engine heap keeps its last large freed block resident for reuse, which for the mesh
// calls' large temporaries would only raise the peak.
template <class T>
struct D3dxTempAllocator {
    using value_type = T;
    D3dxTempAllocator() = default;
    template <class U>
    D3dxTempAllocator(const D3dxTempAllocator<U>&) {}
    T* allocate(size_t count) {
        if (void* block = malloc(count * sizeof(T)))
            return static_cast<T*>(block);
        throw std::bad_alloc();
    }
    void deallocate(T* block, size_t) { free(block); }
    template <class U>
    bool operator==(const D3dxTempAllocator<U>&) const { return true; }
};

// The working arrays of the mesh calls.
template <class T>
using D3dxTemp = std::vector<T, D3dxTempAllocator<T>>;

// Which 32-bit words of a vertex the declaration uses, and how they compare.
struct D3dxVertexLayout {
    std::vector<D3DVERTEXELEMENT9> elements;  // with the end marker
    DWORD stride = 0;                         // bytes per vertex, a multiple of 4
    int position = -1;                        // byte offset of FLOAT3 POSITION 0, or -1
    std::vector<uint16_t> floatWords;         // words compared as floats
    std::vector<uint16_t> rawWords;           // words compared bit for bit

    // D3DERR_INVALIDCALL for a declaration D3DXCreateMesh does not take.
    HRESULT Parse(const D3DVERTEXELEMENT9* declaration);
    // Byte offset of the FLOAT3 element of this usage, or -1.
    int Float3Offset(DWORD usage, DWORD usageIndex) const;
};

class CD3dxMesh final : public TD3dxObject<ID3DXMesh> {
public:
    // A zero-filled mesh (options and counts as D3DXCreateMesh checks them).
    static HRESULT Create(DWORD faces, DWORD vertices, DWORD options, const D3dxVertexLayout& layout,
                          CD3dxMesh** mesh);
    // An empty mesh with this one's options and layout.
    HRESULT CreateLike(DWORD faces, DWORD vertices, CD3dxMesh** mesh) const {
        return Create(faces, vertices, m_options, m_layout, mesh);
    }

    DWORD GetNumFaces() override { return m_faces; }
    DWORD GetNumVertices() override { return m_vertexCount; }
    DWORD Faces() const { return m_faces; }
    DWORD Vertices() const { return m_vertexCount; }
    DWORD GetNumBytesPerVertex() override { return m_layout.stride; }
    DWORD GetOptions() override { return m_options; }
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* declaration) override;
    HRESULT UpdateSemantics(const D3DVERTEXELEMENT9* declaration) override;
    HRESULT LockVertexBuffer(DWORD flags, void** data) override;
    HRESULT UnlockVertexBuffer() override;
    HRESULT LockIndexBuffer(DWORD flags, void** data) override;
    HRESULT UnlockIndexBuffer() override;
    HRESULT LockAttributeBuffer(DWORD flags, DWORD** data) override;
    HRESULT UnlockAttributeBuffer() override;
    HRESULT GenerateAdjacency(float epsilon, DWORD* adjacency) override;
    HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) override;
    HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* table, DWORD size) override;
    HRESULT Optimize(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, ID3DXMesh** mesh) override;

    // The indices as 32-bit numbers, 3 per face; D3DXERR_INVALIDMESH when one is not below
    // the vertex count.
    template <class Allocator>
    HRESULT ReadIndices(std::vector<uint32_t, Allocator>* indices) const {
        D3dxTemp<uint32_t> storage;
        const uint32_t* view = nullptr;
        const HRESULT result = ViewIndices(&storage, &view);
        indices->assign(view, view + size_t(m_faces) * 3);
        return result;
    }
    // The same checks, with *indices pointing at the mesh's own 32-bit indices where it has
    // them (nothing copied) and at a copy in *storage otherwise; valid while the mesh's
    // indices are not rewritten.
    HRESULT ViewIndices(D3dxTemp<uint32_t>* storage, const uint32_t** indices) const;
    void WriteIndices(const uint32_t* indices);
    uint8_t* Vertex(uint32_t v) { return m_vertices.data() + size_t(v) * m_layout.stride; }
    const uint8_t* Vertex(uint32_t v) const { return m_vertices.data() + size_t(v) * m_layout.stride; }
    // The FLOAT3 at `offset` of vertex v (unaligned reads are fine: memcpy).
    void ReadFloat3(uint32_t v, int offset, float out[3]) const { memcpy(out, Vertex(v) + offset, 12); }
    // Keeps the first `count` vertices (a weld only ever shrinks the buffer).
    void ShrinkVertices(uint32_t count) { m_vertexCount = count; }
    const D3dxVertexLayout& Layout() const { return m_layout; }
    DWORD* Attributes() { return m_attributes.data(); }
    const DWORD* Attributes() const { return m_attributes.data(); }
    std::vector<D3DXATTRIBUTERANGE>& Table() { return m_table; }

private:
    enum { LOCK_VERTEX, LOCK_INDEX, LOCK_ATTRIBUTE };

    CD3dxMesh() = default;
    template <class T>
    HRESULT Lock(T* storage, T** data, int buffer);
    ~CD3dxMesh() override = default;

    DWORD m_options = 0;
    DWORD m_faces = 0;
    DWORD m_vertexCount = 0;
    D3dxVertexLayout m_layout;
    std::vector<uint8_t> m_vertices;  // m_vertexCount * stride bytes in use
    std::vector<uint8_t> m_indices;   // 3 * m_faces WORDs or DWORDs
    std::vector<DWORD> m_attributes;
    std::vector<D3DXATTRIBUTERANGE> m_table;
    int m_locks[3] = {};  // by LOCK_*
};

// Every mesh handed out is a CD3dxMesh.
inline CD3dxMesh* D3dxMesh(ID3DXMesh* mesh) { return static_cast<CD3dxMesh*>(mesh); }

// The calling thread's stop test (D3DXMeshSetStopTest).
inline thread_local D3DXMeshStopTest t_meshStopTest = nullptr;
inline thread_local void* t_meshStopContext = nullptr;

// Thrown by D3dxMeshLook when the stop test answers true; D3dxMeshRun answers E_ABORT.
struct D3dxMeshStop {};

// Called with the number of each item an operation goes through (a face, a corner or a
// vertex, from 0): asks the stop test at every D3DXMESH_STOP_ITEMS-th. Only where nothing
// made is left behind by the throw (before an operation creates its result).
inline void D3dxMeshLook(size_t item) {
    if (item % D3DXMESH_STOP_ITEMS || !item || !t_meshStopTest)
        return;
    if (t_meshStopTest(t_meshStopContext))
        throw D3dxMeshStop{};
}

// Runs an operation, turning a refused allocation into E_OUTOFMEMORY and a stop into
// E_ABORT.
template <class Operation>
HRESULT D3dxMeshRun(Operation operation) {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const D3dxMeshStop&) {
        return E_ABORT;
    }
}

}  // namespace Platform
