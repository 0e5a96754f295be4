/*
 * Picks the nearest texel for a clamped position, finds its 16-byte block and works out the alpha
 * from the block's two end values and the texel's 3-bit code.
 */
#include "Engine/Gr/Img/ImgSample.h"

#include "Core/Basics/BitMath.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

float Clamp01(float v) {
    if (!(v > 0.0f))  // also NaN
        return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

}  // namespace

// The widest level whose texel positions the float floor below takes exactly.
constexpr u32 IMG_SAMPLE_MAX_SIDE = 0x400000;

int ImgSampleAlpha(const void* level, int format, const Coord2u* dims, const Coord2f* uv) {
    if (!level || format != GR_FORMAT_DXT5 || !dims || !uv || !dims->x || !dims->y ||
        dims->x > IMG_SAMPLE_MAX_SIDE || dims->y > IMG_SAMPLE_MAX_SIDE) {
        LogWrite(LOG_TYPE_ERROR, "ImgSampleAlpha(): only the alpha of a non-empty DXT5 level can be sampled");
        return 0;
    }
    u32 x = BitMathFloorU(static_cast<float>(dims->x - 1) * Clamp01(uv->x));
    u32 y = BitMathFloorU(static_cast<float>(dims->y - 1) * Clamp01(uv->y));
    u32 blocksPerRow = (dims->x + 3) / 4;
    const u8* block = static_cast<const u8*>(level) + (size_t(y / 4) * blocksPerRow + x / 4) * 16;
    u32 t = (y % 4) * 4 + (x % 4);
    // Codes run row by row from the low bits: texel (1, 2) of a block is t = 9, in bits 27 to 29.
    u32 code = static_cast<u32>(ImgDxtAlphaCodes(block) >> (3 * t)) & 7;
    u32 a0 = block[0], a1 = block[1];
    if (code < 2)
        return static_cast<int>(code ? a1 : a0);
    // Eight-value ramp: ends 255 and 0 with code 2 give (6 x 255 + 0 + 3) / 7 = 219.
    if (a0 > a1)
        return static_cast<int>(((8 - code) * a0 + (code - 1) * a1 + 3) / 7);
    if (code >= 6)
        return code == 6 ? 0 : 255;
    // Six-value ramp, codes 2 to 5: ends 0 and 255 with code 2 give 258 / 5 = 51.
    return static_cast<int>(((6 - code) * a0 + (code - 1) * a1 + 3) / 5);
}
