// The screen DC and the screen reads: headless over the image a test sets, and on a real X
// server over the root window, with ALT held through XTest seen by GetAsyncKeyState.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "Platform/Gdi/Gdi.h"
#include "Platform/Kernel/ThreadSignal.h"
#include "Platform/User/UserScreen.h"
#include "Platform/User/tests/XvfbServer.h"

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

LRESULT BlueProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT)
        return DefWindowProc(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    SetDCBrushColor(dc, RGB(0, 0, 255));
    RECT all = {0, 0, 40, 30};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    EndPaint(window, &paint);
    return 0;
}

template <class Done>
bool PumpUntil(Done&& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
        ThreadMessageWait(20000);
    }
    return true;
}

TEST(GdiScreen, X11ScreenDcReadsTheRootAndAltHeldOnTheDesktopCounts) {
    XvfbServer server;
    if (!server.Start())
        GTEST_SKIP() << "Xvfb is not installed";
    Display* keyboard = XOpenDisplay(server.name.c_str());
    ASSERT_NE(keyboard, nullptr);
    ASSERT_TRUE(RegisterClass(u"GdiScreen", BlueProc, 0));
    HWND window = CreateWindow(u"GdiScreen", u"blue", 0, 20, 20, 40, 30);
    ASSERT_NE(window, nullptr);
    ReleaseDC(window, GetDC(window));
    ShowWindow(window);
    auto screenPixel = [](int x, int y) {
        HDC screen = GetDC(nullptr);
        COLORREF c = GetPixel(screen, x, y);
        ReleaseDC(nullptr, screen);
        return c;
    };
    POINT inside = {10, 10};
    ClientToScreen(window, &inside);
    EXPECT_TRUE(PumpUntil([&] { return screenPixel(inside.x, inside.y) == RGB(0, 0, 255); }));

    EXPECT_FALSE(GetAsyncKeyState(VK_MENU) & 0x8000);
    // Pressed on the server with no window of ours focused: only the server's key map knows.
    KeyCode alt = XKeysymToKeycode(keyboard, XK_Alt_L);
    XTestFakeKeyEvent(keyboard, alt, True, 0);
    XSync(keyboard, False);
    EXPECT_TRUE(PumpUntil([] { return UserScreenModifierHeld(VK_MENU); }));
    EXPECT_TRUE(GetAsyncKeyState(VK_MENU) & 0x8000);
    XTestFakeKeyEvent(keyboard, alt, False, 0);
    XSync(keyboard, False);
    EXPECT_TRUE(PumpUntil([] { return !UserScreenModifierHeld(VK_MENU) && !(GetAsyncKeyState(VK_MENU) & 0x8000); }));

    UserShutdown();
    XCloseDisplay(keyboard);
    server.Stop();
}

}  // namespace
