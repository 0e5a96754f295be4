// The shader constants of SH environments, from coefficients chosen by hand.
#include "Gfx/Sh/Sh.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// EXPECT_FLOAT_EQ allows 4 ULPs and takes -0 as equal to 0, so a negated zero term still matches.
// A mismatch does not end the test, so the other components are still checked.
void ExpectConstant(const Coord4f& c, float x, float y, float z, float w) {
    EXPECT_FLOAT_EQ(c.x, x);
    EXPECT_FLOAT_EQ(c.y, y);
    EXPECT_FLOAT_EQ(c.z, z);
    EXPECT_FLOAT_EQ(c.w, w);
}

TEST(ShTest, BandZeroAloneGivesOnlyTheConstantTerms) {
    ShCoefficients sh;
    ShInit(&sh, 3);
    for (u32 c = 0; c < 3; ++c)
        sh.Channel(c)[0] = 1.0f;
    Coord4f out[SH_CONSTANT_COUNT];
    ShApplyConstants(sh, out);
    for (u32 c = 0; c < 3; ++c) {
        ExpectConstant(out[c], 0, 0, 0, 0.28209478f);
        ExpectConstant(out[3 + c], 0, 0, 0, 0);
    }
    ExpectConstant(out[6], 0, 0, 0, 1);
}

TEST(ShTest, EachCoefficientReachesItsTermWithTheBasisSigns) {
    // Coefficient i of red only, value i + 1: every constant term is one coefficient.
    ShCoefficients sh;
    // Order 4 has one band more than the constants use: coefficients 9 to 15 hold 10 to 16 and
    // must leave every term unchanged.
    ShInit(&sh, 4);
    for (u32 i = 0; i < 16; ++i)
        sh.m_red[i] = float(i + 1);
    Coord4f out[SH_CONSTANT_COUNT];
    ShApplyConstants(sh, out);
    // The w term mixes two coefficients, L0 = 1 and L6 = 7, giving about -0.26984.
    ExpectConstant(out[0], -0.32573497f * 4, -0.32573497f * 2, 0.32573497f * 3, 0.28209478f - 0.07884789f * 7);
    ExpectConstant(out[3], 0.27313709f * 5, -0.27313709f * 6, 0.23654369f * 7, -0.27313709f * 8);
    ExpectConstant(out[6], 0.13656855f * 9, 0, 0, 1);
    ExpectConstant(out[1], 0, 0, 0, 0);
}

TEST(ShTest, PrtConstantsAreTheBasisBlocksDottedWithTheChannels) {
    ShCoefficients sh;
    ShInit(&sh, 6);
    // Red sums a whole block, while green and blue pick out its first and last coefficient, so a
    // dot product that stops short loses blue.
    for (u32 i = 0; i < 36; ++i) {
        sh.m_red[i] = 1.0f;
        sh.m_green[i] = i == 0 ? 2.0f : 0.0f;
        sh.m_blue[i] = i == 35 ? 3.0f : 0.0f;
    }
    // Block k, channel c, coefficient i holds k + 10 c + (i == 0 or 35 ? 1 : 0) / 4.
    std::vector<float> basis(SH_PRT_BASIS_FLOATS);
    for (u32 k = 0; k < SH_PRT_BLOCKS; ++k)
        for (u32 c = 0; c < 3; ++c)
            for (u32 i = 0; i < 36; ++i)
                basis[(k * 3 + c) * 36 + i] = float(k + 10 * c) + (i == 0 || i == 35 ? 0.25f : 0.0f);
    Coord4f out[SH_CONSTANT_COUNT];
    ShApplyPrtConstants(sh, basis.data(), out);
    // Red sums 36 values of k plus two quarters: k = 1 gives 36.5. Green gives 2 * 11.25 = 22.5
    // and blue 3 * 21.25 = 63.75.
    auto red = [](u32 k) { return 36.0f * k + 0.5f; };
    auto green = [](u32 k) { return 2.0f * (k + 10 + 0.25f); };
    auto blue = [](u32 k) { return 3.0f * (k + 20 + 0.25f); };
    ExpectConstant(out[0], red(0), green(0), blue(0), 0);
    ExpectConstant(out[1], red(1), red(2), red(3), red(4));
    ExpectConstant(out[2], red(5), red(6), red(7), red(8));
    ExpectConstant(out[3], green(1), green(2), green(3), green(4));
    ExpectConstant(out[4], green(5), green(6), green(7), green(8));
    ExpectConstant(out[5], blue(1), blue(2), blue(3), blue(4));
    ExpectConstant(out[6], blue(5), blue(6), blue(7), blue(8));
}

}  // namespace
