// Helpers of the mipmap and rectangle-blt tests: a pixel generator, the bytes of a level
// and the rounded mean a halved level holds.
#pragma once

#include <cstddef>

#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/tests/ImgCodecTestUtil.h"

namespace {

// A linear congruential step, rotated so that the low byte holds well-mixed bits.
u32 MixedLcg(u32& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8 | seed << 24;
}

size_t LevelSize(const TestImage& image, u32 level) {
    return size_t(ImgFmtCalcLevelSize(image.format, image.dims, level));
}

// The rounded mean per byte of four ARGB pixels of one alpha, computed plainly.
u32 Mean4(u32 a, u32 b, u32 c, u32 d) {
    u32 out = 0;
    for (unsigned s = 0; s < 32; s += 8)
        out |= ((((a >> s) & 255) + ((b >> s) & 255) + ((c >> s) & 255) + ((d >> s) & 255) + 2) / 4) << s;
    return out;
}

}  // namespace
