/*
 * Keeps the pixels of 2D textures in CPU memory and runs or defers the changes made to them. A
 * script's change first gives the texture its own data, then Modify applies it at once or queues a
 * record. A record with a source hangs in two chains, the target's and the source's, and runs when
 * it heads both, so changes keep their order. Queued work is taken up by a flush, by the arrival
 * of pixels in Create, or at the end of a frame within a shared blit budget. The back end learns
 * of a change through a released device copy, which it reads again whole, or through a dirty
 * rectangle sent by IGrTexture2dSendUpdates.
 */
#include "Engine/Gr/GrTex2d.h"

#include <algorithm>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrTexFile.h"
#include "Engine/Gr/GrTexInternal.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgSample.h"

namespace {

constexpr Coord2u CURSOR_DIMS = {32, 32};

// Live 2D texture data.
u32 s_textureCount;
// The frame's work run at once, and its limit.
u32 s_bltCount;
// A variable, as IGrTextureSetBltLimit can lift the limit and restore it.
u32 s_bltLimit = GR_TEXTURE_BLT_LIMIT;
// A blending blit of a source no larger than this on both sides counts 1, else 10.
constexpr u32 BLT_SMALL_SIDE = 64;
constexpr u32 BLT_SMALL_COST = 1;
constexpr u32 BLT_LARGE_COST = 10;

// Tested before a piece of work and not during it, so the last piece may overshoot: at one below
// the limit a large blending blit still runs and leaves the count 9 above it.
bool BudgetSpent() { return s_bltCount >= s_bltLimit; }

// Modifications that wait for the frame's budget before they run at once.
bool WaitsForBudget(u32 type) {
    // Level changes, flips and copies are not listed: with nothing pending they run at once even
    // when the budget is spent. A blit waits whether or not it blends, although a plain one adds
    // nothing to the count.
    return type == GR_TEX_MOD_ADJUST || type == GR_TEX_MOD_ADJUST_RGB || type == GR_TEX_MOD_BLT ||
           type == GR_TEX_MOD_SCALE_RGB || type == GR_TEX_MOD_UNPACK_ALPHA;
}

// The link of a record that continues data's chain: the source link when it names
// data, else the target link, which must.
CIGrTexture2dMod::Link& LinkOf(CIGrTexture2dMod* record, const CIGrTexture2dData* data) {
    // The two links cannot both name the same data, as Queue refuses a source that is its own
    // target. Without that rule this test would pick the source link for both chains.
    if (record->m_linkSource.data == data)
        return record->m_linkSource;
    ASSERT(record->m_linkTarget.data == data);
    return record->m_linkTarget;
}

// GrTextureCreate and IGrTextureCreate: the texture with no reference, or null.
CIGrTexture* CreateFromBits(const char* function, const void* const* bits, int format, const Coord2u& dims,
                            u32 levels, u32 flags) {
    if (!bits) {
        LogWrite(LOG_TYPE_ERROR, "%s: No pixels given", function);
        return nullptr;
    }
    bool transfer = flags & GR_TEXTURE_TRANSFER_OWNERSHIP;
    if (!IGrTextureCheckImage(function, format, dims, CIGrTexture2dData::CheckDimsError(dims), levels, flags)) {
        // The caller handed the block over and forgets it.
        if (transfer)
            ImgMemFree(const_cast<ImgBits>(bits));
        return nullptr;
    }
    // The data starts without references; the texture made below becomes its owner and gives it
    // the first one.
    auto* data = new CIGrTexture2dData(flags);
    bool rejected = false;
    data->Create(bits, format, dims, levels, levels, transfer, &rejected);
    if (rejected)
        GrPerfWarning(__FILE__, __LINE__, u"%S: Transfer of texture ownership rejected (%ux%u, %u levels)", function,
                      dims.x, dims.y, levels);
    // Data that takes no modifications is registered with its texture as the read-only owner.
    return IGrTextureAlloc(data, !(flags & GR_TEXTURE_ENABLE_MODIFICATION));
}

// A target gets no CPU block: Create is given no bits and leaves m_bits null, which is the normal
// state here and not a sign of missing pixels.
HGrTexture CreateTarget(int format, const Coord2u& dims, u32 flags) {
    auto* data = new CIGrTexture2dData(flags);
    data->Create(nullptr, format, dims, 0, 1, false, nullptr);
    return IGrTextureCreateHandle(IGrTextureAlloc(data, false));
}

// Whether a texture may take modifications; logs why not.
bool CheckModifiable(CIGrTextureData* data, const char* function, const char* which) {
    // The type is tested first because callers cast the data to CIGrTexture2dData once this
    // answers true.
    if (data->GetType() != DDI_TEXTURE_2D) {
        LogWrite(LOG_TYPE_ERROR, "%s: The %s is not a 2D texture", function, which);
        return false;
    }
    if (data->GetFlags() & (DDI_TEXTURE_RENDER_TARGET | DDI_TEXTURE_DEPTH)) {
        LogWrite(LOG_TYPE_ERROR, "%s: The %s is a render target or depth texture", function, which);
        return false;
    }
    if (!(data->GetFlags() & GR_TEXTURE_ENABLE_MODIFICATION)) {
        LogWrite(LOG_TYPE_ERROR, "%s: The %s does not accept modifications", function, which);
        return false;
    }
    return true;
}

// Runs or queues a modification of a script's texture once the texture owns its data
// (copy on write); refused, with an Error line and nothing changed, when it takes none.
void ModifyTexture(HGrTexture texture, const char* function, u32 type, const GrTexModArgs& args,
                   const void* bytes = nullptr, size_t byteCount = 0) {
    CIGrTexture* ptr = IGrTextureFromHandle(texture, function);
    if (!ptr || !CheckModifiable(ptr->m_data, function, "texture"))
        return;
    // This may put other data behind the texture, so m_data is read again below. A data pointer
    // taken before this call could still name the shared data and change it for the other
    // textures.
    IGrTextureMakeUnique(ptr);
    static_cast<CIGrTexture2dData*>(ptr->m_data)->Modify(type, args, nullptr, bytes, byteCount);
}

CIGrTexture2dData* DataOfId(i32 id) {
    return static_cast<CIGrTexture2dData*>(IGrTextureDataOfId(id, DDI_TEXTURE_2D));
}

}  // namespace

// ---- Data ---------------------------------------------------------------------------

CIGrTexture2dData::CIGrTexture2dData(u32 flags) : m_flags(IGrTextureNormalizeFlags(flags)), m_format(GR_FORMATS) {
    ++s_textureCount;
}

// Data with queued records, the most recently queued-to at the tail. ChainAppend moves data there
// and ChainRemove takes it out when its chain empties.
TList<CIGrTexture2dData> CIGrTexture2dData::s_modifiedList =
    LIST_DECLARE(CIGrTexture2dData, m_modifiedLink);
// Data whose m_dirtyRect has not been sent yet. The rectangle has meaning only while the data is
// linked here.
TList<CIGrTexture2dData> CIGrTexture2dData::s_updateList = LIST_DECLARE(CIGrTexture2dData, m_updateLink);

CIGrTexture2dData::~CIGrTexture2dData() {
    // Records reading this data hold a reference on it: what is left targets it.
    while (m_modHead)
        DropRecord(m_modHead);
    ImgMemFree(m_bits);
    delete m_file;
    if (ASSERT(s_textureCount))
        --s_textureCount;
}

void CIGrTexture2dData::AddOwner(CIGrTexture* texture, bool readOnly) {
    m_owners.Add(texture, readOnly, m_flags);
    AddRef();
}

void CIGrTexture2dData::RemoveOwner(CIGrTexture* texture) {
    // The reference AddOwner took is given back at the very end, so the data stays alive while its
    // records are dropped.
    m_owners.Remove(texture);
    // Unowned, the latest records lose their purpose: those that change this data, and
    // those that read it into data nobody owns either, as long as nothing later in that
    // data's chain depends on them.
    while (!m_owners.m_ownerCount && m_modTail) {
        CIGrTexture2dMod* record = m_modTail;
        CIGrTexture2dData* target = record->m_linkTarget.data;
        // A blit from this data into a texture that is still owned ends the loop. Its record keeps
        // a reference on this data, which therefore outlives its last owner until the blit has
        // run.
        if (target != this && (target->m_modTail != record || target->m_owners.m_ownerCount))
            break;
        DropRecord(record);
    }
    Release();
}

void CIGrTexture2dData::ReleaseBits() {
    // The pixels may go when the file can bring them back and nothing here still needs them: no
    // queued record, no blits from the CPU copy, no modifications that a fresh read would lose.
    if (!ASSERT(!m_modHead) || !ASSERT(m_flags & DDI_TEXTURE_TRANSFER_DEVICE) || !ASSERT(!(m_flags & GR_TEXTURE_BLIT_SOURCE)) ||
        !ASSERT(!(m_flags & GR_TEXTURE_ENABLE_MODIFICATION)) || !ASSERT(m_file))
        return;
    ImgMemFree(m_bits);
    // m_ready stays set. Ready and valid data without pixels that carries the transfer flag is the
    // state ReloadIfDropped recognises and reads again.
    m_bits = nullptr;
}

CIGrTextureData* CIGrTexture2dData::CreateCopy(u32 flags) {
    ASSERT(!(m_flags & DDI_TEXTURE_TRANSFER_DEVICE));
    auto* copy = new CIGrTexture2dData(flags);
    // Taken over now so the copy has the right state while it waits. A queued copy holds a
    // reference on this data, so the pixels can still be fetched after this data has lost its
    // owners.
    copy->m_valid = m_valid;
    // Data with work pending is copied once that work has run.
    if (!m_modHead && m_ready)
        copy->ProcessCopy(*this);
    else
        copy->Queue(GR_TEX_MOD_COPY, {}, this, nullptr, 0);
    return copy;
}

void CIGrTexture2dData::Flush() {
    // Pixels come before records: ProcessModifications runs nothing on data that is not ready,
    // unless its first record is the copy that fills it.
    if (!m_ready)
        LoadPending();
    if (m_modHead)
        ProcessModifications(this, true);
}

void CIGrTexture2dData::GetInfo(Coord2u* dims, u32* levels, u32* flags) {
    if (m_modHead || !m_ready)
        Flush();
    // Before the back end counts as up to date: the reload releases its copy.
    ReloadIfDropped();
    // The back end is about to read the texture whole, so from here changes can go out as dirty
    // rectangles. MarkDirty ignores them while this flag is set.
    m_deviceStale = false;
    *flags = m_flags;
    if (!m_bits && !IsTarget()) {
        *dims = GR_TEXTURE_PLACEHOLDER_DIMS;
        *levels = 1;
        return;
    }
    *dims = m_dims;
    *levels = m_levels;
}

int CIGrTexture2dData::GetFormat() {
    // Brings dropped pixels back first, or a file texture would be reported as DXT1 whatever its
    // real format. Unlike GetInfo this runs no queued records, so it can answer with the state
    // before them.
    ReloadIfDropped();
    return !m_bits && !IsTarget() ? GR_FORMAT_DXT1 : m_format;
}

u32 CIGrTexture2dData::PrepareModification() {
    // Example: two textures made by GrTextureDuplicate share modifiable data, the count is 2, and
    // the 0 tells the caller to copy first. With GR_TEXTURE_MODIFY_SHARED the change goes into the
    // shared data and both textures show it.
    if (m_owners.m_ownerCount > 1 && !(m_flags & GR_TEXTURE_MODIFY_SHARED))
        return 0;
    // Modified data is no longer the file's: the name loads a fresh copy from now on. An
    // entry still waiting for its read stays to fill the data.
    if (m_file && m_file->IsPending()) {
        m_file->LeaveHash();
    } else if (m_file) {
        delete m_file;
        m_file = nullptr;
    }
    return 1;
}

bool CIGrTexture2dData::Save(const wchar* fileName) {
    if (!m_bits) {
        LogWrite(LOG_TYPE_ERROR, u"Texture '%s' has no pixels to save", fileName);
        return false;
    }
    return GrImageSaveFileTopLevel(fileName, m_bits, nullptr, m_format, m_dims, m_levels);
}

void CIGrTexture2dData::Create(const void* const* bits, int format, const Coord2u& dims, u32 providedLevels,
                               u32 levels, bool transfer, bool* transferRejected) {
    if (!ASSERT(!m_bits))
        return;
    if (transferRejected)
        *transferRejected = false;
    // Refused before a field is set. A block handed over is freed here too, since the caller has
    // given it up.
    if ((m_flags & GR_TEXTURE_CURSOR) && (dims.x != CURSOR_DIMS.x || dims.y != CURSOR_DIMS.y)) {
        LogWrite(LOG_TYPE_ERROR, "Cursor dimensions must be %ux%u", CURSOR_DIMS.x, CURSOR_DIMS.y);
        if (bits && transfer)
            ImgMemFree(const_cast<ImgBits>(bits));
        return;
    }
    // A block is taken over when it is made for exactly the levels the texture keeps: the
    // full chain, or the one level of a texture without mip-maps.
    m_levels = IGrTextureCalcLevels(m_flags, dims, levels);
    // Example: a one-level block handed to a texture that keeps a longer chain fails this test. It
    // is copied into a block of the right size, then freed, GenerateLevels makes the remaining
    // levels, and the caller is told through transferRejected.
    bool taken = bits && transfer && ImgMemIsValid(bits, format, dims, m_levels, false);
    if (transferRejected)
        *transferRejected = bits && transfer && !taken;
    // Format, dims and level count must be set before CopyLevels, which sizes the new block from
    // them.
    m_format = format;
    m_dims = dims;
    if (taken)
        m_bits = const_cast<ImgBits>(bits);
    else if (bits && !IsTarget())
        CopyLevels(bits, providedLevels);
    // Ownership was handed over either way.
    if (bits && transfer && !taken)
        ImgMemFree(const_cast<ImgBits>(bits));
    if (bits)
        GenerateLevels(providedLevels);
    // Must precede the records, as ProcessModifications skips data that is not ready. The run
    // below is not forced: changes queued while the pixels were on their way still obey the
    // frame's budget, and what is left waits in the chain.
    MarkReady();
    if (m_modHead)
        ProcessModifications(this, false);
}

void CIGrTexture2dData::SetMissing() {
    // Set before Create, which may run the queued records: Apply then skips the changes meant for
    // the real image and lets through a copy, which replaces the placeholder whole.
    m_valid = false;
    // Copied, never taken over: the block is constant.
    Create(GR_TEXTURE_PLACEHOLDER_LEVELS, GR_FORMAT_DXT1, GR_TEXTURE_PLACEHOLDER_DIMS, 1, 1, false, nullptr);
}

void CIGrTexture2dData::AttachFile(CIGrTexture2dFile* file) {
    if (!ASSERT(!m_file) || !ASSERT(file))
        return;
    // Owned from here on: the destructor deletes it, or PrepareModification does so earlier when
    // the data is about to differ from the file.
    m_file = file;
    // Pixels that a file can supply again need not stay in CPU memory, unless blits read them or
    // modifications change them.
    if (!(m_flags & (GR_TEXTURE_BLIT_SOURCE | GR_TEXTURE_ENABLE_MODIFICATION)))
        m_flags |= DDI_TEXTURE_TRANSFER_DEVICE;
}

void CIGrTexture2dData::AddFlags(u32 flags) {
    flags = IGrTextureNormalizeFlags(flags);
    if ((m_flags & DDI_TEXTURE_TRANSFER_DEVICE) && (flags & (GR_TEXTURE_BLIT_SOURCE | GR_TEXTURE_ENABLE_MODIFICATION))) {
        // The pixels are already gone but the new flags need them, so the data is marked as
        // waiting for its file. This has to happen before the transfer flag is cleared, because
        // without that flag ReloadIfDropped no longer sees the data as dropped.
        if (m_valid && m_ready && !m_bits && ASSERT(m_file)) {
            m_ready = false;
            m_file->SetPending(true);
        }
        m_flags &= ~u32(DDI_TEXTURE_TRANSFER_DEVICE);
    }
    m_flags |= flags;
}

void CIGrTexture2dData::Reload(bool force) {
    if (!ASSERT(m_file))
        return;
    // Without force the read is left for later: the data merely counts as not ready, and the next
    // Flush asks for its pixels.
    m_ready = false;
    m_file->SetPending(true);
    if (!force)
        return;
    GR_PERF_WARNING(u"CIGrTexture2dData::Reload() Forcing reload of texture data from file '%s'",
                    m_file->PrintName().Get());
    m_file->Load(true, nullptr);
}

bool CIGrTexture2dData::LoadIfPending() {
    // The answer says whether a load was asked for, not whether it brought pixels.
    if (!m_file || !m_file->IsReading() || m_ready)
        return false;
    m_file->Load(true, nullptr);
    return true;
}

void CIGrTexture2dData::ReloadIfDropped() {
    // Empty textures and targets are ready without pixels as well; the transfer flag is what tells
    // dropped pixels from those that never existed. Data that failed to load is left out, as it
    // shows a placeholder.
    if (m_ready && !m_bits && m_valid && (m_flags & DDI_TEXTURE_TRANSFER_DEVICE))
        Reload(true);
}

const wchar* CIGrTexture2dData::CheckDimsError(const Coord2u& dims) {
    return IGrTextureCheckDims(dims, u"Texture '%s' dimensions too small", u"Texture '%s' dimensions not a power of two");
}

void CIGrTexture2dData::GetLevel(u32 level, const void** bits, int* format, Coord2u* dims) {
    ASSERT(!IsTarget());
    ReloadIfDropped();
    // Callers have to expect null bits: the format is then GR_FORMATS and the dims are those of
    // the placeholder's level.
    if (!m_bits) {
        *bits = nullptr;
        *format = GR_FORMATS;
        *dims = IGrTextureLevelDims(GR_TEXTURE_PLACEHOLDER_DIMS, level);
        return;
    }
    // A level past the chain falls back to the smallest one: with 5 levels, level 7 gives level 4.
    if (!ASSERT(level < m_levels))
        level = m_levels - 1;
    *bits = m_bits[level];
    *format = m_format;
    *dims = IGrTextureLevelDims(m_dims, level);
}

void CIGrTexture2dData::Resize(const Coord2u& dims, int format) {
    // No pixels are converted or moved, as a target has none on the CPU side. Releasing the device
    // copy makes the back end ask for the new size and format; the level count stays.
    m_dims = dims;
    m_format = format;
    ReleaseDeviceCopy();
}

bool CIGrTexture2dData::BltBits(const void* const* bits, int format, const Coord2u& sourceDims, u32 levels,
                                const ImgRect& sourceRect, const Coord2u& destPos) {
    if (!ASSERT(m_ready))
        return false;
    // A texture without pixels gets its block at the first blit, in its own format, whatever the
    // format of the bits.
    bool fresh = !m_bits;
    if (fresh)
        m_bits = ImgMemAlloc(m_format, m_dims, m_levels, nullptr);
    unsigned passes = 0;
    bool done = ImgBltRect(m_bits, nullptr, m_format, destPos, m_dims, nullptr, bits, nullptr, format, sourceRect,
                           sourceDims, nullptr, std::min(levels, m_levels), 0, &passes);
    if (passes > 1)
        GrPerfWarnNoBlitter(__FILE__, __LINE__, u"ProcessBlt()", u32(m_format), u32(format), 0);
    // A new block has to be read whole, as the back end has seen none of it. Otherwise the written
    // part is enough, cut to the texture: 100 texels written at x = 200 of a 256 wide texture mark
    // 200 to 256.
    if (fresh)
        ReleaseDeviceCopy();
    else if (done)
        MarkDirty({destPos.x, destPos.y, std::min(destPos.x + (sourceRect.x1 - sourceRect.x0), m_dims.x),
                   std::min(destPos.y + (sourceRect.y1 - sourceRect.y0), m_dims.y)});
    return done;
}

void CIGrTexture2dData::ProcessCopy(const CIGrTexture2dData& source) {
    ImgMemFree(m_bits);
    m_bits = nullptr;
    m_format = source.m_format;
    m_dims = source.m_dims;
    // Computed afresh and not taken from the source: a one-level source gives a copy with a full
    // chain, whose smaller levels GenerateLevels makes. Only this data's own flag, or a size of
    // zero, keeps it at one level.
    m_levels = (m_flags & GR_TEXTURE_DISABLE_MIP_MAPPING) || !m_dims.x || !m_dims.y ? 1 : ImgCalcLevelCount(m_dims);
    m_valid = source.m_valid;
    // A source without pixels gives a copy without pixels, which still takes over format and dims
    // and becomes ready.
    if (source.m_bits) {
        CopyLevels(source.m_bits, source.m_levels);
        GenerateLevels(source.m_levels);
    }
    MarkReady();
}

void CIGrTexture2dData::CopyLevels(const void* const* bits, u32 providedLevels) {
    // Overwrites m_bits without freeing it, so callers come with it null: Create asserts that, and
    // ProcessCopy frees the old block first.
    m_bits = ImgMemAlloc(m_format, m_dims, m_levels, nullptr);
    // The block may have more levels than were provided. Those are left unwritten here, and
    // callers follow with GenerateLevels to fill them.
    u32 levels = std::min(m_levels, providedLevels);
    if (levels)
        ImgBlt(m_bits, nullptr, m_format, nullptr, bits, nullptr, m_format, nullptr, m_dims, levels, 0, nullptr);
}

void CIGrTexture2dData::GenerateLevels(u32 providedLevels) {
    if (m_bits)
        IGrTextureGenerateLevels(m_bits, m_format, m_dims, providedLevels, m_levels);
}

void CIGrTexture2dData::MarkReady() {
    m_ready = true;
    ReleaseDeviceCopy();
}

void CIGrTexture2dData::ReleaseDeviceCopy() {
    // The back end has not read the texture since the last release, so further changes need no
    // notice. Many changes between two reads cost one release.
    if (m_deviceStale)
        return;
    m_deviceStale = true;
    // A waiting rectangle is pointless once the whole texture is read again, so the data leaves
    // the update list.
    m_updateLink.Unlink();
    GrIdRelease(DDI_ID_TEXTURE, m_id);
}

void CIGrTexture2dData::MarkDirty(const ImgRect& rect) {
    // A stale device copy will be replaced by a full read, which includes this change.
    if (m_deviceStale)
        return;
    // One rectangle is kept per texture, the bounds of the old and the new: {0, 0, 16, 16} and
    // {32, 32, 48, 48} become {0, 0, 48, 48}, with the untouched texels between them.
    if (m_updateLink.IsLinked()) {
        m_dirtyRect = {std::min(m_dirtyRect.x0, rect.x0), std::min(m_dirtyRect.y0, rect.y0),
                       std::max(m_dirtyRect.x1, rect.x1), std::max(m_dirtyRect.y1, rect.y1)};
        return;
    }
    m_dirtyRect = rect;
    s_updateList.Link(this);
}

u32 IGrTexture2dGetCount() { return s_textureCount; }

void IGrTexture2dSendUpdates() {
    TList<CIGrTexture2dData>& list = CIGrTexture2dData::s_updateList;
    while (CIGrTexture2dData* data = list.Head()) {
        const ImgRect& r = data->m_dirtyRect;
        const u32 rect[4] = {r.x0, r.y0, r.x1, r.y1};
        GrIdSendTextureUpdate(data->m_id, rect);
        // Unlinking moves the loop on, and it also makes the next MarkDirty start a new rectangle
        // instead of growing the one just sent.
        list.Unlink(data);
    }
}

// ---- Creators -----------------------------------------------------------------------

HGrTexture GrTextureCreate(const void* const* bits, int format, const Coord2u& dims, u32 levels, u32 flags) {
    CIGrTexture* texture = CreateFromBits("GrTextureCreate()", bits, format, dims, levels, flags);
    return texture ? IGrTextureCreateHandle(texture) : nullptr;
}

CIGrTexture* IGrTextureCreate(const void* const* bits, int format, const Coord2u& dims, u32 levels, u32 flags) {
    CIGrTexture* texture = CreateFromBits("IGrTextureCreate()", bits, format, dims, levels, flags);
    // CreateFromBits returns a texture without references. The caller gets the first one here; in
    // GrTextureCreate the handle takes it.
    if (texture)
        texture->AddRef();
    return texture;
}

HGrTexture GrTextureCreateEmpty(int format, const Coord2u& dims, u32 levels, u32 flags) {
    const char* function = "GrTextureCreateEmpty()";
    if (levels && !(flags & GR_TEXTURE_FORCE_MIP_LEVELS)) {
        LogWrite(LOG_TYPE_ERROR, "%s: A level count needs GR_TEXTURE_FORCE_MIP_LEVELS", function);
        return nullptr;
    }
    if (!IGrTextureCheckImage(function, format, dims, CIGrTexture2dData::CheckDimsError(dims), levels ? levels : 1,
                              flags))
        return nullptr;
    // The flag is added whatever the caller gave, since modifications are how an empty texture
    // gets its pixels. No block exists until the first blit or added level allocates one.
    auto* data = new CIGrTexture2dData(flags | GR_TEXTURE_ENABLE_MODIFICATION);
    data->Create(nullptr, format, dims, 0, levels, false, nullptr);
    return IGrTextureCreateHandle(IGrTextureAlloc(data, false));
}

HGrTexture GrTextureCreateRenderTarget(const Coord2u& dims, int format, u32 flags, u32 option) {
    const char* function = "GrTextureCreateRenderTarget()";
    if (flags & ~GR_TEXTURE_RENDER_TARGET_FLAGS) {
        LogWrite(LOG_TYPE_ERROR, "%s: Flags 0x%x outside 0x%x", function, flags, GR_TEXTURE_RENDER_TARGET_FLAGS);
        return nullptr;
    }
    if (!IGrTextureCheckFormat(function, format))
        return nullptr;
    // CreateTarget asks for one level, and GR_TEXTURE_FORCE_MIP_LEVELS makes that count hold
    // instead of a full chain. These bits are added after the check above, which would refuse them
    // from a caller.
    flags |= DDI_TEXTURE_RENDER_TARGET | GR_TEXTURE_FORCE_MIP_LEVELS | GR_TEXTURE_SINGLE_LEVEL;
    if (option)
        flags |= GR_TEXTURE_TARGET_OPTION;
    return CreateTarget(format, dims, flags);
}

HGrTexture GrTextureCreateColorTarget(const Coord2u& dims, bool alpha) {
    return GrTextureCreateRenderTarget(dims, alpha ? GR_FORMAT_ARGB_8888 : GR_FORMAT_XRGB_8888, 0, 0);
}

HGrTexture GrTextureCreateDepth(const Coord2u& dims) {
    return CreateTarget(GR_FORMAT_DEPTH_24, dims,
                        DDI_TEXTURE_DEPTH | GR_TEXTURE_HIGH_PRIORITY | GR_TEXTURE_DISABLE_MIP_MAPPING |
                            GR_TEXTURE_SINGLE_LEVEL);
}

void GrTextureResizeRenderTarget(HGrTexture texture, const Coord2u& dims, int format) {
    const char* function = "GrTextureResizeRenderTarget()";
    CIGrTexture* ptr = IGrTextureFromHandle(texture, function);
    if (!ptr || !IGrTextureCheckFormat(function, format))
        return;
    CIGrTextureData* data = ptr->m_data;
    // Guards the cast below as well as the operation: cube data must not be treated as
    // CIGrTexture2dData.
    if (data->GetType() != DDI_TEXTURE_2D || !(data->GetFlags() & DDI_TEXTURE_RENDER_TARGET)) {
        LogWrite(LOG_TYPE_ERROR, "%s: The texture is not a render target", function);
        return;
    }
    static_cast<CIGrTexture2dData*>(data)->Resize(dims, format);
}

void GrTextureReload(HGrTexture texture, u32 force) {
    const char* function = "GrTextureReload()";
    CIGrTexture* ptr = IGrTextureFromHandle(texture, function);
    if (!ptr)
        return;
    auto* data = ptr->m_data->GetType() == DDI_TEXTURE_2D ? static_cast<CIGrTexture2dData*>(ptr->m_data) : nullptr;
    // Tests, with a log line, what ReleaseBits and Reload assert. The flag comparison holds when
    // the transfer flag is set and both others are clear, so a texture that keeps its pixels for
    // blits or modifications is refused.
    if (!data || !data->GetFile() || !data->IsValid() || data->HasModifications() ||
        (data->GetFlags() & (DDI_TEXTURE_TRANSFER_DEVICE | GR_TEXTURE_BLIT_SOURCE | GR_TEXTURE_ENABLE_MODIFICATION)) !=
            DDI_TEXTURE_TRANSFER_DEVICE) {
        LogWrite(LOG_TYPE_ERROR, "%s: The texture does not drop its pixels to read its file again", function);
        return;
    }
    // The old pixels go before the file is read, because Create accepts new ones only while m_bits
    // is null.
    data->ReleaseBits();
    data->Reload(force);
}

void IGrTextureSetDataById(i32 id, const void* const* bits, int format, const Coord2u& dims, u32 levels) {
    CIGrTexture2dData* data = DataOfId(id);
    if (!data)
        return;
    bool rejected = false;
    // Nothing is handed over, so the caller keeps its block and Create copies from it.
    data->Create(bits, format, dims, levels, levels, false, &rejected);
    ASSERT(!rejected);
}

void IGrTextureSetMissingById(i32 id, const wchar* message, const wchar* fileName) {
    CIGrTexture2dData* data = DataOfId(id);
    if (!data)
        return;
    LogWrite(LOG_TYPE_ERROR, message, fileName);
    data->SetMissing();
}

// ---- Back-end pull ------------------------------------------------------------------

void DdiTextureBlt(i32 textureId, void* destBits, u32 destFormat, u32 destPitch, u32 level) {
    CIGrTexture2dData* data = DataOfId(textureId);
    if (!data)
        return;
    const void* bits;
    int format;
    Coord2u dims;
    data->GetLevel(level, &bits, &format, &dims);
    IGrTexturePullLevel(u"DdiTextureBlt()", destBits, destFormat, destPitch, bits, format, dims);
}

// ---- Modification chain -------------------------------------------------------------

void CIGrTexture2dData::ChainAppend(CIGrTexture2dMod* record, CIGrTexture2dMod::Link& link) {
    // The neighbours in this chain may know this data as their source or as their target. LinkOf
    // picks the fitting link in each record, so one chain can mix changes to this data with blits
    // that read it.
    link = {this, m_modTail, nullptr};
    if (m_modTail)
        LinkOf(m_modTail, this).next = record;
    else if (ASSERT(!m_modHead))
        m_modHead = record;
    m_modTail = record;
    // To the tail; out first, as linking before the terminator cannot move the tail itself.
    m_modifiedLink.Unlink();
    s_modifiedList.Link(this);
}

void CIGrTexture2dData::ChainRemove(CIGrTexture2dMod* record) {
    CIGrTexture2dMod::Link& link = LinkOf(record, this);
    if (link.prev)
        LinkOf(link.prev, this).next = link.next;
    else
        m_modHead = link.next;
    if (link.next)
        LinkOf(link.next, this).prev = link.prev;
    else
        m_modTail = link.prev;
    link.prev = link.next = nullptr;
    // With its last record gone the data leaves the list it waits in, be it s_modifiedList or the
    // list of stopped data in IGrTexture2dEndFrame. That function relies on this to tell finished
    // data from stopped data.
    if (!m_modHead)
        m_modifiedLink.Unlink();
}

void CIGrTexture2dData::DropRecord(CIGrTexture2dMod* record) {
    CIGrTexture2dData* source = record->m_source;
    // The record leaves both chains before it is freed, or a neighbour would keep pointing at it.
    record->m_linkTarget.data->ChainRemove(record);
    if (source)
        source->ChainRemove(record);
    MemFree(record);
    // Last: the source may go with this reference.
    if (source)
        source->Release();
}

void CIGrTexture2dData::Queue(u32 type, const GrTexModArgs& args, CIGrTexture2dData* source, const void* bytes,
                              size_t byteCount) {
    // A record whose source is its target would sit twice in one chain, where LinkOf could not
    // tell its links apart. Render targets are refused on either side because their pixels are not
    // in CPU memory.
    if (!ASSERT(source != this) || !ASSERT(!IsRenderTarget()) || !ASSERT(!source || !source->IsRenderTarget()))
        return;
    // Record and bytes share one block, the bytes directly behind the record, so the caller's
    // buffer may go as soon as this returns.
    void* memory = MemAlloc(sizeof(CIGrTexture2dMod) + byteCount, false, __FILE__, __LINE__);
    // DropRecord frees the block with MemFree and runs no destructor, so the record and its
    // arguments must stay plain data.
    auto* record = new (memory) CIGrTexture2dMod{source, {}, {}, type, byteCount, args};
    if (byteCount)
        MemCopy(record + 1, bytes, byteCount);
    if (source) {
        // Keeps the source alive until the record is dropped, even when its owners leave in the
        // meantime. DropRecord gives the reference back.
        source->AddRef();
        source->ChainAppend(record, record->m_linkSource);
    }
    ChainAppend(record, record->m_linkTarget);
    // The back ends read the whole texture again, and their pull runs the chain.
    ReleaseDeviceCopy();
}

void CIGrTexture2dData::Modify(u32 type, const GrTexModArgs& args, CIGrTexture2dData* source, const void* bytes,
                               size_t byteCount) {
    // Work pending on either side forces the queue, or this change would overtake it. Example: a
    // flip asked for after a waiting adjust is queued too, and so is a blit whose source still has
    // an adjust to run, as it must read the adjusted pixels.
    bool now = !m_modHead && m_ready && (!source || (!source->m_modHead && source->m_ready)) &&
               !(WaitsForBudget(type) && BudgetSpent());
    if (now)
        Apply(type, args, source, bytes);
    else
        Queue(type, args, source, bytes, byteCount);
}

void CIGrTexture2dData::Apply(u32 type, const GrTexModArgs& args, CIGrTexture2dData* source, const void* bytes) {
    // A placeholder of a file that failed takes no change, but a copy replaces it whole.
    if (!m_valid && type != GR_TEX_MOD_COPY)
        return;
    ASSERT(m_flags & GR_TEXTURE_ENABLE_MODIFICATION);
    if (!ASSERT(!IsTarget()))
        return;
    switch (type) {
    // The type decides which member of args holds the values, so it must match the member the
    // caller filled in.
    case GR_TEX_MOD_ADD_LEVEL:
        ProcessAddLevel(args.addLevel.format, args.addLevel.dims, bytes);
        break;
    case GR_TEX_MOD_ADJUST:
        ProcessAdjust(args);
        break;
    case GR_TEX_MOD_ADJUST_RGB:
        ProcessAdjustRgb(args);
        break;
    case GR_TEX_MOD_SCALE_RGB:
        ProcessScaleRgb(args);
        break;
    case GR_TEX_MOD_BLT:
        if (ASSERT(source))
            ProcessBlt(*source, args);
        break;
    case GR_TEX_MOD_COPY:
        if (ASSERT(source))
            ProcessCopy(*source);
        break;
    case GR_TEX_MOD_FLIP:
        ProcessFlip(args.flip.mode);
        break;
    case GR_TEX_MOD_REMOVE_LEVEL:
        ProcessRemoveLevel(args.removeLevel.updateDevice);
        break;
    case GR_TEX_MOD_UNPACK_ALPHA:
        ProcessUnpackAlpha(args.unpackAlpha.mode);
        break;
    default:
        ASSERT_TEXT("No valid case for switch variable 'm_modType'");
        break;
    }
}

void CIGrTexture2dData::ProcessModifications(CIGrTexture2dData* data, bool force) {
    CIGrTexture2dMod* head = data->m_modHead;
    if (!head)
        return;
    // Data waiting for its pixels runs nothing, unless the pixels are what its head brings.
    if (!data->m_ready && !(head->m_modType == GR_TEX_MOD_COPY && head->m_linkTarget.data == data))
        return;
    if (!force && BudgetSpent())
        return;
    // A record run here may release the last other reference.
    data->AddRef();
    while (CIGrTexture2dMod* record = data->m_modHead) {
        if (!force && BudgetSpent())
            break;
        CIGrTexture2dData* target = record->m_linkTarget.data;
        // The data at the record's other end: the target when the walk came from the source, else
        // the source, which is null for changes that read no other texture.
        CIGrTexture2dData* other = target != data ? target : record->m_source;
        if (other) {
            // The other data must have run everything before this record, and have its
            // pixels unless the record is what gives them.
            bool copyInto = record->m_modType == GR_TEX_MOD_COPY && target == other;
            // Example: S has a queued adjust, then a blit from S into T. The blit may not run
            // while the adjust heads S's chain. Walking S runs the adjust, then the blit, as it
            // now heads both chains, and then goes on with T.
            if (other->m_modHead != record || !(other->m_ready || copyInto)) {
                // Create runs waiting records when pixels arrive, so the chain may have changed;
                // the loop starts over from the current head instead of using this record.
                if (force && !other->m_ready && other->LoadPending())
                    continue;
                break;
            }
            // Dropping the record gives back the source's reference, which may be its last, yet
            // the other data is still used after that.
            other->AddRef();
        }
        ASSERT(target->m_modHead == record);
        ASSERT(!record->m_source || record->m_source->m_modHead == record);
        target->Apply(record->m_modType, record->m_args, record->m_source, record->Bytes());
        // Dropped before the other data is walked: the record has to leave both chains for the
        // next one there to become the head.
        DropRecord(record);
        if (other) {
            ProcessModifications(other, force);
            other->Release();
        }
    }
    data->Release();
}

void IGrTexture2dEndFrame() {
    if (CIGrTextureFileTable* files = IGrTexture2dFileTableIfBuilt())
        files->EndFrame(false);
    using Data = CIGrTexture2dData;
    TList<Data>& list = Data::s_modifiedList;
    // Data whose chain stopped early waits here, so the walk moves on.
    TList<Data> stopped = LIST_DECLARE(Data, m_modifiedLink);
    while (Data* data = list.Head()) {
        data->AddRef();
        Data::ProcessModifications(data, false);
        // Data whose chain ran empty has already left the list. Data still at the head was
        // stopped, and would be picked again without end if it were not set aside.
        if (list.Head() == data)
            stopped.Link(data);
        data->Release();
        // Data not reached stays in the list, behind the stopped data once that is put back: with
        // A and B stopped and C not reached, the next frame starts with A, B, C.
        if (BudgetSpent())
            break;
    }
    // Back at the front, oldest first, for the next frame.
    while (Data* data = stopped.Tail())
        list.Link(data, LIST_LINK_AFTER, nullptr);
}

void IGrTextureResetBltCount() { s_bltCount = 0; }

// Zero in effect lifts the limit, as s_bltCount would have to climb to 0xFFFFFFFF before
// BudgetSpent holds.
void IGrTextureSetBltLimit(u32 enable) { s_bltLimit = enable ? GR_TEXTURE_BLT_LIMIT : 0xFFFFFFFF; }

u32 IGrTextureGetBltCount() { return s_bltCount; }

// ---- Modification bodies ------------------------------------------------------------

void CIGrTexture2dData::ProcessAddLevel(int format, const Coord2u& dims, const void* bytes) {
    if (format != m_format) {
        LogWrite(LOG_TYPE_ERROR, "ProcessAddLevel(): Format mismatch");
        return;
    }
    // The new level goes on top, so half its size must be the present size: a 256 x 256 texture
    // takes a 512 x 512 level and nothing else.
    Coord2u below = IGrTextureLevelDims(dims, 1);
    if (below.x != m_dims.x || below.y != m_dims.y) {
        LogWrite(LOG_TYPE_ERROR, "ProcessAddLevel(): Dimensions mismatch");
        return;
    }
    // Level count and dims change first, because resizing and allocating the block both work from
    // the new values.
    ++m_levels;
    m_dims = dims;
    if (m_bits) {
        // The old levels become the smaller ones.
        m_bits = ImgMemResize(m_bits, m_format, m_dims, m_levels);
    } else {
        m_bits = ImgMemAlloc(m_format, m_dims, m_levels, nullptr);
        // Just the top level is written below, so the smaller ones are zeroed and do not show
        // leftover memory.
        ClearLevels();
    }
    // Reads exactly one level from bytes. GrTextureAddLevel has checked the byte count against the
    // same format and dims.
    MemCopy(m_bits[0], bytes, size_t(ImgFmtCalcLevelSize(m_format, m_dims, 0)));
    ReleaseDeviceCopy();
}

void CIGrTexture2dData::ProcessAdjust(const GrTexModArgs& args) {
    if (!m_bits)
        return AdjustDone(false);
    const auto& a = args.adjust;
    AdjustDone(
        GrImageAdjust(m_bits, m_format, m_dims, m_levels, a.brightness, a.contrast, a.hue, a.saturation, a.value));
}

void CIGrTexture2dData::ProcessAdjustRgb(const GrTexModArgs& args) {
    if (!m_bits)
        return AdjustDone(false);
    const auto& a = args.adjustRgb;
    // Blue comes before red here, the reverse of ProcessScaleRgb. The channels would swap silently
    // if the order were changed on one side only.
    AdjustDone(GrImageAdjustRgb(m_bits, m_format, m_dims, m_levels, a.contrast, a.blue, a.green, a.red));
}

void CIGrTexture2dData::ProcessScaleRgb(const GrTexModArgs& args) {
    if (!m_bits)
        return AdjustDone(false);
    const auto& a = args.scaleRgb;
    AdjustDone(GrImageScaleRgb(m_bits, m_format, m_dims, m_levels, a.red, a.green, a.blue));
}

void CIGrTexture2dData::AdjustDone(bool changed) {
    if (changed)
        MarkAllDirty();
    // Counted even when there were no pixels or nothing changed, so each adjustment that gets here
    // uses up budget.
    ++s_bltCount;
}

void CIGrTexture2dData::ProcessFlip(u32 mode) {
    // Adds nothing to the budget, in step with WaitsForBudget, which does not list flips.
    if (m_bits && GrImageFlip(m_bits, m_format, m_dims, m_levels, mode))
        MarkAllDirty();
}

void CIGrTexture2dData::ProcessUnpackAlpha(u32 mode) {
    AdjustDone(m_bits && GrImageUnpackAlpha(m_bits, m_format, m_dims, m_levels, mode));
}

void CIGrTexture2dData::ProcessRemoveLevel(u32 updateDevice) {
    Coord2u block;
    ImgFmtGetBlockDims(&block, m_format);
    // A side equal to the format's block size cannot be halved: a 4 x 4 DXT1 texture is a single
    // block. The level count alone would not catch this for every chain.
    if (m_levels <= 1 || m_dims.x == block.x || m_dims.y == block.y) {
        LogWrite(LOG_TYPE_ERROR, "ProcessRemoveLevel(): Attempted to remove last level");
        return;
    }
    --m_levels;
    m_dims = IGrTextureLevelDims(m_dims, 1);
    if (m_bits)
        m_bits = ImgMemResize(m_bits, m_format, m_dims, m_levels);
    // With updateDevice zero the back end is not told and goes on with the copy it has until
    // something else releases it.
    if (updateDevice)
        ReleaseDeviceCopy();
}

void CIGrTexture2dData::ProcessBlt(CIGrTexture2dData& source, const GrTexModArgs& args) {
    const auto& a = args.blt;
    if (!ASSERT(m_ready))
        return;
    // A file texture may have given up its CPU copy to the device, so it is read again before the
    // blit needs it.
    source.ReloadIfDropped();
    if (!source.m_bits) {
        LogWrite(LOG_TYPE_ERROR, "ProcessBlt(): The source has no pixels");
        return;
    }
    // The placeholder of a file that failed is not blitted into other textures.
    if (!source.m_valid)
        return;
    // -k writes from target level k, +k reads from source level k.
    i64 offset = a.levelOffset;
    // Offset -2 gives target start 2 and source start 0; offset 1 gives 0 and 1. The 64-bit value
    // lets the most negative 32-bit offset be negated without overflow, and the cap keeps the
    // result in range for the check below.
    u32 targetStart = offset < 0 ? u32(std::min<i64>(-offset, MAX_LEVEL_COUNT)) : 0;
    u32 sourceStart = offset > 0 ? u32(std::min<i64>(offset, MAX_LEVEL_COUNT)) : 0;
    if (targetStart >= m_levels || sourceStart >= source.m_levels) {
        LogWrite(LOG_TYPE_ERROR, "ProcessBlt(): Level offset beyond available level data");
        return;
    }
    Coord2u targetDims = IGrTextureLevelDims(m_dims, targetStart);
    Coord2u sourceDims = IGrTextureLevelDims(source.m_dims, sourceStart);
    // Cut to the target so the room to its right and below cannot wrap below zero. A position
    // outside leaves room 0, which makes the rectangle empty and gets the blit refused.
    Coord2u pos = {std::min(a.destPos.x, targetDims.x), std::min(a.destPos.y, targetDims.y)};
    // In 64 bits: x0 plus the room right of the destination may pass 2^32.
    ImgRect rect = a.rect;
    // Example: source 128 wide, target 256 wide, position 200, whole source asked for: the least
    // of 0xFFFFFFFF, 128 and 0 + 56 is 56, so 56 columns are written.
    rect.x1 = u32(std::min({u64(rect.x1), u64(sourceDims.x), u64(rect.x0) + (targetDims.x - pos.x)}));
    rect.y1 = u32(std::min({u64(rect.y1), u64(sourceDims.y), u64(rect.y0) + (targetDims.y - pos.y)}));
    if (rect.x0 >= rect.x1 || rect.y0 >= rect.y1) {
        LogWrite(LOG_TYPE_ERROR, "ProcessBlt(): Rectangle entirely outside bounds");
        return;
    }
    u32 levels = std::min(source.m_levels - sourceStart, m_levels - targetStart);
    if (levels == 1 && targetStart + 1 < m_levels)
        GR_PERF_WARNING(u"ProcessBlt(): Mip level generation required");
    // The position needs no test. At equal sizes x1 reaches the source's width only when pos.x is
    // 0, since it was cut to the target's width less pos.x; the same goes for y.
    bool whole = targetDims.x == sourceDims.x && targetDims.y == sourceDims.y && !rect.x0 && !rect.y0 &&
                 rect.x1 == sourceDims.x && rect.y1 == sourceDims.y;
    bool fresh = !m_bits;
    if (fresh) {
        // All levels are allocated, although the blit may fill just some of them.
        m_bits = ImgMemAlloc(m_format, m_dims, m_levels, nullptr);
        // Whatever the blit leaves unwritten reads as zero bytes.
        if (!whole || targetStart)
            ClearLevels();
    }
    unsigned passes = 0;
    bool done = whole ? ImgBlt(m_bits + targetStart, nullptr, m_format, nullptr, source.m_bits + sourceStart, nullptr,
                               source.m_format, nullptr, targetDims, levels, a.bltFlags, &passes)
                      : ImgBltRect(m_bits + targetStart, nullptr, m_format, pos, targetDims, nullptr,
                                   source.m_bits + sourceStart, nullptr, source.m_format, rect, sourceDims, nullptr,
                                   levels, a.bltFlags, &passes);
    if (!done) {
        // Refused (and logged) by the image library: nothing changed.
        if (fresh) {
            // The block goes again so the texture counts as empty, as before the call, and the
            // next blit starts fresh.
            ImgMemFree(m_bits);
            m_bits = nullptr;
        }
        return;
    }
    // The argument counts levels from the top, including those above targetStart. Levels below the
    // blitted ones are made anew, or they would still show the old image.
    GenerateLevels(targetStart + levels);
    if (passes > 1)
        GrPerfWarnNoBlitter(__FILE__, __LINE__, u"ProcessBlt()", u32(m_format), u32(source.m_format), a.bltFlags);
    // The dirty rectangle is in top-level texels, which pos is too when the offset is 0. At offset
    // -1 pos counts texels of level 1, so the whole texture is marked instead.
    if (fresh)
        ReleaseDeviceCopy();
    else if (!a.levelOffset)
        MarkDirty({pos.x, pos.y, pos.x + (rect.x1 - rect.x0), pos.y + (rect.y1 - rect.y0)});
    else
        MarkAllDirty();
    if (a.bltFlags & GR_BLT_BLEND) {
        // The source's full size decides, not the rectangle: a 64 x 64 source costs 1, while a 65
        // x 8 source costs 10 even if a single texel is blended.
        bool small = source.m_dims.x <= BLT_SMALL_SIDE && source.m_dims.y <= BLT_SMALL_SIDE;
        s_bltCount += small ? BLT_SMALL_COST : BLT_LARGE_COST;
    }
}

void CIGrTexture2dData::ClearLevels() {
    for (u32 level = 0; level < m_levels; ++level)
        MemZero(m_bits[level], size_t(ImgFmtCalcLevelSize(m_format, m_dims, level)));
}

// ---- Modifications ------------------------------------------------------------------

void GrTextureAddLevel(HGrTexture texture, int format, const Coord2u& dims, const void* bytes, size_t byteCount) {
    const char* function = "GrTextureAddLevel()";
    // Comes before the size calculation, which needs a valid format.
    if (!IGrTextureCheckFormat(function, format))
        return;
    // The count must match exactly, as the change later copies a full level from bytes. Example:
    // an 8 x 8 DXT1 level is four blocks of 8 bytes, so 32 bytes.
    u64 levelBytes = ImgFmtCalcLevelSize(format, dims, 0);
    if (!bytes || byteCount != levelBytes) {
        LogWrite(LOG_TYPE_ERROR, "%s: %llu bytes given, a %ux%u level holds %llu", function,
                 (unsigned long long)(bytes ? byteCount : 0), dims.x, dims.y, (unsigned long long)levelBytes);
        return;
    }
    GrTexModArgs args{};
    args.addLevel = {format, dims};
    // Whether format and dims fit the texture is decided when the change runs, perhaps frames
    // later, and a mismatch is logged then.
    ModifyTexture(texture, function, GR_TEX_MOD_ADD_LEVEL, args, bytes, byteCount);
}

void GrTextureAdjust(HGrTexture texture, float brightness, float contrast, float hue, float saturation, float value) {
    GrTexModArgs args{};
    args.adjust = {brightness, contrast, hue, saturation, value};
    ModifyTexture(texture, "GrTextureAdjust()", GR_TEX_MOD_ADJUST, args);
}

void GrTextureAdjustRgb(HGrTexture texture, float contrast, float blueBrightness, float greenBrightness,
                        float redBrightness) {
    GrTexModArgs args{};
    args.adjustRgb = {contrast, blueBrightness, greenBrightness, redBrightness};
    ModifyTexture(texture, "GrTextureAdjustRgb()", GR_TEX_MOD_ADJUST_RGB, args);
}

void GrTextureFlip(HGrTexture texture, u32 mode) {
    GrTexModArgs args{};
    args.flip.mode = mode;
    ModifyTexture(texture, "GrTextureFlip()", GR_TEX_MOD_FLIP, args);
}

void GrTextureScaleRgb(HGrTexture texture, float red, float green, float blue) {
    GrTexModArgs args{};
    args.scaleRgb = {red, green, blue};
    ModifyTexture(texture, "GrTextureScaleRgb()", GR_TEX_MOD_SCALE_RGB, args);
}

void GrTextureRemoveLevel(HGrTexture texture, u32 updateDevice) {
    GrTexModArgs args{};
    args.removeLevel.updateDevice = updateDevice;
    ModifyTexture(texture, "GrTextureRemoveLevel()", GR_TEX_MOD_REMOVE_LEVEL, args);
}

void GrTextureUnpackAlpha(HGrTexture texture, u32 mode) {
    GrTexModArgs args{};
    args.unpackAlpha.mode = mode;
    ModifyTexture(texture, "GrTextureUnpackAlpha()", GR_TEX_MOD_UNPACK_ALPHA, args);
}

void GrTextureBlt(HGrTexture dest, const Coord2u& destPos, HGrTexture source, const ImgRect& rect, i32 levelOffset,
                  u32 bltFlags) {
    const char* function = "GrTextureBlt()";
    CIGrTexture* destPtr = IGrTextureFromHandle(dest, function);
    CIGrTexture* sourcePtr = IGrTextureFromHandle(source, function);
    if (!destPtr || !sourcePtr || !CheckModifiable(destPtr->m_data, function, "destination"))
        return;
    CIGrTextureData* sourceData = sourcePtr->m_data;
    if (sourceData->GetType() != DDI_TEXTURE_2D || (sourceData->GetFlags() & (DDI_TEXTURE_RENDER_TARGET | DDI_TEXTURE_DEPTH))) {
        LogWrite(LOG_TYPE_ERROR, "%s: The source is not a 2D texture with pixels", function);
        return;
    }
    // Tested before the copy on write, so a refused call does not split data that other textures
    // share.
    if (destPtr == sourcePtr) {
        LogWrite(LOG_TYPE_ERROR, "%s: The source is the destination", function);
        return;
    }
    IGrTextureMakeUnique(destPtr);
    auto* target = static_cast<CIGrTexture2dData*>(destPtr->m_data);
    // Read after the copy on write. If both textures shared one data object, dest has moved to a
    // copy and the source keeps the old one, so a blit between duplicates works.
    auto* from = static_cast<CIGrTexture2dData*>(sourcePtr->m_data);
    if (target == from) {
        // Textures that modify their shared data in place.
        LogWrite(LOG_TYPE_ERROR, "%s: The source is the destination", function);
        return;
    }
    GrTexModArgs args{};
    args.blt = {destPos, rect, levelOffset, bltFlags};
    target->Modify(GR_TEX_MOD_BLT, args, from);
}

void GrTextureBltWhole(HGrTexture dest, const Coord2u& destPos, HGrTexture source, u32 bltFlags) {
    // The open rectangle is cut to the source when the blit runs, not here, so a source whose size
    // is still to change is taken at its size at that time.
    GrTextureBlt(dest, destPos, source, {0, 0, 0xFFFFFFFF, 0xFFFFFFFF}, 0, bltFlags);
}

// ---- Reading ------------------------------------------------------------------------

float GrTextureSampleAlpha(HGrTexture texture, const Coord2f& uv, u32 level) {
    const char* function = "GrTextureSampleAlpha()";
    CIGrTexture* ptr = IGrTextureFromHandle(texture, function);
    if (!ptr)
        return -1.0f;
    if (ptr->m_data->GetType() != DDI_TEXTURE_2D) {
        LogWrite(LOG_TYPE_ERROR, "%s: The texture is not a 2D texture", function);
        return -1.0f;
    }
    auto* data = static_cast<CIGrTexture2dData*>(ptr->m_data);
    // Comes before the test for pending work, because data with dropped pixels counts as ready and
    // would pass that test.
    data->ReloadIfDropped();
    if (data->m_modHead || !data->m_ready) {
        GR_PERF_WARNING(u"GrTextureSampleAlpha blocking on texture data.");
        data->Flush();
    }
    const void* bits = nullptr;
    // Stays GR_FORMATS when there are no pixels, so an empty texture ends in the error below and
    // is not sampled.
    int format = GR_FORMATS;
    Coord2u dims{};
    if (data->m_bits)
        data->GetLevel(std::min(level, data->m_levels - 1), &bits, &format, &dims);
    if (format != GR_FORMAT_DXT5) {
        LogWrite(LOG_TYPE_ERROR, "%s: The texture is not DXT5", function);
        return -1.0f;
    }
    return float(ImgSampleAlpha(bits, format, &dims, &uv));
}

bool GrTextureSave(HGrTexture texture, const wchar* fileName) {
    CIGrTexture* ptr = IGrTextureFromHandle(texture, "GrTextureSave()");
    return ptr && IGrTextureSave(ptr, fileName);
}

// ---- Back-end rectangle pull --------------------------------------------------------

void DdiTextureBltRect(i32 textureId, void* const* levelBits, u32 destFormat, const Coord2u* destPos,
                       const Coord2u* destDims, const u32* levelPitches, const GrDdiRect* sourceRect, u32 levels) {
    CIGrTexture2dData* data = DataOfId(textureId);
    if (!data)
        return;
    data->ReloadIfDropped();
    // Without pixels the destination is left as it was.
    if (!data->m_bits)
        return;
    const GrDdiRect& r = *sourceRect;
    // Negative edges become 0 before the conversion to unsigned, where -8 would turn into
    // 4294967288. The destination position is not shifted to match.
    ImgRect rect = {u32(std::max(r.x0, 0)), u32(std::max(r.y0, 0)), u32(std::max(r.x1, 0)), u32(std::max(r.y1, 0))};
    unsigned passes = 0;
    ImgBltRect(levelBits, nullptr, int(destFormat), *destPos, *destDims, levelPitches, data->m_bits, nullptr,
               data->m_format, rect, data->m_dims, nullptr, std::min(levels, data->m_levels), 0, &passes);
    if (passes > 1)
        GrPerfWarnNoBlitter(__FILE__, __LINE__, u"DdiTextureBlt()", destFormat, u32(data->m_format), 0);
}
