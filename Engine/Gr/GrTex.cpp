#include "Engine/Gr/GrTex.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrQueue.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

// Textures moved to new data by copy on write.
u32 s_textureChangeCount;

CIGrTextureData* DataOfId(i32 textureId) { return static_cast<CIGrTextureData*>(IGrIdDeref(DDI_ID_TEXTURE, textureId)); }

// The substitutes of a format, in the order a back end tries them after the format
// itself; answers their count.
u32 FallbackCandidates(int format, int out[8]) {
    u32 count = 0;
    u32 classes = ImgFmtClassify(format);
    if (classes & IMG_FMT_SIGNED)
        return 0;
    bool alpha = classes & IMG_FMT_ALPHA;
    if ((classes & IMG_FMT_PACKED_LUMINANCE) && format != GR_FORMAT_AL_88)
        out[count++] = GR_FORMAT_AL_88;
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

CIGrTexture::CIGrTexture(CIGrTextureData* data, bool readOnly) : m_data(data) { data->AddOwner(this, readOnly); }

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

void IGrTextureSetDestroyCallback(CIGrTexture* texture, GrTextureDestroyCallback callback, uintptr_t param) {
    texture->m_destroyCallback = callback;
    texture->m_destroyParam = param;
}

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
    if (ptr->m_data->GetFlags() & GR_TEXTURE_ENABLE_MODIFICATION)
        ptr = IGrTextureAlloc(ptr->m_data, false);
    return IGrTextureCreateHandle(ptr);
}

// ---- Back-end callbacks -------------------------------------------------------------

void DdiTextureDeviceCreated(i32 textureId) {
    CIGrTextureData* data = DataOfId(textureId);
    // Only data whose CPU copy may go, and not while work on the pixels is pending.
    u32 keep = GR_TEXTURE_BLIT_SOURCE | GR_TEXTURE_ENABLE_MODIFICATION;
    if (data && (data->GetFlags() & (DDI_TEXTURE_TRANSFER_DEVICE | keep)) == DDI_TEXTURE_TRANSFER_DEVICE &&
        data->IsReady())
        data->ReleaseBits();
}

void DdiTextureGetDesc(i32 textureId, Coord2u* dims, u32* levels, u32* flags) {
    if (CIGrTextureData* data = DataOfId(textureId))
        data->GetInfo(dims, levels, flags);
}

i32 DdiTextureGetFormat(i32 textureId, u32 attempt, u32* format, u32* bitsPerPixel) {
    CIGrTextureData* data = DataOfId(textureId);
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
    CIGrTextureData* data = DataOfId(textureId);
    return data ? data->GetType() : DDI_TEXTURE_2D;
}

i32 DdiTextureExists(i32 textureId) { return IGrIdExists(DDI_ID_TEXTURE, textureId); }

void GrTextureStartup() {
    GrDdiCallbacks& table = IGrDeviceCallbacks();
    table.DdiTextureDeviceCreated = DdiTextureDeviceCreated;
    table.DdiTextureBlt = DdiTextureBlt;
    table.DdiTextureGetDesc = DdiTextureGetDesc;
    table.DdiTextureGetFormat = DdiTextureGetFormat;
    table.DdiTextureGetType = DdiTextureGetType;
    table.DdiTextureExists = DdiTextureExists;
    IGrDeviceSetTextureUpdateSender(IGrTexture2dSendUpdates);
}
