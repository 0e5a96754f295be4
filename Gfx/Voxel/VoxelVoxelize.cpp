#include "Gfx/Voxel/VoxelVoxelize.h"

#include <algorithm>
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

// How near a segment the surface counts as touching it: a share of the segment's
// length, far above the rounding of the cells' points, plus a few units in the last
// place of the largest coordinate, for cells far from the origin.
constexpr float VOXEL_TOUCH_OF_LENGTH = 1.0f / 1024.0f;
constexpr float VOXEL_TOUCH_OF_MAGNITUDE = 1.0f / (1 << 20);
// Two directions no mesh is likely to be built along, to set rays beside a segment.
constexpr Coord3f VOXEL_ASIDE[2] = {{0.5377f, 0.3112f, 0.7834f}, {-0.2718f, 0.8406f, 0.4679f}};

// Whether a triangle touches the box min - reach ... max + reach.
bool TouchesSurface(const ICollisionMesh* mesh, const Coord3f& min, const Coord3f& max, float reach) {
    return mesh->AabbTest({min.x - reach, min.y - reach, min.z - reach}, {max.x + reach, max.y + reach, max.z + reach},
                          0);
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
    const auto* mesh = static_cast<const ICollisionMesh*>(collisionMesh);
    const Coord3f d = b - a;
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (!(length > 0.0f))
        return false;
    const Coord3f direction = {d.x / length, d.y / length, d.z / length};
    if (mesh->HitTest(a, direction, length, 0))
        return true;
    // The ray decides by rounding whether a segment that meets the surface at an end, or
    // crosses it on an edge between two triangles, is blocked (a hit at distance 0 or
    // |b - a|, or just outside both triangles). Where a surface passes through the cells'
    // points, as a face at 45 degrees to the axes does, a flood would step onto it and on
    // through it, or through an edge. So where the surface comes near the segment, an end
    // near it blocks, and so does a hit of either of two rays set a little aside, which
    // cross such an edge off its line.
    float largest = 0.0f;
    for (float c : {a.x, a.y, a.z, b.x, b.y, b.z})
        largest = std::max(largest, std::fabs(c));
    const float reach = length * VOXEL_TOUCH_OF_LENGTH + largest * VOXEL_TOUCH_OF_MAGNITUDE;
    const Coord3f low = {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
    const Coord3f high = {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
    if (!TouchesSurface(mesh, low, high, reach))
        return false;
    if (TouchesSurface(mesh, a, a, reach) || TouchesSurface(mesh, b, b, reach))
        return true;
    for (const Coord3f& aside : VOXEL_ASIDE) {
        Coord3f offset = MathCrossProduct(aside, direction);
        if (offset.Normalize() < 0.1f)
            continue;  // nearly along the segment; the other direction serves
        if (mesh->HitTest(a + offset * (reach * 0.5f), direction, length, 0))
            return true;
    }
    return false;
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
