#include "Platform/User/UserModal.h"

namespace Platform {

namespace {

bool IsInput(unsigned message) {
    constexpr unsigned WM_KEYLAST = 0x0109, WM_MOUSELAST = 0x020E;
    return (message >= WM_NCMOUSEMOVE && message <= WM_MOUSELAST - WM_NC_MOUSE_OFFSET) ||
           (message >= WM_KEYDOWN && message <= WM_KEYLAST) || (message >= WM_MOUSEMOVE && message <= WM_MOUSELAST);
}

}  // namespace

void UserRunModalWindow(HWND window, const wchar* stateProp, const std::function<bool()>& done) {
    ShowWindow(window, SW_SHOW);
    InvalidateRect(window, nullptr, true);
    SetForegroundWindow(window);
    SetFocus(window);
    while (!done()) {
        MSG msg;
        if (!GetMessage(&msg, nullptr, 0, 0)) {
            PostQuitMessage(int(msg.wParam));  // for the caller's own loop
            break;
        }
        if (!IsWindow(window))
            break;
        if (IsInput(msg.message) && msg.hwnd != window)
            continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    if (IsWindow(window)) {
        RemoveProp(window, stateProp);
        DestroyWindow(window);
    }
}

}  // namespace Platform
