// Alpha unpacking: the alpha channel read as two 7-bit ramps stacked in one byte (0-127
// below, 128-255 above), one of the halves stretched to the whole range in place. Works
// on ARGB 8888 texels and on the alpha blocks of DXT5; colour is never touched.
#pragma once

#include <cstring>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgBltPolicy.h"
#include "Engine/Gr/Img/ImgConvInterfaces.h"
#include "Engine/Gr/Img/ImgDxt.h"

// Stretches the lower (lower 1) or upper (lower 0) half of the alpha of levels levelCount
// of the image (level 0 of *dims, tight rows). Returns false, after one Error line and
// with the image untouched, for a format other than ARGB 8888 and DXT5, a flag other
// than 0 or 1, empty dims, or a level count of 0 or beyond MAX_LEVEL_COUNT. These are
// refusals, not assertions, because a texture's alpha unpacking (GrTextureUnpackAlpha,
// GrImageUnpackAlpha) reaches this call with whatever format a file or a script gave it.
bool ImgUnpackAlpha(void* const* levels, int format, const Coord2u* dims, u32 levelCount, u32 lower);

// The alpha policies: a (0 ... 255) to its stretched value.
template <unsigned BITS>
struct UnpackLower {
    static_assert(BITS == 8);
    static constexpr u32 Apply(u32 a) { return a < 128 ? 2 * a : 255; }
};
template <unsigned BITS>
struct UnpackUpper {
    static_assert(BITS == 8);
    static constexpr u32 Apply(u32 a) { return a < 128 ? 0 : 2 * a - 256; }
};

// N-byte texels with alpha in bits 24-31, read and written through the pixel policies.
template <class Read, class Write, unsigned N, class Policy>
class CUnpackAlphaLinear : public CUnpackAlphaInterface {
    static_assert(N == 4);

public:
    CUnpackAlphaLinear(u32 format, u32 lower) : CUnpackAlphaInterface(format, lower) {}
    void Unpack(void* level, const Coord2u* dims) const override {
        u8* p = static_cast<u8*>(level);
        size_t count = size_t(dims->x) * dims->y;
        for (size_t i = 0; i < count; ++i, p += N) {
            u32 texel;
            std::memcpy(&texel, p, N);
            u32 argb = Read::Convert(texel);
            argb = (argb & 0xFFFFFF) | Policy::Apply(argb >> 24) << 24;
            texel = Write::Convert(argb);
            std::memcpy(p, &texel, N);
        }
    }
};

// 16-byte DXT5 blocks: the alpha half decoded, stretched and encoded again; blocks whose
// first four bytes are zero (alpha 0 throughout up to their first codes) are left alone.
template <class Policy>
class CUnpackAlphaDxt5 : public CUnpackAlphaInterface {
public:
    CUnpackAlphaDxt5(u32 format, u32 lower) : CUnpackAlphaInterface(format, lower) {}
    void Unpack(void* level, const Coord2u* dims) const override {
        u8* block = static_cast<u8*>(level);
        size_t count = size_t((dims->x + 3) / 4) * ((dims->y + 3) / 4);
        for (size_t i = 0; i < count; ++i, block += 16) {
            u32 lead;
            std::memcpy(&lead, block, 4);
            if (!lead)
                continue;
            u32 pixels[16] = {};
            ImgDxtDecodeAlpha(pixels, block);
            for (u32& px : pixels)
                px = (px & 0xFFFFFF) | Policy::Apply(px >> 24) << 24;
            u32 encoded[2];
            ImgDxtEncodeAlpha(encoded, pixels);
            std::memcpy(block, encoded, 8);
        }
    }
};
