#pragma once
// What the mesh files of the D3DX stand-in share beyond the mesh object (D3dx9MeshObject.h):
// the fault injection, the hashing of vertex words and the adjacency and optimisation steps.

#include "Platform/D3dx9/D3dx9Internal.h"
#include "Platform/D3dx9/Mesh/D3dx9MeshObject.h"

#include <cstring>
#include <new>
#include <vector>

namespace Platform {

// The fault injected for an operation (D3DXMESH_FAULT_*), or D3D_OK.
HRESULT D3dxMeshFault(DWORD operation);

// One step of the hash the mesh operations key their tables with.
inline uint32_t D3dxHashWord(uint32_t hash, uint32_t word) {
    hash = (hash ^ word) * 16777619u;
    return hash ^ hash >> 15;
}

// (*first)[i] becomes the first of items 0 to i that equal(_, i) accepts, through an
// open-addressing table kept at most half full by the distinct items (it doubles as they
// come, so that a table of few distinct items stays in cache). hash(i, &h) gives item i's
// hash, or false for an item that equals nothing (one holding a NaN).
template <class Hash, class Equal>
void D3dxFirstEqual(uint32_t count, D3dxTemp<uint32_t>* first, Hash hash, Equal equal) {
    struct Cell {
        uint32_t item;  // UNUSED32: empty
        uint32_t hash;  // compared first, so that most probes do not touch the items
    };
    D3dxTemp<Cell> table(1024, Cell{UNUSED32, 0}), grown;
    size_t stored = 0;
    first->resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        D3dxMeshLook(i);
        (*first)[i] = i;
        uint32_t h;
        if (!hash(i, &h))
            continue;
        size_t mask = table.size() - 1, at = h & mask;
        while (table[at].item != UNUSED32 && (table[at].hash != h || !equal(table[at].item, i)))
            at = (at + 1) & mask;
        if (table[at].item != UNUSED32) {
            (*first)[i] = table[at].item;
            continue;
        }
        table[at] = {i, h};
        if (++stored * 2 <= table.size())
            continue;
        grown.assign(table.size() * 2, Cell{UNUSED32, 0});
        mask = grown.size() - 1;
        for (const Cell& cell : table)
            if (cell.item != UNUSED32) {
                at = cell.hash & mask;
                while (grown[at].item != UNUSED32)
                    at = (at + 1) & mask;
                grown[at] = cell;
            }
        table.swap(grown);
    }
}

// The hash of a float as D3dxFirstEqual's items compare it: -0 as +0; false for a NaN.
inline bool D3dxHashFloat(uint32_t* hash, uint32_t bits) {
    if ((bits & 0x7FFFFFFFu) > 0x7F800000u)
        return false;
    *hash = D3dxHashWord(*hash, bits == 0x80000000u ? 0u : bits);
    return true;
}

// Gives a vector's storage back (assigning {} keeps it).
template <class T, class Allocator>
void D3dxFreeVector(std::vector<T, Allocator>* vector) {
    std::vector<T, Allocator>().swap(*vector);
}

// Checks an adjacency array of `faces` faces: every entry a face number or UNUSED32.
bool D3dxAdjacencyValid(const DWORD* adjacency, DWORD faces);

// Area-weighted vertex normals and the cache order live in their own files; these are
// what Optimize and D3DXComputeTangentFrameEx call.
HRESULT D3dxMeshOptimize(const CD3dxMesh& source, DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut,
                         CD3dxMesh** result);

}  // namespace Platform
