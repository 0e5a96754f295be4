// The panel module's registration (types, then the constants in their order and values),
// the colour scheme, every Bind writer refreshing the panel it was bound in last, every
// Panel method on a panel whose window has closed, and panels and forms that go away
// while their own callbacks or the shutdown's clear run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Services/Panel/Panel.h"
#include "Services/Panel/PnSlider.h"
#include "Tools/Services/PythonBindings/tests/PyPanelTestFixture.h"

using namespace NPanel;

namespace {

// The interpreter of this program allocates objects with malloc, so that the sanitizer
// sees a freed script object that is used again.
struct MallocInterpreter {
    MallocInterpreter() {
        PyPreConfig pre;
        PyPreConfig_InitIsolatedConfig(&pre);
        pre.allocator = PYMEM_ALLOCATOR_MALLOC;
        Py_PreInitialize(&pre);
    }
} s_mallocInterpreter;

TEST(PyPanelModule, TypesComeFirstThenTheConstantsInOrder) {
    // Other types may sit between Bind and the constants; the constants keep their order.
    EXPECT_EQ(PyTestRun("names = list(vars(panel))\n"
                        "r = panel.Panel.__name__, panel.Bind.__name__, "
                        "names.index('Panel') < names.index('Bind') < names.index('FLAG_NO_RESIZE')"),
              "('Panel', 'Bind', True)");
    EXPECT_EQ(PyTestRun("names = list(vars(panel))\n"
                        "first = names.index('FLAG_NO_RESIZE')\n"
                        "r = [(n, hex(getattr(panel, n))) for n in names[first:] if n.isupper()]"),
              "[('FLAG_NO_RESIZE', '0x1'), ('FLAG_TOOL_WINDOW', '0x2'), ('EDIT_MULTILINE', '0x2'), "
              "('EDIT_READ_ONLY', '0x8'), ('EDIT_SCROLL_END', '0x10'), ('EDIT_TOKEN', '0x1'), "
              "('CHECK_GROUP', '0x1'), ('CHECK_RADIO', '0x2'), ('LIST_ITEM_HOVER', '0x1'), ('LIST_SORT', '0x2'), "
              "('MENU_FLAG_CHECKED', '0x1'), ('MENU_FLAG_DISABLED', '0x2'), ('SPLIT_LOCKED', '0x1'), "
              "('SPLIT_REL_MAX', '0x2'), ('SPLIT_VERTICAL', '0x4'), ('PLACE_MIN', '0x0'), ('PLACE_MAX', '0x10000'), "
              "('PLACE_CENTER', '0x20000'), ('PLACE_MIN_QUARTER', '0x30000'), ('PLACE_MAX_QUARTER', '0x40000'), "
              "('EVENT_CHAR', '0x0'), ('EVENT_CLOSE', '0x1'), ('EVENT_KEYDOWN', '0x2'), ('EVENT_KEYUP', '0x3'), "
              "('EVENT_POS_CHANGED', '0x4'), ('EVENT_RIGHT_CLICK', '0x5')]");
}

TEST(PyPanelModule, ColorSchemeTakesTheIndexModuloFive) {
    std::vector<u32> two;
    ASSERT_EQ(PyTestRun("r = panel.setColorScheme(2)"), "None");
    two.assign(PanelGetColorTable(), PanelGetColorTable() + PANEL_COLOR_COUNT);
    ASSERT_EQ(PyTestRun("r = panel.setColorScheme(0)"), "None");
    EXPECT_NE(std::vector<u32>(PanelGetColorTable(), PanelGetColorTable() + PANEL_COLOR_COUNT), two);
    ASSERT_EQ(PyTestRun("r = panel.setColorScheme(7)"), "None");
    EXPECT_EQ(std::vector<u32>(PanelGetColorTable(), PanelGetColorTable() + PANEL_COLOR_COUNT), two);
    EXPECT_EQ(PyTestRun("panel.setColorScheme('dark')").rfind("TypeError: ", 0), 0u);
    PanelSetColorScheme(0);
}

using PyPanelReview = PyPanelTest;

// The slider in p1 shows a stale float while the Bind's ring belongs to p2; binding it in
// p1 again and then calling any writer must make the slider read the stored float.
TEST_F(PyPanelReview, EveryWriterRefreshesThePanelBoundInLast) {
    const char* writers[] = {"b.setBool(True)", "b.setColor(0xFF00FF00)", "b.setCurve([(0, 1)])",
                             "b.setFloat(0.75)", "b.setFloat2((0.1, 0.2))", "b.setInt(1)",
                             "b.setString('x')"};
    ASSERT_EQ(Run("p1 = panel.Panel('one', 300, 100)\np2 = panel.Panel('two', 300, 100)\nr = 0"), "0");
    int round = 0;
    for (const char* writer : writers) {
        std::string n = std::to_string(round++);
        ASSERT_EQ(Run("b = panel.Bind(0.0)\np1.addSlider('s" + n + "', '', 0, 1, b)\n"
                      "p2.addCheckBox('c" + n + "', '', b)\nb.setFloat(0.75)\n"
                      "p1.addCheckBox('c" + n + "', '', b)\nr = 0"),
                  "0");
        auto* slider = static_cast<CSlider*>(PanelOf("p1")->FindControl(("s" + n).c_str()));
        ASSERT_NE(slider, nullptr);
        ASSERT_EQ(slider->GetValue(), 0.0f) << "p2 was refreshed, not p1";
        ASSERT_EQ(Run(std::string(writer) + "\nr = 0"), "0");
        EXPECT_EQ(slider->GetValue(), 0.75f) << writer;
    }
}

// Writers on a Bind whose panel has closed or been dropped only store.
TEST_F(PyPanelReview, WritersAfterThePanelIsGoneOnlyStore) {
    ASSERT_EQ(Run("b = panel.Bind(0.0)\np = panel.Panel('one', 300, 100)\np.addSlider('s', '', 0, 1, b)\n"
                  "p.close()\nwhile panel.advanceAll(False): pass\nb.setFloat(0.5)\n"
                  "q = panel.Panel('two', 300, 100)\nq.addSlider('s', '', 0, 1, b)\ndel q\ngc.collect()\n"
                  "b.setFloat(0.25)\nr = b.getFloat()"),
              "0.25");
}

// The panel outlives its window with its handle: each method does without the window what
// it does with it, or nothing where only the window can (focus, close, a menu over it);
// only setPlacement, which moves the window, is refused. The placement is the window's last.
// (addGrWindow, which needs a device with a window, still refuses: the device window would
// have no window to live in.)
TEST_F(PyPanelReview, EveryMethodOfAClosedPanelActsWithoutItsWindow) {
    ASSERT_EQ(Run("b = panel.Bind()\nm = panel.Menu()\nm.addItem(0, 'Open', 7)\nlog = []\n"
                  "def cb(u, e, v):\n    if e == panel.EVENT_CLOSE: log.append(e)\n"
                  "p = panel.Panel('gone', 200, 100, cb)\np.addButton('x', '', 'X')\n"
                  "p.setPlacement(5, 6, 170, 80, False)\np.close()\nwhile panel.advanceAll(False): pass\nr = log"),
              "[1]");
    PanelDriverAnswerModal(Platform::USER_MODAL_MENU, 7 + 1);
    PanelDriverAnswerFile(Platform::USER_MODAL_OPEN_FILE, u"/tmp/open.txt");
    PanelDriverAnswerFile(Platform::USER_MODAL_SAVE_FILE, u"/tmp/save.txt");
    PyTestLogCapture log;
    // made: the control the call adds to the panel.
    const struct {
        const char* call;
        const char* result;
        const char* made;
    } cases[] = {
        {"addButton('c0', '', 'Go')", "None", "c0"},
        {"addCheckBox('c1', '', b)", "None", "c1"},
        {"addColor('c2', '', b, False)", "None", "c2"},
        {"addColumnLayout('c3', '')", "None", "c3"},
        {"addDropList('c4', 'c3', ['a'], b)", "None", "c4"},
        {"addEdit('c5', 'c3', 8, b, 0)", "None", "c5"},
        {"addForm('c6', '').__class__.__name__", "'Form'", "c6"},
        {"addLabel('c7', '', 'Text')", "None", "c7"},
        {"addList('c8', '', ['a'], b)", "None", "c8"},
        {"addMenuBar('c9', '', ('File',), lambda *a: None)", "None", "c9"},
        {"addPanel('c10', '').__class__.__name__", "'Panel'", "c10"},
        {"addRollOut('c11', '', 'More')", "None", "c11"},
        {"addRowLayout('c12', 'c11')", "None", "c12"},
        {"addScrollView('c13', '')", "None", "c13"},
        {"addSlider('c14', 'c12', 0, 1, b)", "None", "c14"},
        {"addSliderGroup('c15', '', 'Size', 0, 1, b)", "None", "c15"},
        {"addSliderRange('c16', '', 0, 1, b)", "None", "c16"},
        {"addSliderRangeGroup('c17', '', 'Span', 0, 1, b)", "None", "c17"},
        {"addSpinner('c18', '', 0, 1, b, 0)", "None", "c18"},
        {"addSplitter('c19', '', 10, 0)", "None", "c19"},
        {"addTabs('c20', '', 'Tabs', ('One',), b)", "None", "c20"},
        {"close()", "None", nullptr},
        {"getOpenFileName('Open', 'All$*$')", "'/tmp/open.txt'", nullptr},
        {"getPlacement()", "(5, 6, 170, 80, False)", nullptr},
        {"getSaveFileName('Save', 'All$*$')", "'/tmp/save.txt'", nullptr},
        {"menuPopup('', m, 0, 0)", "-1", nullptr},
        {"place('x', 0, 0, 10, 10)", "None", nullptr},
        {"setCallback('x', lambda *a: None, None)", "None", nullptr},
        {"setFocus()", "None", nullptr},
        {"setPlacement(0, 0, 10, 10, False)", "RuntimeError: PanelSetPlacement: the panel has no window",
         nullptr},
        {"setTitle('t')", "None", nullptr},
        {"reset()", "None", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(std::string("r = p.") + c.call), c.result) << c.call;
        if (c.made) {
            EXPECT_NE(PanelOf("p")->FindControl(c.made), nullptr) << c.call;
        }
    }
    EXPECT_STREQ(PanelOf("p")->GetTitle(), "t");
    EXPECT_EQ(PanelOf("p")->FindControl("x"), nullptr) << "reset";
    EXPECT_EQ(Run("r = log, panel.advanceAll(False)"), "([1], False)") << "no second close, no window again";
}

TEST_F(PyPanelReview, SetFocusAndSetTitleOnAnOpenPanel) {
    ASSERT_EQ(Run("p = panel.Panel('first', 200, 100)\nr = p.setFocus(), p.setTitle('h\\u00e9')"), "(None, None)");
    Platform::wchar title[16] = {};
    Platform::GetWindowText(PyPanelGetWindow(PyDict_GetItemString(m_globals, "p")), title, 16);
    EXPECT_EQ(std::u16string(title), u"hé");
}

// A button whose callback resets its own panel: the button goes while its click is handled.
TEST_F(PyPanelReview, AResetInsideAControlsCallbackRemovesIt) {
    ASSERT_EQ(Run("p = panel.Panel('r', 200, 100)\np.addButton('b', '', 'Go')\np.place('b', 0, 0, 100, 30)\n"
                  "p.setCallback('b', lambda *a: p.reset(), None)\nr = 0"),
              "0");
    PanelDriverPump();
    EXPECT_TRUE(PanelDriverClick(PanelOf("p"), "b"));
    PanelDriverPump();
    EXPECT_EQ(PanelOf("p")->FindControl("b"), nullptr);
    EXPECT_EQ(Run("r = panel.advanceAll(False)"), "True");
}

// A callback that drops the script's last reference to its own panel closes the handle
// while the window procedure is still handling the message: the panel must outlive that
// message, and call nothing of the freed script object meanwhile.
TEST_F(PyPanelReview, APanelDroppedInsideItsOwnEventCallbackOutlivesTheDispatch) {
    ASSERT_EQ(Run("def cb(u, e, v):\n    global p\n    if e == panel.EVENT_KEYDOWN and 'p' in globals(): del p\n"
                  "p = panel.Panel('r', 200, 100, cb)\nr = 0"),
              "0");
    PanelDriverPump();
    PanelDriverKey(0x1E);
    PanelDriverPump();
    EXPECT_EQ(Run("r = 'p' in globals(), panel.advanceAll(False)"), "(False, False)");
}

TEST_F(PyPanelReview, APanelDroppedInsideAControlCallbackOutlivesTheDispatch) {
    ASSERT_EQ(Run("b = panel.Bind(0.0)\ndef cb(*a):\n    global p\n    if 'p' in globals(): del p\n"
                  "p = panel.Panel('r', 200, 100)\np.addSlider('s', '', 0, 1, b)\np.place('s', 0, 0, 150, 20)\n"
                  "p.setCallback('s', cb, None)\nr = 0"),
              "0");
    PanelDriverPump();
    PanelDriverDrag(PanelOf("p"), "s", 30, 0);
    PanelDriverPump();
    EXPECT_EQ(Run("r = 'p' in globals(), b.getFloat() > 0"), "(False, True)");
}

// The panel of the window with this title (a form's, which the script reaches only
// through getPanel, a reference that would keep it).
CPanel* WindowPanel(const Platform::wchar* title) {
    Platform::HWND hwnd = Platform::FindWindow(nullptr, title);
    CControl* window =
        hwnd ? PanelWindowSlotGet(unsigned(Platform::GetWindowLongPtr(hwnd, Platform::GWLP_USERDATA))) : nullptr;
    return dynamic_cast<CPanel*>(window);
}

// The same for a form, dropped by its own callback (a check box's or a slider's change,
// the slider's reported while its drag is handled) or by a button's.
TEST_F(PyPanelReview, AFormDroppedInsideItsCallbacksOutlivesTheDispatch) {
    struct Case {
        const char* make;
        const char* control;
    } cases[] = {
        {"f = panel.Form('drop', None, drop)\nf.checkBox('Go', b)\n", "Go_chk_1"},
        {"f = panel.Form('drop')\nf.pushColumnLayout()\nf.button('Go', drop)\n", "Go_btn_1"},
        {"f = panel.Form('drop', None, drop)\nf.pushColumnLayout()\nf.slider('Size', 0, 1, b)\n", "Size_sld_1"},
    };
    ASSERT_EQ(Run("b = panel.Bind()\ndef drop(*a):\n    global f\n    if 'f' in globals(): del f\nr = 0"), "0");
    for (const Case& c : cases) {
        ASSERT_EQ(Run(std::string(c.make) + "r = 0"), "0");
        CPanel* form = WindowPanel(u"drop");
        ASSERT_NE(form, nullptr) << c.make;
        form->SetPlacement(0, 0, 200, 100, 0);
        PanelDriverPump();
        if (auto* group = dynamic_cast<CSliderGroup*>(form->FindControl(c.control))) {
            // The group's centre is its edit box: drag its slider, which reports at once.
            CControl* slider = group->GetSlider();
            Coord2i at = slider->GetAbsolutePos();
            Platform::POINT p = {at.x + int(slider->GetSize().x / 2), at.y + int(slider->GetSize().y / 2)};
            ASSERT_TRUE(Platform::ClientToScreen(form->GetHwnd(), &p));
            Platform::UserInjectMouseMove(p.x, p.y);
            Platform::UserInjectMouseButton(0, true);
            Platform::UserInjectMouseMove(p.x + 30, p.y);
            Platform::UserInjectMouseButton(0, false);
        } else {
            EXPECT_TRUE(PanelDriverClick(form, c.control)) << c.make;
        }
        PanelDriverPump();
        EXPECT_EQ(Run("r = 'f' in globals(), panel.advanceAll(False)"), "(False, False)") << c.make;
    }
}

// PyPanelClear releases the callback first; that may drop the last reference to the panel
// itself (a callback that refers to its own panel, or two panels whose callbacks refer to
// each other): PyPanelClearAll must neither clear nor step through a freed panel. The
// sanitizer sees it because this program's interpreter allocates with malloc.
TEST_F(PyPanelReview, ClearAllSurvivesPanelsFreedByTheirOwnClear) {
    struct Case {
        const char* make;
        const char* freed;
    } cases[] = {
        {"def make():\n    p = panel.Panel('t', 100, 100, lambda u, e, v: p, Mark(1))\n", "[1]"},
        {"def make():\n    a = panel.Panel('a', 100, 100, lambda u, e, v: b, Mark(1))\n"
         "    b = panel.Panel('b', 100, 100, lambda u, e, v: a, Mark(2))\n",
         "[1, 2]"},
    };
    ASSERT_EQ(Run("gc.disable()\nfreed = []\nclass Mark:\n    def __init__(self, n): self.n = n\n"
                  "    def __del__(self): freed.append(self.n)\nr = 0"),
              "0");
    for (const Case& c : cases) {
        ASSERT_EQ(Run(std::string("freed.clear()\n") + c.make + "make()\nr = freed"), "[]");
        PyPanelClearAll();
        EXPECT_EQ(Run("r = sorted(freed)"), c.freed) << c.make;
    }
    Run("gc.enable()");
}

}  // namespace
