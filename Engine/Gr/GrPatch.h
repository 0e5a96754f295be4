// Patch tessellation: one level splits every triangle of an indexed list into four. Each
// edge gets one new vertex on a point-normal patch estimated from the positions and
// normals of its two ends; its normal is the normalised sum of the end normals and its
// texture sets the averages. Vertex groups stay contiguous: a new vertex joins one of
// its edge's groups and sits behind that group's source vertices.
//
// A level is two passes over the same index list, run back to back:
//   GrPatchCountEdges   builds the edge table (unique edges in first-seen order) and the
//                       corner table (one edge per triangle corner) and gives the sizes;
//   GrPatchTessellate   fills the new vertices, indices and group vertex counts.
// Both tables are process-wide and only grow; nothing may run another level in
// between. Graphics thread only.
//
// Formats: position + normal (0x9) or position + group + normal (0xD), with any number
// of texture sets. Indices are 16-bit: callers keep the result at most
// GR_PATCH_MAX_VERTICES vertices (CIGrGeoset::Tessellate refuses larger ones).
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"

constexpr u32 GR_PATCH_MAX_VERTICES = 65536;

// fvf & ~GR_FVF_TEXCOORD_MASK of the formats the patch fill supports.
constexpr u32 GR_PATCH_FVF_PN = 0x9;
constexpr u32 GR_PATCH_FVF_PIN = 0xD;
bool GrPatchIsSupportedFvf(u32 fvf);

// The counting pass over the complete triangles of indices (a trailing one or two
// indices are ignored). newVertexCount = vertexCount + edges; newIndexCount = 12 per
// triangle. Every index must be below vertexCount.
void GrPatchCountEdges(u32 vertexCount, u32 indexCount, const u16* indices, u32* newVertexCount,
                       u32* newIndexCount);

// What the filling pass reads and writes (the arguments of GrPatchTessellate).
struct GrPatchFill {
    u32 fvf;                              // a supported format
    u32 stride;                           // GrFvfGetStride(fvf)
    const void* sourceVertices;           // the counted vertexCount vertices; never the destination
    const u16* sourceIndices;             // the counted list; may be the front of destIndices
    u32 groupCount;                       // at least 1
    const u32* sourceGroupVertexCounts;   // groupCount entries; may be destGroupVertexCounts
    const u32* groupTransformCounts;      // groupCount entries
    void* destVertices;                   // newVertexCount vertices
    u16* destIndices;                     // newIndexCount indices
    u32* destGroupVertexCounts;           // groupCount entries
    float curvature;                      // 0: t = 0.125, else t = 0.375 x curvature
};

// The filling pass, right after GrPatchCountEdges on the same list. Group g covers the
// next sourceGroupVertexCounts[g] vertices, cut to the vertices left; vertices left over
// after every group belong to the last one. An edge joining two groups puts its vertex
// in the group with fewer transforms, else in the group of its higher end.
void GrPatchTessellate(const GrPatchFill& fill);

// The point-normal patch point of an edge from (p0, n0) to (p1, n1) at weight t:
// (p0 + p1) / 2 + t ((n0 r - d) + (d - n1 u)) with d = p0 - p1, r = d . n0, u = d . n1.
Coord3f GrPatchEdgeMidpoint(const Coord3f& n0, const Coord3f& n1, const Coord3f& p0, const Coord3f& p1, float t);

// The cache name of a texture or material made from a numeric file id: the five units
// {1, 0x100 + bits 0-11, 0x100 + bits 12-23, 0x100 + bits 24-31, 0}. It begins with the
// unit 1, so it never equals a file path.
constexpr u32 GR_FILE_ID_NAME_LENGTH = 5;
void IGrMakeFileIdName(u32 fileId, wchar name[GR_FILE_ID_NAME_LENGTH]);
// Whether name is such a name.
inline bool IGrIsFileIdName(const wchar* name) { return name[0] == 1; }
