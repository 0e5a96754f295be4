// Input for tests and for the headless back end: what a person at the machine would
// have done, entering the window system as hardware input does (key state, focus,
// capture and the per-thread queues all apply).
#pragma once

#include "Platform/User/User.h"

namespace Platform {

// A message arriving for the window as input; key messages update the async key state.
// False when the window does not exist.
bool UserInjectMessage(HWND window, unsigned message, WPARAM wParam, LPARAM lParam);
// A key with its set-1 scan code goes down or up; the focus window gets the key message
// (and, once translated, the character of the US layout).
void UserInjectKey(unsigned scan, bool extended, bool up);
// The pointer moves to (x, y) on the screen.
void UserInjectMouseMove(int x, int y);
// Button 0 left, 1 middle, 2 right, 3 and 4 the extra buttons; at the current position.
void UserInjectMouseButton(unsigned button, bool down);

}  // namespace Platform
