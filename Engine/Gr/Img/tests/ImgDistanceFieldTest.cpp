// Distance fields: uniform masks, one inside texel, the radius limits, the sampling
// grid, a random mask against a whole-image search in double precision, and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Engine/Gr/Img/ImgDistanceField.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/tests/ImgCodecTestUtil.h"

namespace {

using Mask = std::vector<u8>;

Mask Field(const Mask& source, Coord2u sd, Coord2u dd, u32 radius) {
    Mask dest(size_t(dd.x) * dd.y, 0xCD);
    EXPECT_TRUE(ImgDistanceFieldBuild(source.data(), GR_FORMAT_A_8, sd, dest.data(), GR_FORMAT_A_8, dd, radius));
    return dest;
}

// One inside texel at (at, at) of a side x side mask.
Mask Dot(u32 side, u32 at) {
    Mask mask(size_t(side) * side, 0);
    mask[at * side + at] = 255;
    return mask;
}

}  // namespace

TEST(ImgDistanceField, UniformMasks) {
    // The class threshold: above 64 is inside.
    const struct {
        u8 value, want;
    } cases[] = {{0, 0}, {64, 0}, {65, 255}, {255, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(Field(Mask(12 * 8, c.value), {12, 8}, {6, 4}, 8), Mask(6 * 4, c.want)) << int(c.value);
}

TEST(ImgDistanceField, OneInsideTexel) {
    Mask field = Field(Dot(17, 8), {17, 17}, {17, 17}, 8);
    EXPECT_EQ(field[8 * 17 + 8], 144);  // 255 - floor(255 (0.5 - 0.5 / 8))
    for (u32 at : {7 * 17 + 8, 9 * 17 + 8, 8 * 17 + 7, 8 * 17 + 9})
        EXPECT_EQ(field[at], 112);  // 255 - floor(255 (0.5 + 0.5 / 8))
    EXPECT_EQ(field[7 * 17 + 7], 255 - 150);  // sqrt 2 away: floor(255 (0.5 + 0.5 sqrt(2) / 8))
    EXPECT_EQ(field[0], 0);                   // beyond the radius
}

TEST(ImgDistanceField, RadiusAboveTheCapCountsAsTheCap) {
    Mask mask(400, 0);
    mask[0] = 255;
    Mask capped = Field(mask, {400, 1}, {400, 1}, 128);
    EXPECT_EQ(Field(mask, {400, 1}, {400, 1}, 1000), capped);
    EXPECT_EQ(capped[64], 255 - 191);  // floor(255 (0.5 + 0.5 * 64 / 128))
    EXPECT_EQ(capped[127], 1);
    EXPECT_EQ(capped[200], 0);
}

// With radius 1 (and 0, which counts as 1) no other texel is searched, so each dest
// texel is 255 or 0 by the class of the one source texel it samples.
TEST(ImgDistanceField, SamplesTheSourceGrid) {
    const Coord2u sd = {512, 256}, dd = {64, 32};
    std::mt19937 rng(11);
    Mask source(size_t(sd.x) * sd.y);
    for (u8& b : source)
        b = u8(rng());
    for (u32 radius : {0u, 1u}) {
        Mask field = Field(source, sd, dd, radius);
        for (u32 y = 0; y < dd.y; ++y)
            for (u32 x = 0; x < dd.x; ++x)
                ASSERT_EQ(field[y * dd.x + x], source[8 * y * sd.x + 8 * x] > 64 ? 255 : 0)
                    << x << ", " << y << " radius " << radius;
    }
}

// The nearest texel of the other class anywhere in the mask, capped at the radius; the
// sampling grid of a 3:2 reduction on a non-square mask.
TEST(ImgDistanceField, MatchesAWholeImageSearch) {
    const Coord2u sd = {30, 21}, dd = {20, 14};
    const u32 radius = 6;
    std::mt19937 rng(4);
    Mask source(size_t(sd.x) * sd.y, 0);
    for (int blob = 0; blob < 6; ++blob) {
        int cx = int(rng() % sd.x), cy = int(rng() % sd.y), r = int(rng() % 5) + 1;
        for (int y = 0; y < int(sd.y); ++y)
            for (int x = 0; x < int(sd.x); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    source[y * sd.x + x] = u8(65 + rng() % 191);
    }
    Mask field = Field(source, sd, dd, radius);
    for (u32 y = 0; y < dd.y; ++y)
        for (u32 x = 0; x < dd.x; ++x) {
            u32 sx = x * 3 / 2, sy = y * 3 / 2;
            bool inside = source[sy * sd.x + sx] > 64;
            double best = radius;
            for (u32 v = 0; v < sd.y; ++v)
                for (u32 u = 0; u < sd.x; ++u)
                    if ((source[v * sd.x + u] > 64) != inside)
                        best = std::min(best, std::hypot(double(u) - sx, double(v) - sy));
            double value = (best / radius * (inside ? -0.5 : 0.5) + 0.5) * 255;
            ASSERT_NEAR(field[y * dd.x + x], 255 - std::floor(value), 1) << x << ", " << y;
        }
}

TEST(ImgDistanceField, RefusesOtherFormatsAndEmptyMasks) {
    const struct {
        int sourceFormat, destFormat;
        Coord2u sd;
    } cases[] = {{GR_FORMAT_L_8, GR_FORMAT_A_8, {4, 4}},
                 {GR_FORMAT_A_8, GR_FORMAT_ARGB_8888, {4, 4}},
                 {GR_FORMAT_A_8, GR_FORMAT_A_8, {0, 4}},
                 {GR_FORMAT_A_8, GR_FORMAT_A_8, {4, 0}}};
    Mask source(16, 255);
    for (const auto& c : cases) {
        Mask dest(4, 0xCD);
        ErrorLog log;
        EXPECT_FALSE(ImgDistanceFieldBuild(source.data(), c.sourceFormat, c.sd, dest.data(), c.destFormat, {2, 2}, 4));
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_NE(log.Lines()[0].find("ImgDistanceFieldBuild()"), std::string::npos);
        EXPECT_EQ(dest, Mask(4, 0xCD));
    }
    // Nothing to write is no error, whatever the source.
    ErrorLog log;
    EXPECT_TRUE(ImgDistanceFieldBuild(nullptr, GR_FORMAT_A_8, {0, 0}, nullptr, GR_FORMAT_A_8, {0, 3}, 4));
    EXPECT_TRUE(log.Lines().empty());
}
