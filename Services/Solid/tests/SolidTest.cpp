/*
 * Small cases with answers worked out by hand check the clip, query, transform, construction and
 * extraction operations of a solid. Many start from the box UnitBox returns, and their expected
 * values depend on the order of its six planes; the others write their planes or points in place.
 * No state is shared, so the tests can run in any order. Since the operations append to the arrays
 * they are given, a test that reuses one calls Trim(0) first. A tolerance of 0 is used where
 * floats hold the inputs and results exactly, and a wider one where roots, sines or the large
 * starting square bring in rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Services/Solid/Solid.h"

namespace {

// The comparison is inclusive, so a tolerance of 0 asks for equal components. A NaN in a component
// makes the result false, since no comparison with NaN holds.
bool Same(const Coord3f& a, const Coord3f& b, float tolerance = 0.0f) {
    return fabsf(a.x - b.x) <= tolerance && fabsf(a.y - b.y) <= tolerance && fabsf(a.z - b.z) <= tolerance;
}

// A macro, so that a failure reports the line of the calling test. The arguments are evaluated
// again for the message, so they must have no side effects. A braced value needs its own
// parentheses, or its commas would split it into several macro arguments.
#define EXPECT_COORD(actual, expected, tolerance)                                                       \
    EXPECT_TRUE(Same(actual, expected, tolerance))                                                      \
        << "(" << (actual).x << ", " << (actual).y << ", " << (actual).z << ") vs (" << (expected).x << ", " \
        << (expected).y << ", " << (expected).z << ")"

// The stored w is -max on the positive sides and min on the negative ones: here -1 at the even
// indices and 0 at the odd ones.
TFArray<SolidPlane> UnitBox() {
    TFArray<SolidPlane> planes;
    SolidAddAabb(&planes, {0, 0, 0}, {1, 1, 1});
    return planes;
}

// ---- Polygon clip ----------------------------------------------------------------------

TEST(SolidClip, KeepsOnAndDropsTouchingFromBehind) {
    const Coord3f square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    SolidPolygon polygon;
    polygon.Set(square, 4);
    // Here s = z = 0 at each vertex, so none is in front and none is behind. The rule "unchanged
    // when none is behind" has to win over "empty when none is in front".
    SolidClipPolygon(&polygon, {0, 0, 1, 0});  // every vertex on the plane
    ASSERT_EQ(polygon.Count(), 4u);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_COORD(polygon[i], square[i], 0.0f);

    // Two vertices on x = 0, two behind it: nothing in front remains.
    polygon.Set(square, 4);
    // s = -x gives 0, -1, -1, 0. The edge lying on the plane must not survive as a polygon of two
    // vertices.
    SolidClipPolygon(&polygon, {-1, 0, 0, 0});
    EXPECT_EQ(polygon.Count(), 0u);
}

TEST(SolidClip, OneVertexInFrontGivesItAndTheTwoCrossingsInOrder) {
    const Coord3f triangle[3] = {{2, 0, 0}, {-2, 0, 0}, {-2, 2, 0}};
    SolidPolygon polygon;
    polygon.Set(triangle, 3);
    // s = x gives 2, -2, -2, so both crossings fall halfway along their edges: (2,0,0) to (-2,0,0)
    // gives the origin, and (-2,2,0) to (2,0,0) gives (0,1,0).
    SolidClipPolygon(&polygon, {1, 0, 0, 0});  // keeps x >= 0
    ASSERT_EQ(polygon.Count(), 3u);
    EXPECT_COORD(polygon[0], (Coord3f{2, 0, 0}), 0.0f);
    EXPECT_COORD(polygon[1], (Coord3f{0, 0, 0}), 0.0f);  // on p0-p1
    EXPECT_COORD(polygon[2], (Coord3f{0, 1, 0}), 0.0f);  // on p2-p0
}

// A prism with a 70-sided cap: the cap face is cut by all 70 sides and keeps 70
// vertices, more than a polygon holds in its own record.
TEST(SolidClip, SeventySidedCapClipsWhole) {
    constexpr unsigned SIDES = 70;
    TFArray<SolidPlane> planes;
    planes.Add({0, 0, 1, -1});
    planes.Add({0, 0, -1, -1});
    // The sides are tangent to a circle of radius 5, so the corners lie at 5 / cos(pi / 70), about
    // 5.005, which the bounds 4.99 and 5.02 enclose.
    for (unsigned i = 0; i < SIDES; ++i) {
        const float a = 2.0f * 3.14159265f * static_cast<float>(i) / SIDES;
        planes.Add({cosf(a), sinf(a), 0, -5});
    }
    SolidPolygon cap;
    SolidFacePolygon(&cap, planes.Count(), planes.Ptr(), 0, SOLID_EXTRACT_HALF_SIZE);
    ASSERT_EQ(cap.Count(), SIDES);
    for (unsigned i = 0; i < cap.Count(); ++i) {
        EXPECT_NEAR(cap[i].z, 1.0f, 1e-4f);
        const float r = sqrtf(cap[i].x * cap[i].x + cap[i].y * cap[i].y);
        EXPECT_GT(r, 4.99f);
        EXPECT_LT(r, 5.02f);
    }
    TFArray<u16> indices;
    TFArray<Coord3f> positions;
    ASSERT_TRUE(SolidExtractMesh(planes.Count(), planes.Ptr(), &indices, &positions, nullptr, nullptr, 1.0f));
    // Two caps of 70 vertices and 70 four-cornered sides, with no vertex shared between faces: 140
    // + 280 = 420.
    EXPECT_EQ(positions.Count(), 2 * SIDES + SIDES * 4);
}

// ---- Points, rays, transforms ------------------------------------------------------------

TEST(SolidQueries, EmptySolidIsTheWholeSpace) {
    const Coord3f p = {3, -7, 1e6f};
    // The odd starting value shows that a ray query returning false leaves t alone.
    float t = 123.0f;
    EXPECT_TRUE(SolidContainsPoint(0, nullptr, p));
    EXPECT_FALSE(SolidIsOutside(0, nullptr, p));
    EXPECT_FALSE(SolidIntersectRay(0, nullptr, p, {0, 0, 1}, &t));
    EXPECT_EQ(t, 123.0f);
    EXPECT_COORD(SolidProjectPoint(0, nullptr, p), p, 0.0f);
}

TEST(SolidQueries, UnitBoxContainmentWithinTolerance) {
    const TFArray<SolidPlane> box = UnitBox();
    // Containment allows s up to 0.01: x = 1.005 gives s = 0.005 on +x and counts as inside, while
    // 1.02 gives 0.02 and does not. The last two cases test the same limit on the -y and -z
    // planes.
    const struct {
        Coord3f p;
        bool inside;
    } cases[] = {{{0.5f, 0.5f, 0.5f}, true}, {{1.005f, 0.5f, 0.5f}, true}, {{1.02f, 0.5f, 0.5f}, false},
                 {{0.5f, -0.02f, 0.5f}, false}, {{0.5f, 0.5f, -0.005f}, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(SolidContainsPoint(box.Count(), box.Ptr(), c.p), c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
        EXPECT_EQ(SolidIsOutside(box.Count(), box.Ptr(), c.p), !c.inside);
    }
}

TEST(SolidQueries, RayTakesTheFirstQualifyingPlaneInStorageOrder) {
    const TFArray<SolidPlane> box = UnitBox();
    float t = 0.0f;
    // The ray meets z = 1 at t = 6 and z = 0 at t = 5. The nearer hit loses because +z is stored
    // first. The four side planes are skipped, as dir . n is 0 for them.
    ASSERT_TRUE(SolidIntersectRay(box.Count(), box.Ptr(), {0.5f, 0.5f, -5}, {0, 0, 1}, &t));
    EXPECT_EQ(t, 6.0f);  // the exit through +z, stored before -z
    // At x = y = 5 both z hits lie 4 outside the +x plane, so no plane qualifies and t keeps its
    // earlier 6.
    EXPECT_FALSE(SolidIntersectRay(box.Count(), box.Ptr(), {5, 5, -5}, {0, 0, 1}, &t));
    EXPECT_EQ(t, 6.0f);
}

TEST(SolidQueries, ThreePlanes) {
    Coord3f p = {9, 9, 9};
    ASSERT_TRUE(SolidIntersect3Planes({1, 0, 0, -1}, {0, 1, 0, -2}, {0, 0, 1, -3}, &p));
    EXPECT_COORD(p, (Coord3f{1, 2, 3}), 0.0f);
    // Parallel, and nearly coplanar normals (determinant 0.005).
    EXPECT_FALSE(SolidIntersect3Planes({1, 0, 0, 0}, {1, 0, 0, -1}, {-1, 0, 0, 3}, &p));
    // With the x and y axes as the first two normals, the determinant is just the third normal's
    // z, which is s. The square root keeps that normal close to unit length.
    const float s = 0.005f;
    EXPECT_FALSE(SolidIntersect3Planes({1, 0, 0, 0}, {0, 1, 0, 0}, {sqrtf(1 - s * s) * 0.7071f, 0.7071f, s}, &p));
    // The point still holds the first call's result, so neither refused call wrote to it.
    EXPECT_COORD(p, (Coord3f{1, 2, 3}), 0.0f);
}

TEST(SolidQueries, ProjectionIsOnePassInOrder) {
    const TFArray<SolidPlane> box = UnitBox();
    EXPECT_COORD(SolidPlaneProjectPoint({3, 4, 5}, {1, 0, 0, -1}), (Coord3f{1, 4, 5}), 0.0f);
    // +x has s = 2 and moves the point to (1, -2, 0.5); then -y has s = 2 and moves it to (1, 0,
    // 0.5). One pass is enough for a box because its faces are perpendicular, so no step undoes
    // another. With slanted planes a later projection may push the point back out of an earlier
    // one.
    EXPECT_COORD(SolidProjectPoint(box.Count(), box.Ptr(), {3, -2, 0.5f}), (Coord3f{1, 0, 0.5f}), 0.0f);
    EXPECT_COORD(SolidProjectPoint(box.Count(), box.Ptr(), {0.5f, 0.5f, 0.5f}), (Coord3f{0.5f, 0.5f, 0.5f}), 0.0f);
}

TEST(SolidTransforms, ExpandTranslateAndMatrixMoveTheBox) {
    TFArray<SolidPlane> box = UnitBox();
    // Growing by 0.5 lowers each w by 0.5, which is the same as a box with min less 0.5 and max
    // plus 0.5.
    SolidTransformExpand(box.Count(), box.Ptr(), 0.5f);
    TFArray<SolidPlane> expected;
    SolidAddAabb(&expected, {-0.5f, -0.5f, -0.5f}, {1.5f, 1.5f, 1.5f});
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(box[i].w, expected[i].w) << i;

    box = UnitBox();
    SolidTransformTranslate(box.Count(), box.Ptr(), {1, 2, 3});
    // Without the Trim the new planes would land at slots 6 to 11, and the loop would compare
    // against the expanded box still in slots 0 to 5.
    expected.Trim(0);
    SolidAddAabb(&expected, {1, 2, 3}, {2, 3, 4});
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(box[i].w, expected[i].w) << i;

    // A quarter turn about z, scaled by 2, moved by (10, 0, 0): x' = 10 - 2y, y' = 2x.
    box = UnitBox();
    // Three rows of four, with the translation last in each row. The +x normal (1, 0, 0) becomes
    // (0, 2, 0) and is renormalised to (0, 1, 0). The point (1, 0, 0) on that plane moves to (10,
    // 2, 0), so w = -2: the +y plane of the expected box.
    const Matrix4x3f m = {{0, -2, 0, 10, 2, 0, 0, 0, 0, 0, 2, 0}};
    SolidTransform(box.Count(), box.Ptr(), m);
    expected.Trim(0);
    SolidAddAabb(&expected, {8, 0, 0}, {10, 2, 2});
    // +x becomes +y, -x -y, +y -x, -y +x, z stays.
    const unsigned order[6] = {2, 3, 1, 0, 4, 5};
    // The transform leaves each plane in its slot while its direction changes, so slots have to be
    // matched through order rather than index to index.
    for (unsigned i = 0; i < 6; ++i) {
        const SolidPlane& a = box[i];
        const SolidPlane& b = expected[order[i]];
        EXPECT_NEAR(a.x, b.x, 1e-6f);
        EXPECT_NEAR(a.y, b.y, 1e-6f);
        EXPECT_NEAR(a.z, b.z, 1e-6f);
        EXPECT_NEAR(a.w, b.w, 1e-5f) << i;
    }
}

TEST(SolidTransforms, AabbAppendsToThePlanesThere) {
    TFArray<SolidPlane> planes;
    planes.Add({0, 0, 1, -0.5f});
    SolidAddAabb(&planes, {0, 0, 0}, {1, 1, 1});
    ASSERT_EQ(planes.Count(), 7u);
    EXPECT_EQ(planes[0].w, -0.5f);
    EXPECT_EQ(planes[1].x, 1.0f);
    EXPECT_EQ(planes[6].z, -1.0f);
    // The point is inside the box, but s = 0.4 on the plane z <= 0.5 that was there first.
    // Appended planes narrow the solid already in the array.
    EXPECT_FALSE(SolidContainsPoint(planes.Count(), planes.Ptr(), {0.5f, 0.5f, 0.9f}));
}

// ---- Construction ------------------------------------------------------------------------

TEST(SolidOptimize, RemovesRedundantAndRefusesUnboundedOrLarge) {
    TFArray<SolidPlane> box = UnitBox();
    // x <= 5 adds nothing to x <= 1. Being last, it leaves the six surviving planes at their input
    // indices when it is dropped.
    box.Add({1, 0, 0, -5});
    TFArray<SolidPlane> out;
    EXPECT_TRUE(SolidOptimize(box.Count(), box.Ptr(), &out));
    ASSERT_EQ(out.Count(), 6u);
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_FALSE(out[i] != box[i]) << i;

    TFArray<SolidPlane> large;
    SolidAddAabb(&large, {-50, -50, -50}, {50, 50, 50});
    out.Trim(0);
    EXPECT_FALSE(SolidOptimize(large.Count(), large.Ptr(), &out));
    // The corners lie about 86.6 from the origin, past the limit of 30. No redundant plane had
    // been found before the stop, so the output still lists all six.
    EXPECT_EQ(out.Count(), 6u);

    const SolidPlane one = {0, 1, 0, 0};
    out.Trim(0);
    // Nothing clips a lone plane's face, so it stays the whole starting square, whose corners are
    // far beyond 30.
    EXPECT_FALSE(SolidOptimize(1, &one, &out));
    out.Trim(0);
    // With no planes there is no face to reach too far, so the whole space counts as a success
    // with an empty output.
    EXPECT_TRUE(SolidOptimize(0, nullptr, &out));
    EXPECT_EQ(out.Count(), 0u);
}

// Neighbouring triangles with the same winding run their shared edge in opposite directions.
// Toggling in the edges of a patch of such triangles therefore cancels the inner ones and leaves
// the patch's outline.
TEST(SolidHull, EdgeToggleCancelsReversedEdges) {
    TFArray<SolidHullEdge> edges;
    SolidHullEdgeToggle(&edges, {1, 2});
    SolidHullEdgeToggle(&edges, {2, 3});
    SolidHullEdgeToggle(&edges, {4, 5});
    SolidHullEdgeToggle(&edges, {2, 1});  // cancels (1, 2); (4, 5) takes its slot
    ASSERT_EQ(edges.Count(), 2u);
    EXPECT_EQ(edges[0].first, 4u);
    EXPECT_EQ(edges[1].first, 2u);
    SolidHullEdgeToggle(&edges, {2, 3});  // same direction: appended, not cancelled
    EXPECT_EQ(edges.Count(), 3u);
}

// Every hull plane has every point on its inner side and, for the tetrahedron, the
// point off its face strictly outside its normal.
// Points within the hull's tolerance (0.01) of it may be left out of it.
void ExpectEnclosesAll(const TFArray<SolidPlane>& planes, const std::vector<Coord3f>& points,
                       float tolerance = 1e-5f) {
    // The check is one-sided and also passes for an empty plane list or for a plane that is all
    // zeros. Callers therefore check the plane count, and where it matters the length of the
    // normals, themselves.
    for (unsigned i = 0; i < planes.Count(); ++i)
        for (const Coord3f& p : points)
            EXPECT_LE(MathPlaneDistance(p, planes[i]), tolerance) << "plane " << i;
}

TEST(SolidHull, TetrahedronNormalsPointAway) {
    const std::vector<Coord3f> points = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
    TFArray<SolidPlane> planes;
    EXPECT_TRUE(SolidConvexHull(&planes, 3, points.data()));
    EXPECT_EQ(planes.Count(), 0u);
    ASSERT_TRUE(SolidConvexHull(&planes, 4, points.data()));
    ASSERT_EQ(planes.Count(), 4u);
    ExpectEnclosesAll(planes, points);
    // Each face is 1/sqrt(3) from the origin and the opposite vertex sqrt(3) on the other side, so
    // that vertex has a distance of about -2.31 and the face's own three about 0. Exactly one
    // point below -0.5 shows that the normal points away from the solid.
    for (unsigned i = 0; i < 4; ++i) {
        unsigned off = 0;
        for (unsigned k = 0; k < 4; ++k)
            off += MathPlaneDistance(points[k], planes[i]) < -0.5f;
        EXPECT_EQ(off, 1u) << "plane " << i;
        EXPECT_NEAR(sqrtf(MathMagnitudeSq({planes[i].x, planes[i].y, planes[i].z})), 1.0f, 1e-6f);
    }
}

TEST(SolidHull, PointInTheBasePlaneJoinsTheHull) {
    // Point 3 lies in the plane z = 0 of the first three, so it must widen the base without adding
    // a second base plane.
    const std::vector<Coord3f> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}};
    TFArray<SolidPlane> planes;
    ASSERT_TRUE(SolidConvexHull(&planes, 5, points.data()));
    ASSERT_EQ(planes.Count(), 5u);  // the square pyramid: one base, four sides
    ExpectEnclosesAll(planes, points);
    EXPECT_FALSE(SolidContainsPoint(planes.Count(), planes.Ptr(), {1.1f, 1.1f, 0}));
    // This point is inside only if (1, 1, 0) is a corner: without it the hull would end at x + y +
    // z = 1, and here the sum is 1.85.
    EXPECT_TRUE(SolidContainsPoint(planes.Count(), planes.Ptr(), {0.9f, 0.9f, 0.05f}));
}

TEST(SolidHull, ManyPointsOnASphereGiveAClosedHullOfAtMostTwoNMinusFourFaces) {
    // With the visibility tolerance alone, a nearly flat triangle among seen ones stayed
    // and grew a second horizon: 200 such points gave thousands of planes.
    std::vector<Coord3f> points;
    const unsigned n = 400;
    for (unsigned i = 0; i < n; ++i) {
        const float z = 1.0f - 2.0f * (i + 0.5f) / n, r = std::sqrt(1.0f - z * z), a = 2.39996323f * i;
        points.push_back({10.0f * r * std::cos(a), 10.0f * r * std::sin(a), 10.0f * z});
    }
    TFArray<SolidPlane> planes;
    ASSERT_TRUE(SolidConvexHull(&planes, n, points.data()));
    // A closed surface of triangles on n vertices has 2n - 4 faces, 796 here, and merging coplanar
    // ones only lowers that. A higher count would mean overlapping faces.
    EXPECT_LE(planes.Count(), 2 * n - 4);
    EXPECT_GE(planes.Count(), n);
    // The hull may leave points up to 0.01 outside, so that allowance is added to the usual
    // rounding margin.
    ExpectEnclosesAll(planes, points, 0.01f + 1e-5f);
}

TEST(SolidHull, CollinearStartGivesTheTetrahedronAndALineIsRefused) {
    // The first three points lie on one line: point 1 lies on the edge 0-2, and the
    // tetrahedron of 0, 2, 3, 4 has four planes.
    const std::vector<Coord3f> points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    TFArray<SolidPlane> planes;
    ASSERT_TRUE(SolidConvexHull(&planes, 5, points.data()));
    ASSERT_EQ(planes.Count(), 4u);
    ExpectEnclosesAll(planes, points);
    // The slanted face is x/2 + y + z = 1. This point gives s of about 0.033, above the 0.01
    // tolerance; the next gives about -0.033, and would be outside if the hull ended at x = 1
    // instead of x = 2.
    EXPECT_FALSE(SolidContainsPoint(planes.Count(), planes.Ptr(), {2.1f, 0.0f, 0.0f}));
    EXPECT_TRUE(SolidContainsPoint(planes.Count(), planes.Ptr(), {1.5f, 0.1f, 0.1f}));
    // A zero normal with w = 0 would pass the enclosure and containment checks unnoticed, so the
    // lengths are checked on their own.
    for (unsigned i = 0; i < planes.Count(); ++i)
        EXPECT_GT(MathMagnitudeSq({planes[i].x, planes[i].y, planes[i].z}), 0.99f);

    // Five points, so the rule for fewer than four does not apply. The repeated first point also
    // means that the first two give no direction.
    const Coord3f line[5] = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    planes.Trim(0);
    EXPECT_FALSE(SolidConvexHull(&planes, 5, line));
    EXPECT_EQ(planes.Count(), 0u);
}

// Coplanar and duplicate points, in any order: one plane per face, none with a zero
// normal, and the extracted mesh has the hull's area once.
TEST(SolidHull, CoplanarAndDuplicatePointsGiveOnePlanePerFace) {
    struct Case {
        const char* name;
        std::vector<Coord3f> points;
        unsigned planes;
        float area;
    };
    std::vector<Coord3f> lattice, cubeAndCentres, twice;
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                lattice.push_back({float(x), float(y), float(z)});
    for (int i = 0; i < 8; ++i)
        cubeAndCentres.push_back({i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f});
    for (int a = 0; a < 3; ++a)
        for (float s : {-1.0f, 1.0f}) {
            Coord3f c{0, 0, 0};
            (&c.x)[a] = s;
            cubeAndCentres.push_back(c);
        }
    for (const Coord3f& p : cubeAndCentres)
        twice.insert(twice.end(), {p, p});
    std::vector<Coord3f> shuffled = lattice;
    // A fixed sequence of swaps gives the same order on each run, and swapping neither loses nor
    // repeats a point.
    for (size_t i = 0; i < shuffled.size(); ++i)
        std::swap(shuffled[i], shuffled[(i * 37 + 11) % shuffled.size()]);
    const Case cases[] = {
        {"4x4x4 lattice", lattice, 6, 54.0f},
        {"lattice shuffled", shuffled, 6, 54.0f},
        {"cube corners and face centres", cubeAndCentres, 6, 24.0f},
        {"every point twice", twice, 6, 24.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFArray<SolidPlane> planes;
        ASSERT_TRUE(SolidConvexHull(&planes, unsigned(c.points.size()), c.points.data()));
        EXPECT_EQ(planes.Count(), c.planes);
        ExpectEnclosesAll(planes, c.points);
        for (unsigned i = 0; i < planes.Count(); ++i)
            EXPECT_NEAR(MathMagnitudeSq({planes[i].x, planes[i].y, planes[i].z}), 1.0f, 1e-5f) << "plane " << i;
        TFArray<u16> indices;
        TFArray<Coord3f> positions;
        ASSERT_TRUE(SolidExtractMesh(planes.Count(), planes.Ptr(), &indices, &positions, nullptr, nullptr, 1.0f));
        // Two identical planes would not clip each other away, so their face would be counted
        // twice. The expected sums are 6 * 3 * 3 = 54 for the lattice and 6 * 2 * 2 = 24 for the
        // cube.
        double area = 0;
        for (unsigned t = 0; t + 2 < indices.Count(); t += 3) {
            const Coord3f n = MathCrossProduct(positions[indices[t + 1]] - positions[indices[t]],
                                               positions[indices[t + 2]] - positions[indices[t]]);
            area += 0.5 * std::sqrt(double(MathMagnitudeSq(n)));
        }
        EXPECT_NEAR(area, c.area, 1e-3);
    }
}

TEST(SolidVoronoi, BisectorsAndDegenerateCases) {
    const Coord3f points[3] = {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}};
    TFArray<SolidPlane> planes;
    // The point itself is skipped, leaving one plane for each of its two neighbours. Each normal
    // points at the neighbour, so the cell of x = 2 is the slab between the midpoints 1 and 3.
    ASSERT_TRUE(SolidVoronoiCell(&planes, 3, points, 1, 0.5f));
    ASSERT_EQ(planes.Count(), 2u);
    EXPECT_FALSE(planes[0] != (SolidPlane{-1, 0, 0, 1}));   // x >= 1
    EXPECT_FALSE(planes[1] != (SolidPlane{1, 0, 0, -3}));   // x <= 3

    const Coord3f twice[2] = {{1, 2, 3}, {1, 2, 3}};
    planes.Trim(0);
    ASSERT_TRUE(SolidVoronoiCell(&planes, 2, twice, 0, 0.5f));
    ASSERT_EQ(planes.Count(), 1u);
    EXPECT_EQ(planes[0].x, 0.0f);
    EXPECT_EQ(planes[0].w, 0.0f);
    // With a zero normal and w = 0, s is 0 everywhere, so a duplicate point does not restrict the
    // cell.
    EXPECT_TRUE(SolidContainsPoint(1, planes.Ptr(), {100, -100, 5}));

    // Index 3 equals the count and is refused; the plane from the previous call stays in the
    // array.
    EXPECT_FALSE(SolidVoronoiCell(&planes, 3, points, 3, 0.5f));
    EXPECT_EQ(planes.Count(), 1u);
}

// ---- Extraction --------------------------------------------------------------------------

TEST(SolidExtract, BoxCornersInTripleOrder) {
    const TFArray<SolidPlane> box = UnitBox();
    TFArray<Coord3f> corners;
    // Two planes form no triple, so nothing is appended.
    SolidExtractVertices(2, box.Ptr(), &corners);
    EXPECT_EQ(corners.Count(), 0u);
    SolidExtractVertices(box.Count(), box.Ptr(), &corners);
    // Of the 20 triples, those holding two opposite planes have determinant 0 and drop out,
    // leaving 2 * 2 * 2 = 8. Plane 0 (+x) leads the first four, (0,2,4), (0,2,5), (0,3,4) and
    // (0,3,5), so the corners with x = 1 come first.
    const Coord3f expected[8] = {{1, 1, 1}, {1, 1, 0}, {1, 0, 1}, {1, 0, 0},
                                 {0, 1, 1}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    ASSERT_EQ(corners.Count(), 8u);
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_COORD(corners[i], expected[i], 0.0f);
}

TEST(SolidExtract, BoxOutlineListsEveryEdgeTwice) {
    TFArray<SolidPlane> box = UnitBox();
    box.Add({1, 0, 0, -5});  // redundant: adds nothing
    TFArray<Coord3f> lines;
    SolidExtractDebugLines(box.Count(), box.Ptr(), &lines);
    // Six faces of four segments with two points each.
    ASSERT_EQ(lines.Count(), 48u);
    // Each segment is a unit edge of the box, and its reverse is listed too.
    for (unsigned s = 0; s < 24; ++s) {
        const Coord3f& a = lines[2 * s];
        const Coord3f& b = lines[2 * s + 1];
        const Coord3f d = b - a;
        EXPECT_NEAR(MathMagnitudeSq(d), 1.0f, 1e-3f);
        // The two faces sharing an edge both run counter-clockwise seen from outside, so they walk
        // it in opposite directions. Corners are matched within 1e-3 because each face computes
        // its own.
        unsigned reversed = 0;
        for (unsigned r = 0; r < 24; ++r)
            reversed += Same(lines[2 * r], b, 1e-3f) && Same(lines[2 * r + 1], a, 1e-3f);
        EXPECT_EQ(reversed, 1u) << s;
    }
}

TEST(SolidExtract, BoxMeshFacesWithPlaneNormalsAndTexCoords) {
    const TFArray<SolidPlane> box = UnitBox();
    TFArray<u16> indices;
    TFArray<Coord3f> positions, normals;
    TFArray<Coord2f> uv;
    ASSERT_TRUE(SolidExtractMesh(box.Count(), box.Ptr(), &indices, &positions, &normals, &uv, 0.5f));
    ASSERT_EQ(positions.Count(), 24u);
    ASSERT_EQ(normals.Count(), 24u);
    ASSERT_EQ(uv.Count(), 24u);
    // Each face keeps four vertices of its own, so that they can carry its normal, and is a fan of
    // two triangles: 6 * 2 * 3 indices.
    ASSERT_EQ(indices.Count(), 36u);
    for (unsigned f = 0; f < 6; ++f)
        for (unsigned k = 0; k < 4; ++k) {
            // Faces are appended in plane order, so vertices 4f to 4f + 3 belong to plane f.
            const Coord3f& n = normals[4 * f + k];
            EXPECT_COORD(n, (Coord3f{box[f].x, box[f].y, box[f].z}), 0.0f);
            EXPECT_NEAR(MathPlaneDistance(positions[4 * f + k], box[f]), 0.0f, 1e-4f);
        }
    for (unsigned i = 0; i < 36; i += 3) {
        // Counter-clockwise seen from outside: the triangle's normal is the face's.
        const Coord3f& a = positions[indices[i]];
        const Coord3f n = MathCrossProduct(positions[indices[i + 1]] - a, positions[indices[i + 2]] - a);
        const Coord3f& face = normals[indices[i]];
        EXPECT_GT(n.x * face.x + n.y * face.y + n.z * face.z, 0.0f) << i;
    }
    // The +z face (planes 4): u = (0, -1, 0), v = (1, 0, 0).
    for (unsigned k = 16; k < 20; ++k) {
        // The pair is scale * (p . v, p . u), so v gives 0.5 * x and u gives -0.5 * y.
        EXPECT_NEAR(uv[k].x, 0.5f * positions[k].x, 1e-5f);
        EXPECT_NEAR(uv[k].y, -0.5f * positions[k].y, 1e-5f);
    }
}

TEST(SolidExtract, SinglePlaneIsTheWholeSquare) {
    const SolidPlane plane = {0, 0, 1, 0};
    TFArray<u16> indices;
    TFArray<Coord3f> positions;
    ASSERT_TRUE(SolidExtractMesh(1, &plane, &indices, &positions, nullptr, nullptr, 1.0f));
    ASSERT_EQ(positions.Count(), 4u);
    EXPECT_EQ(indices.Count(), 6u);
    // The starting square is unclipped, and its first corner is 1000 * (u - v) with u = (0, -1, 0)
    // and v = (1, 0, 0).
    EXPECT_COORD(positions[0], (Coord3f{-1000, -1000, 0}), 0.0f);
}

TEST(SolidExtract, MeshRefusesPastSixteenBitIndicesAndKeepsItsArrays) {
    TFArray<SolidPlane> box = UnitBox();
    TFArray<u16> indices;
    TFArray<Coord3f> positions, normals;
    // Only 20 places are left and the box needs 24. Five faces would fit before the sixth does
    // not, so the unchanged counts below show that no partial mesh stays behind.
    positions.SetCount(SOLID_MESH_VERTICES_MAX - 20);
    normals.SetCount(SOLID_MESH_VERTICES_MAX - 20);
    EXPECT_FALSE(SolidExtractMesh(box.Count(), box.Ptr(), &indices, &positions, &normals, nullptr, 1.0f));
    EXPECT_EQ(positions.Count(), SOLID_MESH_VERTICES_MAX - 20);
    EXPECT_EQ(normals.Count(), SOLID_MESH_VERTICES_MAX - 20);
    EXPECT_EQ(indices.Count(), 0u);
    // Exactly 24 places are now free. Filling them reaches the limit, which is allowed, and the
    // last vertex gets 65535, the largest 16-bit index.
    positions.Trim(SOLID_MESH_VERTICES_MAX - 24);
    normals.Trim(SOLID_MESH_VERTICES_MAX - 24);
    EXPECT_TRUE(SolidExtractMesh(box.Count(), box.Ptr(), &indices, &positions, &normals, nullptr, 1.0f));
    EXPECT_EQ(positions.Count(), SOLID_MESH_VERTICES_MAX);
    EXPECT_EQ(indices[indices.Count() - 1], 0xFFFF);
}

}  // namespace
