// The system's multi-line edit class "EDIT": a child window that holds a text of at most
// its limit in UTF-16 units, with a caret, a selection, typing, word wrap at the window's
// width, vertical scrolling that follows the caret (ES_AUTOVSCROLL), the clipboard keys
// (CTRL+C, CTRL+X, CTRL+V, CTRL+A), the text messages and the read-only state. Every change
// the user makes sends EN_UPDATE to the parent as WM_COMMAND (wParam: the notification in
// the high word, lParam: the edit window) before the window repaints; WM_SETTEXT does not.
//
// InitCommonControls registers the class. The clipboard keys go through a seam that
// the engine points at its clipboard service; without one the CLIPBOARD selection serves
// under X11 and a text of the process otherwise.
//
// Thread: the one that owns the window.
#pragma once

#include <string>

#include "Platform/User/User.h"

namespace Platform {

inline constexpr wchar EDIT_CLASS[] = u"EDIT";

// Messages every window understands here only through the edit class.
enum : unsigned {
    WM_SETTEXT = 0x000C,        // lParam the text (null: empty), kept whole whatever the limit; 1
    WM_GETTEXT = 0x000D,        // wParam the buffer's size in units, lParam the buffer; the units copied
    WM_GETTEXTLENGTH = 0x000E,
    WM_SETFONT = 0x0030,        // wParam HFONT (null: the system font), lParam redraw
    WM_GETFONT = 0x0031,
    WM_COMMAND = 0x0111,
    // Sent to the parent before each paint (WM_CTLCOLORSTATIC when read-only): wParam the
    // DC, lParam the edit. The parent may set the DC's text colour and returns the
    // background brush, which it keeps; 0 keeps black on white.
    WM_CTLCOLOREDIT = 0x0133,
    WM_CTLCOLORSTATIC = 0x0138,
};
// Edit styles.
enum : unsigned { ES_MULTILINE = 0x0004, ES_AUTOVSCROLL = 0x0040, ES_READONLY = 0x0800 };
// Notifications in the high word of WM_COMMAND's wParam.
enum : unsigned { EN_UPDATE = 0x0400 };
enum : unsigned {
    EM_GETSEL = 0x00B0,            // *wParam start, *lParam end (either may be null); start | end << 16
    EM_SETSEL = 0x00B1,            // wParam anchor, lParam caret (-1: the end); anchor -1 removes the selection
    EM_SCROLLCARET = 0x00B7,
    EM_GETLINECOUNT = 0x00BA,      // lines after wrapping
    EM_LINEINDEX = 0x00BB,         // wParam the line (-1: the caret's); its first unit, -1 past the last
    EM_LINELENGTH = 0x00C1,        // wParam a unit index; the length of its line
    EM_REPLACESEL = 0x00C2,        // lParam the text put over the selection
    EM_LIMITTEXT = 0x00C5,         // wParam the limit in units (0: the default, 0x7FFFFFFE)
    EM_GETFIRSTVISIBLELINE = 0x00CE,
    EM_SETREADONLY = 0x00CF,       // wParam 1 or 0
    EM_GETLIMITTEXT = 0x00D5,
};
constexpr unsigned EDIT_DEFAULT_LIMIT = 0x7FFFFFFE;

constexpr int EDIT_MARGIN = 2;  // pixels between the client edge and the text
constexpr int EDIT_WHEEL_LINES = 3;

// Where the clipboard keys read and write text; null puts the default back.
struct EditClipboard {
    bool (*getText)(std::u16string* text);
    void (*setText)(const wchar* text, size_t chars);
};
void EditSetClipboard(const EditClipboard* clipboard);

// Registers the class (InitCommonControls calls it).
bool EditRegisterClass();

}  // namespace Platform
