// Colour adjustment, alpha unpacking and alpha sampling: hand-computed pixels and blocks,
// the matrix builders' documented results, alpha bits that must survive, and refusals
// that leave the image as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Engine/Gr/Img/ImgAdj.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgPrec.h"
#include "Engine/Gr/Img/ImgSample.h"
#include "Engine/Gr/Img/ImgUnpack.h"
#include "Engine/Gr/Img/tests/ImgCodecTestUtil.h"

namespace {

// Copies level 0 out as a snapshot to compare against after a call. The size counts whole blocks,
// so it serves linear and DXT formats alike.
std::vector<u8> Bytes0(const TestImage& image) {
    Coord2u block;
    ImgFmtGetBlockDims(&block, image.format);
    u64 size = ImgCalcLevelSize(ImgFmtGetBitCount(image.format), block, image.dims, 0);
    return std::vector<u8>(image.Level(), image.Level() + size);
}

void FillRandomLevel0(TestImage& image, u32 seed) {
    std::vector<u8> bytes = Bytes0(image);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The same seed always gives the same bytes, so a failure can be repeated. The top byte is
        // taken because the low bits of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        image.Level()[i] = u8(seed >> 24);
    }
}

// One ARGB pixel through a matrix.
u32 Adjusted(u32 argb, const ImgAdjMatrix& matrix, int format = GR_FORMAT_ARGB_8888) {
    TestImage image(format, {1, 1});
    // Copies only the texel's own bytes, the low ones of argb: two for a 16-bit format, one for L
    // 8. The result is read back the same way into a zeroed word, so its unused upper bytes
    // compare as 0.
    std::memcpy(image.Level(), &argb, ImgFmtGetBitCount(format) / 8);
    EXPECT_TRUE(ImgAdj(image.bits, format, {1, 1}, 1, &matrix));
    u32 out = 0;
    std::memcpy(&out, image.Level(), ImgFmtGetBitCount(format) / 8);
    return out;
}

// The builder returns the pointer it was given; dereferencing it here copies the matrix out before
// the local goes away.
ImgAdjMatrix Identity() {
    ImgAdjMatrix m;
    return *ImgAdjMatrixIdentity(&m);
}

}  // namespace

// ---- Colour adjustment ----------------------------------------------------------------------

TEST(ImgAdj, IdentityKeepsEveryLinearFormatAndDxtBlock) {
    const int formats[] = {GR_FORMAT_ARGB_8888, GR_FORMAT_XRGB_8888, GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_1555,
                           GR_FORMAT_RGB_888,   GR_FORMAT_RGB_565,   GR_FORMAT_RGB_555,   GR_FORMAT_AL_88,
                           GR_FORMAT_AL_44,     GR_FORMAT_AL_8,      GR_FORMAT_L_8,       GR_FORMAT_DXT1,
                           GR_FORMAT_DXT2,      GR_FORMAT_DXT3,      GR_FORMAT_DXT4,      GR_FORMAT_DXT5};
    const ImgAdjMatrix identity = Identity();
    for (int format : formats) {
        SCOPED_TRACE(ImgFmtGetBitCount(format));
        SCOPED_TRACE(format);
        TestImage image(format, {8, 8});
        FillRandomLevel0(image, u32(format));
        if (format >= GR_FORMAT_DXT2)  // encoders store these blocks with color0 > color1
            for (u32 b = 0; b < 4; ++b) {
                // 8 x 8 texels make four 16-byte blocks, each with its two endpoint colours at
                // byte 8. DXT1 must stay out of this branch, since its blocks have only 8 bytes.
                u16* colors = reinterpret_cast<u16*>(image.Level() + 16 * b + 8);
                // Forcing the top bits apart also settles equal endpoints, which a swap alone
                // would not: 0x1234 twice becomes 0x9234 and 0x1234.
                if (colors[0] <= colors[1])
                    std::swap(colors[0], colors[1]), colors[0] |= 0x8000, colors[1] &= 0x7FFF;
            }
        if (format == GR_FORMAT_RGB_555)  // the top bit is not part of the format
            for (u32 i = 0; i < 64; ++i)
                image.Level()[2 * i + 1] &= 0x7F;
        // Taken after the fix-ups above, so the comparison is with the bytes ImgAdj really
        // receives.
        std::vector<u8> original = Bytes0(image);
        ASSERT_TRUE(ImgAdj(image.bits, format, {8, 8}, 1, &identity));
        EXPECT_EQ(Bytes0(image), original);
    }
}

// Each case starts again from the identity, so no result depends on the one before. Matrix rows
// and builder arguments run blue, green, red, while the pixel constants read alpha, red, green,
// blue from the left.
TEST(ImgAdj, BuildersGiveTheirDocumentedResults) {
    ImgAdjMatrix m;
    // Brightness 0.5 adds 128 and clamps; alpha stays.
    ImgAdjMatrixBrightnessContrast(0.5f, 1, ImgAdjMatrixIdentity(&m));
    // Red 0 becomes 128 (0x80), green 100 becomes 228 (0xE4), and blue 200 would be 328 and stops
    // at 255.
    EXPECT_EQ(Adjusted(0x7F0064C8u, m), 0x7F80E4FFu);
    // Contrast 0 makes every channel 128.
    ImgAdjMatrixBrightnessContrast(0, 0, ImgAdjMatrixIdentity(&m));
    EXPECT_EQ(Adjusted(0x12FF0033u, m), 0x12808080u);
    // A weight of 0.5 truncates: 255 -> 127; scale (1, 0, 0) keeps blue only.
    ImgAdjMatrixScaleRgb(0.5f, 0.5f, 0.5f, ImgAdjMatrixIdentity(&m));
    EXPECT_EQ(Adjusted(0xFFFFFFFFu, m), 0xFF7F7F7Fu);
    ImgAdjMatrixScaleRgb(1, 0, 0, ImgAdjMatrixIdentity(&m));
    EXPECT_EQ(Adjusted(0xFF405060u, m), 0xFF000060u);
    // Per-row brightness in blue, green, red order.
    ImgAdjMatrixBrightnessContrastRgb(0.25f, 0, -0.25f, 1, ImgAdjMatrixIdentity(&m));
    // From 128, blue gains 64 (0xC0), green stays at 0x80 and red loses 64 (0x40).
    EXPECT_EQ(Adjusted(0xFF808080u, m), 0xFF4080C0u);
    // Builders act in the order of the calls: scale by 0 then brighten gives 64, not 0.
    ImgAdjMatrixBrightnessContrast(0.25f, 1, ImgAdjMatrixScaleRgb(0, 0, 0, ImgAdjMatrixIdentity(&m)));
    EXPECT_EQ(Adjusted(0xFFFFFFFFu, m), 0xFF404040u);
    // Hue 0, saturation and value 1 is not quite the identity: blue and red drop by 1.
    ImgAdjMatrixHueSaturation(0, 1, 1, ImgAdjMatrixIdentity(&m));
    i32 fixed[12];
    ImgAdjToFixed(fixed, m);
    // Entries 0 and 10 are the blue and red diagonal of the 3 x 4 matrix. One is 65536 in this
    // fixed point, so 65535 falls just short, and truncation turns 255 into 254 and 1 into 0, as
    // the next pixel shows; 0 stays 0.
    EXPECT_EQ(fixed[0], 65535);
    EXPECT_EQ(fixed[10], 65535);
    EXPECT_EQ(Adjusted(0xFF0101FFu, m), 0xFF0001FEu);
    EXPECT_EQ(Adjusted(0xFF000000u, m), 0xFF000000u);
    // A half turn of the hue swaps the colour plane's directions: grey stays grey.
    ImgAdjMatrixHueSaturation(3.14159265f, 1, 1, ImgAdjMatrixIdentity(&m));
    // The tolerance of 1 leaves room for the same truncation.
    u32 grey = Adjusted(0xFF808080u, m);
    EXPECT_NEAR(int(grey & 0xFF), 128, 1);
    EXPECT_NEAR(int(grey >> 16 & 0xFF), 128, 1);
}

TEST(ImgAdj, AlphaBitsAndLuminanceFormats) {
    ImgAdjMatrix m;
    ImgAdjMatrixBrightnessContrast(0.5f, 1, ImgAdjMatrixIdentity(&m));
    EXPECT_EQ(Adjusted(0x5A000000u, m, GR_FORMAT_XRGB_8888), 0x5A808080u);  // X byte kept
    // 128 reduced to 5 and 4 bits by the shared macro, so the expected values follow its rounding
    // instead of repeating it by hand.
    const u32 c5 = EQ_DN(5, 8, 128), c4 = EQ_DN(4, 8, 128);
    // The colour starts black, so each channel ends at 128. The pair with alpha bit set and clear
    // shows that the bit is neither lost nor invented.
    EXPECT_EQ(Adjusted(0x8000u, m, GR_FORMAT_ARGB_1555), 0x8000u | c5 << 10 | c5 << 5 | c5);
    EXPECT_EQ(Adjusted(0x0000u, m, GR_FORMAT_ARGB_1555), c5 << 10 | c5 << 5 | c5);
    EXPECT_EQ(Adjusted(0xA000u, m, GR_FORMAT_ARGB_4444), 0xA000u | c4 << 8 | c4 << 4 | c4);
    EXPECT_EQ(Adjusted(0x3C10u, m, GR_FORMAT_AL_88), 0x3C90u);      // alpha byte kept
    // The low nibble 1 widens to 17 (0x11), gains 128 and is narrowed again; the high nibble 7 is
    // alpha and stays.
    EXPECT_EQ(Adjusted(0x71u, m, GR_FORMAT_AL_44), 0x70u | EQ_DN(4, 8, 17 + 128));
    // Red 255 only: L = (14443 * 255) >> 16.
    const ImgAdjMatrix redOnly = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}};
    // The matrix has no weights, only a constant of 255 in the red row, so the input 0x99 plays no
    // part: 3682965 >> 16 is 56.
    EXPECT_EQ(Adjusted(0x99u, redOnly, GR_FORMAT_L_8), 56u);
    EXPECT_EQ(Adjusted(0x99u, redOnly, GR_FORMAT_AL_8), 56u);
    // Entries far beyond any builder's saturate instead of overflowing.
    const ImgAdjMatrix huge = {{1e9f, 1e9f, 1e9f, 1e9f, -1e9f, -1e9f, -1e9f, -1e9f,
                                std::numeric_limits<float>::infinity(), 0, 0, std::nanf("")}};
    // Blue saturates at 255 and green at 0. Red has an infinite blue weight and a NaN constant,
    // and must still come out as 255.
    EXPECT_EQ(Adjusted(0xFFFFFFFFu, huge), 0xFFFF00FFu);
}

TEST(ImgAdj, DxtEndpointsKeepTheBlocksMode) {
    ImgAdjMatrix black;
    ImgAdjMatrixScaleRgb(0, 0, 0, ImgAdjMatrixIdentity(&black));
    // Four colours (color0 > color1), both endpoints to black: index word 0, still opaque.
    TestImage four(GR_FORMAT_DXT1, {4, 4});
    // The low half word is color0 (red), the high one color1 (blue). Each byte 0xE4 gives a row of
    // four texels the codes 0, 1, 2, 3 from the left.
    const u32 fourBlock[2] = {0x001Fu << 16 | 0xF800u, 0xE4E4E4E4u};
    std::memcpy(four.Level(), fourBlock, 8);
    ASSERT_TRUE(ImgAdj(four.bits, GR_FORMAT_DXT1, {4, 4}, 1, &black));
    // Equal endpoints put a DXT1 block in three-colour mode, where code 3 is transparent. The
    // codes must therefore be cleared, or the last column would vanish.
    EXPECT_EQ(Bytes0(four), std::vector<u8>(8, 0));
    // Three colours (color0 <= color1) stay three-colour: index 3 stays transparent.
    TestImage three(GR_FORMAT_DXT1, {4, 4});
    const u32 threeBlock[2] = {0xF800u << 16 | 0x001Fu, 0xE4E4E4E4u};
    std::memcpy(three.Level(), threeBlock, 8);
    ASSERT_TRUE(ImgAdj(three.bits, GR_FORMAT_DXT1, {4, 4}, 1, &black));
    u32 out[2];
    std::memcpy(out, three.Level(), 8);
    EXPECT_LE(out[0] & 0xFFFF, out[0] >> 16);
    u32 pixels[16];
    ImgDxtDecode(pixels, three.Level(), 1, 0);
    // Column 3 carries code 3 and must decode to transparent 0; the other columns are opaque
    // black.
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(pixels[i], (i % 4 == 3) ? 0u : 0xFF000000u) << i;
    // Swapped endpoints of a four-colour block: indices 0<->1, 2<->3, the look kept.
    ImgAdjMatrix invert;
    // Each channel v becomes 255 - v, which turns the white and black endpoints into black and
    // white.
    invert = {{-1, 0, 0, 255, 0, -1, 0, 255, 0, 0, -1, 255}};
    TestImage dxt5(GR_FORMAT_DXT5, {4, 4});
    const u32 block5[4] = {0x12345678u, 0x9ABCu, 0x0000FFFFu, 0x1B1B1B1Bu};  // white, black
    std::memcpy(dxt5.Level(), block5, 16);
    ASSERT_TRUE(ImgAdj(dxt5.bits, GR_FORMAT_DXT5, {4, 4}, 1, &invert));
    u32 out5[4];
    std::memcpy(out5, dxt5.Level(), 16);
    EXPECT_EQ(out5[0], block5[0]);
    EXPECT_EQ(out5[1], block5[1]);
    EXPECT_EQ(out5[2], 0x0000FFFFu);
    // Inversion leaves color0 below color1, so the endpoints are exchanged back and the colour
    // word looks unchanged. Flipping the low bit of each 2-bit code makes up for it: 0x1B becomes
    // 0x4E.
    EXPECT_EQ(out5[3], 0x1B1B1B1Bu ^ 0x55555555u);
}

// Covers formats without an adjustment, a level count of 0, a missing matrix and a format below
// the valid range. Each must give one log line and leave the bytes as they were.
TEST(ImgAdj, RefusalsLeaveTheImageAlone) {
    const ImgAdjMatrix identity = Identity();
    struct Refusal {
        int format;
        u32 levels;
        bool matrix;
    } const refusals[] = {{GR_FORMAT_ARGB_16161616, 1, true}, {GR_FORMAT_R_32F, 1, true}, {GR_FORMAT_P_8, 1, true},
                          {GR_FORMAT_A_8, 1, true},           {GR_FORMAT_DXTA, 1, true},  {GR_FORMAT_3DC, 1, true},
                          {GR_FORMAT_ARGB_8888, 0, true},     {GR_FORMAT_ARGB_8888, 1, false}, {-1, 1, true}};
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.format);
        // The image needs a real format even when the call names -1, so ARGB 8888 stands in for
        // the storage.
        TestImage image(r.format >= 0 ? r.format : GR_FORMAT_ARGB_8888, {4, 4});
        FillRandomLevel0(image, 3);
        std::vector<u8> original = Bytes0(image);
        ErrorLog log;
        EXPECT_FALSE(ImgAdj(image.bits, r.format, {4, 4}, r.levels, r.matrix ? &identity : nullptr));
        EXPECT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(Bytes0(image), original);
    }
}

// ---- Alpha unpacking ------------------------------------------------------------------------

TEST(ImgUnpackAlpha, LinearHalvesStretch) {
    // The values sit on both sides of the split at 128. The lower ramp is 2a and then 255; the
    // upper is 0 and then 2a - 256, so 129 gives 2 and 255 gives only 254.
    const u32 alphas[] = {0, 64, 127, 128, 129, 255};
    const u32 lower[] = {0, 128, 254, 255, 255, 255};
    const u32 upper[] = {0, 0, 0, 0, 2, 254};
    for (u32 flag = 0; flag <= 1; ++flag) {
        TestImage image(GR_FORMAT_ARGB_8888, {6, 1});
        for (u32 i = 0; i < 6; ++i) {
            u32 px = alphas[i] << 24 | 0x123456u;
            std::memcpy(image.Level() + 4 * i, &px, 4);
        }
        const Coord2u dims = {6, 1};
        ASSERT_TRUE(ImgUnpackAlpha(image.bits, GR_FORMAT_ARGB_8888, &dims, 1, flag));
        for (u32 i = 0; i < 6; ++i) {
            u32 px;
            std::memcpy(&px, image.Level() + 4 * i, 4);
            EXPECT_EQ(px, (flag ? lower : upper)[i] << 24 | 0x123456u) << alphas[i] << " flag " << flag;
        }
    }
}

TEST(ImgUnpackAlpha, Dxt5AlphaBlocksAreReencoded) {
    for (u32 flag = 0; flag <= 1; ++flag) {
        // Block 0: solid 200; block 1: zero-led, left alone whatever its other bytes.
        TestImage image(GR_FORMAT_DXT5, {8, 2});
        // 200 lies in the upper half: the lower stretch saturates it to 255, the upper gives 2 *
        // 200 - 256 = 144.
        u32 solid[16];
        for (u32& px : solid)
            px = 200u << 24;
        u32 alphaHalf[2];
        ImgDxtEncodeAlpha(alphaHalf, solid);
        std::memcpy(image.Level(), alphaHalf, 8);
        // Fills the colour half of block 0, which must survive the rewriting of the alpha half.
        const u8 tail[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        std::memcpy(image.Level() + 8, tail, 8);
        // The 0xFF bytes give texels 6 to 15 code 7, which is alpha 255 here, so the block is not
        // transparent throughout; the skip goes by the first four bytes alone.
        const u8 zeroLed[16] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 9, 9, 9, 9, 9, 9, 9, 9};
        std::memcpy(image.Level() + 16, zeroLed, 16);

        const Coord2u dims = {8, 2};
        ASSERT_TRUE(ImgUnpackAlpha(image.bits, GR_FORMAT_DXT5, &dims, 1, flag));
        for (u32& px : solid)
            px = (flag ? 255u : 144u) << 24;
        u32 expected[2];
        ImgDxtEncodeAlpha(expected, solid);
        EXPECT_EQ(std::memcmp(image.Level(), expected, 8), 0) << flag;
        EXPECT_EQ(std::memcmp(image.Level() + 8, tail, 8), 0);
        EXPECT_EQ(std::memcmp(image.Level() + 16, zeroLed, 16), 0);
    }
}

// GR_FORMATS is the first value past the valid range, and flag 2 is neither half; the XRGB row
// shows that a 32-bit texel without alpha is refused too.
TEST(ImgUnpackAlpha, RefusalsLeaveTheImageAlone) {
    struct Refusal {
        int format;
        u32 levels, lower;
    } const refusals[] = {{GR_FORMAT_DXT3, 1, 1}, {GR_FORMAT_XRGB_8888, 1, 0}, {GR_FORMAT_ARGB_8888, 1, 2},
                          {GR_FORMAT_DXT5, 0, 1}, {GR_FORMATS, 1, 1}};
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.format);
        TestImage image(r.format < GR_FORMATS ? r.format : GR_FORMAT_ARGB_8888, {4, 4});
        FillRandomLevel0(image, 9);
        std::vector<u8> original = Bytes0(image);
        ErrorLog log;
        const Coord2u dims = {4, 4};
        EXPECT_FALSE(ImgUnpackAlpha(image.bits, r.format, &dims, r.levels, r.lower));
        EXPECT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(Bytes0(image), original);
    }
}

// ---- Alpha sampling -------------------------------------------------------------------------

namespace {

// A DXT5 block of alpha0, alpha1 with every texel's code code, and texel t's code tCode.
void PutBlock(u8* block, u32 alpha0, u32 alpha1, u32 code, u32 t = 16, u32 tCode = 0) {
    // Codes take 3 bits per texel, texel 0 lowest, 48 bits in all, which is why six bytes are
    // copied. The default t of 16 matches no texel, so all get code.
    u64 codes = 0;
    for (u32 i = 0; i < 16; ++i)
        codes |= u64(i == t ? tCode : code) << (3 * i);
    block[0] = u8(alpha0);
    block[1] = u8(alpha1);
    std::memcpy(block + 2, &codes, 6);
}

int Sample(const TestImage& image, float u, float v) {
    const Coord2f uv = {u, v};
    return ImgSampleAlpha(image.Level(), GR_FORMAT_DXT5, &image.dims, &uv);
}

}  // namespace

// With alpha0 <= alpha1 the ramp has fifths and codes 6 and 7 mean 0 and 255; otherwise it has
// sevenths. Rounding is not to nearest: (4 * 0 + 2) / 5 = 0.4 gives 1, while 130 / 7 = 18.57 gives
// 19 and 800 / 7 = 114.29 gives 114.
TEST(ImgSampleAlpha, CodesUseTheSamplersRounding) {
    struct Case {
        u32 alpha0, alpha1, code;
        int expected;
    } const cases[] = {{10, 20, 2, 12}, {10, 20, 3, 14}, {0, 2, 2, 1},   {10, 20, 6, 0},  {10, 20, 7, 255},
                       {10, 20, 0, 10}, {10, 20, 1, 20}, {20, 10, 2, 19}, {200, 100, 7, 114}};
    for (const Case& c : cases) {
        TestImage image(GR_FORMAT_DXT5, {1, 1});
        PutBlock(image.Level(), c.alpha0, c.alpha1, c.code);
        EXPECT_EQ(Sample(image, 0.7f, 0.3f), c.expected) << c.alpha0 << " " << c.alpha1 << " " << c.code;
    }
}

TEST(ImgSampleAlpha, PositionsPickTheirTexel) {
    TestImage big(GR_FORMAT_DXT5, {256, 256});
    std::memset(big.Level(), 0, 64 * 64 * 16);
    PutBlock(big.Level(), 10, 20, 0, 0, 1);                      // texel (0, 0): 20
    PutBlock(big.Level() + (64 * 64 - 1) * 16, 30, 40, 0, 15, 1);  // texel (255, 255): 40
    EXPECT_EQ(Sample(big, 0, 0), 20);
    EXPECT_EQ(Sample(big, 1, 1), 40);
    // Positions scale by the size less one and truncate: 0.999 * 255 = 254.7 picks 254, so only 1
    // itself reaches the last texel.
    EXPECT_EQ(Sample(big, 0.999f, 0.999f), 30);  // texel (254, 254): code 0
    // Outside 0 ... 1 clamps; NaN reads 0.
    EXPECT_EQ(Sample(big, -3, std::nanf("")), 20);
    EXPECT_EQ(Sample(big, 7, 1e30f), 40);

    // 2 x 16: one block per row, four rows; each row's block holds its own alpha.
    TestImage narrow(GR_FORMAT_DXT5, {2, 16});
    // The rows hold alpha 1, 51, 101 and 151, so a wrong block stride shows up as another row's
    // value.
    for (u32 row = 0; row < 4; ++row)
        PutBlock(narrow.Level() + 16 * row, 50 * row + 1, 0, 0);
    // Adding 0.5 aims at the middle of the step for row y, so float rounding cannot tip the
    // truncation into a neighbouring row.
    for (u32 y = 0; y < 16; ++y)
        EXPECT_EQ(Sample(narrow, 1, (float(y) + 0.5f) / 15), int(50 * (y / 4) + 1)) << y;

    ErrorLog log;
    EXPECT_EQ(ImgSampleAlpha(big.Level(), GR_FORMAT_DXT3, &big.dims, nullptr), 0);
    // At this width the last texel's block would lie about 32 MB in, far past the 64 KB of big, so
    // the call must refuse before it reads.
    const Coord2u wide = {0x800000, 1};
    const Coord2f end = {1, 1};
    EXPECT_EQ(ImgSampleAlpha(big.Level(), GR_FORMAT_DXT5, &wide, &end), 0);
    // The log was opened just before the two refused calls, so this means one line for each.
    EXPECT_EQ(log.Lines().size(), 2u);
}
