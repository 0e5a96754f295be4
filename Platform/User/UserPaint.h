// The window surfaces behind painting, for the GDI stand-in (and test drivers that read
// what a window shows). Not for the engine: it paints through Platform/Gdi.
#pragma once

#include <memory>

#include "Platform/User/User.h"

namespace Platform {

// A window's whole-window surface: width x height pixels 0x00RRGGBB, rows top-down,
// width pixels per row; client is the client area inside it. The pixels stay valid while
// the caller holds them, even if the window is resized (then a new surface is made).
struct UserSurface {
    std::shared_ptr<uint32_t[]> pixels;
    int width = 0, height = 0;
    RECT client = {};
};

// Makes the surface on first use (zeroed), and anew at a new window size keeping the
// overlapping pixels. False for a window that does not exist.
bool UserWindowSurface(HWND window, UserSurface* surface);
// Takes the update rectangle (client coordinates, all zero when empty) and validates it.
bool UserTakeUpdate(HWND window, RECT* rect);
// Puts the rectangle (surface coordinates) of the surface on the screen.
void UserWindowPresent(HWND window, RECT rect);

}  // namespace Platform
