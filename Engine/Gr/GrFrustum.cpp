/*
 * Builds world-space view volumes from the current view and projection matrices and keeps them for
 * reuse. A request answers with the current frustum if there is one; otherwise it takes a spare or
 * new object and fills it by carrying fixed screen points backwards through both matrices. A hook
 * on the transform stacks drops the current frustum, so the next request builds afresh. Giving
 * back the last reference parks the object without its id, and when the last user of the cache
 * leaves, the parked ones are destroyed.
 */
#include "Engine/Gr/GrFrustum.h"

#include <cmath>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrTransform.h"
#include "Services/Math/Math.h"
#include "Services/Math/Matrix.h"

namespace {

// Screen-space points (x, y in -1 ... 1, depth 0 at the near plane ... 1 at the far one)
// that every build takes to world space, then the view-space origin (the eye). Only an
// orthographic volume needs the near corners, so they come last.
// 0 ... 4: the corners (GR_FRUSTUM_CORNER_*).
enum : unsigned {
    POINT_NEAR_CENTER = 5,          // (0, 0, 2^-13): where the depth is measured from
    SCREEN_POINTS_PERSPECTIVE = 6,  //
    POINT_NEAR_CORNERS = 6,         // 6 ... 9: bottom-left, bottom-right, top-right, top-left at depth 0
    SCREEN_POINTS = 10,             // all that go through the inverse projection
    POINTS = 11,                    // and the eye, through the inverse view only
};

constexpr float GR_FRUSTUM_NEAR_DEPTH = 1.0f / 8192.0f;

// The order must match the enum above: a perspective build transforms only the first six points,
// an orthographic one all ten.
constexpr Coord3f SCREEN_POINT[SCREEN_POINTS] = {
    {0.0f, 0.0f, 0.0f},  {-1.0f, -1.0f, 1.0f}, {1.0f, -1.0f, 1.0f}, {1.0f, 1.0f, 1.0f},
    {-1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, GR_FRUSTUM_NEAR_DEPTH},
    {-1.0f, -1.0f, 0.0f}, {1.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {-1.0f, 1.0f, 0.0f},
};

class CIGrFrustumCache {
public:
    // Exit: every user has gone, so nothing may be left.
    ~CIGrFrustumCache() {
        ASSERT(!m_current);
        ASSERT(!m_spareList.Head());
    }

    // Stands for one reference while set. Each frustum in m_spareList likewise keeps a count of 1.
    CIGrFrustum* m_current = nullptr;
    TList<CIGrFrustum> m_spareList = LIST_DECLARE(CIGrFrustum, m_spareLink);
    i32 m_refCount = 0;  // users: models and devices
};

CIGrFrustumCache& Cache() {
    // Constructed at the first call, so its use does not depend on the order in which static
    // objects are initialised.
    static CIGrFrustumCache s_cache;
    return s_cache;
}

// The plane through a, b and c whose normal is (b - a) x (c - a), unit length.
Coord4f Plane(const Coord3f& a, const Coord3f& b, const Coord3f& c) {
    Coord3f n = MathTriangleNormal(a, b, c);
    // w makes n . p + w zero on the plane: normal (0, 0, 1) through (0, 0, 5) gives w = -5, and a
    // point at z = 7 scores 2, which is outside. Subtracting from 0.0f avoids a negative zero.
    return {n.x, n.y, n.z, 0.0f - (n.x * a.x + n.y * a.y + n.z * a.z)};
}

// A spare frustum becomes known by a new id.
void AssignId(CIGrFrustum* frustum) {
    // A parked frustum has given up its id and type, and an id still held here would be lost. New
    // objects skip this call because their constructor takes an id.
    ASSERT(frustum->m_id == DDI_INVALID_ID);
    ASSERT(frustum->m_type == DDI_IDS);
    frustum->m_type = DDI_ID_FRUSTUM;
    frustum->m_id = IGrIdMgr(DDI_ID_FRUSTUM).Add(frustum);
}

// The snapshot of the current transforms. With a left-handed view space the plane
// normals point out of the volume.
void Build(CIGrFrustum* f) {
    f->m_view = *GrTransformGetMatrix(GR_TRANSFORM_VIEW);
    f->m_projection = *GrTransformGetMatrix(GR_TRANSFORM_PROJECTION);

    bool orthographic = f->m_projection.m_flags & GR_MATRIX_ORTHOGRAPHIC;
    unsigned screenPoints = orthographic ? SCREEN_POINTS : SCREEN_POINTS_PERSPECTIVE;
    Coord3f p[POINTS];
    for (unsigned i = 0; i < screenPoints; ++i)
        p[i] = SCREEN_POINT[i];
    GrTransformCoord(GR_TRANSFORM_PROJECTION, true, screenPoints, p);
    // The eye is a view-space point, so it is appended only after the projection step: at index 6
    // for perspective, 10 for orthographic. The next call therefore transforms one point more.
    p[screenPoints] = {0.0f, 0.0f, 0.0f};
    GrTransformCoord(GR_TRANSFORM_VIEW, true, screenPoints + 1, p);

    const Coord3f* c = p;
    // Valid only for an orthographic volume. In a perspective build the first of these entries is
    // the eye and the rest are not filled.
    const Coord3f* q = p + POINT_NEAR_CORNERS;
    for (unsigned i = 0; i < GR_FRUSTUM_CORNERS; ++i)
        f->m_corners[i] = c[i];
    Coord4f* planes = f->m_planes;
    if (orthographic) {
        // Orthographic sides are parallel to the view direction, so the third point is a near
        // corner; the near centre c[0] would tilt them. The order of the points turns the normal
        // outward: in screen axes (0, 2, 0) x (0, 2, -1) = (-2, 0, 0), which points left.
        planes[GR_FRUSTUM_PLANE_LEFT] = Plane(c[1], c[4], q[3]);
        planes[GR_FRUSTUM_PLANE_BOTTOM] = Plane(c[2], c[1], q[0]);
        planes[GR_FRUSTUM_PLANE_RIGHT] = Plane(c[3], c[2], q[1]);
        planes[GR_FRUSTUM_PLANE_TOP] = Plane(c[4], c[3], q[2]);
        planes[GR_FRUSTUM_PLANE_FAR] = Plane(c[3], c[4], c[1]);
    } else {
        // Perspective sides all meet in c[0], so two far corners and that point fix each plane.
        planes[GR_FRUSTUM_PLANE_LEFT] = Plane(c[1], c[4], c[0]);
        planes[GR_FRUSTUM_PLANE_BOTTOM] = Plane(c[2], c[1], c[0]);
        planes[GR_FRUSTUM_PLANE_RIGHT] = Plane(c[3], c[2], c[0]);
        planes[GR_FRUSTUM_PLANE_TOP] = Plane(c[4], c[3], c[0]);
        planes[GR_FRUSTUM_PLANE_FAR] = Plane(c[1], c[2], c[3]);
    }
    Coord3f farCenter = (c[1] + c[2] + c[3] + c[4]) * 0.25f;
    // Measured from the point at depth 2^-13, not from the eye. A NaN coordinate in either centre
    // carries into m_length, which IGrFrustumGetCurrent tests after the build.
    f->m_length = sqrtf(MathMagnitudeSq(p[POINT_NEAR_CENTER] - farCenter));
    f->m_eye = p[screenPoints];
}

void DropCurrent() {
    CIGrFrustumCache& cache = Cache();
    if (CIGrFrustum* current = cache.m_current) {
        // Cleared before the release, so the cache never names a frustum that is already on the
        // spare list. If others still hold it, it lives on with its id and old matrices.
        cache.m_current = nullptr;
        IGrFrustumRelease(current);
    }
}

}  // namespace

// ---- The frustum ---------------------------------------------------------------------------

CIGrFrustum::CIGrFrustum() : CIGrIdObject(DDI_ID_FRUSTUM) {}

void CIGrFrustum::GetRenderInfo(i32* id, const Coord4f** planes, float* length) const {
    *id = m_id;
    *planes = m_planes;
    *length = m_length;
}

void CIGrFrustum::GetProjection4x4(Matrix4x4f* projection, float* length) const {
    // The build refused projections without a 4x4 form.
    bool converted = m_projection.ToProjection4x4(projection);
    ASSERT(converted);
    *length = m_length;
}

void CIGrFrustum::GetViewProjection4x4(Matrix4x4f* viewProjection) const {
    Matrix4x4f view, projection;
    float length;
    Math4x3To4x4(&view, m_view.m_rows);
    GetProjection4x4(&projection, &length);
    // With row vectors the left factor applies first, so the view comes before the projection.
    MathMultiply4x4(viewProjection, view, projection);
}

void CIGrFrustum::GetPlanesAndCorners(const Coord4f** planes, const Coord3f** corners) const {
    *planes = m_planes;
    *corners = m_corners;
}

void CIGrFrustum::GetForwardPlane(Coord4f* plane, float* length) const {
    *plane = m_view.Row(2);
    *length = m_length;
}

void CIGrFrustum::GetExtents(GrFrustumExtents* out) const {
    Matrix4x4f m;
    float length;
    GetProjection4x4(&m, &length);
    auto P = [&m](unsigned row, unsigned column) { return m[4 * row + column]; };
    out->perspective = !(m_projection.m_flags & GR_MATRIX_ORTHOGRAPHIC);
    out->view = m_view;
    // Solves the projection for the view-space values that give depth 0 and 1 and x, y of -1 and
    // 1, where the divisor is view depth. With P(2, 2) = 1.25 and P(3, 2) = -1.25 the near
    // distance is 1 and the far one 1.25 / 0.25 = 5; P(0, 0) = 2 and P(2, 0) = 0 then give left
    // -0.5 and right 0.5.
    if (out->perspective) {
        float n = 0.0f - P(3, 2) / P(2, 2);
        out->nearDistance = n;
        out->farDistance = 0.0f - P(3, 2) / (P(2, 2) - 1.0f);
        out->left = 0.0f - n * (1.0f + P(2, 0)) / P(0, 0);
        out->right = n * (1.0f - P(2, 0)) / P(0, 0);
        out->top = n * (1.0f - P(2, 1)) / P(1, 1);
        out->bottom = 0.0f - n * (1.0f + P(2, 1)) / P(1, 1);
        return;
    }
    // Nothing is divided by depth here, so each edge is a plain linear solution: P(0, 0) = 0.5 and
    // P(3, 0) = 0 give left -2 and right 2.
    out->nearDistance = 0.0f - P(3, 2) / P(2, 2);
    out->farDistance = 0.0f - (P(3, 2) - 1.0f) / P(2, 2);
    out->left = 0.0f - (P(3, 0) + 1.0f) / P(0, 0);
    out->right = 0.0f - (P(3, 0) - 1.0f) / P(0, 0);
    out->top = 0.0f - (P(3, 1) - 1.0f) / P(1, 1);
    out->bottom = 0.0f - (P(3, 1) + 1.0f) / P(1, 1);
}

// ---- The cache -----------------------------------------------------------------------------

CIGrFrustum* IGrFrustumGetCurrent() {
    CIGrFrustumCache& cache = Cache();
    // No reference is added for the caller, and the checks below run only when a build is needed.
    if (cache.m_current)
        return cache.m_current;
    const char* function = "IGrFrustumGetCurrent";
    if (!GrCheck(IGrDeviceGetCount() != 0, function, "IGrDeviceGetCount()"))
        return nullptr;
    // Scripts set the projection: one without a 4x4 form is refused (with its Error line).
    Matrix4x4f projection;
    // Tested before a frustum is taken, so a refusal leaves the spare list as it was.
    // GetProjection4x4 relies on this test having passed.
    if (!GrTransformGetMatrix(GR_TRANSFORM_PROJECTION)->ToProjection4x4(&projection))
        return nullptr;

    CIGrFrustum* frustum = cache.m_spareList.Head();
    if (frustum) {
        cache.m_spareList.Unlink(frustum);
        AssignId(frustum);
    } else {
        frustum = new CIGrFrustum;
        // This becomes the cache's own reference. A spare needs none, as it kept its count of 1
        // when parked.
        frustum->AddRef();
    }
    ASSERT(frustum->GetRefCount() == 1);
    Build(frustum);
    if (!GrCheck(!std::isnan(frustum->m_length), function, "!ISNAN(m_length)")) {
        // With a count of 1 this frees the id and parks the object for the next try. m_current is
        // still null, so the failed build is never handed out.
        IGrFrustumRelease(frustum);
        return nullptr;
    }
    cache.m_current = frustum;
    return frustum;
}

void IGrFrustumRelease(CIGrFrustum* frustum) {
    if (!ASSERT(frustum) || !ASSERT(frustum->m_refCount))
        return;
    // Others still hold it, so the plain Release cannot destroy it. At 1 the count is left alone
    // and passes to the spare list.
    if (frustum->m_refCount > 1) {
        frustum->Release();
        return;
    }
    frustum->FreeId();
    Cache().m_spareList.Link(frustum);
}

void IGrFrustumCacheAddRef() { ++Cache().m_refCount; }

void IGrFrustumCacheRelease() {
    CIGrFrustumCache& cache = Cache();
    // An unmatched call stops at the assertion, before the decrement, so the count cannot go below
    // zero.
    if (!ASSERT(cache.m_refCount) || --cache.m_refCount)
        return;
    // Must come before the loop: a current frustum that nobody else holds moves to the spare list
    // here and is destroyed with the others.
    DropCurrent();
    while (CIGrFrustum* curr = cache.m_spareList.Head()) {
        ASSERT(curr->GetId() == DDI_INVALID_ID);
        ASSERT(curr->GetType() == DDI_IDS);
        ASSERT(curr->GetRefCount() == 1);
        // The plain Release destroys the object, whereas IGrFrustumRelease would put it back on
        // the list. The loop counts on destruction taking it off the list, and the check below
        // ends the loop if it is still the head.
        curr->Release();
        if (!ASSERT(curr != cache.m_spareList.Head()))
            break;
    }
}

bool IGrFrustumTestPoint(const Coord3f& point) {
    CIGrFrustum* frustum = IGrFrustumGetCurrent();
    if (!frustum)
        return false;
    // Only the centre is set, so the point goes through the same plane and depth test as a bound.
    // The key is an output that is not needed here.
    GrBound bound{};
    bound.m_center = point;
    float key;
    return bound.DistanceTest(frustum->m_planes, frustum->m_length, &key);
}

void DdiTransformGetView(i32 frustumId, Matrix4x4f* view, Matrix4x4f* projection, Coord4f* eye) {
    auto* frustum = static_cast<CIGrFrustum*>(IGrIdDeref(DDI_ID_FRUSTUM, frustumId));
    // An id that names no frustum leaves all three outputs unwritten.
    if (!frustum)
        return;
    float length;
    Math4x3To4x4(view, frustum->m_view.m_rows);
    frustum->GetProjection4x4(projection, &length);
    const Coord3f& e = frustum->m_eye;
    *eye = {e.x, e.y, e.z, 1.0f / length};
}

void GrFrustumStartup() {
    // Without this hook the cached frustum would go on answering after the matrices had changed.
    IGrTransformSetFrustumReleaseHook(DropCurrent);
    IGrDeviceSetHook(GR_DEVICE_HOOK_FRUSTUM_ADD_USER, IGrFrustumCacheAddRef);
    IGrDeviceSetHook(GR_DEVICE_HOOK_FRUSTUM_REMOVE_USER, IGrFrustumCacheRelease);
    IGrDeviceCallbacks().DdiTransformGetView = DdiTransformGetView;
}
