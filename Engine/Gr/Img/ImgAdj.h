// Colour adjustment by an affine colour matrix, in place, in the image's own format
// (ImgAdj). Linear formats are adjusted pixel by pixel; DXT1 to DXT5 blocks by moving
// their two endpoint colours; DXTL blocks are decoded, adjusted and encoded again. Alpha
// is kept, except where the format stores it in the adjusted byte (AL 8) or derives it
// from the colour (DXTL's scale).
#pragma once

#include <cstring>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgBltPolicy.h"
#include "Engine/Gr/Img/ImgConvInterfaces.h"
#include "Engine/Gr/Img/ImgDxt.h"

// Three rows of four: row 0 makes blue, row 1 green, row 2 red from the input (blue,
// green, red, 1); offsets are in 8-bit channel units.
struct ImgAdjMatrix {
    float m[12];
};

// The builders concatenate their matrix onto *matrix (the new one acts after the old)
// and return matrix; ImgAdjMatrixIdentity sets the identity.
ImgAdjMatrix* ImgAdjMatrixIdentity(ImgAdjMatrix* matrix);
ImgAdjMatrix* ImgAdjMatrixBrightnessContrast(float brightness, float contrast, ImgAdjMatrix* matrix);
// One brightness per row: blue, green, red.
ImgAdjMatrix* ImgAdjMatrixBrightnessContrastRgb(float brightness0, float brightness1, float brightness2,
                                                float contrast, ImgAdjMatrix* matrix);
// Scales blue, green, red (in row order).
ImgAdjMatrix* ImgAdjMatrixScaleRgb(float scale0, float scale1, float scale2, ImgAdjMatrix* matrix);
// A hue rotation by angle (radians) about the grey axis with saturation and value scales.
ImgAdjMatrix* ImgAdjMatrixHueSaturation(float angle, float saturation, float value, ImgAdjMatrix* matrix);

// Applies matrix to levels 0 ... levelCount - 1 of the image (level 0 of dims, tight
// rows). Channel results outside 0 ... 255 clamp. Returns false, after one Error line and
// with the image untouched, for a format without colour or luminance, a paletted one, one
// without an adjuster (ARGB 16161616, ARGB 2101010, R 16F, R 32F), empty dims, a level
// count of 0 or beyond MAX_LEVEL_COUNT, or no matrix. These are refusals, not
// assertions, because a texture's colour adjustment (GrImageAdjust, the texture
// modifications) reaches this call with whatever format a file or a script gave it.
bool ImgAdj(void* const* levels, int format, const Coord2u& dims, u32 levelCount, const ImgAdjMatrix* matrix);

// The 16.16 fixed-point form of a matrix (entries truncated toward zero; beyond the i32
// range they saturate, NaN reads 0).
void ImgAdjToFixed(i32* fixed, const ImgAdjMatrix& matrix);

// The fixed matrix applied to the blue, green and red bytes of a working pixel: each sum
// clamped to 0 ... 0xFFFFFF and its fraction dropped; the top byte of the result is 0.
inline u32 ImgAdjApply(u32 pixel, const i32* f) {
    i64 b = pixel & 0xFF, g = pixel >> 8 & 0xFF, r = pixel >> 16 & 0xFF;
    u32 out = 0;
    for (unsigned k = 0; k < 3; ++k) {
        i64 s = f[4 * k] * b + f[4 * k + 1] * g + f[4 * k + 2] * r + f[4 * k + 3];
        s = s < 0 ? 0 : s > 0xFFFFFF ? 0xFFFFFF : s;
        out |= static_cast<u32>(s >> 16) << (8 * k);
    }
    return out;
}

// ---- Pixel policies of the luminance formats -------------------------------------------------
// The working pixel: blue, green, red bytes and the format's alpha bits, unwidened, in
// the top byte. Unlike the blitters' policies these never widen alpha.
namespace IImgAdj {

// The format's pixel (luminance L bits at bit 0, alpha A bits above) to the working pixel.
template <unsigned WB, unsigned WG, unsigned WR, unsigned WA, unsigned L, unsigned A>
struct FromLum {
    static_assert(WB == 8 && WG == 8 && WR == 8 && WA == A);
    static constexpr u32 Convert(u32 value) {
        u32 lum = ImgBltChannel<8, L>(ImgBltField<L>(value, 0));
        return ImgBltField<A>(value, L) << 24 | lum * 0x010101u;
    }
};

// The working pixel to the format's: the weighted luminance, alpha bits restored.
template <unsigned L, unsigned A, unsigned WB, unsigned WG, unsigned WR, unsigned WA>
struct ToLum {
    static_assert(WB == 8 && WG == 8 && WR == 8 && WA == A);
    static constexpr u32 Convert(u32 work) {
        u32 y = ((work >> 16 & 0xFF) * 14443 + (work >> 8 & 0xFF) * 46649 + (work & 0xFF) * 4701) >> 16;
        return ImgBltChannel<L, 8>(y) | (work >> 24) << L;
    }
};

}  // namespace IImgAdj

// ---- Adjusters -------------------------------------------------------------------------------
// N-byte pixels: unpacked into the working pixel, adjusted, the alpha bits put back, packed.
template <class Pack, class Unpack, unsigned N>
class CAdjLinear : public CAdjInterface {
public:
    explicit CAdjLinear(u32 format) : CAdjInterface(format) {}
    void Adjust(void* level, const Coord2u* dims, const i32* matrix) const override {
        u8* p = static_cast<u8*>(level);
        size_t count = size_t(dims->x) * dims->y;
        for (size_t i = 0; i < count; ++i, p += N) {
            u32 pixel = 0;
            std::memcpy(&pixel, p, N);
            u32 work = Unpack::Convert(pixel);
            work = ImgAdjApply(work, matrix) | (work & 0xFF000000u);
            pixel = Pack::Convert(work);
            std::memcpy(p, &pixel, N);
        }
    }
};

// DXT1: the endpoints of each 8-byte block adjusted, the block's mode and look kept.
class CAdjDxt1 : public CAdjInterface {
public:
    explicit CAdjDxt1(u32 format) : CAdjInterface(format) {}
    void Adjust(void* level, const Coord2u* dims, const i32* matrix) const override;
};

// DXT2 to DXT5: the colour half (bytes 8-15) of each 16-byte block, always four-colour.
class CAdjDxtOther : public CAdjInterface {
public:
    explicit CAdjDxtOther(u32 format) : CAdjInterface(format) {}
    void Adjust(void* level, const Coord2u* dims, const i32* matrix) const override;
};

// Blocks decoded with the codec's alpha encoding and colour mode, adjusted, re-encoded.
template <unsigned ALPHA_ENC, unsigned COLOR_MODE>
class CAdjDxtRecomp : public CAdjInterface {
public:
    explicit CAdjDxtRecomp(u32 format) : CAdjInterface(format) {}
    void Adjust(void* level, const Coord2u* dims, const i32* matrix) const override {
        u8* block = static_cast<u8*>(level);
        size_t count = size_t((dims->x + 3) / 4) * ((dims->y + 3) / 4);
        for (size_t i = 0; i < count; ++i) {
            u32 pixels[16];
            ImgDxtDecode(pixels, block, ALPHA_ENC, COLOR_MODE);
            for (u32& px : pixels)
                px = ImgAdjApply(px, matrix) | (px & 0xFF000000u);
            u32 encoded[4], dwords = 0;
            ImgDxtEncode(encoded, &dwords, pixels, ALPHA_ENC, COLOR_MODE);
            std::memcpy(block, encoded, dwords * 4);
            block += dwords * 4;
        }
    }
};
