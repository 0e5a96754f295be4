/*
 * Checks a scene's bookkeeping: which models it hands back and in what order, how area and link
 * slots are freed and reused, which area holds a point, and which bounds a tree query finds. Each
 * test starts with a fresh scene from the fixture, reached both by handle, for the public calls,
 * and by object pointer, to look inside its arrays. Bad input is judged in two ways: refusals
 * leave a line in s_errors, which set-up empties, while an index naming no area must assert. Area
 * 0 exists from creation, so added areas count from 1 but links from 0.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/TestMain/TestErrorLog.h"
#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/GrScene.h"

namespace {

// Adds nothing to the base, since linking and collecting need no more; tests keep these on the
// stack, and the scene only links them.
struct TestModel : CIGrModelBase {};

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

GrSceneBox Box(float x0, float y0, float z0, float x1, float y1, float z1) { return {{x0, y0, z0}, {x1, y1, z1}}; }

// Builds a cube reaching extent from the centre along each axis. The sphere encloses its corners,
// so the radius is extent times the square root of 3: an extent of 10 gives about 17.32. The
// nonzero m_flags marks the bound as set up; with 0 a query refuses it.
GrBound Bound(const Coord3f& center, float extent) {
    GrBound b{};
    b.m_flags = 1;
    b.m_center = center;
    b.m_boxExtent = {extent, extent, extent};
    b.m_sphereRadius = extent * 1.7320508f;
    return b;
}

class GrSceneTest : public testing::Test {
protected:
    void SetUp() override {
        s_errors.clear();
        LogAddCallback(CaptureLog);
        m_handle = GrSceneCreate();
        m_scene = IGrSceneGet(m_handle);
    }
    void TearDown() override {
        HandleClose(m_handle);
        LogRemoveCallback(CaptureLog);
    }

    std::vector<CIGrModelBase*> Collect() const {
        TFArray<CIGrModelBase*> models;
        m_scene->CollectModels(&models);
        return std::vector<CIGrModelBase*>(models.Ptr(), models.Ptr() + models.Count());
    }
    int AddArea(const GrSceneBox& box) { return GrSceneAddArea(m_handle, 1, &box); }

    HGrScene m_handle = nullptr;
    // Borrowed from m_handle without a reference of its own, so it must not be used after TearDown
    // closes the handle.
    CIGrScene* m_scene = nullptr;
};

TEST_F(GrSceneTest, ModelsComeBackByAreaThenLinkOrder) {
    EXPECT_EQ(m_scene->m_areas.Count(), 1u);
    // Still 1 after IGrSceneGet in SetUp, so the single HandleClose in TearDown balances the
    // creation.
    EXPECT_EQ(HandleGetRefCount(m_handle), 1);

    TestModel a, b, c, d;
    IGrSceneLinkModel(m_scene, &a);
    IGrSceneLinkModel(m_scene, &b);
    IGrSceneLinkModel(m_scene, &c);
    EXPECT_EQ(Collect(), (std::vector<CIGrModelBase*>{&a, &b, &c}));

    // A model in a later area follows area 0's; re-linking moves a model to the end.
    ASSERT_EQ(AddArea(Box(0, 0, 0, 1, 1, 1)), 1);
    // Linked straight into the area's list, because IGrSceneLinkModel puts models in area 0.
    m_scene->m_areas[1]->m_models.Link(&d);
    IGrSceneLinkModel(m_scene, &a);
    EXPECT_EQ(Collect(), (std::vector<CIGrModelBase*>{&b, &c, &a, &d}));

    // Leaving the scene, or being destroyed, takes a model out.
    b.m_sceneLink.Unlink();
    {
        // The inner scope destroys e while the scene is still alive; until then the four are c, a,
        // d and e.
        TestModel e;
        IGrSceneLinkModel(m_scene, &e);
        EXPECT_EQ(Collect().size(), 4u);
    }
    EXPECT_EQ(Collect(), (std::vector<CIGrModelBase*>{&c, &a, &d}));

    // Removing an area unlinks its models.
    EXPECT_TRUE(GrSceneRemoveArea(m_handle, 1));
    EXPECT_FALSE(d.m_sceneLink.IsLinked());
    EXPECT_EQ(Collect(), (std::vector<CIGrModelBase*>{&c, &a}));
}

TEST_F(GrSceneTest, RemovedAreasAndLinksLeaveSlotsThatAreReused) {
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(AddArea(Box(float(i) * 10, 0, 0, float(i) * 10 + 5, 5, 5)), i);
    EXPECT_EQ(GrSceneAddLink(m_handle, 1, 2), 0);
    EXPECT_EQ(GrSceneAddLink(m_handle, 2, 3), 1);
    EXPECT_EQ(GrSceneAddLink(m_handle, 0, 3), 2);
    // Area 3 is an end of links 1 (2 to 3) and 2 (0 to 3).
    EXPECT_EQ(m_scene->m_areas[3]->m_links.Count(), 2u);

    // Removing area 2 takes both of its links with it, from the other areas too.
    EXPECT_TRUE(GrSceneRemoveArea(m_handle, 2));
    // Freed slots become null and the arrays are not closed up, so area 3 and link 2 keep their
    // indices.
    EXPECT_EQ(m_scene->m_areas[2], nullptr);
    EXPECT_EQ(m_scene->m_links[0], nullptr);
    EXPECT_EQ(m_scene->m_links[1], nullptr);
    EXPECT_EQ(m_scene->m_areas[1]->m_links.Count(), 0u);
    ASSERT_EQ(m_scene->m_areas[3]->m_links.Count(), 1u);
    EXPECT_EQ(m_scene->m_areas[3]->m_links[0], m_scene->m_links[2]);

    // The first new area fills the hole at 2; with no hole left, the next is appended as 4.
    EXPECT_EQ(AddArea(Box(0, 0, 0, 1, 1, 1)), 2);
    EXPECT_EQ(AddArea(Box(0, 0, 0, 1, 1, 1)), 4);
    EXPECT_EQ(GrSceneAddLink(m_handle, 3, 3), 0);
    // The self-link is entered once for each end, so the count goes from 1 to 3.
    EXPECT_EQ(m_scene->m_areas[3]->m_links.Count(), 3u);

    // Out of range and removed links are ignored; a link of an area to itself goes
    // from its array twice.
    GrSceneRemoveLink(m_handle, 99);
    GrSceneRemoveLink(m_handle, 1);
    GrSceneRemoveLink(m_handle, 0);
    EXPECT_EQ(m_scene->m_links.Count(), 3u);
    EXPECT_EQ(m_scene->m_areas[3]->m_links.Count(), 1u);
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(GrSceneTest, FindAreaTestsBoxesStrictly) {
    ASSERT_EQ(GrSceneAddArea(m_handle, 0, nullptr), 1);  // no boxes: never found
    GrSceneBox two[] = {Box(0, 0, 0, 10, 10, 10), Box(100, 0, 0, 110, 10, 10)};
    ASSERT_EQ(GrSceneAddArea(m_handle, 2, two), 2);
    ASSERT_EQ(AddArea(Box(5, 5, 5, 50, 50, 50)), 3);
    ASSERT_EQ(AddArea(Box(-50, -50, -50, -40, -40, -40)), 4);
    ASSERT_TRUE(GrSceneRemoveArea(m_handle, 4));
    // An area of 0 means that no box holds the point. For example, x = 10 lies on the face of area
    // 2's first box, so {10, 7, 7} falls through to area 3, whose box runs from 5 to 50. {5, 5,
    // 10} is on a face of both and gets 0. NaN fails every comparison, so it is inside nothing.
    struct Case {
        Coord3f point;
        unsigned area;
    } cases[] = {
        {{1, 1, 1}, 2},         {{105, 5, 5}, 2},    // either box of an area
        {{7, 7, 7}, 2},         {{20, 20, 20}, 3},   // the lower index wins an overlap
        {{10, 7, 7}, 3},        {{0, 5, 5}, 0},      // on a face: not inside that box
        {{5, 5, 10}, 0},        {{-45, -45, -45}, 0},  // removed area
        {{NaN, 1, 1}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_scene->FindArea(c.point), c.area) << c.point.x << "," << c.point.y << "," << c.point.z;
}

TEST_F(GrSceneTest, BadAreaInputIsRefusedWithAnErrorLine) {
    ASSERT_EQ(AddArea(Box(0, 0, 0, 1, 1, 1)), 1);
    ASSERT_EQ(AddArea(Box(0, 0, 0, 1, 1, 1)), 2);
    ASSERT_TRUE(GrSceneRemoveArea(m_handle, 2));
    GrSceneBox nan = Box(0, 0, 0, 1, NaN, 1);
    // The calls run while the array is being filled, in the order written, so the first error text
    // belongs to the first row. Boolean results are mapped to 1 or -1 to share one check with the
    // calls that return an index.
    struct Case {
        const char* what;
        int result;
    } cases[] = {
        {"remove area 0", GrSceneRemoveArea(m_handle, 0) ? 1 : -1},
        {"remove in no scene", GrSceneRemoveArea(nullptr, 1) ? 1 : -1},
        {"link in no scene", GrSceneAddLink(nullptr, 1, 1)},
        {"NaN box", GrSceneAddArea(m_handle, 1, &nan)},
        {"boxes missing", GrSceneAddArea(m_handle, 3, nullptr)},
        {"add in no scene", GrSceneAddArea(nullptr, 1, &nan)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, -1) << c.what;
    // One line for each refusal, even in the last row, where both the scene and the box are bad.
    EXPECT_EQ(s_errors.size(), std::size(cases));
    EXPECT_EQ(ErrorTexts()[0], "GrSceneRemoveArea: area 0 is the outside and cannot be removed");

    // Nothing changed: area 0 still takes models, and the slots are as they were.
    EXPECT_EQ(m_scene->m_areas.Count(), 3u);
    EXPECT_EQ(m_scene->m_links.Count(), 0u);
    TestModel m;
    IGrSceneLinkModel(m_scene, &m);
    EXPECT_EQ(Collect(), (std::vector<CIGrModelBase*>{&m}));
}

// Only engine code names areas, so an index that names none is an assertion.
TEST_F(GrSceneTest, IndicesThatNameNoAreaAssert) {
    ASSERT_EQ(AddArea(Box(0, 0, 0, 1, 1, 1)), 1);
    ASSERT_EQ(AddArea(Box(0, 0, 0, 1, 1, 1)), 2);
    ASSERT_TRUE(GrSceneRemoveArea(m_handle, 2));
    // Matched as a regular expression, hence the escaped brackets. Index 7 fails the first half of
    // the condition, and the removed area 2 fails the second.
    const char* index = "report 0: index < m_areas.Count\\(\\) && m_areas\\[index\\]";
    EXPECT_ASSERT(GrSceneRemoveArea(m_handle, 7), index);
    EXPECT_ASSERT(GrSceneRemoveArea(m_handle, 2), index);
    EXPECT_ASSERT(GrSceneAddLink(m_handle, 9, 0),
                  "report 0: firstArea < m_areas.Count\\(\\) && m_areas\\[firstArea\\]");
    // Area 1 is valid, so the check of the first index passes and the second one is reached.
    EXPECT_ASSERT(GrSceneAddLink(m_handle, 1, 2),
                  "report 0: secondArea < m_areas.Count\\(\\) && m_areas\\[secondArea\\]");
}

TEST_F(GrSceneTest, BoundsAreFoundThroughTheTree) {
    // Only the addresses matter, as the opaque pointers the tree hands back; the values are never
    // read.
    int items[3];
    ServiceRTree::RNodeObject* near = m_scene->InsertBound(Bound({100, 100, 100}, 10), &items[0]);
    ServiceRTree::RNodeObject* far = m_scene->InsertBound(Bound({1e7f, 0, 0}, 10), &items[1]);
    ASSERT_TRUE(near && far);

    TFArray<void*> found;
    found.Add(&items[2]);  // replaced by the query
    // The query spans 94 to 96 on each axis, within the near item's 90 to 110.
    ASSERT_TRUE(m_scene->QueryBound(Bound({95, 95, 95}, 1), &found));
    ASSERT_EQ(found.Count(), 1u);
    EXPECT_EQ(found[0], &items[0]);
    // Past the world box, the far item still sits on the +x face.
    ASSERT_TRUE(m_scene->QueryBound(Bound({80000, 0, 0}, 1), &found));
    ASSERT_EQ(found.Count(), 1u);
    EXPECT_EQ(found[0], &items[1]);

    ASSERT_TRUE(m_scene->MoveBound(near, Bound({-3000, 200, 50}, 10)));
    // True means that the query ran, not that it found something: the old place is now empty.
    ASSERT_TRUE(m_scene->QueryBound(Bound({95, 95, 95}, 1), &found));
    EXPECT_EQ(found.Count(), 0u);
    ASSERT_TRUE(m_scene->QueryBound(Bound({-3005, 205, 55}, 1), &found));
    EXPECT_EQ(found.Count(), 1u);

    // A bound never set up is not queried; NaN bounds are refused with an Error line.
    GrBound unset = Bound({-3000, 200, 50}, 10);
    // The position would match the moved item, so only the cleared flag can cause the refusal.
    unset.m_flags = 0;
    found.SetCount(0);
    found.Add(&items[2]);
    EXPECT_FALSE(m_scene->QueryBound(unset, &found));
    // A refused query leaves the caller's array untouched, unlike a successful one, which replaces
    // its contents.
    EXPECT_EQ(found[0], &items[2]);
    EXPECT_TRUE(s_errors.empty());
    EXPECT_EQ(m_scene->InsertBound(Bound({NaN, 0, 0}, 1), &items[2]), nullptr);
    EXPECT_FALSE(m_scene->MoveBound(near, Bound({0, NaN, 0}, 1)));
    EXPECT_FALSE(m_scene->QueryBound(Bound({0, 0, NaN}, 1), &found));
    EXPECT_EQ(s_errors.size(), 3u);
    // The failed move left the near item where it was.
    ASSERT_TRUE(m_scene->QueryBound(Bound({-3005, 205, 55}, 1), &found));
    EXPECT_EQ(found.Count(), 1u);

    // Null is accepted and does nothing.
    m_scene->RemoveObject(nullptr);
    m_scene->RemoveObject(near);
    ASSERT_TRUE(m_scene->QueryBound(Bound({-3005, 205, 55}, 1), &found));
    EXPECT_EQ(found.Count(), 0u);
}

}  // namespace
