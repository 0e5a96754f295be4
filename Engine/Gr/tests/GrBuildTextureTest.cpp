/*
 * Checks the textures that are computed in code: one-colour blocks and textures, a checker, a
 * normalisation cube and an arrow pattern. Each built texture is read back level by level through
 * its data object and compared with a block, a formula or a picture kept here, so the expected
 * values do not come from the builders' own pixels. Compressed blocks go through the image
 * library's decoder first. Textures and cubes made by handle are given to the fixture, which
 * closes them after the test. The shared s_errors and s_perf lists show whether a call complained,
 * so some tests clear or count them around a call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/GrTexCube.h"
#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/tests/GrTexFixture.h"

namespace {

using textest::GrTexTest;
using textest::s_errors;
using textest::s_perf;

// The 16 texels of one block through the image library's decoder.
struct Texels {
    u32 p[16];
};
// The callers pass only DXT1 or DXT5, so whatever is not DXT1 takes the second decoder kind. A
// DXT1 block is 8 bytes and a DXT5 block 16, so a wrong format would also read past the end of a
// shorter block.
Texels Decode(const void* block, int format) {
    Texels t;
    ImgDxtDecode(t.p, block, format == GR_FORMAT_DXT1 ? 1 : 3, 0);
    return t;
}

// Whether two ARGB words differ by at most tolerance in each colour channel.
bool NearRgb(u32 a, u32 b, int tolerance) {
    // The shifts are 0, 8 and 16, so alpha is left out and callers compare it themselves. The
    // bytes become int before the subtraction, because an unsigned difference such as 0x10 - 0x12
    // would wrap instead of giving -2.
    for (unsigned shift = 0; shift < 24; shift += 8)
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance)
            return false;
    return true;
}

// Cubes share the texture handles' kind: the base closes them with the 2D ones.
class GrBuildTextureTest : public GrTexTest {
protected:
    // The base must run first: it closes the kept handles, and only then can the count of cube
    // data be expected to reach zero.
    void TearDown() override {
        GrTexTest::TearDown();
        EXPECT_EQ(IGrTextureCubeGetCount(), 0u) << "cube data left alive";
    }
    HGrTextureCube KeepCube(HGrTextureCube cube) {
        Keep(reinterpret_cast<HGrTexture>(cube));
        return cube;
    }
    // Both casts are unchecked, so the handle must be that of a live cube. A 2D texture has the
    // same handle kind and key and would be read here as the wrong data type.
    static CIGrTextureCubeData* CubeData(HGrTextureCube cube) {
        auto* texture = static_cast<CIGrTexture*>(HandleGetObject(cube, GR_TEXTURE_KEY));
        return static_cast<CIGrTextureCubeData*>(IGrTextureGetData(texture));
    }
    // The texels of one level (ARGB 8888) of a cube face.
    static const u32* CubeLevel(HGrTextureCube cube, u32 face, u32 level, u32 side) {
        // The checks are EXPECT and not ASSERT because a fatal assertion returns without a value,
        // which this function cannot do. After a mismatch the pointer is still returned, and the
        // caller goes on to index it by its own side.
        const void* bits;
        int format;
        Coord2u dims;
        CubeData(cube)->GetLevel(face, level, &bits, &format, &dims);
        EXPECT_EQ(format, GR_FORMAT_ARGB_8888);
        EXPECT_EQ(dims.x, side);
        EXPECT_EQ(dims.y, side);
        return static_cast<const u32*>(bits);
    }
};

// ---- Colour blocks ---------------------------------------------------------------------

TEST(GrBuildColorBlock, TransparentColoursGiveOneBlockWhateverTheRgb) {
    // All one bits: a three-colour block with index 3 everywhere, which a device reads as
    // transparent black. The image library's decoder gives that index the midpoint of the
    // endpoints (white here) with alpha 0.
    for (u32 color : {0x00000000u, 0x00FFFFFFu, 0x00123456u, 0x00FF0080u}) {
        GrBuildBlock block = GrBuildColorBlock(color);
        EXPECT_EQ(block.format, GR_FORMAT_DXT1) << std::hex << color;
        // The first word holds the two 5:6:5 endpoints. They are equal, and a first endpoint not
        // above the second is what selects the three-colour mode in which index 3 means
        // transparent. The second word holds sixteen 2-bit indices.
        EXPECT_EQ(block.words[0], 0xFFFFFFFFu) << std::hex << color;
        EXPECT_EQ(block.words[1], 0xFFFFFFFFu) << std::hex << color;
        Texels t = Decode(block.words, block.format);
        // Only alpha is compared, since the colour of a transparent texel differs between the
        // decoder and a device.
        for (u32 texel : t.p)
            ASSERT_EQ(texel >> 24, 0u) << std::hex << color;
    }
}

TEST(GrBuildColorBlock, OpaqueGivesDxt1AndOtherAlphasDxt5DecodingToTheColour) {
    // Colours the 5:6:5 grid holds come back exactly; others within one step of it.
    struct Case {
        u32 color;
        int format;
        // Red and blue have 32 levels about 8.2 apart, so the nearest one is at most about 4 away.
        // For example 0x7F is 127, between the levels 123 and 132, and 123 is 4 off.
        int tolerance;
    };
    // Alphas 0x01 and 0xFE sit right beside the two ends, so they show that near-transparent and
    // near-opaque colours are not rounded into DXT1.
    const Case cases[] = {
        {0xFFFFFFFFu, GR_FORMAT_DXT1, 0}, {0xFF000000u, GR_FORMAT_DXT1, 0}, {0xFFFF0000u, GR_FORMAT_DXT1, 0},
        {0xFF123456u, GR_FORMAT_DXT1, 4}, {0xFF7F7F7Fu, GR_FORMAT_DXT1, 4}, {0xFF818283u, GR_FORMAT_DXT1, 4},
        {0x80FF0000u, GR_FORMAT_DXT5, 0}, {0x80123456u, GR_FORMAT_DXT5, 4}, {0x01FFFFFFu, GR_FORMAT_DXT5, 0},
        {0xFE7F7F7Fu, GR_FORMAT_DXT5, 4},
    };
    for (const Case& c : cases) {
        GrBuildBlock block = GrBuildColorBlock(c.color);
        // This is fatal because the decoding below depends on the format, and texels read in the
        // wrong one would only add misleading failures.
        ASSERT_EQ(block.format, c.format) << std::hex << c.color;
        Texels t = Decode(block.words, block.format);
        for (u32 texel : t.p) {
            // Every texel opaque in DXT1 (never the transparent index), the alpha exact in DXT5.
            ASSERT_EQ(texel >> 24, c.color >> 24) << std::hex << c.color << " " << texel;
            ASSERT_TRUE(NearRgb(texel, c.color, c.tolerance)) << std::hex << c.color << " " << texel;
        }
    }
}

// ---- Colour textures ---------------------------------------------------------------------

TEST_F(GrBuildTextureTest, ColourTexturesHoldTheBlockInThreeLevels) {
    // Alpha 0x80 is neither end of the range, so the block is DXT5 and fills 16 bytes.
    const u32 color = 0x80336699u;
    GrBuildBlock block = GrBuildColorBlock(color);
    // Levels 1 and 2 are smaller than a 4 x 4 block but still store a whole one, so the same 16
    // bytes are expected in all three levels.
    const u32 expectedDims[] = {4, 2, 1};
    // The way to fetch a level is a parameter, so that the same checks serve 2D data and a cube,
    // whose GetLevel also needs a face. A failed ASSERT in here leaves only the lambda, and the
    // test carries on.
    auto expectLevels = [&](auto getLevel) {
        for (u32 level = 0; level < 3; ++level) {
            const void* bits;
            int format;
            Coord2u dims;
            getLevel(level, &bits, &format, &dims);
            ASSERT_EQ(format, GR_FORMAT_DXT5);
            EXPECT_EQ(dims.x, expectedDims[level]);
            EXPECT_EQ(dims.y, expectedDims[level]);
            EXPECT_EQ(memcmp(bits, block.words, 16), 0) << "level " << level;
        }
    };

    HGrTexture plain = Keep(GrBuildColorTexture(color, GR_TEXTURE_BLIT_SOURCE));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(Data(plain)->GetLevels(), 3u);
    EXPECT_TRUE(Data(plain)->GetFlags() & GR_TEXTURE_BLIT_SOURCE);
    expectLevels([&](u32 l, const void** b, int* f, Coord2u* d) { Data(plain)->GetLevel(l, b, f, d); });

    HGrTexture noFlags = Keep(GrBuildColorTextureNoFlags(color));
    ASSERT_NE(noFlags, nullptr);
    // The mask limits the check to the bits a caller may pass, so other bits in the data's flags
    // do not matter.
    EXPECT_EQ(Data(noFlags)->GetFlags() & GR_TEXTURE_CALLER_FLAGS, 0u);

    // This variant returns the object itself and not a handle. Its single reference belongs to the
    // test, so it is released by hand below and not given to Keep.
    CIGrTexture* object = IGrBuildColorTexture(color, 0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetRefCount(), 1);
    auto* objectData = static_cast<CIGrTexture2dData*>(IGrTextureGetData(object));
    // The data is reached through the object, so it has to be read before the Release.
    expectLevels([&](u32 l, const void** b, int* f, Coord2u* d) { objectData->GetLevel(l, b, f, d); });
    object->Release();

    HGrTextureCube cube = KeepCube(GrBuildColorTextureCube(color, 0));
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(CubeData(cube)->GetLevels(), 3u);
    for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face) {
        // The shared lambda reports the same lines for each face, so the trace adds the face
        // number to a failure.
        SCOPED_TRACE(face);
        expectLevels([&](u32 l, const void** b, int* f, Coord2u* d) { CubeData(cube)->GetLevel(face, l, b, f, d); });
    }
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(GrBuildTextureTest, ColourTexturesWithFlagsNotTheCallersAreRefused) {
    // A refusal is a null result plus one error, which is why three calls leave three entries.
    // Nothing is kept, as no texture is expected.
    EXPECT_EQ(GrBuildColorTexture(0xFFFFFFFFu, DDI_TEXTURE_RENDER_TARGET), nullptr);
    EXPECT_EQ(IGrBuildColorTexture(0xFFFFFFFFu, DDI_TEXTURE_RENDER_TARGET), nullptr);
    EXPECT_EQ(GrBuildColorTextureCube(0xFFFFFFFFu, DDI_TEXTURE_RENDER_TARGET), nullptr);
    EXPECT_EQ(s_errors.size(), 3u);
}

// ---- Checker ---------------------------------------------------------------------------------

TEST_F(GrBuildTextureTest, CheckerHasSquaresOfSixteenDownToLevelFourAndBlackBelow) {
    HGrTexture checker = Keep(GrBuildCheckerTexture(GR_TEXTURE_BLIT_SOURCE));
    ASSERT_NE(checker, nullptr);
    CIGrTexture2dData* data = Data(checker);
    // 512 is 2 to the 9th, so halving down to 1 x 1 gives ten levels.
    ASSERT_EQ(data->GetLevels(), 10u);
    EXPECT_TRUE(data->GetFlags() & GR_TEXTURE_BLIT_SOURCE);
    // Ownership transfer concerns only the creation call, so the flag must not stay on the
    // finished texture. The empty performance list is the sign that the pixels were handed over.
    EXPECT_FALSE(data->GetFlags() & GR_TEXTURE_TRANSFER_OWNERSHIP);
    EXPECT_TRUE(s_perf.empty()) << "the block was not taken over";
    for (u32 level = 0; level < 10; ++level) {
        const void* bits;
        int format;
        Coord2u dims;
        data->GetLevel(level, &bits, &format, &dims);
        u32 side = 512u >> level;
        ASSERT_EQ(format, GR_FORMAT_ARGB_8888);
        ASSERT_EQ(dims.x, side);
        const auto* texels = static_cast<const u32*>(bits);
        u32 white = 0;
        for (u32 y = 0; y < side; ++y)
            for (u32 x = 0; x < side; ++x) {
                // Squares of 16: white where exactly one of the coordinates' 16s bits is set.
                bool expectWhite = ((x / 16) % 2) != ((y / 16) % 2);
                // Rows are packed without padding, so texel (x, y) is at y * side + x. At (16, 0)
                // the square numbers are 1 and 0, giving white; at (16, 16) both are 1, giving
                // black. Black is 0 here, with alpha 0 too.
                ASSERT_EQ(texels[y * side + x], expectWhite ? 0xFFFFFFFFu : 0u) << level << ": " << x << "," << y;
                white += expectWhite;
            }
        // Level 4 is 512 >> 4 = 32 texels wide, two squares each way, so 512 of its 1024 texels
        // are white. From level 5 the side is 16 or less, x / 16 and y / 16 are both 0, and no
        // white is left.
        if (level == 4) {
            EXPECT_EQ(white, 2u * 16 * 16) << "level 4: two white squares of four";
        } else if (level >= 5) {
            EXPECT_EQ(white, 0u);
        }
    }
    // The flags argument has a default, and the call without it must build a texture as well.
    EXPECT_NE(Keep(GrBuildCheckerTexture()), nullptr);
}

// ---- Normalisation cube ----------------------------------------------------------------

// The one texel of each face of a 1 x 1 cube, the face's axis: without and with swizzle.
const u32 CENTRE_TEXELS[GR_TEXTURE_CUBE_FACES][2] = {
    {0x00FF8080u, 0xFF808080u},  // +X
    {0x00008080u, 0x00808080u},  // -X
    {0x0080FF80u, 0x8080FF80u},  // +Y
    {0x00800080u, 0x80800080u},  // -Y
    {0x008080FFu, 0x808080FFu},  // +Z
    {0x00808000u, 0x80808000u},  // -Z
};

TEST(GrBuildNormalizeCubeFace, OneTexelFacesHoldTheirAxis) {
    for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face)
        for (u32 swizzle = 0; swizzle < 2; ++swizzle) {
            // The starting value matches no expected texel, so a call that writes nothing fails
            // the comparison.
            u32 texel = 0xDEADBEEF;
            GrBuildNormalizeCubeFace(1, swizzle, GR_BUILD_CUBE_CORNERS[face], &texel);
            EXPECT_EQ(texel, CENTRE_TEXELS[face][swizzle]) << "face " << face << " swizzle " << swizzle;
        }
}

// The texel of a face of side s at (column, row), from the face's axes computed in double:
// +X looks along +x with u toward -z and v toward -y, and so on.
u32 ExpectedCubeTexel(u32 face, u32 side, u32 column, u32 row, bool swizzle) {
    // Sampling at texel centres keeps s and t off the edges: with side 8, column 0 gives -0.875
    // and column 7 gives 0.875. With side 1 both are 0, which leaves just the face's axis.
    double s = 2.0 * (column + 0.5) / side - 1.0;  // -1 ... 1 across
    double t = 2.0 * (row + 0.5) / side - 1.0;     // -1 ... 1 down
    double d[3];
    switch (face) {
        case 0: d[0] = 1, d[1] = -t, d[2] = -s; break;
        case 1: d[0] = -1, d[1] = -t, d[2] = s; break;
        case 2: d[0] = s, d[1] = 1, d[2] = t; break;
        case 3: d[0] = s, d[1] = -1, d[2] = -t; break;
        case 4: d[0] = s, d[1] = -t, d[2] = 1; break;
        default: d[0] = -s, d[1] = -t, d[2] = -1; break;
    }
    // One component is 1 or -1 on each face, so the length is at least 1 and the division below
    // cannot be by zero.
    double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    u32 b[3];
    // Maps -1 ... 1 to 0 ... 255. A component of 0 gives 127.5, which the default rounding to even
    // turns into 128, the 0x80 seen in the centre texels.
    for (int i = 0; i < 3; ++i)
        b[i] = u32(std::nearbyint((d[i] / length + 1.0) * 0.5 * 255.0));
    // With swizzle x moves to the alpha byte and the red byte holds a constant 0x80; without it x
    // is in red and alpha is 0. In both, y is in green and z in blue.
    return swizzle ? b[0] << 24 | 0x800000u | b[1] << 8 | b[2] : b[0] << 16 | b[1] << 8 | b[2];
}

// Each level is held to the directions of its own texel centres. Levels averaged from the one
// above would fail, because the mean of differing unit vectors is shorter than one unit.
TEST_F(GrBuildTextureTest, NormalisationCubeHoldsTheDirectionOfEveryTexelCentreInEveryLevel) {
    constexpr u32 SIZE = 8;
    for (u32 swizzle = 0; swizzle < 2; ++swizzle) {
        HGrTextureCube cube = KeepCube(GrBuildNormalizationCubeTexture(SIZE, swizzle));
        ASSERT_NE(cube, nullptr);
        ASSERT_EQ(CubeData(cube)->GetLevels(), 4u);
        for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face) {
            for (u32 level = 0; level < 4; ++level) {
                u32 side = SIZE >> level;
                const u32* texels = CubeLevel(cube, face, level, side);
                for (u32 row = 0; row < side; ++row)
                    for (u32 column = 0; column < side; ++column) {
                        u32 got = texels[row * side + column];
                        // NearRgb skips the top byte, so the words are compared a second time
                        // shifted down by 8. Without that, the x component of a swizzled texel
                        // would go unchecked.
                        u32 expected = ExpectedCubeTexel(face, side, column, row, swizzle);
                        // Float against double: a byte may land on the other side of a half.
                        ASSERT_TRUE(NearRgb(got, expected, 1) && NearRgb(got >> 8, expected >> 8, 1))
                            << std::hex << got << " " << expected << std::dec << " face " << face << " level "
                            << level << " at " << column << "," << row;
                    }
            }
            // The 1 x 1 level is the face's axis exactly.
            EXPECT_EQ(CubeLevel(cube, face, 3, 1)[0], CENTRE_TEXELS[face][swizzle]);
        }
    }
    EXPECT_TRUE(s_errors.empty());
    EXPECT_TRUE(s_perf.empty()) << "the block was not taken over";
}

TEST_F(GrBuildTextureTest, NormalisationCubeRefusesSizesThatAreNoCubeSide) {
    // Not powers of two, zero and too large are refused here; 1 and 2 by the texture layer.
    for (u32 size : {0u, 3u, 6u, 12u, 4097u, 8192u, 1u, 2u}) {
        // Cleared for each size, so that the count of one belongs to this call alone.
        s_errors.clear();
        EXPECT_EQ(GrBuildNormalizationCubeTexture(size, 0), nullptr) << size;
        EXPECT_EQ(s_errors.size(), 1u) << size;
    }
    s_errors.clear();
    EXPECT_EQ(GrBuildNormalizationCubeTexture(6, 1), nullptr);
    // Comparing the whole list checks the wording and also that nothing else was reported. The
    // size 6 must appear in the text.
    EXPECT_EQ(s_errors, std::vector<std::u16string>{
                            u"GrBuildNormalizationCubeTexture(): Size 6 is not a power of two from 1 to 4096"});
}

// ---- Pattern -------------------------------------------------------------------------------

// The picture the pattern texture must show: '#' white, '.' black.
const char* const ARROW[32] = {
    "................................", "................................", "..#.............................",
    "..##............................", "..###...........................", "..####..........................",
    "..#####.........................", "..######........................", "..#######.......................",
    "..########......................", "..#########.....................", "..##########....................",
    "..###########...................", "..############..................", "..##############................",
    "..###############...............", "..################..............", "..#################.............",
    "..##################............", "..###########...................", "..###########...................",
    "..######.#####..................", "..#####..#####..................", "..####....#####.................",
    "..###.....#####.................", "..##.......#####................", "..#........#####................",
    "............#####...............", "............#####...............", ".............##.................",
    "................................", "................................",
};

TEST_F(GrBuildTextureTest, PatternIsTheArrowInWhiteOnBlack) {
    HGrTexture pattern = Keep(GrBuildPatternTexture());
    ASSERT_NE(pattern, nullptr);
    CIGrTexture2dData* data = Data(pattern);
    // The pattern's flags must all survive the caller mask as well, so this also requires
    // GR_BUILD_PATTERN_FLAGS to contain only bits a caller may set.
    EXPECT_EQ(data->GetFlags() & GR_TEXTURE_CALLER_FLAGS & GR_BUILD_PATTERN_FLAGS, GR_BUILD_PATTERN_FLAGS);
    ASSERT_EQ(data->GetLevels(), 1u);
    const void* bits;
    int format;
    Coord2u dims;
    data->GetLevel(0, &bits, &format, &dims);
    ASSERT_EQ(format, GR_FORMAT_DXT1);
    ASSERT_EQ(dims.x, 32u);
    ASSERT_EQ(dims.y, 32u);
    const auto* blocks = static_cast<const u8*>(bits);
    for (u32 by = 0; by < 8; ++by)
        for (u32 bx = 0; bx < 8; ++bx) {
            // The 32 x 32 image is 8 x 8 blocks of 8 bytes, stored row by row. Block (bx, by) =
            // (1, 2) therefore starts at 8 * 17 = 136.
            Texels t = Decode(blocks + 8 * (by * 8 + bx), GR_FORMAT_DXT1);
            for (u32 i = 0; i < 16; ++i) {
                // Texels run left to right and then down inside a block: i = 6 in block (1, 2) is
                // x = 4 + 2 = 6, y = 8 + 1 = 9.
                u32 x = bx * 4 + i % 4, y = by * 4 + i / 4;
                // Black must be opaque here, unlike in the checker, so a block using the
                // transparent index for its black texels would fail.
                u32 expected = ARROW[y][x] == '#' ? 0xFFFFFFFFu : 0xFF000000u;
                ASSERT_EQ(t.p[i], expected) << x << "," << y;
            }
        }
    EXPECT_TRUE(s_errors.empty());
}

}  // namespace
