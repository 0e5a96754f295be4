#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrGeosetQuery.h"
#include "Engine/Gr/GrMatrix.h"
#include "Engine/Gr/GrTransform.h"
#include "Engine/Gr/tests/GrTestGroups.h"

using grtest::FVF_GROUPED;

namespace {

class GrGeosetQueryTest : public testing::Test {
protected:
    void TearDown() override {
        for (HGrGeoset handle : m_handles)
            HandleClose(handle);
    }
    // Triangles of positions (three per triangle); group g holds triangle g when grouped.
    HGrGeoset Make(const std::vector<Coord3f>& corners, bool grouped = false) {
        const u32 fvf = grouped ? FVF_GROUPED : GR_FVF_POSITION;
        const u32 stride = GrFvfGetStride(fvf);
        std::vector<u8> bytes(corners.size() * stride);
        std::vector<u16> indices;
        for (u32 i = 0; i < corners.size(); ++i) {
            memcpy(bytes.data() + i * stride, &corners[i], 12);
            const u32 group = i / 3;
            if (grouped)
                memcpy(bytes.data() + i * stride + 12, &group, 4);
            indices.push_back(u16(i));
        }
        const u32 groups = grouped ? u32(corners.size() / 3) : 1;
        std::vector<u32> transforms(groups);
        for (u32 g = 0; g < groups; ++g)
            transforms[g] = g;
        HGrGeoset handle = GrGeosetCreateGroups({u32(corners.size()), fvf, bytes.data(), u32(indices.size()),
                                                 indices.data(), groups, nullptr, groups, transforms.data(), 0});
        m_handles.push_back(handle);
        return handle;
    }
    static const CIGrGeoset* Ptr(HGrGeoset handle) { return IGrGeosetFromHandle(handle); }
    // The box [centre - half, centre + half] as a matrix into [-1, 1]^3.
    static Matrix4x3f Box(const Coord3f& centre, float half) {
        const float s = 1.0f / half;
        return {{s, 0, 0, -centre.x * s, 0, s, 0, -centre.y * s, 0, 0, s, -centre.z * s}};
    }
    static GrMatrix Identity() {
        GrMatrix m;
        m.Identity();
        return m;
    }

    std::vector<HGrGeoset> m_handles;
};

// A triangle in the plane z = depth facing a ray along +z from the origin (clockwise in
// x-y as the ray sees it), spanning [x0, x0 + 2] x [-1, 1].
std::vector<Coord3f> Facing(float x0, float depth) {
    return {{x0, -1, depth}, {x0 + 1, 1, depth}, {x0 + 2, -1, depth}};
}
std::vector<Coord3f> Reversed(std::vector<Coord3f> t) {
    std::swap(t[1], t[2]);
    return t;
}

TEST_F(GrGeosetQueryTest, BoxQueriesFindTouchingTrianglesAndReturnSourcePositions) {
    // Triangle 0 around the origin; triangle 1 large, crossing the small box at (10, 0, 0)
    // with every corner outside it; triangle 2 wholly beyond one face of that box.
    HGrGeoset g = Make({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0},
                        {0, -50, 0.5f}, {20, -50, 0.5f}, {10, 60, 0.5f},
                        {9, 3, 0}, {11, 3, 0}, {10, 5, 0}});
    const struct {
        Matrix4x3f box;
        std::vector<u32> found;
    } cases[] = {
        {Box({0, 0, 0}, 100), {0, 1, 2}},   // contains everything
        {Box({0, 0, 500}, 10), {}},         // beside it
        {Box({10, 0, 0}, 1), {1}},          // the exact test finds the crossing triangle
        {Box({0, 0, 0}, 0.5f), {0}},        // a corner outside, the triangle still crosses
    };
    for (const auto& c : cases) {
        TFArray<Coord3f> out;
        GrGeosetFindTrisInBox(g, c.box, &out);
        ASSERT_EQ(out.Count(), c.found.size() * 3);
        for (u32 i = 0; i < c.found.size(); ++i) {
            Coord3f source;
            memcpy(&source, Ptr(g)->m_vertex->data.Ptr() + (c.found[i] * 3) * 12, 12);
            EXPECT_EQ(out[i * 3].x, source.x);
            EXPECT_EQ(out[i * 3].y, source.y);
        }
    }
}

TEST(GrTriBoxOverlap, SeparatingAxes) {
    const struct {
        Coord3f v0, v1, v2;
        bool overlap;
    } cases[] = {
        {{-5, -5, 0}, {5, -5, 0}, {0, 5, 0}, true},       // through the middle
        {{2, 2, 0}, {3, 2, 0}, {2, 3, 0}, false},         // beyond x and y faces
        {{2.5f, 0, 0}, {0, 2.5f, 0}, {2.5f, 2.5f, 0}, false},  // past the corner: only an edge axis separates
        {{0.5f, 0, 0}, {2, 1.5f, 0}, {0.5f, 3, 0}, true},      // corner inside
        {{-3, -3, 1.5f}, {3, -3, 1.5f}, {0, 3, 1.5f}, false},  // above the top face
        {{-3, -3, -3}, {3, 3, 3}, {3, -3, 3}, true},           // tilted through the centre
        {{-3, 3, 2}, {3, 3, 5}, {-3, -3, 5}, false},           // tilted plane clear of the box
    };
    for (const auto& c : cases)
        EXPECT_EQ(GrTriBoxOverlap(c.v0, c.v1, c.v2), c.overlap) << c.v0.x << " " << c.v0.z;
}

TEST_F(GrGeosetQueryTest, SweepsAlongPlusZFindTheFirstContact) {
    // A tilted facing triangle on the plane z = 5 + x, crossing the axis at z = 5.
    const std::vector<Coord3f> tilted = {{-10, -10, -5}, {0, 10, 5}, {10, -10, 15}};
    // A triangle parallel to the axis's normal plane at z = 5 whose nearest edge is 0.5
    // from the axis, missing the ray.
    const std::vector<Coord3f> beside = {{0.5f, -1, 5}, {0.5f, 1, 5}, {2, 0, 5}};
    // The same tilt crossing the axis behind the origin, at z = -2: its part in front
    // starts at x = 2.
    const std::vector<Coord3f> behind = {{-10, -10, -12}, {0, 10, -2}, {10, -10, 8}};
    const GrMatrix identity = Identity();
    const struct {
        const std::vector<Coord3f>* triangle;
        int kind;  // 0 ray (cylinder radius 0), 1 cylinder, 2 cone
        float width;
        float expected;  // INFINITY: no contact
    } cases[] = {
        {&tilted, 0, 0.0f, 5.0f},
        {&tilted, 1, 1.0f, 4.0f},          // the disc's nearest point at x = -1
        {&tilted, 2, 0.5f, 10.0f / 3.0f},  // x = -z / 2 on z = 5 + x
        {&beside, 0, 0.0f, INFINITY},
        {&beside, 1, 1.0f, 5.0f},          // an edge within the radius
        {&beside, 1, 0.4f, INFINITY},
        {&beside, 2, 0.2f, 5.0f},          // the cone reaches 1 at z = 5
        {&beside, 2, 0.05f, INFINITY},     // and only 0.25 there
        {&behind, 0, 0.0f, INFINITY},      // a hit behind the origin is no hit
        {&behind, 1, 1.0f, INFINITY},
        {&behind, 1, 3.0f, 0.0f},          // the cut at z = 0 passes within 3 of the axis
        {&behind, 2, 1.0f, INFINITY},
    };
    for (const auto& c : cases) {
        HGrGeoset g = Make(*c.triangle);
        float distance = 100.0f;
        const int lowered = c.kind == 2 ? IGrGeosetSweepCone(Ptr(g), &identity, {0, 0, 0}, {0, 0, 1}, c.width, &distance)
                                        : IGrGeosetSweepCylinder(Ptr(g), &identity, {0, 0, 0}, {0, 0, 1}, c.width, &distance);
        if (c.expected == INFINITY) {
            EXPECT_EQ(lowered, 0) << c.kind << " " << c.width;
            EXPECT_EQ(distance, 100.0f);
        } else {
            EXPECT_EQ(lowered, 1) << c.kind << " " << c.width;
            EXPECT_NEAR(distance, c.expected, 1e-4f) << c.kind << " " << c.width;
        }
    }
}

TEST_F(GrGeosetQueryTest, BackFacesMissAndWidthZeroSweepsTheRay) {
    HGrGeoset front = Make(Facing(-1, 5));
    HGrGeoset back = Make(Reversed(Facing(-1, 5)));
    const GrMatrix identity = Identity();
    for (float width : {0.0f, 0.5f, 3.0f}) {
        float cone = 100.0f, cylinder = 100.0f;
        EXPECT_EQ(IGrGeosetSweepCone(Ptr(back), &identity, {0, 0, 0}, {0, 0, 1}, width, &cone), 0);
        EXPECT_EQ(IGrGeosetSweepCylinder(Ptr(back), &identity, {0, 0, 0}, {0, 0, 1}, width, &cylinder), 0);
        EXPECT_EQ(cone, 100.0f);
        EXPECT_EQ(cylinder, 100.0f);
    }
    // Slope 0 and radius 0 both sweep the ray: the same answers over a spread of rays.
    for (float x : {-3.0f, -0.5f, 0.0f, 0.9f, 2.5f}) {
        float cone = 100.0f, cylinder = 100.0f;
        const int a = IGrGeosetSweepCone(Ptr(front), &identity, {x, 0.2f, -1}, {0.1f, 0, 1}, 0.0f, &cone);
        const int b = IGrGeosetSweepCylinder(Ptr(front), &identity, {x, 0.2f, -1}, {0.1f, 0, 1}, 0.0f, &cylinder);
        EXPECT_EQ(a, b) << x;
        EXPECT_EQ(cone, cylinder) << x;
    }
    float distance = 100.0f;
    EXPECT_EQ(IGrGeosetSweepCylinder(Ptr(front), &identity, {0, 0, 0}, {0, 0, 2}, 0.0f, &distance), 1);
    EXPECT_NEAR(distance, 5.0f, 1e-5f);
}

// The handle forms place the geoset with the current world transform: moved 2 along z, the
// facing plane at z = 5 is met at 7.
TEST_F(GrGeosetQueryTest, HandleFormsPlaceTheGeosetWithTheWorldTransform) {
    HGrGeoset g = Make(Facing(-1, 5));
    GrMatrix world = Identity();
    world.Translate(world, {0, 0, 2});
    ASSERT_TRUE(GrTransformSetMatrix(GR_TRANSFORM_WORLD, world));
    float cone = 100.0f, cylinder = 100.0f;
    EXPECT_EQ(GrGeosetSweepCone(g, {0, 0, 0}, {0, 0, 1}, 0.5f, &cone), 1);
    EXPECT_EQ(GrGeosetSweepCylinder(g, {0, 0, 0}, {0, 0, 1}, 1.0f, &cylinder), 1);
    EXPECT_NEAR(cone, 7.0f, 1e-4f);
    EXPECT_NEAR(cylinder, 7.0f, 1e-4f);
    ASSERT_TRUE(GrTransformSetMatrix(GR_TRANSFORM_WORLD, Identity()));
}

// The object forms take the groups' matrices or one matrix for all; moved 2 along z, the
// facing plane at z = 5 is met at 7 by every sweep.
TEST_F(GrGeosetQueryTest, ObjectFormsTakeGroupMatricesOrOneMatrix) {
    const CIGrGeoset* g = Ptr(Make(Facing(-1, 5)));
    GrMatrix moved = Identity();
    moved.Translate(moved, {0, 0, 2});
    const Coord3f origin{0, 0, 0}, direction{0, 0, 1};
    float d[6] = {100, 100, 100, 100, 100, 100};
    EXPECT_EQ(g->SweepCone(moved, origin, direction, 0.5f, &d[0]), 1);
    EXPECT_EQ(g->SweepCone(&moved, origin, direction, 0.5f, &d[1]), 1);
    EXPECT_EQ(g->SweepCylinder(moved, origin, direction, 1.0f, &d[2]), 1);
    EXPECT_EQ(g->SweepCylinder(&moved, origin, direction, 1.0f, &d[3]), 1);
    EXPECT_EQ(g->SweepRay(moved, origin, direction, &d[4]), 1);
    EXPECT_EQ(g->SweepRay(&moved, origin, direction, &d[5]), 1);
    for (float distance : d)
        EXPECT_NEAR(distance, 7.0f, 1e-4f);
    TFArray<Coord3f> triangles;
    g->FindTrisInBox(Box({0, 0, 5}, 0.5f), &triangles);
    EXPECT_EQ(triangles.Count(), 3u);
}

// The cone and cylinder object forms need a width; zero is the ray form's business.
TEST_F(GrGeosetQueryTest, ObjectConeAndCylinderFormsAssertAWidth) {
    const CIGrGeoset* g = Ptr(Make(Facing(-1, 5)));
    const GrMatrix identity = Identity();
    float distance = 100.0f;
    EXPECT_ASSERT(g->SweepCone(identity, {0, 0, 0}, {0, 0, 1}, 0.0f, &distance), ": r\\|");
    EXPECT_ASSERT(g->SweepCylinder(&identity, {0, 0, 0}, {0, 0, 1}, 0.0f, &distance), ": r\\|");
}

TEST_F(GrGeosetQueryTest, AStartBelowEveryVertexOrEverythingBehindLeavesTheDistance) {
    HGrGeoset g = Make(Facing(-1, 5));
    HGrGeoset behind = Make(Facing(-1, -5));
    const GrMatrix identity = Identity();
    for (float width : {0.0f, 1.0f}) {
        float distance = 4.0f;
        EXPECT_EQ(IGrGeosetSweepCylinder(Ptr(g), &identity, {0, 0, 0}, {0, 0, 1}, width, &distance), 0);
        EXPECT_EQ(IGrGeosetSweepCone(Ptr(g), &identity, {0, 0, 0}, {0, 0, 1}, width, &distance), 0);
        EXPECT_EQ(distance, 4.0f);
        distance = 100.0f;
        EXPECT_EQ(IGrGeosetSweepCylinder(Ptr(behind), &identity, {0, 0, 0}, {0, 0, 1}, width, &distance), 0);
        EXPECT_EQ(IGrGeosetSweepCone(Ptr(behind), &identity, {0, 0, 0}, {0, 0, 1}, width, &distance), 0);
        EXPECT_EQ(distance, 100.0f);
    }
}

TEST_F(GrGeosetQueryTest, EachGroupIsPlacedByItsOwnMatrix) {
    // Group 0 lies off the ray; group 1 is moved onto it at depth 7 by its matrix.
    std::vector<Coord3f> corners = Facing(10, 3);
    const std::vector<Coord3f> second = Facing(-1, 0);
    corners.insert(corners.end(), second.begin(), second.end());
    HGrGeoset g = Make(corners, true);
    GrMatrix matrices[2] = {Identity(), Identity()};
    matrices[1].At(2, 3) = 7.0f;
    float distance = 100.0f;
    EXPECT_EQ(IGrGeosetSweepCylinder(Ptr(g), matrices, {0, 0, 0}, {0, 0, 1}, 0.0f, &distance), 1);
    EXPECT_NEAR(distance, 7.0f, 1e-5f);
    distance = 100.0f;
    matrices[1].At(2, 3) = -7.0f;
    EXPECT_EQ(IGrGeosetSweepCylinder(Ptr(g), matrices, {0, 0, 0}, {0, 0, 1}, 0.0f, &distance), 0);
    // Group 0's triangle seen from behind (a ray along -z through it) faces away.
    distance = 100.0f;
    EXPECT_EQ(IGrGeosetSweepCylinder(Ptr(g), matrices, {11, 0, 10}, {0, 0, -1}, 0.0f, &distance), 0);
}

TEST(GrTriSweep, NonFiniteOrDegenerateTrianglesNeverLowerBelowTheirNearestPoint) {
    const float nan = NAN;
    const struct {
        Coord3f v0, v1, v2;
    } cases[] = {
        {{nan, -1, 5}, {0, 1, 5}, {1, -1, 5}},
        {{-1, -1, nan}, {0, 1, 5}, {1, -1, 5}},
        {{0, 0, 5}, {0, 0, 5}, {0, 0, 5}},          // a point on the axis
        {{-1, 0, 5}, {0, 0, 5}, {1, 0, 5}},         // a line through the axis
        {{-1, -1, INFINITY}, {0, 1, 5}, {1, -1, 5}},
    };
    for (const auto& c : cases) {
        for (float width : {0.5f, 2.0f}) {
            float distance = 100.0f;
            GrTriSweepCone(c.v0, c.v1, c.v2, width, &distance);
            EXPECT_TRUE(distance == 100.0f || distance >= 5.0f - GR_QUERY_TOLERANCE) << distance;
            distance = 100.0f;
            GrTriSweepCylinder(c.v0, c.v1, c.v2, width, &distance);
            EXPECT_TRUE(distance == 100.0f || distance >= 5.0f - GR_QUERY_TOLERANCE) << distance;
        }
        float distance = 100.0f;
        GrTriSweepRay(c.v0, c.v1, c.v2, &distance);
        EXPECT_TRUE(distance == 100.0f || distance >= 5.0f - GR_QUERY_TOLERANCE) << distance;
    }
}

}  // namespace
