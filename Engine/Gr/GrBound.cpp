/*
 * Measures a box and a sphere around one shared centre from corners, points, spheres or other
 * bounds, and answers overlap, ray and frustum queries from them. The setters that measure input
 * find the box first, take its middle as the centre and only then size the sphere, because the
 * radius is measured from that centre. They store the result before testing it, so when the
 * invariant test returns false the new values are still in place. The ray queries use the sphere,
 * OverlapsBox uses the box, and DistanceTest uses the sphere first and the box to refine its
 * answer.
 */
#include "Engine/Gr/GrBound.h"

#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Services/Math/Math.h"

namespace {

// The depth key maps the frustum's depth onto [1/8192, 1].
constexpr float GR_KEY_SCALE = 8191.0f / 8192.0f;
// A nearest depth of 0 gives 1/8192, still above zero, and the full depth gives 8191/8192 + 1/8192
// = 1.
constexpr float GR_KEY_BIAS = 1.0f / 8192.0f;

float Dot(const Coord3f& a, const Coord3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Relies on x, y and z lying in a row as floats; i must be 0 to 2.
float& Axis(Coord3f& v, unsigned i) { return (&v.x)[i]; }

Coord3f Min3(const Coord3f& a, const Coord3f& b) { return {MathMin(a.x, b.x), MathMin(a.y, b.y), MathMin(a.z, b.z)}; }
Coord3f Max3(const Coord3f& a, const Coord3f& b) { return {MathMax(a.x, b.x), MathMax(a.y, b.y), MathMax(a.z, b.z)}; }

// The vector from origin to centre with its component along the ray removed when the
// centre lies ahead; *t gets that component, or 0 when the centre is not ahead.
Coord3f Perpendicular(const Coord3f& center, const Coord3f& origin, const Coord3f& direction, float* t) {
    Coord3f v = center - origin;
    *t = Dot(v, direction);
    // The direction must have unit length for *t to be a distance. For a centre behind the origin
    // the whole vector is kept, so callers measure to the origin itself and not to the line's
    // backward half.
    if (*t > 0.0f)
        return v - direction * *t;
    *t = 0.0f;
    return v;
}

}  // namespace

bool GrBound::CheckInvariant() const {
    // One axis within reach is enough: radius 0 with extents (5, 5, 0.5) passes on z, since 1 >=
    // 0.5. A NaN radius fails all three comparisons.
    float reach = m_sphereRadius + TOLERANCE;
    if (reach >= m_boxExtent.x || reach >= m_boxExtent.y || reach >= m_boxExtent.z)
        return true;
    LogWrite(LOG_TYPE_ERROR, "sphereRadius = %f, boxExtent = (%f, %f, %f)", m_sphereRadius, m_boxExtent.x,
             m_boxExtent.y, m_boxExtent.z);
    ASSERT_TEXT("(m_sphereRadius + TOLERANCE >= m_boxExtent.x) || (m_sphereRadius + TOLERANCE >= m_boxExtent.y) || "
                "(m_sphereRadius + TOLERANCE >= m_boxExtent.z)");
    return false;
}

void GrBound::Clear() {
    m_center = {0.0f, 0.0f, 0.0f};
    m_sphereRadius = 0.0f;
    m_boxExtent = {0.0f, 0.0f, 0.0f};
}

bool GrBound::Set(const Coord3f& center, const Coord3f& extent, float radius) {
    m_center = center;
    m_boxExtent = extent;
    m_sphereRadius = radius;
    return CheckInvariant();
}

bool GrBound::SetBox(const Coord3f& min, const Coord3f& max) {
    m_center = (min + max) * 0.5f;
    m_boxExtent = (max - min) * 0.5f;
    // Half the box's diagonal: corners (0,0,0) and (2,4,4) give extents (1,2,2) and a radius of
    // about 3.
    m_sphereRadius = MathFastSqrt(MathMagnitudeSq(m_boxExtent));
    return CheckInvariant();
}

bool GrBound::SetFromPoints(unsigned count, const void* points, unsigned stride) {
    if (!count) {
        Clear();
        return true;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(points);
    auto point = [bytes, stride](unsigned i) {
        Coord3f p;
        // The copy lets points sit unaligned inside larger vertices, and widening i before the
        // multiply keeps the offset from wrapping at 32 bits.
        memcpy(&p, bytes + static_cast<size_t>(i) * stride, sizeof(p));
        return p;
    };
    Coord3f min = point(0), max = min;
    for (unsigned i = 1; i < count; ++i) {
        Coord3f p = point(i);
        for (unsigned a = 0; a < 3; ++a) {
            if (Axis(p, a) < Axis(min, a))
                Axis(min, a) = Axis(p, a);
            else if (Axis(p, a) > Axis(max, a))
                Axis(max, a) = Axis(p, a);
        }
    }
    m_center = (min + max) * 0.5f;
    m_boxExtent = max - m_center;
    // Measured from the points and not the box corners, which can be tighter: (1,0,0), (-1,0,0),
    // (0,1,0) and (0,-1,0) give radius 1, while the corner is 1.41 away.
    float farthestSq = 0.0f;
    for (unsigned i = 0; i < count; ++i)
        farthestSq = MathMax(farthestSq, MathMagnitudeSq(point(i) - m_center));
    m_sphereRadius = MathFastSqrt(farthestSq);
    return CheckInvariant();
}

bool GrBound::SetFromBounds(unsigned count, const Coord4f* spheres) {
    if (!ASSERT(count))
        return false;
    // Starting inside out lets the first sphere set both corners.
    Coord3f min = {INFINITY, INFINITY, INFINITY}, max = {-INFINITY, -INFINITY, -INFINITY};
    for (unsigned i = 0; i < count; ++i) {
        const Coord4f& s = spheres[i];
        Coord3f r = {s.w, s.w, s.w}, c = {s.x, s.y, s.z};
        min = Min3(min, c - r);
        max = Max3(max, c + r);
    }
    m_center = (min + max) * 0.5f;
    m_boxExtent = max - m_center;
    // Corner distance, so one sphere of radius 2 yields a radius of about 3.46.
    m_sphereRadius = MathFastSqrt(MathMagnitudeSq(m_boxExtent));
    float reach = m_sphereRadius + TOLERANCE;
    if (reach >= m_boxExtent.x || reach >= m_boxExtent.y || reach >= m_boxExtent.z)
        return true;
    LogWrite(LOG_TYPE_ERROR, "Bad bounds: min(%f,%f,%f) max(%f,%f,%f) radius(%f)", min.x, min.y, min.z, max.x, max.y,
             max.z, m_sphereRadius);
    ASSERT_TEXT("Bad bounds");
    return false;
}

bool GrBound::SetFromBoundArray(unsigned count, const GrBound* bounds) {
    if (!ASSERT(count))
        return false;
    Coord3f min = {INFINITY, INFINITY, INFINITY}, max = {-INFINITY, -INFINITY, -INFINITY};
    for (unsigned i = 0; i < count; ++i) {
        min = Min3(min, bounds[i].m_center - bounds[i].m_boxExtent);
        max = Max3(max, bounds[i].m_center + bounds[i].m_boxExtent);
    }
    // The centre is overwritten before the second loop reads the input centres, so this bound must
    // not be an element of the array.
    m_center = (min + max) * 0.5f;
    m_boxExtent = max - m_center;
    float radius = 0.0f;
    for (unsigned i = 0; i < count; ++i) {
        float distance = MathFastSqrt(MathMagnitudeSq(bounds[i].m_center - m_center));
        // Two equal bounds of radius 1 at x = 0 and x = 10 meet at centre 5, giving 5 + 1 = 6.
        radius = MathMax(radius, bounds[i].m_sphereRadius + distance);
    }
    m_sphereRadius = radius;
    return CheckInvariant();
}

bool GrBound::OverlapsBox(const Coord3f& min, const Coord3f& max) const {
    Coord3f lo = m_center - m_boxExtent, hi = m_center + m_boxExtent;
    // Strict comparisons: boxes that only share a face do not overlap.
    return lo.x < max.x && hi.x > min.x && lo.y < max.y && hi.y > min.y && lo.z < max.z && hi.z > min.z;
}

bool GrBound::IntersectRayDist(const Coord3f& origin, const Coord3f& direction, float spread) const {
    float t;
    Coord3f v = Perpendicular(m_center, origin, direction, &t);
    // With spread 0.1 and the centre 50 ahead, the sphere may miss the axis by its radius plus 5.
    // For a centre behind the origin t is 0, so only a sphere that holds the origin passes.
    return MathFastSqrt(MathMagnitudeSq(v)) <= t * spread + m_sphereRadius;
}

bool GrBound::IntersectSegment(const Coord3f& origin, const Coord3f& direction, float thickness) const {
    Coord3f v = m_center - origin;
    // No test for being ahead: the line counts on both sides of the origin.
    v = v - direction * Dot(v, direction);
    return !(m_sphereRadius + thickness < MathFastSqrt(MathMagnitudeSq(v)));
}

float GrBound::IntersectRay(const Coord3f& origin, const Coord3f& direction) const {
    float t;
    float missSq = MathMagnitudeSq(Perpendicular(m_center, origin, direction, &t));
    float radiusSq = m_sphereRadius * m_sphereRadius;
    // Also keeps the root below from getting a negative argument. Radius 5, miss 3 and centre 10
    // ahead give 10 - 4 = 6.
    if (missSq > radiusSq)
        return INFINITY;
    return MathMax(0.0f, t - MathFastSqrt(radiusSq - missSq));
}

// Hot: run for every model against every frustum it is drawn with.
bool GrBound::DistanceTest(const Coord4f planes[GR_FRUSTUM_PLANES], float length, float* key) const {
    float r = m_sphereRadius;
    float minBoxDist = MathMin(m_boxExtent.x, MathMin(m_boxExtent.y, m_boxExtent.z));
    ASSERT(minBoxDist <= m_sphereRadius);
    // With unit normals, the box reaches at least its smallest half extent towards any plane. A
    // centre no more than e outside therefore has a corner inside, and the corner test below can
    // be skipped for that plane.
    float e = minBoxDist;
    unsigned straddling = 0;

    float d4 = MathPlaneDistance(m_center, planes[GR_FRUSTUM_PLANE_FAR]);
    // d4 is negative inside, so d4 + length is the centre's depth; the second part rejects a
    // sphere wholly in front of the near plane.
    if (d4 > r || d4 < 0.0f - length - r)
        return false;
    if (d4 > e)
        straddling |= 1u << GR_FRUSTUM_PLANE_FAR;

    // A side plane, or, when the sphere lies wholly inside it, the opposite one.
    auto side = [&](unsigned plane, unsigned opposite) {
        float d = MathPlaneDistance(m_center, planes[plane]);
        if (d > r)
            return false;
        // The sphere touches this plane, so the opposite one is left untested. That can keep a
        // bound that is outside, but cannot reject one that is inside.
        if (d >= 0.0f - r) {
            if (d > e)
                straddling |= 1u << plane;
            return true;
        }
        d = MathPlaneDistance(m_center, planes[opposite]);
        if (d > r)
            return false;
        if (d > e)
            straddling |= 1u << opposite;
        return true;
    };
    if (!side(GR_FRUSTUM_PLANE_LEFT, GR_FRUSTUM_PLANE_RIGHT) || !side(GR_FRUSTUM_PLANE_BOTTOM, GR_FRUSTUM_PLANE_TOP))
        return false;

    // A straddled plane rejects the bound when the box's corner nearest the inside is out.
    for (unsigned i = 0; i < GR_FRUSTUM_PLANES; ++i) {
        if (!(straddling & (1u << i)))
            continue;
        const Coord4f& n = planes[i];
        // Steps against the normal on each axis. For normal (1,0,0), w = -4, centre x 6 and extent
        // x 1, the corner is at x = 5, still 1 outside, so the bound is rejected even if its
        // sphere crosses the plane.
        Coord3f corner = {m_center.x - MathSign(n.x) * m_boxExtent.x, m_center.y - MathSign(n.y) * m_boxExtent.y,
                          m_center.z - MathSign(n.z) * m_boxExtent.z};
        if (MathPlaneDistance(corner, n) > 0.0f)
            return false;
    }
    *key = (d4 + length - r) * GR_KEY_SCALE / length + GR_KEY_BIAS;
    // Only this path writes *key; a rejected bound leaves the caller's value as it was.
    return true;
}
