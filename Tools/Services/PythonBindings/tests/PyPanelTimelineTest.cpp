// panel.Timeline on the headless window system.
#include <gtest/gtest.h>

#include "Services/Panel/PnTimeline.h"
#include "Tools/Services/PythonBindings/PyPanelInternal.h"
#include "Tools/Services/PythonBindings/tests/PyPanelTestFixture.h"

namespace {

TEST_F(PyPanelTest, TimelineKeepsItsTime) {
    PyTestLogCapture log;
    ASSERT_EQ(Run("p = panel.Panel('time', 300, 200)\nt = panel.Timeline(p, 't', '')\nt.setTime(2.5)\n"
                  "r = t.getTime()"),
              "2.5");
    // The script's timeline has no header (the control's own default is wider).
    EXPECT_EQ(NPanel::PnTimelineGetHeaderWidth(reinterpret_cast<PyPanelHandleObject*>(Global("t"))->handle), 0);
    EXPECT_EQ(Run("t.setTime(math.inf)"), "ValueError: timeline time must be a finite number");
    EXPECT_EQ(Run("r = t.getTime()"), "2.5");
}

}  // namespace
