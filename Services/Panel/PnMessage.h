// What the panel window procedure makes of window-system input: key codes and
// characters in the toolkit's numbering, mouse modifiers, and the smallest size a
// dragged window may take.
#pragma once

#include "Platform/User/User.h"
#include "Services/Panel/PnControl.h"

namespace NPanel {

// Key codes that differ from the virtual keys (letters, digits and the rest pass as they are).
enum : int {
    KEY_PLUS = 8,
    KEY_ESCAPE = 9,
    KEY_BACKSPACE = 18,
    KEY_DELETE = 19,
    KEY_RETURN = 20,
    KEY_SPACE = 21,
    KEY_END = 23,
    KEY_HOME = 24,
    KEY_PAGEDOWN = 26,
    KEY_PAGEUP = 27,
    KEY_DOWN = 28,
    KEY_LEFT = 29,
    KEY_RIGHT = 30,
    KEY_UP = 31,
    KEY_MINUS = 106,
};
// Codes of the clipboard keys among the characters. Characters here are Unicode, where
// 0x100-0x102 are letters (A and a with macron, A with breve): the commands take the
// first numbers past the last character instead, keeping their low bits.
enum : int { CHAR_COPY = 0x110100, CHAR_CUT = 0x110101, CHAR_PASTE = 0x110102 };

int TranslateKey(unsigned virtualKey);
// The toolkit's character, or -1 for a control code that is dropped (tab and escape among them).
int TranslateChar(unsigned character);
// MK_* flags to mouse modifiers: 1 CONTROL, 2 SHIFT.
int GetMouseMods(unsigned mkFlags);
// Control down 2, plus shift 4, from the key state of the current message.
int GetKeyMods();

// Smallest client area of a panel window.
constexpr int PANEL_MIN_CLIENT_CX = 142, PANEL_MIN_CLIENT_CY = 32;
// Grows the dragged edges (WMSZ_*) of a window rectangle so that it is at least
// minWidth x minHeight; the opposite edges stay.
void ClampSizingRect(Platform::RECT* rect, unsigned edge, int minWidth, int minHeight);

}  // namespace NPanel
