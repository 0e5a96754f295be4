// The misc module's desktop on a private X server (640 x 480 x 24): the root window's
// pixels read back, the pointer moved and pressed through XTest where the test's own
// connection sees it, and captures scaled into every row.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "Gfx/PyMisc.h"
#include "Platform/User/tests/XvfbClientTest.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

class PyMiscX11 : public XvfbClientTest {
protected:
    void SetUp() override {
        XvfbClientTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // A pure blue desktop.
        Window root = DefaultRootWindow(m_client);
        XSetWindowBackground(m_client, root, 0x0000FF);
        XClearWindow(m_client, root);
        XSync(m_client, False);
    }
    // Where the server has the pointer, and whether the left button is down.
    void Pointer(int* x, int* y, bool* left) {
        Window root, child;
        int wx, wy;
        unsigned mask = 0;
        XQueryPointer(m_client, DefaultRootWindow(m_client), &root, &child, x, y, &wx, &wy, &mask);
        *left = mask & Button1Mask;
    }
};

TEST_F(PyMiscX11, DesktopPixelsAndCapturesReadTheRoot) {
    EXPECT_EQ(PyTestRun("r = misc.getDesktopDims(), misc.getDesktopDims(1, 'extra')"), "((640, 480), (640, 480))");
    EXPECT_EQ(PyTestRun("r = hex(misc.getPixel(5, 5)), hex(misc.getPixel(639, 479))"), "('0xff', '0xff')");
    EXPECT_EQ(PyTestRun("r = misc.getPixel(640, 0)"), "ValueError: getPixel: (640, 0) is not a pixel of the screen");
    // A small capture first, then a larger one: every row of the second is the desktop.
    EXPECT_EQ(PyTestRun("a = misc.getDesktopImage(4, 4)\n"
                        "b = misc.getDesktopImage(64, 32)\n"
                        "r = (a.getWidth(), a.getHeight(), b.getWidth(), b.getHeight(),\n"
                        "     {b.getPixel(x, y) & 0xFFFFFF for x in range(64) for y in range(32)})"),
              "(4, 4, 64, 32, {255})");
    // A size whose image would pass the image cap (2.3 GB) is refused before the capture.
    EXPECT_EQ(PyTestRun("r = misc.getDesktopImage(24000, 24000)"),
              "ValueError: getDesktopImage: a 24000x24000 image is too large");
}

TEST_F(PyMiscX11, CapturesRunBottomRowFirst) {
    // A red band over the top quarter of the screen.
    GC gc = XCreateGC(m_client, DefaultRootWindow(m_client), 0, nullptr);
    XSetForeground(m_client, gc, 0xFF0000);
    XFillRectangle(m_client, DefaultRootWindow(m_client), gc, 0, 0, 640, 120);
    XFreeGC(m_client, gc);
    XSync(m_client, False);
    EXPECT_EQ(PyTestRun("b = misc.getDesktopImage(8, 4)\n"
                        "r = [hex(b.getPixel(0, y) & 0xFFFFFF) for y in range(4)]"),
              "['0xff', '0xff', '0xff', '0xff0000']");
}

TEST_F(PyMiscX11, ThePointerGoesWhereTheScriptSays) {
    int x = -1, y = -1;
    bool left = true;
    EXPECT_EQ(PyTestRun("r = misc.mouseMove(10, 20)"), "None");
    XSync(m_client, False);
    Pointer(&x, &y, &left);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_FALSE(left);
    EXPECT_EQ(PyTestRun("r = misc.mouseDown(321, 123)"), "None");
    XSync(m_client, False);
    Pointer(&x, &y, &left);
    EXPECT_EQ(x, 321);
    EXPECT_EQ(y, 123);
    EXPECT_TRUE(left);
    EXPECT_EQ(PyTestRun("r = misc.mouseUp(5, 6)"), "None");
    XSync(m_client, False);
    Pointer(&x, &y, &left);
    EXPECT_EQ(x, 5);
    EXPECT_FALSE(left);
    // The screen's own width and height send 65535: its last pixel.
    EXPECT_EQ(PyTestRun("w, h = misc.getDesktopDims()\nr = misc.mouseMove(w, h)"), "None");
    XSync(m_client, False);
    Pointer(&x, &y, &left);
    EXPECT_EQ(x, 639);
    EXPECT_EQ(y, 479);
}

}  // namespace
