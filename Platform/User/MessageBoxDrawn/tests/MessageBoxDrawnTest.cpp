// The drawn message box on a private X server, reached through MessageBox once installed:
// it shows its caption and buttons, runs its own loop, and answers the button clicked,
// Return with the default, Escape with Cancel.
#include "Platform/User/MessageBoxDrawn/MessageBoxDrawn.h"
#include "Platform/User/UserInject.h"
#include "Platform/User/UserPaint.h"
#include "Platform/User/tests/XvfbServer.h"

#include <gtest/gtest.h>

#include <string>

using namespace Platform;

namespace {

enum Action { CLICK_SECOND, PRESS_RETURN, PRESS_ESCAPE };

// What the timer running inside the box's loop saw and did.
struct Driver {
    Action action;
    unsigned type;
    bool acted = false;
    int ticks = 0;
    std::u16string title;
    uint32_t secondButtonEdge = 0;  // the pixel at the second button's top-left corner
};
Driver* s_driver = nullptr;

void PressKey(unsigned scan) {
    UserInjectKey(scan, false, false);
    UserInjectKey(scan, false, true);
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
    switch (d.action) {
    case CLICK_SECOND: {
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
        break;
    }
    case PRESS_RETURN:
        PressKey(0x1C);
        break;
    case PRESS_ESCAPE:
        PressKey(0x01);
        break;
    }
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
        Action action;
        int expected;
    } cases[] = {
        {MB_OKCANCEL, CLICK_SECOND, IDCANCEL},
        {MB_YESNOCANCEL, CLICK_SECOND, IDNO},
        {MB_ABORTRETRYIGNORE, CLICK_SECOND, IDRETRY},
        {MB_YESNO, PRESS_RETURN, IDYES},
        {MB_OK, PRESS_RETURN, IDOK},
        {MB_OKCANCEL, PRESS_ESCAPE, IDCANCEL},
        {MB_YESNO, PRESS_ESCAPE, IDNO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " action " << c.action);
        Driver driver{c.action, c.type};
        s_driver = &driver;
        UINT_PTR timer = SetTimer(nullptr, 0, 50, Tick);
        ASSERT_NE(timer, 0u);
        int answer = MessageBox(nullptr, u"Save the changes?\nThe demo has been edited.", u"Corvane", c.type);
        KillTimer(nullptr, timer);
        s_driver = nullptr;
        EXPECT_TRUE(driver.acted);
        EXPECT_EQ(driver.title, u"Corvane");
        EXPECT_EQ(answer, c.expected);
        if (c.action == CLICK_SECOND) {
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
