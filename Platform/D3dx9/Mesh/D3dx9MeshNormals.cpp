// Vertex normals of the tangent frame computation.
#include "Platform/D3dx9/Mesh/D3dx9MeshInternal.h"

#include <cmath>

namespace Platform {

namespace {

// Rebuilds a mesh's vertex normals from its triangles and writes them into the same mesh. After
// the argument checks, one pass over the faces adds each face's cross product to a sum for each of
// its three corners, and a second pass scales the sums to unit length and stores them. Both passes
// run inside D3dxMeshRun, so a refused allocation or a stop comes back as an error code.
constexpr DWORD NORMAL_OPTIONS =
    D3DXTANGENT_CALCULATE_NORMALS | D3DXTANGENT_GENERATE_IN_PLACE | D3DXTANGENT_WEIGHT_BY_AREA;

}  // namespace

HRESULT D3DXComputeTangentFrameEx(ID3DXMesh* meshIn, DWORD, DWORD, DWORD uPartialOutSemantic, DWORD,
                                  DWORD vPartialOutSemantic, DWORD, DWORD normalOutSemantic, DWORD normalOutIndex,
                                  DWORD options, const DWORD*, float, float, float) {
    if (!meshIn || normalOutSemantic != D3DDECLUSAGE_NORMAL)
        return D3DERR_INVALIDCALL;
    // The options must match exactly: a missing or an extra flag gives E_NOTIMPL.
    if (options != NORMAL_OPTIONS || uPartialOutSemantic != D3DX_DEFAULT || vPartialOutSemantic != D3DX_DEFAULT)
        return E_NOTIMPL;
    CD3dxMesh* mesh = D3dxMesh(meshIn);
    const int position = mesh->Layout().position;
    const int normal = mesh->Layout().Float3Offset(D3DDECLUSAGE_NORMAL, normalOutIndex);
    if (position < 0 || normal < 0)
        return D3DERR_INVALIDCALL;
    if (HRESULT fault = D3dxMeshFault(D3DXMESH_FAULT_NORMALS); FAILED(fault))
        return fault;
    return D3dxMeshRun([&] {
        D3dxTemp<uint32_t> storage;
        const uint32_t* indices = nullptr;
        if (HRESULT result = mesh->ViewIndices(&storage, &indices); FAILED(result))
            return result;
        // Sums of the faces' unnormalised normals, whose length is twice the face's area.
        D3dxTemp<float> sum(size_t(mesh->Vertices()) * 3, 0.0f);
        for (size_t i = 0; i < size_t(mesh->Faces()) * 3; i += 3) {
            D3dxMeshLook(i / 3);
            float a[3], b[3], c[3];
            mesh->ReadFloat3(indices[i], position, a);
            mesh->ReadFloat3(indices[i + 1], position, b);
            mesh->ReadFloat3(indices[i + 2], position, c);
            // With a = (0,0,0), b = (2,0,0) and c = (0,2,0) the cross product is (0,0,4), for a
            // triangle of area 2. Adding it unscaled is what makes larger faces weigh more.
            const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const float cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                    e1[0] * e2[1] - e1[1] * e2[0]};
            for (unsigned k = 0; k < 3; ++k)
                for (unsigned j = 0; j < 3; ++j)
                    sum[3 * size_t(indices[i + k]) + j] += cross[j];
        }
        for (uint32_t v = 0; v < mesh->Vertices(); ++v) {
            D3dxMeshLook(v);
            float* n = &sum[3 * size_t(v)];
            const float length = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // The sum stays zero for a vertex that no face uses or whose faces have no area.
            // Dividing would give NaNs, so such a vertex gets a zero normal.
            if (length != 0.0f) {
                const float inverse = 1.0f / length;
                n[0] *= inverse;
                n[1] *= inverse;
                n[2] *= inverse;
            }
            memcpy(mesh->Vertex(v) + normal, n, 12);
        }
        return D3D_OK;
    });
}

}  // namespace Platform
