// Resampling one level of GR_FORMAT_ARGB_8888 texels to any size with a bicubic filter.
//
// The filter's four weights for a sample at fraction t between taps 1 and 2, with the
// sharpness s (0.5 is Catmull-Rom, 0 the smoothstep blend of the inner taps, larger
// values deepen the negative lobes):
//   tap 0  s(-t^3 + 2t^2 - t)        tap 2  (s - 2)t^3 + (3 - 2s)t^2 + st
//   tap 1  (2 - s)t^3 + (s - 3)t^2 + 1   tap 3  st^3 - st^2
// Taps past an edge wrap around to the other side. Alpha is filtered plainly; colour is
// weighted by each tap's alpha so that transparent texels lend no colour, except when
// the result is fully transparent or fully opaque, where colour is the plain weighted
// sum. Every result is clamped to 0 ... 255 (a NaN to 0) and rounded to nearest.
//
// Single precision throughout, the 16 taps summed row by row, so results are the same
// bits on every build. Nothing is allocated; any thread; source and dest never overlap.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"

// The largest side either image may have: sample positions must stay exact floats.
constexpr u32 IMG_SCALE_MAX_SIDE = 0x1FFFFF;

// The entry point for sizes and sharpness from outside: ImgScaleHalf when both dest
// sides are powers of two, each source side exactly twice the dest side and the
// sharpness gives the halving path its symmetric weights (any ordinary sharpness does),
// otherwise ImgScaleCubic. False, with one Error line and dest untouched, when a side
// is 0 or above IMG_SCALE_MAX_SIDE.
bool ImgScaleImage(u32* dest, const Coord2u& destDims, const u32* source, const Coord2u& sourceDims,
                   float sharpness);

// The general path: each dest texel from the 4 x 4 source texels around its centre.
// Asserts the sides are 1 ... IMG_SCALE_MAX_SIDE.
void ImgScaleCubic(u32* dest, const Coord2u& destDims, const u32* source, const Coord2u& sourceDims,
                   float sharpness);

// The exact 2:1 reduction of a power-of-two source (sides at least 2): every sample lies
// half-way between taps, so the 16 weights are three constants and the same as
// ImgScaleCubic's to the bit. Asserts the source dims and that the sharpness gives
// symmetric weights ("b12 == B2(0.5f, sharpness)", "b03 == B3(0.5f, sharpness)").
void ImgScaleHalf(u32* dest, const u32* source, const Coord2u& sourceDims, float sharpness);
