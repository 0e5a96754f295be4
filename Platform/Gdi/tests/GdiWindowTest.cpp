// Painting windows: the update rectangle, WM_PAINT, and DCs over the window surface.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Gdi/Gdi.h"
#include "Platform/User/UserPaint.h"

using namespace Platform;

namespace {

// Drives a headless window through invalidation, painting, showing and resizing, and checks both
// the update rectangle and the pixels on the window surface. PaintProc is the window procedure: it
// records the rectangle it was given here and fills it with blue, or leaves validation to
// DefWindowProc when s_validate is false. The fixture makes a fresh window for each test, and Pump
// dispatches waiting messages so that the test can count them. Both file-level variables are
// shared by the procedure and the tests, so SetUp resets them.
std::vector<RECT> s_painted;
bool s_validate = true;

LRESULT PaintProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT && s_validate) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        s_painted.push_back(paint.rcPaint);
        // Far larger than the window on purpose: the clipping set up by BeginPaint has to cut the
        // fill down to the update rectangle.
        RECT all = {0, 0, 1000, 1000};
        SetDCBrushColor(dc, RGB(0, 0, 255));
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
        EndPaint(window, &paint);
        return 0;
    }
    if (message == WM_PAINT)
        s_painted.push_back({});
    return DefWindowProc(window, message, wParam, lParam);
}

class GdiWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
        ASSERT_TRUE(RegisterClass(u"PaintClass", PaintProc, 0));
        // The 40 by 30 given here is the client area, with the frame added around it. MoveWindow
        // takes the outer size instead, so the resize further down adds the frame itself.
        window = CreateWindow(u"PaintClass", u"paint", 0, 10, 10, 40, 30);
        ASSERT_NE(window, nullptr);
        // Cleared after the window exists, so that nothing recorded during creation counts in a
        // test.
        s_painted.clear();
        s_validate = true;
    }
    void TearDown() override { UserShutdown(); }

    // Dispatches what is waiting, at most limit messages.
    int Pump(int limit = 10) {
        MSG msg;
        int n = 0;
        // The limit matters because WM_PAINT is produced again and again while an update rectangle
        // remains; a procedure that does not validate would otherwise keep this loop running
        // forever.
        while (n < limit && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessage(&msg);
            ++n;
        }
        return n;
    }

    HWND window = nullptr;
};

}  // namespace

TEST_F(GdiWindowTest, UpdateRectangleIsOneBoundingBoxPaintedWhenTheQueueIsEmpty) {
    RECT update;
    EXPECT_FALSE(GetUpdateRect(window, &update, false));
    RECT a = {2, 3, 5, 6}, b = {10, 1, 12, 4}, outside = {100, 100, 200, 200};
    InvalidateRect(window, &a, false);
    InvalidateRect(window, &b, false);
    InvalidateRect(window, &outside, false);  // off the client area: nothing
    // The box takes the smallest left and top and the largest right and bottom of a and b: left 2,
    // top 1, right 12, bottom 6. It also covers area that neither rectangle touched.
    ASSERT_TRUE(GetUpdateRect(window, &update, false));
    EXPECT_EQ(std::vector<int>({update.left, update.top, update.right, update.bottom}),
              std::vector<int>({2, 1, 12, 6}));

    // Hidden windows are not painted; shown, WM_PAINT comes after the posted messages.
    EXPECT_EQ(Pump(), 0);
    ShowWindow(window);
    // Empties the queue and paints what was pending, so that the messages read next come only from
    // the calls below.
    Pump();
    PostMessage(window, WM_USER, 0, 0);
    MSG msg;
    InvalidateRect(window, nullptr, false);
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, unsigned(WM_USER));
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, unsigned(WM_PAINT));
    // Not validated: it keeps coming.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, unsigned(WM_PAINT));
    EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE)) << "outside the filter";
    s_painted.clear();
    EXPECT_EQ(Pump(), 1) << "BeginPaint validates";
    ASSERT_EQ(s_painted.size(), 1u);
    EXPECT_EQ(s_painted[0].right, 40);
    EXPECT_EQ(s_painted[0].bottom, 30);

    // DefWindowProc validates too; ValidateRect only empties what it covers.
    s_validate = false;
    InvalidateRect(window, &a, false);
    EXPECT_EQ(Pump(), 1);
    InvalidateRect(window, &a, false);
    RECT part = {2, 3, 4, 6};
    ValidateRect(window, &part);
    // part covers two of the three columns of a, so the column at x = 4 stays invalid. Passing a
    // null rectangle just asks whether anything is left.
    EXPECT_TRUE(GetUpdateRect(window, nullptr, false));
    ValidateRect(window, &a);
    EXPECT_FALSE(GetUpdateRect(window, nullptr, false));
}

TEST_F(GdiWindowTest, DcsDrawIntoTheWindowSurface) {
    ShowWindow(window);
    RECT a = {1, 2, 3, 4};
    InvalidateRect(window, &a, false);
    EXPECT_EQ(Pump(), 1);
    UserSurface surface;
    ASSERT_TRUE(UserWindowSurface(window, &surface));
    // The headless frame surrounds the client area.
    EXPECT_EQ(surface.width, 40 + 2 * USER_FRAME_SIDE);
    EXPECT_EQ(surface.height, 30 + USER_FRAME_TOP + USER_FRAME_SIDE);
    // Captures surface by reference and reads its pixels on every call, so later drawing through a
    // DC shows up without fetching the surface again.
    auto at = [&](int x, int y) { return surface.pixels[size_t(y) * size_t(surface.width) + size_t(x)]; };
    // BeginPaint clipped the fill to the update rectangle.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(at(x + USER_FRAME_SIDE, y + USER_FRAME_TOP), x >= 1 && x < 3 && y >= 2 && y < 4 ? 0xFFu : 0u)
                << x << "," << y;

    HDC client = GetDC(window);
    EXPECT_EQ(SetPixel(client, 39, 29, RGB(255, 0, 0)), RGB(255, 0, 0));
    EXPECT_EQ(SetPixel(client, 40, 29, RGB(255, 0, 0)), CLR_INVALID) << "the client DC ends at the client area";
    EXPECT_FALSE(DeleteDC(client)) << "window DCs go back through ReleaseDC";
    EXPECT_EQ(ReleaseDC(window, client), 1);
    // Client pixel (39, 29) is stored offset by the frame's side and top, whereas the window DC
    // below starts at the frame's own corner (0, 0).
    EXPECT_EQ(at(39 + USER_FRAME_SIDE, 29 + USER_FRAME_TOP), 0x00FF0000u);
    HDC whole = GetWindowDC(window);
    SetPixel(whole, 0, 0, RGB(0, 255, 0));
    EXPECT_EQ(ReleaseDC(window, whole), 1);
    EXPECT_EQ(at(0, 0), 0x0000FF00u);
    EXPECT_EQ(ReleaseDC(window, whole), 0);

    // A resize makes a new surface keeping what overlaps.
    MoveWindow(window, 10, 10, 30 + 2 * USER_FRAME_SIDE, 20 + USER_FRAME_TOP + USER_FRAME_SIDE, true);
    // A second variable is needed: surface goes on holding the old pixels, which are compared
    // after the resize.
    UserSurface smaller;
    ASSERT_TRUE(UserWindowSurface(window, &smaller));
    EXPECT_EQ(smaller.width, 30 + 2 * USER_FRAME_SIDE);
    EXPECT_EQ(smaller.pixels[0], 0x0000FF00u);
    EXPECT_EQ(surface.pixels[0], 0x0000FF00u) << "the old surface lives while held";
}

TEST_F(GdiWindowTest, PaintingWindowsAreInvalidatedWhenShownOrResized) {
    HWND plain = CreateWindow(u"PaintClass", u"plain", 0, 0, 0, 20, 20);
    ShowWindow(plain);
    EXPECT_FALSE(GetUpdateRect(plain, nullptr, false)) << "a window without a DC is left alone";
    // Taking a DC once is enough to mark the window as one that paints, even though the DC is
    // released at once. This is what sets it apart from plain, which stays valid when shown.
    ReleaseDC(window, GetDC(window));  // window now paints
    ShowWindow(window);
    RECT update;
    ASSERT_TRUE(GetUpdateRect(window, &update, false));
    EXPECT_EQ(std::vector<int>({update.left, update.top, update.right, update.bottom}), std::vector<int>({0, 0, 40, 30}));
    EXPECT_EQ(Pump(), 1);
    // The single WM_PAINT validated the window, so nothing may be left; otherwise the check after
    // the resize would prove nothing.
    EXPECT_EQ(Pump(), 0);
    MoveWindow(window, 0, 0, 100, 100, true);
    EXPECT_TRUE(GetUpdateRect(window, nullptr, false));
    EXPECT_EQ(Pump(), 1);
    ShowWindow(window);
    EXPECT_FALSE(GetUpdateRect(window, nullptr, false)) << "already visible";
}
