// The drawn message box on a private X server, reached through MessageBox once installed:
// it shows its caption and buttons, runs its own loop, and answers the button clicked,
// Return and Space with the focused button (Tab and the arrows move the focus), Escape with
// Cancel, No or an OK box's OK, a button's letter (with Alt or without) with that button.
#include "Platform/User/MessageBoxDrawn/MessageBoxDrawn.h"
#include "Platform/User/UserInject.h"
#include "Platform/User/UserPaint.h"
#include "Platform/User/tests/XvfbServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform;

namespace {

// Keys by set-1 scan code, a held modifier's above (SHIFT_TAB is Tab with the left Shift
// held, ALT_N N with the left Alt).
enum Key : unsigned { KEY_ESCAPE = 0x01, KEY_TAB = 0x0F, KEY_RETURN = 0x1C, SHIFT_TAB = 0x2A0F, KEY_UP = 0x148,
                      KEY_LEFT = 0x14B, KEY_RIGHT = 0x14D, KEY_DOWN = 0x150, KEY_SPACE = 0x39, KEY_Y = 0x15,
                      KEY_N = 0x31, KEY_I = 0x17, KEY_C = 0x2E, ALT_N = 0x3831 };

// What the timer running inside the box's loop saw and did: a click on the second button
// when there are no keys, else the keys.
struct Driver {
    std::vector<Key> keys;
    unsigned type;
    bool acted = false;
    int ticks = 0;
    std::u16string title;
    uint32_t secondButtonEdge = 0;  // the pixel at the second button's top-left corner
};
Driver* s_driver = nullptr;

void PressKey(Key key) {
    unsigned held = key >> 8 & 0xFF;
    if (held)
        UserInjectKey(held, false, false);
    unsigned scan = key & 0xFF;
    bool extended = key & 0x100;
    UserInjectKey(scan, extended, false);
    UserInjectKey(scan, extended, true);
    if (held)
        UserInjectKey(held, false, true);
}

void Tick(HWND, unsigned, UINT_PTR id, uint32_t) {
    Driver& d = *s_driver;
    HWND box = FindWindow(u"CorvaneMessageBox", nullptr);
    if (++d.ticks > 100) {  // never shown, or the action went astray: end the box
        KillTimer(nullptr, id);
        if (box)
            PostMessage(box, WM_CLOSE, 0, 0);
        return;
    }
    if (!box || !IsWindowVisible(box) || d.acted)
        return;
    // Shown once painted: the background fills the client area.
    UserSurface surface;
    if (!UserWindowSurface(box, &surface) ||
        surface.pixels[size_t(surface.client.top) * size_t(surface.width) + size_t(surface.client.left)] == 0)
        return;
    d.acted = true;
    wchar title[64] = {};
    GetWindowText(box, title, 64);
    d.title = title;
    for (Key key : d.keys)
        PressKey(key);
    if (!d.keys.empty())
        return;
    RECT client, button;
    GetClientRect(box, &client);
    if (!MessageBoxButtonRect(d.type, client, 1, &button))
        return;
    d.secondButtonEdge = surface.pixels[size_t(surface.client.top + button.top) * size_t(surface.width) +
                                        size_t(surface.client.left + button.left)];
    POINT centre = {(button.left + button.right) / 2, (button.top + button.bottom) / 2};
    ClientToScreen(box, &centre);
    SetCursorPos(centre.x, centre.y);  // the button goes down where the X server has the pointer
    UserInjectMouseMove(centre.x, centre.y);
    UserInjectMouseButton(0, true);
    UserInjectMouseButton(0, false);
}

class MessageBoxDrawnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.Start())
            GTEST_SKIP() << "Xvfb is not installed";
        MessageBoxDrawnInstall();
    }
    void TearDown() override {
        UserSetMessageBoxPainter(nullptr);
        UserShutdown();
        server.Stop();
    }
    XvfbServer server;
};

}  // namespace

TEST_F(MessageBoxDrawnX11, AnswersTheButtonChosen) {
    struct Case {
        unsigned type;
        std::vector<Key> keys;  // none: a click on the second button
        int expected;
    } cases[] = {
        {MB_OKCANCEL, {}, IDCANCEL},
        {MB_YESNOCANCEL, {}, IDNO},
        {MB_ABORTRETRYIGNORE, {}, IDRETRY},
        {MB_YESNO, {KEY_RETURN}, IDYES},
        {MB_OK, {KEY_RETURN}, IDOK},
        {MB_OK, {KEY_ESCAPE}, IDOK},
        {MB_OKCANCEL, {KEY_ESCAPE}, IDCANCEL},
        {MB_YESNO, {KEY_ESCAPE}, IDNO},
        {MB_YESNOCANCEL, {KEY_ESCAPE}, IDCANCEL},
        {MB_YESNOCANCEL, {KEY_TAB, KEY_RETURN}, IDNO},
        {MB_YESNOCANCEL, {KEY_TAB, KEY_TAB, SHIFT_TAB, KEY_RETURN}, IDNO},
        {MB_YESNOCANCEL, {KEY_RIGHT, KEY_DOWN, KEY_RETURN}, IDCANCEL},
        {MB_YESNOCANCEL, {KEY_LEFT, KEY_RETURN}, IDCANCEL},  // round from the first to the last
        {MB_YESNO, {KEY_TAB, KEY_TAB, KEY_RETURN}, IDYES},
        {MB_ABORTRETRYIGNORE, {KEY_ESCAPE, KEY_UP, KEY_RETURN}, IDIGNORE},  // Escape answers nothing here
        {MB_YESNO, {KEY_TAB, KEY_SPACE}, IDNO},
        {MB_OK, {KEY_SPACE}, IDOK},
        {MB_YESNO, {KEY_Y}, IDYES},
        {MB_YESNOCANCEL, {KEY_N}, IDNO},
        {MB_YESNO, {ALT_N}, IDNO},
        {MB_ABORTRETRYIGNORE, {KEY_I}, IDIGNORE},
        {MB_YESNOCANCEL, {KEY_C, KEY_Y}, IDYES},  // Cancel has no letter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.keys.size() << " keys");
        Driver driver{c.keys, c.type};
        s_driver = &driver;
        UINT_PTR timer = SetTimer(nullptr, 0, 50, Tick);
        ASSERT_NE(timer, 0u);
        int answer = MessageBox(nullptr, u"Save the changes?\nThe demo has been edited.", u"Corvane", c.type);
        KillTimer(nullptr, timer);
        s_driver = nullptr;
        EXPECT_TRUE(driver.acted);
        EXPECT_EQ(driver.title, u"Corvane");
        EXPECT_EQ(answer, c.expected);
        if (c.keys.empty()) {
            EXPECT_EQ(driver.secondButtonEdge, 0x606060u);  // the painted border, where hit testing found it
        }
        EXPECT_EQ(FindWindow(u"CorvaneMessageBox", nullptr), nullptr);  // gone once answered
    }
}

TEST(MessageBoxDrawn, TheBoxIsWideEnoughForItsTitleBar) {
    RECT narrow = MessageBoxClientRect(MB_OK, 10, 40, 0);
    RECT titled = MessageBoxClientRect(MB_OK, 10, 40, 300);
    EXPECT_EQ(titled.right, 300 + MESSAGE_BOX_TITLE_ROOM);
    EXPECT_EQ(MessageBoxClientRect(MB_OK, 500, 40, 300).right, 500 + 2 * MESSAGE_BOX_MARGIN) << "the text is wider";
    EXPECT_EQ(titled.bottom, narrow.bottom);
}

TEST(MessageBoxDrawn, ButtonsShareOneRowThatFitsTheBox) {
    for (unsigned type : {MB_OK, MB_YESNO, MB_YESNOCANCEL}) {
        RECT client = MessageBoxClientRect(type, 10, 40, 0);
        int count = MessageBoxButtonsOf(type).count;
        RECT previous = {}, button;
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(MessageBoxButtonRect(type, client, i, &button));
            EXPECT_GE(button.left, client.left + MESSAGE_BOX_MARGIN);
            EXPECT_LE(button.right, client.right - MESSAGE_BOX_MARGIN);
            EXPECT_GE(button.top, 40 + MESSAGE_BOX_MARGIN);  // below the text
            if (i > 0) {
                EXPECT_GT(button.left, previous.right);
            }
            previous = button;
        }
        EXPECT_FALSE(MessageBoxButtonRect(type, client, count, &button));
        EXPECT_FALSE(MessageBoxButtonRect(type, client, -1, &button));
    }
}
