// The X input method's composition as the input-method manager's table reads it. The X11
// back end opens an input method only when the environment names one (XMODIFIERS "@im=");
// without one nothing here is used and keys arrive exactly as plain key input. With one,
// preedit callbacks and committed text are translated here into the manager's messages
// (WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION with GCS_* bits, WM_IME_ENDCOMPOSITION)
// posted to the window, and the composition state is kept for the table to read back.
// Callbacks arrive on the back end's reader thread; reads come from the window's thread.
#pragma once

#include "Platform/User/User.h"

#include <string>

namespace Platform {

// What the back end's input method does on request (from the window's thread).
class UserXimServer {
public:
    virtual ~UserXimServer() = default;
    // The window's input context takes keys (true) or leaves them to plain key input.
    virtual void Focus(HWND window, bool enabled) = 0;
    // Resets the window's input context; returns the preedit text it held.
    virtual std::u32string Reset(HWND window) = 0;
};

// Null: no input method (the usual case). The back end sets it once it opened one.
void UserXimSetServer(UserXimServer* server);
bool UserXimAvailable();

// ---- From the input method (preedit callbacks and committed text) ------------------------------
void UserXimPreeditStart(HWND window);
// Replaces changeLength characters at changeFirst with text (null: deletes them); caret is a
// character position. Positions outside the preedit are clamped.
void UserXimPreeditDraw(HWND window, int caret, int changeFirst, int changeLength, const char32_t* text,
                        unsigned length);
void UserXimPreeditCaret(HWND window, int position);
void UserXimPreeditDone(HWND window);
// Committed text: a composition's result while the window takes input-method input,
// else WM_CHAR per UTF-16 unit.
void UserXimCommit(HWND window, const char32_t* text, unsigned length);

// ---- For the input-method manager's table -------------------------------------------------------
// The preedit in UTF-16 and the cursor in UTF-16 units.
std::u16string UserXimComposition(unsigned* cursor);
// The result of the oldest unread commit; take = false only looks. The last one stays readable.
std::u16string UserXimResult(bool take);
// The window's association: with no context the input method leaves its keys alone.
void UserXimSetEnabled(HWND window, bool enabled);
bool UserXimComposing();
// Ends the window's composition: complete commits the preedit, else it is dropped.
void UserXimEndComposition(HWND window, bool complete);
// Forgets every state (tests, and when the back end closes).
void UserXimReset();

}  // namespace Platform
