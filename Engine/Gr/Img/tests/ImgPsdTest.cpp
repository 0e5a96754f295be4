// The Photoshop codec: what the identifier accepts, raw and PackBits planes with their
// channel placement, every way the data after the header can be corrupt, the writer's
// exact file, round trips, and python3-pil reading what the writer makes.
#include <gtest/gtest.h>

#include <vector>

#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgPsd.h"
#include "Engine/Gr/Img/tests/ImgCodecTestLoad.h"

namespace {

// Photoshop files store numbers high byte first, unlike the little-endian helpers the PCX tests
// use.
void PutBe16(Bytes& b, u32 v) {
    Put8(b, v >> 8);
    Put8(b, v);
}
void PutBe32(Bytes& b, u32 v) {
    PutBe16(b, v >> 16);
    PutBe16(b, v);
}

// A Photoshop file built field by field; lengths follow from the blocks unless set.
struct Psd {
    // The defaults describe a raw 2 x 1 RGB file with no pixel data yet, which is enough for tests
    // that stop at the header.
    u32 version = 1, channels = 3, width = 2, height = 1, depth = 8, mode = 3, compression = 0;
    Bytes modeData, resources, layers, data;
    // Added to the stated length of a block but not to its bytes, so a test can make a length lie.
    i64 modeLengthDelta = 0, resourcesLengthDelta = 0, layersLengthDelta = 0;

    // The header is 26 bytes: channels at 12, height at 14 before width at 18, depth at 22, mode
    // at 24. Three length-prefixed blocks and the two-byte compression id follow, so with empty
    // blocks the pixel data starts at 26 + 3 * 4 + 2 = 40.
    Bytes Build() const {
        Bytes b = {'8', 'B', 'P', 'S'};
        PutBe16(b, version);
        b.insert(b.end(), 6, 0);
        PutBe16(b, channels);
        PutBe32(b, height);
        PutBe32(b, width);
        PutBe16(b, depth);
        PutBe16(b, mode);
        PutBe32(b, u32(modeData.size() + modeLengthDelta));
        b.insert(b.end(), modeData.begin(), modeData.end());
        PutBe32(b, u32(resources.size() + resourcesLengthDelta));
        b.insert(b.end(), resources.begin(), resources.end());
        PutBe32(b, u32(layers.size() + layersLengthDelta));
        b.insert(b.end(), layers.begin(), layers.end());
        PutBe16(b, compression);
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
};

// Run-length data: the row-length table of the rows, then the rows.
Bytes RleData(const std::vector<Bytes>& rows) {
    // The lengths of all rows come first, two bytes each, and the rows follow in the same order:
    // the rows of channel 0, then those of channel 1, and so on.
    Bytes b;
    for (const Bytes& row : rows)
        PutBe16(b, u32(row.size()));
    for (const Bytes& row : rows)
        b.insert(b.end(), row.begin(), row.end());
    return b;
}

Identified Identify(const Bytes& file) { return IdentifyWith(ImgPsdIdentify, file); }

// The one-argument form identifies and decodes in one go. The other takes a finished
// identification, so a test can check that step and watch the decoder's messages separately.
struct Decoded : DecodedWith {
    explicit Decoded(const Bytes& file) : Decoded(file, Identify(file)) {}
    Decoded(const Bytes& file, const Identified& id) : DecodedWith(ImgPsdDecode, file, id) {}
    // For four-byte formats only: it copies four bytes per pixel out of the level.
    std::vector<u32> Pixels32() const {
        std::vector<u32> v(dims.x * dims.y);
        memcpy(v.data(), Level(), v.size() * 4);
        return v;
    }
};

TEST(ImgPsd, IdentifyAcceptsAndRefuses) {
    struct Case {
        const char* name;
        u32 mode, channels;
        int format;  // GR_FORMATS: refused
    } cases[] = {
        {"grey", 1, 1, GR_FORMAT_L_8},
        {"grey with 2 channels", 1, 2, GR_FORMAT_L_8},
        {"indexed", 2, 1, GR_FORMAT_P_8},
        {"indexed with 2 channels", 2, 2, GR_FORMATS},
        {"RGB", 3, 3, GR_FORMAT_RGB_888},
        {"RGBA", 3, 4, GR_FORMAT_ARGB_8888},
        {"RGB with 5 channels", 3, 5, GR_FORMAT_ARGB_8888},
        {"RGB with 2 channels", 3, 2, GR_FORMATS},
        {"CMYK", 4, 4, GR_FORMATS},
        {"grey without channels", 1, 0, GR_FORMATS},
    };
    ErrorLog log;
    for (const Case& c : cases) {
        // The data stays empty, since accepting or refusing depends on the header alone.
        Psd psd;
        psd.mode = c.mode;
        psd.channels = c.channels;
        Identified id = Identify(psd.Build());
        EXPECT_EQ(id.ok != 0, c.format != GR_FORMATS) << c.name;
        if (id.ok) {
            EXPECT_EQ(id.format, c.format) << c.name;
            EXPECT_EQ(id.dims.x, 2u) << c.name;
            EXPECT_EQ(id.dims.y, 1u) << c.name;
            EXPECT_EQ(id.levels, 1u) << c.name;
        }
    }
    Psd depth16, version2, zeroWidth;
    depth16.depth = 16;
    version2.version = 2;
    zeroWidth.width = 0;
    Bytes signature = Psd().Build();
    signature[3] = 'X';
    Bytes cut = Psd().Build();
    // One byte less than the 26-byte header.
    cut.resize(25);
    for (const Bytes& file : {depth16.Build(), version2.Build(), zeroWidth.Build(), signature, cut})
        EXPECT_EQ(Identify(file).ok, 0u);
    // Only the header is read.
    Bytes header = Psd().Build();
    header.resize(26);
    EXPECT_EQ(Identify(header).ok, 1u);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(ImgPsd, RawPlanesAndChannelPlacement) {
    Psd rgb;  // 2 x 1: planes red, green, blue
    // Planes in the file, interleaved in memory: pixel 0 takes 0x11, 0x21 and 0x31 and is stored
    // blue first.
    rgb.data = {0x11, 0x12, 0x21, 0x22, 0x31, 0x32};
    Decoded d(rgb.Build());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(Bytes(d.Level(), d.Level() + 6), (Bytes{0x31, 0x21, 0x11, 0x32, 0x22, 0x12}));

    Psd grey;  // two channels: L 8 from the first
    grey.mode = 1;
    grey.channels = 2;
    // Blocks with content, which the decoder must step over by their lengths to find the
    // compression id.
    grey.resources = {1, 2, 3};
    grey.layers = {4, 5};
    // Two planes of two pixels; 9 and 10 belong to the second channel and are not used.
    grey.data = {7, 8, 9, 10};
    Decoded g(grey.Build());
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.format, GR_FORMAT_L_8);
    EXPECT_EQ(Bytes(g.Level(), g.Level() + 2), (Bytes{7, 8}));

    Psd indexed;
    indexed.mode = 2;
    indexed.channels = 1;
    // The colour table is planar as well: 256 reds, then 256 greens, then 256 blues.
    indexed.modeData.resize(768);
    for (unsigned i = 0; i < 256; ++i) {
        indexed.modeData[i] = u8(i);
        indexed.modeData[256 + i] = u8(255 - i);
        indexed.modeData[512 + i] = u8(i / 2);
    }
    indexed.data = {5, 200};
    Decoded p(indexed.Build());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.Level()[1], 200);
    for (unsigned i = 0; i < 256; ++i)
        ASSERT_EQ(p.palette[i], 0xFF000000 | i << 16 | (255 - i) << 8 | i / 2) << i;
}

TEST(ImgPsd, RunLengthRows) {
    // 130 x 1: -128 is a no-operation wherever it stands (ImageMagick pads with it),
    // -127 repeats 128 times, then a literal of two bytes.
    Psd grey;
    grey.mode = 1;
    grey.channels = 1;
    grey.width = 130;
    grey.compression = PSD_COMP_RLE;
    // 0x81 is -127, and a negative count n repeats the next byte 1 - n times, here 128. The 0x01
    // copies two bytes, which completes the 130. The last 0x80 comes after the row is full and
    // must still be accepted.
    grey.data = RleData({{0x80, 0x81, 0x5A, 0x80, 0x01, 0x07, 0x08, 0x80}});
    Decoded g(grey.Build());
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(Bytes(g.Level(), g.Level() + 130), [] {
        Bytes b(128, 0x5A);
        b.push_back(7);
        b.push_back(8);
        return b;
    }());

    // RGB with 5 channels, 4 x 2: channels 0-3 make ARGB, the fifth's row lengths still
    // sit in the table (its rows are garbage that is never read).
    Psd rgba;
    rgba.channels = 5;
    rgba.width = 4;
    rgba.height = 2;
    rgba.compression = PSD_COMP_RLE;
    std::vector<Bytes> rows;
    // Rows go channel by channel, so the table has 5 * 2 = 10 lengths. A used row is a literal of
    // two bytes and a run of two (0xFF is -1), 4 pixels in all. The fifth channel's lone 0xFF is a
    // run without its byte and would fail if decoded.
    for (u32 c = 0; c < 5; ++c)
        for (u32 y = 0; y < 2; ++y)
            rows.push_back(c == 4 ? Bytes{0xFF} : Bytes{0x01, u8(c << 4 | y), u8(c << 4 | 8), 0xFF, u8(0xE0 | c)});
    rgba.data = RleData(rows);
    Decoded d(rgba.Build());
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.format, GR_FORMAT_ARGB_8888);
    std::vector<u32> want;
    for (u32 y = 0; y < 2; ++y)
        for (u32 x = 0; x < 4; ++x) {
            // Gives the value channel c holds at x in row y, following the rows built above. Pixel
            // 0 of row 1 has 0x31, 0x01, 0x11 and 0x21 for alpha, red, green and blue, so it is
            // 0x31011121.
            auto v = [&](u32 c) { return x == 0 ? c << 4 | y : x == 1 ? c << 4 | 8 : 0xE0 | c; };
            want.push_back(v(3) << 24 | v(0) << 16 | v(1) << 8 | v(2));
        }
    EXPECT_EQ(d.Pixels32(), want);
}

TEST(ImgPsd, DecodeRefusesCorruptData) {
    // A grey image 4 pixels wide with one row per entry. The table states the true length of each
    // row, so a corrupt row is found by its codes, not by its length.
    auto rle = [](std::vector<Bytes> rows) {
        Psd psd;
        psd.mode = 1;
        psd.channels = 1;
        psd.width = 4;
        psd.height = u32(rows.size());
        psd.compression = PSD_COMP_RLE;
        psd.data = RleData(rows);
        return psd;
    };
    Psd modePast, resourcesPast, layersPast, compression, rawShort, paletteLength;
    modePast.modeLengthDelta = 1000;
    resourcesPast.resourcesLengthDelta = 1000;
    layersPast.layersLengthDelta = 7;  // the compression id would lie past the end
    layersPast.data.clear();
    compression.compression = 2;
    // Enough bytes for 3 planes of 2 pixels, so the compression id is what is wrong.
    compression.data.resize(6);
    // One byte less than the 6 that three planes need.
    rawShort.data.resize(5);
    paletteLength.mode = 2;
    paletteLength.channels = 1;
    paletteLength.modeData.resize(767);
    paletteLength.data.resize(2);
    Psd huge = modePast;
    // The block starts at 30; adding this length in 32 bits would give 14, back inside the file,
    // and the length would pass for a good one.
    huge.modeLengthDelta = 0xFFFFFFF0;  // offsets do not wrap
    Bytes lengthPastData = rle({{0x03, 1, 2, 3, 4}}).Build();
    // The last seven bytes are the two-byte length and the five-byte row. This sets the length's
    // low byte, so the row claims 16 bytes where 5 follow.
    lengthPastData[lengthPastData.size() - 6] = 0x10;  // the row claims 0x1005 bytes
    Bytes shortTable = rle({{0xFD, 1}}).Build();
    // The data was a two-byte table and a two-byte row, so one byte of the table is left.
    shortTable.resize(shortTable.size() - 3);  // the two-byte table itself is cut

    // The rows are 4 pixels wide: 0xFC repeats 5 times and 0xFE 3 times, so one is too long and
    // the other too short. In the literal that runs past its row's length, the next row's bytes
    // are there to be read, so the decoder has to stop at the row's own length rather than at the
    // end of the data.
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"colour-mode block past the end", modePast.Build()},
        {"colour-mode length near 2^32", huge.Build()},
        {"resources past the end", resourcesPast.Build()},
        {"compression id past the end", layersPast.Build()},
        {"unknown compression", compression.Build()},
        {"raw planes short", rawShort.Build()},
        {"indexed colour data not 768 bytes", paletteLength.Build()},
        {"run overruns the row", rle({{0xFC, 1}}).Build()},
        {"literal overruns the row", rle({{0x04, 1, 2, 3, 4, 5}}).Build()},
        {"row expands short", rle({{0xFE, 1}}).Build()},
        {"literal past the row's length", rle({{0x03, 1, 2}, {0x03, 1, 2, 3, 4}}).Build()},
        {"repeat without its byte", rle({{0x02, 1, 2, 3, 0xFF}}).Build()},
        {"row length past the data", lengthPastData},
        {"row table cut", shortTable},
    };
    for (const Case& c : cases) {
        Identified id = Identify(c.file);
        // The header of each file is good, so the damage is left for the decoder to find.
        ASSERT_TRUE(id.ok) << c.name;
        // Created after the identification and anew for each case, so the one line expected below
        // comes from this decode.
        ErrorLog log;
        Decoded d(c.file, id);
        EXPECT_FALSE(d.ok) << c.name;
        ASSERT_EQ(log.Lines().size(), 1u) << c.name;
        EXPECT_EQ(log.Lines()[0], "ImgPsdDecode(): corrupt data") << c.name;
    }
}

TEST(ImgPsd, WriterFileAndRoundTrips) {
    TestImage argb(GR_FORMAT_ARGB_8888, {3, 2});
    for (u32 i = 0; i < 6; ++i)
        reinterpret_cast<u32*>(argb.Level())[i] = 0x10203040 * (i + 1) ^ 0x80000000u * (i & 1);
    OutFile file;
    ASSERT_EQ(ImgPsdWrite(argb.bits, nullptr, argb.format, argb.dims, 1, &file), 1u);
    Bytes b = ToBytes(file);
    // 40 bytes come before the pixels as the blocks are empty, then four raw planes of 6 bytes.
    ASSERT_EQ(b.size(), 40u + 6 * 4);
    EXPECT_EQ(b[13], 4);  // channels
    EXPECT_EQ(b[25], 3);  // RGB
    // Alpha is the fourth plane, after 3 * 6 = 18 bytes of colour, and is byte 3 of a pixel in
    // memory.
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(b[40 + 18 + i], argb.Level()[4 * i + 3]) << "alpha plane, pixel " << i;
    Decoded back(b);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(memcmp(back.Level(), argb.Level(), 24), 0);

    TestImage p8(GR_FORMAT_P_8, {2, 2});
    // Opaque entries, because the file keeps three bytes per colour and the reader fills in alpha
    // 0xFF; any other alpha would fail the comparison of the palettes below.
    for (unsigned i = 0; i < 256; ++i)
        p8.palette[i] = 0xFF000000 | i * 0x010203;
    memcpy(p8.Level(), "\x00\x7f\x80\xff", 4);
    OutFile pfile;
    ASSERT_EQ(ImgPsdWrite(p8.bits, p8.palette, p8.format, p8.dims, 1, &pfile), 1u);
    // An indexed file adds the 768-byte colour table to the 40 bytes, then one plane of 4.
    EXPECT_EQ(pfile.Count(), 40u + 768 + 4);
    Decoded pback(ToBytes(pfile));
    ASSERT_TRUE(pback.ok);
    EXPECT_EQ(memcmp(pback.Level(), p8.Level(), 4), 0);
    EXPECT_EQ(memcmp(pback.palette, p8.palette, 1024), 0);

    TestImage rgb565(GR_FORMAT_RGB_565, {1, 1});
    // Refused are a format that is not 8 bits per channel, a second level, and a width of 0.
    OutFile refused;
    EXPECT_EQ(ImgPsdWrite(rgb565.bits, nullptr, rgb565.format, rgb565.dims, 1, &refused), 0u);
    EXPECT_EQ(ImgPsdWrite(argb.bits, nullptr, argb.format, argb.dims, 2, &refused), 0u);
    EXPECT_EQ(ImgPsdWrite(argb.bits, nullptr, argb.format, {0, 2}, 1, &refused), 0u);
}

TEST(ImgPsd, PilReadsWhatTheWriterMakes) {
    const Coord2u dims = {5, 3};
    for (int format : {GR_FORMAT_L_8, GR_FORMAT_P_8, GR_FORMAT_RGB_888, GR_FORMAT_ARGB_8888}) {
        TestImage image(format, dims);
        u32 bytes = ImgFmtGetBitCount(format) / 8;
        // 37 is odd, so the bytes, at most 5 * 3 * 4 = 60 of them, all differ modulo 256, and a
        // swapped channel or pixel cannot go unnoticed.
        for (u32 i = 0; i < dims.x * dims.y * bytes; ++i)
            image.Level()[i] = u8(i * 37 + 11);
        // An image without a palette skips this; the entries are opaque since the file has no
        // place for their alpha.
        if (image.palette)
            for (unsigned i = 0; i < 256; ++i)
                image.palette[i] = 0xFF000000 | (i * 0x9E3779B9u & 0xFFFFFF);
        OutFile file;
        ASSERT_EQ(ImgPsdWrite(image.bits, image.palette, format, dims, 1, &file), 1u);
        SCOPED_TRACE(format);
        ExpectPilPixels(ToBytes(file), dims.x, dims.y, ArgbPixels(image));
    }
}

}  // namespace
