// Identifying and decoding a test file with one codec's pair of calls, as a loader does.
#pragma once

#include <gtest/gtest.h>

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
