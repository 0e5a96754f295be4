#include "Engine/Input/InputWindow.h"

#include "Engine/Input/IME/ImeInput.h"
#include "Engine/Input/InputApi.h"

using namespace Platform;

LRESULT Dx9WindowProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    auto* context = reinterpret_cast<Dx9WindowContext*>(GetWindowLongPtr(window, GWLP_USERDATA));
    LRESULT result = 0;
    bool handled = context && context->handler && context->handler(context, window, message, wParam, lParam, &result);
    switch (message) {
    case WM_CLOSE:
        // Closing waits for the input queued before it: the FIFO's close record destroys
        // the window when it is read (or dropped unread). A hidden window feeds no FIFO,
        // so nothing would ever close it: the default procedure does at once.
        handled = handled || (context && context->devMode != DX9_MODE_HIDDEN);
        break;
    case WM_ERASEBKGND:
        if (!handled)
            result = 1;
        handled = true;
        break;
    case WM_SYSCOMMAND:
        // The keyboard never opens the window menu.
        handled = handled || (wParam & 0xFFF0) == SC_KEYMENU;
        break;
    case WM_DESTROY:
        ImeShutdown(window);
        ClipCursor(nullptr);
        // Without a back end the window is the only one: its end ends the program.
        if (context && !context->handler && context->devMode != DX9_MODE_HIDDEN) {
            context->devMode = DX9_MODE_HIDDEN;
            PostQuitMessage(0);
        }
        break;
    default:
        break;
    }
    if (context && context->devMode != DX9_MODE_HIDDEN)
        handled = InputMsgPush(window, message, u32(wParam), u32(lParam)) != 0 || handled;
    if (handled)
        return result;
    return DefWindowProc(window, message, wParam, lParam);
}

HWND Dx9WindowCreate(const wchar* title, int width, int height, bool topmost) {
    // Input-method support starts before the window exists, as for the back end's window.
    ImeInit();
    RegisterClass(DX9_WINDOW_CLASS, Dx9WindowProc, DX9_WINDOW_CLASS_STYLE);
    HWND window = CreateWindow(DX9_WINDOW_CLASS, title, topmost ? unsigned(WS_EX_TOPMOST) : 0u, 0, 0, width, height);
    if (!window)
        return nullptr;
    ImeSetWindow(window);
    ShowWindow(window);
    return window;
}

void Dx9WindowBind(HWND window, Dx9WindowContext* context) {
    SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LPARAM>(context));
}

void ErrorHideTopmostWindow() { UserHideTopmostWindow(DX9_WINDOW_CLASS); }
