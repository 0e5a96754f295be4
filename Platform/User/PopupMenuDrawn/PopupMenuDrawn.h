// The drawn pop-up menu: on the X11 back end, an undecorated window per open level (the
// menu and the sub-menus opened from it), painted through the GDI stand-in, with a
// message loop of its own that runs until an item is chosen or the menu is dismissed. It
// lives above both the window layer and GDI; the window layer reaches it only through the
// painter hook, which PopupMenuDrawnInstall sets.
//
// Only the player installs it, and only when its windows open on an X display: tests and
// headless runs keep the window layer's dismissed-at-once menu.
#pragma once

#include "Platform/User/UserMenu.h"

namespace Platform {

// Makes TrackPopupMenuEx draw its menu on the X11 back end (UserSetPopupMenuPainter(nullptr)
// undoes it).
void PopupMenuDrawnInstall();

// Shows the menu with its top-left corner at (x, y) and returns the identifier chosen: a
// click (pressed and released over the menu) on an enabled item that holds no sub-menu,
// or Return on the highlighted one. The item under the pointer is highlighted; an enabled
// sub-menu item opens its sub-menu beside it (pointer, Right or Return; Left or Escape
// closes it again). Up and Down move the highlight over the enabled items of the
// innermost open level. An item's access key (the character after a lone '&' in its text,
// shown underlined) typed in any case chooses it, or opens its sub-menu; a key several
// items share moves the highlight over them. Escape with no sub-menu open, or a press
// outside the menu, answers 0, as does a WM_QUIT (posted again for the caller's loop).
// Input for the caller's other windows is dropped meanwhile. -1 when no window could be
// made.
//
// Every level stays on the screen: one that would leave it on the right opens left of x
// (a sub-menu: left of its parent), one that would leave it at the bottom moves up. A
// sub-menu of a level that opened to the left opens to the left as well, while it fits.
int PopupMenuDrawn(HMENU menu, int x, int y, HWND owner);

// Where a level width pixels wide starts on a screen screenWidth wide: at x (right of its
// parent, or of the menu's corner), or ending at flipX (its parent's left edge, or the
// corner) where it would leave the screen on the right or where its parent opened to the
// left (parentLeft) and it fits there; then moved into the screen. *left: it opened to the
// left.
int PopupMenuLevelX(int x, int width, int flipX, int screenWidth, bool parentLeft, bool* left);

// Layout of a level's window, shared by painting and hit testing. Sizes in pixels.
constexpr int POPUP_MENU_BORDER = 3, POPUP_MENU_ITEM_HEIGHT = 22, POPUP_MENU_SEPARATOR_HEIGHT = 9,
              POPUP_MENU_TEXT_LEFT = 24, POPUP_MENU_TEXT_RIGHT = 28;
// The row of item index (a position) of the menu shown in a window with that client area,
// in client coordinates: the rows stack from the top, full width inside the border. False
// for a position the menu does not have.
bool PopupMenuItemRect(HMENU menu, const RECT& client, int index, RECT* rect);

}  // namespace Platform
