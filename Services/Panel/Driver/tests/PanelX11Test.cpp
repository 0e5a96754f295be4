// A panel window on a private X server, driven by XTest as a person's pointer: dragged by
// its caption, then closed with its close button.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>

#include "Platform/Kernel/ThreadSignal.h"
#include "Platform/User/UserInternal.h"
#include "Platform/User/tests/XvfbServer.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/PnWindow.h"

using namespace Platform;
using namespace NPanel;

namespace {

// Pumps until done() holds, for at most five seconds.
template <class F>
bool PumpUntil(F done) {
    // Uses the steady clock, so a change of the system time can't stretch or shorten the wait. The
    // condition is tested before the deadline, so one that already holds succeeds without pumping.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        ThreadMessageWait(100000);  // 10 ms, ended early by arriving messages
        PanelDriverPump();
    }
    return true;
}

// Where the server has the window's top-left corner.
POINT ServerCorner(Display* display, HWND hwnd) {
    // Asks the X server to translate the window's 0, 0 to root coordinates. The answer is
    // independent of what the window system in this process has recorded.
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, Window(hwnd->native), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y};
}

// Presses at x, y, moves through the halfway point to tx, ty and releases there; equal points make
// it a plain click. The flush is needed because Xlib buffers requests, and the caller goes on to
// wait for their effect.
void Click(Display* display, int x, int y, int tx, int ty) {
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeMotionEvent(display, -1, (x + tx) / 2, (y + ty) / 2, 0);
    XTestFakeMotionEvent(display, -1, tx, ty, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
}

class PanelX11 : public XvfbServerTest {};

TEST_F(PanelX11, CaptionDragMovesThePanelAndTheCloseButtonClosesIt) {
    // A connection of its own, so the pointer input comes from outside the window's own
    // connection.
    Display* pointer = XOpenDisplay(m_server.name.c_str());
    ASSERT_NE(pointer, nullptr);
    {
        CWindow window(KIND_WINDOW);
        Coord2i pos = {0, 0}, size = {200, 100};
        window.SetRect(&pos, &size);
        ASSERT_TRUE(window.Create(0, nullptr));
        HWND hwnd = window.GetHwnd();
        PanelDriverPump();
        RECT r;
        GetWindowRect(hwnd, &r);
        // The client size plus the frame: 200 + 16 wide and 100 + 48 high.
        EXPECT_EQ(r.right - r.left, 216);
        EXPECT_EQ(r.bottom - r.top, 148);
        POINT corner = ServerCorner(pointer, hwnd);
        EXPECT_EQ(corner.x, r.left);
        EXPECT_EQ(corner.y, r.top);

        // Grabs the caption 20 below the top edge and drags from 60, 20 to 100, 50, so the window
        // should move by 40, 30.
        Click(pointer, r.left + 60, r.top + 20, r.left + 100, r.top + 50);
        EXPECT_TRUE(PumpUntil([&] {
            RECT now;
            GetWindowRect(hwnd, &now);
            // r still holds the place before the drag. The capture test waits for the button's
            // release as well, so the drag is over before the close button is clicked.
            return now.left == r.left + 40 && now.top == r.top + 30 && GetCapture() == nullptr;
        }));
        XSync(pointer, False);
        EXPECT_TRUE(PumpUntil([&] {
            POINT at = ServerCorner(pointer, hwnd);
            return at.x == r.left + 40 && at.y == r.top + 30;
        })) << "the X window follows";
        RECT client;
        GetClientRect(hwnd, &client);
        EXPECT_EQ(client.right, 200);

        // Read again because the window has moved; the close button is found 20 in from the new
        // top-right corner.
        GetWindowRect(hwnd, &r);
        Click(pointer, r.right - 20, r.top + 20, r.right - 20, r.top + 20);
        // Closing clears the handle while the CWindow itself lives on the stack, so it can still
        // be asked here.
        EXPECT_TRUE(PumpUntil([&] { return window.GetHwnd() == nullptr; }));
    }
    XCloseDisplay(pointer);
}

}  // namespace
