// Normal maps: flat and ramp height maps with known gradients, every level of a chain
// against a double-precision oracle, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgNormalMap.h"
#include "Engine/Gr/Img/tests/ImgCodecTestUtil.h"
#include "Services/Math/Math.h"

namespace {

using Texels = std::vector<u32>;

// A chain of levels of dims, each texel from fill(level, x, y).
struct Chain {
    Chain(Coord2u d, u32 n, u32 (*fill)(u32, u32, u32)) : dims(d), levels(n) {
        for (u32 level = 0; level < n; ++level) {
            Coord2u ld = Dims(level);
            Texels texels;
            for (u32 y = 0; y < ld.y; ++y)
                for (u32 x = 0; x < ld.x; ++x)
                    texels.push_back(fill(level, x, y));
            data.push_back(texels);
        }
        for (Texels& t : data)
            pointers.push_back(t.data());
    }
    Coord2u Dims(u32 level) const {
        return {std::max(dims.x >> level, 1u), std::max(dims.y >> level, 1u)};
    }
    Coord2u dims;
    u32 levels;
    std::vector<Texels> data;
    std::vector<void*> pointers;
};

const int KERNEL[5][5] = {{-1, -2, 0, 2, 1}, {-2, -3, 0, 3, 2}, {-3, -4, 0, 4, 3}, {-2, -3, 0, 3, 2},
                          {-1, -2, 0, 2, 1}};

u32 EncodeOracle(double n) { return u32(std::floor((n + 1) * 127.5)); }

// The normal of (x, y) in double precision, but with the engine's approximate root, which
// the encoding depends on.
u32 Oracle(const Texels& level, Coord2u d, u32 x, u32 y, double scale) {
    double gx = 0, gy = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            u32 u = (x + d.x * 4 + dx) % d.x, v = (y + d.y * 4 + dy) % d.y;
            double h = (level[v * d.x + u] >> 16) & 255;
            gx += KERNEL[dy + 2][dx + 2] * h / 46;
            gy += KERNEL[dx + 2][dy + 2] * h / 46;
        }
    double nx = scale * gx, ny = scale * gy;
    double e = MathFastRsqrt(float(nx * nx + ny * ny + 1));
    return 0xFF000000u | EncodeOracle(nx * e) << 16 | EncodeOracle(ny * e) << 8 | EncodeOracle(e);
}

void ExpectNear(u32 got, u32 want, const char* what) {
    for (int c = 0; c < 4; ++c)
        ASSERT_NEAR(int((got >> (8 * c)) & 255), int((want >> (8 * c)) & 255), 1)
            << what << std::hex << " got " << got << " want " << want;
}

Chain Output(const Chain& source) {
    return Chain(source.dims, source.levels, [](u32, u32, u32) { return 0xDEADBEEFu; });
}

}  // namespace

// Every level of 8 x 4 down to 1 x 1 (which wraps onto itself) is flat; the red channel
// alone is the height, and XRGB's alpha bytes do not matter.
TEST(ImgNormalMap, FlatHeightGivesTheUpNormal) {
    for (int format : {GR_FORMAT_ARGB_8888, GR_FORMAT_XRGB_8888}) {
        Chain source({8, 4}, 4, [](u32, u32 x, u32 y) { return u32(x * 0x01000013u + y * 0x00000700u) | 0x5A0000; });
        Chain dest = Output(source);
        ASSERT_TRUE(ImgNormalMapBuild(source.pointers.data(), dest.pointers.data(), format, source.dims, 4, 1.0f));
        for (const Texels& level : dest.data)
            for (u32 t : level)
                ASSERT_EQ(t, 0xFF7F7FFEu) << format;
    }
}

// A ramp rising one per texel gives the gradient 64 / 46 away from the wrap-around seam,
// along x for a ramp in x and along y for a ramp in y.
TEST(ImgNormalMap, RampGivesItsSlope) {
    const u32 side = 32;
    const float n = 64.0f / 46.0f;
    const float e = MathFastRsqrt(n * n + 1.0f);
    const u32 tilted = EncodeOracle(double(n * e));
    ASSERT_GT(tilted, 127u);
    for (bool alongX : {true, false}) {
        Chain source({side, side}, 1, alongX ? +[](u32, u32 x, u32) { return 0xFF000000u | x << 16; }
                                             : +[](u32, u32, u32 y) { return 0xFF000000u | y << 16; });
        Chain dest = Output(source);
        ASSERT_TRUE(ImgNormalMapBuild(source.pointers.data(), dest.pointers.data(), GR_FORMAT_ARGB_8888,
                                      source.dims, 1, 1.0f));
        for (u32 y = 2; y < side - 2; ++y)
            for (u32 x = 2; x < side - 2; ++x) {
                u32 t = dest.data[0][y * side + x];
                u32 along = alongX ? (t >> 16) & 255 : (t >> 8) & 255;
                u32 across = alongX ? (t >> 8) & 255 : (t >> 16) & 255;
                ASSERT_NEAR(int(along), int(tilted), 1) << x << ", " << y;
                ASSERT_EQ(across, 127u) << x << ", " << y;
                ASSERT_EQ(t >> 24, 255u);
            }
    }
}

TEST(ImgNormalMap, EveryLevelMatchesTheOracle) {
    static std::mt19937 rng(3);
    Chain source({16, 4}, 5, [](u32, u32, u32) { return u32(rng()); });
    Chain dest = Output(source);
    ASSERT_TRUE(ImgNormalMapBuild(source.pointers.data(), dest.pointers.data(), GR_FORMAT_ARGB_8888, source.dims,
                                  source.levels, 0.3f));
    for (u32 level = 0; level < source.levels; ++level) {
        Coord2u d = source.Dims(level);
        for (u32 y = 0; y < d.y; ++y)
            for (u32 x = 0; x < d.x; ++x)
                ExpectNear(dest.data[level][y * d.x + x], Oracle(source.data[level], d, x, y, 0.3), "texel");
    }
}

// A NaN channel becomes 0 before rounding; an infinite scale gives NaNs and zero roots.
TEST(ImgNormalMap, NanOrInfiniteScaleStaysInRange) {
    Chain source({4, 4}, 1, [](u32, u32 x, u32 y) { return (x * 40 + y * 7) << 16; });
    for (float scale : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(), 1e30f}) {
        Chain dest = Output(source);
        ASSERT_TRUE(ImgNormalMapBuild(source.pointers.data(), dest.pointers.data(), GR_FORMAT_ARGB_8888,
                                      source.dims, 1, scale));
        for (u32 t : dest.data[0]) {
            EXPECT_EQ(t >> 24, 255u) << scale;
            if (std::isnan(scale)) {
                EXPECT_EQ(t, 0xFF000000u);
            }
        }
    }
}

TEST(ImgNormalMap, RefusesOtherFormatsAndSides) {
    struct Case {
        int format;
        Coord2u dims;
    } cases[] = {{GR_FORMAT_RGB_565, {4, 4}}, {GR_FORMAT_A_8, {4, 4}}, {-1, {4, 4}},
                 {GR_FORMAT_ARGB_8888, {6, 4}}, {GR_FORMAT_ARGB_8888, {4, 0}}};
    Chain source({8, 8}, 1, [](u32, u32 x, u32) { return x << 16; });
    for (const Case& c : cases) {
        Chain dest = Output(source);
        ErrorLog log;
        EXPECT_FALSE(ImgNormalMapBuild(source.pointers.data(), dest.pointers.data(), c.format, c.dims, 1, 1.0f));
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_NE(log.Lines()[0].find("ImgNormalMapBuild()"), std::string::npos);
        for (u32 t : dest.data[0])
            ASSERT_EQ(t, 0xDEADBEEFu);
    }
}
