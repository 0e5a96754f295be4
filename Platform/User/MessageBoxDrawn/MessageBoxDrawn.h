// The drawn message box: on the X11 back end, a small window with the caption, the text
// and the type's buttons, painted through the GDI stand-in, with a message loop of its own
// that runs until a button is chosen. It lives above both the window layer and GDI; the
// window layer reaches it only through the painter hook, which MessageBoxDrawnInstall sets.
//
// Only the player installs it, and only when its windows open on an X display: tests and
// headless runs keep the window layer's answer-at-once box.
#pragma once

#include "Platform/User/MessageBox.h"

namespace Platform {

// Makes MessageBox draw its box on the X11 back end (UserSetMessageBoxPainter(nullptr)
// undoes it).
void MessageBoxDrawnInstall();

// Shows the box over owner (else centred on the work area) and returns the button chosen:
// a click on a button (pressed and released over it) answers it, Return the focused button
// (the first, default one until Tab, Shift+Tab or an arrow key moves the focus along the
// row), Escape Cancel or No where the type has one and OK in an OK box, closing Cancel or
// the only button.
// Input for the caller's other windows is dropped meanwhile. A WM_QUIT ends it with the
// cancel answer and is posted again for the caller's loop. 0 when no window could be made.
int MessageBoxDrawn(HWND owner, const wchar* text, const wchar* caption, unsigned type);

// Layout of the drawn box, shared by painting and hit testing. Sizes in pixels.
constexpr int MESSAGE_BOX_MARGIN = 12, MESSAGE_BOX_BUTTON_WIDTH = 80, MESSAGE_BOX_BUTTON_HEIGHT = 26,
              MESSAGE_BOX_BUTTON_GAP = 8;
// Beside the title, a window manager's title bar holds an icon and its buttons: the box is
// at least this much wider than its title.
constexpr int MESSAGE_BOX_TITLE_ROOM = 120;
// The client area (at 0, 0) for a text block of textWidth x textHeight, the type's buttons
// and a title titleWidth pixels wide.
RECT MessageBoxClientRect(unsigned type, int textWidth, int textHeight, int titleWidth);
// Button index (0 ... count - 1) of the box with that client area, in client coordinates:
// a row along the bottom, centred. False for an index the type does not have.
bool MessageBoxButtonRect(unsigned type, const RECT& client, int index, RECT* rect);

}  // namespace Platform
