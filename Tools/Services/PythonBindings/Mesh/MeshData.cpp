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
