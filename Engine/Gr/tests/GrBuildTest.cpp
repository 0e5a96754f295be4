/*
 * Checks the builders of boxes, rectangles, discs, cylinders, spheres and tori against small
 * shapes whose vertices and indices can be worked out by hand. Shapes that should succeed go
 * through Keep, which has the fixture close them, and their data is then read straight from the
 * geoset, reached by its own handle or as the one submodel of a model. Points that must coincide
 * are compared bit for bit, because a rounding difference there would open a crack in the surface.
 * The last two tests mark out the accepted arguments: the largest shapes that 16-bit indices can
 * reach, and the calls that must return null and log an error.
 */
#include "Engine/Gr/GrBuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/tests/GrBuildFixture.h"

namespace {

// The box has its own vertex layout with tangents and is read as raw floats; the other shapes here
// are read as GrBuildPlainVertex through the fixture's VerticesOf.
class GrBuildTest : public GrBuildFixture {
protected:
    static const CIGrGeoset* Ptr(HGrGeoset geoset) { return IGrGeosetFromHandle(geoset); }
    // The count is in floats, not bytes. Copying with memcpy avoids reading the byte buffer
    // through a float pointer, and the copy stays valid whatever happens to the geoset.
    static std::vector<float> Floats(const void* data, size_t count) {
        std::vector<float> out(count);
        memcpy(out.data(), data, count * sizeof(float));
        return out;
    }
};

// For values that come out of sines and cosines: a quarter turn gives a cosine near 1e-8 in floats
// rather than 0, so an exact comparison would fail.
void ExpectNear(const Coord3f& actual, const Coord3f& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

// Stricter than comparing the floats with ==: memcmp tells -0 from +0 and accepts a NaN only with
// the same bits. An expected normal such as {0, 0, -1} therefore also demands positive zeros.
void ExpectSame(const Coord3f& a, const Coord3f& b) {
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << a.x << " " << a.y << " " << a.z << " / " << b.x << " " << b.y << " "
                                          << b.z;
}

// The caps hold 5 vertices each (centre and four corners) and the four sides 4 each, so 2 * 5 + 4
// * 4 = 26. Corners are repeated per face because normal and tangent differ. Round the sides u
// grows by 0.25 per corner, so the corner (1, 2) appears with u = 0 on the first side and u = 1 on
// the last; sharing it would run the texture backwards across the last side.
TEST_F(GrBuildTest, BoxMatchesTheTableOfVerticesAndIndices) {
    // min (1, 2, 3), max (5, 7, 11): the bottom and top centres are at (3, 4.5).
    // position, normal, tangent, bitangent, u, v
    const float expected[26][14] = {
        {3, 4.5f, 3, 0, 0, -1, 1, 0, 0, 0, 1, 0, 0, 0},       {1, 2, 3, 0, 0, -1, 1, 0, 0, 0, 1, 0, 0, 0.25f},
        {5, 2, 3, 0, 0, -1, 1, 0, 0, 0, 1, 0, 0.25f, 0.25f},  {5, 7, 3, 0, 0, -1, 1, 0, 0, 0, 1, 0, 0.5f, 0.25f},
        {1, 7, 3, 0, 0, -1, 1, 0, 0, 0, 1, 0, 0.75f, 0.25f},  {3, 4.5f, 11, 0, 0, 1, 1, 0, 0, 0, -1, 0, 0, 1},
        {1, 2, 11, 0, 0, 1, 1, 0, 0, 0, -1, 0, 0, 0.75f},     {5, 2, 11, 0, 0, 1, 1, 0, 0, 0, -1, 0, 0.25f, 0.75f},
        {5, 7, 11, 0, 0, 1, 1, 0, 0, 0, -1, 0, 0.5f, 0.75f},  {1, 7, 11, 0, 0, 1, 1, 0, 0, 0, -1, 0, 0.75f, 0.75f},
        {1, 2, 3, 0, -1, 0, 1, 0, 0, 0, 0, -1, 0, 0.25f},     {5, 2, 3, 0, -1, 0, 1, 0, 0, 0, 0, -1, 0.25f, 0.25f},
        {1, 2, 11, 0, -1, 0, 1, 0, 0, 0, 0, -1, 0, 0.75f},    {5, 2, 11, 0, -1, 0, 1, 0, 0, 0, 0, -1, 0.25f, 0.75f},
        {5, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, -1, 0.25f, 0.25f},  {5, 7, 3, 1, 0, 0, 0, 1, 0, 0, 0, -1, 0.5f, 0.25f},
        {5, 2, 11, 1, 0, 0, 0, 1, 0, 0, 0, -1, 0.25f, 0.75f}, {5, 7, 11, 1, 0, 0, 0, 1, 0, 0, 0, -1, 0.5f, 0.75f},
        {5, 7, 3, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0.5f, 0.25f},  {1, 7, 3, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0.75f, 0.25f},
        {5, 7, 11, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0.5f, 0.75f}, {1, 7, 11, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0.75f, 0.75f},
        {1, 7, 3, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0.75f, 0.25f}, {1, 2, 3, -1, 0, 0, 0, -1, 0, 0, 0, -1, 1, 0.25f},
        {1, 7, 11, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0.75f, 0.75f}, {1, 2, 11, -1, 0, 0, 0, -1, 0, 0, 0, -1, 1, 0.75f},
    };
    // Each cap is a fan of 4 triangles round its centre and each side is 2 triangles: 2 * 4 * 3 +
    // 4 * 2 * 3 = 48 indices. The fans at 0 and at 5 run in opposite directions because the caps
    // face opposite ways.
    const std::vector<u16> indices = {0,  2,  1,  0,  3,  2,  0,  4,  3,  0,  1,  4,  5,  6,  7,  5,
                                      7,  8,  5,  8,  9,  5,  9,  6,  10, 11, 12, 12, 11, 13, 14, 15,
                                      16, 16, 15, 17, 18, 19, 20, 20, 19, 21, 22, 23, 24, 24, 23, 25};
    HGrGeoset box = Keep(GrBuildBox({1, 2, 3}, {5, 7, 11}));
    ASSERT_TRUE(box);
    const CIGrGeoset* geoset = Ptr(box);
    ASSERT_EQ(geoset->GetVertexFvf(), 0x169u);
    ASSERT_EQ(IGrGeosetGetVertexCount(geoset), 26u);
    // 26 vertices of 14 floats: four vectors of three, then u and v. The ASSERTs on format and
    // count come first, since a smaller buffer would be read past its end here.
    const std::vector<float> actual = Floats(geoset->m_vertex->data.Ptr(), 26 * 14);
    for (u32 v = 0; v < 26; ++v)
        for (u32 f = 0; f < 14; ++f)
            EXPECT_EQ(actual[v * 14 + f], expected[v][f]) << "vertex " << v << " float " << f;
    EXPECT_EQ(IndicesOf(geoset), indices);
}

TEST_F(GrBuildTest, RectangleTextureModes) {
    // Corners are (x0, y0) and (x1, y1), so the sides are 4 and 5 long; unequal sides and offsets
    // make swapped axes show up.
    const GrBuildRect r{1, 2, 5, 7};
    HGrGeoset normalized = Keep(GrBuildRectangle(r, 4, BUILD_TEXCOORDS_NORMALIZED));
    HGrGeoset texture = Keep(GrBuildRectangle(r, 4, BUILD_TEXCOORDS_TEXTURE));
    // 7 stands for a mode other than the two tested by name; the comparison below expects it to
    // give the same vertices as the normalized mode.
    HGrGeoset other = Keep(GrBuildRectangle(r, 4, 7));
    ASSERT_TRUE(normalized && texture && other);
    // x0 y0, x0 y1, x1 y0, x1 y1; normal (0, 0, -1).
    const Coord3f positions[4] = {{1, 2, 4}, {1, 7, 4}, {5, 2, 4}, {5, 7, 4}};
    const float normalizedUv[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    // In texture mode v runs against y: y0 = 2 gets v = 1 and y1 = 7 gets v = 0. The normalized
    // mode runs from -1 to 1 along both axes without a flip.
    const float textureUv[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
    const auto* n = VerticesOf<GrBuildPlainVertex>(Ptr(normalized));
    const auto* t = VerticesOf<GrBuildPlainVertex>(Ptr(texture));
    for (u32 i = 0; i < 4; ++i) {
        ExpectSame(n[i].position, positions[i]);
        ExpectSame(t[i].position, positions[i]);
        ExpectSame(n[i].normal, {0, 0, -1});
        EXPECT_EQ(n[i].u, normalizedUv[i][0]);
        EXPECT_EQ(n[i].v, normalizedUv[i][1]);
        EXPECT_EQ(t[i].u, textureUv[i][0]);
        EXPECT_EQ(t[i].v, textureUv[i][1]);
    }
    EXPECT_EQ(memcmp(Ptr(other)->m_vertex->data.Ptr(), n, 4 * sizeof(GrBuildPlainVertex)), 0);
    EXPECT_EQ(IndicesOf(Ptr(normalized)), (std::vector<u16>{0, 1, 2, 2, 1, 3}));
}

// A disc needs no repeated seam vertex, because u and v follow from the position in the plane. It
// has a centre and one vertex per segment, and the last triangle (0, 1, 3) returns to vertex 1.
TEST_F(GrBuildTest, DiscOfThreeSegments) {
    HGrModel disc = Keep(GrBuildDiscModel({1, 2, 3}, 2, 3, BUILD_TEXCOORDS_TEXTURE, m_material));
    ASSERT_TRUE(disc);
    const CIGrGeoset* geoset = GeosetOf(disc);
    ASSERT_EQ(IGrGeosetGetVertexCount(geoset), 4u);
    EXPECT_EQ(IndicesOf(geoset), (std::vector<u16>{0, 2, 1, 0, 3, 2, 0, 1, 3}));
    const auto* v = VerticesOf<GrBuildPlainVertex>(geoset);
    ExpectSame(v[0].position, {1, 2, 3});
    EXPECT_EQ(v[0].u, 0.5f);
    EXPECT_EQ(v[0].v, 0.5f);
    for (u32 i = 1; i <= 3; ++i) {
        // For i = 2 the angle is 120 degrees: the position is (0, 3.732, 3), u is 0.25 and v is
        // about 0.067. The minus sign in v matches the flip of the rectangle's texture mode.
        const double a = 2 * M_PI * (i - 1) / 3;
        ExpectNear(v[i].position, {float(1 + 2 * cos(a)), float(2 + 2 * sin(a)), 3});
        ExpectSame(v[i].normal, {0, 0, -1});
        EXPECT_NEAR(v[i].u, 0.5 + 0.5 * cos(a), 1e-6);
        EXPECT_NEAR(v[i].v, 0.5 - 0.5 * sin(a), 1e-6);
    }
}

// Vertices are laid out as top centre 0, top rim 1 to 4, bottom centre 5, bottom rim 6 to 9, then
// the side as top and bottom pairs 10 to 17. Each rim holds n + 1 vertices, which gives 4n + 6 in
// all, 18 for n = 3.
TEST_F(GrBuildTest, CylinderOfThreeSegmentsClosesItsRimsExactly) {
    const u32 n = 3;
    HGrGeoset cylinder = Keep(GrBuildCylinder({1, 2}, 2, {-1, 3}, n));
    ASSERT_TRUE(cylinder);
    const CIGrGeoset* geoset = Ptr(cylinder);
    ASSERT_EQ(IGrGeosetGetVertexCount(geoset), 18u);
    EXPECT_EQ(IndicesOf(geoset), (std::vector<u16>{0,  1,  2,  0,  2,  3,  0,  3,  4,  5,  7,  6,
                                                   5,  8,  7,  5,  9,  8,  10, 11, 12, 12, 11, 13,
                                                   12, 13, 14, 14, 13, 15, 14, 15, 16, 16, 15, 17}));
    const auto* v = VerticesOf<GrBuildPlainVertex>(geoset);
    // Half height 2 over radius 2: the rims sit at v = 0.5 -/+ atan2(2, 2) / pi.
    ExpectSame(v[0].position, {1, 2, 3});
    EXPECT_EQ(v[0].u, 0.5f);
    EXPECT_EQ(v[0].v, 1.0f);
    ExpectSame(v[n + 2].position, {1, 2, -1});
    ExpectSame(v[n + 2].normal, {0, 0, -1});
    EXPECT_EQ(v[n + 2].v, 0.0f);
    struct Rim {
        u32 first, spacing;
        float z, v;
    };
    // The cap rims are contiguous; the side alternates top and bottom, hence spacing 2. The last
    // vertex of a rim is first + n * spacing, for the side's top rim 10 + 3 * 2 = 16.
    const Rim rims[] = {{1, 1, 3, 0.75f}, {n + 3, 1, -1, 0.25f}, {2 * n + 4, 2, 3, 0.75f}, {2 * n + 5, 2, -1, 0.25f}};
    for (const Rim& rim : rims) {
        const GrBuildPlainVertex& start = v[rim.first];
        const GrBuildPlainVertex& end = v[rim.first + n * rim.spacing];
        ExpectSame(start.position, {3, 2, rim.z});
        // The closing vertex repeats the position and normal of the first but has u = 1 instead of
        // 0. Computing it from the sine of a full turn would miss by a rounding error, so the
        // match must be exact.
        ExpectSame(end.position, start.position);
        ExpectSame(end.normal, start.normal);
        EXPECT_EQ(start.u, 0.0f);
        EXPECT_EQ(end.u, 1.0f);
        EXPECT_NEAR(start.v, rim.v, 1e-6f);
        ExpectNear(v[rim.first + rim.spacing].position, {float(1 + 2 * cos(2 * M_PI / 3)),
                                                         float(2 + 2 * sin(2 * M_PI / 3)), rim.z});
    }
    ExpectSame(v[2 * n + 4].normal, {1, 0, 0});
    ExpectSame(v[1].normal, {0, 0, 1});
}

// The smallest sphere accepted: one slice gives two rows of rings + 1 vertices, both of them
// poles, so every triangle is flat. It pins the numbering, (slices + 1) * (rings + 1) = 8
// vertices, without any real surface.
TEST_F(GrBuildTest, SphereOfOneSliceAndThreeRings) {
    HGrGeoset sphere = Keep(GrBuildSphere({1, 2, 3}, 2, 1, 3));
    ASSERT_TRUE(sphere);
    const CIGrGeoset* geoset = Ptr(sphere);
    ASSERT_EQ(IGrGeosetGetVertexCount(geoset), 8u);
    EXPECT_EQ(IndicesOf(geoset), (std::vector<u16>{4, 0, 5, 5, 0, 1, 5, 1, 6, 6, 1, 2, 6, 2, 7, 7, 2, 3}));
    const auto* v = VerticesOf<GrBuildPlainVertex>(geoset);
    for (u32 j = 0; j < 2; ++j) {
        for (u32 i = 0; i < 4; ++i) {
            const GrBuildPlainVertex& p = v[j * 4 + i];
            ExpectNear(p.position, {1, 2, j ? 5.0f : 1.0f});  // the poles
            ExpectNear(p.normal, {0, 0, j ? 1.0f : -1.0f});
            EXPECT_EQ(p.u, float(i) / 3);
            EXPECT_EQ(p.v, float(j));
        }
        ExpectSame(v[j * 4 + 3].position, v[j * 4].position);
    }
}

// A row holds rings + 1 = 5 vertices, so vertex (row, column) is at row * 5 + column. Four slices
// put the rows 45 degrees apart from the bottom pole up, which places row 1 at z = -sqrt(0.5).
TEST_F(GrBuildTest, SphereRowsFollowLatitude) {
    HGrGeoset sphere = Keep(GrBuildSphere({0, 0, 0}, 1, 4, 4));
    ASSERT_TRUE(sphere);
    const auto* v = VerticesOf<GrBuildPlainVertex>(Ptr(sphere));
    // Row 2 is the equator; column 1 a quarter turn round.
    ExpectNear(v[2 * 5 + 0].position, {1, 0, 0});
    ExpectNear(v[2 * 5 + 1].position, {0, 1, 0});
    ExpectNear(v[1 * 5 + 0].position, {float(sqrt(0.5)), 0, float(-sqrt(0.5))});
    ExpectSame(v[2 * 5 + 4].position, v[2 * 5].position);
}

// Inner radius 1 and outer radius 3 give a tube centre radius of (1 + 3) / 2 = 2 and a tube radius
// of (3 - 1) / 2 = 1. Both directions repeat their first vertex, so there are 4 * 5 = 20 vertices,
// and the next ring starts 5 further on, as the first indices show.
TEST_F(GrBuildTest, TorusRingsAndTubesCloseExactly) {
    const u32 sides = 4, rings = 3;
    HGrModel torus = Keep(GrBuildTorusModel({0, 0, 1}, 1, 3, sides, rings, m_material));
    ASSERT_TRUE(torus);
    const CIGrGeoset* geoset = GeosetOf(torus);
    ASSERT_EQ(IGrGeosetGetVertexCount(geoset), (rings + 1) * (sides + 1));
    const std::vector<u16> indices = IndicesOf(geoset);
    ASSERT_EQ(indices.size(), 6u * sides * rings);
    EXPECT_EQ(std::vector<u16>(indices.begin(), indices.begin() + 6), (std::vector<u16>{1, 0, 6, 6, 0, 5}));
    const auto* v = VerticesOf<GrBuildPlainVertex>(geoset);
    // Tube centre radius 2, tube radius 1: the first vertex is the inner equator.
    ExpectNear(v[0].position, {1, 0, 1});
    ExpectNear(v[0].normal, {-1, 0, 0});
    ExpectNear(v[1].position, {2, 0, 0});  // a quarter turn round the tube: its bottom
    // Two seams are checked: the last ring against the first, then in each ring the last side
    // against the first.
    for (u32 i = 0; i <= sides; ++i)
        ExpectSame(v[rings * (sides + 1) + i].position, v[i].position);
    for (u32 j = 0; j <= rings; ++j)
        ExpectSame(v[j * (sides + 1) + sides].position, v[j * (sides + 1)].position);
    EXPECT_EQ(v[rings * (sides + 1) + sides].u, 1.0f);
    EXPECT_EQ(v[rings * (sides + 1) + sides].v, 1.0f);
}

TEST_F(GrBuildTest, ModelBuildersHoldTheirGeosetWithTheMaterial) {
    const GrBuildPlainVertex triangle[3] = {{{0, 0, 0}, {0, 0, 1}, 0, 0}, {{1, 0, 0}, {0, 0, 1}, 1, 0},
                                            {{0, 1, 0}, {0, 0, 1}, 0, 1}};
    const u16 indices[3] = {0, 2, 1};
    const HGrModel models[] = {
        Keep(GrBuildBoxModel({0, 0, 0}, {1, 1, 1}, m_material)),
        Keep(GrBuildRectangleModel({0, 0, 1, 1}, 0, BUILD_TEXCOORDS_TEXTURE, m_material)),
        Keep(GrBuildCylinderModel({0, 0}, 1, {0, 1}, 8, m_material)),
        Keep(GrBuildSphereModel({0, 0, 0}, 1, 4, 8, m_material)),
        Keep(GrBuildModelFromVertices(3, triangle, 3, indices, m_material)),
    };
    for (HGrModel model : models) {
        ASSERT_TRUE(model);
        const CIGrModel* m = IGrModelFromHandle(model);
        ASSERT_EQ(m->m_submodel.Count(), 1u);
        const GrSubmodel& s = m->m_submodel[0];
        // Both fields name the same geoset, which is how a count of two references fits a single
        // object.
        EXPECT_EQ(s.geoset, s.sourceGeoset);
        EXPECT_EQ(s.geoset->GetRefCount(), 2);  // the builder's handle is closed
        EXPECT_EQ(s.shaderId, ShaderIdOf(m_material));
        EXPECT_TRUE(s.flags & GrSubmodel::FLAG_VISIBLE);
    }
    // Index 4 is the model made from the caller's own arrays, so a builder added to the list must
    // go after it. Its vertices and indices must arrive unchanged and in order.
    const CIGrGeoset* fromVertices = GeosetOf(models[4]);
    EXPECT_EQ(memcmp(fromVertices->m_vertex->data.Ptr(), triangle, sizeof triangle), 0);
    EXPECT_EQ(IndicesOf(fromVertices), (std::vector<u16>{0, 2, 1}));
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(GrBuildTest, LimitsThatAreAccepted) {
    const float nan = std::nanf("");
    // A flat box, and shapes of exactly the most vertices 16-bit indices can reach.
    EXPECT_TRUE(Keep(GrBuildBox({0, 0, 1}, {2, 3, 1})));
    // 4 * 16382 + 6 = 65534; one more segment gives 65538, which the next test expects to be
    // refused.
    EXPECT_TRUE(Keep(GrBuildCylinder({0, 0}, 1, {0, 1}, 16382)));  // 65534 vertices
    HGrGeoset sphere = Keep(GrBuildSphere({0, 0, 0}, 1, 255, 255));
    ASSERT_TRUE(sphere);
    EXPECT_EQ(IGrGeosetGetVertexCount(Ptr(sphere)), 65536u);
    const std::vector<u16> indices = IndicesOf(Ptr(sphere));
    // The sphere has 256 * 256 vertices, so the highest index is the largest a u16 holds. An index
    // that wrapped round would leave this maximum unreached or point at a wrong vertex.
    EXPECT_EQ(*std::max_element(indices.begin(), indices.end()), 65535u);
    EXPECT_TRUE(m_errors.empty());
    // Other arguments only the shape checks see are taken as given.
    EXPECT_TRUE(Keep(GrBuildRectangle({nan, 0, 1, 1}, 0, 0)));
}

TEST_F(GrBuildTest, BadArgumentsGiveNullAndOneErrorLine) {
    const float nan = std::nanf("");
    // Catches vertex counts worked out in 32 bits: 4 * huge + 6 would wrap to 2 and (huge + 1) * 4
    // to 0, and both would pass the limit.
    const u32 huge = 0xFFFFFFFFu;
    const GrBuildPlainVertex vertex{};
    // With a single vertex only index 0 is valid. The bad value 1 stands at position 2, so
    // firstBad(2) in the expected line is a position in the list, not the index value.
    const u16 badIndex[3] = {0, 0, 1};
    // The common Handle return type lets geoset and model builders share one table.
    struct Case {
        std::function<Handle()> build;
        const char* error;
    };
    const HGrMaterial none = nullptr;
    const HGrMaterial m = m_material;
    // The NaN cases need checks that fail on an unordered comparison: NaN < 0 is false, so testing
    // only for "below" would let it through. Some rows also fix the order of checks. A null
    // material is reported ahead of the bad indices by GrBuildModelFromVertices, and the count of
    // 65537 is refused although the vertex pointer is null. The box and sphere models have no
    // material message of their own; theirs comes from GrModelCreate.
    const Case cases[] = {
        {[] { return GrBuildBox({0, 0, 0}, {-1, 1, 1}); }, "GrBuildBox: the maximum corner's x is below the minimum corner's"},
        {[&] { return GrBuildBox({0, 0, 0}, {1, 1, nan}); }, "GrBuildBox: the maximum corner's z is below the minimum corner's"},
        {[&] { return GrBuildBoxModel({0, nan, 0}, {1, 1, 1}, m); }, "GrBuildBoxModel: the maximum corner's y is below the minimum corner's"},
        {[&] { return GrBuildDiscModel({0, 0, 0}, 1, 2, 0, m); }, "GrBuildDiscModel: fewer than 3 rings"},
        {[&] { return GrBuildDiscModel({0, 0, 0}, 1, 65536, 0, m); }, "GrBuildDiscModel: the mesh would have more than 65536 vertices"},
        {[&] { return GrBuildDiscModel({0, 0, 0}, 1, 8, 0, none); }, "GrBuildDiscModel: materialPtr"},
        {[] { return GrBuildCylinder({0, 0}, 1, {0, 1}, 2); }, "GrBuildCylinder: fewer than 3 rings"},
        {[] { return GrBuildCylinder({0, 0}, 1, {0, 1}, 16383); }, "GrBuildCylinder: the mesh would have more than 65536 vertices"},
        {[&] { return GrBuildCylinderModel({0, 0}, 1, {0, 1}, huge, m); },
         "GrBuildCylinderModel: the mesh would have more than 65536 vertices"},
        {[] { return GrBuildSphere({0, 0, 0}, 1, 0, 3); }, "GrBuildSphere: no slices"},
        {[] { return GrBuildSphere({0, 0, 0}, 1, 1, 2); }, "GrBuildSphere: fewer than 3 rings"},
        {[] { return GrBuildSphere({0, 0, 0}, 1, 256, 255); }, "GrBuildSphere: the mesh would have more than 65536 vertices"},
        {[&] { return GrBuildSphereModel({0, 0, 0}, 1, huge, huge, m); }, "GrBuildSphereModel: the mesh would have more than 65536 vertices"},
        {[&] { return GrBuildTorusModel({0, 0, 0}, 2, 2, 8, 8, m); }, "GrBuildTorusModel: the outer radius is not above the inner radius"},
        {[&] { return GrBuildTorusModel({0, 0, 0}, nan, 2, 8, 8, m); }, "GrBuildTorusModel: the outer radius is not above the inner radius"},
        {[&] { return GrBuildTorusModel({0, 0, 0}, 1, 2, 2, 8, m); }, "GrBuildTorusModel: fewer than 3 sides"},
        {[&] { return GrBuildTorusModel({0, 0, 0}, 1, 2, 8, 2, m); }, "GrBuildTorusModel: fewer than 3 rings"},
        {[&] { return GrBuildTorusModel({0, 0, 0}, 1, 2, huge, 3, m); }, "GrBuildTorusModel: the mesh would have more than 65536 vertices"},
        {[&] { return GrBuildTorusModel({0, 0, 0}, 1, 2, 8, 8, none); }, "GrBuildTorusModel: materialPtr"},
        {[&] { return GrBuildModelFromVertices(65537, nullptr, 0, nullptr, m); },
         "GrBuildModelFromVertices: the mesh would have more than 65536 vertices"},
        {[&] { return GrBuildModelFromVertices(1, &vertex, 3, badIndex, none); },
         "GrBuildModelFromVertices: materialPtr"},
        {[&] { return GrBuildModelFromVertices(1, &vertex, 3, badIndex, m); },
         "Bad indices set on geoset. count(3) usedVerts(1) firstBad(2)"},
        {[&] { return GrBuildBoxModel({0, 0, 0}, {1, 1, 1}, none); }, "GrModelCreate: result"},
        {[&] { return GrBuildSphereModel({0, 0, 0}, 1, 2, 3, none); }, "GrModelCreate: result"},
    };
    for (const Case& c : cases) {
        // Clearing keeps a line left by the previous case from satisfying this one.
        m_errors.clear();
        Handle handle = c.build();
        EXPECT_FALSE(handle) << c.error;
        // These results do not go through Keep, so a handle returned against expectation is closed
        // here.
        HandleCloseSafe(handle);
        // This has to stop the test, since back() on an empty vector is undefined. Only the last
        // line is compared, so earlier lines from the same call do not matter.
        ASSERT_FALSE(m_errors.empty()) << c.error;
        EXPECT_EQ(m_errors.back(), c.error);
    }
}

}  // namespace
