#include "Engine/Gr/GrTex2d.h"

#include <algorithm>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMip.h"

namespace {

constexpr Coord2u CURSOR_DIMS = {32, 32};
constexpr Coord2u PLACEHOLDER_DIMS = {4, 4};
// One 4 x 4 DXT1 block: both end colours 0xFFFF and every index 3, which DXT1 decodes as
// transparent black when the end colours are equal.
constexpr u8 PLACEHOLDER_BLOCK[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const void* const PLACEHOLDER_LEVELS[1] = {PLACEHOLDER_BLOCK};

// Live 2D texture data.
u32 s_textureCount;
// Data whose dirty rectangle waits for the next flush.
TList<CIGrTexture2dData> s_updateList;

u32 NormalizeFlags(u32 flags) {
    flags &= ~u32(GR_TEXTURE_TRANSFER_OWNERSHIP);
    if (flags & (GR_TEXTURE_CURSOR | DDI_TEXTURE_DEPTH | DDI_TEXTURE_RENDER_TARGET))
        flags |= GR_TEXTURE_DISABLE_MIP_MAPPING;
    if (flags & GR_TEXTURE_DISABLE_MIP_MAPPING)
        flags |= GR_TEXTURE_SINGLE_LEVEL;
    if (flags & GR_TEXTURE_ENABLE_MODIFICATION)
        flags |= GR_TEXTURE_BLIT_SOURCE;
    return flags;
}

bool IsPowerOfTwo(u32 side) { return side && !(side & (side - 1)); }

Coord2u LevelDims(const Coord2u& dims, u32 level) {
    return {ImgCalcLevelSide(dims.x, level), ImgCalcLevelSide(dims.y, level)};
}

// Whether a format can hold a texture's pixels; logs why not.
bool CheckFormat(const char* function, int format) {
    if (u32(format) < GR_FORMATS && !(ImgFmtClassify(format) & IMG_FMT_PALETTED))
        return true;
    LogWrite(LOG_TYPE_ERROR, "%s: Format %d is not a texture format", function, format);
    return false;
}

// The creators' checks of an image's layout and flags; logs the first failure.
bool CheckImage(const char* function, int format, const Coord2u& dims, u32 levels, u32 flags) {
    if (!CheckFormat(function, format))
        return false;
    if (format == GR_FORMAT_DEPTH_24) {
        LogWrite(LOG_TYPE_ERROR, "%s: Depth textures have no pixels", function);
        return false;
    }
    if (const wchar* error = CIGrTexture2dData::CheckDimsError(dims)) {
        LogWrite(LOG_TYPE_ERROR, error, u"(memory)");
        return false;
    }
    if (!levels || levels > ImgCalcLevelCount(dims)) {
        LogWrite(LOG_TYPE_ERROR, "%s: Level count %u is out of range for %ux%u", function, levels, dims.x, dims.y);
        return false;
    }
    if (flags & ~u32(GR_TEXTURE_CALLER_FLAGS)) {
        LogWrite(LOG_TYPE_ERROR, "%s: Flags 0x%x are not the caller's", function, flags);
        return false;
    }
    return true;
}

// GrTextureCreate and IGrTextureCreate: the texture with no reference, or null.
CIGrTexture* CreateFromBits(const char* function, const void* const* bits, int format, const Coord2u& dims,
                            u32 levels, u32 flags) {
    if (!bits) {
        LogWrite(LOG_TYPE_ERROR, "%s: No pixels given", function);
        return nullptr;
    }
    bool transfer = flags & GR_TEXTURE_TRANSFER_OWNERSHIP;
    if (!CheckImage(function, format, dims, levels, flags)) {
        // The caller handed the block over and forgets it.
        if (transfer)
            ImgMemFree(const_cast<ImgBits>(bits));
        return nullptr;
    }
    auto* data = new CIGrTexture2dData(flags);
    bool rejected = false;
    data->Create(bits, format, dims, levels, levels, transfer, &rejected);
    if (rejected)
        GrPerfWarning(__FILE__, __LINE__, u"%S: Transfer of texture ownership rejected (%ux%u, %u levels)", function,
                      dims.x, dims.y, levels);
    return IGrTextureAlloc(data, !(flags & GR_TEXTURE_ENABLE_MODIFICATION));
}

HGrTexture CreateTarget(int format, const Coord2u& dims, u32 flags) {
    auto* data = new CIGrTexture2dData(flags);
    data->Create(nullptr, format, dims, 0, 1, false, nullptr);
    return IGrTextureCreateHandle(IGrTextureAlloc(data, false));
}

CIGrTexture2dData* DataOfId(i32 id) {
    CIGrIdObject* object = IGrIdDeref(DDI_ID_TEXTURE, id);
    auto* data = static_cast<CIGrTextureData*>(object);
    if (!object || !ASSERT(data->GetType() == DDI_TEXTURE_2D))
        return nullptr;
    return static_cast<CIGrTexture2dData*>(data);
}

}  // namespace

// ---- Data ---------------------------------------------------------------------------

CIGrTexture2dData::CIGrTexture2dData(u32 flags) : m_flags(NormalizeFlags(flags)), m_format(GR_FORMATS) {
    ++s_textureCount;
}

CIGrTexture2dData::~CIGrTexture2dData() {
    ImgMemFree(m_bits);
    if (ASSERT(s_textureCount))
        --s_textureCount;
}

void CIGrTexture2dData::AddOwner(CIGrTexture* texture, bool readOnly) {
    if (!(m_flags & GR_TEXTURE_ENABLE_MODIFICATION))
        ASSERT(!m_ownerCount);
    AddRef();
    ++m_ownerCount;
    if (readOnly) {
        ASSERT(!m_readOnlyTexture);
        m_readOnlyTexture = texture;
    }
}

void CIGrTexture2dData::RemoveOwner(CIGrTexture* texture) {
    if (texture == m_readOnlyTexture)
        m_readOnlyTexture = nullptr;
    if (ASSERT(m_ownerCount))
        --m_ownerCount;
    Release();
}

void CIGrTexture2dData::ReleaseBits() {
    if (!ASSERT(m_flags & DDI_TEXTURE_TRANSFER_DEVICE) || !ASSERT(!(m_flags & GR_TEXTURE_BLIT_SOURCE)) ||
        !ASSERT(!(m_flags & GR_TEXTURE_ENABLE_MODIFICATION)))
        return;
    ImgMemFree(m_bits);
    m_bits = nullptr;
}

CIGrTextureData* CIGrTexture2dData::CreateCopy(u32 flags) {
    ASSERT(!(m_flags & DDI_TEXTURE_TRANSFER_DEVICE));
    auto* copy = new CIGrTexture2dData(flags);
    copy->m_valid = m_valid;
    // Data still waiting for its pixels has nothing to copy yet.
    if (m_ready)
        copy->CopyFrom(*this);
    return copy;
}

// Nothing is ever pending for data made from memory: its pixels are complete once made.
void CIGrTexture2dData::Flush() {}

void CIGrTexture2dData::GetInfo(Coord2u* dims, u32* levels, u32* flags) {
    if (!m_ready)
        Flush();
    m_deviceStale = false;
    *flags = m_flags;
    if (!m_bits && !IsTarget()) {
        *dims = PLACEHOLDER_DIMS;
        *levels = 1;
        return;
    }
    *dims = m_dims;
    *levels = m_levels;
}

int CIGrTexture2dData::GetFormat() { return !m_bits && !IsTarget() ? GR_FORMAT_DXT1 : m_format; }

u32 CIGrTexture2dData::PrepareModification() {
    return m_ownerCount > 1 && !(m_flags & GR_TEXTURE_MODIFY_SHARED) ? 0 : 1;
}

bool CIGrTexture2dData::Save(const wchar* fileName) {
    if (!m_bits) {
        LogWrite(LOG_TYPE_ERROR, u"Texture '%s' has no pixels to save", fileName);
        return false;
    }
    return GrImageSaveFile(fileName, m_bits, nullptr, m_format, m_dims, m_levels);
}

void CIGrTexture2dData::Create(const void* const* bits, int format, const Coord2u& dims, u32 providedLevels,
                               u32 levels, bool transfer, bool* transferRejected) {
    if (!ASSERT(!m_bits))
        return;
    if (transferRejected)
        *transferRejected = false;
    if ((m_flags & GR_TEXTURE_CURSOR) && (dims.x != CURSOR_DIMS.x || dims.y != CURSOR_DIMS.y)) {
        LogWrite(LOG_TYPE_ERROR, "Cursor dimensions must be %ux%u", CURSOR_DIMS.x, CURSOR_DIMS.y);
        if (bits && transfer)
            ImgMemFree(const_cast<ImgBits>(bits));
        return;
    }
    bool taken = bits && transfer && ImgMemIsValid(bits, format, dims, 0, false);
    if (transferRejected)
        *transferRejected = bits && transfer && !taken;
    if (levels && (m_flags & GR_TEXTURE_FORCE_MIP_LEVELS))
        m_levels = levels;
    else if (m_flags & GR_TEXTURE_DISABLE_MIP_MAPPING)
        m_levels = 1;
    else
        m_levels = ImgCalcLevelCount(dims);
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
    MarkReady();
}

const wchar* CIGrTexture2dData::CheckDimsError(const Coord2u& dims) {
    if (dims.x <= 3 || dims.y <= 3)
        return u"Texture '%s' dimensions too small";
    if (!IsPowerOfTwo(dims.x) || !IsPowerOfTwo(dims.y))
        return u"Texture '%s' dimensions not a power of two";
    return nullptr;
}

void CIGrTexture2dData::GetLevel(u32 level, const void** bits, int* format, Coord2u* dims) const {
    ASSERT(!IsTarget());
    if (!m_bits) {
        *bits = nullptr;
        *format = GR_FORMATS;
        *dims = LevelDims(PLACEHOLDER_DIMS, level);
        return;
    }
    if (!ASSERT(level < m_levels))
        level = m_levels - 1;
    *bits = m_bits[level];
    *format = m_format;
    *dims = LevelDims(m_dims, level);
}

void CIGrTexture2dData::Resize(const Coord2u& dims, int format) {
    m_dims = dims;
    m_format = format;
    ReleaseDeviceCopy();
}

bool CIGrTexture2dData::BltBits(const void* const* bits, int format, const Coord2u& sourceDims, u32 levels,
                                const ImgRect& sourceRect, const Coord2u& destPos) {
    if (!ASSERT(m_ready))
        return false;
    bool fresh = !m_bits;
    if (fresh)
        m_bits = ImgMemAlloc(m_format, m_dims, m_levels, nullptr);
    unsigned passes = 0;
    bool done = ImgBltRect(m_bits, nullptr, m_format, destPos, m_dims, nullptr, bits, nullptr, format, sourceRect,
                           sourceDims, nullptr, std::min(levels, m_levels), 0, &passes);
    if (passes > 1)
        GrPerfWarnNoBlitter(__FILE__, __LINE__, u"ProcessBlt()", u32(m_format), u32(format), 0);
    if (fresh)
        ReleaseDeviceCopy();
    else if (done)
        MarkDirty({destPos.x, destPos.y, std::min(destPos.x + (sourceRect.x1 - sourceRect.x0), m_dims.x),
                   std::min(destPos.y + (sourceRect.y1 - sourceRect.y0), m_dims.y)});
    return done;
}

void CIGrTexture2dData::CopyFrom(const CIGrTexture2dData& source) {
    ImgMemFree(m_bits);
    m_bits = nullptr;
    m_format = source.m_format;
    m_dims = source.m_dims;
    m_levels = (m_flags & GR_TEXTURE_DISABLE_MIP_MAPPING) || !m_dims.x || !m_dims.y ? 1 : ImgCalcLevelCount(m_dims);
    m_valid = source.m_valid;
    if (source.m_bits) {
        CopyLevels(source.m_bits, source.m_levels);
        GenerateLevels(source.m_levels);
    }
    MarkReady();
}

void CIGrTexture2dData::CopyLevels(const void* const* bits, u32 providedLevels) {
    m_bits = ImgMemAlloc(m_format, m_dims, m_levels, nullptr);
    u32 levels = std::min(m_levels, providedLevels);
    if (levels)
        ImgBlt(m_bits, nullptr, m_format, nullptr, bits, nullptr, m_format, nullptr, m_dims, levels, 0, nullptr);
}

void CIGrTexture2dData::GenerateLevels(u32 providedLevels) {
    if (m_bits && providedLevels && providedLevels < m_levels)
        ImgMipGenerate(m_bits, m_format, m_dims, nullptr, providedLevels, m_levels);
}

void CIGrTexture2dData::MarkReady() {
    m_ready = true;
    ReleaseDeviceCopy();
}

void CIGrTexture2dData::ReleaseDeviceCopy() {
    if (m_deviceStale)
        return;
    m_deviceStale = true;
    m_updateLink.Unlink();
    GrIdRelease(DDI_ID_TEXTURE, m_id);
}

void CIGrTexture2dData::MarkDirty(const ImgRect& rect) {
    if (m_deviceStale)
        return;
    if (m_updateLink.IsLinked()) {
        m_dirtyRect = {std::min(m_dirtyRect.x0, rect.x0), std::min(m_dirtyRect.y0, rect.y0),
                       std::max(m_dirtyRect.x1, rect.x1), std::max(m_dirtyRect.y1, rect.y1)};
        return;
    }
    m_dirtyRect = rect;
    if (s_updateList.LinkOffset() == LINK_OFFSET_UNINIT)
        s_updateList.SetLinkOffset(static_cast<int>(offsetof(CIGrTexture2dData, m_updateLink)));
    s_updateList.Link(this);
}

u32 IGrTexture2dGetCount() { return s_textureCount; }

void IGrTexture2dSendUpdates() {
    while (CIGrTexture2dData* data = s_updateList.Head()) {
        const ImgRect& r = data->m_dirtyRect;
        const u32 rect[4] = {r.x0, r.y0, r.x1, r.y1};
        GrIdSendTextureUpdate(data->m_id, rect);
        s_updateList.Unlink(data);
    }
}

// ---- Creators -----------------------------------------------------------------------

HGrTexture GrTextureCreate(const void* const* bits, int format, const Coord2u& dims, u32 levels, u32 flags) {
    CIGrTexture* texture = CreateFromBits("GrTextureCreate()", bits, format, dims, levels, flags);
    return texture ? IGrTextureCreateHandle(texture) : nullptr;
}

CIGrTexture* IGrTextureCreate(const void* const* bits, int format, const Coord2u& dims, u32 levels, u32 flags) {
    CIGrTexture* texture = CreateFromBits("IGrTextureCreate()", bits, format, dims, levels, flags);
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
    if (!CheckImage(function, format, dims, levels ? levels : 1, flags))
        return nullptr;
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
    if (!CheckFormat(function, format))
        return nullptr;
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
    if (!ptr || !CheckFormat(function, format))
        return;
    CIGrTextureData* data = ptr->m_data;
    if (data->GetType() != DDI_TEXTURE_2D || !(data->GetFlags() & DDI_TEXTURE_RENDER_TARGET)) {
        LogWrite(LOG_TYPE_ERROR, "%s: The texture is not a render target", function);
        return;
    }
    static_cast<CIGrTexture2dData*>(data)->Resize(dims, format);
}

void IGrTextureSetDataById(i32 id, const void* const* bits, int format, const Coord2u& dims, u32 levels) {
    CIGrTexture2dData* data = DataOfId(id);
    if (!data)
        return;
    bool rejected = false;
    data->Create(bits, format, dims, levels, levels, false, &rejected);
    ASSERT(!rejected);
}

void IGrTextureSetMissingById(i32 id, const wchar* message, const wchar* fileName) {
    CIGrTexture2dData* data = DataOfId(id);
    if (!data)
        return;
    LogWrite(LOG_TYPE_ERROR, message, fileName);
    // Copied, never taken over: the block is constant.
    data->Create(PLACEHOLDER_LEVELS, GR_FORMAT_DXT1, PLACEHOLDER_DIMS, 1, 1, false, nullptr);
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
    if (!bits) {
        bits = PLACEHOLDER_BLOCK;
        format = GR_FORMAT_DXT1;
    }
    void* const destLevels[1] = {destBits};
    const void* const sourceLevels[1] = {bits};
    unsigned passes = 0;
    ImgBlt(destLevels, nullptr, int(destFormat), &destPitch, sourceLevels, nullptr, format, nullptr, dims, 1, 0,
           &passes);
    if (passes > 1)
        GrPerfWarnNoBlitter(__FILE__, __LINE__, u"DdiTextureBlt()", destFormat, u32(format), 0);
}
