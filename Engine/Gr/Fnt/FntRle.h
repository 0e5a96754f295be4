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
#include "Core/Collections/Array.h"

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
    bool ReadPixel(u8* value) {
        if (!m_remaining)
            return false;
        // A span in progress always holds at least one pixel.
        *value = m_spanValue;
        --m_spanCount;
        --m_remaining;
        NextSpan();
        return true;
    }
    // The rest of the current span: its coverage and length, at most the pixels left;
    // 0 when no pixel is left.
    u32 ReadSpan(u8* value) {
        if (!m_remaining)
            return 0;
        u32 count = m_spanCount < m_remaining ? m_spanCount : m_remaining;
        *value = m_spanValue;
        m_remaining -= count;
        m_spanCount = 0;
        NextSpan();
        return count;
    }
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
    // Decoding is hot (every glyph drawn into a band): the per-span path is inline.
    u32 ReadNibble() {
        if (m_nibble >= m_nibbleEnd) {
            m_overrun = true;
            return 0;
        }
        u32 nibble = (m_data[m_nibble >> 1] >> ((m_nibble & 1) << 2)) & 0xF;
        ++m_nibble;
        return nibble;
    }
    u32 ReadSmall();
    u32 ReadRunCount() {
        u32 n = ReadNibble();
        return n < 15 ? n + 1 : ReadLongRunCount();
    }
    // The rest of a run count whose first nibble was 15. Bounded by the data; the
    // count saturates instead of wrapping. Inline too: an out-of-line call would keep
    // the reader's state in memory across the whole span loop.
    u32 ReadLongRunCount() {
        u32 count = 16;
        for (u32 n = 15; n == 15 && !m_overrun;) {
            n = ReadNibble();
            count = count > 0xFFFFFFFFu - n ? 0xFFFFFFFFu : count + n;
        }
        return count;
    }
    // Reads the next span when the current one is used up and pixels remain.
    void NextSpan() {
        if (m_spanCount || !m_remaining)
            return;
        if (m_rleType == FONT_RLE_LEVELS) {
            u32 level = ReadNibble();
            m_spanValue = FONT_LEVELS[level];
            m_spanCount = (level == 0 || level == 15) ? ReadRunCount() : 1;
        } else {
            m_spanValue = static_cast<u8>(~m_spanValue);
            m_spanCount = ReadRunCount();
        }
        if (m_overrun) {
            m_remaining = 0;
            m_spanCount = 0;
        }
    }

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
// Appends the offset of every record of data, which must be filled exactly by valid
// records; false at the first one that is not.
bool FontRleListRecords(const u8* data, size_t bytes, TFArray<u32>* offsets);
