/*
 * Keeps pop-up menus as heap objects whose handles are plain pointers, recorded in one set while
 * they exist. The public calls that take a menu lock s_menuLock and look the handle up in that set
 * before following it. Items refer to sub-menus by handle, which makes the tree that destruction
 * and the check of a choice both walk. Tracking holds the lock only before and after the menu is
 * shown, so the handle is looked up again once an answer arrives.
 */
#include "Platform/User/UserMenu.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/User/UserInject.h"

namespace Platform {

struct UserMenu {
    struct Item {
        unsigned type, state, id;
        HMENU subMenu;
        std::u16string text;
    };
    std::vector<Item> items;
};

namespace {

std::mutex s_menuLock;
std::set<HMENU> s_menus;
std::atomic<PopupMenuPainter> s_painter{nullptr};

// Compares the pointer's value only and never follows it, so a destroyed handle can be tested. The
// caller holds s_menuLock.
bool Live(HMENU menu) { return menu && s_menus.count(menu); }

// Runs under the caller's lock and recurses here rather than through DestroyMenu, because the
// mutex is not recursive. The Live test skips a sub-menu that was already destroyed on its own.
void DestroyTree(HMENU menu) {
    for (UserMenu::Item& item : menu->items)
        if (item.subMenu && Live(item.subMenu))
            DestroyTree(item.subMenu);
    s_menus.erase(menu);
    delete menu;
}

// The identifier an item at path chooses: 0 for a disabled item, a separator or a sub-menu.
unsigned Choosable(HMENU menu, unsigned id) {
    // Searches depth first. A disabled match does not end the search: with id 7 on a disabled item
    // and then on an enabled one, the result is 7.
    for (const UserMenu::Item& item : menu->items) {
        if (item.subMenu && Live(item.subMenu)) {
            if (unsigned found = Choosable(item.subMenu, id))
                return found;
        } else if (item.id == id && item.type != MFT_SEPARATOR && !(item.state & MFS_DISABLED)) {
            return id;
        }
    }
    return 0;
}

}  // namespace

void UserSetPopupMenuPainter(PopupMenuPainter painter) { s_painter.store(painter); }

HMENU CreatePopupMenu() {
    std::lock_guard<std::mutex> lock(s_menuLock);
    HMENU menu = new UserMenu;
    s_menus.insert(menu);
    return menu;
}

HMENU CreateMenu() { return CreatePopupMenu(); }

bool DestroyMenu(HMENU menu) {
    std::lock_guard<std::mutex> lock(s_menuLock);
    if (!Live(menu))
        return false;
    DestroyTree(menu);
    return true;
}

bool InsertMenuItemW(HMENU menu, unsigned item, bool byPosition, const MENUITEMINFOW* info) {
    std::lock_guard<std::mutex> lock(s_menuLock);
    if (!Live(menu) || !info || !byPosition)
        return false;
    UserMenu::Item entry = {};
    if (info->mask & MIIM_TYPE) {
        entry.type = info->type;
        if (info->typeData)
            entry.text.assign(info->typeData, info->cch);
    }
    if (info->mask & MIIM_STATE)
        entry.state = info->state;
    if (info->mask & MIIM_ID)
        entry.id = info->id;
    if (info->mask & MIIM_SUBMENU) {
        // The entry is still local here, so a refusal leaves the menu unchanged.
        if (info->subMenu && !Live(info->subMenu))
            return false;
        entry.subMenu = info->subMenu;
    }
    // With three items, position 1 inserts before the second, while -1 arrives as the largest
    // unsigned value and becomes 3, the end.
    size_t at = item < menu->items.size() ? item : menu->items.size();
    menu->items.insert(menu->items.begin() + at, std::move(entry));
    return true;
}

int GetMenuItemCount(HMENU menu) {
    std::lock_guard<std::mutex> lock(s_menuLock);
    return Live(menu) ? int(menu->items.size()) : -1;
}

bool GetMenuItemInfoW(HMENU menu, unsigned item, bool byPosition, MENUITEMINFOW* info) {
    std::lock_guard<std::mutex> lock(s_menuLock);
    if (!Live(menu) || !info || !byPosition || item >= menu->items.size())
        return false;
    const UserMenu::Item& entry = menu->items[item];
    info->type = entry.type;
    info->state = entry.state;
    info->id = entry.id;
    info->subMenu = entry.subMenu;
    if (info->typeData && info->cch) {
        wchar* out = const_cast<wchar*>(info->typeData);
        // One unit is kept for the terminator, which copy does not write: a five-unit text with
        // cch 4 gives three units and a zero.
        size_t n = std::min<size_t>(entry.text.size(), info->cch - 1);
        entry.text.copy(out, n);
        out[n] = 0;
    }
    // Reports the full length even when the copy was cut or not asked for, so a caller can size a
    // buffer of cch + 1 and read again.
    info->cch = unsigned(entry.text.size());
    return true;
}

int TrackPopupMenuEx(HMENU menu, unsigned flags, int x, int y, HWND owner, const void*) {
    {
        std::lock_guard<std::mutex> lock(s_menuLock);
        if (!Live(menu))
            return 0;
    }
    UserModalRequest request = {USER_MODAL_MENU, menu, x, y};
    intptr_t answer = 0;
    if (!UserAskModalHandler(&request, &answer)) {
        // The back end is asked only with a painter: asking opens $DISPLAY when no window
        // has chosen one yet. The painter reads the menu through the calls above, so the
        // lock is not held meanwhile.
        PopupMenuPainter painter = s_painter.load();
        int shown = painter && UserGetBackEnd() == USER_BACK_END_X11 ? painter(menu, x, y, owner) : -1;
        if (shown < 0) {
            // No one to choose: the menu closes as if dismissed.
            fprintf(stderr, "TrackPopupMenuEx: no modal handler, the menu is dismissed\n");
            return 0;
        }
        answer = shown;
    }
    std::lock_guard<std::mutex> lock(s_menuLock);
    // The menu may have been destroyed while it was showing.
    unsigned chosen = answer > 0 && Live(menu) ? Choosable(menu, unsigned(answer)) : 0;
    return (flags & TPM_RETURNCMD) ? int(chosen) : chosen != 0;
}

}  // namespace Platform
