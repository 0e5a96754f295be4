// Glyph records decoded from hand-assembled bytes.

#include <gtest/gtest.h>

#include <vector>

#include "Engine/Gr/Fnt/FntDefault.h"
#include "Engine/Gr/Fnt/FntRle.h"

namespace {

struct RecordCase {
    const char* name;
    std::vector<u8> bytes;
    u32 top, width, height, type;
    std::vector<u8> pixels;
    size_t used;
};

// Nibbles are listed low first within each byte.
const RecordCase RECORDS[] = {
    // top 0, 1 x 1, type 0, run 1: five nibbles; the high nibble of byte 2 is padding.
    {"ends on a low nibble", {0x00, 0x00, 0xF0}, 0, 1, 1, 0, {0}, 3},
    // width - 1 = 30 as small number 0xE, 0x3; type 15; run count 15, 15, 0 = 31.
    {"run count 15 15 0", {0xE0, 0x03, 0xFF, 0x0F}, 0, 31, 1, 15, std::vector<u8>(31, 255), 4},
    // top as small number 0xE, 0x1 = 14; 1 x 2, type 0, runs 1, 1.
    {"small number E 1", {0x1E, 0x10, 0x00, 0x00}, 14, 1, 2, 0, {0, 255}, 4},
    // type 15 starts at 255 and alternates.
    {"type 15 alternates", {0x00, 0xF2, 0x00, 0x00}, 0, 1, 3, 15, {255, 0, 255}, 4},
    // type 1: level 1 is one pixel, level 0 carries the run count 2.
    {"levels", {0x20, 0x10, 0x01, 0x01}, 0, 3, 1, 1, {102, 0, 0}, 4},
    // 2 x 2, type 0: a span of 5 runs across the row end and is cut at the last pixel.
    {"span past the last pixel", {0x10, 0x01, 0x40}, 0, 2, 2, 0, {0, 255, 255, 255}, 3},
};

std::vector<u8> ReadAll(CFontRle& rle) {
    std::vector<u8> pixels;
    u8 value;
    while (rle.ReadPixel(&value))
        pixels.push_back(value);
    return pixels;
}

}  // namespace

TEST(FntRleTest, RecordsDecodeToTheirHeaderPixelsAndLength) {
    for (const RecordCase& c : RECORDS) {
        SCOPED_TRACE(c.name);
        CFontRle rle;
        ASSERT_TRUE(rle.Init(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(rle.m_top, c.top);
        EXPECT_EQ(rle.m_width, c.width);
        EXPECT_EQ(rle.m_height, c.height);
        EXPECT_EQ(rle.m_rleType, c.type);
        EXPECT_EQ(ReadAll(rle), c.pixels);
        EXPECT_EQ(rle.EndPosition(), c.used);
        EXPECT_FALSE(rle.Overrun());
        size_t used = 0;
        EXPECT_TRUE(FontRleMeasure(c.bytes.data(), c.bytes.size(), &used));
        EXPECT_EQ(used, c.used);
    }
}

TEST(FntRleTest, SpansAndSkipsAgreeWithPixelByPixelReading) {
    for (const RecordCase& c : RECORDS) {
        SCOPED_TRACE(c.name);
        // Spans concatenate to the pixels.
        CFontRle rle;
        rle.Init(c.bytes.data(), c.bytes.size());
        std::vector<u8> spans;
        u8 value;
        while (u32 count = rle.ReadSpan(&value))
            spans.insert(spans.end(), count, value);
        EXPECT_EQ(spans, c.pixels);
        EXPECT_EQ(rle.EndPosition(), c.used);
        // Skipping n pixels lands on pixel n; skipping too far consumes the record.
        for (size_t n = 0; n <= c.pixels.size() + 2; ++n) {
            rle.Init(c.bytes.data(), c.bytes.size());
            rle.Skip(static_cast<u32>(n));
            if (n < c.pixels.size()) {
                ASSERT_TRUE(rle.ReadPixel(&value));
                EXPECT_EQ(value, c.pixels[n]) << n;
            } else {
                EXPECT_FALSE(rle.ReadPixel(&value));
                EXPECT_EQ(rle.Remaining(), 0u);
                EXPECT_EQ(rle.EndPosition(), c.used);
            }
        }
    }
}

TEST(FntRleTest, ConsecutiveRecordsStartAtTheByteAfterAHalfUsedOne) {
    std::vector<u8> data = RECORDS[0].bytes;  // ends on a low nibble, junk padding
    data.insert(data.end(), RECORDS[3].bytes.begin(), RECORDS[3].bytes.end());
    size_t first = 0, second = 0;
    ASSERT_TRUE(FontRleMeasure(data.data(), data.size(), &first));
    ASSERT_TRUE(FontRleMeasure(data.data() + first, data.size() - first, &second));
    EXPECT_EQ(first + second, data.size());
    CFontRle rle;
    rle.Init(data.data() + first, data.size() - first);
    EXPECT_EQ(ReadAll(rle), RECORDS[3].pixels);
}

TEST(FntRleTest, ThePrefixOfARealRecordReadsAsDocumentedThenRunsOut) {
    // top 2, width 2, height 15, type 1, level 15 run 10, then level 12 as one pixel.
    const u8 bytes[] = {0x12, 0x1E, 0xF1, 0xC9};
    CFontRle rle;
    ASSERT_TRUE(rle.Init(bytes, sizeof(bytes)));
    EXPECT_EQ(rle.m_top, 2u);
    EXPECT_EQ(rle.m_width, 2u);
    EXPECT_EQ(rle.m_height, 15u);
    EXPECT_EQ(rle.m_rleType, 1u);
    std::vector<u8> expected(10, 255);
    expected.push_back(231);
    EXPECT_EQ(ReadAll(rle), expected);
    // The next span needs a fifth byte: the reader stops at the end of the data.
    EXPECT_TRUE(rle.Overrun());
    EXPECT_EQ(rle.Remaining(), 0u);
    size_t used = 0;
    EXPECT_FALSE(FontRleMeasure(bytes, sizeof(bytes), &used));
}

TEST(FntRleTest, MalformedRecordsAreRefusedWithoutReadingPastTheData) {
    struct Bad {
        const char* name;
        std::vector<u8> bytes;
        bool headerOk;
    } cases[] = {
        {"empty", {}, false},
        {"header cut in the height", {0x00}, false},
        {"small number cut after its first nibble", {0x08}, false},
        {"type 2", {0x00, 0x20, 0x00}, false},
        {"type 14", {0x00, 0xE0, 0x00}, false},
        {"spans stop short of the pixels", {0x10, 0x01, 0x01}, true},  // 2 x 2, type 0, runs 2, 1
        {"run count continues past the end", {0x10, 0xF0, 0xF0}, true},  // 2 x 1, type 15, runs 1, 16+
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy on the heap of exactly the record's size lets ASan see any over-read.
        std::vector<u8> exact(c.bytes);
        CFontRle rle;
        EXPECT_EQ(rle.Init(exact.data(), exact.size()), c.headerOk);
        ReadAll(rle);
        EXPECT_EQ(rle.Remaining(), 0u);
        size_t used = 0;
        EXPECT_FALSE(FontRleMeasure(exact.data(), exact.size(), &used));
    }
}

TEST(FntRleTest, TheDefaultSetIs94RecordsThatFitTheCellAndUseEveryByte) {
    TFArray<u32> offsets;
    ASSERT_TRUE(FontRleListRecords(FONT_DEFAULT_DATA, FONT_DEFAULT_BYTES, &offsets));
    EXPECT_EQ(offsets.Count(), FONT_DEFAULT_GLYPHS);
    for (u32 i = 0; i < offsets.Count(); ++i) {
        SCOPED_TRACE(i + FONT_DEFAULT_FIRST_CHAR);
        CFontRle rle;
        ASSERT_TRUE(rle.Init(FONT_DEFAULT_DATA + offsets[i], FONT_DEFAULT_BYTES - offsets[i]));
        EXPECT_LE(rle.m_width, FONT_DEFAULT_CELL_WIDTH);
        EXPECT_LE(rle.m_top + rle.m_height, FONT_DEFAULT_CELL_HEIGHT);
    }
    // A record cut short anywhere fails the list.
    TFArray<u32> cut;
    EXPECT_FALSE(FontRleListRecords(FONT_DEFAULT_DATA, FONT_DEFAULT_BYTES - 1, &cut));
}
