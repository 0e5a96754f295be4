// Blending blits: the linear rule against an independent computation of the blend table,
// each linear format's keep-and-replace cases, the paletted re-index, the refusal of
// blends that keep part of a linear destination, hand-built DXT blocks for every block
// blender's shortcuts and mixed path, the two DXT5 colour blends against each other, and
// the registry with and without the SSE2 row. These tests run a second time with
// the processor override, which also takes the blend's AVX2 path away.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgBltBlendDxt.h"
#include "Engine/Gr/Img/ImgBltTable.h"
#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgPal.h"
#include "Engine/Gr/Img/tests/ImgBltTestUtil.h"
#include "Engine/Gr/Img/tests/ImgDxtTestUtil.h"

namespace {

std::vector<u8> Pixels(const std::vector<u32>& argb) {
    std::vector<u8> bytes(argb.size() * 4);
    std::memcpy(bytes.data(), argb.data(), bytes.size());
    return bytes;
}

// One blit of dims through ImgBlt with tight pitches; returns whether it ran.
bool Blend(int destFormat, std::vector<u8>& dest, int sourceFormat, const std::vector<u8>& source, Coord2u dims,
           u32 flags = GR_BLT_BLEND, const u32* destPalette = nullptr, const u32* sourcePalette = nullptr) {
    void* destLevels[] = {dest.data()};
    const void* sourceLevels[] = {source.data()};
    unsigned passes = 0;
    bool ok = ImgBlt(destLevels, destPalette, destFormat, nullptr, sourceLevels, sourcePalette, sourceFormat, nullptr,
                     dims, 1, flags, &passes);
    EXPECT_TRUE(!ok || passes == 1) << "a blend with a direct blitter";
    return ok;
}

// ---- The linear rule -------------------------------------------------------------------------------
// The blend table from its definition, without g_alphaBlendTable.
u32 TableEntry(u32 weight, u32 value) {
    if (weight <= 7)
        return (value * weight + 8) / 15;
    return value - (value * (15 - weight) + 8) / 15;
}

u32 ExpectedBlend(u32 s, u32 d) {
    u32 weight = ((s >> 24) * 15 + 128) / 255;
    u32 out = (s >> 24 > d >> 24 ? s >> 24 : d >> 24) << 24;
    for (unsigned shift : {0u, 8u, 16u})
        out |= (TableEntry(weight, s >> shift & 0xFF) + TableEntry(15 - weight, d >> shift & 0xFF)) << shift;
    return out;
}

TEST(ImgBltBlendLinear, WeightStepsAndSaturatingAdd) {
    const std::pair<u32, u32> weights[] = {{0, 0}, {8, 0}, {9, 1}, {25, 1}, {26, 2}, {127, 7},
                                           {128, 8}, {144, 8}, {145, 9}, {246, 14}, {247, 15}, {255, 15}};
    for (auto [alpha, weight] : weights)
        EXPECT_EQ(ImgBltBlendWeight(alpha), weight) << alpha;
    EXPECT_EQ(ImgBltAddSaturate(0x102030, 0x010203), 0x112233u);
    EXPECT_EQ(ImgBltAddSaturate(0xFF8001, 0x0180FF), 0xFFFFFFu);  // each channel caps alone
    EXPECT_EQ(ImgBltAddSaturate(0x7F0000, 0x810000), 0xFF0000u);
    // The premultiplied policy clips a source brighter than its alpha allows.
    EXPECT_EQ(BlendPremult::Convert(0xF0F0F0, 0xFFFFFF, 8), 0xFFFFFFu);
    EXPECT_EQ(Blend::Convert(0xFFFFFF, 0x000000, 8), 0x888888u);
}

TEST(ImgBltBlendLinear, ArgbCases) {
    struct Case {
        u32 source, dest, expected;
    } cases[] = {
        {0x00FFFFFF, 0x80102030, 0x80102030},  // alpha 0: unchanged
        {0x08FFFFFF, 0x02102030, 0x08102030},  // alpha 8: colour kept, alpha raised
        {0x08FFFFFF, 0x40102030, 0x40102030},
        {0xF7123456, 0x00ABCDEF, 0xF7123456},  // 247: the colour replaced exactly
        {0xF7123456, 0xFFABCDEF, 0xFF123456},
        {0xFF123456, 0x00ABCDEF, 0xFF123456},
        {0x80FFFFFF, 0xFF000000, 0xFF888888},  // weight 8: T[8][255] = 136
        {0x80000000, 0x00FFFFFF, 0x80777777},  // T[7][255] = 119
    };
    for (const Case& c : cases) {
        std::vector<u8> dest = Words({c.dest});
        ASSERT_TRUE(Blend(GR_FORMAT_ARGB_8888, dest, GR_FORMAT_ARGB_8888, Words({c.source}), Coord2u{1, 1}));
        EXPECT_EQ(dest, Words({c.expected})) << std::hex << c.source << " over " << c.dest;
    }
}

// Rows of every length around the eight-pixel groups, over every alpha; equal colours come
// back unchanged.
TEST(ImgBltBlendLinear, RowsEqualTheRuleAndEqualColoursStay) {
    u32 seed = 7;
    for (unsigned width : {1u, 7u, 8u, 9u, 300u}) {
        const unsigned height = 3;
        std::vector<u32> source(width * height), dest(width * height);
        for (size_t i = 0; i < source.size(); ++i) {
            source[i] = (Lcg(seed) & 0x00FFFFFF) | u32(i % 256) << 24;
            dest[i] = Lcg(seed);
        }
        std::vector<u8> out = Pixels(dest);
        ASSERT_TRUE(Blend(GR_FORMAT_ARGB_8888, out, GR_FORMAT_ARGB_8888, Pixels(source), Coord2u{width, height}));
        for (size_t i = 0; i < source.size(); ++i) {
            u32 got;
            std::memcpy(&got, &out[4 * i], 4);
            ASSERT_EQ(got, ExpectedBlend(source[i], dest[i])) << "width " << width << " pixel " << i;
        }
    }
    std::vector<u32> source(256), dest(256, 0xFF5A3CC3);
    for (u32 a = 0; a < 256; ++a)
        source[a] = a << 24 | 0x5A3CC3;
    std::vector<u8> out = Pixels(dest);
    ASSERT_TRUE(Blend(GR_FORMAT_ARGB_8888, out, GR_FORMAT_ARGB_8888, Pixels(source), Coord2u{256, 1}));
    EXPECT_EQ(out, Pixels(dest));
}

// ---- Linear formats ---------------------------------------------------------------------------------
TEST(ImgBltBlendLinear, FormatsKeepOrReplace) {
    struct Case {
        const char* what;
        int destFormat, sourceFormat;
        u32 source, dest, expected;
        u32 flags = GR_BLT_BLEND;
    } cases[] = {
        {"A 8 keeps the larger alpha", GR_FORMAT_A_8, GR_FORMAT_A_8, 0x40, 0x90, 0x90},
        {"A 8 takes a larger source", GR_FORMAT_A_8, GR_FORMAT_A_8, 0xC0, 0x90, 0xC0},
        {"A 8 from ARGB", GR_FORMAT_A_8, GR_FORMAT_ARGB_8888, 0xC0123456, 0x90, 0xC0},
        {"AL 8 byte 255 replaces", GR_FORMAT_AL_8, GR_FORMAT_AL_8, 0xFF, 0x37, 0xFF},
        {"AL 8 byte 0 keeps", GR_FORMAT_AL_8, GR_FORMAT_AL_8, 0x00, 0x37, 0x37},
        {"1555 without the alpha bit keeps", GR_FORMAT_ARGB_1555, GR_FORMAT_ARGB_1555, 0x7FFF, 0x1234, 0x1234},
        {"1555 with the alpha bit replaces", GR_FORMAT_ARGB_1555, GR_FORMAT_ARGB_1555, 0x8001, 0x1234, 0x8001},
        {"4444 nibble 0 keeps", GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_4444, 0x0FFF, 0x5A3C, 0x5A3C},
        {"4444 nibble 15 replaces", GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_4444, 0xF123, 0x5A3C, 0xF123},
        {"XRGB fourth byte 0 keeps", GR_FORMAT_XRGB_8888, GR_FORMAT_XRGB_8888, 0x00FFFFFF, 0x40102030, 0x40102030},
        {"XRGB over XRGB takes the larger byte", GR_FORMAT_XRGB_8888, GR_FORMAT_ARGB_8888, 0xFF123456, 0x40102030,
         0xFF123456},
        {"RGB 565 into itself copies", GR_FORMAT_RGB_565, GR_FORMAT_RGB_565, 0x1234, 0xFFFF, 0x1234},
        {"RGB 565 from ARGB at weight 15", GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888, 0xFFFF0000, 0x001F, 0xF800},
        {"L 8 from ARGB at weight 0", GR_FORMAT_L_8, GR_FORMAT_ARGB_8888, 0x00FFFFFF, 0x42, 0x42},
        {"XRGB read as opaque", GR_FORMAT_ARGB_8888, GR_FORMAT_XRGB_8888, 0x00123456, 0, 0xFF123456, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        u32 destBytes = ImgFmtGetBitCount(c.destFormat) / 8, sourceBytes = ImgFmtGetBitCount(c.sourceFormat) / 8;
        std::vector<u8> dest(destBytes), source(sourceBytes), expected(destBytes);
        std::memcpy(dest.data(), &c.dest, destBytes);
        std::memcpy(source.data(), &c.source, sourceBytes);
        std::memcpy(expected.data(), &c.expected, destBytes);
        ASSERT_TRUE(Blend(c.destFormat, dest, c.sourceFormat, source, Coord2u{1, 1}, c.flags));
        EXPECT_EQ(dest, expected);
    }
}

// A kept destination pixel is written back through the inverse table: a colour the
// palette holds twice comes back as the table's index for it, a colour below alpha 128
// as the transparent entry.
TEST(ImgBltBlendLinear, PalettedKeptPixelsAreReindexed) {
    u32 destPalette[IMG_PAL_ENTRIES], sourcePalette[IMG_PAL_ENTRIES];
    for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i) {
        destPalette[i] = 0xFF000000u | i * 0x010101u;
        sourcePalette[i] = 0x7F000000u | i * 0x010101u;  // alpha 127: every source pixel keeps
    }
    destPalette[9] = destPalette[3];
    destPalette[20] = 0x40FF0000;
    sourcePalette[5] = 0xFF00FF00;  // opaque: replaces
    u8* inverse = ImgPalInverseCreate(destPalette);
    auto indexOf = [inverse](u32 argb) {
        u32 c = EQ_DN(5, 8, argb >> 16 & 0xFF) << 11 | EQ_DN(6, 8, argb >> 8 & 0xFF) << 5 | EQ_DN(5, 8, argb & 0xFF);
        return argb >> 31 ? inverse[c] : inverse[IMG_PAL_INVERSE_TRANSPARENT];
    };
    std::vector<u8> dest = {3, 9, 20, 100};
    const std::vector<u8> source = {0, 1, 2, 5};
    ASSERT_TRUE(Blend(GR_FORMAT_P_8, dest, GR_FORMAT_P_8, source, Coord2u{4, 1}, GR_BLT_BLEND, destPalette, sourcePalette));
    std::vector<u8> expected = {u8(indexOf(destPalette[3])), u8(indexOf(destPalette[9])),
                                u8(indexOf(destPalette[20])), u8(indexOf(sourcePalette[5]))};
    EXPECT_EQ(dest, expected);
    EXPECT_EQ(dest[0], dest[1]) << "both copies of one colour come back as one index";
    EXPECT_EQ(dest[2], inverse[IMG_PAL_INVERSE_TRANSPARENT]);
    ImgPalInverseFree(inverse);
}

TEST(ImgBltBlendLinear, BlendKeepingPartOfALinearDestinationIsRefused) {
    for (u32 flags : {GR_BLT_BLEND | GR_BLT_PRESERVE_DEST_ALPHA, GR_BLT_BLEND | GR_BLT_PRESERVE_DEST_RGB}) {
        for (int format : {GR_FORMAT_ARGB_8888, GR_FORMAT_RGB_565}) {
            s_errors.clear();
            LogAddCallback(CaptureLog);
            std::vector<u8> dest(4, 0xCD);
            bool ok = Blend(format, dest, GR_FORMAT_ARGB_8888, Words({0x80FFFFFF}), Coord2u{1, 1}, flags);
            LogRemoveCallback(CaptureLog);
            EXPECT_FALSE(ok) << format << " flags " << flags;
            EXPECT_EQ(dest, std::vector<u8>(4, 0xCD));
            EXPECT_EQ(s_errors.size(), 1u);
        }
    }
}

// ---- Blocks -------------------------------------------------------------------------------------------
std::vector<u32> Decode(const std::vector<u8>& block, unsigned alphaEnc, unsigned colorMode, unsigned offset = 0) {
    std::vector<u32> texels(16);
    ImgDxtDecode(texels.data(), block.data() + offset, alphaEnc, colorMode);
    return texels;
}

// One 4 x 4 block through the registered blitter.
void BlendBlock(int destFormat, std::vector<u8>& dest, int sourceFormat, const std::vector<u8>& source, u32 flags) {
    if (const CBltInterface* blt = Find(destFormat, sourceFormat, flags)) {
        const Coord2u dims{4, 4};
        blt->Blt(dest.data(), nullptr, nullptr, u32(dest.size()), source.data(), nullptr, u32(source.size()), &dims);
    }
}

constexpr u32 RED = 0xF800, BLUE = 0x001F, WHITE = 0xFFFF;
// A DXT1 colour half: color0, color1, index word.
std::vector<u8> Dxt1(u32 color0, u32 color1, u32 indices) { return Words({color0 | color1 << 16, indices}); }

TEST(ImgBltBlendDxt, Dxt1IntoDxt1) {
    const std::vector<u8> transparent = Dxt1(BLUE, RED, 0xFFFFFFFF);  // three-colour, all index 3
    const std::vector<u8> fourColour = Dxt1(RED, BLUE, 0x1B1B1B1B);
    // Flags 1: a four-colour source replaces bit for bit; all index 3 leaves the block.
    std::vector<u8> dest = Dxt1(WHITE, 0, 0x12345678);
    BlendBlock(GR_FORMAT_DXT1, dest, GR_FORMAT_DXT1, fourColour, GR_BLT_BLEND);
    EXPECT_EQ(dest, fourColour);
    BlendBlock(GR_FORMAT_DXT1, dest, GR_FORMAT_DXT1, transparent, GR_BLT_BLEND);
    EXPECT_EQ(dest, fourColour);
    // A partial source over a transparent block: only its opaque texels appear.
    const std::vector<u8> partial = Dxt1(RED, RED, 0xFFFFFFF0);  // texels 0 and 1 opaque red
    dest = transparent;
    BlendBlock(GR_FORMAT_DXT1, dest, GR_FORMAT_DXT1, partial, GR_BLT_BLEND);
    std::vector<u32> got = Decode(dest, 1, 0);
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(got[i] >> 24, i < 2 ? 255u : 0u) << i;
    EXPECT_EQ(got[0], 0xFFFF0000u);
    // Flags 3: a four-colour source gives its colour everywhere and keeps the holes.
    dest = Dxt1(BLUE, BLUE, 0xFFFF0000);  // texels 8..15 transparent
    const std::vector<u8> solidRed = Dxt1(RED, 0, 0);
    BlendBlock(GR_FORMAT_DXT1, dest, GR_FORMAT_DXT1, solidRed, GR_BLT_BLEND | GR_BLT_PRESERVE_DEST_ALPHA);
    got = Decode(dest, 1, 0);
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(got[i] >> 24, i < 8 ? 255u : 0u) << i;
        if (i < 8) {
            EXPECT_EQ(got[i], 0xFFFF0000u) << i;
        }
    }
    std::vector<u8> kept = dest;
    BlendBlock(GR_FORMAT_DXT1, dest, GR_FORMAT_DXT1, transparent, GR_BLT_BLEND | GR_BLT_PRESERVE_DEST_ALPHA);
    EXPECT_EQ(dest, kept);
}

// Explicit alpha words of sixteen nibbles, texel 0 in the low bits.
std::vector<u8> Nibbles(const u32 (&n)[16]) {
    u32 w[2] = {0, 0};
    for (unsigned i = 0; i < 16; ++i)
        w[i / 8] |= n[i] << (4 * (i % 8));
    return Words({w[0], w[1]});
}

std::vector<u8> Concat(std::vector<u8> a, const std::vector<u8>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ImgBltBlendDxt, Dxt3IntoDxt3) {
    const std::vector<u8> destBlock = Concat(Words({0xCCCCCCCC, 0xCCCCCCCC}), Dxt1(BLUE, BLUE, 0));
    const std::vector<u8> opaque = Concat(Words({0xFFFFFFFF, 0xFFFFFFFF}), Dxt1(RED, BLUE, 0x1B1B1B1B));
    const std::vector<u8> clear = Concat(Words({0, 0}), Dxt1(RED, BLUE, 0x1B1B1B1B));
    std::vector<u8> dest = destBlock;
    BlendBlock(GR_FORMAT_DXT3, dest, GR_FORMAT_DXT3, opaque, GR_BLT_BLEND);
    EXPECT_EQ(dest, opaque);
    dest = destBlock;
    BlendBlock(GR_FORMAT_DXT3, dest, GR_FORMAT_DXT3, opaque, GR_BLT_BLEND | GR_BLT_PRESERVE_DEST_ALPHA);
    EXPECT_EQ(dest, Concat(Words({0xCCCCCCCC, 0xCCCCCCCC}), Dxt1(RED, BLUE, 0x1B1B1B1B)));
    for (u32 flags : {GR_BLT_BLEND, GR_BLT_BLEND | GR_BLT_PRESERVE_DEST_ALPHA}) {
        dest = destBlock;
        BlendBlock(GR_FORMAT_DXT3, dest, GR_FORMAT_DXT3, clear, flags);
        EXPECT_EQ(dest, destBlock);
    }
    // Mixed: nibble 8 over 12 keeps 12 (flags 1); with flags 3 every nibble stays.
    u32 nibbles[16];
    for (unsigned i = 0; i < 16; ++i)
        nibbles[i] = i % 2 ? 8 : 15;
    const std::vector<u8> mixed = Concat(Nibbles(nibbles), Dxt1(RED, RED, 0));
    dest = destBlock;
    BlendBlock(GR_FORMAT_DXT3, dest, GR_FORMAT_DXT3, mixed, GR_BLT_BLEND);
    std::vector<u32> got = Decode(dest, 2, 0);
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(got[i] >> 24, i % 2 ? 12u * 17 : 255u) << i;
    EXPECT_EQ(got[0] & 0xFFFFFF, 0xFF0000u);
    dest = destBlock;
    BlendBlock(GR_FORMAT_DXT3, dest, GR_FORMAT_DXT3, mixed, GR_BLT_BLEND | GR_BLT_PRESERVE_DEST_ALPHA);
    EXPECT_EQ(std::vector<u8>(dest.begin(), dest.begin() + 8), Words({0xCCCCCCCC, 0xCCCCCCCC}));
}

// A premultiplied destination keeping its alpha under an opaque source: its colour is the
// source's scaled by that alpha, so it reads back as the source colour (not brighter).
TEST(ImgBltBlendDxt, PremultipliedDestinationKeepsItsAlphaUnderAnOpaqueSource) {
    const u32 grey = 0x8410;  // 5:6:5 grey of about 132
    const std::vector<u8> opaque = Concat(Words({0xFFFFFFFF, 0xFFFFFFFF}), Dxt1(grey, grey, 0));
    std::vector<u8> dest = Concat(Words({0x88888888, 0x88888888}), Dxt1(0x4208, 0x4208, 0));  // alpha 136
    BlendBlock(GR_FORMAT_DXT2, dest, GR_FORMAT_DXT2, opaque, GR_BLT_BLEND | GR_BLT_PRESERVE_DEST_ALPHA);
    std::vector<u32> got = Decode(dest, 2, 1);
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(got[i] >> 24, 136u) << i;
        EXPECT_NEAR(int(got[i] & 0xFF), 132, 10) << i;
    }
    // Over an opaque destination the colour half is copied as is.
    dest = Concat(Words({0xFFFFFFFF, 0xFFFFFFFF}), Dxt1(BLUE, BLUE, 0));
    BlendBlock(GR_FORMAT_DXT2, dest, GR_FORMAT_DXT2, opaque, GR_BLT_BLEND | GR_BLT_PRESERVE_DEST_ALPHA);
    EXPECT_EQ(dest, opaque);
}

// An interpolated alpha half from sixteen 3-bit codes.
std::vector<u8> AlphaHalf(u32 alpha0, u32 alpha1, const u32 (&codes)[16]) {
    u64 bits = 0;
    for (unsigned i = 0; i < 16; ++i)
        bits |= u64(codes[i]) << (3 * i);
    std::vector<u8> half(8);
    half[0] = u8(alpha0);
    half[1] = u8(alpha1);
    for (unsigned b = 0; b < 6; ++b)
        half[2 + b] = u8(bits >> (8 * b));
    return half;
}

TEST(ImgBltBlendDxt, Dxt5IntoDxt5) {
    u32 codes[16];
    for (unsigned i = 0; i < 16; ++i)
        codes[i] = i % 2;  // 200 and 40
    const std::vector<u8> source = Concat(AlphaHalf(200, 40, codes), Dxt1(RED, RED, 0));
    const std::vector<u8> destBlock = Concat(AlphaHalf(100, 100, {}), Dxt1(BLUE, BLUE, 0));
    // Flags 5: the colour stays, alpha is the larger of the two.
    std::vector<u8> dest = destBlock;
    BlendBlock(GR_FORMAT_DXT5, dest, GR_FORMAT_DXT5, source, GR_BLT_BLEND | GR_BLT_PRESERVE_DEST_RGB);
    std::vector<u32> got = Decode(dest, 3, 0);
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(got[i], (i % 2 ? 100u : 200u) << 24 | 0x0000FF) << i;
    }
    // Flags 3: the alpha half is never written, by either variant, for mixed blocks too.
    for (unsigned row : {127u, 128u}) {
        const CBltInterface* blt = ImgBltRowObject(row);
        dest = destBlock;
        const Coord2u dims{4, 4};
        blt->Blt(dest.data(), nullptr, nullptr, 16, source.data(), nullptr, 16, &dims);
        EXPECT_EQ(std::vector<u8>(dest.begin(), dest.begin() + 8), std::vector<u8>(destBlock.begin(), destBlock.begin() + 8));
        EXPECT_NE(dest, destBlock) << "row " << row << " blended the colour";
    }
}

TEST(ImgBltBlendDxt, Dxt5ColourBlendsAgree) {
    u32 s[16], d[16], plain[16], sse2[16];
    for (u32 a = 0; a < 256; ++a) {
        for (u32 sv = 0; sv < 256; sv += 16) {
            for (u32 dv = 0; dv < 256; dv += 3) {
                for (u32 i = 0; i < 16; ++i) {
                    s[i] = a << 24 | (sv + i) * 0x010101u;
                    d[i] = dv * 0x010101u;
                }
                ImgBltBlendDxt5Colours(plain, s, d);
                ImgBltBlendDxt5ColoursSse2(sse2, s, d);
                for (u32 i = 0; i < 16; ++i) {
                    u32 want = ((sv + i) * a + dv * (255 - a)) / 255;
                    ASSERT_EQ(plain[i] & 0xFF, want);
                    u32 extra = (sse2[i] & 0xFF) - want;
                    ASSERT_TRUE(extra <= 1) << "S " << sv + i << " A " << a << " D " << dv;
                }
            }
        }
    }
    s[0] = 0x80010101;
    d[0] = 0;
    ImgBltBlendDxt5Colours(plain, s, d);
    ImgBltBlendDxt5ColoursSse2(sse2, s, d);
    EXPECT_EQ(plain[0] & 0xFF, 0u);
    EXPECT_EQ(sse2[0] & 0xFF, 1u);
}

// The destination block of each format (alphaEnc, colour mode) holds a solid exact colour
// and alpha: a 2 x 2 opaque red source changes four texels and the other twelve decode as
// before; a transparent source still rewrites every block as its own re-encoding.
TEST(ImgBltBlendDxt, ArgbIntoBlocks) {
    struct Format {
        int format;
        unsigned alphaEnc, colorMode, bytes;
    } formats[] = {
        {GR_FORMAT_DXT1, 1, 0, 8},  {GR_FORMAT_DXT2, 2, 1, 16}, {GR_FORMAT_DXT3, 2, 0, 16},
        {GR_FORMAT_DXT4, 3, 1, 16}, {GR_FORMAT_DXT5, 3, 0, 16}, {GR_FORMAT_DXTA, 3, 3, 8},
        {GR_FORMAT_DXTL, 3, 2, 16},
    };
    for (const Format& f : formats) {
        for (u32 flags : {GR_BLT_BLEND, GR_BLT_BLEND | GR_BLT_PRESERVE_DEST_ALPHA}) {
            SCOPED_TRACE(testing::Message() << "format " << f.format << " flags " << flags);
            std::vector<u32> blue(16, f.colorMode == 3 ? 0xFF000000u : 0xFF0000FFu);
            std::vector<u8> block(16);
            u32 count;
            std::vector<u32> scratch = blue;
            ImgDxtEncode(reinterpret_cast<u32*>(block.data()), &count, scratch.data(), f.alphaEnc, f.colorMode);
            block.resize(f.bytes);
            std::vector<u32> before = Decode(block, f.alphaEnc, f.colorMode);

            std::vector<u8> dest = block;
            ASSERT_TRUE(Blend(f.format, dest, GR_FORMAT_ARGB_8888, Pixels(std::vector<u32>(4, 0xFFFF0000u)),
                              Coord2u{2, 2}, flags));
            std::vector<u32> after = Decode(dest, f.alphaEnc, f.colorMode);
            for (unsigned i = 0; i < 16; ++i) {
                bool inside = i % 4 < 2 && i / 4 < 2;
                u32 want = !inside || f.colorMode == 3 ? before[i] : 0xFFFF0000u;
                EXPECT_EQ(after[i], want) << i;
            }

            // A transparent source: the block is rewritten as its re-encoding.
            std::vector<u8> noise(f.bytes);
            u32 seed = f.format;
            for (u8& b : noise)
                b = u8(Lcg(seed) >> 24);
            std::vector<u32> texels = Decode(noise, f.alphaEnc, f.colorMode);
            std::vector<u8> expected(16);
            ImgDxtEncode(reinterpret_cast<u32*>(expected.data()), &count, texels.data(), f.alphaEnc, f.colorMode);
            expected.resize(f.bytes);
            dest = noise;
            ASSERT_TRUE(Blend(f.format, dest, GR_FORMAT_ARGB_8888, Pixels(std::vector<u32>(16, 0x00FFFFFFu)),
                              Coord2u{4, 4}, flags));
            EXPECT_EQ(dest, expected);
        }
    }
    // ARGB 4444 into DXT5 expands each nibble by 17.
    std::vector<u8> dest = Concat(AlphaHalf(255, 255, {}), Dxt1(BLUE, BLUE, 0));
    ASSERT_TRUE(Blend(GR_FORMAT_DXT5, dest, GR_FORMAT_ARGB_4444, std::vector<u8>{0x00, 0xFF}, Coord2u{1, 1}));
    EXPECT_EQ(Decode(dest, 3, 0)[0], 0xFFFF0000u);
}

// DXTA keeping its alpha: each block decodes to its own alphas whatever the source.
TEST(ImgBltBlendDxt, DxtaKeepingItsAlpha) {
    u32 codes[16];
    for (unsigned i = 0; i < 16; ++i)
        codes[i] = i % 3 == 0;
    const std::vector<u8> block = AlphaHalf(200, 20, codes);
    std::vector<u32> source(16);
    u32 seed = 3;
    for (u32& p : source)
        p = Lcg(seed);
    std::vector<u8> dest = block;
    ASSERT_TRUE(Blend(GR_FORMAT_DXTA, dest, GR_FORMAT_ARGB_8888, Pixels(source), Coord2u{4, 4},
                      GR_BLT_BLEND | GR_BLT_PRESERVE_DEST_ALPHA));
    std::vector<u32> before = Decode(block, 3, 3), after = Decode(dest, 3, 3);
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(after[i] >> 24, before[i] >> 24) << i;
}

// 16-byte blocks into DXT1: explicit nibbles over a transparent texel turn it opaque from
// 8 on; opaque colour halves that DXT1 would read as three-colour stay opaque.
TEST(ImgBltBlendDxt, BlocksIntoDxt1) {
    u32 nibbles[16] = {8, 7};
    std::vector<u8> source = Concat(Nibbles(nibbles), Dxt1(RED, RED, 0));
    std::vector<u8> dest = Dxt1(BLUE, RED, 0xFFFFFFFF);  // all transparent
    BlendBlock(GR_FORMAT_DXT1, dest, GR_FORMAT_DXT3, source, GR_BLT_BLEND);
    std::vector<u32> got = Decode(dest, 1, 0);
    EXPECT_EQ(got[0] >> 24, 255u);
    EXPECT_EQ(got[1] >> 24, 0u);
    for (unsigned i = 2; i < 16; ++i)
        EXPECT_EQ(got[i] >> 24, 0u) << i;

    // color0 < color1, opaque: a copied half would read as three-colour with index 3 clear.
    const std::vector<u8> colourHalf = Dxt1(0x4208, 0x8410, 0xE4E4E4E4);  // two greys; indices 0, 1, 2, 3
    std::vector<u32> want = Decode(Concat(Words({0xFFFFFFFF, 0xFFFFFFFF}), colourHalf), 2, 0);
    struct Case {
        int source;
        u32 flags;
        std::vector<u8> block;
    } cases[] = {
        {GR_FORMAT_DXT3, GR_BLT_BLEND, Concat(Words({0xFFFFFFFF, 0xFFFFFFFF}), colourHalf)},
        {GR_FORMAT_DXT2, GR_BLT_BLEND, Concat(Words({0xFFFFFFFF, 0xFFFFFFFF}), colourHalf)},
        {GR_FORMAT_DXT5, GR_BLT_BLEND | GR_BLT_PRESERVE_DEST_ALPHA, Concat(AlphaHalf(255, 0, {}), colourHalf)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.source);
        dest = Dxt1(WHITE, 0, 0);  // four-colour, opaque
        BlendBlock(GR_FORMAT_DXT1, dest, c.source, c.block, c.flags);
        got = Decode(dest, 1, 0);
        for (unsigned i = 0; i < 16; ++i) {
            EXPECT_EQ(got[i] >> 24, 255u) << i;
            for (unsigned shift : {0u, 8u, 16u})
                EXPECT_NEAR(int(got[i] >> shift & 0xFF), int(want[i] >> shift & 0xFF), 12) << i;
        }
    }
}

// ---- Registry ----------------------------------------------------------------------------------------

TEST(ImgBltBlendRegistry, CompleteWithTheSse2RowWhereItRuns) {
    unsigned entries = 0;
    for (CBltInterface* e = CBltInterface::GetRegistry().Head(); e; e = CBltInterface::GetRegistry().Next(e))
        ++entries;
    for (const ImgBltRow& row : IMG_BLT_ROWS)
        EXPECT_TRUE(row.compiled) << "row " << row.no;
    EXPECT_EQ(entries, SseRowsOff() ? 163u : 164u);
    const CBltInterface* blend = Find(GR_FORMAT_DXT5, GR_FORMAT_DXT5, GR_BLT_BLEND | GR_BLT_PRESERVE_DEST_ALPHA);
    EXPECT_EQ(blend, ImgBltRowObject(SseRowsOff() ? 128 : 127));
}

}  // namespace
