/*
 * Answers box and sweep queries by moving a geoset's vertices into a space where the volume is
 * simple, tagging them with outcodes, and testing only the triangles that survive. The sweep entry
 * points funnel through SweepWith into Sweep, which carries one running distance that contacts can
 * only lower. Cones and cylinders go through GrSweptVolume::TriContact, while zero width takes the
 * plain ray test. Box queries share the scratch arrays and the triangle loop but use a
 * separating-axis test instead. Since a query overwrites those arrays, two queries must not
 * overlap in time.
 */
#include "Engine/Gr/GrGeosetQuery.h"

#include <cmath>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Standalone/Startup.h"
#include "Engine/Gr/GrMatrix.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrTransform.h"
#include "Services/Math/Math.h"

namespace {

// One bit per outer side of the volume. A code of 0 means the vertex is outside no side, and
// GR_OUT_ALL is the starting value for AND-ing codes together.
enum : u8 {
    GR_OUT_X_LOW = 1,
    GR_OUT_X_HIGH = 2,
    GR_OUT_Y_LOW = 4,
    GR_OUT_Y_HIGH = 8,
    GR_OUT_Z_LOW = 16,
    GR_OUT_Z_HIGH = 32,
    GR_OUT_ALL = 0x3F,
};

enum GrSweepKind { GR_SWEEP_RAY, GR_SWEEP_CONE, GR_SWEEP_CYLINDER };

// Reused by every query; sized to the geoset on entry, never shrunk; freed at exit.
TFArray<u8> s_queryOutcodes;
TFArray<Coord3f> s_queryPositions;
// Keeps FreeScratch from being registered more than once with the exit list.
bool s_queryExitPushed;

void FreeScratch() {
    s_queryOutcodes.Free();
    s_queryPositions.Free();
}

// May reallocate both arrays, so callers take their pointers afterwards. Because the arrays never
// shrink, Count() can exceed the current geoset's vertex count, and loops must run to the vertex
// count instead.
void PrepareScratch(u32 count) {
    if (!s_queryExitPushed) {
        s_queryExitPushed = true;
        ProcessExitPush(FreeScratch);
    }
    if (s_queryOutcodes.Count() < count)
        s_queryOutcodes.SetCount(count);
    if (s_queryPositions.Count() < count)
        s_queryPositions.SetCount(count);
}

// Copies bytes rather than casting the pointer, so a stride that leaves the position unaligned is
// still fine. The vertex index is not range-checked.
Coord3f PositionAt(const CIGrGeoset* geoset, u32 vertex) {
    Coord3f p;
    memcpy(&p, geoset->m_vertex->data.Ptr() + size_t(vertex) * geoset->m_vertexStride, sizeof(p));
    return p;
}

// Calls test(a, b, c) for every complete triangle whose outcodes share no bit. Hot.
template <class F>
void ForEachUnculled(const CIGrGeoset* geoset, const u8* codes, F&& test) {
    const u16* index = geoset->m_index.Ptr();
    // Rounds down to whole triangles: 7 indices give 6, and the odd one is ignored.
    const u32 corners = geoset->m_index.Count() / 3 * 3;
    for (u32 i = 0; i < corners; i += 3) {
        const u32 a = index[i], b = index[i + 1], c = index[i + 2];
        // A shared bit puts all three corners beyond the same bounding plane, and then the whole
        // triangle is beyond it. Corners outside different sides prove nothing, so such a triangle
        // goes on to the exact test.
        if (!(codes[a] & codes[b] & codes[c]))
            test(a, b, c);
    }
}

float Dot3(const Coord3f& a, const Coord3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The 2-D cross product of the edge a -> b with the point p: not positive for every
// edge when p lies inside a triangle that faces the ray origin.
float EdgeSide(const Coord3f& a, const Coord3f& b, float px, float py) {
    return MathCross2d({b.x - a.x, b.y - a.y}, {px - a.x, py - a.y});
}

// Zero counts as inside, so a point on an edge or corner hits. A NaN coordinate fails the
// comparisons and gives false.
bool InsideXy(const Coord3f& v0, const Coord3f& v1, const Coord3f& v2, float px, float py) {
    return EdgeSide(v0, v1, px, py) <= 0.0f && EdgeSide(v1, v2, px, py) <= 0.0f && EdgeSide(v2, v0, px, py) <= 0.0f;
}

float MinZ(const Coord3f& v0, const Coord3f& v1, const Coord3f& v2) { return MathMin(v0.z, MathMin(v1.z, v2.z)); }
float MaxZ(const Coord3f& v0, const Coord3f& v1, const Coord3f& v2) { return MathMax(v0.z, MathMax(v1.z, v2.z)); }

// Lowers *distance to a contact height found on a triangle whose nearest point is at
// minDist. Degenerate or non-finite geometry can put the contact below the triangle;
// it is raised to minDist. A NaN contact lowers nothing.
void LowerTo(float height, float minDist, float* distance) {
    // With minDist 5 and a tolerance of 0.1, a height of 3 is raised to 5, while 4.95 is taken as
    // it is.
    if (height < minDist - GR_QUERY_TOLERANCE) {
        GR_PERF_WARNING(u"Geoset sweep: contact %f below its triangle's nearest point %f, raised", double(height),
                        double(minDist));
        height = minDist;
    }
    if (height < *distance)
        *distance = height;
}

// The two points where a triangle crosses the plane z = 0; false when it does not.
bool CutAtZeroDepth(const Coord3f& v0, const Coord3f& v1, const Coord3f& v2, Coord3f cut[2]) {
    const Coord3f* corners[3] = {&v0, &v1, &v2};
    u32 found = 0;
    for (u32 k = 0; k < 3 && found < 2; ++k) {
        const Coord3f& a = *corners[k];
        const Coord3f& b = *corners[k == 2 ? 0 : k + 1];
        // A z of exactly 0 counts as in front. Differing signs also guarantee a non-zero divisor.
        // Going round the triangle the sign changes 0 or 2 times: z values -1, 1, 3 cut the first
        // edge at 0.5 and the last at 0.75.
        if ((a.z < 0.0f) != (b.z < 0.0f))
            cut[found++] = Coord3fLerp(a, b, (0.0f - a.z) / (b.z - a.z));
    }
    return found == 2;
}

// ---- The swept volumes ---------------------------------------------------------------

struct GrSweptVolume {
    GrSweepKind kind;
    float width;  // cone slope or cylinder radius

    // The largest distance from the axis at height z.
    float Reach(float z) const { return kind == GR_SWEEP_CONE ? width * z : width; }
    bool Contains(const Coord3f& p) const {
        const float reach = Reach(p.z);
        // The z test is needed because squaring loses the sign of reach: without it a cone would
        // also contain its mirror image behind the apex.
        return p.z >= 0.0f && p.x * p.x + p.y * p.y <= reach * reach;
    }

    u8 Outcode(const Coord3f& p, float limit) const {
        u8 code = 0;
        // Behind the apex reach is negative, so a negative x is below -reach and a positive x is
        // above reach. The sign therefore picks a side that really excludes the point. The negated
        // comparison sends a NaN depth here too.
        if (kind == GR_SWEEP_CONE && !(p.z > 0.0f)) {
            return u8(GR_OUT_Z_LOW | (p.x < 0.0f ? GR_OUT_X_LOW : GR_OUT_X_HIGH) |
                      (p.y < 0.0f ? GR_OUT_Y_LOW : GR_OUT_Y_HIGH));
        }
        // A ray has no width, so every vertex gets one x bit and one y bit. Only triangles with
        // corners on both sides of the axis in x and in y can pass the cull.
        if (kind == GR_SWEEP_RAY) {
            code |= p.x < 0.0f ? GR_OUT_X_LOW : GR_OUT_X_HIGH;
            code |= p.y < 0.0f ? GR_OUT_Y_LOW : GR_OUT_Y_HIGH;
        } else {
            // For a cone of slope 0.5, a vertex at z = 4 has reach 2, so x = -3 sets GR_OUT_X_LOW
            // and x = 1 sets no x bit.
            const float reach = Reach(p.z);
            code |= p.x < -reach ? GR_OUT_X_LOW : p.x > reach ? GR_OUT_X_HIGH : 0;
            code |= p.y < -reach ? GR_OUT_Y_LOW : p.y > reach ? GR_OUT_Y_HIGH : 0;
        }
        code |= p.z < 0.0f ? GR_OUT_Z_LOW : 0;
        // The limit is the distance the caller passed in, so triangles wholly beyond an already
        // known hit are dropped early.
        code |= p.z > limit ? GR_OUT_Z_HIGH : 0;
        return code;
    }

    // The cone and cylinder triangle test.
    void TriContact(const Coord3f& v0, const Coord3f& v1, const Coord3f& v2, float* distance) const;
};

// The lowest height at which the edge a -> b lies inside the volume (behind the origin
// nothing counts), or +infinity.
float SweepEdgeContact(const GrSweptVolume& volume, Coord3f a, Coord3f b) {
    if (a.z < 0.0f && b.z < 0.0f)
        return INFINITY;
    // Clips the end behind the origin to z = 0, so the roots below refer to the front part of the
    // edge only.
    if (a.z < 0.0f)
        a = Coord3fLerp(a, b, (0.0f - a.z) / (b.z - a.z));
    else if (b.z < 0.0f)
        b = Coord3fLerp(b, a, (0.0f - b.z) / (a.z - b.z));
    float best = INFINITY;
    if (volume.Contains(a))
        best = a.z;
    if (volume.Contains(b))
        best = MathMin(best, b.z);
    // |(P + s D).xy|^2 = reach(P.z + s D.z)^2, in double so that near-tangent edges
    // keep their roots.
    const double px = a.x, py = a.y, pz = a.z;
    const double dx = double(b.x) - px, dy = double(b.y) - py, dz = double(b.z) - pz;
    // Exactly one of k2 and r2 is in use: the cone's reach grows with height, the cylinder's is
    // constant. This lets one quadratic serve both.
    const double k2 = volume.kind == GR_SWEEP_CONE ? double(volume.width) * volume.width : 0.0;
    const double r2 = volume.kind == GR_SWEEP_CONE ? 0.0 : double(volume.width) * volume.width;
    const double qa = dx * dx + dy * dy - k2 * dz * dz;
    const double qb = 2.0 * (px * dx + py * dy - k2 * pz * dz);
    const double qc = px * px + py * py - k2 * pz * pz - r2;
    double roots[2];
    int rootCount = 0;
    // For slope 1 and the edge (4, 0, 2) to (-4, 0, 2), qa = 64, qb = -64 and qc = 12, giving
    // roots 0.25 and 0.75: the points x = 2 and x = -2, where reach is 2.
    if (std::fabs(qa) > 1e-12) {
        const double disc = qb * qb - 4.0 * qa * qc;
        if (disc >= 0.0) {
            const double root = std::sqrt(disc);
            roots[rootCount++] = (-qb - root) / (2.0 * qa);
            roots[rootCount++] = (-qb + root) / (2.0 * qa);
        }
    } else if (qb != 0.0) {
        // The squared term vanishes when an edge runs parallel to a line on the cone. With slope
        // 1, (3, 0, 1) to (0, 0, 4) has qb = -24 and qc = 8, so s = 1/3 and the contact is (2, 0,
        // 2). If qb is 0 as well, the ends alone decide.
        roots[rootCount++] = -qc / qb;
    }
    for (int i = 0; i < rootCount; ++i) {
        // Roots outside 0 to 1 lie on the edge's extension, not on the edge.
        if (roots[i] >= 0.0 && roots[i] <= 1.0)
            best = MathMin(best, float(pz + roots[i] * dz));
    }
    return best;
}

float GrEdgeSweepCone(const Coord3f& a, const Coord3f& b, float slope) {
    return SweepEdgeContact({GR_SWEEP_CONE, slope}, a, b);
}

float GrEdgeSweepCylinder(const Coord3f& a, const Coord3f& b, float radius) {
    return SweepEdgeContact({GR_SWEEP_CYLINDER, radius}, a, b);
}

// Where a volume around the z axis first touches the plane (a, b, c, d): false for a
// plane parallel to the axis or a contact that is not a finite point in front of the
// origin. A plane square to the axis is touched on it; any other gives the point
// slanted(l), l = |(a, b)|.
template <class F>
bool PlaneContact(const Coord4f& plane, Coord3f* point, F&& slanted) {
    // A zero z component would be divided by in the slanted forms.
    if (plane.z == 0.0f || !std::isfinite(plane.z))
        return false;
    const float l = sqrtf(plane.x * plane.x + plane.y * plane.y);
    *point = l == 0.0f ? Coord3f{0.0f, 0.0f, 0.0f - plane.w * plane.z} : slanted(l);
    // Also catches a slanted result that divided by zero or overflowed, so callers never get a
    // non-finite point with true.
    return std::isfinite(point->x) && std::isfinite(point->y) && point->z >= 0.0f && std::isfinite(point->z);
}

// m is the plane's height on the axis and k the distance from the axis at the contact, found by
// solving k = slope * (m + q * k). For plane (1, 0, -1, 4) and slope 1, m = 4, q = -1 and k = 2,
// so the contact is (-2, 0, 2), nearer than the axis crossing at 4.
bool GrPlaneConeContact(const Coord4f& plane, float slope, Coord3f* point) {
    return PlaneContact(plane, point, [&](float l) {
        const float m = (0.0f - plane.w) / plane.z;
        const float q = l / plane.z;
        const float k = m * slope / (1.0f - slope * q);
        return Coord3f{(0.0f - plane.x) * k / l, (0.0f - plane.y) * k / l, m + q * k};
    });
}

// The contact lies on the rim, opposite to the plane's (a, b) direction, and its height follows
// from the plane equation. Plane (1, 0, -1, 4) with radius 2 gives (-2, 0, 2).
bool GrPlaneCylinderContact(const Coord4f& plane, float radius, Coord3f* point) {
    return PlaneContact(plane, point, [&](float l) {
        const float x = radius * (0.0f - plane.x) / l;
        const float y = radius * (0.0f - plane.y) / l;
        return Coord3f{x, y, (0.0f - (plane.x * x + plane.y * y + plane.w)) / plane.z};
    });
}

// Tries the cheap answers first: too far away, wholly inside, face contact, and only then the
// edges. It does not check which way the triangle faces; Sweep does that before calling.
void GrSweptVolume::TriContact(const Coord3f& v0, const Coord3f& v1, const Coord3f& v2, float* distance) const {
    const float minDist = MinZ(v0, v1, v2);
    if (!(minDist < *distance))
        return;
    // The volume is convex, so with all corners inside the nearest corner is the first contact.
    if (Contains(v0) && Contains(v1) && Contains(v2)) {
        LowerTo(minDist, minDist, distance);
        return;
    }
    Coord4f plane;
    MathPlaneFromPoints(&plane, v0, v1, v2);
    Coord3f point;
    const bool touches = kind == GR_SWEEP_CONE ? GrPlaneConeContact(plane, width, &point)
                                               : GrPlaneCylinderContact(plane, width, &point);
    // The plane is unbounded, so its contact counts only if it falls within the triangle. When it
    // does, no edge can be touched earlier and the edge tests are skipped.
    if (touches && point.z < *distance && InsideXy(v0, v1, v2, point.x, point.y)) {
        LowerTo(point.z, minDist, distance);
        return;
    }
    const auto edge = kind == GR_SWEEP_CONE ? GrEdgeSweepCone : GrEdgeSweepCylinder;
    float best = MathMin(edge(v0, v1, width), MathMin(edge(v1, v2, width), edge(v2, v0, width)));
    // A triangle through the plane z = 0 is cut there: the cut is an edge of the part
    // in front of the origin.
    Coord3f cut[2];
    // A large triangle can pass through a cylinder at z = 0 with all three edges outside it. The
    // cut line then runs through the disc at the start and gives the contact at 0.
    if (CutAtZeroDepth(v0, v1, v2, cut))
        best = MathMin(best, edge(cut[0], cut[1], width));
    if (best < INFINITY)
        LowerTo(best, minDist, distance);
}

// The geoset's positions in the ray frame: frame x the matrix of each vertex's group
// (one matrix for all when perGroup is false). Vertices past every group use the last
// group's matrix.
void TransformToRay(const CIGrGeoset* geoset, const GrMatrix& frame, const GrMatrix* matrices, bool perGroup) {
    const u32 vertexCount = geoset->m_vertexCount;
    Coord3f* out = s_queryPositions.Ptr();
    u32 v = 0;
    for (u32 g = 0; g < geoset->m_groupCount && v < vertexCount; ++g) {
        GrMatrix m;
        m.Multiply(frame, matrices[perGroup ? g : 0]);
        u32 count = g < geoset->m_groupVertexCount.Count() ? geoset->m_groupVertexCount[g] : 0;
        // The last group takes all remaining vertices, and an oversized count is cut so writes
        // stay within the array. With 10 vertices and counts 4 and 3, the second group covers 6.
        if (g == geoset->m_groupCount - 1 || count > vertexCount - v)
            count = vertexCount - v;
        for (u32 end = v + count; v < end; ++v)
            out[v] = m.TransformPoint(PositionAt(geoset, v));
    }
}

int Sweep(const CIGrGeoset* geoset, const GrMatrix* matrices, bool perGroup, const Coord3f& origin,
          const Coord3f& direction, GrSweptVolume volume, float* distance) {
    GrMatrix frame;
    if (!geoset->m_vertexCount || !geoset->m_index.Count() || !GrGeosetRayFrame(&frame, origin, direction))
        return 0;
    const u32 vertexCount = geoset->m_vertexCount;
    PrepareScratch(vertexCount);
    TransformToRay(geoset, frame, matrices, perGroup);
    const Coord3f* p = s_queryPositions.Ptr();
    u8* codes = s_queryOutcodes.Ptr();
    // Kept because *distance drops during the loop: the outcodes and the final result both compare
    // against the value on entry.
    const float start = *distance;
    u8 all = GR_OUT_ALL;
    for (u32 v = 0; v < vertexCount; ++v) {
        codes[v] = volume.Outcode(p[v], start);
        all &= codes[v];
    }
    // Every vertex is outside the same side, so no triangle can touch the volume.
    if (all)
        return 0;

    // Each hit lowers *distance, which lets TriContact turn away later triangles that start
    // farther off.
    ForEachUnculled(geoset, codes, [&](u32 a, u32 b, u32 c) {
        if (volume.kind == GR_SWEEP_RAY) {
            GrTriSweepRay(p[a], p[b], p[c], distance);
            return;
        }
        // Only triangles facing the origin: (v2 - v1) x (v0 - v1) not positive.
        const float area = MathCross2d({p[c].x - p[b].x, p[c].y - p[b].y}, {p[a].x - p[b].x, p[a].y - p[b].y});
        // Zero area is let through, so triangles seen edge-on can still be touched by a cone or
        // cylinder.
        if (area <= 0.0f)
            volume.TriContact(p[a], p[b], p[c], distance);
    });
    // Strictly lower: a contact at exactly the entry distance answers 0.
    return *distance < start ? 1 : 0;
}

int SweepWith(const CIGrGeoset* geoset, const GrMatrix* matrices, bool perGroup, const Coord3f& origin,
              const Coord3f& direction, GrSweepKind kind, float width, float* distance) {
    // Zero width overrides the requested kind, because the ray has its own outcodes and triangle
    // test.
    const GrSweptVolume volume{width == 0.0f ? GR_SWEEP_RAY : kind, width};
    return Sweep(geoset, matrices, perGroup, origin, direction, volume, distance);
}

// The single world matrix is read as element 0 for all groups, hence perGroup false. An unresolved
// handle or a missing matrix answers 0 and leaves *distance alone.
int SweepWorld(HGrGeoset handle, const Coord3f& origin, const Coord3f& direction, GrSweepKind kind, float width,
               float* distance) {
    const CIGrGeoset* geoset = IGrGeosetFromHandle(handle);
    const GrMatrix* world = GrTransformGetMatrix(GR_TRANSFORM_WORLD);
    if (!geoset || !world)
        return 0;
    return SweepWith(geoset, world, false, origin, direction, kind, width, distance);
}

// Does the plane through vertex with this normal cut the box [-1, 1]^3?
bool GrPlaneBoxOverlap(const Coord3f& normal, const Coord3f& vertex) {
    Coord3f nearest, farthest;
    const float n[3] = {normal.x, normal.y, normal.z};
    const float v[3] = {vertex.x, vertex.y, vertex.z};
    float lo[3], hi[3];
    for (int q = 0; q < 3; ++q) {
        // Picks the box corners lying least and most far along the normal, relative to the vertex.
        // The plane cuts the box when their dot products do not fall on one side of zero. Normal
        // (0, 0, 1) through z = 0.5 gives -1.5 and 0.5, an overlap; through z = 2 the far value is
        // -1, a miss.
        lo[q] = n[q] > 0.0f ? -1.0f - v[q] : 1.0f - v[q];
        hi[q] = n[q] > 0.0f ? 1.0f - v[q] : -1.0f - v[q];
    }
    nearest = {lo[0], lo[1], lo[2]};
    farthest = {hi[0], hi[1], hi[2]};
    if (Dot3(normal, nearest) > 0.0f)
        return false;
    return Dot3(normal, farthest) >= 0.0f;
}

// Is the triangle's projection on axis apart from the box's (radius |a.x|+|a.y|+|a.z|)?
bool Separates(const Coord3f& axis, const Coord3f& v0, const Coord3f& v1, const Coord3f& v2) {
    const float p0 = Dot3(axis, v0), p1 = Dot3(axis, v1), p2 = Dot3(axis, v2);
    const float lo = MathMin(p0, MathMin(p1, p2));
    const float hi = MathMax(p0, MathMax(p1, p2));
    const float radius = std::fabs(axis.x) + std::fabs(axis.y) + std::fabs(axis.z);
    // Strict comparisons make touching count as overlap. A zero axis, from an edge parallel to a
    // box axis, projects everything to 0 and so separates nothing.
    return lo > radius || hi < -radius;
}

}  // namespace

// ---- Box query ---------------------------------------------------------------------

bool GrTriBoxOverlap(const Coord3f& v0, const Coord3f& v1, const Coord3f& v2) {
    const Coord3f edges[3] = {v1 - v0, v2 - v1, v0 - v2};
    const Coord3f axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const Coord3f& edge : edges) {
        for (const Coord3f& axis : axes) {
            if (Separates(MathCrossProduct(axis, edge), v0, v1, v2))
                return false;
        }
    }
    for (const Coord3f& axis : axes) {
        if (Separates(axis, v0, v1, v2))
            return false;
    }
    return GrPlaneBoxOverlap(MathCrossProduct(edges[0], edges[1]), v0);
}

void IGrGeosetFindTrisInBox(const CIGrGeoset* geoset, const Matrix4x3f& boxMatrix, TFArray<Coord3f>* triangles) {
    const u32 vertexCount = geoset->m_vertexCount;
    if (!vertexCount)
        return;
    PrepareScratch(vertexCount);
    Coord3f* p = s_queryPositions.Ptr();
    u8* codes = s_queryOutcodes.Ptr();
    u8 all = GR_OUT_ALL;
    for (u32 v = 0; v < vertexCount; ++v) {
        p[v] = MathTransformCoord(boxMatrix, PositionAt(geoset, v));
        u8 code = p[v].x < -1.0f ? GR_OUT_X_LOW : p[v].x > 1.0f ? GR_OUT_X_HIGH : 0;
        code |= p[v].y < -1.0f ? GR_OUT_Y_LOW : p[v].y > 1.0f ? GR_OUT_Y_HIGH : 0;
        code |= p[v].z < -1.0f ? GR_OUT_Z_LOW : p[v].z > 1.0f ? GR_OUT_Z_HIGH : 0;
        codes[v] = code;
        all &= code;
    }
    if (all)
        return;
    ForEachUnculled(geoset, codes, [&](u32 a, u32 b, u32 c) {
        // A corner with code 0 lies inside the box, so the triangle touches it and the exact test
        // is skipped.
        if (codes[a] && codes[b] && codes[c] && !GrTriBoxOverlap(p[a], p[b], p[c]))
            return;
        Coord3f* out = triangles->Extend(3);
        // Read again from the geoset because p holds box-space copies.
        out[0] = PositionAt(geoset, a);
        out[1] = PositionAt(geoset, b);
        out[2] = PositionAt(geoset, c);
    });
}

void GrGeosetFindTrisInBox(HGrGeoset geoset, const Matrix4x3f& boxMatrix, TFArray<Coord3f>* triangles) {
    const CIGrGeoset* ptr = IGrGeosetFromHandle(geoset);
    if (ptr)
        IGrGeosetFindTrisInBox(ptr, boxMatrix, triangles);
}

// ---- Sweeps ------------------------------------------------------------------------

bool GrGeosetRayFrame(GrMatrix* frame, const Coord3f& origin, const Coord3f& direction) {
    Coord3f forward = direction;
    // The negated comparison also rejects a NaN length, and one infinite or NaN component makes
    // the sum non-finite.
    if (!(forward.Normalize() > 0.0f) || !std::isfinite(forward.x + forward.y + forward.z))
        return false;
    // Chooses an up axis that cannot be parallel to the direction: (0, 5, 0) gets the x axis,
    // while (0, 0, 1) gets the y axis.
    const Coord3f up = std::fabs(direction.x) < std::fabs(direction.y) ? Coord3f{1, 0, 0} : Coord3f{0, 1, 0};
    frame->FromAxes(origin, forward, up);
    return true;
}

// groupMatrices must hold m_groupCount entries, since the transform loop indexes it by group.
int IGrGeosetSweepCone(const CIGrGeoset* geoset, const GrMatrix* groupMatrices, const Coord3f& origin,
                       const Coord3f& direction, float slope, float* distance) {
    return SweepWith(geoset, groupMatrices, true, origin, direction, GR_SWEEP_CONE, slope, distance);
}

int IGrGeosetSweepCylinder(const CIGrGeoset* geoset, const GrMatrix* groupMatrices, const Coord3f& origin,
                           const Coord3f& direction, float radius, float* distance) {
    return SweepWith(geoset, groupMatrices, true, origin, direction, GR_SWEEP_CYLINDER, radius, distance);
}

int GrGeosetSweepCone(HGrGeoset geoset, const Coord3f& origin, const Coord3f& direction, float slope,
                      float* distance) {
    return SweepWorld(geoset, origin, direction, GR_SWEEP_CONE, slope, distance);
}

int GrGeosetSweepCylinder(HGrGeoset geoset, const Coord3f& origin, const Coord3f& direction, float radius,
                          float* distance) {
    return SweepWorld(geoset, origin, direction, GR_SWEEP_CYLINDER, radius, distance);
}

// ---- Object forms --------------------------------------------------------------------

void CIGrGeoset::FindTrisInBox(const Matrix4x3f& boxMatrix, TFArray<Coord3f>* triangles) const {
    IGrGeosetFindTrisInBox(this, boxMatrix, triangles);
}

int CIGrGeoset::SweepCone(const GrMatrix* groupMatrices, const Coord3f& origin, const Coord3f& direction, float r,
                          float* distance) const {
    // Here r is the slope. A zero r asserts and answers 0, unlike IGrGeosetSweepCone, where zero
    // width becomes a ray sweep.
    return ASSERT(r) ? SweepWith(this, groupMatrices, true, origin, direction, GR_SWEEP_CONE, r, distance) : 0;
}

int CIGrGeoset::SweepCone(const GrMatrix& matrix, const Coord3f& origin, const Coord3f& direction, float r,
                          float* distance) const {
    // Passing the address with perGroup false means only this one matrix is read, however many
    // groups there are.
    return ASSERT(r) ? SweepWith(this, &matrix, false, origin, direction, GR_SWEEP_CONE, r, distance) : 0;
}

int CIGrGeoset::SweepCylinder(const GrMatrix* groupMatrices, const Coord3f& origin, const Coord3f& direction,
                              float r, float* distance) const {
    return ASSERT(r) ? SweepWith(this, groupMatrices, true, origin, direction, GR_SWEEP_CYLINDER, r, distance) : 0;
}

int CIGrGeoset::SweepCylinder(const GrMatrix& matrix, const Coord3f& origin, const Coord3f& direction, float r,
                              float* distance) const {
    return ASSERT(r) ? SweepWith(this, &matrix, false, origin, direction, GR_SWEEP_CYLINDER, r, distance) : 0;
}

int CIGrGeoset::SweepRay(const GrMatrix* groupMatrices, const Coord3f& origin, const Coord3f& direction,
                         float* distance) const {
    return SweepWith(this, groupMatrices, true, origin, direction, GR_SWEEP_RAY, 0.0f, distance);
}

int CIGrGeoset::SweepRay(const GrMatrix& matrix, const Coord3f& origin, const Coord3f& direction,
                         float* distance) const {
    return SweepWith(this, &matrix, false, origin, direction, GR_SWEEP_RAY, 0.0f, distance);
}

// ---- Per-triangle tests ------------------------------------------------------------

void GrTriSweepRay(const Coord3f& v0, const Coord3f& v1, const Coord3f& v2, float* distance) {
    if (!InsideXy(v0, v1, v2, 0.0f, 0.0f))
        return;
    const float lo = MinZ(v0, v1, v2);
    const float hi = MaxZ(v0, v1, v2);
    const Coord3f n = MathTriangleNormal(v0, v1, v2);
    float z = lo;
    // A zero n.z means the plane runs along the ray and has no single crossing, so the nearest
    // corner's depth is used.
    if (n.z != 0.0f) {
        // The normal's length cancels out. With n = (1, 0, -1) and v0 = (1, 0, 5) this is -4 / -1
        // = 4.
        z = Dot3(n, v0) / n.z;
        if (z < lo - GR_QUERY_TOLERANCE || z > hi + GR_QUERY_TOLERANCE)
            GR_PERF_WARNING(u"Geoset sweep: ray hit %f outside its triangle's depth %f ... %f, clamped",
                            double(z), double(lo), double(hi));
        // Clamps even small overshoots that are within tolerance and raise no warning. A NaN
        // passes through and then fails the final test, leaving *distance as it was.
        z = z < lo ? lo : z > hi ? hi : z;
    }
    // A hit behind the origin is no hit of a ray that starts there.
    if (z >= 0.0f && z < *distance)
        *distance = z;
}

// Goes straight to TriContact, so a zero slope is not turned into a ray sweep as it is in
// SweepWith.
void GrTriSweepCone(const Coord3f& v0, const Coord3f& v1, const Coord3f& v2, float slope, float* distance) {
    GrSweptVolume{GR_SWEEP_CONE, slope}.TriContact(v0, v1, v2, distance);
}

void GrTriSweepCylinder(const Coord3f& v0, const Coord3f& v1, const Coord3f& v2, float radius, float* distance) {
    GrSweptVolume{GR_SWEEP_CYLINDER, radius}.TriContact(v0, v1, v2, distance);
}
