// Glyph records: the run-length form in which fonts store 8-bit coverage bitmaps.
//
// A record is a stream of 4-bit nibbles, the low nibble of each byte first. When a
// record ends on a low nibble, the high nibble of its last byte is padding and the next
// record starts at the next byte. A record holds, in order:
//
//   top          small number   rows between the top of the font cell and the bitmap
//   width - 1    small number   bitmap width (1 - 128)
//   height - 1   small number   bitmap height (1 - 128)
//   type         nibble         FONT_RLE_BINARY, FONT_RLE_LEVELS or FONT_RLE_BINARY_INK
//   spans        ...            until width x height pixels (row-major) are covered
//
// small number: nibble n; n < 8 is the value, else a second nibble m gives (n & 7) + 8m.
// run count:    nibble n gives n + 1; while the nibble just read is 15, the next one is
//               added (15, 2 is 18; 15, 15, 0 is 31).
//
// Spans of the binary types are one run count each and alternate between coverage 0
// and 255, starting with 0 (FONT_RLE_BINARY) or 255 (FONT_RLE_BINARY_INK). A span of
// FONT_RLE_LEVELS starts with a level nibble v giving FONT_LEVELS[v]; levels 0 and 15
// are followed by a run count, every other level is one pixel. A span may run across
// the end of a row; the record ends after the span that covers the last pixel.
//
// The reader is bounded: it never reads outside the bytes it was given. Running out of
// bytes ends the pixels and sets Overrun(), which makes the record invalid.
#pragma once

#include <cstddef>

#include "Core/Basics/Types.h"

// Coverage of each level nibble.
inline constexpr u8 FONT_LEVELS[16] = {0, 102, 121, 141, 151, 165, 175, 189, 198, 206, 214, 222, 231, 239, 247, 255};

enum FontRleType : u32 {
    FONT_RLE_BINARY = 0,       // alternating runs of 0 and 255, 0 first
    FONT_RLE_LEVELS = 1,       // level nibbles; levels 0 and 15 carry a run count
    FONT_RLE_BINARY_INK = 15,  // alternating runs of 255 and 0, 255 first
};

// The largest bitmap side a record can give.
constexpr u32 FONT_RLE_MAX_SIDE = 128;

// Reads one record. Pixels come out one by one, a span at a time or skipped in bulk.
class CFontRle {
public:
    // Reads the header at data (at most bytes bytes belong to the data) and prepares
    // the first span. False when the header does not fit or the type is unknown; the
    // reader then has no pixels.
    bool Init(const u8* data, size_t bytes);

    // The next pixel's coverage; false when no pixel is left.
    bool ReadPixel(u8* value);
    // The rest of the current span: its coverage and length, at most the pixels left;
    // 0 when no pixel is left.
    u32 ReadSpan(u8* value);
    // Skips count pixels across spans; skipping more than remain consumes the record.
    void Skip(u32 count);

    // Bytes from the record's start to just after the last nibble read, a half-used
    // byte counted as used. After the last pixel it is the record's length.
    size_t EndPosition() const { return (m_nibble + 1) / 2; }
    // Pixels not yet read.
    u32 Remaining() const { return m_remaining; }
    // A read needed bytes past the end of the data: the record is invalid.
    bool Overrun() const { return m_overrun; }

    u32 m_top = 0;
    u32 m_width = 0;
    u32 m_height = 0;
    u32 m_rleType = 0;

private:
    u32 ReadNibble();
    u32 ReadSmall();
    u32 ReadRunCount();
    // Reads the next span when the current one is used up and pixels remain.
    void NextSpan();

    const u8* m_data = nullptr;
    size_t m_nibble = 0;     // position, in nibbles from the record's start
    size_t m_nibbleEnd = 0;  // 2 x the byte count
    u32 m_remaining = 0;     // pixels left in the glyph
    u32 m_spanCount = 0;     // pixels left in the current span
    u8 m_spanValue = 0;
    bool m_overrun = false;
};

// Decodes a whole record at data; true with its length in *used when it is valid (fits
// the bytes, known type).
bool FontRleMeasure(const u8* data, size_t bytes, size_t* used);
