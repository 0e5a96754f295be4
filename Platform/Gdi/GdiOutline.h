// Glyph outlines of the font selected into a DC, for builders of geometry from text (the
// D3DX text mesh). The outline is the one the DC's text draws from, unhinted, in the
// face's design units (unitsPerEm to the em), y up from the baseline, with the style the
// font synthesises (bold widening, italic slant) applied.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Gdi/Gdi.h"

namespace Platform {

enum GdiOutlineTag : uint8_t {
    GDI_OUTLINE_ON = 0,     // a point on the curve
    GDI_OUTLINE_CONIC = 1,  // the control point of a quadratic Bezier arc
    GDI_OUTLINE_CUBIC = 2,  // one of the two control points of a cubic Bezier arc
};

struct GdiOutlinePoint {
    float x, y;
    GdiOutlineTag tag;
};

struct GdiGlyphOutline {
    std::vector<GdiOutlinePoint> points;
    std::vector<uint32_t> contourEnds;  // the index one past each closed contour's last point
    float advance = 0;                  // the pen's move to the next character
    float unitsPerEm = 1;
    bool evenOdd = false;  // the fill rule; else nonzero winding
};

// The outline of character (a code point; a character the face lacks gives the face's
// missing-glyph outline, a space none). FALSE for a bad DC, a face without outlines (a
// bitmap face) or a glyph FreeType cannot load.
BOOL GdiGetGlyphOutline(HDC dc, uint32_t character, GdiGlyphOutline* outline);

}  // namespace Platform
