// CTEX files: the identifier's refusals, the writer's layout per format, terrain levels,
// refused formats, truncated and crafted levels, and the round trips (decode then write
// again, byte swap twice).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgCtex.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/tests/ImgCodecTestUtil.h"

namespace {

// A file of header fields and levels given as {bytes, flags, data words}.
struct CtexLevel {
    // Counts from this word itself: 8 bytes for the two header words plus the data, so a level of
    // one DXT1 block says 16. The next level starts this many bytes further on.
    u32 bytes, flags;
    // Written as they are, with no check against `bytes`, so a case can claim more data than it
    // carries: {20, 0, {0, 0}} claims 12 bytes of data and holds 8.
    std::vector<u32> words;
};
// The header is 12 bytes: signature, format letters, then width and height in 16 bits each. The
// first level's byte count is therefore at offset 12, its flags at 16 and its data at 20. `format`
// and `sig` must hold at least four characters, since four are copied without a length check.
Bytes Ctex(const char* format, u32 width, u32 height, const std::vector<CtexLevel>& levels, const char* sig = "CTEX") {
    Bytes b(sig, sig + 4);
    b.insert(b.end(), format, format + 4);
    Put16(b, width);
    Put16(b, height);
    for (const CtexLevel& l : levels) {
        Put32(b, l.bytes);
        Put32(b, l.flags);
        for (u32 w : l.words)
            Put32(b, w);
    }
    return b;
}

// Folds the result into one number so a table can compare it: the level count of an accepted file,
// 0xDEAD of a refused one. Callers that don't need the format or dims leave them null, and locals
// take their place, so the identifier gets real pointers either way.
u32 Identify(const Bytes& b, int* format = nullptr, Coord2u* dims = nullptr) {
    int f = 0;
    Coord2u d = {0, 0};
    u32 levels = 0;
    u32 ok = ImgCtexIdentify(b.data(), u32(b.size()), format ? format : &f, dims ? dims : &d, &levels);
    return ok ? levels : 0xDEAD;
}

TEST(ImgCtexIdentify, RefusesMalformedFilesAndCountsPresentLevels) {
    CtexLevel dxt1Block = {16, 0, {0x1234, 0x5678}};
    struct Case {
        const char* name;
        Bytes file;
        u32 levels;  // 0xDEAD: refused
    };
    // 28 bytes in full. The cuts at 16 and 19 end inside the first level's two header words, which
    // need 20 bytes.
    Bytes dxt1 = Ctex("DXT1", 4, 4, {dxt1Block});
    // The accepted cases fix where counting stops. A 1 x 1 image has one level, so the two blocks
    // after it are not counted; a 64 x 64 file that ends after its first level has one, though its
    // chain could go on. Sizes are 8 plus the blocks: 8 x 8 in DXT1 is four blocks of 8 bytes, so
    // 40.
    Case cases[] = {
        {"16 bytes", Bytes(dxt1.begin(), dxt1.begin() + 16), 0xDEAD},
        {"19 bytes", Bytes(dxt1.begin(), dxt1.begin() + 19), 0xDEAD},
        {"signature", Ctex("DXT1", 4, 4, {dxt1Block}, "CTEY"), 0xDEAD},
        {"format", Ctex("DXT6", 4, 4, {dxt1Block}), 0xDEAD},
        {"flags 32", Ctex("DXT1", 4, 4, {{16, 32, {0, 0}}}), 0xDEAD},
        {"bytes 8", Ctex("DXT1", 4, 4, {{8, 0, {}}}), 0xDEAD},
        {"past the end", Ctex("DXT1", 4, 4, {{20, 0, {0, 0}}}), 0xDEAD},
        {"zero dims", Ctex("DXT1", 0, 0, {dxt1Block}), 0xDEAD},
        {"zero height", Ctex("DXT1", 8, 0, {dxt1Block}), 0xDEAD},
        {"1x1, extra levels", Ctex("DXT1", 1, 1, {dxt1Block, dxt1Block, dxt1Block}), 1},
        {"64x64 one level", Ctex("DXT1", 64, 64, {{8 + 8 * 256, 0, std::vector<u32>(512)}}), 1},
        {"8x8 two levels", Ctex("DXT1", 8, 8, {{40, 0, std::vector<u32>(8)}, dxt1Block}), 2},
        {"3DCX", Ctex("3DCX", 4, 4, {{24, 0, {1, 2, 3, 4}}}), 1},
    };
    for (const Case& t : cases)
        EXPECT_EQ(Identify(t.file), t.levels) << t.name;

    // A 1-7 byte tail after a level of a chain that goes on.
    for (u32 tail = 1; tail < 8; ++tail) {
        // After the 8 x 8 level a 4 x 4 one could follow, and its header needs 8 bytes. Ending
        // exactly at 40 is a shorter chain, but a partial header is refused rather than ignored.
        Bytes b = Ctex("DXT1", 8, 8, {{40, 0, std::vector<u32>(8)}});
        b.resize(b.size() + tail, 0);
        EXPECT_EQ(Identify(b), 0xDEADu) << tail;
    }
    int format = 0;
    Coord2u dims = {0, 0};
    // A refused file, a zero-size one among them, hands back no levels.
    for (const Bytes& refused : {Ctex("DXT1", 0, 0, {dxt1Block}), Ctex("DXT1", 4, 4, {dxt1Block}, "CTEY")}) {
        // Starts at a nonzero value so that the zero checked below can only come from the call.
        u32 levels = 2137733;
        EXPECT_EQ(ImgCtexIdentify(refused.data(), u32(refused.size()), &format, &dims, &levels), 0u);
        EXPECT_EQ(levels, 0u);
    }
    // The level holds one 16-byte block where 4 x 12 needs three, and is still accepted:
    // identification goes by the level's own byte count, not by what the dims call for. Unequal
    // dims also show up an exchange of x and y.
    EXPECT_EQ(Identify(Ctex("3DCX", 4, 12, {{24, 0, {1, 2, 3, 4}}}), &format, &dims), 1u);
    EXPECT_EQ(format, GR_FORMAT_3DC);
    EXPECT_EQ(dims.x, 4u);
    EXPECT_EQ(dims.y, 12u);
}

// Random blocks with no solid, transparent or single-valued halves.
void FillNoisy(u32* words, u32 count, u32 seed) {
    // The standard fixes this generator's sequence, so one seed gives the same blocks on each
    // platform and run.
    std::mt19937 rng(seed);
    for (u32 i = 0; i < count; ++i)
        words[i] = rng() | 0x00010000;  // never an all-one-index or uniform word
}

// With no block coverable, a level is a plain regrouping: the first group of the four blocks, then
// the next group of the four, and so on. The file size and each word's place can then be worked
// out by hand.
TEST(ImgCtexWrite, LevelsWithoutCoveredBlocksHoldTheRawGroups) {
    struct Case {
        int format;
        // Words per block: 2 for the 8-byte formats, 4 for the 16-byte ones. A group number is the
        // offset of the group's first word inside the block.
        u32 stride;
        std::vector<u32> groups;  // block words in file order: {word, ...} per group
    };
    for (Case t : {Case{GR_FORMAT_DXT1, 2, {0, 1}}, Case{GR_FORMAT_DXTA, 2, {0}},
                   Case{GR_FORMAT_3DC, 4, {0, 2, 3}}, Case{GR_FORMAT_DXT5, 4, {0, 2, 3}}}) {
        TestImage img(t.format, Coord2u(8, 8));
        u32* words = reinterpret_cast<u32*>(img.Level());
        FillNoisy(words, 4 * t.stride, 3);
        OutFile file;
        ASSERT_EQ(ImgCtexWrite(img.bits, nullptr, t.format, img.dims, 1, &file), 1u);
        // Four blocks of `stride` words of 4 bytes are 16 * stride: 52 bytes for a DXT1 file, 84
        // for DXT5.
        ASSERT_EQ(file.Count(), 12u + 8 + 16 * t.stride);
        EXPECT_EQ(Get32(file, 12), 8 + 16 * t.stride);
        EXPECT_EQ(Get32(file, 16), 0u);
        u32 at = 20;
        for (u32 group : t.groups) {
            // The alpha half stays together as two words per block, while endpoints and indices
            // are split into groups of one word. In DXT5 the alpha pairs fill offsets 20 to 51,
            // the endpoints 52 to 67 and the indices 68 to 83.
            u32 perBlock = group == 0 && t.stride == 4 ? 2 : (t.format == GR_FORMAT_DXTA ? 2 : 1);
            for (u32 n = 0; n < 4; ++n)
                for (u32 k = 0; k < perBlock; ++k, at += 4)
                    EXPECT_EQ(Get32(file, at), words[n * t.stride + group + k]) << t.format << " @" << at;
        }
    }
}

// Writes one image through both writers and compares the headers, then decodes the terrain file to
// see how the dropped border blocks are filled in.
TEST(ImgCtexWrite, TerrainFlagOnlyOnTheTopLevelOfACttxFile) {
    TestImage img(GR_FORMAT_DXT3, Coord2u(256, 256), 2);
    FillNoisy(reinterpret_cast<u32*>(img.Level(0)), 64 * 64 * 4, 1);
    FillNoisy(reinterpret_cast<u32*>(img.Level(1)), 32 * 32 * 4, 2);
    OutFile terrain, plain;
    ASSERT_EQ(ImgCtexWriteTerrain(img.bits, nullptr, GR_FORMAT_DXT3, img.dims, 2, &terrain), 1u);
    ASSERT_EQ(ImgCtexWrite(img.bits, nullptr, GR_FORMAT_DXT3, img.dims, 2, &plain), 1u);
    EXPECT_EQ(Get32(terrain, 0), Get32(Bytes{'C', 'T', 'T', 'X'}, 0));
    u32 level0 = Get32(terrain, 12);
    EXPECT_EQ(Get32(terrain, 16), CTEX_LEVEL_TERRAIN);
    EXPECT_EQ(level0, 8 + 56 * 56 * 16);  // the 8 border rows and columns left out
    // The second level starts `level0` bytes after offset 12, and its flags are one word further
    // on.
    EXPECT_EQ(Get32(terrain, 12 + level0 + 4), 0u);
    EXPECT_EQ(Get32(plain, 16), 0u);
    EXPECT_EQ(Get32(plain, 12 + Get32(plain, 12) + 4), 0u);

    // Read back: inner blocks as written, borders mirrored from their neighbours.
    TestImage back(GR_FORMAT_DXT3, img.dims, 2);
    ASSERT_TRUE(ImgCtexDecode(terrain.Ptr(), terrain.Count(), GR_FORMAT_DXT3, img.dims, 2, back.bits, nullptr));
    const u32* in = reinterpret_cast<const u32*>(img.Level(0));
    const u32* out = reinterpret_cast<const u32*>(back.Level(0));
    // Row 10, column 10 of a grid 64 blocks wide, at four words a block. Word 3 of a DXT3 block
    // holds the colour indices.
    u32 inner = (10 * 64 + 10) * 4;
    EXPECT_EQ(out[inner + 3], in[inner + 3]);
    // Block (0, 0) is not stored and comes back as block (3, 3) turned both ways. The endpoints in
    // word 2 have no position, so they are copied unchanged; only the indices in word 3 move.
    u32 corner = 0, source = (3 * 64 + 3) * 4;
    EXPECT_EQ(out[corner + 2], in[source + 2]);
    u32 mirrored = 0;  // both ways: pixel i takes pixel 15 - i
    // Pixel i is row * 4 + column, so 15 - i flips both at once: pixel 1 (row 0, column 1) goes to
    // pixel 14 (row 3, column 2), from bits 2-3 to bits 28-29.
    for (u32 i = 0; i < 16; ++i)
        mirrored |= ((in[source + 3] >> (2 * i)) & 3) << (2 * (15 - i));
    EXPECT_EQ(out[corner + 3], mirrored);
    // The lower level has no terrain flag, so its border blocks are stored too and the whole level
    // must match.
    EXPECT_EQ(0, memcmp(back.Level(1), img.Level(1), 32 * 32 * 16));
}

TEST(ImgCtexWrite, RefusesFormatsAndDimsItCannotStore) {
    TestImage argb(GR_FORMAT_ARGB_8888, Coord2u(4, 4));
    // One more than the header's 16-bit width can hold.
    TestImage wide(GR_FORMAT_DXT1, Coord2u(65536, 4));
    OutFile file;
    EXPECT_EQ(ImgCtexWrite(argb.bits, nullptr, GR_FORMAT_ARGB_8888, argb.dims, 1, &file), 0u);
    EXPECT_EQ(ImgCtexWrite(wide.bits, nullptr, GR_FORMAT_DXT1, wide.dims, 1, &file), 0u);
    // A count of 0 is refused here, unlike in ImgDdsWrite, where it asks for the full chain.
    EXPECT_EQ(ImgCtexWrite(wide.bits, nullptr, GR_FORMAT_DXT1, Coord2u(4, 4), 0, &file), 0u);
    // The three calls share one file, so this also shows that a refusal comes before any byte is
    // written.
    EXPECT_EQ(file.Count(), 0u);
}

TEST(ImgCtexDecode, ShortLevelsReadZerosAndCraftedRunsStayInTheLevel) {
    // 8 x 8 DXT1, flags 0, one raw word: block 0's endpoints; everything else 0.
    TestImage img(GR_FORMAT_DXT1, Coord2u(8, 8));
    // The 32 bytes are the four blocks of the level. Filling them first means the zeros found
    // later were written by the decoder, not left from allocation.
    memset(img.Level(), 0xAB, 32);
    Bytes shortLevel = Ctex("DXT1", 8, 8, {{12, 0, {0x11112222}}});
    ASSERT_TRUE(ImgCtexDecode(shortLevel.data(), u32(shortLevel.size()), GR_FORMAT_DXT1, img.dims, 1, img.bits,
                              nullptr));
    const u32* words = reinterpret_cast<const u32*>(img.Level());
    EXPECT_EQ(words[0], 0x11112222u);
    for (u32 i = 1; i < 8; ++i)
        EXPECT_EQ(words[i], 0u) << i;

    // Runs of 18 covered blocks over a 4-block level ending the allocation (the sanitizer
    // build sees any write past it).
    Bytes crafted = Ctex("DXT1", 8, 8, {{12, CTEX_LEVEL_TRANSPARENT | CTEX_LEVEL_COLOR, {0x6DB6DB6D}}});
    ASSERT_TRUE(ImgCtexDecode(crafted.data(), u32(crafted.size()), GR_FORMAT_DXT1, img.dims, 1, img.bits, nullptr));
    // The last word of the level is the index word of its fourth block. A transparent DXT1 block
    // has index 3 in each pixel, hence the set bits; the runs reach the end of the level.
    EXPECT_EQ(words[7], 0xFFFFFFFFu);

    // A file that does not match the image asked for.
    ErrorLog log;
    // Three mismatches in turn: another format, a file cut inside the first level's header, and
    // two levels asked of a file with one. Each must log a single line.
    EXPECT_FALSE(ImgCtexDecode(crafted.data(), u32(crafted.size()), GR_FORMAT_DXT5, img.dims, 1, img.bits, nullptr));
    EXPECT_FALSE(ImgCtexDecode(crafted.data(), 19, GR_FORMAT_DXT1, img.dims, 1, img.bits, nullptr));
    EXPECT_FALSE(ImgCtexDecode(crafted.data(), u32(crafted.size()), GR_FORMAT_DXT1, img.dims, 2, img.bits, nullptr));
    ASSERT_EQ(log.Lines().size(), 3u);
    EXPECT_EQ(log.Lines()[0], "ImgCtexDecode(): corrupt data");
}

// Blocks mixing raw and coverable ones: a fifth solid of one value per kind.
void FillMixed(u32* words, u32 blocks, int format, u32 seed) {
    // The colour half is the last two words of a block in both strides, which is why it is
    // addressed from `stride` below. DXT1 has no alpha half and DXTA no colour half; a kind aimed
    // at a missing half leaves the block random.
    u32 stride = format == GR_FORMAT_DXT1 || format == GR_FORMAT_DXTA ? 2 : 4;
    bool alpha = format != GR_FORMAT_DXT1, color = format != GR_FORMAT_DXTA;
    std::mt19937 rng(seed);
    for (u32 n = 0; n < blocks; ++n) {
        u32* b = words + n * stride;
        for (u32 k = 0; k < stride; ++k)
            b[k] = rng();
        u32 kind = rng() % 5;
        if (kind == 0 && alpha) {
            b[0] = b[1] = 0x77777777;  // solid explicit alpha 7
        } else if (kind == 1 && alpha) {
            b[0] = 0x0000C0C0;  // interpolated alpha 0xC0 at code 0
            b[1] = 0;
        }
        if (kind == 2 && color) {
            // The first colour is the low half, 0xF00F, and the second 0x1234. Index word
            // 0x55555555 selects the second in all 16 pixels.
            b[stride - 2] = 0x1234F00F;
            b[stride - 1] = 0x55555555;  // one index of one colour
        } else if (kind == 3 && color) {
            // The first colour, 0x1000, is not above the second, 0x2000, which puts a DXT1 block
            // in three-colour mode, where index 3 is transparent. With the two exchanged, index 3
            // would be an opaque blend.
            b[stride - 2] = 0x20001000;
            b[stride - 1] = 0xFFFFFFFF;  // transparent in DXT1
        }
    }
}

// Compares files rather than images, because decoding need not give the source back: a terrain
// file loses its border blocks and returns mirrored ones. Writing the decoded image again must
// still give the same bytes.
TEST(ImgCtexRoundTrip, DecodedFilesWriteTheSameBytesAndSwappingTwiceRestores) {
    const int formats[] = {GR_FORMAT_DXT1, GR_FORMAT_DXT2, GR_FORMAT_DXT3, GR_FORMAT_DXT4, GR_FORMAT_DXT5,
                           GR_FORMAT_DXTA, GR_FORMAT_DXTL, GR_FORMAT_DXTN, GR_FORMAT_3DC};
    for (int format : formats) {
        for (bool terrain : {false, true}) {
            Coord2u dims(256, 256);
            TestImage img(format, dims, 3);
            for (u32 level = 0; level < 3; ++level) {
                u32 blocks = (64 >> level) * (64 >> level);
                FillMixed(reinterpret_cast<u32*>(img.Level(level)), blocks, format, level + 10 * u32(format));
            }
            OutFile first, second;
            auto write = terrain ? ImgCtexWriteTerrain : ImgCtexWrite;
            ASSERT_EQ(write(img.bits, nullptr, format, dims, 3, &first), 1u);
            // The size with no block covered: the 12-byte header, then 8 bytes and the full block
            // data per level.
            u64 raw = 12;
            for (u32 level = 0; level < 3; ++level)
                raw += 8 + ImgFmtCalcLevelSize(format, dims, level);
            // This holds in the terrain pass too, so a 3DC top level is expected to keep its
            // border blocks.
            if (format == GR_FORMAT_3DC)  // no coder serves 3DC blocks
                EXPECT_EQ(first.Count(), raw);
            else
                EXPECT_LT(first.Count(), raw) << format;
            EXPECT_EQ(Identify(ToBytes(first)), 3u);

            TestImage back(format, dims, 3);
            ASSERT_TRUE(ImgCtexDecode(first.Ptr(), first.Count(), format, dims, 3, back.bits, nullptr));
            ASSERT_EQ(write(back.bits, nullptr, format, dims, 3, &second), 1u);
            EXPECT_EQ(ToBytes(first), ToBytes(second)) << format << " terrain " << terrain;

            Bytes swapped = ToBytes(first);
            ASSERT_TRUE(ImgCtexSwapBytes(u32(swapped.size()), swapped.data(), 3));
            EXPECT_NE(swapped, ToBytes(first));
            EXPECT_EQ(Identify(swapped), 0xDEADu);
            // The second call starts from foreign-order data, so the swap has to find the level
            // sizes in either byte order.
            ASSERT_TRUE(ImgCtexSwapBytes(u32(swapped.size()), swapped.data(), 3));
            EXPECT_EQ(swapped, ToBytes(first)) << format;
        }
    }
    // Data that is no CTEX file in either order must be refused before anything in the buffer is
    // changed.
    Bytes junk(40, 0x33);
    EXPECT_FALSE(ImgCtexSwapBytes(u32(junk.size()), junk.data(), 1));
    EXPECT_EQ(junk, Bytes(40, 0x33));
}

}  // namespace
