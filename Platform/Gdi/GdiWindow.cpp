// DCs over window surfaces: GetDC, GetWindowDC, BeginPaint and their release, which puts
// what the DC covers on the screen.
#include <new>

#include "Platform/Gdi/GdiInternal.h"
#include "Platform/User/UserPaint.h"

namespace Platform {

namespace {

// A DC drawing into the window's surface: the whole of it, or the client area through a
// view whose rows keep the surface's stride. The DC owns the view (never registered, so no
// other DC can select it).
HDC GdiWindowDc(HWND window, bool client) {
    UserSurface surface;
    if (!UserWindowSurface(window, &surface))
        return nullptr;
    HDC handle = CreateCompatibleDC(nullptr);
    GdiDc* dc = GdiLookupDc(handle);
    auto* view = new (std::nothrow) GdiBitmap;
    if (!dc || !view) {
        DeleteDC(handle);
        delete view;
        return nullptr;
    }
    RECT area = client ? surface.client : RECT{0, 0, surface.width, surface.height};
    view->kind = GDI_KIND_BITMAP;
    view->shared = surface.pixels;
    view->pixels = surface.pixels.get() + ptrdiff_t(area.top) * surface.width + area.left;
    view->width = area.right - area.left;
    view->height = area.bottom - area.top;
    view->stride = surface.width;
    --dc->bitmap->selections;
    dc->bitmap = view;
    view->selections = 1;
    dc->window = window;
    dc->view = view;
    // Where the DC's device origin lies on the surface, for the present at release.
    dc->surfaceOrigin = {area.left, area.top};
    return handle;
}

// Puts the DC's area (its clip, when it has one) on the screen and frees the DC.
int GdiWindowRelease(HWND window, HDC handle) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc || !dc->window || dc->window != window)
        return 0;
    GdiTarget t = GdiTargetOf(dc);
    if (!t.Empty())
        UserWindowPresent(window, {int32_t(t.x0 + dc->surfaceOrigin.x), int32_t(t.y0 + dc->surfaceOrigin.y),
                                   int32_t(t.x1 + dc->surfaceOrigin.x), int32_t(t.y1 + dc->surfaceOrigin.y)});
    GdiUnregister(dc);
    GdiDcReleaseObjects(dc);
    delete dc->view;
    delete dc;
    return 1;
}

}  // namespace

HDC GetDC(HWND window) { return window ? GdiWindowDc(window, true) : GdiScreenDcCreate(); }

HDC GetWindowDC(HWND window) { return GdiWindowDc(window, false); }

int ReleaseDC(HWND window, HDC dc) { return !window && GdiScreenDcRelease(dc) ? 1 : GdiWindowRelease(window, dc); }

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    RECT update;
    if (!paint || !UserTakeUpdate(window, &update))
        return nullptr;
    HDC handle = GetDC(window);
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc)
        return nullptr;
    dc->clipped = true;
    dc->clip = update;
    *paint = {handle, 0, update};
    return handle;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
    return paint && GdiWindowRelease(window, paint->hdc);
}

}  // namespace Platform
