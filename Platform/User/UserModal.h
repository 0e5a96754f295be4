// The message loop of a modal window drawn above the window layer (the drawn message box,
// the drawn file dialogs).
#pragma once

#include <functional>

#include "Platform/User/User.h"

namespace Platform {

// Shows window in front with the focus and dispatches the thread's messages until done()
// answers true, the window dies, a WM_QUIT arrives (posted again for the caller's loop) or
// the X display is lost (a display lost already shows nothing and returns at once).
// Input for the caller's other windows (the owner among them) is dropped meanwhile, as for
// a disabled owner; so are the desktop's requests to close them (SC_CLOSE), and when one of
// them is activated the window takes the focus back. At the end the window's property stateProp is removed and the window
// destroyed, so that its procedure never sees the caller's state again.
void UserRunModalWindow(HWND window, const wchar* stateProp, const std::function<bool()>& done);

// The state such a window keeps in its property stateProp, as its procedure starts. Null
// when the message is answered alike for every such window, the answer in *answer:
// WM_NCCALCSIZE with 0 (no frame of its own: the window manager decorates the window with
// its title), and each message before the state is set by DefWindowProc.
void* UserModalState(HWND window, unsigned message, WPARAM wParam, LPARAM lParam, const wchar* stateProp,
                     LRESULT* answer);

}  // namespace Platform
