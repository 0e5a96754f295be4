#include "Platform/User/UserModal.h"

#include "Platform/User/UserX11Lost.h"

namespace Platform {

void UserRunModalWindow(HWND window, const wchar* stateProp, const std::function<bool()>& done) {
    // The thread's queue exists from here on, so the quit that a lost display brings (a
    // hang-up to every thread's queue) reaches this loop; a display lost before that
    // shows no window to wait on.
    MSG peeked;
    PeekMessage(&peeked, nullptr, 0, 0, PM_NOREMOVE);
    if (!UserX11DisplayLost()) {
        ShowWindow(window, SW_SHOW);
        InvalidateRect(window, nullptr, true);
        SetForegroundWindow(window);
        SetFocus(window);
    }
    while (!done() && !UserX11DisplayLost()) {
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
