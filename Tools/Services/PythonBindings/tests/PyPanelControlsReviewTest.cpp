// Review tests of the panel module's forms, in the program whose interpreter allocates
// with malloc (PyPanelReviewTest.cpp), so that the sanitizer sees a freed form the
// toolkit or a Bind still reaches.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "Services/Panel/PnCurve.h"
#include "Tools/Services/PythonBindings/PyPanelInternal.h"
#include "Tools/Services/PythonBindings/tests/PyPanelTestFixture.h"

using namespace NPanel;

namespace {

using PyFormReview = PyPanelTest;

// A form made by Form.form is kept by the enclosing form: after the script let go of it,
// its check box still reports to the nested form's callback. (The nested panel has no
// height of its own here, so the box reports as a click would make it.)
TEST_F(PyFormReview, ANestedFormIsKeptByTheEnclosingForm) {
    ASSERT_EQ(Run("seen = []\nb = panel.Bind()\nouter = panel.Form('outer')\nouter.pushColumnLayout()\n"
                  "inner = outer.form(lambda *a: seen.append(a))\ninner.pushColumnLayout()\ninner.checkBox('On', b)\n"
                  "del inner\ngc.collect()\nfp = outer.getPanel()\nfp.setPlacement(0, 0, 300, 200, False)\nr = 0"),
              "0");
    PanelDriverPump();
    auto* nested = static_cast<CPanel*>(PanelOf("fp")->FindControl("form_1"));
    ASSERT_NE(nested, nullptr);
    CControl* box = nested->FindControl("On_chk_2");
    ASSERT_NE(box, nullptr);
    box->NotifyChange(1);
    PanelDriverPump();
    EXPECT_EQ(Run("r = seen"), "[('On_chk_2', True)]");
}

// Panel.addForm refused by the toolkit raises its line and keeps nothing: the callback
// is held once, by the one form that was made.
TEST_F(PyFormReview, AddFormRefusalsKeepNothing) {
    PyTestLogCapture log;
    ASSERT_EQ(Run("import sys\ncb = lambda *a: None\nbefore = sys.getrefcount(cb)\n"
                  "p = panel.Panel('host', 300, 200)\np.addForm('f', '', cb)\nr = 0"),
              "0");
    const std::pair<const char*, const char*> cases[] = {
        {"p.addForm('f', '', cb)", "ValueError: panel control \"f\" under \"\" is refused: the name is taken"},
        {"p.addForm('g', 'nowhere', cb)",
         "ValueError: panel control \"g\" under \"nowhere\" is refused: the parent is unknown"},
        {"p.addForm('h', '', 5)", "TypeError: Callback must be callable"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(Run(code), expected) << code;
    EXPECT_EQ(Run("r = sys.getrefcount(cb) - before"), "1");
}

}  // namespace

namespace {

// Every id a curve holds can be passed back to removePoint (ids are ints there): after a
// script gives the largest int, the ids run out and a point the user asks for is not made.
// The counter is shared for the whole run, so this program keeps the case to itself.
TEST_F(PyPanelTest, CurveIdsStayWithinWhatScriptsCanPassBack) {
    ASSERT_EQ(Run("p = panel.Panel('ids', 300, 200)\nc = panel.Curve(p, 'k', '')\n"
                  "c.addPoint(2147483647, (1, 1))\nr = 0"),
              "0");
    CurvePosition at = {2, 3};
    PyCurveChange(Global("c"), CURVE_EVENT_ADD, &at);
    EXPECT_EQ(Run("r = c.getPoints()"), "[(2147483647, 1.0, 1.0)]");
    EXPECT_EQ(Run("c.removePoint(2147483647)\nr = c.getPoints()"), "[]");
}

}  // namespace
