// The drawn pop-up menu on a private X server, reached through TrackPopupMenuEx once
// installed: a timer running inside the menu's loop clicks, hovers and types, and the
// call answers the item chosen, or 0.
#include "Platform/User/PopupMenuDrawn/PopupMenuDrawn.h"
#include "Platform/User/UserInject.h"
#include "Platform/User/UserPaint.h"
#include "Platform/User/UserScreen.h"
#include "Platform/User/tests/XvfbServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform;

namespace {

constexpr const wchar* CLASS_NAME = u"CorvanePopupMenu";

enum StepKind { CLICK, HOVER, KEY, CHAR, CLICK_OUTSIDE, EXPECT_OPEN, EXPECT_PIXEL, COMPARE_ROWS };
struct Step {
    StepKind kind;
    int level = 0;  // CLICK, HOVER: the item at index of level 0 or of the sub-menu
    int index = 0;  // or KEY: the scan code; CHAR: the UTF-16 unit typed; COMPARE_ROWS: one row
    // EXPECT_PIXEL: the pixel of the menu's own window this far right of the row's left
    // end, and a pixel above the row's centre, is that colour.
    int x = 0, dy = 0;  // COMPARE_ROWS: x is the other row
    uint32_t color = 0;
};

constexpr uint32_t HIGHLIGHT = 0x3366CC, BACKGROUND = 0xF6F6F6, INK = 0;

constexpr unsigned ESCAPE = 0x01, RETURN = 0x1C, UP = 0x48, DOWN = 0x50, RIGHT = 0x4D;

// What the timer running inside the menu's loop saw and did.
struct Driver {
    HMENU menu, subMenu;
    std::vector<Step> steps;
    size_t next = 0;
    int ticks = 0;
    HWND first = nullptr;  // the menu's own window, found before any sub-menu opens
    RECT firstRect = {};
    bool open = false;
    std::vector<uint32_t> pixels;  // what each EXPECT_PIXEL found
    std::vector<POINT> differences;  // COMPARE_ROWS: (x, y) in a row where the two rows differ
};
Driver* s_driver = nullptr;

void AddItem(HMENU menu, const wchar* text, unsigned id, unsigned state = 0, HMENU sub = nullptr) {
    std::u16string s = text ? text : u"";
    MENUITEMINFOW info = {MIIM_TYPE | MIIM_ID | MIIM_STATE | MIIM_SUBMENU, text ? MFT_STRING : MFT_SEPARATOR,
                          state, id, sub, s.c_str(), unsigned(s.size())};
    ASSERT_TRUE(InsertMenuItemW(menu, unsigned(-1), true, &info));
}

// The centre of an item's row on the screen: level 1 is the sub-menu opened from item 4,
// which opens beside that item.
POINT ItemCentre(const Driver& d, int level, int index) {
    RECT client = {0, 0, d.firstRect.right - d.firstRect.left, d.firstRect.bottom - d.firstRect.top}, row;
    PopupMenuItemRect(d.menu, client, level == 0 ? index : 4, &row);
    if (level == 0)
        return {d.firstRect.left + (row.left + row.right) / 2, d.firstRect.top + (row.top + row.bottom) / 2};
    int subTop = d.firstRect.top + row.top - POPUP_MENU_BORDER;
    RECT subRow;
    PopupMenuItemRect(d.subMenu, {0, 0, 100, 200}, index, &subRow);
    return {d.firstRect.right + POPUP_MENU_BORDER + 10, subTop + (subRow.top + subRow.bottom) / 2};
}

void MoveTo(POINT p) {
    SetCursorPos(p.x, p.y);  // the button goes down where the X server has the pointer
    UserInjectMouseMove(p.x, p.y);
}

void Click(POINT p) {
    MoveTo(p);
    UserInjectMouseButton(0, true);
    UserInjectMouseButton(0, false);
}

// The pixel of the menu's own window x right of the row's left end and dy above its centre.
uint32_t RowPixel(const Driver& d, int index, int x, int dy) {
    UserSurface surface;
    POINT p = ItemCentre(d, 0, index);
    ScreenToClient(d.first, &p);
    if (!UserWindowSurface(d.first, &surface))
        return 1;
    return surface.pixels[size_t(surface.client.top + p.y - dy) * size_t(surface.width) +
                          size_t(surface.client.left + POPUP_MENU_BORDER + x)];
}

void Tick(HWND, unsigned, UINT_PTR id, uint32_t) {
    Driver& d = *s_driver;
    if (++d.ticks > 100) {  // never shown, or a step went astray: end the menu, a sub-menu first
        KillTimer(nullptr, id);
        for (int level = 0; level < 2; ++level) {
            UserInjectKey(ESCAPE, false, false);
            UserInjectKey(ESCAPE, false, true);
        }
        return;
    }
    if (!d.first) {
        HWND menu = FindWindow(CLASS_NAME, nullptr);
        UserSurface surface;
        // Shown once painted: the border fills the client area's corner.
        if (!menu || !IsWindowVisible(menu) || !UserWindowSurface(menu, &surface) ||
            surface.pixels[size_t(surface.client.top) * size_t(surface.width) + size_t(surface.client.left)] == 0)
            return;
        d.first = menu;
        GetWindowRect(menu, &d.firstRect);
    }
    if (d.next >= d.steps.size())
        return;
    // A hover is done once its row shows the highlight (a sub-menu then stands beside it).
    if (d.next > 0) {
        const Step& last = d.steps[d.next - 1];
        if (last.kind == HOVER && last.level == 0 && RowPixel(d, last.index, 2, 0) != HIGHLIGHT)
            return;
    }
    const Step& step = d.steps[d.next++];
    switch (step.kind) {
    case CLICK:
        Click(ItemCentre(d, step.level, step.index));
        break;
    case HOVER:
        MoveTo(ItemCentre(d, step.level, step.index));
        break;
    case KEY:
        UserInjectKey(unsigned(step.index), false, false);
        UserInjectKey(unsigned(step.index), false, true);
        break;
    case CHAR:  // as a composed character arrives: no key of its own
        UserInjectMessage(GetFocus(), WM_CHAR, WPARAM(step.index), 1);
        break;
    case COMPARE_ROWS: {
        UserSurface surface;
        if (!UserWindowSurface(d.first, &surface))
            break;
        POINT a = ItemCentre(d, 0, step.index), b = ItemCentre(d, 0, step.x);
        ScreenToClient(d.first, &a);
        ScreenToClient(d.first, &b);
        auto at = [&](POINT p, int x, int y) {
            return surface.pixels[size_t(surface.client.top + p.y + y) * size_t(surface.width) +
                                  size_t(surface.client.left + x)];
        };
        int half = POPUP_MENU_ITEM_HEIGHT / 2;
        for (int y = -half; y < POPUP_MENU_ITEM_HEIGHT - half; ++y)
            for (int x = 0; x < d.firstRect.right - d.firstRect.left; ++x)
                if (at(a, x, y) != at(b, x, y))
                    d.differences.push_back({x, y});
        break;
    }
    case CLICK_OUTSIDE:
        Click({d.firstRect.right + 150, d.firstRect.bottom + 20});
        break;
    case EXPECT_OPEN:
        d.open = IsWindow(d.first) && IsWindowVisible(d.first);
        break;
    case EXPECT_PIXEL:
        d.pixels.push_back(RowPixel(d, step.index, step.x, step.dy));
        break;
    }
}

// Shows the menu with its corner at (x, y), the driver's steps run by a timer inside its
// loop; the answer.
int Track(Driver& driver, HMENU menu, unsigned flags, int x = 100, int y = 80) {
    s_driver = &driver;
    UINT_PTR timer = SetTimer(nullptr, 0, 50, Tick);
    EXPECT_NE(timer, 0u);
    int answer = TrackPopupMenuEx(menu, flags, x, y, nullptr, nullptr);
    KillTimer(nullptr, timer);
    s_driver = nullptr;
    return answer;
}

class PopupMenuDrawnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.Start())
            GTEST_SKIP() << "Xvfb is not installed";
        PopupMenuDrawnInstall();
        sub = CreatePopupMenu();
        AddItem(sub, u"Alpha", 201);
        AddItem(sub, u"Beta", 202);
        menu = CreatePopupMenu();
        AddItem(menu, u"&Open\tCtrl+O", 101);
        AddItem(menu, nullptr, 0);
        AddItem(menu, u"Locked", 102, MFS_DISABLED);
        AddItem(menu, u"Grid", 103, MFS_CHECKED);
        AddItem(menu, u"More", 0, 0, sub);
        AddItem(menu, u"Quit", 104);
    }
    void TearDown() override {
        UserSetPopupMenuPainter(nullptr);
        DestroyMenu(menu);
        UserShutdown();
        server.Stop();
    }
    XvfbServer server;
    HMENU menu = nullptr, sub = nullptr;
};

}  // namespace

TEST_F(PopupMenuDrawnX11, AnswersTheItemChosen) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        unsigned flags;
        int expected;
    } cases[] = {
        {"click", {{CLICK, 0, 0}}, TPM_RETURNCMD, 101},
        {"click without TPM_RETURNCMD", {{CLICK, 0, 3}}, 0, 1},
        {"disabled item, then Escape", {{CLICK, 0, 2}, {EXPECT_OPEN}, {KEY, 0, ESCAPE}}, TPM_RETURNCMD, 0},
        {"Escape", {{KEY, 0, ESCAPE}}, TPM_RETURNCMD, 0},
        {"click outside", {{CLICK_OUTSIDE}}, TPM_RETURNCMD, 0},
        {"hover highlights",
         {{HOVER, 0, 5}, {EXPECT_PIXEL, 0, 5, 2, 0, HIGHLIGHT}, {EXPECT_PIXEL, 0, 0, 2, 0, BACKGROUND}, {CLICK, 0, 5}},
         TPM_RETURNCMD,
         104},
        // The check mark's first stroke starts 6 pixels in, one above the centre.
        {"checked item has its mark",
         {{EXPECT_PIXEL, 0, 3, 6, 1, INK}, {EXPECT_PIXEL, 0, 0, 6, 1, BACKGROUND}, {KEY, 0, ESCAPE}},
         TPM_RETURNCMD,
         0},
        {"sub-menu by pointer", {{HOVER, 0, 4}, {CLICK, 1, 1}}, TPM_RETURNCMD, 202},
        {"keys skip separator and disabled", {{KEY, 0, DOWN}, {KEY, 0, DOWN}, {KEY, 0, RETURN}}, TPM_RETURNCMD, 103},
        {"Up wraps", {{KEY, 0, UP}, {KEY, 0, RETURN}}, TPM_RETURNCMD, 104},
        {"sub-menu by keys",
         {{KEY, 0, UP}, {KEY, 0, UP}, {KEY, 0, RIGHT}, {KEY, 0, DOWN}, {KEY, 0, RETURN}},
         TPM_RETURNCMD,
         202},
        {"Escape closes the sub-menu only",
         {{KEY, 0, UP}, {KEY, 0, UP}, {KEY, 0, RIGHT}, {KEY, 0, ESCAPE}, {EXPECT_OPEN}, {KEY, 0, DOWN}, {KEY, 0, RETURN}},
         TPM_RETURNCMD,
         104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver driver{menu, sub, c.steps};
        int answer = Track(driver, menu, c.flags);
        EXPECT_EQ(driver.next, c.steps.size());  // every step ran before the menu closed
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(driver.firstRect.left, 100);
        EXPECT_EQ(driver.firstRect.top, 80);
        size_t probe = 0;
        for (const Step& s : c.steps) {
            if (s.kind == EXPECT_OPEN) {
                EXPECT_TRUE(driver.open);
            }
            if (s.kind == EXPECT_PIXEL && probe < driver.pixels.size()) {
                EXPECT_EQ(driver.pixels[probe++], s.color) << "item " << s.index;
            }
        }
        EXPECT_EQ(FindWindow(CLASS_NAME, nullptr), nullptr);  // gone once answered
    }
}

TEST_F(PopupMenuDrawnX11, StaysOnTheScreenNearItsCorner) {
    Driver driver{menu, sub, {{KEY, 0, ESCAPE}}};
    POINT screen = UserScreenSize();
    EXPECT_EQ(Track(driver, menu, TPM_RETURNCMD, screen.x - 5, screen.y - 5), 0);
    EXPECT_EQ(driver.firstRect.right, screen.x - 5);  // turned to the left of the corner
    EXPECT_EQ(driver.firstRect.bottom, screen.y);     // moved up
    EXPECT_GT(driver.firstRect.bottom - driver.firstRect.top, 5 * POPUP_MENU_ITEM_HEIGHT);
}

TEST(PopupMenuDrawn, HeadlessMenusStillCloseAtOnce) {
    ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
    PopupMenuDrawnInstall();
    HMENU menu = CreatePopupMenu();
    AddItem(menu, u"Open", 101);
    testing::internal::CaptureStderr();
    EXPECT_EQ(TrackPopupMenuEx(menu, TPM_RETURNCMD, 10, 10, nullptr, nullptr), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("dismissed"), std::string::npos);
    UserSetPopupMenuPainter(nullptr);
    DestroyMenu(menu);
    UserShutdown();
}

// Levels near the screen's right edge (640 wide): the menu turns left of its corner, its
// sub-menus keep to the left of their parents while they fit there, and turn right again
// only where the left has no room.
TEST(PopupMenuDrawn, SubMenusKeepTheWayTheirParentTook) {
    struct Case {
        int x, width, flipX;
        bool parentLeft;
        int expectedX;
        bool expectedLeft;
    } cases[] = {
        {100, 150, 100, false, 100, false},  // room on the right
        {600, 150, 600, false, 450, true},   // the menu turns left of its corner
        {450, 150, 300, true, 150, true},    // a sub-menu of it: left of its parent, though the right has room
        {300, 150, 150, true, 0, true},      // the third level: still left
        {200, 150, 100, true, 200, false},   // no room on the left: right after all
        {600, 150, 100, true, 0, true},      // room on neither side: at the left edge
        {500, 150, 350, false, 200, true},   // a parent that went right: left only where the right has no room
    };
    for (const Case& c : cases) {
        bool left = !c.expectedLeft;
        EXPECT_EQ(PopupMenuLevelX(c.x, c.width, c.flipX, 640, c.parentLeft, &left), c.expectedX) << c.x << " " << c.flipX;
        EXPECT_EQ(left, c.expectedLeft) << c.x << " " << c.flipX;
    }
}

// Access keys: the character after '&' chooses its item in either case and in any script,
// typed as a key (the US layout's S) or arriving as a character; a key two items share
// moves between them; a disabled item's is no key; the access key is underlined.
TEST_F(PopupMenuDrawnX11, TypedAccessKeysChooseTheirItems) {
    HMENU keyed = CreatePopupMenu();
    AddItem(keyed, u"&Save", 301);
    AddItem(keyed, u"&\u00d6ffnen", 302);
    AddItem(keyed, u"&\u042f\u0431\u043b\u043e\u043a\u043e", 303);
    AddItem(keyed, u"Save", 304);  // as the first, without an access key
    AddItem(keyed, u"&Two", 305);
    AddItem(keyed, u"&two", 306);
    AddItem(keyed, u"&Locked", 307, MFS_DISABLED);
    AddItem(keyed, u"&&Ampersand", 308);
    constexpr int S_KEY = 0x1F;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int expected;
    } cases[] = {
        {"key s", {{KEY, 0, S_KEY}}, 301},
        {"character S", {{CHAR, 0, 'S'}}, 301},
        {"\u00f6 for \u00d6", {{CHAR, 0, 0xF6}}, 302},
        {"\u00d6", {{CHAR, 0, 0xD6}}, 302},
        {"\u044f for \u042f", {{CHAR, 0, 0x44F}}, 303},
        {"shared key: twice, then Return", {{CHAR, 0, 't'}, {CHAR, 0, 'T'}, {KEY, 0, RETURN}}, 306},
        {"shared key wraps", {{CHAR, 0, 't'}, {CHAR, 0, 't'}, {CHAR, 0, 't'}, {KEY, 0, RETURN}}, 305},
        {"disabled and doubled ampersands give no key",
         {{CHAR, 0, 'l'}, {CHAR, 0, 'a'}, {CHAR, 0, 'x'}, {EXPECT_OPEN}, {KEY, 0, ESCAPE}},
         0},
        {"underlined", {{COMPARE_ROWS, 0, 0, 3}, {KEY, 0, ESCAPE}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver driver{keyed, nullptr, c.steps};
        int answer = Track(driver, keyed, TPM_RETURNCMD);
        EXPECT_EQ(driver.next, c.steps.size());
        EXPECT_EQ(answer, c.expected);
        for (const Step& s : c.steps)
            if (s.kind == EXPECT_OPEN) {
                EXPECT_TRUE(driver.open);
            }
        if (c.steps[0].kind == COMPARE_ROWS) {
            // "&Save" and "Save" differ in one line of pixels under the S alone, below the
            // row's middle.
            ASSERT_FALSE(driver.differences.empty()) << "no underline";
            int left = POPUP_MENU_BORDER + POPUP_MENU_TEXT_LEFT;
            for (POINT p : driver.differences) {
                EXPECT_EQ(p.y, driver.differences[0].y);
                EXPECT_GT(p.y, 0);
                EXPECT_GE(p.x, left);
                EXPECT_LT(p.x, left + 12) << "wider than an S";
            }
            EXPECT_GE(driver.differences.size(), 4u) << "shorter than an S";
        }
    }
    DestroyMenu(keyed);
}
