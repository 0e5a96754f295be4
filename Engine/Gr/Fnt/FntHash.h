// The glyph table of one character range: a chained hash of 52-byte entries keyed by
// character, in one growable array.
//
// The first mask + 1 entries are the slots (character & mask), created zeroed by the
// first insertion; character 0 marks an empty slot. An insertion into an occupied slot
// moves the slot's current entry to a new entry at the end of the array and chains it
// as the slot's successor, so the newest entry of a chain is always in its slot.
// Overflow entries lie behind the slots, so successor index 0 means "none".
// Entry pointers stay valid until the next insertion.
#pragma once

#include <type_traits>

#include "Core/Collections/Array.h"
#include "Core/Basics/Types.h"

// Kerning profile of a glyph: its ink per horizontal quarter of the line height.
struct GrFontProfile {
    u32 left[4];   // first ink column per zone, from the glyph's left edge
    u32 width[4];  // ink columns per zone; 0: no ink (left is then unused)
    u32 valid;     // 1: computed letter profile; 0: the default (left 0, width = bitmap width)
};

struct GrFontGlyph {
    u32 offset;  // of the glyph's record in its range's data
    GrFontProfile profile;
    u32 range;  // index of the owning range in its font
};

struct FontGlyphEntry {
    GrFontGlyph glyph;
    u16 character;  // 0: empty slot
    u16 pad;
    u32 next;  // index of the next entry of the chain; 0: none
};

static_assert(sizeof(GrFontProfile) == 36);
static_assert(sizeof(GrFontGlyph) == 44);
static_assert(sizeof(FontGlyphEntry) == 52);
static_assert(offsetof(FontGlyphEntry, character) == 44);
static_assert(offsetof(FontGlyphEntry, next) == 48);
static_assert(std::is_trivially_copyable_v<FontGlyphEntry>);

constexpr u32 FONT_HASH_DEFAULT_MASK = 2047;

class CFontGlyphHash {
public:
    // Sets the slot count (a power of two) of a table that is still empty.
    void SetSlotCount(u32 count);
    u32 SlotCount() const { return m_mask + 1; }

    // Stores glyph under ch (not 0); returns the stored copy.
    GrFontGlyph* Insert(u16 ch, const GrFontGlyph& glyph);
    // The glyph of ch; null for 0 or a character not stored.
    GrFontGlyph* Find(u16 ch);

    // Iteration: entries 0 ... EntryCount() - 1 in array order, skipping those whose
    // character is 0.
    u32 EntryCount() const { return m_entries.Count(); }
    FontGlyphEntry& Entry(u32 index) { return m_entries[index]; }
    // Drops every entry, keeping the slot count.
    void Clear() { m_entries.Free(); }

private:
    TFArray<FontGlyphEntry> m_entries;
    u32 m_mask = FONT_HASH_DEFAULT_MASK;
};

// The power of two at or above count (at least 1).
u32 FontHashSlotsFor(u32 count);
