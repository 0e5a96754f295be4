// Reading the screen: its pixels (X11: the root window; headless: an image a test sets),
// its one monitor with the work area, and the desktop-wide state of modifier keys that
// GetAsyncKeyState adds on X11 (keys held while the pointer is over other programs).
//
// Thread: any.
#pragma once

#include "Platform/User/User.h"

namespace Platform {

// ---- Monitors: one, the whole screen ------------------------------------------------------------
struct UserMonitor;
using HMONITOR = UserMonitor*;
enum : unsigned { MONITOR_DEFAULTTONULL = 0, MONITOR_DEFAULTTOPRIMARY = 1, MONITOR_DEFAULTTONEAREST = 2 };
struct MONITORINFO {
    unsigned cbSize;  // sizeof(MONITORINFO)
    RECT rcMonitor;   // the screen
    RECT rcWork;      // the work area (SPI_GETWORKAREA)
    unsigned dwFlags; // MONITORINFOF_PRIMARY
};
enum : unsigned { MONITORINFOF_PRIMARY = 1 };
// The monitor holding the point; outside the screen null with MONITOR_DEFAULTTONULL, else
// the one monitor.
HMONITOR MonitorFromPoint(POINT point, unsigned flags);
// False for a null monitor or a cbSize other than sizeof(MONITORINFO).
bool GetMonitorInfo(HMONITOR monitor, MONITORINFO* info);

// ---- Pixels -----------------------------------------------------------------------------------
// The screen's size in pixels (headless: USER_HEADLESS_SCREEN_CX x _CY).
POINT UserScreenSize();
// The pixel at (x, y) of the screen as 0x00RRGGBB; false outside the screen or when the
// screen cannot be read. Headless, the image set below (black where it has no pixel).
bool UserScreenReadPixel(int x, int y, uint32_t* rgb);
// Headless screen contents from here on: width x height 0x00RRGGBB pixels, rows top-down,
// copied; null (or an empty size) clears it to black.
void UserScreenSetImage(unsigned width, unsigned height, const uint32_t* pixels);

// Whether the screen is a real display (X11); headless there is no desktop to read or
// to send input to.
bool UserScreenOnDisplay();
// The rectangle [left, right) x [top, bottom) of the screen into pixels: 0x00RRGGBB, rows
// top-down and tightly packed. False for a rectangle that is empty or leaves the screen,
// or when the screen cannot be read. Headless, the image set below.
bool UserScreenRead(const RECT& rect, uint32_t* pixels);

// ---- Synthetic mouse input ----------------------------------------------------------------
// One mouse record of SendInput: absolute coordinates run 0 ... 65535 across the screen.
enum : unsigned { INPUT_MOUSE = 0 };
enum : unsigned {
    MOUSEEVENTF_MOVE = 0x0001,
    MOUSEEVENTF_LEFTDOWN = 0x0002,
    MOUSEEVENTF_LEFTUP = 0x0004,
    MOUSEEVENTF_ABSOLUTE = 0x8000,
};
struct MOUSEINPUT {
    int32_t dx, dy;
    uint32_t mouseData;
    uint32_t dwFlags;
    uint32_t time;
    uintptr_t dwExtraInfo;
};
struct INPUT {
    uint32_t type;  // INPUT_MOUSE
    MOUSEINPUT mi;
};
// The screen pixel an absolute coordinate names on a side of size pixels: the smallest
// pixel whose own coordinate (pixel * 65535 / size, truncated) reaches it, so a pixel
// sent through that scale comes back as itself; held inside the screen.
int UserScreenFromAbsolute(int32_t absolute, int size);
// Sends mouse records (X11: through XTest), each an absolute move (MOUSEEVENTF_ABSOLUTE
// | MOUSEEVENTF_MOVE) with the left button pressed or released or neither. Answers the
// records sent; 0 headless, for records of another kind or with relative moves, or for a
// size other than sizeof(INPUT). The window system has taken the records when it returns.
unsigned SendInput(unsigned count, const INPUT* inputs, int size);

// ---- Keys -------------------------------------------------------------------------------------
// On X11, whether VK_SHIFT, VK_CONTROL or VK_MENU (either side) is held on the desktop
// (XQueryKeymap); false otherwise and for other keys.
bool UserScreenModifierHeld(int vk);

}  // namespace Platform
