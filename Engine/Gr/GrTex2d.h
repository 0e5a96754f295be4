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
// Modifications (textures made with GR_TEXTURE_ENABLE_MODIFICATION): a blit from another
// texture, a level added on top or the largest removed, colour adjustments, flips, alpha
// unpacking and the copy behind copy on write. One runs at once when nothing is pending
// on the data it touches (and, for counted work, the frame's budget allows); the back
// ends then receive only the changed rectangle at the next flush. Otherwise it becomes a
// record (CIGrTexture2dMod) linked into the chain of its target and of its source, so
// both keep their order; queueing drops the back ends' copy, and the chain runs at the
// end of frames within the budget, or at once, whole, when something needs the pixels
// (a flush, a back end's pull, a sample).
//
// Bad input from scripts (dims below 4 or not powers of two, a paletted or unknown
// format, a level count of 0 or beyond the full chain, flags outside those allowed, a
// handle of another kind, a texture that does not accept modifications) logs one Error
// line and gives a null handle, or does nothing; a block handed over for transfer is
// freed then too. Errors found while a modification runs are logged and drop it.
// Graphics thread only.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/List.h"
#include "Engine/Gr/GrTex.h"
#include "Engine/Gr/Img/ImgBltRect.h"
#include "Engine/Gr/Img/ImgMem.h"

class CIGrTexture2dData;
class CIGrTexture2dFile;

// ---- Modification records -----------------------------------------------------------
enum GrTexModType : u32 {
    GR_TEX_MOD_ADD_LEVEL = 0,     // counts nothing
    GR_TEX_MOD_ADJUST = 1,        // counts 1
    GR_TEX_MOD_ADJUST_RGB = 2,    // counts 1
    GR_TEX_MOD_BLT = 3,           // counts 1 or 10 with GR_BLT_BLEND, else nothing
    GR_TEX_MOD_COPY = 4,          // counts nothing
    GR_TEX_MOD_FLIP = 5,          // counts nothing
    GR_TEX_MOD_SCALE_RGB = 6,     // counts 1
    GR_TEX_MOD_REMOVE_LEVEL = 7,  // counts nothing
    GR_TEX_MOD_UNPACK_ALPHA = 8,  // counts 1
};

// The arguments of one modification, by type.
union GrTexModArgs {
    struct {
        int format;
        Coord2u dims;  // the new level 0
    } addLevel;        // its bytes follow the record
    struct {
        float brightness, contrast, hue, saturation, value;
    } adjust;
    struct {
        float contrast, blue, green, red;  // brightness per channel
    } adjustRgb;
    struct {
        Coord2u destPos;
        ImgRect rect;     // of the source's start level; clamped when it runs
        i32 levelOffset;  // -k: into target level k; +k: from source level k
        u32 bltFlags;     // GR_BLT_*
    } blt;
    struct {
        u32 mode;  // bit 0 mirrors in x, bit 1 in y
    } flip;
    struct {
        float red, green, blue;
    } scaleRgb;
    struct {
        u32 updateDevice;  // nonzero: back ends drop their copy
    } removeLevel;
    struct {
        u32 mode;  // 1: the lower half of alpha, 0: the upper
    } unpackAlpha;
};

// One queued modification, in the chain of its target and, when it reads one, of its
// source. A chain step names a record; which of its two links continues a data's chain
// is the one whose data is that data (the source link is tried first).
struct CIGrTexture2dMod {
    struct Link {
        CIGrTexture2dData* data;  // null in the source link of a record without source
        CIGrTexture2dMod* prev;
        CIGrTexture2dMod* next;
    };

    CIGrTexture2dData* m_source;  // one reference held while the record lives; or null
    Link m_linkSource;
    Link m_linkTarget;
    u32 m_modType;      // GrTexModType
    size_t m_byteCount;  // GR_TEX_MOD_ADD_LEVEL: the level's bytes, stored after the record
    GrTexModArgs m_args;

    const void* Bytes() const { return this + 1; }
};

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
    bool IsReady() override { return m_ready && !m_modHead; }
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

    // Fills empty data with the 4 x 4 placeholder, which ignores modifications from then on
    // (a file that could not be loaded).
    void SetMissing();

    // ---- File data ----
    // Takes the file entry the data was loaded from (the data owns it from now on). Data
    // that keeps no CPU copy for blits or modifications may drop it once the device has
    // the pixels (DDI_TEXTURE_TRANSFER_DEVICE): it can be read from the file again.
    void AttachFile(CIGrTexture2dFile* file);
    // Merges a later request's flags. Asking to keep the CPU copy ends its dropping, and
    // a copy already dropped is read again in the background.
    void AddFlags(u32 flags);
    // Reads the pixels from the file again: in the background, or with force at once
    // (a performance warning).
    void Reload(bool force);
    // A read under way and no pixels yet: finishes it now, blocking, and answers true.
    bool LoadIfPending();
    CIGrTexture2dFile* GetFile() const { return m_file; }
    bool IsValid() const { return m_valid; }

    bool IsRenderTarget() const { return (m_flags & DDI_TEXTURE_RENDER_TARGET) != 0; }
    bool IsTarget() const { return (m_flags & (DDI_TEXTURE_RENDER_TARGET | DDI_TEXTURE_DEPTH)) != 0; }
    // The wide format "Texture '%s' dimensions too small" (a side of 3 or less) or
    // "... not a power of two", to be given a name; null for acceptable dims.
    static const wchar* CheckDimsError(const Coord2u& dims);
    // One level's pixels, format and dims (not for targets), reading a dropped CPU copy
    // again first. Without pixels: null, GR_FORMATS and the dims of that level of a 4 x 4
    // image.
    void GetLevel(u32 level, const void** bits, int* format, Coord2u* dims);
    // A render target's new dims and format; the back end creates it anew.
    void Resize(const Coord2u& dims, int format);
    // Converts sourceRect of an image (levels levels of sourceDims) to destPos, in the
    // first min(levels, m_levels) levels, at once. Data without pixels gets its block
    // first (not cleared) and every back end drops its copy; otherwise the written
    // rectangle is sent as an update at the next flush. False, with an Error line, when
    // the image library refuses the rectangle.
    bool BltBits(const void* const* bits, int format, const Coord2u& sourceDims, u32 levels, const ImgRect& sourceRect,
                 const Coord2u& destPos);

    // Runs the modification at once when nothing is pending on this data or the source
    // and, for counted work, the frame's budget allows; queues it otherwise. bytes (of
    // byteCount) are the new level of GR_TEX_MOD_ADD_LEVEL.
    void Modify(u32 type, const GrTexModArgs& args, CIGrTexture2dData* source, const void* bytes = nullptr,
                size_t byteCount = 0);
    // Runs the chain of data from its head while each record may run: both its data are
    // ready (a copy's target need not be) and the record heads both chains. Without force
    // it stops when the frame's budget is spent; with force it finishes what it can.
    static void ProcessModifications(CIGrTexture2dData* data, bool force);
    bool HasModifications() const { return m_modHead != nullptr; }

    ImgBits GetBits() const { return m_bits; }
    const Coord2u& GetDims() const { return m_dims; }
    u32 GetLevels() const { return m_levels; }
    CIGrTexture* GetReadOnlyTexture() const { return m_owners.m_readOnlyTexture; }
    u32 GetOwnerCount() const { return m_owners.m_ownerCount; }

private:
    friend void IGrTexture2dSendUpdates();
    friend void IGrTexture2dEndFrame();
    friend float GrTextureSampleAlpha(HGrTexture texture, const Coord2f& uv, u32 level);
    friend void DdiTextureBltRect(i32 textureId, void* const* levelBits, u32 destFormat, const Coord2u* destPos,
                                  const Coord2u* destDims, const u32* levelPitches, const GrDdiRect* sourceRect,
                                  u32 levels);

    // ---- The chain ----
    // Links a new record into the chains of source (when given) and of this data, the
    // target, and drops the back ends' copy.
    void Queue(u32 type, const GrTexModArgs& args, CIGrTexture2dData* source, const void* bytes, size_t byteCount);
    // Runs a modification of this data (the target).
    void Apply(u32 type, const GrTexModArgs& args, CIGrTexture2dData* source, const void* bytes);
    // Appends a record to this data's chain through the record's link for this data, and
    // this data to the modified list's tail; takes it out of the chain again (and out of
    // the list once the chain is empty).
    void ChainAppend(CIGrTexture2dMod* record, CIGrTexture2dMod::Link& link);
    void ChainRemove(CIGrTexture2dMod* record);
    // Unlinks a record from both chains, releases its source and frees it.
    static void DropRecord(CIGrTexture2dMod* record);
    // Finishes a pending file load, blocking; true when the data is ready now.
    bool LoadPending() { return LoadIfPending() && m_ready; }
    // A CPU copy dropped after the device took the pixels is read again at once.
    void ReloadIfDropped();

    // ---- Modification bodies ----
    void ProcessAddLevel(int format, const Coord2u& dims, const void* bytes);
    void ProcessAdjust(const GrTexModArgs& args);
    void ProcessAdjustRgb(const GrTexModArgs& args);
    void ProcessScaleRgb(const GrTexModArgs& args);
    // After an adjustment ran: level 0 dirty when the pixels changed; it counts one unit
    // of the frame's budget either way, also on data that has no pixels yet.
    void AdjustDone(bool changed);
    void ProcessBlt(CIGrTexture2dData& source, const GrTexModArgs& args);
    void ProcessFlip(u32 mode);
    void ProcessRemoveLevel(u32 updateDevice);
    void ProcessUnpackAlpha(u32 mode);
    // Zeroes every level of the block.
    void ClearLevels();
    // Marks all of level 0 dirty.
    void MarkAllDirty() { MarkDirty({0, 0, m_dims.x, m_dims.y}); }

    // Takes on source's content: its format and dims, one level or the full chain, its
    // pixels converted and the missing levels generated.
    void ProcessCopy(const CIGrTexture2dData& source);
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

    ImgBits m_bits = nullptr;  // all levels, or null
    Coord2u m_dims = {0, 0};   // level 0
    CIGrTexture2dFile* m_file = nullptr;  // the file loaded from, or null; owned
    u32 m_flags;
    int m_format;               // GR_FORMATS until set
    u32 m_levels = 0;           // 0 until set
    CIGrTextureOwners m_owners;
    bool m_ready = false;        // the pixels (or a target's description) are complete
    bool m_deviceStale = false;  // back ends dropped their copy and have not read it again
    bool m_valid = true;         // false for a placeholder of a file that failed to load
    ImgRect m_dirtyRect = {};    // changed since the last update sent; while in the update list
    CIGrTexture2dMod* m_modHead = nullptr;  // the chain: records this data takes part in
    CIGrTexture2dMod* m_modTail = nullptr;
    TLink<CIGrTexture2dData> m_modifiedLink;  // in the modified list while the chain is not empty
    TLink<CIGrTexture2dData> m_updateLink;    // in the update list while m_dirtyRect waits

    static TList<CIGrTexture2dData> s_modifiedList;  // data with queued records, oldest first
    static TList<CIGrTexture2dData> s_updateList;    // data whose m_dirtyRect waits for a flush
};

// The number of live 2D texture data objects.
u32 IGrTexture2dGetCount();
// Queues DDI_CMD_UPDATE_TEXTURE with the dirty rectangle of every data in the update
// list, in list order, and empties the list. Run by every device flush (GrTextureStartup
// enters it).
void IGrTexture2dSendUpdates();
// The end of a frame: decodes pending files within the frame's byte budget, then runs
// queued modifications, oldest data first, until the frame's budget is spent. Run by
// every present (GrTextureStartup enters it).
void IGrTexture2dEndFrame();

// ---- Budget -------------------------------------------------------------------------
// Work run at once per frame: each counted modification adds 1, a blending blit of a
// source larger than 64 on a side 10. Once the count reaches the limit, counted work
// queues until the next frame.
constexpr u32 GR_TEXTURE_BLT_LIMIT = 60;
// A new frame's budget; run by every present before the end-of-frame passes.
void IGrTextureResetBltCount();
// The limit back to GR_TEXTURE_BLT_LIMIT (enable nonzero) or none.
void IGrTextureSetBltLimit(u32 enable);
u32 IGrTextureGetBltCount();

// ---- Modifications ------------------------------------------------------------------
// Each takes a texture made with GR_TEXTURE_ENABLE_MODIFICATION (not a target, not a
// cube), gives it private data first (copy on write) and runs or queues the change.
// Anything else is refused with an Error line naming the function, changing nothing.
// A larger level on top: dims twice the current level 0 (halving, each at least 1), the
// same format, byteCount exactly one level of them.
void GrTextureAddLevel(HGrTexture texture, int format, const Coord2u& dims, const void* bytes, size_t byteCount);
// Brightness (0 keeps), contrast (1 keeps), hue (radians), saturation and value (1 keeps).
void GrTextureAdjust(HGrTexture texture, float brightness, float contrast, float hue, float saturation, float value);
void GrTextureAdjustRgb(HGrTexture texture, float contrast, float blueBrightness, float greenBrightness,
                        float redBrightness);
// mode bit 0 mirrors in x, bit 1 in y; every level.
void GrTextureFlip(HGrTexture texture, u32 mode);
void GrTextureScaleRgb(HGrTexture texture, float red, float green, float blue);
// Drops level 0 (not the last level, nor a level of one block); updateDevice nonzero
// makes the back ends read the texture again.
void GrTextureRemoveLevel(HGrTexture texture, u32 updateDevice);
// Stretches one half of the alpha over the whole range (ImgUnpackAlpha; ARGB 8888, DXT5).
void GrTextureUnpackAlpha(HGrTexture texture, u32 mode);
// Converts rect of the source (clamped to the source's start level and to the room right
// of and below destPos) to destPos of dest. levelOffset -k writes from dest level k,
// +k reads from source level k; smaller dest levels follow. bltFlags are GR_BLT_*.
// The source needs pixels when the blit runs; block-compressed rectangles lie on 4 x 4
// blocks.
void GrTextureBlt(HGrTexture dest, const Coord2u& destPos, HGrTexture source, const ImgRect& rect, i32 levelOffset,
                  u32 bltFlags);
// GrTextureBlt of the whole source level 0.
void GrTextureBltWhole(HGrTexture dest, const Coord2u& destPos, HGrTexture source, u32 bltFlags);

// ---- Reading ------------------------------------------------------------------------
// The alpha (0 ... 255) of the texel at uv (clamped to 0 ... 1, NaN as 0) of level (the
// smallest level when beyond), after everything pending has run. -1.0, with an Error
// line, for a texture that is not DXT5 or not 2D.
float GrTextureSampleAlpha(HGrTexture texture, const Coord2f& uv, u32 level);
// Writes the texture in its own format, the file type chosen by the extension: all levels
// where the file type holds them, else level 0. False with an Error line when it cannot.
bool GrTextureSave(HGrTexture texture, const wchar* fileName);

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

// ---- Files --------------------------------------------------------------------------
// A texture of an image file, shared by every request that names the file with the same
// characters and the same mip and resolution options (GR_TEXTURE_DISABLE_MIP_MAPPING,
// GR_TEXTURE_LOW_RESOLUTION: without the largest level); other flags are merged into
// the shared data. Read-only requests share one texture; GR_TEXTURE_ENABLE_MODIFICATION
// gives a texture of its own on the shared data until its first modification, after
// which the name loads a fresh copy. Never blocks: the file is decoded at the end of
// frames, and until then the texture reads as the 4 x 4 placeholder. A file that cannot
// be used logs one Error line ("Texture '%s' file not found", "... format unrecognized",
// "... dimensions too small", "... dimensions not a power of two") and keeps the
// placeholder. Null, with an Error line, for a null name or flags other than the
// caller's or with GR_TEXTURE_TRANSFER_OWNERSHIP.
HGrTexture GrTextureCreateFromFile(const wchar* fileName, u32 flags);
// The shared texture of an archive file id, filled later through IGrTextureSetDataById.
HGrTexture GrTextureCreateFromFileId(u32 fileId, u32 flags);
// Drops the CPU copy of a file texture and reads the file again: in the background, or
// with force at once. Refused, with an Error line, for a texture that does not drop its
// CPU copy (modifiable, a blit source, not from a file, a placeholder).
void GrTextureReload(HGrTexture texture, u32 force);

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
// (entry 29) Converts sourceRect of the texture into destPos of locked levels (levels of
// them, level 0 of destDims, levelPitches bytes per row), for DDI_CMD_UPDATE_TEXTURE. Data
// without pixels leaves them untouched.
void DdiTextureBltRect(i32 textureId, void* const* levelBits, u32 destFormat, const Coord2u* destPos,
                       const Coord2u* destDims, const u32* levelPitches, const GrDdiRect* sourceRect, u32 levels);
