// Coverage bands: 8-bit coverage buffers for a horizontal window of a line of text.
// Glyphs are drawn into a band by taking the maximum of old and new coverage;
// decorations are full-coverage rows. A band is then converted into destination pixels
// by FontConvert (FntConv.h).
//
// One block holds a table of level pointers followed by the level data: level n is
// max(width >> n, 1) x max(height >> n, 1) bytes, tight rows, largest level first.
//
// Text pixels: the clip rectangle (left, top, right, bottom) is in pixels of the line,
// column 0 being the line's left edge and row 0 the top of the font cell. A band's
// column 0 lies one pixel left of its clip, so a glyph's left fringe has room.
#pragma once

#include <cstddef>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

// The largest band side of a paged band (one texture page row).
constexpr u32 FONT_MAX_CY = 256;
// The smallest band side.
constexpr u32 FONT_BAND_MIN_SIDE = 4;

struct FontRect {
    i32 left, top, right, bottom;
};

// One window of a band over the line: text columns L .. R - 1 land in band columns
// 0 .. R - L - 1.
struct FontBandWindow {
    i32 left;     // L
    i32 right;    // R
    Coord2u dims; // the band dims of this window
};

// The next power of two at or above value, at least FONT_BAND_MIN_SIDE.
u32 FontBandPow2(u32 value);

class CFontBand {
public:
    // Plain: (max(right - left + 2, 4)) x (max(bottom - top + 1, 4)), one level.
    void InitPlain(const FontRect& clip);
    // Paged: each side first limited to FONT_MAX_CY, then rounded up to a power of two
    // (at least 4); levels = max(log2 width, log2 height) + 1.
    void InitPaged(const FontRect& clip);

    // The window of band index i: L = left + i (w - 1) - 1 and R = L + w, cut at
    // right + 1, where the width shrinks to the next power of two of R - L (at least
    // 4). Neighbouring windows share one column. False when the index lies beyond the
    // text.
    bool Window(u32 index, FontBandWindow* window) const;
    // Lays the levels out for dims (no larger than the block's) and zeroes level 0.
    void Begin(Coord2u dims);

    // Draws the glyph record at record (bytes available) with its column 0 at band
    // column bandX, skipping its first skipColumns columns and anything right of band
    // column columnEnd; glyph rows (cell rows) firstRow .. rowEnd - 1 land in band rows
    // from 0. Coverage combines by maximum. Anything outside the band is skipped.
    void DrawGlyph(const u8* record, size_t bytes, u32 bandX, u32 skipColumns, u32 columnEnd, u32 firstRow,
                   u32 rowEnd);
    // Sets count pixels of a row, from column x, to full coverage (clipped to the band).
    void FillRow(u32 row, u32 x, u32 count);

    // Makes every level after the first from the one before: 2 x 2 blocks averaged
    // (truncating) when both sides halve, column or row pairs when one does, a copy
    // otherwise. Nothing with one level.
    void MipStep();

    u8* Level(u32 n) const { return m_levelPtrs[n]; }
    const u8* const* Levels() const { return m_levelPtrs; }
    Coord2u LevelDims(u32 n) const;

    Coord2u m_dims = {0, 0};  // of the current window
    u32 m_levelCount = 0;
    FontRect m_clip = {0, 0, 0, 0};

private:
    void Allocate(Coord2u dims, u32 levels);

    Coord2u m_blockDims = {0, 0};  // the dims the block was sized for
    TFArray<u8> m_block;           // level pointer table, then the level data
    u8** m_levelPtrs = nullptr;
};
