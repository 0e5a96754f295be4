/*
 * Checks how GrCombiner gives each geoset group one combined matrix slot, blends the world
 * transforms a group reads into it, and derives submodel bounds and z flags from the result. The
 * tests describe small geosets as GroupShape, then call Build, SetWorldTransform and Update in
 * that order, since Build lays out the slots that transforms are stored in. Several compare the
 * instruction words themselves, so a change of slot numbering or section order fails here even if
 * the matrices stay right.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Engine/Gr/GrCombiner.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrSubmodel.h"
#include "Engine/Gr/tests/GrTestBytes.h"
#include "Engine/Gr/tests/GrTestGroups.h"

using grtest::FVF_GROUPED;
using grtest::Translation;

namespace {

constexpr u32 END = 0xFFFFFFFFu;

// One vertex per group at the given points: group g's bound is the point g.
struct GroupShape {
    // The counts cut transforms into consecutive runs: {2, 1, 3} over {0, 1, 1, 2, 3, 4} gives {0,
    // 1}, {1} and {2, 3, 4}. Entries past the sum of the counts belong to no group.
    std::vector<u32> counts;      // transforms per group
    std::vector<u32> transforms;  // their world transform indices
    std::vector<Coord3f> points;  // one per group
};

CIGrGeoset* MakeGeoset(const GroupShape& shape) {
    // A vertex takes 16 bytes: a 12-byte position, then the group index as a 32-bit word.
    std::vector<u8> bytes(16 * shape.points.size());
    for (u32 g = 0; g < shape.points.size(); ++g) {
        memcpy(&bytes[16 * g], &shape.points[g], 12);
        memcpy(&bytes[16 * g + 12], &g, 4);
    }
    GrGeosetSource source{u32(shape.points.size()), FVF_GROUPED, bytes.data(), 0, nullptr,
                          u32(shape.counts.size()),   shape.counts.data(), u32(shape.transforms.size()),
                          shape.transforms.data(),    0};
    return IGrGeosetCreateGroups(source);
}

std::vector<u32> Values(const TFArray<u32>& array) { return {array.Ptr(), array.Ptr() + array.Count()}; }

class GrCombinerTest : public testing::Test {
protected:
    void SetUp() override { GrGeosetStartup(); }
    void TearDown() override {
        // A test that releases a submodel itself must also remove it from m_submodels, or this
        // loop releases it twice.
        for (GrSubmodel& s : m_submodels) {
            if (s.geoset)
                s.geoset->Release();
            if (s.dynaset)
                s.dynaset->Release();
        }
    }
    // A submodel drawing the geoset; the test holds the one reference.
    void AddGeoset(const GroupShape& shape) {
        // Both geoset fields point at one object with one reference, so TearDown releases geoset
        // alone. A failed assertion leaves just this helper: nothing is pushed and the calling
        // test runs on.
        GrSubmodel s{};
        s.geoset = s.sourceGeoset = MakeGeoset(shape);
        ASSERT_NE(s.geoset, nullptr);
        m_submodels.push_back(s);
    }
    bool Build() { return m_combiner.Build(u32(m_submodels.size()), m_submodels.data()); }
    void Update() { m_combiner.Update(u32(m_submodels.size()), m_submodels.data(), 0x42); }

    LogErrors m_log;
    std::vector<std::string>& m_errors = LogErrors::Lines();
    std::vector<GrSubmodel> m_submodels;
    GrCombiner m_combiner;
};

TEST_F(GrCombinerTest, ParksSharedTransformsAndEmitsTheFourSectionProgram) {
    // Groups: 0 reads {0, 1}, 1 reads {1}, 2 reads {2, 3, 4}.
    AddGeoset({{2, 1, 3}, {0, 1, 1, 2, 3, 4}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}});
    ASSERT_TRUE(Build());
    // The three groups take slots 0 to 2, the two remaining transforms slots 3 and 4. Worlds 0, 1
    // and 2 each sit in the slot of a group that reads them.
    EXPECT_EQ(m_combiner.m_combinedTransform.Count(), 5u);
    EXPECT_EQ(Values(m_combiner.m_worldToCombined), (std::vector<u32>{0, 1, 2, 4, 3}));
    // END closes each section. The second holds destination 2 with sources 2, 4 and 3, the third
    // destination 0 with sources 0 and 1. Group 1 needs no instruction because world 1 already
    // lies in slot 1.
    EXPECT_EQ(Values(m_combiner.m_instruction), (std::vector<u32>{END, 2, 2, 4, 3, END, 0, 0, 1, END, END}));
    EXPECT_EQ(Values(m_combiner.m_submodelOffset), (std::vector<u32>{0, 3}));
    EXPECT_TRUE(m_combiner.NeedsUpdate());

    // Each group is the mean of its transforms.
    for (u32 w = 0; w < 5; ++w)
        ASSERT_TRUE(m_combiner.SetWorldTransform(w, Translation(float(w), 0, 0), 0));
    Update();
    const GrMatrix* slot = m_combiner.m_combinedTransform.Ptr();
    // (0 + 1) / 2 = 0.5, world 1 alone gives 1, and (2 + 3 + 4) / 3 = 3.
    EXPECT_FLOAT_EQ(slot[0].At(0, 3), 0.5f);
    EXPECT_FLOAT_EQ(slot[1].At(0, 3), 1.0f);
    EXPECT_FLOAT_EQ(slot[2].At(0, 3), 3.0f);
    EXPECT_FALSE(m_combiner.NeedsUpdate());
}

TEST_F(GrCombinerTest, ASingleGroupIsPlacedDirectlyAndItsTranslationMovesTheBound) {
    AddGeoset({{1}, {0}, {{1, 2, 3}}});
    ASSERT_TRUE(Build());
    EXPECT_EQ(m_combiner.m_combinedTransform.Count(), 1u);
    // The only transform already lies in its group's slot, so all four sections are empty.
    EXPECT_EQ(Values(m_combiner.m_instruction), (std::vector<u32>{END, END, END, END}));

    ASSERT_TRUE(m_combiner.SetWorldTransform(0, Translation(10, 0, -20), 0));
    Update();
    const GrBound& b = m_submodels[0].bound;
    EXPECT_FLOAT_EQ(b.m_center.x, 11.0f);
    EXPECT_FLOAT_EQ(b.m_center.y, 2.0f);
    EXPECT_FLOAT_EQ(b.m_center.z, -17.0f);
    // Wholly below z = 0.
    EXPECT_EQ(m_submodels[0].flags & GrSubmodel::INTERNAL_FLAG_MASK, GrSubmodel::FLAG_Z_BELOW);
}

TEST_F(GrCombinerTest, TwoSingleGroupsOnOneTransformCopyFromTheHigherSlot) {
    AddGeoset({{1, 1}, {0, 0}, {{0, 0, 0}, {1, 0, 0}}});
    ASSERT_TRUE(Build());
    EXPECT_EQ(m_combiner.m_combinedTransform.Count(), 2u);
    // World 0 is stored in slot 1, and the last section copies it: destination 0, source 1.
    EXPECT_EQ(Values(m_combiner.m_worldToCombined), (std::vector<u32>{1}));
    EXPECT_EQ(Values(m_combiner.m_instruction), (std::vector<u32>{END, END, END, 0, 1, END}));
    ASSERT_TRUE(m_combiner.SetWorldTransform(0, Translation(0, 5, 0), 0));
    Update();
    EXPECT_FLOAT_EQ(m_combiner.m_combinedTransform[0].At(1, 3), 5.0f);
}

TEST_F(GrCombinerTest, AnUnreadTransformGetsAnExtraSlot) {
    AddGeoset({{1}, {0, 2}, {{0, 0, 0}}});  // transform 2 is listed, no group reads it
    ASSERT_TRUE(Build());
    // The count is the highest listed index plus one, so the unlisted world 1 is included. Worlds
    // 2 and 1 get the spare slots 1 and 2.
    EXPECT_EQ(m_combiner.GetWorldTransformCount(), 3u);
    EXPECT_EQ(Values(m_combiner.m_worldToCombined), (std::vector<u32>{0, 2, 1}));
}

TEST_F(GrCombinerTest, ABoundOnTheZPlaneIsBelowOnly) {
    AddGeoset({{1}, {0}, {{4, 4, 0}}});
    ASSERT_TRUE(Build());
    Update();
    EXPECT_EQ(m_submodels[0].flags & GrSubmodel::INTERNAL_FLAG_MASK, GrSubmodel::FLAG_Z_BELOW);
    // Caller bits and the visible bit survive the update.
    m_submodels[0].flags = GrSubmodel::FLAG_VISIBLE | GrSubmodel::FLAG_Z_ABOVE | 5;
    ASSERT_TRUE(m_combiner.SetWorldTransform(0, Translation(0, 0, 1), 0));
    Update();
    EXPECT_EQ(m_submodels[0].flags, GrSubmodel::FLAG_VISIBLE | GrSubmodel::FLAG_Z_ABOVE | 5);
}

TEST_F(GrCombinerTest, RotationBoundsComeFromTheTransformedSphere) {
    AddGeoset({{1}, {0}, {{1, 0, 0}}});
    ASSERT_TRUE(Build());
    GrMatrix m;
    // A quarter turn about z and scale 2: x goes to 2 y.
    m.FromRows({0, -2, 0, 0}, {2, 0, 0, 0}, {0, 0, 2, 0});
    // The rows give x' = -2y and y' = 2x, so the point (1, 0, 0) lands on (0, 2, 0).
    ASSERT_TRUE(m_combiner.SetWorldTransform(0, m, 0));
    Update();
    EXPECT_NEAR(m_submodels[0].bound.m_center.x, 0.0f, 1e-5f);
    EXPECT_NEAR(m_submodels[0].bound.m_center.y, 2.0f, 1e-5f);
}

TEST_F(GrCombinerTest, SettingOneTransformOfABlendedModelMatchesSettingAll) {
    AddGeoset({{2, 1, 3}, {0, 1, 1, 2, 3, 4}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}});
    ASSERT_TRUE(Build());
    // Copied after Build and before any transform is set, so both combiners start from the same
    // program. The submodel copies receive their own bounds and flags but hold no reference to the
    // geoset.
    GrCombiner all = m_combiner;
    std::vector<GrSubmodel> allSubmodels = m_submodels;

    for (u32 w = 0; w < 5; ++w)
        ASSERT_TRUE(m_combiner.SetWorldTransform(w, Translation(float(w), 0, 0), 0));
    Update();
    // Slot 2 is both a source and the destination of its blend. The update has to start from the
    // stored world 2, giving (2 + 30 + 4) / 3 = 12; starting from the earlier mean of 3 would give
    // 37 / 3.
    ASSERT_TRUE(m_combiner.SetWorldTransform(3, Translation(30, 0, 0), 0));
    Update();

    for (u32 w = 0; w < 5; ++w)
        ASSERT_TRUE(all.SetWorldTransform(w, Translation(w == 3 ? 30.0f : float(w), 0, 0), 0));
    all.Update(1, allSubmodels.data(), 0);

    for (u32 c = 0; c < 5; ++c)
        EXPECT_EQ(memcmp(&m_combiner.m_combinedTransform[c], &all.m_combinedTransform[c], sizeof(GrMatrix)), 0)
            << "slot " << c;
    // What was set reads back, not the group mean that shares its slot.
    EXPECT_FLOAT_EQ(m_combiner.GetWorldTransform(2)->At(0, 3), 2.0f);
}

TEST_F(GrCombinerTest, BadWorldTransformsAreRefusedAndOnlyTheFirstEightLogged) {
    AddGeoset({{1}, {0}, {{0, 0, 0}}});
    ASSERT_TRUE(Build());
    // Accepted, while a magnitude of 10000000 is refused below; both numbers are exact as floats.
    EXPECT_TRUE(m_combiner.SetWorldTransform(0, Translation(9999999.0f, 0, 0), 0));
    EXPECT_FALSE(m_combiner.SetWorldTransform(1, Translation(0, 0, 0), 0));  // no such slot

    GrMatrix sheared = Translation(0, 0, 0);
    // The elements are left alone, so the flag by itself has to cause the refusal.
    sheared.m_flags = GR_MATRIX_SHEAR;
    GrMatrix infinite = Translation(0, 0, 0);
    infinite.At(1, 1) = INFINITY;
    const GrMatrix bad[] = {Translation(0, -10000000.0f, 0), sheared, infinite};
    m_errors.clear();
    for (u32 i = 0; i < 9; ++i)
        EXPECT_FALSE(m_combiner.SetWorldTransform(0, bad[i % 3], 0x42));
    // Eight of the nine refusals are logged with four lines each: one with index, model and scale,
    // then three rows. Entry 3 is the z row of the first bad matrix.
    ASSERT_EQ(m_errors.size(), 8u * 4);
    EXPECT_EQ(m_errors[0], "Bad transform (index 0) set on model 0x42. (1.000000, 1.000000, 1.000000)");
    EXPECT_EQ(m_errors[3], "(0.000000, 0.000000, 1.000000, 0.000000)");
    EXPECT_FLOAT_EQ(m_combiner.GetWorldTransform(0)->At(0, 3), 9999999.0f);
}

TEST_F(GrCombinerTest, GeometryBeyondTheLimitsIsRefused) {
    // The limit used as an index is one past the last allowed world transform.
    AddGeoset({{1}, {GR_COMBINER_MAX_WORLD_TRANSFORMS}, {{0, 0, 0}}});
    EXPECT_FALSE(Build());
    EXPECT_EQ(m_combiner.GetWorldTransformCount(), 0u);
    // Released and removed by hand, so that the next geoset becomes submodel 0, the number
    // expected in the message.
    m_submodels.back().geoset->Release();
    m_submodels.clear();
    AddGeoset({{5}, {0, 1, 2, 3, 4}, {{0, 0, 0}}});
    EXPECT_FALSE(Build());
    EXPECT_EQ(m_errors.back(), "GrCombiner: group 0 of submodel 0 reads 5 transforms (1 to 4)");
}

TEST_F(GrCombinerTest, AnUpdateRefreshesDynasetBounds) {
    GrSubmodel s{};
    auto* dynaset = new CIGrAppDynaset(GR_FVF_POSITION, 1);
    dynaset->AddRef();
    s.dynaset = dynaset;
    m_submodels.push_back(s);
    ASSERT_TRUE(Build());
    EXPECT_EQ(m_combiner.GetWorldTransformCount(), 2u);
    Update();
    EXPECT_TRUE(m_combiner.NeedsUpdate());  // the dynaset may move without telling the model
    dynaset->SetBound({4, 4, 4}, {6, 6, 6});
    Update();
    // The centre is (4 + 6) / 2 = 5, and m_boxExtent is half the side, (6 - 4) / 2 = 1.
    EXPECT_FLOAT_EQ(m_submodels[0].bound.m_center.x, 5.0f);
    EXPECT_FLOAT_EQ(m_submodels[0].bound.m_boxExtent.z, 1.0f);
}

TEST_F(GrCombinerTest, ReportInvalidListsTheWordsAroundTheFailingOne) {
    AddGeoset({{2, 1, 3}, {0, 1, 1, 2, 3, 4}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}});
    ASSERT_TRUE(Build());
    m_combiner.m_instruction[1] = 99;
    m_combiner.ReportInvalid(1, m_submodels.data(), 1, 0x42);
    ASSERT_EQ(m_errors.size(), 2u);
    EXPECT_EQ(m_errors[0], "GrCombiner: Invalid combine instruction at 1 of 11 for model 0x42");
    // The list starts at the failing word and covers instruction words 1 to 8. It shows 99 as
    // 0x63, so the logging happens before the rebuild that restores the 2.
    EXPECT_EQ(m_errors[1], "GrCombiner: Instructions: 00000063 00000002 00000004 00000003 ffffffff 00000000 "
                           "00000000 00000001 ");
    EXPECT_EQ(m_combiner.m_instruction[1], 2u);  // rebuilt
}

}  // namespace
