// The alpha of one texel of a DXT5 level at a normalised position, decoded from that
// texel's block alone (nearest texel, no filtering).
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"

// level: the level's first block (16-byte blocks, ceil(width / 4) per row); uv in 0 ... 1
// picks texel (floor((width - 1) u), floor((height - 1) v)). Components outside 0 ... 1
// clamp, NaN reads 0. The six-value alpha ramp rounds with + 3 (the block decoder's with
// + 2), so a sample can exceed the decoded value by 1. Returns 0 ... 255, or 0 after one
// Error line for a null level, a format other than DXT5, or dims empty or beyond
// 4194304 texels a side. These are refusals, not assertions, because a script's alpha
// query (GrTextureSampleAlpha) reaches this call with whatever texture and position it has.
int ImgSampleAlpha(const void* level, int format, const Coord2u* dims, const Coord2f* uv);
