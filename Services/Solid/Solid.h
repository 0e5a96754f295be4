// Convex solids: a solid is the intersection of half-spaces, each bounded by a plane.
// The service holds no state: every operation works on a plane array the caller owns,
// passed as (count, first plane), or as a growable array for the operations that add
// planes (they append and never clear what is there). An empty array is the whole
// space.
//
// Plane convention: normal n = (x, y, z), pointing out of the solid, expected to be of
// unit length (only SolidTransform renormalises); a point p is on the inner side when
// s(p) = n . p + w <= 0. All arithmetic is 32-bit float and every named intermediate is
// stored as one (the build never contracts into fused multiply-adds), so the fixed
// tolerances below give the same answers on every build:
//   polygon clip: front s > 1e-8, back s < -1e-8, otherwise on the plane
//   inside / outside: s <= 0.01 on every plane / s > 0.01 on some plane
//   three planes meet: |a . (b x c)| >= 0.01
//   ray meets a plane: |dir . n| >= 0.01; the hit lies on the solid: s <= 0 elsewhere
//   a point is projected onto a plane when s > 0
// No operation reports an error except where it says so; none takes outside data.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

// x, y, z: the outward normal; w: the distance term.
using SolidPlane = Coord4f;

// Vertices a polygon keeps in its own record; a larger one (a face cut by more than
// about 60 planes) moves to a heap block and is clipped whole all the same.
constexpr unsigned SOLID_POLYGON_LOCAL = 64;
// The half-sizes of the square a face polygon starts from.
constexpr float SOLID_OPTIMIZE_HALF_SIZE = 1111.1112f;
constexpr float SOLID_EXTRACT_HALF_SIZE = 1000.0f;
// Indices are 16-bit: at most this many mesh vertices.
constexpr unsigned SOLID_MESH_VERTICES_MAX = 65536;

// A polygon: its edges join consecutive vertices, the last back to the first. Lives on
// the stack of the operation using it; allocates only past SOLID_POLYGON_LOCAL vertices.
class SolidPolygon {
public:
    SolidPolygon() = default;
    SolidPolygon(const SolidPolygon&) = delete;
    SolidPolygon& operator=(const SolidPolygon&) = delete;

    unsigned Count() const { return m_count; }
    const Coord3f* Vertices() const { return m_vertices; }
    Coord3f& operator[](unsigned i) { return m_vertices[i]; }
    const Coord3f& operator[](unsigned i) const { return m_vertices[i]; }
    // Replaces the vertices with count copied from source (which must not be this
    // polygon's own vertices).
    void Set(const Coord3f* source, unsigned count);

private:
    unsigned m_count = 0;
    Coord3f* m_vertices = m_local;
    Coord3f m_local[SOLID_POLYGON_LOCAL];
    TFArray<Coord3f> m_heap;
};

// ---- Polygons --------------------------------------------------------------------------
// Clips the polygon in place to the part where s >= 0 for plane (callers clipping by a
// plane of a solid pass it negated). Unchanged when no vertex is behind; empty when none
// is in front.
void SolidClipPolygon(SolidPolygon* polygon, const SolidPlane& plane);
// The face of plane index of the solid: the square of half-size halfSize on the plane,
// its corners counter-clockwise seen from outside, clipped by every other plane. Empty
// when the plane does not touch the solid. u and v (optional) receive the square's
// in-plane axes ((u, v, n) is right-handed).
void SolidFacePolygon(SolidPolygon* polygon, unsigned count, const SolidPlane* planes, unsigned index,
                      float halfSize, Coord3f* u = nullptr, Coord3f* v = nullptr);

// ---- Points, rays, transforms ----------------------------------------------------------
bool SolidContainsPoint(unsigned count, const SolidPlane* planes, const Coord3f& point);
// The exact negation of SolidContainsPoint.
bool SolidIsOutside(unsigned count, const SolidPlane* planes, const Coord3f& point);
// The point common to three planes; false when their normals are (nearly) coplanar.
bool SolidIntersect3Planes(const SolidPlane& a, const SolidPlane& b, const SolidPlane& c, Coord3f* point);
// t of the first plane, in storage order, whose hit lies on the solid: not necessarily
// the nearest, and possibly behind the origin. False when no plane qualifies.
bool SolidIntersectRay(unsigned count, const SolidPlane* planes, const Coord3f& origin, const Coord3f& direction,
                       float* t);
// The point moved along the normal onto the plane.
Coord3f SolidPlaneProjectPoint(const Coord3f& point, const SolidPlane& plane);
// One pass over the planes in order, projecting onto each the point lies in front of.
Coord3f SolidProjectPoint(unsigned count, const SolidPlane* planes, const Coord3f& point);
// Every plane through the matrix (normals through its 3x3 block, renormalised): exact
// for rotations, translations and uniform scales.
void SolidTransform(unsigned count, SolidPlane* planes, const Matrix4x3f& matrix);
void SolidTransformTranslate(unsigned count, SolidPlane* planes, const Coord3f& offset);
// Pushes every plane outward by distance (a negative distance shrinks the solid).
void SolidTransformExpand(unsigned count, SolidPlane* planes, float distance);
// Appends the box's six planes: +x, -x, +y, -y, +z, -z.
void SolidAddAabb(TFArray<SolidPlane>* planes, const Coord3f& min, const Coord3f& max);

// ---- Construction ------------------------------------------------------------------------
// output (supplied empty) receives the planes that touch the solid; the input stays.
// False, stopping at once, when a face reaches farther than 30 from the origin (an
// unbounded or a large solid); output then holds the planes minus the redundant ones
// found so far.
bool SolidOptimize(unsigned count, const SolidPlane* planes, TFArray<SolidPlane>* output);
// Appends one plane per face of the convex hull of the points, normals outward:
// coplanar and duplicate points give no second plane for a face and no plane with a zero
// normal, whatever their order. Points within 0.01 of the hull may be left outside it.
// Points all within 0.01 of one plane give that plane both ways round (a flat solid).
// Fewer than four points add nothing. False, adding nothing, when four or more points
// span no plane (all on one line). Not the plain incremental hull that tests each point
// once, in order, against the triangles made so far: that one drops for good a point no
// triangle faces when its turn comes, though the point may lie outside the final hull (a
// fifth point in the plane of the first three), and gives two zero-normal planes, which
// every point satisfies, when the first three points are collinear. The planes come in
// this hull's face order.
bool SolidConvexHull(TFArray<SolidPlane>* planes, unsigned count, const Coord3f* points);
// normalize((c - b) x (a - b)): towards the side from which a, b, c run counter-
// clockwise; zero for a degenerate triangle.
Coord3f SolidTriangleNormal(const Coord3f& a, const Coord3f& b, const Coord3f& c);

struct SolidHullEdge {
    u32 first, second;
};
// Removes the edge's reverse from the list (the last entry takes its place) or, when
// the reverse is not there, appends the edge.
void SolidHullEdgeToggle(TFArray<SolidHullEdge>* edges, const SolidHullEdge& edge);

// Appends the planes between points[index] and every other point, each at fraction of
// the way to the other point (0.5: the Voronoi cell). False, adding nothing, when index
// is not below count. A point equal to points[index] gives a plane with a zero normal.
bool SolidVoronoiCell(TFArray<SolidPlane>* planes, unsigned count, const Coord3f* points, unsigned index,
                      float fraction);

// ---- Extraction --------------------------------------------------------------------------
// Appends the corner of every triple of planes (i < j < k, nested) that meets in a point
// on the solid; a corner of more than three planes comes once per triple.
void SolidExtractVertices(unsigned count, const SolidPlane* planes, TFArray<Coord3f>* points);
// Appends every face's outline as segments (two points each, the closing edge last);
// each edge of the solid comes twice.
void SolidExtractDebugLines(unsigned count, const SolidPlane* planes, TFArray<Coord3f>* points);
// Appends every face as a fan of triangles (counter-clockwise seen from outside), with
// its own vertices. normals (optional) get the plane's stored normal; texCoords
// (optional) get scale * (p . v, p . u) of the face's axes. False, with every array as
// it was, when the positions would pass SOLID_MESH_VERTICES_MAX.
bool SolidExtractMesh(unsigned count, const SolidPlane* planes, TFArray<u16>* indices, TFArray<Coord3f>* positions,
                      TFArray<Coord3f>* normals, TFArray<Coord2f>* texCoords, float scale);
