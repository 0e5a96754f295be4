// Screen reads through the back end (X11: the root window and the server's key map);
// headless, the image tests set.
#include "Platform/User/UserScreen.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "Platform/User/UserInternal.h"

namespace Platform {

// Empty because only its address matters: a handle is compared with the one instance below and
// never read through.
struct UserMonitor {};

namespace {

UserMonitor s_monitor;

// Guards the image and both its sizes, which must change together, since readers use the width as
// the row stride.
std::mutex s_imageLock;
std::vector<uint32_t> s_image;
// Both are zero while no image is set, so the bounds tests below fail for each pixel and it reads
// as black.
unsigned s_imageWidth = 0, s_imageHeight = 0;

// Taken under the layer's lock, used outside it (as the layer's own calls do).
UserBackEnd* CurrentBackEnd() {
    std::lock_guard<std::recursive_mutex> lock(UserLock());
    return UserCurrentBackEnd();
}

}  // namespace

POINT UserScreenSize() { return CurrentBackEnd()->ScreenSize(); }

HMONITOR MonitorFromPoint(POINT point, unsigned flags) {
    POINT size = UserScreenSize();
    bool inside = point.x >= 0 && point.y >= 0 && point.x < size.x && point.y < size.y;
    // Any flag other than MONITOR_DEFAULTTONULL gets the monitor for an outside point too: with
    // one monitor, nearest and primary come to the same.
    return inside || flags != MONITOR_DEFAULTTONULL ? &s_monitor : nullptr;
}

bool GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
    if (monitor != &s_monitor || !info || info->cbSize != sizeof(MONITORINFO))
        return false;
    POINT size = UserScreenSize();
    info->rcMonitor = {0, 0, size.x, size.y};
    // When no work area can be had the whole screen serves, so rcWork is filled either way.
    if (!SystemParametersInfo(SPI_GETWORKAREA, 0, &info->rcWork, 0))
        info->rcWork = info->rcMonitor;
    info->dwFlags = MONITORINFOF_PRIMARY;
    return true;
}

bool UserScreenReadPixel(int x, int y, uint32_t* rgb) {
    UserBackEnd* backEnd = CurrentBackEnd();
    POINT size = backEnd->ScreenSize();
    if (x < 0 || y < 0 || x >= size.x || y >= size.y)
        return false;
    if (backEnd->Kind() != USER_BACK_END_HEADLESS)
        return backEnd->ScreenPixel(x, y, rgb);
    std::lock_guard<std::mutex> lock(s_imageLock);
    // The image may be smaller than the screen. Without the width test, x = 100 in an image 100
    // wide would read the first pixel of the next row instead of black.
    bool held = unsigned(x) < s_imageWidth && unsigned(y) < s_imageHeight;
    *rgb = held ? s_image[size_t(y) * s_imageWidth + unsigned(x)] & 0xFFFFFF : 0;
    return true;
}

bool UserScreenOnDisplay() { return CurrentBackEnd()->Kind() != USER_BACK_END_HEADLESS; }

bool UserScreenRead(const RECT& rect, uint32_t* pixels) {
    UserBackEnd* backEnd = CurrentBackEnd();
    POINT size = backEnd->ScreenSize();
    if (!pixels || rect.left < 0 || rect.top < 0 || rect.right > size.x || rect.bottom > size.y ||
        rect.left >= rect.right || rect.top >= rect.bottom)
        return false;
    if (backEnd->Kind() != USER_BACK_END_HEADLESS)
        return backEnd->ScreenRead(rect, pixels);
    // Held for the whole rectangle, so the pixels come from one image even if another thread sets
    // a new one meanwhile.
    std::lock_guard<std::mutex> lock(s_imageLock);
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) {
            bool held = unsigned(x) < s_imageWidth && unsigned(y) < s_imageHeight;
            *pixels++ = held ? s_image[size_t(y) * s_imageWidth + unsigned(x)] & 0xFFFFFF : 0;
        }
    return true;
}

int UserScreenFromAbsolute(int32_t absolute, int size) {
    if (size <= 0 || absolute <= 0)
        return 0;
    // absolute * size / 65535 rounded up: the truncation on the way in lost less than one
    // step of the scale, so this is the pixel the coordinate was made from.
    int64_t pixel = (int64_t(absolute) * size + 65534) / 65535;
    // Pixel 100 of 1920 is sent as 3413; 3413 * 1920 / 65535 is just under 100, and rounding up
    // restores it. The coordinate 65535 gives 1920, which is held at 1919.
    return int(std::min<int64_t>(pixel, size - 1));
}

unsigned SendInput(unsigned count, const INPUT* inputs, int size) {
    if (!inputs || size != int(sizeof(INPUT)))
        return 0;
    UserBackEnd* backEnd = CurrentBackEnd();
    POINT screen = backEnd->ScreenSize();
    unsigned sent = 0;
    // Stops at the first record refused: those before it stay sent, and the count is also the
    // index of the one that failed.
    for (; sent < count; ++sent) {
        const INPUT& input = inputs[sent];
        const unsigned move = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
        if (input.type != INPUT_MOUSE || (input.mi.dwFlags & move) != move)
            break;
        int button = input.mi.dwFlags & MOUSEEVENTF_LEFTDOWN ? 1 : input.mi.dwFlags & MOUSEEVENTF_LEFTUP ? -1 : 0;
        if (!backEnd->PointerSend(UserScreenFromAbsolute(input.mi.dx, screen.x),
                                  UserScreenFromAbsolute(input.mi.dy, screen.y), button))
            break;
    }
    return sent;
}

void UserScreenSetImage(unsigned width, unsigned height, const uint32_t* pixels) {
    std::lock_guard<std::mutex> lock(s_imageLock);
    if (!pixels || !width || !height) {
        s_image.clear();
        s_imageWidth = s_imageHeight = 0;
        return;
    }
    // Widened before multiplying, so a large width times height does not wrap in 32 bits.
    s_image.assign(pixels, pixels + size_t(width) * height);
    s_imageWidth = width;
    s_imageHeight = height;
}

bool UserScreenModifierHeld(int vk) { return CurrentBackEnd()->ModifierHeld(vk); }

}  // namespace Platform
