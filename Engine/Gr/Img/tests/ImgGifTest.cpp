// The GIF codec: the identifier's walk over the blocks, the palette from the global and
// local tables, LZW decoding of hand-packed codes (corrupt ones among them), the writer's
// exact bytes for the smallest image, round trips that widen the codes and refill the
// table, and python3-pil as an independent reader and writer.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Engine/Gr/Img/ImgGif.h"
#include "Engine/Gr/Img/tests/ImgCodecTestLoad.h"

namespace {

// Codes of the given widths packed least-significant bit first into sub-blocks of at
// most 255 bytes, after the minimum code size byte, ended by a zero length.
Bytes Lzw(u32 codeSize, const std::vector<std::pair<u32, u32>>& codes) {
    Bytes bits;
    u64 buffer = 0;
    u32 count = 0;
    for (auto [code, width] : codes) {
        buffer |= u64(code) << count;
        for (count += width; count >= 8; count -= 8, buffer >>= 8)
            bits.push_back(u8(buffer));
    }
    if (count)
        bits.push_back(u8(buffer));
    Bytes b = {u8(codeSize)};
    for (size_t at = 0; at < bits.size(); at += 255) {
        size_t n = std::min<size_t>(255, bits.size() - at);
        b.push_back(u8(n));
        b.insert(b.end(), bits.begin() + at, bits.begin() + at + n);
    }
    b.push_back(0);
    return b;
}

// Colour table entry i: red i, green 2i, blue 3i (bytes).
Bytes Table(u32 entries) {
    Bytes b;
    for (u32 i = 0; i < entries; ++i)
        b.insert(b.end(), {u8(i), u8(2 * i), u8(3 * i)});
    return b;
}

Bytes Header(u32 width, u32 height, u32 packed, const char* signature = "GIF89a") {
    Bytes b(signature, signature + 6);
    Put16(b, width);
    Put16(b, height);
    Put8(b, packed);
    Put16(b, 0);
    if (packed & 0x80) {
        Bytes t = Table(2u << (packed & 7));
        b.insert(b.end(), t.begin(), t.end());
    }
    return b;
}

Bytes Image(u32 width, u32 height, u32 packed, const Bytes& lzw) {
    Bytes b = {0x2C};
    Put32(b, 0);
    Put16(b, width);
    Put16(b, height);
    Put8(b, packed);
    if (packed & 0x80) {
        Bytes t = Table(2u << (packed & 7));
        for (u8& v : t)
            v = u8(~v);
        b.insert(b.end(), t.begin(), t.end());
    }
    b.insert(b.end(), lzw.begin(), lzw.end());
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

const Bytes TRAILER = {0x3B};
// A graphic-control extension (one 4-byte sub-block) making index 1 transparent.
const Bytes CONTROL = {0x21, 0xF9, 4, 1, 0, 0, 1, 0};
// An application extension of two sub-blocks (a looping extension).
const Bytes LOOPING = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};

// 2 x 2 with code size 2 (clear 4, end 5, first free 6): indices 0, 1, 1, 0 coded as
// clear, 0, 1, 1, 0, end; the decoder makes code 7 at the second 1 and reads 4 bits on.
Bytes Pixels2x2() { return Lzw(2, {{4, 3}, {0, 3}, {1, 3}, {1, 3}, {0, 4}, {5, 4}}); }

Identified IdentifyGif(const Bytes& file) { return IdentifyWith(ImgGifIdentify, file); }

struct DecodedGif : DecodedWith {
    explicit DecodedGif(const Bytes& file) : DecodedWith(ImgGifDecode, file, IdentifyGif(file)) {}
};

TEST(ImgGif, IdentifyWalksTheBlocks) {
    Bytes simple = Cat({Header(2, 2, 0x80), Image(2, 2, 0, Pixels2x2()), TRAILER});
    Bytes cutSubBlock = Cat({Header(2, 2, 0x80), Image(2, 2, 0, Pixels2x2())});
    cutSubBlock.erase(cutSubBlock.end() - 2, cutSubBlock.end());
    cutSubBlock.push_back(0x3B);  // a sub-block length reaching past the end
    Bytes shortTable = Header(2, 2, 0x87);
    struct Case {
        const char* name;
        Bytes file;
        Coord2u dims;  // {0, 0}: refused
    } cases[] = {
        {"one image", simple, {2, 2}},
        {"GIF87a", Cat({Header(2, 2, 0x80, "GIF87a"), Image(2, 2, 0, Pixels2x2()), TRAILER}), {2, 2}},
        {"graphic-control extension", Cat({Header(2, 2, 0x80), CONTROL, Image(2, 2, 0, Pixels2x2()), TRAILER}), {2, 2}},
        {"two images: the first's dims",
         Cat({Header(9, 9, 0x80), Image(2, 2, 0, Pixels2x2()), Image(3, 1, 0, Pixels2x2()), TRAILER}), {2, 2}},
        {"local table only", Cat({Header(2, 2, 0), Image(2, 2, 0x81, Pixels2x2()), TRAILER}), {2, 2}},
        {"GIF88a", Cat({Header(2, 2, 0x80, "GIF88a"), Image(2, 2, 0, Pixels2x2()), TRAILER}), {}},
        {"extension of two sub-blocks", Cat({Header(2, 2, 0x80), LOOPING, Image(2, 2, 0, Pixels2x2()), TRAILER}), {2, 2}},
        {"extension cut inside its sub-blocks", Cat({Header(2, 2, 0x80), Bytes(LOOPING.begin(), LOOPING.end() - 3)}), {}},
        {"a byte after the trailer", Cat({simple, Bytes{0}}), {}},
        {"no colour table", Cat({Header(2, 2, 0), Image(2, 2, 0, Pixels2x2()), TRAILER}), {}},
        {"a second image's local table is no palette",
         Cat({Header(2, 2, 0), Image(2, 2, 0, Pixels2x2()), Image(2, 2, 0x80, Pixels2x2()), TRAILER}), {}},
        {"no image", Cat({Header(2, 2, 0x80), TRAILER}), {}},
        {"code size 1", Cat({Header(2, 2, 0x80), Image(2, 2, 0, Lzw(1, {{2, 2}})), TRAILER}), {}},
        {"code size 10", Cat({Header(2, 2, 0x80), Image(2, 2, 0, Lzw(10, {{1024, 11}})), TRAILER}), {}},
        {"sub-block past the end", cutSubBlock, {}},
        {"no trailer", Cat({Header(2, 2, 0x80), Image(2, 2, 0, Pixels2x2())}), {}},
        {"unknown block", Cat({Header(2, 2, 0x80), Bytes{0x2A}, Image(2, 2, 0, Pixels2x2()), TRAILER}), {}},
        {"zero width", Cat({Header(2, 2, 0x80), Image(0, 2, 0, Pixels2x2()), TRAILER}), {}},
        {"global table past the end", Bytes(shortTable.begin(), shortTable.begin() + 13), {}},
    };
    ErrorLog log;
    for (const Case& c : cases) {
        Identified id = IdentifyGif(c.file);
        EXPECT_EQ(id.ok != 0, c.dims.x != 0) << c.name;
        if (id.ok) {
            EXPECT_EQ(id.format, GR_FORMAT_P_8) << c.name;
            EXPECT_EQ(id.dims.x, c.dims.x) << c.name;
            EXPECT_EQ(id.dims.y, c.dims.y) << c.name;
            EXPECT_EQ(id.levels, 1u) << c.name;
        }
    }
    EXPECT_TRUE(log.Lines().empty());
}

TEST(ImgGif, DecodesTheFirstImageWithItsPalette) {
    // Transparency ignored; 2 entries leave 2-255 opaque white.
    DecodedGif d(Cat({Header(9, 9, 0x80), CONTROL, Image(2, 2, 0, Pixels2x2()), Image(3, 1, 0, Pixels2x2()), TRAILER}));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.LevelBytes(), (Bytes{0, 1, 1, 0}));
    EXPECT_EQ(d.palette[0], 0xFF000000u);
    EXPECT_EQ(d.palette[1], 0xFF010203u);
    for (u32 i = 2; i < 256; ++i)
        ASSERT_EQ(d.palette[i], 0xFFFFFFFFu) << i;

    // A local table of 4 over a global one of 8; interlaced, so the rows stored as 0, 2,
    // 1, 3 are put back in place. 1 x 4, code size 2: clear, 3, 2, 1, 0, end.
    Bytes rows = Lzw(2, {{4, 3}, {3, 3}, {2, 3}, {1, 3}, {0, 4}, {5, 4}});
    DecodedGif local(Cat({Header(1, 4, 0x82), Image(1, 4, 0xC1, rows), TRAILER}));
    ASSERT_TRUE(local.ok);
    EXPECT_EQ(local.LevelBytes(), (Bytes{3, 1, 2, 0}));
    EXPECT_EQ(local.palette[3], 0xFFFCF9F6u);  // the local table's inverted bytes
    EXPECT_EQ(local.palette[4], 0xFF04080Cu);  // the global table's
    EXPECT_EQ(local.palette[8], 0xFFFFFFFFu);
}

TEST(ImgGif, LzwCodesWidenAndCorruptCodesAreRefused) {
    // Code size 2: clear 4, end 5, first free 6. 8 x 1 of 1, 1, 1, 1, 1, 1, 2, 2:
    // 1, 6 (= 1 1, the code being made), 7 (= 1 1 1; the decoder makes code 7 there and
    // its width grows to 4), then 2, 2 and end at 4 bits.
    Bytes wide = Cat({Header(8, 1, 0x81),
                      Image(8, 1, 0, Lzw(2, {{4, 3}, {1, 3}, {6, 3}, {7, 3}, {2, 4}, {2, 4}, {5, 4}})), TRAILER});
    DecodedGif d(wide);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.LevelBytes(), (Bytes{1, 1, 1, 1, 1, 1, 2, 2}));

    // A clear in the middle resets the width; codes after the image is full are unread.
    Bytes reset = Cat({Header(4, 1, 0x81),
                       Image(4, 1, 0, Lzw(2, {{4, 3}, {1, 3}, {6, 3}, {4, 3}, {3, 3}, {9, 3}})), TRAILER});
    DecodedGif r(reset);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.LevelBytes(), (Bytes{1, 1, 1, 3}));

    struct Case {
        const char* name;
        std::vector<std::pair<u32, u32>> codes;
    } cases[] = {
        {"a code above the next free code", {{4, 3}, {1, 3}, {7, 3}, {5, 3}}},
        {"a table code with no previous code", {{4, 3}, {6, 3}, {5, 3}}},
        {"a table code right after a clear", {{4, 3}, {1, 3}, {1, 3}, {4, 3}, {6, 3}}},
        {"the end code before the image is full", {{4, 3}, {1, 3}, {5, 3}}},
        {"data that stops early", {{4, 3}, {1, 3}, {1, 3}}},  // padding bits read as 0, 0
        {"no codes", {}},
    };
    for (const Case& c : cases) {
        Bytes file = Cat({Header(8, 1, 0x81), Image(8, 1, 0, Lzw(2, c.codes)), TRAILER});
        ErrorLog log;
        DecodedGif bad(file);
        EXPECT_FALSE(bad.ok) << c.name;
        ASSERT_EQ(log.Lines().size(), 1u) << c.name;
        EXPECT_EQ(log.Lines()[0], "ImgGifDecode(): corrupt data") << c.name;
    }
}

Bytes Write(const TestImage& image) {
    OutFile file;
    EXPECT_EQ(ImgGifWrite(image.bits, image.palette, image.format, image.dims, 1, &file), 1u);
    return ToBytes(file);
}

TEST(ImgGif, WriterOfTheSmallestImage) {
    TestImage one(GR_FORMAT_P_8, {1, 1});
    one.Level()[0] = 0;
    for (u32 i = 0; i < 256; ++i)
        one.palette[i] = 0x7F000000 | i << 8;
    Bytes b = Write(one);
    ASSERT_EQ(b.size(), 799u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF87a");
    EXPECT_EQ(b[10], 0xF7);
    EXPECT_EQ(b[13 + 3 * 5 + 1], 5);  // entry 5's green, alpha dropped
    EXPECT_EQ(b[781], 0x2C);
    EXPECT_EQ(Bytes(b.begin() + 791, b.end()), (Bytes{8, 4, 0, 1, 4, 4, 0, 0x3B}));

    OutFile refused;
    for (Coord2u dims : {Coord2u{0, 1}, Coord2u{1, 0}, Coord2u{0, 0}, Coord2u{65536, 1}})
        EXPECT_EQ(ImgGifWrite(one.bits, one.palette, GR_FORMAT_P_8, dims, 1, &refused), 0u);
    EXPECT_EQ(ImgGifWrite(one.bits, one.palette, GR_FORMAT_P_8, {1, 1}, 2, &refused), 0u);
    EXPECT_EQ(ImgGifWrite(one.bits, nullptr, GR_FORMAT_L_8, {1, 1}, 1, &refused), 0u);
}

// What an independent reader and our own reader see in what the writer makes: one
// index over 512 x 512 (the codes widen to 10 bits), noise that refills the table many
// times, and a small gradient.
TEST(ImgGif, RoundTripsThroughOurReaderAndPil) {
    struct Case {
        const char* name;
        Coord2u dims;
        u8 (*pixel)(u32 x, u32 y);
    } cases[] = {
        {"one index", {512, 512}, [](u32, u32) { return u8(77); }},
        {"noise", {300, 200}, [](u32 x, u32 y) { return u8((x * 2654435761u ^ y * 40503u) >> 13); }},
        {"gradient", {37, 5}, [](u32 x, u32 y) { return u8(x / 3 + y * 16); }},
    };
    for (const Case& c : cases) {
        TestImage image(GR_FORMAT_P_8, c.dims);
        for (u32 y = 0; y < c.dims.y; ++y)
            for (u32 x = 0; x < c.dims.x; ++x)
                image.Level()[y * c.dims.x + x] = c.pixel(x, y);
        for (u32 i = 0; i < 256; ++i)
            image.palette[i] = 0xFF000000 | (i * 0x9E3779B9u & 0xFFFFFF);
        Bytes file = Write(image);
        DecodedGif back(file);
        ASSERT_TRUE(back.ok) << c.name;
        EXPECT_EQ(back.LevelBytes(), LevelBytes(image)) << c.name;
        EXPECT_EQ(memcmp(back.palette, image.palette, 1024), 0) << c.name;
        std::vector<u32> argb;
        for (u32 i = 0; i < c.dims.x * c.dims.y; ++i)
            argb.push_back(image.palette[image.Level()[i]]);
        SCOPED_TRACE(c.name);
        ExpectPilPixels(file, c.dims.x, c.dims.y, argb);
    }
}

TEST(ImgGif, ReadsWhatPilWrites) {
    const u32 width = 123, height = 45;
    Bytes indices(width * height);
    for (u32 i = 0; i < indices.size(); ++i)
        indices[i] = u8(i % 7 == 0 ? (i * 2654435761u) >> 24 : i / 97);
    for (bool interlace : {false, true}) {
        Bytes file = PilWritePaletted(indices, width, height, "GIF", interlace ? "interlace=True" : "interlace=False");
        ASSERT_FALSE(file.empty());
        DecodedGif d(file);
        ASSERT_TRUE(d.ok) << interlace;
        ASSERT_EQ(d.dims.x, width);
        ASSERT_EQ(d.dims.y, height);
        // PIL may renumber the palette: compare colours. Interlaced rows come out in place.
        for (u32 row = 0; row < height; ++row)
            for (u32 x = 0; x < width; ++x) {
                u32 want = PilTestPaletteEntry(indices[row * width + x]);
                ASSERT_EQ(d.palette[d.Level()[row * width + x]], want) << interlace << " " << row << " " << x;
            }
    }
}

}  // namespace
