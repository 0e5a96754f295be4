/*
 * Checks the table-driven fast reciprocal and roots, then the vector and scalar helpers, then
 * geometry queries on figures small enough to work out by hand. The table tests build their inputs
 * from exponent and mantissa bits, so that every table step is reached at known places, and
 * compute the expected entries in double precision. Several later results, such as triangle
 * normals and ray hits, are compared within 0.4 percent, the error bound that the first group
 * verifies for the fast roots. Each test sets up its own data and depends on no other.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "Services/Math/Math.h"
#include "Services/Math/tests/MathTestUtil.h"

namespace {

// ---- Fast functions ----------------------------------------------------------------

// Every table entry, checked at the lower end, the middle and the last float of its
// step, in octaves from tiny to huge and, for the reciprocal, with both signs.
TEST(MathFast, RecipIsTheReciprocalOfTheStepMidpoint) {
    // At 125 the reciprocals are still just above 2^-126, the smallest normal float; one octave
    // further they would be denormal and leave the table.
    for (int e : {-126, -20, -1, 0, 1, 30, 125}) {
        for (u32 i = 0; i < 256; ++i) {
            // Step i covers 1 + i/256 up to 1 + (i+1)/256, with its midpoint at (513 + 2i) / 512.
            // For i = 0 the entry is therefore 512/513 = 0.99805.
            float expected = std::ldexp(static_cast<float>(512.0 / (513 + 2 * i)), -e);
            for (u32 low : {0u, 0x4000u, 0x7FFFu}) {
                // i fills the upper 8 of the 23 mantissa bits and low the other 15, which gives a
                // value in [1, 2) that ldexp then moves into octave e.
                float x = std::ldexp(std::bit_cast<float>(0x3F800000u | (i << 15) | low), e);
                ASSERT_EQ(MathFastRecip(x), expected) << "e " << e << " i " << i;
                ASSERT_EQ(MathFastRecip(-x), -expected) << "e " << e << " i " << i;
            }
        }
    }
}

TEST(MathFast, RootsAreThoseOfThePartUpperEnd) {
    for (int k : {-63, -10, 0, 1, 20, 63}) {
        // A root halves the exponent, so an even and an odd exponent need separate entries: x = m
        // * 2^(2k + octave) has the root sqrt(m * 2^octave) * 2^k.
        for (int octave = 0; octave < 2; ++octave) {
            // Normal floats have exponents from -126 to 127. The values of k from -63 to 63 just
            // fit; a larger one added to the list would be skipped here.
            if (2 * k + octave < -126 || 2 * k + octave > 127)
                continue;
            for (u32 j = 0; j < 128; ++j) {
                // Part j ends at 1 + (j+1)/128. For j = 0 that is 129/128, so the root of 4 comes
                // out as 2 * 1.0039 = 2.0078.
                double upper = (octave ? 2.0 : 1.0) * (129 + j) / 128.0;
                float root = std::ldexp(static_cast<float>(std::sqrt(upper)), k);
                float rroot = std::ldexp(static_cast<float>(1.0 / std::sqrt(upper)), -k);
                for (u32 low : {0u, 0x8000u, 0xFFFFu}) {
                    // Here j takes the upper 7 mantissa bits and low the remaining 16.
                    float x = std::ldexp(std::bit_cast<float>(0x3F800000u | (j << 16) | low), 2 * k + octave);
                    ASSERT_EQ(MathFastSqrt(x), root) << "k " << k << " octave " << octave << " j " << j;
                    ASSERT_EQ(MathFastRsqrt(x), rroot) << "k " << k << " octave " << octave << " j " << j;
                }
            }
        }
    }
}

TEST(MathFast, KnownValues) {
    EXPECT_NEAR(MathFastRecip(1.0f), 0.99805f, 0.00001f);
    EXPECT_NEAR(MathFastSqrt(4.0f), 2.0078f, 0.0001f);
    EXPECT_NEAR(MathFastRsqrt(4.0f), 0.49806f, 0.00001f);
    // The input is 63.75 = 1.9922 * 2^5, in the last part (j = 127) of the odd octave. That part
    // ends at 4 with k = 2, hence 4 * sqrt(4).
    EXPECT_EQ(MathFastSqrt(16.0f * 2.0f * 255.0f / 128.0f), 4.0f * std::sqrt(4.0f));  // top of a range: 8
}

TEST(MathFast, ErrorBoundsAndDirection) {
    // The fixed seed repeats the same inputs on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    // These two bit patterns are the smallest and the largest positive normal float; drawing bits
    // instead of values spreads the samples evenly over the octaves.
    std::uniform_int_distribution<u32> bits(0x00800000u, 0x7F7FFFFFu);
    for (int n = 0; n < 100000; ++n) {
        float x = std::bit_cast<float>(bits(random));
        double recip = 1.0 / x, root = std::sqrt(static_cast<double>(x)), rroot = 1.0 / root;
        // A reciprocal below 2^-126 is denormal and has fewer mantissa bits, so a relative bound
        // would not fit it.
        if (recip >= 0x1p-126) {
            ASSERT_LE(std::fabs(MathFastRecip(x) - recip) / recip, 0.002) << x;
        }
        // The difference is signed because the fast root errs upwards: this bounds the excess, and
        // the next check the other side. The reciprocal root below errs downwards and swaps the
        // two.
        ASSERT_LE((MathFastSqrt(x) - root) / root, 0.004) << x;
        // High (low) up to the last bit of the rounded table entry.
        ASSERT_GE(MathFastSqrt(x), root * (1 - 0x1p-23)) << x;
        ASSERT_LE((rroot - MathFastRsqrt(x)) / rroot, 0.004) << x;
        ASSERT_LE(MathFastRsqrt(x), rroot * (1 + 0x1p-23)) << x;
    }
}

TEST(MathFast, InputsOutsideTheTablesAreExact) {
    EXPECT_EQ(MathFastSqrt(0.0f), 0.0f);
    EXPECT_EQ(MathFastRsqrt(0.0f), INFINITY);
    EXPECT_EQ(MathFastRecip(0.0f), INFINITY);
    EXPECT_EQ(MathFastRecip(INFINITY), 0.0f);
    // The input is a normal float, but its reciprocal is not.
    EXPECT_EQ(MathFastRecip(0x1p127f), 0x1p-127f);  // a denormal reciprocal
    EXPECT_TRUE(std::isnan(MathFastSqrt(-4.0f)));
    // The input itself is denormal here, while its root is a normal float.
    EXPECT_EQ(MathFastSqrt(0x1p-140f), 0x1p-70f);
}

// ---- Vector and scalar helpers -------------------------------------------------------

TEST(MathVector, Normalize) {
    Coord3f v;
    MathNormalize(&v, {0, 0, -3});
    ExpectNear(v, {0, 0, -1});
    MathNormalize(&v, {0, 0, 0});
    // Tolerance 0 demands an exact zero vector, not a NaN or a tiny remainder.
    ExpectNear(v, {0, 0, 0}, 0);
    Coord2f w;
    MathNormalize2d(&w, {3, 4});
    EXPECT_FLOAT_EQ(w.x, 0.6f);
    EXPECT_FLOAT_EQ(w.y, 0.8f);

    Coord3f shortOne = {0.1f, 0, 0};
    // A vector shorter than the minimum is refused and keeps its value; a length equal to the
    // minimum is accepted.
    EXPECT_FALSE(MathNormalizeMin(&shortOne, 0.5f));
    EXPECT_EQ(shortOne.x, 0.1f);
    EXPECT_TRUE(MathNormalizeMin(&shortOne, 0.1f));
    EXPECT_EQ(shortOne.x, 1.0f);
    Coord3f zeroOne = {0, 0, 0};
    // With a minimum of 0 even the zero vector passes, and it must then come back unchanged.
    EXPECT_TRUE(MathNormalizeMin(&zeroOne, 0.0f));
    ExpectNear(zeroOne, {0, 0, 0}, 0);

    double d[4] = {1, 1, 1, 1};
    EXPECT_EQ(MathMagnitudeSq4d(d), 4.0);
    // Four ones have length 2, so each component becomes 0.5.
    MathNormalize4d(d);
    EXPECT_EQ(d[3], 0.5);
    double zero[4] = {};
    MathNormalize4d(zero);
    EXPECT_EQ(zero[0], 0.0);
}

TEST(MathVector, FastNormalAndTriangleNormal) {
    Coord3f n = MathTriangleNormal({0, 0, 0}, {1, 0, 0}, {0, 1, 0});  // counter-clockwise in x-y
    EXPECT_EQ(n.x, 0.0f);
    EXPECT_EQ(n.y, 0.0f);
    // The cross product has length 1, but the scaling uses the fast reciprocal root, so z is about
    // 0.9961 and not 1. Swapping two corners flips the sign.
    EXPECT_EQ(n.z, MathFastRsqrt(1.0f));
    EXPECT_NEAR(n.z, 1.0f, 0.004f);
    ExpectNear(MathTriangleNormal({0, 0, 0}, {0, 1, 0}, {1, 0, 0}), {0, 0, -1}, 0.004f);
}

TEST(MathScalar, BitIndicesSignAndClampedTrig) {
    // Zero has no set bit; the fixed answers are 0 for the high index and 31 for the low one.
    EXPECT_EQ(MathHighBitIndex(0), 0u);
    EXPECT_EQ(MathHighBitIndex(1), 0u);
    EXPECT_EQ(MathHighBitIndex(0x12345678), 28u);
    EXPECT_EQ(MathLowBitIndex(0), 31u);
    EXPECT_EQ(MathLowBitIndex(0x50), 4u);
    EXPECT_EQ(MathSign(-3.0f), -1.0f);
    EXPECT_EQ(MathSign(0.0f), 0.0f);
    EXPECT_EQ(MathSign(2.0f), 1.0f);
    // 1.5 is clamped to 1, whose arc cosine is 0, and -7 to -1. The unclamped form below gives NaN
    // for the same 1.5.
    EXPECT_EQ(MathAcosClamped(1.5f), 0.0f);
    EXPECT_FLOAT_EQ(MathAsinClamped(-7.0f), -MATH_PI / 2);
    EXPECT_TRUE(std::isnan(MathAcos(1.5f)));
}

// ---- Geometry queries ----------------------------------------------------------------

TEST(MathGeometry, PlaneFromPoints) {
    Coord4f plane;
    MathPlaneFromPoints(&plane, {0, 0, 2}, {0, 1, 2}, {1, 0, 2});
    // n = normalise((c - b) x (a - b)) = (1, -1, 0) x (0, -1, 0) = (0, 0, -1); d = -n.a = 2
    ExpectEq(plane, Coord4f{0, 0, -1, 2});
    EXPECT_EQ(MathPlaneDistance({5, 5, 2}, plane), 0.0f);
}

TEST(MathGeometry, PointsAgainstSegmentsAndLines) {
    Coord3f a = {0, 0, 0}, b = {4, 0, 0}, out;
    // The three points project before the start, past the end and inside the segment. The last one
    // lies at x = 1 of 4, so t is 0.25; the others are clamped to 0 and 1.
    struct Case {
        Coord3f p, closest;
        float t;
    } cases[] = {{{-1, 1, 0}, {0, 0, 0}, 0}, {{5, 2, 0}, {4, 0, 0}, 1}, {{1, 3, 0}, {1, 0, 0}, 0.25f}};
    for (const Case& c : cases) {
        MathClosestPointOnSegment(&out, c.p, a, b);
        ExpectNear(out, c.closest);
        // -1 is no valid result, so a call that failed to write t would be noticed.
        float t = -1;
        float expected = MathMagnitudeSq(c.p - c.closest);
        EXPECT_FLOAT_EQ(MathDistSqPointSegment(c.p, a, b, &t), expected);
        EXPECT_EQ(t, c.t);
        EXPECT_FLOAT_EQ(MathDistSqPointSegment2d({c.p.x, c.p.y}, {a.x, a.y}, {b.x, b.y}, &t), expected);
        EXPECT_EQ(t, c.t);
    }
    // A segment of zero length is its end point, not a division by zero.
    float t = -1;
    EXPECT_EQ(MathDistSqPointSegment({3, 4, 0}, a, a, &t), 25.0f);
    EXPECT_EQ(t, 0.0f);
    EXPECT_EQ(MathDistSqPointSegment2d({3, 4}, {0, 0}, {0, 0}), 25.0f);

    // The line is the x axis, so only y and z count: 3 * 3 + 4 * 4 = 25. In the 2d call it is y =
    // 1, at distance 2.
    EXPECT_FLOAT_EQ(MathDistSqPointLine({7, 3, 4}, {1, 0, 0}, {1, 0, 0}), 25.0f);
    EXPECT_FLOAT_EQ(MathDistSqPointLine2d({-9, 3}, {0, 1}, {1, 0}), 4.0f);
}

TEST(MathGeometry, LinesAndSegments2d) {
    float t, u;
    // The lines meet at (1, 0), halfway along the first and a quarter of the way up the second.
    EXPECT_TRUE(MathIntersectLines2d({0, 0}, {2, 0}, {1, -1}, {0, 4}, &t, &u));
    EXPECT_EQ(t, 0.5f);
    EXPECT_EQ(u, 0.25f);
    EXPECT_FALSE(MathIntersectLines2d({0, 0}, {1, 1}, {0, 1}, {2, 2}, &t, &u));  // parallel

    // p + t d and q + u e are the segments; a hit needs both t and u within 0 to 1, ends included.
    struct Case {
        Coord2f p, d, q, e;
        bool hit;
    } cases[] = {
        {{0, 0}, {2, 0}, {1, -1}, {0, 4}, true},
        {{0, 0}, {2, 0}, {3, -1}, {0, 4}, false},   // t beyond 1
        {{0, 0}, {2, 0}, {1, 1}, {0, 4}, false},    // u below 0
        {{0, 0}, {2, 0}, {1, 3}, {0, -4}, true},    // negative cross product
        {{0, 0}, {2, 0}, {2, 0}, {0, 1}, true},     // touching at the end points
        {{0, 0}, {2, 0}, {0, 0}, {1, 0}, false},    // collinear counts as parallel
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MathIntersectSegments2d(c.p, c.d, c.q, c.e, &t, &u), c.hit) << c.q.x << "," << c.q.y;
        EXPECT_EQ(MathSegmentsIntersect2d(c.p, c.d, c.q, c.e), c.hit) << c.q.x << "," << c.q.y;
    }
}

TEST(MathGeometry, Circles2d) {
    // Centre (5, 0) and radius 1, so the x axis enters at 4 and leaves at 6. With a direction of
    // length 2 that is t = 2 and t = 3.
    Coord3f circle = {5, 0, 1};
    float t0, t1;
    EXPECT_TRUE(MathIntersectLineCircle2d({0, 0}, {2, 0}, circle, &t0, &t1));
    EXPECT_EQ(t0, 2.0f);
    EXPECT_EQ(t1, 3.0f);
    EXPECT_TRUE(MathIntersectLineCircle2d(circle, {0, 0}, {2, 0}, &t0, &t1));
    EXPECT_FALSE(MathIntersectLineCircle2d({0, 0}, {0, 0}, circle, &t0, &t1));  // no direction
    EXPECT_FALSE(MathIntersectLineCircle2d({0, 2}, {1, 0}, circle, &t0, &t1));  // misses
    EXPECT_FALSE(MathLineHitsCircle2d({0, 2}, {1, 0}, circle));
    EXPECT_TRUE(MathLineHitsCircle2d({0, 1}, {1, 0}, circle));  // tangent

    // A segment hits when the range between the two roots overlaps 0 to 1. For the one wholly
    // inside, the roots are (4 - 4.8) / 0.4 = -2 and (6 - 4.8) / 0.4 = 3, so neither lies on the
    // segment itself.
    struct Case {
        Coord2f p, d;
        bool hit;
    } cases[] = {
        {{0, 0}, {5, 0}, true},       // enters
        {{0, 0}, {3, 0}, false},      // stops short
        {{5.5f, 0}, {1, 0}, true},    // starts inside, leaves
        {{4.8f, 0}, {0.4f, 0}, true}, // wholly inside: the roots straddle it
        {{7, 0}, {1, 0}, false},      // beyond, pointing away
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MathSegmentHitsCircle2d(c.p, c.d, circle), c.hit) << c.p.x << " " << c.d.x;
        EXPECT_EQ(MathSegmentHitsCircle2d(c.p, c.d, circle, &t0, &t1), c.hit) << c.p.x << " " << c.d.x;
    }
}

TEST(MathGeometry, RaySphere) {
    Coord3f centre = {0, 0, 10};
    float t = -1;
    // The 4 is the squared radius: the sphere begins 2 before its centre, at z = 8.
    EXPECT_TRUE(MathRaySphere({0, 0, 0}, {0, 0, 1}, centre, 4.0f, &t));
    EXPECT_NEAR(t, 8.0f, 8.0f * 0.004f);
    // From the centre the roots are -2 and 2; the negative one lies behind the origin.
    EXPECT_TRUE(MathRaySphere({0, 0, 10}, {0, 0, 1}, centre, 4.0f, &t));  // from inside: the far root
    EXPECT_NEAR(t, 2.0f, 0.01f);
    EXPECT_FALSE(MathRaySphere({0, 0, 20}, {0, 0, 1}, centre, 4.0f, &t));  // behind the origin
    EXPECT_FALSE(MathRaySphere({0, 3, 0}, {0, 0, 1}, centre, 4.0f));      // misses
    EXPECT_TRUE(MathRaySphere({0, 2, 0}, {0, 0, 1}, centre, 4.0f));       // tangent: discriminant 0
}

TEST(MathGeometryDeathTest, RaySphereAssertsADirection) {
    EXPECT_ASSERT(MathRaySphere({0, 0, 0}, {0, 0, 0}, {0, 0, 1}, 1.0f), "A>0.00001f");
}

TEST(MathGeometry, RayCylinder) {
    struct Case {
        Coord3f base, origin, direction;
        bool hit;
        float t;
    } cases[] = {
        {{0, 0, 0}, {-5, 0, 1}, {1, 0, 0}, true, 4.0f},       // side
        {{0, 0, 0}, {0.5f, 0, 5}, {0, 0, -1}, true, 3.0f},    // top cap
        {{0, 0, 0}, {0.5f, 0, -5}, {0, 0, 1}, true, 5.0f},    // bottom cap
        {{0, 0, 0}, {-5, 0, 3}, {1, 0, 0}, false, 0.0f},      // above
        {{0, 0, 0}, {-5, 2, 1}, {1, 0, 0}, false, 0.0f},      // beside
        {{10, 20, 30}, {5, 20, 31}, {1, 0, 0}, true, 4.0f},   // side, base moved
        {{10, 20, 30}, {10.5f, 20, 35}, {0, 0, -1}, true, 3.0f},  // cap, base moved
    };
    for (const Case& c : cases) {
        float t = -1;
        // Radius 1, with z from 0 to 2 relative to the base. The side is met at x = -1 after 4
        // units; the cap at z = 2, coming down from 5, after 3.
        ASSERT_EQ(MathRayCylinder(c.origin, c.direction, c.base, 1.0f, 0.0f, 2.0f, &t), c.hit) << c.origin.x;
        if (c.hit) {
            EXPECT_NEAR(t, c.t, c.t * 0.004f) << c.origin.x;
        }
    }
}

TEST(MathGeometry, SignedAngle) {
    Coord3f z = {0, 0, 1};
    EXPECT_FLOAT_EQ(MathSignedAngle({1, 0, 0}, {0, 1, 0}, z), MATH_PI / 2);
    EXPECT_FLOAT_EQ(MathSignedAngle({0, 1, 0}, {1, 0, 0}, z), -MATH_PI / 2);
    // Without their parts along z the vectors are (1, 0) and (-1, 1), which are 135 degrees apart.
    EXPECT_NEAR(MathSignedAngle({1, 0, 5}, {-1, 1, -3}, z), 3 * MATH_PI / 4, 0.01f);  // obtuse, projected
    EXPECT_EQ(MathSignedAngle({1, 0, 0}, {-1, 0, 0}, z), 0.0f);  // opposite: no sign
    EXPECT_EQ(MathSignedAngle({0, 0, 1}, {1, 0, 0}, z), 0.0f);   // a projection vanishes
}

TEST(MathGeometry, RotationBetween) {
    Coord3f axis;
    float angle;
    MathRotationBetween({1, 0, 0}, {0, 2, 0}, &axis, &angle);
    ExpectNear(axis, {0, 0, 1});
    EXPECT_FLOAT_EQ(angle, MATH_PI / 2);

    MathRotationBetween({1, 0, 0}, {-1, 1, 0}, &axis, &angle);
    EXPECT_FLOAT_EQ(angle, 3 * MATH_PI / 4);

    // Opposite vectors have a zero cross product, so the axis has to be chosen; the expected ones
    // are all perpendicular to a. The case of length 0.5 shows that the choice does not need unit
    // input.
    struct Opposite {
        Coord3f a, axis;
    } opposites[] = {{{1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, -1}},
                     {{0.5f, 0, 0}, {0, 1, 0}}};
    for (const Opposite& c : opposites) {
        MathRotationBetween(c.a, -1.0f * c.a, &axis, &angle);
        EXPECT_EQ(angle, MATH_PI);
        ExpectNear(axis, c.axis);
    }

    // Vectors that point the same way, or a zero vector, define no axis: the result is the x axis
    // with angle 0.
    MathRotationBetween({0, 3, 0}, {0, 1, 0}, &axis, &angle);
    ExpectEq(axis, Coord3f{1, 0, 0});
    EXPECT_EQ(angle, 0.0f);
    MathRotationBetween({0, 0, 0}, {0, 1, 0}, &axis, &angle);
    ExpectEq(axis, Coord3f{1, 0, 0});
    EXPECT_EQ(angle, 0.0f);
}

}  // namespace
