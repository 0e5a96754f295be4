// Pop-up menus: a tree of items built with InsertMenuItem and tracked by a modal call
// that returns the chosen command. The choice comes from the modal handler
// (UserInject.h). Without one, when a painter is installed (UserSetPopupMenuPainter) and
// the windows live on an X display, the painter shows the menu and the choice made there
// is the answer; otherwise the menu is dismissed at once with one line on stderr. The
// drawn menu (Platform/User/PopupMenuDrawn) paints through GDI, above this layer, and
// only the player installs it.
#pragma once

#include "Platform/User/User.h"

namespace Platform {

struct UserMenu;
using HMENU = UserMenu*;

enum : unsigned { MIIM_STATE = 0x1, MIIM_ID = 0x2, MIIM_SUBMENU = 0x4, MIIM_TYPE = 0x10 };
enum : unsigned { MFT_STRING = 0x0, MFT_SEPARATOR = 0x800 };
enum : unsigned { MFS_DISABLED = 0x3, MFS_GRAYED = 0x3, MFS_CHECKED = 0x8 };
enum : unsigned { TPM_NONOTIFY = 0x80, TPM_RETURNCMD = 0x100 };

// One item's description (the fields the mask names).
struct MENUITEMINFOW {
    unsigned mask;
    unsigned type;
    unsigned state;
    unsigned id;
    HMENU subMenu;
    const wchar* typeData;  // text; on reading, where to copy it
    unsigned cch;           // its length; on reading, the buffer's size in units
};

HMENU CreatePopupMenu();
HMENU CreateMenu();
// Destroys the menu and the sub-menus its items hold. False for no menu.
bool DestroyMenu(HMENU menu);
// Inserts before item (a position with byPosition; -1 or past the end appends).
bool InsertMenuItemW(HMENU menu, unsigned item, bool byPosition, const MENUITEMINFOW* info);
int GetMenuItemCount(HMENU menu);
// The item at position; text copied into typeData when it is given. False past the end.
bool GetMenuItemInfoW(HMENU menu, unsigned item, bool byPosition, MENUITEMINFOW* info);
// Shows the menu at (x, y) on the screen until it closes; with TPM_RETURNCMD the chosen
// identifier (0 when dismissed, or when the choice is disabled or no command).
// Without TPM_RETURNCMD, 1 when a command was chosen, else 0.
int TrackPopupMenuEx(HMENU menu, unsigned flags, int x, int y, HWND owner, const void* params);

// Shows the menu at (x, y) and returns the identifier chosen there, 0 when dismissed, or
// -1 when it could not show one (the call then writes its line and dismisses the menu,
// as without a painter).
using PopupMenuPainter = int (*)(HMENU menu, int x, int y, HWND owner);
// Null removes the painter. Any thread may call it; a menu already showing is not affected.
void UserSetPopupMenuPainter(PopupMenuPainter painter);

}  // namespace Platform
