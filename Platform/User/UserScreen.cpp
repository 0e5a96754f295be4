// Screen reads. X11 asks the server on a connection of its own (XGetImage of the root,
// XQueryKeymap), opened on first use and kept; headless uses the image tests set.
#include "Platform/User/UserScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace Platform {

struct UserMonitor {};

namespace {

UserMonitor s_monitor;

std::mutex s_lock;
Display* s_display = nullptr;
bool s_displayTried = false;
std::vector<uint32_t> s_image;
unsigned s_imageWidth = 0, s_imageHeight = 0;

// Under s_lock: the connection when the window system runs on X11, else null.
Display* ScreenDisplay() {
    if (UserGetBackEnd() != USER_BACK_END_X11)
        return nullptr;
    if (!s_displayTried) {
        s_displayTried = true;
        const char* name = getenv("DISPLAY");
        s_display = name && *name ? XOpenDisplay(name) : nullptr;
    }
    return s_display;
}

// The byte of a pixel value under one of the visual's channel masks.
uint32_t Channel(unsigned long pixel, unsigned long mask) {
    if (!mask)
        return 0;
    unsigned shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    unsigned long bits = mask >> shift;
    return uint32_t(((pixel & mask) >> shift) * 255 / bits);
}

}  // namespace

POINT UserScreenSize() {
    std::lock_guard<std::mutex> lock(s_lock);
    if (Display* d = ScreenDisplay()) {
        int screen = DefaultScreen(d);
        return {DisplayWidth(d, screen), DisplayHeight(d, screen)};
    }
    return {USER_HEADLESS_SCREEN_CX, USER_HEADLESS_SCREEN_CY};
}

HMONITOR MonitorFromPoint(POINT point, unsigned flags) {
    POINT size = UserScreenSize();
    bool inside = point.x >= 0 && point.y >= 0 && point.x < size.x && point.y < size.y;
    return inside || flags != MONITOR_DEFAULTTONULL ? &s_monitor : nullptr;
}

bool GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
    if (monitor != &s_monitor || !info || info->cbSize != sizeof(MONITORINFO))
        return false;
    POINT size = UserScreenSize();
    info->rcMonitor = {0, 0, size.x, size.y};
    if (!SystemParametersInfo(SPI_GETWORKAREA, 0, &info->rcWork, 0))
        info->rcWork = info->rcMonitor;
    info->dwFlags = MONITORINFOF_PRIMARY;
    return true;
}

bool UserScreenReadPixel(int x, int y, uint32_t* rgb) {
    POINT size = UserScreenSize();
    if (x < 0 || y < 0 || x >= size.x || y >= size.y)
        return false;
    std::lock_guard<std::mutex> lock(s_lock);
    if (Display* d = ScreenDisplay()) {
        XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return false;
        unsigned long pixel = XGetPixel(image, 0, 0);
        *rgb = Channel(pixel, image->red_mask) << 16 | Channel(pixel, image->green_mask) << 8 |
               Channel(pixel, image->blue_mask);
        XDestroyImage(image);
        return true;
    }
    bool held = unsigned(x) < s_imageWidth && unsigned(y) < s_imageHeight;
    *rgb = held ? s_image[size_t(y) * s_imageWidth + unsigned(x)] & 0xFFFFFF : 0;
    return true;
}

void UserScreenSetImage(unsigned width, unsigned height, const uint32_t* pixels) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!pixels || !width || !height) {
        s_image.clear();
        s_imageWidth = s_imageHeight = 0;
        return;
    }
    s_image.assign(pixels, pixels + size_t(width) * height);
    s_imageWidth = width;
    s_imageHeight = height;
}

bool UserScreenModifierHeld(int vk) {
    KeySym left, right;
    switch (vk) {
    case VK_SHIFT: left = XK_Shift_L, right = XK_Shift_R; break;
    case VK_CONTROL: left = XK_Control_L, right = XK_Control_R; break;
    case VK_MENU: left = XK_Alt_L, right = XK_Alt_R; break;
    default: return false;
    }
    std::lock_guard<std::mutex> lock(s_lock);
    Display* d = ScreenDisplay();
    if (!d)
        return false;
    char keys[32];
    XQueryKeymap(d, keys);
    for (KeySym sym : {left, right}) {
        KeyCode code = XKeysymToKeycode(d, sym);
        if (code && (keys[code / 8] >> (code % 8)) & 1)
            return true;
    }
    return false;
}

}  // namespace Platform
