// Lofts: a closed 2D shape swept along a 3D path, scaled by a profile along it. Shape,
// path and profile are uniform Catmull-Rom splines through control points; a
// tessellation samples them on a regular grid, carries a moving frame along the path and
// fills a vertex buffer of LoftVertex records and a 16-bit triangle list. From the last
// tessellation a loft builds geosets (static or skinned on the path's control points),
// collision meshes, or appends its triangles to a MeshData.
//
// Limits (LoftTessellateRefusal answers them before a tessellation): at least 2 shape
// and 2 path points, u and v at least 2, at most LOFT_MAX_VERTICES vertices (16-bit
// indices) and at most LOFT_MAX_PATH_POINTS path points (byte control indices).
// Building or appending needs a tessellation (asserted). Scripting thread only.
#pragma once

#include <type_traits>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrGeoset.h"

class ICollisionMesh;
struct MeshData;

constexpr u32 LOFT_MAX_VERTICES = 65536;
constexpr u32 LOFT_MAX_PATH_POINTS = 256;
// Allocation steps of the point, profile, index and vertex arrays.
constexpr u32 LOFT_POINTS_GROW_STEP = 21;
constexpr u32 LOFT_SCALE_GROW_STEP = 64;
constexpr u32 LOFT_IB_GROW_STEP = 128;
constexpr u32 LOFT_VB_GROW_STEP = 3;

// The formats the loft builds.
constexpr u32 LOFT_FVF_STATIC = 0x109;    // position, normal, texture set 0
constexpr u32 LOFT_FVF_TANGENTS = 0x169;  // + tangent, bitangent
constexpr u32 LOFT_FVF_SKINNED = 0x16F;   // + weights, control indices

struct LoftVertex {
    Coord3f position;   // the swept, scaled shape point
    Coord3f pathPoint;  // the path position of its ring
    Coord2f texCoord;
    Coord3f tangent;    // the shape's direction at the point, in the ring's frame
    Coord3f bitangent;  // the path direction at the ring
    u8 controls[4];     // the path control points of the ring's segment
    float weights[4];   // their Catmull-Rom weights at the ring
};
static_assert(sizeof(LoftVertex) == 76 && std::is_trivially_copyable_v<LoftVertex>);

// -normalise(tangent x bitangent), with the fast reciprocal square root.
Coord3f LoftVertexNormal(const LoftVertex& vertex);

// A uniform Catmull-Rom spline (tension 1/2) through its points; closed wraps the ends,
// open repeats the end points.
template <class T>
struct TLoftSpline {
    TFArray<T> points;
    u32 closed = 0;

    unsigned Count() const { return points.Count(); }
    // The value at t in [0, 1] (at least one point, asserted). Optional outputs: the
    // derivative with respect to the segment parameter (not scaled by the segment
    // count), the four control indices i0..i3 and their weights.
    T Evaluate(float t, T* derivative = nullptr, unsigned indices[4] = nullptr, float weights[4] = nullptr) const;
};
using LoftSpline3 = TLoftSpline<Coord3f>;
using LoftSpline1 = TLoftSpline<float>;

class CLoft {
public:
    CLoft() {
        m_path.points.SetGrowStep(LOFT_POINTS_GROW_STEP);
        m_scale.points.SetGrowStep(LOFT_SCALE_GROW_STEP);
        m_shape.points.SetGrowStep(LOFT_POINTS_GROW_STEP);
        m_ib.SetGrowStep(LOFT_IB_GROW_STEP);
        m_vb.SetGrowStep(LOFT_VB_GROW_STEP);
    }

    // Null when Tessellate (fins: TessellateFins) may run with u and v; otherwise the
    // reason, as a short lower-case text.
    const char* TessellateRefusal(u32 u, u32 v, bool fins) const;
    // u shape samples around, v rings along the path. Texture u is the shape parameter
    // and v the path parameter plus vOffset; a nonzero textureScale recomputes both as
    // scaled arc lengths.
    void Tessellate(u32 u, u32 v, float textureScale, float vOffset);
    // A ribbon out of every shape sample (2 units away from the shape's origin) along
    // the path; texture u the path parameter, v 1 at the shape and 0 at the tip.
    void TessellateFins(u32 u, u32 v);

    bool IsTessellated() const { return m_vb.Count() != 0; }
    // Writes every vertex in format (bits of GrFvf.h; colour and texture sets past the
    // first are left zero) into out, VertexCount() x GrFvfGetStride(format) bytes.
    void WriteVertices(u32 format, bool usePathPoint, u8* out) const;
    // A geoset of the vertices and indices; with GR_FVF_GROUP one group and transform per
    // path control point. Null (logged by the geoset) when the engine refuses it.
    HGrGeoset BuildGeoset(u32 format, bool usePathPoint) const;
    // Null when AppendToMeshData may run on mesh (its indices stay 16-bit); otherwise the
    // reason.
    const char* AppendRefusal(const MeshData& mesh) const;
    // Appends the triangles; a mesh with fvf 0 takes format. Fields of the mesh's fvf the
    // loft lacks (colour, texture sets 1-7) get white and (0, 0), so that every array of
    // the mesh's format stays as long as its positions.
    void AppendToMeshData(MeshData* mesh, u32 format) const;
    ICollisionMesh* BuildCollision() const;

    unsigned VertexCount() const { return m_vb.Count(); }

    LoftSpline3 m_path;
    LoftSpline1 m_scale;
    LoftSpline3 m_shape;
    TFArray<u16> m_ib;
    TFArray<LoftVertex> m_vb;

private:
    void BeginTessellation(u32 vertexCount);
    // Carries the path frame along v rings, each written from the perRing scratch
    // vertices at the end of m_vb; fins take texture u from the ring's parameter and v
    // from the scratch vertex, a skin the other way round.
    void Sweep(u32 perRing, u32 v, float vOffset, bool fins);
};
