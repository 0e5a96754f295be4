// Frusta: snapshots of the current view and projection transforms. A frustum keeps both
// matrices, the five bounding planes and five corner points of the view volume in world
// space and its depth, and is known to the back end by a driver id of DDI_ID_FRUSTUM.
// Models and cameras hold the frustum they are drawn with; render items name it by id.
//
// One global cache holds the frustum of the current transforms and recycles frusta: any
// change of the projection or view stack drops the current frustum, and the next request
// builds a new one, from a spare frustum when there is one. A frustum is
//   current: held by the cache, with an id;
//   shared:  also (or only) held by models, cameras or render items, with an id;
//   spare:   reference count 1, no id, on the cache's spare list;
//   destroyed.
// Models give frusta back through IGrFrustumRelease (a frustum they held last becomes
// spare); cameras use the plain Release (a frustum a camera held last is destroyed).
//
// Graphics thread only; the cache is an unsynchronised global. Building allocates only
// when the spare list is empty.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Collections/List.h"
#include "Engine/Gr/GrBound.h"
#include "Engine/Gr/GrInt.h"
#include "Engine/Gr/GrMatrix.h"

// Corner points, in world space.
enum : unsigned {
    GR_FRUSTUM_CORNER_EYE = 0,  // the eye; for an orthographic view the near-plane centre
    GR_FRUSTUM_CORNER_FAR_BOTTOM_LEFT = 1,
    GR_FRUSTUM_CORNER_FAR_BOTTOM_RIGHT = 2,
    GR_FRUSTUM_CORNER_FAR_TOP_RIGHT = 3,
    GR_FRUSTUM_CORNER_FAR_TOP_LEFT = 4,
    GR_FRUSTUM_CORNERS = 5,
};

// The view volume in view space, from the 4x4 projection form. A perspective volume's
// rectangle lies on its near plane (1/8192 of the depth given to the projection, whose
// own rectangle lies at that depth); an orthographic one's is the rectangle given.
struct GrFrustumExtents {
    float nearDistance;
    float farDistance;  // perspective: depth 1, at 8193/8192 of the depth given
    float left;
    float right;
    float top;
    float bottom;
    bool perspective;
    GrMatrix view;
};

class CIGrFrustum : public CIGrIdObject {
public:
    // Takes an id; the cache sets the count to 1.
    CIGrFrustum();

    // ---- What other parts read ------------------------------------------------------
    // The id, the five planes (GR_FRUSTUM_PLANE_* order, outward) and the depth: what a
    // model needs to emit render items and test its bounds (GrBound::DistanceTest).
    void GetRenderInfo(i32* id, const Coord4f** planes, float* length) const;
    const GrMatrix* GetViewMatrix() const { return &m_view; }
    // The 4x4 row-vector form of the projection (GrMatrix::ToProjection4x4) and the depth.
    void GetProjection4x4(Matrix4x4f* projection, float* length) const;
    // The 4x4 view form times the 4x4 projection form.
    void GetViewProjection4x4(Matrix4x4f* viewProjection) const;
    void GetPlanesAndCorners(const Coord4f** planes, const Coord3f** corners) const;
    // Row 2 of the view matrix (view depth of a world point: row . (p, 1)) and the depth.
    void GetForwardPlane(Coord4f* plane, float* length) const;
    void GetExtents(GrFrustumExtents* out) const;
    // The eye: the world point at the origin of view space.
    const Coord3f& GetEye() const { return m_eye; }
    float GetLength() const { return m_length; }

    float m_length = 0.0f;  // world distance from the near-plane centre to the far-plane centre
    GrMatrix m_view;        // copies of the matrices it was built from
    GrMatrix m_projection;
    Coord4f m_planes[GR_FRUSTUM_PLANES];  // (unit normal n, w): p is outside when n . p + w > 0
    Coord3f m_corners[GR_FRUSTUM_CORNERS];
    Coord3f m_eye;
    TLink<CIGrFrustum> m_spareLink;  // in the cache's spare list while spare
};

// ---- The cache ---------------------------------------------------------------------------
// The frustum of the current transforms, built on first use after a change. The cache
// keeps its own reference; a caller that keeps the frustum adds one. Null, with an Error
// line, when no device exists or the projection is degenerate (no 4x4 form, or a depth
// that is not a number): nothing is built then and nothing leaks. These are refusals,
// not assertions, because scripts reach them (gr.Camera.setFrustum, their projections).
CIGrFrustum* IGrFrustumGetCurrent();
// Drops one reference; the last one (count 1) frees the id and puts the frustum on the
// spare list, keeping the count 1. The cache uses it for its current frustum.
void IGrFrustumRelease(CIGrFrustum* frustum);
// Users of the cache: each model and each device counts one. When the last user goes,
// the current frustum is released and every spare frustum destroyed.
void IGrFrustumCacheAddRef();
void IGrFrustumCacheRelease();

// Whether the point may lie inside the current frustum (false when none can be built).
bool IGrFrustumTestPoint(const Coord3f& point);

// Back-end callback: the view as a 4x4 row-vector matrix, the 4x4 projection form, and
// the eye with 1 / depth in w.
void DdiTransformGetView(i32 frustumId, Matrix4x4f* view, Matrix4x4f* projection, Coord4f* eye);

// Start-up step: the transform stacks' release hook, the device hooks that count devices
// as users, and the callback-table entry. Repeatable.
void GrFrustumStartup();
