// One viewport frame on the built-in back end, headless on Mesa's software rasteriser:
// the background colour and the grid's axes read back from the colour buffer.
#include <gtest/gtest.h>

#include "Tools/Services/PythonBindings/tests/PyGrHeadlessTest.h"

namespace {

TEST(PyViewportDrawTest, AColourBackgroundReadsBackOpaqueAndTheAxesCrossTheCentre) {
    PyGrTestStartHeadless();
    PyTestStart();
    // The maximized Top view spans +-41 units around the origin: the grid's lines at
    // +-128 fall outside, the two black axes cross in the middle. The colour's alpha is
    // forced opaque.
    EXPECT_EQ(PyTestRun("d = gr.Device()\n"
                        "d.setMetric(gr.METRIC_SIZE_X, 64)\nd.setMetric(gr.METRIC_SIZE_Y, 64)\n"
                        "d.setMode(gr.MODE_WINDOWED)\n"
                        "v = viewport.Viewport(None, d)\n"
                        "v.setBackgroundColor(0x00FF0000)\n"
                        "v.maximize(0)\n"
                        "v.render(0, lambda p, t: None)\n"
                        "b = d.readColorBuffer(gr.FORMAT_ARGB_8888, 64, 64)\n"
                        "r = [hex(b.getPixel(x, y)) for x, y in ((45, 20), (20, 45), (45, 45), (50, 58))]\n"
                        "axis = [hex(b.getPixel(x, 45)) for x in range(29, 35)]\n"
                        "r = r, '0xff000000' in axis\n"
                        "del v, d, b\n"),
              "(['0xffff0000', '0xffff0000', '0xffff0000', '0xffff0000'], True)");
    PyGrTestStopHeadless();
}

}  // namespace
