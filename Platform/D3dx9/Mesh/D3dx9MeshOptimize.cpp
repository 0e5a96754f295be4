// Optimisation (compact, attribute sort, vertex-cache order) and the split into parts.
#include "Platform/D3dx9/Mesh/D3dx9MeshInternal.h"

#include <meshoptimizer.h>

#include <algorithm>

namespace Platform {

namespace {

// Reorders a mesh's faces and vertices into a new mesh, and cuts a mesh into parts under a vertex
// limit. Optimize checks its arguments and runs D3dxMeshOptimize, which works out face order and
// vertex numbers in plain arrays, range by range, and creates the result only once they are
// complete. The cache optimiser returns indices without saying which face went where, so
// MatchTriangles recovers that by sorting, and attributes and adjacency can follow their faces.
// Optimising and splitting both number vertices by first use, through a table put back to UNUSED32
// after each range or part.
constexpr DWORD OPTIMIZE_FLAGS =
    D3DXMESHOPT_DEVICEINDEPENDENT | D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE;
constexpr unsigned OPTIMIZE_CACHE_SIZE = 16;

// The corner of a triangle that its lexicographically smallest rotation starts with.
uint8_t TurnOf(const uint32_t* c) {
    // For (5,2,7) the rotation from corner 1, (2,7,5), is smallest, so the answer is 1. Rotation
    // keeps the winding, so a mirrored triangle does not compare equal. Repeated corners work too:
    // (4,4,1) gives 2, and three equal corners give 0.
    uint8_t turn = 0;
    for (uint8_t r = 1; r < 3; ++r)
        for (uint32_t i = 0; i < 3; ++i)
            if (c[(r + i) % 3] != c[(turn + i) % 3]) {
                if (c[(r + i) % 3] < c[(turn + i) % 3])
                    turn = r;
                // The first differing corner decides between two rotations; later ones must not
                // overrule it.
                break;
            }
    return turn;
}

// The triangles of `corners` in the order of their smallest rotations, equal ones by number.
// Numbers and turns take 5 bytes a triangle, where keys of the turned corners would take 20.
void SortTurned(const uint32_t* corners, uint32_t count, D3dxTemp<uint32_t>* sorted, D3dxTemp<uint8_t>* turn) {
    turn->resize(count);
    sorted->resize(count);
    for (uint32_t t = 0; t < count; ++t) {
        D3dxMeshLook(t);
        (*turn)[t] = TurnOf(corners + 3 * size_t(t));
        (*sorted)[t] = t;
    }
    const uint8_t* turns = turn->data();
    size_t compared = 0;  // the sort's comparisons are its items
    std::sort(sorted->begin(), sorted->end(), [&](uint32_t x, uint32_t y) {
        // std::sort may copy its comparator; the count is captured by reference, so the copies
        // share it.
        D3dxMeshLook(++compared);
        const uint32_t *a = corners + 3 * size_t(x), *b = corners + 3 * size_t(y);
        const unsigned p = turns[x], q = turns[y];
        for (unsigned i = 0; i < 3; ++i)
            if (a[(p + i) % 3] != b[(q + i) % 3])
                return a[(p + i) % 3] < b[(q + i) % 3];
        // The tie-break gives duplicate triangles a fixed order, so that the sorted lists of
        // MatchTriangles pair them one to one.
        return x < y;
    });
}

// Which input triangle each triangle of `after` (a reordering of `before`, each triangle
// perhaps turned) is, and by how many corners it turned: after's corner j is before's
// corner (j + shift) % 3.
void MatchTriangles(const uint32_t* before, const uint32_t* after, uint32_t count, D3dxTemp<uint32_t>* source,
                    D3dxTemp<uint8_t>* shift) {
    // Both arrays must hold the same triangles in the same vertex numbering. Sorted by smallest
    // rotation they then agree place by place, and a[i] and b[i] name the same triangle.
    D3dxTemp<uint32_t> a, b;
    D3dxTemp<uint8_t> turnA, turnB;
    SortTurned(before, count, &a, &turnA);
    SortTurned(after, count, &b, &turnB);
    source->resize(count);
    shift->resize(count);
    // Both turns point at the same vertex, so their difference is the shift; the 3 keeps it from
    // going negative. Before (5,2,7) has turn 1 and after (7,5,2) has turn 2, giving (1 + 3 - 2) %
    // 3 = 2: after's corner 0 is before's corner 2, the 7.
    for (uint32_t i = 0; i < count; ++i) {
        (*source)[b[i]] = a[i];
        (*shift)[b[i]] = uint8_t((turnA[a[i]] + 3 - turnB[b[i]]) % 3);
    }
}

}  // namespace

// Must run inside D3dxMeshRun, as allocations and the stop test throw. The entries of adjacencyIn
// are used as array indices, so the caller checks them first. *result is written only on success.
HRESULT D3dxMeshOptimize(const CD3dxMesh& source, DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut,
                         CD3dxMesh** result) {
    const DWORD faces = source.Faces();
    const uint32_t vertices = source.Vertices();
    D3dxTemp<uint32_t> storage;
    const uint32_t* indices = nullptr;
    if (HRESULT status = source.ViewIndices(&storage, &indices); FAILED(status))
        return status;
    // Cache ordering implies the attribute sort, because it works within one attribute's range.
    // Compacting alone keeps the faces in their input order.
    const bool sort = flags & (D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE);
    const DWORD* attributes = source.Attributes();
    // order[i]: the input face that becomes face i; shift[i]: its turn (see MatchTriangles).
    D3dxTemp<uint32_t> order(faces);
    D3dxTemp<uint8_t> shift(faces, 0);
    for (uint32_t f = 0; f < faces; ++f)
        order[f] = f;
    // Stable, so faces of equal attribute keep their input order: attributes {2,0,2,1} give the
    // order {1,3,0,2}.
    if (sort)
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t x, uint32_t y) { return attributes[x] < attributes[y]; });
    // Range by range, in the range's own part of the output indices: the corners, numbered
    // by first use, put in cache order, then numbered again.
    D3dxTemp<uint32_t> localOf(vertices, UNUSED32), used, cached, matched, rangeOrder;
    D3dxTemp<uint32_t> vertexSource, outIndices(size_t(faces) * 3);
    D3dxTemp<uint8_t> turns;
    std::vector<D3DXATTRIBUTERANGE> table;
    for (uint32_t start = 0; start < faces;) {
        uint32_t end = start + 1;
        // In that example the ranges are [0,1), [1,2) and [2,4).
        while (sort && end < faces && attributes[order[end]] == attributes[order[start]])
            ++end;
        if (!sort)
            end = faces;
        const uint32_t n = end - start;
        uint32_t* corners = &outIndices[3 * size_t(start)];
        // Expects global numbers in corners and UNUSED32 throughout localOf. Corners 9,4,7, 4,9,2
        // become 0,1,2, 1,0,3 with used = {9,4,7,2}, so used turns a local number back into a
        // global one. Only the entries touched are reset, which keeps many small ranges from each
        // costing a pass over all vertices.
        auto number = [&] {  // global vertex numbers to local in place, by first use
            used.clear();
            for (size_t i = 0; i < size_t(n) * 3; ++i) {
                D3dxMeshLook(i);
                uint32_t& l = localOf[corners[i]];
                if (l == UNUSED32) {
                    l = uint32_t(used.size());
                    used.push_back(corners[i]);
                }
                corners[i] = l;
            }
            for (uint32_t v : used)
                localOf[v] = UNUSED32;
        };
        for (uint32_t i = 0; i < n; ++i) {
            D3dxMeshLook(i);
            memcpy(&corners[3 * size_t(i)], &indices[3 * size_t(order[start + i])], 12);
        }
        if (flags & D3DXMESHOPT_VERTEXCACHE) {
            // The optimiser needs indices below the vertex count it is given; local numbers make
            // that count the range's own.
            number();
            cached.resize(size_t(n) * 3);
            meshopt_optimizeVertexCacheFifo(cached.data(), corners, cached.size(), used.size(), OPTIMIZE_CACHE_SIZE);
            // Has to come before the loop below overwrites corners, which still hold the triangles
            // in their old order.
            MatchTriangles(corners, cached.data(), n, &matched, &turns);
            // A copy, because order is rewritten in place while its old entries are still being
            // read.
            rangeOrder.assign(order.begin() + start, order.begin() + end);
            for (uint32_t i = 0; i < n; ++i) {
                D3dxMeshLook(i);
                order[start + i] = rangeOrder[matched[i]];
                shift[start + i] = turns[i];
                for (unsigned j = 0; j < 3; ++j)
                    corners[3 * size_t(i) + j] = used[cached[3 * size_t(i) + j]];
            }
        }
        // Numbers the final face order, so that the new vertices lie in the order the faces first
        // use them.
        number();
        const uint32_t base = uint32_t(vertexSource.size());
        // A vertex shared by several ranges is counted once in each, so the total can exceed the
        // source's count. The test keeps every new number below UNUSED32.
        if (vertexSource.size() + used.size() > UNUSED32)
            return E_OUTOFMEMORY;
        // Each range gets its own run of vertices, shared ones being duplicated. If the first
        // range uses 4 vertices, the second has base 4 and its local 0 becomes 4.
        vertexSource.insert(vertexSource.end(), used.begin(), used.end());
        for (size_t i = 0; i < size_t(n) * 3; ++i)
            corners[i] += base;
        table.push_back({attributes[order[start]], start, n, base, uint32_t(used.size())});
        start = end;
    }
    // The working arrays go before the new mesh is made.
    for (D3dxTemp<uint32_t>* vector : {&localOf, &used, &cached, &matched, &rangeOrder})
        D3dxFreeVector(vector);
    D3dxFreeVector(&turns);
    CD3dxMesh* optimized = nullptr;
    if (HRESULT status = source.CreateLike(faces, DWORD(vertexSource.size()), &optimized); FAILED(status))
        return status;
    const DWORD stride = source.Layout().stride;
    for (uint32_t v = 0; v < vertexSource.size(); ++v)
        memcpy(optimized->Vertex(v), source.Vertex(vertexSource[v]), stride);
    D3dxFreeVector(&vertexSource);
    optimized->WriteIndices(outIndices.data());
    for (uint32_t f = 0; f < faces; ++f)
        optimized->Attributes()[f] = attributes[order[f]];
    // Without sorting, the single range may mix attributes, so its entry would not describe the
    // mesh and is dropped.
    if (sort)
        optimized->Table() = std::move(table);
    if (adjacencyOut && !adjacencyIn) {
        HRESULT status = optimized->GenerateAdjacency(0.0f, adjacencyOut);
        if (FAILED(status)) {
            optimized->Release();
            return status;
        }
    } else if (adjacencyOut) {
        // The inverse of order: {1,3,0,2} gives {2,0,3,1}, so input face 0 is now face 2.
        D3dxTemp<uint32_t> newFace(faces);
        for (uint32_t f = 0; f < faces; ++f)
            newFace[order[f]] = f;
        // Carried through the output indices' array, as adjacencyOut may be adjacencyIn.
        D3dxTemp<uint32_t>& carried = outIndices;
        for (uint32_t f = 0; f < faces; ++f)
            for (unsigned k = 0; k < 3; ++k) {
                // Adjacency entries turn with the corners: at shift 2, entry 0 of the new face
                // comes from entry 2 of the old one. The neighbour found there is then renamed to
                // its new face number.
                const DWORD other = adjacencyIn[3 * size_t(order[f]) + (k + shift[f]) % 3];
                carried[3 * size_t(f) + k] = other == UNUSED32 ? UNUSED32 : newFace[other];
            }
        memcpy(adjacencyOut, carried.data(), carried.size() * sizeof(DWORD));
    }
    *result = optimized;
    return D3D_OK;
}

// D3DXMESHOPT_DEVICEINDEPENDENT alone is refused, as at least one of the other three flags has to
// ask for work. *mesh is left untouched on failure.
HRESULT CD3dxMesh::Optimize(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, ID3DXMesh** mesh) {
    if (!mesh || (flags & ~OPTIMIZE_FLAGS) ||
        !(flags & (D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE)) ||
        (adjacencyIn && !D3dxAdjacencyValid(adjacencyIn, m_faces)))
        return D3DERR_INVALIDCALL;
    if (HRESULT fault = D3dxMeshFault(D3DXMESH_FAULT_OPTIMIZE); FAILED(fault))
        return fault;
    return D3dxMeshRun([&] {
        CD3dxMesh* optimized = nullptr;
        HRESULT result = D3dxMeshOptimize(*this, flags, adjacencyIn, adjacencyOut, &optimized);
        if (SUCCEEDED(result))
            *mesh = optimized;
        return result;
    });
}

// ---- Split -------------------------------------------------------------------------------------

namespace {

// The parts handed out by D3DXSplitMesh: an array of mesh pointers.
class CD3dxMeshArray final : public TD3dxObject<ID3DXBuffer> {
public:
    // Destroying the array does not release these meshes: once handed out, each part has to be
    // released by itself. The pointer from GetBufferPointer is into this vector and lasts only as
    // long as the array object.
    std::vector<ID3DXMesh*> meshes;

    void* GetBufferPointer() override { return meshes.data(); }
    DWORD GetBufferSize() override { return DWORD(meshes.size() * sizeof(ID3DXMesh*)); }

    // Releases the parts too: for a split that fails half way.
    void Abandon() {
        for (ID3DXMesh* mesh : meshes)
            mesh->Release();
        Release();
    }

private:
    ~CD3dxMeshArray() override = default;
};

}  // namespace

// Goes through the faces in their given order and closes a part when the next face would take it
// over maxVertices. A limit of at least 3 means that any face fits an empty part, so no part is
// closed empty inside the loop.
HRESULT D3DXSplitMesh(ID3DXMesh* meshIn, const DWORD*, DWORD maxVertices, DWORD options, DWORD* count,
                      ID3DXBuffer** meshes) {
    if (!meshIn || !count || !meshes || maxVertices < 3)
        return D3DERR_INVALIDCALL;
    if (HRESULT fault = D3dxMeshFault(D3DXMESH_FAULT_SPLIT); FAILED(fault))
        return fault;
    CD3dxMesh* mesh = D3dxMesh(meshIn);
    return D3dxMeshRun([&] {
        D3dxTemp<uint32_t> storage;
        const uint32_t* indices = nullptr;
        if (HRESULT result = mesh->ViewIndices(&storage, &indices); FAILED(result))
            return result;
        const DWORD faces = mesh->GetNumFaces(), stride = mesh->GetNumBytesPerVertex();
        CD3dxMeshArray* parts = new CD3dxMeshArray;
        D3dxTemp<uint32_t> localOf(mesh->GetNumVertices(), UNUSED32), used, partIndices;
        uint32_t first = 0;  // the current part's first face
        // The part of faces [first, end) over the vertices in `used`.
        auto finish = [&](uint32_t end) {
            CD3dxMesh* part = nullptr;
            HRESULT result = CD3dxMesh::Create(end - first, DWORD(used.size()), options, mesh->Layout(), &part);
            if (FAILED(result))
                return result;
            parts->meshes.push_back(part);
            // Copying a vertex also clears its localOf entry, so the next part starts with none. A
            // vertex used on both sides of a cut is copied into both parts.
            for (uint32_t v = 0; v < used.size(); ++v) {
                memcpy(part->Vertex(v), mesh->Vertex(used[v]), stride);
                localOf[used[v]] = UNUSED32;
            }
            part->WriteIndices(partIndices.data());
            // A part is an unbroken run of input faces, so its attributes copy as one block.
            memcpy(part->Attributes(), mesh->Attributes() + first, size_t(end - first) * sizeof(DWORD));
            used.clear();
            partIndices.clear();
            first = end;
            return D3D_OK;
        };
        try {
            for (uint32_t f = 0; f < faces; ++f) {
                const uint32_t* face = &indices[3 * size_t(f)];
                unsigned fresh = 0;  // distinct vertices of the face not yet in the part
                // A repeated corner must count once: for face (8,8,3), with neither vertex in the
                // part, fresh is 2.
                for (unsigned k = 0; k < 3; ++k)
                    fresh += localOf[face[k]] == UNUSED32 && (k < 1 || face[k] != face[0]) &&
                             (k < 2 || face[2] != face[1]);
                // With a limit of 4 and 3 vertices in use, a face bringing 1 new vertex still
                // fits, and one bringing 2 starts a new part. finish clears localOf, so the loop
                // below then numbers all of this face's corners afresh.
                if (used.size() + fresh > maxVertices)
                    if (HRESULT result = finish(f); FAILED(result)) {
                        parts->Abandon();
                        return result;
                    }
                for (unsigned k = 0; k < 3; ++k) {
                    if (localOf[face[k]] == UNUSED32) {
                        localOf[face[k]] = uint32_t(used.size());
                        used.push_back(face[k]);
                    }
                    partIndices.push_back(localOf[face[k]]);
                }
            }
            // The loop closes a part only when a further face does not fit, so the last one is
            // still open here.
            if (HRESULT result = finish(faces); FAILED(result)) {
                parts->Abandon();
                return result;
            }
        } catch (...) {
            // Releases the parts made so far, then passes the exception on to D3dxMeshRun, which
            // turns a refused allocation into E_OUTOFMEMORY.
            parts->Abandon();
            throw;
        }
        *count = DWORD(parts->meshes.size());
        *meshes = parts;
        return D3D_OK;
    });
}

}  // namespace Platform
