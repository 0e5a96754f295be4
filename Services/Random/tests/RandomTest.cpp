/*
 * Pins the generators' output to known values and checks the bounds of the ranges, floats and
 * points made from it. Most tests seed a CRandom of their own; those that use the global generator
 * or the C runtime one seed it first, because that state outlives a single test. A twin generator
 * with the same seed shows that the free functions consume steps exactly as the methods do.
 */
#include <thread>

#include <gtest/gtest.h>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Services/Random/Random.h"

namespace {

// Expected states worked out independently of this code from the step rule (the first
// step from 44488 goes negative and takes the 2^31 correction).
struct SequenceCase {
    u32 seed;
    u32 states[6];
};

const SequenceCase SEQUENCES[] = {
    {0, {0x0FC4C5F3, 0x50491DF7, 0x0AD9973E, 0x5A9D139D, 0x7825C62E, 0x5AA42CAF}},
    {44488, {0x7FFFF2B9, 0x76392DE6, 0x07A639A2, 0x582D34C2, 0x73FF7242, 0x6399F5BE}},
};

TEST(Random, SequencesFromSeeds) {
    for (const SequenceCase& c : SEQUENCES) {
        CRandom random;
        // Seed reports the seed in use, so the row for 0 expects the replacement value.
        EXPECT_EQ(random.Seed(c.seed), c.seed ? c.seed : 0x075BD924u);
        for (u32 expected : c.states)
            EXPECT_EQ(random.NextInt(), expected) << "seed " << c.seed;
    }
}

TEST(Random, ZeroSeedAndReset) {
    CRandom a, b;
    a.Seed(0);
    // 123459876 is 0x075BD924, the value that stands in for 0, so both generators must run alike.
    b.Seed(123459876);
    u32 first[8];
    for (u32& value : first) {
        value = a.NextInt();
        EXPECT_EQ(value, b.NextInt());
    }
    a.Reset();
    for (u32 value : first)
        EXPECT_EQ(a.NextInt(), value);
}

TEST(Random, Ranges) {
    CRandom random;
    random.Seed(7);
    for (int i = 0; i < 100; ++i) {
        // An inclusive range of one value has span 1, and any state modulo 1 is 0.
        EXPECT_EQ(random.NextRange(5, 5), 5u);
        u32 value = random.NextRange(10, 13);
        EXPECT_TRUE(value >= 10 && value <= 13);
    }
    RandomSeed(7);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(RandomRange(5, 6), 5u);
}

TEST(Random, FloatsAtTheTop) {
    // 0x1D862380 steps to 0x7FFFFFFE, the largest state that plain multiplication reaches.
    CRandom random;
    random.Seed(0x1D862380);
    EXPECT_EQ(random.NextFloat(), 1.0f);
    random.Reset();
    float below = random.NextFloatBelowOne();
    EXPECT_LT(below, 1.0f);
    // This is 1 - 2^-21 exactly: the scaled top state lies so close to it that rounding to float
    // lands there.
    EXPECT_EQ(below, 0.99999952316284180f);
}

TEST(Random, DiscAndTriangle) {
    CRandom random;
    random.Seed(12345);
    // This order gives det = 0 * 0 - 2 * 2 = -4, the winding that NextInTriangle accepts.
    const Coord2f p0 = {0, 0}, p1 = {0, 2}, p2 = {2, 0};
    for (int i = 0; i < 1000; ++i) {
        Coord2f point;
        random.NextInDisc(&point);
        EXPECT_LE(point.x * point.x + point.y * point.y, 1.0f);
        random.NextInTriangle(&point, p0, p1, p2);
        EXPECT_GE(point.x, 0.0f);
        EXPECT_GE(point.y, 0.0f);
        // The edge p1-p2 is the line x + y = 2; the slack covers float rounding in the mirrored
        // point.
        EXPECT_LE(point.x + point.y, 2.0f + 1e-5f);
    }
}

// The free functions draw from the global generator, step for step as a generator of the
// same seed does.
TEST(Random, FreeFunctionsDrawFromTheGlobalGenerator) {
    CRandom twin;
    twin.Seed(99);
    RandomSeed(99);
    EXPECT_EQ(RandomGetGlobal().GetSeed(), 99u);
    EXPECT_EQ(RandomInt(), twin.NextInt());
    EXPECT_EQ(RandomFloat(), twin.NextFloat());
    EXPECT_EQ(RandomFloatBelowOne(), twin.NextFloatBelowOne());
    // The draws must stay in the same order on both sides, since each one moves its generator on.
    EXPECT_EQ(RandomFloatRange(2.0f, 6.0f), 2.0f + twin.NextFloatBelowOne() * 4.0f);
    Coord2f got, want;
    RandomInDisc(&got);
    twin.NextInDisc(&want);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    RandomInTriangle(&got, {0, 0}, {0, 2}, {2, 0});
    twin.NextInTriangle(&want, {0, 0}, {0, 2}, {2, 0});
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(RandomGetGlobal().GetState(), twin.GetState());
}

// Swapping the last two corners gives det = 4. The statement runs in a child process, so the
// terminating handler set there does not affect the other tests.
TEST(RandomDeathTest, TriangleWithPositiveWinding) {
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintReport, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
            CRandom random;
            Coord2f point;
            random.NextInTriangle(&point, {0, 0}, {2, 0}, {0, 2});
        },
        testing::ExitedWithCode(1), "det <= 0");
}

TEST(Random, CrtGeneratorSequencePerThread) {
    // The C runtime's published first values for seed 1.
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    RandomCrtSeed(1);
    for (int value : expected)
        EXPECT_EQ(RandomCrt(), value);
    // Another thread starts at 1 whatever this one did.
    int first = 0;
    // The join comes before first is read, so the write through the captured reference has
    // finished.
    std::thread([&first] { first = RandomCrt(); }).join();
    EXPECT_EQ(first, 41);
    // The largest seed makes the 32-bit arithmetic wrap at once; the mask must still hold each
    // result to 15 bits.
    RandomCrtSeed(0xFFFFFFFFu);
    for (int i = 0; i < 1000; ++i)
        EXPECT_LE(RandomCrt(), RANDOM_CRT_MAX);
}

}  // namespace
