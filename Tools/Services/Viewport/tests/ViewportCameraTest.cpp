/*
 * Checks camera placement, smoothing, flight and window layouts by calling the public viewport
 * functions and then reading the views' own fields. Each smoothed value has a goal, which the
 * getters return, and a shown value, which ViewportAdvance moves toward it; many tests hold one
 * still while checking the other. Layout tests compare bottom-up rectangles in the manager with
 * the top-down pixel origins stored in the views. Expected numbers are worked out by hand, and
 * loose tolerances go with the paths that use fast approximate normalisation.
 */
#include "Services/Math/Math.h"
#include "Tools/Services/Viewport/tests/ViewportFixture.h"

namespace viewporttest {
namespace {

TEST_F(ViewportTest, AFreshManagerShowsTopFrontLeftAndPerspective) {
    const u32 modes[] = {VIEW_MODE_TOP, VIEW_MODE_FRONT, VIEW_MODE_LEFT, VIEW_MODE_PERSPECTIVE};
    for (u32 i = 0; i < VIEWPORT_VIEWS; ++i) {
        EXPECT_EQ(ViewportGetViewMode(i), modes[i]);
        EXPECT_EQ(View(i).active, i == 0 ? 1u : 0u);
        EXPECT_EQ(View(i).dirty, 1u);
        EXPECT_NEAR(Distance(ViewportGetCameraPosition(i), ViewportGetCameraTarget(i)), 100, 1e-3);
    }
    EXPECT_EQ(ViewportGetActive(), 0u);
    EXPECT_EQ(s_manager->layout, LAYOUT_FOUR);
    // The direction (1, -1, -1) scaled to length 100 has components of 100 / sqrt(3), about
    // 57.735.
    EXPECT_COORD_NEAR(ViewportGetCameraPosition(3), 57.735f, -57.735f, -57.735f, 1e-3);
    EXPECT_COORD_NEAR(ViewportGetCameraTarget(3), 0, 0, 0, 0);
    // Top looks down +z from -z ("up" is -z).
    EXPECT_COORD_NEAR(ViewportGetCameraPosition(0), 0, 0, -100, 1e-4);
}

TEST_F(ViewportTest, ViewModesPlaceTheDesiredCamera) {
    // Immediate setting fills both goal and shown value. The two points are 100 apart, so Top must
    // put the camera back exactly where it was.
    ASSERT_TRUE(ViewportSetCameraTarget(0, {5, 7, 0}, true));
    ASSERT_TRUE(ViewportSetCameraPosition(0, {5, 7, -100}, true));
    ASSERT_TRUE(ViewportSetViewMode(0, VIEW_MODE_TOP));
    EXPECT_COORD_NEAR(ViewportGetCameraPosition(0), 5, 7, -100, 1e-4);
    EXPECT_COORD_NEAR(ViewportGetCameraTarget(0), 5, 7, 0, 0);
    // Only the desired camera moves: the shown one glides there.
    ASSERT_TRUE(ViewportSetCameraPosition(1, {1, 2, 3}, false));
    ASSERT_TRUE(ViewportSetCameraTarget(1, {4, 5, 6}, false));
    const Coord3f shown = View(1).position.value;
    ASSERT_TRUE(ViewportSetViewMode(1, VIEW_MODE_USER));
    // User keeps the points except for the sign of z, which SetViewMode flips in every mode: 3
    // becomes -3 and 6 becomes -6.
    EXPECT_COORD_NEAR(ViewportGetCameraPosition(1), 1, 2, -3, 0);
    EXPECT_COORD_NEAR(ViewportGetCameraTarget(1), 4, 5, -6, 0);
    EXPECT_COORD_NEAR(View(1).position.value, shown.x, shown.y, shown.z, 0);
    // Modes outside 0..10 are refused and change nothing.
    EXPECT_FALSE(ViewportSetViewMode(1, VIEW_MODES));
    EXPECT_EQ(ViewportGetViewMode(1), VIEW_MODE_USER);
}

// Each mode from one camera 100 units from (5, 7, -3), off every axis: the desired
// target and position it places (z negated: the world's up is -z).
TEST_F(ViewportTest, EveryModePlacesTheCameraAtItsDistance) {
    const float p = 57.735027f;  // 100 / sqrt(3)
    const struct {
        u32 mode;
        Coord3f target, position;
    } cases[] = {
        {VIEW_MODE_BACK, {5, 0, 3}, {5, -100, 3}},
        {VIEW_MODE_BOTTOM, {5, 7, 0}, {5, 7, 100}},
        {VIEW_MODE_CINEMATIC, {5, 7, 3}, {5, 67, -77}},
        {VIEW_MODE_FREECAM, {0, 0, 0}, {p, -p, -p}},
        {VIEW_MODE_FRONT, {5, 0, 3}, {5, 100, 3}},
        {VIEW_MODE_LEFT, {0, 7, 3}, {-100, 7, 3}},
        {VIEW_MODE_PERSPECTIVE, {0, 0, 0}, {p, -p, -p}},
        {VIEW_MODE_RIGHT, {0, 7, 3}, {100, 7, 3}},
        {VIEW_MODE_RTS, {0, 0, 0}, {p, -p, -p}},
        {VIEW_MODE_TOP, {5, 7, 0}, {5, 7, -100}},
        {VIEW_MODE_USER, {5, 7, 3}, {5, 67, -77}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Both points are set again for each case, because the previous mode moved them. The
        // offset (0, 60, 80) has length 100, so a mode that lost the distance would show in the
        // expected position.
        ASSERT_TRUE(ViewportSetCameraTarget(1, {5, 7, -3}, true));
        ASSERT_TRUE(ViewportSetCameraPosition(1, {5, 67, 77}, true));  // (0, 60, 80) away
        ASSERT_TRUE(ViewportSetViewMode(1, c.mode));
        EXPECT_EQ(ViewportGetViewMode(1), c.mode);
        EXPECT_COORD_NEAR(ViewportGetCameraTarget(1), c.target.x, c.target.y, c.target.z, 1e-3);
        EXPECT_COORD_NEAR(ViewportGetCameraPosition(1), c.position.x, c.position.y, c.position.z, 1e-3);
    }
}

TEST_F(ViewportTest, ACameraOnItsTargetKeepsItsAxes) {
    CViewport& view = View(0);
    const Coord3f right = view.right, up = view.up;
    // The target is still at the origin, so camera and target now coincide and the direction
    // between them is the zero vector.
    ASSERT_TRUE(ViewportSetCameraPosition(0, {0, 0, 0}, true));
    view.UpdateBasis();
    EXPECT_COORD_NEAR(view.right, right.x, right.y, right.z, 0);
    EXPECT_COORD_NEAR(view.up, up.x, up.y, up.z, 0);
    // Each goes on in the previous direction: Top's camera above the target.
    ViewportReset(0);
    // The direction comes from the old axes: -(right x up) is (0, 0, -1). ViewportReset uses the
    // fast reciprocal square root, hence the tolerance of 0.5 on 100.
    EXPECT_COORD_NEAR(ViewportGetCameraPosition(0), 0, 0, -100, 0.5);
    // The reset moved the camera away, so it has to be put back on its target before the second
    // function is tried. ViewportSetGridSize then places it at the grid's half extent, 1024, with
    // the exact normalisation.
    ASSERT_TRUE(ViewportSetCameraPosition(0, {0, 0, 0}, true));
    ASSERT_TRUE(ViewportSetGridSize(1024, 128));
    EXPECT_COORD_NEAR(ViewportGetCameraPosition(0), 0, 0, -1024, 1e-3);
    EXPECT_COORD_NEAR(view.right, right.x, right.y, right.z, 0);
}

TEST_F(ViewportTest, ASnapTakesPositionTargetAndFovTogether) {
    CViewport& view = View(0);
    // Only the position is near enough to snap: 0.005 squared is 0.000025, below 0.0001. The
    // target is 3 away and the field of view 0.5, so they reach their goals in one short step only
    // if the snap carries them along.
    view.position.value = view.position.target + Coord3f{0.005f, 0, 0};
    view.target.value = view.target.target + Coord3f{3, 0, 0};
    view.fov.value = view.fov.target + 0.5f;
    // Cleared so that the value 1 checked below can come only from the step.
    view.dirty = 0;
    ASSERT_TRUE(ViewportAdvance(0.001f));
    EXPECT_FALSE(view.position.value != view.position.target);
    EXPECT_FALSE(view.target.value != view.target.target);
    EXPECT_EQ(view.fov.value, view.fov.target);
    EXPECT_EQ(view.dirty, 1u);
    EXPECT_FALSE(ViewportAdvance(NAN));
    EXPECT_FALSE(ViewportAdvance(-1));
}

// The field of view: the target at once, the shown value too when immediate; refused
// outside (0, pi), where it stays as it was.
TEST_F(ViewportTest, FovTakesItsTargetAndRefusesOutsideZeroToPi) {
    CViewport& view = View(0);
    view.fov.value = 1.5f;
    ASSERT_TRUE(ViewportSetFov(0, 1.0f, false));
    EXPECT_EQ(ViewportGetFov(0), 1.0f);
    EXPECT_EQ(view.fov.value, 1.5f);
    ASSERT_TRUE(ViewportSetFov(0, 0.5f, true));
    EXPECT_EQ(view.fov.value, 0.5f);
    // Both ends of the range are refused, and so is NaN. The calls ask for an immediate change,
    // yet the goal stays at 0.5.
    for (float refused : {0.0f, -1.0f, MATH_PI, NAN}) {
        EXPECT_FALSE(ViewportSetFov(0, refused, true)) << refused;
        EXPECT_EQ(ViewportGetFov(0), 0.5f);
    }
}

TEST_F(ViewportTest, SmoothedCamerasKeepTheirDistanceWhileTheyGlide) {
    // The camera goes from (0, 0, -100) to (100, 0, 0), both 100 from the origin. A straight path
    // between them would pass within about 71 of the target, so a constant 100 shows that each
    // step is put back on the sphere.
    ASSERT_TRUE(ViewportSetCameraPosition(0, {100, 0, 0}, false));
    CViewport& view = View(0);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(ViewportAdvance(0.01f));
        EXPECT_NEAR(Distance(view.position.value, view.target.value), 100, 0.01) << i;
    }
    for (int i = 0; i < 200; ++i)
        ViewportAdvance(0.02f);
    // The tolerance can be 0 because the final snap copies the goal instead of approaching it.
    EXPECT_COORD_NEAR(view.position.value, 100, 0, 0, 0);
}

TEST_F(ViewportTest, TheFreeCameraFliesFiveThousandASecondWithShift) {
    ASSERT_TRUE(ViewportSetViewMode(0, VIEW_MODE_FREECAM));
    CViewport& view = View(0);
    // SetViewMode moved only the goals, while flight starts from the shown values, so the two are
    // brought together first.
    view.position.value = view.position.target;
    view.target.value = view.target.target;
    const Coord3f start = view.position.value, startTarget = view.target.value;
    const Coord3f forward = ViewportNormalize(startTarget - start);
    ViewportOnKeyDown(Key(KEY_SHIFT));
    ViewportOnKeyDown(Key('W'));
    ASSERT_TRUE(ViewportAdvance(1.0f));
    // One second at 5000 units a second along the viewing direction. The target must travel as far
    // as the camera, or the direction would change.
    const Coord3f moved = start + forward * 5000;
    EXPECT_COORD_NEAR(view.position.value, moved.x, moved.y, moved.z, 0.05);
    EXPECT_COORD_NEAR(ViewportGetCameraPosition(0), moved.x, moved.y, moved.z, 0.05);
    EXPECT_NEAR(Distance(view.target.value, startTarget), 5000, 0.05);
    // Without Shift a thousand; an inactive free camera stays.
    ViewportOnKeyUp(Key(KEY_SHIFT));
    // W is still held, so this second adds 1000 to the earlier 5000.
    ASSERT_TRUE(ViewportAdvance(1.0f));
    EXPECT_NEAR(Distance(view.position.value, start), 6000, 0.1);
    // The key stays down, but view 0 is no longer active and its Advance returns before moving.
    s_manager->Activate(1);
    ASSERT_TRUE(ViewportAdvance(1.0f));
    EXPECT_NEAR(Distance(view.position.value, start), 6000, 0.1);
}

TEST_F(ViewportTest, SetGridSizeMovesEveryCameraAndTheDepth) {
    ASSERT_TRUE(ViewportSetGridSize(1000, 50));
    for (u32 i = 0; i < VIEWPORT_VIEWS; ++i) {
        EXPECT_NEAR(Distance(ViewportGetCameraPosition(i), ViewportGetCameraTarget(i)), 1000, 0.01) << i;
        // The scale is 1000 / 100 = 10, and the depth is 60000 times that.
        EXPECT_EQ(View(i).depth, 600000.0f);
        EXPECT_EQ(View(i).distanceScale, 10.0f);
    }
    // Refusals change nothing.
    const struct {
        float size, step;
    } bad[] = {{0, 1}, {-5, 1}, {10, 0}, {10, -1}, {NAN, 1}, {10, INFINITY}, {4096, 2}};
    // The last pair has valid numbers but too many lines: 2 * 4096 / 2 + 1 is 4097. The accepted
    // call after the loop sits exactly on the limit.
    for (const auto& b : bad) {
        EXPECT_FALSE(ViewportSetGridSize(b.size, b.step)) << b.size << " " << b.step;
        EXPECT_EQ(View(2).grid.size, 1000.0f);
    }
    EXPECT_TRUE(ViewportSetGridSize(4095, 2)) << "4096 lines a side";
}

TEST_F(ViewportTest, FrameBoundsAndResetPlaceTheActiveCamera) {
    ASSERT_TRUE(ViewportFrameBounds({10, 20, 30}, 5));
    // Repeats the arithmetic of ViewportFrameBounds for the default field of view: d is about
    // 12.07 and k, with the 1.5 margin, about 19.6.
    const float d = 5 / tanf(0.78539819f / 2), k = sqrtf(d * d + 25) * 1.5f;
    EXPECT_COORD_NEAR(ViewportGetCameraTarget(0), 10, 20, 30, 0);
    EXPECT_NEAR(Distance(ViewportGetCameraPosition(0), {10, 20, 30}), k, k * 0.01);
    EXPECT_FALSE(ViewportFrameBounds({0, 0, 0}, 0));
    EXPECT_FALSE(ViewportFrameBounds({NAN, 0, 0}, 1));
    ViewportReset(0);
    EXPECT_COORD_NEAR(ViewportGetCameraTarget(0), 0, 0, 0, 0);
    EXPECT_NEAR(Distance(ViewportGetCameraPosition(0), {0, 0, 0}), 100, 0.5);
}

// ---- Layouts -------------------------------------------------------------------------------

TEST_F(ViewportTest, LayoutFourGivesTheQuartersWithGaps) {
    Resize(1024, 768);
    ASSERT_TRUE(ViewportSetLayout(LAYOUT_FOUR));
    // Half of 1024 by 768 is 512 by 384, so view 3 spans x 514..1023 and y 0..382 from the bottom.
    // That gives width 509, height 382 and a top-down y of 768 - 382 = 386.
    EXPECT_EQ(View(3).x, 514);
    EXPECT_EQ(View(3).y, 386);
    EXPECT_EQ(View(3).width, 509u);
    EXPECT_EQ(View(3).height, 382u);
    EXPECT_EQ(View(0).x, 0);
    EXPECT_EQ(View(0).y, 1);
    EXPECT_EQ(View(0).width, 510u);
}

// The rectangles are bottom-up: the horizontal split's view 0 is the lower half.
TEST_F(ViewportTest, SplitLayoutsGiveTheirRectanglesWithGaps) {
    // These sizes divide evenly: the column split falls at 600, the thirds at 200 and 400, and the
    // halves at 450 and 300, each with 2 pixels left free on both sides.
    Resize(900, 600);
    const struct {
        u32 layout;
        ViewportRect expected[VIEWPORT_VIEWS];
    } cases[] = {
        {LAYOUT_THREE_SIDE, {{0, 0, 598, 599}, {602, 0, 899, 198}, {602, 202, 899, 398}, {602, 402, 899, 599}}},
        {LAYOUT_HORZ_SPLIT, {{0, 0, 899, 298}, {0, 302, 899, 599}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {LAYOUT_VERT_SPLIT, {{0, 0, 448, 599}, {452, 0, 899, 599}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ViewportSetLayout(c.layout));
        for (u32 i = 0; i < VIEWPORT_VIEWS; ++i) {
            const ViewportRect& r = s_manager->rects[i];
            const ViewportRect& e = c.expected[i];
            EXPECT_EQ(r.x0, e.x0) << c.layout << " " << i;
            EXPECT_EQ(r.y0, e.y0) << c.layout << " " << i;
            EXPECT_EQ(r.x1, e.x1) << c.layout << " " << i;
            EXPECT_EQ(r.y1, e.y1) << c.layout << " " << i;
        }
    }
    // The loop ended on another layout, so a known one is set before the refused call.
    ASSERT_TRUE(ViewportSetLayout(LAYOUT_THREE_SIDE));
    EXPECT_FALSE(ViewportSetLayout(VIEWPORT_LAYOUTS));
    EXPECT_EQ(s_manager->layout, LAYOUT_THREE_SIDE);
}

TEST_F(ViewportTest, SplitLayoutsMoveTheActiveViewAndSkipEmptyViews) {
    Frame();
    ViewportMaximize(3);
    // Tiling keeps view 3 active, which is the case the split has to handle, since it shows views
    // 0 and 1 alone.
    ViewportTile();
    const i32 oldX = View(3).x;
    ASSERT_TRUE(ViewportSetLayout(LAYOUT_VERT_SPLIT));
    EXPECT_EQ(ViewportGetActive(), 0u);
    EXPECT_EQ(View(3).active, 0u);
    EXPECT_EQ(View(3).x, oldX) << "empty views keep their pixel rectangle";
    // Drops what the first Frame recorded, so the counts below belong to the split layout.
    m_render.first.clear();
    m_render.second.clear();
    Frame();
    ASSERT_EQ(m_render.first.size(), 2u);
    ASSERT_EQ(m_render.second.size(), 2u);
    EXPECT_EQ(m_render.first[0].index, 0u);
    EXPECT_EQ(m_render.first[1].index, 1u);
}

TEST_F(ViewportTest, MaximizeFillsTheWindowWithTheActiveView) {
    ViewportMaximize(2);
    EXPECT_TRUE(ViewportIsMaximized(2));
    EXPECT_FALSE(ViewportIsMaximized(0));
    EXPECT_EQ(ViewportGetActive(), 2u);
    EXPECT_EQ(View(2).x, 0);
    EXPECT_EQ(View(2).y, 1);
    // The rectangle runs from 0 to W - 1 and the width is the difference, so a 640 by 480 window
    // gives 639 by 479.
    EXPECT_EQ(View(2).width, 639u);
    EXPECT_EQ(View(2).height, 479u);
    m_render.first.clear();
    Frame();
    ASSERT_EQ(m_render.first.size(), 1u);
    EXPECT_EQ(m_render.first[0].index, 2u);
    ViewportTile();
    EXPECT_FALSE(ViewportIsMaximized(2));
}

}  // namespace
}  // namespace viewporttest
