// Marching cubes over a voxel grid, in pieces of at most VOXEL_VERTEX_LIMIT + 11 vertices.
// Hot: the cell loop reads four new corner bytes per step and skips uniform cells.
#include <cstring>

#include "Services/Voxel/VoxelInternal.h"

namespace {

constexpr u32 VOXEL_CACHE_SLOTS = 1u << 18;
constexpr u32 VOXEL_CACHE_MASK = VOXEL_CACHE_SLOTS - 1;
constexpr u64 VOXEL_CACHE_EMPTY = ~u64(0);
constexpr float VOXEL_LEVEL = 128.0f;

// The shared edge-vertex cache: key 3 · (linear index of the edge's lower voxel) + axis,
// probed upward from key & mask. Keys are 64-bit, so edges of grids above 1.4 billion
// voxels cannot alias. A piece holds fewer vertices than slots, so a probe always ends.
u64 s_edgeKeys[VOXEL_CACHE_SLOTS];
u32 s_edgeVertex[VOXEL_CACHE_SLOTS];

// Per edge: the corner nearer the origin and the axis the edge runs along.
struct EdgeLower {
    u8 corner, axis;
};

EdgeLower EdgeLowerOf(unsigned e) {
    const u8* a = VoxelCornerOffset[VoxelEdgeCorner[e][0]];
    const u8* b = VoxelCornerOffset[VoxelEdgeCorner[e][1]];
    const u8 axis = a[0] != b[0] ? 0 : a[1] != b[1] ? 1 : 2;
    return {a[axis] < b[axis] ? VoxelEdgeCorner[e][0] : VoxelEdgeCorner[e][1], axis};
}

u32 CachedVertex(u64 key, u32* slotOut) {
    u32 slot = u32(key) & VOXEL_CACHE_MASK;
    while (s_edgeKeys[slot] != key && s_edgeKeys[slot] != VOXEL_CACHE_EMPTY)
        slot = (slot + 1) & VOXEL_CACHE_MASK;
    *slotOut = slot;
    return s_edgeKeys[slot] == key ? s_edgeVertex[slot] : ~0u;
}

}  // namespace

void VoxelTriangulate(const VoxelDims& dims, const u8* voxels, TFArray<Coord3f>* positions, TFArray<Coord3f>* normals,
                      TFArray<u16>* indices, u32* cursor) {
    positions->SetCount(0);
    normals->SetCount(0);
    indices->SetCount(0);
    memset(s_edgeKeys, 0xFF, sizeof s_edgeKeys);
    memset(s_edgeVertex, 0xFF, sizeof s_edgeVertex);

    EdgeLower lowerOf[12];
    for (unsigned e = 0; e < 12; ++e)
        lowerOf[e] = EdgeLowerOf(e);
    const size_t sy = dims.x, sz = size_t(dims.x) * dims.y;
    size_t cornerOffset[8];
    for (unsigned c = 0; c < 8; ++c)
        cornerOffset[c] = VoxelCornerOffset[c][0] + VoxelCornerOffset[c][1] * sy + VoxelCornerOffset[c][2] * sz;

    u32 start[3] = {1, 1, 1};
    // A cursor below 1 starts at 1: the gradients read one voxel before every corner.
    if (cursor)
        for (unsigned a = 0; a < 3; ++a)
            start[a] = cursor[a] < 1 ? 1 : cursor[a];
    const bool large = dims.x >= 4 && dims.y >= 4 && dims.z >= 4;
    for (u32 z = start[2]; large && z <= dims.z - 3; ++z) {
        const u32 y0 = z == start[2] ? start[1] : 1;
        for (u32 y = y0; y <= dims.y - 3; ++y) {
            const u32 x0 = z == start[2] && y == y0 ? start[0] : 1;
            const u8* r00 = voxels + VoxelIndex(dims, 0, y, z);
            const u8* r10 = r00 + sy;
            const u8* r01 = r00 + sz;
            const u8* r11 = r01 + sy;
            // Solid bits of the face at x: bit 0 (y, z), 1 (y + 1, z), 2 (y, z + 1), 3 (y + 1, z + 1).
            u32 left = (r00[x0] >> 7) | (r10[x0] >> 7) << 1 | (r01[x0] >> 7) << 2 | (r11[x0] >> 7) << 3;
            for (u32 x = x0; x <= dims.x - 3; ++x) {
                const u32 right =
                    (r00[x + 1] >> 7) | (r10[x + 1] >> 7) << 1 | (r01[x + 1] >> 7) << 2 | (r11[x + 1] >> 7) << 3;
                const u32 face = left;
                left = right;
                if ((face == 0 && right == 0) || (face == 15 && right == 15))
                    continue;
                // Cube index: bit i set when corner i is below the level (its top bit clear).
                const u32 solid = (face & 1) | (right & 1) << 1 | (right & 2) << 1 | (face & 2) << 2 |
                                  (face & 4) << 2 | (right & 4) << 3 | (right & 8) << 3 | (face & 8) << 4;
                const u32 cube = ~solid & 0xFF;
                const size_t base = VoxelIndex(dims, x, y, z);
                const Coord3f origin = {float(x), float(y), float(z)};
                u32 vertex[12];
                for (unsigned e = 0; e < 12; ++e) {
                    const unsigned a = VoxelEdgeCorner[e][0], b = VoxelEdgeCorner[e][1];
                    if (((cube >> a) ^ (cube >> b)) & 1) {
                        const u64 key = 3 * u64(base + cornerOffset[lowerOf[e].corner]) + lowerOf[e].axis;
                        u32 slot;
                        vertex[e] = CachedVertex(key, &slot);
                        if (vertex[e] != ~0u)
                            continue;
                        const u8* pa = voxels + base + cornerOffset[a];
                        const u8* pb = voxels + base + cornerOffset[b];
                        const float va = *pa, vb = *pb;
                        const float t = (VOXEL_LEVEL - va) / (vb - va);
                        const i16 ga[3] = {i16(pa[1] - pa[-1]), i16(pa[sy] - pa[-ptrdiff_t(sy)]),
                                           i16(pa[sz] - pa[-ptrdiff_t(sz)])};
                        const i16 gb[3] = {i16(pb[1] - pb[-1]), i16(pb[sy] - pb[-ptrdiff_t(sy)]),
                                           i16(pb[sz] - pb[-ptrdiff_t(sz)])};
                        const u8* oa = VoxelCornerOffset[a];
                        const u8* ob = VoxelCornerOffset[b];
                        const Coord3f position = {
                            origin.x + float(oa[0]) + t * float(int(ob[0]) - int(oa[0])),
                            origin.y + float(oa[1]) + t * float(int(ob[1]) - int(oa[1])),
                            origin.z + float(oa[2]) + t * float(int(ob[2]) - int(oa[2]))};
                        const Coord3f normal = {-(float(ga[0]) + t * float(gb[0] - ga[0])),
                                                -(float(ga[1]) + t * float(gb[1] - ga[1])),
                                                -(float(ga[2]) + t * float(gb[2] - ga[2]))};
                        vertex[e] = positions->Add(position);
                        normals->Add(normal);
                        s_edgeKeys[slot] = key;
                        s_edgeVertex[slot] = vertex[e];
                    }
                }
                const i8* row = VoxelTriangleTable[cube];
                for (unsigned k = 0; row[k] >= 0; ++k)
                    indices->Add(u16(vertex[row[k]]));
                // The limit holds with or without a cursor, so indices never wrap.
                if (positions->Count() >= VOXEL_VERTEX_LIMIT) {
                    if (cursor) {
                        cursor[0] = x;
                        cursor[1] = y;
                        cursor[2] = z;
                    }
                    return;
                }
            }
        }
    }
    if (cursor) {
        cursor[0] = dims.x;
        cursor[1] = dims.y;
        cursor[2] = dims.z;
    }
}
