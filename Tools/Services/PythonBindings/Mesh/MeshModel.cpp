/*
 * Turns a mesh's separate arrays into the interleaved vertices the graphics layer takes.
 * MeshWriteVertices packs them for both a new model and a dynaset update, while MeshFindTrisInBox
 * hands over the positions as they are, in a geoset that lives for one query. The arrays named by
 * the format must hold an entry for every vertex, as they are read by vertex number.
 */
#include "Tools/Services/PythonBindings/Mesh/MeshModel.h"

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrGeosetQuery.h"
#include "Engine/Gr/GrModel.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/Mesh/MeshGeometry.h"

namespace {

// Appends bytes of value at *out.
template <class T>
void Put(u8** out, const T& value) {
    // Copied as bytes, so the output position needs no alignment for T.
    MemCopy(*out, &value, sizeof(T));
    *out += sizeof(T);
}

}  // namespace

void MeshWriteVertices(const MeshData& mesh, u32 fvf, u8* vertices) {
    const u32 stride = GrFvfGetStride(fvf);
    const unsigned sets = MeshTexCoordRun(fvf);
    for (unsigned i = 0; i < mesh.VertexCount(); ++i) {
        u8* out = vertices + size_t(i) * stride;
        // Marks where the next vertex starts; the members written below must fit within the
        // stride.
        u8* const end = out + stride;
        // The order of these writes is the vertex layout: position, normal, colour, tangent,
        // bitangent, texture sets.
        Put(&out, mesh.position[i]);
        if (fvf & GR_FVF_NORMAL)
            Put(&out, mesh.normal[i]);
        if (fvf & GR_FVF_DIFFUSE)
            Put(&out, mesh.color[i]);
        if (fvf & GR_FVF_TANGENT)
            Put(&out, mesh.tangent[i]);
        if (fvf & GR_FVF_BITANGENT)
            Put(&out, mesh.bitangent[i]);
        for (unsigned k = 0; k < sets; ++k)
            Put(&out, mesh.texCoord[k][i]);
        // Clears whatever part of the stride the members did not fill, so no stale memory reaches
        // the vertex data.
        MemZero(out, size_t(end - out));
    }
}

HGrModel MeshCreateModel(const MeshData& mesh, HGrMaterial material) {
    const unsigned vertices = mesh.VertexCount();
    // Multiplied in 64 bits: 100,000,000 vertices of 48 bytes make 4,800,000,000, which 32 bits
    // would wrap to a small size that passes the test.
    const u64 bytes = u64(vertices) * GrFvfGetStride(mesh.fvf);
    if (bytes >= MAX_ALLOC) {
        LogWrite(LOG_TYPE_ERROR, "A model of %u vertices of format 0x%x is too large", vertices, mesh.fvf);
        return nullptr;
    }
    u8* block = static_cast<u8*>(MemAlloc(size_t(bytes), false, __FILE__, __LINE__));
    MeshWriteVertices(mesh, mesh.fvf, block);
    // The geoset adopts the block, also when it refuses (it frees it then).
    HGrGeoset geoset = GrGeosetCreate(vertices, mesh.fvf, block, mesh.index.Count(), mesh.index.Ptr(),
                                      GR_GEOSET_ADOPT_VERTICES);
    if (!geoset)
        return nullptr;
    Handle geometry = geoset;
    HGrModel model = GrModelCreate(1, &geometry, &material, nullptr, nullptr);
    HandleClose(geoset);  // the model holds its own reference
    if (!model)
        return nullptr;
    GrModelSetTransformIdentity(model);
    return model;
}

bool MeshUpdateDynaset(const MeshData& mesh, HGrDynaset dynaset, u32 dynasetFvf) {
    const unsigned vertices = mesh.VertexCount();
    u8* out = static_cast<u8*>(GrDynasetLockVertices(dynaset, vertices));
    if (!out)
        return false;
    // This layout needs a normal for each vertex whatever mesh.fvf says. In the other branch the
    // vertices are written in the mesh's format, so the dynaset's must match it.
    if (dynasetFvf == MESH_DYNASET_POSITION_NORMAL) {
        for (unsigned i = 0; i < vertices; ++i) {
            Put(&out, mesh.position[i]);
            Put(&out, mesh.normal[i]);
        }
    } else {
        MeshWriteVertices(mesh, mesh.fvf, out);
    }
    Box3f box = MeshGetBounds(mesh);
    // A mesh without vertices has infinite, inverted bounds; a point at the origin is passed
    // instead.
    if (box.IsEmpty())
        box.min = box.max = {0.0f, 0.0f, 0.0f};
    if (!GrDynasetUnlockVertices(dynaset, box.min, box.max))
        return false;
    // Indices follow once the vertices are unlocked, so a false from here on comes after the
    // vertices were already written.
    u16* indices = GrDynasetLockIndices(dynaset, mesh.index.Count());
    if (!indices)
        return false;
    ArrayCopy(indices, mesh.index.Ptr(), mesh.index.Count());
    return GrDynasetUnlockIndices(dynaset);
}

bool MeshFindTrisInBox(const MeshData& mesh, const Matrix4x3f& boxMatrix, TFArray<Coord3f>* corners) {
    // Flags 0 rather than GR_GEOSET_ADOPT_VERTICES: the position block still belongs to the mesh.
    HGrGeoset geoset = GrGeosetCreate(mesh.VertexCount(), GR_FVF_POSITION, mesh.position.Ptr(), mesh.index.Count(),
                                      mesh.index.Ptr(), 0);
    if (!geoset)
        return false;
    GrGeosetFindTrisInBox(geoset, boxMatrix, corners);
    HandleClose(geoset);
    // True means the query ran, even if no triangle was found.
    return true;
}
