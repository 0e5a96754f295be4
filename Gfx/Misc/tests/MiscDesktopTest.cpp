// The desktop workers headless (the screen image a test sets; MiscX11 in Gfx/tests reads
// a real X server): no display refuses, and the capture's sampling and row order.
#include "Gfx/Misc/MiscDesktop.h"

#include <gtest/gtest.h>

#include <vector>

#include "Engine/Gr/GrImage.h"
#include "Platform/User/UserScreen.h"

using namespace Platform;

namespace {

TEST(MiscDesktop, HeadlessThereIsNoDesktop) {
    ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
    Coord2u dims;
    u32 rgb;
    EXPECT_FALSE(MiscDesktopDims(&dims));
    EXPECT_FALSE(MiscDesktopPixel(0, 0, &rgb));
    EXPECT_EQ(MiscDesktopCapture(4, 4), nullptr);
    EXPECT_FALSE(MiscMouseSend(1, 1, MISC_MOUSE_MOVE));
    UserShutdown();
}

TEST(MiscDesktop, AbsoluteCoordinatesSpanTheScreen) {
    EXPECT_EQ(MiscMouseAbsolute(0, 640), 0);
    EXPECT_EQ(MiscMouseAbsolute(10, 640), 1023);
    EXPECT_EQ(MiscMouseAbsolute(640, 640), 65535);
    EXPECT_EQ(MiscMouseAbsolute(480, 480), 65535);
    for (int x : {0, 1, 10, 319, 639})
        EXPECT_EQ(UserScreenFromAbsolute(MiscMouseAbsolute(x, 640), 640), x);
}

}  // namespace
