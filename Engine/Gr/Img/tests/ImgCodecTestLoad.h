// Identifying and decoding a test file with one codec's pair of calls, as a loader does.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/tests/ImgCodecTestUtil.h"

using CodecIdentify = u32 (*)(const void*, u32, int*, Coord2u*, u32*);
using CodecDecode = bool (*)(const void*, u32, int, const Coord2u&, u32, ImgBits, u32*);

struct Identified {
    u32 ok = 0;
    int format = GR_FORMATS;
    Coord2u dims = {0, 0};
    u32 levels = 0;
};

inline Identified IdentifyWith(CodecIdentify identify, const Bytes& file) {
    Identified r;
    r.ok = identify(file.data(), u32(file.size()), &r.format, &r.dims, &r.levels);
    return r;
}

// The bytes of one level of an image.
inline Bytes LevelBytes(const TestImage& image, u32 level = 0) {
    u64 bytes = ImgFmtCalcLevelSize(image.format, image.dims, level);
    return Bytes(image.Level(level), image.Level(level) + bytes);
}

// A file the test expects the identifier to accept, decoded into a block of the full
// chain (as the loader allocates it); ok is the decoder's answer.
struct DecodedWith : TestImage {
    DecodedWith(CodecDecode decode, const Bytes& file, const Identified& id)
        : TestImage(id.format, id.dims, 0), fileLevels(id.levels) {
        EXPECT_TRUE(id.ok);
        ok = decode(file.data(), u32(file.size()), format, dims, id.levels, bits, palette);
    }
    u32 fileLevels;
    bool ok = false;
    Bytes LevelBytes(u32 level = 0) const { return ::LevelBytes(*this, level); }
};

// Level 0 of an L 8, P 8, RGB 888 or ARGB 8888 image as ARGB 8888 values.
inline std::vector<u32> ArgbPixels(const TestImage& image) {
    u32 bytes = ImgFmtGetBitCount(image.format) / 8;
    std::vector<u32> argb(image.dims.x * image.dims.y);
    for (u32 i = 0; i < argb.size(); ++i) {
        const u8* px = image.Level() + i * bytes;
        switch (image.format) {
            case GR_FORMAT_L_8: argb[i] = 0xFF000000 | px[0] * 0x010101u; break;
            case GR_FORMAT_P_8: argb[i] = image.palette[px[0]]; break;
            case GR_FORMAT_RGB_888: argb[i] = 0xFF000000 | px[2] << 16 | px[1] << 8 | px[0]; break;
            default: argb[i] = ImgCodecGet32(px); break;
        }
    }
    return argb;
}

// The file python3-pil writes (format "GIF", "PCX", ...; options are extra arguments of
// its save call) from width x height indices and the palette whose entry i is red
// 7i, green 7i + 50 and blue 7i + 100 (each mod 256). Empty when PIL fails.
inline u32 PilTestPaletteEntry(u32 i) {
    return 0xFF000000 | ((i * 7) % 256) << 16 | ((i * 7 + 50) % 256) << 8 | ((i * 7 + 100) % 256);
}
inline Bytes PilWritePaletted(const Bytes& indices, u32 width, u32 height, const char* format, const char* options) {
    char path[] = "/tmp/corvane-pil-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    FILE* f = fdopen(fd, "wb");
    fwrite(indices.data(), 1, indices.size(), f);
    fclose(f);
    std::string cmd = std::string("/usr/bin/python3 -c \"") +
                      "import sys\n"
                      "from PIL import Image\n"
                      "im=Image.frombytes('P',(" + std::to_string(width) + "," + std::to_string(height) +
                      "),open(sys.argv[1],'rb').read())\n"
                      "im.putpalette([(i*7+c*50)%256 for i in range(256) for c in range(3)])\n"
                      "im.save(sys.argv[1],'" + format + "',optimize=False," + options + ")\n"
                      "\" " + path + " 2>&1";
    Bytes out;
    if (system(cmd.c_str()) == 0)
        if (FILE* r = fopen(path, "rb")) {
            for (int ch; (ch = fgetc(r)) != EOF;)
                out.push_back(u8(ch));
            fclose(r);
        }
    remove(path);
    return out;
}
