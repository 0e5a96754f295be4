/*
 * Checks the view frustum that the engine derives from the projection and view stacks. The tests
 * set those stacks, request the current frustum and compare its planes, corners, matrices and
 * extents with values worked out from the same eye, rectangle and depth. The stacks and the
 * current frustum are shared state, so transforms must be set before the request, and a pointer
 * taken earlier may be recycled for a later frustum unless a reference is held. The last tests
 * cover requests that must be refused, because of unusable matrices or because there is no device.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Engine/Gr/tests/GrFrustumFixture.h"

namespace grtest {
namespace {

// Leaves out plane.w, so it suits directions: the result tells how far the plane's normal leans
// along v, wherever the plane lies.
float DotN(const Coord4f& plane, const Coord3f& v) { return plane.x * v.x + plane.y * v.y + plane.z * v.z; }
// Signed by the normal: with outward normals, points inside the volume give negative values.
float Distance(const Coord4f& plane, const Coord3f& p) { return DotN(plane, p) + plane.w; }
// The first three entries of a view row are that camera axis in world space: row 0 right, 1 up, 2
// forward.
Coord3f Axis(const GrMatrix& view, unsigned row) { return {view.At(row, 0), view.At(row, 1), view.At(row, 2)}; }

// out = (x, y, z, 1) P for a row-vector 4x4 matrix.
Coord4f Apply(const Matrix4x4f& p, const Coord3f& v) {
    float out[4];
    // The translation sits in p[12] to p[14], and each output component gathers one column, hence
    // the stride of 4.
    for (unsigned j = 0; j < 4; ++j)
        out[j] = v.x * p[j] + v.y * p[4 + j] + v.z * p[8 + j] + p[12 + j];
    return {out[0], out[1], out[2], out[3]};
}

TEST_F(GrFrustumTest, RequestsShareOneFrustumUntilTheProjectionOrViewChanges) {
    CIGrFrustum* first = IGrFrustumGetCurrent();
    ASSERT_TRUE(first);
    i32 firstId = first->GetId();
    EXPECT_NE(firstId, DDI_INVALID_ID);
    EXPECT_EQ(first->GetRefCount(), 1);
    // The world transform plays no part in the frustum, so moving it must not cost a rebuild.
    ASSERT_TRUE(GrTransformTranslate(GR_TRANSFORM_WORLD, {1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(IGrFrustumGetCurrent(), first);

    // Held by nobody else: the change makes it spare, and the next request recycles it.
    ASSERT_TRUE(GrTransformTranslate(GR_TRANSFORM_VIEW, {0.0f, 0.0f, 5.0f}));
    EXPECT_TRUE(IsSpare(first));
    // A spare frustum keeps a count of 1 although its id is gone, so the count alone cannot tell
    // spare from current.
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(IGrFrustumGetCurrent(), first);
    EXPECT_FALSE(first->m_spareLink.IsLinked());
    EXPECT_NE(first->GetId(), DDI_INVALID_ID);

    // Held by a model: the change leaves it shared, and the next request is a new one.
    first->AddRef();
    // The id is read again because the one from the first request ended when the frustum became
    // spare.
    firstId = first->GetId();
    // A move by zero leaves the matrix values alone but still counts as a change.
    ASSERT_TRUE(GrTransformTranslate(GR_TRANSFORM_PROJECTION, {0.0f, 0.0f, 0.0f}));
    CIGrFrustum* second = IGrFrustumGetCurrent();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_NE(second->GetId(), firstId);
    EXPECT_EQ(first->GetId(), firstId);
    // Gives up the last reference, the one added above, so the frustum turns spare and its id
    // stops existing.
    IGrFrustumRelease(first);
    EXPECT_TRUE(IsSpare(first));
    EXPECT_FALSE(IGrIdExists(DDI_ID_FRUSTUM, firstId));
}

// A symmetric volume of depth 100 looking along +y from (5, -3, 2), z up.
TEST_F(GrFrustumTest, SymmetricVolumesFaceOutwardAndHoldTheirAxis) {
    const Coord3f eye = {5.0f, -3.0f, 2.0f};
    LookAt(eye, {5.0f, 7.0f, 2.0f}, {0.0f, 0.0f, 1.0f});
    const Coord4f rect = {-50.0f, -50.0f, 50.0f, 50.0f};
    for (bool orthographic : {false, true}) {
        SCOPED_TRACE(orthographic ? "orthographic" : "perspective");
        ASSERT_TRUE(GrTransformIdentity(GR_TRANSFORM_PROJECTION));
        ASSERT_TRUE(orthographic ? GrTransformOrtho(GR_TRANSFORM_PROJECTION, rect, 100.0f)
                                 : GrTransformPerspectiveOffCenter(GR_TRANSFORM_PROJECTION, rect, 100.0f));
        const CIGrFrustum* f = IGrFrustumGetCurrent();
        ASSERT_TRUE(f);
        const Coord4f* planes;
        const Coord3f* corners;
        f->GetPlanesAndCorners(&planes, &corners);
        Coord3f right = Axis(f->m_view, 0), up = Axis(f->m_view, 1), forward = Axis(f->m_view, 2);

        // The half width is 50 at depth 100, so a perspective side plane tilts by atan(0.5) and
        // its unit normal gives about 0.89 along the axis; an orthographic one gives 1. The bound
        // of 0.5 fits both and still catches a flipped normal.
        EXPECT_LT(DotN(planes[GR_FRUSTUM_PLANE_LEFT], right), -0.5f);
        EXPECT_GT(DotN(planes[GR_FRUSTUM_PLANE_RIGHT], right), 0.5f);
        EXPECT_LT(DotN(planes[GR_FRUSTUM_PLANE_BOTTOM], up), -0.5f);
        EXPECT_GT(DotN(planes[GR_FRUSTUM_PLANE_TOP], up), 0.5f);
        EXPECT_NEAR(DotN(planes[GR_FRUSTUM_PLANE_FAR], forward), 1.0f, 0.01f);
        // This is about 99.988, and the tolerance is tight enough to tell it from a plain 100.
        EXPECT_NEAR(f->m_length, 100.0f * (1.0f - 1.0f / 8192.0f), 1e-3f);
        // Orthographic sides are parallel and never meet at an eye point, so this corner is
        // checked for perspective only.
        if (!orthographic) {
            const Coord3f& c0 = corners[GR_FRUSTUM_CORNER_EYE];
            EXPECT_NEAR(c0.x, eye.x, 1e-4f);
            EXPECT_NEAR(c0.y, eye.y, 1e-4f);
            EXPECT_NEAR(c0.z, eye.z, 1e-4f);
        }

        for (float depth : {1.0f, 50.0f, 99.0f}) {
            Coord3f p = eye + forward * depth;
            for (unsigned i = 0; i < GR_FRUSTUM_PLANES; ++i)
                EXPECT_LT(Distance(planes[i], p), 0.0f) << "plane " << i << " depth " << depth;
            EXPECT_TRUE(IGrFrustumTestPoint(p)) << depth;
        }
        EXPECT_FALSE(IGrFrustumTestPoint(eye + forward * 120.0f));
        EXPECT_FALSE(IGrFrustumTestPoint(eye - forward * 10.0f));
        // At depth 40 the perspective volume is 20 wide to each side and the orthographic one 50,
        // so 60 is outside both.
        EXPECT_FALSE(IGrFrustumTestPoint(eye + forward * 40.0f + right * 60.0f));
    }
}

// Depth 0 at d / 8192 and 1 at d 8193 / 8192; clip w is the view depth; the square's
// edge at depth d lands on x = 1.
TEST_F(GrFrustumTest, ProjectionFormMapsTheNearAndFarDepths) {
    for (float d : {1.0f, 100.0f, 5000.0f}) {
        SCOPED_TRACE(d);
        ASSERT_TRUE(GrTransformIdentity(GR_TRANSFORM_PROJECTION));
        Perspective(d);
        Matrix4x4f p;
        float length;
        IGrFrustumGetCurrent()->GetProjection4x4(&p, &length);
        // This entry multiplies the view depth in clip w.
        EXPECT_EQ(p[11], 1.0f);
        Coord4f nearPoint = Apply(p, {0.0f, 0.0f, d / 8192.0f});
        Coord4f farPoint = Apply(p, {0.0f, 0.0f, d * 8193.0f / 8192.0f});
        EXPECT_NEAR(nearPoint.z / nearPoint.w, 0.0f, 1e-5f);
        EXPECT_NEAR(farPoint.z / farPoint.w, 1.0f, 1e-5f);
        // The tolerance grows with d because float rounding does too.
        EXPECT_NEAR(farPoint.w, d * 8193.0f / 8192.0f, d * 1e-6f);
        Coord4f edge = Apply(p, {1.0f, 0.0f, d});
        EXPECT_NEAR(edge.x / edge.w, 1.0f, 1e-5f);
    }
}

TEST_F(GrFrustumTest, ExtentsGiveBackTheRectangleAndDepth) {
    // All four sides differ in size, so a swapped or mirrored side cannot pass unnoticed.
    const Coord4f rect = {-2.0f, -1.0f, 3.0f, 4.0f};
    const float depth = 50.0f;
    LookAt({1.0f, 2.0f, 3.0f}, {4.0f, 6.0f, 3.0f}, {0.0f, 0.0f, 1.0f});
    for (bool orthographic : {false, true}) {
        SCOPED_TRACE(orthographic ? "orthographic" : "perspective");
        ASSERT_TRUE(GrTransformIdentity(GR_TRANSFORM_PROJECTION));
        ASSERT_TRUE(orthographic ? GrTransformOrtho(GR_TRANSFORM_PROJECTION, rect, depth)
                                 : GrTransformPerspectiveOffCenter(GR_TRANSFORM_PROJECTION, rect, depth));
        GrFrustumExtents e;
        IGrFrustumGetCurrent()->GetExtents(&e);
        EXPECT_EQ(e.perspective, !orthographic);
        // Compared byte for byte: the view must come through unchanged, not rebuilt with rounding.
        EXPECT_EQ(memcmp(&e.view, GrTransformGetMatrix(GR_TRANSFORM_VIEW), sizeof(GrMatrix)), 0);
        // A perspective rectangle lies on the near plane, 1/8192 of the depth.
        float nearDistance = orthographic ? 0.0f : depth / 8192.0f;
        float farDistance = orthographic ? depth : depth * 8193.0f / 8192.0f;
        // Scales near-plane sides back to the given depth: 50 / (50 / 8192) = 8192, so a left side
        // of about -0.000244 returns to -2.
        float toRect = orthographic ? 1.0f : depth / e.nearDistance;
        EXPECT_NEAR(e.nearDistance, nearDistance, 1e-5f);
        EXPECT_NEAR(e.farDistance, farDistance, 1e-3f);
        EXPECT_NEAR(e.left * toRect, rect.x, 1e-3f);
        EXPECT_NEAR(e.bottom * toRect, rect.y, 1e-3f);
        EXPECT_NEAR(e.right * toRect, rect.z, 1e-3f);
        EXPECT_NEAR(e.top * toRect, rect.w, 1e-3f);
    }
}

TEST_F(GrFrustumTest, BackEndReadsTheViewProjectionAndEye) {
    const Coord3f eye = {1.0f, 2.0f, 3.0f};
    LookAt(eye, {4.0f, 6.0f, 3.0f}, {0.0f, 0.0f, 1.0f});
    Perspective(20.0f);
    const CIGrFrustum* f = IGrFrustumGetCurrent();
    ASSERT_TRUE(f);
    Matrix4x4f view, projection, expected;
    Coord4f eyeOut;
    float length;
    ASSERT_TRUE(IGrDeviceCallbacks().DdiTransformGetView);
    // The back end gets nothing but the id, so the frustum has to be current and registered before
    // this call.
    IGrDeviceCallbacks().DdiTransformGetView(f->GetId(), &view, &projection, &eyeOut);

    const GrMatrix& v = *GrTransformGetMatrix(GR_TRANSFORM_VIEW);
    // The engine's view holds three rows for column vectors, while the output is transposed for
    // row vectors: the translation v.At(0, 3) lands in view[12], and the missing fourth row is
    // filled in as 0, 0, 0, 1.
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 4; ++c)
            EXPECT_EQ(view[4 * c + r], r < 3 ? v.At(r, c) : c == 3 ? 1.0f : 0.0f) << r << c;
    f->GetProjection4x4(&expected, &length);
    EXPECT_EQ(memcmp(&projection, &expected, sizeof(expected)), 0);
    EXPECT_NEAR(eyeOut.x, eye.x, 1e-5f);
    EXPECT_NEAR(eyeOut.y, eye.y, 1e-5f);
    EXPECT_NEAR(eyeOut.z, eye.z, 1e-5f);
    // The fourth component carries the reciprocal of the frustum's length, about 0.05 at depth 20.
    EXPECT_EQ(eyeOut.w, 1.0f / f->m_length);
}

// Scripts can set projections and views that have no frustum: each request is refused
// and a sound transform afterwards builds one again.
TEST_F(GrFrustumTest, DegenerateTransformsAreRefused) {
    struct Case {
        const char* name;
        unsigned stack;
        GrMatrix matrix;
        const char16_t* error;
    };
    // Both matrices hold finite numbers only. The first is the identity with its third diagonal
    // entry zeroed; in the second, 3e38 is so near the float limit of about 3.4e38 that later sums
    // overflow to infinity.
    const Case cases[] = {
        {"no clip w", GR_TRANSFORM_PROJECTION,
         {{{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}}, 0},
         u"GrMatrix::ToProjection4x4: m[2][3]"},
        // Far corners at -inf and +inf: their mean, and so the depth, is not a number.
        {"depth not a number", GR_TRANSFORM_VIEW,
         {{{3e38f, 0.0f, 0.0f, 0.0f, 3e38f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}}, 0},
         u"IGrFrustumGetCurrent: !ISNAN(m_length)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(GrTransformSetMatrix(c.stack, c.matrix));
        ASSERT_TRUE(GrTransformTranslate(c.stack, {0.0f, 0.0f, 0.0f}));  // drops the current frustum
        EXPECT_EQ(IGrFrustumGetCurrent(), nullptr);
        EXPECT_TRUE(ErrorSaid(c.error));
        // With no frustum to test against, the point query must answer false.
        EXPECT_FALSE(IGrFrustumTestPoint({0.0f, 0.0f, 0.5f}));
        // Repairs the stack that was spoiled, which also keeps one case from leaking into the
        // next.
        ASSERT_TRUE(GrTransformIdentity(c.stack));
        EXPECT_TRUE(IGrFrustumGetCurrent());
    }
}

class GrFrustumNoDeviceTest : public GrFrustumTest {
protected:
    // GoogleTest constructs the fixture before calling SetUp, so the flag is already off when
    // SetUp decides whether to create a device.
    GrFrustumNoDeviceTest() { m_withDevice = false; }
};

TEST_F(GrFrustumNoDeviceTest, RequestsWithoutADeviceAreRefused) {
    EXPECT_EQ(IGrFrustumGetCurrent(), nullptr);
    EXPECT_TRUE(ErrorSaid(u"IGrFrustumGetCurrent: IGrDeviceGetCount()"));
}

}  // namespace
}  // namespace grtest
