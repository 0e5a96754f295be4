// The debug font with the Debian fonts the set-up script installs: the overlay's own
// request (95 characters from 32 of "Courier New" at 10 into 256 x 128), the layout's
// rules checked against heights measured through GDI directly, the texel form, the
// styles, and the refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Windows/GrDebugFont.h"
#include "Platform/Gdi/Gdi.h"

namespace {

std::vector<std::u16string> s_errors;

void CaptureErrors(int severity, const wchar* text) {
    if (severity == LOG_TYPE_ERROR)
        s_errors.push_back(text);
}

std::u16string Printable() {
    std::u16string chars;
    for (char16_t c = 32; c < 127; ++c)
        chars += c;
    return chars;
}

// The line height GDI gives a font of that pixel height, measured without the debug font.
int LineHeight(const char16_t* face, int pixels) {
    using namespace Platform;
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontW(-pixels, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, face);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size = {};
    GetTextExtentPoint32W(dc, u" ", 1, &size);
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    return size.cy;
}

struct Rendered {
    Coord2u dims;
    ImgBits image = nullptr;
    std::vector<float> rects;
    u32 spacing = 0;

    Rendered(const std::u16string& chars, Coord2u d, u32 flags = 0, float scale = 1.0f,
             const char16_t* face = u"Courier New", int points = 10)
        : dims(d), rects(chars.size() * 4, -1.0f) {
        image = GrDebugFontRender(face, points, flags, scale, dims, u32(chars.size()), chars.data(), rects.data(),
                                  &spacing);
    }
    ~Rendered() { GrImageFree(image); }

    u16 Texel(u32 x, u32 y) const { return static_cast<const u16*>(image[0])[y * dims.x + x]; }
    // Rectangle i in pixels: left, top, right, bottom.
    int Px(size_t i, int side) const {
        return int(std::lround(rects[i * 4 + side] * float(side & 1 ? dims.y : dims.x)));
    }
    // Alpha summed over the image, and the horizontal lean of the ink (top half's centre
    // minus bottom half's, averaged over the cells of the first row).
    double Ink() const {
        double total = 0;
        for (u32 i = 0; i < dims.x * dims.y; ++i)
            total += static_cast<const u16*>(image[0])[i] >> 12;
        return total;
    }
    double Lean(size_t cells) const {
        double lean = 0;
        for (size_t i = 0; i < cells; ++i) {
            double sum[2] = {}, mass[2] = {};
            int mid = (Px(i, 1) + Px(i, 3)) / 2;
            for (int y = Px(i, 1); y < Px(i, 3); ++y)
                for (int x = Px(i, 0); x < Px(i, 2); ++x) {
                    double a = Texel(u32(x), u32(y)) >> 12;
                    sum[y >= mid] += a * x;
                    mass[y >= mid] += a;
                }
            lean += sum[0] / mass[0] - sum[1] / mass[1];
        }
        return lean / double(cells);
    }
};

class GrDebugFontTest : public testing::Test {
protected:
    void SetUp() override {
        s_errors.clear();
        LogAddCallback(CaptureErrors);
    }
    void TearDown() override { LogRemoveCallback(CaptureErrors); }
};

}  // namespace

TEST_F(GrDebugFontTest, OverlayCharactersLieInFixedPitchCellsWithEmptyBorders) {
    const std::u16string chars = Printable();
    Rendered r(chars, {256, 128});
    ASSERT_NE(r.image, nullptr);
    EXPECT_TRUE(s_errors.empty());

    // 10 points at 96 dpi are 13 pixels; the space's height sets the rows and the spacing.
    const int lh = LineHeight(u"Courier New", 13);
    EXPECT_EQ(r.spacing, u32(std::ceil(float(lh) * 0.3f)));
    const int s = int(r.spacing);
    EXPECT_EQ(r.rects[0], 0.0f);
    EXPECT_EQ(r.rects[1], 0.0f);
    const int cellWidth = r.Px(0, 2) - r.Px(0, 0);

    for (size_t i = 0; i < chars.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "character " << int(chars[i]));
        int left = r.Px(i, 0), top = r.Px(i, 1), right = r.Px(i, 2), bottom = r.Px(i, 3);
        EXPECT_EQ(right - left, cellWidth) << "fixed pitch";
        EXPECT_EQ(bottom - top, lh);
        EXPECT_LE(r.rects[i * 4 + 2], 1.0f);
        EXPECT_LE(r.rects[i * 4 + 3], 1.0f);
        if (i > 0) {
            int prevRight = r.Px(i - 1, 2), prevTop = r.Px(i - 1, 1);
            bool wrapped = top != prevTop;
            if (wrapped) {
                EXPECT_EQ(top, prevTop + lh + 1);
                EXPECT_EQ(left, 0);
                EXPECT_GT(prevRight + cellWidth, 256) << "wrapped only when the cell would not fit";
            } else {
                EXPECT_EQ(left, prevRight) << "cells follow each other";
            }
        }
        // The borders are empty; the space is empty throughout; others carry ink.
        int ink = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
                u16 t = r.Texel(u32(x), u32(y));
                if (x < left + s || x >= right - s) {
                    ASSERT_EQ(t, 0) << "border at " << x << ", " << y;
                }
                ink += t != 0;
            }
        EXPECT_EQ(ink > 0, chars[i] != u' ');
    }
    // Every texel is white with some alpha, or 0; nothing lies outside the cells' rows.
    const int lastBottom = r.Px(chars.size() - 1, 3);
    for (u32 y = 0; y < r.dims.y; ++y)
        for (u32 x = 0; x < r.dims.x; ++x) {
            u16 t = r.Texel(x, y);
            ASSERT_TRUE(t == 0 || (t & 0x0FFF) == 0x0FFF) << std::hex << t;
            if (int(y) >= lastBottom) {
                ASSERT_EQ(t, 0);
            }
        }
}

TEST_F(GrDebugFontTest, ScaleTruncatesTheDotsPerInchBeforeMulDiv) {
    struct Case {
        float scale;
        int pixels;  // MulDiv(10, trunc(scale * 96), 72)
    };
    // 1.0198 x 96 = 97.9: truncated 97 gives 13.47 -> 13 (97.9 would give 14).
    const Case cases[] = {{1.0f, 13}, {1.0198f, 13}, {1.05f, 14}, {2.0f, 27}, {0.5f, 7}};
    for (const Case& c : cases) {
        Rendered r(u"A", {128, 64}, 0, c.scale);
        ASSERT_NE(r.image, nullptr);
        EXPECT_EQ(r.Px(0, 3) - r.Px(0, 1), LineHeight(u"Courier New", c.pixels)) << c.scale;
    }
}

TEST_F(GrDebugFontTest, BoldAddsInkAndItalicLeans) {
    const std::u16string chars = u"HIHI";  // upright stems without hooks: only a slant leans
    Rendered regular(chars, {256, 64});
    Rendered bold(chars, {256, 64}, GR_DEBUG_FONT_BOLD);
    Rendered italic(chars, {256, 64}, GR_DEBUG_FONT_ITALIC);
    Rendered both(chars, {256, 64}, GR_DEBUG_FONT_BOLD | GR_DEBUG_FONT_ITALIC);
    EXPECT_GT(bold.Ink(), regular.Ink() * 1.15);
    EXPECT_GT(both.Ink(), italic.Ink() * 1.15) << "bold and italic together";
    EXPECT_GT(italic.Lean(chars.size()), regular.Lean(chars.size()) + 0.4);
    EXPECT_GT(both.Lean(chars.size()), regular.Lean(chars.size()) + 0.4);
}

TEST_F(GrDebugFontTest, CharactersBeyondTheImageKeepTheirRectangles) {
    const std::u16string chars = Printable();
    Rendered r(chars, {64, 32});
    ASSERT_NE(r.image, nullptr);
    const float* last = &r.rects[(chars.size() - 1) * 4];
    EXPECT_GT(last[1], 1.0f);
    EXPECT_GT(last[3], last[1]);
    EXPECT_LE(last[2], 1.0f) << "rows still wrap at the width";
    // An empty list is an empty image.
    Rendered none(u"", {16, 16});
    ASSERT_NE(none.image, nullptr);
    EXPECT_GT(none.spacing, 0u);
    EXPECT_EQ(none.Ink(), 0.0);
}

TEST_F(GrDebugFontTest, ImagesThatCannotBeMadeAreNullWithAnErrorLine) {
    const std::u16string chars = u"AB";
    struct Case {
        Coord2u dims;
        const char16_t* says;
    };
    const Case cases[] = {
        {{0, 128}, u"zero image dims"},
        {{256, 0}, u"zero image dims"},
        {{100000, 100000}, u"cannot make a 100000 x 100000 bitmap"},
        {{0x80000000u, 1}, u"cannot make"},
    };
    for (const Case& c : cases) {
        s_errors.clear();
        Rendered r(chars, c.dims);
        EXPECT_EQ(r.image, nullptr);
        ASSERT_EQ(s_errors.size(), 1u);
        EXPECT_NE(s_errors[0].find(c.says), std::u16string::npos);
    }
}

// A machine without fonts: fontconfig reads a configuration that names no font directory.
// Runs in a child process so that fontconfig starts with that configuration.
TEST(GrDebugFontDeathTest, NoFontOnTheMachineIsNullWithAnErrorLine) {
    EXPECT_EXIT(
        {
            char path[] = "/tmp/corvane-nofonts-XXXXXX";
            int fd = mkstemp(path);
            const char config[] = "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
            bool written = fd >= 0 && write(fd, config, sizeof(config) - 1) == ssize_t(sizeof(config) - 1);
            setenv("FONTCONFIG_FILE", path, 1);
            LogAddCallback(CaptureErrors);
            const std::u16string chars = Printable();
            Rendered r(chars, {256, 128});
            unlink(path);
            bool reported =
                s_errors.size() == 1 && s_errors[0].find(u"no font for \"Courier New\"") != std::u16string::npos;
            std::_Exit(written && !r.image && reported ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
