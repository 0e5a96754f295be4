// The viewport module on the recording back end: construction, refusals, rendering with
// a callback, brushes fed by injected input, and the handlers inside an event context.
#include <atomic>

#include "Core/Common/Prop.h"
#include "Engine/Event/EvtApi.h"
#include "Platform/Kernel/Clock.h"
#include "Platform/User/UserInject.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Tools/Services/PythonBindings/tests/PyGrRecorderTest.h"
#include "Tools/Services/Viewport/ViewportInternal.h"

namespace {

// Leaves d and v as globals that the later snippets use by name. The 640 by 480 size given here is
// also what the C++ code divides by to turn pixels into payload positions, so the two must change
// together.
const char* const OPEN_SCRIPT =
    "import gr, viewport, ui, panel\n"
    "d = gr.Device()\n"
    "d.setMetric(gr.METRIC_SIZE_X, 640)\nd.setMetric(gr.METRIC_SIZE_Y, 480)\nd.setMode(gr.MODE_WINDOWED)\n"
    "v = viewport.Viewport(None, d)\n";

// A window position at the centre of a view (y upward).
EventMousePayload Centre(u32 index, i32 button) {
    // The rectangles are in pixels while the payload holds fractions of the device size: a view
    // from x 0 to 320 has its centre at 320 / 2 / 640 = 0.25.
    const ViewportRect& r = s_manager->rects[index];
    const float x = float(r.x0 + r.x1) / 2 / 640, y = float(r.y0 + r.y1) / 2 / 480;
    // The fifth field is a mask of the buttons held: button 2 gives 1 << 2 = 4. A number outside 0
    // to 4, such as the 5 passed for a plain move, gives 0, and the check also keeps a negative
    // number out of the shift.
    return {button, 0, x, y, button >= 0 && button < 5 ? 1u << button : 0u, 0};
}

// Opens one device and one viewport before each test and requires the viewport to be gone
// afterwards, so no test hands a live one to the next. The C++ side reads the same viewport
// through s_manager that the script drives as v, which lets a test act on one side and check on
// the other.
class PyViewportTest : public testing::Test {
protected:
    void SetUp() override {
        m_gr.Start();
        // A failed assertion in SetUp makes gtest skip the test body, so the bodies can use
        // s_manager without checking it first. TearDown still runs.
        ASSERT_EQ(m_gr.Run(OPEN_SCRIPT), "");
    }
    void TearDown() override {
        PanelDriverClearModalAnswers();
        m_gr.Stop();
        // A test may leave v alive in the script's globals, where stopping the interpreter has to
        // release it; the check therefore comes after Stop.
        EXPECT_FALSE(ViewportExists());
    }
    CPyGrRecorder m_gr;
};

TEST_F(PyViewportTest, TheModuleHasTheTypeAndConstantsButNoStroke) {
    // The tuple pins the numbers themselves, so renumbering a constant fails here. The view modes
    // listed skip 2 and 8. Stroke is not reachable from the module, although the strokes handed to
    // a brush do have the type viewport.Stroke.
    EXPECT_EQ(m_gr.Eval("r = (viewport.LAYOUT_FOUR, viewport.LAYOUT_HORZ_SPLIT, viewport.LAYOUT_THREE_SIDE,\n"
                        "     viewport.LAYOUT_VERT_SPLIT, viewport.VIEW_MODE_BACK, viewport.VIEW_MODE_BOTTOM,\n"
                        "     viewport.VIEW_MODE_FREECAM, viewport.VIEW_MODE_FRONT, viewport.VIEW_MODE_LEFT,\n"
                        "     viewport.VIEW_MODE_PERSPECTIVE, viewport.VIEW_MODE_RIGHT, viewport.VIEW_MODE_TOP,\n"
                        "     viewport.VIEW_MODE_USER, hasattr(viewport, 'Stroke'), type(v))"),
              "(0, 1, 2, 3, 0, 1, 3, 4, 5, 6, 7, 9, 10, False, <class 'viewport.Viewport'>)");
}

TEST_F(PyViewportTest, OneViewportAtATimeOverAPanelOrNone) {
    // The fixture's v is still open, so a second viewport is refused; only after del v is there
    // room for another. The two calls with a wrong argument type must fail without leaving a
    // half-made viewport behind, which would block the next construction.
    EXPECT_EQ(m_gr.Run("viewport.Viewport(None, d)"), "RuntimeError: Viewport: a viewport is already open");
    ASSERT_EQ(m_gr.Run("del v"), "");
    EXPECT_FALSE(ViewportExists());
    EXPECT_EQ(m_gr.Run("viewport.Viewport(None, 3)"), "TypeError: Viewport expected a gr.Device.");
    EXPECT_EQ(m_gr.Run("viewport.Viewport(5, d)"), "TypeError: Viewport expected a panel.Panel or None.");
    EXPECT_FALSE(ViewportExists());
    ASSERT_TRUE(PanelDriverStart());
    // The script drops its own name for the panel at once, so the checks below see the panel after
    // p is gone.
    ASSERT_EQ(m_gr.Run("p = panel.Panel('tools', 200, 100)\nv = viewport.Viewport(p, d)\ndel p"), "");
    ASSERT_TRUE(ViewportExists());
    EXPECT_NE(s_manager->panel, nullptr);
    // A view carries the same panel pointer as the manager; view 2 stands for the four here.
    EXPECT_EQ(s_manager->m_viewports[2].panel, s_manager->panel);
}

TEST_F(PyViewportTest, TheViewportHoldsItsDevice) {
    // With d gone, the viewport's reference is the only one left to the device. Rendering must
    // still work, and del v must then release the device as well.
    ASSERT_EQ(m_gr.Run("del d"), "");
    EXPECT_TRUE(GrDeviceHasActive());
    EXPECT_EQ(m_gr.Run("v.render(0.0, lambda p, t: None)"), "");
    ASSERT_EQ(m_gr.Run("del v"), "");
    EXPECT_FALSE(GrDeviceHasActive());
}

TEST_F(PyViewportTest, BadInputRaisesAndChangesNothing) {
    // The snapshot stays in the script's globals and is compared with fresh values after all the
    // refused calls.
    ASSERT_EQ(m_gr.Run("before = (v.getCameraPosition(0), v.getCameraTarget(1), v.getActive(), v.getGridVisible(2))"),
              "");
    // Each error is only the start of the expected message, so a bare IndexError accepts whatever
    // text follows. Several values sit just past a limit: view 4 of 0 to 3, view mode 11 after
    // VIEW_MODE_USER at 10, layout 4 after 3. 2**32 fails earlier, when the argument is converted
    // to 32 bits, hence OverflowError rather than IndexError.
    const struct {
        const char* code;
        const char* error;
    } cases[] = {
        {"v.getCameraPosition(4)", "IndexError"},
        {"v.getCameraTarget(-1)", "IndexError"},
        {"v.getCameraTarget(2**32)", "OverflowError: getCameraTarget: argument 1 is out of range for 32 bits"},
        {"v.maximize(4)", "IndexError"},
        {"v.maximize(-1)", "IndexError"},
        {"v.setViewMode(4, 0)", "IndexError"},
        {"v.setViewMode(0, 11)", "ValueError: ViewportSetViewMode: no such view mode"},
        {"v.setViewMode(0, -1)", "ValueError: ViewportSetViewMode: no such view mode"},
        {"v.setGridSize(0, 10)", "ValueError: ViewportSetGridSize: the size is not above 0 and finite"},
        {"v.setGridSize(100, 0)", "ValueError: ViewportSetGridSize: the step is not above 0 and finite"},
        {"v.setGridSize(100, -5)", "ValueError: ViewportSetGridSize: the step is not above 0 and finite"},
        {"v.setGridSize(10000, 1)",
         "ValueError: ViewportSetGridSize: the grid would have more than 4096 lines a side"},
        {"v.frameBounds((0, 0, 0), 0)", "ValueError: ViewportFrameBounds: the radius is not above 0 and finite"},
        {"v.frameBounds((0, float('nan'), 0), 1)", "ValueError: ViewportFrameBounds: the centre is not finite"},
        {"v.setCameraPosition(0, (float('inf'), 0, 0), True)",
         "ValueError: ViewportSetCameraPosition: the point is not finite"},
        {"v.setCameraTarget(1, (0, 0, float('nan')), False)",
         "ValueError: ViewportSetCameraTarget: the point is not finite"},
        {"v.setLayout(4)", "ValueError: ViewportSetLayout: no such layout"},
        {"v.render(float('nan'), lambda p, t: None)",
         "ValueError: ViewportAdvance: the time step is negative or not finite"},
        {"v.render(0.0, 3)", "TypeError"},
        {"v.enableInput(0)", "TypeError: enableInput expected bool."},
        {"v.setGridVisible(9, True)", "IndexError"},
    };
    for (const auto& c : cases) {
        const std::string error = m_gr.Run(c.code);
        // Compares only the first strlen(c.error) characters. A call that wrongly succeeds returns
        // an empty string, which does not match either.
        EXPECT_EQ(error.compare(0, strlen(c.error), c.error), 0) << c.code << " -> " << error;
    }
    EXPECT_EQ(m_gr.Eval("r = before == (v.getCameraPosition(0), v.getCameraTarget(1), v.getActive(),\n"
                        "               v.getGridVisible(2))"),
              "True");
    // 1024 is the size the grid had from the start; the refused calls tried 0, 100 and 10000 on
    // view 0. A call such as setGridSize(100, 0) has a good size and a bad step, so this also
    // shows that the size is not stored before the step is checked.
    EXPECT_EQ(s_manager->m_viewports[0].grid.size, 1024.0f);
    EXPECT_FALSE(ViewportIsMaximized(0));
}

TEST_F(PyViewportTest, MethodsDriveTheManager) {
    // The order matters: the view mode is set after the camera, so Top replaces the position at z
    // -50 with one at z -1000 and keeps x 5 and y 7 from the target. The target's z prints as -0,
    // a negative zero, and the expected text includes the sign.
    ASSERT_EQ(m_gr.Run("v.setCameraTarget(0, (5, 7, 0), True)\nv.setCameraPosition(0, (5, 7, -50), True)\n"
                       "v.setViewMode(0, viewport.VIEW_MODE_TOP)\nv.setGridSize(1000, 50)\n"
                       "v.setGridVisible(1, False)\nv.setLayout(viewport.LAYOUT_THREE_SIDE)\nv.maximize(3)\n"),
              "");
    EXPECT_EQ(m_gr.Eval("r = (v.getCameraPosition(0), v.getCameraTarget(0), v.getGridVisible(1), v.getActive())"),
              "((5, 7, -1000), (5, 7, -0), False, 3)");
    EXPECT_TRUE(ViewportIsMaximized(3));
    ASSERT_EQ(m_gr.Run("v.tile()\nv.frameBounds((1, 2, 3), 10)"), "");
    EXPECT_FALSE(ViewportIsMaximized(3));
    // frameBounds takes no view index; view 3, active since it was maximized, must have the new
    // centre as its target.
    EXPECT_EQ(m_gr.Eval("r = v.getCameraTarget(3)"), "(1, 2, 3)");
}

TEST_F(PyViewportTest, RenderCallsTheCallbackOncePerNonEmptyViewInOrder) {
    // 200 frames of 0.02 advance the views by 4 seconds before the last four calls are compared
    // with the cameras. The slice in last is a copy, so clearing calls does not empty it. The
    // final render under the vertical split adds exactly two calls, one for each view that has an
    // area.
    ASSERT_EQ(m_gr.Run("calls = []\ndef f(p, t): calls.append((p, t))\n"
                       "for i in range(200): v.render(0.02, f)\n"
                       "last = calls[-4:]\n"
                       "expected = [(v.getCameraPosition(i), v.getCameraTarget(i)) for i in range(4)]\n"
                       "del calls[:]\nv.setLayout(viewport.LAYOUT_VERT_SPLIT)\nv.render(0, f)\n"),
              "");
    EXPECT_EQ(m_gr.Eval("r = len(calls), last == expected, type(last[0][0]).__name__"), "(2, True, 'float3')");
    // Inside its own callback render refuses; the outer frame goes on.
    EXPECT_EQ(m_gr.Eval("errors = []\n"
                        "def g(p, t):\n"
                        "    try: v.render(0, g)\n"
                        "    except RuntimeError as e: errors.append(str(e))\n"
                        "v.render(0, g)\nr = errors"),
              "['render: called inside its own callback', 'render: called inside its own callback']");
}

TEST_F(PyViewportTest, ACallbackErrorIsReportedOnceAFrameAndTheNextFrameDrawsAgain) {
    testing::internal::CaptureStderr();
    // The first callback raises, which ends that frame's drawing after one call; the next frame
    // calls all four views, giving 1 + 4 = 5. The script itself sees no exception from render, so
    // Run returns an empty string.
    ASSERT_EQ(m_gr.Run("calls = []\n"
                       "def f(p, t):\n"
                       "    calls.append(p)\n"
                       "    if len(calls) == 1: raise ValueError('draw')\n"
                       "v.render(0, f)\nfirst = len(calls)\nv.render(0, f)\n"),
              "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m_gr.Eval("r = first, len(calls)"), "(1, 5)");
    EXPECT_NE(err.find("ValueError: draw"), std::string::npos) << err;
    // Equal first and last positions mean that the message was printed once.
    EXPECT_EQ(err.find("ValueError: draw"), err.rfind("ValueError: draw")) << err;
    EXPECT_TRUE(EventIsQuitting());  // the error ends the program
    // Clears the quit state so that it does not carry over into later tests.
    EventReset();
}

// The brush's own reference back to the viewport (or through its class to the script's
// globals) is a cycle the collector must break, else the viewport outlives the interpreter.
TEST_F(PyViewportTest, AViewportInACycleThroughItsBrushIsCollected) {
    ASSERT_EQ(m_gr.Run("import gc\nclass Brush: pass\nb = Brush()\nb.view = v\nv.setBrush(b)\n"
                       "del v, b\ngc.collect()\n"),
              "");
    // Checked while the interpreter is still running, so the collection must have freed the
    // viewport and not the shutdown in TearDown.
    EXPECT_FALSE(ViewportExists());
}

// A brush call that finds no method prints the interpreter's AttributeError and the event
// goes on; None is a brush like any other object, whose every call finds no method.
TEST_F(PyViewportTest, TheBrushGetsStrokesAndKeysAndAMissingMethodIsPrinted) {
    // The brush has no onMouseMove, and its onKeyUp raises, so one round of input covers both a
    // missing method and a failing one. onMouseUp rounds and takes the absolute value of the
    // components, so that neither tiny errors nor a negative zero changes the logged text.
    ASSERT_EQ(m_gr.Run("class Brush:\n"
                       "    def __init__(self): self.log = []\n"
                       "    def onMouseDown(self, s):\n"
                       "        try: s.x = 3\n"
                       "        except AttributeError: self.log.append('read-only')\n"
                       "        self.log.append(('down', repr(type(s)), s.button, s.x, s.y, s.screenPos))\n"
                       "    def onMouseUp(self, s):\n"
                       "        self.log.append(('up', s.button, [abs(round(c, 3)) for c in s.b]))\n"
                       "        return True\n"
                       "    def onKeyDown(self, key): self.log.append(('key', key))\n"
                       "    def onKeyUp(self, key): raise ValueError('brush')\n"
                       "b = Brush()\nv.setBrush(b)\nv.render(0, lambda p, t: None)\n"),
              "");
    // One of each brush call; what they printed.
    auto inject = [] {
        // The capture wraps the whole round, so the returned text holds what all five calls
        // printed, and a later call still has to run after an earlier one failed.
        testing::internal::CaptureStderr();
        ViewportOnMouseMove(Centre(0, 5));
        ViewportOnMouseDown(Centre(0, 2));
        ViewportOnMouseUp(Centre(0, 2));
        ViewportOnKeyDown({'Q', 0, 0, 0});
        ViewportOnKeyUp({'Q', 0, 0, 0});
        return testing::internal::GetCapturedStderr();
    };
    std::string err = inject();
    for (const char* printed : {"AttributeError: 'Brush' object has no attribute 'onMouseMove'", "ValueError: brush"})
        EXPECT_NE(err.find(printed), std::string::npos) << printed << " in " << err;
    // The move and the key release leave no entry in the log, the first for want of a method and
    // the second because it raises. 81 is the code of 'Q'.
    EXPECT_EQ(m_gr.Eval("r = b.log"),
              "['read-only', ('down', \"<class 'viewport.Stroke'>\", 2, 159, 119, (0.5, 0.5)), ('up', 2, [0.0, 0.0, 1.0]), ('key', 81)]");

    ASSERT_EQ(m_gr.Run("v.setBrush(None)"), "");
    // None is kept as an ordinary object, not turned into a null pointer, which is why each of the
    // five calls below prints an error of its own.
    EXPECT_NE(s_manager->m_viewports[0].brush, nullptr);
    err = inject();
    for (const char* method : {"onMouseMove", "onMouseDown", "onMouseUp", "onKeyDown", "onKeyUp"})
        EXPECT_NE(err.find(std::string("AttributeError: 'NoneType' object has no attribute '") + method + "'"),
                  std::string::npos)
            << method << " in " << err;
    // The interpreter keeps the last printed exception in sys.last_*, and its traceback could
    // still hold the old brush, so these are cleared first. The count of 2 is then the global b
    // and the argument of getrefcount itself; a reference kept by the viewport would make it 3.
    EXPECT_EQ(m_gr.Eval("import sys\nsys.last_type = sys.last_value = sys.last_traceback = None\n"
                        "r = sys.getrefcount(b)"), "2");
}

TEST_F(PyViewportTest, DisablingInputForgetsKeysHeld) {
    // The key goes down and no release follows. Turning input off has to zero the entry, or W
    // would still count as held when input comes back.
    ViewportOnKeyDown({'W', 0, 0, 0});
    ASSERT_EQ(g_viewportKeyDown['W'], 1u);
    ASSERT_EQ(m_gr.Run("v.enableInput(False)"), "");
    EXPECT_EQ(g_viewportKeyDown['W'], 0u);
    ASSERT_EQ(m_gr.Run("v.enableInput(True)"), "");
}

TEST_F(PyViewportTest, TheLabelsMenuOverAPanelAppliesTheChoice) {
    ASSERT_TRUE(PanelDriverStart());
    // The fixture's viewport has to go before one over a panel can be opened. The render comes
    // before the view's position is read below.
    ASSERT_EQ(m_gr.Run("del v\np = panel.Panel('tools', 200, 100)\nv = viewport.Viewport(p, d)\n"
                       "v.render(0, lambda p, t: None)\n"),
              "");
    // The answer is queued before the click because the menu is modal: it is answered while the
    // mouse call is still running.
    PanelDriverAnswerModal(Platform::USER_MODAL_MENU, ViewportMenuCommand(VIEWPORT_MENU_VIEW_MODE + VIEW_MODE_RIGHT) + 1);
    const CViewport& view = s_manager->m_viewports[1];
    // Aims 3 pixels inside the view's corner. view.y counts downwards and the payload's y upwards,
    // hence the 1 minus: a view at y 0 gives 1 - 3 / 480 = 0.99375. The 4 is the mask for button
    // 2.
    const EventMousePayload label = {2, 0, (float(view.x) + 3) / 640, 1 - (float(view.y) + 3) / 480, 4, 0};
    ViewportOnMouseDown(label);
    ViewportOnMouseUp(label);
    EXPECT_EQ(m_gr.Eval("r = v.getCameraPosition(1)"), "(100, 0, 0)");
}

// ---- Inside an event context -------------------------------------------------------------------

std::atomic<u32> g_tick;
// Time stands still until the test writes g_tick, so the length of each frame is exact.
u32 TestTick() { return g_tick; }
u64 TestSystemTime() { return 130000000000000000ull; }
const Platform::ClockSource TEST_CLOCK = {TestTick, TestSystemTime, nullptr};
// Set by OnCreate inside the context; the test posts to its queue and counts its handlers from
// outside.
Event::EventContext* g_context;
// Points at a local of the test, so it is valid only while that test runs.
CPyGrRecorder* g_recorder;
std::string g_result, g_script;

// Scripts that must run inside the context (handlers register there) run in the handler
// of MOUSELEAVE, which the viewport does not use.
void RunInContext(const EventMsg*, const void*) { g_result = g_recorder->Run(g_script); }

// Runs once as the context starts. The viewport is opened here because its handlers register with
// the current context, and the script ends with input off, the state in which the test begins. The
// test reads g_result afterwards to see whether the script failed.
void OnCreate(const EventMsg*, const void*) {
    g_context = EventContextGet();
    EventRegisterHandler(MOUSELEAVE, RunInContext, 0);
    g_result = g_recorder->Run(std::string(OPEN_SCRIPT) + "v.render(0, lambda p, t: None)\nv.enableInput(False)\n");
}

// Walks the context's own handler list for one event id and counts its nodes, leaving out those
// marked as cursors, which are not handlers.
u32 Handlers(u32 id) {
    u32 count = 0;
    const TList<Event::HandlerNode>& list = g_context->m_handler.m_handler[id];
    for (const Event::HandlerNode* node = list.Head(); node; node = list.Next(node))
        count += !node->cursor;
    return count;
}

TEST(PyViewportEventTest, HandlersFollowTheObjectAndKeysFollowEnableInput) {
    PropStart();
    Platform::ClockSetTestSource(&TEST_CLOCK);
    // With manual running, events are handled only inside the EventRunContexts calls below, so
    // each posted event is dealt with before the checks that follow it.
    EventSetManualRun(true);
    g_tick = 1000;
    CPyGrRecorder recorder;
    g_recorder = &recorder;
    recorder.Start();
    EventStart(OnCreate, 0, nullptr, nullptr);
    EventRunContexts(1);
    ASSERT_EQ(g_result, "");
    // All seven are registered although input is off: enableInput(False) makes the keys
    // ineffective without removing their handlers.
    for (u32 id : {KEYDOWN, EVENT_KEY_RELEASE, MOUSEDOWN, MOUSEUP, MOUSEMOVE, MOUSEDELTA, MOUSEWHEEL})
        EXPECT_EQ(Handlers(id), 1u) << id;
    // Keys are off; the wheel over view 0 still zooms it.
    const EventKeyPayload key = {'P', 0, 0, 0};
    ASSERT_TRUE(EventQueuePost(&g_context->queue, KEYDOWN, sizeof(key), &key));
    const ViewportRect& r = s_manager->rects[0];
    // Dividing the sum of both edges by 1280 and 960 is the centre divided by 640 and 480.
    const EventMousePayload wheel = {-120, 0, float(r.x0 + r.x1) / 1280, float(r.y0 + r.y1) / 960, 0, 0};
    ASSERT_TRUE(EventQueuePost(&g_context->queue, MOUSEWHEEL, sizeof(wheel), &wheel));
    g_tick = 1016;
    EventRunContexts(1);
    // The P posted while input was off had no effect. The same key posted again after
    // enableInput(True) must switch the view to perspective, which shows that the key itself
    // works.
    EXPECT_EQ(ViewportGetViewMode(0), u32(VIEW_MODE_TOP));
    EXPECT_NEAR(ViewportLength(ViewportGetCameraPosition(0) - ViewportGetCameraTarget(0)), 150, 1e-3);
    EXPECT_EQ(recorder.Run("v.enableInput(True)"), "");
    ASSERT_TRUE(EventQueuePost(&g_context->queue, KEYDOWN, sizeof(key), &key));
    g_tick = 1032;
    EventRunContexts(1);
    EXPECT_EQ(ViewportGetViewMode(0), u32(VIEW_MODE_PERSPECTIVE));
    // Dropping the viewport removes its handlers, so this runs inside the context through the
    // MOUSELEAVE handler and not directly as enableInput did.
    g_script = "del v";
    ASSERT_TRUE(EventQueuePost(&g_context->queue, MOUSELEAVE, 0, nullptr));
    g_tick = 1048;
    EventRunContexts(1);
    EXPECT_EQ(g_result, "");
    EXPECT_FALSE(ViewportExists());
    for (u32 id : {KEYDOWN, EVENT_KEY_RELEASE, MOUSEDOWN, MOUSEUP, MOUSEMOVE, MOUSEDELTA, MOUSEWHEEL})
        EXPECT_EQ(Handlers(id), 0u) << id;
    // The interpreter stops before the event system is reset, and the test clock is removed last,
    // so later tests do not run on a frozen time.
    recorder.Stop();
    EventReset();
    Platform::ClockSetTestSource(nullptr);
}

}  // namespace
