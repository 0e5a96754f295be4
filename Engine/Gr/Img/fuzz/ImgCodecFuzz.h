// What the codec fuzz targets share: a bound on the input and on the image a file may
// make the harness allocate, and the identify-allocate-decode sequence of a loader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Engine/Gr/Img/ImgMem.h"

// Larger inputs add nothing the small ones do not reach.
constexpr size_t IMG_FUZZ_MAX_INPUT = 1 << 20;
// Images above this are identified but not allocated, to keep each run fast.
constexpr u64 IMG_FUZZ_MAX_IMAGE_BYTES = 16 << 20;

using ImgFuzzIdentify = u32 (*)(const void*, u32, int*, Coord2u*, u32*);
using ImgFuzzDecode = bool (*)(const void*, u32, int, const Coord2u&, u32, ImgBits, u32*);

inline void ImgFuzzLoad(const uint8_t* data, size_t size, ImgFuzzIdentify identify, ImgFuzzDecode decode) {
    int format = 0;
    Coord2u dims = {0, 0};
    u32 levels = 0;
    if (size > IMG_FUZZ_MAX_INPUT || !identify(data, u32(size), &format, &dims, &levels))
        return;
    if (ImgMemCalcBytes(format, dims, 0) > IMG_FUZZ_MAX_IMAGE_BYTES)
        return;
    u32* palette = nullptr;
    ImgBits bits = ImgMemAlloc(format, dims, 0, &palette);
    decode(data, u32(size), format, dims, levels, bits, palette);
    ImgMemFree(bits);
}
