#include "Gfx/Voxel/VoxelVoxelize.h"

#include <cmath>

#include "Gfx/Collision/Collision.h"

namespace {

// The rays of each cell, in order.
constexpr Coord3f VOXEL_RAYS[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

// Every position finite and every index below vertexCount.
bool MeshValid(const Coord3f* positions, u32 vertexCount, const u16* indices, u32 indexCount) {
    for (u32 v = 0; v < vertexCount; ++v)
        if (!std::isfinite(positions[v].x) || !std::isfinite(positions[v].y) || !std::isfinite(positions[v].z))
            return false;
    for (u32 c = 0; c < indexCount; ++c)
        if (indices[c] >= vertexCount)
            return false;
    return true;
}

}  // namespace

bool VoxelVoxelizeMesh(const VoxelDims& dims, u8* voxels, const Coord3f* positions, u32 vertexCount,
                       const u16* indices, u32 indexCount) {
    if (!MeshValid(positions, vertexCount, indices, indexCount))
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

bool VoxelSegmentBlocked(void* collisionMesh, const Coord3f& a, const Coord3f& b) {
    const Coord3f d = {b.x - a.x, b.y - a.y, b.z - a.z};
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (!(length > 0.0f))
        return false;
    const Coord3f direction = {d.x / length, d.y / length, d.z / length};
    return static_cast<const ICollisionMesh*>(collisionMesh)->HitTest(a, direction, length, 0);
}

bool VoxelMeshInterior(const Coord3f* positions, u32 vertexCount, const u16* indices, u32 indexCount, float spacing,
                       TFArray<Coord3f>* out) {
    if (!MeshValid(positions, vertexCount, indices, indexCount))
        return false;
    if (!vertexCount) {
        VoxelDims dims;
        return VoxelInteriorDims({0, 0, 0}, {0, 0, 0}, spacing, &dims);
    }
    ICollisionMesh* mesh = CollisionMeshCreate(vertexCount, positions, indexCount, indices);
    Coord3f min, max;
    mesh->GetBounds(&min, &max);
    const Coord3f centre = {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f};
    // No seed at the origin: the flood from beyond the border finds the outside wherever
    // the mesh lies, and the origin, often inside the mesh, would mark inside cells outside.
    const bool done = VoxelCalculateInterior(max, min, VoxelSegmentBlocked, mesh, centre, 0, nullptr, spacing, out);
    mesh->Release();
    return done;
}
