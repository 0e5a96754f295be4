// Text layout: the pen, measuring, rendering a line into bands and images, and the
// public measure and render calls. The font is made here from hand-drawn glyphs, so
// every position below is worked out by hand from the pen rules.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/TestMain/TestErrorLog.h"
#include "Engine/Gr/Fnt/FntColor.h"
#include "Engine/Gr/Fnt/tools/FntEncode.h"
#include "Engine/Gr/GrFont.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

// Cell 8 x 8 (zones of two rows), levels 0 / 255: threshold 127, spacing 1, space 2.
constexpr u32 LINE_HEIGHT = 8;

struct TestGlyph {
    wchar ch;
    u32 top;
    std::vector<const char*> rows;  // '#' full coverage, '.' none
};

const TestGlyph GLYPHS[] = {
    // Zone ink (left, width) per zone 0 - 3: (0, 7) (3, 1) (3, 1) (3, 1).
    {'T', 1, {"#######", "...#...", "...#...", "...#...", "...#...", "...#..."}},
    // No ink in zone 0; (1, 4) (0, 6) (1, 4).
    {'o', 3, {".####.", "#....#", "#....#", ".####."}},
    // No ink in zones 0 and 1; (0, 3) (1, 2).
    {'a', 4, {".##", "#.#", ".##"}},
    // Not letters: unprofiled, as wide as their bitmaps.
    {'_', 7, {"####"}},
    {'1', 1, {"##", "##", "##", "##", "##", "##"}},
};

const TestGlyph& Glyph(wchar ch) {
    for (const TestGlyph& glyph : GLYPHS)
        if (glyph.ch == ch)
            return glyph;
    ADD_FAILURE() << "no test glyph " << char(ch);
    return GLYPHS[0];
}

// The coverage of a line: glyphs stamped at their pen positions, one column right of
// the text (a band's column 0 is one pixel left of the text).
struct Stamp {
    wchar ch;
    u32 x;
};
using Coverage = std::vector<std::vector<u8>>;

Coverage StampLine(u32 width, u32 height, const std::vector<Stamp>& stamps) {
    Coverage rows(height, std::vector<u8>(width, 0));
    for (const Stamp& stamp : stamps) {
        const TestGlyph& glyph = Glyph(stamp.ch);
        for (u32 y = 0; y < glyph.rows.size(); ++y)
            for (u32 x = 0; glyph.rows[y][x]; ++x)
                if (glyph.rows[y][x] == '#')
                    rows[glyph.top + y][stamp.x + 1 + x] = 255;
    }
    return rows;
}

class GrFontLayoutTest : public testing::Test {
protected:
    void SetUp() override {
        GrFontStartup();
        s_errors.clear();
        LogAddCallback(CaptureLog);
        m_font = GrFontCreate(0, {8, LINE_HEIGHT});
        m_fontPtr = IGrFontFromHandle(m_font);
        for (const TestGlyph& glyph : GLYPHS) {
            std::vector<u8> pixels;
            for (const char* row : glyph.rows)
                for (const char* at = row; *at; ++at)
                    pixels.push_back(*at == '#' ? 255 : 0);
            TFArray<u8> record;
            u32 width = static_cast<u32>(strlen(glyph.rows[0]));
            FontEncodeRecord(glyph.top, width, static_cast<u32>(glyph.rows.size()), pixels.data(), &record);
            GrFontAddRangeData(0, glyph.ch, record.Count(), record.Ptr());
        }
    }
    void TearDown() override {
        LogRemoveCallback(CaptureLog);
        HandleClose(m_font);
    }

    // The coverage an image of GR_FORMAT_A_8 in white shows: the ramp's entries for 0
    // and 255 mapped back.
    Coverage ImageCoverage(ImgBits image, Coord2u dims) {
        const u32 white = 0xFFFFFFFF;
        const u8* levels = m_fontPtr->m_params.m_coverageLevels;
        const u32* ramp = FntColorGetRamp(GR_FORMAT_A_8, &white, levels, levels + 2);
        u8 none = static_cast<u8>(ramp[0]), full = static_cast<u8>(ramp[255]);
        EXPECT_NE(none, full);
        Coverage rows(dims.y, std::vector<u8>(dims.x, 0));
        const u8* pixels = static_cast<const u8*>(image[0]);
        for (u32 y = 0; y < dims.y; ++y)
            for (u32 x = 0; x < dims.x; ++x) {
                u8 value = pixels[y * dims.x + x];
                EXPECT_TRUE(value == none || value == full) << x << ", " << y;
                rows[y][x] = value == full ? 255 : 0;
            }
        return rows;
    }

    HGrFont m_font = nullptr;
    CIGrFont* m_fontPtr = nullptr;
};

}  // namespace

TEST_F(GrFontLayoutTest, LinesRenderTheirGlyphsAtThePenPositions) {
    struct Case {
        const char16_t* text;
        u32 flags;
        u32 width;  // measured
        u32 count;
        std::vector<Stamp> stamps;
        std::vector<u32> fullRows;                 // decoration rows across the image
        std::vector<std::pair<u32, u32>> underline;  // (first, last) column in the last cell row
    } cases[] = {
        {u"", 0, 0, 0, {}, {}, {}},
        {u"a", 0, 4, 1, {{'a', 0}}, {}, {}},
        // o kerns under the bar of T: x = max(edge - left) + spacing = 5 + 1.
        {u"To", 0, 13, 2, {{'T', 0}, {'o', 6}}, {}, {}},
        {u"T\to", 0, 13, 3, {{'T', 0}, {'o', 6}}, {}, {}},
        {u"aa", 0, 9, 2, {{'a', 0}, {'a', 5}}, {}, {}},
        {u"aa", GR_FONT_TEXT_BOLD, 12, 2, {{'a', 0}, {'a', 7}}, {}, {}},
        {u"1", GR_FONT_TEXT_BOLD, 3, 1, {{'1', 0}}, {}, {}},
        // A digit after a letter: no spacing, after the letter's ink in every zone.
        {u"a1", 0, 6, 2, {{'a', 0}, {'1', 4}}, {}, {}},
        // A letter after a digit: by its profile, forced, no spacing.
        {u"1a", 0, 6, 2, {{'1', 0}, {'a', 2}}, {}, {}},
        // A blank of the space width after the rightmost edge.
        {u"a a", 0, 10, 3, {{'a', 0}, {'a', 6}}, {}, {}},
        {u"_a", GR_FONT_TEXT_MNEMONIC, 4, 2, {{'a', 0}}, {}, {{1, 3}}},
        {u"__", GR_FONT_TEXT_MNEMONIC, 4, 2, {{'_', 0}}, {}, {}},
        {u"_a", GR_FONT_TEXT_MNEMONIC | GR_FONT_TEXT_UNDERLINE, 4, 2, {{'a', 0}}, {7}, {}},
        {u"a", GR_FONT_TEXT_UNDERLINE, 4, 1, {{'a', 0}}, {7}, {}},
        {u"a", GR_FONT_TEXT_STRIKE, 4, 1, {{'a', 0}}, {4}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)) + " flags " +
                     std::to_string(c.flags));
        u32 count = 99;
        Coord2u size = m_fontPtr->MeasureText(c.text, nullptr, ~0u, c.flags, &count);
        EXPECT_EQ(size.x, c.width);
        EXPECT_EQ(size.y, LINE_HEIGHT);
        EXPECT_EQ(count, c.count);

        const u32 white = 0xFFFFFFFF;
        Coord2u dims;
        ImgBits image = GrFontRenderImage(m_font, c.text, -1, &white, c.flags, GR_FORMAT_A_8, &dims);
        ASSERT_NE(image, nullptr);
        u32 width = c.width + 2 < 4 ? 4 : c.width + 2;
        EXPECT_EQ(dims.x, width);
        EXPECT_EQ(dims.y, LINE_HEIGHT + 1);
        Coverage expected = StampLine(width, LINE_HEIGHT + 1, c.stamps);
        for (u32 row : c.fullRows)
            expected[row].assign(width, 255);
        for (auto [first, last] : c.underline)
            for (u32 x = first; x <= last; ++x)
                expected[LINE_HEIGHT - 1][x] = 255;
        EXPECT_EQ(ImageCoverage(image, dims), expected);
        ImgMemFree(image);
    }
    // One-byte pixels have no bold converter: the two bold lines fall back to the plain
    // one (bold still spaces the layout), each with its Error line.
    EXPECT_EQ(s_errors.size(), 2u);
}

TEST_F(GrFontLayoutTest, KernedLettersStayWithinAThirdOfTheirInkOfTheInkBefore) {
    m_fontPtr->UpdateMetrics();
    const GrFontProfile& t = m_fontPtr->FindGlyph('T')->profile;
    const GrFontProfile& o = m_fontPtr->FindGlyph('o')->profile;
    u32 spacing = m_fontPtr->m_params.m_spacing;
    for (u32 start : {0u, 5u, 1000u}) {
        CFontPen pen;
        pen.Reset(start);
        u32 tx = pen.Place(t, 0, 1);
        pen.Advance(t, spacing);
        u32 ox = pen.Place(o, spacing, 0);
        // Closer than the bitmap of T (7 wide) ...
        EXPECT_LT(ox, tx + 7) << start;
        // ... yet no more than 6 / 3 columns left of T's ink edge in any zone.
        for (u32 z = 0; z < 4; ++z)
            EXPECT_GE(i64(ox), i64(tx + t.left[z] + t.width[z]) - 6 / 3) << start << " zone " << z;
    }
}

TEST_F(GrFontLayoutTest, AWidthLimitStopsBeforeTheCharacterThatCrossesIt) {
    struct Case {
        const char16_t* text;
        u32 limit, width, count;
    } cases[] = {
        {u"To", 13, 13, 2}, {u"To", 12, 8, 1}, {u"To", 8, 8, 1}, {u"To", 7, 0, 0},
        {u"T\to", 12, 8, 2},  // the tab fits with T
        {u"a a", 5, 4, 1},   // the space ends at 6
    };
    for (const Case& c : cases) {
        u32 count = 99;
        Coord2u size = m_fontPtr->MeasureText(c.text, nullptr, c.limit, 0, &count);
        EXPECT_EQ(size.x, c.width) << c.limit;
        EXPECT_EQ(count, c.count) << c.limit;
    }
    // The end pointer bounds the text as well as its zero.
    const char16_t* text = u"Toaa";
    EXPECT_EQ(m_fontPtr->MeasureText(text, text + 2, ~0u, 0, nullptr).x, 13u);
}

TEST_F(GrFontLayoutTest, AFontWithoutRangesMeasuresBlanks) {
    HGrFont empty = GrFontCreate(0, {8, LINE_HEIGHT});
    u32 count = 0;
    Coord2u size = IGrFontFromHandle(empty)->MeasureText(u"a b", nullptr, ~0u, 0, &count);
    EXPECT_EQ(size.x, 3 * 2u);
    EXPECT_EQ(size.y, LINE_HEIGHT);
    EXPECT_EQ(count, 3u);
    HandleClose(empty);
}

TEST_F(GrFontLayoutTest, PagedWindowsTogetherMatchTheWholeLine) {
    // About 300 pixels: two windows of a 256-wide paged band. Prefixes shift the line a
    // pixel at a time, so glyphs straddle the shared column.
    for (int shift = 0; shift < 12; ++shift) {
        std::u16string text = shift & 1 ? u"a" : u"";
        text.append(shift / 2, u'1');
        for (int i = 0; i < 14; ++i)
            text += u"To_a1 ";
        SCOPED_TRACE(shift);
        Coord2u size = m_fontPtr->MeasureText(text.c_str(), nullptr, ~0u, GR_FONT_TEXT_MNEMONIC, nullptr);
        ASSERT_GT(size.x, 256u);
        FontRect clip = {0, 0, i32(size.x), i32(size.y)};

        CFontBand whole;
        whole.InitPlain(clip);
        GrFontLineState state;
        state.Reset(text.c_str(), 0);
        Coord2u wholeDims;
        ASSERT_EQ(
            m_fontPtr->RenderLine(whole, 0, &wholeDims, nullptr, &state, GR_FONT_TEXT_MNEMONIC, nullptr, nullptr), 1u);

        CFontBand paged;
        paged.InitPaged(clip);
        state.Reset(text.c_str(), 0);
        u32 minRow = 256, maxRow = 0, windows = 0;
        Coord2u dims;
        for (u32 index = 0;
             m_fontPtr->RenderLine(paged, index, &dims, nullptr, &state, GR_FONT_TEXT_MNEMONIC, &minRow, &maxRow);
             ++index, ++windows) {
            FontBandWindow window;
            ASSERT_TRUE(paged.Window(index, &window));
            EXPECT_EQ(dims.x, window.dims.x);
            // The last cell row is left out: each window underlines its own first
            // marked glyph.
            for (u32 y = 0; y + 1 < LINE_HEIGHT; ++y)
                for (u32 c = 0; c < dims.x; ++c) {
                    i32 x = window.left + i32(c);
                    u8 want = c < u32(window.right - window.left) ? whole.Level(0)[y * wholeDims.x + x + 1] : 0;
                    ASSERT_EQ(paged.Level(0)[y * dims.x + c], want)
                        << "window " << index << " column " << c << " row " << y;
                }
        }
        EXPECT_EQ(windows, 2u);
        EXPECT_EQ(minRow, 0u);
        EXPECT_EQ(maxRow, LINE_HEIGHT);
    }
}

TEST_F(GrFontLayoutTest, MeasureTextInWorldUnits) {
    // Line height 8: maximum pixels = 8 x width / height + 0.5; "To" is 13 pixels.
    struct Case {
        int length;
        float width, height;
        u32 count;
        float measured;
    } cases[] = {
        {-1, 26.0f, 16.0f, 2, 26.0f},   // 13.5 -> 13
        {-1, 25.0f, 16.0f, 2, 26.0f},   // 13.0
        {-1, 24.9f, 16.0f, 1, 16.0f},   // 12.95 -> 12: T alone, 8 pixels
        {-1, 0.0f, 4.0f, 0, 0.0f},
        {-1, INFINITY, 8.0f, 2, 13.0f},
        {-1, 4294967296.0f, 8.0f, 2, 13.0f},  // past 32 bits: no limit
        {1, 100.0f, 8.0f, 1, 8.0f},
    };
    for (const Case& c : cases) {
        u32 chars = 99;
        float width = -1;
        GrFontMeasureText(m_font, u"To", c.length, c.width, c.height, 0, &chars, &width);
        EXPECT_EQ(chars, c.count) << c.width;
        EXPECT_FLOAT_EQ(width, c.measured) << c.width;
    }
    u32 chars = 0;
    GrFontMeasureText(m_font, u"To", -1, 100.0f, 8.0f, 0, &chars, nullptr);
    EXPECT_EQ(chars, 2u);
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(GrFontLayoutTest, BadInputIsRefusedWithItsCheckAndGivesNothing) {
    struct Measure {
        HGrFont font;
        const char16_t* text;
        float width, height;
        const char16_t* refusal;
    } measures[] = {
        {nullptr, u"To", 10, 8, u"fontPtr"},      {m_font, nullptr, 10, 8, u"text"},
        {m_font, u"To", 10, 0, u"height > 0"},    {m_font, u"To", 10, -8, u"height > 0"},
        {m_font, u"To", 10, NAN, u"height > 0"},  {m_font, u"To", 10, INFINITY, u"height > 0"},
        {m_font, u"To", -1, 8, u"width >= 0"},    {m_font, u"To", NAN, 8, u"width >= 0"},
    };
    for (const Measure& m : measures) {
        s_errors.clear();
        u32 chars = 99;
        float width = 99;
        GrFontMeasureText(m.font, m.text, -1, m.width, m.height, 0, &chars, &width);
        EXPECT_EQ(chars, 0u) << m.width << " " << m.height;
        EXPECT_EQ(width, 0.0f) << m.width << " " << m.height;
        ASSERT_EQ(s_errors.size(), 1u) << m.width << " " << m.height;
        EXPECT_EQ(s_errors[0], u"GrFontMeasureText: " + std::u16string(m.refusal));
    }
    s_errors.clear();
    GrFontMeasureText(m_font, u"To", -1, 10, 8, 0, nullptr, nullptr);
    ASSERT_EQ(s_errors.size(), 1u);
    EXPECT_EQ(s_errors[0], u"GrFontMeasureText: chars || width");

    // 9000 spaces of 2 pixels are wider than an image may be.
    std::u16string wide(9000, u' ');
    const u32 white = 0xFFFFFFFF;
    struct Render {
        HGrFont font;
        const char16_t* text;
        int length;
        const u32* color;
        int format;
        const char16_t* refusal;  // null: an Error line of the image side
    } renders[] = {
        {nullptr, u"To", -1, &white, GR_FORMAT_A_8, u"GrFontRenderImage: fontPtr"},
        {m_font, nullptr, -1, &white, GR_FORMAT_A_8, u"GrFontRenderImage: text"},
        {m_font, u"To", -2, &white, GR_FORMAT_A_8, u"GrFontRenderImage: textTerm >= text"},
        {m_font, u"To", -1, nullptr, GR_FORMAT_A_8, u"GrFontRenderImage: color"},
        {m_font, u"To", -1, &white, GR_FORMAT_RGB_888, nullptr},
        {m_font, u"To", -1, &white, GR_FORMAT_DXT1, nullptr},
        {m_font, u"To", -1, &white, GR_FORMATS, nullptr},
        {m_font, u"To", -1, &white, -1, nullptr},
        {m_font, wide.c_str(), -1, &white, GR_FORMAT_A_8, nullptr},
    };
    for (const Render& r : renders) {
        s_errors.clear();
        Coord2u dims = {9, 9};
        EXPECT_EQ(GrFontRenderImage(r.font, r.text, r.length, r.color, 0, r.format, &dims), nullptr) << r.format;
        EXPECT_EQ(dims.x, 0u);
        ASSERT_EQ(s_errors.size(), 1u) << r.format;
        if (r.refusal) {
            EXPECT_EQ(s_errors[0], r.refusal);
        }
    }
}

TEST_F(GrFontLayoutTest, ImagesOfEveryConvertiblePixelSize) {
    const u32 white = 0xFFFFFFFF;
    for (int format : {GR_FORMAT_A_8, GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888}) {
        Coord2u dims;
        ImgBits image = GrFontRenderImage(m_font, u"To", -1, &white, 0, format, &dims);
        ASSERT_NE(image, nullptr) << format;
        EXPECT_EQ(dims.x, 15u);
        EXPECT_EQ(dims.y, 9u);
        ImgMemFree(image);
    }
}
