// Demo assets from system fonts through the GDI stand-in (FreeType and fontconfig):
// glyph sheets for bitmap text and extruded text meshes (the D3DX text mesh).
//
// Failures are answered, never asserted: a size the section cannot hold, a face
// fontconfig cannot find or open, a text mesh that cannot be built. Any thread.
#pragma once

#include <string>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgMem.h"

struct MeshData;

constexpr u32 MISC_FONT_FLAG_BOLD = 1;
constexpr u32 MISC_FONT_FLAG_ITALIC = 2;
constexpr int MISC_FONT_DPI = 96;  // logical pixels an inch of the memory DC

// The font both calls ask for: a character (em) height of `height` pixels, weight 700 with
// MISC_FONT_FLAG_BOLD else 400, italic with MISC_FONT_FLAG_ITALIC.
struct MiscFontRequest {
    int height;
    int weight;
    bool italic;
};
// The glyph sheet's font: height MulDiv(pointSize, (int)(scale * 96), 72); scale * 96 must fit an int.
MiscFontRequest MiscFontRequestOf(u32 pointSize, u32 flags, float scale);

// Why a call failed, for the script's error: "bitmap", "font" or "text mesh".
using MiscFontFailure = const char*;

// Draws each character (one UTF-16 code unit) in order into a width x height sheet, left
// to right in rows, with ceil(0.3 x the width of a space) between and beside them; a
// character that does not fit in the row starts a new row cy + 4 below. Rows past the
// bottom are clipped, their rectangles still given. rects get one (x0, y0, x1, y1) per
// character in texture units, y from the top. *bits: an ARGB 8888 block of one level,
// every pixel white with the coverage in alpha, rows top-down (free with GrImageFree).
// Null with *failure when the sheet or the font cannot be made.
ImgBits MiscFontRasterize(const std::u16string& face, u32 pointSize, u32 flags, float scale, u32 width, u32 height,
                          const u16* characters, u32 count, Coord4f* rects, MiscFontFailure* failure);

// The text mesh of text (UTF-16) in the face at pointSize (96 pixels an inch), flattened to
// deviation and extruded by extrusion: positions and normals (fvf GR_FVF_POSITION |
// GR_FVF_NORMAL), 16-bit indices. An empty text gives an empty mesh of that format. Null
// with *failure when the font cannot be made or the mesh cannot be built (a text with
// nothing to fill, a bad deviation or extrusion, too many vertices).
MeshData* MiscFontMesh(const std::u16string& face, u32 pointSize, u32 flags, const std::u16string& text,
                       float deviation, float extrusion, MiscFontFailure* failure);
