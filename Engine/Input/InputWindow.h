// The render window: its class and its procedure, which feeds every message to the input
// FIFO once the window is bound to its device context. The Direct3D back end creates the
// window through Dx9WindowCreate and binds its context with Dx9WindowBind.
#pragma once

#include "Core/Basics/Types.h"
#include "Platform/User/User.h"

constexpr const wchar* DX9_WINDOW_CLASS = u"Corvane_Dx_Window_Class";

enum Dx9WindowMode : u32 {
    DX9_MODE_FULL_SCREEN = 0,
    DX9_MODE_CLOSED = 1,  // set on WM_DESTROY: no message reaches the input FIFO after it
    DX9_MODE_WINDOWED = 2,
};

// The part of a device context that the window procedure reads; it lives in the window's
// user data while the window is bound.
struct Dx9WindowContext {
    u32 mode = DX9_MODE_WINDOWED;
    bool fullScreenToggle = false;  // Alt+Return was pressed; the device acts on it
};

Platform::LRESULT Dx9WindowProc(Platform::HWND window, unsigned message, Platform::WPARAM wParam,
                                Platform::LPARAM lParam);
// Creates (and shows) the render window with a client area of width x height; null on failure.
Platform::HWND Dx9WindowCreate(const wchar* title, int width, int height, bool topmost);
void Dx9WindowBind(Platform::HWND window, Dx9WindowContext* context);
