// Window painting on a real X server: exposure asks for a paint (unless a later present
// already covered it), and what a window DC draws reaches the screen when the DC is
// released; the screen DC reads it back, and ALT held on the server counts for
// GetAsyncKeyState.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "Platform/Gdi/Gdi.h"
#include "Platform/Kernel/ThreadSignal.h"
#include "Platform/User/UserInternal.h"
#include "Platform/User/UserScreen.h"
#include "Platform/User/tests/XvfbClientTest.h"

using namespace Platform;

namespace {

int s_paints = 0;
int s_paintMs = 0;  // how long a paint takes

LRESULT CountedPaintProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT)
        return DefWindowProc(window, message, wParam, lParam);
    ++s_paints;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    SetDCBrushColor(dc, RGB(0, 0, 255));
    RECT all = {0, 0, 40, 30};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    std::this_thread::sleep_for(std::chrono::milliseconds(s_paintMs));
    EndPaint(window, &paint);
    return 0;
}

// Dispatches messages until done() holds or 20 seconds pass (a loaded machine).
template <class Done>
bool PumpUntil(Done&& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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

class GdiX11 : public XvfbClientTest {
protected:
    // A shown 40 x 30 window at (20, 20) that paints itself blue; null when it cannot be
    // made. A window joins painting with its first DC; from then on exposures invalidate it.
    static HWND ShowPainted(const char16_t* className) {
        if (!RegisterClass(className, CountedPaintProc, 0))
            return nullptr;
        HWND window = CreateWindow(className, u"paint", 0, 20, 20, 40, 30);
        if (!window)
            return nullptr;
        ReleaseDC(window, GetDC(window));
        ShowWindow(window);
        return window;
    }
};

}  // namespace

TEST_F(GdiX11, ExposurePaintsAndReleasedDcsReachTheScreen) {
    Display* watch = m_client;
    HWND window = ShowPainted(u"GdiX11");
    ASSERT_NE(window, nullptr);
    auto pixel = [&](int x, int y) {
        XImage* image = XGetImage(watch, Window(window->native), x, y, 1, 1, AllPlanes, ZPixmap);
        unsigned long value = image ? XGetPixel(image, 0, 0) : 0xDEAD;
        if (image)
            XDestroyImage(image);
        return value & 0xFFFFFF;
    };
    EXPECT_TRUE(PumpUntil([] { return s_paints > 0; })) << "the map exposes the window";
    EXPECT_TRUE(PumpUntil([&] { return pixel(5, 5) == 0x0000FF; }));

    HDC dc = GetDC(window);
    SetPixel(dc, 7, 8, RGB(255, 0, 0));
    ReleaseDC(window, dc);
    XSync(watch, False);
    EXPECT_TRUE(PumpUntil([&] { return pixel(7, 8) == 0xFF0000; }));
    EXPECT_EQ(pixel(8, 8), 0x0000FFu);
}

// The server reports pixels lost by a resize and by a window of another client leaving
// ours. The first are back once the paint after the resize is presented, and ask for no
// other paint, also when they arrive while that paint is under way; the second need one.
TEST_F(GdiX11, ExposuresPaintOnlyWhatNoLaterPresentCovered) {
    Display* other = m_client;
    HWND window = ShowPainted(u"GdiExpose");
    ASSERT_NE(window, nullptr);
    // What the screen shows at (x, y) of the window.
    auto pixel = [&](int x, int y) {
        POINT p = {x, y};
        ClientToScreen(window, &p);
        XImage* image = XGetImage(other, DefaultRootWindow(other), p.x, p.y, 1, 1, AllPlanes, ZPixmap);
        unsigned long value = image ? XGetPixel(image, 0, 0) : 0xDEAD;
        if (image)
            XDestroyImage(image);
        return value & 0xFFFFFF;
    };
    auto answered = [&] {
        std::lock_guard<std::recursive_mutex> lock(UserLock());
        return window->placing.empty();
    };
    // Pumps until the server took every present and answered, then for a while longer, for
    // exposures still on their way.
    auto settle = [&] {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
        UserBackEnd* backEnd;
        {
            std::lock_guard<std::recursive_mutex> lock(UserLock());
            backEnd = UserCurrentBackEnd();
        }
        backEnd->WaitPresented(window);
        EXPECT_TRUE(PumpUntil(answered));
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
    };
    ASSERT_TRUE(PumpUntil([&] { return pixel(5, 5) == 0x0000FF; }));
    settle();

    for (int paintMs : {0, 50}) {
        s_paintMs = paintMs;
        for (int i = 0; i < 4; ++i) {
            s_paints = 0;
            SetWindowPos(window, nullptr, 0, 0, 60 - 20 * (i % 2), 40 - 10 * (i % 2), SWP_NOMOVE | SWP_NOZORDER);
            settle();
            EXPECT_EQ(s_paints, 1) << "resize " << i << ", paints taking " << paintMs << " ms";
            EXPECT_EQ(pixel(5, 5), 0x0000FFu) << "resize " << i << ", paints taking " << paintMs << " ms";
        }
    }
    s_paintMs = 0;

    s_paints = 0;
    POINT at = {0, 0};
    ClientToScreen(window, &at);
    XSetWindowAttributes attributes = {};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xFF0000;
    Window cover = XCreateWindow(other, DefaultRootWindow(other), at.x, at.y, 20, 20, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(other, cover);
    XSync(other, False);
    ASSERT_TRUE(PumpUntil([&] { return pixel(5, 5) == 0xFF0000; }));
    XDestroyWindow(other, cover);
    XSync(other, False);
    EXPECT_TRUE(PumpUntil([] { return s_paints == 1; })) << "the window left ours: its pixels are painted again";
    EXPECT_TRUE(PumpUntil([&] { return pixel(5, 5) == 0x0000FF; }));
}

TEST_F(GdiX11, ScreenDcReadsTheRootAndAltHeldOnTheDesktopCounts) {
    Display* keyboard = m_client;
    HWND window = ShowPainted(u"GdiScreen");
    ASSERT_NE(window, nullptr);
    auto screenPixel = [](int x, int y) {
        HDC screen = GetDC(nullptr);
        COLORREF c = GetPixel(screen, x, y);
        ReleaseDC(nullptr, screen);
        return c;
    };
    POINT inside = {10, 10};
    ClientToScreen(window, &inside);
    EXPECT_TRUE(PumpUntil([&] { return screenPixel(inside.x, inside.y) == RGB(0, 0, 255); }))
        << "the screen at (" << inside.x << ", " << inside.y << ") reads 0x" << std::hex
        << screenPixel(inside.x, inside.y) << " after " << s_paints << " paints";

    EXPECT_FALSE(GetAsyncKeyState(VK_MENU) & 0x8000) << "held on the server: " << UserScreenModifierHeld(VK_MENU);
    // Pressed on the server with no window of ours focused: only the server's key map knows.
    // Showing the window gave it the focus; the keys go to the root (the pointer is not over
    // the window) from here on.
    XSetInputFocus(keyboard, PointerRoot, RevertToPointerRoot, CurrentTime);
    KeyCode alt = XKeysymToKeycode(keyboard, XK_Alt_L);
    XTestFakeKeyEvent(keyboard, alt, True, 0);
    XSync(keyboard, False);
    EXPECT_TRUE(PumpUntil([] { return UserScreenModifierHeld(VK_MENU); })) << "ALT is key code " << int(alt);
    EXPECT_TRUE(GetAsyncKeyState(VK_MENU) & 0x8000);
    XTestFakeKeyEvent(keyboard, alt, False, 0);
    XSync(keyboard, False);
    EXPECT_TRUE(PumpUntil([] { return !UserScreenModifierHeld(VK_MENU) && !(GetAsyncKeyState(VK_MENU) & 0x8000); }))
        << "held on the server: " << UserScreenModifierHeld(VK_MENU);
}
