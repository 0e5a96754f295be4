#include "Platform/Kernel/Clock.h"
#include "Platform/Kernel/ThreadSignal.h"
#include "Platform/User/User.h"
#include "Platform/User/UserInject.h"
#include "Platform/User/UserInternal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Platform;

namespace {

struct Seen {
    unsigned message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Seen> s_seen;

LRESULT RecordProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    s_seen.push_back({message, wParam, lParam});
    return DefWindowProc(window, message, wParam, lParam);
}

class UserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
        ASSERT_TRUE(RegisterClass(u"TestClass", RecordProc, CS_DBLCLKS));
        window = CreateWindow(u"TestClass", u"one", 0, 100, 50, 200, 100);
        ASSERT_NE(window, nullptr);
        ShowWindow(window);
        s_seen.clear();
    }
    void TearDown() override { UserShutdown(); }

    // Dispatches everything queued, as a message loop does.
    void Drain() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    std::vector<unsigned> Messages() const {
        std::vector<unsigned> m;
        for (const Seen& s : s_seen)
            m.push_back(s.message);
        return m;
    }

    HWND window = nullptr;
};

}  // namespace

TEST_F(UserTest, PostingFromAnotherThreadWakesTheOwner) {
    ThreadMessageHandle();
    std::thread poster([&] { PostMessage(window, WM_USER + 1, 7, 9); });
    // Bounded: the post raises this thread's message signal.
    EXPECT_TRUE(ThreadMessageWait(50000000ull));
    poster.join();
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));

    PostQuitMessage(3);
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(UserTest, TypedKeysCarryWindowsLayoutsAndKeyState) {
    UserInjectKey(0x2A, false, false);  // left Shift
    UserInjectKey(0x1E, false, false);  // A
    UserInjectKey(0x1E, false, false);  // auto-repeat
    UserInjectKey(0x1E, false, true);
    UserInjectKey(0x2A, false, true);
    UserInjectKey(0x48, true, false);   // Up arrow
    EXPECT_TRUE(GetAsyncKeyState(VK_UP) < 0);
    EXPECT_FALSE(GetKeyState(VK_UP) < 0);  // not until the message is taken
    Drain();
    ASSERT_EQ(s_seen.size(), 8u);  // Up types nothing
    EXPECT_EQ(s_seen[0].message, WM_KEYDOWN);
    EXPECT_EQ(s_seen[0].wParam, VK_SHIFT);
    EXPECT_EQ(s_seen[1].wParam, 'A');
    EXPECT_EQ(uint32_t(s_seen[1].lParam), 0x001E0001u);
    EXPECT_EQ(s_seen[3].message, WM_KEYDOWN);
    EXPECT_EQ(uint32_t(s_seen[3].lParam), 0x401E0001u);  // already down
    // The characters follow the downs they were translated from.
    EXPECT_EQ(s_seen[2].message, WM_CHAR);
    EXPECT_EQ(s_seen[2].wParam, 'A');
    EXPECT_EQ(s_seen[5].message, WM_KEYUP);
    EXPECT_EQ(uint32_t(s_seen[5].lParam), 0xC01E0001u);
    EXPECT_EQ(s_seen[7].wParam, VK_UP);
    EXPECT_EQ(uint32_t(s_seen[7].lParam), 0x01480001u);
    EXPECT_TRUE(GetKeyState(VK_UP) < 0);
    EXPECT_FALSE(GetKeyState(VK_SHIFT) < 0);

    // Caps Lock toggles on each press.
    UserInjectKey(0x3A, false, false);
    UserInjectKey(0x3A, false, true);
    Drain();
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
}

// Control with Alt is a command on the US layout (it has no AltGr): no character. The
// keypad's keys are digits or navigation keys by the Num Lock the window system reports,
// whatever presses the layer saw.
TEST_F(UserTest, ControlAltTypesNothingAndTheKeypadFollowsTheReportedNumLock) {
    for (unsigned scan : {0x1Du, 0x38u, 0x10u})  // left Control, left Alt, Q
        UserInjectKey(scan, false, false);
    for (unsigned scan : {0x10u, 0x38u, 0x1Du})
        UserInjectKey(scan, false, true);
    UserInputLockState(true);
    UserInjectKey(0x4F, false, false);  // keypad 1 / End
    UserInjectKey(0x4F, false, true);
    UserInputLockState(false);
    UserInjectKey(0x4F, false, false);
    UserInjectKey(0x4F, false, true);
    Drain();
    std::vector<std::pair<unsigned, WPARAM>> seen;
    for (const auto& m : s_seen)
        if (m.message == WM_KEYDOWN || m.message == WM_CHAR)
            seen.push_back({m.message, m.wParam});
    EXPECT_EQ(seen, (std::vector<std::pair<unsigned, WPARAM>>{{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, VK_MENU},
                                                              {WM_KEYDOWN, 'Q'}, {WM_KEYDOWN, VK_NUMPAD0 + 1},
                                                              {WM_CHAR, '1'}, {WM_KEYDOWN, VK_END}}));
}

TEST_F(UserTest, AltKeysAreSystemKeysAndAltF4Closes) {
    UserInjectKey(0x38, false, false);  // Alt
    UserInjectKey(0x3E, false, false);  // F4
    Drain();
    ASSERT_GE(s_seen.size(), 2u);
    EXPECT_EQ(s_seen[0].message, WM_SYSKEYDOWN);
    EXPECT_EQ(s_seen[1].message, WM_SYSKEYDOWN);
    EXPECT_EQ(uint32_t(s_seen[1].lParam), 0x203E0001u);
    EXPECT_FALSE(IsWindow(window));  // WM_CLOSE, then destroyed
    auto m = Messages();
    EXPECT_NE(std::find(m.begin(), m.end(), WM_DESTROY), m.end());
}

TEST_F(UserTest, AltEnterOpensNoMenuButReportsTheKeyMenuWithCarriageReturn) {
    UserInjectKey(0x38, false, false);  // Alt
    UserInjectKey(0x1C, false, false);  // Enter
    Drain();
    auto it = std::find_if(s_seen.begin(), s_seen.end(), [](const Seen& s) { return s.message == WM_SYSCOMMAND; });
    ASSERT_NE(it, s_seen.end());
    EXPECT_EQ(it->wParam, SC_KEYMENU);
    EXPECT_EQ(it->lParam, 13);
}

// The server's word on the held keys, as a window gets the focus back, replaces a key the
// program saw go down and never come up (Alt of a shortcut the window manager kept) and
// takes in one held meanwhile; the toggles stay. A key message still queued then changes
// the key state no more when it is taken.
TEST_F(UserTest, KeysHeldOnFocusReplaceKeysThatNeverCameUp) {
    UserInjectKey(0x3A, false, false);  // Caps Lock on
    UserInjectKey(0x3A, false, true);
    UserInjectKey(0x38, false, false);  // Alt, whose release goes to another program
    Drain();
    ASSERT_TRUE(GetKeyState(VK_MENU) < 0);
    UserInjectKey(0x1D, true, false);  // right Control, likewise; its message not taken yet
    bool held[USER_SCAN_KEYS] = {};
    held[0x36] = true;  // right Shift went down elsewhere
    UserInputKeysHeld(held, true);
    Drain();
    for (int vk : {VK_MENU, VK_CONTROL})
        EXPECT_FALSE(GetAsyncKeyState(vk) < 0 || GetKeyState(vk) < 0) << vk;
    EXPECT_TRUE(GetAsyncKeyState(VK_SHIFT) < 0 && GetKeyState(VK_SHIFT) < 0);
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);

    s_seen.clear();
    UserInjectKey(0x1C, false, false);  // Return: a plain key, no Alt+Return
    UserInjectKey(0x36, false, true);   // Shift comes up here: a release of a key known down
    UserInjectKey(0x1E, false, false);  // A
    Drain();
    std::vector<unsigned> wanted = {WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_KEYDOWN, WM_CHAR};
    EXPECT_EQ(Messages(), wanted);
    ASSERT_EQ(s_seen.size(), wanted.size());
    EXPECT_EQ(uint32_t(s_seen[2].lParam), 0xC0360001u);
    EXPECT_EQ(s_seen[4].wParam, 'A');  // Caps Lock, no Shift
}

// Keys held from before were pressed for another window: their repeats make no key-down
// (Alt+F4 held then closes nothing) until they are let go, and their releases go through.
// From before: every key held when the focus came, and, in a key map that comes without
// the focus (the pointer entering), a key whose press the window did not hear; a key it
// saw go down stays pressed.
TEST_F(UserTest, KeysHeldFromBeforeAreNoNewPresses) {
    bool held[USER_SCAN_KEYS] = {};
    held[0x38] = true;  // Alt, unheard, as the pointer comes in
    UserInputKeysHeld(held, false);
    UserInjectKey(0x38, false, false);
    held[0x3E] = true;  // and F4, when the focus comes
    UserInputKeysHeld(held, true);
    UserInjectKey(0x3E, false, false);  // F4 repeats
    UserInputKeysHeld(held, false);
    UserInjectKey(0x3E, false, false);
    Drain();
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(Messages(), std::vector<unsigned>{});
    EXPECT_TRUE(GetKeyState(VK_MENU) < 0 && GetKeyState(VK_F4) < 0);

    UserInjectKey(0x3E, false, true);
    UserInjectKey(0x38, false, true);
    UserInjectKey(0x1E, false, false);  // A, then held as the pointer comes in
    held[0x38] = held[0x3E] = false;
    held[0x1E] = true;
    UserInputKeysHeld(held, false);
    UserInjectKey(0x1E, false, false);
    UserInjectKey(0x30, false, false);  // B, then held when the focus comes
    held[0x30] = true;
    UserInputKeysHeld(held, true);
    UserInjectKey(0x30, false, false);
    Drain();
    std::vector<unsigned> wanted = {WM_SYSKEYUP, WM_KEYUP, WM_KEYDOWN, WM_CHAR, WM_KEYDOWN, WM_CHAR, WM_KEYDOWN, WM_CHAR};
    EXPECT_EQ(Messages(), wanted);
    ASSERT_EQ(s_seen.size(), wanted.size());
    EXPECT_EQ(uint32_t(s_seen[4].lParam), 0x401E0001u);  // A's repeat

    s_seen.clear();
    UserInjectKey(0x1E, false, true);
    UserInjectKey(0x30, false, true);
    UserInjectKey(0x38, false, false);  // Alt+F4 pressed now closes the window
    UserInjectKey(0x3E, false, false);
    Drain();
    EXPECT_FALSE(IsWindow(window));
}

// The client area is what CreateWindow and the messages speak of; SetWindowPos takes the
// outer rectangle, so an overlapped window's frame is taken off and a popup's is none.
TEST_F(UserTest, PlacementConvertsBetweenOuterAndClientRectangles) {
    RECT rect;
    ASSERT_TRUE(GetWindowRect(window, &rect));
    EXPECT_EQ(rect.left, 100 - USER_FRAME_SIDE);
    EXPECT_EQ(rect.top, 50 - USER_FRAME_TOP);
    EXPECT_EQ(rect.right, 300 + USER_FRAME_SIDE);
    EXPECT_EQ(rect.bottom, 150 + USER_FRAME_SIDE);

    ASSERT_TRUE(MoveWindow(window, 0, 0, 400 + 2 * USER_FRAME_SIDE, 300 + USER_FRAME_TOP + USER_FRAME_SIDE, true));
    ASSERT_EQ(s_seen.size(), 2u);
    EXPECT_EQ(s_seen[0].message, WM_MOVE);
    EXPECT_EQ(s_seen[0].lParam, MakePointLParam(USER_FRAME_SIDE, USER_FRAME_TOP));
    EXPECT_EQ(s_seen[1].message, WM_SIZE);
    EXPECT_EQ(s_seen[1].lParam, MakePointLParam(400, 300));

    // Same place again: nothing to report.
    s_seen.clear();
    MoveWindow(window, 0, 0, 400 + 2 * USER_FRAME_SIDE, 300 + USER_FRAME_TOP + USER_FRAME_SIDE, true);
    EXPECT_TRUE(s_seen.empty());

    // A popup over the screen: no frame, topmost, visibility kept through the style write.
    SetWindowLongPtr(window, GWL_STYLE, LPARAM(WS_POPUP | WS_SYSMENU));
    EXPECT_EQ(unsigned(GetWindowLongPtr(window, GWL_STYLE)), WS_POPUP | WS_SYSMENU | WS_VISIBLE);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
    EXPECT_TRUE(GetWindowExStyle(window) & WS_EX_TOPMOST);
    MoveWindow(window, 0, 0, 640, 480, true);
    GetWindowRect(window, &rect);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
    EXPECT_FALSE(GetWindowExStyle(window) & WS_EX_TOPMOST);

    // A child is placed in its parent's client coordinates.
    HWND parent = CreateWindow(u"TestClass", u"parent", 0, 500, 400, 100, 100);
    ASSERT_EQ(SetParent(window, parent), nullptr);
    SetWindowLongPtr(window, GWL_STYLE, LPARAM(WS_CHILD));
    SetWindowPos(window, nullptr, 10, 20, 30, 40, SWP_NOZORDER | SWP_FRAMECHANGED);
    POINT origin = {};
    ClientToScreen(window, &origin);
    EXPECT_EQ(origin.x, 510);
    EXPECT_EQ(origin.y, 420);
    EXPECT_EQ(GetParent(window), parent);
}

// A size and place the window manager gave the window, still queued when the program
// places the window itself, is not delivered after the program's: the window keeps the
// program's size, as the server will give it.
TEST_F(UserTest, TheProgramsPlacementOutdatesQueuedOnesOfTheBackEnd) {
    UserInputWindowPlaced(window, 5, 5, 272 + 2 * USER_FRAME_SIDE, 64 + USER_FRAME_TOP + USER_FRAME_SIDE);
    ASSERT_TRUE(s_seen.empty());  // queued
    MoveWindow(window, 0, 0, 400 + 2 * USER_FRAME_SIDE, 300 + USER_FRAME_TOP + USER_FRAME_SIDE, true);
    Drain();
    std::vector<unsigned> wanted = {WM_MOVE, WM_SIZE};
    EXPECT_EQ(Messages(), wanted);
    ASSERT_EQ(s_seen.size(), 2u);
    EXPECT_EQ(s_seen[1].lParam, MakePointLParam(400, 300));
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 400);
    EXPECT_EQ(client.bottom, 300);
}

TEST_F(UserTest, MinimiseRestoreAndHideReportTheirSizes) {
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(ShowWindow(window, SW_MINIMIZE));
    EXPECT_TRUE(IsIconic(window));
    ShowWindow(window, SW_MINIMIZE);  // already iconic: no second report
    ShowWindow(window, SW_RESTORE);
    EXPECT_FALSE(IsIconic(window));
    auto m = Messages();
    ASSERT_EQ(std::count(m.begin(), m.end(), WM_SIZE), 2);
    EXPECT_EQ(s_seen[0].message, WM_SIZE);
    EXPECT_EQ(s_seen[0].wParam, SIZE_MINIMIZED);
    EXPECT_EQ(s_seen[1].message, WM_SIZE);
    EXPECT_EQ(s_seen[1].wParam, SIZE_RESTORED);
    EXPECT_EQ(s_seen[1].lParam, MakePointLParam(200, 100));

    EXPECT_TRUE(ShowWindow(window, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_FALSE(ShowWindow(window, SW_HIDE));
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(UserTest, TitlesAreUtf16AndTheWorkAreaIsTheScreen) {
    const char16_t title[] = u"Démo \u6f22\u5b57 \U0001F600";
    ASSERT_TRUE(SetWindowText(window, title));
    char16_t back[64];
    EXPECT_EQ(GetWindowText(window, back, 64), int(std::size(title) - 1));
    EXPECT_EQ(std::u16string(back), std::u16string(title));
    EXPECT_EQ(GetWindowText(window, back, 3), 2);
    EXPECT_EQ(std::u16string(back), u"Dé");

    RECT area = {};
    ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0));
    EXPECT_EQ(area.right - area.left, USER_HEADLESS_SCREEN_CX);
    EXPECT_EQ(area.bottom - area.top, USER_HEADLESS_SCREEN_CY);
    EXPECT_FALSE(SystemParametersInfo(0, 0, &area, 0));
}

TEST_F(UserTest, ColourCursorsKeepTheirImageAndFallBackWhenDestroyed) {
    std::vector<uint32_t> pixels(USER_CURSOR_SIZE * USER_CURSOR_SIZE);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint32_t(i * 0x01010101u);
    EXPECT_EQ(CreateCursorArgb(pixels.data(), 32, 0), nullptr);  // hot spot outside
    HCURSOR cursor = CreateCursorArgb(pixels.data(), 31, 7);
    ASSERT_NE(cursor, nullptr);
    std::vector<uint32_t> back(pixels.size());
    uint32_t x = 0, y = 0;
    ASSERT_TRUE(GetCursorImage(cursor, back.data(), &x, &y));
    EXPECT_EQ(back, pixels);
    EXPECT_EQ(x, 31u);
    EXPECT_EQ(y, 7u);

    EXPECT_EQ(SetCursor(cursor), nullptr);
    EXPECT_EQ(SetClassCursor(window, cursor), nullptr);
    EXPECT_EQ(GetCursor(), cursor);
    EXPECT_TRUE(DestroyCursor(cursor));
    EXPECT_EQ(GetCursor(), nullptr);
    EXPECT_EQ(SetClassCursor(window, nullptr), nullptr);  // the class let it go too
    EXPECT_FALSE(DestroyCursor(cursor));
}

TEST_F(UserTest, MouseInputFollowsCaptureAndClip) {
    UserInjectMouseMove(150, 80);
    UserInjectMouseButton(0, true);
    UserInjectMouseButton(0, false);
    UserInjectMouseButton(0, true);  // quick second press: a double-click
    Drain();
    ASSERT_EQ(s_seen.size(), 4u);
    EXPECT_EQ(s_seen[0].message, WM_MOUSEMOVE);
    EXPECT_EQ(s_seen[0].lParam, MakePointLParam(50, 30));  // client coordinates
    EXPECT_EQ(s_seen[3].message, WM_LBUTTONDBLCLK);
    EXPECT_EQ(s_seen[3].wParam, MK_LBUTTON);

    // Outside the window only the capture window hears the mouse (or, while a button is
    // held, the window it went down on: that is tested with the frame).
    UserInjectMouseButton(0, false);
    Drain();
    s_seen.clear();
    UserInjectMouseMove(10, 10);
    Drain();
    EXPECT_TRUE(s_seen.empty());
    SetCapture(window);
    UserInjectMouseMove(10, 10);
    ReleaseCapture();
    Drain();
    EXPECT_EQ(Messages(), (std::vector<unsigned>{WM_CAPTURECHANGED, WM_MOUSEMOVE}));
    EXPECT_EQ(s_seen[1].lParam, MakePointLParam(-90, -40));

    RECT clip = {100, 50, 300, 150};
    ClipCursor(&clip);
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 100);  // pulled inside at once
    SetCursorPos(1000, -5);
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 299);
    EXPECT_EQ(p.y, 50);
    ClipCursor(nullptr);
    SetCursorPos(1000, -5);
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 1000);
}

TEST_F(UserTest, MouseLeaveIsReportedOnceWhenAskedFor) {
    UserInjectMouseMove(150, 80);
    TRACKMOUSEEVENT track = {TME_LEAVE, window};
    EXPECT_TRUE(TrackMouseEvent(&track));
    UserInjectMouseMove(0, 0);
    UserInjectMouseMove(150, 80);
    UserInjectMouseMove(0, 0);
    Drain();
    EXPECT_EQ(Messages(), (std::vector<unsigned>{WM_MOUSEMOVE, WM_MOUSELEAVE, WM_MOUSEMOVE}));
}

TEST_F(UserTest, WindowsAreFoundAndForgotten) {
    EXPECT_EQ(FindWindow(u"TestClass", nullptr), window);
    EXPECT_EQ(FindWindow(u"Other", nullptr), nullptr);
    EXPECT_EQ(CreateWindow(u"Other", nullptr, 0, 0, 0, 1, 1), nullptr);
    EXPECT_FALSE(RegisterClass(u"TestClass", RecordProc, 0));
    pid_t process = 0;
    EXPECT_EQ(GetWindowThreadProcessId(window, &process), ThreadCurrentId());
    EXPECT_EQ(process, getpid());
    POINT p = {5, 5};
    EXPECT_TRUE(ClientToScreen(window, &p));
    EXPECT_EQ(p.x, 105);
    EXPECT_EQ(p.y, 55);

    PostMessage(window, WM_USER, 0, 0);
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_FALSE(PostMessage(window, WM_USER, 0, 0));
    EXPECT_FALSE(ScreenToClient(window, &p));
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));  // its queued message went with it
    EXPECT_EQ(GetFocus(), nullptr);
}

// A child window goes with its parent, after the parent's WM_DESTROY (which may still use
// it): one left behind would keep drawing on a native window the server took along, and
// keep a parent that is gone. A child that owns its parent ends no loop.
namespace {
std::vector<std::pair<HWND, unsigned>> s_destroys;
HWND s_childSeen = nullptr;
bool s_childLiveInParentDestroy = false;
LRESULT DestroyOrderProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY || message == WM_NCDESTROY) {
        s_destroys.push_back({window, message});
        if (message == WM_DESTROY && s_childSeen && window != s_childSeen)
            s_childLiveInParentDestroy = IsWindow(s_childSeen);
    }
    return DefWindowProc(window, message, wParam, lParam);
}
}  // namespace

TEST_F(UserTest, DestroyingAParentDestroysItsChildrenBetweenItsMessages) {
    ASSERT_TRUE(RegisterClass(u"OrderClass", DestroyOrderProc, 0));
    for (bool childOwnsParent : {false, true}) {
        SCOPED_TRACE(childOwnsParent ? "the child owns its parent" : "a plain child");
        s_destroys.clear();
        // A render window is made a child with SetParent; the window given to it stays
        // its owner's, which may be the render window itself.
        HWND child = CreateWindow(u"OrderClass", u"child", 0, 0, 0, 20, 20);
        HWND parent = childOwnsParent
                          ? CreateWindowEx(0, u"OrderClass", u"parent", WS_OVERLAPPEDWINDOW, 10, 10, 100, 100, child)
                          : CreateWindow(u"OrderClass", u"parent", 0, 10, 10, 100, 100);
        ASSERT_TRUE(parent && child);
        SetParent(child, parent);
        s_childSeen = child;
        s_childLiveInParentDestroy = false;
        EXPECT_TRUE(DestroyWindow(parent));
        s_childSeen = nullptr;
        EXPECT_FALSE(IsWindow(parent));
        EXPECT_FALSE(IsWindow(child));
        EXPECT_EQ(s_destroys, (std::vector<std::pair<HWND, unsigned>>{
                                  {parent, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}}));
        EXPECT_TRUE(s_childLiveInParentDestroy);
    }
}

// The server's word that the focus came onto a window or left it arrives late, on another
// thread: it changes the focus only where the focus still is as the notice says, so a
// focus the program moved since stays where the program put it.
TEST_F(UserTest, FocusNoticesFromTheServerChangeOnlyTheFocusTheyAreAbout) {
    HWND other = CreateWindow(u"TestClass", u"two", 0, 0, 0, 50, 50);
    ASSERT_NE(other, nullptr);
    ShowWindow(other);
    ASSERT_EQ(GetFocus(), other);
    s_seen.clear();
    UserInputFocus(window, false);  // window lost a focus the program has moved since
    UserInputFocus(other, true);    // other already has it
    EXPECT_EQ(GetFocus(), other);
    EXPECT_TRUE(s_seen.empty());

    UserInputFocus(other, false);
    EXPECT_EQ(GetFocus(), nullptr);
    UserInputFocus(window, true);
    EXPECT_EQ(GetFocus(), window);
    EXPECT_EQ(Messages(), (std::vector<unsigned>{WM_KILLFOCUS, WM_ACTIVATE, WM_ACTIVATE, WM_SETFOCUS}));
}

// A window's timers end with it: a due tick of a destroyed window would call its timer
// procedure (or a later window's, at the same address) with a handle that is gone.
namespace {
uint32_t s_clockMs = 0;
uint32_t TestTick() { return s_clockMs; }
unsigned s_timerCalls = 0;
void CountTick(HWND, unsigned, UINT_PTR, uint32_t) { ++s_timerCalls; }
}  // namespace

TEST_F(UserTest, DestroyingAWindowEndsItsTimers) {
    static const ClockSource clock = {TestTick, nullptr, nullptr};
    ClockSetTestSource(&clock);
    s_timerCalls = 0;
    ASSERT_EQ(SetTimer(window, 7, 50, CountTick), 7u);
    UINT_PTR thread = SetTimer(nullptr, 0, 50, CountTick);
    s_clockMs += 50;
    Drain();
    EXPECT_EQ(s_timerCalls, 2u);
    s_clockMs += 50;  // both due again
    EXPECT_TRUE(DestroyWindow(window));
    Drain();
    EXPECT_EQ(s_timerCalls, 3u) << "only the thread timer";
    EXPECT_FALSE(KillTimer(window, 7));
    EXPECT_TRUE(KillTimer(nullptr, thread));
    ClockSetTestSource(nullptr);
}

TEST(UserKeyboard, UsLayoutMapsBothWays) {
    EXPECT_NE(LoadKeyboardLayoutA("00000409", 0), 0u);
    EXPECT_EQ(LoadKeyboardLayoutA("00000407", 0), 0u);
    for (unsigned scan = 1; scan < 0x59; ++scan) {
        unsigned vk = MapVirtualKeyA(scan, MAPVK_VSC_TO_VK);
        if (!vk || vk == VK_SHIFT)
            continue;  // both Shift keys give the generic key
        EXPECT_EQ(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC), scan) << std::hex << scan;
    }
    EXPECT_EQ(MapVirtualKeyA(0x1E, MAPVK_VSC_TO_VK), unsigned('A'));
    EXPECT_EQ(MapVirtualKeyA(0x58, MAPVK_VSC_TO_VK), unsigned(VK_F12));
    EXPECT_EQ(MapVirtualKeyA(0x200, MAPVK_VSC_TO_VK), 0u);
    EXPECT_EQ(MapVirtualKeyA(VK_OEM_1, MAPVK_VK_TO_CHAR), unsigned(';'));
    EXPECT_EQ(UserVirtualKeyToChar('2', true, false), unsigned('@'));
    EXPECT_EQ(UserVirtualKeyToChar('Q', true, true), unsigned('q'));
}
