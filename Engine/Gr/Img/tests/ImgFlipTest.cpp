// Image flipping: block images compared through the decoder (each decoded texel must land
// on its mirrored place), hand-built blocks for the field permutations, linear texels by
// position, and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFlip.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/tests/ImgCodecTestUtil.h"

namespace {

u32 LevelBytes(const TestImage& image, u32 level) {
    Coord2u block;
    ImgFmtGetBlockDims(&block, image.format);
    return static_cast<u32>(ImgCalcLevelSize(ImgFmtGetBitCount(image.format), block, image.dims, level));
}

Coord2u LevelDims(Coord2u dims, u32 level) {
    for (u32 i = 0; i < level; ++i)
        dims = ImgConvHalfDims(dims);
    return dims;
}

void FillRandom(TestImage& image, u32 seed) {
    for (u32 level = 0; level < image.levels; ++level)
        for (u32 i = 0; i < LevelBytes(image, level); ++i) {
            seed = seed * 1664525u + 1013904223u;
            image.Level(level)[i] = u8(seed >> 24);
        }
}

std::vector<u8> Snapshot(const TestImage& image) {
    std::vector<u8> all;
    for (u32 level = 0; level < image.levels; ++level)
        all.insert(all.end(), image.Level(level), image.Level(level) + LevelBytes(image, level));
    return all;
}

std::vector<u32> Decode(const TestImage& image, u32 level) {
    Coord2u dims = LevelDims(image.dims, level);
    std::vector<u32> pixels(size_t(dims.x) * dims.y);
    void* dest[] = {pixels.data()};
    const void* source[] = {image.Level(level)};
    EXPECT_TRUE(ImgBlt(dest, nullptr, GR_FORMAT_ARGB_8888, nullptr, source, nullptr, image.format, nullptr, dims, 1,
                       0, nullptr));
    return pixels;
}

std::vector<u32> Mirrored(const std::vector<u32>& pixels, Coord2u dims, u32 horizontal, u32 vertical) {
    std::vector<u32> out(pixels.size());
    for (u32 y = 0; y < dims.y; ++y)
        for (u32 x = 0; x < dims.x; ++x)
            out[size_t(vertical ? dims.y - 1 - y : y) * dims.x + (horizontal ? dims.x - 1 - x : x)] =
                pixels[size_t(y) * dims.x + x];
    return out;
}

struct BlockCase {
    int format;
    Coord2u dims;
    u32 levels, horizontal, vertical;
    u32 firstBuffered;  // levels from here are re-encoded (levels when none)
};

}  // namespace

// Every level's decoded texels move to their mirrored places, whether its blocks are
// permuted (in place or as one block) or it goes through ARGB and is encoded again.
TEST(ImgFlip, BlockImagesMirrorTheirDecodedTexels) {
    const BlockCase cases[] = {
        {GR_FORMAT_DXT1, {8, 8}, 1, 1, 0, 1},      {GR_FORMAT_DXT5, {4, 4}, 1, 0, 1, 1},
        {GR_FORMAT_DXT3, {12, 4}, 1, 1, 0, 1},     {GR_FORMAT_DXT1, {256, 256}, 9, 0, 1, 9},
        {GR_FORMAT_DXT5, {8, 4}, 4, 0, 1, 4},      {GR_FORMAT_DXT1, {16, 64}, 7, 0, 1, 3},
        {GR_FORMAT_DXT1, {8, 2}, 1, 0, 1, 0},      {GR_FORMAT_DXTA, {12, 8}, 4, 1, 1, 1},
        {GR_FORMAT_DXT3, {8, 12}, 4, 1, 1, 1},     {GR_FORMAT_DXT5, {16, 12}, 5, 1, 0, 5},
        {GR_FORMAT_DXT2, {6, 8}, 1, 1, 0, 0},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(testing::Message() << ImgFmtGetBitCount(c.format) << "-bit " << c.format << " " << c.dims.x
                                        << "x" << c.dims.y << " h" << c.horizontal << " v" << c.vertical);
        TestImage image(c.format, c.dims, c.levels);
        FillRandom(image, c.dims.x * 31 + c.dims.y);
        if (c.firstBuffered < c.levels) {
            // Re-encoded levels hold white and transparent black only, which every block
            // format stores exactly, so they too must come back exact.
            TestImage pattern(GR_FORMAT_ARGB_8888, c.dims, c.levels);
            u32 seed = c.dims.x;
            for (u32 level = 0; level < c.levels; ++level) {
                Coord2u d = LevelDims(c.dims, level);
                for (u32 i = 0; i < d.x * d.y; ++i) {
                    seed = seed * 1664525u + 1013904223u;
                    u32 v = seed >> 31 ? 0xFFFFFFFFu : 0;
                    std::memcpy(pattern.Level(level) + 4 * i, &v, 4);
                }
            }
            ASSERT_TRUE(ImgBlt(image.bits, nullptr, c.format, nullptr, pattern.bits, nullptr, GR_FORMAT_ARGB_8888,
                               nullptr, c.dims, c.levels, 0, nullptr));
        }
        std::vector<std::vector<u32>> before;
        for (u32 level = 0; level < c.levels; ++level)
            before.push_back(Decode(image, level));
        ASSERT_TRUE(ImgFlipImage(image.bits, c.format, c.dims, c.levels, c.horizontal, c.vertical));
        for (u32 level = 0; level < c.levels; ++level) {
            SCOPED_TRACE(level);
            EXPECT_EQ(Decode(image, level), Mirrored(before[level], LevelDims(c.dims, level), c.horizontal, c.vertical));
        }
    }
}

// The fields themselves: index bytes and code rows reversed, endpoints kept.
TEST(ImgFlip, BlockFieldsArePermutedAndEndpointsStay) {
    // DXT5 4 x 4 vertically: code row y (12 bits) moves to row 3 - y, index byte y to 3 - y.
    u8 dxt5[16] = {200, 10, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 0x78, 0x56, 0x11, 0x22, 0x33, 0x44};
    u64 codes = 0x123456789ABCull;
    std::memcpy(dxt5 + 2, &codes, 6);
    TestImage image(GR_FORMAT_DXT5, {4, 4});
    std::memcpy(image.Level(), dxt5, 16);
    ASSERT_TRUE(ImgFlipImage(image.bits, GR_FORMAT_DXT5, {4, 4}, 1, 0, 1));
    const u8* out = image.Level();
    u64 flipped = 0;
    std::memcpy(&flipped, out + 2, 6);
    EXPECT_EQ(out[0], 200);
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(flipped, 0xABC789456123ull);
    EXPECT_EQ(std::vector<u8>(out + 8, out + 16), (std::vector<u8>{0x34, 0x12, 0x78, 0x56, 0x44, 0x33, 0x22, 0x11}));

    // DXT1 8 x 4 horizontally: the two blocks exchange, each index byte's fields reverse.
    TestImage dxt1(GR_FORMAT_DXT1, {8, 4});
    const u8 blocks[16] = {1, 2, 3, 4, 0x1B, 0xE4, 0x00, 0xFF, 5, 6, 7, 8, 0x01, 0x02, 0x03, 0x40};
    std::memcpy(dxt1.Level(), blocks, 16);
    ASSERT_TRUE(ImgFlipImage(dxt1.bits, GR_FORMAT_DXT1, {8, 4}, 1, 1, 0));
    EXPECT_EQ(std::vector<u8>(dxt1.Level(), dxt1.Level() + 16),
              (std::vector<u8>{5, 6, 7, 8, 0x40, 0x80, 0xC0, 0x01, 1, 2, 3, 4, 0xE4, 0x1B, 0x00, 0xFF}));
}

// A single-block level moves only the texels inside its dims.
TEST(ImgFlip, SingleBlockKeepsTheFieldsOutsideTheLevel) {
    u8 block[8] = {9, 9, 9, 9, 0x1B, 0xE4, 0x55, 0xAA};  // rows: 0 1 2 3 / 3 2 1 0 / ...
    ImgFlipBlockDxt1(block, {4, 2}, 0, 1);
    EXPECT_EQ(std::vector<u8>(block, block + 8), (std::vector<u8>{9, 9, 9, 9, 0xE4, 0x1B, 0x55, 0xAA}));
    ImgFlipBlockDxt1(block, {2, 1}, 1, 0);  // texels 0 and 1 of row 0 exchange
    EXPECT_EQ(block[4], 0xE1);
    ImgFlipBlockDxt1(block, {1, 1}, 1, 1);  // nothing to move
    EXPECT_EQ(block[4], 0xE1);
}

TEST(ImgFlip, LinearTexelsMoveToTheirMirroredPlaces) {
    TestImage rgb(GR_FORMAT_RGB_888, {3, 3});
    for (u32 i = 0; i < 27; ++i)
        rgb.Level()[i] = u8(i);
    ASSERT_TRUE(ImgFlipImage(rgb.bits, GR_FORMAT_RGB_888, {3, 3}, 1, 1, 1));
    for (u32 t = 0; t < 9; ++t)  // texel t holds what texel 8 - t held
        for (u32 b = 0; b < 3; ++b)
            EXPECT_EQ(rgb.Level()[3 * t + b], 3 * (8 - t) + b) << t;

    TestImage lum(GR_FORMAT_L_8, {5, 1});
    std::memcpy(lum.Level(), "\1\2\3\4\5", 5);
    ASSERT_TRUE(ImgFlipImage(lum.bits, GR_FORMAT_L_8, {5, 1}, 1, 1, 1));
    EXPECT_EQ(std::memcmp(lum.Level(), "\5\4\3\2\1", 5), 0);

    TestImage argb(GR_FORMAT_ARGB_8888, {2, 3});
    const u32 px[] = {1, 2, 3, 4, 5, 6};
    std::memcpy(argb.Level(), px, sizeof(px));
    ASSERT_TRUE(ImgFlipImage(argb.bits, GR_FORMAT_ARGB_8888, {2, 3}, 1, 0, 1));
    const u32 vert[] = {5, 6, 3, 4, 1, 2};
    EXPECT_EQ(std::memcmp(argb.Level(), vert, sizeof(vert)), 0);
}

// Flipping whole-block and linear levels twice restores them bit for bit.
TEST(ImgFlip, TwiceRestoresEveryBit) {
    const int formats[] = {GR_FORMAT_DXT1, GR_FORMAT_DXT3, GR_FORMAT_DXT5, GR_FORMAT_DXTA, GR_FORMAT_DXTL,
                           GR_FORMAT_L_8,  GR_FORMAT_RGB_565, GR_FORMAT_RGB_888, GR_FORMAT_XRGB_8888, GR_FORMAT_P_8};
    for (int format : formats)
        for (u32 flags = 1; flags <= 3; ++flags) {
            SCOPED_TRACE(testing::Message() << format << " flags " << flags);
            TestImage image(format, {20, 12}, 3);  // 20 x 12, 10 x 6 in place or linear; 5 x 3 ...
            const u32 levels = (ImgFmtClassify(format) & IMG_FMT_COMPRESSED) ? 1 : 3;
            FillRandom(image, flags * 77 + u32(format));
            std::vector<u8> original = Snapshot(image);
            ASSERT_TRUE(ImgFlipImage(image.bits, format, image.dims, levels, flags & 1, flags >> 1));
            EXPECT_NE(Snapshot(image), original);
            ASSERT_TRUE(ImgFlipImage(image.bits, format, image.dims, levels, flags & 1, flags >> 1));
            EXPECT_EQ(Snapshot(image), original);
        }
}

TEST(ImgFlip, RefusalsLeaveTheImageAlone) {
    struct Refusal {
        int format;
        u32 levels, horizontal, vertical;
    } const refusals[] = {
        {GR_FORMAT_ARGB_16161616, 1, 0, 1}, {GR_FORMAT_DXTN, 1, 1, 0}, {GR_FORMAT_3DC, 1, 1, 1},
        {GR_FORMAT_ARGB_8888, 1, 2, 0},     {GR_FORMAT_ARGB_8888, 1, 0, 3}, {GR_FORMAT_ARGB_8888, 0, 1, 0},
        {GR_FORMATS, 1, 1, 0},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.format);
        TestImage image(r.format < GR_FORMATS ? r.format : GR_FORMAT_ARGB_8888, {8, 8});
        FillRandom(image, 5);
        std::vector<u8> original = Snapshot(image);
        ErrorLog log;
        EXPECT_FALSE(ImgFlipImage(image.bits, r.format, {8, 8}, r.levels, r.horizontal, r.vertical));
        EXPECT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(Snapshot(image), original);
    }
    // Both flags 0 is nothing to do, whatever the format.
    TestImage image(GR_FORMAT_ARGB_16161616, {4, 4});
    FillRandom(image, 6);
    std::vector<u8> original = Snapshot(image);
    ErrorLog log;
    EXPECT_TRUE(ImgFlipImage(image.bits, GR_FORMAT_ARGB_16161616, {4, 4}, 1, 0, 0));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(Snapshot(image), original);
}
