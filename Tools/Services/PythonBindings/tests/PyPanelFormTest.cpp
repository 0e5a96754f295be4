// panel.Form on the headless window system: bound rows and the form's callback, nested
// forms and the ring their Binds refresh, what a form keeps alive for the toolkit, and
// the refusals. The form builder names its controls "<label>_<kind>_<n>", n counting
// every name the form made.
#include <gtest/gtest.h>

#include <string>

#include "Services/Panel/PnButton.h"
#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnCurve.h"
#include "Services/Panel/PnSlider.h"
#include "Tools/Services/PythonBindings/tests/PyPanelTestFixture.h"

using namespace NPanel;

namespace {

class PyFormTest : public PyPanelTest {
protected:
    void SetUp() override {
        // Script objects on the system heap, so that the sanitizer build sees a read of
        // a freed form (the interpreter's own allocator would hide it). A process whose
        // interpreter already runs keeps its allocator.
        if (!Py_IsInitialized()) {
            PyPreConfig preconfig;
            PyPreConfig_InitIsolatedConfig(&preconfig);
            preconfig.utf8_mode = 1;
            preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
            Py_PreInitialize(&preconfig);
        }
        PyPanelTest::SetUp();
    }
    // The control of the form held by the script's name `form`, through its panel.
    CControl* FormControl(const char* form, const char* name) {
        std::string code = std::string("fp = ") + form + ".getPanel()\nr = 0";
        if (Run(code) != "0")
            return nullptr;
        PanelDriverPump();
        CPanel* panel = PanelOf("fp");
        return panel ? panel->FindControl(name) : nullptr;
    }
};

TEST_F(PyFormTest, BoundRowsChangeTheBindAndCallTheFormsCallbackWhenItHasOne) {
    ASSERT_EQ(Run("log = []\nquiet = panel.Form('quiet')\nb1 = panel.Bind()\nquiet.checkBox('Go', b1)\n"
                  "loud = panel.Form('loud', None, lambda *a: log.append(a))\nb2 = panel.Bind()\n"
                  "loud.checkBox('Go', b2)\nr = 0"),
              "0");
    int x = 0;
    for (const char* form : {"quiet", "loud"}) {
        ASSERT_NE(FormControl(form, "Go_chk_1"), nullptr) << form;
        // Side by side, so that each click lands on its own window.
        ASSERT_EQ(Run("fp.setPlacement(" + std::to_string(x) + ", 0, 200, 100, False)\nr = 0"), "0");
        x += 300;
        PanelDriverPump();
        ASSERT_TRUE(PanelDriverClick(PanelOf("fp"), "Go_chk_1")) << form;
    }
    EXPECT_EQ(Run("r = b1.getBool(), b2.getBool(), log"), "(True, True, [('Go_chk_1', True)])");
}

TEST_F(PyFormTest, ButtonCallsItsCallbackWithUserAndNothingWithoutOne) {
    ASSERT_EQ(Run("log = []\nf = panel.Form('buttons')\nf.pushColumnLayout()\nf.button('Plain')\n"
                  "f.button('Call', lambda *a: log.append(a), 'u')\nr = 0"),
              "0");
    ASSERT_NE(FormControl("f", "Plain_btn_1"), nullptr);
    ASSERT_TRUE(PanelDriverClick(PanelOf("fp"), "Plain_btn_1"));
    EXPECT_FALSE(PyErr_Occurred());
    ASSERT_TRUE(PanelDriverClick(PanelOf("fp"), "Call_btn_2"));
    EXPECT_EQ(Run("r = [a[:2] for a in log]"), "[('u', 'Call_btn_2')]");
}

// The ring of a nested form belongs to the enclosing form: a Bind last bound in the
// nested form refreshes the enclosing form's panel, whose slider shows the same Bind.
TEST_F(PyFormTest, NestedFormsBindRefreshesTheEnclosingFormsPanel) {
    ASSERT_EQ(Run("b = panel.Bind(0.0)\nouter = panel.Form('outer')\nouter.pushColumnLayout()\n"
                  "outer.slider('a', 0, 1, b)\ninner = outer.form()\ninner.slider('c', 0, 1, b)\nr = 0"),
              "0");
    auto* slider = static_cast<CSliderGroup*>(FormControl("outer", "a_sld_1"));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->GetValue(), 0.0f);
    ASSERT_EQ(Run("b.setFloat(0.75)\nr = 0"), "0");
    EXPECT_EQ(slider->GetValue(), 0.75f);
}

// Each bound row shows its own field of the Bind: a set refreshes the form's panel.
TEST_F(PyFormTest, BoundRowsShowTheirFieldOfTheBind) {
    ASSERT_EQ(Run("f = panel.Form('rows')\nf.pushColumnLayout()\nb = [panel.Bind() for i in range(5)]\n"
                  "f.checkBox('c', b[0])\nf.color('k', b[1], False)\nf.dropList('d', ['x', 'y', 'z'], b[2])\n"
                  "f.list(['x', 'y', 'z'], b[3], 3, True)\nf.range('r', 0, 1, b[4])\n"
                  "b[0].setBool(True)\nb[1].setColor(0x80FF0000)\nb[2].setInt(2)\nb[3].setInt(1)\n"
                  "b[4].setFloat2((0.25, 0.5))\nr = 0"),
              "0");
    auto* check = static_cast<CCheckBox*>(FormControl("f", "c_chk_2"));
    auto* color = static_cast<CColor*>(PanelOf("fp")->FindControl("k_clr_4"));
    auto* drop = static_cast<CDropList*>(PanelOf("fp")->FindControl("d_drp_6"));
    auto* list = static_cast<CList*>(PanelOf("fp")->FindControl("lst_7"));
    auto* range = static_cast<CSliderRangeGroup*>(PanelOf("fp")->FindControl("r_sldrng_8"));
    ASSERT_TRUE(check && color && drop && list && range);
    EXPECT_EQ(check->IsChecked(), 1);
    EXPECT_EQ(color->GetColor(), 0x80FF0000u);
    EXPECT_EQ(drop->GetSelected(), 2);
    EXPECT_EQ(list->GetSelected(), 1);
    EXPECT_EQ((list->GetSize().y - 4) / CHOOSER_ROW, 3u);  // the rows asked for show, inside the border
    EXPECT_EQ(range->GetLow(), 0.25f);
    EXPECT_EQ(range->GetHigh(), 0.5f);
}

// The nested form holds its enclosing one, so dropping the outer form leaves the ring's
// owner alive; once both are gone the Bind only stores (sanitizer build: no freed reads).
TEST_F(PyFormTest, NestedBindRefreshSurvivesDroppingTheOuterForm) {
    ASSERT_EQ(Run("b = panel.Bind(0.0)\nouter = panel.Form('outer')\ninner = outer.form()\n"
                  "inner.slider('c', 0, 1, b)\ndel outer\ngc.collect()\nb.setFloat(0.5)\n"
                  "del inner\ngc.collect()\nb.setFloat(0.25)\nr = b.getFloat()"),
              "0.25");
}

TEST_F(PyFormTest, ResetReleasesTheBindsWhichKeepTheirValues) {
    ASSERT_EQ(Run("import sys\nb = panel.Bind(0.5)\nc = panel.Bind('name')\nbefore = sys.getrefcount(b), "
                  "sys.getrefcount(c)\nf = panel.Form('reset')\nf.slider('s', 0, 1, b)\nf.filename('File', c)\n"
                  "f.curve('k', b)\nheld = sys.getrefcount(b) - before[0]\nf.reset()\n"
                  "f.label('after')\nr = held, (sys.getrefcount(b), sys.getrefcount(c)) == before, b.getFloat(), "
                  "c.getString()"),
              "(2, True, 0.5, 'name')");
}

TEST_F(PyFormTest, SetCurveReloadsTheFormsCurve) {
    ASSERT_EQ(Run("b = panel.Bind()\nf = panel.Form('curve')\nf.curve('k', b)\n"
                  "b.setCurve([(0.5, 0.25), (0.1, 0.75)])\nr = 0"),
              "0");
    auto* curve = static_cast<ICurve::CCurve*>(FormControl("f", "k_crv_0"));
    ASSERT_NE(curve, nullptr);
    unsigned count = 0;
    const CurvePoint* points = curve->Sorted(&count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(points[0].time, 0.1f);
    EXPECT_EQ(points[1].value, 0.25f);
}

// What a form made keeps working after the script let go of it: the panel of getPanel
// (its slider's callback record) and a form added to a Panel (its check box).
TEST_F(PyFormTest, MadePanelsAndFormsAreKeptByTheirMaker) {
    ASSERT_EQ(Run("seen = []\nb = panel.Bind(0.0)\nc = panel.Bind()\nf = panel.Form('made', None)\n"
                  "f.pushColumnLayout()\nf.label('x')\ng = f.getPanel()\ng.addSlider('s', '', 0.0, 1.0, b)\n"
                  "g.place('s', 0, 40, 200, 60)\ng.setCallback('s', lambda *a: seen.append(a[1]), None)\n"
                  "p = panel.Panel('host', 300, 200)\np.setPlacement(400, 0, 300, 200, False)\n"
                  "sub = p.addForm('sub', '', lambda *a: seen.append(a[0]))\n"
                  "p.place('sub', 0, 0, panel.PLACE_MAX, panel.PLACE_MAX)\nsub.checkBox('On', c)\n"
                  "del g, sub\ngc.collect()\nr = 0"),
              "0");
    ASSERT_NE(FormControl("f", "s"), nullptr);
    ASSERT_EQ(Run("fp.setPlacement(0, 0, 300, 200, False)\nr = 0"), "0");
    PanelDriverPump();
    ASSERT_TRUE(PanelDriverDrag(PanelOf("fp"), "s", 40, 0));
    CControl* sub = PanelOf("p")->FindControl("sub");
    ASSERT_NE(sub, nullptr);
    PanelDriverPump();
    CControl* box = static_cast<CPanel*>(sub)->FindControl("On_chk_1");
    ASSERT_NE(box, nullptr);
    // The nested form's panel has no window: the click goes to the host's.
    Coord2i at = box->GetAbsolutePos();
    Platform::POINT point = {at.x + int(box->GetSize().x / 2), at.y + int(box->GetSize().y / 2)};
    ASSERT_TRUE(Platform::ClientToScreen(PanelOf("p")->GetHwnd(), &point));
    Platform::UserInjectMouseMove(point.x, point.y);
    Platform::UserInjectMouseButton(0, true);
    Platform::UserInjectMouseButton(0, false);
    PanelDriverPump();
    EXPECT_EQ(Run("r = b.getFloat() > 0, c.getBool(), sorted(set(seen))"), "(True, True, ['On_chk_1', 's'])");
}

TEST_F(PyFormTest, RollOutStatesRoundTrip) {
    ASSERT_EQ(Run("f = panel.Form('roll')\nf.pushColumnLayout()\nf.pushRollOut('A')\nf.pop()\n"
                  "f.pushRollOut('B')\nf.label('in B')\nf.pop()\nf.setRollOutStates(2)\nr = f.getRollOutStates()"),
              "2");
}

TEST_F(PyFormTest, RefusalsChangeNothing) {
    PyTestLogCapture log;
    ASSERT_EQ(Run("f = panel.Form('bad')\nb = panel.Bind()\nr = 0"), "0");
    EXPECT_EQ(Run("panel.Form('t', None, 5)"), "TypeError: Callback must be callable");
    EXPECT_EQ(Run("f.form(5)"), "TypeError: Callback must be callable");
    EXPECT_EQ(Run("panel.Form('t', 5)"), "TypeError: Form: parent must be None, a gr.Device or a Panel");
    EXPECT_EQ(Run("f.slider('s', 0, 1, 0.5)"), "TypeError: slider expected a panel.Bind.");
    EXPECT_EQ(Run("f.list(['a'], 5, 3)"), "TypeError: list expected a panel.Bind.");
    EXPECT_EQ(Run("f.list(('a',), b, 3)"), "TypeError: list: the items must be a list");
    EXPECT_EQ(Run("f.list(['a'], b, 0)"), "ValueError: list: rows must be 1 to 1000, not 0");
    EXPECT_EQ(Run("f.dropList('d', 'ab', b)"), "TypeError: dropList: the items must be a list");
    EXPECT_EQ(Run("f.pop()"), "ValueError: form End without an open container");
    EXPECT_EQ(Run("for i in range(9): f.pushRowLayout()\nr = 0"), "0");
    EXPECT_EQ(Run("f.pushScrollView()"), "ValueError: a form holds at most 9 open containers");
    EXPECT_EQ(Run("for i in range(9): f.pop()\nf.pop()"), "ValueError: form End without an open container");
    EXPECT_EQ(Run("import sys\nr = sys.getrefcount(b)"), "2") << "no refused row kept the Bind";
}

// A form whose callback refers to the form keeps it until the shutdown clears the live
// forms (the collector is off, as a script may keep it).
TEST_F(PyFormTest, ClearAllFreesASelfReferringForm) {
    ASSERT_EQ(Run("gc.disable()\nfreed = []\nclass Mark:\n    def __del__(self): freed.append(1)\n"
                  "def make():\n    m = Mark()\n    f = panel.Form('t', None, lambda *a: (f, m))\n"
                  "    f.form(lambda *a: f)\nmake()\nr = freed"),
              "[]");
    PyPanelClearAll();
    EXPECT_EQ(Run("gc.enable()\nr = freed"), "[1]");
}

}  // namespace
