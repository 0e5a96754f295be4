/*
 * Passes injected keys, pointer input and messages to the UserInput functions that back ends call
 * too, and keeps the single handler that modal calls ask for an answer.
 */
#include "Platform/User/UserInject.h"

#include "Platform/User/UserInternal.h"

namespace Platform {

bool UserInjectMessage(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    if (!IsWindow(window))
        return false;
    UserInputMessage(window, message, wParam, lParam);
    return true;
}

// Character 0 leaves the typed character to the US layout and modifier state.
void UserInjectKey(unsigned scan, bool extended, bool up) { UserInputKey(scan, extended, up, 0); }

void UserInjectMouseMove(int x, int y) { UserInputMouseMove(nullptr, x, y); }

void UserInjectMouseButton(unsigned button, bool down) {
    POINT p;
    GetCursorPos(&p);
    UserInputMouseButton(nullptr, button, down, p.x, p.y);
}

}  // namespace Platform

namespace Platform {

namespace {
UserModalHandler s_modalHandler = nullptr;
void* s_modalContext = nullptr;
}  // namespace

void UserSetModalHandler(UserModalHandler handler, void* context) {
    s_modalHandler = handler;
    s_modalContext = context;
}

bool UserAskModalHandler(const UserModalRequest* request, intptr_t* answer) {
    // Without a handler *answer is left untouched.
    return s_modalHandler && s_modalHandler(request, answer, s_modalContext);
}

}  // namespace Platform
