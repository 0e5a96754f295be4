// The edge table and the Loop, adaptive and Phong subdivisions on small meshes whose
// results are worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/Mesh/MeshEdge.h"
#include "Tools/Services/PythonBindings/Mesh/MeshSubdivide.h"
#include "Tools/Services/PythonBindings/Mesh/tests/MeshCheck.h"

namespace {

// Assigns fvf instead of adding to it, so normals and other attributes must be added after Build.
void Build(MeshData* mesh, std::initializer_list<Coord3f> positions, std::initializer_list<u16> indices) {
    for (const Coord3f& p : positions)
        mesh->position.Add(p);
    for (u16 i : indices)
        mesh->index.Add(i);
    mesh->fvf = GR_FVF_POSITION;
}

// Adds one normal for each vertex present at the time of the call, so the positions must be
// complete first. The same vector goes to all of them and is not normalised.
void AddNormals(MeshData* mesh, const Coord3f& n) {
    for (unsigned i = 0; i < mesh->VertexCount(); ++i)
        mesh->normal.Add(n);
    mesh->fvf |= GR_FVF_NORMAL;
}

// Widens the indices to unsigned, so that they compare directly with the expected lists and print
// as numbers.
std::vector<unsigned> Indices(const MeshData& mesh) {
    return std::vector<unsigned>(mesh.index.Ptr(), mesh.index.Ptr() + mesh.index.Count());
}

// For results that go through divisions or square roots. ExpectExact is for values that must come
// out without any rounding difference.
void ExpectNear(const Coord3f& a, const Coord3f& b, float tolerance = 1e-6f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

void ExpectExact(const Coord3f& a, const Coord3f& b) {
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
}

// A closed tetrahedron, every face wound outwards.
void Tetrahedron(MeshData* mesh) {
    // Edges are numbered as the faces first meet them: (0,2) (2,1) (1,0) from the first face,
    // (1,3) (3,0) from the second and (3,2) from the third. Their new vertices are therefore 4 to
    // 9.
    Build(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
}

// V vertices on a line and one triangle: V + 3 edges.
void LongMesh(MeshData* mesh, unsigned vertices) {
    // Vertices 0, 1 and 2 become (0,0), (1,1) and (2,0), a proper triangle; the rest belong to no
    // face. Splitting adds one vertex for each of the three edges, so the size of the result is
    // known beforehand.
    Build(mesh, {}, {0, 1, 2});
    for (unsigned i = 0; i < vertices; ++i)
        mesh->position.Add({float(i), float(i & 1), 0});
    AddNormals(mesh, {0, 0, 1});
}

// ---- Edge table --------------------------------------------------------------------

TEST(MeshEdgeTest, TableFindsEveryEdgeAndStopsDoublingAt1024Slots) {
    const unsigned count = 6000;
    TFArray<MeshEdge> records;  // outlives the table, which unlinks them
    // Room for all records is taken first. The table links the records themselves, so they must
    // not move once inserted.
    records.Realloc(count, 0);
    MeshEdgeTable table;
    // The table starts at 8 slots and grows as edges go in. 6000 edges are far more than enough to
    // reach the maximum, after which the chains only get longer.
    EXPECT_EQ(table.SlotCount(), 8u);
    for (unsigned i = 0; i < count; ++i) {
        MeshEdge* edge = new (records.Extend(1)) MeshEdge{};
        // Inserted with the larger vertex first and looked up below with the smaller first, so the
        // key must not depend on the direction of the edge.
        edge->SetKey(i + 7, i);
        edge->newVertex = i;
        table.Insert(edge);
    }
    EXPECT_EQ(table.SlotCount(), EdgeTableMaxSlots);
    MeshEdge probe{};
    for (unsigned i = 0; i < count; ++i) {
        probe.SetKey(i, i + 7);
        const MeshEdge* found = table.Find(probe);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->newVertex, i);
        // The hash is the larger vertex shifted right by 3, xor the smaller. For i = 9 the edge is
        // (9, 16): 16 >> 3 is 2, and 2 ^ 9 is 11.
        EXPECT_EQ(found->link.GetHash(), ((i + 7) >> 3) ^ i);
    }
    // Every inserted key joins vertices 7 apart, so (1, 2) is not in the table.
    probe.SetKey(1, 2);
    EXPECT_EQ(table.Find(probe), nullptr);
    unsigned order = 0;
    for (MeshEdge* edge = table.Head(); edge; edge = table.Next(edge))
        EXPECT_EQ(edge->newVertex, order++);  // tail insertion keeps creation order
}

// ---- Loop --------------------------------------------------------------------------

TEST(MeshLoopTest, OneTriangleMovesCornersByAlphaOfTwoAndSplitsAtMidpoints) {
    // The corner weight is alpha(n) = 5/8 - (3/8 + cos(2 pi / n) / 4)^2. Each corner here has n =
    // 2 neighbours, which gives 5/8 - 1/64 = 0.609375. Corner 1 moves that far from (1, 0) towards
    // (0, 0.5), the midpoint of the other two. An edge used by one triangle simply gets its
    // midpoint.
    MeshData mesh;
    Build(&mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    ASSERT_EQ(MeshSubdivideLoop(&mesh, 1.0f), MESH_SUBDIVIDE_DONE);
    ASSERT_EQ(mesh.VertexCount(), 6u);
    const float a = 0.609375f * 0.5f;  // alpha(2) of the way to the other two's midpoint
    ExpectExact(mesh.position[0], {a, a, 0});
    ExpectExact(mesh.position[1], {1 - 0.609375f, a, 0});
    ExpectExact(mesh.position[3], {0.5f, 0, 0});
    ExpectExact(mesh.position[4], {0.5f, 0.5f, 0});
    ExpectExact(mesh.position[5], {0, 0.5f, 0});
    // Vertices 3, 4 and 5 lie on the edges (0,1), (1,2) and (2,0). The order is corner 0, the
    // middle triangle, corner 1, corner 2; the adaptive and Phong splits emit their triangles in
    // another order.
    EXPECT_EQ(Indices(mesh), (std::vector<unsigned>{0, 3, 5, 3, 4, 5, 3, 1, 4, 5, 4, 2}));
    EXPECT_EQ(mesh.fvf, GR_FVF_POSITION);
    EXPECT_EQ(mesh.normal.Count(), 0u);
}

// With three neighbours alpha is 5/8 - 1/16 = 0.5625, so corner 0 moves to 0.1875 on each axis. An
// edge between two faces takes 3/8 of each end and 1/8 of each opposite vertex: for (0, 2) that is
// 3/8 * (0,1,0) + 1/8 * (1,0,1) = (0.125, 0.375, 0.125).
TEST(MeshLoopTest, TetrahedronUsesAlphaOfThreeAndInteriorEdgeWeights) {
    MeshData mesh;
    Tetrahedron(&mesh);
    ASSERT_EQ(MeshSubdivideLoop(&mesh, 1.0f), MESH_SUBDIVIDE_DONE);
    EXPECT_EQ(mesh.VertexCount(), 10u);
    EXPECT_EQ(mesh.index.Count(), 16u * 3);
    const float moved = 0.5625f / 3;  // alpha(3) of the way to (1/3, 1/3, 1/3)
    ExpectNear(mesh.position[0], {moved, moved, moved});
    // Edge (0, 2) is made first; its opposite vertices are 1 and 3.
    ExpectNear(mesh.position[4], {0.125f, 0.375f, 0.125f});
    EXPECT_TRUE(MeshInvariantsHold(mesh));
}

// The factor scales the smoothing. At 0 the corners keep their exact positions and every new
// vertex is the plain midpoint of its edge.
TEST(MeshLoopTest, FactorZeroIsPlainSplitting) {
    MeshData mesh, before;
    Tetrahedron(&mesh);
    before = mesh;
    ASSERT_EQ(MeshSubdivideLoop(&mesh, 0.0f), MESH_SUBDIVIDE_DONE);
    for (unsigned i = 0; i < 4; ++i)
        ExpectExact(mesh.position[i], before.position[i]);
    ExpectExact(mesh.position[4], {0, 0.5f, 0});  // edge (0, 2)
    ExpectExact(mesh.position[9], {0, 0.5f, 0.5f});  // edge (2, 3), made last
}

// Loop carries only positions and normals. The colour, the texture coordinates and the PCA basis
// must go together with their flags, which takes 0x119 down to 0x009.
TEST(MeshLoopTest, DropsWhatItDoesNotCarry) {
    MeshData mesh;
    Build(&mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    AddNormals(&mesh, {0, 0, 2});  // not unit: normalised first
    for (unsigned i = 0; i < 3; ++i) {
        mesh.color.Add(0xFF00FF00);
        mesh.texCoord[0].Add({0, 0});
    }
    mesh.pcaBasis.Add(1.0f);
    mesh.fvf = 0x119;
    ASSERT_EQ(MeshSubdivideLoop(&mesh, 1.0f), MESH_SUBDIVIDE_DONE);
    EXPECT_EQ(mesh.fvf, 0x009u);
    EXPECT_EQ(mesh.color.Count() + mesh.texCoord[0].Count() + mesh.pcaBasis.Count(), 0u);
    EXPECT_TRUE(MeshInvariantsHold(mesh));
    for (unsigned i = 0; i < 6; ++i)
        ExpectNear(mesh.normal[i], {0, 0, 1});
}

TEST(MeshLoopTest, ThirdTriangleOnAnEdgeZeroNormalsAndLoneVertices) {
    // Edge (0, 1) is used by three triangles; the first two give its opposite
    // vertices, whose midpoint is the edge's own, so the edge vertex stays in the plane.
    MeshData mesh;
    // Edge (0, 1) becomes vertex 6 at 3/8 * (2,0,0) + 1/8 * ((1,1,0) + (1,-1,0)) = (1, 0, 0). If
    // vertex 4 at z = 5 were counted as an opposite vertex, the result would leave the plane.
    Build(&mesh, {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, -1, 0}, {1, 0, 5}, {7, 7, 7}},
          {0, 1, 2, 1, 0, 3, 0, 1, 4});
    AddNormals(&mesh, {0, 0, 0});
    ASSERT_EQ(MeshSubdivideLoop(&mesh, 1.0f), MESH_SUBDIVIDE_DONE);
    ExpectExact(mesh.position[6], {1, 0, 0});
    ExpectExact(mesh.position[5], {7, 7, 7});  // on no edge: stays
    // A zero normal has no direction to normalise and must stay zero, where a division by its
    // length would give NaN.
    for (unsigned i = 0; i < mesh.VertexCount(); ++i)
        ExpectExact(mesh.normal[i], {0, 0, 0});
}

// The limit follows from the u16 indices: 65536 vertices use the numbers 0 to 65535. Refusals must
// come before the first change to the mesh.
TEST(MeshLoopTest, RefusalsLeaveTheMeshAlone) {
    struct Case {
        unsigned vertices;
        unsigned normals;
        MeshSubdivideResult result;
    } cases[] = {
        {65533, 65533, MESH_SUBDIVIDE_DONE},      // 65533 + 3 edges: exactly 65536
        {65534, 65534, MESH_SUBDIVIDE_TOO_MANY},  // one past
        {3, 2, MESH_SUBDIVIDE_SHORT_ARRAY},
    };
    for (const Case& c : cases) {
        MeshData mesh, before;
        LongMesh(&mesh, c.vertices);
        // Cuts the normals to the case's count. Only the last case ends up with fewer normals than
        // vertices.
        mesh.normal.SetCount(c.normals);
        before = mesh;
        EXPECT_EQ(MeshSubdivideLoop(&mesh, 1.0f), c.result) << c.vertices;
        // Phong runs on whatever Loop left. After a success the mesh already has 65536 vertices,
        // so any further split is too many; after a refusal it is unchanged and must be refused
        // for the same reason.
        EXPECT_EQ(MeshSubdividePhong(&mesh), c.result == MESH_SUBDIVIDE_DONE ? MESH_SUBDIVIDE_TOO_MANY : c.result);
        if (c.result != MESH_SUBDIVIDE_DONE) {
            EXPECT_TRUE(MeshEqual(mesh, before)) << c.vertices;
        }
    }
    MeshData mesh, before;
    // The triangle names vertex 2, but only 0 and 1 exist.
    Build(&mesh, {{0, 0, 0}, {1, 0, 0}}, {0, 1, 2});
    before = mesh;
    EXPECT_EQ(MeshSubdivideLoop(&mesh, 1.0f), MESH_SUBDIVIDE_BAD_INDEX);
    EXPECT_TRUE(MeshEqual(mesh, before));
}

// ---- Adaptive ----------------------------------------------------------------------

struct AdaptiveCase {
    // One triangle, the threshold to split it with and the exact index list expected. The name
    // also becomes part of the test's name.
    const char* name;
    Coord3f a, b, c;
    float threshold;
    std::vector<unsigned> indices;  // of the result
};

class MeshAdaptiveCases : public testing::TestWithParam<AdaptiveCase> {};

// Comparing the whole index list pins down the split pattern, the numbering of the new vertices
// and the winding, and shows that splitting stops after one round.
TEST_P(MeshAdaptiveCases, SplitsByThePatternItsEdgesChoose) {
    const AdaptiveCase& c = GetParam();
    MeshData mesh;
    Build(&mesh, {c.a, c.b, c.c}, {0, 1, 2});
    ASSERT_EQ(MeshSubdivideAdaptive(&mesh, c.threshold), MESH_SUBDIVIDE_DONE);
    EXPECT_EQ(Indices(mesh), c.indices);
    EXPECT_TRUE(MeshInvariantsHold(mesh));
}

const float X = sqrtf(9.75f);  // (0,0) to (X, +-0.5): squared length 10

// In TwoLongEdges vertex 3 is the midpoint of (0,1) and 4 that of (2,0): the tip (0 3 4) is cut
// off and the remaining quad becomes two triangles. In LongestEdge vertex 3 halves (0,1) and is
// joined to corner 2. The lambda at the end names the instances, so case names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Patterns, MeshAdaptiveCases,
    testing::Values(
        // Small enough already: unchanged.
        AdaptiveCase{"Small", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.6f, {0, 1, 2}},
        // Squared lengths (1, 2, 1): four ways, midpoints m01 = 3, m12 = 4, m20 = 5.
        AdaptiveCase{"FourWays", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.2f, {0, 3, 5, 5, 3, 4, 5, 4, 2, 3, 1, 4}},
        // (10, 1, 10): the two long edges split, three triangles.
        AdaptiveCase{"TwoLongEdges", {0, 0, 0}, {X, -0.5f, 0}, {X, 0.5f, 0}, 1.2f, {0, 3, 4, 4, 3, 1, 4, 1, 2}},
        // (10, 2, 4): only the longest edge splits, two triangles.
        AdaptiveCase{"LongestEdge", {0, 0, 0}, {3, 1, 0}, {2, 0, 0}, 1.4f, {3, 1, 2, 3, 2, 0}}),
    [](const testing::TestParamInfo<AdaptiveCase>& info) { return std::string(info.param.name); });

// The square has five edges, and the diagonal gets one shared midpoint, hence 4 + 5 vertices. In
// the tee each triangle is judged on its own: the upper one becomes (4 0 3) and (4 3 1), while the
// lower stays (0 2 1) with vertex 4 lying on its edge.
TEST(MeshAdaptiveTest, NeighboursShareMidpointsOrKeepTheWholeEdge) {
    MeshData square;  // both halves split four ways: 4 + 5 vertices
    Build(&square, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 2, 1, 3});
    ASSERT_EQ(MeshSubdivideAdaptive(&square, 0.2f), MESH_SUBDIVIDE_DONE);
    EXPECT_EQ(square.VertexCount(), 9u);
    EXPECT_EQ(square.index.Count(), 8u * 3);

    MeshData tee;  // the flat lower triangle is small enough; the upper splits their edge
    Build(&tee, {{0, 0, 0}, {2, 0, 0}, {1, -0.1f, 0}, {1, 0.3f, 0}}, {0, 2, 1, 1, 0, 3});
    ASSERT_EQ(MeshSubdivideAdaptive(&tee, 1.005f), MESH_SUBDIVIDE_DONE);
    EXPECT_EQ(Indices(tee), (std::vector<unsigned>{0, 2, 1, 4, 0, 3, 4, 3, 1}));
    ExpectExact(tee.position[4], {1, 0, 0});
}

// Unlike Loop, the adaptive split keeps the colours, the texture coordinates and the PCA basis.
// The basis belongs to the whole mesh, so it stays at one entry however many vertices are added.
TEST(MeshAdaptiveTest, CarriesEveryListedArrayColoursAveraged) {
    MeshData mesh;
    Build(&mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    AddNormals(&mesh, {0, 0, 1});
    // Corners 1 and 2 have the same colour, so vertex 4 between them must show it unchanged,
    // without loss from rounding.
    const u32 colors[3] = {0xFF0000FF, 0x00FF0001, 0x00FF0001};
    for (unsigned i = 0; i < 3; ++i) {
        mesh.color.Add(colors[i]);
        mesh.texCoord[0].Add({float(i), 0});
    }
    mesh.pcaBasis.Add(3.0f);
    mesh.fvf = 0x119;
    ASSERT_EQ(MeshSubdivideAdaptive(&mesh, 0.2f), MESH_SUBDIVIDE_DONE);
    EXPECT_TRUE(MeshInvariantsHold(mesh));
    EXPECT_EQ(mesh.color[3], 0x7F7F0080u);  // midpoint of corners 0 and 1
    EXPECT_EQ(mesh.color[4], 0x00FF0001u);
    EXPECT_EQ(mesh.texCoord[0][3].x, 0.5f);
    ExpectNear(mesh.normal[3], {0, 0, 1}, 0.01f);
    EXPECT_EQ(mesh.pcaBasis.Count(), 1u);
}

TEST(MeshAdaptiveTest, ThresholdZeroAndNaNPositionsStopAtTheVertexCap) {
    // With threshold 0 no triangle ever counts as small enough, and a NaN coordinate gives lengths
    // that no comparison can settle. The vertex cap is what ends the splitting in both cases.
    for (float z : {0.0f, NAN}) {
        MeshData mesh;
        Build(&mesh, {{0, 0, z}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
        ASSERT_EQ(MeshSubdivideAdaptive(&mesh, 0.0f), MESH_SUBDIVIDE_DONE);
        // The cap is a point to stop at and may be passed, but the count must still fit u16
        // indices.
        EXPECT_GE(mesh.VertexCount(), MESH_ADAPTIVE_VERTEX_CAP);
        EXPECT_LE(mesh.VertexCount(), 65535u);
        EXPECT_TRUE(MeshInvariantsHold(mesh));
    }
    MeshData mesh, before;
    Build(&mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    before = mesh;
    EXPECT_EQ(MeshSubdivideAdaptive(&mesh, NAN), MESH_SUBDIVIDE_NAN_THRESHOLD);
    // The flag promises a colour array that is empty. The saved copy gets the same flag, so the
    // final comparison sees only what the refused call changed.
    mesh.fvf |= GR_FVF_DIFFUSE;  // listed, not there
    before.fvf = mesh.fvf;
    EXPECT_EQ(MeshSubdivideAdaptive(&mesh, 1.0f), MESH_SUBDIVIDE_SHORT_ARRAY);
    EXPECT_TRUE(MeshEqual(mesh, before));
}

// ---- Phong -------------------------------------------------------------------------

TEST(MeshPhongTest, ColourAverageRoundsDownPerByte) {
    // Each byte is averaged by itself: FF and 00 give 7F, and FF and 01 give 80. Halving the sum
    // of the whole words would let bits pass from one byte into its neighbour.
    const struct {
        u32 a, b, average;
    } cases[] = {
        {0xFF0000FF, 0x00FF0001, 0x7F7F0080},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {0x12345678, 0x12345678, 0x12345678},
        {0x000000FF, 0x00000001, 0x00000080},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeshColorAverage(c.a, c.b), c.average) << std::hex << c.a << " " << c.b;
}

// All normals are perpendicular to the square, so the projection onto the tangent planes leaves
// each midpoint where it is and the positions can be compared exactly.
TEST(MeshPhongTest, FlatSquareSplitsAtExactMidpointsSharingTheCommonEdge) {
    MeshData mesh;
    Build(&mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 2, 1, 3});
    AddNormals(&mesh, {0, 0, 1});
    ASSERT_EQ(MeshSubdividePhong(&mesh), MESH_SUBDIVIDE_DONE);
    ASSERT_EQ(mesh.VertexCount(), 9u);
    EXPECT_EQ(mesh.fvf, 0x009u);
    // Edges (0,1) (1,2) (2,0) (1,3) (3,2) in the order met.
    const Coord3f mids[5] = {{0.5f, 0, 0}, {0.5f, 0.5f, 0}, {0, 0.5f, 0}, {1, 0.5f, 0}, {0.5f, 1, 0}};
    for (unsigned i = 0; i < 5; ++i) {
        ExpectExact(mesh.position[4 + i], mids[i]);
        ExpectExact(mesh.normal[4 + i], {0, 0, 1});
    }
    // Both halves use vertex 5, the midpoint of the diagonal. The second triangle (2 1 3) has the
    // midpoints 5, 7 and 8 and is split in the same pattern as the first.
    EXPECT_EQ(Indices(mesh),
              (std::vector<unsigned>{0, 4, 6, 6, 4, 5, 6, 5, 2, 4, 1, 5, 2, 5, 8, 8, 5, 7, 8, 7, 3, 5, 1, 7}));
}

TEST(MeshPhongTest, CurvedEdgeBulgesAlongTheNormals) {
    MeshData mesh;
    Build(&mesh, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2});
    for (const Coord3f& n : {Coord3f{1, 0, 0}, Coord3f{0, 1, 0}, Coord3f{0, 0, 1}})
        mesh.normal.Add(n);
    mesh.fvf |= GR_FVF_NORMAL;
    // The edge midpoint m is projected onto the tangent plane at each end, and the new vertex goes
    // three quarters of the way from m to h, the average of the two projections: 0.5 + 0.75 *
    // (0.75 - 0.5) = 0.6875. Its normal is the normalised sum of the end normals.
    ASSERT_EQ(MeshSubdividePhong(&mesh), MESH_SUBDIVIDE_DONE);
    EXPECT_EQ(mesh.VertexCount(), 6u);
    EXPECT_EQ(mesh.index.Count(), 12u);
    // m = (0.5, 0.5, 0), projections (1, 0.5, 0) and (0.5, 1, 0), h = (0.75, 0.75, 0).
    ExpectExact(mesh.position[3], {0.6875f, 0.6875f, 0});
    ExpectNear(mesh.normal[3], {sqrtf(0.5f), sqrtf(0.5f), 0});
}

TEST(MeshPhongTest, CarriesEveryListedAttribute) {
    // The masks are position and normal with one texture set, the same with colour and two sets,
    // and colour, tangent and bitangent with one set.
    for (u32 fvf : {0x109u, 0x319u, 0x179u}) {
        MeshData mesh;
        Build(&mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 2, 1, 3});
        AddNormals(&mesh, {0, 0, 1});
        const u32 colors[4] = {0xFF0000FF, 0x00FF0001, 0x80808080, 0x80808080};
        for (unsigned i = 0; i < 4; ++i) {
            if (fvf & GR_FVF_DIFFUSE)
                mesh.color.Add(colors[i]);
            // The length of 2 shows that new tangents are normalised: vertex 4 must get (1, 0, 0),
            // not the plain average.
            if (fvf & GR_FVF_TANGENT)
                mesh.tangent.Add({2, 0, 0});
            if (fvf & GR_FVF_BITANGENT)
                mesh.bitangent.Add({0, 1, 0});
            for (unsigned k = 0; k < MeshTexCoordRun(fvf); ++k)
                mesh.texCoord[k].Add({float(i), float(k)});
        }
        mesh.pcaBasis.Add(1.0f);
        mesh.fvf = fvf;
        ASSERT_EQ(MeshSubdividePhong(&mesh), MESH_SUBDIVIDE_DONE);
        EXPECT_EQ(mesh.fvf, fvf);
        EXPECT_TRUE(MeshInvariantsHold(mesh)) << std::hex << fvf;
        EXPECT_EQ(mesh.pcaBasis.Count(), 1u);
        for (unsigned k = 0; k < MeshTexCoordRun(fvf); ++k)
            EXPECT_EQ(mesh.texCoord[k][4].x, 0.5f);  // edge (0, 1)
        if (fvf & GR_FVF_DIFFUSE) {
            EXPECT_EQ(mesh.color[4], 0x7F7F0080u);
            EXPECT_EQ(mesh.color[8], 0x80808080u);  // edge (3, 2): a colour with itself
        }
        if (fvf & GR_FVF_TANGENT)
            ExpectExact(mesh.tangent[4], {1, 0, 0});
    }
}

// Phong needs the normals for its tangent planes, so it refuses a mesh with positions alone, which
// Loop and the adaptive split accept.
TEST(MeshPhongTest, RefusesAMeshWithoutNormals) {
    MeshData mesh, before;
    Build(&mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    before = mesh;
    EXPECT_EQ(MeshSubdividePhong(&mesh), MESH_SUBDIVIDE_NO_NORMALS);
    EXPECT_TRUE(MeshEqual(mesh, before));
}

}  // namespace
