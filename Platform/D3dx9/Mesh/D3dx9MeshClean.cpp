// The weld and the clean: vertices that are equal become one, bow-tie vertices and the
// vertices a face shares with its back become several.
#include "Platform/D3dx9/Mesh/D3dx9MeshInternal.h"

#include <algorithm>
#include <tuple>

namespace Platform {

namespace {

bool ZeroTolerances(const D3DXWELDEPSILONS* epsilons) {
    if (!epsilons)
        return false;
    const float* value = &epsilons->Position;
    for (unsigned i = 0; i < sizeof(*epsilons) / sizeof(float); ++i)
        if (value[i] != 0.0f)
            return false;
    return true;
}

// The vertices of a cleaned mesh: indices into the input mesh's vertices, the input's own
// first, copies appended.
using VertexSources = D3dxTemp<uint32_t>;

uint32_t CopyVertex(VertexSources* sources, uint32_t v) {
    sources->push_back((*sources)[v]);
    return uint32_t(sources->size() - 1);
}

// The corners of a face in a form that two faces on the same vertices share: the lowest
// first, then the other two in increasing order; `even` when that keeps the orientation.
struct CornerSet {
    uint32_t sorted[3];
    bool even;

    explicit CornerSet(const uint32_t* c) {
        const uint32_t low = std::min({c[0], c[1], c[2]});
        const unsigned r = c[0] == low ? 0 : c[1] == low ? 1 : 2;
        const uint32_t b = c[(r + 1) % 3], d = c[(r + 2) % 3];
        sorted[0] = low;
        sorted[1] = std::min(b, d);
        sorted[2] = std::max(b, d);
        even = b < d;
    }
    bool SameCorners(const CornerSet& o) const {
        return sorted[0] == o.sorted[0] && sorted[1] == o.sorted[1] && sorted[2] == o.sorted[2];
    }
    bool operator<(const CornerSet& o) const {
        return std::tie(sorted[0], sorted[1], sorted[2]) < std::tie(o.sorted[0], o.sorted[1], o.sorted[2]);
    }
    bool Degenerate() const { return sorted[0] == sorted[1] || sorted[1] == sorted[2]; }
    // A face on the same three vertices, turned the other way.
    bool BackOf(const CornerSet& o) const { return SameCorners(o) && !Degenerate() && even != o.even; }
};

// A face whose corners are an earlier face's in reverse order (its back) gets vertices of
// its own, shared with the other backs, so the two sides' normals do not cancel.
void UnshareBackFaces(D3dxTemp<uint32_t>* indices, VertexSources* sources) {
    struct Key {
        CornerSet corners;
        uint32_t face;
    };
    const size_t faces = indices->size() / 3;
    D3dxTemp<Key> keys;
    keys.reserve(faces);
    for (size_t f = 0; f < faces; ++f) {
        D3dxMeshLook(f);
        keys.push_back({CornerSet(indices->data() + 3 * f), uint32_t(f)});
    }
    size_t compared = 0;  // the sort's comparisons are its items
    std::sort(keys.begin(), keys.end(), [&](const Key& x, const Key& y) {
        D3dxMeshLook(++compared);
        return x.corners < y.corners || (x.corners.SameCorners(y.corners) && x.face < y.face);
    });
    D3dxTemp<uint32_t> copyOf(sources->size(), UNUSED32);
    size_t first = 0;  // the first face of the run of faces on the same corners
    for (size_t i = 1; i < faces; ++i) {
        D3dxMeshLook(i);
        const Key& k = keys[i];
        if (!keys[first].corners.SameCorners(k.corners))
            first = i;
        if (first == i || !k.corners.BackOf(keys[first].corners))
            continue;
        uint32_t* c = indices->data() + 3 * size_t(k.face);
        for (unsigned j = 0; j < 3; ++j) {
            if (copyOf[c[j]] == UNUSED32)
                copyOf[c[j]] = CopyVertex(sources, c[j]);
            c[j] = copyOf[c[j]];
        }
    }
}

// A vertex whose faces form several fans joined only at it (a bow-tie) becomes one vertex
// per fan. Two faces at a vertex are in one fan when they share another vertex.
void SplitBowTies(D3dxTemp<uint32_t>* indices, VertexSources* sources) {
    const size_t vertices = sources->size(), corners = indices->size();
    uint32_t* index = indices->data();
    // The corners of each vertex, grouped by vertex.
    D3dxTemp<uint32_t> start(vertices + 1, 0);
    for (size_t i = 0; i < corners; ++i) {
        D3dxMeshLook(i);
        ++start[index[i] + 1];
    }
    for (size_t v = 0; v < vertices; ++v)
        start[v + 1] += start[v];
    D3dxTemp<uint32_t> cornerOf(corners), fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < corners; ++i)
        cornerOf[fill[index[i]]++] = uint32_t(i);
    struct Spoke {
        uint32_t other;   // a neighbour across an edge of the corner's face
        uint32_t corner;  // position in the vertex's corner group
    };
    D3dxTemp<Spoke> spokes;
    D3dxTemp<uint32_t> parent, copyOf;
    auto root = [&](uint32_t x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    for (size_t v = 0; v < vertices; ++v) {
        D3dxMeshLook(v);
        const uint32_t count = start[v + 1] - start[v];
        if (count < 2)
            continue;
        spokes.clear();
        parent.resize(count);
        for (uint32_t j = 0; j < count; ++j) {
            parent[j] = j;
            const uint32_t corner = cornerOf[start[v] + j], face = corner - corner % 3;
            for (unsigned k = 0; k < 3; ++k)
                if (index[face + k] != v)
                    spokes.push_back({index[face + k], j});
        }
        std::sort(spokes.begin(), spokes.end(), [](const Spoke& x, const Spoke& y) { return x.other < y.other; });
        for (size_t j = 1; j < spokes.size(); ++j)
            if (spokes[j].other == spokes[j - 1].other)
                parent[root(spokes[j].corner)] = root(spokes[j - 1].corner);
        // The fan of the first corner keeps v; every other fan gets a copy.
        const uint32_t keep = root(0);
        copyOf.assign(count, UNUSED32);
        for (uint32_t j = 0; j < count; ++j) {
            const uint32_t fan = root(j);
            if (fan == keep)
                continue;
            if (copyOf[fan] == UNUSED32)
                copyOf[fan] = CopyVertex(sources, uint32_t(v));
            index[cornerOf[start[v] + j]] = copyOf[fan];
        }
    }
}

}  // namespace

HRESULT D3DXWeldVertices(ID3DXMesh* meshIn, DWORD flags, const D3DXWELDEPSILONS* epsilons, const DWORD* adjacencyIn,
                         DWORD* adjacencyOut) {
    if (!meshIn || (flags & ~DWORD(D3DXWELDEPSILONS_WELDPARTIALMATCHES)))
        return D3DERR_INVALIDCALL;
    if (!ZeroTolerances(epsilons))
        return E_NOTIMPL;
    CD3dxMesh* mesh = D3dxMesh(meshIn);
    const DWORD faces = mesh->GetNumFaces();
    if (adjacencyIn && !D3dxAdjacencyValid(adjacencyIn, faces))
        return D3DERR_INVALIDCALL;
    if (HRESULT fault = D3dxMeshFault(D3DXMESH_FAULT_WELD); FAILED(fault))
        return fault;
    return D3dxMeshRun([&] {
        D3dxTemp<uint32_t> indices;
        if (HRESULT result = mesh->ReadIndices(&indices); FAILED(result))
            return result;
        const D3dxVertexLayout& layout = mesh->Layout();
        auto word = [&](uint32_t v, uint16_t w) {
            uint32_t bits;
            memcpy(&bits, mesh->Vertex(v) + 4 * w, 4);
            return bits;
        };
        // Four independent lanes, so that the words of one vertex hash in parallel.
        auto hash = [&](uint32_t v, uint32_t* h) {
            uint32_t lane[4] = {2166136261u, 0x9E3779B9u, 0x85EBCA6Bu, 0xC2B2AE35u};
            unsigned n = 0;
            for (uint16_t w : layout.floatWords)
                if (!D3dxHashFloat(&lane[n++ & 3], word(v, w)))
                    return false;
            for (uint16_t w : layout.rawWords) {
                uint32_t& l = lane[n++ & 3];
                l = D3dxHashWord(l, word(v, w));
            }
            *h = D3dxHashWord(D3dxHashWord(D3dxHashWord(lane[0], lane[1]), lane[2]), lane[3]);
            return true;
        };
        auto equal = [&](uint32_t a, uint32_t b) {
            for (uint16_t w : layout.floatWords) {
                float x, y;
                memcpy(&x, mesh->Vertex(a) + 4 * w, 4);
                memcpy(&y, mesh->Vertex(b) + 4 * w, 4);
                if (!(x == y))
                    return false;
            }
            for (uint16_t w : layout.rawWords)
                if (word(a, w) != word(b, w))
                    return false;
            return true;
        };
        const uint32_t vertices = mesh->GetNumVertices();
        D3dxTemp<uint32_t> first;
        D3dxFirstEqual(vertices, &first, hash, equal);
        // The first of equal vertices stays, moved down over the ones welded away.
        D3dxTemp<uint32_t> number(vertices);
        uint32_t kept = 0;
        for (uint32_t v = 0; v < vertices; ++v) {
            if (first[v] != v) {
                number[v] = number[first[v]];
                continue;
            }
            if (kept != v)
                memcpy(mesh->Vertex(kept), mesh->Vertex(v), layout.stride);
            number[v] = kept++;
        }
        for (uint32_t& index : indices)
            index = number[index];
        mesh->WriteIndices(indices.data());
        mesh->ShrinkVertices(kept);
        mesh->Table().clear();
        if (!adjacencyOut)
            return D3D_OK;
        if (!adjacencyIn)
            return mesh->GenerateAdjacency(0.0f, adjacencyOut);
        memmove(adjacencyOut, adjacencyIn, size_t(faces) * 3 * sizeof(DWORD));
        return D3D_OK;
    });
}

HRESULT D3DXCleanMesh(DWORD cleanType, ID3DXMesh* meshIn, const DWORD* adjacencyIn, ID3DXMesh** meshOut,
                      DWORD* adjacencyOut) {
    if (!meshIn || !meshOut || !adjacencyIn || (cleanType & ~DWORD(D3DXCLEAN_SIMPLIFICATION)))
        return D3DERR_INVALIDCALL;
    CD3dxMesh* mesh = D3dxMesh(meshIn);
    const DWORD faces = mesh->GetNumFaces();
    if (!D3dxAdjacencyValid(adjacencyIn, faces))
        return D3DERR_INVALIDCALL;
    if (HRESULT fault = D3dxMeshFault(D3DXMESH_FAULT_CLEAN); FAILED(fault))
        return fault;
    return D3dxMeshRun([&] {
        D3dxTemp<uint32_t> storage, indices;
        const uint32_t* before = nullptr;
        if (HRESULT result = mesh->ViewIndices(&storage, &before); FAILED(result))
            return result;
        indices.assign(before, before + size_t(faces) * 3);
        VertexSources sources(mesh->GetNumVertices());
        for (uint32_t v = 0; v < sources.size(); ++v)
            sources[v] = v;
        if (cleanType & D3DXCLEAN_BACKFACING)
            UnshareBackFaces(&indices, &sources);
        if (cleanType & D3DXCLEAN_BOWTIES)
            SplitBowTies(&indices, &sources);
        if (sources.size() > UNUSED32)
            return E_OUTOFMEMORY;
        // The edges between a face and its back, which the clean cuts.
        D3dxTemp<uint32_t> separated;
        if (adjacencyOut && (cleanType & D3DXCLEAN_BACKFACING))
            for (size_t slot = 0; slot < size_t(faces) * 3; ++slot) {
                D3dxMeshLook(slot);
                const DWORD other = adjacencyIn[slot];
                if (other != UNUSED32 && CornerSet(&before[slot - slot % 3]).BackOf(CornerSet(&before[3 * size_t(other)])))
                    separated.push_back(uint32_t(slot));
            }
        D3dxFreeVector(&storage);
        CD3dxMesh* cleaned = nullptr;
        if (HRESULT result = mesh->CreateLike(faces, DWORD(sources.size()), &cleaned); FAILED(result))
            return result;
        const DWORD stride = mesh->GetNumBytesPerVertex();
        for (uint32_t v = 0; v < sources.size(); ++v)
            memcpy(cleaned->Vertex(v), mesh->Vertex(sources[v]), stride);
        cleaned->WriteIndices(indices.data());
        memcpy(cleaned->Attributes(), mesh->Attributes(), size_t(faces) * sizeof(DWORD));
        if (adjacencyOut) {
            // A face and its back no longer share vertices, so no longer an edge.
            if (adjacencyOut != adjacencyIn)
                memcpy(adjacencyOut, adjacencyIn, size_t(faces) * 3 * sizeof(DWORD));
            for (uint32_t slot : separated)
                adjacencyOut[slot] = UNUSED32;
        }
        *meshOut = cleaned;
        return D3D_OK;
    });
}

}  // namespace Platform
