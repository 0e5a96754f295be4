// The block-format blitters: texel gathering and clipping at image edges, the
// block-to-block conversions on hand-built blocks, the narrow decoders against the
// ARGB decoder plus the destination policy, and the formats with a fixed rule (3Dc
// blue, VU 88, DXTN, DXTA into DXT5).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/tests/ImgBltTestUtil.h"
#include "Engine/Gr/Img/tests/ImgDxtTestUtil.h"

namespace {

// One conversion of dims with tight pitches; dest keeps what it held where not written.
void Convert(int destFormat, std::vector<u8>& dest, int sourceFormat, const std::vector<u8>& source, Coord2u dims,
         u32 flags = 0, u32 destPitch = 0, u32 sourcePitch = 0) {
    const CBltInterface* blt = Find(destFormat, sourceFormat, flags);
    if (!blt)
        return;
    if (!destPitch)
        ImgBltCalcPitches(destFormat, dims.x, 1, &destPitch);
    if (!sourcePitch)
        ImgBltCalcPitches(sourceFormat, dims.x, 1, &sourcePitch);
    blt->Blt(dest.data(), nullptr, nullptr, destPitch, source.data(), nullptr, sourcePitch, &dims);
}

u32 Word(const std::vector<u8>& bytes, unsigned i) {
    u32 w;
    std::memcpy(&w, &bytes[4 * i], 4);
    return w;
}

// One 4 x 4 block of ARGB 8888 pixels of one value.
std::vector<u8> SolidTexels(u32 argb) {
    std::vector<u8> bytes(16 * 4);
    for (unsigned i = 0; i < 16; ++i)
        std::memcpy(&bytes[4 * i], &argb, 4);
    return bytes;
}

// ---- Gathering and clipping ---------------------------------------------------------------------
// The source pixel index (x + y * width) each texel of block (bx, by) is gathered from: inside
// texels their own pixel, the others the texel before them in row-major order.
std::vector<unsigned> ExpectedGather(unsigned width, unsigned height, unsigned bx, unsigned by) {
    std::vector<unsigned> out(16);
    unsigned last = 0;
    for (unsigned i = 0; i < 16; ++i) {
        unsigned x = bx * 4 + i % 4, y = by * 4 + i / 4;
        if (x < width && y < height)
            last = x + y * width;
        out[i] = last;
    }
    return out;
}

// Alphas of 17 * (index % 16) survive DXT3's 4-bit alpha exactly, so each nibble names the
// pixel a texel was gathered from.
TEST(ImgBltDxtEdges, EncodersGatherAndRepeatEdgeTexels) {
    for (Coord2u dims : {Coord2u{1, 1}, Coord2u{2, 2}, Coord2u{5, 5}, Coord2u{6, 2}}) {
        SCOPED_TRACE(testing::Message() << dims.x << " x " << dims.y);
        std::vector<u8> source(dims.x * dims.y * 4);
        for (unsigned i = 0; i < dims.x * dims.y; ++i) {
            u32 argb = (i % 16) * 17 << 24 | 0x405060;
            std::memcpy(&source[4 * i], &argb, 4);
        }
        unsigned bw = (dims.x + 3) / 4, bh = (dims.y + 3) / 4;
        std::vector<u8> dest(bw * bh * 16);
        Convert(GR_FORMAT_DXT3, dest, GR_FORMAT_ARGB_8888, source, dims);
        for (unsigned by = 0; by < bh; ++by) {
            for (unsigned bx = 0; bx < bw; ++bx) {
                std::vector<unsigned> want = ExpectedGather(dims.x, dims.y, bx, by);
                const u8* block = &dest[(by * bw + bx) * 16];
                for (unsigned i = 0; i < 16; ++i)
                    EXPECT_EQ(block[i / 2] >> (4 * (i % 2)) & 0xF, want[i] % 16) << "block " << bx << "," << by << " texel " << i;
            }
        }
    }
}

TEST(ImgBltDxtEdges, DecodersWriteOnlyTexelsInside) {
    // Two DXT3 blocks, each texel's alpha nibble its index (and +1 in the second block).
    std::vector<u8> source = Words({0x76543210u, 0xFEDCBA98u, 0x0000FFFFu, 0, 0x87654321u, 0x0FEDCBA9u, 0x0000FFFFu, 0});
    for (Coord2u dims : {Coord2u{1, 1}, Coord2u{2, 1}, Coord2u{6, 2}}) {
        SCOPED_TRACE(testing::Message() << dims.x << " x " << dims.y);
        constexpr u32 PITCH = 8 * 4, CANARY = 0xCDCDCDCDu;
        std::vector<u8> dest(PITCH * 4);
        std::fill(dest.begin(), dest.end(), 0xCD);
        Convert(GR_FORMAT_ARGB_8888, dest, GR_FORMAT_DXT3, source, dims, 0, PITCH, 32);
        for (unsigned y = 0; y < 4; ++y) {
            for (unsigned x = 0; x < 8; ++x) {
                u32 got = Word(dest, y * 8 + x);
                if (x >= dims.x || y >= dims.y) {
                    EXPECT_EQ(got, CANARY) << x << "," << y;
                    continue;
                }
                u32 nibble = ((x % 4) + 4 * y + x / 4) % 16;
                EXPECT_EQ(got, (nibble * 17) << 24 | 0xFFFFFF) << x << "," << y;
            }
        }
    }
}

// ---- Block to block ---------------------------------------------------------------------------
struct BlockCase {
    const char* name;
    int dest, source;
    u32 flags;
    std::vector<u8> destBefore;
    std::vector<u8> source_;
    std::vector<u8> expected;
};

TEST(ImgBltDxtBlocks, HandBuiltBlocks) {
    const std::vector<u8> four = Words({0x001FF800u, 0x1B1B1B1Bu});   // color0 0xF800 > color1 0x001F
    const std::vector<u8> three = Words({0xF800001Fu, 0xC0000003u});  // texels 0 and 15 at index 3
    const BlockCase cases[] = {
        {"DXT1 to DXT3, four colours", GR_FORMAT_DXT3, GR_FORMAT_DXT1, 0, Words({0, 0, 0, 0}), four,
         Words({0xFFFFFFFFu, 0xFFFFFFFFu, 0x001FF800u, 0x1B1B1B1Bu})},
        {"DXT1 to DXT5, four colours", GR_FORMAT_DXT5, GR_FORMAT_DXT1, 0, Words({0, 0, 0, 0}), four,
         Words({0xFFFFFFFFu, 0xFFFFFFFFu, 0x001FF800u, 0x1B1B1B1Bu})},
        {"DXT5 to DXT3, codes 0 of 255", GR_FORMAT_DXT3, GR_FORMAT_DXT5, 0, Words({0, 0, 0, 0}),
         Words({0x000000FFu, 0, 1, 2}), Words({0xFFFFFFFFu, 0xFFFFFFFFu, 1, 2})},
        {"DXT5 to DXT3, codes 1 of 0", GR_FORMAT_DXT3, GR_FORMAT_DXT5, 0, Words({0, 0, 0, 0}),
         Words({0x924900FFu, 0x24924924u, 1, 2}), Words({0, 0, 1, 2})},
        {"DXT5 to DXT3, six-value code 7", GR_FORMAT_DXT3, GR_FORMAT_DXT5, 0, Words({0, 0, 0, 0}),
         Words({0xFFFF0000u, 0xFFFFFFFFu, 1, 2}), Words({0xFFFFFFFFu, 0xFFFFFFFFu, 1, 2})},
        {"DXT3 to DXT1, opaque", GR_FORMAT_DXT1, GR_FORMAT_DXT3, 0, Words({0, 0}),
         Words({0xFFFFFFFFu, 0xFFFFFFFFu, 0x001FF800u, 0x1B1B1B1Bu}), Words({0x001FF800u, 0x1B1B1B1Bu})},
        {"DXT3 to DXT1, transparent", GR_FORMAT_DXT1, GR_FORMAT_DXT3, 0, Words({0, 0}),
         Words({0, 0, 0xFFFF1234u, 0x1B1B1B1Bu}), Words({0x12341234u, 0xFFFFFFFFu})},
        {"DXTL to DXT1, transparent", GR_FORMAT_DXT1, GR_FORMAT_DXTL, 0, Words({0, 0}),
         Words({0, 0, 0xF800001Fu, 0x1B1B1B1Bu}), Words({0x00000001u, 0x55555555u})},
        {"DXT1 keep RGB, both four colours", GR_FORMAT_DXT1, GR_FORMAT_DXT1, GR_BLT_PRESERVE_DEST_RGB, four,
         Words({0x00010002u, 0xFFFFFFFFu}), four},
        {"DXT1 keep RGB, four over three", GR_FORMAT_DXT1, GR_FORMAT_DXT1, GR_BLT_PRESERVE_DEST_RGB,
         Words({0xF800001Fu, 0x12345678u}), Words({0x00010002u, 0xFFFFFFFFu}), Words({0xF800001Fu, 0})},
        {"DXT1 keep RGB, three over four", GR_FORMAT_DXT1, GR_FORMAT_DXT1, GR_BLT_PRESERVE_DEST_RGB, four,
         Words({0x00020001u, 0}), Words({0xF800001Fu, 0})},
        {"DXT1 keep RGB, transparent texels", GR_FORMAT_DXT1, GR_FORMAT_DXT1, GR_BLT_PRESERVE_DEST_RGB, four, three,
         Words({0xF800001Fu, 0xC0000003u})},
        {"DXT5 keep RGB", GR_FORMAT_DXT5, GR_FORMAT_DXT5, GR_BLT_PRESERVE_DEST_RGB, Words({1, 2, 3, 4}),
         Words({5, 6, 7, 8}), Words({5, 6, 3, 4})},
        {"DXT3 keep RGB", GR_FORMAT_DXT3, GR_FORMAT_DXT3, GR_BLT_PRESERVE_DEST_RGB, Words({1, 2, 3, 4}),
         Words({5, 6, 7, 8}), Words({5, 6, 3, 4})},
        {"DXTA to DXT5, white", GR_FORMAT_DXT5, GR_FORMAT_DXTA, 0, Words({1, 2, 3, 4}), Words({0x1234807Fu, 5}),
         Words({0x1234807Fu, 5, 0xFFFEFFFFu, 0})},
        {"DXTA to DXT5, keep RGB", GR_FORMAT_DXT5, GR_FORMAT_DXTA, GR_BLT_PRESERVE_DEST_RGB, Words({1, 2, 3, 4}),
         Words({0x1234807Fu, 5}), Words({0x1234807Fu, 5, 3, 4})},
        {"DXTA to DXT3, keep RGB", GR_FORMAT_DXT3, GR_FORMAT_DXTA, GR_BLT_PRESERVE_DEST_RGB, Words({1, 2, 3, 4}),
         Words({0x000000FFu, 0x24920000u}), Words({0xFFFFFFFFu, 0x00000FFFu, 3, 4})},  // texels 11..15 code 1
    };
    for (const BlockCase& c : cases) {
        std::vector<u8> dest = c.destBefore;
        Convert(c.dest, dest, c.source, c.source_, Coord2u{2, 2}, c.flags);
        EXPECT_EQ(dest, c.expected) << c.name;
    }
}

// Sixteen ARGB texels of one block.
std::vector<u32> Decode(int format, const std::vector<u8>& block) {
    std::vector<u8> out(16 * 4);
    Convert(GR_FORMAT_ARGB_8888, out, format, block, Coord2u{4, 4});
    std::vector<u32> texels(16);
    std::memcpy(texels.data(), out.data(), out.size());
    return texels;
}

// Opaque colour halves with color0 < color1 reach DXT1, which reads that order as three
// colours with index 3 transparent: they are re-encoded opaque; equal endpoints get index 0.
TEST(ImgBltDxtBlocks, OpaqueColourHalvesStayOpaqueInDxt1) {
    struct Case {
        int source;
        std::vector<u8> block;
    } cases[] = {
        {GR_FORMAT_DXT3, Words({0xFFFFFFFFu, 0xFFFFFFFFu, 0x84104208u, 0xE4E4E4E4u})},
        {GR_FORMAT_DXT3, Words({0xFFFFFFFFu, 0xFFFFFFFFu, 0x07E007E0u, 0xFFFFFFFFu})},
        {GR_FORMAT_DXTL, Words({0x000000FFu, 0, 0x84104208u, 0xE4E4E4E4u})},
    };
    for (const Case& c : cases) {
        std::vector<u32> want = Decode(c.source, c.block);
        std::vector<u8> dxt1(8);
        Convert(GR_FORMAT_DXT1, dxt1, c.source, c.block, Coord2u{4, 4});
        std::vector<u32> got = Decode(GR_FORMAT_DXT1, dxt1);
        for (unsigned i = 0; i < 16; ++i) {
            EXPECT_EQ(got[i] >> 24, 255u) << i;
            for (unsigned shift : {0u, 8u, 16u})
                EXPECT_NEAR(static_cast<int>(got[i] >> shift & 0xFF), static_cast<int>(want[i] >> shift & 0xFF), 12) << i;
        }
    }
}

// DXT3 and DXT5 colour halves are read in four-colour mode as hardware draws them: a
// color0 <= color1 half decodes to 1/3 and 2/3 mixes, and a DXT1 three-colour half
// blitted into them is re-encoded so that its visible texels keep their colours.
TEST(ImgBltDxtBlocks, SixteenByteColourHalvesAreFourColour) {
    const std::vector<u32> mixes = {0xFF000000u, 0xFFFFFFFFu, 0xFF555555u, 0xFFAAAAAAu};
    for (int format : {GR_FORMAT_DXT3, GR_FORMAT_DXT5}) {
        std::vector<u8> block = Words({format == GR_FORMAT_DXT3 ? 0xFFFFFFFFu : 0x000000FFu,
                                       format == GR_FORMAT_DXT3 ? 0xFFFFFFFFu : 0, 0xFFFF0000u, 0xE4E4E4E4u});
        std::vector<u32> got = Decode(format, block);
        for (unsigned i = 0; i < 16; ++i)
            EXPECT_EQ(got[i], mixes[i % 4]) << format << " texel " << i;
    }
    // Blue, their midpoint with red, transparent and the midpoint again, in three-colour
    // mode: copied as they stand the midpoints would read as 1/3 red.
    const std::vector<u8> three = Words({0xF800001Fu, 0xB8B8B8B8u});
    std::vector<u32> want = Decode(GR_FORMAT_DXT1, three);
    for (int format : {GR_FORMAT_DXT3, GR_FORMAT_DXT5}) {
        std::vector<u8> block(16);
        Convert(format, block, GR_FORMAT_DXT1, three, Coord2u{4, 4});
        std::vector<u32> got = Decode(format, block);
        for (unsigned i = 0; i < 16; ++i) {
            EXPECT_EQ(got[i] >> 24, want[i] >> 24) << format << " texel " << i;
            if (want[i] >> 24) {
                for (unsigned shift : {0u, 8u, 16u})
                    EXPECT_NEAR(int(got[i] >> shift & 0xFF), int(want[i] >> shift & 0xFF), 8)
                        << format << " texel " << i;
            }
        }
    }
}

TEST(ImgBltDxtBlocks, PartialAlphaIsReencoded) {
    // DXT3 half opaque, half clear over white: the clear texels turn transparent in DXT1.
    std::vector<u8> dxt3 = Words({0xFFFFFFFFu, 0, 0xFFFEFFFFu, 0});
    std::vector<u8> dxt1(8);
    Convert(GR_FORMAT_DXT1, dxt1, GR_FORMAT_DXT3, dxt3, Coord2u{4, 4});
    std::vector<u32> got = Decode(GR_FORMAT_DXT1, dxt1);
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(got[i] >> 24, i < 8 ? 255u : 0u) << i;
    // DXT1 three-colour into DXT5: the alpha half keeps 0 and 255 exactly.
    std::vector<u8> dxt5(16);
    Convert(GR_FORMAT_DXT5, dxt5, GR_FORMAT_DXT1, Words({0xF800001Fu, 0xC0000003u}), Coord2u{4, 4});
    got = Decode(GR_FORMAT_DXT5, dxt5);
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(got[i] >> 24, i == 0 || i == 15 ? 0u : 255u) << i;
    // DXTL with a partial scale: colour times scale, opaque.
    std::vector<u8> dxtl = Words({0x00000080u, 0, 0xFFFEFFFFu, 0});  // scale 128 (code 0), white
    Convert(GR_FORMAT_DXT1, dxt1, GR_FORMAT_DXTL, dxtl, Coord2u{4, 4});
    got = Decode(GR_FORMAT_DXT1, dxt1);
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(got[i] >> 24, 255u);
        EXPECT_NEAR(static_cast<int>(got[i] & 0xFF), 128, 6);
    }
}

// ---- Partial DXT1 rewrites -------------------------------------------------------------------
TEST(ImgBltDxtBlocks, Dxt1PartialRewrites) {
    std::vector<u8> source(16 * 4);
    for (unsigned i = 0; i < 16; ++i) {
        u32 argb = (i < 8 ? 0xFF000000u : 0) | 0x0000FF;  // blue; the bottom half clear
        std::memcpy(&source[4 * i], &argb, 4);
    }
    // Keep the destination's colour (red), take the source's transparency.
    std::vector<u8> dest = Words({0x0000F800u, 0});  // red, four colours, index 0
    Convert(GR_FORMAT_DXT1, dest, GR_FORMAT_ARGB_8888, source, Coord2u{4, 4}, GR_BLT_PRESERVE_DEST_RGB);
    std::vector<u32> got = Decode(GR_FORMAT_DXT1, dest);
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(got[i] >> 24 ? got[i] : 0u, i < 8 ? 0xFFFF0000u : 0u) << i;
    // Keep the destination's transparency, paint the source's colour.
    std::vector<u8> opaque = SolidTexels(0xFF00FF00u);
    Convert(GR_FORMAT_DXT1, dest, GR_FORMAT_ARGB_8888, opaque, Coord2u{4, 4}, GR_BLT_PRESERVE_DEST_ALPHA);
    got = Decode(GR_FORMAT_DXT1, dest);
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(got[i] >> 24 ? got[i] : 0u, i < 8 ? 0xFF00FF00u : 0u) << i;
}

// ---- Fixed rules ---------------------------------------------------------------------------------
TEST(ImgBltDxtFormats, NormalsAndSignedPixels) {
    // 3Dc: a flat normal (red, green 128) decodes blue 255; halves of 255 blue 127.
    std::vector<u8> flat = SolidTexels(0xFF808080u);
    std::vector<u8> block(16);
    Convert(GR_FORMAT_3DC, block, GR_FORMAT_ARGB_8888, flat, Coord2u{4, 4});
    for (u32 t : Decode(GR_FORMAT_3DC, block))
        EXPECT_EQ(t, 0xFF8080FFu);
    for (u32 t : Decode(GR_FORMAT_3DC, Words({0x0000FFFFu, 0, 0x0000FFFFu, 0})))
        EXPECT_EQ(t, 0xFFFFFF7Fu);

    // VU 88: red and green minus 128 as signed bytes, and back.
    std::vector<u8> argb = Words({0xFF808080u, 0x00FF0012u});
    std::vector<u8> vu(4);
    Convert(GR_FORMAT_VU_88, vu, GR_FORMAT_ARGB_8888, argb, Coord2u{2, 1});
    EXPECT_EQ(vu, (std::vector<u8>{0, 0, 0x7F, 0x80}));
    std::vector<u8> back(8);
    Convert(GR_FORMAT_ARGB_8888, back, GR_FORMAT_VU_88, vu, Coord2u{2, 1});
    EXPECT_EQ(back, Words({0xFF8080FFu, 0xFFFF00FFu}));

    // DXTN: red goes to the alpha half, the colour half is encoded with red 128 and its
    // red is ignored when decoding.
    std::vector<u8> normal = SolidTexels(0x00C04020u);
    std::vector<u8> dxtn(16);
    Convert(GR_FORMAT_DXTN, dxtn, GR_FORMAT_ARGB_8888, normal, Coord2u{4, 4});
    EXPECT_EQ(dxtn[0], 0xC0);
    for (u32 t : Decode(GR_FORMAT_DXTN, dxtn)) {
        EXPECT_EQ(t >> 16, 0xFFC0u);
        EXPECT_NEAR(static_cast<int>(t >> 8 & 0xFF), 0x40, 2);
        EXPECT_NEAR(static_cast<int>(t & 0xFF), 0x20, 4);
    }

    // DXTA decodes white; DXT2 keeps the stored colour at alpha 0 and clamps at 255.
    for (u32 t : Decode(GR_FORMAT_DXTA, Words({0x000080u, 0})))
        EXPECT_EQ(t, 0x80FFFFFFu);
    std::vector<u32> dxt2 = Decode(GR_FORMAT_DXT2, Words({0x00000080u, 0, 0xF800F800u, 0}));
    EXPECT_EQ(dxt2[1], 0x88FF0000u);  // red 255 at alpha 136: 255 * 255 / 136 clamps
    EXPECT_EQ(dxt2[2], 0x00FF0000u);  // alpha 0 keeps the colour
}

// Narrow destinations apply their policy to palette entries; the result equals the ARGB
// decoder followed by the linear conversion out of ARGB 8888.
TEST(ImgBltDxtFormats, NarrowDecodersEqualTheTwoPassRoute) {
    struct Pair {
        int dest, source;
    } pairs[] = {
        {GR_FORMAT_RGB_565, GR_FORMAT_DXT1},   {GR_FORMAT_ARGB_1555, GR_FORMAT_DXT1}, {GR_FORMAT_L_8, GR_FORMAT_DXT1},
        {GR_FORMAT_A_8, GR_FORMAT_DXT1},       {GR_FORMAT_ARGB_4444, GR_FORMAT_DXT2}, {GR_FORMAT_ARGB_4444, GR_FORMAT_DXT3},
        {GR_FORMAT_ARGB_4444, GR_FORMAT_DXT4}, {GR_FORMAT_ARGB_4444, GR_FORMAT_DXT5}, {GR_FORMAT_RGB_565, GR_FORMAT_DXTL},
        {GR_FORMAT_ARGB_4444, GR_FORMAT_DXTA}, {GR_FORMAT_RGB_888, GR_FORMAT_P_8},
    };
    constexpr Coord2u DIMS{16, 8};
    u32 palette[256];
    u32 seed = 5;
    for (u32& entry : palette)
        entry = Lcg(seed);
    for (const Pair& p : pairs) {
        SCOPED_TRACE(testing::Message() << p.dest << " from " << p.source);
        u32 sourcePitch, argbPitch = DIMS.x * 4, destPitch;
        ImgBltCalcPitches(p.source, DIMS.x, 1, &sourcePitch);
        ImgBltCalcPitches(p.dest, DIMS.x, 1, &destPitch);
        Coord2u block;
        ImgFmtGetBlockDims(&block, p.source);
        std::vector<u8> source(sourcePitch * DIMS.y / block.y);
        for (u8& b : source)
            b = static_cast<u8>(Lcg(seed) >> 24);
        std::vector<u8> direct(destPitch * DIMS.y), argb(argbPitch * DIMS.y), twoPass(destPitch * DIMS.y);
        const CBltInterface* one = Find(p.dest, p.source);
        const CBltInterface* toArgb = Find(GR_FORMAT_ARGB_8888, p.source);
        const CBltInterface* fromArgb = Find(p.dest, GR_FORMAT_ARGB_8888);
        if (!one || !toArgb || !fromArgb)
            continue;
        one->Blt(direct.data(), nullptr, nullptr, destPitch, source.data(), palette, sourcePitch, &DIMS);
        toArgb->Blt(argb.data(), nullptr, nullptr, argbPitch, source.data(), palette, sourcePitch, &DIMS);
        fromArgb->Blt(twoPass.data(), nullptr, nullptr, destPitch, argb.data(), nullptr, argbPitch, &DIMS);
        EXPECT_EQ(direct, twoPass);
    }
}

}  // namespace
