// The build from OBJ lists to meshes, through the D3DX mesh calls: a mesh of the
// corners welded, adjacency, clean, normals, optimisation, then one mesh or parts.

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/QuitSignal.h"
#include "Services/File/File.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/Mesh/MeshD3dx.h"
#include "Tools/Services/PythonBindings/Mesh/ObjReader.h"

using namespace Platform;

const D3DVERTEXELEMENT9 MESH_D3DX_DECLARATION[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {0, 28, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
    {0, 40, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BINORMAL, 0},
    {0, 52, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 0},
    {0, 64, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0},
    {0, 68, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 76, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
    {0, 84, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 2},
    {0, 92, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 3},
    {0, 100, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 4},
    {0, 108, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 5},
    {0, 116, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 6},
    {0, 124, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 7},
    D3DDECL_END(),
};

namespace {

constexpr u32 OBJ_MESH_FVF = GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORD_0;
constexpr DWORD OBJ_MESH_OPTIONS = D3DXMESH_32BIT | D3DXMESH_SYSTEMMEM;
constexpr DWORD OBJ_PART_VERTICES = 0xFFFF;
constexpr DWORD OBJ_SINGLE_VERTICES = 0x10000;  // what 16-bit indices address
constexpr DWORD OBJ_OPTIMIZE =
    D3DXMESHOPT_DEVICEINDEPENDENT | D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE;
constexpr DWORD MESH_NORMAL_OPTIONS =
    D3DXTANGENT_WEIGHT_BY_AREA | D3DXTANGENT_CALCULATE_NORMALS | D3DXTANGENT_GENERATE_IN_PLACE;

static_assert(OBJ_MESH_OPTIONS == 0x111 && OBJ_OPTIMIZE == 0x7400000 && MESH_NORMAL_OPTIONS == 0x640);

// The one reference the build holds on a mesh.
class MeshRef {
public:
    MeshRef() = default;
    MeshRef(const MeshRef&) = delete;
    ~MeshRef() { Reset(nullptr); }
    ID3DXMesh* Get() const { return m_mesh; }
    ID3DXMesh** Out() { return &m_mesh; }
    // Takes over `mesh`, releasing the one held.
    void Reset(ID3DXMesh* mesh) {
        if (m_mesh)
            m_mesh->Release();
        m_mesh = mesh;
    }

private:
    ID3DXMesh* m_mesh = nullptr;
};

using Adjacency = TFArray<DWORD, CArrayGrowExact>;

// The quit looks of one build of a large mesh: between its steps, and inside the long
// ones (the weld here, and the D3DX calls through their stop test), which count the items
// they go through as 4 bytes each, so that a look comes once per QUIT_LOOK_BYTES / 4 items
// whatever the mesh's size. A mesh whose index list fits one block is never stopped, as no
// small file is: the DESTROY handlers' small loads after a quit still load.
class CBuildLook {
public:
    explicit CBuildLook(DWORD faces) : m_large(u64(3) * faces * sizeof(u32) >= QUIT_LOOK_BYTES) {
        if (m_large)
            D3DXMeshSetStopTest(Test, this);
    }
    ~CBuildLook() {
        if (m_large)
            D3DXMeshSetStopTest(nullptr, nullptr);
    }
    CBuildLook(const CBuildLook&) = delete;
    CBuildLook& operator=(const CBuildLook&) = delete;

    // Called with the number of each item of a loop of the build's own (from 0); true once
    // a look found the signal.
    bool Stopped(u64 item) { return item % D3DXMESH_STOP_ITEMS == 0 && item && Block(); }
    // Between two steps: always a look.
    bool StepStopped() { return m_large && m_look.Stopped(m_done += QUIT_LOOK_BYTES); }

private:
    bool Block() { return m_large && m_look.Stopped(m_done += u64(D3DXMESH_STOP_ITEMS) * sizeof(u32)); }
    static bool Test(void* self) { return static_cast<CBuildLook*>(self)->Block(); }

    bool m_large;
    CQuitLook m_look;
    u64 m_done = 0;  // items gone through, as bytes
};

// True for a success; else one Error line naming the file and the call. A call stopped
// for a quit (E_ABORT) is no failure of its own: the build's caller reports the stop.
bool Succeeded(HRESULT result, const char* call, const wchar* name) {
    if (SUCCEEDED(result) || result == E_ABORT)
        return SUCCEEDED(result);
    LogWrite(LOG_TYPE_ERROR, "MeshLoadObj - '%S': %s failed (0x%08x, %s: %s)", name, call, unsigned(result),
             Platform::D3d9ResultName(result), Platform::D3dResultMeaning(result));
    return false;
}

// The vertex of the build's D3DX mesh: the components a corner takes from the file
// (zero where the file gives none), which are all the build reads back. A vertex of
// MeshD3dxVertex would be four times the size for elements left zero, and two copies of
// the mesh are alive while it is cleaned and optimised.
struct ObjD3dxVertex {
    Coord3f position;
    Coord3f normal;
    Coord2f texCoord;
};
static_assert(sizeof(ObjD3dxVertex) == 32 && offsetof(ObjD3dxVertex, normal) == 12 &&
              offsetof(ObjD3dxVertex, texCoord) == 24 && std::is_trivially_copyable_v<ObjD3dxVertex>);
const D3DVERTEXELEMENT9 OBJ_D3DX_DECLARATION[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END(),
};

// Vertex v of the mesh (3k + j) takes corner 3k + 2 - j: each triangle's order reversed.
ObjD3dxVertex VertexOf(const ObjLists& lists, u32 v) {
    const unsigned corner = v - v % 3 + 2 - v % 3;
    ObjD3dxVertex out = {lists.positions[unsigned(lists.posIndex[corner])], {}, {}};
    const int t = lists.texIndex[corner], n = lists.normalIndex[corner];
    if (t >= 0 && lists.texCoords.Count())
        out.texCoord = lists.texCoords[unsigned(t)];
    if (n >= 0 && lists.normals.Count())
        out.normal = lists.normals[unsigned(n)];
    return out;
}

// The hash of a vertex's components as they compare (-0 as +0); false for one with a
// NaN, which equals no other.
bool HashVertex(const ObjD3dxVertex& vertex, u32* hash) {
    u32 words[8];
    memcpy(words, &vertex, sizeof(words));
    u32 h = 2166136261u;
    for (u32 w : words) {
        if ((w & 0x7FFFFFFFu) > 0x7F800000u)
            return false;
        h = (h ^ (w == 0x80000000u ? 0u : w)) * 16777619u;
    }
    *hash = h ^ h >> 15;
    return true;
}

bool SameVertex(const ObjD3dxVertex& a, const ObjD3dxVertex& b) {
    const float* x = &a.position.x;
    const float* y = &b.position.x;
    for (unsigned i = 0; i < 8; ++i)
        if (!(x[i] == y[i]))
            return false;
    return true;
}

// The mesh's vertices welded as they are read: vertices with equal components share the
// number of the first, numbers counting up in order of first use. Each of the 3f mesh
// vertices gets its number; each number keeps the mesh vertex it was first.
struct WeldedCorners {
    TFArray<u32, CArrayGrowExact> number;  // per mesh vertex
    TFArray<u32> first;                    // per welded vertex
};

// False when the look stopped it.
bool WeldCorners(const ObjLists& lists, u32 vertices, WeldedCorners* out, CBuildLook* look) {
    struct Cell {
        u32 vertex;  // UNUSED32: empty
        u32 hash;
    };
    TFArray<Cell, CArrayGrowExact> table{1024}, grown;
    memset(table.Ptr(), 0xFF, table.Count() * sizeof(Cell));
    out->number.SetCount(vertices);
    for (u32 v = 0; v < vertices; ++v) {
        if (look->Stopped(v))
            return false;
        const ObjD3dxVertex vertex = VertexOf(lists, v);
        u32 hash;
        if (!HashVertex(vertex, &hash)) {
            out->number[v] = out->first.Count();
            out->first.Add(v);
            continue;
        }
        u32 mask = table.Count() - 1, at = hash & mask;
        while (table[at].vertex != UNUSED32 &&
               (table[at].hash != hash || !SameVertex(VertexOf(lists, out->first[table[at].vertex]), vertex)))
            at = (at + 1) & mask;
        if (table[at].vertex != UNUSED32) {
            out->number[v] = table[at].vertex;
            continue;
        }
        out->number[v] = table[at].vertex = out->first.Count();
        table[at].hash = hash;
        out->first.Add(v);
        // Kept at most half full.
        if (2 * out->first.Count() <= table.Count())
            continue;
        grown.SetCount(2 * table.Count());
        memset(grown.Ptr(), 0xFF, grown.Count() * sizeof(Cell));
        mask = grown.Count() - 1;
        for (unsigned i = 0; i < table.Count(); ++i) {
            const Cell& cell = table[i];
            if (cell.vertex == UNUSED32)
                continue;
            u32 to = cell.hash & mask;
            while (grown[to].vertex != UNUSED32)
                to = (to + 1) & mask;
            grown[to] = cell;
        }
        const unsigned count = grown.Count();
        table.Free();
        table.Attach(grown.Detach(), count);
    }
    return true;
}

// The mesh of the welded corners: a vertex per number, each triangle's corner order
// reversed. Welding here rather than after a mesh of one vertex per corner keeps the
// peak near the size of the result; the vertices, their order and the adjacency are
// those a weld of that mesh gives.
bool CreateWeldedMesh(const ObjLists& lists, DWORD faces, const wchar* name, MeshRef* mesh, CBuildLook* look) {
    WeldedCorners welded;
    if (!WeldCorners(lists, 3 * faces, &welded, look))
        return false;
    if (!Succeeded(D3DXCreateMesh(faces, welded.first.Count(), OBJ_MESH_OPTIONS, OBJ_D3DX_DECLARATION, mesh->Out()),
                   "D3DXCreateMesh", name))
        return false;
    void *vertexData = nullptr, *indexData = nullptr;
    DWORD* attributes = nullptr;
    ID3DXMesh* m = mesh->Get();
    if (!Succeeded(m->LockVertexBuffer(0, &vertexData), "LockVertexBuffer", name) ||
        !Succeeded(m->LockIndexBuffer(0, &indexData), "LockIndexBuffer", name) ||
        !Succeeded(m->LockAttributeBuffer(0, &attributes), "LockAttributeBuffer", name))
        return false;
    auto* vertices = static_cast<ObjD3dxVertex*>(vertexData);
    for (u32 w = 0; w < welded.first.Count(); ++w)
        vertices[w] = VertexOf(lists, welded.first[w]);
    memcpy(indexData, welded.number.Ptr(), size_t(3) * faces * sizeof(u32));
    memset(attributes, 0, faces * sizeof(DWORD));
    m->UnlockAttributeBuffer();
    m->UnlockIndexBuffer();
    m->UnlockVertexBuffer();
    return true;
}

// A MeshData of faces [faceStart, faceStart + faceCount) over vertices [vertexStart,
// vertexStart + vertexCount) of the mesh; every index of those faces lies in that range
// and vertexCount is at most 65536.
bool ReadMesh(ID3DXMesh* mesh, const D3DXATTRIBUTERANGE& range, const wchar* name, MeshData* out) {
    void *indexData = nullptr, *vertexData = nullptr;
    if (!Succeeded(mesh->LockIndexBuffer(D3DLOCK_READONLY, &indexData), "LockIndexBuffer", name))
        return false;
    const u32* indices = static_cast<const u32*>(indexData) + 3 * size_t(range.FaceStart);
    out->fvf = OBJ_MESH_FVF;
    out->index.SetCount(3 * range.FaceCount);
    for (unsigned i = 0; i < 3 * range.FaceCount; ++i)
        out->index[i] = u16(indices[i] - range.VertexStart);
    mesh->UnlockIndexBuffer();
    if (!Succeeded(mesh->LockVertexBuffer(D3DLOCK_READONLY, &vertexData), "LockVertexBuffer", name))
        return false;
    const ObjD3dxVertex* vertices = static_cast<const ObjD3dxVertex*>(vertexData) + range.VertexStart;
    out->position.SetCount(range.VertexCount);
    out->normal.SetCount(range.VertexCount);
    out->texCoord[0].SetCount(range.VertexCount);
    for (unsigned v = 0; v < range.VertexCount; ++v) {
        out->position[v] = vertices[v].position;
        out->normal[v] = vertices[v].normal;
        out->texCoord[0][v] = vertices[v].texCoord;
    }
    mesh->UnlockVertexBuffer();
    return true;
}

// The single form: the first range of the attribute table, or the whole mesh when it has
// none (an optimisation that failed or was skipped leaves the table empty).
MeshData* ReadSingle(ID3DXMesh* mesh, const wchar* name) {
    D3DXATTRIBUTERANGE range = {0, 0, mesh->GetNumFaces(), 0, mesh->GetNumVertices()};
    DWORD ranges = 0;
    if (!Succeeded(mesh->GetAttributeTable(nullptr, &ranges), "GetAttributeTable", name))
        return nullptr;
    if (ranges) {
        TFArray<D3DXATTRIBUTERANGE, CArrayGrowExact> table{ranges};
        if (!Succeeded(mesh->GetAttributeTable(table.Ptr(), &ranges), "GetAttributeTable", name))
            return nullptr;
        range = table[0];
    }
    if (range.VertexCount > OBJ_SINGLE_VERTICES) {
        LogWrite(LOG_TYPE_ERROR, "MeshLoadObj - '%S' has %u vertices, more than one mesh holds", name,
                 unsigned(range.VertexCount));
        return nullptr;
    }
    MeshData* out = new MeshData;
    if (!ReadMesh(mesh, range, name, out)) {
        delete out;
        return nullptr;
    }
    return out;
}

// The split form: parts of at most 65535 vertices appended to `parts`; nothing appended
// when the split fails. The mesh is let go once it is split, before the parts are read.
void ReadParts(MeshRef* mesh, const DWORD* adjacency, const wchar* name, TFArray<MeshData*>* parts) {
    DWORD count = 0;
    ID3DXBuffer* array = nullptr;
    const HRESULT split = D3DXSplitMesh(mesh->Get(), adjacency, OBJ_PART_VERTICES, OBJ_MESH_OPTIONS, &count, &array);
    mesh->Reset(nullptr);
    if (!Succeeded(split, "D3DXSplitMesh", name))
        return;
    ID3DXMesh** meshes = static_cast<ID3DXMesh**>(array->GetBufferPointer());
    const unsigned first = parts->Count();
    bool read = true;
    for (DWORD i = 0; i < count; ++i) {
        ID3DXMesh* part = meshes[i];
        if (read) {
            MeshData* out = new MeshData;
            read = ReadMesh(part, {0, 0, part->GetNumFaces(), 0, part->GetNumVertices()}, name, out);
            if (read)
                parts->Add(out);
            else
                delete out;
        }
        part->Release();
    }
    array->Release();
    if (!read) {
        for (unsigned i = first; i < parts->Count(); ++i)
            delete (*parts)[i];
        parts->SetCount(first);
    }
}

}  // namespace

HRESULT MeshComputeNormals(ID3DXMesh* mesh) {
    Adjacency adjacency{3 * mesh->GetNumFaces()};
    HRESULT result = mesh->GenerateAdjacency(0.0f, adjacency.Ptr());
    if (FAILED(result))
        return result;
    // The negative thresholds keep any vertex from being split.
    return D3DXComputeTangentFrameEx(mesh, D3DX_DEFAULT, 0, D3DX_DEFAULT, 0, D3DX_DEFAULT, 0, D3DDECLUSAGE_NORMAL, 0,
                                     MESH_NORMAL_OPTIONS, adjacency.Ptr(), -1.01f, -0.01f, -1.01f);
}

MeshData* ObjBuild(ObjLists* lists, const wchar* name, TFArray<MeshData*>* parts) {
    const DWORD faces = lists->posIndex.Count() / 3;
    const bool fileNormals = lists->normals.Count() > 0;
    if (!faces)
        return nullptr;
    CBuildLook look(faces);
    MeshRef mesh;
    if (!CreateWeldedMesh(*lists, faces, name, &mesh, &look) || look.StepStopped())
        return nullptr;
    // The mesh holds all the lists held from here on.
    lists->positions.Free();
    lists->normals.Free();
    lists->texCoords.Free();
    lists->posIndex.Free();
    lists->texIndex.Free();
    lists->normalIndex.Free();
    // Faces are never added or removed below, so the adjacency keeps 3 * faces entries; each
    // call takes it in and writes its own over it.
    Adjacency current{3 * faces};
    DWORD* adjacency = current.Ptr();
    if (!Succeeded(mesh.Get()->GenerateAdjacency(0.0f, adjacency), "GenerateAdjacency", name) || look.StepStopped())
        return nullptr;
    // A clean or optimisation that fails leaves the mesh as it was (one stopped for a quit
    // ends the build at the next look).
    ID3DXMesh* cleaned = nullptr;
    if (SUCCEEDED(D3DXCleanMesh(D3DXCLEAN_SIMPLIFICATION, mesh.Get(), adjacency, &cleaned, adjacency))) {
        mesh.Reset(cleaned);
        if (look.StepStopped() ||
            (!fileNormals && !Succeeded(MeshComputeNormals(mesh.Get()), "MeshComputeNormals", name)) ||
            look.StepStopped())
            return nullptr;
        ID3DXMesh* optimized = nullptr;
        if (SUCCEEDED(mesh.Get()->Optimize(OBJ_OPTIMIZE, adjacency, adjacency, &optimized)))
            mesh.Reset(optimized);
    }
    if (look.StepStopped())
        return nullptr;
    if (!parts)
        return ReadSingle(mesh.Get(), name);
    ReadParts(&mesh, adjacency, name, parts);
    return nullptr;
}

namespace {

// The lists of OBJ text with at least one face; false with one Error line otherwise.
bool ReadLists(const u8* data, u32 bytes, const wchar* name, ObjLists* lists) {
    // A 3DS file (its main chunk spanning the whole file) is no OBJ text.
    if (bytes >= 6 && data[0] == 0x4D && data[1] == 0x4D &&
        (u32(data[2]) | u32(data[3]) << 8 | u32(data[4]) << 16 | u32(data[5]) << 24) == bytes) {
        LogWrite(LOG_TYPE_ERROR, "MeshLoadObj - '%S': 3DS files are written, not read", name);
        return false;
    }
    if (!ObjParse(data, bytes, name, lists))
        return false;
    if (!lists->posIndex.Count()) {
        LogWrite(LOG_TYPE_ERROR, "MeshLoadObj - '%S' holds no face", name);
        return false;
    }
    return true;
}

}  // namespace

MeshData* MeshReadObj(const u8* data, u32 bytes, const wchar* name, TFArray<MeshData*>* parts) {
    ObjLists lists;
    return ReadLists(data, bytes, name, &lists) ? ObjBuild(&lists, name, parts) : nullptr;
}

MeshData* MeshLoadObj(const wchar* path, TFArray<MeshData*>* parts) {
    ObjLists lists;
    bool opened;
    // The file's bytes are let go before the build.
    const bool read = FileUseData(
        path, FILE_OPEN_READ | FILE_OPEN_SHARED,
        [&](const void* data, u32 bytes) { return ReadLists(static_cast<const u8*>(data), bytes, path, &lists); },
        &opened);
    if (!opened)
        LogWrite(LOG_TYPE_ERROR, "MeshLoadObj - '%S' could not be opened", path);
    return read ? ObjBuild(&lists, path, parts) : nullptr;
}
