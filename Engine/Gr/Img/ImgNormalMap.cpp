/*
 * Turns each height level into a normal level on its own, never from the level above. The public
 * call checks format, sides and pointers before the first write, then passes each level to a
 * filter that sums two gradients per texel, normalises and packs them. Source and dest must not
 * overlap, because later texels and wrapped taps still read heights that a shared buffer would
 * have replaced.
 */
#include "Engine/Gr/Img/ImgNormalMap.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/BitMath.h"
#include "Core/Basics/MathInline.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgInternal.h"
#include "Services/Math/Math.h"

namespace {

constexpr int NORMAL_RADIUS = 2;
constexpr int NORMAL_TAPS = 2 * NORMAL_RADIUS + 1;

// Horizontal gradient weights, [dy + 2][dx + 2]; the vertical gradient uses the
// transpose. Scaled by 1 / 46, the sum of their magnitudes.
constexpr int NORMAL_KERNEL[NORMAL_TAPS][NORMAL_TAPS] = {
    {-1, -2, 0, 2, 1},  //
    {-2, -3, 0, 3, 2},  //
    {-3, -4, 0, 4, 3},  //
    {-2, -3, 0, 3, 2},  //
    {-1, -2, 0, 2, 1},
};
// Each half of the kernel sums to 23, so a gradient stays within 255 * 23 / 46 = 127.5 either way
// before scale.
constexpr float NORMAL_KERNEL_SCALE = 1.0f / 46.0f;
constexpr u32 NORMAL_ALPHA = 0xFF000000u;

// A unit component as a byte, rounding down; a NaN (from an infinite or NaN scale) is 0.
u32 Encode(float n) { return BitMathFloorU(ImgClampByte((n + 1.0f) * 127.5f)); }

// Hot: 25 taps per texel, read straight from the level.
void BuildLevel(const u32* source, u32* dest, u32 w, u32 h, float scale) {
    // A side of 1 gives mask 0, so every tap along it reads the same texel and that gradient
    // cancels.
    const u32 maskX = w - 1, maskY = h - 1;
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            float gx = 0.0f, gy = 0.0f;
            for (int dy = -NORMAL_RADIUS; dy <= NORMAL_RADIUS; ++dy) {
                // Unsigned wraparound handles negative offsets: y = 0, dy = -2 gives 0xFFFFFFFE,
                // which maskY = 7 turns into row 6.
                const u32* row = source + static_cast<size_t>((y + static_cast<u32>(dy)) & maskY) * w;
                for (int dx = -NORMAL_RADIUS; dx <= NORMAL_RADIUS; ++dx) {
                    float height = static_cast<float>((row[(x + static_cast<u32>(dx)) & maskX] >> 16) & 0xFF);
                    gx += static_cast<float>(NORMAL_KERNEL[dy + NORMAL_RADIUS][dx + NORMAL_RADIUS]) * height *
                          NORMAL_KERNEL_SCALE;
                    gy += static_cast<float>(NORMAL_KERNEL[dx + NORMAL_RADIUS][dy + NORMAL_RADIUS]) * height *
                          NORMAL_KERNEL_SCALE;
                }
            }
            float nx = scale * gx, ny = scale * gy;
            // The 1 is the squared z, which keeps a finite sum above zero and makes e itself the
            // normalised z.
            float e = MathFastRsqrt(nx * nx + ny * ny + 1.0f);
            float ex = nx * e, ey = ny * e;
            *dest++ = NORMAL_ALPHA | Encode(ex) << 16 | Encode(ey) << 8 | Encode(e);
        }
}

}  // namespace

bool ImgNormalMapBuild(const void* const* source, void* const* dest, int format, const Coord2u& dims, u32 levels,
                       float scale) {
    if (format != GR_FORMAT_ARGB_8888 && format != GR_FORMAT_XRGB_8888) {
        LogWrite(LOG_TYPE_ERROR, "ImgNormalMapBuild(): format %d is not ARGB 8888 or XRGB 8888", format);
        return false;
    }
    if (!MathIsPow2(dims.x) || !MathIsPow2(dims.y)) {
        LogWrite(LOG_TYPE_ERROR, "ImgNormalMapBuild(): %u x %u is not a power of two in each side", dims.x, dims.y);
        return false;
    }
    if (!ASSERT(source && dest && levels))
        return false;
    for (u32 level = 0; level < levels; ++level) {
        // Halving a power of two gives another, down to 1, so checking dims alone keeps the masks
        // valid on every level.
        u32 w = ImgCalcLevelSide(dims.x, level), h = ImgCalcLevelSide(dims.y, level);
        BuildLevel(static_cast<const u32*>(source[level]), static_cast<u32*>(dest[level]), w, h, scale);
    }
    return true;
}
