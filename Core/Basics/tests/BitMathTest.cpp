/*
 * Checks the float conversions and bit helpers at the values where rounding modes part ways:
 * halves, small negatives and the edges of the accepted range. The ordinary tests pin results just
 * inside the limits, and the death tests pin that a value just outside stops the program, so both
 * must change together if a range does.
 */
#include <gtest/gtest.h>

#include "Core/Basics/BitMath.h"

namespace {

TEST(BitMath, MagicConversionsRoundHalvesToEven) {
    struct Case {
        float x;
        int round, floor, ceil;
    };
    // A half goes to its even neighbour, so 2.5 gives 2 but 3.5 gives 4. The last two rows are
    // plus and minus 2^21 - 1, one short of the values that assert below.
    const Case cases[] = {
        {2.5f, 2, 2, 3},          {3.5f, 4, 3, 4},       {-0.5f, 0, -1, 0},
        {-2.5f, -2, -3, -2},      {0.25f, 0, 0, 1},      {-1.7f, -2, -2, -1},
        {2097151.0f, 2097151, 2097151, 2097151},
        {-2097151.0f, -2097151, -2097151, -2097151},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BitMathRoundInt(c.x), c.round) << c.x;
        EXPECT_EQ(BitMathFloorInt(c.x), c.floor) << c.x;
        EXPECT_EQ(BitMathCeilInt(c.x), c.ceil) << c.x;
        EXPECT_EQ(BitMathRoundF(c.x), static_cast<float>(c.round)) << c.x;
        EXPECT_EQ(BitMathFloorF(c.x), static_cast<float>(c.floor)) << c.x;
        EXPECT_EQ(BitMathCeilF(c.x), static_cast<float>(c.ceil)) << c.x;
    }
}

TEST(BitMath, UnsignedMagicConversions) {
    // A negative input is accepted while its result is still 0: -0.5 rounds to 0, but -0.75 would
    // round to -1 and asserts.
    EXPECT_EQ(BitMathRoundU(-0.5f), 0u);
    EXPECT_EQ(BitMathRoundU(2.5f), 2u);
    EXPECT_EQ(BitMathRoundU(4194303.0f), 4194303u);
    EXPECT_EQ(BitMathCeilU(0.25f), 1u);
    EXPECT_EQ(BitMathCeilU(-0.5f), 0u);
    EXPECT_EQ(BitMathFloorU(4194303.0f), 4194303u);
    EXPECT_EQ(BitMathFloorU(7.75f), 7u);
}

TEST(BitMath, LibraryConversions) {
    EXPECT_EQ(BitMathRoundHalfUp(2.5f), 3);
    EXPECT_EQ(BitMathRoundHalfUp(-1.7f), -1);
    EXPECT_EQ(BitMathRoundHalfUpU(2.5f), 3u);
    EXPECT_EQ(BitMathCeil(1.25f), 2.0f);
    EXPECT_EQ(BitMathFloor(-1.25f), -2.0f);
    EXPECT_EQ(BitMathCeilToInt(-1.25f), -1);
    EXPECT_EQ(BitMathFloorToInt(-1.25f), -2);
    EXPECT_EQ(BitMathCeilToU(-0.5f), 0u);
    EXPECT_EQ(BitMathFloorToU(3.9f), 3u);
    EXPECT_EQ(BitMathRoundFloor(-2.5f), -2.0f);
}

TEST(BitMath, Bits) {
    EXPECT_EQ(BitMathMask(0), 0u);
    EXPECT_EQ(BitMathMask(1), 1u);
    // The full width needs its own check, because shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(BitMathMask(32), 0xFFFFFFFFu);
    EXPECT_EQ(BitMathLowBit(12), 4u);
    EXPECT_EQ(BitMathLowBit(0), 0u);
    EXPECT_EQ(BitMathBitCount(0), 0u);
    EXPECT_EQ(BitMathBitCount(0x80000001), 2u);
    EXPECT_EQ(BitMathBitCount(0xFFFFFFFF), 32u);
}

TEST(BitMathDeath, OutOfRangeAsserts) {
    EXPECT_DEATH(BitMathRoundInt(2097152.0f), "");
    EXPECT_DEATH(BitMathFloorInt(-2097152.0f), "");
    EXPECT_DEATH(BitMathRoundU(-0.75f), "");
    EXPECT_DEATH(BitMathFloorU(-0.25f), "");
    EXPECT_DEATH(BitMathCeilU(4194304.0f), "");
    EXPECT_DEATH(BitMathFloorToU(-0.5f), "");
    EXPECT_DEATH(BitMathMask(33), "");
}

}  // namespace
