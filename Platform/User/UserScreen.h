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

// ---- Keys -------------------------------------------------------------------------------------
// On X11, whether VK_SHIFT, VK_CONTROL or VK_MENU (either side) is held on the desktop
// (XQueryKeymap); false otherwise and for other keys.
bool UserScreenModifierHeld(int vk);

}  // namespace Platform
