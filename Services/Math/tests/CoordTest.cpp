// The inline helpers of Core/Basics/Coord.h and Core/Basics/MathInline.h.
#include <gtest/gtest.h>

#include <cmath>

#include "Core/Basics/Coord.h"
#include "Core/Basics/MathInline.h"
#include "Services/Math/tests/MathTestUtil.h"

namespace {

// The order of the arguments is part of the contract: a tie or a NaN makes the comparison false,
// and the second argument comes back.
TEST(MathInline, MinMaxReturnTheSecondArgumentOnTiesAndNaN) {
    float zero = 0.0f, negZero = -0.0f, nan = NAN, one = 1.0f;
    EXPECT_EQ(MathMin(one, zero), 0.0f);
    EXPECT_EQ(MathMax(one, zero), 1.0f);
    // 0 and -0 compare equal, so only the sign bit shows which argument was returned.
    EXPECT_TRUE(std::signbit(MathMin(zero, negZero)));
    EXPECT_TRUE(std::signbit(MathMax(zero, negZero)));
    EXPECT_EQ(MathMin(nan, one), 1.0f);
    EXPECT_TRUE(std::isnan(MathMax(one, nan)));
}

TEST(MathInline, SwapExchangesTwelveByteValues) {
    Coord3f a = {1, 2, 3}, b = {4, 5, 6};
    Swap(a, b);
    ExpectEq(a, Coord3f{4, 5, 6});
    ExpectEq(b, Coord3f{1, 2, 3});
}

TEST(MathInline, NextMultiplePow2) {
    // 13 rounds up to 16, while 16 and 0 are multiples of 8 already and must stay.
    struct Case {
        unsigned value, multiple, expected;
    } cases[] = {{13, 8, 16}, {16, 8, 16}, {0, 8, 0}, {1, 1, 1}, {17, 16, 32}};
    for (const Case& c : cases) {
        EXPECT_EQ(MathNextMultiplePow2(c.value, c.multiple), c.expected) << c.value << " " << c.multiple;
        EXPECT_EQ(BitMathNextMultiplePow2(c.value, c.multiple), c.expected) << c.value << " " << c.multiple;
    }
}

TEST(MathInlineDeathTest, NextMultiplePow2AssertsOnABadMultiple) {
    // 12 is not a power of two. The expected text is a pattern, hence the escaped brackets.
    EXPECT_ASSERT(MathNextMultiplePow2(13, 12), "MathIsPow2\\(multiple\\)");
    EXPECT_ASSERT(BitMathNextMultiplePow2(13, 12), "BitMathIsPow2\\(multiple\\)");
    EXPECT_ASSERT(MathNextMultiplePow2(13, 0), "report 0: .*multiple");
}

// In 0x00F0F000 the set bits run from 12 to 15 and from 20 to 23, so the scans give 23 and 12.
TEST(MathInline, BitScans) {
    struct Case {
        u32 value;
        unsigned high, low;
    } cases[] = {{0x80000001u, 31, 0}, {1, 0, 0}, {0x80000000u, 31, 31}, {0x00F0F000u, 23, 12}};
    for (const Case& c : cases) {
        EXPECT_EQ(BitMathHighBitIndex(c.value), c.high) << std::hex << c.value;
        EXPECT_EQ(BitMathLowBitIndex(c.value), c.low) << std::hex << c.value;
    }
}

TEST(MathInline, FpuPrecisionSwitchReturnsThePreviousField) {
    // The field found on entry is put back by the last call, so that later tests in the process
    // run with the precision they expect.
    unsigned original = MathFpuSetPrecision(0x000);
    EXPECT_EQ(MathFpuSetPrecision(0x000), 0x000u);  // unchanged: the same bits come back
    EXPECT_EQ(MathFpuSetPrecision(0x200), 0x000u);
    // volatile keeps the division at run time, after the switch; folded by the compiler, it would
    // not show the precision setting.
    volatile long double third = 1.0L;
    third = third / 3.0L;
    EXPECT_EQ(static_cast<double>(third), 1.0 / 3.0);  // rounded to double precision
    EXPECT_EQ(MathFpuSetPrecision(original), 0x200u);
}

TEST(Coord, Operators) {
    Coord3f a = {1.0f, 2.0f, 0.0f}, b = {0.5f, -1.0f, 4.0f};
    ExpectEq(a + b, Coord3f{1.5f, 1.0f, 4.0f});
    ExpectEq(a - b, Coord3f{0.5f, 3.0f, -4.0f});
    ExpectEq(a * 2.0f, 2.0f * a);
    Coord3f negated = -a;
    EXPECT_FALSE(std::signbit(negated.z));  // 0 - 0 is +0
    EXPECT_EQ(negated.x, -1.0f);
    // Only z differs, so an operator that skipped the last component would fail here.
    EXPECT_TRUE((a != Coord3f{1.0f, 2.0f, 1.0f}));

    Coord4f p = {1, 2, 3, 4}, q = {4, 3, 2, 1};
    ExpectEq(p + q, Coord4f{5, 5, 5, 5});
    ExpectEq(p - q, Coord4f{-3, -1, 1, 3});
    ExpectEq(p * 0.5f, Coord4f{0.5f, 1, 1.5f, 2});
    EXPECT_TRUE((p != Coord4f{1, 2, 3, 5}));
}

TEST(Coord, ProductsTransformAndLerp) {
    Coord3f x = {1, 0, 0}, y = {0, 1, 0};
    ExpectEq(MathCrossProduct(x, y), Coord3f{0, 0, 1});
    EXPECT_EQ(MathMagnitudeSq({1, 2, 2}), 9.0f);
    EXPECT_EQ(MathCross2d({1, 0}, {0, 1}), 1.0f);
    EXPECT_EQ(MathCross2d({0, 1}, {1, 0}), -1.0f);

    // Rows (0 -1 0 10), (1 0 0 20), (0 0 2 30): a quarter turn about z, z doubled.
    Matrix4x3f m = {{0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 2, 30}};
    // x = -2 + 10, y = 1 + 20, z = 2 * 3 + 30.
    ExpectEq(MathTransformCoord(m, {1, 2, 3}), Coord3f{8, 21, 36});

    ExpectEq(Coord3fLerp({0, 0, 0}, {2, 4, 8}, 0.25f), Coord3f{0.5f, 1, 2});
}

TEST(Coord, PlaneDistanceAndRayPlane) {
    Coord4f plane = {0, 0, 1, -5};  // z = 5
    EXPECT_EQ(MathPlaneDistance({1, 1, 7}, plane), 2.0f);

    float t = 123.0f;
    // From z = 1 with a z step of 2, the plane z = 5 is reached at t = (5 - 1) / 2 = 2.
    EXPECT_TRUE(MathIntersectRayPlane({0, 0, 1}, {0, 0, 2}, plane, &t));
    EXPECT_EQ(t, 2.0f);

    t = 123.0f;
    EXPECT_FALSE(MathIntersectRayPlane({0, 0, 1}, {1, 0, 0}, plane, &t));  // parallel
    // A z step just under 0.01 still counts as parallel, and a refused call leaves t at 123.
    EXPECT_FALSE(MathIntersectRayPlane({0, 0, 1}, {1, 0, 0.0099f}, plane, &t));
    EXPECT_EQ(t, 123.0f);
    EXPECT_TRUE(MathIntersectRayPlane({0, 0, 1}, {1, 0, 0.01f}, plane, &t));  // exactly 0.01 counts
    EXPECT_FLOAT_EQ(t, 400.0f);
}

TEST(Coord, BoxEmptyClearAndExtend) {
    Box3f box;
    box.Clear();
    EXPECT_TRUE(box.IsEmpty());
    // A box holding a single point has min equal to max and is not empty.
    box.Extend({0, 0, 0});
    EXPECT_FALSE(box.IsEmpty());
    box.Extend({-1, 2, 0.5f});
    ExpectEq(box.max, Coord3f{0, 2, 0.5f});
    // z of min stays 0, since the second point's 0.5 raises only max.
    ExpectEq(box.min, Coord3f{-1, 0, 0});
}

TEST(Coord, NormalizeInPlaceGivesTheLength) {
    Coord3f v = {3, 0, 4};
    EXPECT_EQ(v.Normalize(), 5.0f);
    ExpectEq(v, Coord3f{0.6f, 0, 0.8f});
    // A zero vector reports length 0 and stays zero instead of turning into NaN.
    Coord3f zero = {0, 0, 0};
    EXPECT_EQ(zero.Normalize(), 0.0f);
    ExpectEq(zero, Coord3f{0, 0, 0});
    Coord2f w = {0, -2};
    EXPECT_EQ(w.Normalize(), 2.0f);
    EXPECT_EQ(w.y, -1.0f);
}

}  // namespace
