// One viewport frame on the built-in back end, headless on Mesa's software rasteriser:
// the background colour and the grid's axes read back from the colour buffer.
#include <gtest/gtest.h>

#include <algorithm>

#include "Engine/Gr/Dx9/Dx9Buffer.h"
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

// A script that renders viewports and never presents: what each render leaves waiting for
// the end of the frame (the grid's vertices, the released grids) stays bounded in the back
// end's buffers.
TEST(PyViewportDrawTest, ViewportsRenderedAndDroppedWithoutAPresentHoldBoundedMemory) {
    PyGrTestStartHeadless();
    PyTestStart();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    ASSERT_EQ(PyTestRunIn(globals, "import gr, viewport\n"
                                   "d = gr.Device()\nd.setMetric(gr.METRIC_SIZE_X, 64)\n"
                                   "d.setMetric(gr.METRIC_SIZE_Y, 64)\nd.setMode(gr.MODE_WINDOWED)\n"
                                   "def once():\n"
                                   "    v = viewport.Viewport(None, d)\n"
                                   "    v.render(0, lambda p, t: None)\n"
                                   "r = once()\n"),
              "None");
    u64 mostBytes = 0;
    for (u32 i = 0; i < 400; ++i) {
        ASSERT_EQ(PyTestRunIn(globals, "r = once()\n"), "None");
        mostBytes = std::max(mostBytes, Dx9BufferBytes());
    }
    // Four hundred renders hand out about five megabytes of buffer space without a present.
    EXPECT_LE(mostBytes, u64(DX9_FRAME_HELD_BYTES) + 4 * DX9_BUFFER_SHARED_BYTES);
    PyDict_Clear(globals);
    Py_DECREF(globals);

    // A device of its own each round, rendered once and dropped: it takes its buffers along.
    for (u32 i = 0; i < 50; ++i) {
        ASSERT_EQ(PyTestRun("d = gr.Device()\nd.setMetric(gr.METRIC_SIZE_X, 64)\nd.setMetric(gr.METRIC_SIZE_Y, 64)\n"
                            "d.setMode(gr.MODE_WINDOWED)\n"
                            "v = viewport.Viewport(None, d)\nv.render(0, lambda p, t: None)\n"
                            "r = None\ndel v, d\n"),
                  "None");
        ASSERT_EQ(Dx9BufferBytes(), 0u) << i;
    }
    PyGrTestStopHeadless();
}

}  // namespace
