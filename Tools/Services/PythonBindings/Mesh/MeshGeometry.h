// Queries and in-place geometric operations on a MeshData: bounds, area, affine
// transforms, spherized normals, relaxation and instancing. Matrices are three rows of
// four (column vectors, translation in the fourth column; Core/Basics/Coord.h).
// Scripting thread; no call allocates more than the mesh's own arrays and scratch.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"

struct MeshData;

// MathNormalizeFast (within about half a percent of unit length), except that the zero
// vector stays zero instead of becoming NaN.
Coord3f MeshNormalizeFast(const Coord3f& v);

// The box of the positions; the empty box (min +inf, max -inf) without vertices.
Box3f MeshGetBounds(const MeshData& mesh);

// Half the cross-product length (c - b) x (a - b) summed over the triangles.
float MeshGetArea(const MeshData& mesh);

// Positions p become M p + t; normals, tangents and bitangents the 3x3 part times
// themselves, not renormalised.
void MeshTransform(MeshData* mesh, const Matrix4x3f& matrix);

// Every pair (u, v) of texture set `set` (below 8) becomes (m00 u + m01 v + m03,
// m10 u + m11 v + m13).
void MeshTransformTexCoords(MeshData* mesh, unsigned set, const Matrix4x3f& matrix);

// Each normal that has a position is bent by amount towards the direction from centre
// and renormalised (a zero result stays zero).
void MeshSpherizeNormals(MeshData* mesh, const Coord3f& centre, float amount);

// Moves each vertex half-way towards the average of its edge neighbours (an edge
// shared by two triangles counts twice), and each normal a quarter of the way, per
// iteration. A vertex no triangle uses stays; with fewer normals than vertices only the
// positions move. The scratch arrays and the mesh's exchange storage each iteration.
void MeshRelax(MeshData* mesh, unsigned iterations);

enum MeshInstanceResult {
    MESH_INSTANCE_DONE,
    MESH_INSTANCE_FORMAT,       // the mesh lists an array the other lacks
    MESH_INSTANCE_INDEX_RANGE,  // an appended index would pass 65535
    MESH_INSTANCE_SHORT_ARRAY,  // an array the other's format lists is short
};

// Appends other transformed by matrix: positions M p + t, normals the 3x3 part times
// themselves renormalised, tangents and bitangents not renormalised, colours and the
// texture sets up to the mesh's highest set as they are, indices offset by the mesh's
// vertex count. A mesh of format 0 takes other's. other may be mesh itself: the counts
// are read before anything is appended. Anything but DONE leaves mesh unchanged.
MeshInstanceResult MeshInstance(MeshData* mesh, const MeshData& other, const Matrix4x3f& matrix);
