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

namespace Platform {

// Modal calls (pop-up menus, file dialogs, message boxes) ask this handler for their
// answer before they show anything. kind names the call; what it answers is the call's
// result (a menu: the chosen identifier, 0 to dismiss).
enum UserModalKind { USER_MODAL_MENU = 1, USER_MODAL_OPEN_FILE = 2, USER_MODAL_SAVE_FILE = 3, USER_MODAL_MESSAGE_BOX = 4 };
struct UserModalRequest {
    UserModalKind kind;
    const void* object;  // the menu (HMENU), the dialog (OPENFILENAMEW*), the MessageBoxRequest
    int x, y;            // screen position
};
// Returns true with *answer set to answer the call, false to let it run as usual.
using UserModalHandler = bool (*)(const UserModalRequest* request, intptr_t* answer, void* context);
// Null removes the handler.
void UserSetModalHandler(UserModalHandler handler, void* context);
// Asks the handler; false when there is none or it let the call run.
bool UserAskModalHandler(const UserModalRequest* request, intptr_t* answer);

}  // namespace Platform
