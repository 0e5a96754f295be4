// The graphics-level image interface: decoding by content with every output cleared on
// failure, paletted images expanded unless the palette is asked for, encoding by the
// name's extension, cube maps, argument refusals, and conversions through ARGB 8888.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgBmp.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgCtex.h"
#include "Engine/Gr/Img/ImgDds.h"
#include "Engine/Gr/Img/ImgDistanceField.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgGif.h"
#include "Engine/Gr/Img/ImgPcx.h"
#include "Engine/Gr/Img/ImgTga.h"
#include "Engine/Gr/Img/tests/ImgCodecTestUtil.h"

namespace {

// Every output of a load, filled with values a failed load must overwrite.
struct LoadResult {
    // The pointer value 1 is not null and is not dereferenced: if a failed load leaves this output
    // alone, ExpectCleared sees 1 where it wants null.
    ImgBits bits = reinterpret_cast<ImgBits>(1);
    u32* palette = reinterpret_cast<u32*>(1);
    int format = -1;
    Coord2u dims = {7, 7};
    u32 levels = 7;
    bool ok = false;

    // A test that loads from disk constructs this with {} first. That load fails on zero bytes,
    // and the object then serves as the holder for the outputs of GrImageLoadFile.
    LoadResult(const Bytes& file, bool wantPalette) {
        // An empty vector is passed as a null pointer with size 0, so the "no bytes" case covers
        // both at once.
        ok = GrImageLoad(u32(file.size()), file.empty() ? nullptr : file.data(), &bits,
                         wantPalette ? &palette : nullptr, &format, &dims, &levels);
        // Without a palette request the load never gets this address, so the starting value 1
        // would remain. Nulling it here lets ExpectCleared test the same fields in both modes.
        if (!wantPalette)
            palette = nullptr;
    }
    // ok decides ownership: the block is freed only after a successful load, so neither the
    // starting value 1 nor a cleared pointer reaches GrImageFree. A test that fills bits by
    // another call has to set ok itself, or the block leaks.
    ~LoadResult() {
        if (ok)
            GrImageFree(bits);
    }
    void ExpectCleared() const {
        EXPECT_FALSE(ok);
        EXPECT_EQ(bits, nullptr);
        EXPECT_EQ(palette, nullptr);
        // A failed load reports GR_FORMATS, the value one past the valid formats, since 0 could be
        // mistaken for a real format.
        EXPECT_EQ(format, GR_FORMATS);
        EXPECT_EQ(dims.x, 0u);
        EXPECT_EQ(dims.y, 0u);
        EXPECT_EQ(levels, 0u);
    }
};

// A 4 x 2 P 8 image with indices 0 ... 7; entry i is colour (i * 30, 255 - i, i), entry 3
// with alpha alpha3.
Bytes WritePaletted(u32 (*write)(const void* const*, const u32*, int, const Coord2u&, u32, ImgFileData*),
                    u32 alpha3, u32* paletteOut) {
    TestImage image(GR_FORMAT_P_8, {4, 2});
    // The mask keeps red within eight bits once i * 30 passes 255: entry 3 is 0xFF5AFC03 (90, 252,
    // 3), while entry 9 has red 270 & 255 = 14.
    for (u32 i = 0; i < 256; ++i)
        image.palette[i] = 0xFF000000u | (i * 30 & 255) << 16 | (255 - i) << 8 | i;
    // Only the alpha byte is replaced. With alpha3 = 0x40 entry 3 becomes 0x405AFC03, and because
    // pixel 3 uses index 3, that transparency is really present in the image.
    image.palette[3] = (image.palette[3] & 0xFFFFFF) | alpha3 << 24;
    for (u32 i = 0; i < 8; ++i)
        image.Level()[i] = u8(i);
    // paletteOut must have room for 256 entries. The caller compares decoded pixels and palettes
    // with this copy, as the image is gone when the function returns.
    memcpy(paletteOut, image.palette, 256 * 4);
    OutFile file;
    EXPECT_NE(write(image.bits, image.palette, GR_FORMAT_P_8, image.dims, 1, &file), 0u);
    return ToBytes(file);
}

// A w x h ARGB 8888 image of one colour, one level.
Bytes WriteTga(Coord2u dims, u32 argb) {
    TestImage image(GR_FORMAT_ARGB_8888, dims);
    for (u32 i = 0; i < dims.x * dims.y; ++i)
        reinterpret_cast<u32*>(image.Level())[i] = argb;
    OutFile file;
    EXPECT_NE(ImgTgaWrite(image.bits, nullptr, GR_FORMAT_ARGB_8888, dims, 1, &file), 0u);
    return ToBytes(file);
}

// Matches a part of a line, so a test can name just the failed check or argument and does not
// depend on the text the log puts around it.
bool AnyLineHas(const ErrorLog& log, const std::string& text) {
    for (const std::string& line : log.Lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(GrImageLoad, PalettedImagesExpandUnlessThePaletteIsAsked) {
    struct Case {
        const char* name;
        u32 (*write)(const void* const*, const u32*, int, const Coord2u&, u32, ImgFileData*);
        // Alpha of palette entry 3. The opaque GIF is expected to expand to RGB 888, the TGA with
        // 0x40 to ARGB 8888, so that the transparency survives the expansion.
        u32 alpha3;
        bool wantPalette;
        int format;
    } cases[] = {
        {"gif", ImgGifWrite, 255, false, GR_FORMAT_RGB_888},
        {"gif with palette", ImgGifWrite, 255, true, GR_FORMAT_P_8},
        {"tga with a transparent entry", ImgTgaWrite, 0x40, false, GR_FORMAT_ARGB_8888},
        {"tga with a transparent entry and palette", ImgTgaWrite, 0x40, true, GR_FORMAT_P_8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u32 palette[256];
        Bytes file = WritePaletted(c.write, c.alpha3, palette);
        LoadResult load(file, c.wantPalette);
        ASSERT_TRUE(load.ok);
        EXPECT_EQ(load.format, c.format);
        EXPECT_EQ(load.dims.x, 4u);
        EXPECT_EQ(load.dims.y, 2u);
        EXPECT_EQ(load.levels, 1u);
        // The block holds the full chain of the dims, whatever the file holds.
        EXPECT_TRUE(ImgMemIsValid(load.bits, load.format, load.dims, 0, c.wantPalette));
        // Pixel i was written with index i, so the paletted result must hold i itself and the
        // expanded one must hold palette[i].
        for (u32 i = 0; i < 8; ++i) {
            if (c.format == GR_FORMAT_P_8) {
                EXPECT_EQ(static_cast<u8*>(load.bits[0])[i], i);
                continue;
            }
            // Starts at zero because an RGB 888 pixel fills only three of the four bytes. The top
            // byte then stays 0 and matches the expected colour masked with 0xFFFFFF: pixel 3 of
            // the GIF reads as 0x005AFC03.
            u32 pixel = 0;
            u32 bytes = ImgFmtGetBitCount(c.format) / 8;
            memcpy(&pixel, static_cast<u8*>(load.bits[0]) + i * bytes, bytes);
            u32 want = c.format == GR_FORMAT_ARGB_8888 ? palette[i] : palette[i] & 0xFFFFFF;
            EXPECT_EQ(pixel, want) << "pixel " << i;
        }
        if (c.wantPalette) {
            // Compares all 1024 bytes, alpha included, so the 0x40 of entry 3 must come back from
            // the TGA as well.
            EXPECT_EQ(memcmp(load.palette, palette, sizeof(palette)), 0);
        }
    }
}

// A DCX of 1024 pages, 4 x 2 then 1 x 1 pages past the chain of three: the load gives the
// chain it has room for, each level the page written.
TEST(GrImageLoad, PagesPastTheChainAreLeftOut) {
    // The level count 0 asks for the full chain, here 4 x 2, 2 x 1 and 1 x 1. The loop below gives
    // them the distinct fill bytes 0x10, 0x20 and 0x30, so a level loaded from the wrong page
    // shows.
    TestImage image(GR_FORMAT_L_8, {4, 2}, 0);
    for (u32 level = 0; level < 3; ++level)
        memset(image.Level(level), int(0x10 * (level + 1)), ImgFmtCalcLevelSize(image.format, image.dims, level));
    // Every entry starts as a pointer to the 1 x 1 level and the first two are then replaced.
    // Pages 2 and up thus share one small buffer, and no memory is needed for over a thousand
    // images.
    std::vector<const void*> pages(DCX_MAX_PAGES, image.Level(2));
    pages[0] = image.Level(0);
    pages[1] = image.Level(1);
    OutFile file;
    ASSERT_EQ(ImgDcxWrite(pages.data(), nullptr, image.format, image.dims, DCX_MAX_PAGES, &file), 1u);
    LoadResult load(ToBytes(file), false);
    ASSERT_TRUE(load.ok);
    EXPECT_EQ(load.format, GR_FORMAT_L_8);
    EXPECT_EQ(load.levels, 3u);
    for (u32 level = 0; level < 3; ++level)
        EXPECT_EQ(memcmp(load.bits[level], image.Level(level), ImgFmtCalcLevelSize(image.format, image.dims, level)), 0)
            << level;
}

TEST(GrImageLoad, OnlyTheAskedOutputsAreWritten) {
    u32 palette[256];
    Bytes file = WritePaletted(ImgGifWrite, 255, palette);
    int format = -1;
    Coord2u dims = {0, 0};
    // With bits null the load only describes the image; there is no block to free afterwards. The
    // null level count shows that each output is optional on its own.
    EXPECT_TRUE(GrImageLoad(u32(file.size()), file.data(), nullptr, nullptr, &format, &dims, nullptr));
    EXPECT_EQ(format, GR_FORMAT_RGB_888);  // never paletted without a palette request
    EXPECT_EQ(dims.x, 4u);

    // A palette without bits is refused, the outputs cleared.
    ErrorLog log;
    // Points at a real array so that the null expected after the refusal can only come from the
    // load clearing it.
    u32* palettePtr = palette;
    EXPECT_FALSE(GrImageLoad(u32(file.size()), file.data(), nullptr, &palettePtr, &format, &dims, nullptr));
    EXPECT_EQ(palettePtr, nullptr);
    EXPECT_EQ(format, GR_FORMATS);
    EXPECT_TRUE(AnyLineHas(log, "bits || !palette"));
}

TEST(GrImageLoad, BadDataAnswersFalseWithOutputsCleared) {
    // The file itself stays tiny. Only the width and height fields of the TGA header, two bytes
    // each from byte 12, are raised, so the refusal has to come from the size the header claims.
    Bytes huge = WriteTga({2, 2}, 0xFF102030);
    huge[12] = huge[13] = huge[14] = huge[15] = 0xFF;  // 65535 x 65535: 16 GiB
    u32 palette[256];
    Bytes corrupt = WritePaletted(ImgGifWrite, 255, palette);
    // The first byte overwritten is 792: 13 bytes of GIF header and screen descriptor, 768 of
    // colour table, 10 of image descriptor and 1 for the LZW code size stay intact. The condition
    // i + 1 < size also keeps the last byte of the file.
    for (size_t i = 13 + 768 + 10 + 1; i + 1 < corrupt.size(); ++i)
        corrupt[i] = 0xFF;  // LZW data the decoder refuses after the header was accepted
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"no bytes", {}},
        {"no codec", Bytes(64, 0xEE)},
        {"above the cap", huge},
        {"decoder fails", corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both modes run because the palette output is handed to the load only in the second one,
        // and only there can a missed clearing of it be seen.
        for (bool wantPalette : {false, true})
            LoadResult(c.file, wantPalette).ExpectCleared();
    }
}

TEST(GrImageLoad, CtexFilesDecodeAsCtexIntoTheFullChain) {
    TestImage image(GR_FORMAT_DXT1, {8, 8});
    // 8 x 8 texels in DXT1 are four blocks of 8 bytes, hence 32.
    memset(image.Level(), 0x5A, 32);
    OutFile ctex;
    ASSERT_NE(ImgCtexWrite(image.bits, nullptr, GR_FORMAT_DXT1, image.dims, 1, &ctex), 0u);
    Bytes file = ToBytes(ctex);
    int format = 0;
    Coord2u dims;
    u32 levels = 0;
    // GrImageIdentify answers with the decoder function it picked, so comparing addresses tells
    // which codec claimed the bytes without decoding them.
    EXPECT_EQ(GrImageIdentify(file.data(), u32(file.size()), &format, &dims, &levels), &ImgCtexDecode);
    LoadResult load(file, false);
    ASSERT_TRUE(load.ok);
    EXPECT_EQ(load.format, GR_FORMAT_DXT1);
    EXPECT_EQ(load.levels, 1u);
    // The file holds one level, but the block must have room for all four (8, 4, 2 and 1), because
    // the level count 0 here stands for the full chain. Callers can then generate the missing
    // levels in place.
    EXPECT_TRUE(ImgMemIsValid(load.bits, GR_FORMAT_DXT1, load.dims, 0, false));
}

// The cases pin down the matching rule: case does not matter, a bare "tga" or ".dds" counts as an
// extension, directories are skipped, and the match is on the whole extension, so "tgax" is not
// taken for "tga".
TEST(GrImageEncode, TheExtensionChoosesTheWriter) {
    TestImage image(GR_FORMAT_ARGB_8888, {4, 4});
    memset(image.Level(), 0x80, 64);
    struct Case {
        const char16_t* name;
        GrImageDecoder decoder;  // null: refused
    } cases[] = {
        {u"a.TGA", ImgTgaDecode}, {u"tga", ImgTgaDecode},      {u".dds", ImgDdsDecode}, {u"dir.x/b.Dds", ImgDdsDecode},
        {u"a.png", nullptr},      {u"noext", nullptr},         {u"a.tgax", nullptr},
    };
    for (const Case& c : cases) {
        // Copies each char16_t into a char, which loses nothing as the names in the table are
        // plain ASCII.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        ImgFileData file;
        // Gives the output a stale size, so the count of 0 expected after a refusal proves that
        // the encoder emptied it.
        file.SetCount(3);
        bool ok = GrImageEncode(&file, c.name, image.bits, nullptr, GR_FORMAT_ARGB_8888, image.dims, 1);
        EXPECT_EQ(ok, c.decoder != nullptr);
        if (!c.decoder) {
            EXPECT_EQ(file.Count(), 0u);
            continue;
        }
        int format = 0;
        Coord2u dims;
        u32 levels = 0;
        // The written bytes are identified by content, which shows that the extension led to the
        // right writer and not merely that something was written.
        EXPECT_EQ(GrImageIdentify(file.Ptr(), file.Count(), &format, &dims, &levels), c.decoder);
        EXPECT_EQ(dims.x, 4u);
    }
}

// A level count of 0 or past the chain encodes the whole chain, also for the writers of
// several levels that take the count as it is given.
TEST(GrImageEncode, NoLevelCountOrOnePastTheChainWritesTheChain) {
    const Coord2u dims = {16, 16};
    TestImage dxt(GR_FORMAT_DXT1, dims, 0);
    TestImage rgb(GR_FORMAT_RGB_888, dims, 0);
    // 16 x 16 has five levels: 16, 8, 4, 2 and 1. Each is filled with its own byte, so the last
    // level, 0x35 in the DXT1 image and 0x45 in the RGB one, cannot be confused with an earlier
    // one.
    for (u32 level = 0; level < 5; ++level) {
        memset(dxt.bits[level], 0x31 + level, ImgFmtCalcLevelSize(GR_FORMAT_DXT1, dims, level));
        memset(rgb.bits[level], 0x41 + level, ImgFmtCalcLevelSize(GR_FORMAT_RGB_888, dims, level));
    }
    for (const TestImage* image : {&dxt, &rgb}) {
        // 0 means no count given, 6 is one more than the chain has, and 40 is far beyond it. All
        // three must end as the same five levels.
        for (u32 levels : {0u, 6u, 40u}) {
            const char16_t* name = image == &dxt ? u"a.ctex" : u"a.dcx";
            SCOPED_TRACE(testing::Message() << (image == &dxt ? "ctex" : "dcx") << ", " << levels << " levels");
            ImgFileData file;
            ASSERT_TRUE(GrImageEncode(&file, name, image->bits, nullptr, image->format, dims, levels));
            ImgBits bits = nullptr;
            int format = 0;
            Coord2u loaded;
            u32 held = 0;
            ASSERT_TRUE(GrImageLoad(file.Count(), file.Ptr(), &bits, nullptr, &format, &loaded, &held));
            EXPECT_EQ(held, 5u);
            // A codec may hand the image back in a format other than the one written. The bytes
            // are comparable only when the formats agree; otherwise the level count is the whole
            // check.
            if (format == image->format) {
                EXPECT_EQ(memcmp(bits[4], image->bits[4], ImgFmtCalcLevelSize(format, dims, 4)), 0);
            }
            GrImageFree(bits);
        }
    }
}

using GrImageFileTest = TempDirTest;

TEST_F(GrImageFileTest, SaveThenLoadAndRefusedNamesWriteNothing) {
    TestImage image(GR_FORMAT_ARGB_8888, {8, 4});
    // The largest factor is 31, and 31 * 3 = 93 fits a byte, so no channel carries into the next
    // and all 32 pixels differ.
    for (u32 i = 0; i < 32; ++i)
        reinterpret_cast<u32*>(image.Level())[i] = 0xFF000000u | i * 0x010203;
    std::u16string saved = At(u"out.TGA");
    ASSERT_TRUE(GrImageSaveFile(saved.c_str(), image.bits, nullptr, GR_FORMAT_ARGB_8888, image.dims, 1));
    LoadResult load({}, false);
    ASSERT_TRUE(GrImageLoadFile(saved.c_str(), &load.bits, nullptr, &load.format, &load.dims, &load.levels));
    // The block came from GrImageLoadFile and not from the constructor, so ok is set by hand to
    // make the destructor free it. If the assertion above fails, ok stays false and nothing is
    // freed.
    load.ok = true;
    EXPECT_EQ(load.format, GR_FORMAT_ARGB_8888);
    EXPECT_EQ(memcmp(load.bits[0], image.Level(), 128), 0);

    EXPECT_FALSE(GrImageSaveFile(At(u"out.png").c_str(), image.bits, nullptr, GR_FORMAT_ARGB_8888, image.dims, 1));
    struct stat st;
    // stat answers nonzero when the path does not exist: a refused name must not leave even an
    // empty file behind.
    EXPECT_NE(stat((m_system + "/out.png").c_str(), &st), 0);

    LoadResult missing({}, false);
    EXPECT_FALSE(GrImageLoadFile(At(u"missing.tga").c_str(), &missing.bits, nullptr, &missing.format, &missing.dims,
                                 &missing.levels));
    missing.ExpectCleared();
}

// ---- Files larger than a reader's chunk, streamed from the disk ------------------------
using Writer = u32 (*)(const void* const*, const u32*, int, const Coord2u&, u32, ImgFileData*);

// A file over CImgFileReader::CHUNK_BYTES and the image it holds.
struct LargeCase {
    const char* name;
    int format;
    Coord2u dims;
    u32 run;       // pixels a value repeats: 1 leaves the writers storing raw pixels
    Writer write;
    bool flipped;  // TGA: pixels reversed, stored top-down right-to-left; BMP: rows reversed, top-down
};

// The 701-pixel rows take 2103 bytes and are padded to 2104, so the BMP cases have a padding byte
// to skip on each row. In runs.tga the width is no multiple of the run: 1024 = 341 * 3 + 1, so a
// row ends in a run of one pixel.
const LargeCase LARGE_CASES[] = {
    {"raw.tga", GR_FORMAT_RGB_888, {700, 600}, 1, ImgTgaWrite, false},
    {"flipped.tga", GR_FORMAT_RGB_888, {700, 600}, 1, ImgTgaWrite, true},
    {"runs.tga", GR_FORMAT_ARGB_8888, {1024, 1024}, 3, ImgTgaWrite, false},
    {"rows.bmp", GR_FORMAT_RGB_888, {701, 600}, 1, ImgBmpWrite, false},
    {"topdown.bmp", GR_FORMAT_RGB_888, {701, 600}, 1, ImgBmpWrite, true},
    {"runs.bmp", GR_FORMAT_P_8, {2048, 1100}, 4, ImgBmpWriteRle, false},
};

struct LargeFile {
    TestImage image;
    Bytes file;

    explicit LargeFile(const LargeCase& c) : image(c.format, c.dims) {
        u32 pixelBytes = ImgFmtGetBitCount(c.format) / 8;
        for (u32 y = 0; y < c.dims.y; ++y)
            for (u32 x = 0; x < c.dims.x; ++x) {
                // x / c.run keeps the value equal over c.run neighbouring pixels, and y * 65536
                // puts the row above any column number, so each run of each row has its own key.
                // The product wraps modulo 2^32, which is defined for u32.
                u32 h = ((x / c.run) + y * 65536u) * 2654435761u;
                // The row number only affects bits 16 and up of the product, while a pixel takes
                // the low bytes. Without this step every row of the 8-bit image would be
                // identical, and a decoder that mixed up rows would still pass. The shift brings
                // the upper bits down into the low ones.
                h ^= h >> 15;
                memcpy(image.Level() + (u64(y) * c.dims.x + x) * pixelBytes, &h, pixelBytes);
            }
        // For entries 254 and 255 the product needs more than 24 bits, as 255 * 0x010305 =
        // 0x010201FB. The OR with 0xFF000000 absorbs the excess, so alpha stays 0xFF.
        if (image.palette)
            for (u32 i = 0; i < 256; ++i)
                image.palette[i] = 0xFF000000u | i * 0x010305;
        OutFile out;
        EXPECT_NE(c.write(image.bits, image.palette, c.format, c.dims, 1, &out), 0u) << c.name;
        file = ToBytes(out);
        // From here on only the file bytes change and image stays as it was. A decoder that
        // honours the orientation fields must therefore give back the same pixels as for an
        // unflipped file.
        if (!c.flipped)
            return;
        // A BMP file begins with the letters BM, so the first byte is enough to tell the two
        // formats apart here.
        bool tga = file[0] != 'B';
        // The TGA pixels follow the 18-byte header directly; a BMP stores the offset of its pixel
        // data at byte 10.
        u64 offset = tga ? 18 : Get32(file, 10);
        // The unit that is moved as a whole: one pixel for TGA, one row with its padding for BMP,
        // rounded up to a multiple of four (2103 + 3 = 2106, masked to 2104). This needs units of
        // a fixed size, so only cases with raw pixels can be flipped.
        u64 unit = tga ? pixelBytes : (u64(c.dims.x) * pixelBytes + 3) & ~u64(3);
        u64 count = tga ? u64(c.dims.x) * c.dims.y : c.dims.y;
        // Swaps unit i with its mirror from the end, up to the middle; the 600 BMP rows take 300
        // swaps. Reversing all pixels of a TGA turns both axes at once, which is why both origin
        // bits are set below, while reversing rows turns only the vertical axis.
        for (u64 i = 0; i < count / 2; ++i)
            std::swap_ranges(file.begin() + offset + i * unit, file.begin() + offset + (i + 1) * unit,
                             file.begin() + offset + (count - 1 - i) * unit);
        // Byte 17 is the TGA image descriptor, whose bits 4 and 5 select right-to-left and
        // top-down order. For BMP a negative height at byte 22 means top-down: 600 becomes
        // 0xFFFFFDA8.
        if (tga)
            file[17] |= 0x30;
        else
            Set32(file, 22, 0u - c.dims.y);
    }
};

// Each loads through the streaming path (the file is larger than a chunk, so rows, runs
// and packets cross the window's ends) into the very pixels it was written from.
TEST_F(GrImageFileTest, LargeBmpAndTgaFilesStreamIntoTheImage) {
    for (const LargeCase& c : LARGE_CASES) {
        LargeFile large(c);
        // Guards the purpose of the test: should the chunk size grow past a fixture, the file
        // would no longer cross a window's end and this fails instead of passing emptily.
        ASSERT_GT(large.file.size(), CImgFileReader::CHUNK_BYTES) << c.name;
        Make(c.name, std::string(large.file.begin(), large.file.end()));
        std::u16string path = At(std::u16string(c.name, c.name + strlen(c.name)).c_str());
        LoadResult load({}, true);
        // ok takes the result directly, so the destructor of load frees the block on success and
        // leaves it alone on failure, also when the assertion below ends the test.
        load.ok = GrImageLoadFile(path.c_str(), &load.bits, &load.palette, &load.format, &load.dims, &load.levels);
        ASSERT_TRUE(load.ok) << c.name;
        EXPECT_EQ(load.format, c.format) << c.name;
        EXPECT_EQ(load.dims.x, c.dims.x) << c.name;
        EXPECT_EQ(load.dims.y, c.dims.y) << c.name;
        EXPECT_EQ(memcmp(load.bits[0], large.image.Level(), ImgFmtCalcLevelSize(c.format, c.dims, 0)), 0) << c.name;
        if (large.image.palette) {
            EXPECT_EQ(memcmp(load.palette, large.image.palette, 256 * 4), 0) << c.name;
        }
    }
}

// A file cut after its first reads (shorter than when it was opened): the decoder is
// refused with its one corrupt-data line instead of reading past what it got.
TEST(GrImageStream, FileCutUnderTheReaderIsRefused) {
    struct Cut {
        const Bytes* file;
        u32 intactReads;  // served whole, then reads stop at two thirds of the file
        u32 reads = 0;
        static u32 Read(void* context, u64 offset, u32 bytes, void* buffer) {
            auto* cut = static_cast<Cut*>(context);
            // The counter is raised before the comparison, so calls 1 to intactReads see the full
            // file and each later call sees it cut.
            u64 held = ++cut->reads > cut->intactReads ? cut->file->size() * 2 / 3 : cut->file->size();
            // Serves what lies before the cut and reports the shorter count. With 600 bytes held,
            // a read of 100 at offset 550 gets 50 and one at 700 gets 0. Testing the offset first
            // keeps held - offset from wrapping below zero.
            u32 got = offset >= held ? 0 : u32(std::min<u64>(bytes, held - offset));
            memcpy(buffer, cut->file->data() + offset, got);
            return got;
        }
    };
    for (const LargeCase& c : LARGE_CASES) {
        LargeFile large(c);
        bool tga = large.file[0] != 'B';
        TestImage image(c.format, c.dims);
        // The TGA decoder reads the footer and the header first, the BMP decoder the header.
        Cut cut{&large.file, tga ? 2u : 1u};
        // The reader is told the uncut size, so the decoder plans for a complete file and learns
        // of the loss only through short reads. The reader works through the address of cut, which
        // has to stay alive as long as it does.
        CImgFileReader reader(large.file.size(), Cut::Read, &cut);
        ErrorLog log;
        // The decoders are called directly, with format, dims and destination already known. That
        // keeps the number of reads before the cut down to those the decoder itself makes.
        bool ok = tga ? ImgTgaDecodeFile(reader, c.format, c.dims, 1, image.bits, image.palette)
                      : ImgBmpDecodeFile(reader, c.format, c.dims, 1, image.bits, image.palette);
        EXPECT_FALSE(ok) << c.name;
        // Comparing the whole list demands exactly one line: neither silence nor a second message
        // from a deeper layer passes.
        EXPECT_EQ(log.Lines(), std::vector<std::string>{tga ? "ImgTgaDecode(): corrupt data" : "ImgBmpDecode(): corrupt data"})
            << c.name;
    }
}

TEST_F(GrImageFileTest, CubeMapsOnlyFromCubeFiles) {
    Coord2u dims = {4, 4};
    ImgBits* cube = GrImageCubeAlloc(GR_FORMAT_ARGB_8888, dims, 0);
    u32 levels = GrImageCalcLevelCount(dims);
    // Face and level go into separate halves of the fill byte (face 5, level 1 is 0x51), so no two
    // of the images share a value.
    for (u32 face = 0; face < 6; ++face)
        for (u32 level = 0; level < levels; ++level)
            memset(cube[face][level], int(face * 16 + level), ImgFmtCalcLevelSize(GR_FORMAT_ARGB_8888, dims, level));
    std::u16string path = At(u"sky.dds");
    ASSERT_TRUE(GrImageSaveCubeFile(path.c_str(), cube, GR_FORMAT_ARGB_8888, dims, 0));

    ImgBits* read = nullptr;
    int format = 0;
    Coord2u readDims;
    u32 readLevels = 0;
    ASSERT_TRUE(GrImageLoadCubeFile(path.c_str(), &read, &format, &readDims, &readLevels));
    EXPECT_EQ(format, GR_FORMAT_ARGB_8888);
    EXPECT_EQ(readLevels, levels);
    // The last face and a level below the top are the ones to go wrong if faces or levels were
    // stored in another order. Level 1 is 2 x 2 pixels of 4 bytes, hence 16.
    EXPECT_EQ(memcmp(read[5][1], cube[5][1], 16), 0);
    GrImageCubeFree(read);
    GrImageCubeFree(cube);

    // A 2D DDS file is no cube map.
    TestImage image(GR_FORMAT_ARGB_8888, dims);
    ImgFileData flat;
    ASSERT_TRUE(GrImageEncode(&flat, u"dds", image.bits, nullptr, GR_FORMAT_ARGB_8888, dims, 1));
    // A non-null start value makes the null expected below evidence that the refused load cleared
    // the pointer.
    read = reinterpret_cast<ImgBits*>(1);
    EXPECT_FALSE(GrImageLoadCube(flat.Count(), flat.Ptr(), &read, &format, &readDims, &readLevels));
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(format, GR_FORMATS);

    ImgFileData notDds;
    ErrorLog log;
    EXPECT_FALSE(GrImageEncodeCube(&notDds, u"tga", cube, GR_FORMAT_ARGB_8888, dims, 0));
    EXPECT_TRUE(AnyLineHas(log, "dds"));
}

TEST(GrImageBlt, ScriptArgumentsAreRefusedWithAnErrorLine) {
    TestImage dxt(GR_FORMAT_DXT1, {16, 16});
    TestImage argb(GR_FORMAT_ARGB_8888, {16, 16});
    TestImage odd(GR_FORMAT_ARGB_8888, {12, 16});
    struct Case {
        // Each row breaks one rule, and check is the text of the condition expected in the log, so
        // a refusal for another reason does not pass. DXT1 blocks are 4 texels wide: at x = 2, (2
        // | 16) & 3 = 2 is nonzero and the blit is refused.
        const char* name;
        int destFormat;
        ImgBits dest;
        Coord2u destPos;
        Coord2u destDims;
        const u32* sourcePalette;
        int sourceFormat;
        Coord2u sourceDims;
        const char* check;
    } cases[] = {
        {"dxt at x = 2", GR_FORMAT_DXT1, dxt.bits, {2, 0}, {16, 16}, nullptr, GR_FORMAT_ARGB_8888, {16, 16},
         "!((destPos.x | destDims.x) & (destBlock.x - 1))"},
        {"dxt at y = 6", GR_FORMAT_DXT1, dxt.bits, {0, 6}, {16, 16}, nullptr, GR_FORMAT_ARGB_8888, {16, 16},
         "!((destPos.y | destDims.y) & (destBlock.y - 1))"},
        {"format out of range", GR_FORMATS + 3, argb.bits, {0, 0}, {16, 16}, nullptr, GR_FORMAT_ARGB_8888, {16, 16},
         "destFormat < GR_FORMATS"},
        {"palette missing", GR_FORMAT_ARGB_8888, argb.bits, {0, 0}, {16, 16}, nullptr, GR_FORMAT_P_8, {16, 16},
         "sourcePalette || !(ImgFmtClassify(sourceFormat) & IMG_FMT_PALETTED)"},
        {"source not a power of two", GR_FORMAT_ARGB_8888, argb.bits, {0, 0}, {16, 16}, nullptr, GR_FORMAT_ARGB_8888,
         {12, 16}, "MathIsPow2(sourceDims.x)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memset(dxt.Level(), 0x11, 128);
        ErrorLog log;
        ImgRect rect = {0, 0, 8, 8};
        EXPECT_FALSE(GrImageBlt(c.dest, nullptr, c.destFormat, c.destPos, c.destDims,
                                c.sourceFormat == GR_FORMAT_P_8 ? argb.bits : odd.bits, c.sourcePalette,
                                c.sourceFormat, rect, c.sourceDims, 1, 0));
        EXPECT_TRUE(AnyLineHas(log, c.check)) << (log.Lines().empty() ? "" : log.Lines()[0]);
        // The destination was filled with 0x11 before the call, so this shows that the refusal
        // came before the first block was written.
        EXPECT_EQ(dxt.Level()[0], 0x11);
    }
    // Aligned, the same blit lands.
    ImgRect rect = {0, 0, 8, 8};
    // x = 4 lies on a block edge: (4 | 16) & 3 = 0, so the check that refused x = 2 lets this one
    // through.
    EXPECT_TRUE(GrImageBlt(dxt.bits, nullptr, GR_FORMAT_DXT1, {4, 0}, {16, 16}, argb.bits, nullptr,
                           GR_FORMAT_ARGB_8888, rect, {16, 16}, 1, 0));
}

TEST(GrImageBlt, WholeLevelsConvertEveryLevel) {
    Coord2u dims = {4, 4};
    TestImage source(GR_FORMAT_ARGB_8888, dims, 0);
    TestImage dest(GR_FORMAT_RGB_565, dims, 0);
    // The last level is green and the other two red, so a blit that reused level 0, or stopped
    // early, would show. The inner bound divides the level's bytes by 4 to get its pixels: 16, 4
    // and 1.
    for (u32 level = 0; level < 3; ++level)
        for (u32 i = 0; i < ImgFmtCalcLevelSize(GR_FORMAT_ARGB_8888, dims, level) / 4; ++i)
            static_cast<u32*>(source.bits[level])[i] = level == 2 ? 0xFF00FF00 : 0xFFFF0000;
    ASSERT_TRUE(GrImageBlt(dest.bits, nullptr, GR_FORMAT_RGB_565, source.bits, nullptr, GR_FORMAT_ARGB_8888, dims, 0, 0));
    // Pure red fills the upper five bits of RGB 565 (0xF800) and pure green the middle six
    // (0x07E0). Index 15 is the last of the 16 pixels, so the conversion must have reached the end
    // of the level.
    EXPECT_EQ(static_cast<u16*>(dest.bits[0])[15], 0xF800);
    EXPECT_EQ(static_cast<u16*>(dest.bits[2])[0], 0x07E0);
}

TEST(GrImageScale, ConvertsThroughArgbAndRefusesZeroDims) {
    TestImage source(GR_FORMAT_RGB_888, {8, 8});
    // A single colour makes the result independent of the filter: resampling 8 x 8 to 3 x 5 must
    // return the same colour. The three different channel values reveal a swap of red and blue, as
    // the bytes 30, 60, 90 read as 0x906030.
    for (u32 i = 0; i < 64; ++i) {
        source.Level()[i * 3 + 0] = 0x30;  // blue
        source.Level()[i * 3 + 1] = 0x60;
        source.Level()[i * 3 + 2] = 0x90;
    }
    TestImage dest(GR_FORMAT_XRGB_8888, {3, 5});
    ASSERT_TRUE(GrImageScale(dest.Level(), nullptr, GR_FORMAT_XRGB_8888, dest.dims, source.Level(), nullptr,
                             GR_FORMAT_RGB_888, source.dims, 0.5f));
    // The mask drops the top byte, which carries no colour in XRGB 8888, so its content is left
    // open.
    for (u32 i = 0; i < 15; ++i)
        EXPECT_EQ(reinterpret_cast<u32*>(dest.Level())[i] & 0xFFFFFF, 0x906030u) << i;

    ErrorLog log;
    EXPECT_FALSE(GrImageScale(dest.Level(), nullptr, GR_FORMAT_XRGB_8888, {0, 5}, source.Level(), nullptr,
                              GR_FORMAT_RGB_888, source.dims, 0.5f));
    EXPECT_TRUE(AnyLineHas(log, "destDims.x"));
}

TEST(GrImageGenerateMips, FillsTheMissingLevelsInTheImageFormat) {
    Coord2u dims = {8, 4};
    TestImage image(GR_FORMAT_RGB_565, dims, 0);
    for (u32 i = 0; i < 32; ++i)
        reinterpret_cast<u16*>(image.Level())[i] = 0x07E0;
    // A value other than the expected green in the 1 x 1 level: if generation stopped before level
    // 3, this would remain and the loop below would fail.
    u16 sentinel = 0x1234;
    memcpy(image.bits[3], &sentinel, 2);
    // One level is provided and the total of 0 asks for the full chain, so 4 x 2, 2 x 1 and 1 x 1
    // are to be made from the 8 x 4 image.
    ASSERT_TRUE(GrImageGenerateMips(image.bits, nullptr, GR_FORMAT_RGB_565, dims, 1, 0, 0.5f));
    for (u32 level = 1; level < 4; ++level)
        EXPECT_EQ(static_cast<u16*>(image.bits[level])[0], 0x07E0) << level;
    ErrorLog log;
    // With no level provided there is nothing to scale from, so the call has to be refused.
    EXPECT_FALSE(GrImageGenerateMips(image.bits, nullptr, GR_FORMAT_RGB_565, dims, 0, 0, 0.5f));
    EXPECT_TRUE(AnyLineHas(log, "levelsProvided"));
}

TEST(GrImage, SizesAndNames) {
    // The chain 4 x 2, 2 x 1, 1 x 1 at 4 bytes a pixel gives 32, 8 and 4. The DXT1 line below
    // counts blocks of 8 bytes: four for 8 x 8, one for 4 x 4.
    EXPECT_EQ(GrImageCalcSize(GR_FORMAT_ARGB_8888, {4, 2}, 0), 32u + 8u + 4u);
    EXPECT_EQ(GrImageCalcSize(GR_FORMAT_DXT1, {8, 8}, 2), 32u + 8u);
    // The longer side sets the count: 16, 8, 4, 2, 1, with the shorter side held at 1 once it gets
    // there.
    EXPECT_EQ(GrImageCalcLevelCount({16, 2}), 5u);
    // Only what follows the last dot is kept, and its case is left as it is. A name without a dot
    // comes back whole, which is why a bare "tga" works as an extension.
    EXPECT_EQ(NormalizeExtension(u"a/b.c.Tga"), std::u16string(u"Tga"));
    EXPECT_EQ(NormalizeExtension(u"tga"), std::u16string(u"tga"));
    EXPECT_EQ(std::u16string(GrImageGetFormatName(GR_FORMAT_ARGB_8888)),
              std::u16string(ImgFmtGetName(GR_FORMAT_ARGB_8888)));
}

// The block forms of the allocators (bits per texel, block size) lay out levels and faces as
// the format forms do for a format of that kind; the distance field and the byte swap are
// the image library's.
TEST(GrImage, BlockAllocationsDistanceFieldAndByteSwap) {
    // The two blocks lie at different addresses, so the layouts are compared by the distance
    // between two pointers of the same block.
    auto bytesBetween = [](const void* a, const void* b) {
        return static_cast<const u8*>(b) - static_cast<const u8*>(a);
    };
    ImgBits byFormat = GrImageAlloc(GR_FORMAT_DXT1, {8, 8}, 2, nullptr);
    // 4 bits per texel in 4 x 4 blocks describes DXT1, so both allocations must place level 1
    // equally far behind level 0.
    ImgBits byBlocks = GrImageAllocBlocks(4, {4, 4}, {8, 8}, 2, nullptr);
    ASSERT_TRUE(byFormat && byBlocks);
    EXPECT_EQ(bytesBetween(byBlocks[0], byBlocks[1]), bytesBetween(byFormat[0], byFormat[1]));
    GrImageFree(byFormat);
    GrImageFree(byBlocks);
    ImgBits* cubeByFormat = GrImageCubeAlloc(GR_FORMAT_DXT1, {8, 8}, 1);
    ImgBits* cubeByBlocks = GrImageCubeAllocBlocks(4, {4, 4}, {8, 8}, 1);
    ASSERT_TRUE(cubeByFormat && cubeByBlocks);
    EXPECT_EQ(bytesBetween(cubeByBlocks[0][0], cubeByBlocks[5][0]),
              bytesBetween(cubeByFormat[0][0], cubeByFormat[5][0]));
    GrImageCubeFree(cubeByFormat);
    GrImageCubeFree(cubeByBlocks);

    // field and expected start with different values, so they can only be equal at the end if both
    // calls really wrote their output.
    std::vector<u8> dot(64, 0), field(64, 0), expected(64, 1);
    dot[27] = 255;
    ASSERT_TRUE(GrImageDistanceField(dot.data(), GR_FORMAT_A_8, {8, 8}, field.data(), GR_FORMAT_A_8, {8, 8}, 4));
    ASSERT_TRUE(ImgDistanceFieldBuild(dot.data(), GR_FORMAT_A_8, {8, 8}, expected.data(), GR_FORMAT_A_8, {8, 8}, 4));
    EXPECT_EQ(field, expected);

    TestImage image(GR_FORMAT_ARGB_8888, {4, 4});
    ImgFileData file;
    ASSERT_TRUE(GrImageEncode(&file, u"dds", image.bits, nullptr, GR_FORMAT_ARGB_8888, {4, 4}, 1));
    // want copies the file before either swap, so it can be used first as the untouched reference
    // and then, with its header swapped, as the result expected of mode 1.
    std::vector<u8> swapped(file.Ptr(), file.Ptr() + file.Count()), want = swapped;
    EXPECT_EQ(GrImageEndianSwap(3, swapped.data(), u32(swapped.size())), 1u);
    EXPECT_EQ(swapped, want) << "mode 3 leaves the file alone";
    ImgDdsSwapHeader(want.data());
    EXPECT_EQ(GrImageEndianSwap(1, swapped.data(), u32(swapped.size())), 1u);
    EXPECT_EQ(swapped, want);
}

}  // namespace

// The colour and flip functions reach the image library with its channel order (blue
// first) and the mode bits as the caller gives them.
TEST(GrImageProcess, ScaleAdjustAndFlipKeepTheirChannelsAndAxes) {
    ImgBits bits = GrImageAlloc(GR_FORMAT_ARGB_8888, {2, 1}, 1, nullptr);
    ASSERT_NE(bits, nullptr);
    u32* pixels = static_cast<u32*>(bits[0]);
    pixels[0] = 0xFF804020;
    pixels[1] = 0xFF102030;
    // The factors are passed red first although blue comes first in memory. Zeroing the first one
    // must clear the 0x80 of 0xFF804020 and leave green and blue alone.
    ASSERT_TRUE(GrImageScaleRgb(bits, GR_FORMAT_ARGB_8888, {2, 1}, 1, 0.0f, 1.0f, 1.0f));  // red off
    EXPECT_EQ(pixels[0], 0xFF004020u);
    EXPECT_EQ(pixels[1], 0xFF002030u);
    // In an image two pixels wide and one high, a mirror in x swaps the pixels, while a flip in y
    // would change nothing and fail the checks below.
    ASSERT_TRUE(GrImageFlip(bits, GR_FORMAT_ARGB_8888, {2, 1}, 1, 1));  // mirror in x
    EXPECT_EQ(pixels[0], 0xFF002030u);
    EXPECT_EQ(pixels[1], 0xFF004020u);
    // Run with neutral arguments, the call must return the pixel bit for bit, which also shows
    // that alpha is kept.
    ASSERT_TRUE(GrImageAdjust(bits, GR_FORMAT_ARGB_8888, {2, 1}, 1, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f));  // identity
    EXPECT_EQ(pixels[0], 0xFF002030u);
    // GR_FORMATS is the count of formats and so the first value out of range, the closest a caller
    // can come to a valid format without having one.
    EXPECT_FALSE(GrImageFlip(bits, GR_FORMATS, {2, 1}, 1, 1));
    GrImageFree(bits);
}
