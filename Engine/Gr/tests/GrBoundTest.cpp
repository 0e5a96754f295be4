#include <gtest/gtest.h>

#include <cmath>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/GrBound.h"

namespace {

// The fast square root errs high by at most about 0.4%.
constexpr float FAST = 0.004f;

GrBound Bound(const Coord3f& center, const Coord3f& extent, float radius) {
    GrBound b{};
    EXPECT_TRUE(b.Set(center, extent, radius));
    return b;
}

TEST(GrBoundTest, SetFromPointsReadsStridedPoints) {
    struct Vertex {
        Coord3f position;
        float u, v, w;  // other fields between the positions
    } vertices[] = {{{1, 2, 3}, 9, 9, 9}, {{-1, 6, 3}, -50, 50, 50}, {{3, 2, -1}, 99, -99, 99}};
    GrBound b{};
    b.m_flags = 0x1234;
    ASSERT_TRUE(b.SetFromPoints(3, vertices, sizeof(Vertex)));
    EXPECT_EQ(b.m_flags, 0x1234u);  // the user's bits are left alone
    EXPECT_EQ(b.m_center.x, 1.0f);
    EXPECT_EQ(b.m_center.y, 4.0f);
    EXPECT_EQ(b.m_center.z, 1.0f);
    EXPECT_EQ(b.m_boxExtent.x, 2.0f);
    EXPECT_EQ(b.m_boxExtent.y, 2.0f);
    EXPECT_EQ(b.m_boxExtent.z, 2.0f);
    float farthest = sqrtf(4 + 4 + 4);  // (-1, 6, 3) and (3, 2, -1) lie at the box corners
    EXPECT_GE(b.m_sphereRadius, farthest);
    EXPECT_LE(b.m_sphereRadius, farthest * (1 + FAST));

    ASSERT_TRUE(b.SetFromPoints(1, vertices, sizeof(Vertex)));
    EXPECT_EQ(b.m_sphereRadius, 0.0f);
    EXPECT_EQ(b.m_boxExtent.x, 0.0f);
    EXPECT_EQ(b.m_center.z, 3.0f);

    ASSERT_TRUE(b.SetFromPoints(0, nullptr, 12));
    EXPECT_EQ(b.m_center.x, 0.0f);
    EXPECT_EQ(b.m_sphereRadius, 0.0f);
    EXPECT_EQ(b.m_boxExtent.y, 0.0f);
}

TEST(GrBoundTest, EnclosingBounds) {
    GrBound box{};
    ASSERT_TRUE(box.SetBox({-1, 0, 2}, {3, 2, 4}));
    EXPECT_EQ(box.m_center.x, 1.0f);
    EXPECT_EQ(box.m_boxExtent.x, 2.0f);
    EXPECT_NEAR(box.m_sphereRadius, sqrtf(6), sqrtf(6) * FAST);

    Coord4f spheres[] = {{0, 0, 0, 1}, {4, 0, 0, 2}};  // box x -1 ... 6, y and z -2 ... 2
    GrBound around{};
    ASSERT_TRUE(around.SetFromBounds(2, spheres));
    EXPECT_EQ(around.m_center.x, 2.5f);
    EXPECT_EQ(around.m_boxExtent.x, 3.5f);
    EXPECT_EQ(around.m_boxExtent.y, 2.0f);
    EXPECT_NEAR(around.m_sphereRadius, sqrtf(3.5f * 3.5f + 8), 0.05f);

    GrBound parts[] = {Bound({0, 0, 0}, {1, 1, 1}, 1.8f), Bound({10, 0, 0}, {1, 1, 1}, 1.8f)};
    GrBound whole{};
    ASSERT_TRUE(whole.SetFromBoundArray(2, parts));
    EXPECT_EQ(whole.m_center.x, 5.0f);
    EXPECT_EQ(whole.m_boxExtent.x, 6.0f);
    EXPECT_EQ(whole.m_boxExtent.y, 1.0f);
    EXPECT_NEAR(whole.m_sphereRadius, 6.8f, 5 * FAST);  // each part's sphere, 5 from the centre
}

TEST(GrBoundTest, InvariantFailureAsserts) {
    GrBound b{};
    EXPECT_ASSERT(b.Set({0, 0, 0}, {3, 3, 3}, 1.5f), "m_sphereRadius \\+ TOLERANCE >= m_boxExtent.x");
    EXPECT_TRUE(b.Set({0, 0, 0}, {0.5f, 3, 3}, 1.5f));  // one axis within reach suffices
}

TEST(GrBoundTest, BoxAndRayQueries) {
    GrBound b = Bound({0, 0, 10}, {1, 1, 1}, 2);
    EXPECT_TRUE(b.OverlapsBox({0.5f, 0.5f, 10.5f}, {5, 5, 15}));
    EXPECT_FALSE(b.OverlapsBox({1, -5, 0}, {5, 5, 20}));  // faces touching: no volume
    EXPECT_FALSE(b.OverlapsBox({-5, -5, 11.5f}, {5, 5, 20}));

    Coord3f z = {0, 0, 1}, x = {1, 0, 0};
    EXPECT_EQ(b.IntersectRay({3, 0, 0}, z), INFINITY);                // passes 3 from the centre
    EXPECT_EQ(b.IntersectRay({0, 0, 0}, {0, 0, -1}), INFINITY);       // points away
    EXPECT_EQ(b.IntersectRay({0.5f, 0, 9}, z), 0.0f);                 // starts inside
    EXPECT_NEAR(b.IntersectRay({0, 0, 0}, z), 8.0f, 2 * FAST);        // enters at z = 8
    EXPECT_NEAR(b.IntersectRay({0, 1.2f, 0}, z), 8.4f, 2 * FAST);     // chord half-length 1.6

    struct RayCase {
        Coord3f origin, direction;
        float spread;
        bool hit;
    } rays[] = {
        {{3, 0, 0}, z, 0.0f, false},
        {{3, 0, 0}, z, 0.11f, true},   // the cone has widened by 1.1 at z = 10
        {{3, 0, 0}, z, 0.09f, false},
        {{0, 0, 20}, z, 0.5f, false},  // the centre lies behind: no widening, 10 against 2
        {{0, 3, 0}, x, 0.0f, false},
    };
    for (const RayCase& r : rays)
        EXPECT_EQ(b.IntersectRayDist(r.origin, r.direction, r.spread), r.hit) << r.spread;

    EXPECT_TRUE(b.IntersectSegment({0, 3, 30}, z, 1.1f));  // behind the origin still counts
    EXPECT_FALSE(b.IntersectSegment({0, 3, 30}, z, 0.9f));
}

// A frustum from the origin along +z, 90 degrees each way, far plane at z = 10.
struct Frustum {
    Coord4f planes[GR_FRUSTUM_PLANES];
    float length = 10;
    Frustum() {
        float k = 1.0f / sqrtf(2.0f);
        planes[GR_FRUSTUM_PLANE_LEFT] = {-k, 0, -k, 0};
        planes[GR_FRUSTUM_PLANE_BOTTOM] = {0, -k, -k, 0};
        planes[GR_FRUSTUM_PLANE_RIGHT] = {k, 0, -k, 0};
        planes[GR_FRUSTUM_PLANE_TOP] = {0, k, -k, 0};
        planes[GR_FRUSTUM_PLANE_FAR] = {0, 0, 1, -10};
    }
};

TEST(GrBoundTest, DistanceTest) {
    Frustum f;
    Coord3f cube = {0.5f, 0.5f, 0.5f};
    struct Case {
        const char* name;
        GrBound bound;
        bool inside;
    } cases[] = {
        {"beyond the far plane", Bound({0, 0, 11.5f}, cube, 1), false},
        {"straddling the far plane", Bound({0, 0, 10.5f}, cube, 1), true},
        {"behind the eye", Bound({0, 0, -1.5f}, cube, 1), false},
        {"behind the eye, within reach", Bound({0, 0, -0.5f}, cube, 1), true},
        {"outside the left plane", Bound({-8, 0, 5}, cube, 1), false},
        {"outside the right plane", Bound({8, 0, 5}, cube, 1), false},
        {"outside the top plane", Bound({0, 8, 5}, cube, 1), false},
        // A flat box along y: its sphere crosses the left plane (x = -z), the box does not.
        {"box outside a crossed plane", Bound({-6, 0, 5}, {0.2f, 4, 0.2f}, 4.01f), false},
        {"box on a crossed plane", Bound({-5.1f, 0, 5}, {0.2f, 4, 0.2f}, 4.01f), true},
        {"inside", Bound({1, -1, 5}, cube, 1), true},
    };
    for (const Case& c : cases) {
        float key;
        EXPECT_EQ(c.bound.DistanceTest(f.planes, f.length, &key), c.inside) << c.name;
    }

    // Nearest depth 4 of 10, mapped into [1/8192, 1].
    float key = -1;
    ASSERT_TRUE(Bound({0, 0, 5}, cube, 1).DistanceTest(f.planes, f.length, &key));
    EXPECT_NEAR(key, 0.4f * 8191 / 8192 + 1.0f / 8192, 1e-6f);
}

}  // namespace
