// The viewport over a device window on a private X server: a button pressed in the
// render window gives that window the keyboard focus, so the view keys reach it.
#include <gtest/gtest.h>

#include "Engine/Event/EvtIds.h"
#include "Engine/Event/EvtOs.h"
#include "Tools/Services/PythonBindings/tests/PyGrWindowTest.h"
#include "Tools/Services/Viewport/Viewport.h"

namespace {

using PyViewportWindowTest = CPyGrWindowTest;

TEST_F(PyViewportWindowTest, AButtonPressedInTheViewsFocusesTheDeviceWindow) {
    ASSERT_EQ(PyTestRun("import builtins\n"
                        "d = builtins.device = gr.Device()\n"
                        "d.setMetric(gr.METRIC_SIZE_X, 64)\nd.setMetric(gr.METRIC_SIZE_Y, 48)\n"
                        "d.setMode(gr.MODE_WINDOWED)\n"
                        "builtins.view = viewport.Viewport(None, d)\n"
                        "r = d.validate()\n"),
              "True");
    Platform::HWND window = GrDeviceGetWindow(nullptr);
    ASSERT_NE(window, nullptr);
    const struct {
        u32 id;
        bool focused;
    } events[] = {{MOUSEMOVE, false}, {MOUSEWHEEL, false}, {MOUSEUP, false}, {MOUSEDOWN, true}};
    for (const auto& e : events) {
        Platform::SetFocus(nullptr);
        const EventMousePayload mouse = {e.id == MOUSEWHEEL ? 120 : 0, 0, 0.25f, 0.75f, 1, 0};
        ViewportOnEvent(e.id, &mouse);
        EXPECT_EQ(Platform::GetFocus() == window, e.focused) << e.id;
    }
    EXPECT_EQ(PyTestRun("import builtins\ndel builtins.view, builtins.device\nr = 0\n"), "0");
    EXPECT_FALSE(GrDeviceHasActive());
}

}  // namespace
