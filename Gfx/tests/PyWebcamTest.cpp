#include "Gfx/PyWebcam.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

// wait(): True once a frame is ready, within 5 s; err(call): the exception a call raises.
constexpr const char* WEBCAM_PRELUDE =
    "import time\n"
    "def wait():\n"
    "    for i in range(500):\n"
    "        if webcam.isFrameReady(): return True\n"
    "        time.sleep(0.01)\n"
    "    return False\n"
    PY_TEST_ERR;

class PyWebcamTest : public testing::Test {
protected:
    void SetUp() override { PyTestStart(); }
    void TearDown() override {
        PyTestRun("webcam.stop()");
        unsetenv("CORVANE_FAKE_WEBCAM");
    }
    // Runs script after the prelude, with the fake source as the capture device.
    static std::string RunOnFakeSource(const std::string& script) {
        setenv("CORVANE_FAKE_WEBCAM", "1", 1);
        return PyTestRun(WEBCAM_PRELUDE + script);
    }
};

TEST_F(PyWebcamTest, WithoutADeviceStartFailsWithTheLogLine) {
    if (system("ls /dev/video* >/dev/null 2>&1") == 0)
        GTEST_SKIP() << "this machine has video devices";
    PyTestLogCapture log;
    EXPECT_EQ(PyTestRun("r = (webcam.start(320, 240), webcam.isFrameReady())"), "(False, False)");
    EXPECT_NE(log.Take().find(u"No video capture device!"), std::u16string::npos);
}

// The fake source's pattern arrives top row first: blue x, green y, red 0x80. An image
// wider than the capture keeps its other columns; a 32-bit image gets alpha 0xFF. The
// frame held when capture stops can still be taken; once taken, nothing is ready and
// getFrame leaves the image as it is. (While capturing, the fake source's next frame may
// come at any moment, so "taken" is read after the stop.)
TEST_F(PyWebcamTest, CopiesTheFakeSourceTopRowFirst) {
    EXPECT_EQ(RunOnFakeSource("im = image.create(6, 5, 3)\n"
                              "im.setPixel(4, 0, 0x123456)\n"
                              "ok = webcam.start(4, 3)\n"
                              "ready = wait()\n"
                              "webcam.getFrame(im)\n"
                              "rows = [[im.getPixel(x, y) for x in range(5)] for y in range(3)]\n"
                              "wide = image.create(2, 4, 3)\n"
                              "wait()\n"
                              "webcam.stop()\n"
                              "webcam.getFrame(wide)\n"
                              "taken = webcam.isFrameReady()\n"
                              "wide.setPixel(0, 0, 0x123456)\n"
                              "webcam.getFrame(wide)\n"
                              "r = (hex(wide.getPixel(0, 0)), ok, ready, taken, rows == [[0x800000 | y << 8 | x for x in range(4)] + [0x123456 if y == 0 else 0]\n"
                              "                                                   for y in range(3)], hex(wide.getPixel(3, 2)))"),
              "('0x123456', True, True, False, True, '0xff800203')");
}

TEST_F(PyWebcamTest, StartsAgainAfterStop) {
    EXPECT_EQ(RunOnFakeSource("webcam.start(2, 2)\n"
                              "webcam.stop()\n"
                              "again = webcam.start(3, 2)\n"
                              "im = image.create(6, 3, 2)\n"
                              "for i in range(2):  # the first may be a frame of the first capture\n"
                              "    wait()\n"
                              "    webcam.getFrame(im)\n"
                              "r = (again, hex(im.getPixel(2, 1)))"),
              "(True, '0x800102')");
}

TEST_F(PyWebcamTest, RefusesImagesItCannotFill) {
    EXPECT_EQ(RunOnFakeSource("webcam.start(4, 3)\n"
                              "r = [err(lambda: webcam.getFrame(im)) for im in (image.create(6, 3, 3), image.create(6, 4, 2),\n"
                              "     image.create(14, 4, 3), image.create(7, 4, 3))] + [err(lambda: webcam.getFrame(3)),\n"
                              "     err(lambda: webcam.start(100000, 100000))]"),
              "[('ValueError', 'getFrame: the 3x3 image is smaller than the 4x3 capture'), "
              "('ValueError', 'getFrame: the 4x2 image is smaller than the 4x3 capture'), "
              "('ValueError', 'getFrame: the image is not 24- or 32-bit RGB'), "
              "('ValueError', 'getFrame: the image is not 24- or 32-bit RGB'), "
              "('TypeError', 'getFrame expected a image.Image.'), "
              "('ValueError', 'start: a 100000 x 100000 capture is too large')]");
}

}  // namespace
