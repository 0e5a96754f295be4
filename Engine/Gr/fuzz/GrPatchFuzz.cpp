// Builds a small geoset from outside bytes, refines it by one level of patch
// tessellation, and runs the box query and the three sweeps on the source and the
// result.
//
// Input: a 20-byte header
//   u8 format (bit 0: a group field, bits 1-2: texture sets) | u8 vertexCount |
//   u8 indexCount | u8 groupCount | f32 curvature | f32 width | f32 ray direction x, y
// then groupCount bytes of group transform counts, indexCount u16 indices and the
// vertices; missing bytes read as zero.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrGeosetQuery.h"
#include "Engine/Gr/GrMatrix.h"
#include "Engine/Gr/fuzz/GrFuzzReader.h"

namespace {

void Query(const CIGrGeoset* geoset, float width, const Coord3f& direction) {
    std::vector<GrMatrix> matrices(IGrGeosetGetGroupCount(geoset));
    for (size_t g = 0; g < matrices.size(); ++g) {
        matrices[g].Identity();
        matrices[g].At(2, 3) = float(g);
    }
    const Coord3f origin{0.25f, -0.5f, -3.0f};
    float distance = 1000.0f;
    IGrGeosetSweepCone(geoset, matrices.data(), origin, direction, width, &distance);
    IGrGeosetSweepCylinder(geoset, matrices.data(), origin, direction, width, &distance);
    IGrGeosetSweepCylinder(geoset, matrices.data(), origin, direction, 0.0f, &distance);
    const Matrix4x3f box = {{0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0}};
    TFArray<Coord3f> triangles;
    IGrGeosetFindTrisInBox(geoset, box, &triangles);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GrFuzzReader in(data, size);
    const u32 format = in.Get<u8>();
    const u32 vertexCount = in.Get<u8>();
    const u32 indexCount = in.Get<u8>();
    const u32 groupByte = in.Get<u8>();
    const u32 groupCount = (format & 1) ? groupByte % 8 : 1;
    const float curvature = in.Get<float>();
    const float width = in.Get<float>();
    const float dx = in.Get<float>();
    const float dy = in.Get<float>();
    u32 fvf = GR_FVF_POSITION | GR_FVF_NORMAL | ((format & 1) ? u32(GR_FVF_GROUP) : 0u);
    const u32 sets = (format >> 1) & 3;
    if (sets)
        fvf |= ((GR_FVF_TEXCOORD_0 << sets) - 1) & GR_FVF_TEXCOORD_MASK;

    std::vector<u32> groupTransformCounts(groupCount ? groupCount : 1);
    for (u32& count : groupTransformCounts)
        count = 1 + in.Get<u8>() % 3;
    std::vector<u16> indices(indexCount);
    in.Read(indices.data(), indices.size() * sizeof(u16));
    std::vector<u8> vertices(size_t(vertexCount) * GrFvfGetStride(fvf));
    in.Read(vertices.data(), vertices.size());

    GrGeosetSource source{vertexCount, fvf, vertices.data(), indexCount, indices.data(), groupCount,
                          groupTransformCounts.data(), 3 * u32(groupTransformCounts.size()), nullptr, 0};
    HGrGeoset handle = GrGeosetCreateGroups(source);
    if (!handle)
        return 0;
    const Coord3f direction{dx, dy, 1.0f};
    Query(IGrGeosetFromHandle(handle), width, direction);
    HGrGeoset refined = GrGeosetCreateTessellated(handle, 2.5f, curvature);
    if (refined)
        Query(IGrGeosetFromHandle(refined), width, direction);
    HandleCloseSafe(refined);
    HandleClose(handle);
    return 0;
}
