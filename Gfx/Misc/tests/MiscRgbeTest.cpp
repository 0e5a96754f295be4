// RGBE encoding: the worked examples, the fast exponent against the power table's
// search for every half-float value, the binary16 conversion against the compiler's own
// _Float16, and whole files: half-float DDS files written here by hand, encoded, and
// read back by the image library's DDS reader.
#include "Gfx/Misc/MiscRgbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

// Encoding and the exponent search read the power table, so it has to be filled before the first
// test; once per suite is enough.
class MiscRgbe : public testing::Test {
protected:
    static void SetUpTestSuite() { MiscRgbeTableInit(); }
};

// The compiler's conversion rounds to the nearest half, so Half(0.01f) is only close to 0.01 while
// 0.5 and 0.25 are exact. Copying with memcpy gets at the bits without breaking the aliasing
// rules.
u16 Half(float value) {
    _Float16 h = _Float16(value);
    u16 bits;
    memcpy(&bits, &h, 2);
    return bits;
}

u32 Encode(float r, float g, float b) {
    const u16 texel[4] = {Half(r), Half(g), Half(b), Half(1)};
    return MiscRgbeEncode(texel);
}

// The texel by the encoder's plain steps, through the power table's search.
u32 Reference(const u16 texel[4]) {
    const float r = ImgFmtHalfToFloat(texel[0]), g = ImgFmtHalfToFloat(texel[1]), b = ImgFmtHalfToFloat(texel[2]);
    // The largest channel that is a number; NaN only when all three are.
    float m = NAN;
    // The first number found replaces the NaN that m starts with; after that only a larger one
    // does. A plain c > m would never be true against the NaN start.
    for (float c : {r, g, b})
        if (!std::isnan(c) && (std::isnan(m) || c > m))
            m = c;
    // Traced for (3, 0, 0): m = 3 gives e = 2 and s = T[130] = 4, red is 3 / 4 * 255 = 191.25,
    // stored as 191, and the exponent byte is 130.
    const int e = MiscRgbeExponent(m);
    const float s = MiscRgbeTable(unsigned(e + 128));
    auto mantissa = [&](float c) {
        float v = c / s;
        // v > 0 is false for NaN too, so a NaN channel and inf / inf end at 0 together with the
        // negative values. Clamping in another order could let a NaN reach the integer conversion.
        v = v > 0 ? (v < 1 ? v : 1) : 0;
        return u32(std::floor(v * 255.0f));
    };
    return mantissa(b) | mantissa(g) << 8 | mantissa(r) << 16 | u32((e + 128) & 0xFF) << 24;
}

TEST_F(MiscRgbe, TableAndWorkedExamples) {
    EXPECT_EQ(MiscRgbeTable(128), 1.0f);
    EXPECT_EQ(MiscRgbeTable(0), std::ldexp(1.0f, -128)) << "a denormal";
    EXPECT_TRUE(std::isinf(MiscRgbeTable(256)));
    EXPECT_EQ(MiscRgbeExponent(0), -127);
    EXPECT_EQ(MiscRgbeExponent(-3), -127);
    // An exact power of two is its own bound, so 1 gives 0, while 1.5 already needs 2^1.
    EXPECT_EQ(MiscRgbeExponent(1), 0);
    EXPECT_EQ(MiscRgbeExponent(1.5f), 1);
    EXPECT_EQ(MiscRgbeExponent(INFINITY), 128);
    EXPECT_EQ(MiscRgbeExponent(NAN), 128);
    // Bytes in memory: blue, green, red, exponent.
    EXPECT_EQ(Encode(1.0f, 0.5f, 0.25f), 0x80FF7F3Fu);  // 63, 127, 255, 128
    EXPECT_EQ(Encode(3, 0, 0), 0x82BF0000u);            // 0, 0, 191, 130
    EXPECT_EQ(Encode(0, 0, 0), 0x01000000u);            // black: e = -127
    EXPECT_EQ(Encode(0, 1, 0), 0x8000FF00u) << "a largest channel of exactly 1 stores 255";
    EXPECT_EQ(Encode(INFINITY, 1, 0), 0x00000000u) << "e = 128 wraps to 0; inf / inf stores 0";
    // The largest channel here is the 0, so the exponent is that of black.
    EXPECT_EQ(Encode(-2, -1, 0), 0x01000000u) << "negative channels clamp to 0";
}

// Single texels and whole rows (the processor's half conversion where it has one).
TEST_F(MiscRgbe, EveryHalfEncodesAsThePowerTableSearchSays) {
    std::vector<u16> rows;
    // Each half value is tried in three texels: in red alone, in green between 0.75 and 0.01, and
    // in blue beside two NaNs, where it alone decides the exponent. With the two texels added
    // below, that makes 65536 * 3 + 2 = 196610.
    for (u32 h = 0; h < 0x10000; ++h)
        rows.insert(rows.end(), {u16(h), 0, 0, 0, Half(0.75f), u16(h), Half(0.01f), 0, 0x7E00, 0x7E00, u16(h), 0});
    // The three NaNs differ in sign and payload and must give 0 throughout, with exponent 128
    // wrapped to 0. Three times -inf must give the same value as black, 0x01000000.
    rows.insert(rows.end(), {0x7E00, 0xFE00, 0x7C01, 0, 0xFC00, 0xFC00, 0xFC00, 0});  // NaNs; -inf
    const size_t texels = rows.size() / 4;
    std::vector<u32> encoded(texels);
    MiscRgbeEncodeRow(reinterpret_cast<const u8*>(rows.data()), encoded.data(), texels);
    int wrong = 0, wrongRow = 0;
    for (size_t t = 0; t < texels; ++t) {
        const u32 expected = Reference(&rows[t * 4]);
        wrong += MiscRgbeEncode(&rows[t * 4]) != expected;
        // The mismatch is tested before the counter, so wrongRow counts each one while only the
        // first five are printed.
        if (encoded[t] != expected && wrongRow++ < 5)
            ADD_FAILURE() << std::hex << rows[t * 4] << " " << rows[t * 4 + 1] << " " << rows[t * 4 + 2] << ": "
                          << encoded[t] << " != " << expected;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrongRow, 0);
}

TEST_F(MiscRgbe, HalvesConvertExactly) {
    int wrong = 0;
    for (u32 h = 0; h < 0x10000; ++h) {
        _Float16 oracle;
        const u16 bits = u16(h);
        memcpy(&oracle, &bits, 2);
        const float expected = float(oracle), got = ImgFmtHalfToFloat(bits);
        // NaN has many bit patterns, so any NaN will do for a NaN. Other values are compared by
        // their bits, because == would take 0 for -0.
        if (std::isnan(expected))
            wrong += !std::isnan(got);
        else
            wrong += memcmp(&expected, &got, 4) != 0;  // -0 stays -0
    }
    EXPECT_EQ(wrong, 0);
    // The smallest positive half, which is a denormal, and the largest finite one.
    EXPECT_EQ(ImgFmtHalfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(ImgFmtHalfToFloat(0x7BFF), 65504.0f);
}

// ---- Files ---------------------------------------------------------------------------------

// A DDS file: the 128-byte header with the pixel format given by fourCc (or RGB masks
// when fourCc is 0), then the texels.
std::string Dds(u32 width, u32 height, u32 fourCc, bool cube, unsigned mips, const std::vector<u16>& texels) {
    // 32 words are the whole 128 bytes: a 4-byte signature and the 124-byte header, whose own size
    // stands in h[1].
    std::vector<u32> h(32, 0);
    h[0] = 0x20534444;
    h[1] = 124;
    h[2] = 0x1007 | (mips > 1 ? 0x20000 : 0);
    h[3] = height;
    h[4] = width;
    h[7] = mips;
    h[19] = 32;
    // The code is written as a bare number such as 113 or 36. With 0 the channel masks describe
    // 32-bit texels instead, which the reader is expected to report as format 21.
    if (fourCc) {
        h[20] = 0x4;
        h[21] = fourCc;
    } else {
        h[20] = 0x41;
        h[22] = 32;
        h[23] = 0xFF0000, h[24] = 0xFF00, h[25] = 0xFF, h[26] = 0xFF000000;
    }
    h[27] = 0x1000;
    h[28] = cube ? 0xFE00 : 0;
    std::string file(reinterpret_cast<const char*>(h.data()), 128);
    // The texel count is not checked against the size in the header: flat.dds claims 4 x 2 texels
    // but gets the 16 of Faces(4, 1, 1), so 64 bytes follow its image.
    file.append(reinterpret_cast<const char*>(texels.data()), texels.size() * 2);
    return file;
}

// Texel i of a face: a colour of its own (red i / 4, green face, blue 1/8).
std::vector<u16> Faces(u32 side, unsigned faces, unsigned mips) {
    // The order is face, level, texel, so all levels of one face lie together, as in a DDS cube
    // map. The smaller levels have red 100 where level 0 of a 4 x 4 face stops at 3.75, so a texel
    // taken from the wrong level shows up.
    std::vector<u16> texels;
    for (unsigned f = 0; f < faces; ++f)
        for (unsigned level = 0; level < mips; ++level)
            for (u32 i = 0; i < (side >> level) * (side >> level); ++i)
                texels.insert(texels.end(), {Half(level ? 100.0f : i / 4.0f), Half(float(f)), Half(0.125f), Half(1)});
    return texels;
}

// Gathers the log text of each test so that it can be searched for the expected message. At builds
// the names handed to the encoder, while m_system is the directory under which stat and Read find
// the same files.
class MiscRgbeFile : public TempDirTest {
protected:
    static void SetUpTestSuite() { MiscRgbeTableInit(); }
    void SetUp() override {
        TempDirTest::SetUp();
        // Lines outlives each test object, so text from the test before has to go before the
        // callback starts to add more.
        Lines().clear();
        LogAddCallback(Collect);
    }
    void TearDown() override {
        LogRemoveCallback(Collect);
        TempDirTest::TearDown();
    }
    static std::u16string& Lines() {
        // Kept in a static because Collect is registered as a plain function and has no test
        // object to write to.
        static std::u16string lines;
        return lines;
    }
    static void Collect(int, const wchar* text) { Lines() += text; }
    bool Exists(const char* name) const {
        struct stat st;
        return stat((m_system + "/" + name).c_str(), &st) == 0;
    }
};

TEST_F(MiscRgbeFile, CubeAndTextureFilesEncodeLevelZeroOfEachFace) {
    Make("cube.dds", Dds(4, 4, MISC_HDR_FORMAT_A16B16G16R16F, true, 3, Faces(4, 6, 3)));
    ASSERT_TRUE(MiscRgbeEncodeCubemap(At(u"cube.dds").c_str(), At(u"cube_rgbe.dds").c_str())) << std::string(Lines().begin(), Lines().end());
    ImgBits* cube = nullptr;
    int format;
    Coord2u dims;
    u32 levels;
    ASSERT_TRUE(GrImageLoadCubeFile(At(u"cube_rgbe.dds").c_str(), &cube, &format, &dims, &levels));
    EXPECT_EQ(format, GR_FORMAT_ARGB_8888);
    EXPECT_EQ(dims.x, 4u);
    EXPECT_EQ(levels, 1u);
    const std::vector<u16> source = Faces(4, 6, 3);
    // Halves from one face of the source to the next: levels of 16, 4 and 1 texels make 21 texels
    // or 84 halves. The encoded file holds level 0 only, so this stride applies to the source
    // alone.
    const size_t faceHalves = (16 + 4 + 1) * 4;
    int wrong = 0;
    for (unsigned f = 0; f < 6; ++f)
        for (u32 i = 0; i < 16; ++i)
            wrong += static_cast<u32*>(cube[f][0])[i] != MiscRgbeEncode(&source[f * faceHalves + i * 4]);
    EXPECT_EQ(wrong, 0);
    GrImageCubeFree(cube);

    // A texture takes the first face of any file; a cube map must be one.
    Make("flat.dds", Dds(4, 2, MISC_HDR_FORMAT_A16B16G16R16F, false, 1, Faces(4, 1, 1)));
    EXPECT_TRUE(MiscRgbeEncodeTexture(At(u"flat.dds").c_str(), At(u"flat_rgbe.dds").c_str()));
    ImgBits bits = nullptr;
    ASSERT_TRUE(GrImageLoadFile(At(u"flat_rgbe.dds").c_str(), &bits, nullptr, &format, &dims, &levels));
    EXPECT_EQ(dims.x, 4u);
    EXPECT_EQ(dims.y, 2u);
    // Texel 5 is the second one of the second row in an image 4 wide, so a mistake in the row
    // order would show. Face 0 of the cube source begins with the same texels as flat.dds, which
    // lets one array serve both checks.
    EXPECT_EQ(static_cast<u32*>(bits[0])[5], MiscRgbeEncode(&source[5 * 4]));
    GrImageFree(bits);
    EXPECT_TRUE(MiscRgbeEncodeTexture(At(u"cube.dds").c_str(), At(u"face0.dds").c_str()));
    EXPECT_FALSE(MiscRgbeEncodeCubemap(At(u"flat.dds").c_str(), At(u"no.dds").c_str()));
    EXPECT_NE(Lines().find(u"Error loading cubemap \"" + At(u"flat.dds") + u"\""), std::u16string::npos);
    EXPECT_FALSE(Exists("no.dds"));
}

TEST_F(MiscRgbeFile, BadSourcesAndDestinationsWriteNothing) {
    // The complete file has 128 + 16 * 8 = 256 bytes. cut.dds lacks only the last of them, and
    // short.dds ends inside the header.
    const std::string good = Dds(4, 4, MISC_HDR_FORMAT_A16B16G16R16F, false, 1, Faces(4, 1, 1));
    Make("good.dds", good);
    Make("cut.dds", good.substr(0, good.size() - 1));
    Make("short.dds", good.substr(0, 100));
    Make("int16.dds", Dds(4, 4, 36, false, 1, Faces(4, 1, 1)));  // A16B16G16R16, integer
    // 32 halves are 64 bytes, just enough for 4 x 4 texels of 4 bytes, so the file is complete and
    // only its format is refused.
    Make("argb.dds", Dds(4, 4, 0, false, 1, std::vector<u16>(32)));
    struct Case {
        const char16_t* source;
        const char16_t* line;
    };
    for (const Case& c : {Case{u"cut.dds", u"Error loading texture"}, Case{u"short.dds", u"Error loading texture"},
                          Case{u"missing.dds", u"Error loading texture"},
                          Case{u"int16.dds", u"Unsupported HDR texture format 36"},
                          Case{u"argb.dds", u"Unsupported HDR texture format 21"}}) {
        // Without this, a line from an earlier case could satisfy the search in a later one.
        Lines().clear();
        EXPECT_FALSE(MiscRgbeEncodeTexture(At(c.source).c_str(), At(u"out.dds").c_str()));
        EXPECT_NE(Lines().find(c.line), std::u16string::npos) << std::string(Lines().begin(), Lines().end());
        EXPECT_FALSE(Exists("out.dds"));
    }
    Lines().clear();
    // int16.dds is wrong in two ways, and the missing cube map is what gets reported, not format
    // 36.
    EXPECT_FALSE(MiscRgbeEncodeCubemap(At(u"int16.dds").c_str(), At(u"out.dds").c_str()));
    EXPECT_NE(Lines().find(u"Error loading cubemap"), std::u16string::npos) << "a 2D file is no cube map";
    // A destination that cannot be written (its folder is a file) leaves no file behind.
    Lines().clear();
    EXPECT_FALSE(MiscRgbeEncodeTexture(At(u"good.dds").c_str(), At(u"good.dds\\out.dds").c_str()));
    EXPECT_NE(Lines().find(u"Unable to write"), std::u16string::npos);
    // The failed write must leave the source byte for byte as it was.
    EXPECT_EQ(Read(m_system + "/good.dds"), good);
    // Five files were made above, so a partial or temporary output left behind would make the
    // count six; ls -A lists hidden names as well.
    EXPECT_EQ(system(("test $(ls -A '" + m_system + "' | wc -l) -eq 5").c_str()), 0) << "no file beside";
}

TEST_F(MiscRgbe, TheReaderStaysInsideTheBytes) {
    const std::string good = Dds(2, 2, MISC_HDR_FORMAT_A16B16G16R16F, true, 2, Faces(2, 6, 2));
    MiscHdrImage image;
    u32 format;
    // Each face takes 4 + 1 texels or 40 bytes, so the file has 128 + 6 * 40 = 368 bytes. The last
    // face starts at 328 and its first level ends at 360.
    ASSERT_EQ(MiscHdrDdsRead(good.data(), good.size(), true, &image, &format), MISC_HDR_READ_OK);
    // The last face's first level ends 8 bytes before the file (its 1 x 1 level follows).
    EXPECT_EQ(image.texels[5] + 32, reinterpret_cast<const u8*>(good.data()) + good.size() - 8);
    // The loop stops short of 360 bytes, because from there on each face's first level is complete
    // and success would be correct. Shorter cuts lose part of at least the last face.
    for (size_t cut = 0; cut < good.size() - 8; ++cut) {
        std::vector<u8> part(good.begin(), good.begin() + ptrdiff_t(cut));  // exactly cut bytes on the heap
        EXPECT_NE(MiscHdrDdsRead(part.data(), part.size(), true, &image, &format), MISC_HDR_READ_OK) << cut;
    }
}

}  // namespace
