// The glyph cache: glyphs that text shows as geometry, already converted with their
// effects into ARGB 4444 texels and packed into shared font sheets (256 x 256 texture
// sheets, one level, in the order they were needed; no sheet dies before the cache).
//
// An entry is keyed by (character, effects, font id) and made once per key by
// CIGrFont::CacheGlyph. Its cell is the glyph's bitmap plus three columns on the right
// and the line height plus one row, the margin the effects draw into.
//
// Lifetime: the first font creates g_fontCache and every font holds one reference;
// the last font's release destroys it, with every entry still cached and every sheet.
// Text geometry counts its placements of an entry (AddUse / ReleaseUse); an entry whose
// count drops to 0 waits in g_unusedGlyphs and the next IGrFontEndFrame frees it,
// unless it was used again in between. A new entry starts with no use and unlisted.
//
// A cell or page that does not fit an empty sheet fails its allocation (null); no
// sheet is made for it. Graphics thread only; nothing is locked.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/Hash.h"
#include "Core/Collections/List.h"
#include "Engine/Gr/GrTexSheet.h"

class CIGrMaterial;

constexpr u32 GR_FONT_SHEET_SIDE = 256;         // texels, either side
constexpr u32 GR_FONT_SHEET_GROW_STEP = 64;     // of the sheet array
constexpr u32 GR_FONT_CELL_EXTRA_COLUMNS = 3;   // right of the bitmap
constexpr u32 GR_FONT_CELL_EXTRA_ROWS = 1;      // below the line height

// The key of a cached glyph. Its hash is MemHash of ten bytes: the character's two,
// the effects' four, the font id's four, each little-endian.
class CFontCachedGlyphKey {
public:
    CFontCachedGlyphKey() = default;
    CFontCachedGlyphKey(u16 ch, u32 effectBits, u32 font) : character(ch), effects(effectBits), fontId(font) {}

    u32 GetHash() const;
    bool operator==(const CFontCachedGlyphKey& other) const {
        return character == other.character && effects == other.effects && fontId == other.fontId;
    }

    u16 character = 0;
    u32 effects = 0;  // FONT_EFFECT_... bits as the text gave them
    u32 fontId = 0;   // the font's m_id
};

// One heap block per entry.
struct GrFontCachedGlyph : CFontCachedGlyphKey {
    Coord2u cellDims;                          // bitmap width + 3, line height + 1
    TLink<GrFontCachedGlyph> unusedLink;       // in g_unusedGlyphs while unused
    THashLink<GrFontCachedGlyph> hashLink;     // in the glyph table
    Coord2u position;                          // of the cell in its sheet, texels
    u32 useCount;                              // placements in live text geometry
    CIGrTexture* texture;                      // the sheet's texture; one reference
    CIGrTextureSheetItem* item;                // the cell's rectangle in the sheet
};

class CIGrFontCache : public CRefObject {
public:
    CIGrFontCache();
    // Frees every entry still cached, then the sheets and the empty texture, and
    // clears g_fontCache.
    ~CIGrFontCache() override;

    GrFontCachedGlyph* GetCachedGlyph(u32 character, u32 fontId, u32 effects) const;
    // A new entry (no use) for key: a cell of cellDims copied from the top left of
    // image (one ARGB 4444 level of imageDims) into a sheet, then entered in the table.
    // Null when no sheet can hold the cell.
    GrFontCachedGlyph* AddGlyph(const CFontCachedGlyphKey& key, const Coord2u& cellDims, const void* const* image,
                                const Coord2u& imageDims);
    // A text page: an area of dims in a sheet holding the top left of the image (format,
    // bitsDims, levels). Answers a new texture over the sheet data with one reference
    // for the caller (its death frees the area) and the area in *rect; null when no
    // sheet can hold it.
    CIGrTexture* AllocatePage(const Coord2u& dims, const void* const* bits, int format, const Coord2u& bitsDims,
                              u32 levels, ImgRect* rect);

    // Placements of an entry in text geometry.
    static void AddUse(GrFontCachedGlyph* glyph) { ++glyph->useCount; }
    // Gives one placement back (asserts "refCount" when none is left); at 0 the entry
    // goes to the tail of g_unusedGlyphs.
    static void ReleaseUse(GrFontCachedGlyph* glyph);
    // Frees every listed entry that is still unused and empties the list.
    void CollectUnused();

    u32 GetSheetCount() const { return m_sheets.Count(); }
    CIGrTextureSheet* GetSheet(u32 index) const { return m_sheets[index]; }
    // The texture of empty text: 4 x 4 DXT1, fully transparent, made on first use; the
    // cache keeps its reference.
    CIGrTexture* GetEmptyTexture();
    // The material of empty text over the empty texture, made on first use; the cache
    // keeps its reference.
    CIGrMaterial* GetEmptyMaterial();

    // Whether an area of dims can fit an empty sheet.
    static bool Fits(const Coord2u& dims) {
        return dims.x && dims.y && dims.x <= GR_FONT_SHEET_SIDE && dims.y <= GR_FONT_SHEET_SIDE;
    }

private:
    // The first sheet (a new one appended when none takes it) on which allocate
    // succeeds; allocate's answer, or null.
    template <class Allocate>
    CIGrTexture* Place(const Coord2u& dims, Allocate allocate);
    void DestroyGlyph(GrFontCachedGlyph* glyph);

    // Hot (every glyph of every text build): the last entry found or made per slot,
    // checked before the table. MemHash of the key is a serial byte loop that costs
    // several times a lookup; text reuses few characters of few fonts, so this
    // direct-mapped front keyed by the character's low bits nearly always answers.
    static constexpr u32 RECENT_SLOTS = 256;
    static u32 RecentSlot(u32 character, u32 fontId, u32 effects) {
        return (character + effects * 0x9E3779B1u + fontId * 0x85EBCA6Bu) & (RECENT_SLOTS - 1);
    }
    mutable GrFontCachedGlyph* m_recent[RECENT_SLOTS] = {};

    THash<GrFontCachedGlyph, CFontCachedGlyphKey> m_glyphs;
    TFArray<CIGrTextureSheet*> m_sheets;  // one reference each
    CIGrTexture* m_emptyTexture = nullptr;
    CIGrMaterial* m_emptyMaterial = nullptr;
};

// Font work at the end of every frame and when a device dies: adds the sheet count to
// GR_COUNTER_FONT_PAGES, watches the rate of page-based text builds (GrText.h) and
// frees the unused cached glyphs. GrFontStartup enters it as
// the device's font hook.
void IGrFontEndFrame();
