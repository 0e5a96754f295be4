// Colour ramps: the tables against values worked out by hand, sharing by key and ageing.

#include <gtest/gtest.h>

#include "Engine/Gr/Fnt/FntColor.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

// ARGB 8888 as it is; ARGB 4444 by keeping each channel's high nibble.
u32 TestPixel(u32 format, u32 argb) {
    if (format != GR_FORMAT_ARGB_4444)
        return argb;
    return (argb >> 28 & 0xF) << 12 | (argb >> 20 & 0xF) << 8 | (argb >> 12 & 0xF) << 4 | (argb >> 4 & 0xF);
}

class FntColorTest : public testing::Test {
protected:
    void SetUp() override {
        FntColorStartup();
        FntColorSetPixelCallback(TestPixel);
        FntColorPurge(1);
    }
    void TearDown() override { FntColorPurge(1); }

    static const u32* Ramp(u32 format, u32 color, const u8 (&levels)[4]) {
        return FntColorGetRamp(format, &color, levels, levels + 2);
    }
};

struct RampCase {
    u32 format;
    u32 color;
    u8 levels[4];
    u32 table;
    u32 coverage;
    u32 expected;
};

constexpr u32 WHITE = 0xFFFFFFFF;
constexpr u32 RED = 0xFFFF0000;

// Worked from the formulas: dark = c min(L1, L2) / L2, bright = min(255, (5c + max of
// the other two) / 3), the alpha and colour ramps, and the blend over black of
// alpha b = a[16 j] in table 1 + j.
const RampCase RAMP_CASES[] = {
    // White with the default levels: alpha = coverage, colour white throughout.
    {GR_FORMAT_ARGB_8888, WHITE, {0, 255, 255, 255}, 0, 0, 0x00FFFFFF},
    {GR_FORMAT_ARGB_8888, WHITE, {0, 255, 255, 255}, 0, 128, 0x80FFFFFF},
    {GR_FORMAT_ARGB_8888, WHITE, {0, 255, 255, 255}, 0, 255, 0xFFFFFFFF},
    // Over black of alpha 128 (table 9): A' = 255 - 127 (255 - a) / 255, col' = a col / A'.
    {GR_FORMAT_ARGB_8888, WHITE, {0, 255, 255, 255}, 9, 0, 0x80000000},
    {GR_FORMAT_ARGB_8888, WHITE, {0, 255, 255, 255}, 9, 64, 0xA0666666},
    {GR_FORMAT_ARGB_8888, WHITE, {0, 255, 255, 255}, 9, 255, 0xFFFFFFFF},
    {GR_FORMAT_ARGB_8888, WHITE, {0, 255, 255, 255}, 16, 0, 0xF0000000},
    // The same through the 4444 callback.
    {GR_FORMAT_ARGB_4444, WHITE, {0, 255, 255, 255}, 0, 128, 0x8FFF},
    // Red, levels 0, 128, 192, 240: dark red 170; bright (255, 85, 85).
    {GR_FORMAT_ARGB_8888, RED, {0, 128, 192, 240}, 0, 64, 0x7FAA0000},   // dark, alpha 127
    {GR_FORMAT_ARGB_8888, RED, {0, 128, 192, 240}, 0, 160, 0xFFD40000},  // 170 + 85 x 32 / 64
    {GR_FORMAT_ARGB_8888, RED, {0, 128, 192, 240}, 0, 216, 0xFFFF2A2A},  // halfway to bright
    {GR_FORMAT_ARGB_8888, RED, {0, 128, 192, 240}, 0, 250, 0xFFFF5555},  // bright
    {GR_FORMAT_ARGB_8888, RED, {0, 128, 192, 240}, 5, 32, 0x9F430000},   // over black 127
    // Level 2 of 0: the dark colour divides by 1; coverage above it heads for bright.
    {GR_FORMAT_ARGB_8888, 0xFF804020, {0, 255, 0, 255}, 0, 0, 0x00804020},
    {GR_FORMAT_ARGB_8888, 0xFF804020, {0, 255, 0, 255}, 0, 100, 0x64A96139},
    // Empty alpha interval (level 0 = level 1): no alpha up to it, full right after.
    {GR_FORMAT_ARGB_8888, WHITE, {100, 100, 200, 200}, 0, 100, 0x007F7F7F},
    {GR_FORMAT_ARGB_8888, WHITE, {100, 100, 200, 200}, 0, 101, 0xFF808080},
    {GR_FORMAT_ARGB_8888, WHITE, {100, 100, 200, 200}, 0, 150, 0xFFBFBFBF},
};

}  // namespace

TEST_F(FntColorTest, RampEntriesFollowTheFormulas) {
    for (const RampCase& c : RAMP_CASES) {
        const u32* ramp = Ramp(c.format, c.color, c.levels);
        ASSERT_NE(ramp, nullptr);
        EXPECT_EQ(ramp[c.table * FONT_RAMP_SIZE + c.coverage], c.expected)
            << std::hex << "colour " << c.color << " levels " << std::dec << int(c.levels[0]) << ","
            << int(c.levels[1]) << "," << int(c.levels[2]) << "," << int(c.levels[3]) << " table " << c.table
            << " coverage " << c.coverage;
    }
}

TEST_F(FntColorTest, WhiteRisesLinearlyAndTheFirstBlendedTableIsTheNormalOne) {
    const u32* white = Ramp(GR_FORMAT_ARGB_8888, WHITE, {0, 255, 255, 255});
    const u32* red = Ramp(GR_FORMAT_ARGB_8888, RED, {0, 128, 192, 240});
    for (u32 v = 0; v < FONT_RAMP_SIZE; ++v) {
        EXPECT_EQ(white[v], v << 24 | 0xFFFFFF) << v;
        EXPECT_EQ(white[FONT_RAMP_BLENDED_BLACK + v], white[FONT_RAMP_NORMAL + v]) << v;
        EXPECT_EQ(red[FONT_RAMP_BLENDED_BLACK + v], red[FONT_RAMP_NORMAL + v]) << v;
    }
}

TEST_F(FntColorTest, RampsAreSharedByKey) {
    const u32* first = Ramp(GR_FORMAT_ARGB_8888, RED, {0, 255, 255, 255});
    EXPECT_EQ(Ramp(GR_FORMAT_ARGB_8888, RED, {0, 255, 255, 255}), first);
    EXPECT_EQ(FntColorGetRampCount(), 1u);

    const u32* other = Ramp(GR_FORMAT_ARGB_4444, RED, {0, 255, 255, 255});
    EXPECT_NE(other, first);
    EXPECT_EQ(FntColorGetRampCount(), 2u);
    // Each level byte belongs to the key.
    Ramp(GR_FORMAT_ARGB_8888, RED, {0, 255, 255, 254});
    EXPECT_EQ(FntColorGetRampCount(), 3u);
}

TEST_F(FntColorTest, AnUnusedRampSurvives6000PurgesAndGoesOnTheNext) {
    Ramp(GR_FORMAT_ARGB_8888, WHITE, {0, 255, 255, 255});
    for (u32 purge = 0; purge < 3000; ++purge)
        FntColorPurge(0);
    // A request starts the count again.
    Ramp(GR_FORMAT_ARGB_8888, WHITE, {0, 255, 255, 255});
    for (u32 purge = 0; purge < FONT_RAMP_PURGE_FRAMES; ++purge)
        FntColorPurge(0);
    EXPECT_EQ(FntColorGetRampCount(), 1u);
    FntColorPurge(0);
    EXPECT_EQ(FntColorGetRampCount(), 0u);
}

TEST_F(FntColorTest, APurgeWithTheFlagFreesEveryRamp) {
    Ramp(GR_FORMAT_ARGB_8888, WHITE, {0, 255, 255, 255});
    Ramp(GR_FORMAT_ARGB_4444, WHITE, {0, 255, 255, 255});
    FntColorPurge(1);
    EXPECT_EQ(FntColorGetRampCount(), 0u);
}
