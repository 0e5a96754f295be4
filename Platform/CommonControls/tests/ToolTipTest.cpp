// The tool tip window: it shows a tool's text once the pointer rests over the tool for
// the initial delay, without taking the focus, and hides when the pointer leaves, a
// button goes down or the owner goes.
#include <gtest/gtest.h>

#include <string>

#include "Platform/CommonControls/CommonControls.h"
#include "Platform/Kernel/Clock.h"
#include "Platform/User/UserInject.h"

using namespace Platform;

namespace {

// The clock the tests turn by hand. It runs on from test to test, which does no harm because only
// the time elapsed counts.
uint32_t s_now = 1000;
uint32_t Now() { return s_now; }

LRESULT OwnerProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(window, message, wParam, lParam);
}

class ToolTips : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
        // Static, so that the pointer handed to the clock stays good after SetUp returns.
        static const ClockSource source = {Now, nullptr, nullptr};
        ClockSetTestSource(&source);
        ASSERT_TRUE(InitCommonControls());
        ASSERT_TRUE(InitCommonControls()) << "a second call finds the class";
        RegisterClass(u"TipOwner", OwnerProc, 0);
        owner = CreateWindow(u"TipOwner", u"", 0, 100, 100, 300, 200);
        ShowWindow(owner);
        // Made without a size and owned by the owner window; the tip takes its size from the text
        // when it shows.
        tip = CreateWindowEx(WS_EX_TOPMOST, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, owner);
        ASSERT_TRUE(tip);
        // The tool is the rectangle 10,10 to 110,60 in the owner's client area. TTF_SUBCLASS lets
        // the tip watch the owner's mouse messages by itself.
        info = {sizeof(TOOLINFO), TTF_SUBCLASS, owner, 0, {10, 10, 110, 60}, nullptr, text};
        ASSERT_EQ(SendMessage(tip, TTM_ADDTOOL, 0, LPARAM(&info)), 1);
        Pump();
    }
    void TearDown() override {
        // The windows go first, while the test clock is still in place.
        UserShutdown();
        ClockSetTestSource(nullptr);
    }
    static void Pump() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
    }
    static void Advance(unsigned ms) {
        // Steps by single milliseconds and pumps after each, so a timer fires at its exact time;
        // one large jump would hide a tip that shows too early.
        for (unsigned i = 0; i < ms; ++i) {
            ++s_now;
            Pump();
        }
    }
    void MoveTo(int x, int y) {  // owner client coordinates
        UserInjectMouseMove(100 + x, 100 + y);
        Pump();
    }
    std::string Text() {
        char buffer[64] = {};
        // Works on a copy, because pointing lpszText at the answer buffer must not change the tool
        // that later messages pass.
        TOOLINFO query = info;
        query.lpszText = buffer;
        return SendMessage(tip, TTM_GETTEXT, sizeof buffer, LPARAM(&query)) ? buffer : "<none>";
    }
    // A writable buffer that info points to, so a test can change it after the tool was added.
    char text[16] = "hello";
    HWND owner = nullptr, tip = nullptr;
    TOOLINFO info;
};

TEST_F(ToolTips, ShowsAfterThePointerRestsAndHidesWhenItLeaves) {
    MoveTo(20, 20);
    Advance(TOOLTIP_INITIAL_MS - 1);
    EXPECT_FALSE(IsWindowVisible(tip));
    MoveTo(30, 20);  // moving starts the wait again
    // By now nearly twice the delay has passed since the pointer entered, and the tip stays hidden
    // because the move started the wait anew. One more millisecond completes it.
    Advance(TOOLTIP_INITIAL_MS - 1);
    EXPECT_FALSE(IsWindowVisible(tip));
    Advance(1);
    ASSERT_TRUE(IsWindowVisible(tip));
    EXPECT_EQ(GetFocus(), owner) << "the tip does not take the focus";
    RECT r;
    GetWindowRect(tip, &r);
    // The owner's top at 100, the pointer 20 below it, and the tip 20 below the pointer.
    EXPECT_EQ(r.top, 100 + 20 + 20) << "under the pointer";
    EXPECT_GT(r.right - r.left, 8);
    MoveTo(40, 30);  // within the tool it stays
    EXPECT_TRUE(IsWindowVisible(tip));
    // Beyond both the right edge, 110, and the bottom edge, 60, of the tool.
    MoveTo(200, 150);  // off the tool
    EXPECT_FALSE(IsWindowVisible(tip));
    Advance(TOOLTIP_INITIAL_MS);
    EXPECT_FALSE(IsWindowVisible(tip)) << "nothing shows over no tool";

    MoveTo(20, 20);
    Advance(TOOLTIP_INITIAL_MS);
    ASSERT_TRUE(IsWindowVisible(tip));
    UserInjectMouseButton(0, true);
    Pump();
    EXPECT_FALSE(IsWindowVisible(tip)) << "a button hides it";
    UserInjectMouseButton(0, false);
    Pump();
}

TEST_F(ToolTips, SetToolInfoReplacesTheTextAndTheOwnerTakesItsToolsAlong) {
    EXPECT_EQ(Text(), "hello");
    strcpy(text, "changed");
    EXPECT_EQ(Text(), "hello") << "the text is a copy";
    // Only this message makes the tip read the changed buffer again.
    ASSERT_EQ(SendMessage(tip, TTM_SETTOOLINFO, 0, LPARAM(&info)), 1);
    EXPECT_EQ(Text(), "changed");
    // A tool is known by its window and id, so adding the pair again is refused.
    EXPECT_EQ(SendMessage(tip, TTM_ADDTOOL, 0, LPARAM(&info)), 0) << "the same tool twice";

    // The tip subclassed the owner; deleting the tool gives the procedure back.
    EXPECT_NE(GetWindowLongPtr(owner, GWLP_WNDPROC), LPARAM(&OwnerProc));
    ASSERT_EQ(SendMessage(tip, TTM_DELTOOL, 0, LPARAM(&info)), 1);
    EXPECT_EQ(GetWindowLongPtr(owner, GWLP_WNDPROC), LPARAM(&OwnerProc));
    EXPECT_EQ(SendMessage(tip, TTM_GETTOOLCOUNT, 0, 0), 0);

    ASSERT_EQ(SendMessage(tip, TTM_ADDTOOL, 0, LPARAM(&info)), 1);
    // The tip has the owner subclassed at this moment, so this also covers going away with a tool
    // still registered.
    DestroyWindow(owner);  // owned: the tip goes first
    EXPECT_FALSE(IsWindow(tip));
}

TEST_F(ToolTips, AToolOfAnotherWindowOutlivesItsOwner) {
    HWND other = CreateWindow(u"TipOwner", u"", 0, 500, 100, 100, 100);
    // The rectangle is empty and does not count here: TTF_IDISHWND makes the whole client area the
    // tool. The 7 serves only as its id.
    TOOLINFO second = {sizeof(TOOLINFO), TTF_SUBCLASS | TTF_IDISHWND, other, 7, {}, nullptr, text};
    ASSERT_EQ(SendMessage(tip, TTM_ADDTOOL, 0, LPARAM(&second)), 1);
    // The middle of the other window, which spans 500 to 600 across and 100 to 200 down.
    UserInjectMouseMove(550, 150);
    Pump();
    Advance(TOOLTIP_INITIAL_MS);
    TOOLINFO current = {};
    ASSERT_EQ(SendMessage(tip, TTM_GETCURRENTTOOL, 0, LPARAM(&current)), 1) << "the whole client area is the tool";
    EXPECT_EQ(current.uId, 7u);
    DestroyWindow(other);
    // The tool left is the one SetUp added for the owner.
    EXPECT_EQ(SendMessage(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    EXPECT_EQ(SendMessage(tip, TTM_GETCURRENTTOOL, 0, 0), 0);
}

}  // namespace
