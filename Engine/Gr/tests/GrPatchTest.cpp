/*
 * Checks how triangle geosets are refined by curved patches: the edge count, the fill, the choice
 * of the number of passes and the resulting geosets. Vertices start as plain records, are packed
 * into the byte layout the format flags ask for, go through creation and tessellation, and are
 * unpacked by index for comparison. The fixture starts the geoset code before a test and closes
 * the handles given to Keep after it. Logged errors gather in one shared list, so a test that
 * counts them clears it just before the call it checks. The last two tests work on plain arrays
 * and need no fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrPatch.h"
#include "Engine/Gr/tests/GrTestBytes.h"

namespace {

constexpr u32 FVF_PN1 = GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORD_0;                  // 32 bytes
constexpr u32 FVF_PN2 = FVF_PN1 | (GR_FVF_TEXCOORD_0 << 1);                                    // 40 bytes
constexpr u32 FVF_PIN1 = GR_FVF_POSITION | GR_FVF_GROUP | GR_FVF_NORMAL | GR_FVF_TEXCOORD_0;  // 36 bytes

// Neutral form of a test vertex. Its member order is not a buffer layout: the group comes last
// here but sits between position and normal in a packed grouped vertex, so Pack and Unpack move
// the members one by one.
struct Vertex {
    Coord3f p;
    Coord3f n;
    Coord2f uv;
    u32 group;
};

// Vertices written in fvf's layout (pn or pin, texture sets all equal to uv).
std::vector<u8> Pack(u32 fvf, const std::vector<Vertex>& vertices) {
    // The stride comes from the engine while the member offsets below are worked out by hand, so
    // the two must agree. For FVF_PIN1 the members end at 12 + 4 + 12 + 8 = 36 bytes, which is
    // exactly one stride.
    const u32 stride = GrFvfGetStride(fvf);
    const bool grouped = fvf & GR_FVF_GROUP;
    std::vector<u8> bytes(vertices.size() * stride);
    for (size_t i = 0; i < vertices.size(); ++i) {
        u8* at = bytes.data() + i * stride;
        memcpy(at, &vertices[i].p, 12);
        if (grouped)
            memcpy(at + 12, &vertices[i].group, 4);
        // The 4-byte group field pushes the normal, and the texture sets after it, from offset 12
        // to 16.
        const u32 normal = grouped ? 16 : 12;
        memcpy(at + normal, &vertices[i].n, 12);
        for (u32 s = 0; s < GR_FVF_TEXCOORD_COUNT(fvf); ++s)
            memcpy(at + normal + 12 + 8 * s, &vertices[i].uv, 8);
    }
    return bytes;
}

// Inverse of Pack for one vertex, reading the texture set asked for. In a format without a group
// field the group stays 0 from the initialiser, so it says nothing about the buffer.
Vertex Unpack(u32 fvf, const u8* data, u32 index, u32 set = 0) {
    const u8* at = data + size_t(index) * GrFvfGetStride(fvf);
    const bool grouped = fvf & GR_FVF_GROUP;
    const u32 normal = grouped ? 16 : 12;
    Vertex v{};
    memcpy(&v.p, at, 12);
    if (grouped)
        memcpy(&v.group, at + 12, 4);
    memcpy(&v.n, at + normal, 12);
    memcpy(&v.uv, at + normal + 12 + 8 * set, 8);
    return v;
}

const Coord3f UP{0, 0, 1};

class GrPatchTest : public testing::Test {
protected:
    void SetUp() override { GrGeosetStartup(); }
    void TearDown() override {
        for (HGrGeoset handle : m_handles)
            HandleClose(handle);
    }
    // Passes the handle through so that a creation call can be wrapped in place. A null handle is
    // returned but not recorded, which lets a test check for failure afterwards and keeps TearDown
    // from closing null.
    HGrGeoset Keep(HGrGeoset handle) {
        if (handle)
            m_handles.push_back(handle);
        return handle;
    }
    HGrGeoset Make(u32 fvf, const std::vector<Vertex>& vertices, const std::vector<u16>& indices,
                   std::vector<u32> transformCounts = {}) {
        const std::vector<u8> bytes = Pack(fvf, vertices);
        // With no transform counts the geoset has one group and null group arrays. Otherwise there
        // is one group per count, and the transforms are numbered straight through: counts {1, 2}
        // give the list 0, 1, 2, of which group 0 owns the first and group 1 the other two.
        const u32 groups = transformCounts.empty() ? 1 : u32(transformCounts.size());
        std::vector<u32> transforms;
        for (u32 count : transformCounts)
            for (u32 i = 0; i < count; ++i)
                transforms.push_back(u32(transforms.size()));
        return Keep(GrGeosetCreateGroups({u32(vertices.size()), fvf, bytes.data(), u32(indices.size()),
                                          indices.data(), groups, transformCounts.empty() ? nullptr : transformCounts.data(),
                                          u32(transforms.size()), transforms.empty() ? nullptr : transforms.data(), 0}));
    }
    static const CIGrGeoset* Ptr(HGrGeoset handle) { return IGrGeosetFromHandle(handle); }
    static std::vector<u16> Indices(const CIGrGeoset* g) { return {g->m_index.Ptr(), g->m_index.Ptr() + g->m_index.Count()}; }
    static std::vector<u32> GroupCounts(const CIGrGeoset* g) {
        return {g->m_groupVertexCount.Ptr(), g->m_groupVertexCount.Ptr() + g->m_groupVertexCount.Count()};
    }

    LogErrors m_log;
    // Refers to the list the logger fills and is not a copy, so clearing it here really empties
    // the log.
    std::vector<std::string>& m_errors = LogErrors::Lines();
    std::vector<HGrGeoset> m_handles;
};

TEST_F(GrPatchTest, OneTriangleSplitsIntoFourWithEdgeVerticesAtTheMidpointsOfAFlatPatch) {
    HGrGeoset source = Make(FVF_PN1, {{{0, 0, 0}, UP, {0, 0}}, {{4, 0, 0}, UP, {1, 0}}, {{0, 2, 0}, UP, {0, 1}}},
                            {0, 1, 2});
    // 2.5 is the lowest detail that gives a pass, and it gives exactly one.
    HGrGeoset result = Keep(GrGeosetCreateTessellated(source, 2.5f, 0.0f));
    ASSERT_TRUE(result);
    const CIGrGeoset* g = Ptr(result);
    EXPECT_EQ(IGrGeosetGetVertexCount(g), 6u);
    // The order is corner 0, the middle triangle, corner 1, corner 2. Other tests pick edge
    // vertices by their position in this list: position 1 holds edge 0-1 and positions 5 and 6
    // hold edge 1-2.
    EXPECT_EQ(Indices(g), (std::vector<u16>{0, 3, 5, 5, 3, 4, 4, 3, 1, 5, 4, 2}));
    EXPECT_EQ(GroupCounts(g), std::vector<u32>{6});
    // 3 = edge 0-1, 4 = edge 1-2, 5 = edge 0-2: exact midpoints, averaged uv, the normal kept.
    const u8* data = g->m_vertex->data.Ptr();
    const struct {
        u32 index;
        Coord3f p;
        Coord2f uv;
    } expected[] = {{3, {2, 0, 0}, {0.5f, 0}}, {4, {2, 1, 0}, {0.5f, 0.5f}}, {5, {0, 1, 0}, {0, 0.5f}}};
    for (const auto& e : expected) {
        const Vertex v = Unpack(FVF_PN1, data, e.index);
        EXPECT_EQ(v.p.x, e.p.x) << e.index;
        EXPECT_EQ(v.p.y, e.p.y) << e.index;
        EXPECT_EQ(v.p.z, e.p.z) << e.index;
        EXPECT_EQ(v.uv.x, e.uv.x) << e.index;
        EXPECT_EQ(v.uv.y, e.uv.y) << e.index;
        // Positions and uv are halves of small integers and are compared exactly, while the normal
        // merely has to come within 0.005 of unit length.
        EXPECT_NEAR(v.n.z, 1.0f, 0.005f) << e.index;
    }
    // The source keeps its own vertices and indices.
    EXPECT_EQ(IGrGeosetGetVertexCount(Ptr(source)), 3u);
    EXPECT_EQ(Indices(Ptr(source)), (std::vector<u16>{0, 1, 2}));
}

TEST_F(GrPatchTest, TrianglesSharingAnEdgeShareItsVertexAndPartialTrianglesAreIgnored) {
    // The shared edge runs 1 to 2 in the first triangle and 2 to 1 in the second, so it is found
    // once only if direction does not matter. The distinct edges are 0-1, 1-2, 0-2, 1-3 and 2-3,
    // which gives five new vertices. Counts 7 and 8 leave one or two spare indices that must add
    // nothing.
    const u16 indices[] = {0, 1, 2, 2, 1, 3, 0, 3};  // two triangles sharing 1-2, then a partial one
    for (u32 count : {6u, 7u, 8u}) {
        u32 vertices = 0, newIndices = 0;
        GrPatchCountEdges(4, count, indices, &vertices, &newIndices);
        EXPECT_EQ(vertices, 4u + 5u) << count;
        EXPECT_EQ(newIndices, 24u) << count;
    }
    HGrGeoset source = Make(FVF_PN1,
                            {{{0, 0, 0}, UP, {}}, {{1, 0, 0}, UP, {}}, {{0, 1, 0}, UP, {}}, {{1, 1, 0}, UP, {}}},
                            {0, 1, 2, 2, 1, 3});
    HGrGeoset result = Keep(GrGeosetCreateTessellated(source, 3.0f, 0.0f));
    ASSERT_TRUE(result);
    const std::vector<u16> out = Indices(Ptr(result));
    // Stops the test here on a wrong size, because the check below reads up to position 13.
    ASSERT_EQ(out.size(), 24u);
    // Triangle 0's edge 1-2 is its corner 1 (m1, at position 5); triangle 1's is its
    // corner 0 (m0, at position 12 + 1).
    EXPECT_EQ(out[5], out[13]);
    EXPECT_EQ(IGrGeosetGetVertexCount(Ptr(result)), 9u);
}

TEST_F(GrPatchTest, CurvatureSetsTheBendOfTheEdgePoint) {
    // Normals tilted apart bulge the edge 0-1 upward: bend (0, 0, 1.92) from the midpoint.
    const Coord3f left{-0.6f, 0, 0.8f}, right{0.6f, 0, 0.8f};
    // The share of the bend does not grow linearly with curvature: 0.5 gives 0.1875, below the
    // 0.25 halfway between 0.125 and 0.375. The expected heights are 0.24, 0.72 and 0.36.
    const struct {
        float curvature;
        float z;
    } cases[] = {{0.0f, 0.125f * 1.92f}, {1.0f, 0.375f * 1.92f}, {0.5f, 0.1875f * 1.92f}};
    for (const auto& c : cases) {
        HGrGeoset source = Make(FVF_PN1, {{{0, 0, 0}, left, {}}, {{2, 0, 0}, right, {}}, {{1, 0, 5}, UP, {}}},
                                {0, 1, 2});
        HGrGeoset result = Keep(GrGeosetCreateTessellated(source, 2.5f, c.curvature));
        ASSERT_TRUE(result);
        // With three source vertices in one group, index 3 is the first new vertex, the one on
        // edge 0-1. The third corner at height 5 has no part in that edge and must not affect the
        // result.
        const Vertex v = Unpack(FVF_PN1, Ptr(result)->m_vertex->data.Ptr(), 3);
        EXPECT_NEAR(v.p.x, 1.0f, 1e-6f) << c.curvature;
        EXPECT_NEAR(v.p.z, c.z, 1e-5f) << c.curvature;
        EXPECT_NEAR(v.n.x, 0.0f, 1e-6f);
        EXPECT_NEAR(v.n.z, 1.0f, 0.005f);
    }
}

TEST_F(GrPatchTest, AnEdgeJoiningTwoGroupsJoinsTheGroupWithFewerTransformsElseTheHigherEnd) {
    const struct {
        std::vector<u32> transformCounts;
        u32 crossGroup;  // the group of the vertex of the edge 1-2
    } cases[] = {{{1, 2}, 0}, {{2, 1}, 1}, {{1, 1}, 1}, {{3, 3}, 1}};
    // With counts {1, 2} group 0 has fewer transforms and takes both crossing edges; {2, 1} gives
    // them to group 1. Equal counts fall to the end at vertex 2, which is again group 1.
    for (const auto& c : cases) {
        // Group 0: vertices 0, 1; group 1: vertex 2. Edges 0-1 (group 0), 1-2 (crossing), 0-2 (crossing).
        HGrGeoset source = Make(FVF_PIN1,
                                {{{0, 0, 0}, UP, {}, 0}, {{2, 0, 0}, UP, {}, 0}, {{0, 2, 0}, UP, {}, 1}},
                                {0, 1, 2}, c.transformCounts);
        ASSERT_TRUE(source);
        HGrGeoset result = Keep(GrGeosetCreateTessellated(source, 2.5f, 0.0f));
        ASSERT_TRUE(result);
        const CIGrGeoset* g = Ptr(result);
        // Group 0 starts with two source vertices and gains edge 0-1. If it also takes the two
        // crossing edges the runs are 5 and 1 long, otherwise 3 and 3.
        const std::vector<u32> expectedCounts = c.crossGroup == 0 ? std::vector<u32>{5, 1} : std::vector<u32>{3, 3};
        EXPECT_EQ(GroupCounts(g), expectedCounts);
        // Layout: group 0's source vertices, its new ones, then group 1 likewise; every
        // vertex's group field matches the run it sits in.
        u32 at = 0;
        for (u32 group = 0; group < 2; ++group)
            for (u32 i = 0; i < expectedCounts[group]; ++i, ++at)
                EXPECT_EQ(Unpack(FVF_PIN1, g->m_vertex->data.Ptr(), at).group, group) << at;
        // The source vertex 2 (group 1) sits first in its group's run.
        const u32 moved = expectedCounts[0];
        EXPECT_EQ(Unpack(FVF_PIN1, g->m_vertex->data.Ptr(), moved).p.y, 2.0f);
        // Edge 1-2's vertex is the middle of the triangle's third output.
        const Vertex mid = Unpack(FVF_PIN1, g->m_vertex->data.Ptr(), Indices(g)[8 - 2]);
        // Position 6 opens the third output triangle with the vertex of edge 1-2, halfway between
        // (2, 0) and (0, 2).
        EXPECT_EQ(mid.p.x, 1.0f);
        EXPECT_EQ(mid.p.y, 1.0f);
        EXPECT_EQ(mid.group, c.crossGroup);
    }
}

TEST_F(GrPatchTest, DetailBelowTwoAndAHalfSharesVerticesAndCopiesIndices) {
    HGrGeoset source = Make(FVF_PN2, {{{0, 0, 0}, UP, {}}, {{1, 0, 0}, UP, {}}, {{0, 1, 0}, UP, {}}}, {0, 1, 2});
    // No pass runs at 2.4, so the curvature of 1 has no effect. The copy refers to the same vertex
    // buffer but holds index storage of its own.
    HGrGeoset copy = Keep(GrGeosetCreateTessellated(source, 2.4f, 1.0f));
    ASSERT_TRUE(copy);
    EXPECT_EQ(IGrGeosetGetVertexBufferId(Ptr(copy)), IGrGeosetGetVertexBufferId(Ptr(source)));
    EXPECT_EQ(Indices(Ptr(copy)), Indices(Ptr(source)));
    EXPECT_NE(Ptr(copy)->m_index.Ptr(), Ptr(source)->m_index.Ptr());

    // The first pass starts at 2.5 and each further one at four times the detail, 10 and then 40,
    // in step with a pass turning one triangle into four. Infinity stops at the maximum, and NaN
    // must end up as no pass.
    const struct {
        float detail;
        u32 passes;
    } cases[] = {{2.0f, 0}, {2.4f, 0}, {2.5f, 1}, {9.9f, 1}, {10.0f, 2}, {40.0f, 3}, {INFINITY, GR_GEOSET_MAX_TESSELLATION}, {NAN, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(GrGeosetTessellationPasses(c.detail), c.passes) << c.detail;
}

TEST_F(GrPatchTest, TwoPassesInPlaceEqualOnePassOverAFirstResult) {
    // Two sets of texture coordinates take the general fill.
    const std::vector<Vertex> vertices = {{{0, 0, 0}, {-0.6f, 0, 0.8f}, {0, 0}},
                                          {{4, 0, 0}, {0.6f, 0, 0.8f}, {1, 0}},
                                          {{0, 4, 0}, {0, 0.6f, 0.8f}, {0, 1}},
                                          {{4, 4, 1}, UP, {1, 1}}};
    HGrGeoset source = Make(FVF_PN2, vertices, {0, 1, 2, 2, 1, 3});
    HGrGeoset twice = Keep(GrGeosetCreateTessellated(source, 10.0f, 0.7f));
    HGrGeoset once = Keep(GrGeosetCreateTessellated(source, 2.5f, 0.7f));
    ASSERT_TRUE(twice && once);
    // Feeding the first result back in with the same curvature must repeat the second pass
    // exactly, which is why the vertex data is compared byte for byte below.
    HGrGeoset again = Keep(GrGeosetCreateTessellated(once, 2.5f, 0.7f));
    ASSERT_TRUE(again);
    const CIGrGeoset* a = Ptr(twice);
    const CIGrGeoset* b = Ptr(again);
    // Two triangles become 8 and then 32, with three indices apiece.
    EXPECT_EQ(IGrGeosetGetIndexCount(a), 2u * 16u * 3u);
    EXPECT_EQ(IGrGeosetGetVertexCount(a), 25u);  // a 2 x 2 quad grid refined twice: 5 x 5
    EXPECT_EQ(Indices(a), Indices(b));
    ASSERT_EQ(a->m_vertex->data.Count(), b->m_vertex->data.Count());
    EXPECT_EQ(memcmp(a->m_vertex->data.Ptr(), b->m_vertex->data.Ptr(), a->m_vertex->data.Count()), 0);
    // The second texture set is averaged too.
    const Vertex mid = Unpack(FVF_PN2, a->m_vertex->data.Ptr(), Indices(a)[1], 1);
    // Pack wrote the same uv into both sets, so they must still agree after averaging. Position 1
    // of the indices is an edge vertex made by the last pass.
    EXPECT_EQ(Unpack(FVF_PN2, a->m_vertex->data.Ptr(), Indices(a)[1], 0).uv.x, mid.uv.x);
}

TEST_F(GrPatchTest, ResultsBeyondSixteenBitIndicesAndOtherFormatsAreRefused) {
    // 21000 separate triangles: 63000 vertices and 63000 edges.
    std::vector<Vertex> vertices(63000, Vertex{{0, 0, 0}, UP, {}});
    // All the vertices coincide, but no index is repeated, so no edge is shared: edges are matched
    // by index and not by position.
    std::vector<u16> indices(63000);
    for (u32 i = 0; i < indices.size(); ++i)
        indices[i] = u16(i);
    HGrGeoset big = Make(FVF_PN1, vertices, indices);
    ASSERT_TRUE(big);
    // Noted before the refused call, to show that the source keeps its vertex buffer.
    const i32 bufferId = IGrGeosetGetVertexBufferId(Ptr(big));
    m_errors.clear();
    EXPECT_FALSE(GrGeosetCreateTessellated(big, 3.0f, 0.0f));
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_NE(m_errors[0].find("vertices(63000) edges(63000) make 126000 vertices"), std::string::npos);
    EXPECT_EQ(IGrGeosetGetVertexBufferId(Ptr(big)), bufferId);
    EXPECT_EQ(IGrGeosetGetIndexCount(Ptr(big)), 63000u);

    // The second level of a source that fits once is refused as a whole.
    std::vector<u16> grid;
    std::vector<Vertex> gridVertices;
    for (u32 i = 0; i < 120; ++i)
        for (u32 j = 0; j < 120; ++j)
            gridVertices.push_back({{float(i), float(j), 0}, UP, {}});
    // One triangle per grid cell, so neighbours share corners but no edges: 14161 triangles have
    // 42483 edges. With the 14400 grid vertices, one pass makes 56883 vertices, which 16-bit
    // indices can still address.
    for (u16 i = 0; i < 119; ++i)
        for (u16 j = 0; j < 119; ++j)
            grid.insert(grid.end(), {u16(i * 120 + j), u16((i + 1) * 120 + j), u16(i * 120 + j + 1)});
    HGrGeoset gridSet = Make(FVF_PN1, gridVertices, grid);
    EXPECT_TRUE(Keep(GrGeosetCreateTessellated(gridSet, 2.5f, 0.0f)));
    m_errors.clear();
    // The second pass would add 127449 edge vertices to those 56883. The caller gets no geoset at
    // all, not the result of the first pass.
    EXPECT_FALSE(GrGeosetCreateTessellated(gridSet, 10.0f, 0.0f));
    EXPECT_EQ(m_errors.size(), 1u);

    m_errors.clear();
    const std::vector<u8> bytes(3 * 12, 0);
    const u16 tri[] = {0, 1, 2};
    // A position-only format has no normals to bend a patch with. It is refused when a pass is
    // needed, yet accepted below at detail 1, where nothing is filled.
    HGrGeoset plain = Keep(GrGeosetCreate(3, GR_FVF_POSITION, bytes.data(), 3, tri, 0));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(GrGeosetCreateTessellated(plain, 3.0f, 0.0f));
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_NE(m_errors[0].find("fvf(0x1)"), std::string::npos);
    // No level: any format is copied.
    EXPECT_TRUE(Keep(GrGeosetCreateTessellated(plain, 1.0f, 0.0f)));
}

// The filling pass is engine code's own: a format without a patch fill or no group at all
// is the caller's error.
TEST(GrPatchDeathTest, FillingPassAssertsItsPreconditions) {
    const u16 tri[] = {0, 1, 2};
    // Sized for one triangle at the widest stride used here: three source vertices, three more for
    // the edges, and four output triangles of three indices.
    u8 source[3 * 36] = {}, dest[6 * 36];
    u16 destIndices[12];
    const u32 groups[] = {3}, transforms[] = {1};
    u32 destGroups[1];
    // The first format lacks a normal; the texture bits are masked out of the switch, so the
    // number of sets does not decide the case. The second has a valid format but no groups. The
    // reports are patterns, hence the escaped bar.
    const struct {
        u32 fvf, groupCount;
        const char* report;
    } cases[] = {
        {GR_FVF_POSITION | GR_FVF_TEXCOORD_0, 1, "No valid case for switch variable 'fvf & ~GR_FVF_TEXCOORD_MASK'"},
        {FVF_PN1, 0, ": sourceGroupCount\\|"},
    };
    for (const auto& c : cases) {
        const GrPatchFill fill{c.fvf, GrFvfGetStride(c.fvf), source, tri, c.groupCount, groups, transforms, dest,
                               destIndices, destGroups, 0.0f};
        u32 vertices = 0, indices = 0;
        // Both passes sit in the one checked statement, count before fill. The counted totals are
        // not handed to the fill.
        EXPECT_ASSERT(GrPatchCountEdges(3, 3, tri, &vertices, &indices); GrPatchTessellate(fill), c.report);
    }
}

TEST(GrPatchName, FileIdNamesBeginWithOneAndSpreadTheIdOverThreeUnits) {
    wchar name[GR_FILE_ID_NAME_LENGTH];
    IGrMakeFileIdName(0x12345678, name);
    // The id is cut from its low end into 12, 12 and 8 bits. Adding 0x100 keeps a unit from being
    // zero even when its bits are, so the closing 0 is the first one in the name.
    const wchar expected[] = {1, 0x100 + 0x678, 0x100 + 0x345, 0x100 + 0x12, 0};
    EXPECT_EQ(memcmp(name, expected, sizeof(expected)), 0);
    IGrMakeFileIdName(0xFFFFFFFF, name);
    // The largest values: a 12-bit part reaches 0x10FF and the 8-bit top part 0x1FF.
    EXPECT_EQ(name[1], 0x100 + 0xFFF);
    EXPECT_EQ(name[3], 0x100 + 0xFF);
}

}  // namespace
