// NPanel::CMenu: a context menu built item by item (sub-menus of any depth, each with an
// id unique in the menu) and shown over a window; it answers the chosen item's id. Callers
// hold it by an HMenu handle and use the PnMenu functions.
//
// Thread: the one that runs the scripts and the panels; showing blocks it until the menu closes.
#pragma once

#include "Core/Collections/Array.h"
#include "Platform/User/UserMenu.h"
#include "Services/Handle/Handle.h"

namespace NPanel {

enum MenuFlags : unsigned { MENU_FLAG_CHECKED = 1, MENU_FLAG_DISABLED = 2 };

class CMenu : public CRefObject {
public:
    CMenu();
    ~CMenu() override;

    // A command item (text "-": a separator) at the end of the sub-menu parentId, or of
    // the root when no sub-menu has that id.
    void AddItem(int parentId, const Platform::wchar* text, int id, unsigned flags);
    // A sub-menu item; a repeated id is refused with an Error line (false, nothing added).
    bool AddSubMenu(int parentId, const Platform::wchar* text, int id, unsigned flags);
    // Shows the menu at (x, y) of the window's client area; the chosen id, or -1.
    int Popup(Platform::HWND window, int x, int y);
    Platform::HMENU GetRoot() const { return m_menu; }

private:
    struct SubMenu {
        int id;
        Platform::HMENU menu;
    };
    const SubMenu* FindSubMenu(int id) const;
    Platform::HMENU Target(int parentId) const;

    Platform::HMENU m_menu;
    TFArray<SubMenu> m_subMenus;
};

// ---- By handle ("HMenu", key 'menu'); a handle of another kind is an assertion ----------------
using HMenu = Handle;

// A new empty menu; PnMenuDestroy closes the handle (the menu goes with its last reference).
HMenu PnMenuCreate();
void PnMenuDestroy(HMenu menu);
// CMenu::AddItem and CMenu::AddSubMenu (false, with an Error line, for a repeated
// sub-menu id) on the menu behind the handle.
void PnMenuAddItem(HMenu menu, int parentId, const Platform::wchar* text, int id, unsigned flags);
bool PnMenuAddSubMenu(HMenu menu, int parentId, const Platform::wchar* text, int id, unsigned flags);
// CMenu::Popup: the chosen id, or -1 (also for a null handle).
int PnMenuPopup(HMenu menu, Platform::HWND window, int x, int y);

}  // namespace NPanel
