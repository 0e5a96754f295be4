// Scaling: against an oracle built on the cubic convolution kernel in double precision
// (an independent form of the same filter), the alpha rules on small fixtures, the
// halving path against the general one to the bit, and what scripts may pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Engine/Gr/Img/ImgScale.h"
#include "Engine/Gr/Img/tests/ImgCodecTestUtil.h"

namespace {

using Texels = std::vector<u32>;

Texels Random(u32 count, u32 seed, u32 orMask = 0) {
    std::mt19937 rng(seed);
    Texels texels(count);
    for (u32& t : texels)
        t = rng() | orMask;
    return texels;
}

// Keys' cubic convolution kernel with a = -sharpness, at distance x from the sample.
double Kernel(double x, double s) {
    x = std::fabs(x);
    if (x <= 1)
        return (2 - s) * x * x * x - (3 - s) * x * x + 1;
    if (x < 2)
        return -s * x * x * x + 5 * s * x * x - 8 * s * x + 4 * s;
    return 0;
}

int Mod(int i, int n) { return ((i % n) + n) % n; }

double ClampByte(double v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The filter in double precision. outOfRange (optional) is set when a result needed the
// clamp.
Texels Oracle(const Texels& source, Coord2u sd, Coord2u dd, double s, bool* outOfRange = nullptr) {
    Texels out;
    for (u32 y = 0; y < dd.y; ++y)
        for (u32 x = 0; x < dd.x; ++x) {
            double sy = (y + 0.5) * sd.y / dd.y - 0.5, sx = (x + 0.5) * sd.x / dd.x - 0.5;
            int ly = int(std::floor(sy)), lx = int(std::floor(sx));
            double a = 0, plain[3] = {}, weighted[3] = {};
            for (int v = ly - 1; v <= ly + 2; ++v)
                for (int u = lx - 1; u <= lx + 2; ++u) {
                    u32 t = source[Mod(v, int(sd.y)) * sd.x + Mod(u, int(sd.x))];
                    double w = Kernel(sy - v, s) * Kernel(sx - u, s);
                    a += w * (t >> 24);
                    for (int c = 0; c < 3; ++c) {
                        plain[c] += w * ((t >> (8 * c)) & 255);
                        weighted[c] += w * ((t >> (8 * c)) & 255) * (t >> 24);
                    }
                }
            double clamped = ClampByte(a);
            u32 alpha = u32(std::nearbyint(clamped));
            u32 texel = alpha << 24;
            for (int c = 0; c < 3; ++c) {
                double v = alpha == 0 || alpha == 255 ? plain[c] : weighted[c] / clamped;
                if (outOfRange && (v < -0.5 || v > 255.5))
                    *outOfRange = true;
                texel |= u32(std::nearbyint(ClampByte(v))) << (8 * c);
            }
            out.push_back(texel);
        }
    return out;
}

void ExpectNear(const Texels& got, const Texels& want, int tolerance) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        for (int c = 0; c < 4; ++c)
            ASSERT_NEAR(int((got[i] >> (8 * c)) & 255), int((want[i] >> (8 * c)) & 255), tolerance)
                << "texel " << i << " channel " << c << std::hex << " got " << got[i] << " want " << want[i];
}

Texels Scale(const Texels& source, Coord2u sd, Coord2u dd, float s) {
    Texels dest(size_t(dd.x) * dd.y, 0xDEADBEEF);
    EXPECT_TRUE(ImgScaleImage(dest.data(), dd, source.data(), sd, s));
    return dest;
}

const float SHARPNESS[] = {0.0f, 0.5f, 1.0f, 2.0f};

}  // namespace

TEST(ImgScale, SameSizeCopiesTheImage) {
    for (Coord2u dims : {Coord2u{5, 3}, Coord2u{7, 9}, Coord2u{33, 1}})
        for (float s : SHARPNESS) {
            Texels source = Random(dims.x * dims.y, dims.x);
            EXPECT_EQ(Scale(source, dims, dims, s), source) << dims.x << " x " << dims.y << " s " << s;
        }
}

// Opaque images (plain sum), transparent ones (alpha stays 0, colour the plain sum, not
// a division by zero), mixed alpha, and the wrap-around at the first and last rows and
// columns: 3 x 3 to 9 x 9 reads the last row and column before the first.
TEST(ImgScale, MatchesTheConvolutionOracle) {
    struct Case {
        Coord2u sd, dd;
        u32 orMask, andMask;
    } cases[] = {
        {{4, 4}, {7, 5}, 0xFF000000, 0xFFFFFFFF},  // opaque, up
        {{9, 6}, {4, 5}, 0xFF000000, 0xFFFFFFFF},  // opaque, down
        {{3, 3}, {9, 9}, 0xFF000000, 0xFFFFFFFF},  // wrap-around
        {{5, 4}, {8, 3}, 0, 0x00FFFFFF},           // fully transparent
        {{6, 5}, {11, 7}, 0, 0xFFFFFFFF},          // mixed alpha
    };
    for (const Case& c : cases)
        for (float s : SHARPNESS) {
            Texels source = Random(c.sd.x * c.sd.y, c.sd.x * 7 + c.dd.y, c.orMask);
            for (u32& t : source)
                t &= c.andMask;
            Texels got = Scale(source, c.sd, c.dd, s);
            SCOPED_TRACE(testing::Message() << c.sd.x << "x" << c.sd.y << " to " << c.dd.x << "x" << c.dd.y
                                            << " s " << s);
            ExpectNear(got, Oracle(source, c.sd, c.dd, s), 1);
            if (c.andMask == 0x00FFFFFF) {
                for (u32 t : got)
                    ASSERT_EQ(t >> 24, 0u);
            }
        }
}

TEST(ImgScale, TransparentTapsLendNoColour) {
    // Two opaque texels and two transparent white ones: the result is half transparent
    // (alpha 127.5 rounds to 128) in the opaque texels' colour.
    const u32 opaque = 0xFFC86432, clear = 0x00FFFFFF;
    Texels source = {opaque, clear, clear, opaque};
    for (float s : SHARPNESS) {
        EXPECT_EQ(Scale(source, {2, 2}, {1, 1}, s), Texels{0x80C86432}) << s;
        Texels cubic(1);
        ImgScaleCubic(cubic.data(), {1, 1}, source.data(), {2, 2}, s);
        EXPECT_EQ(cubic, Texels{0x80C86432}) << s;
    }
}

TEST(ImgScale, HalvingTwoByTwoIsTheAverage) {
    // Channel sums 100, 141 and 31: averages 25, 35.25 and 7.75, away from a rounding tie.
    Texels source = {0xFF0A1403, 0xFF141E06, 0xFF1E2809, 0xFF28330D};
    for (float s : {0.0f, 0.25f, 0.5f, 1.0f, 1.5f, 2.0f})
        EXPECT_EQ(Scale(source, {2, 2}, {1, 1}, s), Texels{0xFF192308}) << s;
}

TEST(ImgScale, OvershootIsClamped) {
    // A hard edge in every channel and alpha: the Catmull-Rom lobes go below 0 and above
    // 255 on either side of it.
    Texels source;
    for (u32 x = 0; x < 8; ++x)
        source.push_back(x < 4 ? 0x00000000 : 0xFFFFFFFF);
    for (u32 i = 0; i < 8; ++i)
        source.push_back(source[i]);
    bool outOfRange = false;
    Texels want = Oracle(source, {8, 2}, {21, 3}, 0.5, &outOfRange);
    EXPECT_TRUE(outOfRange);
    ExpectNear(Scale(source, {8, 2}, {21, 3}, 0.5f), want, 1);
}

TEST(ImgScale, HalvingPathEqualsTheCubicPath) {
    const Coord2u sd = {16, 8}, dd = {8, 4};
    Texels source = Random(sd.x * sd.y, 99);
    for (float s : {0.0f, 0.5f, 0.75f, 1.0f, 2.0f, 3.0f}) {
        Texels half(dd.x * dd.y), cubic(dd.x * dd.y);
        ImgScaleHalf(half.data(), source.data(), sd, s);
        ImgScaleCubic(cubic.data(), dd, source.data(), sd, s);
        EXPECT_EQ(half, cubic) << s;
    }
}

TEST(ImgScale, ScriptValuesNeverReachAnAssertion) {
    const Coord2u sd = {8, 8};
    Texels source = Random(sd.x * sd.y, 5);
    // A sharpness whose weights at 0.5 round unevenly takes the general path.
    const float uneven = -2.97500443f;
    Texels cubic(16);
    ImgScaleCubic(cubic.data(), {4, 4}, source.data(), sd, uneven);
    EXPECT_EQ(Scale(source, sd, {4, 4}, uneven), cubic);

    // NaN results become 0 before rounding; infinities and huge values clamp.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (Coord2u dd : {Coord2u{4, 4}, Coord2u{3, 5}}) {
        EXPECT_EQ(Scale(source, sd, dd, nan), Texels(dd.x * dd.y, 0));
        for (float s : {inf, -inf, 1e30f, -1e30f})
            Scale(source, sd, dd, s);
    }
}

TEST(ImgScale, RefusesSidesOutOfRange) {
    const u32 big = IMG_SCALE_MAX_SIDE + 1;
    struct Case {
        Coord2u sd, dd;
    } cases[] = {{{0, 4}, {2, 2}}, {{4, 0}, {2, 2}}, {{4, 4}, {0, 2}}, {{4, 4}, {2, 0}}, {{big, 1}, {2, 1}},
                 {{2, 1}, {1, big}}};
    u32 texel = 0x12345678;
    Texels dest(4, 0xDEADBEEF);
    for (const Case& c : cases) {
        ErrorLog log;
        EXPECT_FALSE(ImgScaleImage(dest.data(), c.dd, &texel, c.sd, 0.5f));
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_NE(log.Lines()[0].find("ImgScaleImage()"), std::string::npos);
        EXPECT_EQ(dest, Texels(4, 0xDEADBEEF));
    }
}
