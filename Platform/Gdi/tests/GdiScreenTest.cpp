// The screen DC and the screen reads, headless over the image a test sets (GdiX11Test reads
// a real X server's root window).
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Gdi/Gdi.h"
#include "Platform/User/UserScreen.h"

using namespace Platform;

namespace {

// Checks that the headless back end serves a caller-set image as the screen, through the screen DC
// and through a direct rectangle read, and that absolute mouse coordinates map back to pixels. The
// first two tests select the back end, set an image, clear it and end with UserShutdown, so each
// starts from its own state. The coordinate test is arithmetic only and selects no back end.
TEST(GdiScreen, HeadlessScreenDcReadsTheSetImage) {
    ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
    std::vector<uint32_t> image = {0xFF112233, 0x00445566, 0x778899AA, 0};
    UserScreenSetImage(2, 2, image.data());
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(GetPixel(screen, 0, 0), RGB(0x11, 0x22, 0x33)) << "alpha dropped";
    EXPECT_EQ(GetPixel(screen, 1, 0), RGB(0x44, 0x55, 0x66));
    EXPECT_EQ(GetPixel(screen, 0, 1), RGB(0x88, 0x99, 0xAA));
    EXPECT_EQ(GetPixel(screen, 500, 500), RGB(0, 0, 0)) << "past the image: black";
    EXPECT_EQ(GetPixel(screen, -1, 0), CLR_INVALID) << "off the screen";
    EXPECT_EQ(GetPixel(screen, USER_HEADLESS_SCREEN_CX, 0), CLR_INVALID);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 0) << "released once";
    UserScreenSetImage(0, 0, nullptr);

    MONITORINFO info = {};
    info.cbSize = sizeof info;
    EXPECT_EQ(MonitorFromPoint({-5, 10}, MONITOR_DEFAULTTONULL), nullptr);
    HMONITOR monitor = MonitorFromPoint({-5, 10}, MONITOR_DEFAULTTONEAREST);
    ASSERT_TRUE(GetMonitorInfo(monitor, &info));
    EXPECT_EQ(info.rcMonitor.right, USER_HEADLESS_SCREEN_CX);
    EXPECT_EQ(info.rcWork.bottom, USER_HEADLESS_SCREEN_CY);
    info.cbSize = 4;
    EXPECT_FALSE(GetMonitorInfo(monitor, &info));
    UserShutdown();
}

TEST(GdiScreen, HeadlessRectangleReadsAndNoInputWithoutADesktop) {
    ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
    EXPECT_FALSE(UserScreenOnDisplay());
    std::vector<uint32_t> image = {0xFF112233, 0x00445566, 0x778899AA, 0};
    UserScreenSetImage(2, 2, image.data());
    uint32_t pixels[4] = {1, 1, 1, 1};
    // The rectangle takes columns 1 and 2 of rows 0 and 1 into a packed 2 by 2 array: pixels[0] is
    // image pixel (1, 0), pixels[1] is (2, 0), beyond the image, and pixels[2] is (1, 1), which
    // the image holds as 0.
    ASSERT_TRUE(UserScreenRead({1, 0, 3, 2}, pixels));
    EXPECT_EQ(pixels[0], 0x445566u);
    EXPECT_EQ(pixels[1], 0u) << "past the image: black";
    EXPECT_EQ(pixels[2], 0u);
    for (RECT bad : {RECT{0, 0, 0, 1}, RECT{-1, 0, 1, 1}, RECT{0, 0, USER_HEADLESS_SCREEN_CX + 1, 1}})
        EXPECT_FALSE(UserScreenRead(bad, pixels));
    UserScreenSetImage(0, 0, nullptr);
    INPUT input = {INPUT_MOUSE, {0, 0, 0, MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE, 0, 0}};
    EXPECT_EQ(SendInput(1, &input, sizeof input), 0u);
    UserShutdown();
}

// A pixel through the 0 ... 65535 scale (truncated on the way in) comes back as itself,
// for every pixel of sides from 1 to 4096; the scale's ends are the screen's edges.
TEST(GdiScreen, AbsoluteCoordinatesRoundTripEveryPixel) {
    int wrong = 0;
    // Sides run 1 to 64 one by one, then in steps of 61 up to 4090. Truncation makes the way back
    // delicate: pixel 1 of 640 becomes 102, and 102 * 640 / 65535 is just below 1, so truncating
    // again would answer 0.
    for (int size = 1; size <= 4096; size += size < 64 ? 1 : 61)
        for (int x = 0; x < size; ++x)
            wrong += UserScreenFromAbsolute(int32_t(int64_t(x) * 65535 / size), size) != x;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(UserScreenFromAbsolute(65535, 640), 639);
    EXPECT_EQ(UserScreenFromAbsolute(70000, 640), 639);
    EXPECT_EQ(UserScreenFromAbsolute(-5, 640), 0);
}

}  // namespace
