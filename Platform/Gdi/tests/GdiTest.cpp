// The GDI stand-in: objects and DCs, DIB sections, MulDiv, and text with the Debian fonts
// the set-up script installs (Liberation for "Courier New", DejaVu for "Verdana").
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "Platform/Gdi/GdiInternal.h"

using namespace Platform;

namespace {

// Exercises GDI objects, DC state, DIB sections and text by drawing into memory bitmaps and
// reading the pixels back. The text tests mostly share one path: MakeFont creates a font, Draw
// puts red text on blue into a Canvas prefilled with this value, and Measure or a pixel loop
// judges the result. Other tests look through a font handle at its realised face to see which file
// was chosen and whether it is shared. Objects have to be deselected before they are deleted, so
// the order of the clean-up calls matters throughout.
constexpr uint32_t SENTINEL = 0x00123456;
// A face file with no bold or oblique style of its own in fonts-dejavu-core.
constexpr const char* DEJAVU_SERIF_REGULAR = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

BITMAPINFO Header(int32_t width, int32_t height) {
    BITMAPINFO info = {};
    // The sign of height picks the row order: positive is bottom-up, negative top-down. At 32 bits
    // a row is exactly width pixels with no padding, which lets the tests index the bits as a
    // plain array.
    info.bmiHeader = {40, width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    return info;
}

HFONT MakeFont(const char16_t* face, int height, int weight = FW_NORMAL, bool italic = false,
               uint32_t quality = ANTIALIASED_QUALITY) {
    // A negative height asks for the em size in pixels rather than the cell height, so -13 gives a
    // 13-pixel em in a taller cell. The caller owns the font and deletes it once no DC holds it.
    return CreateFontW(height, 0, 0, 0, weight, italic, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, quality, VARIABLE_PITCH, face);
}

// A memory DC drawing into a top-down DIB prefilled with SENTINEL.
struct Canvas {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = nullptr;
    HGDIOBJ oldBitmap = nullptr;
    uint32_t* pixels = nullptr;
    int width, height;

    Canvas(int w, int h) : width(w), height(h) {
        // The height is negated to make the bitmap top-down, so that row 0 comes first in memory
        // and At can use y * width + x directly.
        BITMAPINFO info = Header(w, -h);
        void* bits = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        pixels = static_cast<uint32_t*>(bits);
        oldBitmap = SelectObject(dc, bitmap);
        std::fill(pixels, pixels + w * h, SENTINEL);
    }
    ~Canvas() {
        // The bitmap has to leave the DC first, because DeleteObject refuses an object that is
        // still selected. Any font must likewise be out of the DC, or deleted after the canvas is
        // gone.
        SelectObject(dc, oldBitmap);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // There is no bounds check, so callers keep x and y inside the canvas.
    uint32_t At(int x, int y) const { return pixels[y * width + x]; }
};

// Draws text with a font in red on blue at (x, y) and answers its measured box.
SIZE Draw(Canvas& canvas, HFONT font, const char16_t* text, int x = 2, int y = 1) {
    HGDIOBJ old = SelectObject(canvas.dc, font);
    // RGB() keeps red in the low byte, while a 32-bit DIB pixel keeps it in bits 16 to 23. Pure
    // red text therefore reads back as 0x00FF0000 and the blue background as 0x000000FF.
    SetTextColor(canvas.dc, RGB(255, 0, 0));
    SetBkColor(canvas.dc, RGB(0, 0, 255));
    SIZE size = {};
    // The count is in UTF-16 units, not characters: a surrogate pair counts as two.
    int count = int(std::char_traits<char16_t>::length(text));
    EXPECT_TRUE(GetTextExtentPoint32W(canvas.dc, text, count, &size));
    EXPECT_TRUE(TextOutW(canvas.dc, x, y, text, count));
    // Putting the old font back lets the caller delete its font while the canvas still lives.
    SelectObject(canvas.dc, old);
    return size;
}

// Ink: how far each pixel moved from blue towards red (the red byte), summed.
struct Ink {
    // The X sums are weighted by red, so topX / topMass is the mean x of the ink in the upper half
    // and bottomX / bottomMass that of the lower half. Without ink in a half its mass is 0 and the
    // quotient means nothing.
    double total = 0, topX = 0, topMass = 0, bottomX = 0, bottomMass = 0;
};
Ink Measure(const Canvas& canvas, int x0, int y0, SIZE box) {
    Ink ink;
    for (int y = y0; y < y0 + box.cy; ++y)
        for (int x = 0; x < canvas.width; ++x) {
            uint32_t p = canvas.At(x, y);
            // Pixels the text never touched would add a false red of 0x12 each. The test is
            // unambiguous because a blend of red and blue has no green, while SENTINEL has 0x34.
            if (p == SENTINEL)
                continue;
            double red = p >> 16 & 0xFF;
            ink.total += red;
            // An odd height gives its middle row to the bottom half: a box 15 high splits into 7
            // and 8 rows.
            bool top = y < y0 + box.cy / 2;
            (top ? ink.topX : ink.bottomX) += red * x;
            (top ? ink.topMass : ink.bottomMass) += red;
        }
    return ink;
}

}  // namespace

TEST(Gdi, MulDivRoundsHalvesAwayFromZero) {
    struct Case {
        int number, numerator, denominator, expected;
    };
    // 10 * 96 / 72 is 13.33 and gives 13, 11 gives 14.67 and so 15, and 3 / -2 is -1.5 and gives
    // -2. A zero denominator or a result beyond int answers -1, which a valid division can also
    // give. INT_MAX * INT_MAX / INT_MAX needs a product wider than 32 bits.
    const Case cases[] = {
        {10, 96, 72, 13},   {11, 96, 72, 15},   {12, 96, 72, 16},  {-10, 96, 72, -13}, {-11, 96, 72, -15},
        {11, -96, 72, -15}, {11, 96, -72, -15}, {-11, -96, -72, -15}, {1, 1, 2, 1},    {-1, 1, 2, -1},
        {3, 1, -2, -2},     {1, 1, 3, 0},       {2, 1, 3, 1},      {5, 1, 0, -1},      {INT_MAX, 2, 1, -1},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},   {INT_MIN, 1, 1, INT_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
}

TEST(Gdi, DibSectionsAreZeroedAndRefuseOtherLayouts) {
    BITMAPINFO info = Header(3, -2);
    // A value that is neither null nor a real address shows whether the call wrote the pointer at
    // all.
    void* bits = reinterpret_cast<void*>(1);
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(bits, nullptr);
    const uint32_t* pixels = static_cast<const uint32_t*>(bits);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(pixels[i], 0u);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(bitmap)) << "a deleted handle is no longer an object";

    struct Bad {
        const char* what;
        void (*change)(BITMAPINFOHEADER&);
        unsigned usage;
    };
    // Each row breaks one thing in an otherwise valid 16 by 16 header. The size row is 32768 *
    // 16384 * 4 = 2^31 bytes, one more than an int can hold, and INT_MIN is the height whose sign
    // cannot be flipped in an int.
    const Bad bad[] = {
        {"24 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 24; }, DIB_RGB_COLORS},
        {"bit fields", [](BITMAPINFOHEADER& h) { h.biCompression = 3; }, DIB_RGB_COLORS},
        {"zero width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }, DIB_RGB_COLORS},
        {"negative width", [](BITMAPINFOHEADER& h) { h.biWidth = -4; }, DIB_RGB_COLORS},
        {"zero height", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }, DIB_RGB_COLORS},
        {"two planes", [](BITMAPINFOHEADER& h) { h.biPlanes = 2; }, DIB_RGB_COLORS},
        {"short header", [](BITMAPINFOHEADER& h) { h.biSize = 12; }, DIB_RGB_COLORS},
        {"2^31 bytes", [](BITMAPINFOHEADER& h) { h.biWidth = 32768, h.biHeight = -16384; }, DIB_RGB_COLORS},
        {"most negative height", [](BITMAPINFOHEADER& h) { h.biHeight = INT_MIN; }, DIB_RGB_COLORS},
        {"palette usage", [](BITMAPINFOHEADER&) {}, 1},
    };
    for (const Bad& b : bad) {
        BITMAPINFO changed = Header(16, -16);
        b.change(changed.bmiHeader);
        // Set again for each row, since the previous refusal has left bits null and would hide a
        // call that forgets to clear it.
        bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateDIBSection(nullptr, &changed, b.usage, &bits, nullptr, 0), nullptr) << b.what;
        EXPECT_EQ(bits, nullptr) << b.what;
    }
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
}

TEST(Gdi, SelectionReplacesAndRestoresAndGuardsDeletion) {
    HDC dc = CreateCompatibleDC(nullptr);
    HDC other = CreateCompatibleDC(dc);
    ASSERT_NE(dc, nullptr);
    BITMAPINFO info = Header(4, 4);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    HFONT font = MakeFont(u"Courier New", -13);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(font, nullptr);

    // A new DC already holds stock objects. Their handles are kept because selecting them back is
    // how bitmap and font are released further down.
    HGDIOBJ stockBitmap = SelectObject(dc, bitmap);
    HGDIOBJ stockFont = SelectObject(dc, font);
    ASSERT_NE(stockBitmap, nullptr);
    ASSERT_NE(stockFont, nullptr);
    EXPECT_EQ(SelectObject(other, bitmap), nullptr) << "a bitmap draws for one DC at a time";
    EXPECT_NE(SelectObject(other, font), nullptr) << "a font may serve many DCs";
    EXPECT_EQ(SelectObject(dc, bitmap), bitmap) << "selecting again answers the same object";
    EXPECT_FALSE(DeleteObject(bitmap)) << "still selected";
    EXPECT_FALSE(DeleteObject(font));

    EXPECT_EQ(SelectObject(dc, stockBitmap), bitmap);
    EXPECT_EQ(SelectObject(dc, stockFont), font);
    EXPECT_TRUE(DeleteObject(bitmap));
    // The refusal must leave the font intact: it is still selected in other, and only
    // DeleteDC(other) frees it for the deletion that then succeeds.
    EXPECT_FALSE(DeleteObject(font)) << "the other DC holds it";
    EXPECT_TRUE(DeleteDC(other)) << "deleting a DC deselects its objects";
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_TRUE(DeleteObject(stockFont)) << "stock objects ignore deletion";

    // Handles that are not objects, or of the wrong kind.
    int notAnObject = 0;
    // The address of a local int was never handed out as a handle, so the call has to answer null
    // instead of treating that memory as an object.
    EXPECT_EQ(SelectObject(dc, &notAnObject), nullptr);
    EXPECT_EQ(SelectObject(dc, dc), nullptr);
    EXPECT_EQ(SelectObject(dc, bitmap), nullptr) << "deleted";
    EXPECT_FALSE(DeleteObject(dc));
    // stockFont is still a live object here, as deleting it had no effect, so what is refused is
    // its kind and not a stale handle.
    EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(stockFont)));
    EXPECT_EQ(SetTextColor(reinterpret_cast<HDC>(&notAnObject), 0), CLR_INVALID);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(DeleteDC(dc));
}

TEST(Gdi, StateSettersAnswerThePreviousValueAndRefuseOthers) {
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SetMapMode(dc, MM_TEXT), MM_TEXT);
    EXPECT_EQ(SetMapMode(dc, 2), 0) << "only text units";
    EXPECT_EQ(SetTextColor(dc, 0x00ABCDEF), RGB(0, 0, 0));
    EXPECT_EQ(SetTextColor(dc, 0), 0x00ABCDEFu);
    EXPECT_EQ(SetBkColor(dc, 0x00010203), RGB(255, 255, 255));
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    EXPECT_EQ(SetBkMode(dc, 3), 0);
    // The answer is TRANSPARENT, not 3, which shows that the refused call before it left the mode
    // alone.
    EXPECT_EQ(SetBkMode(dc, OPAQUE), TRANSPARENT);
    EXPECT_EQ(SetTextAlign(dc, TA_LEFT | TA_TOP), 0u);
    // Failure is GDI_ERROR here and not 0, because 0 is itself a valid alignment, TA_LEFT |
    // TA_TOP, as the line above shows.
    EXPECT_EQ(SetTextAlign(dc, 24), GDI_ERROR) << "baseline alignment is not made here";
    DeleteDC(dc);
}

TEST(Gdi, FaceTableAndFontconfigChooseTheFile) {
    struct Case {
        const char16_t* face;
        int weight;
        bool italic;
        const char* family;
        bool bold, oblique;  // the file's own style
    };
    // The three spellings of Courier New must reach the same family, so face names compare without
    // regard to case. The last two columns are the style flags of the file itself, not the style
    // that was asked for.
    const Case cases[] = {
        {u"Courier New", FW_NORMAL, false, "Liberation Mono", false, false},
        {u"COURIER NEW", FW_BOLD, false, "Liberation Mono", true, false},
        {u"courier new", FW_BOLD, true, "Liberation Mono", true, true},
        {u"Verdana", FW_NORMAL, false, "DejaVu Sans", false, false},
        {u"Verdana", FW_BOLD, false, "DejaVu Sans", true, false},
        {u"Liberation Serif", FW_NORMAL, false, "Liberation Serif", false, false},
    };
    for (const Case& c : cases) {
        HFONT font = MakeFont(c.face, -13, c.weight, c.italic);
        ASSERT_NE(font, nullptr);
        EXPECT_STREQ(font->real->face->family_name, c.family);
        EXPECT_EQ((font->real->face->style_flags & FT_STYLE_FLAG_BOLD) != 0, c.bold) << c.family;
        EXPECT_EQ((font->real->face->style_flags & FT_STYLE_FLAG_ITALIC) != 0, c.oblique) << c.family;
        // Thickening a face that is already bold would embolden it twice.
        EXPECT_EQ(font->real->emboldenX, 0) << "the file has the style";
        DeleteObject(font);
    }
    // Unknown names still give a font (fontconfig's nearest); heights beyond reason do not.
    HFONT fallback = MakeFont(u"No Such Face At All", 12);
    EXPECT_NE(fallback, nullptr);
    DeleteObject(fallback);
    EXPECT_EQ(MakeFont(u"Courier New", -100000), nullptr);
}

TEST(Gdi, ExtentsSumTheAdvancesOverTheSpaceHeight) {
    HDC dc = CreateCompatibleDC(nullptr);
    for (const char16_t* face : {u"Courier New", u"Verdana"}) {
        for (int weight : {FW_NORMAL, FW_BOLD}) {
            HFONT font = MakeFont(face, -13, weight);
            HGDIOBJ old = SelectObject(dc, font);
            SIZE space = {}, whole = {};
            ASSERT_TRUE(GetTextExtentPoint32W(dc, u" ", 1, &space));
            const std::u16string text = u"Hello, World! {gjq}";
            ASSERT_TRUE(GetTextExtentPoint32W(dc, text.data(), int(text.size()), &whole));
            // Measuring each character alone and adding up must equal the whole run, so neither
            // kerning nor rounding over the run may change a width. Code that places a caret by
            // summing widths depends on this.
            int sum = 0;
            for (char16_t c : text) {
                SIZE one = {};
                ASSERT_TRUE(GetTextExtentPoint32W(dc, &c, 1, &one));
                EXPECT_EQ(one.cy, space.cy);
                sum += one.cx;
            }
            EXPECT_EQ(whole.cx, sum);
            EXPECT_EQ(whole.cy, space.cy);
            EXPECT_GE(space.cy, 13) << "the cell holds the em";
            SIZE none = {-1, -1};
            // A null text is accepted when the count is 0, giving width 0, but refused with a
            // count of 2; a negative count is refused even with a valid text.
            EXPECT_TRUE(GetTextExtentPoint32W(dc, nullptr, 0, &none));
            EXPECT_EQ(none.cx, 0);
            EXPECT_FALSE(GetTextExtentPoint32W(dc, text.data(), -1, &none));
            EXPECT_FALSE(GetTextExtentPoint32W(dc, nullptr, 2, &none));
            SelectObject(dc, old);
            DeleteObject(font);
        }
    }
    // Courier New's stand-in: 13 pixels give GDI's cell of 11 + 4 and advances of 8.
    HFONT courier = MakeFont(u"Courier New", -13);
    SelectObject(dc, courier);
    SIZE size = {};
    GetTextExtentPoint32W(dc, u"MiW", 3, &size);
    // Three characters of a fixed-pitch face at 8 pixels each; the narrow i takes as much room as
    // M and W.
    EXPECT_EQ(size.cx, 24);
    EXPECT_EQ(size.cy, 15);
    // A surrogate pair is one character (here one missing-glyph box).
    SIZE pair = {}, missing = {};
    // Both units are passed in one call. Measured unit by unit, the pair would come out as two
    // boxes and twice the width.
    GetTextExtentPoint32W(dc, u"\U0010FFFD", 2, &pair);
    GetTextExtentPoint32W(dc, u"\uFFFF", 1, &missing);
    EXPECT_EQ(pair.cx, missing.cx);
    EXPECT_GT(missing.cx, 0);
    // courier is still selected, so the DC goes first; deleting the font before it would be
    // refused.
    DeleteDC(dc);
    DeleteObject(courier);
}

TEST(Gdi, TextOutFillsTheMeasuredBoxAndBlendsInside) {
    for (uint32_t quality : {ANTIALIASED_QUALITY, NONANTIALIASED_QUALITY}) {
        Canvas canvas(160, 24);
        HFONT font = MakeFont(u"Courier New", -13, FW_NORMAL, false, quality);
        const int x0 = 3, y0 = 2;
        SIZE box = Draw(canvas, font, u"Quick fox 42", x0, y0);
        int strong = 0, between = 0;
        for (int y = 0; y < canvas.height; ++y)
            for (int x = 0; x < canvas.width; ++x) {
                uint32_t p = canvas.At(x, y);
                bool inside = x >= x0 && x < x0 + box.cx && y >= y0 && y < y0 + box.cy;
                if (!inside) {
                    ASSERT_EQ(p, SENTINEL) << "outside the box at " << x << ", " << y;
                    continue;
                }
                uint32_t red = p >> 16 & 0xFF, green = p >> 8 & 0xFF, blue = p & 0xFF;
                ASSERT_EQ(p >> 24, 0u);
                ASSERT_EQ(green, 0u);
                // Coverage moves a pixel along the line from blue to red, so the two bytes always
                // add up to full: a quarter-covered pixel has a red of about 64 and a blue of
                // about 191.
                ASSERT_EQ(red + blue, 255u) << "a blend from blue to red";
                strong += red >= 128;
                // Counts pixels that are neither pure text nor pure background, the only trace
                // that antialiasing leaves. NONANTIALIASED_QUALITY must give none.
                between += red != 0 && red != 255;
            }
        EXPECT_GT(strong, 40);
        if (quality == NONANTIALIASED_QUALITY)
            EXPECT_EQ(between, 0) << "only the two colours";
        else
            EXPECT_GT(between, 20) << "antialiased edges";
        DeleteObject(font);
    }
}

// Characters the chosen face lacks (Chinese and Japanese under the stand-in for Verdana) are
// drawn from a font of the machine that has them, not as the face's missing-glyph box: each
// character leaves ink of its own shape, in the line's height.
TEST(Gdi, CharactersTheFaceLacksComeFromAFontThatHasThem) {
    HFONT font = MakeFont(u"Verdana", -16);
    auto ink = [&](const char16_t* text, SIZE* box) {
        Canvas canvas(40, 30);
        *box = Draw(canvas, font, text);
        // Keeps the red byte of the whole canvas, not just the box, so the vectors have equal
        // length and compare position by position. Untouched pixels contribute 0x12, well below
        // the 128 that counts as strong ink.
        std::vector<uint32_t> shape;
        for (int y = 0; y < canvas.height; ++y)
            for (int x = 0; x < canvas.width; ++x)
                shape.push_back(canvas.At(x, y) >> 16 & 0xFF);
        return shape;
    };
    // Each is a single UTF-16 unit, which is why c[0] can be printed as the code point.
    const char16_t* characters[] = {u"\u6f22", u"\u5b57", u"\u30c6", u"\u3042"};  // Han, Han, katakana, hiragana
    std::vector<std::vector<uint32_t>> shapes;
    for (const char16_t* c : characters) {
        SIZE box = {};
        shapes.push_back(ink(c, &box));
        int strong = 0;
        for (uint32_t red : shapes.back())
            strong += red >= 128;
        EXPECT_GT(strong, 20) << "no ink for U+" << std::hex << unsigned(c[0]);
        EXPECT_GE(box.cx, 10) << "an advance for U+" << std::hex << unsigned(c[0]);
    }
    for (size_t i = 0; i < shapes.size(); ++i)
        for (size_t j = i + 1; j < shapes.size(); ++j)
            EXPECT_NE(shapes[i], shapes[j]) << "characters " << i << " and " << j << " drew the same box";
    DeleteObject(font);
}

TEST(Gdi, TransparentTextKeepsTheBackgroundAndClipsToTheBitmap) {
    Canvas canvas(40, 10);
    HFONT font = MakeFont(u"Verdana", -16);
    SetBkMode(canvas.dc, TRANSPARENT);
    // Starts left of and above the bitmap: only the part inside is drawn.
    Draw(canvas, font, u"MMMMMMMM", -7, -5);
    // The text box reaches past all four edges of the bitmap, so an opaque background would leave
    // no SENTINEL pixel. Finding both kept and changed pixels shows that only glyphs were drawn.
    int kept = 0, inked = 0;
    for (int i = 0; i < canvas.width * canvas.height; ++i) {
        kept += canvas.pixels[i] == SENTINEL;
        inked += canvas.pixels[i] != SENTINEL;
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(inked, 0);

    // Positions at the ends of the int range clip instead of wrapping around into the bitmap.
    std::vector<uint32_t> before(canvas.pixels, canvas.pixels + canvas.width * canvas.height);
    // An opaque box would paint every pixel it covers, so a position that wrapped into the bitmap
    // could not go unnoticed. INT_MAX - 3 plus the width of the text passes the end of the int
    // range.
    SetBkMode(canvas.dc, OPAQUE);
    for (int x : {INT_MAX - 3, INT_MIN})
        for (int y : {INT_MAX - 3, INT_MIN})
            Draw(canvas, font, u"MMMMMMMM", x, y);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), canvas.pixels));
    DeleteObject(font);
}

TEST(Gdi, BottomUpBitmapsStoreTheTopRowLast) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info = Header(8, 40);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HFONT font = MakeFont(u"Courier New", -8);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, font);
    // A space has no ink, so the background colour alone marks the cell in the bitmap.
    SetBkColor(dc, RGB(0, 0, 255));
    SIZE cell = {};
    GetTextExtentPoint32W(dc, u" ", 1, &cell);
    // Keeps the index (39 - cell.cy) * 8 below from going negative.
    ASSERT_LT(cell.cy, 40);
    TextOutW(dc, 0, 0, u" ", 1);  // fills the top cell.cy rows of the first cell.cx columns
    const uint32_t* pixels = static_cast<const uint32_t*>(bits);
    // Row y is stored at index (39 - y) * 8. With a cell 10 high, rows 0 to 9 would land in stored
    // rows 39 down to 30, and stored row 29 would be the first left at zero.
    EXPECT_EQ(pixels[39 * 8], 0x000000FFu) << "the top row is stored last";
    EXPECT_EQ(pixels[(40 - cell.cy) * 8], 0x000000FFu) << "the cell's last row";
    EXPECT_EQ(pixels[(39 - cell.cy) * 8], 0u) << "the first row below the cell";
    EXPECT_EQ(pixels[0], 0u);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(font);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

TEST(Gdi, BoldCarriesMoreInkAndItalicLeans) {
    struct Case {
        const char* what;
        HFONT regular, styled;
        bool italic;
        bool synthesised;
    };
    // The first two pairs use files that have the style; the last two ask one regular file for a
    // style it lacks, so it has to be made by thickening or slanting the outlines.
    const Case cases[] = {
        {"bold file", MakeFont(u"Courier New", -20), MakeFont(u"Courier New", -20, FW_BOLD), false, false},
        {"italic file", MakeFont(u"Courier New", -20), MakeFont(u"Courier New", -20, FW_NORMAL, true), true, false},
        {"synthesised bold", GdiCreateFontFromFile(DEJAVU_SERIF_REGULAR, 0, -20, FW_NORMAL, false, 4),
         GdiCreateFontFromFile(DEJAVU_SERIF_REGULAR, 0, -20, FW_BOLD, false, 4), false, true},
        {"synthesised italic", GdiCreateFontFromFile(DEJAVU_SERIF_REGULAR, 0, -20, FW_NORMAL, false, 4),
         GdiCreateFontFromFile(DEJAVU_SERIF_REGULAR, 0, -20, FW_NORMAL, true, 4), true, true},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.regular, nullptr) << c.what;
        ASSERT_NE(c.styled, nullptr) << c.what;
        EXPECT_EQ(c.styled->real->emboldenX != 0 || c.styled->real->slant, c.synthesised) << c.what;
        Canvas plain(200, 30), styled(200, 30);
        SIZE plainBox = Draw(plain, c.regular, u"IIllHH", 10, 2);
        SIZE styledBox = Draw(styled, c.styled, u"IIllHH", 10, 2);
        Ink a = Measure(plain, 10, 2, plainBox), b = Measure(styled, 10, 2, styledBox);
        // Lean is how far the upper ink sits to the right of the lower ink. Comparing it with the
        // plain text's lean cancels any lopsidedness of the letters themselves.
        double plainLean = a.topX / a.topMass - a.bottomX / a.bottomMass;
        double styledLean = b.topX / b.topMass - b.bottomX / b.bottomMass;
        if (c.italic) {
            EXPECT_GT(styledLean, plainLean + 1.0) << c.what;
        } else {
            EXPECT_GT(b.total, a.total * 1.15) << c.what;
            EXPECT_GE(styledBox.cx, plainBox.cx) << c.what;
        }
        DeleteObject(c.regular);
        DeleteObject(c.styled);
    }
    EXPECT_EQ(GdiCreateFontFromFile("/nonexistent/font.ttf", 0, -13, FW_NORMAL, false, 4), nullptr);
}

TEST(Gdi, MissingCharactersDrawTheFaceBox) {
    Canvas canvas(40, 24);
    HFONT font = MakeFont(u"Courier New", -16);
    SIZE box = Draw(canvas, font, u"\uE123", 2, 1);  // private use: no glyph in the face
    EXPECT_GT(box.cx, 0);
    Ink ink = Measure(canvas, 2, 1, box);
    // The equivalent of more than ten fully red pixels, enough to tell a drawn box from an empty
    // advance.
    EXPECT_GT(ink.total, 255.0 * 10);
    DeleteObject(font);
}

TEST(Gdi, EqualFontsShareOneRealisedFaceThatOutlivesThemForAWhile) {
    HFONT a = MakeFont(u"Courier New", -21);
    HFONT b = MakeFont(u"courier new", -21);
    HFONT other = MakeFont(u"Courier New", -22);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->real, b->real);
    EXPECT_NE(a->real, other->real);
    // A weak pointer does not keep the face alive, so expired() tells whether anything else still
    // holds it after the three fonts are gone.
    std::weak_ptr<GdiRealFont> real = a->real;
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(other);
    ASSERT_FALSE(real.expired()) << "kept for the next request";
    HFONT again = MakeFont(u"Courier New", -21);
    EXPECT_EQ(again->real, real.lock());
    DeleteObject(again);
    // Enough other sizes push it out and close it.
    for (int height = 30; height < 60; ++height)
        DeleteObject(MakeFont(u"Courier New", -height));
    // The loop asked for heights 30 to 59 and never for 21, so the face went unused through 30
    // newer requests and the last strong reference to it was dropped.
    EXPECT_TRUE(real.expired());
}
