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
        bool other = msg.hwnd && msg.hwnd != window;
        if (other && (UserIsKeyInput(msg.message) || UserIsMouseInput(msg.message)))
            continue;
        // A close request for another window (the window manager's close of the owner,
        // Alt+F4 on it) waits for the answer like its input: the box stays and takes the
        // keyboard back, as it does when another of the caller's windows is activated.
        if (other && msg.message == WM_SYSCOMMAND && (msg.wParam & 0xFFF0) == SC_CLOSE) {
            SetForegroundWindow(window);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
        if (other && msg.message == WM_ACTIVATE && (msg.wParam & 0xFFFF) != WA_INACTIVE && IsWindow(window)) {
            SetForegroundWindow(window);
            SetFocus(window);
        }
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
