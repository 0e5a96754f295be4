/*
 * Creates geosets from small hand-built vertex and index data and checks their counts, transforms,
 * bounds, shared buffers and logged error lines. A typical test fills a VertexBytes, hands its
 * bytes to a create call, passes the handle through Keep so that TearDown closes it, and then
 * inspects the object behind the handle. Error lines gather in one list that is compared whole, so
 * a test that provokes errors twice has to clear the list in between. The callback table and a
 * device's command queue show the same geosets as a back end meets them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Gr/GrBound.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrMatrix.h"
#include "Engine/Gr/GrQueue.h"
#include "Engine/Gr/tests/GrTestBytes.h"
#include "Engine/Gr/tests/GrTestGroups.h"

using grtest::FVF_GROUPED;

namespace {

// Position 12, normal 12 and uv 8 bytes make up the 32. The combined flags print as 0x109 in the
// error lines expected further down.
constexpr u32 FVF_PN1 = GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORD_0;    // 32 bytes
// Position fills the first 12 bytes, the weights start at offset 12 and the group bytes at offset
// 16.
constexpr u32 FVF_WEIGHTED = GR_FVF_POSITION | GR_FVF_WEIGHTS | GR_FVF_GROUP;   // 20 bytes

// Vertex bytes built field by field.
class VertexBytes {
public:
    // The stride comes from the format, but the writers below use fixed offsets. The format given
    // here must therefore match the writer that is called, or fields land in the wrong place.
    explicit VertexBytes(u32 fvf) : m_stride(GrFvfGetStride(fvf)) {}
    // A grouped vertex: position, then its u32 group.
    VertexBytes& Grouped(const Coord3f& p, u32 group) {
        // This pointer is good only until the next vertex is added, because growing the vector may
        // move its storage.
        u8* v = Next();
        memcpy(v, &p, 12);
        memcpy(v + 12, &group, 4);
        return *this;
    }
    // A weighted vertex: position, four weight bytes, four group bytes.
    VertexBytes& Weighted(const Coord3f& p, std::array<u8, 4> weights, std::array<u8, 4> groups) {
        u8* v = Next();
        memcpy(v, &p, 12);
        memcpy(v + 12, weights.data(), 4);
        memcpy(v + 16, groups.data(), 4);
        return *this;
    }
    // A pn1 vertex: position, normal (0, 0, 1), uv.
    VertexBytes& Pn1(const Coord3f& p, const Coord2f& uv) {
        u8* v = Next();
        const Coord3f n{0, 0, 1};
        memcpy(v, &p, 12);
        memcpy(v + 12, &n, 12);
        memcpy(v + 24, &uv, 8);
        return *this;
    }
    // Take this pointer after the last vertex has been added, since a later append can invalidate
    // it.
    const u8* Data() const { return m_bytes.data(); }
    u32 Count() const { return u32(m_bytes.size() / m_stride); }

private:
    // Grows the buffer by one zero-filled vertex and returns its start. With a stride of 32 the
    // second call resizes to 64 and returns offset 32.
    u8* Next() {
        m_bytes.resize(m_bytes.size() + m_stride);
        return m_bytes.data() + m_bytes.size() - m_stride;
    }
    u32 m_stride;
    std::vector<u8> m_bytes;
};

// The two pointers select the vector's range constructor, so the result is a copy of the elements.
// An empty array gives an empty vector, and gtest can print the values on a mismatch.
std::vector<u32> Values(const TFArray<u32>& array) { return {array.Ptr(), array.Ptr() + array.Count()}; }

// Shared setup for the geoset tests: it starts the module, records the handles to close, and
// collects error lines.
class GrGeosetTest : public testing::Test {
protected:
    void SetUp() override { GrGeosetStartup(); }
    void TearDown() override {
        for (HGrGeoset handle : m_handles)
            HandleClose(handle);
    }
    // A null handle is passed through but not recorded, so a failed creation can still be asserted
    // on by the caller and TearDown never closes a null.
    HGrGeoset Keep(HGrGeoset handle) {
        if (handle)
            m_handles.push_back(handle);
        return handle;
    }
    // The tests use this pointer without releasing it, so it may be used only while the handle is
    // open.
    static CIGrGeoset* Ptr(HGrGeoset handle) { return IGrGeosetFromHandle(handle); }
    // Six grouped vertices, two per group, on the x axis at 0 ... 5.
    HGrGeoset ThreeGroups(const u16* indices, u32 indexCount) {
        // Integer division i / 2 gives the groups 0, 0, 1, 1, 2, 2, so each group is one
        // consecutive run of two vertices.
        VertexBytes v(FVF_GROUPED);
        for (u32 i = 0; i < 6; ++i)
            v.Grouped({float(i), 0, 0}, i / 2);
        const u32 transforms[] = {0, 1, 2};
        // The null before the transform count leaves out the per-group counts, which gives each
        // group one transform; three groups therefore need exactly three entries. The final 0
        // adopts nothing, so the local arrays may die on return.
        return Keep(GrGeosetCreateGroups({6, FVF_GROUPED, v.Data(), indexCount, indices, 3, nullptr, 3, transforms, 0}));
    }

    LogErrors m_log;
    // A reference to the collected lines, not a copy, so clear() on it empties the list that later
    // errors are added to.
    std::vector<std::string>& m_errors = LogErrors::Lines();
    std::vector<HGrGeoset> m_handles;
};

TEST_F(GrGeosetTest, StartupHandsTheBackEndsTheConversionRoutines) {
    EXPECT_EQ(IGrDeviceCallbacks().GrFvfConvert, &GrFvfConvert);
    EXPECT_EQ(IGrDeviceCallbacks().GrFvfCalcDepths, &GrFvfCalcDepths);
}

TEST_F(GrGeosetTest, TheSimpleFormHasOneGroupAndTransformZero) {
    VertexBytes v(FVF_PN1);
    v.Pn1({0, 0, 0}, {0, 0}).Pn1({1, 0, 0}, {1, 0}).Pn1({0, 1, 0}, {0, 1});
    const u16 indices[] = {0, 1, 2};
    // Only a transform-free, group-free description is passed; the single group and its transform
    // 0 asserted below are supplied by the create call.
    HGrGeoset handle = Keep(GrGeosetCreate(3, FVF_PN1, v.Data(), 3, indices, 0));
    ASSERT_TRUE(handle);
    const CIGrGeoset* g = Ptr(handle);
    EXPECT_EQ(IGrGeosetGetGroupCount(g), 1u);
    EXPECT_EQ(IGrGeosetGetVertexCount(g), 3u);
    EXPECT_EQ(IGrGeosetGetIndexCount(g), 3u);
    EXPECT_EQ(Values(g->m_groupVertexCount), std::vector<u32>{3});
    EXPECT_EQ(Values(g->m_groupTransformCount), std::vector<u32>{1});
    EXPECT_EQ(Values(g->m_transform), std::vector<u32>{0});
    EXPECT_EQ(IGrGeosetGetTransformSlotCount(g), 1u);
    EXPECT_EQ(GrGeosetGetVertexFvf(handle), FVF_PN1);

    // What a back end reads by id: copies, not the caller's arrays.
    const GrDdiCallbacks& table = IGrDeviceCallbacks();
    i32 geosetId, bufferId;
    // A back end knows the geoset and its vertex buffer by two separate ids, and each has its own
    // lookup in the table.
    IGrGeosetGetIds(g, &geosetId, &bufferId);
    u32 indexCount = 0, vertexCount = 0, fvf = 0;
    const u16* readIndices = nullptr;
    const void* data = nullptr;
    table.DdiGeosetGetIndices(geosetId, &indexCount, &readIndices, &vertexCount);
    // vertexCount is handed to both lookups, so the check below sees the value left by this second
    // one.
    table.DdiVertexBufferGetData(bufferId, &vertexCount, &data, &fvf);
    EXPECT_EQ(indexCount, 3u);
    EXPECT_NE(readIndices, indices);
    EXPECT_EQ(std::vector<u16>(readIndices, readIndices + 3), std::vector<u16>({0, 1, 2}));
    EXPECT_EQ(vertexCount, 3u);
    EXPECT_EQ(fvf, FVF_PN1);
    EXPECT_EQ(memcmp(data, v.Data(), 3 * 32), 0);
    EXPECT_NE(data, v.Data());
    EXPECT_EQ(table.DdiGeosetGetGroupCount(geosetId), 1u);
    EXPECT_TRUE(m_errors.empty());
}

// Grouped vertices 0, 0, 1, 2 give the counts {2, 1, 1}. In the weighted set the first vertex
// counts for group 0, the second for none, and the third for groups 2 and 1, giving {1, 1, 1}.
TEST_F(GrGeosetTest, GroupVertexCountsComeFromGroupFieldsOrNonzeroWeights) {
    VertexBytes grouped(FVF_GROUPED);
    grouped.Grouped({0, 0, 0}, 0).Grouped({1, 0, 0}, 0).Grouped({2, 0, 0}, 1).Grouped({3, 0, 0}, 2);
    VertexBytes weighted(FVF_WEIGHTED);
    weighted.Weighted({0, 0, 0}, {255, 0, 0, 0}, {0, 1, 2, 2})
        .Weighted({1, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1})  // all-zero weights count nowhere
        .Weighted({2, 0, 0}, {100, 155, 0, 0}, {2, 1, 0, 0});
    // Groups take 1, 2 and 1 transforms, so the flat list holds four entries: group 0 has {0},
    // group 1 has {4, 2} and group 2 has {1}.
    const u32 counts[] = {1, 2, 1};
    const u32 transforms[] = {0, 4, 2, 1};
    struct Case {
        // Held by reference, so the two builders must outlive the loop over the cases.
        const VertexBytes& vertices;
        u32 fvf;
        std::vector<u32> groupVertexCount;
    };
    for (const Case& c : {Case{grouped, FVF_GROUPED, {2, 1, 1}}, Case{weighted, FVF_WEIGHTED, {1, 1, 1}}}) {
        HGrGeoset handle = Keep(
            GrGeosetCreateGroups({c.vertices.Count(), c.fvf, c.vertices.Data(), 0, nullptr, 3, counts, 4, transforms, 0}));
        // The message is evaluated only on failure and relies on the failed creation having logged
        // at least one line.
        ASSERT_TRUE(handle) << m_errors.back();
        const CIGrGeoset* g = Ptr(handle);
        EXPECT_EQ(Values(g->m_groupVertexCount), c.groupVertexCount);
        EXPECT_EQ(Values(g->m_groupTransformCount), std::vector<u32>({1, 2, 1}));
        EXPECT_EQ(Values(g->m_transform), std::vector<u32>({0, 4, 2, 1}));
        // The slot count is the highest transform number plus one, here 4 + 1, and not the number
        // of entries in the list.
        EXPECT_EQ(g->m_transformSlotCount, 5u);
        const u32* readCounts;
        const u32* readTransforms;
        g->GetGroupTransforms(&readCounts, &readTransforms);
        EXPECT_EQ(readTransforms[1], 4u);
    }
}

TEST_F(GrGeosetTest, BadDataGivesNullAndOneErrorLine) {
    VertexBytes pn1(FVF_PN1);
    pn1.Pn1({0, 0, 0}, {0, 0}).Pn1({1, 0, 0}, {0, 0}).Pn1({0, 1, 0}, {0, 0});
    VertexBytes grouped(FVF_GROUPED);
    grouped.Grouped({0, 0, 0}, 0).Grouped({1, 0, 0}, 3);
    VertexBytes weighted(FVF_WEIGHTED);
    weighted.Weighted({0, 0, 0}, {0, 0, 0, 9}, {7, 0, 0, 1});  // group 7 has no weight: fine
    weighted.Weighted({0, 0, 0}, {0, 0, 1, 0}, {0, 0, 2, 0});  // names group 2 of 2
    const u16 good[] = {0, 1, 2};
    // With three vertices the valid indices are 0 to 2. The first bad value is the 3 at position
    // 4, and the error line gives that position, not the value.
    const u16 bad[] = {0, 1, 2, 2, 3, 1};
    // The counts add up to 3, but group 3 gets none; each group needs at least one transform. One
    // case below reuses this array as a plain transform list.
    const u32 lastZero[] = {1, 1, 1, 0};
    const u32 withZero[] = {1, 0, 1, 1};
    const u32 two[] = {0, 1};
    // 0xFFFFFFFF plus one wraps to 0 in 32 bits, so a slot count could not be derived from it. It
    // is refused by value once the list length is right, and with only three entries the length
    // error comes first.
    const u32 wrapping[] = {0, 0xFFFFFFFFu, 1, 2};
    struct Case {
        GrGeosetSource source;
        const char* error;
    };
    // Each row breaks one rule and names the line it must log. A group count of 0 is reported as
    // groups(1). The row with 0x10000000 vertices needs 2^33 bytes at 32 each, which leaves 0 in
    // 32 bits, so it has to be refused before any vertex is read. The grouped data names groups 0
    // and 3, which fails with three groups but passes with four, letting the later rows reach the
    // transform checks.
    const Case cases[] = {
        {{3, GR_FVF_NORMAL, pn1.Data(), 3, good, 0, nullptr, 0, nullptr, 0},
         "Bad format set on geoset. fvf(0x8) has no position"},
        {{3, FVF_PN1, pn1.Data(), 3, good, 2, nullptr, 0, nullptr, 0},
         "Bad format set on geoset. fvf(0x109) groups(2) has no group field"},
        {{0, GR_FVF_POSITION | GR_FVF_WEIGHTS, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0},
         "Bad format set on geoset. fvf(0x3) groups(1) has no group field"},
        {{3, FVF_PN1, pn1.Data(), 6, bad, 0, nullptr, 0, nullptr, 0},
         "Bad indices set on geoset. count(6) usedVerts(3) firstBad(4)"},
        {{3, FVF_PN1, nullptr, 3, good, 0, nullptr, 0, nullptr, 0},
         "Bad data set on geoset. vertices(3) fvf(0x109) indices(3)"},
        {{0x10000000, FVF_PN1, pn1.Data(), 0, nullptr, 0, nullptr, 0, nullptr, 0},
         "Bad data set on geoset. vertices(268435456) fvf(0x109) indices(0)"},
        {{2, FVF_GROUPED, grouped.Data(), 0, nullptr, 3, nullptr, 0, nullptr, 0},
         "Bad groups set on geoset. count(2) groups(3) vertex(1) group(3)"},
        {{2, FVF_WEIGHTED, weighted.Data(), 0, nullptr, 2, nullptr, 0, nullptr, 0},
         "Bad groups set on geoset. count(2) groups(2) vertex(1) group(2)"},
        {{2, FVF_GROUPED, grouped.Data(), 0, nullptr, 4, nullptr, 2, two, 0},
         "Bad transforms set on geoset. groups(4) transforms(2) needed(4)"},
        {{2, FVF_GROUPED, grouped.Data(), 0, nullptr, 4, lastZero, 0, nullptr, 0},
         "Bad transforms set on geoset. group(3) has no transform"},
        {{2, FVF_GROUPED, grouped.Data(), 0, nullptr, 4, nullptr, 3, wrapping, 0},
         "Bad transforms set on geoset. groups(4) transforms(3) needed(4)"},
        {{2, FVF_GROUPED, grouped.Data(), 0, nullptr, 4, withZero, 4, lastZero, 0},
         "Bad transforms set on geoset. group(1) has no transform"},
        {{2, FVF_GROUPED, grouped.Data(), 0, nullptr, 4, nullptr, 4, wrapping, 0},
         "Bad transforms set on geoset. transform(4294967295) at(1)"},
    };
    for (const Case& c : cases) {
        // Without this the lines of earlier rows would pile up and the whole-list comparison would
        // fail.
        m_errors.clear();
        EXPECT_EQ(GrGeosetCreateGroups(c.source), nullptr) << c.error;
        EXPECT_EQ(m_errors, std::vector<std::string>{c.error});
    }

    // Adopted blocks belong to the geoset from the call on, failed or not: the leak
    // report of a sanitizer run checks that they were freed.
    auto* vertexBlock = static_cast<u8*>(MEM_ALLOC(3 * 32));
    memcpy(vertexBlock, pn1.Data(), 3 * 32);
    auto* indexBlock = static_cast<u16*>(MEM_ALLOC(sizeof(bad)));
    memcpy(indexBlock, bad, sizeof(bad));
    // The flags value 3 adopts both blocks. The call fails on the index 3 at position 4, and the
    // test must not free either block afterwards.
    EXPECT_EQ(GrGeosetCreate(3, FVF_PN1, vertexBlock, 6, indexBlock, 3), nullptr);
}

TEST_F(GrGeosetTest, AdoptedBlocksAreTheGeosetsAndTrimmed) {
    VertexBytes pn1(FVF_PN1);
    pn1.Pn1({0, 0, 0}, {0, 0}).Pn1({1, 0, 0}, {0, 0}).Pn1({0, 1, 0}, {0, 0});
    // Both blocks are larger than needed, ten vertices and a hundred indices, so that the trimming
    // is visible in the allocated sizes below.
    auto* vertexBlock = static_cast<u8*>(MEM_ALLOC(10 * 32));
    memcpy(vertexBlock, pn1.Data(), 3 * 32);
    auto* indexBlock = static_cast<u16*>(MEM_ALLOC(100 * sizeof(u16)));
    const u16 indices[] = {2, 1, 0};
    memcpy(indexBlock, indices, sizeof(indices));
    HGrGeoset handle = Keep(GrGeosetCreate(3, FVF_PN1, vertexBlock, 3, indexBlock, 3));
    ASSERT_TRUE(handle);
    const CIGrGeoset* g = Ptr(handle);
    EXPECT_EQ(g->m_index.Alloc(), 3u);
    // Counted in bytes: three vertices of 32. The original block pointers are not used again,
    // since trimming may move the data.
    EXPECT_EQ(g->m_vertex->data.Alloc(), 96u);
    EXPECT_EQ(g->m_index[0], 2u);
}

TEST_F(GrGeosetTest, ASecondIndexListSharesTheVertexBuffer) {
    const u16 indices[] = {0, 1, 2, 3, 4, 5};
    HGrGeoset first = ThreeGroups(indices, 6);
    ASSERT_TRUE(first);
    const u16 others[] = {5, 4, 3};
    HGrGeoset second = Keep(GrGeosetCreateWithIndices(first, 3, others, 0));
    ASSERT_TRUE(second);
    const CIGrGeoset* a = Ptr(first);
    const CIGrGeoset* b = Ptr(second);
    EXPECT_EQ(IGrGeosetGetVertexBufferId(a), IGrGeosetGetVertexBufferId(b));
    EXPECT_NE(a->GetId(), b->GetId());
    // One reference for each of the two geosets.
    EXPECT_EQ(a->m_vertex->GetRefCount(), 2);
    EXPECT_EQ(b->m_groupCount, 3u);
    EXPECT_EQ(Values(b->m_groupVertexCount), Values(a->m_groupVertexCount));
    EXPECT_EQ(Values(b->m_transform), Values(a->m_transform));
    EXPECT_EQ(b->m_transformSlotCount, 3u);
    EXPECT_EQ(b->m_index[0], 5u);

    // The buffer has six vertices, so index 6 is the first value out of range, at position 1. The
    // list was not cleared before, so the comparison also shows that the valid calls logged
    // nothing.
    const u16 beyond[] = {0, 6, 1};
    EXPECT_EQ(GrGeosetCreateWithIndices(first, 3, beyond, 0), nullptr);
    EXPECT_EQ(m_errors, std::vector<std::string>{"Bad indices set on geoset. count(3) usedVerts(6) firstBad(1)"});

    // The buffer outlives the geoset that made it.
    HandleClose(first);
    std::erase(m_handles, first);
    EXPECT_EQ(b->m_vertex->GetRefCount(), 1);
}

TEST_F(GrGeosetTest, SetIndicesRecountsGroupsAndReleasesTheBackEndCopy) {
    CIGrDeviceQueues device(GR_INTERFACE_BUILT_IN);
    const u16 indices[] = {0, 1, 2, 3, 4, 5};
    HGrGeoset handle = ThreeGroups(indices, 6);
    ASSERT_TRUE(handle);
    CIGrGeoset* g = Ptr(handle);
    // A release is queued only to devices that are marked as holding the id, so the mark stands in
    // for a back end that has made its copy.
    GrIdMarkCreated(u32(device.GetId()), DDI_ID_GEOSET, g->GetId());

    // Used count at the end of group 1: group 2 starts exactly there and still counts.
    const u16 firstTwo[] = {0, 1, 3};
    // The groups start at vertices 0, 2 and 4. With four vertices used, group 2 starts at 4, which
    // is not beyond the used count, so all three remain.
    ASSERT_TRUE(GrGeosetSetIndices(handle, 3, firstTwo, 4, 0));
    EXPECT_EQ(g->m_groupCount, 3u);
    EXPECT_EQ(g->m_vertexCount, 4u);
    const TFArray<u8>& queue0 = device.m_queue[0];
    // Four words of four bytes: the first is the command's size of 16, counting itself.
    EXPECT_EQ(Bytes(queue0.Ptr(), queue0.Ptr() + queue0.Count()),
              Words({16, DDI_CMD_RELEASE_ID, DDI_ID_GEOSET, u32(g->GetId())}));
    // A null list is accepted when the count is 0. One used vertex ends before group 1 starts at
    // 2, so only group 0 is left.
    ASSERT_TRUE(GrGeosetSetIndices(handle, 0, nullptr, 1, 0));
    EXPECT_EQ(g->m_groupCount, 1u);

    // A bad index: two lines, the old list stays.
    const u16 bad[] = {0, 1, 2, 9, 3, 1, 1, 1, 1, 1, 1, 0};
    // Four used vertices make the 9 at position 3 the first bad index. The second line prints
    // eight indices from there, so the final 0 of the twelve is not shown.
    EXPECT_FALSE(GrGeosetSetIndices(handle, 12, bad, 4, 0));
    EXPECT_EQ(m_errors, std::vector<std::string>(
                            {"Bad indices set on geoset. count(12) usedVerts(4) firstBad(3)",
                             "0x00000009 0x00000003 0x00000001 0x00000001 0x00000001 0x00000001 0x00000001 "
                             "0x00000001 "}));
    // The state is still that of the last successful call: no indices and one used vertex.
    EXPECT_EQ(g->m_index.Count(), 0u);
    EXPECT_EQ(g->m_vertexCount, 1u);
    m_errors.clear();
    // A null list with a nonzero count is reported as bad from position 0, with no second line
    // since there are no values to print.
    EXPECT_FALSE(GrGeosetSetIndices(handle, 3, nullptr, 4, 0));
    EXPECT_EQ(m_errors, std::vector<std::string>({"Bad indices set on geoset. count(3) usedVerts(4) firstBad(0)"}));
    m_errors.clear();
    // The used count may not exceed the six vertices of the buffer, even though the indices
    // themselves are valid.
    EXPECT_FALSE(GrGeosetSetIndices(handle, 3, indices, 7, 0));
    EXPECT_EQ(m_errors, std::vector<std::string>{"Bad used vertex count set on geoset. usedVerts(7) vertices(6)"});

    // An adopted list on success and on failure.
    auto* block = static_cast<u16*>(MEM_ALLOC(3 * sizeof(u16)));
    memcpy(block, indices, 3 * sizeof(u16));
    EXPECT_TRUE(GrGeosetSetIndices(handle, 3, block, 6, GR_GEOSET_ADOPT_INDICES));
    // The same address shows that the block was taken over and not copied.
    EXPECT_EQ(g->m_index.Ptr(), block);
    block = static_cast<u16*>(MEM_ALLOC(3 * sizeof(u16)));
    // Copies 1, 2, 9; the 9 exceeds the six vertices. The geoset takes this block on failure as
    // well, so the test does not free it.
    memcpy(block, bad + 1, 3 * sizeof(u16));
    EXPECT_FALSE(GrGeosetSetIndices(handle, 3, block, 6, GR_GEOSET_ADOPT_INDICES));
    // The device's id record has to go while the device exists, because it is destroyed at the end
    // of this scope and TearDown closes the geoset only later.
    GrIdDeviceFree(u32(device.GetId()));
}

TEST_F(GrGeosetTest, GroupBoundsFollowRunsOrWeights) {
    const u16 indices[] = {0, 1, 2};
    HGrGeoset handle = ThreeGroups(indices, 3);
    ASSERT_TRUE(handle);
    GrBound bounds[3];
    Ptr(handle)->CalcGroupBounds(bounds);
    for (u32 g = 0; g < 3; ++g) {
        // Group g has its vertices at x = 2g and 2g + 1, so for g = 2 the centre is 4.5 and the
        // half extent 0.5.
        EXPECT_FLOAT_EQ(bounds[g].m_center.x, 2.0f * g + 0.5f) << g;
        EXPECT_FLOAT_EQ(bounds[g].m_boxExtent.x, 0.5f) << g;
    }

    VertexBytes weighted(FVF_WEIGHTED);
    // Group 0 spans (-1, 0) to (3, 2), which centres it on (1, 1). Group 1 contains only the point
    // at x = 3, as its entries on the first vertex have zero weight.
    weighted.Weighted({-1, 0, 0}, {255, 0, 0, 0}, {0, 1, 1, 1})
        .Weighted({3, 2, 0}, {128, 127, 0, 0}, {0, 1, 2, 2})
        .Weighted({5, 0, 0}, {0, 0, 0, 0}, {2, 2, 2, 2})       // names nothing
        .Weighted({NAN, 0, 0}, {0, 0, 0, 0}, {2, 2, 2, 2});    // ignored with it
    HGrGeoset skinned = Keep(GrGeosetCreateGroups({4, FVF_WEIGHTED, weighted.Data(), 0, nullptr, 3, nullptr, 0, nullptr, 0}));
    ASSERT_TRUE(skinned);
    // The same array is reused on purpose: group 2 still has the centre 4.5 from the first geoset,
    // so the zero below must have been written by this call.
    Ptr(skinned)->CalcGroupBounds(bounds);
    EXPECT_FLOAT_EQ(bounds[0].m_center.x, 1.0f);
    EXPECT_FLOAT_EQ(bounds[0].m_center.y, 1.0f);
    EXPECT_FLOAT_EQ(bounds[1].m_center.x, 3.0f);
    EXPECT_FLOAT_EQ(bounds[1].m_boxExtent.x, 0.0f);
    // Group 2 is named by no weighted influence: cleared, with a line.
    EXPECT_EQ(bounds[2].m_sphereRadius, 0.0f);
    EXPECT_EQ(bounds[2].m_center.x, 0.0f);
    const std::string skinnedId = std::to_string(Ptr(skinned)->GetId());
    EXPECT_EQ(m_errors, std::vector<std::string>{"Geoset " + skinnedId +
                                                 ": 1 group bounds cleared, the first of group 2 for no weighted vertex"});
    m_errors.clear();

    // Positions that are not numbers, or too far for a bound, clear the group's bound.
    VertexBytes far(FVF_GROUPED);
    // 3e38 is still a finite float, but doubling it already passes the float maximum of about
    // 3.4e38. Group 0 shows that bad groups leave the good one intact.
    far.Grouped({0, 0, 0}, 0).Grouped({1, 0, 0}, 0).Grouped({NAN, 0, 0}, 1).Grouped({0, 3e38f, 0}, 2);
    HGrGeoset broken = Keep(GrGeosetCreateGroups({4, FVF_GROUPED, far.Data(), 0, nullptr, 3, nullptr, 0, nullptr, 0}));
    ASSERT_TRUE(broken);
    Ptr(broken)->CalcGroupBounds(bounds);
    EXPECT_FLOAT_EQ(bounds[0].m_center.x, 0.5f);
    EXPECT_EQ(bounds[1].m_sphereRadius, 0.0f);
    EXPECT_EQ(bounds[2].m_sphereRadius, 0.0f);
    // Two groups fail for different positions, yet they share one line that gives the number and
    // the first group.
    EXPECT_EQ(m_errors, std::vector<std::string>{"Geoset " + std::to_string(Ptr(broken)->GetId()) +
                                                 ": 2 group bounds cleared, the first of group 1 for a position out of range"});
}

TEST_F(GrGeosetTest, OutputCombinedAppendsConvertedVerticesAndRebasedIndices) {
    VertexBytes pn1(FVF_PN1);
    pn1.Pn1({0, 0, 0}, {0, 0}).Pn1({1, 0, 0}, {1, 0}).Pn1({0, 1, 0}, {0, 1});
    const u16 indices[] = {0, 1, 2};
    HGrGeoset handle = Keep(GrGeosetCreate(3, FVF_PN1, pn1.Data(), 3, indices, 0));
    ASSERT_TRUE(handle);

    void* vertices;
    u16* outIndices;
    u32 fvf;
    // Makes room for five vertices and six indices and hands back pointers for the caller to fill.
    // The flag adds a diffuse colour that the source geoset does not have.
    CIGrGeoset* combined = IGrGeosetCreateForCombine(5, 1, 6, &vertices, &fvf, &outIndices, GR_GEOSET_COMBINE_DIFFUSE);
    ASSERT_TRUE(combined);
    EXPECT_EQ(fvf, GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_DIFFUSE | GR_FVF_TEXCOORD_0);
    const u32 stride = GrFvfGetStride(fvf);  // 36: p n c uv
    EXPECT_EQ(Values(combined->m_groupVertexCount), std::vector<u32>{5});
    EXPECT_EQ(combined->m_transformSlotCount, 1u);

    GrMatrix move, tex;
    move.Identity();
    // Column 3 holds the translation, so this moves x by 10; the texture matrix below shifts v by
    // 0.5 in the same way.
    move.At(0, 3) = 10.0f;
    tex.Identity();
    tex.At(1, 3) = 0.5f;
    // Starts as if two vertices and three indices had been written already. The append then ends
    // exactly at the room for five and six, and both bases are advanced for the next geoset.
    u32 vertexBase = 2, indexBase = 3;
    Ptr(handle)->OutputCombined(vertices, fvf, outIndices, &vertexBase, &indexBase, &move, 1, tex);
    EXPECT_EQ(vertexBase, 5u);
    EXPECT_EQ(indexBase, 6u);
    // Source indices 0, 1, 2 are raised by the vertex base of 2.
    EXPECT_EQ(std::vector<u16>(outIndices + 3, outIndices + 6), std::vector<u16>({2, 3, 4}));
    const u8* third = static_cast<const u8*>(vertices) + 4 * stride;  // source vertex 2
    float p[3], uv[2];
    memcpy(p, third, 12);
    // The uv follows position 12, normal 12 and colour 4, at offset 28.
    memcpy(uv, third + 28, 8);
    EXPECT_EQ(p[0], 10.0f);
    EXPECT_EQ(p[1], 1.0f);
    EXPECT_EQ(uv[1], 1.5f);

    // Texture set 1 that the source lacks gets a constant; one it has is left alone.
    std::vector<u8> two(3 * 44, 0xAB);
    // The second uv set adds 8 bytes after the 36, giving the stride 44 with that set at offset
    // 36.
    const u32 fvf2 = fvf | (GR_FVF_TEXCOORD_0 << 1);
    IGrGeosetFillTexCoord(Ptr(handle), two.data(), fvf2, 44, Coord2f{0.25f, 0.75f}, 1);
    IGrGeosetClearTexCoord(Ptr(handle), two.data(), fvf2, 44, 0);
    // Reads the last of the three vertices, to show that the fill reached the end. Byte 28 below
    // belongs to set 0, which the source has, so it keeps its 0xAB.
    memcpy(uv, two.data() + 2 * 44 + 36, 8);
    EXPECT_EQ(uv[0], 0.25f);
    EXPECT_EQ(uv[1], 0.75f);
    EXPECT_EQ(two[28], 0xAB);
    // This geoset came back as a plain pointer without a handle, so TearDown does not cover it and
    // the test drops the reference itself.
    combined->Release();
}

}  // namespace
