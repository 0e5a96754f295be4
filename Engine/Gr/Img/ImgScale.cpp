#include "Engine/Gr/Img/ImgScale.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
// Four lanes hold blue, green, red and alpha; each lane is summed in the order the scalar
// filter would sum it, so vectors change no bit of the result.
typedef float ScaleVec4 __attribute__((vector_size(16)));

ScaleVec4 Channels(u32 texel) {
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(texel)), zero), zero);
    return _mm_cvtepi32_ps(lanes);
#else
    return ScaleVec4{static_cast<float>(texel & 0xFF), static_cast<float>((texel >> 8) & 0xFF),
                     static_cast<float>((texel >> 16) & 0xFF), static_cast<float>(texel >> 24)};
#endif
}

// One dest texel's taps: source columns and weightRows[k][j], the weight of tap (row k,
// column j).
struct ScaleTaps {
    u32 columns[SCALE_TAPS];
    const ScaleVec4* weightRows;
};

// The result from the sums of weight * channel (alpha in lane 3) and of that times alpha.
u32 Finish(const ScaleVec4& plain, const ScaleVec4& weighted) {
    float alpha = ImgClampByte(plain[3]);
    u32 alphaByte = BitMathRoundU(alpha);
    ScaleVec4 colour = plain;
    if (alphaByte != 0 && alphaByte != SCALE_ALPHA_OPAQUE)
        colour = weighted / alpha;  // alpha >= 0.5 here
    u32 texel = alphaByte << 24;
    for (unsigned c = 0; c < 3; ++c)
        texel |= BitMathRoundU(ImgClampByte(colour[c])) << (8 * c);
    return texel;
}

// Hot: the filter of COUNT dest texels that share their source rows, worked side by side
// so that their sums, each a chain of 16 additions, overlap.
template <unsigned COUNT>
void Filter(u32* out, const u32* const* rows, const ScaleTaps* taps) {
    ScaleVec4 plain[COUNT] = {}, weighted[COUNT] = {};
#pragma GCC unroll 4
    for (unsigned k = 0; k < SCALE_TAPS; ++k)
#pragma GCC unroll 4
        for (unsigned j = 0; j < SCALE_TAPS; ++j)
#pragma GCC unroll 2
            for (unsigned n = 0; n < COUNT; ++n) {
                ScaleVec4 channels = Channels(rows[k][taps[n].columns[j]]);
                ScaleVec4 term = taps[n].weightRows[k][j] * channels;
                plain[n] += term;
                weighted[n] += term * __builtin_shufflevector(channels, channels, 3, 3, 3, 3);
            }
    for (unsigned n = 0; n < COUNT; ++n)
        out[n] = Finish(plain[n], weighted[n]);
}

constexpr unsigned SCALE_PAIR = 2;

// The columns and horizontal weights of dest columns are the same in every row: they are
// worked out for a band of this many columns at a time, which then runs down the image.
constexpr u32 SCALE_BAND = 256;

struct ScaleColumn {
    u32 taps[SCALE_TAPS];
    ScaleVec4 weights;
};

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

    ScaleColumn band[SCALE_BAND];
    for (u32 x0 = 0; x0 < destDims.x; x0 += SCALE_BAND) {
        const u32 bandWidth = destDims.x - x0 < SCALE_BAND ? destDims.x - x0 : SCALE_BAND;
        for (u32 i = 0; i < bandWidth; ++i) {
            float sx = (static_cast<float>(x0 + i) + 0.5f) * stepX * recipW - 0.5f;
            int lx = BitMathFloorInt(sx);
            float wx[SCALE_TAPS];
            Weights(wx, sx - static_cast<float>(lx), sharpness);
            for (unsigned j = 0; j < SCALE_TAPS; ++j) {
                band[i].taps[j] = Wrap(lx - 1 + static_cast<int>(j), sourceW);
                band[i].weights[j] = wx[j];
            }
        }

        for (u32 y = 0; y < destDims.y; ++y) {
            float sy = (static_cast<float>(y) + 0.5f) * stepY * recipH - 0.5f;
            int ly = BitMathFloorInt(sy);
            float wy[SCALE_TAPS];
            Weights(wy, sy - static_cast<float>(ly), sharpness);
            const u32* rows[SCALE_TAPS];
            for (unsigned k = 0; k < SCALE_TAPS; ++k)
                rows[k] = source + static_cast<size_t>(Wrap(ly - 1 + static_cast<int>(k), sourceH)) * sourceDims.x;

            u32* out = dest + static_cast<size_t>(y) * destDims.x + x0;
            u32 i = 0;
            auto prepare = [&](ScaleTaps& taps, ScaleVec4* weightRows, u32 column) {
                for (unsigned j = 0; j < SCALE_TAPS; ++j)
                    taps.columns[j] = band[column].taps[j];
                for (unsigned k = 0; k < SCALE_TAPS; ++k)
                    weightRows[k] = wy[k] * band[column].weights;
                taps.weightRows = weightRows;
            };
            ScaleTaps taps[SCALE_PAIR];
            ScaleVec4 weightRows[SCALE_PAIR][SCALE_TAPS];
            for (; i + SCALE_PAIR <= bandWidth; i += SCALE_PAIR) {
                for (unsigned n = 0; n < SCALE_PAIR; ++n)
                    prepare(taps[n], weightRows[n], i + n);
                Filter<SCALE_PAIR>(out + i, rows, taps);
            }
            if (i < bandWidth) {
                prepare(taps[0], weightRows[0], i);
                Filter<1>(out + i, rows, taps);
            }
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
    const ScaleVec4 weightRows[SCALE_TAPS] = {
        {corner, edge, edge, corner},
        {edge, inner, inner, edge},
        {edge, inner, inner, edge},
        {corner, edge, edge, corner},
    };
    const u32 maskX = sourceDims.x - 1, maskY = sourceDims.y - 1;
    const u32 destW = sourceDims.x / 2, destH = sourceDims.y / 2;

    // destW is 1 or even.
    for (u32 y = 0; y < destH; ++y) {
        const u32* rows[SCALE_TAPS];
        for (u32 k = 0; k < SCALE_TAPS; ++k)
            rows[k] = source + static_cast<size_t>((2 * y - 1 + k) & maskY) * sourceDims.x;
        ScaleTaps taps[SCALE_PAIR];
        for (u32 x = 0; x < destW; x += SCALE_PAIR) {
            for (u32 n = 0; n < SCALE_PAIR; ++n) {
                for (u32 j = 0; j < SCALE_TAPS; ++j)
                    taps[n].columns[j] = (2 * (x + n) - 1 + j) & maskX;
                taps[n].weightRows = weightRows;
            }
            if (destW == 1)
                Filter<1>(dest, rows, taps);
            else
                Filter<SCALE_PAIR>(dest + x, rows, taps);
        }
        dest += destW;
    }
}
