#include "Engine/Gr/Fnt/FntRle.h"

u32 CFontRle::ReadNibble() {
    if (m_nibble >= m_nibbleEnd) {
        m_overrun = true;
        return 0;
    }
    u8 byte = m_data[m_nibble >> 1];
    u32 nibble = (m_nibble & 1) ? byte >> 4 : byte & 0xF;
    ++m_nibble;
    return nibble;
}

u32 CFontRle::ReadSmall() {
    u32 n = ReadNibble();
    if (n < 8)
        return n;
    return (n & 7) + 8 * ReadNibble();
}

u32 CFontRle::ReadRunCount() {
    u32 n = ReadNibble();
    u32 count = n + 1;
    // Bounded by the data; the count saturates instead of wrapping.
    while (n == 15 && !m_overrun) {
        n = ReadNibble();
        count = count > 0xFFFFFFFFu - n ? 0xFFFFFFFFu : count + n;
    }
    return count;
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

void CFontRle::NextSpan() {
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

bool CFontRle::ReadPixel(u8* value) {
    if (!m_remaining)
        return false;
    // A span in progress always holds at least one pixel.
    *value = m_spanValue;
    --m_spanCount;
    --m_remaining;
    NextSpan();
    return true;
}

u32 CFontRle::ReadSpan(u8* value) {
    if (!m_remaining)
        return 0;
    u32 count = m_spanCount < m_remaining ? m_spanCount : m_remaining;
    *value = m_spanValue;
    m_remaining -= count;
    m_spanCount = 0;
    NextSpan();
    return count;
}

void CFontRle::Skip(u32 count) {
    while (count && m_remaining) {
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
    if (rle.Overrun())
        return false;
    *used = rle.EndPosition();
    return true;
}
