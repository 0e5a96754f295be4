#include "Gfx/Voxel/VoxelVoxelize.h"

#include <cmath>

#include "Gfx/Collision/Collision.h"

namespace {

// The rays of each cell, in order.
constexpr Coord3f VOXEL_RAYS[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

}  // namespace

bool VoxelVoxelizeMesh(const VoxelDims& dims, u8* voxels, const Coord3f* positions, u32 vertexCount,
                       const u16* indices, u32 indexCount) {
    for (u32 v = 0; v < vertexCount; ++v)
        if (!std::isfinite(positions[v].x) || !std::isfinite(positions[v].y) || !std::isfinite(positions[v].z))
            return false;
    for (u32 c = 0; c < indexCount; ++c)
        if (indices[c] >= vertexCount)
            return false;
    ICollisionMesh* mesh = CollisionMeshCreate(vertexCount, positions, indexCount, indices);
    const u32 largest = dims.x > dims.y ? (dims.x > dims.z ? dims.x : dims.z) : (dims.y > dims.z ? dims.y : dims.z);
    const float reach = float(largest);
    size_t index = 0;
    for (u32 k = 0; k < dims.z; ++k)
        for (u32 j = 0; j < dims.y; ++j)
            for (u32 i = 0; i < dims.x; ++i, ++index) {
                const Coord3f p = {float(i), float(j), float(k)};
                int front = 0, back = 0;
                for (const Coord3f& ray : VOXEL_RAYS) {
                    float distance;
                    unsigned face;
                    Coord2f uv;
                    if (!mesh->Intersect(p, ray, reach, &distance, &face, &uv, 0))
                        continue;
                    Coord3f normal;
                    mesh->GetFaceNormal(&normal, face);
                    if (ray.x * normal.x + ray.y * normal.y + ray.z * normal.z > 0.0f)
                        ++back;
                    else
                        ++front;
                }
                if (front < back)
                    voxels[index] = 255;
            }
    mesh->Release();
    return true;
}
