// The painter over a headless window: raster results against the rules, the stacks, the
// font cache and bitmaps.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Platform/User/UserPaint.h"
#include "Services/Panel/PnPainter.h"

using namespace NPanel;
using namespace Platform;

namespace {

constexpr u32 BASE = 0xFF335478;
// LIGHT and DARK are the edge shades that BevelRect is expected to derive from BASE.
constexpr u32 LIGHT = 0xFF4979AD;
constexpr u32 DARK = 0xFF152231;
constexpr u32 BLACK = 0xFF000000;

// Kept at file scope because the log callback is a plain function and gets no pointer to the
// fixture.
std::vector<std::u16string> s_errors;
void CaptureLog(int severity, const wchar* text) {
    if (severity == LOG_TYPE_ERROR)
        s_errors.push_back(text);
}

int PrintText(const IErrorReportInfo& report) {
    // Written to stderr, since that is the stream an exit test matches its pattern against.
    fprintf(stderr, "report %s\n", report.GetText());
    return 0;
}

LRESULT Proc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(window, message, wParam, lParam);
}

class PainterTest : public ::testing::Test {
protected:
    // Each step needs the one before it: the back end, then the window class, the window, and the
    // painter on it. No display is needed with the headless back end. A failed ASSERT here keeps
    // the test body from running.
    void SetUp() override {
        ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
        ASSERT_TRUE(RegisterClass(u"PainterTest", Proc, 0));
        // The whole window is 32 x 24, and Buffer and the full-size fills below repeat these
        // numbers, so they must change together.
        window = CreateWindow(u"PainterTest", u"painter", 0, 0, 0, 32, 24);
        ShowWindow(window);
        painter = PainterCreate(window, 1);
        // Cleared before the callback is added, so a test sees just the errors logged from then
        // on.
        s_errors.clear();
        LogAddCallback(CaptureLog);
    }
    void TearDown() override {
        LogRemoveCallback(CaptureLog);
        // The painter goes before the window system it draws through. Destroying the last painter
        // also empties the shared font cache, which the font test expects to find empty.
        PainterDestroy(painter);
        UserShutdown();
    }

    // The buffer's pixel as ARGB with alpha 255 (the raster keeps 0 in the fourth byte).
    // Read past the painter's origin and clip.
    u32 At(int x, int y) {
        HDC dc = painter->GetDC();
        POINT origin;
        // GetPixel takes logical coordinates, so the origin is subtracted to reach a buffer pixel.
        // With the origin at (2, 3), buffer pixel (6, 7) is asked for as (4, 4).
        GetViewportOrgEx(dc, &origin);
        // GetClipRgn copies into a region that must already exist, and it returns 1 only when a
        // clip is set.
        HRGN clip = CreateRectRgn(0, 0, 0, 0);
        bool clipped = GetClipRgn(dc, clip) == 1;
        // The clip is lifted for the read, because GetPixel gives no colour for a point outside
        // it.
        SelectClipRgn(dc, nullptr);
        COLORREF c = GetPixel(dc, x - origin.x, y - origin.y);
        // Restored only if there was a clip. Selecting the still empty region would otherwise
        // block all later drawing.
        if (clipped)
            SelectClipRgn(dc, clip);
        DeleteObject(clip);
        return 0xFF000000 | PainterColorRef(c);  // the swap is its own inverse
    }
    // Reads all pixels row by row, so that comparing two snapshots also catches stray pixels far
    // from the shape.
    std::vector<u32> Buffer() {
        std::vector<u32> all;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                all.push_back(At(x, y));
        return all;
    }
    // Reads the top-left w x h pixels in rows, so pixel (x, y) is at index y * w + x.
    std::vector<u32> Grid(int w, int h) {
        std::vector<u32> all;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                all.push_back(At(x, y));
        return all;
    }

    HWND window = nullptr;
    IPainter* painter = nullptr;
};

}  // namespace

TEST_F(PainterTest, RectanglesFramesAndBevels) {
    // Right and bottom edges are exclusive, so this rectangle is a single pixel, and its frame is
    // that same pixel.
    Rect2i one = {0, 0, 1, 1};
    painter->FillRect(&one, 0xFFFF0000);
    EXPECT_EQ(Grid(2, 2), (std::vector<u32>{0xFFFF0000, BLACK, BLACK, BLACK}));
    painter->FrameRect(&one, 0xFF00FF00);
    EXPECT_EQ(Grid(2, 2), (std::vector<u32>{0xFF00FF00, BLACK, BLACK, BLACK}));

    // 4 x 4 bevels: the second stroke owns the top-right and bottom-left corners.
    Rect2i four = {0, 0, 4, 4};
    // Short names let the expected 4 x 4 grids be read as rows of four.
    const u32 L = LIGHT, D = DARK, B = BASE;
    painter->BevelRect(&four, BASE, true, true);
    EXPECT_EQ(Grid(4, 4), (std::vector<u32>{L, L, L, D, L, B, B, D, L, B, B, D, D, D, D, D}));
    // Light and dark edges trade places here. The interior reads BASE in both grids, and the first
    // call had already left it so.
    painter->BevelRect(&four, BASE, false, false);
    EXPECT_EQ(Grid(4, 4), (std::vector<u32>{D, D, D, L, D, B, B, L, D, B, B, L, L, L, L, L}));
    // x = 4 is the exclusive right edge, which the bevel must not touch.
    EXPECT_EQ(At(4, 0), BLACK);
}

TEST_F(PainterTest, LinesIncludeBothEndsAndXorTwiceRestores) {
    struct Case {
        Coord2i from, to;
    };
    // The cases run along both axes and both diagonals, mostly in both directions, and end with a
    // line that is one point.
    const Case cases[] = {{{2, 3}, {9, 3}}, {{9, 3}, {2, 3}}, {{4, 1}, {4, 8}}, {{4, 8}, {4, 1}},
                          {{1, 1}, {7, 7}}, {{7, 1}, {1, 7}}, {{5, 5}, {5, 5}}};
    for (const Case& c : cases) {
        Rect2i all = {0, 0, 32, 24};
        painter->FillRect(&all, BLACK);
        painter->Line(&c.from, &c.to, 0xFFFFFFFF);
        // A line advances one pixel per step on its longer axis, so it lights steps + 1 pixels.
        // From (2, 3) to (9, 3) that is 7 steps and 8 pixels, and the single point gives 0 steps
        // and 1 pixel.
        int steps = std::max(std::abs(c.to.x - c.from.x), std::abs(c.to.y - c.from.y));
        int lit = 0;
        for (u32 p : Buffer())
            lit += p == 0xFFFFFFFF;
        EXPECT_EQ(lit, steps + 1) << c.from.x << "," << c.from.y;
        EXPECT_EQ(At(c.from.x, c.from.y), 0xFFFFFFFFu);
        EXPECT_EQ(At(c.to.x, c.to.y), 0xFFFFFFFFu);
    }
    Rect2i all = {0, 0, 32, 24};
    painter->FillRect(&all, BASE);
    std::vector<u32> before = Buffer();
    Coord2i from = {30, 1}, to = {2, 20};
    painter->XorLine(&from, &to);
    // XOR inverts the three colour bytes, 335478 to CCAB87, and At supplies the alpha.
    EXPECT_EQ(At(2, 20), 0xFF000000 | (~BASE & 0xFFFFFF));
    painter->XorLine(&from, &to);
    EXPECT_EQ(Buffer(), before);
    // The edge of the int range does not overflow the end pixel.
    Coord2i edge = {INT_MAX, 0};
    // There is no pixel to compare, as the point is far outside the buffer. The call just has to
    // return.
    painter->Line(&edge, &edge, 0xFFFFFFFF);
}

// XorRect inverts exactly the pixels FillRect fills: none when an end comes before its start.
TEST_F(PainterTest, XorRectCoversWhatFillRectFills) {
    // One proper rectangle, three with one or both axes reversed, one of zero width, and one
    // single pixel.
    const Rect2i cases[] = {{2, 3, 6, 5}, {6, 3, 2, 5}, {2, 5, 6, 3}, {6, 5, 2, 3}, {4, 3, 4, 5}, {0, 0, 1, 1}};
    const Rect2i all = {0, 0, 32, 24};
    for (const Rect2i& r : cases) {
        painter->FillRect(&all, BLACK);
        painter->FillRect(&r, 0xFFFFFFFF);
        const std::vector<u32> filled = Buffer();
        // Starting again from black matters: inverted black is white, so the XOR result can be
        // compared directly with the white fill.
        painter->FillRect(&all, BLACK);
        painter->XorRect(&r);
        EXPECT_EQ(Buffer(), filled) << r.x0 << "," << r.y0 << " - " << r.x1 << "," << r.y1;
    }
}

TEST_F(PainterTest, WindowXorRectTwiceRestoresTheWindow) {
    UserSurface surface;
    // The surface gives access to the window's live pixels, so the drawing below shows in it
    // without another fetch.
    ASSERT_TRUE(UserWindowSurface(window, &surface));
    for (int i = 0; i < surface.width * surface.height; ++i)
        surface.pixels[size_t(i)] = 0x00336699;
    // Copies the whole window, frame included, so a stroke outside the client area would also be
    // found.
    std::vector<u32> before(surface.pixels.get(), surface.pixels.get() + surface.width * surface.height);
    Coord2i offset = {3, 2};
    painter->PushOrigin();
    painter->OffsetOrigin(&offset);
    // With the origin moved by (3, 2), the corner (1, 1) falls on client pixel (4, 3), the first
    // one checked.
    Rect2i r = {1, 1, 12, 9};
    painter->WindowXorRect(&r);
    // The dotted outline starts on its first pixel, at the origin inside the client area.
    auto at = [&](int x, int y) { return surface.pixels[size_t(surface.client.top + y) * size_t(surface.width) +
                                                        size_t(surface.client.left + x)]; };
    EXPECT_EQ(at(4, 3), 0x00336699u ^ 0xFFFFFF);
    // The neighbour stays unchanged because the outline is dotted.
    EXPECT_EQ(at(5, 3), 0x00336699u);
    painter->WindowXorRect(&r);
    Coord2i a = {0, 0}, b = {20, 7};
    painter->WindowXorLine(&a, &b);
    painter->WindowXorLine(&a, &b);
    painter->PopOrigin();
    EXPECT_EQ(std::vector<u32>(surface.pixels.get(), surface.pixels.get() + surface.width * surface.height), before);
}

TEST_F(PainterTest, EllipseFillsOnlyWithAlpha) {
    // The box is centred on (11, 9), so that pixel shows the fill, and (2, 9) is the leftmost
    // pixel of the outline.
    Rect2i box = {2, 2, 20, 16};
    painter->Ellipse(&box, 0xFFFFFFFF, 0x00FF0000);
    EXPECT_EQ(At(11, 9), BLACK) << "alpha 0: outline only";
    EXPECT_EQ(At(2, 9), 0xFFFFFFFFu);
    // An alpha of 1 is enough to turn the fill on, and the colour is then drawn at full strength,
    // not blended.
    painter->Ellipse(&box, 0xFFFFFFFF, 0x01FF0000);
    EXPECT_EQ(At(11, 9), 0xFFFF0000u);
}

TEST_F(PainterTest, ClipStackRestoresTheExactRegion) {
    // Returns whether a clip is set, followed by its bounding box. The box is in device
    // coordinates, so the expected numbers include the origin's offset.
    auto clip = [&]() {
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        RECT box = {};
        int has = GetClipRgn(painter->GetDC(), region);
        GetRgnBox(region, &box);
        DeleteObject(region);
        return std::vector<int>{has, box.left, box.top, box.right, box.bottom};
    };
    // Pushed before any clipping, so that the last pop has the state without a clip to return to.
    painter->PushClip();
    Coord2i offset = {2, 3};
    painter->PushOrigin();
    painter->OffsetOrigin(&offset);
    Rect2i outer = {0, 0, 10, 10};
    painter->ClipRect(&outer);
    EXPECT_EQ(clip(), (std::vector<int>{1, 2, 3, 12, 13}));
    painter->PushClip();
    Rect2i inner = {5, 5, 30, 30};
    painter->ClipRect(&inner);
    // The inner rectangle becomes (7, 8)-(32, 33) and is cut to the current clip, so clipping can
    // only shrink the area.
    EXPECT_EQ(clip(), (std::vector<int>{1, 7, 8, 12, 13}));
    // Larger than the buffer on each side, so the clip alone decides which pixels turn blue.
    Rect2i all = {-50, -50, 50, 50};
    painter->FillRect(&all, 0xFF0000FF);
    EXPECT_EQ(At(6, 7), BLACK);
    EXPECT_EQ(At(7, 8), 0xFF0000FFu);
    painter->PopClip();
    EXPECT_EQ(clip(), (std::vector<int>{1, 2, 3, 12, 13}));
    painter->PopClip();
    EXPECT_EQ(clip()[0], 0) << "no clip region before the first push";
    painter->PopOrigin();
}

TEST_F(PainterTest, FontCacheFoldsCaseAndCutsLongFaces) {
    // The counts below are totals for a cache shared between painters, so they hold only from an
    // empty start.
    ASSERT_EQ(PainterFontCount(), 0u);
    painter->SelectFont(u"Verdana", 10, 0);
    painter->SelectFont(u"verdana", 10, 0);
    painter->SelectFont(u"VERDANA", 10, 0);
    EXPECT_EQ(PainterFontCount(), 1u);
    painter->SelectFont(u"Verdana", 11, 0);
    // Size and style belong to the cache key, so the new size and the bold face each add an entry.
    painter->SelectFont(u"Verdana", 10, FONT_BOLD);
    EXPECT_EQ(PainterFontCount(), 3u);
    // The names differ only after the 63rd character. Both are cut there and share one entry,
    // which takes the count from 3 to 4.
    std::u16string face63(63, u'a'), face70 = face63 + u"bbbbbbb";
    painter->SelectFont(face70.c_str(), 10, 0);
    painter->SelectFont(face63.c_str(), 10, 0);
    EXPECT_EQ(PainterFontCount(), 4u);
    EXPECT_GT(painter->GetTextWidth(u"Wide text"), painter->GetTextWidth(u"W"));
    EXPECT_GT(painter->GetTextHeight(u"W"), 0);
    // A second painter shares the cache; the last one gone empties it.
    IPainter* second = PainterCreate(window, 0);
    // Another painter and another spelling still find the existing Verdana entry, so the count
    // stays at 4.
    second->SelectFont(u"vErDaNa", 10, 0);
    EXPECT_EQ(PainterFontCount(), 4u);
    PainterDestroy(second);
    // The first painter is still alive, so the cache must survive the second one's end.
    EXPECT_EQ(PainterFontCount(), 4u);
}

TEST_F(PainterTest, OriginsStackAndAnUnbalancedPopAsserts) {
    Coord2i d = {5, 6};
    painter->PushOrigin();
    painter->OffsetOrigin(&d);
    painter->PushOrigin();
    // ResetOrigin affects just the pushed level: the red pixel lands on (1, 1), and after the pop
    // the same call lands on (1 + 5, 1 + 6).
    painter->ResetOrigin();
    painter->SetPixel(1, 1, 0xFFFF0000);
    painter->PopOrigin();
    painter->SetPixel(1, 1, 0xFF00FF00);
    painter->PopOrigin();
    EXPECT_EQ(At(1, 1), 0xFFFF0000u);
    EXPECT_EQ(At(6, 7), 0xFF00FF00u);
    // The extra pop runs in a child process, because it ends the process with code 1. The stack
    // keeps a base entry that may not be popped, hence the condition Count > 1. The backslashes
    // make the parentheses literal in the pattern.
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            painter->PopOrigin();
        },
        testing::ExitedWithCode(1), "report m_stack.Count\\(\\) > 1");
}

TEST_F(PainterTest, VisibilityFollowsThePendingUpdate) {
    // Far outside the window, so visibility here comes from the missing update and not from the
    // position.
    Rect2i far = {1000, 1000, 1001, 1001};
    EXPECT_TRUE(painter->IsRectVisible(&far)) << "nothing pending: everything is visible";
    RECT update = {10, 10, 20, 20};
    InvalidateRect(window, &update, false);
    struct Case {
        Rect2i rect;
        bool visible;
    };
    // Edges are exclusive on both sides of the test: a rectangle ending at 10 only touches the
    // update area, while one ending at 11 shares pixel (10, 10) with it. Likewise x = 20 is
    // already outside.
    const Case cases[] = {{{0, 0, 10, 10}, false}, {{0, 0, 11, 11}, true}, {{19, 19, 30, 30}, true},
                          {{20, 0, 30, 30}, false}, {{1000, 1000, 1001, 1001}, false}};
    for (const Case& c : cases)
        EXPECT_EQ(painter->IsRectVisible(&c.rect), c.visible) << c.rect.x0 << "," << c.rect.y0;
    Coord2i d = {10, 10};
    painter->PushOrigin();
    painter->OffsetOrigin(&d);
    // With the origin at (10, 10) this covers the update's first pixel. Without the offset it
    // would be outside.
    Rect2i moved = {0, 0, 1, 1};
    EXPECT_TRUE(painter->IsRectVisible(&moved));
    painter->PopOrigin();
    ValidateRect(window, nullptr);
}

TEST_F(PainterTest, BitmapsCarryTheirPixelsAndRefuseHugeSizes) {
    // Rows of three pixels from the top down, so the second row starts with 0xFFAABBCC.
    const u32 pixels[] = {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC, 0xFFDDEEFF, 0xFF010203};
    Coord2u size = {3, 2};
    HBITMAP bitmap = PainterCreateBitmap(pixels, &size);
    ASSERT_NE(bitmap, nullptr);
    // The target is narrower than the bitmap, and the third column is cut off, not squeezed in.
    Rect2i at = {4, 5, 6, 7};  // the top-left 2 x 2
    painter->BlitBitmap(&at, bitmap);
    // Grid(8, 8) holds pixel (x, y) at y * 8 + x, so this is (4, 5), the target's first pixel.
    EXPECT_EQ(Grid(8, 8)[5 * 8 + 4], 0xFF112233u);
    EXPECT_EQ(Grid(8, 8)[5 * 8 + 5], 0xFF445566u);
    EXPECT_EQ(Grid(8, 8)[6 * 8 + 4], 0xFFAABBCCu);
    EXPECT_EQ(Grid(8, 8)[6 * 8 + 6], BLACK);
    PainterDeleteBitmap(bitmap);
    // Deleting a null bitmap is allowed and, as the next check shows, logs no error.
    PainterDeleteBitmap(nullptr);

    EXPECT_TRUE(s_errors.empty());
    // A side over 16384, or over 256 MiB (16384 x 4096 is exactly that).
    for (Coord2u huge : {Coord2u{16385, 1}, Coord2u{1, 16385}, Coord2u{16384, 4097}, Coord2u{0xFFFFFFFF, 0xFFFFFFFF}})
        EXPECT_EQ(PainterCreateBitmap(nullptr, &huge), nullptr);
    // One error for each refused size. For the last one the product of the sides would wrap to 1
    // in 32 bits, so it must not pass as a tiny bitmap.
    EXPECT_EQ(s_errors.size(), 4u);
    Coord2u fits = {16384, 1};
    // A null pixel pointer is accepted and creates a bitmap, here with a side exactly at the
    // limit.
    HBITMAP wide = PainterCreateBitmap(nullptr, &fits);
    EXPECT_NE(wide, nullptr);
    PainterDeleteBitmap(wide);
}

TEST_F(PainterTest, WithoutASurfaceNothingIsDrawn) {
    // A window of size 0 x 0 leaves the painter without a device context.
    HWND empty = CreateWindow(u"PainterTest", u"empty", 0, 0, 0, 0, 0);
    IPainter* none = PainterCreate(empty, 1);
    Rect2i r = {0, 0, 10, 10};
    // Each of these calls has to return quietly without a context, and text measures as 0 wide.
    none->FillRect(&r, 0xFFFFFFFF);
    none->SelectFont(u"Verdana", 10, 0);
    Coord2i at = {0, 0};
    none->Text(u"x", &at, 0xFFFFFFFF);
    none->PushClip();
    none->ClipRect(&r);
    none->PopClip();
    none->PresentPaint();
    EXPECT_EQ(none->GetDC(), nullptr);
    EXPECT_EQ(none->GetTextWidth(u"x"), 0);
    PainterDestroy(none);
}

TEST_F(PainterTest, FramePainterDrawsOnTheWholeWindow) {
    // The second argument 0 makes a painter for the whole window, whose (0, 0) is the window's
    // corner and not the client area's.
    IPainter* frame = PainterCreate(window, 0);
    Rect2i corner = {0, 0, 2, 1};
    frame->FillRect(&corner, 0xFF00FF00);
    UserSurface surface;
    ASSERT_TRUE(UserWindowSurface(window, &surface));
    EXPECT_EQ(surface.pixels[0], 0x0000FF00u) << "the frame's own pixels, outside the client area";
    EXPECT_EQ(surface.pixels[1], 0x0000FF00u);
    // After a resize ResetDC takes the new surface.
    MoveWindow(window, 0, 0, 60, 70, true);
    frame->ResetDC();
    frame->FillRect(&corner, 0xFF0000FF);
    // Fetched again because the resize replaced the surface, and the new width confirms it.
    ASSERT_TRUE(UserWindowSurface(window, &surface));
    EXPECT_EQ(surface.width, 60);
    EXPECT_EQ(surface.pixels[0], 0x000000FFu);
    PainterDestroy(frame);

    // PresentNow copies the memory surface to the window's top-left corner at once.
    Rect2i one = {0, 0, 1, 1};
    painter->FillRect(&one, 0xFFFF0000);
    // The fill went to memory alone until here. The window's first pixel was still the frame
    // painter's blue, so red proves the copy.
    painter->PresentNow();
    ASSERT_TRUE(UserWindowSurface(window, &surface));
    EXPECT_EQ(surface.pixels[0], 0x00FF0000u);
}
