// Mesh voxelisation: the voxels of a grid (Services/Voxel) that lie inside a closed mesh
// become 255, decided by rays against a collision mesh (Gfx/Collision). The mesh is in
// voxel-index space. Scripting thread only (the collision mesh is queried on slot 0).
#pragma once

#include "Services/Voxel/Voxel.h"

// For every cell (z outermost, x innermost) casts six rays from the cell's point along
// -x, +x, -y, +y, -z, +z, as far as the grid's largest dimension. A hit whose face
// normal points along the ray is a back hit (the ray left the solid), any other a front
// hit; a cell with fewer front hits than back hits becomes 255, others keep their value.
// False, with nothing written, when an index is past vertexCount or a position is not
// finite.
bool VoxelVoxelizeMesh(const VoxelDims& dims, u8* voxels, const Coord3f* positions, u32 vertexCount,
                       const u16* indices, u32 indexCount);

class ICollisionMesh;

// True when the segment a..b crosses the mesh or touches it (a VoxelSegmentTest over an
// ICollisionMesh given as the context; slot 0). The surface touches a segment when it
// passes within about a thousandth of the segment's length of an end; a segment that
// crosses the surface on an edge between two triangles is blocked too, where the rays
// of the collision mesh could slip between them.
bool VoxelSegmentBlocked(void* collisionMesh, const Coord3f& a, const Coord3f& b);

// The interior cover of a mesh (VoxelCalculateInterior) over a collision mesh built from
// it and released afterwards: cells of spacing over the mesh's bounds, flooded from
// beyond their border as outside, the bounds' centre as the inside seed; boxes appended to out as corner
// pairs. A mesh without vertices appends nothing. False, with nothing appended, when an
// index is past vertexCount, a position is not finite or VoxelInteriorDims refuses.
bool VoxelMeshInterior(const Coord3f* positions, u32 vertexCount, const u16* indices, u32 indexCount, float spacing,
                       TFArray<Coord3f>* out);
