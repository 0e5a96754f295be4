#include "Platform/User/UserModal.h"

namespace Platform {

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
        if ((UserIsKeyInput(msg.message) || UserIsMouseInput(msg.message)) && msg.hwnd != window)
            continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    if (IsWindow(window)) {
        RemoveProp(window, stateProp);
        DestroyWindow(window);
    }
}

void* UserModalState(HWND window, unsigned message, WPARAM wParam, LPARAM lParam, const wchar* stateProp,
                     LRESULT* answer) {
    *answer = 0;
    if (message == WM_NCCALCSIZE)
        return nullptr;
    void* state = GetProp(window, stateProp);
    if (!state)
        *answer = DefWindowProc(window, message, wParam, lParam);
    return state;
}

}  // namespace Platform
