// The panel module on the headless window system: Bind and its curve evaluation, the
// panel's window methods, the trampolines and what keeps the toolkit's raw pointers
// valid. Input goes in through the panel test driver; modal answers are queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/CommonDialogs/CommonDialogs.h"
#include "Platform/User/MessageBox.h"
#include "Platform/User/UserInject.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnControl.h"
#include "Services/Panel/PnSlider.h"
#include "Tools/Services/PythonBindings/PyPanel.h"
#include "Tools/Services/PythonBindings/tests/PyPanelTestFixture.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

using namespace Platform;
using namespace NPanel;

namespace {

// ---- Bind and evaluateCurve: no window needed ------------------------------------------------

class PyBindTest : public ::testing::TestWithParam<PyScriptCase> {};

TEST_P(PyBindTest, Runs) { EXPECT_EQ(PyTestRun(GetParam().code), GetParam().expected) << GetParam().code; }

INSTANTIATE_TEST_SUITE_P(
    Values, PyBindTest,
    ::testing::Values(
        PyScriptCase{"r = panel.Bind(True).getBool(), panel.Bind(False).getBool()", "(True, False)"},
        PyScriptCase{"r = panel.Bind(5).getInt(), panel.Bind(5).getFloat(), panel.Bind(None).getString()",
                     "(0, 0.0, '')"},
        PyScriptCase{"r = panel.Bind(0.5).getFloat(), panel.Bind(float2(1, 2)).getFloat2()",
                     "(0.5, (1, 2))"},
        PyScriptCase{"r = panel.Bind('h\\u00e9llo').getString()", "'héllo'"},
        PyScriptCase{"b = panel.Bind(float4(1, 0, 0, 1))\nr = hex(b.getColorUint())", "'0xffff0000'"},
        PyScriptCase{"b = panel.Bind()\nb.setColor(0xFF0000FF)\nr = b.getColor(), b.getColorUint() == 0xFF0000FF",
                     "((0, 0, 1, 1), True)"},
        // The string holds 519 units and its terminator; a cut never splits a pair.
        PyScriptCase{"b = panel.Bind()\nb.setString('x' * 600)\nr = len(b.getString())", "519"},
        PyScriptCase{"b = panel.Bind('a' * 518 + '\\U0001F600')\nr = len(b.getString())", "518"},
        PyScriptCase{"b = panel.Bind()\nb.setBool(True); b.setInt(-3); b.setFloat(2.5); b.setFloat2((1, 2))\n"
                     "r = b.getBool(), b.getInt(), b.getFloat(), b.getFloat2()",
                     "(True, -3, 2.5, (1, 2))"},
        PyScriptCase{"panel.Bind().setBool(1)", "TypeError: setBool expected bool."},
        PyScriptCase{"panel.Bind().setCurve((1, 2))", "TypeError: setCurve: expected a list of points"},
        PyScriptCase{"b = panel.Bind()\nb.setCurve([(0, 1)])\nb.setCurve([(1, 2), (2, math.nan)])",
                     "ValueError: setCurve: point 1 is not finite"},
        PyScriptCase{"b = panel.Bind()\nb.setCurve([(0, 1)])\ntry: b.setCurve([(math.inf, 2)])\n"
                     "except ValueError: r = b.getCurve()",
                     "[(0, 1)]"},
        PyScriptCase{"panel.Bind(value=1)", "TypeError: Bind() takes no keyword arguments"}));

struct CurveCase {
    const char* points;
    float t;
    float expected;
};

class PyBindCurveTest : public ::testing::TestWithParam<CurveCase> {};

TEST_P(PyBindCurveTest, Evaluates) {
    std::string code = std::string("b = panel.Bind()\nb.setCurve(") + GetParam().points + ")\nr = b.evaluateCurve(" +
                       std::to_string(GetParam().t) + ")";
    EXPECT_EQ(std::stof(PyTestRun(code)), GetParam().expected) << code;
}

INSTANTIATE_TEST_SUITE_P(Points, PyBindCurveTest,
                         ::testing::Values(CurveCase{"[]", 3.0f, 0.0f},                        // none
                                           CurveCase{"[(2, 7)]", -5.0f, 7.0f},                 // one
                                           CurveCase{"[(2, 7)]", 9.0f, 7.0f},                  //
                                           CurveCase{"[(0, 0), (4, 8)]", 1.0f, 2.0f},          // between
                                           CurveCase{"[(1, 3), (4, 8)]", 0.0f, 3.0f},          // before
                                           CurveCase{"[(1, 3), (4, 8)]", 6.0f, 8.0f},          // after
                                           CurveCase{"[(1, 3), (1, 5), (2, 9)]", 1.0f, 3.0f},  // equal times
                                           CurveCase{"[(4, 8), (0, 0), (2, 6)]", 3.0f, 7.0f},  // unsorted
                                           CurveCase{"[(4, 8), (0, 0), (2, 6)]", 1.0f, 3.0f}));

TEST(PyBindCurve, StoresPointsSortedByTimeKeepingTheOrderOfEqualTimes) {
    EXPECT_EQ(PyTestRun("b = panel.Bind()\nb.setCurve([(3, 1), (1, 2), (3, 3), (0, 4)])\nr = b.getCurve()"),
              "[(0, 4), (1, 2), (3, 1), (3, 3)]");
}

// ---- Panels on the headless window system ----------------------------------------------------

TEST_F(PyPanelTest, AdvanceAllAnswersWhetherAPanelIsOpen) {
    EXPECT_EQ(Run("r = panel.advanceAll(False)"), "False");
    EXPECT_EQ(Run("p = panel.Panel('one', 200, 100)\nr = panel.advanceAll(False)"), "True");
    EXPECT_EQ(Run("p.close()\nr = panel.advanceAll(True)"), "False");
}

// close posts the close: the callback hears it when the pump dispatches it, not inside
// the call, and the window is open until then.
TEST_F(PyPanelTest, CloseIsHeardWhenThePumpDispatchesIt) {
    ASSERT_EQ(Run("log = []\np = panel.Panel('one', 200, 100, lambda u, e, v: log.append(e))\nr = 0"), "0");
    EXPECT_EQ(Run("p.close()\nr = log"), "[]");
    EXPECT_NE(PanelGetWindow(PyPanelGetHandle(Global("p"))), nullptr);
    EXPECT_EQ(Run("r = panel.advanceAll(True), log"), "(False, [1])");
}

// A quit posted to the script's thread ends its panel loop, and every later one.
TEST_F(PyPanelTest, AdvanceAllAnswersFalseOnAQuit) {
    ASSERT_EQ(Run("p = panel.Panel('one', 200, 100)\nr = panel.advanceAll(False)"), "True");
    Platform::PostQuitMessage(0);
    EXPECT_EQ(Run("r = panel.advanceAll(True), panel.advanceAll(False)"), "(False, False)");
    MSG msg;
    EXPECT_TRUE(Platform::PeekMessage(&msg, nullptr, 0, 0, Platform::PM_REMOVE));
    EXPECT_EQ(msg.message, unsigned(Platform::WM_QUIT)) << "the quit stays posted for the loop outside";
    EXPECT_EQ(Run("p.close()\nr = 0"), "0");
}

TEST_F(PyPanelTest, ConstructionRefusesBadArguments) {
    EXPECT_EQ(Run("panel.Panel(callback=5)"), "TypeError: Callback must be callable");
    EXPECT_EQ(Run("panel.Panel(parent=5)"), "TypeError: Panel: parent must be None, a gr.Device or a Panel");
    // A size the painter cannot draw says which way it is wrong, without the log's "Error: ".
    const struct {
        const char* size;
        const char* error;
    } sizes[] = {
        {"-10, -10", "RuntimeError: Panel: PanelCreate: a panel of -10 x -10 pixels has a negative size"},
        {"200, -1", "RuntimeError: Panel: PanelCreate: a panel of 200 x -1 pixels has a negative size"},
        {"40000, 40000", "RuntimeError: Panel: PanelCreate: a panel of 40000 x 40000 pixels is too large"},
        {"16385, 1", "RuntimeError: Panel: PanelCreate: a panel of 16385 x 1 pixels is too large"},
    };
    for (const auto& size : sizes)
        EXPECT_EQ(Run(std::string("panel.Panel('t', ") + size.size + ")"), size.error);
    EXPECT_EQ(Run("r = panel.Panel(title='t', width=300, height=200, flags=panel.FLAG_NO_RESIZE, user=1).getPlacement()[4]"),
              "False");
    EXPECT_EQ(Run("p = panel.Panel()\np.setCallback('x', 5, None)"), "TypeError: Parameter must be callable");
    EXPECT_EQ(Run("p.setPlacement(0, 0, 10, 10, 1)"), "TypeError: setPlacement expected bool.");
    EXPECT_EQ(Run("p.setPlacement(5, 6, 70, 80, False)\nr = p.getPlacement()"), "(5, 6, 70, 80, False)");
    // A size written as -1 is refused as the script wrote it; one written as 2**32 - 1 as
    // too large.
    EXPECT_EQ(Run("p.setPlacement(0, 0, -1, 240, False)"),
              "RuntimeError: PanelSetPlacement: a panel of -1 x 240 pixels has a negative size");
    EXPECT_EQ(Run("p.setPlacement(0, 0, 2**32 - 1, 240, False)"),
              "RuntimeError: PanelSetPlacement: a panel of 4294967295 x 240 pixels is too large");
    EXPECT_EQ(Run("r = p.getPlacement()"), "(5, 6, 70, 80, False)");
    EXPECT_EQ(Run("panel.messageBox('t', 'c', False, 5)"), "TypeError: messageBox expected a Panel.");
}

// Unanswered and headless, a yes/no box says No with one line; a scripted answer comes back.
TEST_F(PyPanelTest, MessageBoxShowsTextAndCaption) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run("p = panel.Panel()\nr = panel.messageBox('Save?', 'Demo', True, p)"), "False");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Demo: Save?\n");
    PanelDriverAnswerModal(Platform::USER_MODAL_MESSAGE_BOX, Platform::IDYES);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run("r = panel.messageBox('Save?', 'Demo', True, p)"), "True");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Events 0..4 reach callback(user, event, value); the right click never does.
TEST_F(PyPanelTest, PanelEventsReachTheCallback) {
    ASSERT_EQ(Run("log = []\n"
                  "def cb(user, event, value): log.append((user, event, value))\n"
                  "p = panel.Panel('events', 200, 100, cb, 'u')\nr = 0"),
              "0");
    CPanel* p = PanelOf("p");
    ASSERT_NE(p, nullptr);
    int args[3] = {'a', 0, 0};
    for (unsigned event : {EVENT_CHAR, EVENT_KEYDOWN, EVENT_KEYUP, EVENT_RIGHT_CLICK})
        PyPanelEventTrampoline(Global("p"), event, args);
    p->NotifyPosChanged();
    EXPECT_EQ(Run("r = log"), "[('u', 0, 97), ('u', 2, 97), ('u', 3, 97), ('u', 4, 0)]");
    PanelDriverKey(0x1E);  // 'a': down, the character, up
    EXPECT_EQ(Run("r = [e for e in log[4:] if e[1] != 4]"), "[('u', 2, 65), ('u', 0, 97), ('u', 3, 65)]");
    EXPECT_EQ(Run("log.clear()\np.close()\nr = panel.advanceAll(True), log"), "(False, [('u', 1, 0)])");
}

TEST_F(PyPanelTest, RaisingCallbackIsReportedOnceAndThePumpGoesOn) {
    ASSERT_EQ(Run("def cb(user, event, value):\n    if event == panel.EVENT_KEYDOWN: 1 / 0\n"
                  "p = panel.Panel('t', 100, 100, cb)\nr = 0"),
              "0");
    testing::internal::CaptureStderr();
    PanelDriverKey(0x1E);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ZeroDivisionError"), std::string::npos) << err;
    size_t first = err.find("Script errors encountered");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("Script errors encountered", first + 1), std::string::npos) << "one failing call";
    EXPECT_FALSE(PyErr_Occurred());
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run("r = panel.advanceAll(False)"), "True");
    testing::internal::GetCapturedStderr();
}

struct FileSeen {
    std::vector<DialogFilter> filters;
    bool parsed = false;
    const wchar* answer = nullptr;
};

bool AnswerFile(const UserModalRequest* request, intptr_t* answer, void* context) {
    auto* seen = static_cast<FileSeen*>(context);
    seen->parsed = DialogParseFilter(static_cast<const OPENFILENAMEW*>(request->object)->filter, &seen->filters);
    *answer = reinterpret_cast<intptr_t>(seen->answer);
    return true;
}

TEST_F(PyPanelTest, FileDialogsTakeDollarSeparatedFilters) {
    FileSeen seen;
    UserSetModalHandler(AnswerFile, &seen);
    ASSERT_EQ(Run("p = panel.Panel()\nr = 0"), "0");
    EXPECT_EQ(Run("r = p.getOpenFileName('Open', 'Text$*.txt$')"), "None");
    ASSERT_TRUE(seen.parsed);
    ASSERT_EQ(seen.filters.size(), 1u);
    EXPECT_EQ(seen.filters[0].name, u"Text");
    EXPECT_EQ(seen.filters[0].patterns, std::vector<std::u16string>{u"*.txt"});
    // The dialog answers in the engine's form ('\'); scripts get the system's, for open().
    for (const char16_t* answer : {u"/tmp/out/scene.txt", u"\\tmp\\out\\scene.txt"}) {
        seen.answer = answer;
        EXPECT_EQ(Run("r = p.getSaveFileName('Save', 'All$*.*$', 'scene.txt')"), "'/tmp/out/scene.txt'");
    }
    EXPECT_EQ(Run("p.getOpenFileName('Open', 'T$' + '*' * 259)"),
              "ValueError: getOpenFileName: the filter is longer than 260 characters");
    UserSetModalHandler(nullptr, nullptr);
}

TEST_F(PyPanelTest, PlaceRoundsToTheNearestKind) {
    // A label: its rectangle is its placement's (a nested panel would take its content's height).
    ASSERT_EQ(Run("p = panel.Panel('t', 200, 100)\np.addLabel('c', '', 'x')\n"
                  "p.place('c', panel.PLACE_MIN + 92, panel.PLACE_MIN, panel.PLACE_MAX - 4, panel.PLACE_MAX - 4)\n"
                  "r = 0"),
              "0");
    PanelDriverPump();
    CControl* c = PanelOf("p")->FindControl("c");
    ASSERT_NE(c, nullptr);
    const Coord2u& client = PanelOf("p")->GetSize();
    EXPECT_EQ(c->GetPos().x, 92);
    EXPECT_EQ(c->GetPos().x + int(c->GetSize().x), int(client.x) - 4);
    EXPECT_EQ(c->GetPos().y + int(c->GetSize().y), int(client.y) - 4);
    PyTestLogCapture log;
    std::string refused = Run("p.place('c', 0x50000, 0, 0, 0)");
    EXPECT_EQ(refused.rfind("ValueError: ", 0), 0u) << refused;
    EXPECT_NE(refused.find("unknown anchor kind"), std::string::npos) << refused;
    EXPECT_NE(Run("p.place('nothing', 0, 0, 0, 0)").find("no control \"nothing\""), std::string::npos);
}

// Controls left unplaced in a column still get rows of their own, wide and high enough to use;
// a placement too small to show a slider is refused at the call.
TEST_F(PyPanelTest, ControlsGetUsableSizesAndTooSmallPlacesAreRefused) {
    ASSERT_EQ(Run("p = panel.Panel('t', 300, 120)\nb = panel.Bind(1.0)\np.addColumnLayout('col', '')\n"
                  "p.place('col', panel.PLACE_MIN, panel.PLACE_MIN, panel.PLACE_MAX, panel.PLACE_MIN)\n"
                  "p.addSliderGroup('group', 'col', 'Speed', 0.0, 4.0, b)\np.addButton('go', 'col', 'Go')\n"
                  "p.addSlider('bare', 'col', 0.0, 1.0, b)\nr = 0"),
              "0");
    PanelDriverPump();
    CPanel* p = PanelOf("p");
    p->RelayoutAll();
    p->RelayoutAll();
    int bottom = 0;
    for (const char* name : {"group", "go", "bare"}) {
        CControl* c = p->FindControl(name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_GE(c->GetSize().x, 200u) << name;
        EXPECT_GE(c->GetSize().y, 11u) << name;
        EXPECT_GE(c->GetPos().y, bottom) << name << " overlaps the row above";
        bottom = c->GetPos().y + int(c->GetSize().y);
    }
    auto* group = static_cast<CSliderGroup*>(p->FindControl("group"));
    EXPECT_GE(group->GetSlider()->GetSize().x, SLIDER_MIN_WIDTH);

    PyTestLogCapture log;
    struct Case {
        const char* code;
        const char* why;
    } cases[] = {
        {"p.place('group', 0, 0, 140, 14)", "too narrow"},
        {"p.place('bare', panel.PLACE_MAX - 10, 0, panel.PLACE_MAX, 14)", "too narrow"},
    };
    for (const Case& c : cases) {
        std::string refused = Run(c.code);
        EXPECT_EQ(refused.rfind("ValueError: PanelPlace: ", 0), 0u) << c.code << ": " << refused;
        EXPECT_NE(refused.find(c.why), std::string::npos) << c.code << ": " << refused;
    }
    // A button has no least size: it takes the size it is placed at.
    EXPECT_EQ(Run("p.place('go', 0, 0, 60, 4)\nr = 0"), "0");
}

TEST_F(PyPanelTest, AddPanelRefusesTakenNamesAndUnknownParents) {
    PyTestLogCapture log;
    ASSERT_EQ(Run("p = panel.Panel()\nc = p.addPanel('c', '', None, 1)\nr = type(c).__name__"), "'Panel'");
    std::string taken = Run("p.addPanel('c', '')");
    EXPECT_NE(taken.find("ValueError: "), std::string::npos);
    EXPECT_NE(taken.find("the name is taken"), std::string::npos) << taken;
    EXPECT_NE(Run("p.addPanel('d', 'nowhere')").find("the parent is unknown"), std::string::npos);
    EXPECT_EQ(Run("p.addPanel('e', '', 5)"), "TypeError: Callback must be callable");
}

// A nested panel below a label in a panel as tall as its content, with a colour swatch at
// its top and its bottom anchored to its parent's: it is as tall as the swatch, its parent
// makes room for it (and for the gap its anchor leaves below it), and the window shows the
// swatch where the anchors put it.
TEST_F(PyPanelTest, ANestedPanelAnchoredToItsParentsBottomShowsItsContent) {
    const u32 SWATCH = 0xFFFF00FF;
    ASSERT_EQ(Run("b = panel.Bind()\nb.setColor(0xFFFF00FF)\nr = 0"), "0");
    const struct {
        const char* bottom;
        unsigned height;  // N's: D's top, the swatch and the gap below
    } cases[] = {{"MAX", 60}, {"MAX - 10", 70}};
    for (const auto& c : cases) {
        ASSERT_EQ(Run(std::string("from panel import PLACE_MIN as MIN, PLACE_MAX as MAX\n"
                                  "p = panel.Panel('nest', 300, 200)\nn = p.addPanel('N', '')\n"
                                  "p.place('N', MIN + 10, MIN + 10, MAX - 10, MAX - 10)\n"
                                  "n.addLabel('l', '', 'Top')\nn.place('l', MIN, MIN, MAX, MIN + 20)\n"
                                  "d = n.addPanel('D', '')\nn.place('D', MIN + 30, MIN + 30, MAX, ") +
                          c.bottom +
                          ")\nd.addColor('c', '', b, False)\nd.place('c', MIN, MIN, MAX, MIN + 30)\nr = 0"),
                  "0")
            << c.bottom;
        PanelDriverPump();
        PanelCapture shown;
        ASSERT_TRUE(PanelDriverCapture(PanelGetWindow(PyPanelGetHandle(Global("p"))), true, &shown)) << c.bottom;
        unsigned x0 = shown.width, y0 = shown.height, x1 = 0, y1 = 0;
        for (unsigned y = 0; y < shown.height; ++y)
            for (unsigned x = 0; x < shown.width; ++x)
                if (shown.At(x, y) == SWATCH) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y);
                    x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
                }
        // N from 10, D 30 further in and right to N's right edge, the swatch inside its bevel.
        EXPECT_EQ(std::vector<unsigned>({x0, y0, x1, y1}), std::vector<unsigned>({41, 41, 289, 69})) << c.bottom;
        EXPECT_EQ(PanelOf("p")->FindControl("N")->GetSize().y, c.height) << c.bottom;
        ASSERT_EQ(Run("p.close()\nwhile panel.advanceAll(False): pass\nr = 0"), "0");
    }
}

// The list shows the Bind's integer: the panel the Bind was bound in last re-reads it.
TEST_F(PyPanelTest, BindRefreshesOnlyThePanelItWasBoundInLast) {
    ASSERT_EQ(Run("b = panel.Bind(0)\np1 = panel.Panel()\np2 = panel.Panel()\n"
                  "p1.addList('l', '', ['b', 'a', 'c'], b, True)\np2.addList('l', '', ['b', 'a', 'c'], b)\n"
                  "b.setInt(2)\nr = 0"),
              "0");
    auto* first = static_cast<CList*>(PanelOf("p1")->FindControl("l"));
    auto* second = static_cast<CList*>(PanelOf("p2")->FindControl("l"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(std::u16string(first->GetRowText(0)), u"a") << "sorted";
    EXPECT_EQ(std::u16string(second->GetRowText(0)), u"b");
    EXPECT_EQ(second->GetSelected(), 2);
    EXPECT_EQ(first->GetSelected(), 1) << "p1 still shows 'b', the value 0";
    // A refresh reaches nothing once the last panel is gone, and the Bind still stores.
    EXPECT_EQ(Run("del p2\nb.setInt(1)\nr = b.getInt()"), "1");
    EXPECT_EQ(first->GetSelected(), 1);
}

TEST_F(PyPanelTest, ItemListsRefuseBadItemsAndBinds) {
    PyTestLogCapture log;
    ASSERT_EQ(Run("p = panel.Panel()\nb = panel.Bind()\nr = 0"), "0");
    EXPECT_EQ(Run("p.addList('l', '', ('a',), b)"), "TypeError: addList: the items must be a list");
    EXPECT_EQ(Run("p.addDropList('l', '', ['a', 3], b)"), "TypeError: addDropList: item 1 is not a string");
    EXPECT_EQ(Run("p.addDropList('l', '', ['a'], 5)"), "TypeError: Expected a panel.Bind.");
    EXPECT_EQ(Run("p.addColor('c', '', b, True)\nr = 0"), "0");
    std::string taken = Run("p.addList('c', '', ['a'], b)");
    EXPECT_NE(taken.find("ValueError: "), std::string::npos);
    EXPECT_NE(taken.find("the name is taken"), std::string::npos) << taken;
}

TEST_F(PyPanelTest, EveryAddMakesItsNamedControl) {
    const char* names[] = {"button", "check", "colour", "column", "drop", "edit", "label", "list", "menu", "child",
                           "roll", "row", "scroll", "slider", "sgroup", "range", "rgroup", "spin", "split", "tabs"};
    ASSERT_EQ(Run("b = panel.Bind()\np = panel.Panel('all', 400, 400)\n"
                  "p.addButton('button', '', 'Go')\np.addCheckBox('check', '', b, panel.CHECK_GROUP)\n"
                  "p.addColor('colour', '', b, False)\np.addColumnLayout('column', '')\n"
                  "p.addDropList('drop', 'column', ['a', 'b'], b)\np.addEdit('edit', 'column', 16, b, 0)\n"
                  "p.addLabel('label', 'column', 'Text')\np.addList('list', '', ['x'], b)\n"
                  "p.addMenuBar('menu', '', ('File', 'Edit'), lambda *a: None)\np.addPanel('child', '')\n"
                  "p.addRollOut('roll', '', 'More')\np.addRowLayout('row', 'roll')\np.addScrollView('scroll', '')\n"
                  "p.addSlider('slider', 'row', 0, 1, b)\np.addSliderGroup('sgroup', 'row', 'Size', 0, 1, b)\n"
                  "p.addSliderRange('range', '', 0, 1, b)\np.addSliderRangeGroup('rgroup', '', 'Span', 0, 1, b)\n"
                  "p.addSpinner('spin', '', 0, 10, b, 2)\np.addSplitter('split', '', 100, panel.SPLIT_VERTICAL)\n"
                  "p.addTabs('tabs', '', 'Tabs', ('One', 'Two'), b)\nr = 0"),
              "0");
    for (const char* name : names)
        EXPECT_NE(PanelOf("p")->FindControl(name), nullptr) << name;
    EXPECT_EQ(Run("p.addTabs('t2', '', 'Tabs', ['One'], b)"), "TypeError: addTabs: the items must be a tuple");
    EXPECT_EQ(Run("p.addMenuBar('m2', '', ('File',), 5)"), "TypeError: Parameter must be callable");
    EXPECT_EQ(Run("p.addSlider('s2', '', 0, 1, 0.5)"), "TypeError: Expected a panel.Bind.");
    EXPECT_EQ(Run("p.addGrWindow(p, 'g', '')"), "TypeError: addGrWindow expected a gr.Device.");
    PyTestLogCapture log;
    EXPECT_EQ(Run("p.addEdit('e2', '', 8, b, panel.EDIT_TOKEN | panel.EDIT_MULTILINE)"),
              "ValueError: PanelAddEdit: control \"e2\" is refused: token entry and multiple lines exclude "
              "each other");
    EXPECT_EQ(PanelOf("p")->FindControl("e2"), nullptr);
}

TEST_F(PyPanelTest, ResetFreesTheNamesAndKeepsThePanel) {
    PyTestLogCapture log;
    ASSERT_EQ(Run("p = panel.Panel()\nq = panel.Panel('owned', parent=p)\np.addButton('b', '', 'Go')\n"
                  "p.setCallback('b', lambda *a: None, None)\np.reset()\nr = 0"),
              "0");
    EXPECT_EQ(PanelOf("p")->FindControl("b"), nullptr);
    EXPECT_EQ(Run("p.addButton('b', '', 'Again')\nr = 0"), "0");
    EXPECT_NE(Run("p.setCallback('nothing', lambda *a: None, None)").find("ValueError: "), std::string::npos);
}

// The edit's limit leaves room for the terminator in the Bind's 520 units.
TEST_F(PyPanelTest, EditNeverWritesPastTheBindString) {
    ASSERT_EQ(Run("b = panel.Bind('x' * 510)\np = panel.Panel('edit', 300, 100)\np.addEdit('e', '', 5000, b, 0)\n"
                  "p.place('e', 0, 0, panel.PLACE_MAX, 20)\nr = 0"),
              "0");
    PanelDriverPump();
    ASSERT_TRUE(PanelDriverClick(PanelOf("p"), "e"));
    PanelDriverKey(0x4F, true);  // End
    ASSERT_TRUE(PanelDriverText("abcdefghijklmnop"));
    EXPECT_EQ(Run("s = b.getString()\nr = len(s), s[-9:]"), "(519, 'abcdefghi')");
}

// The script lets go of the child panel; the parent keeps it, so its slider still writes
// the Bind and its callback still runs.
TEST_F(PyPanelTest, DroppedChildPanelKeepsWorking) {
    ASSERT_EQ(Run("b = panel.Bind(0.0)\nseen = []\np = panel.Panel('parent', 300, 200)\nc = p.addPanel('c', '')\n"
                  "p.place('c', 0, 0, panel.PLACE_MAX, panel.PLACE_MAX)\n"
                  "c.addSlider('s', '', 0.0, 1.0, b)\nc.place('s', 0, 0, panel.PLACE_MAX, panel.PLACE_MAX)\n"
                  "c.setCallback('s', lambda user, name, final: seen.append((user, name, final)), 'u')\nr = 0"),
              "0");
    ASSERT_EQ(Run("del c\ngc.collect()\nr = 0"), "0");
    PanelDriverPump();
    ASSERT_TRUE(PanelDriverDrag(PanelOf("p"), "c", 60, 0)) << "the slider fills the child";
    EXPECT_EQ(Run("r = b.getFloat() > 0, seen[-1]"), "(True, ('u', 's', True))");
}

TEST_F(PyPanelTest, MenuBarClickCallsBackWithTheTitleAndWhereToOpen) {
    ASSERT_EQ(Run("seen = []\np = panel.Panel('menu', 300, 200)\n"
                  "p.addMenuBar('m', '', ('File', 'Edit'), lambda *a: seen.append(a), 'u')\n"
                  "p.place('m', 0, 0, 30, 20)\nr = 0"),
              "0");
    PanelDriverPump();
    ASSERT_TRUE(PanelDriverClick(PanelOf("p"), "m"));
    EXPECT_EQ(Run("r = [(a[0], a[1], a[2] >= 0, a[3] > 0) for a in seen]"), "[('u', 0, True, True)]");
    // A bar lower in the panel reports where its titles are in the panel, not in the bar.
    ASSERT_EQ(Run("seen.clear()\np.place('m', 40, 50, 140, 70)\nr = 0"), "0");
    PanelDriverPump();
    ASSERT_TRUE(PanelDriverClick(PanelOf("p"), "m"));
    EXPECT_EQ(Run("r = [(a[2] >= 40, a[3] > 50) for a in seen]"), "[(True, True)]");
}

// A callback that refers to its own panel keeps it alive until the shutdown clears the
// live panels (the collector is off here, as if the script had kept it off).
TEST_F(PyPanelTest, ClearAllFreesASelfReferringPanel) {
    ASSERT_EQ(Run("gc.disable()\nfreed = []\n"
                  "class Mark:\n    def __del__(self): freed.append(1)\n"
                  "def make():\n    p = panel.Panel('t', 100, 100, lambda u, e, v: p, Mark())\n"
                  "make()\nr = freed"),
              "[]");
    PyPanelClearAll();
    EXPECT_EQ(Run("gc.enable()\nr = freed"), "[1]");
}

}  // namespace
