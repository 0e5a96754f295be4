// The engine's closed set of pixel formats: ids, class flags, bit counts, names, block
// geometry and channel masks, and the conversion of one pixel between packed formats.
// Pure constant tables; any thread. Every operation asserts "format < GR_FORMATS".
#pragma once

#include <bit>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"

// Format ids as stored by files and passed as signed integers; GR_FORMATS also means
// "no format" where an operation must answer none.
enum GrFormat : int {
    GR_FORMAT_ARGB_16161616 = 0,
    GR_FORMAT_ARGB_2101010 = 1,
    GR_FORMAT_ARGB_8888 = 2,
    GR_FORMAT_XRGB_8888 = 3,
    GR_FORMAT_ARGB_4444 = 4,
    GR_FORMAT_ARGB_1555 = 5,
    GR_FORMAT_RGB_888 = 6,
    GR_FORMAT_RGB_565 = 7,
    GR_FORMAT_RGB_555 = 8,
    GR_FORMAT_R_16F = 9,
    GR_FORMAT_R_32F = 10,
    GR_FORMAT_AL_88 = 11,
    GR_FORMAT_AL_44 = 12,
    GR_FORMAT_AL_8 = 13,  // one byte that is both luminance and alpha
    GR_FORMAT_L_8 = 14,
    GR_FORMAT_A_8 = 15,  // packed colour whose absent colour fields read as white
    GR_FORMAT_P_8 = 16,  // indices into a 256-entry ARGB palette
    GR_FORMAT_VU_88 = 17,
    GR_FORMAT_DXT1 = 18,
    GR_FORMAT_DXT2 = 19,
    GR_FORMAT_DXT3 = 20,
    GR_FORMAT_DXT4 = 21,
    GR_FORMAT_DXT5 = 22,
    GR_FORMAT_DXTA = 23,
    GR_FORMAT_DXTL = 24,
    GR_FORMAT_DXTN = 25,
    GR_FORMAT_3DC = 26,
    GR_FORMAT_DEPTH_24 = 27,  // render targets only; no class flags
    GR_FORMATS = 28,
};

// ---- Class flags (ImgFmtClassify) ----------------------------------------------------
constexpr u32 IMG_FMT_COMPRESSED = 0x1;          // stored in 4x4 texel blocks
constexpr u32 IMG_FMT_PACKED_COLOR = 0x2;        // one integer per pixel with b, g, r, a fields
constexpr u32 IMG_FMT_PACKED_LUMINANCE = 0x4;    // one integer per pixel with a luminance field
constexpr u32 IMG_FMT_PALETTED = 0x8;            // 8-bit indices into 256 ARGB colours
constexpr u32 IMG_FMT_COLOR = 0x10;              // carries red, green and blue
constexpr u32 IMG_FMT_ALPHA = 0x20;              // carries alpha
constexpr u32 IMG_FMT_ALPHA_BOOL = 0x40;         // alpha is one bit
constexpr u32 IMG_FMT_ALPHA_FULL = 0x80;         // alpha has more than one bit
constexpr u32 IMG_FMT_LUMINANCE = 0x100;         // one grey or single-channel value
constexpr u32 IMG_FMT_NORMAL = 0x200;            // two-channel normal-map blocks
constexpr u32 IMG_FMT_SIGNED = 0x400;            // signed two-channel data

// ---- Format properties ---------------------------------------------------------------
u32 ImgFmtClassify(int format);
// Bits per pixel; for compressed formats bits per texel of a 4x4 block (4 or 8).
u32 ImgFmtGetBitCount(int format);
// The width of the top (alpha) channel; XRGB 8888 reports its unused top byte as 8.
u32 ImgFmtGetAlphaBits(int format);
// The constant display name, e.g. u"ARGB 8888".
const wchar* ImgFmtGetName(int format);
// {4, 4} for compressed formats, {1, 1} otherwise; returns out.
Coord2u* ImgFmtGetBlockDims(Coord2u* out, int format);
// The blue, green, red and alpha masks; returns out. Shift counts run modulo 32, so the
// masks of formats wider than 32 bits are fixed but meaningless.
u32* ImgFmtGetMasks(u32 out[4], int format);
// The first id (lowest) among the packed-luminance formats (luminance non-zero) or the
// packed-colour formats whose four masks equal masks; GR_FORMATS when none does. Masks
// of 8-bit r, g, b without alpha give XRGB 8888: 24-bit readers choose RGB 888 by bit count.
int ImgFmtFindByMasks(const u32 masks[4], int luminance);

// A 16-bit float (1 sign, 5 exponent, 10 mantissa bits; higher bits ignored) as float,
// exactly: subnormals, infinities and NaNs (with their payload) included.
constexpr float ImgFmtHalfToFloat(u32 half) {
    const u32 sign = (half & 0x8000u) << 16;
    const u32 exponent = half >> 10 & 0x1F;
    const u32 mantissa = half & 0x3FF;
    if (exponent == 0x1F)
        return std::bit_cast<float>(sign | 0x7F800000u | mantissa << 13);
    if (exponent == 0) {  // zero or subnormal: mantissa * 2^-24
        const float magnitude = static_cast<float>(mantissa) * (1.0f / 16777216.0f);
        return sign ? -magnitude : magnitude;
    }
    return std::bit_cast<float>(sign | (exponent + 112) << 23 | mantissa << 13);
}

// One pixel value between two packed formats of channel widths 0, 1, 4, 5, 6 or 8,
// through an ARGB 8888 intermediate: absent channels read as full, luminance sources
// give grey, luminance destinations take (r + g + b) / 3. Not for ARGB 2101010 or 16161616.
u32 ImgFmtConvertPixel(int destFormat, int sourceFormat, u32 value);

// Swaps red and blue of ARGB 2101010 or ARGB 16161616 texels in place: between the
// library's layout (blue in the low bits) and Direct3D's A2B10G10R10 and A16B16G16R16
// (red there). The turn is its own inverse; other formats are refused. Hot.
void ImgFmtSwapRedBlue(int format, void* texels, u64 bytes);
