// Review tests of the panel module's forms, in the program whose interpreter allocates
// with malloc (PyPanelReviewTest.cpp), so that the sanitizer sees a freed form the
// toolkit or a Bind still reaches.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
