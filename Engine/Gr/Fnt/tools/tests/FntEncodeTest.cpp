// Round trips of the glyph tool's encoder through the engine's record reader.

#include <gtest/gtest.h>

#include <vector>

#include "Engine/Gr/Fnt/FntRle.h"
#include "Engine/Gr/Fnt/tools/FntEncode.h"

namespace {

struct Bitmap {
    u32 top, width, height;
    std::vector<u8> pixels;
};

// Encodes, checks the type chosen, then reads every pixel back and measures the record.
void RoundTrip(const Bitmap& bitmap, u32 expectedType) {
    TFArray<u8> bytes;
    EXPECT_EQ(FontEncodeRecord(bitmap.top, bitmap.width, bitmap.height, bitmap.pixels.data(), &bytes), expectedType);
    CFontRle rle;
    ASSERT_TRUE(rle.Init(bytes.Ptr(), bytes.Count()));
    EXPECT_EQ(rle.m_top, bitmap.top);
    EXPECT_EQ(rle.m_width, bitmap.width);
    EXPECT_EQ(rle.m_height, bitmap.height);
    EXPECT_EQ(rle.m_rleType, expectedType);
    std::vector<u8> decoded;
    u8 value;
    while (rle.ReadPixel(&value))
        decoded.push_back(value);
    EXPECT_EQ(decoded, bitmap.pixels);
    EXPECT_FALSE(rle.Overrun());
    // Every byte is used; a padding nibble only when the nibble count is odd.
    EXPECT_EQ(rle.EndPosition(), bytes.Count());
}

std::vector<u8> Repeat(std::initializer_list<u8> pattern, u32 count) {
    std::vector<u8> pixels;
    while (pixels.size() < count)
        for (u8 p : pattern)
            if (pixels.size() < count)
                pixels.push_back(p);
    return pixels;
}

}  // namespace

TEST(FntEncodeTest, NearestLevelPicksTheClosestEntryAndTheLowerOnATie) {
    struct Case {
        u8 coverage;
        u32 level;
    } cases[] = {{0, 0}, {50, 0}, {51, 0}, {52, 1}, {111, 1}, {112, 2}, {146, 3}, {251, 14}, {252, 15}, {255, 15}};
    for (const Case& c : cases)
        EXPECT_EQ(FontEncodeNearestLevel(c.coverage), c.level) << int(c.coverage);
}

TEST(FntEncodeTest, EveryTypeRoundTripsThroughTheReader) {
    // Binary glyphs take the binary type of their first pixel; long runs need several
    // run-count nibbles (16, 30, 31, 46 cross the nibble boundaries).
    RoundTrip({0, 4, 4, Repeat({0, 0, 255, 255, 255, 0}, 16)}, FONT_RLE_BINARY);
    RoundTrip({3, 1, 1, {255}}, FONT_RLE_BINARY_INK);
    RoundTrip({0, 16, 1, std::vector<u8>(16, 255)}, FONT_RLE_BINARY_INK);
    for (u32 run : {15u, 16u, 30u, 31u, 46u}) {
        std::vector<u8> pixels(run, 0);
        pixels.push_back(255);
        RoundTrip({0, static_cast<u32>(pixels.size()), 1, pixels}, FONT_RLE_BINARY);
    }
    // Intermediate levels need the level type; single pixels and runs of 0 and 255 mix.
    RoundTrip({5, 3, 2, {102, 102, 0, 255, 255, 231}}, FONT_RLE_LEVELS);
    // The largest sides and top, with both small-number forms.
    RoundTrip({127, 128, 128, Repeat({0, 121, 255, 255, 247, 0, 0, 0}, 128 * 128)}, FONT_RLE_LEVELS);
}

TEST(FntEncodeTest, BinaryGlyphsTakeTheShorterBinaryType) {
    // Alternating single pixels: one nibble per pixel as binary runs, two as level
    // spans. Header 5 nibbles + 12 runs = 17 nibbles = 9 bytes.
    std::vector<u8> checker = Repeat({0, 255}, 12);
    TFArray<u8> bytes;
    EXPECT_EQ(FontEncodeRecord(0, 12, 1, checker.data(), &bytes), u32(FONT_RLE_BINARY));
    EXPECT_EQ(bytes.Count(), 9u);
}
