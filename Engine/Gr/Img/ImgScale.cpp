#include "Engine/Gr/Img/ImgScale.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/BitMath.h"
#include "Core/Basics/MathInline.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Img/ImgInternal.h"

namespace {

constexpr unsigned SCALE_TAPS = 4;  // per axis
constexpr u32 SCALE_ALPHA_OPAQUE = 255;

// ---- Weights ------------------------------------------------------------------------------
float B0(float t, float s) {
    float t2 = t * t, t3 = t2 * t;
    return s * (-t3 + 2.0f * t2 - t);
}
float B1(float t, float s) {
    float t2 = t * t, t3 = t2 * t;
    return (2.0f - s) * t3 + (s - 3.0f) * t2 + 1.0f;
}
float B2(float t, float s) {
    float t2 = t * t, t3 = t2 * t;
    return (s - 2.0f) * t3 + (3.0f - 2.0f * s) * t2 + s * t;
}
float B3(float t, float s) {
    float t2 = t * t, t3 = t2 * t;
    return s * t3 - s * t2;
}

void Weights(float* w, float t, float s) {
    w[0] = B0(t, s);
    w[1] = B1(t, s);
    w[2] = B2(t, s);
    w[3] = B3(t, s);
}

// Whether the weights at t = 0.5 are mirror images, as the halving path takes them to
// be. Rounding breaks the symmetry for some sharpness values (many negative ones, many
// above 4) and always for NaN and the infinities.
bool HalfWeightsSymmetric(float s) { return B1(0.5f, s) == B2(0.5f, s) && B0(0.5f, s) == B3(0.5f, s); }

bool SideInRange(u32 side) { return side && side <= IMG_SCALE_MAX_SIDE; }
bool DimsInRange(const Coord2u& dims) { return SideInRange(dims.x) && SideInRange(dims.y); }

// index modulo side, into 0 ... side - 1 for negative indexes too.
u32 Wrap(int index, int side) {
    int r = index % side;
    return static_cast<u32>(r < 0 ? r + side : r);
}

// ---- The filter of one dest texel ----------------------------------------------------------
// Hot: runs once per dest texel. taps and weights in row order, top row first.
u32 Filter(const u32* taps, const float* weights) {
    constexpr unsigned count = SCALE_TAPS * SCALE_TAPS;
    float alpha = 0.0f;
    for (unsigned i = 0; i < count; ++i)
        alpha += weights[i] * static_cast<float>(taps[i] >> 24);
    alpha = ImgClampByte(alpha);
    u32 alphaByte = BitMathRoundU(alpha);

    float colour[3] = {0.0f, 0.0f, 0.0f};  // blue, green, red
    if (alphaByte == 0 || alphaByte == SCALE_ALPHA_OPAQUE) {
        for (unsigned i = 0; i < count; ++i)
            for (unsigned c = 0; c < 3; ++c)
                colour[c] += weights[i] * static_cast<float>((taps[i] >> (8 * c)) & 0xFF);
    } else {
        for (unsigned i = 0; i < count; ++i)
            for (unsigned c = 0; c < 3; ++c)
                colour[c] += weights[i] * static_cast<float>((taps[i] >> (8 * c)) & 0xFF) *
                             static_cast<float>(taps[i] >> 24);
        for (float& c : colour)
            c /= alpha;  // alpha >= 0.5 here
    }
    u32 texel = alphaByte << 24;
    for (unsigned c = 0; c < 3; ++c)
        texel |= BitMathRoundU(ImgClampByte(colour[c])) << (8 * c);
    return texel;
}

}  // namespace

bool ImgScaleImage(u32* dest, const Coord2u& destDims, const u32* source, const Coord2u& sourceDims,
                   float sharpness) {
    if (!DimsInRange(destDims) || !DimsInRange(sourceDims)) {
        LogWrite(LOG_TYPE_ERROR, "ImgScaleImage(): cannot scale %u x %u to %u x %u", sourceDims.x, sourceDims.y,
                 destDims.x, destDims.y);
        return false;
    }
    bool half = MathIsPow2(destDims.x) && MathIsPow2(destDims.y) && sourceDims.x == 2 * destDims.x &&
                sourceDims.y == 2 * destDims.y && HalfWeightsSymmetric(sharpness);
    if (half)
        ImgScaleHalf(dest, source, sourceDims, sharpness);
    else
        ImgScaleCubic(dest, destDims, source, sourceDims, sharpness);
    return true;
}

void ImgScaleCubic(u32* dest, const Coord2u& destDims, const u32* source, const Coord2u& sourceDims,
                   float sharpness) {
    if (!ASSERT(DimsInRange(destDims)) || !ASSERT(DimsInRange(sourceDims)))
        return;
    const int sourceW = static_cast<int>(sourceDims.x), sourceH = static_cast<int>(sourceDims.y);
    const float stepX = static_cast<float>(sourceW), stepY = static_cast<float>(sourceH);
    const float recipW = 1.0f / static_cast<float>(destDims.x);
    const float recipH = 1.0f / static_cast<float>(destDims.y);

    for (u32 y = 0; y < destDims.y; ++y) {
        float sy = (static_cast<float>(y) + 0.5f) * stepY * recipH - 0.5f;
        int ly = BitMathFloorInt(sy);
        float wy[SCALE_TAPS];
        Weights(wy, sy - static_cast<float>(ly), sharpness);
        const u32* rows[SCALE_TAPS];
        for (unsigned k = 0; k < SCALE_TAPS; ++k)
            rows[k] = source + static_cast<size_t>(Wrap(ly - 1 + static_cast<int>(k), sourceH)) * sourceDims.x;

        for (u32 x = 0; x < destDims.x; ++x) {
            float sx = (static_cast<float>(x) + 0.5f) * stepX * recipW - 0.5f;
            int lx = BitMathFloorInt(sx);
            float wx[SCALE_TAPS];
            Weights(wx, sx - static_cast<float>(lx), sharpness);
            u32 columns[SCALE_TAPS];
            for (unsigned j = 0; j < SCALE_TAPS; ++j)
                columns[j] = Wrap(lx - 1 + static_cast<int>(j), sourceW);

            u32 taps[SCALE_TAPS * SCALE_TAPS];
            float weights[SCALE_TAPS * SCALE_TAPS];
            for (unsigned k = 0; k < SCALE_TAPS; ++k)
                for (unsigned j = 0; j < SCALE_TAPS; ++j) {
                    taps[k * SCALE_TAPS + j] = rows[k][columns[j]];
                    weights[k * SCALE_TAPS + j] = wy[k] * wx[j];
                }
            *dest++ = Filter(taps, weights);
        }
    }
}

void ImgScaleHalf(u32* dest, const u32* source, const Coord2u& sourceDims, float sharpness) {
    if (!ASSERT(sourceDims.x >= 2 && MathIsPow2(sourceDims.x)) ||
        !ASSERT(sourceDims.y >= 2 && MathIsPow2(sourceDims.y)))
        return;
    const float b12 = B1(0.5f, sharpness);
    const float b03 = B0(0.5f, sharpness);
    if (!ASSERT(b12 == B2(0.5f, sharpness)) || !ASSERT(b03 == B3(0.5f, sharpness)))
        return;
    const float corner = b03 * b03, edge = b03 * b12, inner = b12 * b12;
    const float weights[SCALE_TAPS * SCALE_TAPS] = {
        corner, edge,  edge,  corner,  //
        edge,   inner, inner, edge,    //
        edge,   inner, inner, edge,    //
        corner, edge,  edge,  corner,
    };
    const u32 maskX = sourceDims.x - 1, maskY = sourceDims.y - 1;
    const u32 destW = sourceDims.x / 2, destH = sourceDims.y / 2;

    for (u32 y = 0; y < destH; ++y) {
        const u32* rows[SCALE_TAPS];
        for (u32 k = 0; k < SCALE_TAPS; ++k)
            rows[k] = source + static_cast<size_t>((2 * y - 1 + k) & maskY) * sourceDims.x;
        for (u32 x = 0; x < destW; ++x) {
            u32 taps[SCALE_TAPS * SCALE_TAPS];
            for (u32 k = 0; k < SCALE_TAPS; ++k)
                for (u32 j = 0; j < SCALE_TAPS; ++j)
                    taps[k * SCALE_TAPS + j] = rows[k][(2 * x - 1 + j) & maskX];
            *dest++ = Filter(taps, weights);
        }
    }
}
