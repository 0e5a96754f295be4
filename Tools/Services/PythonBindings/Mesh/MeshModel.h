// MeshData into graphics objects: a model of one static geoset, the vertices and
// indices of a dynaset, and the triangles inside a box through a temporary geoset.
//
// Interleaved layout (models and dynasets): the fields the mesh's fvf lists, in this
// order: position 12 bytes, normal 12, colour 4, tangent 12, bitangent 12, then texture
// sets 0, 1, ... 8 bytes each while their bits run from GR_FVF_TEXCOORD_0. The stride is
// GrFvfGetStride(fvf). Callers check first that every listed array covers the
// vertices (MeshShortArray). Failures of the graphics core are logged by the core.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrModelBase.h"

HANDLE_DECLARE(HGrMaterial);
struct MeshData;

// The format of the dynasets that take only positions and normals (24 bytes a vertex).
constexpr u32 MESH_DYNASET_POSITION_NORMAL = GR_FVF_POSITION | GR_FVF_NORMAL;

// Writes every vertex in the interleaved layout of fvf (which must list only arrays
// the mesh holds for every vertex) to `vertices`, vertex count x GrFvfGetStride(fvf)
// bytes; bytes of texture sets past the run are zeroed.
void MeshWriteVertices(const MeshData& mesh, u32 fvf, u8* vertices);

// A model of one submodel: a static geoset of the mesh (its vertex block adopted) with
// the material, transform slot 0 the identity. Null when the core refused the geoset
// or the model. The mesh must have positions and indices.
HGrModel MeshCreateModel(const MeshData& mesh, HGrMaterial material);

// Writes the mesh into a dynaset of format dynasetFvf: position and normal per vertex
// when it is MESH_DYNASET_POSITION_NORMAL, else the mesh's own layout (dynasetFvf
// must then be the mesh's fvf); the bound is the positions' box, or the zero box
// without vertices. False when the core refused a lock.
bool MeshUpdateDynaset(const MeshData& mesh, HGrDynaset dynaset, u32 dynasetFvf);

// Appends the three corner positions (unchanged, in stored order) of every triangle
// touching the box that boxMatrix maps onto [-1, 1]^3. False when the core refused
// the temporary geoset.
bool MeshFindTrisInBox(const MeshData& mesh, const Matrix4x3f& boxMatrix, TFArray<Coord3f>* corners);
