// Rectangle blits: a rectangle of one image converted into a position of another image,
// in level 0 and in the destination's smaller levels, which stay consistent with level 0.
// Each smaller level is converted from the source where whole destination blocks map
// exactly onto source texels and blocks of the same level; every other touched block is
// rebuilt from the destination's own level above by halving (ImgMipGenerate).
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"

// Texels of level 0; x1 and y1 exclusive. Block rectangles count blocks of one level.
struct ImgRect {
    u32 x0, y0, x1, y1;
};

// Converts sourceRect of the source image to destPos of the destination in levels
// 0 ... levels - 1, the rectangle clipped to the destination. Both images have
// power-of-two dims in whole blocks of their formats; the source rectangle lies inside
// the source image and, like the clipped destination rectangle, on block boundaries of
// its format. Level pointer arrays, pitches (null for tight rows) and palettes as for
// ImgBlt; levels runs up to the destination's full chain, and the levels the source's
// chain lacks (its level arrays and pitches hold only those it has) are rebuilt from the
// destination's level above. Returns false, after one
// Error line and with every level untouched, when any of this does not hold, the clipped
// rectangle is empty, the flags ask what the destination cannot do (GR_BLT_PRESERVE_DEST_RGB
// with GR_BLT_PRESERVE_DEST_ALPHA, or either without the channels it keeps), the formats
// have no route, or a smaller level would need rebuilding in a format with no shrinker.
// *passCount (optional) receives 1 or 2, or 0 on failure. These are refusals, not
// assertions: rectangles and formats come from script calls (texture blits, image
// uploads) and from files.
bool ImgBltRect(void* const* destBits, const u32* destPalette, int destFormat, const Coord2u& destPos,
                const Coord2u& destDims, const u32* destPitches, const void* const* sourceBits,
                const u32* sourcePalette, int sourceFormat, const ImgRect& sourceRect, const Coord2u& sourceDims,
                const u32* sourcePitches, unsigned levels, u32 bltFlags, unsigned* passCount);

// Rebuilds the block rectangle rect of destination level level (1 or more) from the
// rectangle twice its size in level level - 1, cut to the level's dims. destPitches holds
// a pitch for each level (not null); blockDims and blockBytes are the format's. False,
// with an Error line, for a format with no shrinker or a rectangle outside the level.
bool ImgBltRegenerateRect(unsigned level, const ImgRect& rect, void* const* destBits, int destFormat,
                          const Coord2u& destDims, const u32* destPitches, const Coord2u& blockDims,
                          u32 blockBytes);
