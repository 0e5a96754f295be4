// Message boxes. The modal handler (UserSetModalHandler) answers first. Then, when a
// painter is installed (UserSetMessageBoxPainter) and the windows live on an X display,
// the painter shows the box and the call returns the button chosen there. Otherwise the
// box's text goes to standard error as one line, "<caption>: <text>" (the text alone under
// an empty caption), and the call cancels at once, so a run without a person in front of
// it (tests, batch renders, a headless machine) never blocks on one. The window layer draws no box itself: the drawn box
// (Platform/User/MessageBoxDrawn) paints through GDI, which sits above this layer, and
// only the player installs it.
#pragma once

#include "Platform/User/User.h"

namespace Platform {

using wchar = char16_t;

// Button sets and icons (the type argument); the icons are accepted and not drawn.
enum : unsigned {
    MB_OK = 0x00000000,
    MB_OKCANCEL = 0x00000001,
    MB_ABORTRETRYIGNORE = 0x00000002,
    MB_YESNOCANCEL = 0x00000003,
    MB_YESNO = 0x00000004,
    MB_RETRYCANCEL = 0x00000005,
    MB_ICONHAND = 0x00000010,
    MB_ICONQUESTION = 0x00000020,
    MB_ICONEXCLAMATION = 0x00000030,
    MB_ICONASTERISK = 0x00000040,
    MB_ICONERROR = MB_ICONHAND,
    MB_ICONWARNING = MB_ICONEXCLAMATION,
    MB_ICONINFORMATION = MB_ICONASTERISK,
    MB_SYSTEMMODAL = 0x00001000,
    MB_TASKMODAL = 0x00002000,
    MB_SETFOREGROUND = 0x00010000,
    MB_TOPMOST = 0x00040000,
};

// Answers.
enum : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
};

// Shows text under caption (either may be null) and returns the button chosen (IDOK ...).
// Without a painter, or off X11, it answers MessageBoxCancelAnswer at once.
int MessageBox(void* owner, const wchar* text, const wchar* caption, unsigned type);

// Shows the box and returns the button chosen; 0 when it could not show one (the call then
// writes its line and cancels, as without a painter).
using MessageBoxPainter = int (*)(HWND owner, const wchar* text, const wchar* caption, unsigned type);
// Null removes the painter. Any thread may call it; a box already showing is not affected.
void UserSetMessageBoxPainter(MessageBoxPainter painter);

// What the modal handler gets as the request's object (kind USER_MODAL_MESSAGE_BOX); its
// answer is the button's identifier.
struct MessageBoxRequest {
    const wchar* text;
    const wchar* caption;
    unsigned type;
};

// The buttons of a type, left to right; the first is the default. An unknown button set
// has the buttons of MB_OK.
struct MessageBoxButtons {
    int count;
    int ids[3];
    const wchar* labels[3];
    int cancelId;  // Escape's answer: Cancel, else No, else the only button; 0 for none (Abort, Retry, Ignore)
};
MessageBoxButtons MessageBoxButtonsOf(unsigned type);
// The answer of a cancelled box: Escape's answer, else the first button.
int MessageBoxCancelAnswer(unsigned type);

}  // namespace Platform
