// Texture sheets: one 2D texture whose texels are handed out in rectangles, so that many
// small images (glyphs, small pictures) share one device texture.
//
// A binary tree of rectangles covers the sheet: allocating finds a free leaf of exactly
// the requested size or cuts one out of a larger free leaf; freeing marks the leaf free
// and merges free sibling leaves back into their parent. Each allocation reaches its user
// as a CIGrTexture over the sheet's texture data; when that texture dies its rectangle
// returns to the sheet. A sheet that dies first leaves such textures drawable and
// sheet-less.
//
// The sheet texture is made on first use: modifiable, the sheet's format and flags, no
// pixels until the first image is written. Images are written at once (BltBits), and
// only the written rectangle is sent to a back end that already holds the texture.
//
// Handles: kind "HGrTextureSheet", key "grts". Bad input from scripts (zero sizes, sheet
// dims or a format no texture can have, flags that are not a sheet's, a handle of another
// kind, an image smaller than the area asked for) logs an Error line and answers null.
// Graphics thread only; nothing is locked.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Engine/Gr/GrTex.h"
#include "Engine/Gr/Img/ImgBltRect.h"
#include "Services/Handle/BlockPool.h"
#include "Services/Handle/Handle.h"

HANDLE_DECLARE(HGrTextureSheet);
constexpr const char* GR_TEXTURE_SHEET_KIND = "HGrTextureSheet";
constexpr u32 GR_TEXTURE_SHEET_KEY = HandleKey("grts");

class CIGrTextureSheet;

// One area handed out: in its sheet's item list while allocated.
struct CIGrTextureSheetItem {
    TLink<CIGrTextureSheetItem> m_link;
    struct CIGrTextureSheetNode* m_leaf;
    CIGrTextureSheet* m_sheet;  // null once the sheet is gone
};

// A rectangle of the tree: a leaf (no children) or an inner node split in two.
struct CIGrTextureSheetNode {
    static constexpr u32 GUARD_VALUE = 0xC4EE1C4E;

    u32 guardValue;
    CIGrTextureSheetNode* parent;    // null for the root
    CIGrTextureSheetNode* child[2];  // both null for a leaf
    bool used;                       // an allocated leaf
    ImgRect rect;                    // x1 and y1 exclusive
    // What lets a walk skip a subtree that cannot hold the request: the widest and the
    // highest free leaf of the subtree (0 when none), and the smallest request refused
    // there since the subtree last changed (NO_FAIL when none), as anything at least
    // as wide and as high is refused too.
    static constexpr u32 NO_FAIL = 0xFFFFFFFF;
    u32 maxFreeW, maxFreeH;
    u32 failW, failH;
};

class CIGrTextureSheet : public CRefObject {
public:
    CIGrTextureSheet(const Coord2u& dims, int format, u32 flags);
    // Releases the sheet texture and the tree; items still handed out become sheet-less.
    ~CIGrTextureSheet() override;

    // A leaf of exactly w x h, marked used, or null when no free leaf can give one.
    // Sizes must not be 0.
    CIGrTextureSheetNode* Allocate(u32 w, u32 h);
    // Returns a leaf's area and merges free siblings up the tree.
    void Free(CIGrTextureSheetNode* leaf);
    // The sheet texture (made on first use); the sheet keeps its reference.
    CIGrTexture* GetTexture();
    // A new item for leaf, in the item list.
    CIGrTextureSheetItem* AddItem(CIGrTextureSheetNode* leaf);
    // Returns an item's area and keeps the item for reuse.
    void ReleaseItem(CIGrTextureSheetItem* item);

    u64 GetFreeTexels() const { return m_freeTexels; }
    u32 GetFlags() const { return m_flags; }
    const CIGrTextureSheetNode* GetRoot() const { return m_root; }

private:
    CIGrTextureSheetNode* NewNode(CIGrTextureSheetNode* parent, const ImgRect& rect);
    CIGrTextureSheetNode* Insert(u32 w, u32 h, CIGrTextureSheetNode* node);
    // Splits a free leaf in two; the first child is the part w wide (across x) or h high.
    void Split(CIGrTextureSheetNode* leaf, u32 w, u32 h);
    // After a change below node: recomputes the free-leaf extents of node and its
    // ancestors and forgets their refused requests.
    static void Refresh(CIGrTextureSheetNode* node);

    TList<CIGrTextureSheetItem> m_items;
    u32 m_flags;
    int m_format;
    u64 m_rootTexels;
    u64 m_freeTexels;
    CIGrTextureSheetNode* m_root;
    CBlockPool m_nodePool;
    TFArray<CIGrTextureSheetItem*> m_freeItems;
    CIGrTexture* m_texture = nullptr;
};

// ---- Operations ---------------------------------------------------------------------
// A new sheet (no reference yet) of dims, which must be powers of two of at least 4;
// null with an Error line otherwise.
CIGrTextureSheet* IGrTextureSheetCreate(const Coord2u& dims, int format, u32 flags);
// An ARGB 8888 sheet with the flags DDI_TEXTURE_RENDER_TARGET, GR_TEXTURE_FORCE_MIP_LEVELS
// and GR_TEXTURE_SINGLE_LEVEL.
HGrTextureSheet GrTextureSheetCreate(const Coord2u& dims);
// An ARGB 8888 sheet with the given flags.
HGrTextureSheet GrTextureSheetCreateEx(const Coord2u& dims, u32 flags);
// An area of dims and a texture handle on the sheet texture's data; rect receives where
// the area lies. Null when the sheet has no room (or, with an Error line, for bad input).
HGrTexture GrTextureSheetAllocate(HGrTextureSheet sheet, const Coord2u& dims, ImgRect* rect);
// Allocates an area of dims and writes the top-left dims of the image (bits, format,
// bitsDims, levels) into it. Answers a new texture over the sheet data with one
// reference for the caller, or null.
CIGrTexture* IGrTextureSheetAllocateBits(CIGrTextureSheet* sheet, const Coord2u& dims, const void* const* bits,
                                         int format, const Coord2u& bitsDims, u32 levels, ImgRect* rect);
// The same, answering the sheet texture itself (one reference for the caller) and the
// item, which the caller gives back with IGrTextureSheetFreeItem.
CIGrTexture* IGrTextureSheetAllocateShared(CIGrTextureSheet* sheet, const Coord2u& dims, const void* const* bits,
                                           int format, const Coord2u& bitsDims, u32 levels, ImgRect* rect,
                                           CIGrTextureSheetItem** item);
// Returns an item's area to its sheet, or frees the item when the sheet is gone.
void IGrTextureSheetFreeItem(CIGrTextureSheetItem* item);
// A handle on the sheet texture; null with an Error line for a handle that is not a sheet.
HGrTexture GrTextureSheetGetTexture(HGrTextureSheet sheet);
// No texel left; false with an Error line for a handle that is not a sheet.
bool GrTextureSheetIsFull(HGrTextureSheet sheet);
