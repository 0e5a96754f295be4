// Menus built item by item and shown with the modal handler choosing: where items land,
// the ids that come back, the refusal of a repeated sub-menu id, and menus by handle
// shown over a panel's control.
#include <gtest/gtest.h>

#include <string>

#include "Platform/User/UserInject.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/PnMenu.h"
#include "Services/Panel/PnPanel.h"

using namespace Platform;
using namespace NPanel;

namespace {

// Carries data both ways between a test and the modal handler: the test fills in answer, and the
// handler writes back the position the menu was shown at.
struct Choice {
    intptr_t answer;  // identifier to choose; 0 dismisses
    int x = 0, y = 0;
};

// Stands in for the person at the menu. It copies the position out through context, so a test can
// check it once Popup has returned, and answers at once with the identifier the test chose.
bool Choose(const UserModalRequest* request, intptr_t* answer, void* context) {
    auto* c = static_cast<Choice*>(context);
    c->x = request->x;
    c->y = request->y;
    *answer = c->answer;
    return true;
}

// Reads the item at a position, not by id, since the third argument of the query is true. The
// caller can go on to use id, state, type and subMenu from info, but not typeData: that points at
// the local buffer, which ends with this call.
std::u16string TextAt(HMENU menu, unsigned pos, MENUITEMINFOW* info) {
    wchar text[64];
    info->typeData = text;
    info->cch = 64;
    EXPECT_TRUE(GetMenuItemInfoW(menu, pos, true, info));
    return text;
}

class Menus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(PanelDriverStart()); }
    void TearDown() override {
        // The handler goes first, because its context points at a Choice on the stack of a test
        // body that has already ended.
        UserSetModalHandler(nullptr, nullptr);
        UserShutdown();
    }
};

TEST_F(Menus, ItemsLandInTheirSubMenuOrTheRoot) {
    CMenu menu;
    ASSERT_TRUE(menu.AddSubMenu(0, u"More", 7, 0));
    menu.AddItem(0, u"Open", 1, MENU_FLAG_CHECKED);
    menu.AddItem(7, u"Deep", 2, MENU_FLAG_DISABLED);
    menu.AddItem(99, u"Stray", 3, 0);  // no sub-menu 99: the root
    menu.AddItem(7, u"-", 4, 0);
    EXPECT_FALSE(menu.AddSubMenu(0, u"Again", 7, 0)) << "a repeated sub-menu id";

    HMENU root = menu.GetRoot();
    // More, Open and Stray: the refused second sub-menu leaves no item behind, and Deep and the
    // separator are counted in the sub-menu.
    ASSERT_EQ(GetMenuItemCount(root), 3);
    MENUITEMINFOW info = {};
    EXPECT_EQ(TextAt(root, 0, &info), u"More");
    HMENU sub = info.subMenu;
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(TextAt(root, 1, &info), u"Open");
    // The menu stores each id plus one, so Open with id 1 reads back as 2. That leaves 0 free to
    // mean dismissed, even for an item whose id is 0.
    EXPECT_EQ(info.id, 2u);
    EXPECT_EQ(info.state, unsigned(MFS_CHECKED));
    EXPECT_EQ(TextAt(root, 2, &info), u"Stray");
    ASSERT_EQ(GetMenuItemCount(sub), 2);
    EXPECT_EQ(TextAt(sub, 0, &info), u"Deep");
    // One MENU_FLAG_DISABLED sets both state bits, and the comparison is exact, so a stray checked
    // bit would fail here too.
    EXPECT_EQ(info.state, unsigned(MFS_DISABLED | MFS_GRAYED));
    // Called only to fill info; the text "-" is what turned the item into a separator.
    TextAt(sub, 1, &info);
    EXPECT_EQ(info.type, unsigned(MFT_SEPARATOR));
}

TEST_F(Menus, PopupAnswersTheChosenIdOrMinusOne) {
    RegisterClass(u"MenuOwner", DefWindowProc, 0);
    HWND owner = CreateWindow(u"MenuOwner", u"", 0, 100, 50, 64, 64);
    ASSERT_NE(owner, nullptr);
    CMenu menu;
    menu.AddItem(0, u"zero", 0, 0);
    menu.AddItem(0, u"minus one", -1, 0);
    menu.AddItem(0, u"off", 5, MENU_FLAG_DISABLED);
    ASSERT_TRUE(menu.AddSubMenu(0, u"sub", 10, 0));
    menu.AddItem(10, u"nested", 11, 0);
    // The identifier is the item's id plus one: 1 gives id 0, and 12 gives the nested id 11. The
    // item with id -1 has identifier 0, so choosing it looks the same as dismissing. 6 belongs to
    // the disabled item 5 and 99 to no item, so both answer -1.
    struct Case {
        intptr_t identifier;
        int id;
    } cases[] = {{1, 0}, {0, -1}, {0 /* dismissed */, -1}, {6, -1}, {12, 11}, {99, -1}};
    for (const Case& c : cases) {
        Choice choice = {c.identifier};
        UserSetModalHandler(Choose, &choice);
        EXPECT_EQ(menu.Popup(owner, 4, 6), c.id) << "identifier " << c.identifier;
    }
    // Popup takes client coordinates of the owner while the handler is told screen coordinates, so
    // the expected point is converted first.
    POINT client = {4, 6};
    ClientToScreen(owner, &client);
    Choice where = {0};
    UserSetModalHandler(Choose, &where);
    menu.Popup(owner, 4, 6);
    EXPECT_EQ(where.x, client.x);
    EXPECT_EQ(where.y, client.y);
    UserSetModalHandler(nullptr, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(menu.Popup(owner, 0, 0), -1) << "headless without a handler: dismissed";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no modal handler"), std::string::npos);
}

// The handle family as the timeline and the viewport use it: the sub-menu's item comes
// back by id, shown at the point given from the named control's corner.
TEST_F(Menus, ByHandleOverAPanelControl) {
    HPanel panel = PanelCreate(u"menus", 200, 100, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(PanelAddSubPanel(panel, "box", nullptr));
    ASSERT_TRUE(PanelPlace(panel, "box", PLACE_REL(PLACE_MIN, 30), PLACE_REL(PLACE_MIN, 20),
                           PLACE_REL(PLACE_MIN, 90), PLACE_REL(PLACE_MIN, 60)));
    PanelDriverPump();
    HMenu menu = PnMenuCreate();
    ASSERT_NE(menu, nullptr);
    // The sub-menu's own id is 0 here, so -1 is what names the root, and the items added under 0
    // below land inside Zoom.
    ASSERT_TRUE(PnMenuAddSubMenu(menu, -1, u"Zoom", 0, 0));
    EXPECT_FALSE(PnMenuAddSubMenu(menu, -1, u"Again", 0, 0)) << "a repeated sub-menu id";
    PnMenuAddItem(menu, 0, u"50%", 8, 0);
    PnMenuAddItem(menu, 0, u"100%", 16, MENU_FLAG_CHECKED);
    // Reaches the CMenu behind the handle just to inspect it; the handle still owns the menu.
    HMENU root = static_cast<CMenu*>(HandleGetObject(menu, HandleKey("menu")))->GetRoot();
    MENUITEMINFOW info = {};
    EXPECT_EQ(TextAt(root, 0, &info), u"Zoom");
    ASSERT_EQ(GetMenuItemCount(info.subMenu), 2);

    Choice choice = {17};  // the identifier of id 16
    UserSetModalHandler(Choose, &choice);
    EXPECT_EQ(PanelMenuPopup(panel, "box", menu, 5, 6), 16);
    // The box starts at 30, 20 and the popup is asked for at 5, 6 from that corner, which makes
    // 35, 26 in the panel's client area.
    POINT expected = {35, 26};
    ClientToScreen(PanelGetWindow(panel), &expected);
    EXPECT_EQ(choice.x, expected.x);
    EXPECT_EQ(choice.y, expected.y);
    EXPECT_EQ(PanelMenuPopup(panel, "unknown", menu, 5, 6), 16);
    expected = {5, 6};
    ClientToScreen(PanelGetWindow(panel), &expected);
    EXPECT_EQ(choice.x, expected.x) << "an unknown name: from the panel's origin";
    EXPECT_EQ(choice.y, expected.y);
    // The handler still holds a pointer to this choice, so changing the answer is enough and it
    // need not be set again.
    choice.answer = 0;
    EXPECT_EQ(PnMenuPopup(menu, PanelGetWindow(panel), 0, 0), -1) << "dismissed";
    PnMenuDestroy(menu);
    PanelDestroy(panel);
}

}  // namespace
