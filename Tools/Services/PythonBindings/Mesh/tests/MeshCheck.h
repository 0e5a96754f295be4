// Checks shared by the mesh tests and the mesh file fuzz target.
#pragma once

#include <cstring>

#include "Tools/Services/PythonBindings/Mesh/MeshData.h"

template <class T>
bool MeshArrayEqual(const TFArray<T>& a, const TFArray<T>& b) {
    return a.Count() == b.Count() && (!a.Count() || memcmp(a.Ptr(), b.Ptr(), a.Bytes()) == 0);
}

// Equal counts and bytes in every array, and equal fvf.
inline bool MeshEqual(const MeshData& a, const MeshData& b) {
    bool equal = a.fvf == b.fvf && MeshArrayEqual(a.position, b.position) && MeshArrayEqual(a.color, b.color) &&
                 MeshArrayEqual(a.normal, b.normal) && MeshArrayEqual(a.tangent, b.tangent) &&
                 MeshArrayEqual(a.bitangent, b.bitangent) && MeshArrayEqual(a.pcaBasis, b.pcaBasis) &&
                 MeshArrayEqual(a.index, b.index);
    for (u32 k = 0; equal && k < MESH_TEXCOORD_SETS; ++k)
        equal = MeshArrayEqual(a.texCoord[k], b.texCoord[k]);
    return equal;
}

// The record invariants: each array's count agrees with its fvf bit, sets run
// from set 0, and every index is below the vertex count.
inline bool MeshInvariantsHold(const MeshData& mesh) {
    const unsigned v = mesh.VertexCount();
    auto agrees = [&](unsigned count, u32 bit) { return (mesh.fvf & bit) ? count == v : count == 0; };
    if ((mesh.fvf & ~MESH_FVF_BITS) || (v && !(mesh.fvf & GR_FVF_POSITION)))
        return false;
    if (!agrees(mesh.color.Count(), GR_FVF_DIFFUSE) || !agrees(mesh.normal.Count(), GR_FVF_NORMAL) ||
        !agrees(mesh.tangent.Count(), GR_FVF_TANGENT) || !agrees(mesh.bitangent.Count(), GR_FVF_BITANGENT))
        return false;
    u32 sets = (mesh.fvf & GR_FVF_TEXCOORD_MASK) >> 8;
    if (sets & (sets + 1))
        return false;
    for (u32 k = 0; k < MESH_TEXCOORD_SETS; ++k)
        if (!agrees(mesh.texCoord[k].Count(), GR_FVF_TEXCOORD_0 << k))
            return false;
    for (unsigned i = 0; i < mesh.index.Count(); ++i)
        if (mesh.index[i] >= v)
            return false;
    return true;
}
