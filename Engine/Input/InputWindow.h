// The render window: its class and its procedure. The procedure lets the back end that
// owns the window handle a message first, then feeds it to the input FIFO (unless the
// window is hidden), then to the default procedure unless one of them handled it. The
// Direct3D back end creates the window and binds its context with Dx9WindowBind;
// Dx9WindowCreate serves windows without a back end (input tests and tools).
#pragma once

#include "Core/Basics/Types.h"
#include "Platform/User/User.h"

constexpr const wchar* DX9_WINDOW_CLASS = u"Corvane_Dx_Window_Class";
// CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS
constexpr unsigned DX9_WINDOW_CLASS_STYLE = 0xB;

enum Dx9WindowMode : u32 {
    DX9_MODE_FULL_SCREEN = 0,
    DX9_MODE_HIDDEN = 1,  // also after WM_DESTROY: no message reaches the input FIFO then
    DX9_MODE_WINDOWED = 2,
};

struct Dx9WindowContext;
// The back end's own handling of a message: true when handled (the default procedure is
// then kept away), with the answer in *result.
using Dx9WindowHandler = bool (*)(Dx9WindowContext* context, Platform::HWND window, unsigned message,
                                  Platform::WPARAM wParam, Platform::LPARAM lParam, Platform::LRESULT* result);

// The part of a device context the window procedure reads; it lives in the window's user
// data while the window is bound.
struct Dx9WindowContext {
    u32 devMode = DX9_MODE_WINDOWED;  // Dx9WindowMode
    Dx9WindowHandler handler = nullptr;  // null: no back end (WM_DESTROY then quits)
    void* owner = nullptr;               // the back end's context
};

Platform::LRESULT Dx9WindowProc(Platform::HWND window, unsigned message, Platform::WPARAM wParam,
                                Platform::LPARAM lParam);
// Creates (and shows) a window with a client area of width x height; null on failure.
Platform::HWND Dx9WindowCreate(const wchar* title, int width, int height, bool topmost);
void Dx9WindowBind(Platform::HWND window, Dx9WindowContext* context);

// The error layer's step before the fatal report of a fault in an event-context run
// (ErrorExceptionFilter): the render window of this process that stays on top (full
// screen) leaves full screen and the screen, so that the report is not behind it. Kept
// here beside the window's class, as the error layer sits below the window system. Runs
// on the faulting thread.
void ErrorHideTopmostWindow();
