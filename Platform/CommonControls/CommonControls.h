// The common controls the engine uses, as window classes of the window system: the tool
// tip ("tooltips_class32", here) and the multi-line edit ("EDIT", CommonEdit.h). A tool tip window holds tools (a rectangle of an owner
// window and an 8-bit text); with TTF_SUBCLASS it watches the owner's mouse messages
// itself, and once the pointer rests TOOLTIP_INITIAL_MS over a tool (on the tick clock,
// so tests can drive it) it shows that tool's text in a small top-most window under the
// pointer, without taking the focus. Leaving the tool, pressing a button or leaving the
// owner hides it.
//
// Thread: the one that owns the windows. The table of watched owners is not locked.
#pragma once

#include <cstdint>

#include "Platform/User/User.h"

namespace Platform {

inline constexpr wchar TOOLTIPS_CLASS[] = u"tooltips_class32";

// Registers both classes (again after UserShutdown forgot them). True when they exist.
bool InitCommonControls();

constexpr unsigned TTS_ALWAYSTIP = 0x01, TTS_NOPREFIX = 0x02;
// TTF_IDISHWND: the tool is the whole client area of hwnd (rect is not used).
constexpr unsigned TTF_IDISHWND = 0x0001, TTF_SUBCLASS = 0x0010;
enum : unsigned {
    TTM_ADDTOOL = WM_USER + 4,      // lParam TOOLINFO*; 1 when added
    TTM_DELTOOL = WM_USER + 5,      // lParam TOOLINFO* (hwnd and uId)
    TTM_RELAYEVENT = WM_USER + 7,   // lParam MSG* of a mouse message of an owner
    TTM_SETTOOLINFO = WM_USER + 9,  // lParam TOOLINFO*: flags, rectangle and text of the tool
    // wParam the buffer's size in chars, lParam TOOLINFO* (hwnd, uId, lpszText the buffer);
    // copies the tool's text; 1 when the tool exists.
    TTM_GETTEXT = WM_USER + 11,
    TTM_GETTOOLCOUNT = WM_USER + 13,
    // The tool shown now: 1 and *lParam (TOOLINFO*) gets hwnd and uId; 0 when none is.
    TTM_GETCURRENTTOOL = WM_USER + 15,
};
constexpr unsigned TOOLTIP_INITIAL_MS = 500;
constexpr unsigned TOOLTIP_MAX_TEXT = 1024;  // longer texts are cut

struct TOOLINFO {
    unsigned cbSize;  // sizeof(TOOLINFO)
    unsigned uFlags;  // TTF_*
    HWND hwnd;        // the owner window
    uintptr_t uId;
    RECT rect;        // owner client coordinates
    void* hinst;
    char* lpszText;   // copied on add and set (null: empty)
};

}  // namespace Platform
