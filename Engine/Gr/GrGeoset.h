// Geosets: static indexed triangle geometry. A geoset holds one reference to a vertex
// buffer (one format, vertexCount vertices), a list of 16-bit triangle indices and a
// division of its vertices into groups, each group bound to one or more of the owning
// model's transforms. Several geosets may share one vertex buffer (a copy with another
// index list). Back ends read both by driver id through the callback table.
//
// Groups:
//   - without GR_FVF_WEIGHTS, group g owns the m_groupVertexCount[g] vertices that follow
//     the groups before it; with GR_FVF_GROUP each vertex's u32 group field (bytes 12-15)
//     holds its group;
//   - with GR_FVF_WEIGHTS (which needs GR_FVF_GROUP), a vertex names up to four groups
//     in the index bytes 16-19, one per weight byte 12-15; m_groupVertexCount[g] counts
//     the influences of nonzero weight that name g.
//   - m_transform lists m_groupTransformCount[0] model-transform indices for group 0,
//     then those of group 1, and so on; m_transformSlotCount is its largest entry + 1.
//
// Vertex and index data come from scripts, mesh files and fonts, so creation checks it
// before building anything: the format has a position (and a group field when it has
// weights or more than one group), every index is below the vertex count, every group
// field and every index byte of nonzero weight is below the group count, and the
// transform list covers every group's transforms. A failure logs one Error line and
// gives null. Adopted blocks (GR_GEOSET_ADOPT_*) belong to the geoset from the call on:
// they are freed on failure too.
//
// Script thread that also runs the graphics device; nothing is locked.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrInt.h"
#include "Services/Handle/Handle.h"

struct GrBound;
struct GrMatrix;

HANDLE_DECLARE(HGrGeoset);
// Geosets and dynasets share one handle tag.
constexpr u32 GR_GEOMETRY_KEY = HandleKey("grgm");

// Growth steps of the vertex blocks (bytes) and index lists of geosets and dynasets.
constexpr unsigned GR_GEOMETRY_VERTEX_GROW_STEP = 256;
constexpr unsigned GR_GEOMETRY_INDEX_GROW_STEP = 128;

// Creation flags.
enum : u32 {
    GR_GEOSET_ADOPT_INDICES = 1,   // take the MemAlloc'd index block instead of copying it
    GR_GEOSET_ADOPT_VERTICES = 2,  // take the MemAlloc'd vertex block instead of copying it
    GR_GEOSET_COMBINE_DIFFUSE = 4, // IGrGeosetCreateForCombine: the format has a colour
};

// The common base of geosets and dynasets; the type is DDI_ID_GEOSET or DDI_ID_DYNASET.
class CIGrGeometry : public CIGrIdObject {
public:
    explicit CIGrGeometry(u32 type) : CIGrIdObject(type) {}
};

// A block of vertices of one format (DDI_ID_VERTEX_BUFFER). Every geoset using it holds
// one reference; the last release frees it.
class GrVertexBuffer : public CIGrIdObject {
public:
    GrVertexBuffer(u32 vertexFvf, u32 count);

    u32 fvf;           // vertex format
    TFArray<u8> data;  // vertexCount x GrFvfGetStride(fvf) bytes
    u32 vertexCount;
};

// What a geoset is built from (the arguments of GrGeosetCreateGroups).
struct GrGeosetSource {
    u32 vertexCount;
    u32 vertexFvf;
    const void* vertices;              // vertexCount x stride bytes; adopted with flag bit 1
    u32 indexCount;
    const u16* indices;                // adopted with flag bit 0
    u32 groupCount;                    // 0 counts as 1
    const u32* groupTransformCounts;   // groupCount entries, each nonzero; null: all 1
    u32 transformCount;
    const u32* transforms;             // at least the sum of the group transform counts; null: zeros
    u32 flags;                         // GR_GEOSET_ADOPT_*
};

// Fills the group transform counts (groupCount entries, 1 each without a list) and the
// transform list (max(transformCount, groupCount) entries, zeros without a list) of a
// geometry from data already checked; returns the transform slot count (largest entry + 1).
// Only source's groupTransformCounts, transformCount and transforms are read.
u32 IGrFillGroupTransforms(const GrGeosetSource& source, u32 groupCount, TFArray<u32>* groupTransformCount,
                           TFArray<u32>* transform);

class CIGrGeoset : public CIGrGeometry {
public:
    CIGrGeoset();
    ~CIGrGeoset() override;

    // 0 when there is no vertex buffer.
    u32 GetVertexFvf() const;
    void GetGroupTransforms(const u32** groupTransformCounts, const u32** transforms) const;

    // Replaces the index list (copied, or adopted with flag bit 0), sets the used vertex
    // count and recounts the groups that start at or before it; every device drops its
    // copy. An index at or beyond usedVertexCount, or a used count beyond the vertex
    // buffer, logs Error lines and keeps the old list (an adopted block is freed).
    bool SetIndices(u32 indexCount, const u16* indices, u32 usedVertexCount, u32 flags);

    // Appends the geoset to a combined block: its vertexCount vertices converted into
    // destFvf at vertex *vertexBase (through transform[0 .. transformCount) when transform
    // is given), texture set 0 of them through texMatrix when destFvf has texture sets,
    // and its indices at *indexBase, each plus *vertexBase (16-bit sum). Both bases
    // advance.
    void OutputCombined(void* destVertices, u32 destFvf, u16* destIndices, u32* vertexBase, u32* indexBase,
                        const GrMatrix* transform, u32 transformCount, const GrMatrix& texMatrix) const;

    // One bound per group (m_groupCount entries). Without weights: the points of the
    // group's vertices (its run cut to the vertex count). With weights: the box of the
    // vertices that name the group with a nonzero weight. A group whose points are not
    // finite within GR_GEOSET_MAX_COORDINATE, or a weighted group no vertex names, gets a
    // cleared bound; one Error line per call reports how many were cleared.
    void CalcGroupBounds(GrBound* bounds) const;

    // One level of patch tessellation (GrPatch.h) of source, which may be this geoset:
    // a new vertex buffer of the same format takes the source's vertices and one new
    // vertex per edge, and every triangle becomes four. False, with an Error line and
    // this geoset unchanged, for a format without normals or a group field other than
    // the patch formats, and for a result beyond GR_PATCH_MAX_VERTICES vertices.
    bool Tessellate(const CIGrGeoset& source, float curvature);

    // Spatial queries (GrGeosetQuery.h). The sweeps place the groups with one matrix each
    // (groupMatrices) or with one matrix for all; the cone and cylinder forms need a
    // nonzero width r (assertion), the ray form has none.
    void FindTrisInBox(const Matrix4x3f& boxMatrix, TFArray<Coord3f>* triangles) const;
    int SweepCone(const GrMatrix* groupMatrices, const Coord3f& origin, const Coord3f& direction, float r,
                  float* distance) const;
    int SweepCone(const GrMatrix& matrix, const Coord3f& origin, const Coord3f& direction, float r,
                  float* distance) const;
    int SweepCylinder(const GrMatrix* groupMatrices, const Coord3f& origin, const Coord3f& direction, float r,
                      float* distance) const;
    int SweepCylinder(const GrMatrix& matrix, const Coord3f& origin, const Coord3f& direction, float r,
                      float* distance) const;
    int SweepRay(const GrMatrix* groupMatrices, const Coord3f& origin, const Coord3f& direction,
                 float* distance) const;
    int SweepRay(const GrMatrix& matrix, const Coord3f& origin, const Coord3f& direction, float* distance) const;

    TFArray<u16> m_index;            // three per triangle
    u32 m_groupCount = 1;
    u32 m_vertexCount = 0;           // the vertices the index list may reference
    GrVertexBuffer* m_vertex = nullptr;
    u32 m_vertexStride = 0;
    TFArray<u32> m_groupVertexCount;
    TFArray<u32> m_groupTransformCount;
    TFArray<u32> m_transform;
    u32 m_transformSlotCount = 1;
};

// Largest position coordinate (in magnitude) a group bound is built from.
constexpr float GR_GEOSET_MAX_COORDINATE = 1e18f;

// ---- Creation (null, with one Error line, on bad data) -----------------------------
HGrGeoset GrGeosetCreate(u32 vertexCount, u32 vertexFvf, const void* vertices, u32 indexCount, const u16* indices,
                         u32 flags);
HGrGeoset GrGeosetCreateGroups(const GrGeosetSource& source);
// The object forms hold one reference and no handle.
CIGrGeoset* IGrGeosetCreate(u32 vertexCount, u32 vertexFvf, const void* vertices, u32 indexCount,
                            const u16* indices, u32 flags);
CIGrGeoset* IGrGeosetCreateGroups(const GrGeosetSource& source);
// A geoset sharing source's vertex buffer and groups with a new index list (copied, or
// adopted with flag bit 0), checked against source's vertex count.
HGrGeoset GrGeosetCreateWithIndices(HGrGeoset source, u32 indexCount, const u16* indices, u32 flags);
// The geoset that receives combined models: position, normal, texCount texture sets and
// a colour with GR_GEOSET_COMBINE_DIFFUSE; one group and transform 0. The vertex and
// index blocks are allocated, not filled: the caller writes them through the addresses
// returned.
CIGrGeoset* IGrGeosetCreateForCombine(u32 vertexCount, u32 texCount, u32 indexCount, void** vertices,
                                      u32* vertexFvf, u16** indices, u32 flags);

// A geoset sharing source's vertex buffer and groups, refined by n levels of patch
// tessellation, n being how often detail can be quartered while it is at least 2.5
// (detail 10: 2 levels, below 2.5: none, at most GR_GEOSET_MAX_TESSELLATION). With no
// level the index list is copied. Null, with an Error line, when a level is refused;
// the source never changes.
constexpr u32 GR_GEOSET_MAX_TESSELLATION = 16;
u32 GrGeosetTessellationPasses(float detail);
HGrGeoset GrGeosetCreateTessellated(HGrGeoset source, float detail, float curvature);
CIGrGeoset* IGrGeosetCreateTessellated(const CIGrGeoset* source, float detail, float curvature);

// ---- Operations --------------------------------------------------------------------
bool GrGeosetSetIndices(HGrGeoset geoset, u32 indexCount, const u16* indices, u32 usedVertexCount, u32 flags);
u32 GrGeosetGetVertexFvf(HGrGeoset geoset);
// The geoset behind a handle (an unresolved handle asserts).
CIGrGeoset* IGrGeosetFromHandle(HGrGeoset geoset);

u32 IGrGeosetGetGroupCount(const CIGrGeoset* geoset);
u32 IGrGeosetGetVertexCount(const CIGrGeoset* geoset);
u32 IGrGeosetGetIndexCount(const CIGrGeoset* geoset);
u32 IGrGeosetGetTransformSlotCount(const CIGrGeoset* geoset);
void IGrGeosetGetIds(const CIGrGeoset* geoset, i32* geosetId, i32* vertexBufferId);
i32 IGrGeosetGetVertexBufferId(const CIGrGeoset* geoset);

// When the geoset's own format has no texture set texCoord, writes uv into set texCoord
// of the geoset's vertexCount destination vertices (destFvf must have that set).
void IGrGeosetFillTexCoord(const CIGrGeoset* geoset, void* destVertices, u32 destFvf, u32 destStride,
                           const Coord2f& uv, u32 texCoord);
// The same, writing (0, 0).
void IGrGeosetClearTexCoord(const CIGrGeoset* geoset, void* destVertices, u32 destFvf, u32 destStride,
                            u32 texCoord);

// ---- Back-end callbacks ------------------------------------------------------------
void DdiGeosetGetIndices(i32 geosetId, u32* indexCount, const u16** indices, u32* vertexCount);
u32 DdiGeosetGetGroupCount(i32 geosetId);
void DdiVertexBufferGetData(i32 vertexBufferId, u32* vertexCount, const void** data, u32* fvf);

// Start-up step: the geoset and vertex-buffer entries of the callback table. Repeatable.
void GrGeosetStartup();
