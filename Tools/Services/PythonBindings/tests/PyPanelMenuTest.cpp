// panel.Menu and Panel.menuPopup on the headless window system: the menu the window
// system is asked to show and the choice the modal handler gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/User/UserMenu.h"
#include "Tools/Services/PythonBindings/tests/PyPanelTestFixture.h"

using namespace Platform;

namespace {

struct MenuSeen {
    std::vector<unsigned> states;  // of the root's items, in order
    intptr_t answer = 0;
};

bool AnswerMenu(const UserModalRequest* request, intptr_t* answer, void* context) {
    auto* seen = static_cast<MenuSeen*>(context);
    auto menu = static_cast<HMENU>(const_cast<void*>(request->object));
    seen->states.clear();
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        MENUITEMINFOW info = {MIIM_STATE, 0, 0, 0, nullptr, nullptr, 0};
        GetMenuItemInfoW(menu, unsigned(i), true, &info);
        seen->states.push_back(info.state);
    }
    *answer = seen->answer;
    return true;
}

TEST_F(PyPanelTest, MenuPopupAnswersTheChosenIdOrMinusOne) {
    MenuSeen seen;
    UserSetModalHandler(AnswerMenu, &seen);
    ASSERT_EQ(Run("p = panel.Panel('menu', 200, 100)\nm = panel.Menu()\nm.addItem(0, 'Open', 7)\n"
                  "m.addItem(0, 'Saved', 8, panel.MENU_FLAG_CHECKED)\nm.addItem(0, '-', 0)\n"
                  "m.addItem(0, 'Off', 9, panel.MENU_FLAG_DISABLED)\nm.addSubMenu(0, 'More', 100)\n"
                  "m.addItem(100, 'Deep', 101)\nr = 0"),
              "0");
    seen.answer = 101 + 1;  // the menu's commands are the ids plus one
    EXPECT_EQ(Run("r = p.menuPopup('', m, 4, 4)"), "101");
    ASSERT_EQ(seen.states.size(), 5u);
    EXPECT_EQ(seen.states[0], 0u);
    EXPECT_EQ(seen.states[1] & MFS_CHECKED, unsigned(MFS_CHECKED));
    EXPECT_EQ(seen.states[3] & MFS_DISABLED, unsigned(MFS_DISABLED));
    seen.answer = 0;
    EXPECT_EQ(Run("r = p.menuPopup('', m, 0, 0)"), "-1");
    UserSetModalHandler(nullptr, nullptr);
    PyTestLogCapture log;
    EXPECT_EQ(Run("m.addSubMenu(0, 'Again', 100)"), "ValueError: menu already has a sub-menu with id 100");
    EXPECT_EQ(Run("p.menuPopup('', 5, 0, 0)"), "TypeError: menuPopup expected a panel.Menu.");
}

}  // namespace
