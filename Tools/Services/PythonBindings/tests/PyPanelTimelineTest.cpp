// panel.Timeline on the headless window system.
#include <gtest/gtest.h>

#include "Tools/Services/PythonBindings/tests/PyPanelTestFixture.h"

namespace {

TEST_F(PyPanelTest, TimelineKeepsItsTime) {
    PyTestLogCapture log;
    ASSERT_EQ(Run("p = panel.Panel('time', 300, 200)\nt = panel.Timeline(p, 't', '')\nt.setTime(2.5)\n"
                  "r = t.getTime()"),
              "2.5");
    EXPECT_EQ(Run("t.setTime(math.inf)"), "ValueError: Error: timeline time must be a finite number");
    EXPECT_EQ(Run("r = t.getTime()"), "2.5");
}

}  // namespace
