/*
 * Packs many small images into one shared texture by cutting its area into a binary tree of
 * rectangles. A request walks down the tree, cuts a free leaf until one piece has exactly the size
 * asked for, and marks it used; freeing merges free siblings back upward. Each area handed out
 * gets an item that leads back to its leaf and sheet, usually through the destroy callback of the
 * texture made for it. If the sheet dies first, the remaining items are cut loose and freed on
 * their own later.
 */
#include "Engine/Gr/GrTexSheet.h"

#include <algorithm>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/Img/ImgFmt.h"

using Node = CIGrTextureSheetNode;
using Item = CIGrTextureSheetItem;

namespace {

constexpr u32 GR_TEXTURE_SHEET_FLAGS = DDI_TEXTURE_RENDER_TARGET | GR_TEXTURE_FORCE_MIP_LEVELS | GR_TEXTURE_SINGLE_LEVEL;
static_assert(GR_TEXTURE_SHEET_FLAGS == 0x40210);
constexpr unsigned ITEM_GROW_STEP = 64;

u32 Width(const Node* node) { return node->rect.x1 - node->rect.x0; }
u32 Height(const Node* node) { return node->rect.y1 - node->rect.y0; }

Item* NewItem() {
    void* memory = MemAlloc(sizeof(Item), false, __FILE__, __LINE__);
    return new (memory) Item{};
}

void DeleteItem(Item* item) {
    item->~Item();
    MemFree(item);
}

// The destroy callback of an allocation's texture.
void ReleaseItemOfTexture(CIGrTexture*, uintptr_t param) { IGrTextureSheetFreeItem(reinterpret_cast<Item*>(param)); }

// A bad handle is logged here under the caller's name, so callers only return their own failure
// value.
CIGrTextureSheet* SheetFromHandle(HGrTextureSheet sheet, const char* function) {
    auto* ptr = static_cast<CIGrTextureSheet*>(HandleFindObject(sheet, GR_TEXTURE_SHEET_KEY));
    if (!ptr)
        LogWrite(LOG_TYPE_ERROR, "%s: Handle is not a texture sheet", function);
    return ptr;
}

HGrTextureSheet CreateHandle(const Coord2u& dims, u32 flags) {
    CIGrTextureSheet* sheet = IGrTextureSheetCreate(dims, GR_FORMAT_ARGB_8888, flags);
    return sheet ? static_cast<HGrTextureSheet>(HandleCreate(sheet, GR_TEXTURE_SHEET_KIND, GR_TEXTURE_SHEET_KEY))
                 : nullptr;
}

// Allocates an area of dims for an image of bitsDims and writes the image's top-left
// dims into it: the leaf, or null.
Node* AllocateAndWrite(CIGrTextureSheet* sheet, const Coord2u& dims, const void* const* bits, int format,
                       const Coord2u& bitsDims, u32 levels, ImgRect* rect) {
    if (dims.x > bitsDims.x || dims.y > bitsDims.y) {
        LogWrite(LOG_TYPE_ERROR, "Texture sheet: the image (%ux%u) is smaller than the area (%ux%u)", bitsDims.x,
                 bitsDims.y, dims.x, dims.y);
        return nullptr;
    }
    if (!dims.x || !dims.y)
        return nullptr;
    Node* leaf = sheet->Allocate(dims.x, dims.y);
    if (!leaf)
        return nullptr;
    *rect = leaf->rect;
    CIGrTexture* texture = sheet->GetTexture();
    ASSERT(!(sheet->GetFlags() & GR_TEXTURE_DISABLE_MIP_MAPPING) || levels == 1);
    auto* data = static_cast<CIGrTexture2dData*>(IGrTextureGetData(texture));
    // A failed write gives the area back, since no item exists yet that could free it. rect is
    // already filled by then, so callers must go by the returned leaf.
    if (!data->BltBits(bits, format, bitsDims, levels, {0, 0, dims.x, dims.y}, {leaf->rect.x0, leaf->rect.y0})) {
        sheet->Free(leaf);
        return nullptr;
    }
    return leaf;
}

}  // namespace

// ---- Sheet --------------------------------------------------------------------------

CIGrTextureSheet::CIGrTextureSheet(const Coord2u& dims, int format, u32 flags)
    : m_items(static_cast<int>(offsetof(Item, m_link))),
      m_flags(flags),
      m_format(format),
      m_rootTexels(u64(dims.x) * dims.y),
      m_freeTexels(m_rootTexels) {
    m_freeItems.SetGrowStep(ITEM_GROW_STEP);
    // The whole sheet starts as one free leaf. Free can merge back up to it but never releases it.
    m_root = NewNode(nullptr, {0, 0, dims.x, dims.y});
}

CIGrTextureSheet::~CIGrTextureSheet() {
    if (m_texture)
        m_texture->Release();
    for (unsigned i = 0; i < m_freeItems.Count(); ++i)
        DeleteItem(m_freeItems[i]);
    // Items still handed out outlive the sheet; their textures hold the sheet data.
    for (Item* item = m_items.Head(); item; item = m_items.Next(item))
        item->m_sheet = nullptr;
    // Only after the loop above, which still follows the links.
    m_items.UnlinkAll();
    m_nodePool.Clear();
}

// A new node is a free leaf that reports its full size and no failed request, so Insert can enter
// it right after Split without a Refresh.
Node* CIGrTextureSheet::NewNode(Node* parent, const ImgRect& rect) {
    auto* node = static_cast<Node*>(m_nodePool.Alloc(sizeof(Node), "Node"));
    *node = {Node::GUARD_VALUE, parent,          {nullptr, nullptr}, false,
             rect,              rect.x1 - rect.x0, rect.y1 - rect.y0,   Node::NO_FAIL,
             Node::NO_FAIL};
    return node;
}

// Does not reject a zero side; callers check that first. The leaf has exactly the size asked for,
// so w * h is also what Free adds back.
Node* CIGrTextureSheet::Allocate(u32 w, u32 h) {
    // The quick test: no walk when the area cannot fit.
    if (u64(w) * h > m_freeTexels)
        return nullptr;
    Node* leaf = Insert(w, h, m_root);
    if (leaf)
        m_freeTexels -= u64(w) * h;
    return leaf;
}

// Returns a used leaf of exactly w x h, or null. In an empty 256 x 256 sheet, 32 x 16 cuts a 256 x
// 16 band off the root, then a 32 x 16 piece off the band. The next 32 x 16 finds the band by its
// height and cuts its 224 x 16 rest.
Node* CIGrTextureSheet::Insert(u32 w, u32 h, Node* node) {
    if (!ASSERT(node->guardValue == Node::GUARD_VALUE))
        return nullptr;
    // Subtrees that would refuse the request are skipped: the walk changes nothing there.
    if (node->maxFreeW < w || node->maxFreeH < h || (w >= node->failW && h >= node->failH))
        return nullptr;
    if (node->child[0]) {
        if (!ASSERT(node->child[1]))
            return nullptr;
        // A band of exactly the height asked for is tried first.
        bool firstFirst = Height(node->child[0]) == h;
        if (Node* leaf = Insert(w, h, node->child[firstFirst ? 0 : 1]))
            return leaf;
        if (Node* leaf = Insert(w, h, node->child[firstFirst ? 1 : 0]))
            return leaf;
        // Keeps the failed request of smallest area. After 16 x 16 failed, 32 x 16 is refused at
        // once; 8 x 64 is still walked and, if it fails too, does not replace the mark (512 texels
        // against 256).
        if (u64(w) * h < u64(node->failW) * node->failH) {
            node->failW = w;
            node->failH = h;
        }
        return nullptr;
    }
    if (node->used || Width(node) < w || Height(node) < h)
        return nullptr;
    if (Width(node) == w && Height(node) == h) {
        node->used = true;
        Refresh(node);
        return node;
    }
    // The leaf is larger than the request in at least one direction; one or two cuts give the
    // exact piece.
    Split(node, w, h);
    return Insert(w, h, node->child[0]);
}

void CIGrTextureSheet::Split(Node* leaf, u32 w, u32 h) {
    const ImgRect& r = leaf->rect;
    bool firstChild = leaf->parent && leaf->parent->child[0] == leaf;
    // A first child that is too wide is cut into columns, other leaves into bands unless the
    // height already fits. A free 256 x 16 first child asked for 32 x 8 gives 32 x 16 and 224 x
    // 16; the 32 x 16 then fits in width and is cut into two of 32 x 8. Neither part is empty,
    // because Insert has already returned an exact match.
    if (Height(leaf) == h || (firstChild && Width(leaf) != w)) {
        leaf->child[0] = NewNode(leaf, {r.x0, r.y0, r.x0 + w, r.y1});
        leaf->child[1] = NewNode(leaf, {r.x0 + w, r.y0, r.x1, r.y1});
    } else {
        leaf->child[0] = NewNode(leaf, {r.x0, r.y0, r.x1, r.y0 + h});
        leaf->child[1] = NewNode(leaf, {r.x0, r.y0 + h, r.x1, r.y1});
    }
}

void CIGrTextureSheet::Refresh(Node* node) {
    for (; node; node = node->parent) {
        node->maxFreeW = node->maxFreeH = 0;
        if (node->child[0]) {
            // The two maxima may come from different leaves: free leaves of 100 x 10 and 10 x 100
            // report 100 x 100. They can rule a request out but not promise room.
            node->maxFreeW = std::max(node->child[0]->maxFreeW, node->child[1]->maxFreeW);
            node->maxFreeH = std::max(node->child[0]->maxFreeH, node->child[1]->maxFreeH);
        } else if (!node->used) {
            node->maxFreeW = Width(node);
            node->maxFreeH = Height(node);
        }
        // Freed space may now fit a request that failed before, so the marks must go all the way
        // up to the root.
        node->failW = node->failH = Node::NO_FAIL;
    }
}

void CIGrTextureSheet::Free(Node* leaf) {
    Node* node = leaf;
    for (;;) {
        if (!ASSERT(node->guardValue == Node::GUARD_VALUE) || !ASSERT(!node->child[0] && !node->child[1]))
            return;
        // Only the leaf passed in can be used; merged parents are not, so its texels are counted
        // once.
        if (node->used) {
            m_freeTexels += u64(Width(node)) * Height(node);
            ASSERT(m_freeTexels <= m_rootTexels);
            node->used = false;
        }
        Node* parent = node->parent;
        if (!parent)
            break;
        Node* sibling = parent->child[parent->child[0] == node ? 1 : 0];
        if (sibling->child[0] || sibling->used)
            break;
        // One of these two is node itself, which is why parent was read first. The caller's leaf
        // pointer may be dead after this.
        m_nodePool.Free(parent->child[0]);
        m_nodePool.Free(parent->child[1]);
        parent->child[0] = parent->child[1] = nullptr;
        node = parent;
    }
    // Starts at the topmost merged node; the nodes below it are gone.
    Refresh(node);
}

CIGrTexture* CIGrTextureSheet::GetTexture() {
    if (m_texture)
        return m_texture;
    // Modification is enabled whatever the sheet's flags, because areas are written into the
    // texture after it is created.
    auto* data = new CIGrTexture2dData(m_flags | GR_TEXTURE_ENABLE_MODIFICATION);
    data->Create(nullptr, m_format, {m_root->rect.x1, m_root->rect.y1}, 0, 0, false, nullptr);
    m_texture = IGrTextureAlloc(data, false);
    // The sheet's own reference, dropped in the destructor.
    m_texture->AddRef();
    return m_texture;
}

Item* CIGrTextureSheet::AddItem(Node* leaf) {
    Item* item = m_freeItems.Count() ? m_freeItems.Pop() : NewItem();
    item->m_leaf = leaf;
    item->m_sheet = this;
    m_items.Link(item);
    return item;
}

void CIGrTextureSheet::ReleaseItem(Item* item) {
    m_items.Unlink(item);
    // May return the leaf to the pool, so the item's pointer is cleared before the item is kept
    // for reuse.
    Free(item->m_leaf);
    item->m_leaf = nullptr;
    m_freeItems.Add(item);
}

// ---- Operations ---------------------------------------------------------------------

CIGrTextureSheet* IGrTextureSheetCreate(const Coord2u& dims, int format, u32 flags) {
    if (const wchar* error = CIGrTexture2dData::CheckDimsError(dims)) {
        LogWrite(LOG_TYPE_ERROR, error, u"(sheet)");
        return nullptr;
    }
    // The cast turns a negative format into a huge value (-1 becomes 4294967295), so one
    // comparison covers both ends.
    if (u32(format) >= GR_FORMATS || (ImgFmtClassify(format) & IMG_FMT_PALETTED) || format == GR_FORMAT_DEPTH_24) {
        LogWrite(LOG_TYPE_ERROR, "Texture sheet: Format %d is not a texture format", format);
        return nullptr;
    }
    return new CIGrTextureSheet(dims, format, flags);
}

HGrTextureSheet GrTextureSheetCreate(const Coord2u& dims) { return CreateHandle(dims, GR_TEXTURE_SHEET_FLAGS); }

HGrTextureSheet GrTextureSheetCreateEx(const Coord2u& dims, u32 flags) {
    // A cursor sheet would stay empty unless it were 32 x 32: no image could be written.
    u32 allowed = (GR_TEXTURE_CALLER_FLAGS & ~u32(GR_TEXTURE_CURSOR)) | GR_TEXTURE_SHEET_FLAGS;
    // The sheet flags are allowed here but not added: the caller's flags are used as given.
    if (flags & ~allowed) {
        LogWrite(LOG_TYPE_ERROR, "GrTextureSheetCreateEx(): Flags 0x%x are not a sheet's", flags);
        return nullptr;
    }
    return CreateHandle(dims, flags);
}

// Writes no pixels. Returns null without a log message when no area fits.
HGrTexture GrTextureSheetAllocate(HGrTextureSheet sheet, const Coord2u& dims, ImgRect* rect) {
    const char* function = "GrTextureSheetAllocate()";
    CIGrTextureSheet* ptr = SheetFromHandle(sheet, function);
    if (!ptr)
        return nullptr;
    if (!dims.x || !dims.y) {
        LogWrite(LOG_TYPE_ERROR, "%s: Empty area %ux%u", function, dims.x, dims.y);
        return nullptr;
    }
    Node* leaf = ptr->Allocate(dims.x, dims.y);
    if (!leaf)
        return nullptr;
    *rect = leaf->rect;
    // A separate texture over the sheet's shared data, so each area has its own destroy callback.
    CIGrTexture* texture = IGrTextureAlloc(IGrTextureGetData(ptr->GetTexture()), false);
    IGrTextureSetDestroyCallback(texture, ReleaseItemOfTexture, reinterpret_cast<uintptr_t>(ptr->AddItem(leaf)));
    return IGrTextureCreateHandle(texture);
}

CIGrTexture* IGrTextureSheetAllocateBits(CIGrTextureSheet* sheet, const Coord2u& dims, const void* const* bits,
                                         int format, const Coord2u& bitsDims, u32 levels, ImgRect* rect) {
    Node* leaf = AllocateAndWrite(sheet, dims, bits, format, bitsDims, levels, rect);
    if (!leaf)
        return nullptr;
    CIGrTexture* texture = IGrTextureAlloc(IGrTextureGetData(sheet->GetTexture()), false);
    IGrTextureSetDestroyCallback(texture, ReleaseItemOfTexture, reinterpret_cast<uintptr_t>(sheet->AddItem(leaf)));
    // The caller gets this reference; the area returns to the sheet when the texture is destroyed.
    texture->AddRef();
    return texture;
}

// Hands out the sheet's own texture, which has no callback for the area. Releasing it frees no
// space; the caller must pass the item to IGrTextureSheetFreeItem.
CIGrTexture* IGrTextureSheetAllocateShared(CIGrTextureSheet* sheet, const Coord2u& dims, const void* const* bits,
                                           int format, const Coord2u& bitsDims, u32 levels, ImgRect* rect,
                                           CIGrTextureSheetItem** item) {
    Node* leaf = AllocateAndWrite(sheet, dims, bits, format, bitsDims, levels, rect);
    if (!leaf)
        return nullptr;
    *item = sheet->AddItem(leaf);
    CIGrTexture* texture = sheet->GetTexture();
    texture->AddRef();
    return texture;
}

void IGrTextureSheetFreeItem(CIGrTextureSheetItem* item) {
    if (item->m_sheet) {
        item->m_sheet->ReleaseItem(item);
        return;
    }
    // The sheet and its tree are gone: only the item is left to free.
    item->m_link.Unlink();
    DeleteItem(item);
}

HGrTexture GrTextureSheetGetTexture(HGrTextureSheet sheet) {
    CIGrTextureSheet* ptr = SheetFromHandle(sheet, "GrTextureSheetGetTexture()");
    return ptr ? IGrTextureCreateHandle(ptr->GetTexture()) : nullptr;
}

// True only when every texel is allocated. A sheet whose free pieces are too small for a request
// is not full, and a bad handle also gives false.
bool GrTextureSheetIsFull(HGrTextureSheet sheet) {
    CIGrTextureSheet* ptr = SheetFromHandle(sheet, "GrTextureSheetIsFull()");
    return ptr && !ptr->GetFreeTexels();
}
