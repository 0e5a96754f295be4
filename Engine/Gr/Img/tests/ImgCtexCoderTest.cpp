// The CTEX block coder: exact bit streams of the run and class codes, the cost rule, the
// most-frequent-value rules, bounded decoder runs and the terrain mirroring against a
// pixel-level oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Engine/Gr/Img/ImgCtexCoder.h"
#include "Engine/Gr/Img/ImgDxt.h"

namespace {

// A coder's output: the words it wrote and the flags it set.
struct Coded {
    std::vector<u8> bytes = std::vector<u8>(1024, 0);
    u32 flags = 0;
    std::vector<u32> alphaSet = std::vector<u32>(128, 0), colorSet = std::vector<u32>(128, 0);
    CmpBitWriter writer{bytes.data(), 1024};
    u32 Word(unsigned i) const {
        return u32(bytes[4 * i]) | u32(bytes[4 * i + 1]) << 8 | u32(bytes[4 * i + 2]) << 16 |
               u32(bytes[4 * i + 3]) << 24;
    }
    unsigned Finish() {
        writer.Flush();
        return writer.Bytes() / 4;
    }
};

// Colour halves (two words per block).
std::vector<u32> Blocks(u32 count, u32 endpoints, u32 indices) {
    std::vector<u32> b;
    for (u32 n = 0; n < count; ++n) {
        b.push_back(endpoints);
        b.push_back(indices);
    }
    return b;
}

TEST(ImgCtexCoder, AllTransparentLevelIsRunsOfEighteenAndRebuiltCanonically) {
    // 40 blocks: runs of 18, 18 and 4, each covered.
    std::vector<u32> blocks = Blocks(40, 0x8000 | 0x9000u << 16, 0xFFFFFFFF);
    Coded c;
    ImgCtexEncodeTransparent(&c.flags, c.alphaSet.data(), c.colorSet.data(), blocks.data(), 40, 2, &c.writer);
    ASSERT_EQ(c.Finish(), 1u);
    EXPECT_EQ(c.flags, CTEX_LEVEL_TRANSPARENT);
    // "01" "1", "01" "1", "00" 13 "1"
    EXPECT_EQ(c.Word(0), 0b0110110011011u << 19);
    EXPECT_EQ(c.colorSet[0], 0xFFFFFFFFu);
    EXPECT_EQ(c.alphaSet[1], 0xFFu);

    std::vector<u32> out(80, 0), alphaSet(2, 0), colorSet(2, 0);
    CtexBitReader in(c.bytes.data(), 4);
    ImgCtexDecodeTransparent(out.data(), alphaSet.data(), colorSet.data(), 40, 2, &in);
    EXPECT_EQ(in.WordsRead(), 1u);
    EXPECT_EQ(out, Blocks(40, 0xFFFFFFFE, 0xFFFFFFFF));
    EXPECT_EQ(alphaSet[1], c.alphaSet[1]);
}

TEST(ImgCtexCoder, OneSolidBlockAlreadyPays) {
    // Explicit alpha value 0: best 0 in 4 bits, run "1", class "10": 7 bits.
    u32 alpha[2] = {0, 0};
    Coded a;
    ImgCtexEncodeAlphaExplicit(&a.flags, a.alphaSet.data(), alpha, 1, 2, &a.writer);
    ASSERT_EQ(a.Finish(), 1u);
    EXPECT_EQ(a.flags, CTEX_LEVEL_ALPHA_EXPLICIT);
    EXPECT_EQ(a.Word(0), 0b0000110u << 25);
    EXPECT_EQ(a.alphaSet[0], 1u);

    // A solid four-colour block of index 0: colour in 24 bits, run "1", class "1": 26 bits.
    u32 color[2] = {0xF800 | 0x001Fu << 16, 0};  // pure red over pure blue
    Coded c;
    ImgCtexEncodeColor(&c.flags, c.colorSet.data(), color, 1, 2, false, &c.writer);
    ASSERT_EQ(c.Finish(), 1u);
    EXPECT_EQ(c.flags, CTEX_LEVEL_COLOR);
    EXPECT_EQ(c.Word(0), (0xFF0000u << 8) | 0b11u << 6);
    u32 back[2] = {}, set = 0;
    CtexBitReader in(c.bytes.data(), 4);
    ImgCtexDecodeColor(back, &set, 1, 2, false, &in);
    EXPECT_EQ(ImgCtexSolidColorOf(back), 0xFFFF0000u);
    EXPECT_EQ(set, 1u);
}

TEST(ImgCtexCoder, EighteenBlocksAreOneRunAndANineteenthStartsAnother) {
    struct Case {
        u32 blocks;
        u32 runBits;  // the runs after the 24-bit header, left-aligned in 8 bits
    };
    for (Case t : {Case{18, 0b01100000}, Case{19, 0b01111000}}) {
        std::vector<u32> blocks = Blocks(t.blocks, 0xFFFF, 0);  // white over black, index 0
        Coded c;
        ImgCtexEncodeColor(&c.flags, c.colorSet.data(), blocks.data(), t.blocks, 2, true, &c.writer);
        ASSERT_EQ(c.Finish(), 1u) << t.blocks;
        EXPECT_EQ(c.Word(0), 0xFFFFFFu << 8 | t.runBits) << t.blocks;

        std::vector<u32> out(2 * t.blocks + 2, 0x12345678), set(1, 0);
        CtexBitReader in(c.bytes.data(), 4);
        ImgCtexDecodeColor(out.data(), set.data(), t.blocks, 2, true, &in);
        EXPECT_EQ(set[0], (1u << t.blocks) - 1);
        EXPECT_EQ(out[2 * t.blocks], 0x12345678u) << "wrote past the level";
    }
}

TEST(ImgCtexCoder, CostRuleLeavesUnprofitableAndNonSolidBlocksAlone) {
    // Explicit alpha bytes all 0x21: nibbles 1 and 2 alternate, not solid.
    u32 mixed[2] = {0x21212121, 0x21212121};
    Coded a;
    ImgCtexEncodeAlphaExplicit(&a.flags, a.alphaSet.data(), mixed, 1, 2, &a.writer);
    EXPECT_EQ(a.Finish(), 0u);
    EXPECT_EQ(a.flags, 0u);
    EXPECT_EQ(a.alphaSet[0], 0u);

    // A three-colour block all at index 3 has alpha 0: never a solid colour.
    u32 hole[2] = {0x1000 | 0x2000u << 16, 0xFFFFFFFF};
    Coded c;
    ImgCtexEncodeColor(&c.flags, c.colorSet.data(), hole, 1, 2, true, &c.writer);
    EXPECT_EQ(c.Finish(), 0u);
    EXPECT_EQ(c.flags, 0u);
}

TEST(ImgCtexCoder, InterpolatedAlphaOfZeroOnlyUsesBestZero) {
    // Four DXT5 alpha halves: two solid at 0 (one by alpha0 = alpha1 = 0, one by code 6 of a
    // six-alpha palette), one solid at 0x80 under code 0, one with mixed codes.
    std::vector<u32> blocks = {0x0000, 0,          0x6DB64010, 0xDB6DB6DB,
                               0x0000 | 0x0080,    0x00000000, 0x12345678, 0x9ABCDEF0};
    Coded c;
    ImgCtexEncodeAlpha(&c.flags, c.alphaSet.data(), blocks.data(), 4, 2, &c.writer);
    // Best is 0x80: one "11" block, two "10" blocks, cost 8 + runs against 3 x 64.
    EXPECT_EQ(c.flags, CTEX_LEVEL_ALPHA_INTERPOLATED);
    EXPECT_EQ(c.Finish(), 1u);
    // 0x80, run 2 "00" 15 class "10", run 1 "1" class "11", run 1 "1" class "0"
    EXPECT_EQ(c.Word(0), (0x80u << 24) | (0b001111u << 18) | (0b10u << 16) | (0b111u << 13) | (0b10u << 11));
    EXPECT_EQ(c.alphaSet[0], 0b0111u);

    std::vector<u32> zeros = {0x0000, 0, 0x6DB64010, 0xDB6DB6DB};
    Coded z;
    ImgCtexEncodeAlpha(&z.flags, z.alphaSet.data(), zeros.data(), 2, 2, &z.writer);
    ASSERT_EQ(z.Finish(), 1u);
    // best 0, one run of 2 "00" 15, class "10"
    EXPECT_EQ(z.Word(0), (0u << 24) | (0b001111u << 18) | (0b10u << 16));
    std::vector<u32> out(4, 0xFFFFFFFF), set(1, 0);
    CtexBitReader in(z.bytes.data(), 4);
    ImgCtexDecodeAlpha(out.data(), set.data(), 2, 2, &in);
    EXPECT_EQ(out, (std::vector<u32>{0, 0, 0, 0}));
}

TEST(ImgCtexCoder, DecoderSkipsMarkedBlocksAndReadsZerosPastItsWords) {
    // Blocks 0 and 2 already marked; a run "01" (18) of covered blocks reaches blocks 1 and 3
    // and no further; the stream's end reads as more zero bits.
    u8 word[4] = {0, 0, 0, 0x60};  // "01" "1"
    std::vector<u32> out(10, 0x5A5A5A5A), alphaSet(1, 0), colorSet(1, 0b0101);
    CtexBitReader in(word, 4);
    ImgCtexDecodeTransparent(out.data(), alphaSet.data(), colorSet.data(), 4, 2, &in);
    EXPECT_EQ(colorSet[0], 0b1111u);
    EXPECT_EQ(alphaSet[0], 0b1010u);
    EXPECT_EQ(out[0], 0x5A5A5A5Au);
    EXPECT_EQ(out[2], 0xFFFFFFFEu);
    EXPECT_EQ(out[8], 0x5A5A5A5Au);

    // An empty stream: runs of 17 - 0 = 17 raw blocks until the level ends.
    std::vector<u32> raw(100, 7), set(2, 0);
    CtexBitReader empty(nullptr, 0);
    ImgCtexDecodeAlphaExplicit(raw.data(), set.data(), 50, 2, &empty);
    EXPECT_EQ(raw, std::vector<u32>(100, 7));
}

// Pixel (x, y) of a four-word explicit-alpha block: its alpha nibble and colour index.
u32 AlphaAt(const u32* b, int x, int y) { return (b[y / 2] >> (4 * ((y % 2) * 4 + x))) & 15; }
u32 IndexAt(const u32* b, int x, int y) { return (b[3] >> (2 * (y * 4 + x))) & 3; }

TEST(ImgCtexCoder, TerrainBordersAreMarkedAndMirroredFromTheirNeighbours) {
    constexpr u32 blocks = 64 * 64;
    std::vector<u32> level(blocks * 4), alphaSet(blocks / 32, 0), colorSet(blocks / 32, 0);
    std::mt19937 rng(5);
    for (u32& w : level)
        w = rng();
    u32 flags = 0;
    ImgCtexMarkBorders(&flags, alphaSet.data(), colorSet.data(), blocks);
    EXPECT_EQ(flags, CTEX_LEVEL_TERRAIN);
    // Row 2 of blocks: columns 0, 1, 30..33, 62, 63 marked.
    EXPECT_EQ(colorSet[4], 0xC0000003u);
    EXPECT_EQ(colorSet[5], 0xC0000003u);
    EXPECT_EQ(alphaSet[0], 0xFFFFFFFFu);  // row 0 entirely

    std::vector<u32> source = level;
    ImgCtexMirrorBorders(level.data(), blocks);
    struct Case {
        u32 x, y, xs, ys;
    };
    for (Case t : {Case{0, 0, 3, 3}, Case{1, 5, 2, 5}, Case{7, 63, 7, 60}, Case{62, 33, 61, 34}}) {
        const u32* to = &level[(t.y * 64 + t.x) * 4];
        const u32* from = &source[(t.ys * 64 + t.xs) * 4];
        bool h = t.x != t.xs, v = t.y != t.ys;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                int sx = h ? 3 - x : x, sy = v ? 3 - y : y;
                EXPECT_EQ(AlphaAt(to, x, y), AlphaAt(from, sx, sy)) << t.x << "," << t.y;
                EXPECT_EQ(IndexAt(to, x, y), IndexAt(from, sx, sy)) << t.x << "," << t.y;
            }
        EXPECT_EQ(to[2], from[2]);
    }
    EXPECT_TRUE(std::equal(level.begin() + (2 * 64 + 2) * 4, level.begin() + (2 * 64 + 30) * 4,
                           source.begin() + (2 * 64 + 2) * 4));
}

TEST(ImgCtexCoder, RadixSortOrdersByTheLowBits) {
    std::mt19937 rng(9);
    for (u32 count : {0u, 1u, 1000u}) {
        std::vector<u32> values(count), scratch(count);
        for (u32& v : values)
            v = rng() & 0x00FFFFFF;
        std::vector<u32> expected = values;
        std::sort(expected.begin(), expected.end());
        ImgCtexRadixSort(count, values.data(), scratch.data(), 24);
        EXPECT_EQ(values, expected);
    }
}

}  // namespace
