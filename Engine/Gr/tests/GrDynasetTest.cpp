/*
 * Tests dynasets, which hold vertices and 16-bit indices for the back end to draw. A caller fills
 * them between a lock and an unlock, or replaces them with the copying calls; the vertex unlock
 * also sets the bound from the corners it is given. The back end knows a dynaset only by its id
 * and reads it through a table of callbacks, which the last test calls directly. Results are
 * checked in the objects' own fields and in the logged error lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrFrustum.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrMatrix.h"
#include "Engine/Gr/tests/GrTestBytes.h"

namespace {

constexpr u32 FVF_PC = GR_FVF_POSITION | GR_FVF_DIFFUSE;  // 16 bytes

// Create remembers the handles it gets, and TearDown closes them, so a test may stop at a failed
// assert without leaking. A refused creation gives null and is not kept.
class GrDynasetTest : public testing::Test {
protected:
    void SetUp() override { GrDynasetStartup(); }
    void TearDown() override {
        for (HGrDynaset handle : m_handles)
            HandleClose(handle);
    }
    HGrDynaset Create(u32 fvf, u32 transform) {
        HGrDynaset handle = GrDynasetCreate(fvf, transform);
        if (handle)
            m_handles.push_back(handle);
        return handle;
    }
    static CIGrAppDynaset* Ptr(HGrDynaset handle) { return IGrDynasetFromHandle(handle); }

    LogErrors m_log;
    // A reference to the list that LogErrors fills, not a copy, so a test always sees the current
    // lines and can empty them halfway.
    std::vector<std::string>& m_errors = LogErrors::Lines();
    std::vector<HGrDynaset> m_handles;
};

TEST_F(GrDynasetTest, ANewDynasetIsOneEmptyGroupOnItsTransform) {
    HGrDynaset handle = Create(FVF_PC, 3);
    ASSERT_TRUE(handle);
    CIGrAppDynaset* d = Ptr(handle);
    // The slot count is the highest transform index plus one: index 3 needs the slots 0 to 3.
    EXPECT_EQ(d->m_transformSlotCount, 4u);
    const u32* counts;
    const u32* transforms;
    d->GetGroupTransforms(&counts, &transforms);
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(transforms[0], 3u);
    EXPECT_EQ(d->m_stride, 16u);
    EXPECT_EQ(d->GetFlags(), 0u);

    // Locking no vertices still answers an address, and output then copies nothing.
    void* block = GrDynasetLockVertices(handle, 0);
    // Null is how a lock reports a refusal, so an empty lock must answer something else.
    EXPECT_NE(block, nullptr);
    EXPECT_TRUE(GrDynasetUnlockVertices(handle, {0, 0, 0}, {0, 0, 0}));
    EXPECT_EQ(d->GetVertexCount(), 0u);
    u8 dest[4] = {1, 2, 3, 4};
    // The 7 has to be overwritten: with no vertices to copy the call still reports 0, meaning the
    // vertices were not transformed. The bytes in dest stay as they were.
    i32 transformed = 7;
    d->OutputVertices(0, dest, FVF_PC, 0, nullptr, nullptr, nullptr, &transformed, 0);
    EXPECT_EQ(std::vector<u8>(dest, dest + 4), std::vector<u8>({1, 2, 3, 4}));
    EXPECT_EQ(transformed, 0);
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(GrDynasetTest, UnlockSetsTheBoundOrClearsItForFarOrBrokenCorners) {
    HGrDynaset handle = Create(FVF_PC, 0);
    CIGrAppDynaset* d = Ptr(handle);
    struct Case {
        Coord3f min, max;
        Coord3f center, extent;
    };
    // The center is half the sum of the corners and the extent half their difference: z from -3 to
    // 5 gives center 1 and extent 4. A coordinate of 1000000 is still accepted and 1000001 is not.
    // One corner that is too far, NaN or infinite empties the whole bound, not just its own axis.
    const Case cases[] = {
        {{-1, -2, -3}, {1, 2, 5}, {0, 0, 1}, {1, 2, 4}},
        {{-2000000, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {{0, 0, 0}, {0, 1000001, 0}, {0, 0, 0}, {0, 0, 0}},
        {{0, 0, 0}, {0, 1000000, 0}, {0, 500000, 0}, {0, 500000, 0}},
        {{NAN, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
        {{0, 0, 0}, {1, 1, INFINITY}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Filled with other values and flags first, so the checks fail if the unlock leaves any of
        // them in place.
        d->m_bound.Set({9, 9, 9}, {1, 1, 1}, 2);
        d->m_bound.m_flags = 7;
        ASSERT_TRUE(GrDynasetLockVertices(handle, 1));
        ASSERT_TRUE(GrDynasetUnlockVertices(handle, c.min, c.max));
        const GrBound& b = d->m_bound;
        EXPECT_EQ(b.m_flags, 0u);
        EXPECT_EQ(b.m_center.x, c.center.x);
        EXPECT_EQ(b.m_center.y, c.center.y);
        EXPECT_EQ(b.m_center.z, c.center.z);
        EXPECT_EQ(b.m_boxExtent.x, c.extent.x);
        EXPECT_EQ(b.m_boxExtent.y, c.extent.y);
        EXPECT_EQ(b.m_boxExtent.z, c.extent.z);
        // The radius must be zero exactly when the box is; a radius left from before would give an
        // emptied bound a size.
        EXPECT_EQ(b.m_sphereRadius == 0.0f, c.extent.x + c.extent.y + c.extent.z == 0.0f);
    }
    ASSERT_TRUE(GrDynasetLockVertices(handle, 1));
    ASSERT_TRUE(GrDynasetUnlockVertices(handle, {0, 0, 0}, {0, 1000000, 0}));
    GrBound bounds[2] = {};
    // A mark in the second entry shows that GetGroupBounds writes as many bounds as there are
    // groups and not one more.
    bounds[1].m_center.x = 42.0f;
    d->GetGroupBounds(bounds);
    EXPECT_EQ(bounds[0].m_center.y, 500000.0f);
    EXPECT_EQ(bounds[1].m_center.x, 42.0f) << "one group, one bound";
}

TEST_F(GrDynasetTest, LockMisuseIsRefusedWithAnErrorLine) {
    HGrDynaset handle = Create(FVF_PC, 0);
    CIGrAppDynaset* d = Ptr(handle);
    const i32 id = d->GetId();
    const std::string prefix = "Dynaset " + std::to_string(id) + ": ";
    const u16 indices[] = {0, 1, 2};

    EXPECT_FALSE(GrDynasetUnlockVertices(handle, {0, 0, 0}, {0, 0, 0}));
    EXPECT_FALSE(GrDynasetUnlockIndices(handle));
    void* vertices = GrDynasetLockVertices(handle, 3);
    ASSERT_TRUE(vertices);
    EXPECT_EQ(GrDynasetLockVertices(handle, 3), nullptr);
    EXPECT_FALSE(GrDynasetSetVertices(handle, 1, vertices, {0, 0, 0}, {0, 0, 0}));
    ASSERT_TRUE(GrDynasetLockIndices(handle, 3));
    EXPECT_EQ(GrDynasetLockIndices(handle, 3), nullptr);
    EXPECT_FALSE(GrDynasetSetIndices(handle, 3, indices));
    // 536870912 x 12 is 6442450944 bytes, which in 32 bits would wrap to 2147483648. The size has
    // to be refused before it can wrap. The dynaset made here gets the next id, which is why the
    // last message names id + 1.
    EXPECT_EQ(GrDynasetLockVertices(Create(GR_FVF_POSITION, 0), 0x20000000), nullptr);
    EXPECT_EQ(m_errors, std::vector<std::string>({
                            prefix + "vertices unlocked when not locked",
                            prefix + "indices unlocked when not locked",
                            prefix + "vertices locked twice",
                            prefix + "vertices set while locked",
                            prefix + "indices locked twice",
                            prefix + "indices set while locked",
                            "Dynaset " + std::to_string(id + 1) + " cannot hold 536870912 vertices of 12 bytes",
                        }));
    // The refusals left both locks as they were.
    EXPECT_TRUE(d->m_verticesLocked);
    EXPECT_TRUE(d->m_indicesLocked);
    EXPECT_TRUE(GrDynasetUnlockIndices(handle));

    m_errors.clear();
    // Index plus one would wrap to 0 slots for this value, so creation refuses it. GrDynasetCreate
    // is called directly, as there is no handle to keep.
    EXPECT_EQ(GrDynasetCreate(FVF_PC, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(m_errors, std::vector<std::string>({"Dynaset transform 4294967295 is out of range"}));
}

// The stride gives 8 bytes to every texture set up to the highest, also to sets the format
// skips.
TEST_F(GrDynasetTest, StrideCountsEveryTextureSetUpToTheHighest) {
    // Texture set 1 alone still gives 12 + 2 x 8 = 28 bytes, because set 0 keeps its place. With a
    // normal and sets 0 and 3 it is 12 + 12 + 4 x 8 = 56.
    struct Case {
        u32 fvf;
        u32 stride;
    } cases[] = {
        {GR_FVF_POSITION | GR_FVF_TEXCOORD_0, 12 + 8},
        {GR_FVF_POSITION | (GR_FVF_TEXCOORD_0 << 1), 12 + 2 * 8},
        {GR_FVF_POSITION | (GR_FVF_TEXCOORD_0 << 2), 12 + 3 * 8},
        {GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORD_0 | (GR_FVF_TEXCOORD_0 << 3), 12 + 12 + 4 * 8},
        {GR_FVF_POSITION | GR_FVF_DIFFUSE, 16},
    };
    for (const Case& c : cases) {
        HGrDynaset handle = Create(c.fvf, 0);
        ASSERT_TRUE(handle) << std::hex << c.fvf;
        EXPECT_EQ(Ptr(handle)->m_stride, c.stride) << std::hex << c.fvf;
        void* block = GrDynasetLockVertices(handle, 3);
        ASSERT_NE(block, nullptr);
        // m_vertex counts bytes, not vertices: three vertices at a stride of 28 make 84.
        EXPECT_EQ(Ptr(handle)->m_vertex.Count(), 3 * c.stride);
        EXPECT_TRUE(GrDynasetUnlockVertices(handle, {0, 0, 0}, {1, 1, 1}));
    }
    EXPECT_TRUE(m_errors.empty());
}

// The constructor for several groups fills the group transform counts and the transform
// list as a geoset does, with a zero box for its bound.
TEST_F(GrDynasetTest, GroupConstructorFillsTransformsAsAGeosetDoes) {
    // The least that makes the abstract base usable; only its inherited constructor is under test,
    // so the overrides answer fixed values or do nothing.
    struct Groups : CIGrDynaset {
        using CIGrDynaset::CIGrDynaset;
        u32 GetVertexFvf() const override { return GR_FVF_POSITION; }
        void OutputVertices(u32, void*, u32, u32, u16*, const GrMatrix*, const GrMatrix*, i32*, u32) override {}
        u32 GetVertexCount() const override { return 0; }
    };
    const u32 counts[2] = {1, 2};
    const u32 list[3] = {4, 0, 2};
    // The list is flat: counts of 1 and 2 over {4, 0, 2} give the first group transform 4 and the
    // second 0 and 2. Without counts each group gets one transform, and entries the list doesn't
    // supply become 0, so two groups over {4} end as {4, 0}. Zero groups are raised to one. The
    // slots are again the highest index plus one, here 4 + 1 = 5.
    struct Case {
        const char* what;
        u32 groupCount;
        const u32* groupTransformCounts;
        u32 transformCount;
        const u32* transforms;
        std::vector<u32> wantCounts, wantList;
        u32 slots;
    } cases[] = {
        {"two groups over three transforms", 2, counts, 3, list, {1, 2}, {4, 0, 2}, 5},
        {"no group is one", 0, nullptr, 0, nullptr, {1}, {0}, 1},
        {"no lists: one transform each, all 0", 3, nullptr, 0, nullptr, {1, 1, 1}, {0, 0, 0}, 1},
        {"a list shorter than the groups", 2, nullptr, 1, list, {1, 1}, {4, 0}, 5},
    };
    for (const Case& c : cases) {
        Groups d(c.groupCount, c.groupTransformCounts, c.transformCount, c.transforms);
        EXPECT_EQ(d.m_groupCount, c.wantCounts.size()) << c.what;
        const u32* gotCounts;
        const u32* gotList;
        d.GetGroupTransforms(&gotCounts, &gotList);
        EXPECT_EQ(std::vector<u32>(gotCounts, gotCounts + d.m_groupTransformCount.Count()), c.wantCounts) << c.what;
        EXPECT_EQ(std::vector<u32>(gotList, gotList + d.m_transform.Count()), c.wantList) << c.what;
        EXPECT_EQ(d.m_transformSlotCount, c.slots) << c.what;
        GrBound zero;
        // memcmp compares every byte, flags included, so they are set by hand before the box is
        // built.
        zero.m_flags = 0;
        zero.Clear();
        zero.SetBox({0, 0, 0}, {0, 0, 0});
        EXPECT_EQ(std::memcmp(&d.m_bound, &zero, sizeof(GrBound)), 0) << c.what;
    }
}

TEST_F(GrDynasetTest, TheCopyingFormsReplaceVerticesAndIndices) {
    HGrDynaset handle = Create(FVF_PC, 0);
    CIGrAppDynaset* d = Ptr(handle);
    u8 vertices[2 * 16];
    for (u32 i = 0; i < sizeof(vertices); ++i)
        vertices[i] = u8(i);
    const u16 indices[] = {1, 0, 1};
    // The corners given here also set the bound, as an unlock would: (0 + 2) / 2 puts its center
    // at 1.
    ASSERT_TRUE(GrDynasetSetVertices(handle, 2, vertices, {0, 0, 0}, {2, 2, 2}));
    ASSERT_TRUE(GrDynasetSetIndices(handle, 3, indices));
    EXPECT_EQ(d->GetVertexCount(), 2u);
    EXPECT_EQ(d->GetIndexCount(), 3u);
    EXPECT_EQ(memcmp(d->m_vertex.Ptr(), vertices, sizeof(vertices)), 0);
    EXPECT_EQ(d->m_bound.m_center.x, 1.0f);
    ASSERT_TRUE(GrDynasetSetIndices(handle, 0, nullptr));
    EXPECT_EQ(d->GetIndexCount(), 0u);
    // Setting no indices gives the storage back as well; emptying the array but keeping its memory
    // would leave Alloc above 0.
    EXPECT_EQ(d->m_index.Alloc(), 0u);
}

// A dynaset kind that records what the back end's call hands it.
class RecordingDynaset : public CIGrDynaset {
public:
    RecordingDynaset() : CIGrDynaset(0) {}
    u32 GetVertexFvf() const override { return GR_FVF_POSITION; }
    // Keeps the pointers and numbers without touching the buffers, so the test may pass null for
    // them. It reports 1 where the lockable dynasets report 0, which tells the two apart in the
    // caller's variable.
    void OutputVertices(u32 vertexCount, void*, u32, u32, u16*, const GrMatrix* combinedTransform,
                        const GrMatrix* viewMatrix, i32* groupTransformed, u32 itemWord) override {
        m_vertexCount = vertexCount;
        m_combined = combinedTransform;
        m_view = viewMatrix;
        m_itemWord = itemWord;
        *groupTransformed = 1;
    }
    u32 GetVertexCount() const override { return 5; }

    u32 m_vertexCount = 0;
    const GrMatrix* m_combined = nullptr;
    const GrMatrix* m_view = nullptr;
    u32 m_itemWord = 0;
};

TEST_F(GrDynasetTest, TheBackEndReadsAndFillsThroughTheCallbacks) {
    HGrDynaset handle = Create(FVF_PC, 0);
    // The compare further down reads through this pointer after the unlock. That holds only while
    // nothing locks or sets the vertices again, as either could move the block.
    auto* vertices = static_cast<u8*>(GrDynasetLockVertices(handle, 3));
    for (u32 i = 0; i < 3 * 16; ++i)
        vertices[i] = u8(i * 3);
    ASSERT_TRUE(GrDynasetUnlockVertices(handle, {0, 0, 0}, {1, 1, 1}));
    u16* indices = GrDynasetLockIndices(handle, 3);
    indices[0] = 2;
    indices[1] = 1;
    indices[2] = 0;
    ASSERT_TRUE(GrDynasetUnlockIndices(handle));

    auto* frustum = new CIGrFrustum;
    // The test holds its own reference and gives it up at the end with Release. The callbacks get
    // just the id and look the frustum up, so it must stay alive across them.
    frustum->AddRef();
    frustum->m_view.Identity();
    const GrDdiCallbacks& table = IGrDeviceCallbacks();
    const i32 id = Ptr(handle)->GetId();
    EXPECT_EQ(table.DdiDynasetGetFvf(id), FVF_PC);
    EXPECT_EQ(table.DdiDynasetGetVertexCount(id), 3u);
    EXPECT_EQ(table.DdiDynasetGetIndexCount(id), 3u);
    std::vector<u8> destVertices(3 * 16);
    std::vector<u16> destIndices(3);
    // A mark again: 9 has to become 0, since these vertices are copied as they are even though a
    // combined matrix is handed in.
    i32 transformed = 9;
    GrMatrix combined;
    combined.Identity();
    table.DdiDynasetOutputVertices(3, destVertices.data(), FVF_PC, 3, destIndices.data(), id, frustum->GetId(),
                                   &combined, &transformed, 0);
    EXPECT_EQ(memcmp(destVertices.data(), vertices, 3 * 16), 0);
    EXPECT_EQ(destIndices, std::vector<u16>({2, 1, 0}));
    EXPECT_EQ(transformed, 0);

    // Other kinds get the frustum's view and the item word passed through.
    auto* kind = new RecordingDynaset;
    kind->AddRef();
    // RecordingDynaset doesn't override the index count, so the base class's answer of 0 comes
    // through, while its own vertex count of 5 does too.
    EXPECT_EQ(table.DdiDynasetGetIndexCount(kind->GetId()), 0u);
    EXPECT_EQ(table.DdiDynasetGetVertexCount(kind->GetId()), 5u);
    table.DdiDynasetOutputVertices(5, nullptr, GR_FVF_POSITION, 0, nullptr, kind->GetId(), frustum->GetId(),
                                   &combined, &transformed, 0xBEEF);
    EXPECT_EQ(kind->m_vertexCount, 5u);
    EXPECT_EQ(kind->m_combined, &combined);
    // The caller passed the frustum's id, yet the dynaset sees the address of that frustum's own
    // view matrix: the callback turns the one into the other. The combined matrix and the item
    // word arrive unchanged.
    EXPECT_EQ(kind->m_view, frustum->GetViewMatrix());
    EXPECT_EQ(kind->m_itemWord, 0xBEEFu);
    EXPECT_EQ(transformed, 1);
    kind->Release();
    frustum->Release();
}

}  // namespace
