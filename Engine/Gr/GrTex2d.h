// 2D texture data and its creators.
//
// CIGrTexture2dData keeps the CPU copy of every level as one image block (ImgBits,
// level 0 largest) in a format that is never paletted; render targets and depth
// textures have no CPU copy. Once filled the data releases its DDI id on every back end
// (GrIdRelease), so each back end pulls the texture again: description and format
// through the callbacks, then level by level with DdiTextureBlt. Data without pixels
// that is no target reads as the 4 x 4 DXT1 placeholder, transparent black.
//
// Creators from caller pixels take a level array or, with GR_TEXTURE_TRANSFER_OWNERSHIP,
// an image block (ImgMemAlloc) that the texture takes over; a block it cannot take is
// copied and freed, so the caller forgets the block either way.
//
// Bad input from scripts (dims below 4 or not powers of two, a paletted or unknown
// format, a level count of 0 or beyond the full chain, flags outside those allowed, a
// handle of another kind) logs one Error line and gives a null handle, or does nothing;
// a block handed over for transfer is freed then too. Graphics thread only.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/List.h"
#include "Engine/Gr/GrTex.h"
#include "Engine/Gr/Img/ImgBltRect.h"
#include "Engine/Gr/Img/ImgMem.h"

class CIGrTexture2dData : public CIGrTextureData {
public:
    // flags are normalised: GR_TEXTURE_TRANSFER_OWNERSHIP removed; cursors, depth and
    // render targets get GR_TEXTURE_DISABLE_MIP_MAPPING; that one brings
    // GR_TEXTURE_SINGLE_LEVEL; GR_TEXTURE_ENABLE_MODIFICATION brings GR_TEXTURE_BLIT_SOURCE.
    explicit CIGrTexture2dData(u32 flags);
    ~CIGrTexture2dData() override;

    void AddOwner(CIGrTexture* texture, bool readOnly) override;
    void RemoveOwner(CIGrTexture* texture) override;
    void ReleaseBits() override;
    CIGrTextureData* CreateCopy(u32 flags) override;
    void Flush() override;
    void GetInfo(Coord2u* dims, u32* levels, u32* flags) override;
    u32 GetFlags() override { return m_flags; }
    int GetFormat() override;
    u32 GetType() override { return DDI_TEXTURE_2D; }
    bool IsReady() override { return m_ready; }
    u32 PrepareModification() override;
    // False, with an Error line, when there are no pixels to write.
    bool Save(const wchar* fileName) override;

    // Fills empty data. bits: providedLevels level pointers, or with transfer an image
    // block of the full chain of dims that becomes the data's (transferRejected, when
    // given, tells whether the block was refused; it is freed then). The level count is
    // levels with GR_TEXTURE_FORCE_MIP_LEVELS (when nonzero), 1 with
    // GR_TEXTURE_DISABLE_MIP_MAPPING, else the full chain; levels not provided are
    // generated. Without bits, or for targets, the data gets no pixels. A cursor whose
    // dims are not 32 x 32 logs an Error line and stays empty.
    void Create(const void* const* bits, int format, const Coord2u& dims, u32 providedLevels, u32 levels,
                bool transfer, bool* transferRejected);

    bool IsRenderTarget() const { return (m_flags & DDI_TEXTURE_RENDER_TARGET) != 0; }
    bool IsTarget() const { return (m_flags & (DDI_TEXTURE_RENDER_TARGET | DDI_TEXTURE_DEPTH)) != 0; }
    // The wide format "Texture '%s' dimensions too small" (a side of 3 or less) or
    // "... not a power of two", to be given a name; null for acceptable dims.
    static const wchar* CheckDimsError(const Coord2u& dims);
    // One level's pixels, format and dims (not for targets). Without pixels: null,
    // GR_FORMATS and the dims of that level of a 4 x 4 image.
    void GetLevel(u32 level, const void** bits, int* format, Coord2u* dims) const;
    // A render target's new dims and format; the back end creates it anew.
    void Resize(const Coord2u& dims, int format);
    // Converts sourceRect of an image (levels levels of sourceDims) to destPos, in the
    // first min(levels, m_levels) levels, at once. Data without pixels gets its block
    // first (not cleared) and every back end drops its copy; otherwise the written
    // rectangle is sent as an update at the next flush. False, with an Error line, when
    // the image library refuses the rectangle.
    bool BltBits(const void* const* bits, int format, const Coord2u& sourceDims, u32 levels, const ImgRect& sourceRect,
                 const Coord2u& destPos);

    ImgBits GetBits() const { return m_bits; }
    const Coord2u& GetDims() const { return m_dims; }
    u32 GetLevels() const { return m_levels; }
    CIGrTexture* GetReadOnlyTexture() const { return m_readOnlyTexture; }
    u32 GetOwnerCount() const { return m_ownerCount; }

private:
    // Takes on source's content: its format and dims, one level or the full chain, its
    // pixels converted and the missing levels generated.
    void CopyFrom(const CIGrTexture2dData& source);
    // A new block of m_levels holding the first min(m_levels, providedLevels) levels of
    // bits converted from the same format.
    void CopyLevels(const void* const* bits, u32 providedLevels);
    // Generates the levels below providedLevels.
    void GenerateLevels(u32 providedLevels);
    // Marks the data filled and makes every back end drop its copy.
    void MarkReady();
    // Every back end holding a copy drops it, once until the next pull.
    void ReleaseDeviceCopy();
    // Adds the rectangle of level 0 to what the next flush sends; nothing while the back
    // ends will read the whole texture anyway.
    void MarkDirty(const ImgRect& rect);

    friend void IGrTexture2dSendUpdates();

    ImgBits m_bits = nullptr;  // all levels, or null
    Coord2u m_dims = {0, 0};   // level 0
    u32 m_flags;
    int m_format;               // GR_FORMATS until set
    u32 m_levels = 0;           // 0 until set
    u32 m_ownerCount = 0;
    CIGrTexture* m_readOnlyTexture = nullptr;
    bool m_ready = false;        // the pixels (or a target's description) are complete
    bool m_deviceStale = false;  // back ends dropped their copy and have not read it again
    bool m_valid = true;         // false for a placeholder of a file that failed to load
    ImgRect m_dirtyRect = {};    // changed since the last update sent; while in the update list
    TLink<CIGrTexture2dData> m_updateLink;  // in the update list while m_dirtyRect waits
};

// The number of live 2D texture data objects.
u32 IGrTexture2dGetCount();
// Queues DDI_CMD_UPDATE_TEXTURE with the dirty rectangle of every data in the update
// list, in list order, and empties the list. Run by every device flush (GrTextureStartup
// enters it).
void IGrTexture2dSendUpdates();

// ---- Creators -----------------------------------------------------------------------
// bits: level pointers of levels levels, or an image block with GR_TEXTURE_TRANSFER_OWNERSHIP.
// The texture is read-only unless GR_TEXTURE_ENABLE_MODIFICATION is set.
HGrTexture GrTextureCreate(const void* const* bits, int format, const Coord2u& dims, u32 levels, u32 flags);
// The same as a texture pointer with one reference for the caller.
CIGrTexture* IGrTextureCreate(const void* const* bits, int format, const Coord2u& dims, u32 levels, u32 flags);
// A modifiable texture without pixels; levels only with GR_TEXTURE_FORCE_MIP_LEVELS.
HGrTexture GrTextureCreateEmpty(int format, const Coord2u& dims, u32 levels, u32 flags);
// A one-level render target; flags within GR_TEXTURE_RENDER_TARGET_FLAGS, option adds
// GR_TEXTURE_TARGET_OPTION.
HGrTexture GrTextureCreateRenderTarget(const Coord2u& dims, int format, u32 flags, u32 option);
// An ARGB 8888 (alpha) or XRGB 8888 render target.
HGrTexture GrTextureCreateColorTarget(const Coord2u& dims, bool alpha);
// A one-level GR_FORMAT_DEPTH_24 depth texture.
HGrTexture GrTextureCreateDepth(const Coord2u& dims);
// New dims and format for a render target, taking effect at its next use.
void GrTextureResizeRenderTarget(HGrTexture texture, const Coord2u& dims, int format);

// Fills the texture data of an id (a finished load) from level pointers.
void IGrTextureSetDataById(i32 id, const void* const* bits, int format, const Coord2u& dims, u32 levels);
// Logs message (a wide format with one %s) with the file name, then fills the data of
// the id with the placeholder.
void IGrTextureSetMissingById(i32 id, const wchar* message, const wchar* fileName);

// ---- Back-end pull (entry 28) -------------------------------------------------------
// Writes one level of 2D texture data, converted to destFormat, at destBits with
// destPitch bytes between rows (of blocks for compressed formats). Data without pixels
// gives the placeholder's level.
void DdiTextureBlt(i32 textureId, void* destBits, u32 destFormat, u32 destPitch, u32 level);
