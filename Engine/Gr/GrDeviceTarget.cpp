#include "Engine/Gr/GrDeviceTarget.h"

#include <cstring>

#include "Core/Collections/Array.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrMaterialApi.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

// Set by the copy function when it could not convert; the read-back that handed it to
// the back end reports that as its own failure. Render thread only.
bool s_copyFailed;
// The size of the buffer the copy function was given pixels of; {0, 0} when none.
Coord2u s_copySource;

// Keeps a reference to texture (may be null) in slot, letting go of the previous one.
void Hold(CIGrTexture** slot, CIGrTexture* texture) {
    if (texture)
        texture->AddRef();
    if (*slot)
        (*slot)->Release();
    *slot = texture;
}

i32 IdOf(const CIGrTexture* texture) { return texture ? IGrTextureGetId(texture) : DDI_INVALID_ID; }

// The texture of an optional handle: true with null for a null handle; false, with an
// Error line, for a handle that is no texture.
bool OptionalTexture(HGrTexture texture, CIGrTexture** out, const char* function) {
    *out = texture ? IGrTextureFromHandle(texture, function) : nullptr;
    return !texture || *out;
}

// The bytes of a read-back of dims pixels in format: false, with an Error line, for a
// format a colour buffer cannot be converted into or a size out of range. Computed in
// 64 bits; the sides are capped so that the count also fits 32 bits.
bool ReadBackBytes(int format, const Coord2u& dims, u64* bytes, const char* function) {
    if (!GrCheck(format >= 0 && format < GR_FORMATS, function, "no such format"))
        return false;
    u32 flags = ImgFmtClassify(format);
    if (!GrCheck(!(flags & IMG_FMT_COMPRESSED), function, "a compressed format cannot be read back") ||
        !GrCheck(!(flags & IMG_FMT_PALETTED), function, "a paletted format cannot be read back") ||
        !GrCheck(flags != 0, function, "a colour format"))
        return false;
    if (!GrCheck(dims.x && dims.y, function, "width and height are not 0") ||
        !GrCheck(dims.x <= GR_READ_BACK_MAX_SIDE && dims.y <= GR_READ_BACK_MAX_SIDE, function,
               "width and height are at most 16384"))
        return false;
    *bytes = u64(dims.x) * dims.y * ImgFmtGetBitCount(format) / 8;
    return GrCheck(*bytes <= 0xFFFFFFFFu, function, "the byte count fits 32 bits");
}

bool CopyInto(HGrDevice device, i32 sourceId, HGrTexture destination, const char* function) {
    CIGrDevice* ptr = IGrDeviceOutsideSubFrame(device, function);
    CIGrTexture* dest = ptr ? IGrTextureFromHandle(destination, function) : nullptr;
    if (!dest)
        return false;
    IGrDeviceQueueCommand(ptr, GrDdiCopyTexture{{}, sourceId, IGrTextureGetId(dest)});
    return ptr->Flush();
}

// Makes texture (null: the back buffer) the target and opens the sub-frame; the back
// buffer ends it at once, so the commands so far go out.
bool SetTarget(CIGrDevice* device, CIGrTexture* texture, bool useDepth) {
    device->SetRenderTarget(texture, nullptr, useDepth);
    device->BeginSubFrame();
    return texture || device->EndSubFrame();
}

bool ValidateMaterial(CIGrDevice* device, CIGrMaterial* material) {
    if (!material->IsReady())
        return false;
    IGrDeviceQueueCommand(device, GrDdiValidateShader{{}, i32(material->GetDrawInfo().shaderId)});
    return device->Flush();
}

}  // namespace

// ---- Render targets ----------------------------------------------------------------------

void CIGrDevice::SetRenderTarget(CIGrTexture* texture, CIGrTexture* depth, bool useDepth) {
    ApplySettings();
    Flush();
    Hold(&m_renderTexture, texture);
    // The depth texture is held too: a script may drop its last handle while it is the
    // target, and its id must not be freed and handed to another texture meanwhile.
    Hold(&m_renderDepth, depth);
    IGrDeviceQueueCommand(this, GrDdiSetRenderTarget{{}, IdOf(texture), IdOf(depth), useDepth ? 1u : 0u});
}

bool GrDeviceIsRenderTarget(HGrDevice device, HGrTexture texture) {
    CIGrDevice* ptr = device ? IGrDeviceFromScriptHandle(device, "GrDeviceIsRenderTarget") : IGrDeviceGetActive();
    if (!ptr || !texture)
        return !ptr || !ptr->m_renderTexture;
    return ptr->m_renderTexture && ptr->m_renderTexture == IGrTextureFromHandle(texture, "GrDeviceIsRenderTarget");
}

bool GrDeviceSetRenderTarget(HGrDevice device, HGrTexture texture, bool useDepthBuffer) {
    const char* function = "GrDeviceSetRenderTarget";
    CIGrDevice* ptr = IGrDeviceFromScriptHandle(device, function);
    if (!ptr || !GrCheck(texture || useDepthBuffer, function, "the back buffer needs its depth buffer (texture || useDepthBuffer)"))
        return false;
    CIGrTexture* target = nullptr;
    if (texture && (!(target = IGrTextureFromHandle(texture, function)) ||
                    !GrCheck(!ptr->InSubFrame(), function, "the device is still drawing (flush it first)")))
        return false;
    return SetTarget(ptr, target, useDepthBuffer);
}

bool IGrDeviceSetBackBufferWithoutDepth(HGrDevice device) {
    CIGrDevice* ptr = IGrDeviceFromScriptHandle(device, "IGrDeviceSetBackBufferWithoutDepth");
    return ptr && SetTarget(ptr, nullptr, false);
}

bool GrDeviceSetRenderTargetAndDepth(HGrDevice device, HGrTexture texture, HGrTexture depth) {
    const char* function = "GrDeviceSetRenderTargetAndDepth";
    CIGrDevice* ptr = IGrDeviceFromScriptHandle(device, function);
    if (!ptr || !GrCheck(texture && depth, function, "texture && depth") ||
        !GrCheck(!ptr->InSubFrame(), function, "the device is still drawing (flush it first)"))
        return false;
    CIGrTexture* target = IGrTextureFromHandle(texture, function);
    CIGrTexture* depthPtr = target ? IGrTextureFromHandle(depth, function) : nullptr;
    if (!depthPtr)
        return false;
    ptr->SetRenderTarget(target, depthPtr, true);
    ptr->BeginSubFrame();
    return true;
}

// ---- Copies and read-back ------------------------------------------------------------------

bool GrDeviceCopyScreen(HGrDevice device, HGrTexture destination) {
    return CopyInto(device, DDI_INVALID_ID, destination, "GrDeviceCopyScreen");
}

bool GrDeviceCopyTexture(HGrDevice device, HGrTexture source, HGrTexture destination) {
    const char* function = "GrDeviceCopyTexture";
    CIGrTexture* sourcePtr;
    if (!OptionalTexture(source, &sourcePtr, function))
        return false;
    return CopyInto(device, IdOf(sourcePtr), destination, function);
}

bool GrDeviceReadColorBuffer(HGrDevice device, int format, const Coord2u& dims, void* bits, Coord2u* read) {
    const char* function = "GrDeviceReadColorBuffer";
    CIGrDevice* ptr = IGrDeviceFromScriptHandle(device, function);
    u64 bytes;
    if (!ptr || !GrCheck(bits != nullptr, function, "bits") || !ReadBackBytes(format, dims, &bytes, function))
        return false;
    if (ptr->InSubFrame())
        ptr->EndSubFrame();
    else
        ptr->ApplySettings();  // before the first frame this makes the device
    // The back end converts into a copy of the caller's pixels: a read-back that fails
    // part-way leaves them as they were, and pixels past the colour buffer keep theirs.
    TFArray<u8> scratch(static_cast<unsigned>(bytes));
    memcpy(scratch.Ptr(), bits, size_t(bytes));
    GrDdiReadColorBuffer cmd{};
    cmd.copy.Set(reinterpret_cast<const void*>(&IGrDeviceCopyColorBits));
    cmd.destFormat = u32(format);
    cmd.destWidth = dims.x;
    cmd.destHeight = dims.y;
    cmd.destBits.Set(scratch.Ptr());
    IGrDeviceQueueCommand(ptr, cmd);
    s_copyFailed = false;
    s_copySource = {};
    if (!ptr->Flush() || s_copyFailed) {
        LogWrite(LOG_TYPE_ERROR, "%s: the back end could not read the colour buffer", function);
        return false;
    }
    memcpy(bits, scratch.Ptr(), size_t(bytes));
    if (read)
        *read = s_copySource;
    return true;
}

void IGrDeviceCopyColorBits(void* destBits, u32 destFormat, const Coord2u* destDims, const void* sourceBits,
                            u32 sourceFormat, const Coord2u* sourceDims, u32 sourcePitch) {
    const char* function = "IGrDeviceCopyColorBits";
    u64 bytes;
    s_copyFailed = true;
    if (!GrCheck(destBits && destDims, function, "destBits && destDims") ||
        !ReadBackBytes(int(destFormat), *destDims, &bytes, function))
        return;
    if (!sourceBits) {
        memset(destBits, 0, size_t(bytes));
        s_copyFailed = false;
        return;
    }
    if (!GrCheck(sourceDims != nullptr, function, "sourceDims"))
        return;
    s_copySource = *sourceDims;
    Coord2u dims{destDims->x < sourceDims->x ? destDims->x : sourceDims->x,
                 destDims->y < sourceDims->y ? destDims->y : sourceDims->y};
    u32 destPitch = destDims->x * ImgFmtGetBitCount(int(destFormat)) / 8;
    void* destLevels[] = {destBits};
    const void* sourceLevels[] = {sourceBits};
    s_copyFailed = dims.x && dims.y &&
                   !ImgBlt(destLevels, nullptr, int(destFormat), &destPitch, sourceLevels, nullptr, int(sourceFormat),
                           &sourcePitch, dims, 1, 0, nullptr);
}

// ---- Texture slots, cursor and loading -----------------------------------------------------

bool GrDeviceBindTexture(HGrDevice device, HGrTexture texture, u32 slot) {
    const char* function = "GrDeviceBindTexture";
    CIGrDevice* ptr = IGrDeviceFromScriptHandle(device, function);
    CIGrTexture* texturePtr;
    if (!ptr || !GrCheck(slot < GR_BIND_SLOTS, function, "the slot is not 0, 1 or 2") || !OptionalTexture(texture, &texturePtr, function))
        return false;
    ptr->ApplySettings();  // before the first frame this makes the device
    Hold(&ptr->m_boundTextures[slot], texturePtr);
    IGrDeviceQueueCommand(ptr, GrDdiBindTexture{{}, IdOf(texturePtr), slot});
    return true;
}

bool GrDeviceSetCursor(HGrDevice device, HGrTexture texture, const Coord2u& hotSpot) {
    const char* function = "GrDeviceSetCursor";
    CIGrDevice* ptr = IGrDeviceFromScriptHandle(device, function);
    CIGrTexture* texturePtr;
    if (!ptr || !OptionalTexture(texture, &texturePtr, function) ||
        (texturePtr && !GrCheck(!ptr->InSubFrame(), function, "the device is still drawing (flush it first)")))
        return false;
    ptr->ApplySettings();
    ptr->Flush();
    if (texturePtr)
        IGrTextureFlush(texturePtr);
    Hold(&ptr->m_cursorTexture, texturePtr);
    IGrDeviceQueueCommand(ptr, GrDdiSetCursor{{}, IdOf(texturePtr), i32(hotSpot.x), i32(hotSpot.y)});
    return true;
}

bool GrDeviceMarkTexturesUsed(HGrDevice device, u32 count, const HGrTexture* textures) {
    const char* function = "GrDeviceMarkTexturesUsed";
    CIGrDevice* ptr = IGrDeviceFromScriptHandle(device, function);
    if (!ptr || !GrCheck(!count || textures, function, "textures"))
        return false;
    TFArray<i32> ids(count);
    for (u32 i = 0; i < count; ++i) {
        CIGrTexture* texture = IGrTextureFromHandle(textures[i], function);
        if (!texture)
            return false;
        ids[i] = IGrTextureGetId(texture);
    }
    GrIdMarkUsed(u32(ptr->GetId()), count, ids.Ptr(), 0xFFFFFFFFu, 0);
    return ptr->Flush();
}

// ---- Materials -------------------------------------------------------------------------------

bool GrDeviceValidateMaterial(HGrDevice device, HGrMaterial material) {
    const char* function = "GrDeviceValidateMaterial";
    CIGrDevice* ptr = IGrDeviceOutsideSubFrame(device, function);
    if (!ptr)
        return false;
    auto* materialPtr = dynamic_cast<CIGrMaterial*>(HandleFindObject(material, GR_MATERIAL_KEY));
    return GrCheck(materialPtr != nullptr, function, "materialPtr") && ValidateMaterial(ptr, materialPtr);
}

bool IGrDeviceValidateMaterial(CIGrMaterial* material) {
    const char* function = "IGrDeviceValidateMaterial";
    CIGrDevice* device = IGrDeviceGetActive();
    if (!GrCheck(device != nullptr, function, "s_activeDevice") || !GrCheck(material != nullptr, function, "materialPtr") ||
        !GrCheck(!device->InSubFrame(), function, "the device is still drawing (flush it first)"))
        return false;
    return ValidateMaterial(device, material);
}

// ---- Inside the graphics core ----------------------------------------------------------------

void IGrDeviceReleaseTextures(CIGrDevice* device) {
    Hold(&device->m_cursorTexture, nullptr);
    for (CIGrTexture*& slot : device->m_boundTextures)
        Hold(&slot, nullptr);
    Hold(&device->m_renderTexture, nullptr);
    Hold(&device->m_renderDepth, nullptr);
}
