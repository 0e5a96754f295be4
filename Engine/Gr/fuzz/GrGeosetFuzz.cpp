// Builds a geoset from outside bytes (format, counts, group transform counts, transform
// list, indices and vertices), then computes its group bounds, appends it to a combined
// block, gives it a new index list and makes a second geoset over its vertices.
//
// Input: a 12-byte header
//   u32 fvf | u16 vertexCount | u16 indexCount | u8 groupCount | u8 transformCount |
//   u8 options (bit 0: group transform counts given, bit 1: transforms given,
//               bit 2: a colour in the combined format, bits 3-4: its texture sets) |
//   u8 usedVertexCount for the new index list
// then groupCount bytes of group transform counts, transformCount u32 transforms,
// indexCount u16 indices and the vertices; missing bytes read as zero.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Engine/Gr/GrBound.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrMatrix.h"
#include "Engine/Gr/fuzz/GrFuzzReader.h"

namespace {

constexpr u32 GR_FUZZ_MAX_TRANSFORMS = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GrFuzzReader in(data, size);
    const u32 fvf = in.Get<u32>();
    const u32 vertexCount = in.Get<u16>();
    const u32 indexCount = in.Get<u16>();
    const u32 groupCount = in.Get<u8>();
    const u32 transformCount = in.Get<u8>();
    const u32 options = in.Get<u8>();
    const u32 usedVertexCount = in.Get<u8>();

    std::vector<u32> groupTransformCounts(groupCount);
    for (u32& count : groupTransformCounts)
        count = in.Get<u8>();
    std::vector<u32> transforms(transformCount);
    in.Read(transforms.data(), transforms.size() * sizeof(u32));
    std::vector<u16> indices(indexCount);
    in.Read(indices.data(), indices.size() * sizeof(u16));
    std::vector<u8> vertices(size_t(vertexCount) * GrFvfGetStride(fvf));
    in.Read(vertices.data(), vertices.size());

    GrGeosetSource source{vertexCount, fvf, vertices.data(), indexCount, indices.data(), groupCount,
                          (options & 1) ? groupTransformCounts.data() : nullptr, transformCount,
                          (options & 2) ? transforms.data() : nullptr, 0};
    HGrGeoset handle = GrGeosetCreateGroups(source);
    if (!handle)
        return 0;
    CIGrGeoset* geoset = IGrGeosetFromHandle(handle);

    std::vector<GrBound> bounds(IGrGeosetGetGroupCount(geoset));
    geoset->CalcGroupBounds(bounds.data());

    u32 destFvf, destStride;
    GrFvfMake(true, (options & 4) != 0, (options >> 3) & 3, 1, &destFvf, &destStride);
    std::vector<u8> destVertices(size_t(IGrGeosetGetVertexCount(geoset) + 1) * destStride);
    std::vector<u16> destIndices(IGrGeosetGetIndexCount(geoset) + 1);
    std::vector<GrMatrix> matrices(std::min(IGrGeosetGetTransformSlotCount(geoset), GR_FUZZ_MAX_TRANSFORMS));
    for (GrMatrix& m : matrices)
        m.Identity();
    GrMatrix tex;
    tex.Identity();
    u32 vertexBase = 1, indexBase = 1;
    geoset->OutputCombined(destVertices.data(), destFvf, destIndices.data(), &vertexBase, &indexBase,
                           matrices.data(), u32(matrices.size()), tex);

    // The indices again, as a new list of the geoset and of a second one over its vertices.
    GrGeosetSetIndices(handle, indexCount, indices.data(), usedVertexCount, 0);
    geoset->CalcGroupBounds(bounds.data());
    HGrGeoset second = GrGeosetCreateWithIndices(handle, indexCount, indices.data(), 0);
    HandleCloseSafe(second);
    HandleClose(handle);
    return 0;
}
