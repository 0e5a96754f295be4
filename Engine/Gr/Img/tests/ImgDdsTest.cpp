// The DDS codec and the raw writer: header checks, the level fit, cube maps, every
// format through writer and reader, the writer's header words, and python3-pil reading
// DXT1/3/5 files of hand-made blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgDds.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgRaw.h"
#include "Engine/Gr/Img/tests/ImgCodecTestUtil.h"

namespace {

// The array type admits exactly four letters and the terminator, so a string of another length
// does not compile. The first letter lands in the low byte, which puts the letters in reading
// order once the word is stored little-endian. The u8 casts keep a negative char from spreading
// into the higher bytes.
constexpr u32 FourCc(const char (&s)[5]) {
    return u32(u8(s[0])) | u32(u8(s[1])) << 8 | u32(u8(s[2])) << 16 | u32(u8(s[3])) << 24;
}

// A DDS header built word by word (offsets from the file start), then data bytes.
struct Dds {
    // The defaults describe a valid 8 x 8 DXT1 file, so a test states just the field it is about.
    // `headerSize` leaves out the 4-byte magic: 124 puts the data at 128.
    u32 headerSize = 124, flags = 0x1007, height = 8, width = 8, mipCount = 0;
    u32 pfFlags = 0x4, fourCc = FourCc("DXT1"), bitCount = 0, masks[4] = {};  // red, green, blue, alpha
    u32 caps2 = 0;
    // Independent of the dims and format above, so a case that changes either sets this as well,
    // or deliberately leaves it short.
    u64 dataBytes = 32;  // one DXT1 level of 8 x 8

    Bytes Build() const {
        Bytes b(4 + u64(headerSize), 0);
        // The fields below reach offset 115, past the end of a file with a 100-byte header. The
        // buffer is kept at 128 bytes or more while they are written and cut to the stated size
        // afterwards.
        if (b.size() < 128)
            b.resize(128, 0);
        Set32(b, 0, FourCc("DDS "));
        Set32(b, 4, headerSize);
        Set32(b, 8, flags);
        Set32(b, 12, height);
        Set32(b, 16, width);
        Set32(b, 28, mipCount);
        Set32(b, 76, 32);
        Set32(b, 80, pfFlags);
        Set32(b, 84, fourCc);
        Set32(b, 88, bitCount);
        for (int i = 0; i < 4; ++i)
            Set32(b, 92 + 4 * i, masks[i]);
        Set32(b, 108, 0x1000);
        Set32(b, 112, caps2);
        // For a 120-byte header this drops the last four of the 128 bytes, so the data that
        // follows starts at 124.
        b.resize(4 + u64(headerSize), 0);
        // 7 is odd, so 256 bytes in a row have 256 different values, and data read from a slightly
        // wrong offset does not compare equal.
        for (u64 i = 0; i < dataBytes; ++i)
            b.push_back(u8(i * 7 + 1));
        return b;
    }
};

// The starting values are ones no accepted case expects, so an output the identifier fails to set
// shows up as a mismatch. `type` is 0 for a 2D image, 1 for a volume and 2 for a cube map.
struct DdsIdentified {
    u32 ok = 0;
    int format = GR_FORMATS;
    Coord2u dims = {0, 0};
    u32 levels = 0, type = 99;
};

DdsIdentified IdentifyDds(const Bytes& file) {
    DdsIdentified r;
    r.ok = ImgDdsIdentify(file.data(), u32(file.size()), &r.format, &r.dims, &r.levels, &r.type);
    return r;
}

// Identifies a file, allocates an image of the format, dims and levels found, then decodes into
// it. The base is allocated from `id` before the body checks `id.ok`, so the file should be one
// the identifier accepts; tests where that is in doubt assert it first.
struct DecodedDds : TestImage {
    explicit DecodedDds(const Bytes& file) : DecodedDds(file, IdentifyDds(file)) {}
    DecodedDds(const Bytes& file, const DdsIdentified& id) : TestImage(id.format, id.dims, id.levels) {
        EXPECT_TRUE(id.ok);
        ok = ImgDdsDecode(file.data(), u32(file.size()), format, dims, levels, bits, nullptr);
    }
    bool ok = false;
};

u64 LevelBytes(int format, const Coord2u& dims, u32 level) { return ImgFmtCalcLevelSize(format, dims, level); }

// Steps of 37 per level and 11 per byte make neighbouring levels and bytes differ: tag 10, level
// 1, byte 2 is 10 + 37 + 22 = 69. Sums wrap at 256.
void FillLevels(ImgBits bits, int format, const Coord2u& dims, u32 levels, u32 tag) {
    for (u32 level = 0; level < levels; ++level)
        for (u64 i = 0; i < LevelBytes(format, dims, level); ++i)
            static_cast<u8*>(bits[level])[i] = u8(tag + level * 37 + i * 11);
}

// Each header is a copy of a valid one with a field or two changed, so a refusal can be traced to
// that change. The identifier must judge these cases without logging; the oversized image at the
// end is the one refusal here that logs.
TEST(ImgDds, IdentifyAcceptsAndRefuses) {
    Dds dxt1;
    Dds old = dxt1;  // a 120-byte header: the data starts at 124
    old.headerSize = 120;
    Dds header100 = dxt1;
    header100.headerSize = 100;
    Dds noWidthFlag = dxt1;
    // The default flags without 0x4, which marks the width as present.
    noWidthFlag.flags = 0x1003;
    Dds mipFlagZero = dxt1;
    // The flag says the mip count is meaningful while the count stays 0, and that is refused
    // rather than taken as one level.
    mipFlagZero.flags |= 0x20000;
    Dds fourCcNoFlag = dxt1;
    fourCcNoFlag.pfFlags = 0x40;
    Dds flagNoFourCc = dxt1;
    flagNoFourCc.fourCc = 0;
    Dds unknownFourCc = dxt1;
    unknownFourCc.fourCc = FourCc("DXT9");
    Dds cube = dxt1;
    cube.caps2 = 0xFE00;
    // Six faces of one 32-byte level each. `cubeShort` below drops a single byte, which leaves the
    // last face incomplete.
    cube.dataBytes = 6 * 32;
    Dds cubeMissingFace = cube;
    // 0xFE00 without 0x4000, the bit of one face. A cube map is accepted just with its six faces
    // present.
    cubeMissingFace.caps2 = 0xBE00;
    Dds cubeShort = cube;
    cubeShort.dataBytes = 6 * 32 - 1;
    Dds volume = dxt1;
    volume.caps2 = 0x200000;
    Dds l8 = dxt1;
    // From here on the pixel format is given by flags, bit count and masks in place of a FourCC.
    // 64 bytes are 8 x 8 texels of one byte.
    l8.pfFlags = 0x20000;
    l8.fourCc = 0;
    l8.bitCount = 8;
    l8.masks[0] = 0xFF;
    l8.dataBytes = 64;
    Dds argb = l8;
    argb.pfFlags = 0x41;
    argb.bitCount = 32;
    argb.masks[0] = 0xFF0000;
    argb.masks[1] = 0xFF00;
    argb.masks[2] = 0xFF;
    argb.masks[3] = 0xFF000000;
    argb.dataBytes = 256;
    Dds alphaOnly = l8;
    alphaOnly.pfFlags = 0x2;
    alphaOnly.masks[0] = 0;
    alphaOnly.masks[3] = 0xFF;
    Dds vu = l8;
    vu.pfFlags = 0x80000;
    vu.bitCount = 16;
    vu.masks[0] = 0xFF;
    vu.masks[1] = 0xFF00;
    vu.dataBytes = 128;
    Dds vu8 = vu;
    // The green mask 0xFF00 lies outside an 8-bit texel, so the masks alone must not be enough for
    // a match.
    vu8.bitCount = 8;
    Dds noMatch = argb;
    // Four bits of red where ARGB 8888 has eight: masks have to match a format exactly, not just
    // lie inside one of its channels.
    noMatch.masks[0] = 0xF00000;
    Dds abgr = argb;  // red in the low byte: no library format, and no turn of one
    // Refused as a library image, yet the float cube reader further down accepts the same masks.
    abgr.masks[0] = 0xFF, abgr.masks[2] = 0xFF0000;
    Dds tenBitsNoAlpha = argb;  // no 10:10:10 format without its two alpha bits
    tenBitsNoAlpha.pfFlags = 0x40;
    tenBitsNoAlpha.masks[0] = 0x3FF00000, tenBitsNoAlpha.masks[1] = 0xFFC00, tenBitsNoAlpha.masks[2] = 0x3FF;
    Dds r32f = dxt1;
    // A FourCC field can hold a plain Direct3D 9 format number instead of letters; 114 is the
    // 32-bit float red format. 8 x 8 texels of 4 bytes make the 256 bytes.
    r32f.fourCc = 114;
    r32f.dataBytes = 256;
    Dds zeroHeight = dxt1;
    zeroHeight.height = 0;
    Bytes hugeHeaderFile = dxt1.Build();
    Set32(hugeHeaderFile, 4, 0xFFFFFFFE);  // 4 + header size would wrap in 32 bits
    Bytes cut = dxt1.Build();
    // One byte short of the magic and the 124-byte header.
    cut.resize(127);

    struct Case {
        const char* name;
        Bytes file;
        int format;  // GR_FORMATS: refused
        u32 type;
    } cases[] = {
        {"DXT1", dxt1.Build(), GR_FORMAT_DXT1, 0},
        {"120-byte header", old.Build(), GR_FORMAT_DXT1, 0},
        {"100-byte header", header100.Build(), GR_FORMATS, 0},
        {"no width flag", noWidthFlag.Build(), GR_FORMATS, 0},
        {"mip flag with count 0", mipFlagZero.Build(), GR_FORMATS, 0},
        {"FourCC without its flag", fourCcNoFlag.Build(), GR_FORMATS, 0},
        {"FourCC flag with FourCC 0", flagNoFourCc.Build(), GR_FORMATS, 0},
        {"unknown FourCC", unknownFourCc.Build(), GR_FORMATS, 0},
        {"cube", cube.Build(), GR_FORMAT_DXT1, 2},
        {"cube missing a face", cubeMissingFace.Build(), GR_FORMATS, 0},
        {"cube short of its last face", cubeShort.Build(), GR_FORMATS, 0},
        {"volume", volume.Build(), GR_FORMAT_DXT1, 1},
        {"luminance", l8.Build(), GR_FORMAT_L_8, 0},
        {"masks", argb.Build(), GR_FORMAT_ARGB_8888, 0},
        {"alpha only", alphaOnly.Build(), GR_FORMAT_A_8, 0},
        {"bump du/dv", vu.Build(), GR_FORMAT_VU_88, 0},
        {"bump du/dv at 8 bits", vu8.Build(), GR_FORMATS, 0},
        {"masks of no format", noMatch.Build(), GR_FORMATS, 0},
        {"masks of A8B8G8R8", abgr.Build(), GR_FORMATS, 0},
        {"masks of X2R10G10B10", tenBitsNoAlpha.Build(), GR_FORMATS, 0},
        {"format number 114", r32f.Build(), GR_FORMAT_R_32F, 0},
        {"zero height", zeroHeight.Build(), GR_FORMATS, 0},
        {"header size past the data", hugeHeaderFile, GR_FORMATS, 0},
        {"127 bytes", cut, GR_FORMATS, 0},
    };
    ErrorLog log;
    for (const Case& c : cases) {
        DdsIdentified id = IdentifyDds(c.file);
        // GR_FORMATS is no format but the table's mark for a refusal, so for those cases nothing
        // further is compared.
        EXPECT_EQ(id.ok != 0, c.format != GR_FORMATS) << c.name;
        if (id.ok) {
            EXPECT_EQ(id.format, c.format) << c.name;
            EXPECT_EQ(id.type, c.type) << c.name;
            EXPECT_EQ(id.levels, 1u) << c.name;
        }
    }
    EXPECT_TRUE(log.Lines().empty());

    Dds huge = argb;
    // 65536 x 65536 texels of 4 bytes are 2^34 bytes, more than a 32-bit size can count. The
    // message names the image size, not the far smaller amount of data in the file.
    huge.width = huge.height = 65536;
    EXPECT_EQ(IdentifyDds(huge.Build()).ok, 0u);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"ImgDds: image of 65536 x 65536 is too large"});
}

TEST(ImgDds, HeaderSize120PutsTheDataAt124) {
    Dds old;
    old.headerSize = 120;
    Bytes file = old.Build();
    DecodedDds d(file);
    ASSERT_TRUE(d.ok);
    // The data pattern differs from byte to byte, so reading from the usual offset 128 would fail
    // this comparison.
    EXPECT_EQ(0, memcmp(d.Level(), file.data() + 124, 32));
}

// The header's mip count is an upper limit. The identifier lowers it to the full chain and then to
// the levels that fit whole in the data. For 8 x 8 DXT1 the four levels take 56 bytes; 55 bytes
// hold three.
TEST(ImgDds, LevelsFitTheData) {
    struct Case {
        u32 mipCount;
        u64 dataBytes;
        u32 levels;
    } cases[] = {
        {10, 32 + 8 + 8 + 8, 4},  // 8 x 8 DXT1: 32, 8, 8, 8 bytes
        {10, 32 + 8 + 8 + 7, 3},
        {4, 1000, 4},
        {0xFFFFFFFF, 1000, 4},  // more than the chain: the full chain
        {2, 31, 0},             // not even one level: refused
    };
    for (const Case& c : cases) {
        Dds dds;
        dds.flags |= 0x20000;
        dds.mipCount = c.mipCount;
        dds.dataBytes = c.dataBytes;
        Bytes file = dds.Build();
        DdsIdentified id = IdentifyDds(file);
        EXPECT_EQ(id.ok ? id.levels : 0, c.levels) << c.mipCount << " " << c.dataBytes;
        if (!id.ok)
            continue;
        DecodedDds d(file);
        ASSERT_TRUE(d.ok);
        // Levels follow one another without padding, so each one's place is the sum of the sizes
        // before it: 128, 160, 168 and 176.
        u64 offset = 128;
        for (u32 level = 0; level < id.levels; ++level) {
            EXPECT_EQ(0, memcmp(d.Level(level), file.data() + offset, LevelBytes(id.format, id.dims, level)));
            offset += LevelBytes(id.format, id.dims, level);
        }
    }
}

// The identifier shortens a chain to fit the data, but the decoder does not: the caller has
// allocated for a given format and level count, and a file that cannot supply exactly that fails
// with a log line.
TEST(ImgDds, DecodeRefusesDataThatDoesNotMatch) {
    Dds dds;
    dds.flags |= 0x20000;
    dds.mipCount = 2;
    // Exactly two levels, 32 + 8, so the call with one byte less has only the first one whole.
    dds.dataBytes = 40;
    Bytes file = dds.Build();
    TestImage two(GR_FORMAT_DXT1, {8, 8}, 2);
    TestImage dxt5(GR_FORMAT_DXT5, {8, 8}, 1);
    ImgBits* cube = ImgMemAllocCube(GR_FORMAT_DXT1, {8, 8}, 1);
    ErrorLog log;
    EXPECT_TRUE(ImgDdsDecode(file.data(), u32(file.size()), GR_FORMAT_DXT1, {8, 8}, 2, two.bits, nullptr));
    EXPECT_FALSE(ImgDdsDecode(file.data(), u32(file.size()) - 1, GR_FORMAT_DXT1, {8, 8}, 2, two.bits, nullptr));
    EXPECT_FALSE(ImgDdsDecode(file.data(), u32(file.size()), GR_FORMAT_DXT5, {8, 8}, 1, dxt5.bits, nullptr));
    EXPECT_FALSE(ImgDdsReadCube(file.data(), u32(file.size()), GR_FORMAT_DXT1, {8, 8}, 1, cube));
    // Three lines for four calls: the one that succeeds logs nothing.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ImgDdsDecode(): corrupt data", "ImgDdsDecode(): corrupt data",
                                                     "ImgDdsReadCube(): corrupt data"}));
    ImgMemFreeCube(cube);
}

// Every format the writer takes, written with its full chain and read back unchanged.
TEST(ImgDds, EveryFormatRoundTrips) {
    // Relies on the order of the format enum: the formats the writer takes, and P_8, come before
    // GR_FORMAT_DEPTH_24. A format added in that range is tested without further change and must
    // be writable.
    for (int format = 0; format < GR_FORMAT_DEPTH_24; ++format) {
        // Neither side is a multiple of 4, so block formats have partly used blocks at the edges,
        // and unequal sides show up an exchange of width and height.
        Coord2u dims = {13, 6};
        // Paletted images are the exception in this range: the writer must refuse them even with a
        // palette supplied.
        if (format == GR_FORMAT_P_8) {
            TestImage mapped(format, dims, 1);
            OutFile out;
            EXPECT_EQ(ImgDdsWrite(mapped.bits, mapped.palette, format, dims, 1, &out), 0u);
            continue;
        }
        u32 levels = ImgCalcLevelCount(dims);
        TestImage image(format, dims, levels);
        FillLevels(image.bits, format, dims, levels, u32(format));
        OutFile out;
        // A level count of 0 asks for the full chain; the level check below compares it with
        // ImgCalcLevelCount.
        ASSERT_EQ(ImgDdsWrite(image.bits, nullptr, format, dims, 0, &out), 1u) << format;
        Bytes file = ToBytes(out);
        DdsIdentified id = IdentifyDds(file);
        ASSERT_TRUE(id.ok) << format;
        EXPECT_EQ(id.format, format);
        EXPECT_EQ(id.levels, levels);
        DecodedDds back(file);
        ASSERT_TRUE(back.ok);
        for (u32 level = 0; level < levels; ++level)
            EXPECT_EQ(0, memcmp(back.Level(level), image.Level(level), LevelBytes(format, dims, level)))
                << format << " level " << level;
    }
}

// Pins the header words so that other readers keep understanding the files; a round trip alone
// would not notice a mistake shared by writer and reader.
TEST(ImgDds, WriterHeaderWords) {
    struct Case {
        int format;
        Coord2u dims;
        u32 levels;
        // `pitch` has two meanings. With flag 0x80000 it is the size of the top level: 64 x 64
        // blocks of 16 bytes are 65536 for DXT5. With flag 0x8 it is one row: 5 texels of 2 bytes
        // are 10. More than one level adds 0x20000 to the flags and turns the caps from 0x1000
        // into 0x401008.
        u32 flags, pitch, caps, pfFlags, fourCc, bitCount;
        u32 masks[4];  // red, green, blue, alpha
    } cases[] = {
        {GR_FORMAT_DXT5, {256, 256}, 9, 0xA1007, 65536, 0x401008, 0x4, FourCc("DXT5"), 0, {}},
        {GR_FORMAT_DXT1, {8, 4}, 1, 0x81007, 16, 0x1000, 0x4, FourCc("DXT1"), 0, {}},
        {GR_FORMAT_3DC, {4, 4}, 1, 0x81007, 16, 0x1000, 0x4, FourCc("ATI2"), 0, {}},
        {GR_FORMAT_ARGB_16161616, {4, 4}, 1, 0x1007 | 0x8, 32, 0x1000, 0x4, 36, 0, {}},
        {GR_FORMAT_L_8, {5, 3}, 1, 0x100F, 5, 0x1000, 0x20000, 0, 8, {0xFF, 0, 0, 0}},
        {GR_FORMAT_A_8, {5, 3}, 1, 0x100F, 5, 0x1000, 0x2, 0, 8, {0, 0, 0, 0xFF}},
        {GR_FORMAT_ARGB_4444, {5, 3}, 2, 0x2100F, 10, 0x401008, 0x41, 0, 16, {0xF00, 0xF0, 0xF, 0xF000}},
        {GR_FORMAT_VU_88, {5, 3}, 1, 0x100F, 10, 0x1000, 0x80000, 0, 16, {0xFF, 0xFF00, 0, 0}},
    };
    for (const Case& c : cases) {
        TestImage image(c.format, c.dims, c.levels);
        FillLevels(image.bits, c.format, c.dims, c.levels, 1);
        OutFile out;
        ASSERT_EQ(ImgDdsWrite(image.bits, nullptr, c.format, c.dims, c.levels, &out), 1u);
        EXPECT_EQ(Get32(out, 4), 124u);
        EXPECT_EQ(Get32(out, 8), c.flags) << c.format;
        EXPECT_EQ(Get32(out, 12), c.dims.y);
        EXPECT_EQ(Get32(out, 16), c.dims.x);
        EXPECT_EQ(Get32(out, 20), c.pitch) << c.format;
        // A single level leaves the count at 0 and the mip flag clear. The flag together with a
        // count of 0 would be refused by the identifier.
        EXPECT_EQ(Get32(out, 28), c.levels > 1 ? c.levels : 0);
        EXPECT_EQ(Get32(out, 76), 32u);
        EXPECT_EQ(Get32(out, 80), c.pfFlags) << c.format;
        EXPECT_EQ(Get32(out, 84), c.fourCc) << c.format;
        EXPECT_EQ(Get32(out, 88), c.bitCount) << c.format;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Get32(out, 92 + 4 * i), c.masks[i]) << c.format << " mask " << i;
        EXPECT_EQ(Get32(out, 108), c.caps) << c.format;
        EXPECT_EQ(Get32(out, 112), 0u);
        Coord2u blockDims;
        ImgFmtGetBlockDims(&blockDims, c.format);
        // Ties the size function to the writer: callers that compute the data size beforehand get
        // what is really written after the 128 header bytes.
        EXPECT_EQ(out.Count(), 128 + ImgDdsCalcDataSize(ImgFmtGetBitCount(c.format), blockDims, c.dims, c.levels));
    }
}

// Words of `size` bytes, little-endian.
Bytes Le(std::initializer_list<u32> words, u32 size) {
    Bytes b;
    for (u32 w : words)
        for (u32 i = 0; i < size; ++i)
            b.push_back(u8(w >> (8 * i)));
    return b;
}

// The two formats stored by Direct3D 9 number keep red in the low bits there
// (A16B16G16R16, A2B10G10R10), blue in the library: a texel turns on the way out and
// back on the way in.
TEST(ImgDds, NumberedFormatsKeepRedInTheLowBitsOfTheFile) {
    // Red, green and blue hold different values, so exchanging the wrong pair is noticed. Just red
    // and blue change places; green and alpha stay where they are.
    struct Case {
        int format;
        Bytes texel, stored;  // blue, green, red, alpha in the library; the file's
    } cases[] = {
        {GR_FORMAT_ARGB_16161616, Le({0x1111, 0x2222, 0x3333, 0x4444}, 2), Le({0x3333, 0x2222, 0x1111, 0x4444}, 2)},
        {GR_FORMAT_ARGB_2101010, Le({2u << 30 | 0x333u << 20 | 0x222u << 10 | 0x111u}, 4),
         Le({2u << 30 | 0x111u << 20 | 0x222u << 10 | 0x333u}, 4)},
    };
    for (const Case& c : cases) {
        TestImage image(c.format, {1, 1});
        memcpy(image.Level(), c.texel.data(), c.texel.size());
        OutFile out;
        ASSERT_EQ(ImgDdsWrite(image.bits, nullptr, c.format, image.dims, 1, &out), 1u);
        const Bytes file = ToBytes(out);
        // The image is a single texel, so what follows the 128-byte header is that texel alone.
        EXPECT_EQ(Bytes(file.begin() + 128, file.end()), c.stored) << c.format;
        DecodedDds back(file);
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(back.format, c.format);
        EXPECT_EQ(Bytes(back.Level(), back.Level() + c.texel.size()), c.texel) << c.format;
    }
}

// Files of other writers describe 10:10:10:2 by its number or by its masks, red in the
// low bits or in the high ones; each reads as ARGB 2101010 with the colours the file
// means. Texel i holds red 3i + 1, green 5i + 2, blue 1023 - 7i, alpha i % 4.
TEST(ImgDds, TenBitTexelsReadAsTheFileDescribesThem) {
    auto masked = [](u32 pfFlags, u32 red, u32 green, u32 blue, u32 alpha) {
        Dds d;
        d.pfFlags = pfFlags, d.fourCc = 0, d.bitCount = 32;
        d.masks[0] = red, d.masks[1] = green, d.masks[2] = blue, d.masks[3] = alpha;
        return d;
    };
    Dds numbered;
    numbered.fourCc = 31;
    const struct {
        const char* name;
        Dds header;
        // Describes the file only. The expected texels keep blue low in each case, so when this is
        // false they equal the stored ones, and when it is true red and blue are exchanged.
        bool redLow;
    } cases[] = {
        {"number 31", numbered, true},
        {"masks, blue low", masked(0x41, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000), false},
        {"masks, red low", masked(0x41, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000), true},
    };
    const Coord2u dims = {4, 3};
    for (const auto& c : cases) {
        Dds dds = c.header;
        // No filler data: the texels are appended by hand after Build() and must directly follow
        // the header.
        dds.width = dims.x, dds.height = dims.y, dds.dataBytes = 0;
        Bytes file = dds.Build();
        std::vector<u32> want;
        for (u32 i = 0; i < dims.x * dims.y; ++i) {
            // For the 12 texels red runs up to 34, green up to 57 and blue down to 946, so each
            // fits its 10 bits and none spills into the next. Texel 1 is red 4, green 7, blue
            // 1016, alpha 1.
            const u32 red = 3 * i + 1, green = 5 * i + 2, blue = 1023 - 7 * i, alpha = i % 4;
            const u32 low = c.redLow ? red : blue, high = c.redLow ? blue : red;
            const Bytes stored = Le({alpha << 30 | high << 20 | green << 10 | low}, 4);
            file.insert(file.end(), stored.begin(), stored.end());
            want.push_back(alpha << 30 | red << 20 | green << 10 | blue);  // the library keeps blue low
        }
        DdsIdentified id = IdentifyDds(file);
        ASSERT_TRUE(id.ok) << c.name;
        EXPECT_EQ(id.format, GR_FORMAT_ARGB_2101010) << c.name;
        DecodedDds back(file, id);
        ASSERT_TRUE(back.ok) << c.name;
        const u32* got = reinterpret_cast<const u32*>(back.Level());
        EXPECT_EQ(std::vector<u32>(got, got + want.size()), want) << c.name;
    }
}

// The pixel format words must be those a 2D image of the format gets, whether by letters, by
// number or by masks; the caps words are what mark the file as a cube map.
TEST(ImgDds, CubeMapsWriteAndRead) {
    struct Case {
        int format;
        u32 pfFlags, fourCc;
    } cases[] = {
        {GR_FORMAT_DXTN, 0x4, FourCc("DXTN")},
        {GR_FORMAT_3DC, 0x4, FourCc("ATI2")},
        {GR_FORMAT_R_32F, 0x4, 114},  // by its format number, as a 2D image is
        {GR_FORMAT_ARGB_16161616, 0x4, 36},
        {GR_FORMAT_RGB_565, 0x40, 0},
    };
    const Coord2u dims = {8, 8};
    for (const Case& c : cases) {
        ImgBits* cube = ImgMemAllocCube(c.format, dims, 2);
        for (unsigned f = 0; f < 6; ++f)
            FillLevels(cube[f], c.format, dims, 2, 10 * f);
        OutFile out;
        ASSERT_EQ(ImgDdsWriteCube(cube, c.format, dims, 2, &out), 1u);
        EXPECT_EQ(Get32(out, 80), c.pfFlags) << c.format;
        EXPECT_EQ(Get32(out, 84), c.fourCc) << c.format;
        EXPECT_EQ(Get32(out, 108), 0x401008u);
        // The same value the identifier test accepts as a complete cube; with one face bit missing
        // it is refused.
        EXPECT_EQ(Get32(out, 112), 0xFE00u);
        Bytes file = ToBytes(out);
        DdsIdentified id = IdentifyDds(file);
        ASSERT_TRUE(id.ok) << c.format;
        EXPECT_EQ(id.type, 2u);
        EXPECT_EQ(id.levels, 2u);
        ImgBits* back = ImgMemAllocCube(id.format, id.dims, id.levels);
        ASSERT_TRUE(ImgDdsReadCube(file.data(), u32(file.size()), id.format, id.dims, id.levels, back));
        for (unsigned f = 0; f < 6; ++f)
            for (u32 level = 0; level < 2; ++level)
                EXPECT_EQ(0, memcmp(back[f][level], cube[f][level], LevelBytes(c.format, dims, level)));
        // Read as 2D: the +X face.
        DecodedDds plain(file);
        ASSERT_TRUE(plain.ok);
        // The 2D reader takes level 1 from right after level 0, so this match also shows that a
        // face's levels are stored together, not interleaved with those of the other faces.
        EXPECT_EQ(0, memcmp(plain.Level(1), cube[0][1], LevelBytes(c.format, dims, 1)));
        ImgMemFreeCube(back);
        ImgMemFreeCube(cube);
    }
}

// The magic keeps its order, since it is what a file is recognised by, and so do the bytes from
// 128 on. The size 124 is 0x0000007C and reads 0x7C000000 when reversed. Swapping twice has to
// restore the file.
TEST(ImgDds, SwapHeaderReversesEachWordAfterTheMagic) {
    Bytes file = Dds().Build();
    Bytes swapped = file;
    ImgDdsSwapHeader(swapped.data());
    EXPECT_EQ(Get32(swapped, 0), FourCc("DDS "));
    EXPECT_EQ(Get32(swapped, 4), 0x7C000000u);
    EXPECT_EQ(Get32(swapped, 84), FourCc("1TXD"));
    EXPECT_EQ(Bytes(swapped.begin() + 128, swapped.end()), Bytes(file.begin() + 128, file.end()));
    ImgDdsSwapHeader(swapped.data());
    EXPECT_EQ(swapped, file);
}

// DXT blocks whose colours are known: red and blue endpoints, every index once per row.
TEST(ImgDds, PilReadsOurDxtFiles) {
    // Four-colour mode: red, blue, 2/3 red + 1/3 blue, 1/3 red + 2/3 blue.
    const u32 colors[4] = {0xFF0000, 0x0000FF, 0xAA0055, 0x5500AA};
    u8 colorBlock[8];
    // Red, 0xF800, is the larger value and comes first. That selects four-colour mode in DXT1; in
    // the other order index 3 would be transparent and the expected alpha of 255 wrong.
    ImgCodecPut16(colorBlock, 0xF800);
    ImgCodecPut16(colorBlock + 2, 0x001F);
    // 0xE4 is 11 10 01 00 in binary, and the leftmost pixel is in the lowest two bits.
    ImgCodecPut32(colorBlock + 4, 0xE4E4E4E4);  // indices 0 1 2 3 in each row
    struct Case {
        int format;
        // The 8 bytes before the colour block. It is empty for DXT1, and its size then serves as
        // the colour block's offset: 0 or 8.
        Bytes alphaBlock;
        // Explicit alpha has the left pixel in the low nibble: F0 80 is 0, 15, 0, 8, and times 17
        // that is 0, 255, 0, 136. Interpolated alpha has 3-bit codes, lowest first, two rows in
        // three bytes: 08 12 04 gives 0 1 0 1, then 1 0 1 0.
        u32 alpha[16];
    } cases[] = {
        {GR_FORMAT_DXT1, {}, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
        // Explicit 4-bit alpha: row r holds r * 5, 15, 0, 8.
        {GR_FORMAT_DXT3,
         {0xF0, 0x80, 0xF5, 0x80, 0xFA, 0x80, 0xFF, 0x80},
         {0, 255, 0, 136, 85, 255, 0, 136, 170, 255, 0, 136, 255, 255, 0, 136}},
        // Interpolated alpha 200 and 100, codes 0 and 1 alternating.
        {GR_FORMAT_DXT5,
         {200, 100, 0x08, 0x12, 0x04, 0x08, 0x12, 0x04},
         {200, 100, 200, 100, 100, 200, 100, 200, 200, 100, 200, 100, 100, 200, 100, 200}},
    };
    for (const Case& c : cases) {
        TestImage image(c.format, {4, 4});
        if (!c.alphaBlock.empty())
            memcpy(image.Level(), c.alphaBlock.data(), c.alphaBlock.size());
        memcpy(image.Level() + c.alphaBlock.size(), colorBlock, 8);
        OutFile out;
        ASSERT_EQ(ImgDdsWrite(image.bits, nullptr, c.format, image.dims, 1, &out), 1u);
        std::vector<u32> expect(16);
        // Packed as alpha, red, green, blue from the top byte down. The rows share one index byte,
        // so the colour depends on the column alone.
        for (u32 i = 0; i < 16; ++i)
            expect[i] = c.alpha[i] << 24 | colors[i % 4];
        ExpectPilPixels(ToBytes(out), 4, 4, expect, 1);
    }
}

// ---- Raw writer --------------------------------------------------------------------------

// ---- Cube maps as float colour ----

// A 4 x 4 cube map file: the header (legacy or DX10) then six faces, face f's texels all
// `texel(f)` (bytes per texel, or one 4 x 4 block).
struct FloatCube {
    Dds header;
    u32 dxgi = 0;  // a DX10 header with this format when not 0
    // Sets the size, cube caps and data length itself, whatever `header` holds, so a case
    // describes just the pixel format. `perFace` is 16 for layouts of single texels and 1 for
    // block formats, where one block covers the 4 x 4 face.
    Bytes Build(const std::function<Bytes(int)>& texel, u32 perFace) const {
        Dds h = header;
        h.width = h.height = 4;
        h.caps2 = 0xFE00;
        h.dataBytes = 0;
        if (dxgi)
            h.pfFlags = 0x4, h.fourCc = FourCc("DX10");
        Bytes b = h.Build();
        if (dxgi) {
            // The DX10 extension sits between the 128-byte header and the texels, five words or 20
            // bytes: the format, a 2D resource, the cube flag, an array size of one cube and no
            // further flags.
            const u32 dx10[5] = {dxgi, 3, 0x4, 1, 0};
            for (u32 w : dx10)
                for (int i = 0; i < 4; ++i)
                    b.push_back(u8(w >> (8 * i)));
        }
        for (int f = 0; f < 6; ++f) {
            const Bytes t = texel(f);
            for (u32 i = 0; i < perFace; ++i)
                b.insert(b.end(), t.begin(), t.end());
        }
        return b;
    }
};

Bytes Floats(std::initializer_list<float> values) {
    Bytes b;
    for (float v : values) {
        u32 w;
        // Copies the bit pattern; a cast would convert the number instead, turning 0.5 into 0.
        memcpy(&w, &v, 4);
        for (int i = 0; i < 4; ++i)
            b.push_back(u8(w >> (8 * i)));
    }
    return b;
}
// Half floats of 0.125 (f + 1): exact for f < 8.
u32 Half(int f) {
    // Six entries, one per cube face, so `f` must be 0 to 5. 0x3600 is 1.5 * 2^-2 = 0.375, the
    // value for face 2.
    const u32 table[6] = {0x3000, 0x3400, 0x3600, 0x3800, 0x3900, 0x3A00};
    return table[f];
}

// Face f of every layout holds red (f + 1) / 8, green 1/2, blue 1 (within the layout's
// precision), alpha 1; a layout without blue reads 1 (Direct3D 9) or 0 (DX10) there.
TEST(ImgDds, CubeMapsReadAsFloatInEveryLayout) {
    auto masks = [](u32 bits, u32 r, u32 g, u32 b, u32 a) {
        Dds d;
        // The alpha flag is set only with an alpha mask, so the X8 layout declares no alpha at
        // all.
        d.pfFlags = 0x40 | (a ? 0x1 : 0), d.fourCc = 0, d.bitCount = bits;
        d.masks[0] = r, d.masks[1] = g, d.masks[2] = b, d.masks[3] = a;
        return d;
    };
    auto fourCc = [](u32 code) {
        Dds d;
        d.fourCc = code;
        return d;
    };
    // Face 0 gives 31.875, stored as 32. Rounding is off by at most half a step of 1/255, and the
    // 0.6 / 255 in the table leaves a little over that for float arithmetic.
    auto u8of = [](int f) { return u32(std::lround((f + 1) / 8.0 * 255)); };
    // A solid DXT1 block of RGB 565 (red 5 bits, green 6, blue 5), indices all 0.
    auto dxt1 = [](int f) {
        const u32 c = u32(std::lround((f + 1) / 8.0 * 31)) << 11 | 32u << 5 | 31u;
        // Both endpoints are the same colour and each index is 0, so the block decodes to that
        // colour in either DXT1 mode and stays opaque.
        return Le({c, c, 0, 0}, 2);
    };
    // The texel bytes follow the file's layout, while the expected colour is the same throughout,
    // so each row tests one reordering or conversion. X8B8G8R8 stores 0 in its fourth byte, and
    // alpha must read 1 all the same, because no mask covers that byte.
    const struct {
        const char* name;
        FloatCube cube;
        std::function<Bytes(int)> texel;
        u32 perFace;
        float blue, tolerance;
    } cases[] = {
        {"A8B8G8R8", {masks(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000)},
         [&](int f) { return Bytes{u8(u8of(f)), 128, 255, 255}; }, 16, 1, 0.6f / 255},
        {"A8R8G8B8", {masks(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)},
         [&](int f) { return Bytes{255, 128, u8(u8of(f)), 255}; }, 16, 1, 0.6f / 255},
        {"X8B8G8R8", {masks(32, 0xFF, 0xFF00, 0xFF0000, 0)},
         [&](int f) { return Bytes{u8(u8of(f)), 128, 255, 0}; }, 16, 1, 0.6f / 255},
        {"A16B16G16R16", {fourCc(36)},
         [](int f) { return Le({u32(std::lround((f + 1) / 8.0 * 65535)), 0x8000, 0xFFFF, 0xFFFF}, 2); }, 16, 1,
         0.6f / 65535},
        {"A2B10G10R10", {fourCc(31)},
         [](int f) { return Le({u32(std::lround((f + 1) / 8.0 * 1023)) | 512u << 10 | 1023u << 20 | 3u << 30}, 4); },
         16, 1, 0.6f / 1023},
        {"A2B10G10R10 by masks", {masks(32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000)},
         [](int f) { return Le({u32(std::lround((f + 1) / 8.0 * 1023)) | 512u << 10 | 1023u << 20 | 3u << 30}, 4); },
         16, 1, 0.6f / 1023},
        {"A2R10G10B10 by masks", {masks(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000)},
         [](int f) { return Le({u32(std::lround((f + 1) / 8.0 * 1023)) << 20 | 512u << 10 | 1023u | 3u << 30}, 4); },
         16, 1, 0.6f / 1023},
        {"A16B16G16R16F", {fourCc(113)}, [](int f) { return Le({Half(f), 0x3800, 0x3C00, 0x3C00}, 2); }, 16, 1, 0},
        {"G16R16F", {fourCc(112)}, [](int f) { return Le({Half(f), 0x3800}, 2); }, 16, 1, 0},
        {"A32B32G32R32F", {fourCc(116)}, [](int f) { return Floats({(f + 1) / 8.0f, 0.5f, 1, 1}); }, 16, 1, 0},
        {"DXT1", {fourCc(FourCc("DXT1"))}, dxt1, 1, 1, 0.5f / 31 + 0.6f / 255},
        {"DXT5", {fourCc(FourCc("DXT5"))},
         [&](int f) {
             // Both alpha endpoints are 255 and the codes 0, so alpha decodes to exactly 1.
             Bytes b = {255, 255, 0, 0, 0, 0, 0, 0};
             const Bytes color = dxt1(f);
             b.insert(b.end(), color.begin(), color.end());
             return b;
         },
         1, 1, 0.5f / 31 + 0.6f / 255},
        {"DX10 R16G16B16A16_FLOAT", {{}, 10}, [](int f) { return Le({Half(f), 0x3800, 0x3C00, 0x3C00}, 2); }, 16, 1, 0},
        {"DX10 R32G32B32A32_FLOAT", {{}, 2}, [](int f) { return Floats({(f + 1) / 8.0f, 0.5f, 1, 1}); }, 16, 1, 0},
        {"DX10 R16G16_FLOAT", {{}, 34}, [](int f) { return Le({Half(f), 0x3800}, 2); }, 16, 0, 0},
        {"DX10 R8G8B8A8_UNORM", {{}, 28}, [&](int f) { return Bytes{u8(u8of(f)), 128, 255, 255}; }, 16, 1, 0.6f / 255},
        {"DX10 B8G8R8A8_UNORM", {{}, 87}, [&](int f) { return Bytes{255, 128, u8(u8of(f)), 255}; }, 16, 1, 0.6f / 255},
        {"DX10 BC1_UNORM", {{}, 71}, dxt1, 1, 1, 0.5f / 31 + 0.6f / 255},
    };
    for (const auto& c : cases) {
        const Bytes file = c.cube.Build(c.texel, c.perFace);
        Coord2u dims = {0, 0};
        char why[200] = "";
        ASSERT_TRUE(ImgDdsIdentifyCubeRgba(file.data(), u32(file.size()), &dims, why, sizeof(why))) << c.name << ": " << why;
        ASSERT_EQ(dims.x, 4u) << c.name;
        // Six faces of 16 texels of four floats. The expected values are 0 or more, so a -1 left
        // standing means the reader skipped that float.
        std::vector<float> texels(6 * 16 * 4, -1.0f);
        float* faces[6];
        for (int f = 0; f < 6; ++f)
            faces[f] = texels.data() + f * 64;
        // The reader is given no dims or buffer sizes, so the caller has to size the faces from
        // ImgDdsIdentifyCubeRgba first, as is done here.
        ASSERT_TRUE(ImgDdsReadCubeRgba(file.data(), u32(file.size()), faces)) << c.name;
        for (int f = 0; f < 6; ++f)
            for (int i = 0; i < 16; ++i) {
                const float* t = faces[f] + 4 * i;
                const float green = c.perFace == 1 ? 32 / 63.0f : 0.5f;  // DXT green is 6 bits
                EXPECT_NEAR(t[0], (f + 1) / 8.0f, c.tolerance) << c.name << " face " << f;
                // Half cannot be stored exactly in an integer channel: 128 / 255 is half a step of
                // 1/255 too high. The extra term allows for that on top of the layout's own
                // tolerance.
                EXPECT_NEAR(t[1], green, c.tolerance + 0.5f / 255) << c.name << " face " << f;
                EXPECT_NEAR(t[2], c.blue, c.tolerance) << c.name << " face " << f;
                EXPECT_EQ(t[3], 1.0f) << c.name << " face " << f;
            }
    }
}

// The reason is part of the interface: it has to name the layout or the size at fault, and the
// text is compared whole.
TEST(ImgDds, CubeMapsOfOtherLayoutsAreRefusedByName) {
    Dds ati1;
    ati1.fourCc = FourCc("ATI1");
    Dds plain;
    plain.pfFlags = 0x41, plain.fourCc = 0, plain.bitCount = 32;
    plain.masks[0] = 0xFF0000, plain.masks[1] = 0xFF00, plain.masks[2] = 0xFF, plain.masks[3] = 0xFF000000;
    // A valid cube file that the `flat`, `oblong`, `huge` and truncated cases each damage in one
    // respect, so the reason they report can only come from that.
    const Bytes good = FloatCube{plain}.Build([](int) { return Bytes{1, 2, 3, 4}; }, 16);
    Bytes flat = good;
    // Clears the word with the cube and face bits; the texel data stays.
    Set32(flat, 112, 0);
    Bytes oblong = good;
    // Offset 12 is the height, so the file becomes 4 wide and 8 high, and the message gives the
    // width first.
    Set32(oblong, 12, 8);
    Bytes huge = good;
    Set32(huge, 12, 0x40000000), Set32(huge, 16, 0x40000000);  // 2^60 texels: no wrap
    // Format 200 has no name to show, so its message stops at the number. The empty file has no
    // header to read, so its length must be checked before anything else.
    const struct {
        const char* name;
        Bytes file;
        const char* why;
    } cases[] = {
        {"BC4", FloatCube{{}, 80}.Build([](int) { return Bytes(8, 0); }, 1), "DXGI format 80 (BC4_UNORM) is not read"},
        {"BC7", FloatCube{{}, 98}.Build([](int) { return Bytes(16, 0); }, 1), "DXGI format 98 (BC7_UNORM) is not read"},
        {"unnamed DXGI", FloatCube{{}, 200}.Build([](int) { return Bytes(4, 0); }, 16), "DXGI format 200 is not read"},
        {"ATI1", FloatCube{ati1}.Build([](int) { return Bytes(8, 0); }, 1), "FourCC \"ATI1\" is not read"},
        {"not a cube", flat, "not a cube map"},
        {"not square", oblong, "the faces of 4 x 8 are not square"},
        {"truncated", Bytes(good.begin(), good.end() - 1), "the file is truncated"},
        {"huge", huge, "faces of 1073741824 x 1073741824 are outside the image size"},
        {"empty", Bytes(), "not a DDS file"},
    };
    for (const auto& c : cases) {
        Coord2u dims = {0, 0};
        // Starts empty, so a refusal that gives no reason fails the comparison below.
        char why[200] = "";
        EXPECT_FALSE(ImgDdsIdentifyCubeRgba(c.file.data(), u32(c.file.size()), &dims, why, sizeof(why))) << c.name;
        EXPECT_STREQ(why, c.why) << c.name;
    }
}

// A raw file has no header that could describe further levels or a palette, so images with either
// are refused instead of being cut down.
TEST(ImgRaw, WritesLevelZeroOnly) {
    struct Case {
        int format;
        Coord2u dims;
        u32 levels;
        // Block formats round up to whole blocks: 6 x 5 in DXT5 is 2 x 2 blocks of 16 bytes, so
        // 64, and 16 x 16 in DXT1 is 16 blocks of 8, so 128.
        u32 bytes;  // 0: refused
    } cases[] = {
        {GR_FORMAT_DXT1, {16, 16}, 1, 128},
        {GR_FORMAT_ARGB_8888, {16, 16}, 1, 1024},
        {GR_FORMAT_DXT1, {2, 2}, 1, 8},  // a level smaller than a block: its one block
        {GR_FORMAT_DXT5, {6, 5}, 1, 64},
        {GR_FORMAT_ARGB_8888, {16, 16}, 2, 0},
        {GR_FORMAT_P_8, {4, 4}, 1, 0},
    };
    for (const Case& c : cases) {
        TestImage image(c.format, c.dims, c.levels);
        FillLevels(image.bits, c.format, c.dims, c.levels, 3);
        OutFile out;
        EXPECT_EQ(ImgRawWrite(image.bits, image.palette, c.format, c.dims, c.levels, &out), c.bytes ? 1u : 0u);
        // For the refused cases this expects 0 bytes: nothing may reach the file before the
        // refusal.
        ASSERT_EQ(out.Count(), c.bytes) << c.format;
        if (c.bytes) {
            // Compared from the first byte on, since the level data is the whole file.
            EXPECT_EQ(0, memcmp(out.Ptr(), image.Level(), c.bytes));
        }
    }
}

}  // namespace
