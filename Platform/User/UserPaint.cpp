// Window painting: the update rectangle of each window and the whole-window surface that
// GDI draws into (Platform/Gdi), put on the screen part by part through the back end.
#include "Platform/User/UserPaint.h"

#include <algorithm>
#include <cstring>

#include "Platform/User/UserInternal.h"

namespace Platform {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

RECT Intersect(const RECT& a, const RECT& b) {
    RECT r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
    return Empty(r) ? RECT{} : r;
}

// Under the lock: the client rectangle inside the whole-window surface.
RECT ClientInSurface(UserWindow* window) {
    RECT frame = UserCurrentBackEnd()->FrameOf(window);
    return {frame.left, frame.top, frame.left + window->width, frame.top + window->height};
}

// Under the lock: makes the surface match the window's size, keeping what overlaps.
void FitSurface(UserWindow* window) {
    RECT frame = UserCurrentBackEnd()->FrameOf(window);
    int width = window->width + frame.left + frame.right, height = window->height + frame.top + frame.bottom;
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (window->surface && width == window->surfaceWidth && height == window->surfaceHeight)
        return;
    std::shared_ptr<uint32_t[]> pixels(new uint32_t[size_t(width) * size_t(height)]());
    if (window->surface) {
        int w = std::min(width, window->surfaceWidth), h = std::min(height, window->surfaceHeight);
        for (int y = 0; y < h; ++y)
            memcpy(&pixels[size_t(y) * size_t(width)], &window->surface[size_t(y) * size_t(window->surfaceWidth)],
                   size_t(w) * 4);
    }
    window->surface = std::move(pixels);
    window->surfaceWidth = width;
    window->surfaceHeight = height;
}

}  // namespace

bool InvalidateRect(HWND window, const RECT* rect, bool) {
    Lock lock(UserLock());
    if (!UserLive(window))
        return false;
    RECT client = {0, 0, window->width, window->height};
    RECT add = rect ? Intersect(*rect, client) : client;
    if (Empty(add))
        return true;
    RECT& u = window->update;
    u = Empty(u) ? add
                 : RECT{std::min(u.left, add.left), std::min(u.top, add.top), std::max(u.right, add.right),
                        std::max(u.bottom, add.bottom)};
    UserWakeThread(window->thread);
    return true;
}

bool ValidateRect(HWND window, const RECT* rect) {
    Lock lock(UserLock());
    if (!UserLive(window))
        return false;
    const RECT& u = window->update;
    if (!rect || (rect->left <= u.left && rect->top <= u.top && rect->right >= u.right && rect->bottom >= u.bottom))
        window->update = {};
    return true;
}

bool GetUpdateRect(HWND window, RECT* rect, bool) {
    Lock lock(UserLock());
    if (!UserLive(window))
        return false;
    if (rect)
        *rect = window->update;
    return !Empty(window->update);
}

bool UserWindowSurface(HWND window, UserSurface* surface) {
    Lock lock(UserLock());
    if (!UserLive(window))
        return false;
    FitSurface(window);
    surface->pixels = window->surface;
    surface->width = window->surfaceWidth;
    surface->height = window->surfaceHeight;
    surface->client = ClientInSurface(window);
    return true;
}

bool UserTakeUpdate(HWND window, RECT* rect) {
    Lock lock(UserLock());
    if (!UserLive(window))
        return false;
    *rect = window->update;
    window->update = {};
    return true;
}

void UserWindowPresent(HWND window, RECT rect) {
    std::shared_ptr<uint32_t[]> pixels;
    int stride;
    UserBackEnd* backEnd;
    {
        Lock lock(UserLock());
        if (!UserLive(window) || !window->surface)
            return;
        rect = Intersect(rect, {0, 0, window->surfaceWidth, window->surfaceHeight});
        if (Empty(rect))
            return;
        pixels = window->surface;
        stride = window->surfaceWidth;
        backEnd = UserCurrentBackEnd();
    }
    backEnd->WindowPresent(window, pixels.get(), stride, rect);
}

void UserInputExpose(HWND window, RECT rect) {
    Lock lock(UserLock());
    if (UserLive(window) && window->surface)
        InvalidateRect(window, &rect, false);
}

void UserPaintExposed(HWND window) {
    Lock lock(UserLock());
    if (UserLive(window) && window->surface)
        InvalidateRect(window, nullptr, false);
}

}  // namespace Platform
