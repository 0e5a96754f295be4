// The raster: lines, polygons, ellipses, fills, ROP2, origins, clip regions and blits.
// Expected pixels come from the stated rules, computed here independently.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "Platform/Gdi/Gdi.h"

using namespace Platform;

namespace {

constexpr uint32_t BACK = 0x00102030;  // 0x00RRGGBB in memory
// COLORREF keeps red in its low byte while a pixel keeps it in bits 16 to 23, so RED is 0x000000FF
// and the same colour reads back as RED_PIXEL.
constexpr COLORREF RED = RGB(255, 0, 0);
constexpr uint32_t RED_PIXEL = 0x00FF0000;

// A memory DC over a top-down bitmap filled with BACK, the DC pen and brush selected.
struct PenCanvas {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap;
    // Points into the DIB section's own memory, so it is valid only until the destructor deletes
    // the bitmap.
    uint32_t* pixels = nullptr;
    int width, height;

    PenCanvas(int w, int h) : width(w), height(h) {
        BITMAPINFO info = {};
        // The negative height puts row 0 first in memory, which At relies on when it computes y *
        // width + x.
        info.bmiHeader = {40, w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        pixels = static_cast<uint32_t*>(bits);
        std::fill(pixels, pixels + w * h, BACK);
        SelectObject(dc, bitmap);
        // Outline and fill get different colours, so a test can tell them apart: the pen leaves
        // RED_PIXEL, the blue brush leaves 0x000000FF.
        SelectObject(dc, GetStockObject(DC_PEN));
        SelectObject(dc, GetStockObject(DC_BRUSH));
        SetDCPenColor(dc, RED);
        SetDCBrushColor(dc, RGB(0, 0, 255));
    }
    ~PenCanvas() {
        // The DC goes before the bitmap, which is still selected into it.
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // No range check: callers keep x and y inside the canvas.
    uint32_t At(int x, int y) const { return pixels[y * width + x]; }
    std::vector<uint32_t> Copy() const { return {pixels, pixels + width * height}; }
    // Positions of the pixels with exactly this value. As a set it compares equal whatever order
    // they were drawn in.
    std::set<std::pair<int, int>> Set(uint32_t pixel) const {
        std::set<std::pair<int, int>> set;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (At(x, y) == pixel)
                    set.insert({x, y});
        return set;
    }
};

void Line(HDC dc, int x0, int y0, int x1, int y1) {
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

}  // namespace

// Draws one line per case on a fresh canvas and compares the whole set of red pixels, so a stray
// pixel fails as surely as a missing one. Swapping the ends changes which end pixel is left out.
TEST(GdiRaster, LinesLeaveOutTheLastPixel) {
    using Pixels = std::set<std::pair<int, int>>;
    struct Case {
        const char* what;
        int x0, y0, x1, y1;
        Pixels expected;
    };
    // The two shallow cases join the same points but differ at x = 2, where the exact y is 0.5:
    // drawn towards (4, 1) it becomes 1, drawn towards (0, 0) it stays 0.
    const Case cases[] = {
        {"right", 1, 2, 5, 2, {{1, 2}, {2, 2}, {3, 2}, {4, 2}}},
        {"left", 5, 2, 1, 2, {{5, 2}, {4, 2}, {3, 2}, {2, 2}}},
        {"down", 3, 0, 3, 3, {{3, 0}, {3, 1}, {3, 2}}},
        {"up", 3, 3, 3, 0, {{3, 3}, {3, 2}, {3, 1}}},
        {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {"anti-diagonal", 4, 0, 1, 3, {{4, 0}, {3, 1}, {2, 2}}},
        {"back up-left", 3, 3, 0, 0, {{3, 3}, {2, 2}, {1, 1}}},
        // Half steps go towards the end point: 4 long, 1 across.
        {"shallow", 0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"shallow back", 4, 1, 0, 0, {{4, 1}, {3, 1}, {2, 0}, {1, 0}}},
        {"steep", 0, 0, 1, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {"one point", 2, 2, 2, 2, {}},
    };
    for (const Case& c : cases) {
        PenCanvas canvas(8, 8);
        Line(canvas.dc, c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(canvas.Set(RED_PIXEL), c.expected) << c.what;
    }
}

TEST(GdiRaster, LinesAreClippedBeforeTheyAreWalked) {
    // The same line drawn on a large canvas and, with extreme ends or a far origin, on a
    // small one: the visible pixels agree.
    struct Case {
        int x0, y0, x1, y1;
    };
    // With the origin at (1000, 1000) all these ends fit the large canvas: -1000 lands on 0 and
    // 1000 on 2000. That line is drawn whole and serves as the reference. The second case is the
    // first reversed, so clipping must also keep the direction in which half steps go.
    const Case cases[] = {{-1000, -477, 1000, 523}, {1000, 523, -1000, -477}, {-300, 700, 40, -1000},
                          {5, -999, 9, 999}};
    for (const Case& c : cases) {
        PenCanvas big(2100, 2100), small(64, 64);
        SetViewportOrgEx(big.dc, 1000, 1000, nullptr);
        Line(big.dc, c.x0, c.y0, c.x1, c.y1);
        Line(small.dc, c.x0, c.y0, c.x1, c.y1);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(small.At(x, y), big.At(x + 1000, y + 1000)) << x << "," << y << " of " << c.x0;
    }
    // Ends at the limits of the int range: only the visible pixels are walked.
    PenCanvas canvas(64, 64);
    // The distance between these ends is 2^32 - 1, more than an int can hold, and far too many
    // steps to walk one by one.
    Line(canvas.dc, INT_MIN, 5, INT_MAX, 5);
    Line(canvas.dc, INT_MIN + 1, INT_MIN + 1, INT_MAX, INT_MAX);
    for (int x = 0; x < 64; ++x) {
        EXPECT_EQ(canvas.At(x, 5), RED_PIXEL);
        EXPECT_EQ(canvas.At(x, x), RED_PIXEL);
    }
    // 64 pixels in row 5 and 64 on the diagonal share (5, 5), which leaves 127.
    EXPECT_EQ(canvas.Set(RED_PIXEL).size(), 127u);
    // INT_MIN + INT_MAX is -1, so the line runs from device column -1 towards 39. Its columns
    // would be visible; only the row keeps it off the bitmap.
    SetViewportOrgEx(canvas.dc, INT_MAX, INT_MAX, nullptr);
    Line(canvas.dc, INT_MIN, INT_MIN, INT_MIN + 40, INT_MIN);  // device row -1: nothing
    EXPECT_EQ(canvas.Set(RED_PIXEL).size(), 127u);
}

// Checks the dot pattern, then that the inverting modes undo themselves, then that a bad mode is
// refused.
TEST(GdiRaster, DottedPensAndMixModes) {
    PenCanvas canvas(8, 4);
    HPEN dotted = CreatePen(PS_DOT, 1, RED);
    HGDIOBJ old = SelectObject(canvas.dc, dotted);
    // Seven pixels are walked, 0 to 6, and the even steps are drawn. Had the pattern carried on,
    // the second line would start on step 7, a gap; it starts with a dot at 6, so the pattern
    // begins anew with each line.
    Line(canvas.dc, 0, 0, 7, 0);
    Line(canvas.dc, 6, 1, 0, 1);
    EXPECT_EQ(canvas.Set(RED_PIXEL), (std::set<std::pair<int, int>>{{0, 0}, {2, 0}, {4, 0}, {6, 0}, {6, 1}, {4, 1},
                                                                    {2, 1}}));
    // The dotted pen has to leave the DC before it can be deleted.
    SelectObject(canvas.dc, old);
    EXPECT_TRUE(DeleteObject(dotted));

    // The starting image already holds red dots, so restoring it means bringing back more than a
    // plain background.
    std::vector<uint32_t> before = canvas.Copy();
    for (int mode : {R2_XORPEN, R2_NOT}) {
        // SetROP2 returns the previous mode, and 0 only when it fails.
        EXPECT_NE(SetROP2(canvas.dc, mode), 0);
        Line(canvas.dc, 0, 3, 8, 0);
        EXPECT_NE(canvas.Copy(), before);
        Line(canvas.dc, 0, 3, 8, 0);
        EXPECT_EQ(canvas.Copy(), before) << "twice restores, mode " << mode;
    }
    SetROP2(canvas.dc, R2_XORPEN);
    Line(canvas.dc, 0, 2, 1, 2);
    // A one-pixel line from (0, 2) to (1, 2): 0x00102030 ^ 0x00FF0000 is 0x00EF2030.
    EXPECT_EQ(canvas.At(0, 2), (BACK ^ RED_PIXEL));
    EXPECT_EQ(SetROP2(canvas.dc, 99), 0);
    // The refused mode leaves the earlier one in place.
    EXPECT_EQ(GetROP2(canvas.dc), R2_XORPEN);
}

// Recomputes the inside of each polygon in floating point, by counting edge crossings for every
// pixel centre, and compares that with the fill.
TEST(GdiRaster, PolygonsFillPixelCentresByEvenOddRule) {
    struct Case {
        const char* what;
        std::vector<POINT> points;
    };
    // The two-point case has one edge out and the same edge back, so crossings come in pairs and
    // nothing is filled, though the call succeeds.
    const Case cases[] = {
        {"triangle", {{2, 1}, {29, 9}, {7, 27}}},
        {"star", {{16, 1}, {25, 30}, {1, 11}, {31, 11}, {7, 30}}},  // crosses itself; centre outside
        {"degenerate line", {{1, 1}, {20, 20}}},
        {"far outside", {{-100000, -5}, {100000, 5}, {INT_MIN + 5, 40}}},
    };
    for (const Case& c : cases) {
        PenCanvas canvas(32, 32);
        // Without a pen only the fill is left; an outline would cover pixels whose centres lie
        // outside.
        SelectObject(canvas.dc, GetStockObject(NULL_PEN));
        ASSERT_TRUE(Polygon(canvas.dc, c.points.data(), int(c.points.size())));
        size_t n = c.points.size();
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                // Crossings of the ray from the pixel centre to the right.
                double px = x + 0.5, py = y + 0.5;
                // For the triangle at pixel (10, 10) the centre is (10.5, 10.5). The edge from
                // (29, 9) to (7, 27) meets that row at about 27.2, to the right, and the edge from
                // (7, 27) to (2, 1) at about 3.8, to the left. One crossing is odd, so the pixel
                // is filled.
                int crossings = 0;
                for (size_t i = 0; i < n; ++i) {
                    // Doubles, because differences with ends such as INT_MIN + 5 would overflow an
                    // int.
                    double xa = c.points[i].x, ya = c.points[i].y;
                    double xb = c.points[(i + 1) % n].x, yb = c.points[(i + 1) % n].y;
                    // An edge counts only if its ends lie on different sides of the row's centre
                    // line. Horizontal edges drop out here, so the division never sees yb equal to
                    // ya.
                    if ((ya < py) != (yb < py) && xa + (py - ya) * (xb - xa) / (yb - ya) > px)
                        ++crossings;
                }
                uint32_t expected = crossings % 2 ? 0x000000FF : BACK;
                ASSERT_EQ(canvas.At(x, y), expected) << c.what << " at " << x << "," << y;
            }
    }
    // A single point is refused, while the two-point case above is accepted.
    PenCanvas canvas(4, 4);
    POINT one = {1, 1};
    EXPECT_FALSE(Polygon(canvas.dc, &one, 1));
}

TEST(GdiRaster, PolygonOutlineGoesOverTheFill) {
    PenCanvas canvas(16, 16);
    // The side from (2, 10) back to (2, 2) is not listed; the polygon closes itself. The outline
    // reaches row and column 10, one past the last centres the fill can cover.
    POINT square[] = {{2, 2}, {10, 2}, {10, 10}, {2, 10}};
    Polygon(canvas.dc, square, 4);
    for (int i = 2; i <= 10; ++i) {
        EXPECT_EQ(canvas.At(i, 2), RED_PIXEL);
        EXPECT_EQ(canvas.At(i, 10), RED_PIXEL);
        EXPECT_EQ(canvas.At(2, i), RED_PIXEL);
        EXPECT_EQ(canvas.At(10, i), RED_PIXEL);
    }
    EXPECT_EQ(canvas.At(5, 5), 0x000000FFu);
    EXPECT_EQ(canvas.At(11, 5), BACK);
}

// Checks properties rather than exact pixels: containment, symmetry, contact with all four sides
// and an outline without gaps.
TEST(GdiRaster, EllipsesStayInTheirBoxAndTouchEachSide) {
    struct Case {
        int x0, y0, x1, y1;
    };
    const Case cases[] = {{0, 0, 1, 1}, {2, 3, 9, 8}, {1, 1, 21, 13}, {4, 2, 5, 30}, {30, 1, 3, 18}, {0, 0, 32, 32}};
    for (const Case& c : cases) {
        PenCanvas canvas(32, 32);
        ASSERT_TRUE(Ellipse(canvas.dc, c.x0, c.y0, c.x1, c.y1));
        // The right and bottom edges are exclusive and the corners may come in either order: x
        // from 30 to 3 gives columns 3 to 29.
        int left = std::min(c.x0, c.x1), right = std::max(c.x0, c.x1) - 1;
        int top = std::min(c.y0, c.y1), bottom = std::max(c.y0, c.y1) - 1;
        bool sides[4] = {};
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                uint32_t p = canvas.At(x, y);
                if (p == BACK)
                    continue;
                // This also guards the next two lookups: the mirror image of a pixel inside the
                // box is inside it too, hence on the canvas.
                ASSERT_TRUE(x >= left && x <= right && y >= top && y <= bottom) << x << "," << y;
                // In a box with columns 2 to 8, column 3 mirrors to 2 + 8 - 3 = 7.
                ASSERT_EQ(p, canvas.At(left + right - x, y)) << "mirrored left-right at " << x << "," << y;
                ASSERT_EQ(p, canvas.At(x, top + bottom - y)) << "mirrored top-bottom at " << x << "," << y;
                sides[0] |= x == left;
                sides[1] |= x == right;
                sides[2] |= y == top;
                sides[3] |= y == bottom;
            }
        EXPECT_TRUE(sides[0] && sides[1] && sides[2] && sides[3]) << c.x0 << "," << c.y0;
        // The outline's left half is 8-connected from each row to the next.
        for (int y = top; y < bottom; ++y) {
            // Set when some red pixel in this row has a red one below it, straight or diagonally.
            // The left half is enough, as symmetry was checked above.
            bool touch = false;
            for (int x = left; x <= (left + right) / 2; ++x)
                for (int d = -1; d <= 1 && canvas.At(x, y) == RED_PIXEL; ++d)
                    touch |= x + d >= 0 && canvas.At(x + d, y + 1) == RED_PIXEL;
            EXPECT_TRUE(touch) << "rows " << y << " and " << y + 1 << " of " << c.x0 << "," << c.y0;
        }
    }
    // The fill lies strictly inside the outline; a hollow brush leaves it alone.
    PenCanvas canvas(32, 32);
    Ellipse(canvas.dc, 2, 2, 30, 20);
    EXPECT_EQ(canvas.At(16, 11), 0x000000FFu);
    EXPECT_EQ(canvas.At(2, 11), RED_PIXEL);
    EXPECT_EQ(canvas.At(29, 11), RED_PIXEL);
    PenCanvas hollow(32, 32);
    SelectObject(hollow.dc, GetStockObject(NULL_BRUSH));
    Ellipse(hollow.dc, 2, 2, 30, 20);
    EXPECT_EQ(hollow.At(16, 11), BACK);
    // The same outline with and without a fill shows that the fill overwrites none of it.
    EXPECT_EQ(canvas.Set(RED_PIXEL), hollow.Set(RED_PIXEL));
}

// Arc takes a box and two ray end points seen from the centre of the box, here about (15, 10).
TEST(GdiRaster, ArcsDrawTheOutlineBetweenTheirRays) {
    PenCanvas full(32, 32), whole(32, 32), half(32, 32);
    SelectObject(full.dc, GetStockObject(NULL_BRUSH));
    Ellipse(full.dc, 0, 0, 31, 21);
    // Two equal rays leave no gap, so the whole outline is drawn. An arc has no fill, which is why
    // the reference ellipse uses the null brush.
    Arc(whole.dc, 0, 0, 31, 21, 0, 0, 0, 0);
    EXPECT_EQ(whole.Copy(), full.Copy());
    // Counterclockwise from the right to the left ray: the upper half.
    Arc(half.dc, 0, 0, 31, 21, 40, 10, -10, 10);
    for (auto [x, y] : half.Set(RED_PIXEL))
        EXPECT_LE(y, 10);
    // The top pixel is present and the bottom one absent, so the arc took the upper way round and
    // is not merely empty.
    EXPECT_TRUE(half.Set(RED_PIXEL).count({15, 0}));
    EXPECT_FALSE(half.Set(RED_PIXEL).count({15, 20}));
}

TEST(GdiRaster, FillsPatternsAndInversion) {
    PenCanvas canvas(6, 6);
    RECT one = {0, 0, 1, 1};
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    EXPECT_TRUE(FillRect(canvas.dc, &one, brush));
    EXPECT_EQ(canvas.Set(0x00010203), (std::set<std::pair<int, int>>{{0, 0}}));
    // This mode stays set for the rest of the test, so the later PatBlt calls show that they
    // ignore it as well.
    SetROP2(canvas.dc, R2_NOT);  // FillRect ignores the mix
    RECT inverted = {3, 3, 1, 1};  // empty: nothing
    FillRect(canvas.dc, &inverted, brush);
    EXPECT_EQ(canvas.Set(0x00010203).size(), 1u);
    // FillRect was only handed the brush and left it unselected, so it can be deleted while the DC
    // lives.
    EXPECT_TRUE(DeleteObject(brush));

    std::vector<uint32_t> before = canvas.Copy();
    RECT r = {1, 1, 4, 5};
    InvertRect(canvas.dc, &r);
    // ~0x00102030 without its top byte is 0x00EFDFCF: the unused byte stays zero. Column 4, the
    // rectangle's right edge, is excluded.
    EXPECT_EQ(canvas.At(1, 1), (~BACK & 0xFFFFFF));
    EXPECT_EQ(canvas.At(4, 1), BACK);
    InvertRect(canvas.dc, &r);
    EXPECT_EQ(canvas.Copy(), before);
    // A negative extent reaches left and up from the point.
    PatBlt(canvas.dc, 6, 6, -2, -1, WHITENESS);
    EXPECT_EQ(canvas.Set(0x00FFFFFF), (std::set<std::pair<int, int>>{{4, 5}, {5, 5}}));
    PatBlt(canvas.dc, 0, 0, 6, 6, PATCOPY);
    EXPECT_EQ(canvas.Set(0x000000FF).size(), 36u);
    // SRCCOPY needs a source, and PatBlt has none.
    EXPECT_FALSE(PatBlt(canvas.dc, 0, 0, 1, 1, SRCCOPY));
}

// Follows one clip through its life with the origin at (4, 5): set, saved, narrowed, restored,
// emptied and removed.
TEST(GdiRaster, OriginsAndClipRegions) {
    PenCanvas canvas(16, 16);
    SetViewportOrgEx(canvas.dc, 4, 5, nullptr);
    EXPECT_NE(SetPixel(canvas.dc, 0, 0, RED), CLR_INVALID);
    EXPECT_EQ(canvas.At(4, 5), RED_PIXEL);
    EXPECT_EQ(GetPixel(canvas.dc, 0, 0), RED);

    // Clips are in device coordinates; IntersectClipRect takes logical ones.
    EXPECT_EQ(IntersectClipRect(canvas.dc, 0, 0, 6, 6), SIMPLEREGION);
    // GetClipRgn writes into a region that already exists, so an empty one is made first.
    HRGN saved = CreateRectRgn(0, 0, 0, 0);
    ASSERT_EQ(GetClipRgn(canvas.dc, saved), 1);
    RECT box;
    EXPECT_EQ(GetRgnBox(saved, &box), SIMPLEREGION);
    EXPECT_EQ(std::vector<int>({box.left, box.top, box.right, box.bottom}), std::vector<int>({4, 5, 10, 11}));
    // Logical (2, 2) to (20, 20) is device (6, 7) to (24, 25). Its overlap with the clip (4, 5) to
    // (10, 11) is (6, 7) to (10, 11), 4 x 4, hence the 16 green pixels.
    EXPECT_EQ(IntersectClipRect(canvas.dc, 2, 2, 20, 20), SIMPLEREGION);
    RECT all = {-100, -100, 100, 100};
    SetDCBrushColor(canvas.dc, RGB(0, 255, 0));
    FillRect(canvas.dc, &all, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    auto green = canvas.Set(0x0000FF00);
    EXPECT_EQ(green.size(), 16u);
    EXPECT_TRUE(green.count({6, 7}) && green.count({9, 10}));
    // Logical (0, 0) is device (4, 5), inside the first clip but outside the narrowed one, so both
    // calls fail.
    EXPECT_EQ(SetPixel(canvas.dc, 0, 0, RED), CLR_INVALID);
    EXPECT_EQ(GetPixel(canvas.dc, 0, 0), CLR_INVALID);

    // Restoring the saved region gives exactly the clip before; null removes clipping.
    EXPECT_EQ(SelectClipRgn(canvas.dc, saved), SIMPLEREGION);
    HRGN now = CreateRectRgn(0, 0, 0, 0);
    GetClipRgn(canvas.dc, now);
    GetRgnBox(now, &box);
    EXPECT_EQ(std::vector<int>({box.left, box.top, box.right, box.bottom}), std::vector<int>({4, 5, 10, 11}));
    // An empty clip is still a clip and blocks all drawing. Only selecting null removes it, after
    // which GetClipRgn returns 0.
    EXPECT_EQ(IntersectClipRect(canvas.dc, 50, 50, 60, 60), NULLREGION);
    SelectClipRgn(canvas.dc, nullptr);
    EXPECT_EQ(GetClipRgn(canvas.dc, now), 0);
    SetViewportOrgEx(canvas.dc, 0, 0, nullptr);
    EXPECT_EQ(SetPixel(canvas.dc, 15, 15, RED), RED);
    EXPECT_TRUE(DeleteObject(saved));
    EXPECT_TRUE(DeleteObject(now));
    // A deleted region is an error, -1, distinct from the 0 for a DC without a clip.
    EXPECT_EQ(GetClipRgn(canvas.dc, now), -1);
}

TEST(GdiRaster, BitBltCopiesTheOverlapOfBothSurfaces) {
    PenCanvas source(8, 8), target(8, 8);
    // Each pixel holds its own index, y * 8 + x, so a copied value tells where it came from.
    for (int i = 0; i < 64; ++i)
        source.pixels[i] = uint32_t(i);
    SetViewportOrgEx(source.dc, 1, 0, nullptr);
    // From logical (-3, 2) of the source (device (-2, 2)) to (5, 6) of the target.
    EXPECT_TRUE(BitBlt(target.dc, 5, 6, 6, 6, source.dc, -3, 2, SRCCOPY));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // The target start is taken off and the source's device start, (-2, 2), added. Only
            // column 7 has a source pixel: rows 6 and 7 receive 2 * 8 + 0 = 16 and 3 * 8 + 0 = 24.
            // The remaining pixels keep BACK.
            int sx = x - 5 - 2, sy = y - 6 + 2;
            bool copied = x >= 5 && y >= 6 && sx >= 0;
            EXPECT_EQ(target.At(x, y), copied ? uint32_t(sy * 8 + sx) : BACK) << x << "," << y;
        }
    // Within one bitmap, an overlapping move keeps its source intact.
    SetViewportOrgEx(source.dc, 0, 0, nullptr);
    BitBlt(source.dc, 1, 1, 7, 7, source.dc, 0, 0, SRCCOPY);
    // (7, 7) must hold the old (6, 6), which is 54. A plain forward copy would read pixels it had
    // already overwritten and carry the 0 from the corner all the way down the diagonal.
    EXPECT_EQ(source.At(7, 7), 6u * 8 + 6);
    EXPECT_EQ(source.At(1, 1), 0u);
    EXPECT_FALSE(BitBlt(target.dc, 0, 0, 1, 1, source.dc, 0, 0, PATCOPY));

    EXPECT_EQ(CreateCompatibleBitmap(nullptr, 0, 5), nullptr);
    // 65536 x 65536 is 2^32 pixels, a product that wraps to 0 in 32 bits, so the size has to be
    // checked without that wrap.
    EXPECT_EQ(CreateCompatibleBitmap(nullptr, 65536, 65536), nullptr);
    HBITMAP made = CreateCompatibleBitmap(nullptr, 3, 2);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(DeleteObject(made));
}

TEST(GdiRaster, TextFollowsTheOriginAndTheClip) {
    HFONT font = CreateFontW(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, u"Verdana");
    ASSERT_NE(font, nullptr);
    {
        // These live in an inner block so that their DCs, which have the font selected, are
        // destroyed before the font is deleted.
        PenCanvas direct(48, 24), moved(48, 24), clipped(48, 24);
        for (PenCanvas* c : {&direct, &moved, &clipped}) {
            SelectObject(c->dc, font);
            SetTextColor(c->dc, RED);
        }
        TextOutW(direct.dc, 10, 5, u"Wig", 3);
        SetViewportOrgEx(moved.dc, 10, 5, nullptr);
        TextOutW(moved.dc, 0, 0, u"Wig", 3);
        EXPECT_EQ(moved.Copy(), direct.Copy());
        // The clip keeps columns 14 to 19 over the full height. The text still starts at 10, so
        // the visible strip must match the unclipped drawing and not begin anew at the clip's
        // edge.
        IntersectClipRect(clipped.dc, 14, 0, 20, 24);
        TextOutW(clipped.dc, 10, 5, u"Wig", 3);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 48; ++x)
                EXPECT_EQ(clipped.At(x, y), x >= 14 && x < 20 ? direct.At(x, y) : BACK) << x << "," << y;
    }
    EXPECT_TRUE(DeleteObject(font)) << "the canvases' DCs are gone";
}
