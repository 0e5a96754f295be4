// A device's size on the built-in back end, headless on Mesa's software rasteriser: no
// screen limits it, the device's own limits do and are reported, a size it cannot have and
// a read-back past its buffer are refused.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <string>

#include "Tools/Services/PythonBindings/tests/PyGrHeadlessTest.h"

namespace {

// Python for a device d and shot(w, h): the size asked for, a clear, then what the device
// reports as its size and the pixels at the four corners and the middle of a read-back
// of that size.
constexpr const char* SHOT =
    "d = gr.Device()\n"
    "d.setMode(gr.MODE_WINDOWED)\n"
    "def shot(w, h):\n"
    "    d.setMetric(gr.METRIC_SIZE_X, w)\n"
    "    d.setMetric(gr.METRIC_SIZE_Y, h)\n"
    "    d.clear(gr.CLEAR_COLOR, 0xFF336699)\n"
    "    b = d.readColorBuffer(gr.FORMAT_ARGB_8888, w, h)\n"
    "    points = ((0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1), (w // 2, h // 2))\n"
    "    return ((d.getMetric(gr.METRIC_SIZE_X), d.getMetric(gr.METRIC_SIZE_Y)),\n"
    "            sorted({hex(b.getPixel(x, y)) for x, y in points}))\n";

class PyGrDeviceSizeTest : public testing::Test {
protected:
    void SetUp() override {
        PyGrTestStartHeadless();
        PyTestStart();
        m_globals = PyDict_New();
        PyDict_SetItemString(m_globals, "__builtins__", PyEval_GetBuiltins());
        ASSERT_EQ(Run(std::string("import gr\n") + PY_TEST_ERR + SHOT + "r = 0\n"), "0");
    }
    void TearDown() override {
        Run("del d\nr = 0\n");
        PyDict_Clear(m_globals);
        Py_CLEAR(m_globals);
        PyGrTestStopHeadless();
    }
    std::string Run(const std::string& code) { return PyTestRunIn(m_globals, code); }

    PyObject* m_globals = nullptr;
};

// Past the 1920 x 1080 screen a headless run used to invent (its work area less a window
// frame), and down to one pixel: each size is the device's and every pixel of it is drawn.
TEST_F(PyGrDeviceSizeTest, AHeadlessDeviceHasTheSizeItAsksFor) {
    struct Case {
        int width, height;
    };
    for (const Case& c : {Case{2560, 1440}, Case{1920, 1080}, Case{3000, 64}, Case{64, 2000}, Case{1, 1}}) {
        const std::string size = std::to_string(c.width) + ", " + std::to_string(c.height);
        EXPECT_EQ(Run("r = shot(" + size + ")\n"), "((" + size + "), ['0xff336699'])") << size;
    }
}

// The largest texture sides are the device's own limits, known as soon as the device is:
// the largest side GL takes for a texture, a render buffer and the viewport.
TEST_F(PyGrDeviceSizeTest, TheLargestTextureSidesAreTheDevicesLimits) {
    ASSERT_EQ(Run("first = d.getMetric(21), d.getMetric(22)\n"
                  "d.setMetric(gr.METRIC_SIZE_X, 16)\nd.setMetric(gr.METRIC_SIZE_Y, 16)\n"
                  "d.clear(gr.CLEAR_COLOR, 0)\nd.flush()\n"
                  "r = first == (d.getMetric(21), d.getMetric(22))\n"),
              "True");
    // The device's context is current on this thread after its flush.
    ASSERT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
    GLint texture = 0, renderbuffer = 0, viewport[2] = {};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    const int largest = std::min({texture, renderbuffer, viewport[0], viewport[1]});
    ASSERT_GT(largest, 0);
    const std::string both = std::to_string(largest);
    EXPECT_EQ(Run("r = d.getMetric(21), d.getMetric(22)\n"), "(" + both + ", " + both + ")");
}

// A side below 1 or past the largest texture side is refused when it is set and leaves
// the size as it was; the largest side itself is taken.
TEST_F(PyGrDeviceSizeTest, ASizeTheDeviceCannotHaveIsRefused) {
    ASSERT_EQ(Run("r = shot(40, 30)\n"), "((40, 30), ['0xff336699'])");
    ASSERT_EQ(Run("r = d.getMetric(21)\n").find_first_not_of("0123456789"), std::string::npos);
    const std::string largest = Run("r = d.getMetric(21)\n");
    const std::string past = std::to_string(std::stoi(largest) + 1);
    struct Case {
        std::string call, error;
    };
    const Case cases[] = {
        {"d.setMetric(gr.METRIC_SIZE_X, 0)", "a back-buffer width of 0 is not in 1 ... " + largest},
        {"d.setMetric(gr.METRIC_SIZE_X, -5)", "a back-buffer width of -5 is not in 1 ... " + largest},
        {"d.setMetric(gr.METRIC_SIZE_Y, 0)", "a back-buffer height of 0 is not in 1 ... " + largest},
        {"d.setMetric(gr.METRIC_SIZE_Y, -1)", "a back-buffer height of -1 is not in 1 ... " + largest},
        {"d.setMetric(gr.METRIC_SIZE_X, " + past + ")",
         "a back-buffer width of " + past + " is not in 1 ... " + largest},
        {"d.setMetric(gr.METRIC_SIZE_Y, " + past + ")",
         "a back-buffer height of " + past + " is not in 1 ... " + largest},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run("r = err(lambda: " + c.call + "), d.getMetric(gr.METRIC_SIZE_X), d.getMetric(gr.METRIC_SIZE_Y)\n"),
                  "(('ValueError', 'GrDeviceSetMetric: " + c.error + "'), 40, 30)")
            << c.call;
    // Taken, and replaced before a frame would make a buffer that large.
    EXPECT_EQ(Run("r = err(lambda: d.setMetric(gr.METRIC_SIZE_X, " + largest + "))\n"
                  "d.setMetric(gr.METRIC_SIZE_X, 40)\n"),
              "'accepted'");
}

// A read-back past the colour buffer is refused and says what the buffer holds; one
// within it reads its top-left part.
TEST_F(PyGrDeviceSizeTest, AReadBackPastTheBufferIsRefused) {
    ASSERT_EQ(Run("r = shot(64, 48)\n"), "((64, 48), ['0xff336699'])");
    struct Case {
        int width, height;
        const char* expected;
    };
    const Case cases[] = {
        {65, 48, "('ValueError', 'readColorBuffer: 65x48 is larger than the colour buffer (64x48)')"},
        {64, 49, "('ValueError', 'readColorBuffer: 64x49 is larger than the colour buffer (64x48)')"},
        {2560, 1440, "('ValueError', 'readColorBuffer: 2560x1440 is larger than the colour buffer (64x48)')"},
        {64, 48, "'accepted'"},
        {3, 2, "'accepted'"},
    };
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + ", " + std::to_string(c.height);
        EXPECT_EQ(Run("r = err(lambda: d.readColorBuffer(gr.FORMAT_ARGB_8888, " + size + "))\n"), c.expected)
            << size;
    }
}

}  // namespace
