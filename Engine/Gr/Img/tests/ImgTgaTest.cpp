// The Targa codec: what the identifier accepts and refuses, every variant the decoder
// reads (against hand-built files), the writer's packets and header, round trips, and
// python3-pil reading what the writer makes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgTga.h"
#include "Engine/Gr/Img/tests/ImgCodecTestLoad.h"

namespace {

// A Targa file built field by field.
struct Tga {
    // The defaults describe a raw 32-bit true-colour image of 2 x 2, which needs 16 bytes of
    // pixels. In the descriptor the low four bits count attribute bits, 0x10 means right to left
    // and 0x20 means top row first.
    u32 idLength = 0, mapType = 0, type = 2, mapFirst = 0, mapCount = 0, mapBits = 0;
    u32 width = 2, height = 2, depth = 32, descriptor = 0;
    Bytes map, pixels;
    bool footer = false;
    // Both are offsets from the start of the file, and 0 means that the area is absent.
    u32 extension = 0, developer = 0;

    // Nothing here checks that the fields agree with the bytes, so a test can declare more map
    // entries or pixels than it supplies.
    Bytes Build() const {
        Bytes b;
        Put8(b, idLength);
        Put8(b, mapType);
        Put8(b, type);
        Put16(b, mapFirst);
        Put16(b, mapCount);
        Put8(b, mapBits);
        // The image origin, x and y, two bytes each.
        Put32(b, 0);
        Put16(b, width);
        Put16(b, height);
        Put8(b, depth);
        Put8(b, descriptor);
        b.insert(b.end(), idLength, 'i');
        b.insert(b.end(), map.begin(), map.end());
        b.insert(b.end(), pixels.begin(), pixels.end());
        if (footer) {
            Put32(b, extension);
            Put32(b, developer);
            const char sig[] = "TRUEVISION-XFILE.";
            // sizeof counts the closing zero, so the signature is 18 bytes and the footer 4 + 4 +
            // 18 = 26.
            b.insert(b.end(), sig, sig + sizeof(sig));
        }
        return b;
    }
};

Bytes Repeat(u8 value, size_t count) { return Bytes(count, value); }

Identified Identify(const Bytes& file) { return IdentifyWith(ImgTgaIdentify, file); }

// Identifies and decodes a file the test expects to be accepted.
struct Decoded : TestImage {
    // Delegating lets one identification supply the format, size and levels from which the base
    // class makes its buffers, before the decoder fills them.
    explicit Decoded(const Bytes& file) : Decoded(file, Identify(file)) {}
    Decoded(const Bytes& file, const Identified& id) : TestImage(id.format, id.dims, id.levels) {
        // This cannot be an ASSERT, which returns from the function and is not allowed in a
        // constructor. Callers therefore test ok, which holds the decoder's result alone.
        EXPECT_TRUE(id.ok);
        ok = ImgTgaDecode(file.data(), u32(file.size()), format, dims, levels, bits, palette);
    }
    bool ok = false;
};

TEST(ImgTga, IdentifyAcceptsAndRefuses) {
    // The 2 map entries of 3 bytes lie between the header and the 12 pixel bytes. The map does not
    // change the format.
    Tga mappedTrueColor;  // a true-colour file carrying a colour map
    mappedTrueColor.mapType = 1;
    mappedTrueColor.mapCount = 2;
    mappedTrueColor.mapBits = 24;
    mappedTrueColor.map = Repeat(0, 6);
    mappedTrueColor.depth = 24;
    mappedTrueColor.pixels = Repeat(1, 12);

    Tga argb1555;  // top-down, no attribute bits: still 1555
    argb1555.depth = 16;
    argb1555.descriptor = 0x20;
    argb1555.pixels = Repeat(0, 8);
    // With the whole descriptor zero the same file is 555. Since 0x20 has no attribute bits
    // either, the two cases together show that the choice does not rest on the low four bits
    // alone.
    Tga rgb555 = argb1555;
    rgb555.descriptor = 0;
    // A 15-bit pixel still takes two bytes, so the 8 bytes inherited here are enough for 2 x 2.
    Tga depth15 = rgb555;
    depth15.depth = 15;
    Tga alpha8;
    alpha8.type = 3;
    alpha8.depth = 8;
    alpha8.descriptor = 8;
    alpha8.pixels = Repeat(0, 4);
    Tga lum8 = alpha8;
    lum8.descriptor = 0x24;  // only the attribute bits count
    // There are no pixel bytes at all, and the file is still accepted: the length of run-length
    // data is not known from the header, so only the raw kinds can be found short.
    Tga rle;
    rle.type = 10;
    // Entries 250 to 255 just fit a palette of 256. One more, in mappedOver, would write entry
    // 256.
    Tga mapped;
    mapped.type = 1;
    mapped.mapType = 1;
    mapped.mapFirst = 250;
    mapped.mapCount = 6;
    mapped.mapBits = 32;
    mapped.map = Repeat(0, 24);
    mapped.depth = 8;
    mapped.pixels = Repeat(0, 4);
    Tga mappedOver = mapped;
    mappedOver.mapCount = 7;
    mappedOver.map = Repeat(0, 28);
    Tga mappedBits = mapped;
    mappedBits.mapBits = 8;
    Tga greyDepth = alpha8;
    greyDepth.depth = 16;
    Tga kind4 = rle;
    kind4.type = 4;
    Tga shortPixels;
    shortPixels.pixels = Repeat(0, 15);
    // The pixels end at 18 + 16 = 34, so an extension area at 34 is the earliest that does not
    // overlap them, and 33 falls on the last pixel byte.
    Tga footerOk;
    footerOk.pixels = Repeat(0, 16);
    footerOk.footer = true;
    footerOk.extension = 18 + 16;
    Tga footerInside = footerOk;  // extension area inside the pixels
    footerInside.extension = 18 + 15;
    Tga footerPast = footerOk;
    // The file is 18 + 16 + 26 = 60 bytes long, and this offset is 61.
    footerPast.developer = 18 + 16 + 26 + 1;
    Tga zeroWidth = rle;
    zeroWidth.width = 0;

    struct Case {
        const char* name;
        Bytes file;
        int format;  // GR_FORMATS: refused
    } cases[] = {
        {"type 2 with colour map", mappedTrueColor.Build(), GR_FORMAT_RGB_888},
        {"16-bit descriptor 0x20", argb1555.Build(), GR_FORMAT_ARGB_1555},
        {"16-bit descriptor 0", rgb555.Build(), GR_FORMAT_RGB_555},
        {"15-bit", depth15.Build(), GR_FORMAT_RGB_555},
        {"grey 8 attribute bits", alpha8.Build(), GR_FORMAT_A_8},
        {"grey 4 attribute bits", lum8.Build(), GR_FORMAT_L_8},
        {"run-length true colour", rle.Build(), GR_FORMAT_ARGB_8888},
        {"map 250 + 6", mapped.Build(), GR_FORMAT_P_8},
        {"map 250 + 7", mappedOver.Build(), GR_FORMATS},
        {"map of 8-bit entries", mappedBits.Build(), GR_FORMATS},
        {"16-bit grey", greyDepth.Build(), GR_FORMATS},
        {"kind 4", kind4.Build(), GR_FORMATS},
        {"pixels short by one byte", shortPixels.Build(), GR_FORMATS},
        {"footer after the pixels", footerOk.Build(), GR_FORMAT_ARGB_8888},
        {"footer extension inside the pixels", footerInside.Build(), GR_FORMATS},
        {"footer developer offset past the end", footerPast.Build(), GR_FORMATS},
        {"zero width", zeroWidth.Build(), GR_FORMATS},
        {"17 bytes", Bytes(17, 0), GR_FORMATS},
    };
    // One log spans all the cases, so a line from any refusal fails the check at the end.
    ErrorLog log;
    for (const Case& c : cases) {
        Identified id = Identify(c.file);
        EXPECT_EQ(id.ok != 0, c.format != GR_FORMATS) << c.name;
        if (id.ok) {
            EXPECT_EQ(id.format, c.format) << c.name;
            EXPECT_EQ(id.levels, 1u) << c.name;
        }
    }
    EXPECT_TRUE(log.Lines().empty()) << "refusals are quiet";
}

// Such a header must be refused before anything is allocated from it. Exactly one line is
// expected, also for the raw kinds, which could be refused for missing data as well.
TEST(ImgTga, ImpossiblyLargeImageIsRefusedWithOneLine) {
    for (u32 type : {10u, 2u, 3u}) {  // run-length, raw (whose data is short too), raw grey
        Tga huge;  // 20 bytes asking for 65535 x 65535
        huge.type = type;
        // At 8 bits the image is 65535 * 65535 = 4294836225 bytes, which still fits in 32 bits, so
        // catching an overflow of the byte count would not be enough here. At 32 bits the count
        // does overflow.
        huge.depth = type == 3 ? 8 : 32;
        huge.width = huge.height = 65535;
        huge.pixels = {0xFF, 0};
        Bytes file = huge.Build();
        ASSERT_EQ(file.size(), 20u);
        ErrorLog log;
        EXPECT_EQ(Identify(file).ok, 0u);
        ASSERT_EQ(log.Lines().size(), 1u) << type;
        EXPECT_EQ(log.Lines()[0], "ImgTga: image of 65535 x 65535 is too large");
    }
}

// A 3 x 2 ARGB image whose file pixels are 1 ... 6 in file order, in all four
// orientations, stored raw and run-length encoded.
TEST(ImgTga, OrientationsRawAndRunLength) {
    // The file holds the rows 1 2 3 and 4 5 6. Without 0x20 the first of them is the bottom row,
    // and 0x10 mirrors each row, so 0x10 alone turns the image by half a circle into 6 5 4 3 2 1.
    struct Case {
        u32 descriptor;
        u32 expect[6];  // destination pixels, top row first
    } cases[] = {
        {0x00, {4, 5, 6, 1, 2, 3}},
        {0x20, {1, 2, 3, 4, 5, 6}},
        {0x10, {6, 5, 4, 3, 2, 1}},
        {0x30, {3, 2, 1, 6, 5, 4}},
    };
    for (bool rle : {false, true}) {
        for (const Case& c : cases) {
            Tga t;
            t.width = 3;
            // The 8 declares eight attribute bits, which must not disturb the two orientation bits
            // above them.
            t.descriptor = c.descriptor | 8;
            t.type = rle ? 10 : 2;
            // A packet header holds the count less one in its low seven bits, and the top bit
            // marks a repeat, so 5 means six pixels that follow one by one.
            if (rle)
                Put8(t.pixels, 5);  // one raw packet of six pixels across the row end
            for (u32 v = 1; v <= 6; ++v)
                Put32(t.pixels, v);
            Decoded d(t.Build());
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(0, memcmp(d.Level(), c.expect, sizeof(c.expect))) << c.descriptor << " rle " << rle;
        }
    }
}

TEST(ImgTga, RunLengthPacketsCrossRowsAndTruncatedDataLeavesZero) {
    Tga t;  // 3 x 3 grey, top-down
    t.type = 11;
    t.depth = 8;
    t.width = t.height = 3;
    t.descriptor = 0x20;
    // 0x83 repeats for 3 + 1 = 4 pixels, one more than a row holds, so the run must go on into the
    // second row. The packets cover 4 + 2 + 2 = 8 of the 9 pixels.
    t.pixels = {0x83, 7, 0x01, 1, 2, 0x81, 9};  // 4 x 7 | raw 1, 2 | 2 x 9, then the data ends
    Decoded d(t.Build());
    // Data that ends early is no failure for run-length files: what was read stays and the rest is
    // zero.
    ASSERT_TRUE(d.ok);
    const u8 expect[9] = {7, 7, 7, 7, 1, 2, 9, 9, 0};
    EXPECT_EQ(0, memcmp(d.Level(), expect, 9));

    // A repeat packet whose value is cut off, and a raw packet short of pixels.
    for (Bytes pixels : {Bytes{0x82, 5, 0x80}, Bytes{0x04, 1, 2}}) {
        // The first set writes three 5s and then meets a repeat header with no value, which adds
        // nothing. The second promises five pixels and has two, and both are kept.
        t.pixels = pixels;
        Decoded cut(t.Build());
        ASSERT_TRUE(cut.ok);
        u8 want[9] = {};
        want[0] = pixels[1];
        if (pixels[0] == 0x82)
            want[1] = want[2] = 5;
        else
            want[1] = 2;
        EXPECT_EQ(0, memcmp(cut.Level(), want, 9)) << int(pixels[0]);
    }
}

TEST(ImgTga, ColourMapEntriesOfEverySize) {
    Tga t;
    t.type = 9;  // run-length colour-mapped
    t.mapType = 1;
    t.mapFirst = 250;
    t.mapCount = 6;
    t.depth = 8;
    t.width = t.height = 1;
    // A repeat packet of one pixel with index 251.
    t.pixels = {0x80, 251};
    // Entries are stored low byte first, so {0x00, 0x02} is 0x0200, green 16. Widening to 8 bits
    // repeats the top bits at the bottom: 16 * 8 + 16 / 4 = 132, which is 0x84.
    struct Case {
        u32 bits;
        Bytes entry;  // the first entry; the others are copies
        u32 color;
    } cases[] = {
        {15, {0x1F, 0x7C}, 0xFFFF00FF},            // red 31, blue 31; alpha always 255
        {16, {0x00, 0x02}, 0x00008400},            // green 16, bit 15 clear: alpha 0
        {16, {0x01, 0x80}, 0xFF000008},            // blue 1, bit 15 set
        {24, {0x10, 0x20, 0x30}, 0xFF302010},      // blue, green, red
        {32, {0x10, 0x20, 0x30, 0x40}, 0x40302010},
    };
    for (const Case& c : cases) {
        t.mapBits = c.bits;
        t.map.clear();
        for (int i = 0; i < 6; ++i)
            t.map.insert(t.map.end(), c.entry.begin(), c.entry.end());
        Decoded d(t.Build());
        ASSERT_TRUE(d.ok);
        // Entries below mapFirst, which the file does not supply, are opaque black.
        for (unsigned i = 0; i < 256; ++i)
            ASSERT_EQ(d.palette[i], i < 250 ? 0xFF000000u : c.color) << c.bits << " entry " << i;
        // The index is kept as stored. It counts from palette entry 0, not from mapFirst, because
        // the map was loaded at its own place.
        EXPECT_EQ(d.Level()[0], 251);
    }
}

// The decoder is given the format and size by its caller and must compare them with the header, or
// it would fill the buffer with rows of the wrong length.
TEST(ImgTga, DecodeRefusesDataThatDoesNotMatch) {
    Tga t;
    t.pixels = Repeat(0, 16);
    Bytes file = t.Build();
    TestImage image(GR_FORMAT_ARGB_8888, {2, 2});
    ErrorLog log;
    EXPECT_TRUE(ImgTgaDecode(file.data(), u32(file.size()), image.format, image.dims, 1, image.bits, nullptr));
    EXPECT_FALSE(ImgTgaDecode(file.data(), u32(file.size()) - 1, image.format, image.dims, 1, image.bits, nullptr));
    TestImage wide(GR_FORMAT_ARGB_8888, {4, 2});
    // The header still says 2 x 2, so a 4 x 2 target is refused although its buffer is large
    // enough.
    EXPECT_FALSE(ImgTgaDecode(file.data(), u32(file.size()), wide.format, wide.dims, 1, wide.bits, nullptr));
    // Two lines for three calls: the successful decode logs nothing.
    EXPECT_EQ(log.Lines(), std::vector<std::string>(2, "ImgTgaDecode(): corrupt data"));
}

// ---- Writer ----------------------------------------------------------------------------

TEST(ImgTga, WriterOfOneColourEmitsFullRepeatPacketsEndingAtRowEnds) {
    // A packet holds at most 128 pixels, so a row becomes 0xFF (0x80 + 127) and 0xC7 (0x80 + 71),
    // each followed by the two colour bytes. That is 6 bytes a row and 18 for the image.
    TestImage image(GR_FORMAT_ARGB_1555, {200, 3});  // each row 128 + 72
    for (u32 i = 0; i < 600; ++i)
        ImgCodecPut16(image.Level() + 2 * i, 0x8123);
    OutFile out;
    ASSERT_EQ(ImgTgaWrite(image.bits, nullptr, image.format, image.dims, 1, &out), 1u);
    Bytes file = ToBytes(out);
    ASSERT_EQ(file.size(), 18u + 18 + 26);
    EXPECT_EQ(file[2], 10);  // run-length true colour
    EXPECT_EQ(file[16], 16);
    EXPECT_EQ(file[17], 1);  // one attribute bit
    for (u32 row = 0; row < 3; ++row)
        EXPECT_EQ(Bytes(file.begin() + 18 + 6 * row, file.begin() + 24 + 6 * row),
                  (Bytes{0xFF, 0x23, 0x81, 0xC7, 0x23, 0x81})) << row;
    // The extension and developer offsets, both absent.
    EXPECT_EQ(Bytes(file.begin() + 36, file.begin() + 44), Bytes(8, 0));
    // The length is passed because the text ends in a zero byte that belongs to the signature and
    // would otherwise be dropped.
    EXPECT_EQ(std::string(file.begin() + 44, file.end()), std::string("TRUEVISION-XFILE.\0", 18));
}

TEST(ImgTga, WriterPacketsFromTheLastRowUp) {
    // Rows top to bottom: 1 2 3 4 | 5 6 6 6 | 5 5 5 5; in file order the repeat packet of
    // 5 stops at the row's end, and the 5 above starts a raw packet.
    TestImage image(GR_FORMAT_L_8, {4, 3});
    const u8 pixels[12] = {1, 2, 3, 4, 5, 6, 6, 6, 5, 5, 5, 5};
    memcpy(image.Level(), pixels, 12);
    OutFile out;
    ASSERT_EQ(ImgTgaWrite(image.bits, nullptr, image.format, image.dims, 1, &out), 1u);
    Bytes file = ToBytes(out);
    ASSERT_EQ(file[2], 11);
    // The packets take 2 + 2 + 2 + 5 = 11 bytes against 12 raw, so the run-length form is kept by
    // a margin of one. Had the run crossed the row end, it would have begun with five 5s.
    EXPECT_EQ(Bytes(file.begin() + 18, file.end() - 26), (Bytes{0x83, 5, 0x00, 5, 0x82, 6, 0x03, 1, 2, 3, 4}));

    // Noise does not shrink: stored raw, bottom row first.
    const u8 noise[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // With no repeats each row would cost 1 + 4 bytes, 15 in all, more than the 12 raw ones.
    memcpy(image.Level(), noise, 12);
    OutFile raw;
    ASSERT_EQ(ImgTgaWrite(image.bits, nullptr, image.format, image.dims, 1, &raw), 1u);
    Bytes rawFile = ToBytes(raw);
    EXPECT_EQ(rawFile[2], 3);
    EXPECT_EQ(Bytes(rawFile.begin() + 18, rawFile.end() - 26), (Bytes{9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4}));
}

TEST(ImgTga, WriterHeadersAndRefusals) {
    TestImage grey(GR_FORMAT_A_8, {4, 2});
    memset(grey.Level(), 0x40, 8);
    OutFile out;
    ASSERT_EQ(ImgTgaWrite(grey.bits, nullptr, grey.format, grey.dims, 1, &out), 1u);
    EXPECT_EQ(out[2], 3 | 8);
    // Alpha and luminance share the grey type, and these eight attribute bits are what lets the
    // identifier tell A_8 from L_8.
    EXPECT_EQ(out[17], 8);
    EXPECT_EQ(Identify(ToBytes(out)).format, GR_FORMAT_A_8);

    TestImage mapped(GR_FORMAT_P_8, {4, 2});
    memset(mapped.Level(), 3, 8);
    for (unsigned i = 0; i < 256; ++i)
        mapped.palette[i] = 0xFF000000 | i * 0x010101;
    for (bool translucent : {false, true}) {
        // One entry that is not opaque is enough to make the writer store all 256 with alpha, 4
        // bytes each. With an opaque palette it stores 3.
        mapped.palette[7] = translucent ? 0x80070707 : 0xFF070707;
        OutFile file;
        ASSERT_EQ(ImgTgaWrite(mapped.bits, mapped.palette, mapped.format, mapped.dims, 1, &file), 1u);
        u32 entryBytes = translucent ? 4 : 3;
        EXPECT_EQ(file[1], 1);
        EXPECT_EQ(file[7], entryBytes * 8);
        EXPECT_EQ(file[17], 8);
        // Header, map, two packets of 2 bytes and the footer: 18 + 768 + 4 + 26 = 816 with 3-byte
        // entries.
        EXPECT_EQ(file.Count(), 18 + 256 * entryBytes + 4 + 26) << "one repeat packet of four a row";
        EXPECT_EQ(file[18 + 7 * entryBytes], 7);
        // The last byte of entry 7 is its alpha when entries have four bytes, and its red when
        // they have three.
        EXPECT_EQ(file[18 + 8 * entryBytes - 1], translucent ? 0x80 : 7);
    }

    // The writer takes a single level and has no form for 565, so it returns 0 for both images.
    TestImage two(GR_FORMAT_ARGB_8888, {2, 2}, 2);
    TestImage rgb565(GR_FORMAT_RGB_565, {2, 2});
    OutFile refused;
    EXPECT_EQ(ImgTgaWrite(two.bits, nullptr, two.format, two.dims, 2, &refused), 0u);
    EXPECT_EQ(ImgTgaWrite(rgb565.bits, nullptr, rgb565.format, rgb565.dims, 1, &refused), 0u);
}

// Every writable format, smooth (run-length) and noisy (raw), read back unchanged.
TEST(ImgTga, RoundTrips) {
    const int formats[] = {GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_1555, GR_FORMAT_RGB_888, GR_FORMAT_RGB_555,
                           GR_FORMAT_L_8,       GR_FORMAT_A_8,       GR_FORMAT_P_8};
    for (int format : formats) {
        for (bool noisy : {false, true}) {
            TestImage image(format, {37, 5});
            u32 bytes = 37 * 5 * ImgFmtGetBitCount(format) / 8;
            u32 seed = 12345;
            for (u32 i = 0; i < bytes; ++i) {
                // A fixed seed repeats the same noise on every run. The bytes are taken from bit
                // 16 up because the low bits of such a generator repeat after a short period.
                seed = seed * 1103515245 + 12345;
                // Runs of 40 equal bytes give at least several equal pixels in a row at every
                // pixel size used here, up to 4 bytes.
                image.Level()[i] = noisy ? u8(seed >> 16) : u8(i / 40);
            }
            // Only the mapped format has a palette. Its entries are scattered but opaque, so they
            // survive being stored as 3 bytes.
            for (unsigned i = 0; image.palette && i < 256; ++i)
                image.palette[i] = 0xFF000000 | (i * 2654435761u >> 8);
            OutFile out;
            ASSERT_EQ(ImgTgaWrite(image.bits, image.palette, format, image.dims, 1, &out), 1u);
            Bytes file = ToBytes(out);
            // Bit 8 of the type marks run-length data, so this proves that the two fillings do
            // exercise both forms.
            EXPECT_EQ((file[2] & 8) != 0, !noisy) << format;
            Decoded back(file);
            ASSERT_TRUE(back.ok);
            // The format is recovered from the header alone. 1555 and 555 have the same depth, as
            // do L_8 and A_8, so a wrong descriptor would show here even where the pixel bytes
            // agree.
            EXPECT_EQ(back.format, format);
            EXPECT_EQ(0, memcmp(back.Level(), image.Level(), bytes)) << format << " noisy " << noisy;
            if (image.palette) {
                EXPECT_EQ(0, memcmp(back.palette, image.palette, 1024));
            }
        }
    }
}

TEST(ImgTga, PilReadsWhatTheWriterMakes) {
    const u32 w = 5, h = 3;
    std::vector<u32> argb(w * h);
    // Seven equal translucent pixels fill the first row of five and two of the second, so the run
    // is split at a row end. The other eight all differ and need raw packets.
    for (u32 i = 0; i < w * h; ++i)
        argb[i] = i < 7 ? 0x80FF2010 : 0xFF000000 | i * 0x0F0D0B;
    TestImage image(GR_FORMAT_ARGB_8888, {w, h});
    memcpy(image.Level(), argb.data(), argb.size() * 4);
    OutFile out;
    ASSERT_EQ(ImgTgaWrite(image.bits, nullptr, image.format, image.dims, 1, &out), 1u);
    ExpectPilPixels(ToBytes(out), w, h, argb);

    TestImage mapped(GR_FORMAT_P_8, {w, h});
    // From i = 85 the product passes 24 bits, but the OR with 0xFF000000 keeps the alpha at 255.
    for (unsigned i = 0; i < 256; ++i)
        mapped.palette[i] = 0xFF000000 | (i * 0x030507);
    std::vector<u32> expect(w * h);
    for (u32 i = 0; i < w * h; ++i) {
        // Indices 0, 9, 18 and 27 come in groups of four across rows of five, so the groups do not
        // line up with the rows.
        mapped.Level()[i] = u8(i / 4 * 9);
        expect[i] = mapped.palette[mapped.Level()[i]];
    }
    OutFile mappedOut;
    ASSERT_EQ(ImgTgaWrite(mapped.bits, mapped.palette, mapped.format, mapped.dims, 1, &mappedOut), 1u);
    ExpectPilPixels(ToBytes(mappedOut), w, h, expect);
}

}  // namespace
