// The three subdivisions of a MeshData, each in place and all at once at the end (a
// refused call leaves the mesh as it was):
//  - Loop: one level; every triangle becomes four, old vertices move towards their
//    neighbours and edge vertices take Loop's weights, both scaled by a factor.
//    Positions and normals are carried; every other per-vertex array and the
//    radiance-transfer basis are emptied, and fvf keeps only position and normal.
//  - Adaptive: each triangle split by one of three patterns until every corner lies
//    within a squared distance of its centroid; edge midpoints shared, at most 65535
//    vertices, triangles emitted depth-first in the order of the mesh's. A NaN
//    threshold is refused: no size test passes it, so every triangle would split up
//    to the vertex cap, which no caller means (an infinite one splits nothing). The
//    longest-first edge order asserts nothing: NaN positions from a script order
//    their edges arbitrarily, and the vertex cap still ends the splitting.
//  - Phong: one level; edge vertices lifted towards the tangent planes of the edge's
//    ends (shape 0.75); every listed attribute carried.
// The basis (pcaBasis, one per mesh) stays with Adaptive and Phong. Scripting thread.
#pragma once

#include "Core/Basics/Types.h"

struct MeshData;
class MeshEdgeTable;

enum MeshSubdivideResult {
    MESH_SUBDIVIDE_DONE,
    MESH_SUBDIVIDE_SHORT_ARRAY,    // an array the format lists is shorter than the vertices
    MESH_SUBDIVIDE_BAD_INDEX,      // an index at or past the vertex count
    MESH_SUBDIVIDE_TOO_MANY,       // vertices plus edges would pass 65536
    MESH_SUBDIVIDE_NO_NORMALS,     // Phong on a format without normals
    MESH_SUBDIVIDE_NAN_THRESHOLD,  // Adaptive with a NaN threshold
    MESH_SUBDIVIDE_BAD_FACTOR,     // Loop with a factor that is not finite
};

// The most vertices 16-bit indices address.
constexpr unsigned MESH_MAX_VERTICES = 65536;
// Adaptive splits a triangle only while the output holds fewer vertices than this; a
// split adds at most three, so the output stays within 65535.
constexpr unsigned MESH_ADAPTIVE_VERTEX_CAP = 65533;

MeshSubdivideResult MeshSubdivideLoop(MeshData* mesh, float factor);
MeshSubdivideResult MeshSubdivideAdaptive(MeshData* mesh, float threshold);
MeshSubdivideResult MeshSubdividePhong(MeshData* mesh);

// The adaptive pieces, for an output record whose arrays hold the vertices: emits
// triangle (a, b, c), or the pieces it splits into, into output's index array. Records
// of the table are made with new; the caller deletes them (MeshEdgeTable::DeleteAll).
void MeshSubdivideTriangle(MeshData* output, MeshEdgeTable* table, u32 a, u32 b, u32 c, float threshold);
// The vertex in the middle of edge (a, b), appended to output on first use: the
// average position, fast-normalised normal, tangent and bitangent sums, the rounded-
// down colour average and the texture average.
u16 MeshEdgeMidpoint(MeshData* output, MeshEdgeTable* table, u32 a, u32 b);

// The per-byte average of two packed colours, rounded down, without carries between
// bytes. Not each colour halved and then added: that loses one wherever both bytes are
// odd (two white ends would give 0xFEFEFEFF), which is no average.
inline u32 MeshColorAverage(u32 a, u32 b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7F); }
