// Format properties, masks, one-pixel conversion and mip-chain arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

// Compares the format property tables, channel masks, one-pixel conversion and mip-chain sizes
// with expected values written out by hand. Two sweeps over the format ids add rules no table row
// covers: block dims must agree with the compressed flag, and masks must lead back to a format
// with equal masks. A loop over all 16-bit values checks conversion in both directions, and the
// last test expects bad ids and dims to assert. The tests share no state, so they can run in any
// order.
TEST(ImgFmt, Properties) {
    struct Case {
        int format;
        const char16_t* name;
        u32 bits, alphaBits, flags;
    } cases[] = {
        {GR_FORMAT_ARGB_16161616, u"ARGB 16161616", 64, 16, 0xB2},
        {GR_FORMAT_XRGB_8888, u"XRGB 8888", 32, 8, 0x12},
        {GR_FORMAT_ARGB_1555, u"ARGB 1555", 16, 1, 0x72},
        {GR_FORMAT_R_32F, u"R 32F", 32, 0, 0x100},
        {GR_FORMAT_AL_8, u"AL 8", 8, 8, 0x1A4},
        {GR_FORMAT_A_8, u"A 8", 8, 8, 0xA2},
        {GR_FORMAT_P_8, u"P 8", 8, 1, 0x78},
        {GR_FORMAT_VU_88, u"VU 88", 16, 0, 0x400},
        {GR_FORMAT_DXT1, u"DXT1", 4, 1, 0x71},
        {GR_FORMAT_DXTA, u"DXTA", 4, 4, 0xA1},
        {GR_FORMAT_3DC, u"3DC", 8, 0, 0x201},
        {GR_FORMAT_DEPTH_24, u"D24", 24, 0, 0},
    };
    // The expected flags are plain numbers, so renumbering an IMG_FMT_ bit fails here just as a
    // changed classification does.
    for (const Case& c : cases) {
        EXPECT_EQ(std::u16string(ImgFmtGetName(c.format)), c.name) << c.format;
        EXPECT_EQ(ImgFmtGetBitCount(c.format), c.bits) << c.format;
        EXPECT_EQ(ImgFmtGetAlphaBits(c.format), c.alphaBits) << c.format;
        EXPECT_EQ(ImgFmtClassify(c.format), c.flags) << c.format;
    }
    // Blocks are 4 x 4 exactly for the compressed formats, which hold 4 or 8 bits a texel.
    for (int f = 0; f < GR_FORMATS; ++f) {
        // Starts at zero, which is neither 1 nor 4, so a call that returns the pointer without
        // filling it in still fails.
        Coord2u block = {0, 0};
        EXPECT_EQ(ImgFmtGetBlockDims(&block, f), &block);
        bool compressed = ImgFmtClassify(f) & IMG_FMT_COMPRESSED;
        EXPECT_EQ(block.x, compressed ? 4u : 1u) << f;
        EXPECT_EQ(block.y, block.x) << f;
        if (compressed) {
            EXPECT_TRUE(ImgFmtGetBitCount(f) == 4 || ImgFmtGetBitCount(f) == 8) << f;
        }
    }
}

// Masks are ordered blue, green, red, alpha, and luminance takes the red slot. AL 8 has one byte
// serving as both, hence 0xFF twice. ARGB 16161616 is wider than a mask, so each of its masks is
// relative to a 32-bit half and the pairs repeat.
TEST(ImgFmt, Masks) {
    struct Case {
        int format;
        u32 masks[4];
    } cases[] = {
        {GR_FORMAT_RGB_565, {0x1F, 0x7E0, 0xF800, 0}},
        {GR_FORMAT_ARGB_1555, {0x1F, 0x3E0, 0x7C00, 0x8000}},
        {GR_FORMAT_AL_88, {0, 0, 0xFF, 0xFF00}},
        {GR_FORMAT_AL_8, {0, 0, 0xFF, 0xFF}},
        {GR_FORMAT_VU_88, {0, 0xFF00, 0xFF, 0}},
        {GR_FORMAT_ARGB_2101010, {0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000}},
        {GR_FORMAT_ARGB_16161616, {0xFFFF, 0xFFFF0000, 0xFFFF, 0xFFFF0000}},
        {GR_FORMAT_R_32F, {0, 0, 0, 0}},
        {GR_FORMAT_A_8, {0, 0, 0, 0xFF}},
        {GR_FORMAT_DXT5, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // No expected mask is 1, so a channel left unwritten shows up even where the right answer
        // is 0.
        u32 masks[4] = {1, 1, 1, 1};
        EXPECT_EQ(ImgFmtGetMasks(masks, c.format), masks);
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_EQ(masks[i], c.masks[i]) << c.format << " channel " << i;
    }
}

// The second argument chooses between luminance and colour formats: the same lum8 masks find L 8
// with 1 and nothing with 0. GR_FORMATS is the "not found" result.
TEST(ImgFmt, FindByMasks) {
    const u32 rgb888[4] = {0xFF, 0xFF00, 0xFF0000, 0};
    const u32 lum8[4] = {0, 0, 0xFF, 0};
    const u32 none[4] = {0xF, 0xF0, 0xF00, 0xF000000};
    EXPECT_EQ(ImgFmtFindByMasks(rgb888, 0), GR_FORMAT_XRGB_8888);
    EXPECT_EQ(ImgFmtFindByMasks(lum8, 1), GR_FORMAT_L_8);
    EXPECT_EQ(ImgFmtFindByMasks(lum8, 0), GR_FORMATS);
    EXPECT_EQ(ImgFmtFindByMasks(none, 0), GR_FORMATS);

    // Every packed format's masks lead back to it or to an earlier format with the same masks.
    for (int f = 0; f < GR_FORMATS; ++f) {
        u32 flags = ImgFmtClassify(f);
        if (!(flags & (IMG_FMT_PACKED_COLOR | IMG_FMT_PACKED_LUMINANCE)))
            continue;
        u32 masks[4], found[4];
        ImgFmtGetMasks(masks, f);
        int match = ImgFmtFindByMasks(masks, (flags & IMG_FMT_PACKED_LUMINANCE) ? 1 : 0);
        // This also stops the test on "not found", since GR_FORMATS is above every f; the
        // ImgFmtGetMasks call below would assert on that id.
        ASSERT_LE(match, f);
        ImgFmtGetMasks(found, match);
        EXPECT_EQ(memcmp(masks, found, sizeof(masks)), 0) << f << " found " << match;
    }
}

// Narrowing rounds to the nearest value instead of cutting bits: blue 0xC0 into 5 bits is 192 * 31
// / 255 = 23.3, so 23, where a shift would give 24. The 1-bit alpha therefore flips between 0x7F
// and 0x80. Luminance is the plain mean of the three colours: (0x30 + 0x60 + 0xF0) / 3 = 0x80.
TEST(ImgFmt, ConvertPixel) {
    struct Case {
        int dest, source;
        u32 value, expected;
    } cases[] = {
        {GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888, 0xFF8040C0, 0x8217},
        {GR_FORMAT_L_8, GR_FORMAT_ARGB_8888, 0xFF3060F0, 0x80},
        {GR_FORMAT_AL_88, GR_FORMAT_ARGB_8888, 0x80102030, 0x8020},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_4444, 0xF8C4, 0xFF88CC44},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_A_8, 0x80, 0x80FFFFFF},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_RGB_565, 0x0000, 0xFF000000},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_AL_8, 0x40, 0x40404040},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_AL_44, 0x3C, 0x33CCCCCC},
        {GR_FORMAT_ARGB_1555, GR_FORMAT_ARGB_8888, 0x80FFFFFF, 0xFFFF},
        {GR_FORMAT_ARGB_1555, GR_FORMAT_ARGB_8888, 0x7FFFFFFF, 0x7FFF},
        {GR_FORMAT_XRGB_8888, GR_FORMAT_ARGB_8888, 0x12345678, 0x00345678},
        {GR_FORMAT_RGB_888, GR_FORMAT_XRGB_8888, 0xAB345678, 0x345678},
        {GR_FORMAT_A_8, GR_FORMAT_ARGB_4444, 0x7123, 0x77},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImgFmtConvertPixel(c.dest, c.source, c.value), c.expected)
            << std::hex << c.value << " " << c.source << " -> " << c.dest;
}

// The 16-bit colour formats survive a trip through ARGB 8888 unchanged (RGB 555's unused
// top bit aside), and every 8-bit value keeps its top bits on the way down.
TEST(ImgFmt, ConvertPixelRoundTrips) {
    struct Case {
        int format;
        u32 used;
    } cases[] = {{GR_FORMAT_ARGB_4444, 0xFFFF}, {GR_FORMAT_ARGB_1555, 0xFFFF},
                 {GR_FORMAT_RGB_565, 0xFFFF},   {GR_FORMAT_RGB_555, 0x7FFF}};
    for (const Case& c : cases) {
        // The counter must be wider than 16 bits, or v <= 0xFFFF would hold forever.
        for (u32 v = 0; v <= 0xFFFF; ++v) {
            u32 wide = ImgFmtConvertPixel(GR_FORMAT_ARGB_8888, c.format, v);
            // ASSERT stops at the first bad value; a broken conversion could otherwise print
            // thousands of failures.
            ASSERT_EQ(ImgFmtConvertPixel(c.format, GR_FORMAT_ARGB_8888, wide), v & c.used)
                << c.format << " " << std::hex << v;
        }
    }
}

// The expected counts are one more than the larger side's log2 rounded to nearest: 5 (2.32) gives
// 3, 6 (2.58) gives 4, and 0xFFFFFFFF gives 33.
TEST(ImgCalc, LevelCount) {
    struct Case {
        Coord2u dims;
        u32 levels;
    } cases[] = {{{256, 64}, 9}, {{1, 1}, 1}, {{3, 1}, 3}, {{5, 5}, 3}, {{6, 1}, 4},
                 {{12, 1}, 5},   {{1, 7}, 4}, {{0x80000000u, 1}, 32}, {{0xFFFFFFFFu, 1}, 33}};
    for (const Case& c : cases)
        EXPECT_EQ(ImgCalcLevelCount(c.dims), c.levels) << c.dims.x << " x " << c.dims.y;
}

// Sides are halved rounding down, never below 1, then rounded up to whole blocks. DXT1 256 x 256
// is 4 x 4 at level 6, and levels 7 and 8 still take one 8-byte block. A DXT5 side of 0xFFFFFFFF
// rounds up to 2^32, so the square needs 2^64 bytes, one more than fits.
TEST(ImgCalc, LevelSize) {
    struct Case {
        int format;
        Coord2u dims;
        unsigned level;
        u64 bytes;
    } cases[] = {
        {GR_FORMAT_DXT1, {256, 256}, 0, 32768},
        {GR_FORMAT_DXT1, {256, 256}, 6, 8},
        {GR_FORMAT_DXT1, {256, 256}, 7, 8},
        {GR_FORMAT_DXT1, {256, 256}, 8, 8},
        {GR_FORMAT_DXT5, {2, 2}, 0, 16},
        {GR_FORMAT_ARGB_16161616, {65536, 65536}, 0, 34359738368ull},
        {GR_FORMAT_RGB_888, {5, 3}, 1, 6},      // 2 x 1 at 3 bytes
        {GR_FORMAT_ARGB_8888, {5, 3}, 40, 4},   // far past the chain: 1 x 1
        {GR_FORMAT_DXT1, {0xFFFFFFFFu, 1}, 0, 0x200000000ull},  // the rounded side must not wrap to 0
        {GR_FORMAT_ARGB_16161616, {0xFFFFFFFFu, 0xFFFFFFFFu}, 0, UINT64_MAX},  // beyond 64 bits: saturated
        {GR_FORMAT_DXT5, {0xFFFFFFFFu, 0xFFFFFFFFu}, 0, UINT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImgFmtCalcLevelSize(c.format, c.dims, c.level), c.bytes)
            << c.format << " " << c.dims.x << " x " << c.dims.y << " level " << c.level;
    EXPECT_EQ(ImgCalcLevelSize(4, Coord2u{4, 4}, Coord2u{256, 256}, 0), 32768u);
}

// The expected texts are patterns matched against the asserted expression, so its brackets and
// bars are escaped, and renaming a variable in an assert breaks the match.
TEST(ImgFmtDeathTest, BadIdsAndDimsAssert) {
    u32 masks[4];
    Coord2u block;
    EXPECT_ASSERT(ImgFmtClassify(GR_FORMATS), "report 0: format < GR_FORMATS");
    // For -1 to fail this check, the comparison has to be unsigned.
    EXPECT_ASSERT(ImgFmtGetName(-1), "report 0: format < GR_FORMATS");
    EXPECT_ASSERT(ImgFmtGetMasks(masks, GR_FORMATS), "report 0: format < GR_FORMATS");
    EXPECT_ASSERT(ImgFmtGetBlockDims(&block, GR_FORMATS), "report 0: format < GR_FORMATS");
    EXPECT_ASSERT(ImgFmtCalcLevelSize(GR_FORMATS, Coord2u{4, 4}, 0), "report 0: format < GR_FORMATS");
    EXPECT_ASSERT(ImgFmtConvertPixel(GR_FORMATS, GR_FORMAT_ARGB_8888, 0), "report 0: destFormat < GR_FORMATS");
    // DXT1 is a valid id, so it passes the range check and is stopped for not being a packed
    // format.
    EXPECT_ASSERT(ImgFmtConvertPixel(GR_FORMAT_ARGB_8888, GR_FORMAT_DXT1, 0),
                  "report 0: s_flags\\[sourceFormat\\] & \\(IMG_FMT_PACKED_COLOR \\| IMG_FMT_PACKED_LUMINANCE\\)");
    EXPECT_ASSERT(ImgCalcLevelCount(Coord2u{0, 4}), "report 0: dims.x");
    EXPECT_ASSERT(ImgCalcLevelSize(8, Coord2u{3, 1}, Coord2u{4, 4}, 0), "report 0: MathIsPow2\\(multiple\\)");
}

}  // namespace
