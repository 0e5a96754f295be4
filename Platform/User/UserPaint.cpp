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
    RECT frame = UserFrameOf(window);
    return {frame.left, frame.top, frame.left + window->width, frame.top + window->height};
}

// Under the lock: makes the surface match the window's size, keeping what overlaps.
void FitSurface(UserWindow* window) {
    RECT frame = UserFrameOf(window);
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

// The caret: shown while count > 0.
struct {
    HWND window;
    int width, height;
    POINT pos;
    int count;
} s_caret = {};

// Under the lock: the caret's rectangle in the surface of its window (empty when hidden).
RECT CaretInSurface() {
    if (!s_caret.window || s_caret.count <= 0 || !UserLive(s_caret.window))
        return {};
    RECT client = ClientInSurface(s_caret.window);
    RECT r = {client.left + s_caret.pos.x, client.top + s_caret.pos.y, client.left + s_caret.pos.x + s_caret.width,
              client.top + s_caret.pos.y + s_caret.height};
    return Intersect(r, client);
}

// Puts the caret's area of its window on the screen again (the caret drawn or not).
void RepresentCaret(HWND window, RECT area) {
    if (window && !Empty(area))
        UserWindowPresent(window, area);
}

// Changes the caret under the lock and shows the change: the area it covered before and
// the one it covers now are presented again.
template <class Change>
bool ChangeCaret(Change change) {
    HWND before, after;
    RECT was, now;
    {
        Lock lock(UserLock());
        before = s_caret.window;
        was = CaretInSurface();
        if (!change())
            return false;
        after = s_caret.window;
        now = CaretInSurface();
    }
    RepresentCaret(before, was);
    RepresentCaret(after, now);
    return true;
}

}  // namespace

bool CreateCaret(HWND window, int width, int height) {
    return ChangeCaret([&] {
        if (!UserLive(window))
            return false;
        s_caret = {window, width > 0 ? width : 1, height > 0 ? height : 16, {}, 0};
        return true;
    });
}

bool DestroyCaret() {
    return ChangeCaret([&] {
        if (!s_caret.window)
            return false;
        s_caret = {};
        return true;
    });
}

bool ShowCaret(HWND window) {
    return ChangeCaret([&] {
        if (!s_caret.window || (window && window != s_caret.window))
            return false;
        ++s_caret.count;
        return true;
    });
}

bool SetCaretPos(int x, int y) {
    return ChangeCaret([&] {
        if (!s_caret.window)
            return false;
        s_caret.pos = {x, y};
        return true;
    });
}

bool GetCaretPos(POINT* point) {
    Lock lock(UserLock());
    if (!s_caret.window || !point)
        return false;
    *point = s_caret.pos;
    return true;
}

void UserCaretForget(HWND window) {
    Lock lock(UserLock());
    if (s_caret.window == window)
        s_caret = {};
}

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
    UserBackEnd* backEnd;
    {
        Lock lock(UserLock());
        backEnd = UserCurrentBackEnd();
    }
    // Read before the update is taken, and outside the lock: the back end may wait for its
    // connection here, whose readers take the lock.
    unsigned long serial = backEnd->PaintSerial();
    Lock lock(UserLock());
    if (!UserLive(window))
        return false;
    *rect = window->update;
    window->update = {};
    // The paint presents what it takes: an exposure the back end reports from now on is
    // either in this update or is covered by that present.
    RECT client = Intersect(*rect, {0, 0, window->width, window->height});
    if (!Empty(client) && window->surface) {
        FitSurface(window);  // the paint's DC is made on the surface at the window's size
        RECT inSurface = ClientInSurface(window);
        RECT present = Intersect({client.left + inSurface.left, client.top + inSurface.top,
                                  client.right + inSurface.left, client.bottom + inSurface.top},
                                 {0, 0, window->surfaceWidth, window->surfaceHeight});
        if (!Empty(present))
            backEnd->WindowPaintComing(window, serial, present);
    }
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
        RECT caret = s_caret.window == window ? Intersect(CaretInSurface(), rect) : RECT{};
        if (!Empty(caret)) {
            // The caret inverts a copy of the pixels beneath it; the surface stays as drawn.
            std::shared_ptr<uint32_t[]> copy(new uint32_t[size_t(stride) * size_t(window->surfaceHeight)]);
            memcpy(copy.get(), pixels.get(), size_t(stride) * size_t(window->surfaceHeight) * 4);
            for (int y = caret.top; y < caret.bottom; ++y)
                for (int x = caret.left; x < caret.right; ++x)
                    copy[size_t(y) * size_t(stride) + size_t(x)] ^= 0x00FFFFFF;
            pixels = std::move(copy);
        }
    }
    backEnd->WindowPresent(window, pixels.get(), stride, rect);
}

void UserInputExpose(HWND window, RECT rect) {
    Lock lock(UserLock());
    if (!UserLive(window) || !window->surface)
        return;
    RECT frame = UserFrameOf(window);
    RECT client = {rect.left - frame.left, rect.top - frame.top, rect.right - frame.left, rect.bottom - frame.top};
    InvalidateRect(window, &client, false);
    if (window->frameMessages && !window->framePaintDue && (rect.left < frame.left || rect.top < frame.top ||
                                  client.right > window->width || client.bottom > window->height))
        PostMessage(window, WM_NCPAINT, 1, 0);
}

void UserPaintExposed(HWND window) {
    Lock lock(UserLock());
    if (UserLive(window) && window->surface)
        InvalidateRect(window, nullptr, false);
}

}  // namespace Platform
