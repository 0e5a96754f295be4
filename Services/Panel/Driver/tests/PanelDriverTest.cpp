// The driver end to end: a window painted through the painter in WM_PAINT, captured,
// written, read back and compared with a pattern computed here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/PnPainter.h"

using namespace Platform;
using namespace NPanel;

namespace {

// Checks the driver's whole capture path against an image computed independently. A window
// procedure paints a rectangle on a background through s_painter, and the test captures the
// window, writes and reads PNG files and compares them. It then changes a pixel, the size and the
// path to see each kind of failure reported. The painter needs the window to exist and must be
// destroyed before the window system shuts down.
constexpr int WIDTH = 20, HEIGHT = 12;
constexpr u32 BACK = 0xFF202428, FACE = 0xFFC0A080;

IPainter* s_painter = nullptr;

// Paints a background and a 6 x 4 face at (3, 2), then presents.
LRESULT PaintProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    // Until the painter exists, and after it is destroyed, painting falls through to the default
    // procedure.
    if (message != WM_PAINT || !s_painter)
        return DefWindowProc(window, message, wParam, lParam);
    // Right and bottom are exclusive: 3 to 9 is 6 columns and 2 to 6 is 4 rows, matching the x < 9
    // and y < 6 tests in Expected.
    Rect2i all = {0, 0, WIDTH, HEIGHT}, face = {3, 2, 9, 6};
    s_painter->FillRect(&all, BACK);
    s_painter->FillRect(&face, FACE);
    s_painter->PresentPaint();
    return 0;
}

// What the window must show, from the drawing above.
PanelCapture Expected() {
    PanelCapture expected;
    expected.width = WIDTH;
    expected.height = HEIGHT;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x)
            expected.pixels.push_back(x >= 3 && x < 9 && y >= 2 && y < 6 ? FACE : BACK);
    return expected;
}

std::string Temp(const char* name) { return testing::TempDir() + name; }

}  // namespace

TEST(PanelDriver, CapturesComparesAndLeavesADiff) {
    ASSERT_TRUE(PanelDriverStart());
    ASSERT_TRUE(RegisterClass(u"DriverTest", PaintProc, 0));
    HWND window = CreateWindow(u"DriverTest", u"driver", 0, 0, 0, WIDTH, HEIGHT);
    ASSERT_NE(window, nullptr);
    ShowWindow(window);
    s_painter = PainterCreate(window, 1);
    InvalidateRect(window, nullptr, false);
    // One message, the WM_PAINT. If the paint left the window invalid, the next pump would find
    // another.
    EXPECT_EQ(PanelDriverPump(), 1u);
    EXPECT_EQ(PanelDriverPump(), 0u) << "painting validated the window";

    PanelCapture client;
    ASSERT_TRUE(PanelDriverCapture(window, true, &client));
    PanelCapture expected = Expected();
    EXPECT_EQ(client.pixels, expected.pixels);
    PanelCapture whole;
    ASSERT_TRUE(PanelDriverCapture(window, false, &whole));
    EXPECT_EQ(whole.width, unsigned(WIDTH + 2 * USER_FRAME_SIDE));
    // The client area starts below the caption and inside the side border, so client pixel (3, 2),
    // the face's first, is shifted by both.
    EXPECT_EQ(whole.At(USER_FRAME_SIDE + 3, USER_FRAME_TOP + 2), FACE);
    EXPECT_EQ(whole.At(0, 0), 0xFF000000u) << "the frame was never drawn";

    std::string expectedPath = Temp("driver_expected.png"), diffPath = Temp("driver_diff.png");
    // A diff left by an earlier run would make the check after the match fail.
    std::remove(diffPath.c_str());
    ASSERT_TRUE(PanelDriverWritePng(expectedPath.c_str(), expected));
    PanelCapture read;
    ASSERT_TRUE(PanelDriverReadPng(expectedPath.c_str(), &read));
    EXPECT_EQ(read.pixels, expected.pixels);
    std::string message;
    EXPECT_TRUE(PanelDriverCompare(client, expectedPath.c_str(), diffPath.c_str(), &message)) << message;
    EXPECT_FALSE(PanelDriverReadPng(diffPath.c_str(), &read)) << "no diff after a match";

    // One pixel off: the diff marks it.
    client.pixels[5 * WIDTH + 7] = 0xFF000001;
    EXPECT_FALSE(PanelDriverCompare(client, expectedPath.c_str(), diffPath.c_str(), &message));
    // Index 5 * 20 + 7 is column 7 of row 5, inside the face.
    EXPECT_EQ(message, "1 pixels differ, the first at (7, 5)");
    ASSERT_TRUE(PanelDriverReadPng(diffPath.c_str(), &read));
    EXPECT_EQ(read.At(7, 5), 0xFFFF0000u);
    // A pixel that matches is only darkened, so red marks differences alone.
    EXPECT_NE(read.At(0, 0), 0xFFFF0000u);

    // Sizes and missing files are reported, not crashed on.
    PanelCapture smaller = Expected();
    smaller.width = WIDTH - 1;
    // The pixel count must follow the width: 19 x 12 = 228.
    smaller.pixels.resize(size_t(smaller.width) * HEIGHT);
    EXPECT_FALSE(PanelDriverCompare(smaller, expectedPath.c_str(), nullptr, &message));
    EXPECT_EQ(message, "size 19x12, expected 20x12");
    EXPECT_FALSE(PanelDriverCompare(client, Temp("missing.png").c_str(), nullptr, &message));
    EXPECT_FALSE(PanelDriverReadPng(Temp("missing.png").c_str(), &read));
    EXPECT_FALSE(PanelDriverCapture(nullptr, true, &read));

    PainterDestroy(s_painter);
    // Cleared so that a late WM_PAINT cannot reach the destroyed painter.
    s_painter = nullptr;
    UserShutdown();
}
