// The PCX codec and its DCX container: the identifiers' checks, run-length decoding of
// one and three planes, the writer's runs, header and footer, the page chain of DCX
// (its length cut to the image's mip chain), round trips, and python3-pil reading what
// the PCX writer makes.
#include <gtest/gtest.h>

#include <vector>

#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgPcx.h"
#include "Engine/Gr/Img/tests/ImgCodecTestLoad.h"

namespace {

// A PCX file built field by field.
struct Pcx {
    // The defaults describe a 2 x 2 grey page: the maxima are inclusive, so 0 to 1 is two pixels.
    // A test changes just the fields it is about.
    u32 manufacturer = 10, version = 5, encoding = 1, bits = 8, reserved = 0, planes = 1, kind = 2;
    u32 xMin = 0, yMin = 0, xMax = 1, yMax = 1;
    // Added to the width for the bytes-per-line field, so a test can state padded or too short
    // lines while the window stays as it is.
    i32 lineBytesDelta = 0;
    Bytes data;
    bool footer = false;
    // Reaches the file just when footer is set.
    u32 signature = 12;

    // Nothing is checked or encoded here. The data goes in verbatim, so the caller supplies
    // finished run-length codes, and a wrong field reaches the codec as it was set.
    Bytes Build() const {
        Bytes b;
        Put8(b, manufacturer);
        Put8(b, version);
        Put8(b, encoding);
        Put8(b, bits);
        Put16(b, xMin);
        Put16(b, yMin);
        Put16(b, xMax);
        Put16(b, yMax);
        // The window ends at byte 12. Zeros up to byte 64 put reserved at 64, planes at 65, the
        // bytes per line at 66 and kind at 68.
        b.resize(64, 0);
        Put8(b, reserved);
        Put8(b, planes);
        // With the default window this is 1 - 0 + 1 = 2 bytes per line; a delta of 1 states 3 and
        // a delta of -1 states 1.
        Put16(b, u32(i32(xMax - xMin + 1) + lineBytesDelta));
        Put16(b, kind);
        b.resize(128, 0);
        b.insert(b.end(), data.begin(), data.end());
        // The footer takes 1 + 256 * 3 = 769 bytes and ends the file.
        if (footer) {
            Put8(b, signature);
            for (u32 i = 0; i < 256; ++i) {
                // Red, green and blue differ in every entry (entry 0 is 0, 255, 0x55), so a reader
                // that mixes up channels or entries fails the palette comparison in
                // RunLengthDecoding.
                Put8(b, i);
                Put8(b, 255 - i);
                Put8(b, i ^ 0x55);
            }
        }
        return b;
    }
};

Identified IdentifyPcx(const Bytes& file) { return IdentifyWith(ImgPcxIdentify, file); }

// Identifies the file first and hands the result to the decoder, so a file the identifier refuses
// shows up as a failed decode too.
struct DecodedPcx : DecodedWith {
    explicit DecodedPcx(const Bytes& file) : DecodedWith(ImgPcxDecode, file, IdentifyPcx(file)) {}
};

TEST(ImgPcx, IdentifyAcceptsAndRefuses) {
    Pcx grey;  // version 5, kind 2: L 8 with no footer
    // Values below 0xC0 stand for themselves, so these are four literal pixels.
    grey.data = Bytes(4, 1);
    Bytes cut = grey.Build();
    // One byte less than the 128-byte header.
    cut.resize(127);
    Pcx indexed = grey;
    indexed.kind = 1;
    indexed.footer = true;
    Pcx rgb = grey;
    rgb.planes = 3;
    rgb.kind = 1;
    // The least data for this image by the one-byte-per-row measure: 3 planes of 2 rows make 6.
    rgb.data = Bytes(6, 1);
    Pcx origin = grey;  // 3 x 2 from (5, 7)
    // Both ends count: 5 to 7 is 3 pixels wide, and 7 to 8 is 2 rows.
    origin.xMin = 5;
    origin.xMax = 7;
    origin.yMin = 7;
    origin.yMax = 8;
    // The copies are taken here, after grey and indexed are complete. Each then gets one thing
    // wrong, or one oddity that must be accepted, so a failing case points at a single check.
    Pcx version3 = grey, evenLine = grey, shortLine = grey, reserved = grey, twoPlanes = grey, noSignature = indexed;
    Pcx shortData = grey, encoding0 = grey, bits4 = grey, kind3 = grey, inverted = grey;
    version3.version = 3;
    evenLine.xMax = 2;  // width 3 ...
    evenLine.lineBytesDelta = 1;  // ... with 4 bytes per line, as PCX pads lines
    // A run of 4 fills a whole padded line: three pixels and the pad byte.
    evenLine.data = {0xC4, 9, 0xC4, 8};
    // States 1 byte per line for 2 pixels.
    shortLine.lineBytesDelta = -1;
    reserved.reserved = 1;
    twoPlanes.planes = 2;
    noSignature.signature = 13;
    shortData.data.resize(1);  // fewer bytes than one per row
    encoding0.encoding = 0;
    bits4.bits = 4;
    kind3.kind = 3;
    // The minimum 2 is past the maximum 1, which makes the width come out as 0.
    inverted.xMin = 2;

    // A format of GR_FORMATS means the file must be refused; dims are then not looked at.
    struct Case {
        const char* name;
        Bytes file;
        int format;
        Coord2u dims;
    } cases[] = {
        {"grey", grey.Build(), GR_FORMAT_L_8, {2, 2}},
        {"indexed with footer", indexed.Build(), GR_FORMAT_P_8, {2, 2}},
        {"three planes", rgb.Build(), GR_FORMAT_RGB_888, {2, 2}},
        {"window away from the origin", origin.Build(), GR_FORMAT_L_8, {3, 2}},
        {"version 3", version3.Build(), GR_FORMATS, {}},
        {"even bytes per line, odd width", evenLine.Build(), GR_FORMAT_L_8, {3, 2}},
        {"fewer bytes per line than the width", shortLine.Build(), GR_FORMATS, {}},
        {"reserved byte set", reserved.Build(), GR_FORMATS, {}},
        {"two planes", twoPlanes.Build(), GR_FORMATS, {}},
        {"footer signature 13", noSignature.Build(), GR_FORMATS, {}},
        {"data short of one byte per row", shortData.Build(), GR_FORMATS, {}},
        {"not run-length encoded", encoding0.Build(), GR_FORMATS, {}},
        {"4 bits per pixel", bits4.Build(), GR_FORMATS, {}},
        {"palette kind 3", kind3.Build(), GR_FORMATS, {}},
        {"x minimum past the maximum", inverted.Build(), GR_FORMATS, {}},
        {"127 bytes", cut, GR_FORMATS, {}},
    };
    // Collects error lines from here on. The refusals in the loop must leave it empty, because a
    // file that is simply not this kind is no error to report.
    ErrorLog log;
    for (const Case& c : cases) {
        Identified id = IdentifyPcx(c.file);
        EXPECT_EQ(id.ok != 0, c.format != GR_FORMATS) << c.name;
        if (id.ok) {
            EXPECT_EQ(id.format, c.format) << c.name;
            EXPECT_EQ(id.dims.x, c.dims.x) << c.name;
            EXPECT_EQ(id.dims.y, c.dims.y) << c.name;
            EXPECT_EQ(id.levels, 1u) << c.name;
        }
    }
    EXPECT_TRUE(log.Lines().empty());

    Pcx huge = grey;  // told too large, not taken for a short file
    // 65534 gives a width of 65535, the largest that still fits the 16-bit bytes-per-line field,
    // so the size is what the identifier has to object to.
    huge.xMax = huge.yMax = 65534;
    EXPECT_EQ(IdentifyPcx(huge.Build()).ok, 0u);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "ImgPcx: image of 65535 x 65535 is too large");
}

TEST(ImgPcx, RunLengthDecoding) {
    // 5 x 3 grey. Row 0: a run of 3 and two literals; row 1: a count-0 code skipped, then
    // a run of 9 cut at the line's end; row 2: one literal 0xC5 (escaped) and the data
    // ends, so the rest reads 0.
    Pcx grey;
    grey.xMax = 4;
    grey.yMax = 2;
    // The 0xC0 takes no value byte. Were 0xC9 swallowed as its value, row 1 would start with a
    // single 4 instead of a run of it. The 0xC1 is a run of one, the way to store a value of 0xC0
    // or more.
    grey.data = {0xC3, 7, 8, 9, 0xC0, 0xC9, 4, 0xC1, 0xC5};
    DecodedPcx g(grey.Build());
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.LevelBytes(), (Bytes{7, 7, 7, 8, 9, 4, 4, 4, 4, 4, 0xC5, 0, 0, 0, 0}));

    // 2 x 1 RGB: planes red, green, blue into bytes 2, 1, 0; the palette footer is read.
    Pcx rgb;
    rgb.planes = 3;
    rgb.kind = 1;
    rgb.yMax = 0;
    // Red is 1, 2; green is a run of two 3s; blue is 4, 5. Pixel 0 therefore reads back as the
    // bytes 4, 3, 1.
    rgb.data = {1, 2, 0xC2, 3, 4, 5};
    DecodedPcx c(rgb.Build());
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.LevelBytes(), (Bytes{4, 3, 1, 5, 3, 2}));

    Pcx indexed;
    indexed.kind = 1;
    indexed.footer = true;
    // Row 0 takes two of the four 9s and the rest is dropped; row 1 then has its own run of two.
    indexed.data = {0xC4, 9, 0xC2, 9};  // the first run is cut at the line's end
    DecodedPcx p(indexed.Build());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.LevelBytes(), Bytes(4, 9));
    // The file's three bytes per entry become ARGB with alpha 0xFF, as the format has no alpha of
    // its own.
    for (u32 i = 0; i < 256; ++i)
        ASSERT_EQ(p.palette[i], 0xFF000000 | i << 16 | (255 - i) << 8 | (i ^ 0x55)) << i;
}

// An image whose level bytes are set, written by one writer.
Bytes Write(u32 (*write)(const void* const*, const u32*, int, const Coord2u&, u32, ImgFileData*),
            const TestImage& image, u32 levels = 1) {
    OutFile file;
    // EXPECT rather than ASSERT, since a fatal assertion can only stand in a function returning
    // void. After a failed write the test goes on with whatever the file holds.
    EXPECT_EQ(write(image.bits, image.palette, image.format, image.dims, levels, &file), 1u);
    return ToBytes(file);
}

TEST(ImgPcx, WriterRunsHeaderAndFooter) {
    // One row of 64 equal bytes, a single 0xC0, a single 5 and a pair of 0xFF.
    TestImage p8(GR_FORMAT_P_8, {68, 1});
    // 64 is one more than the longest run a code can hold: 0xC0 leaves six bits for the count, so
    // 63 is the limit.
    memset(p8.Level(), 0x21, 64);
    memcpy(p8.Level() + 64, "\xC0\x05\xFF\xFF", 4);
    // The alpha is not 0xFF on purpose: it must be lost on the way through the file.
    for (u32 i = 0; i < 256; ++i)
        p8.palette[i] = 0x80000000 | i * 0x030507;
    Bytes b = Write(ImgPcxWrite, p8);
    ASSERT_EQ(b.size(), 128u + 8 + 769);
    // The 64 equal bytes become a run of 63 and a literal 0x21. The single 0xC0 needs the two-byte
    // form since it would read as a code, 5 stands alone, and the pair is a run of 2: 2 + 1 + 2 +
    // 1 + 2 = 8 bytes.
    EXPECT_EQ(Bytes(b.begin() + 128, b.begin() + 136), (Bytes{0xFF, 0x21, 0x21, 0xC1, 0xC0, 5, 0xC2, 0xFF}));
    EXPECT_EQ(b[0], 10);
    EXPECT_EQ(b[1], 5);
    // The inclusive x maximum, one less than the width of 68.
    EXPECT_EQ(ImgCodecGet16(&b[8]), 67u);
    EXPECT_EQ(ImgCodecGet16(&b[12]), 72u);
    EXPECT_EQ(b[65], 1);
    EXPECT_EQ(ImgCodecGet16(&b[66]), 68u);
    EXPECT_EQ(ImgCodecGet16(&b[68]), 1u);
    // The footer's signature directly follows the 8 data bytes.
    EXPECT_EQ(b[128 + 8], 12);
    for (u32 i = 0; i < 16; ++i)  // header bytes 16-63: entries 240-255, alpha dropped
        for (u32 k = 0; k < 3; ++k)
            ASSERT_EQ(b[16 + 3 * i + k], u8(p8.palette[240 + i] >> (16 - 8 * k))) << i;
    DecodedPcx back(b);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.LevelBytes(), Bytes(p8.Level(), p8.Level() + 68));
    // 7 * 0x030507 is 0x152331, so the entry comes back as 0xFF152331 although it was written with
    // another alpha.
    EXPECT_EQ(back.palette[7], 0xFF000000 | (7 * 0x030507));

    TestImage l8(GR_FORMAT_L_8, {3, 2});
    memcpy(l8.Level(), "\x01\x02\x03\xFE\xFE\xFE", 6);
    Bytes grey = Write(ImgPcxWrite, l8);
    // Kind 2 is what tells grey from indexed. The grey file carries a palette footer as well, so
    // the footer's presence cannot decide it.
    EXPECT_EQ(ImgCodecGet16(&grey[68]), 2u);
    ASSERT_EQ(grey.size(), 128u + 5 + 769);  // 1, 2, 3, then a run of 0xFE
    // The last 768 bytes are a grey ramp, entry i being i, i, i, so a reader that takes the file
    // for an indexed one still shows the right greys.
    for (u32 i = 0; i < 256; ++i)
        ASSERT_TRUE(grey[grey.size() - 768 + 3 * i] == i && grey[grey.size() - 767 + 3 * i] == i &&
                    grey[grey.size() - 766 + 3 * i] == i) << i;
    // Byte 16 is the red of entry 240, the first entry the header repeats.
    EXPECT_EQ(grey[16], 240);
    DecodedPcx lback(grey);
    ASSERT_TRUE(lback.ok);
    EXPECT_EQ(lback.format, GR_FORMAT_L_8);
    EXPECT_EQ(lback.LevelBytes(), Bytes(l8.Level(), l8.Level() + 6));

    TestImage rgb(GR_FORMAT_RGB_888, {2, 2});
    // The bytes differ from one another, so a plane or pixel put in the wrong place is noticed.
    for (u32 i = 0; i < 12; ++i)
        rgb.Level()[i] = u8(i * 40);
    Bytes c = Write(ImgPcxWrite, rgb);
    EXPECT_EQ(c[65], 3);
    // With three planes there is no palette, and its place in the header starts with 0.
    EXPECT_EQ(c[16], 0);
    DecodedPcx cback(c);
    ASSERT_TRUE(cback.ok);
    EXPECT_EQ(cback.LevelBytes(), Bytes(rgb.Level(), rgb.Level() + 12));

    // Three refusals follow: a format with alpha, more than one level, and a width of 65536. The
    // last has a maximum of 65535 that fits 16 bits, but its bytes per line do not. Its dims also
    // go beyond the 2 x 2 pixels behind bits, so it must be refused before pixels are read.
    TestImage argb(GR_FORMAT_ARGB_8888, {1, 1});
    OutFile refused;
    EXPECT_EQ(ImgPcxWrite(argb.bits, nullptr, argb.format, argb.dims, 1, &refused), 0u);
    EXPECT_EQ(ImgPcxWrite(rgb.bits, nullptr, rgb.format, rgb.dims, 2, &refused), 0u);
    EXPECT_EQ(ImgPcxWrite(rgb.bits, nullptr, rgb.format, {65536, 1}, 1, &refused), 0u);
}

TEST(ImgPcx, PilReadsWhatTheWriterMakes) {
    // An odd width, so line padding on either side would show.
    const Coord2u dims = {7, 3};
    for (int format : {GR_FORMAT_L_8, GR_FORMAT_P_8, GR_FORMAT_RGB_888}) {
        TestImage image(format, dims);
        u32 bytes = ImgFmtGetBitCount(format) / 8;
        // With one byte per pixel the first row starts with a run of five 0xC7, a value that looks
        // like a code itself. The scattered bytes after it bring literals on both sides of 0xC0.
        for (u32 i = 0; i < dims.x * dims.y * bytes; ++i)
            image.Level()[i] = u8(i < 5 ? 0xC7 : i * 53 + 3);
        // Entries are scattered over the 24 colour bits but kept opaque, because the file cannot
        // hold their alpha.
        if (image.palette)
            for (unsigned i = 0; i < 256; ++i)
                image.palette[i] = 0xFF000000 | (i * 0x9E3779B9u & 0xFFFFFF);
        SCOPED_TRACE(format);
        ExpectPilPixels(Write(ImgPcxWrite, image), dims.x, dims.y, ArgbPixels(image));
    }
}

TEST(ImgPcx, ReadsWhatPilWrites) {
    const u32 width = 77, height = 9;  // odd: PIL pads each line to an even length
    Bytes indices(width * height);
    // Four of five pixels are 0xC0 or more (up to 0xC0 + 692 / 50 = 0xCD) and mostly stand in
    // short runs; every fifth is scattered and breaks them. This exercises both escaped values and
    // runs.
    for (u32 i = 0; i < indices.size(); ++i)
        indices[i] = u8(i % 5 == 0 ? (i * 2654435761u) >> 24 : 0xC0 + i / 50);
    Bytes file = PilWritePaletted(indices, width, height, "PCX", "");
    ASSERT_FALSE(file.empty());
    DecodedPcx d(file);
    ASSERT_TRUE(d.ok);
    // Compares colours, not indices, so the test holds even where the file numbers its palette
    // differently from the input.
    for (u32 i = 0; i < indices.size(); ++i)
        ASSERT_EQ(d.palette[d.Level()[i]], PilTestPaletteEntry(indices[i])) << i;
}

// ---- DCX ---------------------------------------------------------------------------------

// A grey page of the given dims whose pixels are all value.
Bytes GreyPage(u32 width, u32 height, u8 value) {
    // Kind 2 without a footer, so a page is 128 + 2 * width * height bytes. Both dims must be at
    // least 1, as the maxima are one less.
    Pcx page;
    page.xMax = width - 1;
    page.yMax = height - 1;
    // Each pixel is a run of one, so any value, even 0xC0 and above, decodes to itself.
    for (u32 i = 0; i < width * height; ++i)
        page.data.insert(page.data.end(), {0xC1, value});
    return page.Build();
}

// A DCX file of the pages with its zero-ended offset table.
Bytes Dcx(const std::vector<Bytes>& pages, bool terminator = true) {
    Bytes b;
    Put32(b, DCX_MAGIC);
    // The first page starts right after the magic and the table. Two pages with the terminator
    // give 4 + 4 * 3 = 16; without it, 12.
    u32 offset = u32(4 + 4 * (pages.size() + terminator));
    for (const Bytes& page : pages) {
        Put32(b, offset);
        offset += u32(page.size());
    }
    // Without the terminator the first page's bytes stand where the next table entry would be
    // read.
    if (terminator)
        Put32(b, 0);
    for (const Bytes& page : pages)
        b.insert(b.end(), page.begin(), page.end());
    return b;
}

Identified IdentifyDcx(const Bytes& file) { return IdentifyWith(ImgDcxIdentify, file); }

TEST(ImgDcx, IdentifyChecksThePageChain) {
    // The dims halve, rounding down but not below 1: 3 x 5, then 1 x 2, then 1 x 1.
    Bytes chain = Dcx({GreyPage(3, 5, 1), GreyPage(1, 2, 2), GreyPage(1, 1, 3)});
    Bytes overlapping = chain;
    // Three offsets and the terminator end the table at byte 20, so 12 points into it.
    Set32(overlapping, 4, 12);  // page 0 inside the offset table
    Bytes unordered = Dcx({GreyPage(2, 2, 1), GreyPage(1, 1, 2)});
    // Both offsets are now equal, which leaves page 0 without any bytes.
    Set32(unordered, 8, Get32(unordered, 4));
    Bytes pastEnd = Dcx({GreyPage(2, 2, 1), GreyPage(1, 1, 2)});
    Set32(pastEnd, 8, u32(pastEnd.size()));  // the last page starts at the end
    Bytes noTerminator = Dcx({GreyPage(2, 2, 1)}, false);
    // Just the magic and one offset remain, so looking for the next entry reaches the end of the
    // data.
    noTerminator.resize(8);  // the table runs off the data
    // 1 x 1 is the size that has to follow 2 x 2, so the page differs from a fitting one by its
    // three planes, not its dims.
    Bytes rgbSecond = Dcx({GreyPage(2, 2, 1), [] {
                               Pcx rgb;
                               rgb.planes = 3;
                               rgb.xMax = rgb.yMax = 0;
                               rgb.data = {1, 2, 3};
                               return rgb.Build();
                           }()});
    struct Case {
        const char* name;
        Bytes file;
        u32 levels;  // 0: refused
    } cases[] = {
        {"3 x 5, 1 x 2, 1 x 1", chain, 3},
        {"further 1 x 1 pages past the chain", Dcx({GreyPage(2, 1, 1), GreyPage(1, 1, 2), GreyPage(1, 1, 3)}), 3},
        {"second page of the first's dims", Dcx({GreyPage(4, 4, 1), GreyPage(4, 4, 2)}), 0},
        {"3 x 5 then 1 x 1", Dcx({GreyPage(3, 5, 1), GreyPage(1, 1, 2)}), 0},
        {"page inside the table", overlapping, 0},
        {"offsets not increasing", unordered, 0},
        {"page starting at the end", pastEnd, 0},
        {"table runs off the data", noTerminator, 0},
        {"second page of another format", rgbSecond, 0},
        {"no pages", Dcx({}), 0},
        {"another magic", Bytes(16, 0), 0},
    };
    ErrorLog log;
    for (const Case& c : cases) {
        Identified id = IdentifyDcx(c.file);
        EXPECT_EQ(id.ok != 0, c.levels != 0) << c.name;
        if (id.ok) {
            EXPECT_EQ(id.levels, c.levels) << c.name;
            EXPECT_EQ(id.format, GR_FORMAT_L_8) << c.name;
        }
    }
    EXPECT_TRUE(log.Lines().empty());

    // The page values 1, 2 and 3 tell the levels apart, and 15, 2 and 1 are their pixel counts.
    DecodedWith d(ImgDcxDecode, chain, IdentifyDcx(chain));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.LevelBytes(0), Bytes(15, 1));
    EXPECT_EQ(d.LevelBytes(1), Bytes(2, 2));
    EXPECT_EQ(d.LevelBytes(2), Bytes(1, 3));
}

TEST(ImgDcx, WriterPagesAndTable) {
    TestImage p8(GR_FORMAT_P_8, {4, 2}, 0);
    // 4 x 2, 2 x 1 and 1 x 1, each filled with its level number plus one.
    for (u32 level = 0; level < 3; ++level)
        memset(p8.Level(level), int(level + 1), ImgFmtCalcLevelSize(p8.format, p8.dims, level));
    for (u32 i = 0; i < 256; ++i)
        p8.palette[i] = 0xFF000000 | i;
    Bytes b = Write(ImgDcxWrite, p8, 3);
    EXPECT_EQ(Get32(b, 0), DCX_MAGIC);
    // The magic, three offsets and the terminator: 4 + 4 * 4 = 20. The terminator itself is at 16.
    EXPECT_EQ(Get32(b, 4), 20u);
    EXPECT_EQ(Get32(b, 16), 0u);
    Identified id = IdentifyDcx(b);
    ASSERT_TRUE(id.ok);
    EXPECT_EQ(id.levels, 3u);
    DecodedWith d(ImgDcxDecode, b, id);
    ASSERT_TRUE(d.ok);
    for (u32 level = 0; level < 3; ++level)
        EXPECT_EQ(d.LevelBytes(level), LevelBytes(p8, level)) << level;
    EXPECT_EQ(d.palette[9], 0xFF000009);

    // 1024 pages of a 2 x 2 image (1 x 1 from the second on): a full table with no
    // terminator. It reads back as 1024 levels, of which a block holds the chain's two.
    TestImage two(GR_FORMAT_L_8, {2, 2});
    std::memcpy(two.Level(), "\x10\x20\x30\x40", 4);
    TestImage one(GR_FORMAT_L_8, {1, 1});
    one.Level()[0] = 0xC8;
    // Every page after the first shares one pixel, so 1024 levels need no 1024 buffers.
    std::vector<const void*> levels(DCX_MAX_PAGES, one.Level());
    levels[0] = two.Level();
    OutFile file;
    ASSERT_EQ(ImgDcxWrite(levels.data(), nullptr, two.format, two.dims, DCX_MAX_PAGES, &file), 1u);
    Bytes full = ToBytes(file);
    // A full table has no room for a terminator, so the first page follows the last offset at 4 +
    // 4 * 1024 = 4100.
    u32 page = 4 + 4 * DCX_MAX_PAGES;
    EXPECT_EQ(Get32(full, 4), page);
    // The first byte of a PCX header, which shows that the offset really leads to a page.
    EXPECT_EQ(full[page], 10);
    Identified fullId = IdentifyDcx(full);
    ASSERT_TRUE(fullId.ok);
    EXPECT_EQ(fullId.levels, DCX_MAX_PAGES);
    DecodedWith fullBack(ImgDcxDecode, full, fullId);
    ASSERT_TRUE(fullBack.ok);
    EXPECT_EQ(fullBack.LevelBytes(0), (Bytes{0x10, 0x20, 0x30, 0x40}));
    EXPECT_EQ(fullBack.LevelBytes(1), Bytes{0xC8});

    // No pages, one page too many, and a format PCX cannot hold. The array has DCX_MAX_PAGES
    // pointers, so the second call must be refused before the levels are walked.
    OutFile refused;
    EXPECT_EQ(ImgDcxWrite(levels.data(), nullptr, one.format, one.dims, 0, &refused), 0u);
    EXPECT_EQ(ImgDcxWrite(levels.data(), nullptr, one.format, one.dims, DCX_MAX_PAGES + 1, &refused), 0u);
    EXPECT_EQ(ImgDcxWrite(levels.data(), nullptr, GR_FORMAT_A_8, one.dims, 1, &refused), 0u);
}

// A block holds the levels of its chain only: pages past it repeat its last level, 1 x 1,
// and read no level pointer beyond the chain (a 1 x 1 block's are null).
TEST(ImgDcx, PagesPastTheBlocksChainRepeatItsLastLevel) {
    // The chains are 1, 3 and 2 levels long, so every case asks for two more pages than its block
    // has levels.
    struct Case {
        Coord2u dims;
        u32 pages;
    } cases[] = {{{1, 1}, 3}, {{4, 2}, 5}, {{3, 1}, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dims.x << " x " << c.dims.y << ", " << c.pages << " pages");
        TestImage block(GR_FORMAT_L_8, c.dims, 0);
        u32 chain = ImgCalcLevelCount(c.dims);
        for (u32 level = 0; level < chain; ++level)
            memset(block.Level(level), int(0x40 + level), ImgFmtCalcLevelSize(block.format, block.dims, level));
        Bytes file = Write(ImgDcxWrite, block, c.pages);
        Identified id = IdentifyDcx(file);
        ASSERT_TRUE(id.ok);
        EXPECT_EQ(id.levels, c.pages);
        // The pages are cut out and decoded one by one as PCX files, because a decoded DCX block
        // keeps no levels past its chain to look at.
        for (u32 page = 0; page < c.pages; ++page) {
            u32 start = Get32(file, 4 + 4 * page);
            // A page ends where the next begins. After the last page the table holds the 0
            // terminator, so the file's size is used.
            u32 end = page + 1 < c.pages ? Get32(file, 8 + 4 * page) : u32(file.size());
            Bytes bytes(file.begin() + start, file.begin() + end);
            DecodedPcx decoded(bytes);
            ASSERT_TRUE(decoded.ok) << "page " << page;
            // For 4 x 2 with 5 pages, pages 0 to 2 are their own levels, and pages 3 and 4 both
            // expect level 2.
            u32 level = page < chain ? page : chain - 1;
            EXPECT_EQ(decoded.LevelBytes(), LevelBytes(block, level)) << "page " << page;
        }
    }
}

}  // namespace
