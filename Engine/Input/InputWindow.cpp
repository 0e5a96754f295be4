#include "Engine/Input/InputWindow.h"

#include "Engine/Input/IME/ImeInput.h"
#include "Engine/Input/InputApi.h"

using namespace Platform;

LRESULT Dx9WindowProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    auto* context = reinterpret_cast<Dx9WindowContext*>(GetWindowLongPtr(window, GWLP_USERDATA));
    bool handled = false;
    if (context && context->mode != DX9_MODE_CLOSED)
        handled = InputMsgPush(window, message, u32(wParam), u32(lParam)) != 0;
    switch (message) {
    case WM_SYSKEYDOWN:
        if (wParam == VK_RETURN) {
            if (context)
                context->fullScreenToggle = true;
            return 0;
        }
        break;
    case WM_CLOSE:
        // Closing waits for the input queued before it: the FIFO's close record destroys
        // the window when it is read (or dropped unread).
        if (context && context->mode != DX9_MODE_CLOSED)
            return 0;
        break;
    case WM_DESTROY:
        // The window's end ends the program: WM_QUIT becomes DESTROY for the main context.
        ImeShutdown(window);
        if (context) {
            context->mode = DX9_MODE_CLOSED;
            PostQuitMessage(0);
        }
        return 0;
    default:
        break;
    }
    if (handled)
        return 0;
    return DefWindowProc(window, message, wParam, lParam);
}

HWND Dx9WindowCreate(const wchar* title, int width, int height, bool topmost) {
    RegisterClass(DX9_WINDOW_CLASS, Dx9WindowProc, CS_DBLCLKS);
    HWND window = CreateWindow(DX9_WINDOW_CLASS, title, topmost ? unsigned(WS_EX_TOPMOST) : 0u, 0, 0, width, height);
    if (!window)
        return nullptr;
    ImeInit();
    ImeSetWindow(window);
    ShowWindow(window);
    return window;
}

void Dx9WindowBind(HWND window, Dx9WindowContext* context) {
    SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LPARAM>(context));
}
