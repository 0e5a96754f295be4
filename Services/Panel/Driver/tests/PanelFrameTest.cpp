// The drawn frame of a panel window on the headless window system: what it shows against
// an image built from the frame's geometry table, its caption buttons (a press released
// elsewhere does nothing), and moving and sizing by caption and borders.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Platform/User/UserInject.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnFrame.h"
#include "Services/Panel/PnWindow.h"

using namespace Platform;
using namespace NPanel;

namespace {

constexpr int CW = 200, CH = 100;            // client size
constexpr int W = CW + 16, H = CH + 48;      // window size with the frame
// Centred on the headless screen: the client at (860, 490), the window 8 and 40 above.
constexpr int X = (USER_HEADLESS_SCREEN_CX - CW) / 2 - 8, Y = (USER_HEADLESS_SCREEN_CY - CH) / 2 - 40;

class PanelFrame : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(PanelDriverStart()); }
    void TearDown() override {
        delete window;
        UserShutdown();
        PanelSetColorScheme(0);
    }
    void Open(unsigned flags) {
        window = new CWindow(KIND_WINDOW);
        Coord2i pos = {0, 0}, size = {CW, CH};
        window->SetRect(&pos, &size);
        ASSERT_TRUE(window->Create(flags, nullptr));
        PanelDriverPump();
    }
    RECT Rect() const {
        RECT r = {};
        GetWindowRect(window->GetHwnd(), &r);
        return r;
    }
    // Presses the left button at (x, y) of the window, moves to (tx, ty), releases: screen
    // points from the window's position at the press.
    void Drag(int x, int y, int tx, int ty) {
        RECT r = Rect();
        UserInjectMouseMove(r.left + x, r.top + y);
        UserInjectMouseButton(0, true);
        UserInjectMouseMove(r.left + (x + tx) / 2, r.top + (y + ty) / 2);
        UserInjectMouseMove(r.left + tx, r.top + ty);
        UserInjectMouseButton(0, false);
        PanelDriverPump();
    }
    CWindow* window = nullptr;
};

u32 Color(unsigned index) {
    u32 c;
    PanelGetColor(&c, index);
    return 0xFF000000 | c;
}

// The frame as its geometry table describes it: borders and strips in colour 7, the
// caption bar in colour 10, and each button's glyph in white pixels (lines include both
// ends; the maximise box is a one-pixel outline).
PanelCapture ExpectedFrame(int frameFlags) {
    PanelCapture image;
    image.width = W;
    image.height = H;
    image.pixels.assign(size_t(W) * H, Color(7));
    auto put = [&](int x, int y) { image.pixels[size_t(y) * W + x] = 0xFFFFFFFF; };
    for (int y = 8; y < 32; ++y)
        for (int x = 8; x < W - 8; ++x)
            image.pixels[size_t(y) * W + x] = Color(10);
    struct {
        int x1;  // right edge of the button
        int glyph;
    } buttons[4];
    int count = 0;
    buttons[count++] = {W - 13, NC_GLYPH_CLOSE};
    if (frameFlags & NC_MINMAX) {
        buttons[count++] = {W - 27, NC_GLYPH_MAXIMIZE};
        buttons[count++] = {W - 41, NC_GLYPH_MINIMIZE};
    }
    int schemeRight = W - 13 - 14 * count;
    buttons[count++] = {schemeRight, NC_GLYPH_SCHEME};
    for (int i = 0; i < count; ++i) {
        int x0 = buttons[i].x1 - 14, y0 = 13;
        for (int k = 0; k <= 9; ++k) {
            switch (buttons[i].glyph) {
            case NC_GLYPH_CLOSE:
                put(x0 + 2 + k, y0 + 2 + k);
                put(x0 + 2 + k, y0 + 11 - k);
                break;
            case NC_GLYPH_SCHEME:
                put(x0 + 2 + k, y0 + 2);
                put(x0 + 7, y0 + 2 + k);
                break;
            case NC_GLYPH_MAXIMIZE:
                put(x0 + 2 + k, y0 + 2);
                put(x0 + 2 + k, y0 + 11);
                put(x0 + 2, y0 + 2 + k);
                put(x0 + 11, y0 + 2 + k);
                break;
            default:
                put(x0 + 2 + k, y0 + 11);
                break;
            }
        }
    }
    return image;
}

TEST_F(PanelFrame, FrameMatchesTheGeometryTable) {
    struct {
        unsigned windowFlags;
        int frameFlags;
    } cases[] = {{0, NC_RESIZABLE | NC_MINMAX}, {WINDOW_NO_MINMAX, NC_RESIZABLE}};
    for (const auto& c : cases) {
        Open(c.windowFlags);
        PanelCapture shown;
        ASSERT_TRUE(PanelDriverCapture(window->GetHwnd(), false, &shown));
        ASSERT_EQ(shown.width, unsigned(W));
        ASSERT_EQ(shown.height, unsigned(H));
        PanelCapture expected = ExpectedFrame(c.frameFlags);
        for (int y = 40; y < H - 8; ++y)  // the client area is the window's own
            for (int x = 8; x < W - 8; ++x)
                expected.pixels[size_t(y) * W + x] = shown.At(x, y);
        std::string path = ::testing::TempDir() + "frame" + std::to_string(c.windowFlags);
        ASSERT_TRUE(PanelDriverWritePng((path + ".png").c_str(), expected));
        std::string message;
        EXPECT_TRUE(PanelDriverCompare(shown, (path + ".png").c_str(), (path + "-diff.png").c_str(), &message))
            << message;
        delete window;
        window = nullptr;
    }
}

TEST_F(PanelFrame, HitTestThroughTheWindowProcedure) {
    Open(WINDOW_NO_MINMAX);
    HWND hwnd = window->GetHwnd();
    struct {
        int x, y;
        LRESULT code;
    } cases[] = {{W - 20, 20, HTCLOSE}, {W - 34, 20, HTHELP}, {W - 48, 20, HTCAPTION}, {1, 1, HTTOPLEFT},
                 {W / 2, 35, HTCLIENT}, {W / 2, H - 1, HTBOTTOM}};
    for (const auto& c : cases)
        EXPECT_EQ(SendMessage(hwnd, WM_NCHITTEST, 0, MakePointLParam(X + c.x, Y + c.y)), c.code) << c.x << "," << c.y;
}

TEST_F(PanelFrame, CloseActsOnlyWhenReleasedOverTheButton) {
    Open(0);
    // Pressed, moved off and released: nothing closes and the button is drawn unpressed.
    Drag(W - 20, 20, W / 2, 20);
    ASSERT_NE(window->GetHwnd(), nullptr);
    PanelCapture shown;
    ASSERT_TRUE(PanelDriverCapture(window->GetHwnd(), false, &shown));
    EXPECT_EQ(shown.At(W - 26, 14), Color(10));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(Rect().left, X) << "a press on a button moves nothing";

    Drag(W - 20, 20, W - 19, 21);
    EXPECT_EQ(window->GetHwnd(), nullptr);
}

TEST_F(PanelFrame, MaximiseAndSchemeButtons) {
    Open(0);
    Drag(W - 34, 20, W - 34, 20);
    EXPECT_TRUE(IsZoomed(window->GetHwnd()));
    EXPECT_EQ(window->GetSize().x, unsigned(USER_HEADLESS_SCREEN_CX - 16));
    RECT r = Rect();
    UserInjectMouseMove(r.right - 34, r.top + 20);
    UserInjectMouseButton(0, true);
    UserInjectMouseButton(0, false);
    PanelDriverPump();
    EXPECT_FALSE(IsZoomed(window->GetHwnd()));
    EXPECT_EQ(Rect().left, X);

    unsigned scheme = PanelGetColorScheme();
    Drag(W - 62, 20, W - 62, 20);
    EXPECT_EQ(PanelGetColorScheme(), (scheme + 1) % 5);
}

TEST_F(PanelFrame, CaptionMovesTheWindow) {
    Open(0);
    Drag(50, 20, 80, 60);
    RECT r = Rect();
    EXPECT_EQ(r.left, X + 30);
    EXPECT_EQ(r.top, Y + 40);
    EXPECT_EQ(r.right - r.left, W);
    EXPECT_EQ(window->GetSize().x, unsigned(CW));
}

// Every edge and corner dragged far inward stops at 142 x 64 with the opposite edges
// where they were.
TEST_F(PanelFrame, SizingStopsAtTheSmallestWindowWithTheOppositeEdgesFixed) {
    struct {
        int x, y;  // where the drag starts, in the window
        bool left, top;
    } cases[] = {
        {2, H / 2, true, false},  {W - 2, H / 2, false, false}, {W / 2, 2, false, true},    {W / 2, H - 2, false, false},
        {2, 2, true, true},       {W - 2, 2, false, true},      {2, H - 2, true, false},    {W - 2, H - 2, false, false},
    };
    for (const auto& c : cases) {
        Open(0);
        RECT before = Rect();
        Drag(c.x, c.y, W - c.x, H - c.y);  // across to the far side
        RECT r = Rect();
        bool horizontal = c.x < 8 || c.x >= W - 8, vertical = c.y < 8 || c.y >= H - 8;
        EXPECT_EQ(r.right - r.left, horizontal ? 142 : W) << c.x << "," << c.y;
        EXPECT_EQ(r.bottom - r.top, vertical ? 64 : H) << c.x << "," << c.y;
        EXPECT_EQ(c.left ? r.right : r.left, c.left ? before.right : before.left) << c.x << "," << c.y;
        EXPECT_EQ(c.top ? r.bottom : r.top, c.top ? before.bottom : before.top) << c.x << "," << c.y;
        delete window;
        window = nullptr;
    }
}

}  // namespace

namespace {

// A pop-up panel closes when a press lands elsewhere: on another window or the desktop.
TEST_F(PanelFrame, PopupClosesOnAPressOutsideIt) {
    Open(0);
    for (int x : {X + W / 2, 5}) {
        CWindow popup(KIND_WINDOW);
        Coord2i pos = {10, 10}, size = {50, 50};
        popup.SetRect(&pos, &size);
        ASSERT_TRUE(popup.Create(WINDOW_POPUP, window->GetHwnd()));
        PanelDriverPump();
        UserInjectMouseMove(30, 30);  // on the pop-up: it stays
        UserInjectMouseButton(0, true);
        UserInjectMouseButton(0, false);
        PanelDriverPump();
        ASSERT_NE(popup.GetHwnd(), nullptr);
        UserInjectMouseMove(x, Y + H / 2);
        UserInjectMouseButton(0, true);
        UserInjectMouseButton(0, false);
        PanelDriverPump();
        EXPECT_EQ(popup.GetHwnd(), nullptr) << x;
    }
}

}  // namespace
