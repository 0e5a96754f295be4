// gr.focusDeviceWindow end to end: a gr.Device on the built-in back end opens its window
// on a private X server, and the call brings that window to the front with the focus.
#include <gtest/gtest.h>

#include "Tools/Services/PythonBindings/tests/PyGrWindowTest.h"

namespace {

using PyGrWindowTest = CPyGrWindowTest;

TEST_F(PyGrWindowTest, FocusDeviceWindowBringsTheActiveDeviceWindowForward) {
    // The device lives on in builtins while the window is looked at.
    ASSERT_EQ(PyTestRun("gr.focusDeviceWindow()\n"  // no device: nothing to do
                        "import builtins\n"
                        "d = builtins.device = gr.Device()\n"
                        "d.setMetric(gr.METRIC_SIZE_X, 64)\nd.setMetric(gr.METRIC_SIZE_Y, 48)\n"
                        "d.setMode(gr.MODE_WINDOWED)\n"
                        "r = d.validate()\n"),
              "True");
    Platform::HWND window = GrDeviceGetWindow(nullptr);
    ASSERT_NE(window, nullptr);
    Platform::SetFocus(nullptr);
    EXPECT_EQ(Platform::GetForegroundWindow(), nullptr);
    EXPECT_EQ(PyTestRun("r = gr.focusDeviceWindow()\n"), "None");
    EXPECT_EQ(Platform::GetForegroundWindow(), window);
    EXPECT_EQ(Platform::GetFocus(), window);
    EXPECT_EQ(PyTestRun("import builtins\ndel builtins.device\nr = 0\n"), "0");
    EXPECT_FALSE(GrDeviceHasActive());
}

}  // namespace
