/*
 * Decodes nibble-coded glyph records span by span, loading the next span as soon as one is used
 * up. A record's length is known only once its last pixel is consumed, so listing records means
 * decoding each in turn.
 */
#include "Engine/Gr/Fnt/FntRle.h"

u32 CFontRle::ReadSmall() {
    u32 n = ReadNibble();
    if (n < 8)
        return n;
    // Nibbles 11 and 2 give 3 + 16 = 19; the largest value is 7 + 120 = 127.
    return (n & 7) + 8 * ReadNibble();
}

bool CFontRle::Init(const u8* data, size_t bytes) {
    m_data = data;
    m_nibble = 0;
    m_nibbleEnd = bytes * 2;
    m_overrun = false;
    m_spanCount = 0;
    m_spanValue = 0;
    m_top = ReadSmall();
    m_width = ReadSmall() + 1;
    m_height = ReadSmall() + 1;
    m_rleType = ReadNibble();
    m_remaining = m_width * m_height;
    bool known = m_rleType == FONT_RLE_BINARY || m_rleType == FONT_RLE_LEVELS || m_rleType == FONT_RLE_BINARY_INK;
    if (m_overrun || !known) {
        m_remaining = 0;
        return false;
    }
    // The binary types toggle before each span, so the first span gets the type's start.
    m_spanValue = m_rleType == FONT_RLE_BINARY ? 255 : 0;
    NextSpan();
    return !m_overrun;
}

void CFontRle::Skip(u32 count) {
    while (count && m_remaining) {
        // A span may be longer than the pixels left in the record.
        u32 take = m_spanCount < m_remaining ? m_spanCount : m_remaining;
        if (take > count)
            take = count;
        m_spanCount -= take;
        m_remaining -= take;
        count -= take;
        NextSpan();
    }
}

bool FontRleMeasure(const u8* data, size_t bytes, size_t* used) {
    CFontRle rle;
    if (!rle.Init(data, bytes))
        return false;
    rle.Skip(rle.Remaining());
    // Data that ends early also leaves no pixels remaining, so only this flag tells it from a
    // complete record.
    if (rle.Overrun())
        return false;
    *used = rle.EndPosition();
    return true;
}

bool FontRleListRecords(const u8* data, size_t bytes, TFArray<u32>* offsets) {
    size_t offset = 0;
    while (offset < bytes) {
        size_t used;
        if (!FontRleMeasure(data + offset, bytes - offset, &used))
            return false;
        offsets->Add(static_cast<u32>(offset));
        offset += used;
    }
    return true;
}
