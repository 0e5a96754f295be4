/*
 * Each dest texel is worked out on its own: one source texel is sampled and classed as inside or
 * outside, NearestOther searches the window around it, and the squared distance becomes a signed
 * byte ramp. Every refusal comes before the first write, and the radius is clamped before the
 * search, whose unsigned window bounds need at least 1.
 */
#include "Engine/Gr/Img/ImgDistanceField.h"

#include <algorithm>
#include <cmath>

#include "Core/Basics/BitMath.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgInternal.h"

namespace {

constexpr u8 FIELD_INSIDE_ABOVE = 0x40;

// The smallest squared distance from (sx, sy) to a texel of the other class than
// `inside` within the window |du|, |dv| < radius, or radius^2 when there is none.
// Hot: (2 radius - 1)^2 texels per dest texel; the row loop is branch-free.
u32 NearestOther(const u8* source, const Coord2u& dims, u32 sx, u32 sy, bool inside, u32 radius) {
    // The comparison comes before the subtraction so that the unsigned value cannot wrap near the
    // left or top edge.
    const u32 u0 = sx >= radius ? sx - radius + 1 : 0, u1 = std::min(sx + radius - 1, dims.x - 1);
    const u32 v0 = sy >= radius ? sy - radius + 1 : 0, v1 = std::min(sy + radius - 1, dims.y - 1);
    // Starting at radius squared also drops window corners outside the circle, since only a
    // smaller distance replaces it.
    u32 best = radius * radius;
    for (u32 v = v0; v <= v1; ++v) {
        const int dv = static_cast<int>(v) - static_cast<int>(sy);
        const u32 dv2 = static_cast<u32>(dv * dv);
        if (dv2 >= best)
            continue;  // no texel of this row can come nearer
        const u8* row = source + static_cast<size_t>(v) * dims.x;
        for (u32 u = u0; u <= u1; ++u) {
            const int du = static_cast<int>(u) - static_cast<int>(sx);
            const u32 d2 = static_cast<u32>(du * du) + dv2;
            const bool other = (row[u] > FIELD_INSIDE_ABOVE) != inside;
            best = other && d2 < best ? d2 : best;
        }
    }
    return best;
}

}  // namespace

bool ImgDistanceFieldBuild(const u8* source, int sourceFormat, const Coord2u& sourceDims, u8* dest,
                           int destFormat, const Coord2u& destDims, u32 radius) {
    if (sourceFormat != GR_FORMAT_A_8 || destFormat != GR_FORMAT_A_8) {
        LogWrite(LOG_TYPE_ERROR, "ImgDistanceFieldBuild(): formats %d and %d are not both A 8", sourceFormat,
                 destFormat);
        return false;
    }
    // Tested before the source, so an empty field succeeds even with an empty mask.
    if (!destDims.x || !destDims.y)
        return true;
    if (!sourceDims.x || !sourceDims.y) {
        LogWrite(LOG_TYPE_ERROR, "ImgDistanceFieldBuild(): an empty %u x %u mask for a %u x %u field", sourceDims.x,
                 sourceDims.y, destDims.x, destDims.y);
        return false;
    }
    radius = std::clamp(radius, 1u, IMG_DISTANCE_FIELD_MAX_RADIUS);
    const float radiusF = static_cast<float>(radius);

    for (u32 y = 0; y < destDims.y; ++y) {
        // The product is taken in 64 bits, and y < destDims.y keeps sy inside the mask: 64 rows
        // onto 16 puts y = 5 at row 20.
        const u32 sy = static_cast<u32>(u64(sourceDims.y) * y / destDims.y);
        for (u32 x = 0; x < destDims.x; ++x) {
            const u32 sx = static_cast<u32>(u64(sourceDims.x) * x / destDims.x);
            const bool inside = source[static_cast<size_t>(sy) * sourceDims.x + sx] > FIELD_INSIDE_ABOVE;
            const u32 best = NearestOther(source, sourceDims, sx, sy, inside, radius);
            const float d = sqrtf(static_cast<float>(best));
            const float sign = inside ? -1.0f : 1.0f;
            // Grows outwards, hence the 255 minus it below. Inside, with d = 2 and radius 4: (0.5
            // * -1 * 0.5 + 0.5) * 255 = 63.75.
            const float value = ((d / radiusF) * sign * 0.5f + 0.5f) * 255.0f;
            *dest++ = static_cast<u8>(255 - BitMathFloorU(ImgClampByte(value)));
        }
    }
    return true;
}
