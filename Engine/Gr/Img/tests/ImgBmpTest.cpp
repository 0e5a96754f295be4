// The BMP codec: the identifier's checks (with the bounds every header field needs),
// uncompressed, bit-field and 8-bit run-length decoding, the writer's layouts and its
// run-length encoder, and python3-pil reading what the writer makes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Engine/Gr/Img/ImgBmp.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/tests/ImgCodecTestLoad.h"

namespace {

// A BMP file built field by field; sizes and offsets follow from the parts unless set.
struct Bmp {
    // The defaults describe a 2 x 2 image at 24 bits: a row is 6 bytes padded to 8, so the pixels
    // need 16 bytes. No field is checked against another, which lets a test build a header that
    // contradicts its own data.
    u32 infoSize = 40, width = 2, bitCount = 24, compression = 0, imageSize = 0, colorsUsed = 0;
    i32 height = 2;
    Bytes masks;    // after the info header
    Bytes palette;  // after the masks
    Bytes pixels;
    i64 offsetDelta = 0;  // added to the computed pixel offset
    i64 sizeDelta = 0;    // added to the file-size field

    // Writes the 14-byte file header, then the 40 bytes of a full info header, and only then fits
    // the header to infoSize. Both deltas touch just the number written into a field, not the
    // bytes that follow, so a delta of 1 or -1 makes that field wrong by exactly one.
    Bytes Build() const {
        Bytes b;
        u32 offset = u32(14 + infoSize + masks.size() + palette.size() + offsetDelta);
        Put16(b, 0x4D42);
        Put32(b, u32(14 + infoSize + masks.size() + palette.size() + pixels.size() + sizeDelta));
        Put32(b, 0);
        Put32(b, offset);
        Put32(b, infoSize);
        Put32(b, width);
        Put32(b, u32(height));
        Put16(b, 1);
        Put16(b, bitCount);
        Put32(b, compression);
        Put32(b, imageSize);
        Put32(b, 0);
        Put32(b, 0);
        Put32(b, colorsUsed);
        Put32(b, 0);
        // Cuts or pads the info header to infoSize. 16 keeps the fields up to the bit count and
        // drops compression, image size and colours used; 124 adds zeros, which a test can patch
        // afterwards. This must come before the masks and palette are appended, or they would be
        // cut or displaced.
        b.resize(14 + infoSize, 0);
        b.insert(b.end(), masks.begin(), masks.end());
        b.insert(b.end(), palette.begin(), palette.end());
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    }
};

// Also serves for palettes: each value is stored low byte first, so 0x00RRGGBB becomes the blue,
// green, red, zero order of a four-byte palette record.
Bytes Masks(std::initializer_list<u32> values) {
    Bytes b;
    for (u32 v : values)
        Put32(b, v);
    return b;
}

Identified IdentifyBmp(const Bytes& file) { return IdentifyWith(ImgBmpIdentify, file); }

struct DecodedBmp : TestImage {
    // Identifies first, because the block that receives the pixels is allocated from the format,
    // dims and levels the identifier reports. A test that already holds an Identified can pass it
    // to the other constructor.
    explicit DecodedBmp(const Bytes& file) : DecodedBmp(file, IdentifyBmp(file)) {}
    DecodedBmp(const Bytes& file, const Identified& id) : TestImage(id.format, id.dims, id.levels) {
        EXPECT_TRUE(id.ok);
        // The decoder gets the identifier's results back through the members of TestImage, so this
        // also checks that the pair of calls agree on one file. The result is left in ok for the
        // caller to assert.
        ok = ImgBmpDecode(file.data(), u32(file.size()), format, dims, levels, bits, palette);
    }
    bool ok = false;
};

// An 8-bit run-length file of width x height with a grey palette of four entries.
Bytes Rle8(u32 width, i32 height, const Bytes& codes) {
    Bmp b;
    b.width = width;
    b.height = height;
    b.bitCount = 8;
    b.compression = 1;
    b.colorsUsed = 4;
    // Four records of four bytes put the codes at offset 14 + 40 + 16 = 70. The decoder tests
    // compare indices, not these colours.
    b.palette = Masks({0x000000, 0x111111, 0x222222, 0x333333});
    b.pixels = codes;
    return b.Build();
}

// Each variant copies a valid file and changes as little as possible, so a refusal points at one
// rule. The accepted neighbours show that the rule is no stricter than needed.
TEST(ImgBmp, IdentifyAcceptsAndRefuses) {
    Bmp rgb;
    rgb.pixels = Bytes(16, 0);
    Bmp sizeOff = rgb;
    sizeOff.sizeDelta = 1;
    Bmp sizeUnder = rgb;
    sizeUnder.sizeDelta = -1;
    Bmp plain32 = rgb;
    plain32.bitCount = 32;
    Bmp xrgb = plain32;
    xrgb.compression = 3;
    xrgb.masks = Masks({0x00FF0000, 0x0000FF00, 0x000000FF});
    Bmp rgb565 = rgb;
    rgb565.bitCount = 16;
    rgb565.compression = 3;
    // The masks sit after the 40-byte header and push the pixels from offset 54 to 66. Two 16-bit
    // rows of 4 bytes need 8 of the 16 pixel bytes; the surplus does not matter.
    rgb565.masks = Masks({0xF800, 0x07E0, 0x001F});
    Bmp unknownMasks = rgb565;
    unknownMasks.masks = Masks({0xF000, 0x0F00, 0x00F0});
    Bmp widerMasks = rgb565;  // 32-bit masks in a 16-bit file
    widerMasks.masks = Masks({0x00FF0000, 0x0000FF00, 0x000000FF});
    // With 124 bytes of header the masks lie inside it, from offset 54, so the masks member stays
    // empty. Build leaves them zero, and the table entry patches them in.
    Bmp v5 = plain32;  // a 124-byte header with alpha mask in place
    v5.infoSize = 124;
    v5.compression = 3;
    Bmp mapped;
    mapped.bitCount = 8;
    mapped.colorsUsed = 2;
    mapped.palette = Bytes(8, 0);
    mapped.pixels = Bytes(8, 0);
    // Three colours need 12 bytes of records, but only 8 lie between the header and the pixel
    // offset.
    Bmp mappedShortPalette = mapped;
    mappedShortPalette.colorsUsed = 3;
    Bmp mappedSmallInfo = mapped;  // a 16-byte header cannot carry a palette
    mappedSmallInfo.infoSize = 16;
    // The header ends at byte 30, before the compression field. For 24 bits that is enough, and
    // the file must be read as uncompressed.
    Bmp small16 = rgb;
    small16.infoSize = 16;
    Bmp rle24 = rgb;
    rle24.compression = 1;
    Bmp compression2 = rgb;
    compression2.compression = 2;
    // The pixel offset becomes 53 while the headers end at 54.
    Bmp offsetInHeader = rgb;
    offsetInHeader.offsetDelta = -1;
    // 15 is one less than the two rows of 8 bytes. The other files here leave the field at 0,
    // which is accepted for uncompressed data.
    Bmp imageSizeSmall = rgb;
    imageSizeSmall.imageSize = 15;
    Bmp topDown = rgb;
    topDown.height = -2;
    Bmp rowsMissing = rgb;  // image size 0 and one row byte short
    rowsMissing.pixels = Bytes(15, 0);
    Bmp zeroWidth = rgb;
    zeroWidth.width = 0;
    // No palette and no colours used: packed indices are still accepted, and reported as P 8
    // because the decoder widens them to a byte each.
    Bmp bits4 = rgb;
    bits4.bitCount = 4;

    // The info size and the masks must lie inside the data before they are read.
    Bytes infoPast = rgb.Build();
    // The file has 70 bytes, so the info size becomes 57 and the header would end at 14 + 57 = 71,
    // one byte past the data. The file-size field still matches, so it is not the cause of the
    // refusal.
    Set32(infoPast, 14, u32(infoPast.size()) - 13);
    Set32(infoPast, 10, u32(infoPast.size()));
    Bmp masksPast = rgb565;  // 40-byte header, bit fields, file ends inside the masks
    // Only 4 of the 12 mask bytes exist, and the file ends at 58 instead of reaching 66. Without
    // rows, no missing pixel data is involved.
    masksPast.masks = {0x00, 0xF8, 0, 0};
    masksPast.pixels.clear();
    masksPast.height = 0;

    // One table covers both outcomes: GR_FORMATS stands for refusal, and dims are then not
    // compared. The name is printed on failure, since all cases share the same checks.
    struct Case {
        const char* name;
        Bytes file;
        int format;  // GR_FORMATS: refused
        Coord2u dims;
    } cases[] = {
        {"24-bit", rgb.Build(), GR_FORMAT_RGB_888, {2, 2}},
        {"file size one over", sizeOff.Build(), GR_FORMATS, {}},
        {"file size one under", sizeUnder.Build(), GR_FORMATS, {}},
        {"32-bit without masks", plain32.Build(), GR_FORMAT_RGB_888, {2, 2}},
        {"32-bit with 8-bit masks", xrgb.Build(), GR_FORMAT_XRGB_8888, {2, 2}},
        {"16-bit 565 masks", rgb565.Build(), GR_FORMAT_RGB_565, {2, 2}},
        {"masks of no format", unknownMasks.Build(), GR_FORMATS, {}},
        {"masks wider than the pixels", widerMasks.Build(), GR_FORMATS, {}},
        {"124-byte header, masks inside it", [&] {
             // Red, green, blue and alpha masks go to offsets 54, 58, 62 and 66. The nonzero alpha
             // mask is what makes this ARGB 8888 where the 12-byte mask case gives XRGB 8888.
             Bytes f = v5.Build();
             Set32(f, 54, 0xFF0000);
             Set32(f, 58, 0xFF00);
             Set32(f, 62, 0xFF);
             Set32(f, 66, 0xFF000000);
             return f;
         }(), GR_FORMAT_ARGB_8888, {2, 2}},
        {"8-bit", mapped.Build(), GR_FORMAT_P_8, {2, 2}},
        {"palette shorter than colours used", mappedShortPalette.Build(), GR_FORMATS, {}},
        {"8-bit with a 16-byte header", mappedSmallInfo.Build(), GR_FORMATS, {}},
        {"24-bit with a 16-byte header", small16.Build(), GR_FORMAT_RGB_888, {2, 2}},
        {"run-length 24-bit", rle24.Build(), GR_FORMATS, {}},
        {"compression 2", compression2.Build(), GR_FORMATS, {}},
        {"pixel offset inside the header", offsetInHeader.Build(), GR_FORMATS, {}},
        {"image size below the rows", imageSizeSmall.Build(), GR_FORMATS, {}},
        {"negative height", topDown.Build(), GR_FORMAT_RGB_888, {2, 2}},
        {"rows past the data", rowsMissing.Build(), GR_FORMATS, {}},
        {"zero width", zeroWidth.Build(), GR_FORMATS, {}},
        {"4-bit", bits4.Build(), GR_FORMAT_P_8, {2, 2}},
        {"info header past the data", infoPast, GR_FORMATS, {}},
        {"masks past the data", masksPast.Build(), GR_FORMATS, {}},
        {"29 bytes", Bytes(29, 0), GR_FORMATS, {}},
    };
    // Captures from here to the end of the test. Every refusal in the table must be silent, so
    // that the line counts further down start from zero.
    ErrorLog log;
    for (const Case& c : cases) {
        Identified id = IdentifyBmp(c.file);
        EXPECT_EQ(id.ok != 0, c.format != GR_FORMATS) << c.name;
        if (id.ok) {
            EXPECT_EQ(id.format, c.format) << c.name;
            EXPECT_EQ(id.dims.x, c.dims.x) << c.name;
            EXPECT_EQ(id.dims.y, c.dims.y) << c.name;
        }
    }
    EXPECT_TRUE(log.Lines().empty());

    // 100000 x 100000 is 10,000,000,000 pixels, more than 32 bits can count. The size must
    // therefore be judged without wrapping, and this refusal, unlike those in the table, is
    // logged.
    Bmp huge = mapped;  // run-length data may be tiny whatever the dims
    huge.compression = 1;
    huge.width = 100000;
    huge.height = 100000;
    EXPECT_EQ(IdentifyBmp(huge.Build()).ok, 0u);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "ImgBmp: image of 100000 x 100000 is too large");
    // A row of 65535 x 3 = 196605 bytes is padded to 196608, and 65535 rows make 12,884,705,280
    // bytes, again beyond 32 bits. The log line proves which check answered: a plain short file
    // would have been refused silently.
    Bmp raw;  // raw rows far past the data: told too large, not taken for a short file
    raw.width = 65535;
    raw.height = 65535;
    raw.pixels = Bytes(8, 0);
    EXPECT_EQ(IdentifyBmp(raw.Build()).ok, 0u);
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[1], "ImgBmp: image of 65535 x 65535 is too large");
}

TEST(ImgBmp, UncompressedRowsAndPalette) {
    // 3 x 2 at 24 bits: stride 12, rows bottom-up; top-down when the height is negative.
    Bmp b;
    b.width = 3;
    // The first byte of each pixel encodes its place as file row x 16 + x, and the 0xEE padding
    // would show up in the level if the decoder failed to skip it.
    for (u8 row = 0; row < 2; ++row) {
        for (u8 x = 0; x < 3; ++x)
            b.pixels.insert(b.pixels.end(), {u8(row * 16 + x), 0xA0, 0xB0});
        b.pixels.insert(b.pixels.end(), 3, 0xEE);
    }
    for (i32 height : {2, -2}) {
        b.height = height;
        DecodedBmp d(b.Build());
        ASSERT_TRUE(d.ok);
        // The level is stored top row first without padding, 9 bytes a row. With height 2 the
        // first file row belongs in image row 1, with -2 in row 0. The second check looks at x = 2
        // of the other row, where the file holds 1 x 16 + 2 = 0x12.
        u8 firstFileRow = height > 0 ? 1 : 0;
        EXPECT_EQ(d.Level()[firstFileRow * 9], 0x00) << height;
        EXPECT_EQ(d.Level()[(1 - firstFileRow) * 9 + 6], 0x12) << height;
    }

    // A 32-bit file without masks read as RGB 888: the fourth byte is dropped, and the
    // last pixel lands at the very end of the level.
    Bmp wide;
    wide.bitCount = 32;
    wide.width = 3;
    wide.height = 1;
    wide.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    DecodedBmp d32(wide.Build());
    ASSERT_TRUE(d32.ok);
    EXPECT_EQ(Bytes(d32.Level(), d32.Level() + 9), (Bytes{1, 2, 3, 5, 6, 7, 9, 10, 11}));

    // The palette: records from the end of the header to the pixel offset; the rest black.
    Bmp mapped;
    mapped.bitCount = 8;
    mapped.width = mapped.height = 1;
    mapped.colorsUsed = 2;
    // Records are blue, green, red and a fourth byte that is ignored: 0x99 must not reach the
    // alpha, which is set to 0xFF. Bytes 10 20 30 therefore give 0xFF302010.
    mapped.palette = {0x10, 0x20, 0x30, 0x99, 0x40, 0x50, 0x60, 0x99};
    mapped.pixels = {1, 0, 0, 0};
    DecodedBmp dp(mapped.Build());
    ASSERT_TRUE(dp.ok);
    EXPECT_EQ(dp.palette[0], 0xFF302010u);
    EXPECT_EQ(dp.palette[1], 0xFF605040u);
    EXPECT_EQ(dp.palette[2], 0xFF000000u);
    EXPECT_EQ(dp.Level()[0], 1);
}

// 1- and 4-bit indices, packed from each byte's high bits, read one byte each, and the
// OS/2 1.x core header with its 16-bit sizes and three-byte palette records.
TEST(ImgBmp, PackedIndicesAndTheCoreHeader) {
    Bmp nibbles;
    nibbles.bitCount = 4;
    nibbles.width = 3;
    nibbles.palette = {0x10, 0x20, 0x30, 0, 0x40, 0x50, 0x60, 0, 0x70, 0x80, 0x90, 0};
    // Three indices take 12 bits, so a row uses two bytes and the low half of the second is spare.
    // 0x12 0x00 gives 1, 2, 0 for the bottom row; 0x21 0x1F gives 2, 1, 1 for the top one, and its
    // F must be dropped.
    nibbles.pixels = {0x12, 0x00, 0xEE, 0xEE, 0x21, 0x1F, 0xEE, 0xEE};  // bottom row first; stride 4
    DecodedBmp d4(nibbles.Build());
    ASSERT_TRUE(d4.ok);
    EXPECT_EQ(d4.format, GR_FORMAT_P_8);
    EXPECT_EQ(Bytes(d4.Level(), d4.Level() + 6), (Bytes{2, 1, 1, 1, 2, 0}));
    EXPECT_EQ(d4.palette[2], 0xFF908070u);

    Bmp bits;
    bits.bitCount = 1;
    bits.width = 10;  // two bytes of indices, padded to four
    bits.height = 1;
    bits.palette = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
    // 0xB0 is 10110000 and 0x7F is 01111111. All eight bits of the first and the top two of the
    // second make ten pixels; the other six set bits lie beyond the width.
    bits.pixels = {0xB0, 0x7F, 0xEE, 0xEE};
    DecodedBmp d1(bits.Build());
    ASSERT_TRUE(d1.ok);
    EXPECT_EQ(Bytes(d1.Level(), d1.Level() + 10), (Bytes{1, 0, 1, 1, 0, 0, 0, 0, 0, 1}));

    // Built by hand because Bmp writes 32-bit dims. The 12-byte header is followed by two
    // three-byte records and one row padded to 4 bytes, 36 bytes in all. The row byte 0x40 is
    // 01000000, hence indices 0, 1, 0.
    Bytes core;
    Put16(core, 0x4D42);
    Put32(core, 14 + 12 + 6 + 4);
    Put32(core, 0);
    Put32(core, 14 + 12 + 6);
    Put32(core, 12);
    Put16(core, 3);  // width
    Put16(core, 1);  // height
    Put16(core, 1);  // planes
    Put16(core, 1);  // bits
    core.insert(core.end(), {0x30, 0x20, 0x10, 0x60, 0x50, 0x40, 0x40, 0, 0, 0});
    DecodedBmp dc(core);
    ASSERT_TRUE(dc.ok);
    EXPECT_EQ(dc.dims.x, 3u);
    EXPECT_EQ(dc.palette[0], 0xFF102030u);
    EXPECT_EQ(dc.palette[1], 0xFF405060u);
    EXPECT_EQ(Bytes(dc.Level(), dc.Level() + 3), (Bytes{0, 1, 0}));
    // A core header's planes must be 1 too.
    core[22] = 2;
    EXPECT_EQ(IdentifyBmp(core).ok, 0u);
}

// Decodes run-length codes into a width x 3 image; rows listed top first.
std::vector<Bytes> DecodeRle(u32 width, const Bytes& codes) {
    DecodedBmp d(Rle8(width, 3, codes));
    EXPECT_TRUE(d.ok);
    std::vector<Bytes> rows;
    for (u32 y = 0; y < 3; ++y)
        rows.emplace_back(d.Level() + y * width, d.Level() + (y + 1) * width);
    return rows;
}

// Pixels that no code reaches must read 255, which keeps them apart from the 0 written by a delta.
// In the delta case, the position after 7, 7 moves on by 1 x 10 + 3 = 13 pixels: the last eight of
// the middle row and the first five of the top one become 0, and the end of line then fills the
// other five with 255.
TEST(ImgBmp, RunLengthDecoding) {
    struct Case {
        const char* name;
        // Varies so that runs can fit the row exactly, fall short of it or overrun it. At width 3
        // a run of 5 is cut to 3, and the run after it is dropped because the row is full until an
        // end-of-line code.
        u32 width;
        Bytes codes;
        std::vector<Bytes> rows;  // top row first; the first file row is the bottom one
    } cases[] = {
        {"end of line after a full row advances one row",
         4,
         {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1},
         {{3, 3, 3, 3}, {2, 2, 2, 2}, {1, 1, 1, 1}}},
        {"end of line twice leaves a row of 255",
         4,
         {2, 1, 0, 0, 0, 0, 4, 3, 0, 1},
         {{3, 3, 3, 3}, {255, 255, 255, 255}, {1, 1, 255, 255}}},
        {"end of bitmap fills the rest with 255", 4, {3, 2, 0, 1, 9, 9}, {{255, 255, 255, 255}, {255, 255, 255, 255}, {2, 2, 2, 255}}},
        {"a run is clipped at its row; the next row waits for end of line",
         3,
         {5, 1, 2, 2, 0, 0, 1, 3, 0, 1},
         {{255, 255, 255}, {3, 255, 255}, {1, 1, 1}}},
        {"delta (3, 1) at width 10 zeroes 13 pixels",
         10,
         {10, 1, 0, 0, 2, 7, 0, 2, 3, 1, 0, 0},
         {{0, 0, 0, 0, 0, 255, 255, 255, 255, 255},
          {7, 7, 0, 0, 0, 0, 0, 0, 0, 0},
          {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}},
        {"literals with a pad byte, discarded on a row that is not open",
         3,
         {0, 3, 1, 2, 3, 0, 0, 3, 4, 5, 6, 0, 0, 0, 0, 3, 7, 8, 9, 0, 0, 1},
         {{255, 255, 255}, {7, 8, 9}, {1, 2, 3}}},
        {"data that ends early reads as end-of-line codes", 2, {2, 1}, {{255, 255}, {255, 255}, {1, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<Bytes> rows = DecodeRle(c.width, c.codes);
        EXPECT_EQ(rows, c.rows) << c.name;
    }
}

// The decoder gets the same bytes with one argument wrong at a time: a size one short, then a
// format that is not the file's. The valid call comes first and must add no log line, so exactly
// two are expected.
TEST(ImgBmp, DecodeRefusesDataThatDoesNotMatch) {
    Bmp b;
    b.pixels = Bytes(16, 0);
    Bytes file = b.Build();
    TestImage image(GR_FORMAT_RGB_888, {2, 2});
    TestImage other(GR_FORMAT_RGB_565, {2, 2});
    ErrorLog log;
    EXPECT_TRUE(ImgBmpDecode(file.data(), u32(file.size()), image.format, image.dims, 1, image.bits, nullptr));
    EXPECT_FALSE(ImgBmpDecode(file.data(), u32(file.size()) - 1, image.format, image.dims, 1, image.bits, nullptr));
    EXPECT_FALSE(ImgBmpDecode(file.data(), u32(file.size()), other.format, other.dims, 1, other.bits, nullptr));
    EXPECT_EQ(log.Lines(), std::vector<std::string>(2, "ImgBmpDecode(): corrupt data"));
}

// ---- Writer ----------------------------------------------------------------------------

void Fill(TestImage& image, bool noisy) {
    u32 bytes = image.dims.x * image.dims.y * ImgFmtGetBitCount(image.format) / 8;
    u32 seed = 99;
    for (u32 i = 0; i < bytes; ++i) {
        // The seed is fixed, so every run of the tests sees the same bytes. They are taken from
        // bits 16 to 23 because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245 + 12345;
        image.Level()[i] = noisy ? u8(seed >> 16) : u8(i / 7);
    }
    // Alpha is 0xFF in every entry, since the decoder returns opaque palettes and the round trip
    // compares all 1024 bytes.
    for (unsigned i = 0; image.palette && i < 256; ++i)
        image.palette[i] = 0xFF000000 | (i * 2654435761u >> 8);
}

TEST(ImgBmp, WriterLayouts) {
    struct Case {
        int format;
        // The offset is the header end rounded up to a multiple of 4: 54 becomes 56, 54 + 12 mask
        // bytes become 68, and 54 + 1024 palette bytes become 1080.
        u32 compression, offset, bitCount;
        std::vector<u32> masks;  // red, green, blue at 54
    } cases[] = {
        {GR_FORMAT_XRGB_8888, 3, 68, 32, {0x00FF0000, 0x0000FF00, 0x000000FF}},
        {GR_FORMAT_RGB_565, 3, 68, 16, {0xF800, 0x07E0, 0x001F}},
        {GR_FORMAT_RGB_888, 0, 56, 24, {}},
        {GR_FORMAT_RGB_555, 0, 56, 16, {}},
        {GR_FORMAT_P_8, 0, 1080, 8, {}},
    };
    for (const Case& c : cases) {
        TestImage image(c.format, {3, 2});
        Fill(image, true);
        OutFile out;
        ASSERT_EQ(ImgBmpWrite(image.bits, image.palette, c.format, image.dims, 1, &out), 1u);
        // Width 3 forces padding at 8, 16 and 24 bits: 3, 6 and 9 bytes become 4, 8 and 12. At 32
        // bits the 12 bytes need none.
        u32 stride = (3 * c.bitCount / 8 + 3) & ~3u;
        EXPECT_EQ(out.Count(), c.offset + 2 * stride);
        EXPECT_EQ(Get32(out, 2), out.Count());
        EXPECT_EQ(Get32(out, 10), c.offset);
        EXPECT_EQ(Get32(out, 14), 40u);
        EXPECT_EQ(Get32(out, 30), c.compression);
        EXPECT_EQ(Get32(out, 34), 2 * stride);
        EXPECT_EQ(Get32(out, 46), c.format == GR_FORMAT_P_8 ? 256u : 0u);
        for (size_t i = 0; i < c.masks.size(); ++i)
            EXPECT_EQ(Get32(out, 54 + 4 * i), c.masks[i]);
        // The bottom row first, padded with zeros.
        u32 rowBytes = 3 * c.bitCount / 8;
        // The level's second row is the bottom one and must come first in the file. Noise makes
        // the two rows differ, so a writer that kept the order would be caught.
        EXPECT_EQ(0, memcmp(out.Ptr() + c.offset, image.Level() + rowBytes, rowBytes)) << c.format;
        for (u32 i = rowBytes; i < stride; ++i)
            EXPECT_EQ(out[c.offset + i], 0);
    }
    // The writer answers 0 for a format with alpha and for an image of more than one level.
    TestImage argb(GR_FORMAT_ARGB_8888, {2, 2});
    TestImage two(GR_FORMAT_RGB_888, {2, 2}, 2);
    OutFile refused;
    EXPECT_EQ(ImgBmpWrite(argb.bits, nullptr, argb.format, argb.dims, 1, &refused), 0u);
    EXPECT_EQ(ImgBmpWrite(two.bits, nullptr, two.format, two.dims, 2, &refused), 0u);
}

TEST(ImgBmp, RunLengthWriter) {
    // One index: runs of 255 and a shorter one per row, (0, 0) between rows, (0, 1) at the end.
    TestImage flat(GR_FORMAT_P_8, {300, 2});
    Fill(flat, false);
    // Replaces the indices Fill made; only its palette is kept. Each row of 300 equal pixels
    // splits into 255 + 45, because a run's count is one byte.
    memset(flat.Level(), 5, 600);
    OutFile out;
    ASSERT_EQ(ImgBmpWriteRle(flat.bits, flat.palette, flat.format, flat.dims, 1, &out), 1u);
    EXPECT_EQ(Get32(out, 30), 1u);
    // 14 + 40 + 1024 without rounding: unlike uncompressed pixels, the codes start directly after
    // the palette.
    EXPECT_EQ(Get32(out, 10), 1078u);
    EXPECT_EQ(Bytes(out.Ptr() + 1078, out.Ptr() + out.Count()),
              (Bytes{255, 5, 45, 5, 0, 0, 255, 5, 45, 5, 0, 1}));
    EXPECT_EQ(Get32(out, 2), out.Count());
    EXPECT_EQ(Get32(out, 34), 12u);

    // Runs of 2 and 3 are literals; fewer than 3 pending literals go out as runs of one.
    TestImage mixed(GR_FORMAT_P_8, {58, 1});
    Fill(mixed, false);
    // The first six pixels hold no run longer than 3 and form one literal group. Five 4s are worth
    // a run. The next five pixels are literals again, and their odd count needs a pad byte before
    // the run of 40.
    const u8 row[16] = {1, 1, 2, 2, 2, 3, 4, 4, 4, 4, 4, 6, 7, 9, 9, 9};
    memcpy(mixed.Level(), row, 16);
    memset(mixed.Level() + 16, 8, 40);
    // Two literals are left at the end. After a zero byte, counts 1 and 2 mean end of bitmap and
    // delta, so such short groups cannot be written as literals and become 1, 1 and 1, 2.
    mixed.Level()[56] = 1;
    mixed.Level()[57] = 2;
    OutFile mixedOut;
    ASSERT_EQ(ImgBmpWriteRle(mixed.bits, mixed.palette, mixed.format, mixed.dims, 1, &mixedOut), 1u);
    // Must hold before the bytes are compared, because an uncompressed file would have its pixels
    // at 1080 and not codes at 1078.
    ASSERT_EQ(Get32(mixedOut, 30), 1u);
    EXPECT_EQ(Bytes(mixedOut.Ptr() + 1078, mixedOut.Ptr() + mixedOut.Count()),
              (Bytes{0, 6, 1, 1, 2, 2, 2, 3, 5, 4, 0, 5, 6, 7, 9, 9, 9, 0, 40, 8, 1, 1, 1, 2, 0, 1}));

    // Noise does not shrink: written uncompressed.
    TestImage noise(GR_FORMAT_P_8, {64, 8});
    Fill(noise, true);
    OutFile noiseOut;
    ASSERT_EQ(ImgBmpWriteRle(noise.bits, noise.palette, noise.format, noise.dims, 1, &noiseOut), 1u);
    EXPECT_EQ(Get32(noiseOut, 30), 0u);
    EXPECT_EQ(Get32(noiseOut, 10), 1080u);
    EXPECT_EQ(noiseOut.Count(), 1080u + 64 * 8);

    // "rle" of a format that is not 8-bit writes it uncompressed.
    TestImage rgb(GR_FORMAT_RGB_888, {4, 4});
    Fill(rgb, false);
    OutFile rgbOut;
    ASSERT_EQ(ImgBmpWriteRle(rgb.bits, nullptr, rgb.format, rgb.dims, 1, &rgbOut), 1u);
    EXPECT_EQ(Get32(rgbOut, 30), 0u);
}

// 13 pixels a row need padding at 8, 16 and 24 bits, and 7 rows cannot hide a row-order mistake in
// symmetry. Formats other than P 8 also go through with rle set, which must still give a readable
// uncompressed file.
TEST(ImgBmp, RoundTrips) {
    const int formats[] = {GR_FORMAT_XRGB_8888, GR_FORMAT_RGB_888, GR_FORMAT_RGB_565, GR_FORMAT_RGB_555,
                           GR_FORMAT_P_8};
    for (int format : formats) {
        for (bool rle : {false, true}) {
            for (bool noisy : {false, true}) {
                TestImage image(format, {13, 7});
                Fill(image, noisy);
                OutFile out;
                ASSERT_EQ(ImgBmpEncode(image.bits, image.palette, format, image.dims, 1, rle, &out), 1u);
                DecodedBmp back(ToBytes(out));
                ASSERT_TRUE(back.ok);
                EXPECT_EQ(back.format, format);
                u32 bytes = 13 * 7 * ImgFmtGetBitCount(format) / 8;
                // Compares whole pixels, so the unused byte of XRGB 8888 must survive too.
                EXPECT_EQ(0, memcmp(back.Level(), image.Level(), bytes)) << format << rle << noisy;
                if (image.palette) {
                    EXPECT_EQ(0, memcmp(back.palette, image.palette, 1024));
                }
            }
        }
    }
}

TEST(ImgBmp, PilReadsWhatTheWriterMakes) {
    const u32 w = 6, h = 3;
    TestImage rgb(GR_FORMAT_RGB_888, {w, h});
    Fill(rgb, true);
    // Expected values run top row first as ARGB 8888, the order ExpectPilPixels compares, whatever
    // row order the file uses.
    std::vector<u32> expect(w * h);
    for (u32 i = 0; i < w * h; ++i)
        expect[i] = 0xFF000000 | (ImgCodecGet32(rgb.Level() + 3 * i) & 0xFFFFFF);
    OutFile out;
    ASSERT_EQ(ImgBmpWrite(rgb.bits, nullptr, rgb.format, rgb.dims, 1, &out), 1u);
    ExpectPilPixels(ToBytes(out), w, h, expect);

    TestImage xrgb(GR_FORMAT_XRGB_8888, {w, h});
    Fill(xrgb, true);
    // Fill puts noise in the unused byte as well, so it is overridden with 0xFF: PIL must see an
    // opaque image.
    for (u32 i = 0; i < w * h; ++i)
        expect[i] = 0xFF000000 | ImgCodecGet32(xrgb.Level() + 4 * i);
    OutFile xrgbOut;
    ASSERT_EQ(ImgBmpWrite(xrgb.bits, nullptr, xrgb.format, xrgb.dims, 1, &xrgbOut), 1u);
    ExpectPilPixels(ToBytes(xrgbOut), w, h, expect);

    TestImage mapped(GR_FORMAT_P_8, {w, h});
    // Quiet data on purpose: the 18 indices are seven 0s, seven 1s and four 2s, which shrink
    // enough for the writer to keep the run-length form.
    Fill(mapped, false);
    for (u32 i = 0; i < w * h; ++i)
        expect[i] = mapped.palette[mapped.Level()[i]];
    OutFile rleOut;
    ASSERT_EQ(ImgBmpWriteRle(mapped.bits, mapped.palette, mapped.format, mapped.dims, 1, &rleOut), 1u);
    // Without this the comparison could pass on an uncompressed file and say nothing about how PIL
    // reads the run-length codes.
    ASSERT_EQ(Get32(rleOut, 30), 1u);
    ExpectPilPixels(ToBytes(rleOut), w, h, expect);
}

}  // namespace
