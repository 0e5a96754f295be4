/*
 * Finds glyphs by masking the character to a slot and following successor indices through one
 * array. Inserting a character again hides its older entry from Find, though iteration still meets
 * both.
 */
#include "Engine/Gr/Fnt/FntHash.h"

#include "Core/Basics/Assert.h"

u32 FontHashSlotsFor(u32 count) {
    u32 slots = 1;
    while (slots < count && slots < 0x80000000u)
        slots <<= 1;
    return slots;
}

void CFontGlyphHash::SetSlotCount(u32 count) {
    // A new mask over existing entries would send lookups to the wrong slots.
    if (!ASSERT(count && !(count & (count - 1))) || !ASSERT(!m_entries.Count()))
        return;
    m_mask = count - 1;
}

GrFontGlyph* CFontGlyphHash::Insert(u16 ch, const GrFontGlyph& glyph) {
    if (!ASSERT(ch))
        return nullptr;
    if (!m_entries.Count())
        m_entries.GrowCount(m_mask + 1, true);
    u32 slot = ch & m_mask;
    if (m_entries[slot].character) {
        // The old head moves behind the slots; the slot takes the new entry.
        u32 moved = m_entries.Add(m_entries[slot]);
        // The moved copy keeps its own successor, so the older chain stays attached behind it.
        m_entries[slot].next = moved;
    } else {
        m_entries[slot].next = 0;
    }
    FontGlyphEntry& entry = m_entries[slot];
    entry.glyph = glyph;
    entry.character = ch;
    entry.pad = 0;
    return &entry.glyph;
}

GrFontGlyph* CFontGlyphHash::Find(u16 ch) {
    if (!ch || !m_entries.Count())
        return nullptr;
    u32 index = ch & m_mask;
    for (;;) {
        FontGlyphEntry& entry = m_entries[index];
        if (entry.character == ch)
            return &entry.glyph;
        if (!entry.next)
            return nullptr;
        index = entry.next;
    }
}
