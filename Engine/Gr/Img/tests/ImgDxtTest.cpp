// The DXT block codec: fixed blocks computed by hand, exact round trips of colours the
// format holds, the alpha modes, the constant-block encoders, and random pixels and
// blocks through every path (an assertion ends the test program).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/ImgPrec.h"
#include "Engine/Gr/Img/tests/ImgDxtTestUtil.h"

namespace {

struct Pixels {
    u32 p[16];
};

Pixels Solid(u32 argb) {
    Pixels out;
    std::fill(std::begin(out.p), std::end(out.p), argb);
    return out;
}

u32 Expand(u32 c565) {
    return 0xFF000000u | EQ_UP(8, 5, c565 >> 11) << 16 | EQ_UP(8, 6, c565 >> 5 & 0x3F) << 8 | EQ_UP(8, 5, c565 & 0x1F);
}

TEST(ImgDxtColor, TransparentBlocksKeepPixelZerosColourInTheEndpoints) {
    struct Case {
        u32 pixel0;
        u32 color0, color1;
    } cases[] = {
        {0x7FFF0000u, 0xF7FF, 0xF800},  // red: c = 0xF800
        {0x00000000u, 0, 1},            // black
        {0x00FFFFFFu, 0xFFFE, 0xFFFF},
    };
    for (const Case& c : cases) {
        Pixels px = Solid(0x10203040u);
        px.p[0] = c.pixel0;
        u32 endpoints[2], indices;
        ImgDxtEncodeColor(128, endpoints, &indices, px.p);
        EXPECT_EQ(endpoints[0], c.color0) << std::hex << c.pixel0;
        EXPECT_EQ(endpoints[1], c.color1);
        EXPECT_EQ(indices, 0xFFFFFFFFu);
    }
}

TEST(ImgDxtColor, OneTransparentPixelSelectsThreeColourMode) {
    Pixels px;
    for (unsigned i = 0; i < 16; ++i)
        px.p[i] = 0xFF000000u | (i * 16) << 16 | (255 - i * 16) << 8 | 40;
    u32 endpoints[2], indices;
    ImgDxtEncodeColor(128, endpoints, &indices, px.p);
    EXPECT_GT(endpoints[0], endpoints[1]);
    const u32 block[2] = {endpoints[0] | endpoints[1] << 16, indices};
    Pixels out;
    ImgDxtDecode(out.p, block, 1, 0);
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(out.p[i] >> 24, 255u) << i;

    px.p[5] = 0x7F000000u;
    ImgDxtEncodeColor(128, endpoints, &indices, px.p);
    EXPECT_LT(endpoints[0], endpoints[1]);
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ((indices >> (2 * i) & 3) == 3, i == 5) << i;
}

int MaxChannelError(const Pixels& a, const Pixels& b) {
    int worst = 0;
    for (unsigned i = 0; i < 16; ++i)
        for (unsigned shift : {0u, 8u, 16u})
            worst = std::max(worst, std::abs(static_cast<int>(a.p[i] >> shift & 0xFF) - static_cast<int>(b.p[i] >> shift & 0xFF)));
    return worst;
}

// Two colours the format holds: the fast encoder (extreme pixels as endpoints) returns
// them exactly; the full encoder, which stops once the average distance is small, comes
// close, as DXT1, DXT3 and DXT5, and keeps its alpha.
TEST(ImgDxtColor, TwoColourBlocksRoundTrip) {
    u32 seed = 7;
    for (unsigned round = 0; round < 300; ++round) {
        u32 a = Lcg(seed) >> 16, b = Lcg(seed) >> 16;
        u32 pattern = Lcg(seed);
        Pixels px;
        for (unsigned i = 0; i < 16; ++i)
            px.p[i] = Expand(pattern >> i & 1 ? a : b);
        for (unsigned alphaEnc : {1u, 2u, 3u}) {
            Pixels scratch = px;
            u32 block[4], dwords;
            ImgDxtEncode(block, &dwords, scratch.p, alphaEnc, 0);
            ASSERT_EQ(dwords, alphaEnc == 1 ? 2u : 4u);
            Pixels out;
            ImgDxtDecode(out.p, block, alphaEnc, 0);
            ASSERT_LE(MaxChannelError(out, px), 16) << std::hex << a << " " << b << " alphaEnc " << alphaEnc;
            for (unsigned i = 0; i < 16; ++i)
                ASSERT_EQ(out.p[i] >> 24, 255u);
        }
        u32 fast[2];
        ImgDxtEncodeColorFast(fast, px.p);
        Pixels out;
        ImgDxtDecode(out.p, fast, 1, 0);
        for (unsigned i = 0; i < 16; ++i)
            ASSERT_EQ(out.p[i], px.p[i]) << std::hex << a << " " << b << " fast";
    }
}

TEST(ImgDxtColor, FastEncoderWritesEqualEndpointsWithIndexZero) {
    Pixels px = Solid(0xFF808080u);
    u32 block[2];
    ImgDxtEncodeColorFast(block, px.p);
    u32 c = 0x8410;  // EQ_DN of 128 in each field
    EXPECT_EQ(block[0], c | c << 16);
    EXPECT_EQ(block[1], 0u);
}

// Blue alone varies and lies at the top of its field: a refinement step that pushes the
// blue field up wraps to 0 and loses on error, and never carries into green.
TEST(ImgDxtColor, RefinementWrapsTheBlueFieldWithoutTouchingOthers) {
    Pixels px;
    for (unsigned i = 0; i < 16; ++i)
        px.p[i] = 0xFF000000u | (i % 2 ? 255 : 190 + i);
    u32 endpoints[2], indices;
    ImgDxtEncodeColor(128, endpoints, &indices, px.p);
    EXPECT_EQ(std::max(endpoints[0], endpoints[1]) & 0x1F, 31u);
    u32 block[2] = {endpoints[0] | endpoints[1] << 16, indices};
    Pixels out;
    ImgDxtDecode(out.p, block, 1, 0);
    EXPECT_LE(MaxChannelError(out, px), 12);
}

TEST(ImgDxtDecode, ThreeColourModeIsDxt1s) {
    // color0 0x0000 (black) <= color1 0xFFFF (white); indices 0, 1, 2, 3 repeated.
    const u32 block[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF0000u, 0xE4E4E4E4u};
    Pixels dxt1;
    ImgDxtDecode(dxt1.p, block + 2, 1, 0);
    EXPECT_EQ(dxt1.p[0], 0xFF000000u);
    EXPECT_EQ(dxt1.p[1], 0xFFFFFFFFu);
    EXPECT_EQ(dxt1.p[2], 0xFF808080u);
    EXPECT_EQ(dxt1.p[3], 0x00808080u);  // the midpoint with alpha 0, not transparent black
    // With an alpha half the colour half is read in four-colour mode whatever the
    // endpoints' order, as graphics hardware draws DXT3 and DXT5.
    const u32 dxt5Block[4] = {0x000000FFu, 0, 0xFFFF0000u, 0xE4E4E4E4u};  // alpha codes 0: 255
    for (const u32* b : {block, dxt5Block}) {
        Pixels four;
        ImgDxtDecode(four.p, b, b == block ? 2 : 3, 0);
        EXPECT_EQ(four.p[0], 0xFF000000u);
        EXPECT_EQ(four.p[1], 0xFFFFFFFFu);
        EXPECT_EQ(four.p[2], 0xFF555555u);
        EXPECT_EQ(four.p[3], 0xFFAAAAAAu);
    }
}

TEST(ImgDxtAlpha, ModesAndCodes) {
    struct Case {
        std::vector<u32> alphas;  // repeated over the 16 pixels
        u32 alpha0, alpha1;
    } cases[] = {
        {{0, 255}, 254, 255},        // six-value: codes 6 and 7
        {{0, 128, 255}, 128, 129},   // one inner value: six-value
        {{10, 80, 200}, 200, 10},    // eight-value
        {{40}, 40, 41},
    };
    for (const Case& c : cases) {
        Pixels px;
        for (unsigned i = 0; i < 16; ++i)
            px.p[i] = c.alphas[i % c.alphas.size()] << 24 | 0x123456;
        u32 block[2];
        ImgDxtEncodeAlpha(block, px.p);
        EXPECT_EQ(block[0] & 0xFF, c.alpha0);
        EXPECT_EQ(block[0] >> 8 & 0xFF, c.alpha1);
        Pixels out = Solid(0x00ABCDEFu);
        ImgDxtDecodeAlpha(out.p, block);
        for (unsigned i = 0; i < 16; ++i) {
            EXPECT_EQ(out.p[i] & 0xFFFFFF, 0xABCDEFu);
            EXPECT_NEAR(static_cast<int>(out.p[i] >> 24), static_cast<int>(px.p[i] >> 24), 14) << i;
            if ((px.p[i] >> 24) == 0 || (px.p[i] >> 24) == 255) {
                EXPECT_EQ(out.p[i] >> 24, px.p[i] >> 24);
            }
        }
    }
    Pixels px;
    for (unsigned i = 0; i < 16; ++i)
        px.p[i] = (i % 2 ? 255u : 0u) << 24;
    u32 block[2];
    ImgDxtEncodeAlpha(block, px.p);
    u64 codes = (block[0] >> 16) | u64(block[1]) << 16;
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(codes >> (3 * i) & 7, i % 2 ? 7u : 6u);
}

TEST(ImgDxtAlpha, ExplicitNibblesRound) {
    Pixels px;
    for (unsigned i = 0; i < 16; ++i)
        px.p[i] = (i * 17 + (i % 2 && i < 15 ? 8 : 0)) << 24;  // 8 above a step rounds down
    u32 block[2];
    ImgDxtEncodeAlphaExplicit(block, px.p);
    EXPECT_EQ(block[0], 0x76543210u);
    EXPECT_EQ(block[1], 0xFEDCBA98u);
    Pixels out = Solid(0);
    ImgDxtDecodeAlphaExplicit(out.p, block);
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(out.p[i], (i * 17) << 24);
}

TEST(ImgDxtSolid, ConstantBlocks) {
    u32 block[2];
    ImgDxtEncodeSolidAlpha(block, 255);
    EXPECT_EQ(block[0], 0xFFFFu);
    EXPECT_EQ(block[1], 0u);

    struct Case {
        u32 argb;
        int three;
        u32 word0, indices;
    } cases[] = {
        {0xFF000000u, 0, 0x00000001u, 0x55555555u},
        {0xFF000000u, 1, 0x00000000u, 0xAAAAAAAAu},
        {0xFFFFFFFFu, 0, 0xFFFEFFFFu, 0x00000000u},
    };
    for (const Case& c : cases) {
        ImgDxtEncodeSolidColor(block, c.argb, c.three);
        EXPECT_EQ(block[0], c.word0) << std::hex << c.argb << " " << c.three;
        EXPECT_EQ(block[1], c.indices);
    }
    // Any colour decodes close to itself (the mixes land within a third of a step).
    u32 seed = 3;
    for (unsigned round = 0; round < 500; ++round) {
        u32 argb = Lcg(seed) | 0xFF000000u;
        for (int three : {0, 1}) {
            ImgDxtEncodeSolidColor(block, argb, three);
            Pixels out;
            ImgDxtDecode(out.p, block, 1, 0);
            for (unsigned shift : {0u, 8u, 16u})
                ASSERT_NEAR(static_cast<int>(out.p[0] >> shift & 0xFF), static_cast<int>(argb >> shift & 0xFF), 3)
                    << std::hex << argb << " " << three;
            ASSERT_EQ(out.p[0] >> 24, 255u);
        }
    }
}

TEST(ImgDxtModes, PremultipliedAndScaledColour) {
    // DXT2: the caller's pixels end premultiplied with the quantised alpha; decoding divides
    // again, and a texel of alpha 0 keeps the colour stored.
    Pixels px = Solid(0x80FF4000u);
    px.p[1] = 0x00FFFFFFu;
    u32 block[4], dwords;
    ImgDxtEncode(block, &dwords, px.p, 2, 1);
    EXPECT_EQ(px.p[0], 0x88882200u);  // alpha 8 x 17 = 136; 255 x 136 / 255, 64 x 136 / 255
    EXPECT_EQ(px.p[1], 0x00000000u);
    Pixels out;
    ImgDxtDecode(out.p, block, 2, 1);
    EXPECT_EQ(out.p[0] >> 24, 0x88u);
    EXPECT_NEAR(static_cast<int>(out.p[0] >> 16 & 0xFF), 255, 8);
    EXPECT_NEAR(static_cast<int>(out.p[0] >> 8 & 0xFF), 0x40, 4);
    EXPECT_EQ(out.p[1] >> 24, 0u);

    // DXTL: opaque texels, the colour times the stored scale.
    Pixels grey = Solid(0x00402010u);
    ImgDxtEncode(block, &dwords, grey.p, 3, 2);
    ASSERT_EQ(dwords, 4u);
    EXPECT_EQ(block[0] & 0xFF, 0x40u);  // the largest channel is the scale
    ImgDxtDecode(out.p, block, 3, 2);
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(out.p[i] >> 24, 255u);
        EXPECT_NEAR(static_cast<int>(out.p[i] >> 16 & 0xFF), 0x40, 3);
        EXPECT_NEAR(static_cast<int>(out.p[i] >> 8 & 0xFF), 0x20, 3);
    }
    // DXTA: alpha only, black colour.
    ImgDxtEncode(block, &dwords, grey.p, 3, 3);
    EXPECT_EQ(dwords, 2u);
}

// Random pixels (uniform, few distinct values, alphas at the ends) through every encoder
// and random bytes through every decoder: no input reaches an assertion.
TEST(ImgDxtRobust, RandomPixelsAndBlocksReachNoAssertion) {
    u32 seed = 99;
    for (unsigned round = 0; round < 4000; ++round) {
        Pixels px;
        u32 palette[4] = {Lcg(seed), Lcg(seed), Lcg(seed), Lcg(seed)};
        unsigned kind = round % 4;
        for (unsigned i = 0; i < 16; ++i) {
            u32 v = kind == 0 ? Lcg(seed) : palette[Lcg(seed) >> 30];
            if (kind == 2)
                v = (v & 0x00FFFFFF) | (Lcg(seed) >> 31 ? 0xFF000000u : 0);
            if (kind == 3)
                v &= 0xFF0101FFu;
            px.p[i] = v;
        }
        for (unsigned alphaEnc = 0; alphaEnc < 4; ++alphaEnc) {
            for (unsigned mode = 0; mode < 4; ++mode) {
                Pixels scratch = px;
                u32 block[4], dwords;
                ImgDxtEncode(block, &dwords, scratch.p, alphaEnc, mode);
                ASSERT_LE(dwords, 4u);
            }
        }
        u32 endpoints[2], indices, block[4];
        ImgDxtEncodeColor(Lcg(seed) >> 24, endpoints, &indices, px.p);
        ImgDxtEncodeColorFast(block, px.p);
        ImgDxtEncodeSolidColor(block, px.p[0], 0);
        ImgDxtEncodeSolidColor(block, px.p[0], 1);
        ImgDxtEncodeSolidAlpha(block, px.p[0] >> 24);
        ImgDxtEncodeAlpha(block, px.p);
        ImgDxtColorToOpaque(block, &px.p[2]);

        u32 bytes[4] = {Lcg(seed), Lcg(seed), Lcg(seed), Lcg(seed)};
        for (unsigned alphaEnc = 1; alphaEnc < 4; ++alphaEnc)
            for (unsigned mode = 0; mode < 4; ++mode)
                ImgDxtDecode(px.p, bytes, alphaEnc, mode);
    }
}

}  // namespace

namespace {

// A DXT1 colour half decoded as the graphics card does it, apart from the codec: endpoints
// widened by repeating their top bits, four colours when the first is the larger, three
// and black otherwise.
u32 CardDecodeTexel(const u32* block, unsigned texel) {
    const u32 c[2] = {block[0] & 0xFFFF, block[0] >> 16};
    int rgb[2][3];
    for (int e = 0; e < 2; ++e) {
        const u32 r = c[e] >> 11, g = c[e] >> 5 & 0x3F, b = c[e] & 0x1F;
        rgb[e][0] = int(r << 3 | r >> 2);
        rgb[e][1] = int(g << 2 | g >> 4);
        rgb[e][2] = int(b << 3 | b >> 2);
    }
    const unsigned index = block[1] >> (2 * texel) & 3;
    u32 out = 0xFF000000u;
    for (int ch = 0; ch < 3; ++ch) {
        int v = index == 0 ? rgb[0][ch] : index == 1 ? rgb[1][ch] : 0;
        if (c[0] > c[1] && index >= 2)
            v = index == 2 ? (2 * rgb[0][ch] + rgb[1][ch]) / 3 : (rgb[0][ch] + 2 * rgb[1][ch]) / 3;
        else if (index == 2)
            v = (rgb[0][ch] + rgb[1][ch]) / 2;
        out |= u32(v) << (16 - 8 * ch);
    }
    return out;
}

// The farthest a channel may land from c: plain rounding to its field and back.
int RoundingError(int c, unsigned bits) {
    const int top = (1 << bits) - 1;
    const int field = (c * top + 127) / 255;
    int widened = field << (8 - bits) | field >> (2 * bits - 8);
    return std::abs(widened - c) + 1;
}

}  // namespace

TEST(ImgDxtSolid, EveryBlockOfOneColourDecodesOnTheCardWithinTheFieldRounding) {
    // The debug colours first, then every grey and every level of each primary.
    std::vector<u32> colours = {0xE0E0E0, 0x202020, 0x00A0FF, 0x00E000, 0xE0E000, 0xE000E0, 0xE0E0FF, 0x303040};
    for (u32 v = 0; v < 256; ++v)
        colours.insert(colours.end(), {v * 0x010101u, v << 16, v << 8, v});
    const unsigned bits[3] = {5, 6, 5};
    // Modes 0 and 1 of the constant-block encoder, then the full encoder on sixteen equal
    // pixels (as the mip-map chain below a solid level makes them).
    for (u32 rgb : colours)
        for (int mode : {0, 1, 2}) {
            u32 block[2];
            if (mode < 2) {
                ImgDxtEncodeSolidColor(block, 0xFF000000u | rgb, mode);
            } else {
                Pixels px = Solid(0xFF000000u | rgb);
                u32 dwords;
                ImgDxtEncode(block, &dwords, px.p, 1, 0);
            }
            for (unsigned texel : {0u, 15u}) {
                const u32 got = CardDecodeTexel(block, texel);
                for (int ch = 0; ch < 3; ++ch) {
                    const int want = int(rgb >> (16 - 8 * ch) & 0xFF), have = int(got >> (16 - 8 * ch) & 0xFF);
                    ASSERT_LE(std::abs(have - want), RoundingError(want, bits[ch]))
                        << std::hex << rgb << " mode " << mode << " block " << block[0] << " " << block[1];
                }
            }
        }
}
