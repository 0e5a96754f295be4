// The build from OBJ lists to meshes: corner vertices, weld, normals, parts.

#include <meshoptimizer.h>

#include <algorithm>
#include <cstring>

#include "Core/Platform/Common/Log.h"
#include "Services/File/File.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/Mesh/ObjReader.h"

namespace {

constexpr u32 OBJ_MESH_FVF = GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORD_0;
constexpr u32 OBJ_PART_VERTICES = 0xFFFF;
constexpr u32 NO_VERTEX = 0xFFFFFFFF;

struct ObjVertex {
    Coord3f position;
    Coord3f normal;
    Coord2f texCoord;
};
static_assert(sizeof(ObjVertex) == 32);

// Equal components; -0 equals +0 and NaN equals nothing.
bool VertexEqual(const ObjVertex& a, const ObjVertex& b) {
    const float* x = &a.position.x;
    const float* y = &b.position.x;
    for (int i = 0; i < 8; ++i)
        if (!(x[i] == y[i]))
            return false;
    return true;
}

u32 VertexHash(const ObjVertex& v) {
    u32 hash = 2166136261u;
    const float* f = &v.position.x;
    for (int i = 0; i < 8; ++i) {
        float x = f[i];
        u32 bits;
        float value = x == 0.0f ? 0.0f : x;  // -0 hashes as +0
        memcpy(&bits, &value, 4);
        hash = (hash ^ bits) * 16777619u;
        hash ^= hash >> 15;
    }
    return hash;
}

// The welded vertices and one index per corner, triangles in reversed corner
// order.
struct WeldedMesh {
    TFArray<ObjVertex> vertices;
    TFArray<u32> indices;
};

void Weld(const ObjLists& lists, WeldedMesh* out) {
    const unsigned corners = lists.posIndex.Count() / 3 * 3;
    const bool hasTex = lists.texCoords.Count() > 0, hasNormal = lists.normals.Count() > 0;
    // Open addressing over vertex numbers, at most half full.
    unsigned cells = 16;
    while (cells < corners * 2)
        cells *= 2;
    TFArray<u32, CArrayGrowExact> table(cells);
    memset(table.Ptr(), 0xFF, table.Bytes());
    out->vertices.Reserve(corners);
    out->indices.SetCount(corners);
    for (unsigned i = 0; i < corners; ++i) {
        unsigned corner = i - i % 3 + 2 - i % 3;
        ObjVertex v = {};
        v.position = lists.positions[unsigned(lists.posIndex[corner])];
        int n = lists.normalIndex[corner], t = lists.texIndex[corner];
        if (hasNormal && n >= 0)
            v.normal = lists.normals[unsigned(n)];
        if (hasTex && t >= 0)
            v.texCoord = lists.texCoords[unsigned(t)];
        unsigned cell = VertexHash(v) & (cells - 1);
        while (table[cell] != NO_VERTEX && !VertexEqual(out->vertices[table[cell]], v))
            cell = (cell + 1) & (cells - 1);
        if (table[cell] == NO_VERTEX)
            table[cell] = out->vertices.Add(v);
        out->indices[i] = table[cell];
    }
}

// Area-weighted unit vertex normals of count / 3 triangles; no vertex is split.
// position(i) reads vertex i's position, normal(i) gives its normal to fill.
template <class I, class Position, class Normal>
void AreaNormals(unsigned vertices, const I* index, unsigned count, Position position, Normal normal) {
    for (unsigned i = 0; i < vertices; ++i)
        normal(i) = {0.0f, 0.0f, 0.0f};
    for (unsigned i = 0; i + 2 < count; i += 3) {
        Coord3f a = position(index[i]), b = position(index[i + 1]), c = position(index[i + 2]);
        Coord3f e1 = {b.x - a.x, b.y - a.y, b.z - a.z}, e2 = {c.x - a.x, c.y - a.y, c.z - a.z};
        Coord3f cross = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        for (unsigned k = 0; k < 3; ++k) {
            Coord3f& n = normal(index[i + k]);
            n = {n.x + cross.x, n.y + cross.y, n.z + cross.z};
        }
    }
    for (unsigned i = 0; i < vertices; ++i)
        normal(i).Normalize();
}

// A copy of vertex v appended to the mesh; its number.
u32 CopyVertex(WeldedMesh* mesh, u32 v) {
    ObjVertex copy = mesh->vertices[v];
    return mesh->vertices.Add(copy);
}

// A face whose corners are an earlier face's in reverse order (its back) gets
// vertices of its own, shared with the other backs, so the two sides' normals do
// not cancel.
void UnshareTwins(WeldedMesh* mesh) {
    struct Key {
        u32 sorted[3];
        u32 face;
        bool even;  // the corners are an even permutation of sorted
    };
    const unsigned faces = mesh->indices.Count() / 3;
    TFArray<Key, CArrayGrowExact> keys{faces};
    for (unsigned f = 0; f < faces; ++f) {
        const u32* c = mesh->indices.Ptr() + 3 * f;
        u32 low = std::min({c[0], c[1], c[2]});
        // Rotate the lowest corner first; then the order of the other two tells
        // the orientation.
        unsigned r = c[0] == low ? 0 : c[1] == low ? 1 : 2;
        u32 b = c[(r + 1) % 3], d = c[(r + 2) % 3];
        keys[f] = {{low, std::min(b, d), std::max(b, d)}, f, b < d};
    }
    std::sort(keys.Ptr(), keys.Ptr() + faces, [](const Key& x, const Key& y) {
        return memcmp(x.sorted, y.sorted, sizeof x.sorted) != 0 ? memcmp(x.sorted, y.sorted, sizeof x.sorted) < 0
                                                                 : x.face < y.face;
    });
    TFArray<u32, CArrayGrowExact> copyOf{mesh->vertices.Count()};
    memset(copyOf.Ptr(), 0xFF, copyOf.Bytes());
    unsigned first = 0;  // the first face of the run of faces on the same corners
    for (unsigned i = 1; i < faces; ++i) {
        const Key& k = keys[i];
        if (memcmp(keys[first].sorted, k.sorted, sizeof k.sorted) != 0)
            first = i;
        bool degenerate = k.sorted[0] == k.sorted[1] || k.sorted[1] == k.sorted[2];
        if (first == i || degenerate || keys[first].even == k.even)
            continue;
        u32* c = mesh->indices.Ptr() + 3 * k.face;
        for (unsigned j = 0; j < 3; ++j) {
            if (copyOf[c[j]] == NO_VERTEX)
                copyOf[c[j]] = CopyVertex(mesh, c[j]);
            c[j] = copyOf[c[j]];
        }
    }
}

// A vertex whose faces form several fans joined only at it (a bow-tie) becomes
// one vertex per fan.
void SplitBowTies(WeldedMesh* mesh) {
    const unsigned vertices = mesh->vertices.Count(), corners = mesh->indices.Count();
    // The corners of each vertex, grouped by vertex.
    TFArray<u32, CArrayGrowExact> start{vertices + 1};
    memset(start.Ptr(), 0, start.Bytes());
    for (unsigned i = 0; i < corners; ++i)
        ++start[mesh->indices[i] + 1];
    for (unsigned v = 0; v < vertices; ++v)
        start[v + 1] += start[v];
    TFArray<u32, CArrayGrowExact> cornerOf{corners}, fill{vertices};
    memcpy(fill.Ptr(), start.Ptr(), fill.Bytes());
    for (unsigned i = 0; i < corners; ++i)
        cornerOf[fill[mesh->indices[i]]++] = i;
    struct Spoke {
        u32 other;   // a neighbour across an edge of the corner's face
        u32 corner;  // position in the vertex's corner group
    };
    TFArray<Spoke> spokes;
    TFArray<u32> parent;
    auto root = [&](u32 x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    for (unsigned v = 0; v < vertices; ++v) {
        const unsigned count = start[v + 1] - start[v];
        if (count < 2)
            continue;
        spokes.SetCount(0);
        parent.SetCount(count);
        for (unsigned j = 0; j < count; ++j) {
            parent[j] = j;
            u32 corner = cornerOf[start[v] + j], face = corner - corner % 3;
            for (unsigned k = 0; k < 3; ++k)
                if (mesh->indices[face + k] != v)
                    spokes.Add({mesh->indices[face + k], j});
        }
        std::sort(spokes.Ptr(), spokes.Ptr() + spokes.Count(),
                  [](const Spoke& x, const Spoke& y) { return x.other < y.other; });
        for (unsigned j = 1; j < spokes.Count(); ++j)
            if (spokes[j].other == spokes[j - 1].other)
                parent[root(spokes[j].corner)] = root(spokes[j - 1].corner);
        // The fan of the first corner keeps v; every other fan gets a copy.
        const u32 keep = root(0);
        TFArray<u32, CArrayGrowExact> copyOf{count};
        memset(copyOf.Ptr(), 0xFF, copyOf.Bytes());
        for (unsigned j = 0; j < count; ++j) {
            u32 fan = root(j);
            if (fan == keep)
                continue;
            if (copyOf[fan] == NO_VERTEX)
                copyOf[fan] = CopyVertex(mesh, v);
            mesh->indices[cornerOf[start[v] + j]] = copyOf[fan];
        }
    }
}

// Orders the triangles for a 16-entry FIFO post-transform vertex cache, then the
// vertices by first use. The FIFO ordering takes time linear in the triangles
// also when a vertex is shared by very many of them.
void Optimize(WeldedMesh* mesh) {
    const size_t n = mesh->indices.Count(), v = mesh->vertices.Count();
    meshopt_optimizeVertexCacheFifo(mesh->indices.Ptr(), mesh->indices.Ptr(), n, v, 16);
    TFArray<u32, CArrayGrowExact> remap{unsigned(v)};
    size_t used = meshopt_optimizeVertexFetchRemap(remap.Ptr(), mesh->indices.Ptr(), n, v);
    meshopt_remapIndexBuffer(mesh->indices.Ptr(), mesh->indices.Ptr(), n, remap.Ptr());
    meshopt_remapVertexBuffer(mesh->vertices.Ptr(), mesh->vertices.Ptr(), v, sizeof(ObjVertex), remap.Ptr());
    mesh->vertices.SetCount(unsigned(used));
}

void AddVertex(MeshData* mesh, const ObjVertex& v) {
    mesh->position.Add(v.position);
    mesh->normal.Add(v.normal);
    mesh->texCoord[0].Add(v.texCoord);
}

}  // namespace

void MeshComputeNormals(MeshData* mesh) {
    const unsigned v = mesh->VertexCount();
    mesh->normal.SetCount(v);
    AreaNormals(
        v, mesh->index.Ptr(), mesh->index.Count(), [&](unsigned i) { return mesh->position[i]; },
        [&](unsigned i) -> Coord3f& { return mesh->normal[i]; });
    if (v)
        mesh->fvf |= GR_FVF_NORMAL;
}

MeshData* ObjBuild(const ObjLists& lists, const wchar* name, TFArray<MeshData*>* parts) {
    if (lists.posIndex.Count() < 3)
        return nullptr;
    WeldedMesh welded;
    Weld(lists, &welded);
    UnshareTwins(&welded);
    SplitBowTies(&welded);
    if (!lists.normals.Count())
        AreaNormals(
            welded.vertices.Count(), welded.indices.Ptr(), welded.indices.Count(),
            [&](unsigned i) { return welded.vertices[i].position; },
            [&](unsigned i) -> Coord3f& { return welded.vertices[i].normal; });
    Optimize(&welded);
    if (!parts) {
        if (welded.vertices.Count() > 0x10000) {
            LogWrite(LOG_TYPE_ERROR, "MeshLoadObj - '%S' has %u vertices, more than one mesh holds", name,
                     welded.vertices.Count());
            return nullptr;
        }
        MeshData* mesh = new MeshData;
        mesh->fvf = OBJ_MESH_FVF;
        for (unsigned i = 0; i < welded.vertices.Count(); ++i)
            AddVertex(mesh, welded.vertices[i]);
        mesh->index.SetCount(welded.indices.Count());
        for (unsigned i = 0; i < welded.indices.Count(); ++i)
            mesh->index[i] = u16(welded.indices[i]);
        return mesh;
    }
    // Greedy in face order: a face whose new vertices would overfill the part
    // starts the next one.
    TFArray<u32, CArrayGrowExact> local(welded.vertices.Count());
    memset(local.Ptr(), 0xFF, local.Bytes());
    TFArray<u32> used;  // the welded vertices of the current part
    MeshData* part = nullptr;
    for (unsigned i = 0; i < welded.indices.Count(); i += 3) {
        const u32* face = welded.indices.Ptr() + i;
        unsigned fresh = 0;  // distinct vertices of the face not yet in the part
        for (unsigned k = 0; k < 3; ++k)
            fresh += local[face[k]] == NO_VERTEX && (k < 1 || face[k] != face[0]) && (k < 2 || face[2] != face[1]);
        if (!part || used.Count() + fresh > OBJ_PART_VERTICES) {
            for (unsigned j = 0; j < used.Count(); ++j)
                local[used[j]] = NO_VERTEX;
            used.SetCount(0);
            part = new MeshData;
            part->fvf = OBJ_MESH_FVF;
            parts->Add(part);
        }
        for (unsigned k = 0; k < 3; ++k) {
            u32 vertex = welded.indices[i + k];
            if (local[vertex] == NO_VERTEX) {
                local[vertex] = used.Add(vertex);
                AddVertex(part, welded.vertices[vertex]);
            }
            part->index.Add(u16(local[vertex]));
        }
    }
    return nullptr;
}

MeshData* MeshReadObj(const u8* data, u32 bytes, const wchar* name, TFArray<MeshData*>* parts) {
    ObjLists lists;
    if (!ObjParse(data, bytes, name, &lists))
        return nullptr;
    return ObjBuild(lists, name, parts);
}

MeshData* MeshLoadObj(const wchar* path, TFArray<MeshData*>* parts) {
    HFile file = FileOpen(path, FILE_OPEN_READ | FILE_OPEN_SHARED);
    if (!file)
        return nullptr;
    u32 bytes = 0;
    const void* data = FileLockData(file, &bytes);
    MeshData* mesh = data ? MeshReadObj(static_cast<const u8*>(data), bytes, path, parts) : nullptr;
    if (data)
        FileUnlockData(file, data);
    HandleClose(file);
    return mesh;
}
