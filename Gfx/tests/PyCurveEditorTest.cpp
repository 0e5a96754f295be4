// curve.Curve's editor window on a private X server. Keys, typed text and clicks reach
// the window as window messages, the way a person's input arrives; the curve control's
// edits are reported as the control reports them (CurveEditorChange). The music player
// runs on the silent output (no sound card), whose clock stands still while paused.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Core/Common/Prop.h"
#include "Engine/Event/EvtApi.h"
#include "Gfx/Audio/AudioPlayer.h"
#include "Gfx/PyCurveEditor.h"
#include "Platform/Audio/tests/AudioFixture.h"
#include "Platform/Kernel/Clock.h"
#include "Platform/User/UserInject.h"
#include "Platform/User/tests/XvfbServer.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/PnCurve.h"
#include "Services/Panel/PnEdit.h"
#include "Services/Panel/PnPanel.h"
#include "Services/Panel/PnTimeline.h"
#include "Tools/Services/PythonBindings/PyPanel.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

using namespace NPanel;
using namespace Platform;

namespace {

// Keys at (1, 0.2), (2, 0.4) and (5, 0), linear; ids 0, 1, 2 in the editor.
#define CURVE_KEYS                                                                                   \
    "d = xml.parse('<c type=\"Linear\"><keys><key time=\"1\" value=\"0.2\"/><key time=\"2\" "      \
    "value=\"0.4\"/><key time=\"5\" value=\"0\"/></keys></c>')\nc = curve.Curve()\nc.read(d)\n"

class PyCurveEditorTest : public XvfbServerTest {
protected:
    static void SetUpTestSuite() {
        // No sound card: every device fails and the silent output keeps time.
        static std::string s_config = AudioFixture::TempPath("asound.conf");
        std::ofstream(s_config) << "pcm.!default { type hw card 97 }\n";
        setenv("ALSA_CONFIG_PATH", s_config.c_str(), 1);
        AudioStartup();
    }

    void SetUp() override {
        XvfbServerTest::SetUp();
        if (IsSkipped())
            return;
        PyTestStart();
        m_globals = PyDict_New();
        PyDict_SetItemString(m_globals, "__builtins__", PyEval_GetBuiltins());
        ASSERT_EQ(Run("import curve, xml, math\nr = 0"), "0");
        AudioSetPaused(1);
        AudioSetSpeed(1.0f);
        AudioSetTime(0.0f);
    }
    void TearDown() override {
        Py_XDECREF(m_globals);
        PyGC_Collect();
        XvfbServerTest::TearDown();
    }

public:
    // repr(r), or "Type: message" when the code raised.
    std::string Run(const std::string& code) { return PyTestRunIn(m_globals, code); }

protected:
    // The key times and values the curve saves.
    std::string Keys() {
        return Run("n = xml.XmlNode('c')\nc.save(n)\nk = n.child('keys')\n"
                   "r = [(float(e.attributeGet('time')), float(e.attributeGet('value'))) for e in "
                   "(k.child(i) for i in range(k.childCount()))]");
    }

    CPanel* Window() { return PanelGetObject(PyPanelGetHandle(PyDict_GetItemString(m_globals, "p"))); }
    HWND Hwnd() { return Window()->GetHwnd(); }
    ICurve::CCurve* Control() { return static_cast<ICurve::CCurve*>(Window()->FindControl("curve")); }
    CTimeline* Timeline() { return static_cast<CTimeline*>(Window()->FindControl("timeline")); }
    CControl* Side(const char* name) {
        return static_cast<CPanel*>(Window()->FindControl("curveLeft"))->FindControl(name);
    }
    unsigned ControlPoints() {
        unsigned count = 0;
        Control()->Sorted(&count);
        return count;
    }

    void Message(unsigned message, WPARAM wParam, LPARAM lParam = 0) {
        ASSERT_TRUE(UserInjectMessage(Hwnd(), message, wParam, lParam));
        PanelDriverPump();
    }
    void KeyDown(unsigned vk) { Message(WM_KEYDOWN, vk); }
    // Replaces the field's text by typing and commits it with RETURN; the focus then leaves.
    void Type(const char* field, const char* text) {
        CControl::SetFocus(Side(field));
        KeyDown(VK_END);
        for (int i = 0; i < 64; ++i)
            Message(WM_CHAR, 8);
        for (const char* c = text; *c; ++c)
            Message(WM_CHAR, WPARAM(*c));
        KeyDown(VK_RETURN);
        CControl::SetFocus(nullptr);
        PanelDriverPump();
    }
    std::u16string FieldText(const char* field) {
        return reinterpret_cast<const char16_t*>(static_cast<CEdit*>(Side(field))->GetText());
    }

    void Report(int event, const std::vector<u32>& ids, const std::vector<CurvePosition>& positions = {}) {
        CurveEventPoints data = {unsigned(ids.size()), ids.data(), positions.empty() ? nullptr : positions.data()};
        CurveEditorChange(PyDict_GetItemString(m_globals, "c"), event, &data);
    }

    PyObject* m_globals = nullptr;
};

TEST_F(PyCurveEditorTest, ReadReplacesThePointsAndKeepsTheWindow) {
    ASSERT_EQ(Run(CURVE_KEYS "p = c.edit('keys', -1, 2)\nr = type(p).__name__"), "'Panel'");
    EXPECT_EQ(ControlPoints(), 3u);
    CPanel* before = Window();
    // Keys outside the control's time range stay in the curve, out of the control.
    PyTestLogCapture log;
    ASSERT_EQ(Run("r = c.read(xml.parse('<c type=\"Step\"><keys><key time=\"-2000\" value=\"7\"/>"
                  "<key time=\"3\" value=\"1\"/><key time=\"200000\" value=\"9\"/></keys></c>'))"),
              "True");
    EXPECT_EQ(log.Take(), u"");
    EXPECT_EQ(ControlPoints(), 1u);
    EXPECT_EQ(Window(), before);
    EXPECT_NE(Hwnd(), nullptr);
    EXPECT_EQ(Run("r = c.evaluate(-3000), c.evaluate(4), c.evaluate(300000)"), "(7.0, 1.0, 9.0)");
    EXPECT_EQ(Keys(), "[(-2000.0, 7.0), (3.0, 1.0), (200000.0, 9.0)]");
}

TEST_F(PyCurveEditorTest, EditTwiceBringsTheSameWindowAndBadArgumentsChangeNothing) {
    ASSERT_EQ(Run(CURVE_KEYS "r = c.bindAudio()"), "RuntimeError: bindAudio: the curve's editor is not open");
    ASSERT_EQ(Run("p = c.edit('keys')\nr = 0"), "0");
    Report(CURVE_EVENT_SELECT, {1});
    CPanel* first = Window();
    EXPECT_EQ(Run("q = c.edit('again')\nr = q is p, q.getPlacement() == p.getPlacement()"), "(False, True)");
    EXPECT_EQ(PanelGetObject(PyPanelGetHandle(PyDict_GetItemString(m_globals, "q"))), first);
    EXPECT_EQ(FieldText("time"), u"2");
    EXPECT_EQ(Run("r = c.edit('x', 1, 1)"), "ValueError: edit: the value range 1 ... 1 needs finite bounds, min below max");
    EXPECT_EQ(Run("r = c.edit('x', 0, math.inf)"),
              "ValueError: edit: the value range 0 ... inf needs finite bounds, min below max");
    EXPECT_EQ(Run("del q\nr = c.bindAudio()"), "None");
    EXPECT_EQ(ControlPoints(), 3u);
    AudioSetTime(2.0f);
    KeyDown(VK_HOME);
    EXPECT_EQ(AudioGetTime(), 0.0f);
    // A window the script still holds outlives its curve and calls into nothing of it.
    ASSERT_EQ(Run("del c\nr = 0"), "0");
    AudioSetTime(2.0f);
    KeyDown(VK_HOME);
    EXPECT_EQ(AudioGetTime(), 2.0f);
    EXPECT_NE(Hwnd(), nullptr);
    EXPECT_EQ(Window()->FindControl("curve"), nullptr);
}

// Once the user has closed the window the editor is not open: edit opens a new one on
// the curve's keys.
TEST_F(PyCurveEditorTest, EditAfterTheWindowClosedOpensANewOne) {
    ASSERT_EQ(Run(CURVE_KEYS "p = c.edit('keys')\nr = p.close()"), "None");
    PanelDriverPump();
    ASSERT_EQ(Hwnd(), nullptr);
    EXPECT_EQ(Run("r = c.bindAudio()"), "RuntimeError: bindAudio: the curve's editor is not open");
    ASSERT_EQ(Run("p = c.edit('again')\nr = c.bindAudio()"), "None");
    EXPECT_NE(Hwnd(), nullptr);
    EXPECT_EQ(ControlPoints(), 3u);
    EXPECT_EQ(Keys(), "[(1.0, 0.2), (2.0, 0.4), (5.0, 0.0)]");
}

TEST_F(PyCurveEditorTest, TypedTimeAndValueNeedExactlyOneSelectedPoint) {
    ASSERT_EQ(Run(CURVE_KEYS "p = c.edit('keys')\nr = 0"), "0");
    Report(CURVE_EVENT_SELECT, {0, 1});
    Type("time", "4");
    EXPECT_EQ(Keys(), "[(1.0, 0.2), (2.0, 0.4), (5.0, 0.0)]");
    Report(CURVE_EVENT_SELECT, {0});
    EXPECT_EQ(FieldText("time"), u"1");
    Type("time", "3");
    Type("value", "0.5");
    EXPECT_EQ(Keys(), "[(2.0, 0.4), (3.0, 0.5), (5.0, 0.0)]");
    // Not a number reads 0; a value that is not finite is refused and shown as before.
    Type("value", "abc");
    EXPECT_EQ(Keys(), "[(2.0, 0.4), (3.0, 0.0), (5.0, 0.0)]");
    for (const char* text : {"nan", "1e99", "-inf"}) {
        Type("time", text);
        EXPECT_EQ(FieldText("time"), u"3") << text;
    }
    EXPECT_EQ(Keys(), "[(2.0, 0.4), (3.0, 0.0), (5.0, 0.0)]");
    Type("name", "lift");
    EXPECT_EQ(Run("n = xml.XmlNode('c')\nc.save(n)\nr = n.attributeGet('name')"), "'lift'");
}

TEST_F(PyCurveEditorTest, ModifierRowsFollowTheOpOnlyAfterTheNextLoad) {
    ASSERT_EQ(Run(CURVE_KEYS "p = c.edit('keys')\nr = 0"), "0");
    EXPECT_EQ(Side("lblFun"), nullptr);
    CControl::SetFocus(Side("op"));
    KeyDown(VK_DOWN);  // None -> Add
    CControl::SetFocus(nullptr);
    EXPECT_EQ(Side("lblFun"), nullptr);
    EXPECT_EQ(Run("n = xml.XmlNode('c')\nc.save(n)\nr = n.child('modifier').attributeGet('op')"), "'Add'");
    ASSERT_EQ(Run("r = c.read(d)"), "True");
    for (const char* name : {"lblFun", "fun", "lblMin", "Min", "lblMax", "Max", "lblIndex", "Index"})
        EXPECT_NE(Side(name), nullptr) << name;
    EXPECT_EQ(Side("Freq"), nullptr);
    // Saw from 0 to 2 once a second on top of the keys: its "Freq" row comes with the reload.
    CControl::SetFocus(Side("fun"));
    KeyDown(VK_DOWN);
    KeyDown(VK_DOWN);
    CControl::SetFocus(nullptr);
    ASSERT_EQ(Run("r = c.read(d)"), "True");
    EXPECT_EQ(Side("Index"), nullptr);
    Type("Freq", "1");
    Type("Max", "2");
    EXPECT_EQ(Run("r = c.evaluate(5.25)"), "0.5");
    // A field that is not finite leaves the modifier as it was and shows its value again.
    Type("Min", "inf");
    EXPECT_EQ(FieldText("Min"), u"0");
    EXPECT_EQ(Run("r = c.evaluate(5.25)"), "0.5");
}

TEST_F(PyCurveEditorTest, DownCopiesTheSelectionToTheTimelineTime) {
    ASSERT_EQ(Run(CURVE_KEYS "p = c.edit('keys')\nr = 0"), "0");
    Report(CURVE_EVENT_SELECT, {0, 1});
    Timeline()->SetTime(1.0f);
    KeyDown(VK_DOWN);
    EXPECT_EQ(Keys(), "[(1.0, 0.2), (1.0, 0.2), (2.0, 0.4), (2.0, 0.4), (5.0, 0.0)]");
    EXPECT_EQ(ControlPoints(), 5u);
    EXPECT_TRUE(Control()->IsSelected(0) && Control()->IsSelected(1));
    EXPECT_EQ(Control()->GetSelectionCount(), 2u);
    Timeline()->SetTime(10.0f);
    KeyDown(VK_DOWN);
    EXPECT_EQ(Run("r = c.evaluate(10), c.evaluate(11)"), "(0.20000000298023224, 0.4000000059604645)");
    EXPECT_EQ(ControlPoints(), 7u);
}

TEST_F(PyCurveEditorTest, DeletingEveryPointLeavesTheModifierOfZero) {
    ASSERT_EQ(Run("c = curve.Curve()\nc.read(xml.parse('<c><modifier op=\"Add\" function=\"Saw\" max=\"2\"/><keys>"
                  "<key time=\"1\" value=\"3\"/><key time=\"2\" value=\"4\"/></keys></c>'))\np = c.edit('keys')\nr = 0"),
              "0");
    Report(CURVE_EVENT_SELECT, {0, 1});
    KeyDown(VK_DELETE);
    EXPECT_EQ(ControlPoints(), 0u);
    EXPECT_EQ(Run("r = c.evaluate(0.25)"), "0.5");
    // Points the user adds take fresh ids; the control then holds them too.
    const CurvePosition at = {3, 1};
    CurveEditorChange(PyDict_GetItemString(m_globals, "c"), CURVE_EVENT_ADD, &at);
    EXPECT_EQ(Keys(), "[(3.0, 1.0)]");
    CurvePosition held;
    EXPECT_TRUE(Control()->GetPoint(2, &held));
    Report(CURVE_EVENT_REMOVE, {2});
    EXPECT_EQ(Keys(), "[]");
    EXPECT_EQ(ControlPoints(), 0u);
}

TEST_F(PyCurveEditorTest, PointsMovedOntoOnePositionAreBothSelectedAsTheFirst) {
    ASSERT_EQ(Run(CURVE_KEYS "p = c.edit('keys')\nr = 0"), "0");
    Report(CURVE_EVENT_SELECT, {0, 1});
    Report(CURVE_EVENT_MOVE, {0, 1}, {{3, 0.5f}, {3, 0.5f}});
    EXPECT_EQ(Keys(), "[(3.0, 0.5), (3.0, 0.5), (5.0, 0.0)]");
    EXPECT_TRUE(Control()->IsSelected(0));
    EXPECT_FALSE(Control()->IsSelected(1));
    // Two selection entries: the fields show no single point.
    EXPECT_EQ(FieldText("time"), u"");
}

TEST_F(PyCurveEditorTest, KeysAndTheTimelineSteerTheMusic) {
    ASSERT_EQ(Run(CURVE_KEYS "p = c.edit('keys')\nr = 0"), "0");
    KeyDown(VK_SPACE);
    EXPECT_EQ(AudioIsPaused(), 0u);
    KeyDown(VK_SPACE);
    EXPECT_EQ(AudioIsPaused(), 1u);
    AudioSetTime(4.0f);
    KeyDown(VK_HOME);
    EXPECT_EQ(AudioGetTime(), 0.0f);
    // 16 pixels at 16 pixels a second, times the speed.
    AudioSetTime(4.0f);
    AudioSetSpeed(2.0f);
    KeyDown(VK_RIGHT);
    EXPECT_FLOAT_EQ(AudioGetTime(), 6.0f);
    KeyDown(VK_OEM_PLUS);
    EXPECT_FLOAT_EQ(Timeline()->GetScale(), 24.0f);
    KeyDown(VK_LEFT);
    EXPECT_FLOAT_EQ(AudioGetTime(), 6.0f - 2.0f * 16.0f / 24.0f);
    KeyDown(VK_OEM_MINUS);
    EXPECT_FLOAT_EQ(Timeline()->GetScale(), 16.0f);
    // A click on the marker strip sets the timeline's time, and the music follows.
    const int x = Timeline()->XFromTime(3.0);
    Message(WM_LBUTTONDOWN, MK_LBUTTON, MakePointLParam(x, TIMELINE_MARKER_ROWS / 2));
    Message(WM_LBUTTONUP, 0, MakePointLParam(x, TIMELINE_MARKER_ROWS / 2));
    EXPECT_FLOAT_EQ(AudioGetTime(), 3.0f);
}

// The control evaluates with the curve's interpolation: a press on the step curve's level
// between two keys asks for a point, and the new point lands in the curve.
TEST_F(PyCurveEditorTest, TheControlDrawsAndHitsTheCurvesOwnInterpolation) {
    ASSERT_EQ(Run("c = curve.Curve()\nc.read(xml.parse('<c type=\"Step\"><keys><key time=\"0\" value=\"0.2\"/>"
                  "<key time=\"2\" value=\"0.8\"/></keys></c>'))\np = c.edit('keys')\nr = 0"),
              "0");
    PanelDriverPump();
    ICurve::CCurve* control = Control();
    const Coord2i origin = control->GetAbsolutePos();
    // Beside the side panel (the timeline keeps a column between them), below the ruler.
    EXPECT_EQ(origin.x, 161);
    EXPECT_EQ(origin.y, TIMELINE_CHILD_TOP);
    EXPECT_EQ(Window()->FindControl("curveLeft")->GetSize().x, 160u);
    const int x = control->XOf(1.0), yStep = control->YOf(0.2), yLinear = control->YOf(0.5);
    PanelCapture capture;
    ASSERT_TRUE(PanelDriverCapture(Hwnd(), true, &capture));
    const u32 background = capture.At(unsigned(origin.x + x), unsigned(origin.y + (yStep + yLinear) / 2));
    EXPECT_NE(capture.At(unsigned(origin.x + x), unsigned(origin.y + yStep)), background);
    Message(WM_LBUTTONDOWN, MK_LBUTTON, MakePointLParam(origin.x + x, origin.y + yStep));
    EXPECT_EQ(control->GetDragMode(), CURVE_DRAG_ADD);
    Message(WM_LBUTTONUP, 0, MakePointLParam(origin.x + x, origin.y + yStep));
    EXPECT_EQ(Run("n = xml.XmlNode('c')\nc.save(n)\nr = n.child('keys').childCount()"), "3");
}

// ---- Inside an event context -------------------------------------------------------------

std::atomic<u32> g_tick;
u32 TestTick() { return g_tick; }
u64 TestSystemTime() { return 130000000000000000ull; }
const ClockSource TEST_CLOCK = {TestTick, TestSystemTime, nullptr};
Event::EventContext* g_context;
PyCurveEditorTest* g_test;
std::string g_script, g_result;

// Scripts that must run inside the context (the handler registers there) run in the
// handler of MOUSELEAVE, which nothing else here uses.
void RunInContext(const EventMsg*, const void*) { g_result = g_test->Run(g_script); }

void OnCreate(const EventMsg*, const void*) {
    g_context = EventContextGet();
    EventRegisterHandler(MOUSELEAVE, RunInContext, 0);
}

u32 AdvanceHandlers() {
    u32 count = 0;
    const TList<Event::HandlerNode>& list = g_context->m_handler.m_handler[ADVANCE];
    for (const Event::HandlerNode* node = list.Head(); node; node = list.Next(node))
        count += !node->cursor;
    return count;
}

class PyCurveEditorEventTest : public PyCurveEditorTest {
protected:
    // One step of the context with the script run in it.
    std::string Step(const std::string& code) {
        g_script = code;
        EXPECT_TRUE(EventQueuePost(&g_context->queue, MOUSELEAVE, 0, nullptr));
        g_tick += 16;
        EventRunContexts(1);
        return g_result;
    }
};

TEST_F(PyCurveEditorEventTest, TheTimelineFollowsTheMusicWhileACurveIsEdited) {
    PropStart();
    ClockSetTestSource(&TEST_CLOCK);
    EventSetManualRun(true);
    g_tick = 1000;
    g_test = this;
    EventStart(OnCreate, 0, nullptr, nullptr);
    EventRunContexts(1);
    const u32 before = AdvanceHandlers();
    ASSERT_EQ(Step(CURVE_KEYS "c2 = curve.Curve()\np = c.edit('a')\np2 = c2.edit('b')\nr = 0"), "0");
    EXPECT_EQ(AdvanceHandlers(), before + 1);
    AudioSetTime(7.5f);
    EXPECT_EQ(Step("r = 1"), "1");
    EXPECT_EQ(Timeline()->GetTime(), 7.5f);
    EXPECT_EQ(static_cast<CTimeline*>(PanelGetObject(PyPanelGetHandle(PyDict_GetItemString(m_globals, "p2")))
                                          ->FindControl("timeline"))
                  ->GetTime(),
              7.5f);
    // The timeline's own change does not seek the music back.
    EXPECT_EQ(AudioGetTime(), 7.5f);
    EXPECT_EQ(Step("del c\nr = 2"), "2");
    EXPECT_EQ(AdvanceHandlers(), before + 1);
    EXPECT_EQ(Step("del c2\nr = 3"), "3");
    EXPECT_EQ(AdvanceHandlers(), before);
    EventReset();
    ClockSetTestSource(nullptr);
}

}  // namespace
