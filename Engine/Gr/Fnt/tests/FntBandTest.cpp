// Coverage bands: sizing, windows, glyph drawing and the mip step.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Engine/Gr/Fnt/FntBand.h"
#include "Engine/Gr/Fnt/tools/FntEncode.h"

namespace {

std::vector<u8> LevelBytes(const CFontBand& band, u32 n) {
    Coord2u dims = band.LevelDims(n);
    return std::vector<u8>(band.Level(n), band.Level(n) + dims.x * dims.y);
}

}  // namespace

TEST(FntBandTest, PlainAndPagedSizing) {
    struct Case {
        FontRect clip;
        bool paged;
        Coord2u dims;
        u32 levels;
    } cases[] = {
        {{0, 0, 10, 21}, false, {12, 22}, 1},
        {{0, 0, 0, 0}, false, {4, 4}, 1},      // at least 4 each way
        {{3, 2, 4, 3}, false, {4, 4}, 1},
        {{0, 0, 10, 21}, true, {16, 32}, 6},   // 12 -> 16, 22 -> 32; log2 32 + 1
        {{0, 0, 1000, 300}, true, {256, 256}, 9},  // limited to 256 first
        {{0, 0, 100, 3}, true, {128, 4}, 8},
    };
    for (const Case& c : cases) {
        CFontBand band;
        c.paged ? band.InitPaged(c.clip) : band.InitPlain(c.clip);
        EXPECT_EQ(band.m_dims.x, c.dims.x) << c.clip.right;
        EXPECT_EQ(band.m_dims.y, c.dims.y) << c.clip.right;
        EXPECT_EQ(band.m_levelCount, c.levels) << c.clip.right;
        // Level 0 starts zeroed, right behind the pointer table.
        EXPECT_EQ(LevelBytes(band, 0), std::vector<u8>(c.dims.x * c.dims.y, 0));
        EXPECT_EQ(static_cast<const void*>(band.Level(0)), static_cast<const void*>(band.Levels() + c.levels));
    }
}

TEST(FntBandTest, WindowsShareOneColumnAndTheLastIsCutToAPowerOfTwo) {
    // Paged width 256: windows step by 255 and start one column left of the text.
    struct Case {
        FontRect clip;
        u32 index;
        bool inside;
        i32 left, right;
        u32 width;
    } cases[] = {
        {{0, 0, 300, 8}, 0, true, -1, 255, 256},
        {{0, 0, 300, 8}, 1, true, 254, 301, 64},  // 47 columns left: next power of two 64
        {{0, 0, 300, 8}, 2, false, 0, 0, 0},
        {{0, 0, 510, 8}, 2, true, 509, 511, 4},   // 2 columns: at least 4
        {{20, 0, 40, 8}, 0, true, 19, 41, 32},    // 22 wide: cut at 41, still 32
        {{20, 0, 40, 8}, 1, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CFontBand band;
        band.InitPaged(c.clip);
        FontBandWindow window;
        ASSERT_EQ(band.Window(c.index, &window), c.inside) << c.clip.right << " " << c.index;
        if (!c.inside)
            continue;
        EXPECT_EQ(window.left, c.left) << c.clip.right << " " << c.index;
        EXPECT_EQ(window.right, c.right) << c.clip.right << " " << c.index;
        EXPECT_EQ(window.dims.x, c.width) << c.clip.right << " " << c.index;
        EXPECT_EQ(window.dims.y, band.m_dims.y);
    }
}

TEST(FntBandTest, GlyphsCombineByMaximumAndClipOnEverySide) {
    // A 3 x 2 glyph at cell row 1: 102 255 0 / 0 121 255.
    const u8 pixels[6] = {102, 255, 0, 0, 121, 255};
    TFArray<u8> record;
    FontEncodeRecord(1, 3, 2, pixels, &record);
    CFontBand band;
    band.InitPlain({0, 0, 4, 3});  // 6 x 4
    band.Level(0)[1 * 6 + 2] = 200;  // above the 102 that lands there
    band.DrawGlyph(record.Ptr(), record.Count(), 2, 0, 6, 0, 3);
    band.DrawGlyph(record.Ptr(), record.Count(), 0, 1, 6, 0, 3);  // first column cut off
    const std::vector<u8> expected = {
        0,   0,   0,   0,   0, 0,  //
        255, 0,   200, 255, 0, 0,  // 255 0 from the cut glyph; 200 kept over 102
        121, 255, 0,   121, 255, 0,  //
        0,   0,   0,   0,   0, 0,
    };
    EXPECT_EQ(LevelBytes(band, 0), expected);

    // Clipped at column 4 on the right and to cell rows 2 .. 2 (landing in band row 0).
    band.Begin(band.m_dims);
    band.DrawGlyph(record.Ptr(), record.Count(), 3, 0, 4, 2, 3);
    std::vector<u8> clipped(24, 0);
    EXPECT_EQ(LevelBytes(band, 0), clipped);
    band.DrawGlyph(record.Ptr(), record.Count(), 2, 0, 4, 2, 3);
    clipped[2] = 0, clipped[3] = 121;
    EXPECT_EQ(LevelBytes(band, 0), clipped);
}

TEST(FntBandTest, MipStepAveragesWithTruncation) {
    CFontBand band;
    band.InitPaged({0, 0, 6, 2});  // 8 x 4: levels 8x4, 4x2, 2x1, 1x1
    ASSERT_EQ(band.m_levelCount, 4u);
    const u8 level0[32] = {
        1, 2, 10, 10, 0, 0, 255, 255,  //
        2, 2, 10, 11, 0, 1, 255, 254,  //
        0, 0, 0,  0,  0, 0, 0,   0,    //
        0, 0, 0,  0,  0, 0, 4,   4,
    };
    memcpy(band.Level(0), level0, sizeof(level0));
    band.MipStep();
    EXPECT_EQ(LevelBytes(band, 1), (std::vector<u8>{1, 10, 0, 254, 0, 0, 0, 2}));
    EXPECT_EQ(LevelBytes(band, 2), (std::vector<u8>{2, 64}));  // (1+10+0+0)/4, (0+254+0+2)/4
    EXPECT_EQ(LevelBytes(band, 3), (std::vector<u8>{33}));    // a pair of columns
}
