/*
 * Puts reference-holding texture objects in front of shared pixel data and answers the back end's
 * questions about that data. A handle resolves to a CIGrTexture, which registers itself as an
 * owner of one CIGrTextureData and leaves it on destruction. Writers go through
 * IGrTextureMakeUnique, which moves the texture to a private copy when the data cannot be changed
 * in place. The back end knows only integer ids, so its callbacks first turn an id into data and
 * tolerate an unknown one. GrTextureStartup installs those callbacks and the device hooks.
 */
#include "Engine/Gr/GrTex.h"

#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrQueue.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/GrTexCube.h"
#include "Engine/Gr/GrTexInternal.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMip.h"

namespace {

// Texture data of either kind (IGrTextureDataOfId).
constexpr u32 ANY_KIND = 0xFFFFFFFF;

// Textures moved to new data by copy on write.
u32 s_textureChangeCount;


// The substitutes of a format, in the order a back end tries them after the format
// itself; answers their count.
u32 FallbackCandidates(int format, int out[8]) {
    u32 count = 0;
    u32 classes = ImgFmtClassify(format);
    // Signed formats get no substitute, so the back end must take the format itself or fail.
    if (classes & IMG_FMT_SIGNED)
        return 0;
    bool alpha = classes & IMG_FMT_ALPHA;
    if ((classes & IMG_FMT_PACKED_LUMINANCE) && format != GR_FORMAT_AL_88)
        out[count++] = GR_FORMAT_AL_88;
    // Close relatives go ahead of the general list. A DXT1 classed without alpha gets DXT3 and
    // then the seven shared entries, which fills all eight slots, so a further candidate also
    // needs a larger array in IGrTextureGetFallbackFormat.
    switch (format) {
    case GR_FORMAT_RGB_888:
        out[count++] = GR_FORMAT_ARGB_8888;
        break;
    case GR_FORMAT_RGB_555:
        out[count++] = GR_FORMAT_ARGB_1555;
        break;
    case GR_FORMAT_DXTA:
        out[count++] = GR_FORMAT_DXT5;
        break;
    case GR_FORMAT_3DC:
        out[count++] = GR_FORMAT_VU_88;
        break;
    case GR_FORMAT_DXT1:
        out[count++] = GR_FORMAT_DXT3;
        break;
    default:
        break;
    }
    if (!alpha && format != GR_FORMAT_RGB_565)
        out[count++] = GR_FORMAT_RGB_565;
    if (!alpha && format != GR_FORMAT_RGB_555)
        out[count++] = GR_FORMAT_RGB_555;
    // RGB 555 is left out because the switch has already put ARGB 1555 at the head of its list.
    if (!(classes & IMG_FMT_ALPHA_FULL) && format != GR_FORMAT_RGB_555 && format != GR_FORMAT_ARGB_1555)
        out[count++] = GR_FORMAT_ARGB_1555;
    if (format != GR_FORMAT_ARGB_4444)
        out[count++] = GR_FORMAT_ARGB_4444;
    if (!alpha && format != GR_FORMAT_RGB_888)
        out[count++] = GR_FORMAT_RGB_888;
    if (!alpha) {
        // RGB 888 would lose nothing to XRGB 8888 but gains nothing either: its list ends.
        if (format == GR_FORMAT_RGB_888)
            return count;
        if (format != GR_FORMAT_XRGB_8888)
            out[count++] = GR_FORMAT_XRGB_8888;
    }
    if (format != GR_FORMAT_RGB_888 && format != GR_FORMAT_ARGB_8888)
        out[count++] = GR_FORMAT_ARGB_8888;
    return count;
}

}  // namespace

// ---- Texture ------------------------------------------------------------------------

void CIGrTextureOwners::Add(CIGrTexture* texture, bool readOnly, u32 dataFlags) {
    // Data without the modification flag takes a single owner. GrTextureDuplicate respects this by
    // sharing the texture object instead of adding a second owner.
    if (!(dataFlags & GR_TEXTURE_ENABLE_MODIFICATION))
        ASSERT(!m_ownerCount);
    ++m_ownerCount;
    // At most one owner may be read-only; it is remembered so that Remove can clear the pointer
    // when that texture leaves.
    if (readOnly) {
        ASSERT(!m_readOnlyTexture);
        m_readOnlyTexture = texture;
    }
}

void CIGrTextureOwners::Remove(CIGrTexture* texture) {
    if (texture == m_readOnlyTexture)
        m_readOnlyTexture = nullptr;
    if (ASSERT(m_ownerCount))
        --m_ownerCount;
}

CIGrTexture::CIGrTexture(CIGrTextureData* data, bool readOnly) : m_data(data) { data->AddOwner(this, readOnly); }

// The callback runs while the texture still owns its data, so it can still reach it. Leaving the
// owners comes last because that may destroy the data.
CIGrTexture::~CIGrTexture() {
    if (m_destroyCallback)
        m_destroyCallback(this, m_destroyParam);
    m_data->RemoveOwner(this);
}

CIGrTexture* IGrTextureAlloc(CIGrTextureData* data, bool readOnly) {
    if (!ASSERT(data))
        return nullptr;
    return new CIGrTexture(data, readOnly);
}

bool IGrTextureSave(CIGrTexture* texture, const wchar* fileName) {
    texture->m_data->Flush();
    return texture->m_data->Save(fileName);
}

// One callback is kept per texture: a second call replaces the first, and null turns the
// notification off.
void IGrTextureSetDestroyCallback(CIGrTexture* texture, GrTextureDestroyCallback callback, uintptr_t param) {
    texture->m_destroyCallback = callback;
    texture->m_destroyParam = param;
}

// Copy on write. If PrepareModification agrees, the data is changed in place and the change count
// stays put. Otherwise this texture alone moves to the copy and the other owners keep the old
// data. If no copy can be made, the texture stays on the shared data.
void IGrTextureMakeUnique(CIGrTexture* texture) {
    CIGrTextureData* data = texture->m_data;
    if (data->PrepareModification())
        return;
    // The copy first: leaving the owners may destroy the data.
    CIGrTextureData* copy = data->CreateCopy(data->GetFlags());
    if (!ASSERT(copy))
        return;
    data->RemoveOwner(texture);
    texture->m_data = copy;
    copy->AddOwner(texture, false);
    ++s_textureChangeCount;
}

// Width over height, so 1024x512 gives 2.0. Screen-resolution textures use the device's size in
// place of their own, and a zero side gives 1.0 to avoid a division by zero.
float IGrTextureGetAspect(CIGrTexture* texture, const Coord2u& deviceDims) {
    Coord2u dims;
    u32 levels, flags;
    texture->m_data->GetInfo(&dims, &levels, &flags);
    if (flags & GR_TEXTURE_SCREEN_RESOLUTION)
        dims = deviceDims;
    if (!dims.x || !dims.y)
        return 1.0f;
    return float(dims.x) / float(dims.y);
}

u32 IGrTextureGetChangeCount() { return s_textureChangeCount; }

// Attempt 0 is the format itself and attempt n is candidate n - 1; GR_FORMATS marks the end of the
// list. RGB 888 gives ARGB 8888, RGB 565, RGB 555, ARGB 1555 and ARGB 4444 for attempts 1 to 5,
// then GR_FORMATS.
int IGrTextureGetFallbackFormat(u32 n, int format) {
    if (u32(format) >= GR_FORMATS)
        return GR_FORMATS;
    if (!n)
        return format;
    int candidates[8];
    u32 count = FallbackCandidates(format, candidates);
    return n <= count ? candidates[n - 1] : GR_FORMATS;
}

CIGrTexture* IGrTextureFromHandle(HGrTexture texture, const char* function) {
    auto* ptr = static_cast<CIGrTexture*>(HandleFindObject(texture, GR_TEXTURE_KEY));
    if (!ptr)
        LogWrite(LOG_TYPE_ERROR, "%s: Handle is not a texture", function);
    return ptr;
}

HGrTexture IGrTextureCreateHandle(CIGrTexture* texture) {
    return static_cast<HGrTexture>(HandleCreate(texture, GR_TEXTURE_KIND, GR_TEXTURE_KEY));
}

HGrTexture GrTextureDuplicate(HGrTexture texture) {
    CIGrTexture* ptr = IGrTextureFromHandle(texture, "GrTextureDuplicate()");
    if (!ptr)
        return nullptr;
    // Modifiable data needs a separate texture object, so that a later copy on write moves one
    // duplicate and not the other. Otherwise the new handle names the same object.
    if (ptr->m_data->GetFlags() & GR_TEXTURE_ENABLE_MODIFICATION)
        ptr = IGrTextureAlloc(ptr->m_data, false);
    return IGrTextureCreateHandle(ptr);
}

// ---- Shared by the 2D and cube code -------------------------------------------------

u32 IGrTextureNormalizeFlags(u32 flags) {
    // The order matters, as each step can set the flag the next one tests: a cursor texture gains
    // the disabled mip mapping and through it the single level. The ownership bit is dropped from
    // the result.
    flags &= ~u32(GR_TEXTURE_TRANSFER_OWNERSHIP);
    if (flags & (GR_TEXTURE_CURSOR | DDI_TEXTURE_DEPTH | DDI_TEXTURE_RENDER_TARGET))
        flags |= GR_TEXTURE_DISABLE_MIP_MAPPING;
    if (flags & GR_TEXTURE_DISABLE_MIP_MAPPING)
        flags |= GR_TEXTURE_SINGLE_LEVEL;
    if (flags & GR_TEXTURE_ENABLE_MODIFICATION)
        flags |= GR_TEXTURE_BLIT_SOURCE;
    return flags;
}

u32 IGrTextureCalcLevels(u32 flags, const Coord2u& dims, u32 levels) {
    // A forced count is tested first and so wins even over disabled mip mapping. Without the force
    // flag the caller's count is ignored.
    if (levels && (flags & GR_TEXTURE_FORCE_MIP_LEVELS))
        return levels;
    if (flags & GR_TEXTURE_DISABLE_MIP_MAPPING)
        return 1;
    return ImgCalcLevelCount(dims);
}

// Fills levels provided to levels - 1 from those already present; with none provided there is
// nothing to shrink from. If the format has no shrinker or generation fails, the missing levels
// are zeroed rather than left undefined: with 1 of 4 provided, levels 1 to 3 are cleared.
void IGrTextureGenerateLevels(void* const* bits, int format, const Coord2u& dims, u32 provided, u32 levels) {
    if (!provided || provided >= levels)
        return;
    if (ImgMipFindShrinker(format) && ImgMipGenerate(bits, format, dims, nullptr, provided, levels))
        return;
    for (u32 level = provided; level < levels; ++level)
        std::memset(bits[level], 0, size_t(ImgFmtCalcLevelSize(format, dims, level)));
}

Coord2u IGrTextureLevelDims(const Coord2u& dims, u32 level) {
    return {ImgCalcLevelSide(dims.x, level), ImgCalcLevelSide(dims.y, level)};
}

// Answers one of the caller's two messages, or null when the size is fine. The smallest side
// accepted is 4, and size is tested first, so 2x6 is too small while 8x6 is not a power of two.
const wchar* IGrTextureCheckDims(const Coord2u& dims, const wchar* tooSmall, const wchar* notPowerOfTwo) {
    auto isPowerOfTwo = [](u32 side) { return side && !(side & (side - 1)); };
    if (dims.x <= 3 || dims.y <= 3)
        return tooSmall;
    if (!isPowerOfTwo(dims.x) || !isPowerOfTwo(dims.y))
        return notPowerOfTwo;
    return nullptr;
}

bool IGrTextureCheckFormat(const char* function, int format) {
    // The unsigned cast also turns away negative formats, and the range test must precede the
    // classification.
    if (u32(format) < GR_FORMATS && !(ImgFmtClassify(format) & IMG_FMT_PALETTED))
        return true;
    LogWrite(LOG_TYPE_ERROR, "%s: Format %d is not a texture format", function, format);
    return false;
}

// dimsError is the verdict the caller already has on the size, null if good, and doubles as the
// log format that takes a name. It is tested before the level count, which is worked out from the
// same dimensions.
bool IGrTextureCheckImage(const char* function, int format, const Coord2u& dims, const wchar* dimsError, u32 levels,
                          u32 flags) {
    if (!IGrTextureCheckFormat(function, format))
        return false;
    if (format == GR_FORMAT_DEPTH_24) {
        LogWrite(LOG_TYPE_ERROR, "%s: Depth textures have no pixels", function);
        return false;
    }
    if (dimsError) {
        LogWrite(LOG_TYPE_ERROR, dimsError, u"(memory)");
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

CIGrTextureData* IGrTextureDataOfId(i32 id, u32 kind) {
    auto* data = static_cast<CIGrTextureData*>(IGrIdDeref(DDI_ID_TEXTURE, id));
    // An unknown id is an ordinary null answer, while data of the wrong kind also raises an
    // assertion.
    if (!data || (kind != ANY_KIND && !ASSERT(data->GetType() == kind)))
        return nullptr;
    return data;
}

void IGrTexturePullLevel(const wchar* label, void* destBits, u32 destFormat, u32 destPitch, const void* bits,
                         int format, const Coord2u& dims) {
    // Without source pixels the level is drawn from the placeholder block, whose format replaces
    // the caller's.
    if (!bits) {
        bits = GR_TEXTURE_PLACEHOLDER_BLOCK;
        format = GR_FORMAT_DXT1;
    }
    void* const destLevels[1] = {destBits};
    const void* const sourceLevels[1] = {bits};
    unsigned passes = 0;
    ImgBlt(destLevels, nullptr, int(destFormat), &destPitch, sourceLevels, nullptr, format, nullptr, dims, 1, 0,
           &passes);
    // More than one pass means the blit had no direct conversion between the two formats, which is
    // reported as a performance warning.
    if (passes > 1)
        GrPerfWarnNoBlitter(__FILE__, __LINE__, label, destFormat, u32(format), 0);
}

// ---- Back-end callbacks -------------------------------------------------------------

void DdiTextureDeviceCreated(i32 textureId) {
    CIGrTextureData* data = IGrTextureDataOfId(textureId, ANY_KIND);
    // Only data whose CPU copy may go, and not while work on the pixels is pending.
    u32 keep = GR_TEXTURE_BLIT_SOURCE | GR_TEXTURE_ENABLE_MODIFICATION;
    // One masked compare asks for the transfer flag set and both keep flags clear.
    if (data && (data->GetFlags() & (DDI_TEXTURE_TRANSFER_DEVICE | keep)) == DDI_TEXTURE_TRANSFER_DEVICE &&
        data->IsReady())
        data->ReleaseBits();
}

// For an unknown id the outputs are left as they were.
void DdiTextureGetDesc(i32 textureId, Coord2u* dims, u32* levels, u32* flags) {
    if (CIGrTextureData* data = IGrTextureDataOfId(textureId, ANY_KIND))
        data->GetInfo(dims, levels, flags);
}

// The back end can raise attempt from 0 until it accepts a format or gets 0 back. On that failure
// bitsPerPixel is zeroed but format is not written.
i32 DdiTextureGetFormat(i32 textureId, u32 attempt, u32* format, u32* bitsPerPixel) {
    CIGrTextureData* data = IGrTextureDataOfId(textureId, ANY_KIND);
    int fallback = data ? IGrTextureGetFallbackFormat(attempt, data->GetFormat()) : GR_FORMATS;
    if (fallback == GR_FORMATS) {
        *bitsPerPixel = 0;
        return 0;
    }
    *format = u32(fallback);
    *bitsPerPixel = ImgFmtGetBitCount(fallback);
    return 1;
}

u32 DdiTextureGetType(i32 textureId) {
    CIGrTextureData* data = IGrTextureDataOfId(textureId, ANY_KIND);
    // An unknown id is reported as a 2D texture, since the answer has no value for failure.
    return data ? data->GetType() : DDI_TEXTURE_2D;
}

i32 DdiTextureExists(i32 textureId) { return IGrIdExists(DDI_ID_TEXTURE, textureId); }

void GrTextureStartup() {
    // Taken by reference, so the assignments land in the device's own table.
    GrDdiCallbacks& table = IGrDeviceCallbacks();
    table.DdiTextureDeviceCreated = DdiTextureDeviceCreated;
    table.DdiTextureBlt = DdiTextureBlt;
    table.DdiTextureBltRect = DdiTextureBltRect;
    table.DdiTextureCubeBlt = DdiTextureCubeBlt;
    table.DdiTextureGetDesc = DdiTextureGetDesc;
    table.DdiTextureGetFormat = DdiTextureGetFormat;
    table.DdiTextureGetType = DdiTextureGetType;
    table.DdiTextureExists = DdiTextureExists;
    IGrDeviceSetTextureUpdateSender(IGrTexture2dSendUpdates);
    IGrDeviceSetHook(GR_DEVICE_HOOK_TEXTURE_BLITS, IGrTextureResetBltCount);
    IGrDeviceSetHook(GR_DEVICE_HOOK_TEXTURES_2D, IGrTexture2dEndFrame);
    IGrDeviceSetHook(GR_DEVICE_HOOK_TEXTURES_CUBE, IGrTextureCubeEndFrame);
}
