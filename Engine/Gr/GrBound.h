// GrBound: a bounding volume that keeps an axis-aligned box and a sphere around the same
// centre, and the frustum test that decides whether a model is drawn. A plain value:
// 8 words, no allocation, no shared state. Square roots are the fast table ones
// (MathFastSqrt, up to about 0.4% high), so radii are approximate.
//
// Invariant, checked after every set: the sphere reaches the box within TOLERANCE on at
// least one axis. A failed check logs an Error line and asserts: callers give finite
// coordinates. The empty bound is all zeros.
#pragma once

#include <cstddef>
#include <type_traits>

#include "Core/Basics/Coord.h"

// Frustum planes of GrBound::DistanceTest, outward normals (n . p + w > 0 is outside).
enum : unsigned {
    GR_FRUSTUM_PLANE_LEFT = 0,
    GR_FRUSTUM_PLANE_BOTTOM = 1,
    GR_FRUSTUM_PLANE_RIGHT = 2,
    GR_FRUSTUM_PLANE_TOP = 3,
    GR_FRUSTUM_PLANE_FAR = 4,
    GR_FRUSTUM_PLANES = 5,
};

struct GrBound {
    static constexpr float TOLERANCE = 1.0f;

    u32 m_flags;          // the user's own bits; the operations below never touch them
    Coord3f m_center;     //
    float m_sphereRadius; // radius of the sphere around the centre
    Coord3f m_boxExtent;  // half extents of the box around the centre

    // ---- Setting (false, after the logged assertion, when the invariant fails) -------
    void Clear();  // centre, radius and extent 0
    bool Set(const Coord3f& center, const Coord3f& extent, float radius);
    bool SetBox(const Coord3f& min, const Coord3f& max);
    // The box of count points found every stride bytes from points; the radius reaches
    // the farthest point. Count 0 gives the empty bound.
    bool SetFromPoints(unsigned count, const void* points, unsigned stride);
    // The box around count spheres (centre, radius); the radius reaches its corners.
    bool SetFromBounds(unsigned count, const Coord4f* spheres);
    // The box around count bounds' boxes; the radius reaches every bound's sphere.
    bool SetFromBoundArray(unsigned count, const GrBound* bounds);

    // ---- Queries ---------------------------------------------------------------------
    // Whether the box and [min, max] overlap with positive volume.
    bool OverlapsBox(const Coord3f& min, const Coord3f& max) const;
    // Whether the sphere touches the cone around the ray that widens by spread per unit
    // of distance (direction unit length).
    bool IntersectRayDist(const Coord3f& origin, const Coord3f& direction, float spread) const;
    // Whether the sphere, grown by thickness, touches the line through origin.
    bool IntersectSegment(const Coord3f& origin, const Coord3f& direction, float thickness) const;
    // Distance along the ray to the sphere: +infinity on a miss, 0 from inside.
    float IntersectRay(const Coord3f& origin, const Coord3f& direction) const;
    // Whether the bound may lie inside the frustum of five planes (GR_FRUSTUM_PLANE_*
    // order) of depth `length` (near-plane centre to far-plane centre). When it does,
    // *key is its nearest depth as a fraction of the frustum's, in [1/8192, 1].
    bool DistanceTest(const Coord4f planes[GR_FRUSTUM_PLANES], float length, float* key) const;

private:
    bool CheckInvariant() const;
};

static_assert(sizeof(GrBound) == 8 * 4);
static_assert(offsetof(GrBound, m_center) == 4 && offsetof(GrBound, m_sphereRadius) == 16 &&
              offsetof(GrBound, m_boxExtent) == 20);
static_assert(std::is_trivially_copyable_v<GrBound>);
