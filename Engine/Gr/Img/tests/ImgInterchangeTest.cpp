// Image files that other tools write and read. ImgInterchangeCorpus.py makes a corpus
// at run time with python3-pil, ImageMagick, cjpeg and struct (TGA, BMP, PCX, DCX, GIF,
// PSD, DDS and JPEG variants); each file is decoded here as the loader does and compared
// pixel by pixel with Pillow's decoding (or another reference the script names), and files of kinds the library does not read (with cjpeg's
// too) must be refused for the reason the loaders give. The other way round, every writer's files are opened by Pillow
// and by ImageMagick and must hold the pixels written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgBmp.h"
#include "Engine/Gr/Img/ImgDds.h"
#include "Engine/Gr/Img/ImgGif.h"
#include "Engine/Gr/Img/ImgJpeg.h"
#include "Engine/Gr/Img/ImgPcx.h"
#include "Engine/Gr/Img/ImgPsd.h"
#include "Engine/Gr/Img/ImgRefusal.h"
#include "Engine/Gr/Img/ImgTga.h"
#include "Engine/Gr/Img/tests/ImgCodecTestLoad.h"

namespace {

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Pixels as ARGB 8888 values, row by row from the top; empty when nothing decoded.
struct Picture {
    u32 width = 0, height = 0;
    std::vector<u32> argb;
};

// A decoding the corpus script wrote: width, height, then RGBA bytes.
Picture ReadDecoding(const std::string& path) {
    Bytes b = ReadFile(path);
    Picture p;
    if (b.size() < 8)
        return p;
    p.width = Get32(b, 0);
    p.height = Get32(b, 4);
    if (b.size() != 8 + size_t(p.width) * p.height * 4)
        return {};
    for (size_t i = 8; i < b.size(); i += 4)
        p.argb.push_back(u32(b[i + 3]) << 24 | u32(b[i]) << 16 | u32(b[i + 1]) << 8 | b[i + 2]);
    return p;
}

// A level of an image block as ARGB 8888.
Picture ToArgb(const TestImage& image, u32 level = 0) {
    const Coord2u dims = {std::max(image.dims.x >> level, 1u), std::max(image.dims.y >> level, 1u)};
    TestImage argb(GR_FORMAT_ARGB_8888, dims);
    const void* source[1] = {image.bits[level]};
    Picture p;
    if (!ImgBlt(argb.bits, nullptr, GR_FORMAT_ARGB_8888, nullptr, source, image.palette, image.format, nullptr, dims,
                1, 0, nullptr))
        return p;
    p.width = dims.x;
    p.height = dims.y;
    p.argb.assign(reinterpret_cast<const u32*>(argb.Level()),
                  reinterpret_cast<const u32*>(argb.Level()) + size_t(p.width) * p.height);
    return p;
}

u32 DdsIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels) {
    u32 type;
    return ImgDdsIdentify(data, bytes, format, dims, levels, &type);
}

// A file decoded by the first codec that accepts it, in the loader's order.
Picture DecodeOurs(const Bytes& file) {
    const std::pair<CodecIdentify, CodecDecode> codecs[] = {
        {DdsIdentify, ImgDdsDecode}, {ImgBmpIdentify, ImgBmpDecode}, {ImgDcxIdentify, ImgDcxDecode},
        {ImgGifIdentify, ImgGifDecode}, {ImgJpegIdentify, ImgJpegDecode}, {ImgPcxIdentify, ImgPcxDecode},
        {ImgPsdIdentify, ImgPsdDecode}, {ImgTgaIdentify, ImgTgaDecode},
    };
    for (const auto& [identify, decode] : codecs) {
        Identified id = IdentifyWith(identify, file);
        if (!id.ok)
            continue;
        DecodedWith d(decode, file, id);
        return d.ok ? ToArgb(d) : Picture{};
    }
    return {};
}

// Each channel within tolerance (alpha left out when rgbOnly; two fully transparent
// pixels are equal whatever their colour); the first difference and the number of
// differing pixels, or "".
std::string Compare(const Picture& got, const Picture& want, int tolerance, bool rgbOnly = false) {
    if (got.argb.empty())
        return "nothing decoded";
    if (want.argb.empty())
        return "no reference decoding";
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", want " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    std::ostringstream first;
    size_t differing = 0;
    for (size_t i = 0; i < got.argb.size(); ++i) {
        if (!rgbOnly && !(got.argb[i] >> 24) && !(want.argb[i] >> 24))
            continue;
        for (unsigned shift = 0; shift < (rgbOnly ? 24u : 32u); shift += 8) {
            int a = int(got.argb[i] >> shift & 0xFF), b = int(want.argb[i] >> shift & 0xFF);
            if (std::abs(a - b) > tolerance) {
                if (!differing)
                    first << "pixel (" << i % got.width << ", " << i / got.width << ") " << std::hex << got.argb[i]
                          << ", want " << want.argb[i];
                ++differing;
                break;
            }
        }
    }
    return differing ? first.str() + "; " + std::to_string(differing) + " pixels differ" : "";
}

class ImgInterchange : public TempDirTest {
protected:
    // Runs the corpus script with its arguments in the directory; true when it succeeded.
    bool Script(const std::string& args) {
        std::string cmd = "cd '" + m_system + "' && /usr/bin/python3 '" IMG_INTERCHANGE_SCRIPT "' " + args;
        return std::system(cmd.c_str()) == 0;
    }
};

TEST_F(ImgInterchange, FilesOtherToolsWriteDecodeAsPillowDecodesThem) {
    ASSERT_TRUE(Script("make '" + m_system + "'"));
    std::ifstream list(m_system + "/list");
    std::string name, mode;
    int tolerance;
    u32 files = 0;
    while (list >> name >> tolerance >> mode) {
        ++files;
        Picture want = ReadDecoding(m_system + "/" + name + ".pil");
        Picture got = DecodeOurs(ReadFile(m_system + "/" + name));
        EXPECT_EQ(Compare(got, want, tolerance, mode == "rgb"), "") << name;
    }
    EXPECT_GE(files, 50u);
}

// A paletted DCX whose pages have palettes of their own, as tools write mip chains:
// each level keeps its page's colours, as ImageMagick decodes the pages.
TEST_F(ImgInterchange, DcxPagesOfTheirOwnPalettesKeepTheirColours) {
    ASSERT_TRUE(Script("pages '" + m_system + "'"));
    const Bytes file = ReadFile(m_system + "/pages.dcx");
    Identified id = IdentifyWith(ImgDcxIdentify, file);
    ASSERT_TRUE(id.ok);
    EXPECT_EQ(id.format, GR_FORMAT_RGB_888);
    ASSERT_EQ(id.levels, 3u);
    DecodedWith decoded(ImgDcxDecode, file, id);
    ASSERT_TRUE(decoded.ok);
    for (u32 level = 0; level < id.levels; ++level)
        EXPECT_EQ(Compare(ToArgb(decoded, level), ReadDecoding(m_system + "/pages.dcx." + std::to_string(level)), 0), "")
            << "level " << level;
}

// Our DCX of more pages than its block's chain: ImageMagick reads every page, those past
// the chain as the chain's last level, 1 x 1.
TEST_F(ImgInterchange, DcxPagesPastTheChainOpenInImageMagick) {
    const Coord2u dims{2, 2};
    const u32 pages = 4;
    TestImage image(GR_FORMAT_RGB_888, dims, 0);
    memcpy(image.Level(0), "\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0", 12);
    memcpy(image.Level(1), "\x11\x22\x33", 3);
    OutFile out;
    ASSERT_EQ(ImgDcxWrite(image.bits, nullptr, image.format, dims, pages, &out), 1u);
    Make("chain.dcx", std::string(out.Ptr(), out.Ptr() + out.Count()));
    ASSERT_TRUE(Script("read-pages chain.dcx " + std::to_string(pages)));
    for (u32 page = 0; page < pages; ++page)
        EXPECT_EQ(Compare(ReadDecoding(m_system + "/chain.dcx." + std::to_string(page)), ToArgb(image, page ? 1 : 0), 0,
                          true),
                  "")
            << "page " << page;
}

// Files of kinds the library knows but does not read are refused with the reason the
// loaders log.
TEST_F(ImgInterchange, FilesTheLibraryDoesNotReadAreRefusedWithTheirReason) {
    ASSERT_TRUE(Script("refused '" + m_system + "'"));
    std::ifstream list(m_system + "/refused");
    std::string line;
    u32 files = 0;
    while (std::getline(list, line)) {
        ++files;
        const std::string name = line.substr(0, line.find('|')), reason = line.substr(line.find('|') + 1);
        const Bytes file = ReadFile(m_system + "/" + name);
        EXPECT_TRUE(DecodeOurs(file).argb.empty()) << name;
        char got[128];
        ImgRefusalReason(file.data(), u32(file.size()), got, sizeof(got));
        EXPECT_EQ(std::string(got), reason) << name;
        // Any cut of the file still gets a reason, read within its bytes.
        for (size_t size = 0; size < file.size() && size < 4096; ++size) {
            const Bytes cut(file.begin(), file.begin() + size);
            ImgRefusalReason(cut.data(), u32(cut.size()), got, sizeof(got));
            ASSERT_NE(got[0], 0) << name << " cut to " << size;
        }
    }
    EXPECT_GE(files, 9u);
}

// The source of the written files: gradients, noise, flat runs and every alpha.
TestImage* Source(const Coord2u& dims) {
    auto* image = new TestImage(GR_FORMAT_ARGB_8888, dims);
    u32* px = reinterpret_cast<u32*>(image->Level());
    u32 seed = 7;
    for (u32 y = 0; y < dims.y; ++y)
        for (u32 x = 0; x < dims.x; ++x) {
            seed = seed * 1664525 + 1013904223;
            u32 v = y % 6 < 2 ? 0xC0284060u : (seed >> 8 & 0xFFFFFF) | ((x * 29 + y * 7) & 0xFF) << 24;
            px[y * dims.x + x] = x < 5 ? 0xFF000000u | x * 0x3F3F3F : v;
        }
    return image;
}

// What a reader is known not to take from a file of ours, for reasons of its own.
enum Readers {
    BOTH,
    PIL_NO_ALPHA,  // Pillow reads 16-bit TGA as opaque
    IM_NO_ALPHA,   // ImageMagick takes a PSD's fourth channel for transparency only with layers
    PIL_ONLY,      // ImageMagick 6 refuses indexed PSD files without layers, its own too
    IM_ONLY,       // Pillow reads a one-plane DCX page's pixels from offset 128 of the file
};

TEST_F(ImgInterchange, OurFilesOpenInPillowAndImageMagickWithTheirPixels) {
    using Writer = u32 (*)(const void* const*, const u32*, int, const Coord2u&, u32, ImgFileData*);
    struct Case {
        const char* name;
        Writer write;
        int format;
        int tolerance;  // 5-bit channels expand by bit copies there, by rounding here
        Readers readers;
    } cases[] = {
        {"argb8888.tga", ImgTgaWrite, GR_FORMAT_ARGB_8888, 0, BOTH},
        {"rgb888.tga", ImgTgaWrite, GR_FORMAT_RGB_888, 0, BOTH},
        {"argb1555.tga", ImgTgaWrite, GR_FORMAT_ARGB_1555, 1, PIL_NO_ALPHA},
        {"rgb555.tga", ImgTgaWrite, GR_FORMAT_RGB_555, 1, BOTH},
        {"l8.tga", ImgTgaWrite, GR_FORMAT_L_8, 0, BOTH},
        {"p8.tga", ImgTgaWrite, GR_FORMAT_P_8, 0, BOTH},
        {"rgb888.bmp", ImgBmpWrite, GR_FORMAT_RGB_888, 0, BOTH},
        {"xrgb8888.bmp", ImgBmpWrite, GR_FORMAT_XRGB_8888, 0, BOTH},
        {"rgb565.bmp", ImgBmpWrite, GR_FORMAT_RGB_565, 1, BOTH},
        {"rgb555.bmp", ImgBmpWrite, GR_FORMAT_RGB_555, 1, BOTH},
        {"p8.bmp", ImgBmpWrite, GR_FORMAT_P_8, 0, BOTH},
        {"p8-rle.bmp", ImgBmpWriteRle, GR_FORMAT_P_8, 0, BOTH},
        {"rgb888.pcx", ImgPcxWrite, GR_FORMAT_RGB_888, 0, BOTH},
        {"l8.pcx", ImgPcxWrite, GR_FORMAT_L_8, 0, BOTH},
        {"p8.pcx", ImgPcxWrite, GR_FORMAT_P_8, 0, BOTH},
        {"rgb888.dcx", ImgDcxWrite, GR_FORMAT_RGB_888, 0, BOTH},
        {"p8.dcx", ImgDcxWrite, GR_FORMAT_P_8, 0, IM_ONLY},
        {"argb8888.psd", ImgPsdWrite, GR_FORMAT_ARGB_8888, 0, IM_NO_ALPHA},
        {"rgb888.psd", ImgPsdWrite, GR_FORMAT_RGB_888, 0, BOTH},
        {"l8.psd", ImgPsdWrite, GR_FORMAT_L_8, 0, BOTH},
        {"p8.psd", ImgPsdWrite, GR_FORMAT_P_8, 0, PIL_ONLY},
        {"p8.gif", ImgGifWrite, GR_FORMAT_P_8, 0, BOTH},
        {"argb8888.dds", ImgDdsWrite, GR_FORMAT_ARGB_8888, 0, BOTH},
        {"dxt1.dds", ImgDdsWrite, GR_FORMAT_DXT1, 1, BOTH},
        {"dxt3.dds", ImgDdsWrite, GR_FORMAT_DXT3, 1, BOTH},
        {"dxt5.dds", ImgDdsWrite, GR_FORMAT_DXT5, 1, BOTH},
    };
    std::string names;
    std::vector<Picture> written;
    for (const Case& c : cases) {
        bool blocks = ImgFmtClassify(c.format) & IMG_FMT_COMPRESSED;
        Coord2u dims = blocks ? Coord2u{32, 20} : Coord2u{37, 23};
        std::unique_ptr<TestImage> source(Source(dims));
        TestImage image(c.format, dims);
        if (image.palette)
            for (u32 i = 0; i < 256; ++i)
                image.palette[i] = 0xFF000000u | (i * 0x9E3779B9u >> 8);
        ASSERT_TRUE(ImgBlt(image.bits, image.palette, c.format, nullptr, source->bits, nullptr, GR_FORMAT_ARGB_8888,
                           nullptr, dims, 1, 0, nullptr))
            << c.name;
        OutFile out;
        ASSERT_EQ(c.write(image.bits, image.palette, c.format, dims, 1, &out), 1u) << c.name;
        Make(c.name, std::string(out.Ptr(), out.Ptr() + out.Count()));
        written.push_back(ToArgb(image));
        names += std::string(" '") + c.name + "'";
    }
    ASSERT_TRUE(Script("read" + names));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Formats without alpha read back opaque.
        bool rgbOnly = !ImgFmtGetAlphaBits(c.format) && c.format != GR_FORMAT_P_8;
        const Picture& want = written[i];
        if (c.readers != IM_ONLY) {
            EXPECT_EQ(Compare(ReadDecoding(m_system + "/" + c.name + ".pil"), want, c.tolerance,
                              rgbOnly || c.readers == PIL_NO_ALPHA),
                      "")
                << c.name << " in Pillow";
        }
        if (c.readers != PIL_ONLY) {
            EXPECT_EQ(Compare(ReadDecoding(m_system + "/" + c.name + ".im"), want, c.tolerance,
                              rgbOnly || c.readers == IM_NO_ALPHA),
                      "")
                << c.name << " in ImageMagick";
        }
    }
}

}  // namespace
