/*
 * Copies a whole mesh and checks vertex formats against the arrays behind them. The copy goes
 * array by array, reusing storage the target already has, and takes the format word last. The two
 * checks only read: one looks at format bits alone, the other compares array counts with a
 * required number of vertices.
 */
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"

namespace {

// Copies source into dest, whose allocation only grows, and exactly to the
// source's count when it must.
template <class T>
void AssignArray(TFArray<T>& dest, const TFArray<T>& source) {
    if (source.Count() > dest.Alloc())
        dest.Realloc(source.Count(), 0);
    dest = source;  // takes the growth step; the allocation now suffices
}

}  // namespace

MeshData& MeshData::operator=(const MeshData& source) {
    if (this == &source)
        return *this;
    AssignArray(position, source.position);
    AssignArray(color, source.color);
    AssignArray(normal, source.normal);
    AssignArray(tangent, source.tangent);
    AssignArray(bitangent, source.bitangent);
    for (u32 k = 0; k < MESH_TEXCOORD_SETS; ++k)
        AssignArray(texCoord[k], source.texCoord[k]);
    AssignArray(pcaBasis, source.pcaBasis);
    AssignArray(index, source.index);
    fvf = source.fvf;
    return *this;
}

// Stops at the first clear bit, so sets above a gap are not counted: with sets 0, 1 and 3 present
// the result is 2.
unsigned MeshTexCoordRun(u32 fvf) {
    unsigned sets = 0;
    while (sets < MESH_TEXCOORD_SETS && (fvf & (GR_FVF_TEXCOORD_0 << sets)))
        ++sets;
    return sets;
}

// Tests the fvf and vertex count passed in, not the mesh's own; longer arrays pass.
const char* MeshShortArray(const MeshData& mesh, u32 fvf, unsigned vertices) {
    const struct {
        u32 bit;
        unsigned count;
        const char* name;
    } arrays[] = {
        {GR_FVF_POSITION, mesh.position.Count(), "position"}, {GR_FVF_NORMAL, mesh.normal.Count(), "normal"},
        {GR_FVF_DIFFUSE, mesh.color.Count(), "color"},        {GR_FVF_TANGENT, mesh.tangent.Count(), "tangent"},
        {GR_FVF_BITANGENT, mesh.bitangent.Count(), "bitangent"},
    };
    for (const auto& array : arrays)
        if ((fvf & array.bit) && array.count < vertices)
            return array.name;
    for (u32 k = 0; k < MESH_TEXCOORD_SETS; ++k)
        if ((fvf & (GR_FVF_TEXCOORD_0 << k)) && mesh.texCoord[k].Count() < vertices)
            return "texCoord";
    return nullptr;
}
