/*
 * Builds a native popup menu through handles and reports which command was picked. Sub-menus at
 * all depths sit in one flat list of ids and menu handles, which is searched to find where a new
 * entry goes. A sub-menu must therefore be added before the entries that name it as parent, or
 * they land in the root. The handle functions look up the object first and do nothing, or return
 * false or -1, when there is none.
 */
#include "Services/Panel/PnMenu.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"

namespace NPanel {

using namespace Platform;

namespace {

constexpr u32 MENU_KEY = HandleKey("menu");

CMenu* MenuOf(HMenu menu) { return static_cast<CMenu*>(HandleGetObject(menu, MENU_KEY)); }

unsigned StateOf(unsigned flags) {
    return (flags & MENU_FLAG_CHECKED ? unsigned(MFS_CHECKED) : 0u) |
           (flags & MENU_FLAG_DISABLED ? unsigned(MFS_DISABLED | MFS_GRAYED) : 0u);
}

unsigned LengthOf(const wchar* text) { return text ? StrLen(text) : 0; }

}  // namespace

CMenu::CMenu() : m_menu(CreatePopupMenu()) {}

CMenu::~CMenu() {
    // Sub-menus are held by their items: destroying the root takes them along.
    DestroyMenu(m_menu);
    // The records hold plain menu handles already destroyed with the root, so they need no
    // DestroyMenu of their own.
    m_subMenus.Free();
}

const CMenu::SubMenu* CMenu::FindSubMenu(int id) const {
    for (unsigned i = 0; i < m_subMenus.Count(); ++i)
        if (m_subMenus[i].id == id)
            return &m_subMenus[i];
    return nullptr;
}

HMENU CMenu::Target(int parentId) const {
    const SubMenu* parent = FindSubMenu(parentId);
    return parent ? parent->menu : m_menu;
}

void CMenu::AddItem(int parentId, const wchar* text, int id, unsigned flags) {
    static const wchar SEPARATOR[] = u"-";
    bool separator = text && text[0] == SEPARATOR[0] && !text[1];
    // The stored id is one higher, since a result of 0 from the popup means no choice: id 0 is
    // stored as 1 and comes back as 0.
    MENUITEMINFOW info = {MIIM_STATE | MIIM_ID | MIIM_TYPE, separator ? unsigned(MFT_SEPARATOR) : unsigned(MFT_STRING),
                          StateOf(flags), unsigned(id) + 1u, nullptr, text, LengthOf(text)};
    InsertMenuItemW(Target(parentId), unsigned(-1), true, &info);
}

bool CMenu::AddSubMenu(int parentId, const wchar* text, int id, unsigned flags) {
    if (FindSubMenu(id)) {
        LogWrite(LOG_TYPE_ERROR, "Error: menu already has a sub-menu with id %d", id);
        return false;
    }
    // Looked up before the new record is added: with parentId equal to id, a later lookup would
    // find the new sub-menu and insert it into itself.
    HMENU target = Target(parentId);
    HMENU sub = CreateMenu();
    m_subMenus.Add({id, sub});
    MENUITEMINFOW info = {MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_TYPE, MFT_STRING, StateOf(flags), 0, sub, text,
                          LengthOf(text)};
    InsertMenuItemW(target, unsigned(-1), true, &info);
    return true;
}

int CMenu::Popup(HWND window, int x, int y) {
    POINT at = {x, y};
    ClientToScreen(window, &at);
    // TPM_RETURNCMD makes the call return the stored id instead of sending a command message to
    // the window.
    int chosen = TrackPopupMenuEx(m_menu, TPM_NONOTIFY | TPM_RETURNCMD, at.x, at.y, window, nullptr);
    return chosen > 0 ? chosen - 1 : -1;
}

HMenu PnMenuCreate() { return HandleCreate(new CMenu(), "HMenu", MENU_KEY); }

void PnMenuDestroy(HMenu menu) { HandleClose(menu); }

void PnMenuAddItem(HMenu menu, int parentId, const wchar* text, int id, unsigned flags) {
    if (CMenu* m = MenuOf(menu))
        m->AddItem(parentId, text, id, flags);
}

bool PnMenuAddSubMenu(HMenu menu, int parentId, const wchar* text, int id, unsigned flags) {
    CMenu* m = MenuOf(menu);
    return m && m->AddSubMenu(parentId, text, id, flags);
}

int PnMenuPopup(HMenu menu, HWND window, int x, int y) {
    CMenu* m = MenuOf(menu);
    return m ? m->Popup(window, x, y) : -1;
}

}  // namespace NPanel
