// A window's own frame on the headless back end: the procedure's WM_NCCALCSIZE decides it,
// mouse input over it asks WM_NCHITTEST, and DefWindowProc moves and sizes the window by
// caption and borders. Also subclassing, properties, maximise and placement, owners, the
// caret and the system cursors.
#include "Platform/User/User.h"
#include "Platform/User/UserInject.h"
#include "Platform/User/UserPaint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Platform;

namespace {

// A frame of 5 pixels around, 20 at the top; the top 20 are caption, the rest borders.
constexpr int SIDE = 5, TOP = 20;
std::vector<unsigned> s_messages;
std::vector<RECT> s_sizing;

LRESULT FramedProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    s_messages.push_back(message);
    switch (message) {
    case WM_NCCALCSIZE: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        *r = {r->left + SIDE, r->top + TOP, r->right - SIDE, r->bottom - SIDE};
        return 0;
    }
    case WM_NCHITTEST: {
        RECT w;
        GetWindowRect(window, &w);
        int x = int16_t(lParam & 0xFFFF) - w.left, y = int16_t((lParam >> 16) & 0xFFFF) - w.top;
        if (x < SIDE)
            return HTLEFT;
        if (x >= w.right - w.left - SIDE)
            return HTRIGHT;
        if (y >= w.bottom - w.top - SIDE)
            return HTBOTTOM;
        if (y < TOP)
            return y < 3 ? HTCLIENT : HTCAPTION;  // the top 3 rows belong to the client
        return HTCLIENT;
    }
    case WM_SIZING: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        s_sizing.push_back(*r);
        if (r->right - r->left < 100)  // at least 100 wide, the right edge kept
            r->left = r->right - 100;
        return 1;
    }
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

class UserFrame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
        ASSERT_TRUE(RegisterClass(u"Framed", FramedProc, 0));
        window = CreateWindowEx(0, u"Framed", u"", WS_POPUP, 100, 100, 210, 125, nullptr);
        ASSERT_NE(window, nullptr);
        ShowWindow(window, SW_SHOW);
        Drain();
        s_messages.clear();
        s_sizing.clear();
    }
    void TearDown() override { UserShutdown(); }
    void Drain() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            taken.push_back(msg);
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    static void Drag(POINT from, POINT to) {
        UserInjectMouseMove(from.x, from.y);
        UserInjectMouseButton(0, true);
        UserInjectMouseMove((from.x + to.x) / 2, (from.y + to.y) / 2);
        UserInjectMouseMove(to.x, to.y);
        UserInjectMouseButton(0, false);
    }
    static RECT WindowRect(HWND w) {
        RECT r = {};
        GetWindowRect(w, &r);
        return r;
    }
    HWND window = nullptr;
    std::vector<MSG> taken;
};

void ExpectRect(const RECT& r, int l, int t, int rr, int b) {
    EXPECT_EQ(r.left, l);
    EXPECT_EQ(r.top, t);
    EXPECT_EQ(r.right, rr);
    EXPECT_EQ(r.bottom, b);
}

TEST_F(UserFrame, TheProcedureDecidesTheFrameAndTheClientAreaFollows) {
    ExpectRect(WindowRect(window), 100, 100, 310, 225);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 200);
    EXPECT_EQ(client.bottom, 100);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    EXPECT_EQ(origin.x, 105);
    EXPECT_EQ(origin.y, 120);

    // A new size asks again, and the frame repaints.
    MoveWindow(window, 0, 0, 300, 200, true);
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 290);
    EXPECT_EQ(client.bottom, 175);
    EXPECT_EQ(s_messages.front(), unsigned(WM_NCCALCSIZE));
    EXPECT_NE(std::find(s_messages.begin(), s_messages.end(), unsigned(WM_NCPAINT)), s_messages.end());

    // The whole-window surface holds the frame; the client area starts inside it.
    UserSurface surface;
    ASSERT_TRUE(UserWindowSurface(window, &surface));
    EXPECT_EQ(surface.width, 300);
    EXPECT_EQ(surface.height, 200);
    ExpectRect(surface.client, SIDE, TOP, 300 - SIDE, 200 - SIDE);
}

TEST_F(UserFrame, MouseOverTheFrameAsksTheHitTest) {
    // Caption: a frame message with the hit code and the screen point.
    UserInjectMouseMove(150, 110);
    // Frame rows the procedure gives to the client: a client message, above the client area.
    UserInjectMouseMove(150, 101);
    // Client area.
    UserInjectMouseMove(150, 130);
    Drain();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].message, unsigned(WM_NCMOUSEMOVE));
    EXPECT_EQ(taken[0].wParam, WPARAM(HTCAPTION));
    EXPECT_EQ(taken[0].lParam, MakePointLParam(150, 110));
    EXPECT_EQ(taken[1].message, unsigned(WM_MOUSEMOVE));
    EXPECT_EQ(taken[1].lParam, MakePointLParam(45, -19));
    EXPECT_EQ(taken[2].message, unsigned(WM_MOUSEMOVE));
    EXPECT_EQ(taken[2].lParam, MakePointLParam(45, 10));
}

TEST_F(UserFrame, CaptionMovesAndBordersSizeThroughSizing) {
    Drag({150, 110}, {190, 150});
    Drain();
    ExpectRect(WindowRect(window), 140, 140, 350, 265);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(s_sizing.empty());

    // The left border: each step is offered through WM_SIZING, and the answer is taken.
    Drag({142, 200}, {300, 200});
    Drain();
    ASSERT_EQ(s_sizing.size(), 2u);
    ExpectRect(s_sizing[0], 219, 140, 350, 265);
    ExpectRect(s_sizing[1], 298, 140, 350, 265);
    ExpectRect(WindowRect(window), 250, 140, 350, 265);

    // The right border grows the window; the client area follows (the drag stays over
    // the frame, as input queued before the capture).
    Drag({347, 200}, {397, 200});
    Drain();
    ExpectRect(WindowRect(window), 250, 140, 400, 265);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 150 - 2 * SIDE);
}

LRESULT s_subclassed = 0;
WNDPROC s_previous = nullptr;
LRESULT Subclass(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER)
        return 7;
    s_subclassed++;
    return CallWindowProc(s_previous, window, message, wParam, lParam);
}

TEST_F(UserFrame, SubclassingAndProperties) {
    s_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtr(window, GWLP_WNDPROC, LPARAM(Subclass)));
    EXPECT_EQ(s_previous, FramedProc);
    EXPECT_EQ(SendMessage(window, WM_USER, 0, 0), 7);
    EXPECT_EQ(SendMessage(window, WM_NCHITTEST, 0, MakePointLParam(101, 150)), LRESULT(HTLEFT));
    EXPECT_EQ(s_subclassed, 1);
    EXPECT_EQ(GetWindowLongPtr(window, GWLP_WNDPROC), LPARAM(Subclass));

    int a = 1, b = 2;
    EXPECT_TRUE(SetProp(window, u"this", &a));
    EXPECT_TRUE(SetProp(window, u"this", &b));  // replaces
    EXPECT_FALSE(SetProp(window, u"", &a));
    EXPECT_EQ(GetProp(window, u"this"), &b);
    EXPECT_EQ(GetProp(window, u"other"), nullptr);
    EXPECT_EQ(RemoveProp(window, u"this"), &b);
    EXPECT_EQ(RemoveProp(window, u"this"), nullptr);
}

TEST_F(UserFrame, MaximiseRemembersTheNormalPlacement) {
    ShowWindow(window, SW_MAXIMIZE);
    EXPECT_TRUE(IsZoomed(window));
    ExpectRect(WindowRect(window), 0, 0, USER_HEADLESS_SCREEN_CX, USER_HEADLESS_SCREEN_CY);
    WINDOWPLACEMENT placement = {};
    ASSERT_TRUE(GetWindowPlacement(window, &placement));
    EXPECT_EQ(placement.length, 44u);
    EXPECT_EQ(placement.showCmd, unsigned(SW_MAXIMIZE));
    ExpectRect(placement.rcNormalPosition, 100, 100, 310, 225);

    ShowWindow(window, SW_RESTORE);
    EXPECT_FALSE(IsZoomed(window));
    ExpectRect(WindowRect(window), 100, 100, 310, 225);

    placement.rcNormalPosition = {10, 20, 200, 220};
    ASSERT_TRUE(SetWindowPlacement(window, &placement));
    EXPECT_TRUE(IsZoomed(window));
    ShowWindow(window, SW_SHOWNORMAL);
    ExpectRect(WindowRect(window), 10, 20, 200, 220);
}

TEST_F(UserFrame, OwnedWindowsGoWithTheirOwner) {
    HWND owned = CreateWindowEx(0, u"Framed", u"", WS_POPUP, 0, 0, 50, 50, window);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), window);
    EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);
    DestroyWindow(window);
    EXPECT_FALSE(IsWindow(owned));
}

TEST_F(UserFrame, TheCaretNeverEntersTheSurface) {
    UserSurface surface;
    ASSERT_TRUE(UserWindowSurface(window, &surface));
    std::vector<uint32_t> before(surface.pixels.get(), surface.pixels.get() + surface.width * surface.height);
    ASSERT_TRUE(CreateCaret(window, 2, 14));
    EXPECT_TRUE(ShowCaret(window));
    EXPECT_TRUE(SetCaretPos(10, 4));
    POINT at;
    ASSERT_TRUE(GetCaretPos(&at));
    EXPECT_EQ(at.x, 10);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), surface.pixels.get()));
    EXPECT_TRUE(DestroyCaret());
    EXPECT_FALSE(GetCaretPos(&at));
}

TEST_F(UserFrame, SystemCursorsAreOneEachWithTheHotSpotWhereTheyPoint) {
    HCURSOR arrow = LoadCursor(IDC_ARROW);
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(LoadCursor(IDC_ARROW), arrow);
    EXPECT_EQ(LoadCursor(12345), nullptr);
    uint32_t we[USER_CURSOR_SIZE * USER_CURSOR_SIZE], ns[USER_CURSOR_SIZE * USER_CURSOR_SIZE];
    uint32_t hx, hy;
    ASSERT_TRUE(GetCursorImage(LoadCursor(IDC_SIZEWE), we, &hx, &hy));
    EXPECT_EQ(hx, 15u);
    ASSERT_TRUE(GetCursorImage(LoadCursor(IDC_SIZENS), ns, &hx, &hy));
    ASSERT_TRUE(GetCursorImage(arrow, nullptr, &hx, &hy));
    EXPECT_EQ(hx, 0u);
    // The two sizing arrows are each other's transpose, and both are opaque on their axis.
    for (int y = 0; y < USER_CURSOR_SIZE; ++y)
        for (int x = 0; x < USER_CURSOR_SIZE; ++x)
            ASSERT_EQ(we[y * USER_CURSOR_SIZE + x], ns[x * USER_CURSOR_SIZE + y]) << x << "," << y;
    EXPECT_EQ(we[15 * USER_CURSOR_SIZE + 15] >> 24, 0xFFu);
    EXPECT_EQ(we[0] >> 24, 0u);
}

}  // namespace
