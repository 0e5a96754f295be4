// Rectangle blits: which levels convert from the source and which are rebuilt from the
// destination's level above, against hand-made expectations; a property run over random
// aligned rectangles; refusals that leave every level untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgBltRect.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMip.h"
#include "Engine/Gr/Img/tests/ImgCodecTestUtil.h"
#include "Engine/Gr/Img/tests/ImgMipTestUtil.h"

namespace {

using Level = std::vector<u8>;

// The bytes are copied out, so a level taken before a blit keeps its old contents after the image
// is written. The tests rely on this for their "before" and "expected" data.
Level Copy(const TestImage& image, u32 level) {
    return Level(image.Level(level), image.Level(level) + LevelSize(image, level));
}
// Every level of the image, for expectations and for checks that nothing changed.
std::vector<Level> CopyLevels(const TestImage& image) {
    // Levels are pushed from 0 up, so the index in the returned vector is the level number.
    std::vector<Level> levels;
    for (u32 l = 0; l < image.levels; ++l)
        levels.push_back(Copy(image, l));
    return levels;
}
Coord2u DimsOf(const TestImage& image, u32 level) {
    // A side stops at 1 when the shift would bring it to 0: 16 x 4 at level 3 gives 2 x 1, since 4
    // >> 3 is 0.
    return {std::max(1u, image.dims.x >> level), std::max(1u, image.dims.y >> level)};
}

// Every level random; ARGB 8888 pixels opaque, so halving is the plain rounded mean.
void FillRandom(TestImage& image, u32 seed) {
    // The seed is a by-value parameter, so the same seed gives the same bytes again and the
    // caller's generator does not move. Byte 3 of each little-endian ARGB word is alpha, hence the
    // i % 4 == 3 test; DXT1 and the other formats keep raw random bytes.
    for (u32 l = 0; l < image.levels; ++l)
        for (size_t i = 0; i < LevelSize(image, l); ++i)
            image.Level(l)[i] = u8(MixedLcg(seed)) | (image.format == GR_FORMAT_ARGB_8888 && i % 4 == 3 ? 0xFF : 0);
}

// Level 0 random, the rest generated from it.
void FillConsistent(TestImage& image, u32 seed) {
    FillRandom(image, seed);
    // Generation starts at level 1 and overwrites the random bytes FillRandom put there. An ASSERT
    // in a void helper only leaves the helper, so the calling test records the failure but carries
    // on.
    ASSERT_TRUE(ImgMipGenerate(image.bits, image.format, image.dims, nullptr, 1, image.levels));
}

// Rows are taken as tightly packed, 4 bytes a pixel, so dims must be those of this very level.
// memcpy reads the word without needing the byte vector to be aligned for u32.
u32 Pixel(const Level& level, Coord2u dims, unsigned x, unsigned y) {
    u32 v;
    std::memcpy(&v, &level[(size_t(y) * dims.x + x) * 4], 4);
    return v;
}
void SetPixel(Level& level, Coord2u dims, unsigned x, unsigned y, u32 v) {
    std::memcpy(&level[(size_t(y) * dims.x + x) * 4], &v, 4);
}

// ARGB 8888 model: a rectangle of texels copied from a source level, or rebuilt by
// halving the level above.
void ModelCopy(Level& dest, Coord2u destDims, const Level& source, Coord2u sourceDims, ImgRect destRect, Coord2u from) {
    // The rectangle's ends are exclusive, and from is the source texel that lands on its top left
    // corner. With destRect {2, 2, 10, 10} and from {0, 0}, destination texel (3, 2) takes source
    // texel (1, 0). The unsigned sum adds x before it subtracts x0, so it cannot wrap.
    for (unsigned y = destRect.y0; y < destRect.y1; ++y)
        for (unsigned x = destRect.x0; x < destRect.x1; ++x)
            SetPixel(dest, destDims, x, y, Pixel(source, sourceDims, from.x + x - destRect.x0, from.y + y - destRect.y0));
}
void ModelRebuild(Level& dest, Coord2u dims, const Level& upper, Coord2u upperDims, ImgRect rect) {
    // Texel (x, y) averages the 2 x 2 texels of the upper level starting at (2x, 2y). The upper
    // level must already hold its final contents, so callers model levels from the top down, and
    // it must be at least 2 texels on each side, or the + 1 reads would leave the row or the
    // level.
    for (unsigned y = rect.y0; y < rect.y1; ++y)
        for (unsigned x = rect.x0; x < rect.x1; ++x)
            SetPixel(dest, dims, x, y,
                     Mean4(Pixel(upper, upperDims, 2 * x, 2 * y), Pixel(upper, upperDims, 2 * x + 1, 2 * y),
                           Pixel(upper, upperDims, 2 * x, 2 * y + 1), Pixel(upper, upperDims, 2 * x + 1, 2 * y + 1)));
}

TEST(ImgBltRect, WholeAlignedImageConvertsEveryLevelFromTheSource) {
    TestImage dest(GR_FORMAT_ARGB_8888, {16, 16}, 5), source(GR_FORMAT_ARGB_8888, {16, 16}, 5);
    FillRandom(dest, 1);
    FillRandom(source, 2);  // levels unrelated to each other: a rebuilt level would differ
    unsigned passes = 0;
    // Position 0 and size 16 divide evenly by 2 at each of the four halvings, so no level starts
    // or ends inside a texel and each can take the source's level of the same number.
    ASSERT_TRUE(ImgBltRect(dest.bits, nullptr, dest.format, {0, 0}, dest.dims, nullptr, source.bits, nullptr,
                           source.format, {0, 0, 16, 16}, source.dims, nullptr, 5, 0, &passes));
    EXPECT_EQ(passes, 1u);
    for (u32 l = 0; l < 5; ++l)
        EXPECT_EQ(Copy(dest, l), Copy(source, l)) << l;
}

// Levels 0 and 1 direct, 2 to 4 rebuilt whole from the destination's level above.
TEST(ImgBltRect, OffsetRectangleRebuildsTheLevelsOutOfPhase) {
    TestImage dest(GR_FORMAT_ARGB_8888, {16, 16}, 5), source(GR_FORMAT_ARGB_8888, {16, 16}, 5);
    FillRandom(dest, 3);
    FillRandom(source, 4);
    std::vector<Level> expected = CopyLevels(dest);
    // The 8 x 8 rectangle lands on texels 2 to 9 of level 0. Halved once, that is 1 to 4 of level
    // 1, still whole texels, so both levels are plain copies.
    ModelCopy(expected[0], {16, 16}, Copy(source, 0), {16, 16}, {2, 2, 10, 10}, {0, 0});
    ModelCopy(expected[1], {8, 8}, Copy(source, 1), {8, 8}, {1, 1, 5, 5}, {0, 0});
    // At level 2 the start 2 / 4 falls inside a texel: texel 0 covers level 1 texels 0 and 1, the
    // first the destination's own and the second from the source. No source texel matches that
    // mix, so it is halved from the destination. Rounded out, the range is 2 >> 2 = 0 to (10 + 3)
    // >> 2 = 3.
    ModelRebuild(expected[2], {4, 4}, expected[1], {8, 8}, {0, 0, 3, 3});
    ModelRebuild(expected[3], {2, 2}, expected[2], {4, 4}, {0, 0, 2, 2});
    ModelRebuild(expected[4], {1, 1}, expected[3], {2, 2}, {0, 0, 1, 1});
    ASSERT_TRUE(ImgBltRect(dest.bits, nullptr, dest.format, {2, 2}, dest.dims, nullptr, source.bits, nullptr,
                           source.format, {0, 0, 8, 8}, source.dims, nullptr, 5, 0, nullptr));
    for (u32 l = 0; l < 5; ++l)
        EXPECT_EQ(Copy(dest, l), expected[l]) << l;
}

// A source shorter than the destination's chain: the levels it has convert directly while
// the phases agree, every level below is rebuilt from the destination's level above.
TEST(ImgBltRect, LevelsPastTheSourceChainAreRebuilt) {
    struct Case {
        Coord2u pos;
        u32 directLevels;  // 16 x 16 destination levels that take the 8 x 8 source's level
    } cases[] = {{{0, 0}, 4}, {{8, 8}, 4}, {{4, 4}, 3}};
    for (const Case& c : cases) {
        TestImage dest(GR_FORMAT_ARGB_8888, {16, 16}, 5), source(GR_FORMAT_ARGB_8888, {8, 8}, 4);
        FillRandom(dest, 21);
        FillRandom(source, 22);
        std::vector<Level> expected = CopyLevels(dest);
        // Levels go upwards in number because a rebuilt one reads expected[l - 1], which has to be
        // finished by then.
        for (u32 l = 0; l < 5; ++l) {
            Coord2u dims = DimsOf(dest, l);
            if (l < c.directLevels) {
                // directLevels is at most 4, so the side goes 8, 4, 2, 1 and does not reach 0.
                u32 side = 8 >> l;
                ModelCopy(expected[l], dims, Copy(source, l), DimsOf(source, l),
                          {c.pos.x >> l, c.pos.y >> l, (c.pos.x >> l) + side, (c.pos.y >> l) + side}, {0, 0});
                continue;
            }
            // The whole rectangle, rounded out, halved from the level above.
            u32 x0 = c.pos.x >> l, y0 = c.pos.y >> l;
            // Adding 2^l - 1 before the shift rounds the exclusive end up. For position 4 at level
            // 3 the start is 4 >> 3 = 0 and the end (12 + 7) >> 3 = 2, so both texels across are
            // rebuilt.
            u32 x1 = (c.pos.x + 8 + (1u << l) - 1) >> l, y1 = (c.pos.y + 8 + (1u << l) - 1) >> l;
            ModelRebuild(expected[l], dims, expected[l - 1], DimsOf(dest, l - 1), {x0, y0, x1, y1});
        }
        ASSERT_TRUE(ImgBltRect(dest.bits, nullptr, dest.format, c.pos, dest.dims, nullptr, source.bits, nullptr,
                               source.format, {0, 0, 8, 8}, source.dims, nullptr, 5, 0, nullptr))
            << c.pos.x;
        for (u32 l = 0; l < 5; ++l)
            EXPECT_EQ(Copy(dest, l), expected[l]) << c.pos.x << " level " << l;
    }
}

// The blocks of level 0 in [x0, x1) x [y0, y1) of dest equal those of other, all others
// those of before.
void ExpectBlocks(const TestImage& dest, const Level& before, const Level& other, u32 otherBlocksX, ImgRect blocks,
                  Coord2u otherAt) {
    // Blocks are 4 x 4 texels and 8 bytes, as in DXT1; other formats would need different numbers
    // here.
    u32 blocksX = (dest.dims.x + 3) / 4, blocksY = (dest.dims.y + 3) / 4;
    for (u32 by = 0; by < blocksY; ++by)
        for (u32 bx = 0; bx < blocksX; ++bx) {
            bool inside = bx >= blocks.x0 && bx < blocks.x1 && by >= blocks.y0 && by < blocks.y1;
            // otherAt is the block of other that matches the rectangle's first block, and
            // otherBlocksX is the row length of other in blocks. With blocks {1, 0, 3, 4}, otherAt
            // {2, 0} and 4 blocks a row, destination block (1, 0) is compared with block 2 of
            // other, at byte 16.
            const u8* expected = inside ? &other[((by - blocks.y0 + otherAt.y) * otherBlocksX + bx - blocks.x0 + otherAt.x) * 8]
                                        : &before[(by * blocksX + bx) * 8];
            EXPECT_EQ(std::memcmp(dest.Level(0) + (by * blocksX + bx) * 8, expected, 8), 0) << bx << ", " << by;
        }
}

// Levels 1 and below of dest as ImgMipGenerate makes them from its level 0.
void ExpectRegenerated(const TestImage& dest, u32 from) {
    // Levels before from are taken from dest as they are, and the rest are generated afresh. Whole
    // levels are compared, so this only fits blits whose rectangle, rounded out to blocks, covers
    // all of each level from there on. In both callers texels 2 to 5 of the 8-wide level 1 touch
    // both block columns, and level 2 is a single block.
    TestImage fresh(dest.format, dest.dims, dest.levels);
    for (u32 l = 0; l < from; ++l)
        std::memcpy(fresh.Level(l), dest.Level(l), LevelSize(dest, l));
    ASSERT_TRUE(ImgMipGenerate(fresh.bits, fresh.format, fresh.dims, nullptr, from, fresh.levels));
    for (u32 l = from; l < dest.levels; ++l)
        EXPECT_EQ(Copy(dest, l), Copy(fresh, l)) << l;
}

TEST(ImgBltRect, ArgbIntoDxt1HalfABlockOffRebuildsFromLevelOne) {
    // Position 4 is a block boundary at level 0, but at level 1 it becomes 2, the middle of a
    // block, so encoded source blocks cannot be placed there.
    TestImage dest(GR_FORMAT_DXT1, {16, 16}, 5), source(GR_FORMAT_ARGB_8888, {16, 16}, 5);
    FillRandom(dest, 5);
    FillRandom(source, 6);
    Level before = Copy(dest, 0);
    // The source rectangle encoded on its own.
    TestImage encoded(GR_FORMAT_DXT1, {8, 8}, 1);
    std::vector<u8> rect(8 * 8 * 4);
    // The source rows are 16 pixels, 64 bytes, apart; the copy packs the first 8 pixels of each
    // into 32-byte rows, so the block encoder sees the same texels the rectangle blit will gather.
    for (unsigned y = 0; y < 8; ++y)
        std::memcpy(&rect[y * 32], source.Level(0) + y * 64, 32);
    const void* rectBits[1] = {rect.data()};
    ASSERT_TRUE(ImgBlt(encoded.bits, nullptr, GR_FORMAT_DXT1, nullptr, rectBits, nullptr, GR_FORMAT_ARGB_8888,
                       nullptr, {8, 8}, 1, 0, nullptr));

    ASSERT_TRUE(ImgBltRect(dest.bits, nullptr, dest.format, {4, 4}, dest.dims, nullptr, source.bits, nullptr,
                           source.format, {0, 0, 8, 8}, source.dims, nullptr, 5, 0, nullptr));
    // The 8 x 8 rectangle at (4, 4) is blocks 1 and 2 in each direction, and the separately
    // encoded image is 2 blocks wide.
    ExpectBlocks(dest, before, Copy(encoded, 0), 2, {1, 1, 3, 3}, {0, 0});
    ExpectRegenerated(dest, 1);
}

TEST(ImgBltRect, Dxt1SourceOnABlockBoundaryDestinationHalfWayRebuildsFromLevelOne) {
    TestImage dest(GR_FORMAT_DXT1, {16, 16}, 5), source(GR_FORMAT_DXT1, {16, 16}, 5);
    FillRandom(dest, 7);
    FillRandom(source, 8);
    Level before = Copy(dest, 0);
    // Source x 8 and destination x 4 are both on blocks at level 0. At level 1 they become 4 and
    // 2: the source is still on a boundary, the destination is not, which is enough to force the
    // rebuild.
    ASSERT_TRUE(ImgBltRect(dest.bits, nullptr, dest.format, {4, 0}, dest.dims, nullptr, source.bits, nullptr,
                           source.format, {8, 0, 16, 16}, source.dims, nullptr, 5, 0, nullptr));
    ExpectBlocks(dest, before, Copy(source, 0), 4, {1, 0, 3, 4}, {2, 0});
    ExpectRegenerated(dest, 1);
}

// Random aligned rectangles into images whose chains are consistent: afterwards the chain
// is still what halving level 0 gives, and nothing outside the touched texels changed.
TEST(ImgBltRect, RandomRectanglesKeepTheChainConsistentAndTouchNothingElse) {
    // The fixed seed makes each run of the test draw the same sequence, so the run number in a
    // failure message identifies the same case again.
    u32 seed = 99;
    for (int format : {GR_FORMAT_ARGB_8888, GR_FORMAT_DXT1}) {
        Coord2u block;
        ImgFmtGetBlockDims(&block, format);
        for (int run = 0; run < 60; ++run) {
            Coord2u destDims{32u >> (MixedLcg(seed) % 2), 32u >> (MixedLcg(seed) % 2)};
            Coord2u sourceDims{16, 32};
            // Both images get the shorter of the two chains, and the blit is asked for 1 to chain
            // levels, so some runs leave lower levels that must not change.
            u32 chain = std::min(ImgCalcLevelCount(destDims), ImgCalcLevelCount(sourceDims));
            u32 levels = 1 + MixedLcg(seed) % chain;
            TestImage dest(format, destDims, chain), source(format, sourceDims, chain);
            // Both chains must start consistent. A level copied from the source then equals what
            // halving the source's upper level gives, so directly converted and rebuilt levels can
            // be checked against the same regenerated chain.
            FillConsistent(dest, MixedLcg(seed));
            FillConsistent(source, MixedLcg(seed));
            // Gives a multiple of the block side from 0 up to and including limit: with limit 32
            // and block 4, (0 to 8) * 4. Including the limit lets positions fall on the far edge.
            // block.x serves for y as well because the blocks of both formats are square.
            auto pick = [&](u32 limit) { return MixedLcg(seed) % (limit / block.x + 1) * block.x; };
            u32 sx0 = pick(sourceDims.x), sx1 = pick(sourceDims.x), sy0 = pick(sourceDims.y), sy1 = pick(sourceDims.y);
            // Two equal picks leave a rectangle of zero width or height, which is wanted: it
            // exercises the refusal below.
            ImgRect rect{std::min(sx0, sx1), std::min(sy0, sy1), std::max(sx0, sx1), std::max(sy0, sy1)};
            Coord2u pos{pick(destDims.x), pick(destDims.y)};
            // The expected size after clipping at the destination's edge: 8 texels at position 12
            // of a 16-wide image leave 4. pos is never above the dims, so the subtraction cannot
            // wrap.
            u32 w = std::min(destDims.x - pos.x, rect.x1 - rect.x0), h = std::min(destDims.y - pos.y, rect.y1 - rect.y0);
            const std::vector<Level> before = CopyLevels(dest);
            ErrorLog errors;
            bool done = ImgBltRect(dest.bits, nullptr, format, pos, destDims, nullptr, source.bits, nullptr, format,
                                   rect, sourceDims, nullptr, levels, 0, nullptr);
            // Alignment holds by construction, so an empty clipped rectangle is the sole reason
            // for refusal here, and it must log exactly one line.
            ASSERT_EQ(done, w && h) << run;
            if (!done) {
                EXPECT_EQ(errors.Lines().size(), 1u);
                continue;
            }
            TestImage fresh(format, destDims, chain);
            std::memcpy(fresh.Level(0), dest.Level(0), LevelSize(dest, 0));
            // Regenerated from the blitted level 0, so it shows what the lower levels should hold
            // now. With levels 1 the range is empty and the call still has to succeed.
            ASSERT_TRUE(ImgMipGenerate(fresh.bits, format, destDims, nullptr, 1, levels));
            // Runs over the whole chain rather than the levels asked for, so that writes past
            // levels are caught too.
            for (u32 l = 0; l < chain; ++l) {
                // Touched texels of level l, rounded out to whole blocks.
                Coord2u dims = DimsOf(dest, l);
                u32 x0 = pos.x >> l, y0 = pos.y >> l;
                // The end is rounded up to texels only; the overlap test below takes in a partly
                // covered last block. For DXT1 at position 4, width 8, level 1, the range is 0 to
                // 6, which touches blocks 0 and 1.
                u32 x1 = (pos.x + w + (1u << l) - 1) >> l, y1 = (pos.y + h + (1u << l) - 1) >> l;
                x0 = x0 / block.x * block.x, y0 = y0 / block.y * block.y;
                u32 unitBytes = format == GR_FORMAT_DXT1 ? 8 : 4;
                // Rounded up, so a level smaller than a block still counts as one block.
                u32 across = (dims.x + block.x - 1) / block.x;
                for (u32 by = 0; by < (dims.y + block.y - 1) / block.y; ++by)
                    for (u32 bx = 0; bx < across; ++bx) {
                        size_t at = (size_t(by) * across + bx) * unitBytes;
                        bool touched = l < levels && bx * block.x < x1 && (bx + 1) * block.x > x0 &&
                                       by * block.y < y1 && (by + 1) * block.y > y0;
                        // Touched units of lower levels are compared with the regenerated chain,
                        // all others with the bytes from before the blit.
                        const u8* expected = touched && l ? fresh.Level(l) + at : before[l].data() + at;
                        if (touched && !l)
                            continue;  // level 0 holds the source, checked by the cases above
                        ASSERT_EQ(std::memcmp(dest.Level(l) + at, expected, unitBytes), 0)
                            << "format " << format << " run " << run << " level " << l << " block " << bx << ", "
                            << by << (touched ? " touched" : " untouched");
                    }
            }
        }
    }
}

TEST(ImgBltRect, RefusalsLeaveEveryLevelUntouched) {
    // Some rows need working out. The clipped end is 4 + 6 = 10, not a multiple of 4. Six levels
    // is one more than the sides 16, 8, 4, 2, 1 allow. The R 32F rectangle at (2, 2) falls inside
    // a texel at level 2 and would need halving; levels 0 and 1 could convert directly, yet they
    // must stay untouched as well.
    struct Case {
        const char* name;
        int destFormat, sourceFormat;
        Coord2u destPos, destDims;
        ImgRect rect;
        unsigned levels;
        u32 flags;
    } cases[] = {
        {"position at the right edge", GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_8888, {16, 0}, {16, 16}, {0, 0, 8, 8}, 1, 0},
        {"zero width", GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_8888, {0, 0}, {16, 16}, {4, 4, 4, 8}, 1, 0},
        {"position beyond the image", GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_8888, {17, 0}, {16, 16}, {0, 0, 8, 8}, 1, 0},
        {"rectangle beyond the source", GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_8888, {0, 0}, {16, 16}, {8, 8, 24, 16}, 1, 0},
        {"rectangle upside down", GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_8888, {0, 0}, {16, 16}, {8, 8, 4, 12}, 1, 0},
        {"source not on blocks", GR_FORMAT_ARGB_8888, GR_FORMAT_DXT1, {0, 0}, {16, 16}, {2, 0, 8, 8}, 1, 0},
        {"destination not on blocks", GR_FORMAT_DXT1, GR_FORMAT_ARGB_8888, {2, 0}, {16, 16}, {0, 0, 8, 8}, 1, 0},
        {"clipped end not on blocks", GR_FORMAT_DXT1, GR_FORMAT_ARGB_8888, {4, 0}, {16, 16}, {0, 0, 6, 8}, 1, 0},
        {"both preserve flags", GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_8888, {0, 0}, {16, 16}, {0, 0, 8, 8}, 1, GR_BLT_PRESERVE_DEST_RGB | GR_BLT_PRESERVE_DEST_ALPHA},
        {"preserve alpha without alpha", GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888, {0, 0}, {16, 16}, {0, 0, 8, 8}, 1, GR_BLT_PRESERVE_DEST_ALPHA},
        {"unknown flag", GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_8888, {0, 0}, {16, 16}, {0, 0, 8, 8}, 1, 0x80},
        {"dims not a power of two", GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_8888, {0, 0}, {12, 16}, {0, 0, 8, 8}, 1, 0},
        {"no levels", GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_8888, {0, 0}, {16, 16}, {0, 0, 8, 8}, 0, 0},
        {"levels beyond the chain", GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_8888, {0, 0}, {16, 16}, {0, 0, 8, 8}, 6, 0},
        {"rebuild without a shrinker", GR_FORMAT_R_32F, GR_FORMAT_R_32F, {2, 2}, {16, 16}, {0, 0, 8, 8}, 3, 0},
        {"no route", GR_FORMAT_R_16F, GR_FORMAT_ARGB_8888, {0, 0}, {16, 16}, {0, 0, 8, 8}, 1, 0},
        {"unknown format", GR_FORMATS, GR_FORMAT_ARGB_8888, {0, 0}, {16, 16}, {0, 0, 8, 8}, 1, 0},
    };
    for (const Case& c : cases) {
        // GR_FORMATS is the bound, not a format an image can be made in, so the memory is made as
        // ARGB 8888 while the call below still gets the bad value.
        int destFormat = c.destFormat < GR_FORMATS ? c.destFormat : GR_FORMAT_ARGB_8888;
        TestImage dest(destFormat, {16, 16}, 5), source(c.sourceFormat, {16, 16}, 5);
        FillRandom(dest, 11);
        FillRandom(source, 12);
        const std::vector<Level> before = CopyLevels(dest);
        // Both sides get a palette, so no refusal can be put down to a null one.
        u32 palette[256] = {};
        ErrorLog errors;
        // Starts at 7 so that the 0 expected below must have been written by the refused call.
        unsigned passes = 7;
        EXPECT_FALSE(ImgBltRect(dest.bits, palette, c.destFormat, c.destPos, c.destDims, nullptr, source.bits, palette,
                                c.sourceFormat, c.rect, {16, 16}, nullptr, c.levels, c.flags, &passes))
            << c.name;
        EXPECT_EQ(errors.Lines().size(), 1u) << c.name;
        EXPECT_EQ(passes, 0u) << c.name;
        for (u32 l = 0; l < 5; ++l)
            EXPECT_EQ(Copy(dest, l), before[l]) << c.name << " level " << l;
    }
    // The same R 32F blit, aligned at every level, needs no shrinker.
    TestImage dest(GR_FORMAT_R_32F, {16, 16}, 3), source(GR_FORMAT_R_32F, {16, 16}, 3);
    FillRandom(source, 13);
    EXPECT_TRUE(ImgBltRect(dest.bits, nullptr, dest.format, {0, 0}, dest.dims, nullptr, source.bits, nullptr,
                           source.format, {0, 0, 16, 16}, source.dims, nullptr, 3, 0, nullptr));
    // Level 2 equal to the unrelated random source level shows it was converted directly, since a
    // halved level 1 would differ.
    EXPECT_EQ(Copy(dest, 2), Copy(source, 2));
}

TEST(ImgBltRect, TwoPassConversionsAndTheRebuildOfOneRectangle) {
    // RGB 565 from AL 88 goes through ARGB 8888.
    TestImage dest(GR_FORMAT_RGB_565, {8, 8}, 1), source(GR_FORMAT_AL_88, {8, 8}, 1), whole(GR_FORMAT_RGB_565, {8, 8}, 1);
    FillRandom(source, 14);
    unsigned passes = 0;
    ASSERT_TRUE(ImgBltRect(dest.bits, nullptr, dest.format, {0, 0}, dest.dims, nullptr, source.bits, nullptr,
                           source.format, {0, 0, 8, 8}, source.dims, nullptr, 1, 0, &passes));
    EXPECT_EQ(passes, 2u);
    // The whole-image blit of the same pair is the reference: the rectangle covers everything, so
    // both routes must give identical bytes.
    ASSERT_TRUE(ImgBlt(whole.bits, nullptr, whole.format, nullptr, source.bits, nullptr, source.format, nullptr,
                       source.dims, 1, 0, nullptr));
    EXPECT_EQ(Copy(dest, 0), Copy(whole, 0));

    // ImgBltRegenerateRect rewrites exactly the named blocks.
    TestImage image(GR_FORMAT_ARGB_8888, {8, 8}, 2);
    FillRandom(image, 15);
    Level expected = Copy(image, 1);
    // Level 1 texels x 1 to 2, y 2 to 3 are halved from level 0 texels x 2 to 5, y 4 to 7; the
    // rest of level 1 stays random, so writing beyond the rectangle would show.
    ModelRebuild(expected, {4, 4}, Copy(image, 0), {8, 8}, {1, 2, 3, 4});
    u32 pitches[2] = {32, 16};
    EXPECT_TRUE(ImgBltRegenerateRect(1, {1, 2, 3, 4}, image.bits, image.format, image.dims, pitches, {1, 1}, 4));
    EXPECT_EQ(Copy(image, 1), expected);
    ErrorLog errors;
    // Level 1 is 4 texels wide, so an end of 5 lies outside it; the next call names level 0, which
    // has no level above to halve. Each refusal logs one line and leaves level 1 as the successful
    // call made it.
    EXPECT_FALSE(ImgBltRegenerateRect(1, {1, 2, 5, 4}, image.bits, image.format, image.dims, pitches, {1, 1}, 4));
    EXPECT_FALSE(ImgBltRegenerateRect(0, {0, 0, 1, 1}, image.bits, image.format, image.dims, pitches, {1, 1}, 4));
    EXPECT_EQ(errors.Lines().size(), 2u);
    EXPECT_EQ(Copy(image, 1), expected);
}

}  // namespace
