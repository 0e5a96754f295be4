// The post module end to end on the built-in back end, headless on Mesa's software
// rasteriser: the multisampled render buffer reaches another surface through the
// device's copy, and what the device cannot copy raises.
#include <gtest/gtest.h>

#include "Tools/Services/PythonBindings/tests/PyGrHeadlessTest.h"

namespace {

// One script clears the render buffer to a single colour, copies it to a second surface, makes
// that surface the render target and reads it back. It then collects the messages of three refused
// calls, so a single repr carries both the pixel result and the errors.
TEST(PyPostDrawTest, TheRenderBufferIsCopiedByTheDeviceAndWhatItCannotCopyRaises) {
    PyGrTestStartHeadless();
    PyTestStart();
    // The 64 x 64 mode at scale 0.5 gives 64 * 0.5 = 32, hence the 32 x 32 readback. The set folds
    // its 1024 pixels into one entry, so a single stray pixel would add a second colour. The first
    // two refusals are for unequal dimensions, the third for a source that add may not read. Their
    // texts quote the C++ conditions, so rewording a condition changes the expected string.
    EXPECT_EQ(PyTestRun("import post\n"
                        "d = gr.Device()\n"
                        "d.setMetric(gr.METRIC_SIZE_X, 64)\nd.setMetric(gr.METRIC_SIZE_Y, 64)\n"
                        "d.setMode(gr.MODE_WINDOWED)\n"
                        "post.create()\npost.setRenderScale(0.5)\nbegun = post.begin()\n"
                        "post.clear(post.SURFACE_RENDER_BUFFER, gr.CLEAR_COLOR, 0xFF336699)\n"
                        "post.copy(post.SURFACE_RENDER_BUFFER, post.SURFACE_RT_SCREEN_A)\n"
                        "post.setRenderTarget(post.SURFACE_RT_SCREEN_A)\n"
                        "b = d.readColorBuffer(gr.FORMAT_ARGB_8888, 32, 32)\n"
                        "colours = sorted(set(hex(b.getPixel(x, y)) for x in range(32) for y in range(32)))\n"
                        "errors = []\n"
                        "for call in (lambda: post.copy(post.SURFACE_RENDER_BUFFER, post.SURFACE_RT_QUARTER_A),\n"
                        "             lambda: post.copy(post.SURFACE_RENDER_BUFFER, post.SURFACE_BACK_BUFFER),\n"
                        "             lambda: post.add(post.SURFACE_RENDER_BUFFER, post.SURFACE_RT_SCREEN_B, 0)):\n"
                        "    try:\n"
                        "        call()\n"
                        "    except ValueError as e:\n"
                        "        errors.append(str(e))\n"
                        "post.end()\npost.destroy()\n"
                        "r = (begun, colours, errors)\n"
                        "del d, b\n"),
              "(True, ['0xff336699'], ["
              "'PostProcCopy: s_renderTargets.GetDims(source) == s_renderTargets.GetDims(dest)', "
              "'PostProcCopy: s_renderTargets.GetDims(source) == s_renderTargets.GetDims(dest)', "
              "'PostProcAdd: source != POST_SURFACE_RENDER_BUFFER (the multisampled render buffer is read by copy "
              "only)'])");
    // Reached even on a mismatch, since EXPECT_EQ does not return; the script has dropped its
    // device and buffer names by then.
    PyGrTestStopHeadless();
}

}  // namespace
