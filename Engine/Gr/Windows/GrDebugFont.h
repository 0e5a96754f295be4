// The debug font: a list of characters rasterised with a machine font through GDI into one
// ARGB 4444 image (white, alpha from coverage), with where each character lies in it.
// Used by the 2D debug overlay, which draws its text as quads over that image.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgMem.h"

enum : u32 {
    GR_DEBUG_FONT_BOLD = 0x1,
    GR_DEBUG_FONT_ITALIC = 0x2,
};

// Draws the characters in rows from the top left of an image of the given dims, each in
// a cell of its advance plus spacing empty columns on both sides; a row wraps before a
// cell would pass the right edge. rects receives four floats per character (left, top,
// right, bottom) in 0 ... 1 texture units; characters below the last row are clipped
// and their rectangles reach beyond 1. spacing receives ceil(0.3 x the line height).
// The font's height is pointSize at 96 dpi times scale.
//
// Answers a GR_FORMAT_ARGB_4444 image of one level (free it with GrImageFree), or null
// after an Error line when the dims are zero, no font can be made (the machine has none)
// or the bitmap cannot be made. Any thread; nothing is shared between calls.
ImgBits GrDebugFontRender(const wchar* faceName, int pointSize, u32 flags, float scale, const Coord2u& dims,
                          u32 count, const wchar* chars, float* rects, u32* spacing);
