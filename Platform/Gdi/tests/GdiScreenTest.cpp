// The screen DC and the screen reads, headless over the image a test sets (GdiX11Test reads
// a real X server's root window).
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Gdi/Gdi.h"
#include "Platform/User/UserScreen.h"

using namespace Platform;

namespace {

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

}  // namespace
