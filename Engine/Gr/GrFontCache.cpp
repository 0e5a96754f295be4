/*
 * Packs glyph images into shared texture sheets, finds them again by key and frees them once no
 * text uses them. A lookup tries a small direct-mapped array before the hash table and answers
 * null on a miss, so that the caller can add the entry. Glyph cells and whole text pages share one
 * first-fit placement over the sheets. Entries whose use count falls to 0 wait on a global list
 * that the end of the frame drains, so a glyph dropped and used again within a frame keeps its
 * cell.
 */
#include "Engine/Gr/GrFontCache.h"

#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Engine/Gr/GrFont.h"
#include "Engine/Gr/GrFontInternal.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrStage.h"
#include "Engine/Gr/GrText.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/Img/ImgFmt.h"

CIGrFontCache* g_fontCache;
// The offset selects the link inside the entry that this list uses. It is separate from hashLink,
// so an entry can be listed here and still be found in the table.
TList<GrFontCachedGlyph> g_unusedGlyphs(static_cast<int>(offsetof(GrFontCachedGlyph, unusedLink)));

namespace {

// Both colours 0xFFFF (the three-colour mode) and every index 3: transparent black.
constexpr u8 EMPTY_DXT1_BLOCK[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr u32 GLYPH_KEY_BYTES = 10;

// Shifting fixes the byte order on every machine and keeps padding in the key out of the hash:
// 0x0141 in two bytes gives 41 01.
void PutLittleEndian(u8* at, u32 value, u32 bytes) {
    for (u32 i = 0; i < bytes; ++i)
        at[i] = static_cast<u8>(value >> (8 * i));
}

}  // namespace

u32 CFontCachedGlyphKey::GetHash() const {
    u8 bytes[GLYPH_KEY_BYTES];
    PutLittleEndian(bytes, character, 2);
    PutLittleEndian(bytes + 2, effects, 4);
    PutLittleEndian(bytes + 6, fontId, 4);
    return MemHash(bytes, GLYPH_KEY_BYTES);
}

// ---- Life ----------------------------------------------------------------------------

CIGrFontCache::CIGrFontCache() {
    m_glyphs.Initialize(HASH_LINK_OFFSET(GrFontCachedGlyph, hashLink), 0);
    m_sheets.SetGrowStep(GR_FONT_SHEET_GROW_STEP);
}

CIGrFontCache::~CIGrFontCache() {
    // Entries go first: their rectangles and texture references belong to the sheets.
    while (GrFontCachedGlyph* glyph = m_glyphs.Head())
        DestroyGlyph(glyph);
    for (u32 i = 0; i < m_sheets.Count(); ++i)
        m_sheets[i]->Release();
    if (m_emptyMaterial)
        m_emptyMaterial->Release();
    if (m_emptyTexture)
        m_emptyTexture->Release();
    if (g_fontCache == this)
        g_fontCache = nullptr;
    m_sheets.Free();
    m_glyphs.Destroy();
}

CIGrTexture* CIGrFontCache::GetEmptyTexture() {
    if (!m_emptyTexture) {
        // DXT1 stores 4 x 4 texels in 8 bytes, so this one block is the whole texture.
        const void* levels[1] = {EMPTY_DXT1_BLOCK};
        m_emptyTexture = IGrTextureCreate(levels, GR_FORMAT_DXT1, {4, 4}, 1, GR_TEXTURE_DISABLE_MIP_MAPPING);
    }
    return m_emptyTexture;
}

CIGrMaterial* CIGrFontCache::GetEmptyMaterial() {
    if (!m_emptyMaterial) {
        CIGrTexture* texture = GetEmptyTexture();
        const u32 op = GR_TEXOP_BLEND_ALPHA;
        const u32 layerFlags = GR_TEXT_LAYER_FLAGS;
        m_emptyMaterial = IGrMaterialCreate(1, &texture, &op, &layerFlags, nullptr, GR_TEXT_MATERIAL_FLAGS, 0);
    }
    return m_emptyMaterial;
}

// ---- Entries -------------------------------------------------------------------------

GrFontCachedGlyph* CIGrFontCache::GetCachedGlyph(u32 character, u32 fontId, u32 effects) const {
    // Only the low 16 bits count: 0x10041 finds the entry of 0x0041. The slot below uses the cut
    // value too, so it matches the slot DestroyGlyph computes from the entry.
    CFontCachedGlyphKey key(static_cast<u16>(character), effects, fontId);
    GrFontCachedGlyph*& recent = m_recent[RecentSlot(key.character, fontId, effects)];
    // Different keys share slots, so the full key is compared: with equal font and effects, 0x41
    // and 0x141 land in the same one.
    if (recent && *recent == key)
        return recent;
    GrFontCachedGlyph* glyph = m_glyphs.Find(key);
    if (glyph)
        recent = glyph;
    return glyph;
}

// Sheets are tried oldest first, so room freed in early sheets is filled again before another is
// made.
template <class Allocate>
CIGrTexture* CIGrFontCache::Place(const Coord2u& dims, Allocate allocate) {
    // A new sheet would refuse it as well, and stay empty for good.
    if (!Fits(dims))
        return nullptr;
    for (u32 i = 0; i < m_sheets.Count(); ++i)
        if (CIGrTexture* texture = allocate(m_sheets[i]))
            return texture;
    CIGrTextureSheet* sheet = IGrTextureSheetCreate({GR_FONT_SHEET_SIDE, GR_FONT_SHEET_SIDE}, GR_FORMAT_ARGB_4444,
                                                    GR_TEXTURE_DISABLE_MIP_MAPPING);
    if (!ASSERT(sheet))
        return nullptr;
    // This reference belongs to m_sheets and is given back in the destructor.
    sheet->AddRef();
    m_sheets.Add(sheet);
    return allocate(sheet);
}

GrFontCachedGlyph* CIGrFontCache::AddGlyph(const CFontCachedGlyphKey& key, const Coord2u& cellDims,
                                           const void* const* image, const Coord2u& imageDims) {
    ImgRect rect;
    CIGrTextureSheetItem* item = nullptr;
    CIGrTexture* texture = Place(cellDims, [&](CIGrTextureSheet* sheet) {
        return IGrTextureSheetAllocateShared(sheet, cellDims, image, GR_FORMAT_ARGB_4444, imageDims, 1, &rect, &item);
    });
    // rect and item are used only after this test, since a failed placement leaves nothing to
    // record.
    if (!texture)
        return nullptr;
    void* block = MemAlloc(sizeof(GrFontCachedGlyph), false, __FILE__, __LINE__);
    // The values follow the declaration order: key, cell size, two unlinked links, position, use
    // count 0, texture, item. Reordering the struct's fields means reordering these.
    auto* glyph = new (block) GrFontCachedGlyph{key, cellDims, {}, {}, {rect.x0, rect.y0}, 0, texture, item};
    // No search for an equal key is made here, so the caller must have had null from
    // GetCachedGlyph first.
    m_glyphs.Insert(glyph, glyph->GetHash());
    m_recent[RecentSlot(glyph->character, glyph->fontId, glyph->effects)] = glyph;
    return glyph;
}

CIGrTexture* CIGrFontCache::AllocatePage(const Coord2u& dims, const void* const* bits, int format,
                                         const Coord2u& bitsDims, u32 levels, ImgRect* rect) {
    return Place(dims, [&](CIGrTextureSheet* sheet) {
        return IGrTextureSheetAllocateBits(sheet, dims, bits, format, bitsDims, levels, rect);
    });
}

void CIGrFontCache::DestroyGlyph(GrFontCachedGlyph* glyph) {
    m_glyphs.Remove(glyph);
    GrFontCachedGlyph*& recent = m_recent[RecentSlot(glyph->character, glyph->fontId, glyph->effects)];
    // Another key may have taken the slot since, and then it stays. If it still names this entry
    // it must be cleared, or the next lookup would read freed memory.
    if (recent == glyph)
        recent = nullptr;
    // The destructor also gets here with entries still waiting in g_unusedGlyphs, a global list
    // that outlives the cache.
    glyph->unusedLink.Unlink();
    IGrTextureSheetFreeItem(glyph->item);
    glyph->texture->Release();
    // The block came from MemAlloc with placement new, so destruction and freeing are separate
    // steps.
    glyph->~GrFontCachedGlyph();
    MemFree(glyph);
}

// ---- Use counts ----------------------------------------------------------------------

void CIGrFontCache::ReleaseUse(GrFontCachedGlyph* glyph) {
    u32& refCount = glyph->useCount;
    if (!ASSERT(refCount))
        return;
    if (--refCount)
        return;
    // Listed already when its last use went earlier in this frame too; relinking a
    // node that is the tail in place would tie it to itself.
    glyph->unusedLink.Unlink();
    g_unusedGlyphs.Link(glyph);
}

void CIGrFontCache::CollectUnused() {
    while (GrFontCachedGlyph* glyph = g_unusedGlyphs.Head()) {
        g_unusedGlyphs.Unlink(glyph);
        // An entry used again since it was listed merely leaves the list; ReleaseUse lists it anew
        // when its count next reaches 0.
        if (!glyph->useCount)
            DestroyGlyph(glyph);
    }
}

void IGrFontEndFrame() {
    if (g_fontCache)
        g_grPerfCounters[GR_COUNTER_FONT_PAGES] += g_fontCache->GetSheetCount();
    // The clock is read once, so the rate watch and the frame stamp get the same time.
    const u32 now = TimeGetMs();
    IGrFontWatchBuildRate(now);
    g_fontFrameTime = now;
    if (g_fontCache)
        g_fontCache->CollectUnused();
}
