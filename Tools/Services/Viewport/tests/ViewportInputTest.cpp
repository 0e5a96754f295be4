/*
 * Feeds mouse, wheel and key events to the viewport and checks which view, drag, menu or brush
 * they reach. Positions are given relative to a view and turned into window ones by In, which
 * needs the rects of a laid-out frame, so SetUp draws one before any event. A press picks the drag
 * mode, moves are measured from that press and the release ends the drag; the brush counts what is
 * passed on to it. Menus are modal, so their answer is queued in the panel driver before the
 * release that opens them.
 */
#include "Platform/User/UserInject.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Tools/Services/Viewport/tests/ViewportFixture.h"

namespace viewporttest {
namespace {

class ViewportInputTest : public ViewportTest {
protected:
    void SetUp() override {
        ViewportTest::SetUp();
        Frame();  // the layout and the view extents
        // The brush is handed over by address. As a fixture member it outlives the manager, which
        // TearDown destroys.
        ViewportSetBrush(&m_brush);
    }
    void TearDown() override {
        // Drops answers that no menu took, so they cannot reach a later test's menu.
        PanelDriverClearModalAnswers();
        ViewportTest::TearDown();
    }
    // A view-local position as a window event.
    static EventMousePayload In(u32 index, i32 button, float x, float y, u32 modifiers = 0) {
        const Coord2f at = At(index, x, y);
        return Mouse(button, at.x, at.y, modifiers);
    }
    CCountingBrush m_brush;
};

TEST_F(ViewportInputTest, AnAltDragInTopOrbitsIntoUserAtTheSameDistance) {
    ViewportOnMouseDown(In(0, 0, 0.5f, 0.5f, EVENT_MODIFIER_ALT));
    EXPECT_EQ(View(0).dragMode, u32(VIEWPORT_DRAG_ORBIT));
    // The last step puts the cursor at y = 1.4, outside the view, and the drag still belongs to
    // view 0. Moves carry button 5, which sets no button bit, so the drag mode alone keeps the
    // drag going.
    for (float dy : {0.1f, -0.4f, 0.9f}) {
        ViewportOnMouseMove(In(0, 5, 0.6f, 0.5f + dy, EVENT_MODIFIER_ALT));
        const Coord3f d = ViewportGetCameraPosition(0) - ViewportGetCameraTarget(0);
        EXPECT_NEAR(ViewportLength(d), 100, 1e-3);
        // d.z / 100 is the sine of the camera's elevation, which is held within 1.3 radians, so
        // |d.z| stays at or below about 96.4. Top starts with 100, straight over the target, and
        // the first move already has to bring it inside.
        EXPECT_LE(fabsf(asinf(d.z / 100)), 1.3f + 1e-5f) << dy;
        EXPECT_FALSE(View(0).position.value != View(0).position.target) << "no smoothing";
    }
    EXPECT_EQ(ViewportGetViewMode(0), u32(VIEW_MODE_USER));
    // The release carries no Alt and still ends the drag.
    ViewportOnMouseUp(In(0, 0, 0.6f, 0.5f));
    EXPECT_EQ(View(0).dragMode, u32(VIEWPORT_DRAG_NONE));
}

// Which drag a press starts, by button, Alt and the RTS camera.
TEST_F(ViewportInputTest, ThePressPicksTheDrag) {
    const u32 alt = EVENT_MODIFIER_ALT;
    const struct {
        u32 mode;
        i32 button;
        u32 modifiers, drag;
    } cases[] = {
        {VIEW_MODE_TOP, 0, 0, VIEWPORT_DRAG_NONE},   {VIEW_MODE_TOP, 0, alt, VIEWPORT_DRAG_ORBIT},
        {VIEW_MODE_TOP, 1, 0, VIEWPORT_DRAG_PAN},    {VIEW_MODE_TOP, 1, alt, VIEWPORT_DRAG_PAN},
        {VIEW_MODE_TOP, 2, 0, VIEWPORT_DRAG_ORBIT},  {VIEW_MODE_TOP, 2, alt, VIEWPORT_DRAG_ZOOM},
        {VIEW_MODE_TOP, 3, 0, VIEWPORT_DRAG_NONE},   {VIEW_MODE_RTS, 0, alt, VIEWPORT_DRAG_NONE},
        {VIEW_MODE_RTS, 1, 0, VIEWPORT_DRAG_ORBIT},  {VIEW_MODE_RTS, 1, alt, VIEWPORT_DRAG_NONE},
        {VIEW_MODE_RTS, 2, 0, VIEWPORT_DRAG_PAN},    {VIEW_MODE_RTS, 2, alt, VIEWPORT_DRAG_PAN},
    };
    // In Top, button 1 pans with or without Alt, and Alt turns button 2 from orbit to zoom. RTS
    // swaps orbit and pan between the two buttons, and there Alt with button 0 or 1 starts
    // nothing.
    for (const auto& c : cases) {
        // Each row sets the mode again, as an orbit can turn Top into User.
        ASSERT_TRUE(ViewportSetViewMode(0, c.mode));
        ViewportOnMouseDown(In(0, c.button, 0.5f, 0.5f, c.modifiers));
        EXPECT_EQ(View(0).dragMode, c.drag) << c.mode << " " << c.button << " " << c.modifiers;
        ViewportOnMouseUp(In(0, c.button, 0.5f, 0.5f));
    }
}

// The zoom drag scales the distance by 1 / (1 + 3s) or 1 - 3s with s = dx - dy, about the
// target, without smoothing.
TEST_F(ViewportInputTest, AnAltRightDragZooms) {
    ViewportOnMouseDown(In(0, 2, 0.5f, 0.5f, EVENT_MODIFIER_ALT));
    const struct {
        float x, y, distance;
    } steps[] = {{0.6f, 0.5f, 100 / 1.3f}, {0.5f, 0.6f, 130}, {0.6f, 0.4f, 100 / 1.6f}, {0.5f, 0.5f, 100}};
    // Each distance counts from the press at (0.5, 0.5), not from the previous move. (0.6, 0.5)
    // has s = 0.1 and gives 100 / 1.3; (0.5, 0.6) has s = -0.1 and gives 100 * 1.3; (0.6, 0.4) has
    // s = 0.2 and gives 100 / 1.6. Back at the start s is 0 and the distance is 100 again.
    for (const auto& s : steps) {
        ViewportOnMouseMove(In(0, 5, s.x, s.y, EVENT_MODIFIER_ALT));
        EXPECT_NEAR(Distance(ViewportGetCameraPosition(0), ViewportGetCameraTarget(0)), s.distance, 0.01) << s.x;
        EXPECT_FALSE(View(0).position.value != View(0).position.target);
    }
    EXPECT_COORD_NEAR(ViewportGetCameraTarget(0), 0, 0, 0, 0);
}

TEST_F(ViewportInputTest, AMiddleDragPansByTheViewExtentExactly) {
    // Read before the press, since the drag changes both.
    const Coord3f position = ViewportGetCameraPosition(0), target = ViewportGetCameraTarget(0);
    const Coord3f right = View(0).right;
    const float extent = View(0).viewExtent.x;
    ViewportOnMouseDown(In(0, 1, 0.5f, 0.5f));
    ViewportOnMouseMove(In(0, 5, 0.75f, 0.5f));
    // The cursor goes a quarter of the view to the right, so camera and target both go a quarter
    // of the extent to the left and the scene follows the cursor.
    const Coord3f moved = position - right * (0.25f * extent), movedTarget = target - right * (0.25f * extent);
    EXPECT_COORD_NEAR(View(0).position.value, moved.x, moved.y, moved.z, 1e-3);
    // The shown value and the getter agree right after the move, with no ViewportAdvance in
    // between.
    EXPECT_COORD_NEAR(ViewportGetCameraPosition(0), moved.x, moved.y, moved.z, 1e-3);
    EXPECT_COORD_NEAR(View(0).target.value, movedTarget.x, movedTarget.y, movedTarget.z, 1e-3);
}

TEST_F(ViewportInputTest, TheWheelZoomsAboutTheCursorOrDollies) {
    // One notch back in Top at the centre: 1.5 times as far, the target stays.
    ViewportOnMouseWheel(In(0, -120, 0.5f, 0.5f));
    // The button field carries the wheel delta, 120 to a notch. Here 100 becomes 150, and the
    // notch forward below takes 150 * 2/3 back to 100.
    EXPECT_NEAR(Distance(ViewportGetCameraPosition(0), ViewportGetCameraTarget(0)), 150, 1e-3);
    EXPECT_COORD_NEAR(ViewportGetCameraTarget(0), 0, 0, 0, 1e-4);
    // One forward: two thirds.
    ViewportOnMouseWheel(In(0, 120, 0.5f, 0.5f));
    EXPECT_NEAR(Distance(ViewportGetCameraPosition(0), ViewportGetCameraTarget(0)), 100, 1e-3);
    // A zero delta does nothing.
    const Coord3f before = ViewportGetCameraPosition(0);
    // The cursor is off the centre, where a zoom about it would also shift the camera sideways.
    ViewportOnMouseWheel(In(0, 0, 0.2f, 0.7f));
    EXPECT_COORD_NEAR(ViewportGetCameraPosition(0), before.x, before.y, before.z, 0);
    // Perspective 40000 from its target: the distance counts as 20000.
    ASSERT_TRUE(ViewportSetCameraPosition(3, {40000, 0, 0}, true));
    ViewportOnMouseWheel(In(3, 120, 0.5f, 0.5f));
    // A notch covers a quarter of the counted distance: 20000 / 4 = 5000, which takes 40000 to
    // 35000.
    EXPECT_COORD_NEAR(ViewportGetCameraPosition(3), 35000, 0, 0, 0.01);
    EXPECT_EQ(ViewportGetActive(), 0u) << "the wheel does not change the active view";
}

TEST_F(ViewportInputTest, KeysSwitchViewsAndSpaceMaximizesTheHoveredView) {
    ASSERT_TRUE(ViewportSetViewMode(0, VIEW_MODE_FREECAM));
    ViewportOnKeyDown(Key('T'));
    // In the free camera a plain T does not switch the view; with Control it does.
    EXPECT_EQ(ViewportGetViewMode(0), u32(VIEW_MODE_FREECAM));
    ViewportOnKeyUp(Key('T'));
    ViewportOnKeyDown(Key('T', EVENT_MODIFIER_CONTROL));
    EXPECT_EQ(ViewportGetViewMode(0), u32(VIEW_MODE_TOP));
    ViewportOnKeyDown(Key('F', EVENT_MODIFIER_ALT));
    EXPECT_EQ(ViewportGetViewMode(0), u32(VIEW_MODE_TOP)) << "Alt keeps the view";
    ViewportOnKeyDown(Key('Q'));
    // A single entry shows that the T and F presses above did not reach the brush, not even those
    // that changed no view.
    ASSERT_EQ(m_brush.keys.size(), 1u);
    EXPECT_EQ(m_brush.keys[0], u32('Q'));
    // Space over view 2.
    ViewportOnMouseMove(In(2, 5, 0.5f, 0.5f));
    // Space acts on the view under the cursor and makes it active, although the keys before it
    // went to view 0.
    ViewportOnKeyDown(Key(KEY_SPACE));
    EXPECT_EQ(ViewportGetActive(), 2u);
    EXPECT_TRUE(ViewportIsMaximized(2));
    ViewportOnKeyDown(Key(KEY_SPACE));
    EXPECT_FALSE(ViewportIsMaximized(2));
    EXPECT_EQ(ViewportGetActive(), 2u);
}

TEST_F(ViewportInputTest, LetterKeysSetTheActiveViewsModeGridAndMaximize) {
    const struct {
        u32 key;
        u32 mode;
    } modes[] = {{'B', VIEW_MODE_BACK}, {'F', VIEW_MODE_FRONT}, {'L', VIEW_MODE_LEFT},
                 {'P', VIEW_MODE_PERSPECTIVE}, {'T', VIEW_MODE_TOP}};
    for (const auto& m : modes) {
        ViewportOnKeyDown(Key(m.key));
        ViewportOnKeyUp(Key(m.key));
        EXPECT_EQ(ViewportGetViewMode(0), m.mode) << char(m.key);
    }
    ViewportOnKeyDown(Key('G'));
    // The grid starts out shown, so the first G hides it.
    EXPECT_FALSE(ViewportGetGridVisible(0));
    ViewportOnKeyDown(Key('G'));
    EXPECT_TRUE(ViewportGetGridVisible(0));
    // Moves the target off the origin so that C has something to bring back.
    ASSERT_TRUE(ViewportSetCameraTarget(0, {300, 0, 0}, false));
    ViewportOnKeyDown(Key('C'));
    EXPECT_COORD_NEAR(ViewportGetCameraTarget(0), 0, 0, 0, 0);
    ViewportOnKeyDown(Key('W', EVENT_MODIFIER_ALT));
    EXPECT_TRUE(ViewportIsMaximized(0));
    ViewportOnKeyDown(Key('W', EVENT_MODIFIER_ALT));
    EXPECT_FALSE(ViewportIsMaximized(0));
    EXPECT_TRUE(m_brush.keys.empty());
}

// RTS dollies like Perspective, and its target follows 5000 units ahead.
TEST_F(ViewportInputTest, TheRtsWheelDolliesWithTheTargetAhead) {
    ASSERT_TRUE(ViewportSetViewMode(0, VIEW_MODE_RTS));
    const Coord3f before = ViewportGetCameraPosition(0);
    ViewportOnMouseWheel(In(0, 120, 0.5f, 0.5f));
    const Coord3f after = ViewportGetCameraPosition(0);
    // One notch takes a quarter off the distance, so a camera 100 units from the origin comes to
    // 75.
    EXPECT_COORD_NEAR(after, before.x * 0.75f, before.y * 0.75f, before.z * 0.75f, 1e-3);
    EXPECT_NEAR(Distance(after, ViewportGetCameraTarget(0)), 5000, 0.01);
    // The target lies 5000 ahead of a camera that is 75 short of the origin, so it is 5000 - 75 =
    // 4925 beyond it.
    EXPECT_NEAR(Distance(ViewportGetCameraTarget(0), {0, 0, 0}), 4925, 0.01) << "through the origin";
}

TEST_F(ViewportInputTest, ARightClickReachesTheBrushOnceOrOpensTheMenuOnTheLabel) {
    ViewportOnMouseDown(In(1, 2, 0.5f, 0.5f));
    EXPECT_EQ(ViewportGetActive(), 1u);
    ViewportOnMouseUp(In(1, 2, 0.5f, 0.5f));
    EXPECT_EQ(m_brush.downs, 1);
    EXPECT_EQ(m_brush.ups, 1);
    EXPECT_EQ(m_brush.last.button, 2u);
    // A right drag that moved does not reach the brush.
    ViewportOnMouseDown(In(1, 2, 0.5f, 0.5f));
    ViewportOnMouseUp(In(1, 2, 0.6f, 0.5f));
    EXPECT_EQ(m_brush.ups, 1);
    // On the label (the view's top left pixels) the menu opens; its choice applies.
    ASSERT_TRUE(PanelDriverStart());
    // The + 1 turns a command id into the driver's answer, in which 0 is kept for a menu closed
    // without a choice.
    PanelDriverAnswerModal(Platform::USER_MODAL_MENU, ViewportMenuCommand(VIEWPORT_MENU_VIEW_MODE + VIEW_MODE_BACK) + 1);
    // Five pixels in from the left and, as view y runs upward, five down from the top.
    const float labelX = 5.0f / float(View(1).width), labelY = 1 - 5.0f / float(View(1).height);
    ViewportOnMouseDown(In(1, 2, labelX, labelY));
    ViewportOnMouseUp(In(1, 2, labelX, labelY));
    EXPECT_EQ(m_brush.ups, 1);
    EXPECT_EQ(ViewportGetViewMode(1), u32(VIEW_MODE_BACK));
    PanelDriverAnswerModal(Platform::USER_MODAL_MENU, ViewportMenuCommand(VIEWPORT_MENU_SHOW_GRID) + 1);
    // The release alone opens the menu here, with no press before it.
    ViewportOnMouseUp(In(1, 2, labelX, labelY));
    EXPECT_FALSE(ViewportGetGridVisible(1));
}

// The label's menu: a render mode, Reset, or nothing chosen.
TEST_F(ViewportInputTest, TheMenuSetsTheRenderModeOrResets) {
    const wchar* const names[] = {u"Solid", u"Wire", u"Lit"};
    ViewportSetRenderModeNames(3, names);
    ASSERT_TRUE(PanelDriverStart());
    const float labelX = 5.0f / float(View(1).width), labelY = 1 - 5.0f / float(View(1).height);
    ASSERT_TRUE(ViewportSetCameraTarget(1, {30, 0, 40}, true));
    const struct {
        int answer;  // the toolkit's command id + 1; 0 closes the menu unchosen
        u32 renderMode;
        float targetX;
    } cases[] = {
        {ViewportMenuCommand(VIEWPORT_MENU_RENDER_MODE + 2) + 1, 2, 30},
        {0, 2, 30},
        {ViewportMenuCommand(VIEWPORT_MENU_RESET) + 1, 2, 0},
    };
    // The rows build on one another: mode 2 from the first row stays through the unchosen menu and
    // through Reset, while Reset brings the target's x from 30 back to 0.
    for (const auto& c : cases) {
        PanelDriverAnswerModal(Platform::USER_MODAL_MENU, c.answer);
        ViewportOnMouseDown(In(1, 2, labelX, labelY));
        ViewportOnMouseUp(In(1, 2, labelX, labelY));
        EXPECT_EQ(View(1).renderMode, c.renderMode) << c.answer;
        EXPECT_EQ(ViewportGetCameraTarget(1).x, c.targetX) << c.answer;
    }
    EXPECT_TRUE(ViewportGetGridVisible(1));
    EXPECT_EQ(m_brush.ups, 0);
    ViewportSetRenderMode(1, 1);
    EXPECT_EQ(View(1).renderMode, 1u);
    // Puts back an empty list before the local array of names goes out of scope.
    ViewportSetRenderModeNames(0, nullptr);
}

TEST_F(ViewportInputTest, MenuResultsSurviveTheToolkitsCommandIds) {
    // View and render modes are offsets added to a base, so the first and a later entry of each
    // range make the round trip.
    for (int result : {VIEWPORT_MENU_SHOW_GRID, VIEWPORT_MENU_RESET, VIEWPORT_MENU_VIEW_MODE,
                       VIEWPORT_MENU_VIEW_MODE + 10, VIEWPORT_MENU_RENDER_MODE, VIEWPORT_MENU_RENDER_MODE + 7}) {
        const int command = ViewportMenuCommand(result);
        EXPECT_GT(command, 0) << result;
        EXPECT_EQ(ViewportMenuResult(command), result);
    }
    // An answer of 0 stands for command -1, a menu closed without a choice, which has to map to
    // nothing.
    EXPECT_EQ(ViewportMenuResult(-1), VIEWPORT_MENU_NOTHING);
}

TEST_F(ViewportInputTest, StrokesCarryTheRayAndThePixel) {
    // Top: parallel rays straight down (+z) from the view plane.
    ViewportOnMouseDown(In(0, 0, 0.25f, 0.75f));
    // A reference, so it shows the newest stroke; the checks on it have to come before the second
    // press.
    const ViewportStroke& s = m_brush.last;
    EXPECT_EQ(s.orthographic, 1u);
    EXPECT_COORD_NEAR(s.direction, 0, 0, 1, 1e-3);
    // x = 0.25 lies a quarter of the view left of the centre and y = 0.75 a quarter above it,
    // which is +y in the world.
    EXPECT_NEAR(s.origin.x, -0.25f * View(0).viewExtent.x, 1e-3);
    EXPECT_NEAR(s.origin.y, 0.25f * View(0).viewExtent.y, 1e-3);
    EXPECT_EQ(s.x, i32(lroundf(0.25f * float(View(0).width))) + View(0).x);
    // Pixel rows count down from the top, so y = 0.75 becomes 1 - 0.75 = 0.25 of the height.
    EXPECT_EQ(s.y, i32(lroundf(0.25f * float(View(0).height))) + View(0).y);
    EXPECT_EQ(s.screenPosition.x, 0.25f);
    // Perspective: from the shown camera through the centre, towards the target.
    for (int i = 0; i < 100; ++i)
        ViewportAdvance(0.05f);
    ViewportOnMouseDown(In(3, 0, 0.5f, 0.5f));
    EXPECT_EQ(m_brush.last.orthographic, 0u);
    // The 100 advances of 0.05 make 5 seconds, enough for the shown camera to settle. It is 100
    // units from the origin, with 100 / sqrt(3) = 57.735 along each axis, and the ray's direction
    // is that position negated and divided by 100.
    EXPECT_COORD_NEAR(m_brush.last.origin, 57.735f, -57.735f, -57.735f, 1e-3);
    EXPECT_COORD_NEAR(m_brush.last.direction, -0.57735f, 0.57735f, 0.57735f, 1e-3);
    EXPECT_COORD_NEAR(m_brush.last.forward, -0.57735f, 0.57735f, 0.57735f, 1e-3);
}

TEST_F(ViewportInputTest, TheBrushRepeatsTheActiveViewsStroke) {
    m_brush.repeatAfter = 0.5f;
    ViewportOnMouseDown(In(0, 0, 0.3f, 0.3f));
    // 0.3 is short of 0.5. The second step makes 0.6, which repeats the stroke as a move and
    // restarts the clock, so the third is back at 0.3.
    ASSERT_TRUE(ViewportAdvance(0.3f));
    EXPECT_EQ(m_brush.moves, 0);
    ASSERT_TRUE(ViewportAdvance(0.3f));
    EXPECT_EQ(m_brush.moves, 1);
    EXPECT_EQ(m_brush.last.screenPosition.x, View(0).stroke.screenPosition.x);
    ASSERT_TRUE(ViewportAdvance(0.3f));
    EXPECT_EQ(m_brush.moves, 1) << "the clock restarted";
}

TEST_F(ViewportInputTest, KeysLeftDownAreForgottenWhenCleared) {
    ASSERT_TRUE(ViewportSetViewMode(0, VIEW_MODE_FREECAM));
    ViewportOnKeyDown(Key('W'));
    ViewportClearKeys();
    CViewport& view = View(0);
    // Ends the smoothing that may be left from the mode change, so that movement in the next
    // second could come only from a key still held.
    view.position.value = view.position.target;
    view.target.value = view.target.target;
    const Coord3f before = view.position.value;
    ASSERT_TRUE(ViewportAdvance(1.0f));
    EXPECT_COORD_NEAR(view.position.value, before.x, before.y, before.z, 0);
}

}  // namespace
}  // namespace viewporttest
