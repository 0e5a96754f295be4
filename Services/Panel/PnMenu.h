// NPanel::CMenu: a context menu built item by item (sub-menus of any depth, each with an
// id unique in the menu) and shown over a window; it answers the chosen item's id.
//
// Thread: the one that runs the scripts and the panels; showing blocks it until the menu closes.
#pragma once

#include "Core/Collections/Array.h"
#include "Platform/User/UserMenu.h"
#include "Services/Handle/RefObject.h"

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

}  // namespace NPanel
