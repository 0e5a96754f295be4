// The message loop of a modal window drawn above the window layer (the drawn message box,
// the drawn file dialogs).
#pragma once

#include <functional>

#include "Platform/User/User.h"

namespace Platform {

// Shows window in front with the focus and dispatches the thread's messages until done()
// answers true, the window dies, or a WM_QUIT arrives (posted again for the caller's loop).
// Input for the caller's other windows (the owner among them) is dropped meanwhile, as for
// a disabled owner. At the end the window's property stateProp is removed and the window
// destroyed, so that its procedure never sees the caller's state again.
void UserRunModalWindow(HWND window, const wchar* stateProp, const std::function<bool()>& done);

}  // namespace Platform
