// Tangent-space normal maps from height maps. Any thread; nothing is allocated.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"

// Builds levels levels of dest from the same levels of source: the height is each source
// texel's red byte, its gradient a 5 x 5 filter (wrapping around the edges, so both
// sides must be powers of two), the normal (scale * gx, scale * gy, 1) normalised with
// MathFastRsqrt and stored as red x, green y, blue z, each (n + 1) * 127.5 rounded down,
// alpha 255. A flat area gives (127, 127, 254). Level dims halve from dims, each side
// at least 1. Both images have this format, GR_FORMAT_ARGB_8888 or GR_FORMAT_XRGB_8888,
// and are distinct. False, with one Error line and dest untouched, for another format or
// a side that is not a power of two; asserts source, dest and levels. The format and
// dims are refused rather than asserted because a script's image reaches this call
// through the image interface (GrImageNormalMap).
bool ImgNormalMapBuild(const void* const* source, void* const* dest, int format, const Coord2u& dims, u32 levels,
                       float scale);
