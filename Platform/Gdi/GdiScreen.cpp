// The screen DC (GetDC of no window): GetPixel reads the screen through the window
// system's screen reads; nothing draws on it. Each GetDC gives a DC of its own.
#include <mutex>
#include <set>

#include "Platform/Gdi/GdiInternal.h"
#include "Platform/User/UserScreen.h"

namespace Platform {

namespace {

std::mutex s_lock;
std::set<HDC> s_screenDcs;

}  // namespace

HDC GdiScreenDcCreate() {
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc) {
        std::lock_guard<std::mutex> lock(s_lock);
        s_screenDcs.insert(dc);
    }
    return dc;
}

bool GdiScreenDcRelease(HDC dc) {
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!s_screenDcs.erase(dc))
            return false;
    }
    DeleteDC(dc);
    return true;
}

bool GdiScreenPixel(HDC handle, int x, int y, COLORREF* out) {
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!s_screenDcs.count(handle))
            return false;
    }
    GdiDc* dc = GdiLookupDc(handle);
    uint32_t rgb;
    if (!dc || !UserScreenReadPixel(x + dc->viewportOrg.x, y + dc->viewportOrg.y, &rgb))
        *out = CLR_INVALID;
    else
        *out = GdiPixelFromColor(rgb);  // the swap is its own inverse
    return true;
}

}  // namespace Platform
