// Signed distance fields from coverage masks. Any thread; nothing is allocated.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"

// The largest search radius in source texels; a larger one counts as this.
constexpr u32 IMG_DISTANCE_FIELD_MAX_RADIUS = 128;

// Writes the one level of dest (destDims, rows destDims.x bytes apart) from the mask in
// source (sourceDims, rows sourceDims.x bytes apart). Dest texel (x, y) looks at source
// texel (sourceW * x / destW, sourceH * y / destH), inside when above 64, and finds the
// nearest source texel of the other class closer than radius (brute force over the
// window around it): 127.5 at the edge, rising to 255 at radius texels inside and falling
// to 0 at radius texels outside, linear in between. A radius of 0 counts as 1.
// Both formats must be GR_FORMAT_A_8, and a source with no texels has nothing to sample
// unless dest has none either: false, with one Error line and dest untouched, otherwise.
// Refusals, not assertions, because a script's images reach this call through the image
// interface (GrImageDistanceField); for the same reason a radius of 0 is taken as 1.
bool ImgDistanceFieldBuild(const u8* source, int sourceFormat, const Coord2u& sourceDims, u8* dest,
                           int destFormat, const Coord2u& destDims, u32 radius);
