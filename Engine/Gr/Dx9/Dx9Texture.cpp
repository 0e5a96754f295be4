// Device copies of the core's textures: format probe and choice, creation and upload,
// updates through staging textures, usage accounting, sampler binding, level skipping
// and the release and restore around a device reset.
#include "Engine/Gr/Dx9/Dx9Texture.h"

#include <algorithm>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9Buffer.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/Img/ImgFmt.h"

using IDx9::DxContext;
using IDx9::DxTexture;
using namespace Platform;

// An assertion whose report names the rule rather than the expression; its value.
#define DX9_EXPECT(condition, text) (static_cast<bool>(condition) ? true : (ASSERT_TEXT(text), false))

namespace {

// devCaps bits the probe owns.
constexpr u32 DX9_CAPS_BLEND_2101010 = 0x1;  // post-pixel-shader blending on GR_FORMAT_ARGB_2101010
// Set by the probe when any entry of DX9_DEPTH_TEXTURE_FORMATS is accepted as a depth-stencil
// texture; the next bit is added when the accepted entry is RAWZ.
constexpr u32 DX9_CAPS_DEPTH_TEXTURE = 0x8;
constexpr u32 DX9_CAPS_DEPTH_TEXTURE_RAWZ = 0x10;
constexpr u32 DX9_CAPS_BLEND_16161616 = 0x4000;  // ... and on GR_FORMAT_ARGB_16161616
constexpr u32 DX9_CAPS_RENDER_TEXTURE = 0x100000;
// Raised when at least one renderable format has its alpha column set in DX9_FORMATS.
constexpr u32 DX9_CAPS_RENDER_TEXTURE_ALPHA = 0x200000;
// Work-arounds the textures obey.
constexpr u32 DX9_COMPAT_NO_16BIT_TARGETS = 0x4;
// Makes the probe skip the render-target queries, so texSupportedRenderTargets stays 0 and
// FormatAccepted refuses every format for a render target.
constexpr u32 DX9_COMPAT_NO_RENDER_TEXTURES = 0x1000;
constexpr u32 DX9_COMPAT_NO_32BIT_TEXTURES = 0x8000;
// Takes effect only together with DDI_TEXTURE_NO_DXT1 on the texture; either one alone still
// allows DXT1.
constexpr u32 DX9_COMPAT_NO_DXT1 = 0x200000;

constexpr u32 DX9_PLACEHOLDER_SIZE = 4;
constexpr u32 DX9_CUBE_FACES = 6;
// Bounds the stack arrays that hold the locked levels in Dx9TextureUpdateRect.
constexpr u32 DX9_MAX_LEVELS = 16;

struct FormatRow {
    D3DFORMAT d3d;
    // Read only by the probe, to decide on DX9_CAPS_RENDER_TEXTURE_ALPHA.
    bool alpha;
};

// By engine format id; DEPTH_24 reads s_depthTextureFormat instead.
constexpr FormatRow DX9_FORMATS[GR_FORMATS] = {
    {D3DFMT_A16B16G16R16, true}, {D3DFMT_A2B10G10R10, true}, {D3DFMT_A8R8G8B8, true},
    {D3DFMT_X8R8G8B8, false},    {D3DFMT_A4R4G4B4, true},    {D3DFMT_A1R5G5B5, true},
    {D3DFMT_R8G8B8, false},      {D3DFMT_R5G6B5, false},     {D3DFMT_X1R5G5B5, false},
    {D3DFMT_R16F, false},        {D3DFMT_R32F, false},       {D3DFMT_A8L8, true},
    {D3DFMT_A4L4, true},         {D3DFMT_UNKNOWN, false},    {D3DFMT_L8, false},
    {D3DFMT_A8, true},           {D3DFMT_UNKNOWN, false},    {D3DFMT_V8U8, false},
    {D3DFMT_DXT1, true},         {D3DFMT_DXT2, true},        {D3DFMT_DXT3, true},
    {D3DFMT_DXT4, true},         {D3DFMT_DXT5, true},        {D3DFMT_UNKNOWN, true},
    {D3DFMT_DXT5, false},        {D3DFMT_DXT5, false},       {D3DFMT_ATI2, false},
    {D3DFMT_DF24, false},
};
static_assert(sizeof(DX9_FORMATS) / sizeof(DX9_FORMATS[0]) == GR_FORMATS);

// The probe's first accepted depth-texture format; process-wide like the adapter binding.
D3DFORMAT s_depthTextureFormat = D3DFMT_DF24;

// In order of preference: the probe stops at the first one the adapter accepts, so moving an entry
// changes which format wins.
const D3DFORMAT DX9_DEPTH_TEXTURE_FORMATS[] = {D3DFMT_INTZ, D3DFMT_RAWZ, D3DFMT_DF24, D3DFMT_DF16};

bool IsTarget(const DxTexture* t) { return t->m_flags & (DDI_TEXTURE_RENDER_TARGET | DDI_TEXTURE_DEPTH); }

// Display formats on which FormatAccepted still allows 16-bit render targets despite
// DX9_COMPAT_NO_16BIT_TARGETS.
bool Is16BitDisplay(u32 format) {
    return format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5 ||
           format == D3DFMT_A4R4G4B4 || format == D3DFMT_X4R4G4B4;
}

// The casts are unchecked, so m_type must have been tested before either of them is used.
IDirect3DTexture9* As2d(IDirect3DBaseTexture9* t) { return static_cast<IDirect3DTexture9*>(t); }
IDirect3DCubeTexture9* AsCube(IDirect3DBaseTexture9* t) { return static_cast<IDirect3DCubeTexture9*>(t); }

// ---- The LRU list ----

void ListAppend(DxContext* context, DxTexture* t) {
    // The list is circular and doubly linked: head is the least recently touched texture and
    // head->prev the most recent. Appending therefore needs no walk, and a lone texture links to
    // itself.
    auto*& head = reinterpret_cast<DxTexture*&>(context->textureList);
    if (!head) {
        head = t->prev = t->next = t;
        return;
    }
    t->prev = head->prev;
    t->next = head;
    head->prev->next = t;
    head->prev = t;
}

// The texture must be in the list, since its neighbours are followed without a null test.
void ListRemove(DxContext* context, DxTexture* t) {
    auto*& head = reinterpret_cast<DxTexture*&>(context->textureList);
    if (t->next == t) {
        head = nullptr;
    } else {
        t->prev->next = t->next;
        t->next->prev = t->prev;
        // Removing the head makes the next oldest texture the new head, which keeps the order of
        // use intact.
        if (head == t)
            head = t->next;
    }
    t->prev = t->next = nullptr;
}

DxTexture* ListHead(DxContext* context) { return static_cast<DxTexture*>(context->textureList); }

// Fills with null, which Lookup reports as "no device copy yet"; the array never shrinks here.
void GrowArray(DxContext* context, u32 count) {
    while (context->texArray.Count() < count)
        context->texArray.Add(nullptr);
}

// Never creates: a negative id, an id past the end and an empty slot all give null. Callers that
// want the texture made on demand go through Dx9TextureGet.
DxTexture* Lookup(DxContext* context, i32 id) {
    if (id < 0 || u32(id) >= context->texArray.Count())
        return nullptr;
    return static_cast<DxTexture*>(context->texArray[u32(id)]);
}

// Counts the texture once per frame and moves it to the end of the list.
void Touch(DxContext* context, DxTexture* t) {
    // Comparing frame numbers keeps vidMemResources from counting a texture twice when it is bound
    // to several samplers or also reported by the usage command in the same frame.
    if (t->lastFrame != context->frameCount) {
        t->lastFrame = context->frameCount;
        context->vidMemResources += t->memory;
    }
    ListRemove(context, t);
    ListAppend(context, t);
}

template <class T>
void ReleaseObject(T*& object) {
    if (!object)
        return;
    // The record is expected to hold the last reference. A surface of the texture that a caller
    // got from Dx9TextureGetSurface and still holds keeps the object alive and trips this check.
    ULONG left = object->Release();
    DX9_EXPECT(!left, "!refCount");
    object = nullptr;
}

void ReleaseObjects(DxTexture* t) {
    ReleaseObject(t->texture);
    ReleaseObject(t->m_bufferStaging);
    ReleaseObject(t->m_multiSampledRenderTarget);
}

// Needs a record that is already in both texArray and the list. The record is freed here, so a
// caller that needs its id afterwards has to copy it first, as Dx9TextureRestoreAll does.
void Destroy(DxContext* context, DxTexture* t) {
    context->texArray[u32(t->m_textureId)] = nullptr;
    ListRemove(context, t);
    ReleaseObjects(t);
    MemFree(t);
}

// Restricted to the managed pool because Direct3D 9 honours SetLOD only for managed textures. A
// texture no larger than 4 x 4 has nothing worth skipping.
u32 Skippable(const DxTexture* t) {
    return !(t->m_flags & DDI_TEXTURE_NEVER_SKIP) && t->pool == D3DPOOL_MANAGED &&
           (t->width > DX9_PLACEHOLDER_SIZE || t->height > DX9_PLACEHOLDER_SIZE);
}

void ComputeMemory(DxTexture* t) {
    // Skipped levels are not counted, so this has to run again whenever lod changes. For 1024 x
    // 1024 at 32 bits with lod 1, the base is 512 * 512 * 32 / 8 = 1048576 bytes, and the mip
    // chain raises it by a third to 1398101.
    u32 s = t->levels > 1 ? t->lod : 0;
    // Widened to 64 bits before the multiplication, so width * height * bits cannot wrap for large
    // textures.
    u64 bytes = u64(std::max(1u, t->width >> s)) * std::max(1u, t->height >> s) * t->bits / 8;
    if (t->levels > 1)
        bytes = bytes * 4 / 3;
    t->memory = u32(bytes);
}

// ---- Creation steps ----

bool FormatAccepted(DxContext* context, const DxTexture* t, u32 format) {
    // Also keeps the shifts below within the 32-bit support masks.
    if (format >= GR_FORMATS)
        return false;
    if (format == GR_FORMAT_DXT1 && (t->m_flags & DDI_TEXTURE_NO_DXT1) &&
        (context->adapter.compatFlags & DX9_COMPAT_NO_DXT1))
        return false;
    // Plain and depth textures are judged by the sampling mask, render targets by their own mask
    // further down. Both masks come from Dx9TextureProbeFormats, which therefore has to run before
    // textures are made.
    if (!(t->m_flags & DDI_TEXTURE_RENDER_TARGET))
        return context->texSupported & (1u << format);
    // A 16-bit target passes under this work-around only when the display format is itself 16-bit.
    if ((context->adapter.compatFlags & DX9_COMPAT_NO_16BIT_TARGETS) &&
        Dx9FormatBitsPerPixel(Dx9TextureD3dFormat(format)) == 16 && !Is16BitDisplay(context->displayMode[3]))
        return false;
    return context->texSupportedRenderTargets & (1u << format);
}

void ChooseFormat(DxContext* context, DxTexture* t) {
    if (!Dx9Callbacks().DdiTextureGetFormat)
        return;
    // The core proposes formats in its own order of preference, one per attempt, until one is
    // accepted or it has no more to offer. In the latter case m_format stays GR_FORMATS, which
    // maps to D3DFMT_UNKNOWN and leads to the placeholder.
    for (u32 attempt = 0;; ++attempt) {
        u32 format = GR_FORMATS, bits = 0;
        if (!Dx9Callbacks().DdiTextureGetFormat(t->m_textureId, attempt, &format, &bits) || format >= GR_FORMATS)
            return;
        if (FormatAccepted(context, t, format)) {
            t->m_format = format;
            t->bits = bits;
            return;
        }
    }
}

// A 4 x 4 stand-in of zeros (transparent black) for a texture no format fits.
void CreatePlaceholder(DxContext* context, DxTexture* t) {
    t->m_flags &= ~(DDI_TEXTURE_DEPTH | DDI_TEXTURE_MULTISAMPLED | DDI_TEXTURE_RENDER_TARGET);
    t->levels = 1;
    t->pool = D3DPOOL_MANAGED;
    IDirect3DDevice9* device = context->device;
    D3DLOCKED_RECT locked;
    if (t->m_type == DDI_TEXTURE_CUBE) {
        IDirect3DCubeTexture9* cube = nullptr;
        DX9_CHECK(device->CreateCubeTexture(DX9_PLACEHOLDER_SIZE, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &cube,
                                            nullptr));
        for (u32 face = 0; face < DX9_CUBE_FACES; ++face) {
            if (SUCCEEDED(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, 0))) {
                // A4R4G4B4 takes 2 bytes per texel, so a row is 4 * 2 = 8 bytes. Rows are stepped
                // by Pitch because the driver may pad them.
                for (u32 y = 0; y < DX9_PLACEHOLDER_SIZE; ++y)
                    memset(static_cast<u8*>(locked.pBits) + y * locked.Pitch, 0, DX9_PLACEHOLDER_SIZE * 2);
                cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
            }
        }
        t->texture = cube;
        return;
    }
    IDirect3DTexture9* texture = nullptr;
    DX9_CHECK(device->CreateTexture(DX9_PLACEHOLDER_SIZE, DX9_PLACEHOLDER_SIZE, 1, 0, D3DFMT_A4R4G4B4,
                                    D3DPOOL_MANAGED, &texture, nullptr));
    if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
        for (u32 y = 0; y < DX9_PLACEHOLDER_SIZE; ++y)
            memset(static_cast<u8*>(locked.pBits) + y * locked.Pitch, 0, DX9_PLACEHOLDER_SIZE * 2);
        texture->UnlockRect(0);
    }
    t->texture = texture;
}

HRESULT CreateObject(DxContext* context, DxTexture* t, DWORD usage, D3DFORMAT format) {
    IDirect3DDevice9* device = context->device;
    // A multisampled target is a plain surface with no levels: it goes to
    // m_multiSampledRenderTarget and texture stays null. Code that asks whether an object exists
    // has to look at both fields.
    if (t->m_flags & DDI_TEXTURE_MULTISAMPLED) {
        D3DPRESENT_PARAMETERS params = {};
        Dx9GetMultisample(context, &params);
        return device->CreateRenderTarget(t->width, t->height, format, params.MultiSampleType,
                                          params.MultiSampleQuality, 0, &t->m_multiSampledRenderTarget, nullptr);
    }
    if (t->m_type == DDI_TEXTURE_CUBE) {
        IDirect3DCubeTexture9* cube = nullptr;
        HRESULT result = device->CreateCubeTexture(t->width, t->levels, usage, format, D3DPOOL(t->pool), &cube, nullptr);
        t->texture = cube;
        return result;
    }
    IDirect3DTexture9* texture = nullptr;
    HRESULT result =
        device->CreateTexture(t->width, t->height, t->levels, usage, format, D3DPOOL(t->pool), &texture, nullptr);
    t->texture = texture;
    return result;
}

// A system-memory twin of the texture's size, levels and format; null on failure.
IDirect3DBaseTexture9* CreateStaging(DxContext* context, const DxTexture* t, u32 levels) {
    // Direct3D 9 asks for this match: UpdateTexture copies from system memory to the default pool,
    // and GetRenderTargetData wants a system-memory surface of the same size and format. The
    // levels argument lets a read-back ask for level 0 alone.
    D3DFORMAT format = Dx9TextureD3dFormat(t->m_format);
    if (t->m_type == DDI_TEXTURE_CUBE) {
        IDirect3DCubeTexture9* cube = nullptr;
        if (FAILED(context->device->CreateCubeTexture(t->width, levels, 0, format, D3DPOOL_SYSTEMMEM, &cube, nullptr)))
            return nullptr;
        return cube;
    }
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(context->device->CreateTexture(t->width, t->height, levels, 0, format, D3DPOOL_SYSTEMMEM, &texture,
                                              nullptr)))
        return nullptr;
    return texture;
}

// What an update writes: the texture itself, or for a default-pool texture its staging
// twin (made once and kept for later updates); null when the twin cannot be made.
IDirect3DBaseTexture9* UpdateTarget(DxContext* context, DxTexture* t) {
    // Default-pool textures cannot in general be locked, so the update is written to the twin and
    // the caller passes it on with UpdateTexture. Managed textures are locked directly.
    if (t->pool == D3DPOOL_DEFAULT && !t->m_bufferStaging)
        t->m_bufferStaging = CreateStaging(context, t, t->levels);
    return t->pool == D3DPOOL_DEFAULT ? t->m_bufferStaging : t->texture;
}

// A level's size (a cube's faces are square).
Coord2u LevelDims(const DxTexture* t, u32 level) {
    // Each side stops at 1 on its own: level 7 of a 256 x 64 texture is 2 x 1.
    return {std::max(1u, t->width >> level), std::max(1u, t->height >> level)};
}

// Pulls every level (every face of a cube) from the core.
void Upload(DxContext* context, DxTexture* t) {
    IDirect3DBaseTexture9* target = t->texture;
    if (t->pool == D3DPOOL_DEFAULT) {
        t->m_bufferStaging = CreateStaging(context, t, t->levels);
        if (!t->m_bufferStaging)
            return;
        target = t->m_bufferStaging;
    }
    // Asked of the object itself, so only levels that can be locked are walked.
    u32 levels = target->GetLevelCount();
    D3DLOCKED_RECT locked;
    if (t->m_type == DDI_TEXTURE_CUBE) {
        IDirect3DCubeTexture9* cube = AsCube(target);
        for (u32 face = 0; face < DX9_CUBE_FACES; ++face) {
            for (u32 level = 0; level < levels; ++level) {
                // A level that cannot be locked is left unfilled while the others still get their
                // data.
                if (FAILED(cube->LockRect(D3DCUBEMAP_FACES(face), level, &locked, nullptr, 0)))
                    continue;
                if (Dx9Callbacks().DdiTextureCubeBlt) {
                    Dx9Callbacks().DdiTextureCubeBlt(t->m_textureId, face, locked.pBits, t->m_format, u32(locked.Pitch),
                                                      level);
                    // The core has just written the whole level in its own channel order, so a
                    // single turn brings it to the device's order. Dx9TextureUpdateRect writes
                    // only part of a level and needs a turn before and after.
                    Dx9TextureTurnRedBlue(t->m_format, locked.pBits, u32(locked.Pitch), LevelDims(t, level));
                }
                cube->UnlockRect(D3DCUBEMAP_FACES(face), level);
            }
        }
    } else {
        IDirect3DTexture9* texture = As2d(target);
        for (u32 level = 0; level < levels; ++level) {
            if (FAILED(texture->LockRect(level, &locked, nullptr, 0)))
                continue;
            if (Dx9Callbacks().DdiTextureBlt) {
                Dx9Callbacks().DdiTextureBlt(t->m_textureId, locked.pBits, t->m_format, u32(locked.Pitch), level);
                Dx9TextureTurnRedBlue(t->m_format, locked.pBits, u32(locked.Pitch), LevelDims(t, level));
            }
            texture->UnlockRect(level);
        }
    }
    if (t->m_bufferStaging) {
        DX9_CHECK(context->device->UpdateTexture(t->m_bufferStaging, t->texture));
        ReleaseObject(t->m_bufferStaging);
    }
}

// Makes the Direct3D object with the chosen format; targets get a second try after
// managed resources were evicted.
void CreateWithFormat(DxContext* context, DxTexture* t) {
    DWORD usage = 0;
    if (t->m_flags & DDI_TEXTURE_RENDER_TARGET)
        usage = D3DUSAGE_RENDERTARGET;
    else if (t->m_flags & DDI_TEXTURE_DEPTH)
        usage = D3DUSAGE_DEPTHSTENCIL;
    if (t->m_flags & DDI_TEXTURE_AUTOGEN_MIPMAP)
        usage |= D3DUSAGE_AUTOGENMIPMAP;
    // Direct3D 9 accepts render-target and depth-stencil usage only in the default pool. This is
    // also what makes Dx9TextureReleaseAll drop these textures before a device reset.
    if (IsTarget(t))
        t->pool = D3DPOOL_DEFAULT;
    D3DFORMAT format = Dx9TextureD3dFormat(t->m_format);
    // Only a target gets the second pass; any other texture leaves the loop after its first
    // failure. If both passes fail the record remains without an object, and Dx9TextureRestoreAll
    // will pick it up.
    for (u32 attempt = 0; attempt < 2; ++attempt) {
        if (SUCCEEDED(CreateObject(context, t, usage, format)))
            break;
        t->texture = nullptr;
        t->m_multiSampledRenderTarget = nullptr;
        if (!IsTarget(t) || attempt)
            break;
        context->device->EvictManagedResources();
        // Buffers are given up as well to free memory, but not while drawInBatch is set.
        if (!context->drawInBatch)
            Dx9BuffersReleaseAll(context);
    }
    // Priority and preloading concern managed resources only. A value above the default of 0 makes
    // the runtime evict this texture later than the others.
    if (t->texture && (t->m_flags & DDI_TEXTURE_PRIORITY) && t->pool == D3DPOOL_MANAGED) {
        t->texture->SetPriority(1);
        t->texture->PreLoad();
    }
    // The test for a non-zero textureLod also keeps the subtraction below from wrapping. With
    // textureLod 2 and LOD_ONE_LESS the texture skips 1 level; with a single level the clamp
    // brings it to 0.
    if (t->texture && context->textureLod && Skippable(t)) {
        u32 lod = context->textureLod - ((t->m_flags & DDI_TEXTURE_LOD_ONE_LESS) ? 1 : 0);
        t->lod = std::min(lod, t->levels - 1);
        t->texture->SetLOD(t->lod);
    }
    // Targets get their contents from drawing, so nothing is pulled from the core for them.
    if (t->texture && !IsTarget(t)) {
        Upload(context, t);
        if ((t->m_flags & DDI_TEXTURE_TRANSFER_DEVICE) && Dx9Callbacks().DdiTextureDeviceCreated)
            Dx9Callbacks().DdiTextureDeviceCreated(t->m_textureId);
    }
}

// Whether the bound list holds a texture at sampler i.
void UnbindSampler(DxContext* context, u32 i) {
    // Device and record change together. Dx9TextureBindSamplers compares against the record to
    // skip redundant calls, so clearing only one of them would leave a sampler wrongly bound or
    // wrongly skipped.
    DX9_CHECK(context->device->SetTexture(i, nullptr));
    context->samplerTextures[i] = DDI_INVALID_ID;
}

// Does not write samplerTextures or vertexSamplerTextures; the callers that track their samplers
// record the id themselves.
void Dx9TextureBind(DxContext* context, DxTexture* t, u32 sampler) {
    // A multisampled target is a surface, no texture: a script may still hand one to a
    // material, whose sampler then reads nothing.
    if (t->m_multiSampledRenderTarget) {
        LOG_WRITE_ONCE(LOG_TYPE_ERROR, "Texture %d is a multisampled render target, which no sampler reads.",
                       t->m_textureId);
        DX9_CHECK(context->device->SetTexture(sampler, nullptr));
        return;
    }
    Touch(context, t);
    if (t->texture)
        DX9_CHECK(context->device->SetTexture(sampler, t->texture));
}

// Restore order: depth textures, render targets, priority textures, then larger first.
u32 RestoreRank(const DxTexture* t) {
    if (t->m_flags & DDI_TEXTURE_DEPTH)
        return 0;
    if (t->m_flags & DDI_TEXTURE_RENDER_TARGET)
        return 1;
    return (t->m_flags & DDI_TEXTURE_PRIORITY) ? 2 : 3;
}

}  // namespace

// ---- Formats ----

D3DFORMAT Dx9TextureD3dFormat(u32 format) {
    // GR_FORMATS is the "none chosen" value of m_format, so a texture without a format ends up
    // here and gets D3DFMT_UNKNOWN.
    if (format >= GR_FORMATS)
        return D3DFMT_UNKNOWN;
    return format == GR_FORMAT_DEPTH_24 ? s_depthTextureFormat : DX9_FORMATS[format].d3d;
}

// These two formats keep red in the lowest bits, the reverse of the order the core's writes arrive
// in.
bool Dx9TextureRedLow(u32 format) {
    const D3DFORMAT d3d = Dx9TextureD3dFormat(format);
    return d3d == D3DFMT_A2B10G10R10 || d3d == D3DFMT_A16B16G16R16;
}

// Swaps in place and does nothing for other formats, so callers need no format test of their own.
// Running it twice restores the original data, which Dx9TextureUpdateRect relies on.
void Dx9TextureTurnRedBlue(u32 format, void* bits, u32 pitch, const Coord2u& dims) {
    if (!bits || !Dx9TextureRedLow(format))
        return;
    // Only the texels of a row are swapped, not its padding: 256 texels at 64 bits are 2048 bytes,
    // whatever the pitch.
    const u64 rowBytes = u64(dims.x) * ImgFmtGetBitCount(int(format)) / 8;
    for (u32 y = 0; y < dims.y; ++y)
        ImgFmtSwapRedBlue(int(format), static_cast<u8*>(bits) + u64(y) * pitch, rowBytes);
}

u32 Dx9FormatBitsPerPixel(D3DFORMAT format) {
    constexpr u32 R3G3B2 = 27, A8R3G3B2 = 29, A8P8 = 40;  // formats the stand-in does not declare
    // Switches on the integer value because the local constants above are not enumerators of
    // D3DFORMAT.
    switch (u32(format)) {
    case D3DFMT_R8G8B8:
        return 24;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A2B10G10R10:
    case D3DFMT_G16R16:
    case D3DFMT_V16U16:
    case D3DFMT_R32F:
        return 32;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case A8R3G3B2:
    case D3DFMT_X4R4G4B4:
    case A8P8:
    case D3DFMT_V8U8:
    case D3DFMT_R16F:
        return 16;
    case R3G3B2:
    case D3DFMT_A8:
        return 8;
    case D3DFMT_A16B16G16R16:
        return 64;
    // Compressed formats are averaged over their 4 x 4 blocks: a 64-bit DXT1 block gives 64 / 16 =
    // 4 bits per texel, a 128-bit DXT5 block gives 8.
    case D3DFMT_DXT1:
        return 4;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
    case D3DFMT_ATI2:
        return 8;
    default:
        return 0;
    }
}

// Fills the support masks and caps bits that FormatAccepted and Dx9TextureCreate read. It runs
// again after a device reset, before any texture is remade. On an early return the previous masks
// stay as they were.
void Dx9TextureProbeFormats(DxContext* context) {
    IDirect3D9* d3d = Dx9D3dGet();
    IDirect3DDevice9* device = context->device;
    if (!ASSERT(d3d) || !ASSERT(device))
        return;
    IDirect3DSurface9* depthBuffer = nullptr;
    device->GetDepthStencilSurface(&depthBuffer);
    if (!ASSERT(depthBuffer))
        return;
    D3DSURFACE_DESC depthDesc = {};
    depthBuffer->GetDesc(&depthDesc);
    // GetDepthStencilSurface added a reference; only the description is needed, and a surface
    // still held would make a later device reset fail.
    depthBuffer->Release();
    u32& caps = context->adapter.devCaps;
    caps &= ~(DX9_CAPS_BLEND_2101010 | DX9_CAPS_BLEND_16161616 | DX9_CAPS_RENDER_TEXTURE | DX9_CAPS_RENDER_TEXTURE_ALPHA);
    // Cleared up front because the loop only ever sets bits.
    context->texSupported = context->texSupportedDepth = context->texSupportedRenderTargets = 0;
    D3DDISPLAYMODE display = {};
    DX9_CHECK(device->GetDisplayMode(0, &display));
    UINT ordinal = context->adapter.ordinal;
    D3DDEVTYPE type = D3DDEVTYPE(context->adapter.deviceType);
    u32 compat = context->adapter.compatFlags;
    for (u32 format = 0; format < GR_FORMATS; ++format) {
        D3DFORMAT d3dFormat = Dx9TextureD3dFormat(format);
        // DEPTH_24 is skipped because it has no fixed Direct3D format; the loop over the depth
        // formats at the end settles it.
        if (d3dFormat == D3DFMT_UNKNOWN || format == GR_FORMAT_DEPTH_24)
            continue;
        if ((compat & DX9_COMPAT_NO_32BIT_TEXTURES) &&
            (format == GR_FORMAT_ARGB_8888 || format == GR_FORMAT_XRGB_8888 || format == GR_FORMAT_RGB_888))
            continue;
        HRESULT result = d3d->CheckDeviceFormat(ordinal, type, display.Format, 0, D3DRTYPE_TEXTURE, d3dFormat);
        DX9_EXPECT(result == D3D_OK || result == D3DERR_NOTAVAILABLE,
                       "(result == D3D_OK) || (result == D3DERR_NOTAVAILABLE)");
        // Bit n stands for engine format n, in all three masks.
        if (result == D3D_OK)
            context->texSupported |= 1u << format;
        if (compat & DX9_COMPAT_NO_RENDER_TEXTURES)
            continue;
        // Being renderable is not enough: the format must also work together with the depth buffer
        // the device has now, whose format was read above.
        if (d3d->CheckDeviceFormat(ordinal, type, display.Format, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE,
                                   d3dFormat) == D3D_OK &&
            d3d->CheckDepthStencilMatch(ordinal, type, display.Format, d3dFormat, depthDesc.Format) == D3D_OK) {
            caps |= DX9_CAPS_RENDER_TEXTURE;
            context->texSupportedRenderTargets |= 1u << format;
            if (DX9_FORMATS[format].alpha)
                caps |= DX9_CAPS_RENDER_TEXTURE_ALPHA;
        }
    }
    // Each wide format answers for its own bit: a device that blends one of them only
    // still offers that one.
    auto blends = [&](u32 format) {
        return d3d->CheckDeviceFormat(ordinal, type, display.Format, D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING,
                                      D3DRTYPE_TEXTURE, Dx9TextureD3dFormat(format)) == D3D_OK;
    };
    if (blends(GR_FORMAT_ARGB_16161616))
        caps |= DX9_CAPS_BLEND_16161616;
    if (blends(GR_FORMAT_ARGB_2101010))
        caps |= DX9_CAPS_BLEND_2101010;
    for (D3DFORMAT depth : DX9_DEPTH_TEXTURE_FORMATS) {
        if (d3d->CheckDeviceFormat(ordinal, type, display.Format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, depth) !=
            D3D_OK)
            continue;
        // Set before any DEPTH_24 texture is made, since Dx9TextureD3dFormat returns this value
        // for it.
        s_depthTextureFormat = depth;
        caps |= DX9_CAPS_DEPTH_TEXTURE | (depth == D3DFMT_RAWZ ? DX9_CAPS_DEPTH_TEXTURE_RAWZ : 0);
        context->texSupported |= 1u << GR_FORMAT_DEPTH_24;
        context->texSupportedDepth |= 1u << GR_FORMAT_DEPTH_24;
        break;
    }
}

// ---- Records ----

DxTexture* Dx9TextureCreate(DxContext* context, i32 textureId) {
    GrowArray(context, u32(textureId) + 1);
    DX9_EXPECT(!context->texArray[u32(textureId)], "!context->texArray[textureId]");
    auto* t = static_cast<DxTexture*>(MemAlloc(sizeof(DxTexture), true, __FILE__, __LINE__));
    t->m_context = context;
    t->pool = D3DPOOL_MANAGED;
    t->m_format = GR_FORMATS;
    t->lastFrame = context->frameCount;
    t->m_textureId = textureId;
    t->m_type = Dx9Callbacks().DdiTextureGetType ? Dx9Callbacks().DdiTextureGetType(textureId) : DDI_TEXTURE_2D;
    Coord2u dims = {};
    if (Dx9Callbacks().DdiTextureGetDesc)
        Dx9Callbacks().DdiTextureGetDesc(textureId, &dims, &t->levels, &t->m_flags);
    t->width = dims.x;
    // Cube faces are square, so the core's height is ignored for them.
    t->height = t->m_type == DDI_TEXTURE_CUBE ? dims.x : dims.y;
    if (t->m_flags & DDI_TEXTURE_DEVICE_SIZE) {
        DX9_EXPECT(IsTarget(t), "m_flags & (DDI_TEXTURE_RENDER_TARGET | DDI_TEXTURE_DEPTH)");
        // The size the core described is replaced by the device's current one. A target remade
        // after a reset therefore follows the new back buffer size.
        Dx9MetricGet(context, GR_METRIC_SIZE_X, &t->width);
        Dx9MetricGet(context, GR_METRIC_SIZE_Y, &t->height);
    }
    if (t->m_flags & DDI_TEXTURE_MULTISAMPLED)
        DX9_EXPECT(t->m_flags & DDI_TEXTURE_RENDER_TARGET, "m_flags & DDI_TEXTURE_RENDER_TARGET");
    // At least one level, because the level-skipping code computes levels - 1 on an unsigned
    // value.
    t->levels = std::max(1u, t->levels);
    // The device makes the chain of a texture that generates its mip levels: Direct3D 9
    // takes such a texture with one level (or 0) and refuses more. That level is the one
    // filled from the core.
    if (t->m_flags & DDI_TEXTURE_AUTOGEN_MIPMAP)
        t->levels = 1;
    // Without the capability for mipmapped cubes, only the top level is made.
    if (t->m_type == DDI_TEXTURE_CUBE && !(context->adapter.devCaps & DX9_CAPS_CUBE_MIPMAPS))
        t->levels = 1;
    ChooseFormat(context, t);
    if (t->m_format == GR_FORMAT_3DC) {
        // The format is stored in 4 x 4 blocks, so the level count is taken from the shorter side
        // measured in blocks: a 256 x 128 texture gets at most the count of a 32 x 32 image.
        u32 edge = std::min(t->width, t->height) / 4;
        if (edge)
            t->levels = std::min(t->levels, ImgCalcLevelCount({edge, edge}));
    }
    if ((t->m_flags & DDI_TEXTURE_RENDER_TARGET) && t->m_format != GR_FORMATS &&
        !(context->texSupportedRenderTargets & (1u << t->m_format))) {
        LogWrite(LOG_TYPE_ERROR, "Format %u, BB format %u, Tex formats 0x%x, Rt formats 0x%x, devCaps 0x%x",
                 t->m_format, context->displayMode[3], context->texSupported, context->texSupportedRenderTargets,
                 context->adapter.devCaps);
        ASSERT_TEXT("context->texSupportedRenderTargets & (1 << m_format)");
    }
    if (Dx9TextureD3dFormat(t->m_format) == D3DFMT_UNKNOWN)
        CreatePlaceholder(context, t);
    else
        CreateWithFormat(context, t);
    // Comes after creation because CreateWithFormat picks the lod that the size depends on.
    ComputeMemory(t);
    // Registered only now, so while the core's callbacks above run, Lookup still finds nothing
    // under this id.
    context->texArray[u32(textureId)] = t;
    ListAppend(context, t);
    if (Dx9Callbacks().GrIdMarkCreated)
        Dx9Callbacks().GrIdMarkCreated(context->contextIndex, DDI_ID_TEXTURE, textureId);
    return t;
}

// Device copies are made on first use. A returned record does not guarantee an object: texture is
// null for a multisampled target or after a failed creation.
DxTexture* Dx9TextureGet(DxContext* context, i32 textureId) {
    if (!ASSERT(textureId >= 0))
        return nullptr;
    DxTexture* t = Lookup(context, textureId);
    return t ? t : Dx9TextureCreate(context, textureId);
}

// On DDI_OK the caller owns one reference to the surface and must release it; on failure the
// surface is null. Format and size are filled in as soon as the record is found, even if a later
// check fails.
i32 Dx9TextureGetSurface(DxContext* context, i32 textureId, bool readable, bool renderTargetRequired, u32* format,
                         Coord2u* size, IDirect3DSurface9** surface) {
    *surface = nullptr;
    DxTexture* t = Dx9TextureGet(context, textureId);
    if (!t)
        return DDI_ERR_NOT_SUPPORTED;
    *format = t->m_format;
    *size = {t->width, t->height};
    if (renderTargetRequired && !(t->m_flags & DDI_TEXTURE_RENDER_TARGET))
        return DDI_ERR_NOT_SUPPORTED;
    if (!DX9_EXPECT(t->m_type == DDI_TEXTURE_2D, "m_type == DDI_TEXTURE_2D"))
        return DDI_ERR_NOT_SUPPORTED;
    if (t->m_multiSampledRenderTarget) {
        // Matches the reference that GetSurfaceLevel adds on the other paths, so the caller can
        // release the result the same way in every case.
        t->m_multiSampledRenderTarget->AddRef();
        *surface = t->m_multiSampledRenderTarget;
        return DDI_OK;
    }
    if (!t->texture)
        return DDI_ERR_OUT_OF_VIDEO_MEMORY;
    IDirect3DSurface9* level0 = nullptr;
    DX9_CHECK(As2d(t->texture)->GetSurfaceLevel(0, &level0));
    // Only targets need the detour through system memory for reading; other textures hand out
    // their own level 0.
    if (!readable || !IsTarget(t)) {
        *surface = level0;
        return DDI_OK;
    }
    // Kept in the record, so repeated read-backs of the same target reuse it.
    if (!t->m_bufferStaging)
        t->m_bufferStaging = CreateStaging(context, t, 1);
    if (!t->m_bufferStaging) {
        level0->Release();
        return DDI_ERR_OUT_OF_VIDEO_MEMORY;
    }
    IDirect3DSurface9* staging = nullptr;
    DX9_CHECK(As2d(t->m_bufferStaging)->GetSurfaceLevel(0, &staging));
    // Waits for the GPU to finish drawing to the target, then copies it; costly if done every
    // frame.
    HRESULT result = context->device->GetRenderTargetData(level0, staging);
    level0->Release();
    if (SUCCEEDED(result)) {
        *surface = staging;
        return DDI_OK;
    }
    staging->Release();
    switch (result) {
    case D3DERR_DRIVERINTERNALERROR:
        // Besides failing this call, a driver error is left pending in the context.
        context->errorPending = 1;
        return DDI_ERR_RESOURCE;
    case D3DERR_DEVICELOST:
        return DDI_ERR_DEVICE_LOST;
    case D3DERR_NOTAVAILABLE:
        return DDI_ERR_NOT_SUPPORTED;
    default:
        DX9_CHECK(result);
        return DDI_ERR_NOT_SUPPORTED;
    }
}

// ---- Updates ----

void Dx9TextureUpdateRect(DxContext* context, DxTexture* t, const GrDdiRect& rect) {
    if (!ASSERT(t->m_type == DDI_TEXTURE_2D) || !t->texture)
        return;
    // The rectangle is half open and clipped to the texture: (-8, 0, 300, 40) on a 256 x 256
    // texture becomes (0, 0, 256, 40). One that lies wholly outside ends up empty and returns
    // below.
    GrDdiRect r = {std::max(rect.x0, 0), std::max(rect.y0, 0), std::min(rect.x1, i32(t->width)),
                   std::min(rect.y1, i32(t->height))};
    if (r.x0 >= r.x1 || r.y0 >= r.y1)
        return;
    IDirect3DBaseTexture9* written = UpdateTarget(context, t);
    if (!written)
        return;
    IDirect3DTexture9* target = As2d(written);
    u32 levels = std::min(target->GetLevelCount(), DX9_MAX_LEVELS);
    void* bits[DX9_MAX_LEVELS] = {};
    u32 pitches[DX9_MAX_LEVELS] = {};
    u32 locked = 0;
    // Stops at the first failure, so locked counts an unbroken run of levels from 0. The write,
    // the turns and the unlocks below all cover exactly that run.
    for (; locked < levels; ++locked) {
        D3DLOCKED_RECT lockedRect;
        // Locking a whole level would normally mark all of it as changed. The flag prevents that,
        // and AddDirtyRect below names only the part that was written, so only that part is sent
        // to the device.
        if (FAILED(target->LockRect(locked, &lockedRect, nullptr, D3DLOCK_NO_DIRTY_UPDATE)))
            break;
        bits[locked] = lockedRect.pBits;
        pitches[locked] = u32(lockedRect.Pitch);
    }
    if (locked && Dx9Callbacks().DdiTextureBltRect) {
        Coord2u origin = {u32(r.x0), u32(r.y0)};  // whole levels are locked
        Coord2u dims = {t->width, t->height};
        // The core writes its own layout into part of each level: a red-low level is
        // turned to that layout around the write.
        for (u32 level = 0; level < locked; ++level)
            Dx9TextureTurnRedBlue(t->m_format, bits[level], pitches[level], LevelDims(t, level));
        Dx9Callbacks().DdiTextureBltRect(t->m_textureId, bits, t->m_format, &origin, &dims, pitches, &r, locked);
        for (u32 level = 0; level < locked; ++level)
            Dx9TextureTurnRedBlue(t->m_format, bits[level], pitches[level], LevelDims(t, level));
    }
    for (u32 level = 0; level < locked; ++level)
        target->UnlockRect(level);
    RECT dirty = {r.x0, r.y0, r.x1, r.y1};
    DX9_CHECK(target->AddDirtyRect(&dirty));
    // UpdateTexture copies the dirty regions of the twin; every level has to be unlocked before
    // this point.
    if (t->m_bufferStaging)
        DX9_CHECK(context->device->UpdateTexture(t->m_bufferStaging, t->texture));
}

void Dx9TextureUpdateCube(DxContext* context, DxTexture* t, u32 faceMask) {
    if (!DX9_EXPECT(t->m_type == DDI_TEXTURE_CUBE, "m_type == DDI_TEXTURE_CUBE") || !t->texture)
        return;
    IDirect3DBaseTexture9* written = UpdateTarget(context, t);
    if (!written)
        return;
    IDirect3DCubeTexture9* target = AsCube(written);
    u32 levels = target->GetLevelCount();
    for (u32 face = 0; face < DX9_CUBE_FACES; ++face) {
        // One bit per face: a mask of 0x21 updates faces 0 and 5.
        if (!(faceMask & (1u << face)))
            continue;
        for (u32 level = 0; level < levels; ++level) {
            D3DLOCKED_RECT locked;
            if (FAILED(target->LockRect(D3DCUBEMAP_FACES(face), level, &locked, nullptr, D3DLOCK_NO_DIRTY_UPDATE)))
                continue;
            if (Dx9Callbacks().DdiTextureCubeBlt) {
                Dx9Callbacks().DdiTextureCubeBlt(t->m_textureId, face, locked.pBits, t->m_format, u32(locked.Pitch),
                                                  level);
                Dx9TextureTurnRedBlue(t->m_format, locked.pBits, u32(locked.Pitch), LevelDims(t, level));
            }
            target->UnlockRect(D3DCUBEMAP_FACES(face), level);
        }
        // Faces are rewritten whole, so the full square is marked dirty; the locks above left it
        // unmarked.
        RECT whole = {0, 0, i32(t->width), i32(t->width)};
        DX9_CHECK(target->AddDirtyRect(D3DCUBEMAP_FACES(face), &whole));
    }
    if (t->m_bufferStaging)
        DX9_CHECK(context->device->UpdateTexture(t->m_bufferStaging, t->texture));
}

// ---- Samplers ----

void Dx9TextureBindSamplers(DxContext* context, u32 count, const i32* ids) {
    if (!DX9_EXPECT(count <= SHADER_MAX_SAMPLERS, "samplerCount <= SHADER_MAX_SAMPLERS"))
        return;
    // Samplers not tracked before start as unbound. The count grows here and goes back to 0 only
    // in Dx9TextureUnbindSamplers, so a shorter list still finds and clears the old tail.
    while (context->samplerTextureCount < count)
        context->samplerTextures[context->samplerTextureCount++] = DDI_INVALID_ID;
    for (u32 i = context->samplerTextureCount; i-- > 0;) {
        if ((i >= count || ids[i] == DDI_INVALID_ID) && context->samplerTextures[i] != DDI_INVALID_ID)
            UnbindSampler(context, i);
    }
    for (u32 i = count; i-- > 0;) {
        // An invalid id is skipped here too, because the first loop has already made its record
        // invalid; the check below is only a guard.
        if (ids[i] == context->samplerTextures[i])
            continue;
        if (!DX9_EXPECT(ids[i] != DDI_INVALID_ID, "textureId[index] != DDI_INVALID_ID"))
            continue;
        if (DxTexture* t = Dx9TextureGet(context, ids[i]))
            Dx9TextureBind(context, t, i);
        context->samplerTextures[i] = ids[i];
    }
}

void Dx9TextureBindVertexSamplers(DxContext* context, u32 mask, u32 count, const i32* ids) {
    for (u32 n = 0; n < std::size(context->vertexSamplerTextures); ++n) {
        // A sampler counts only if its mask bit is set and it lies within ids. With mask 0x5 and
        // count 2, sampler 0 takes ids[0] and sampler 2 is unbound. With count 0, ids is never
        // read and may be null.
        const i32 id = (mask >> n & 1) && n < count ? ids[n] : DDI_INVALID_ID;
        // The mask says whether the recorded id is valid, so entries that were never bound cannot
        // pass for a match.
        const bool bound = context->vertexSamplerMask >> n & 1;
        if (bound && context->vertexSamplerTextures[n] == id)
            continue;
        DxTexture* t = id != DDI_INVALID_ID ? Dx9TextureGet(context, id) : nullptr;
        if (t) {
            Dx9TextureBind(context, t, D3DVERTEXTEXTURESAMPLER0 + n);
        } else if (bound) {
            DX9_CHECK(context->device->SetTexture(D3DVERTEXTEXTURESAMPLER0 + n, nullptr));
        }
        context->vertexSamplerTextures[n] = id;
        context->vertexSamplerMask = t ? context->vertexSamplerMask | 1u << n : context->vertexSamplerMask & ~(1u << n);
    }
}

bool Dx9TextureBindSamplersChecked(DxContext* context, u32 count, const i32* ids) {
    if (count > SHADER_MAX_SAMPLERS) {
        LogWrite(LOG_TYPE_ERROR, "Cannot bind %u samplers: at most %u.", count, SHADER_MAX_SAMPLERS);
        return false;
    }
    // All ids are checked before any is bound, so a refused call leaves the current bindings
    // untouched.
    for (u32 i = 0; i < count; ++i) {
        if (ids[i] < 0) {
            LogWrite(LOG_TYPE_ERROR, "Cannot bind texture id %d to sampler %u.", ids[i], i);
            return false;
        }
    }
    Dx9TextureBindSamplers(context, count, ids);
    return true;
}

void Dx9TextureUnbindSamplers(DxContext* context) {
    for (u32 i = context->samplerTextureCount; i-- > 0;) {
        if (context->samplerTextures[i] != DDI_INVALID_ID)
            UnbindSampler(context, i);
    }
    // Only after the loop, which needs the old count to reach every recorded sampler.
    context->samplerTextureCount = 0;
    Dx9TextureBindVertexSamplers(context, 0, 0, nullptr);
}

// ---- Level skipping, reset, release ----

// Runs also when the value is unchanged: a texture made with one level less (flag
// LOD_ONE_LESS) or clamped by its level count then takes the value as it stands.
void Dx9TextureSetLodAll(DxContext* context, u32 levels) {
    // Stored even while the device is lost, since CreateWithFormat reads it for textures made
    // later.
    context->textureLod = levels;
    if (context->devLost)
        return;
    DxTexture* head = ListHead(context);
    if (!head)
        return;
    DxTexture* t = head;
    // The list is circular, so the walk ends on returning to the head. Nothing in the loop may
    // call Touch, which would reorder the list underneath it.
    do {
        if (t->texture && Skippable(t)) {
            // At least one level always remains: a request for 2 gives lod 2 on a texture with 10
            // levels and 0 on one with a single level.
            u32 lod = std::min(levels, t->levels - 1);
            if (lod != t->lod) {
                t->lod = lod;
                t->texture->SetLOD(lod);
                ComputeMemory(t);
            }
        }
        t = t->next;
    } while (t != head);
}

// With destroy false this prepares a device reset, which Direct3D 9 refuses while default-pool
// objects exist. Managed textures survive it, and the emptied records stay in place so that
// Dx9TextureRestoreAll can find them. With destroy true the records and the array go too.
void Dx9TextureReleaseAll(DxContext* context, bool destroy) {
    for (u32 i = 0; i < context->texArray.Count(); ++i) {
        auto* t = static_cast<DxTexture*>(context->texArray[i]);
        if (!t)
            continue;
        if (destroy)
            Destroy(context, t);
        else if (t->pool == D3DPOOL_DEFAULT)
            ReleaseObjects(t);
    }
    if (destroy)
        context->texArray.Free();
}

void Dx9TextureRestoreAll(DxContext* context) {
    Dx9TextureProbeFormats(context);
    TFArray<DxTexture*> lost;
    // Collected into a separate array because remaking a texture changes the slots of texArray and
    // the LRU list.
    for (u32 i = 0; i < context->texArray.Count(); ++i) {
        auto* t = static_cast<DxTexture*>(context->texArray[i]);
        if (t && !t->texture && !t->m_multiSampledRenderTarget)
            lost.Add(t);
    }
    // Targets go first while video memory is still free. Within a rank the larger texture is made
    // first, and the stable sort keeps id order among equals.
    std::stable_sort(lost.Ptr(), lost.Ptr() + lost.Count(), [](const DxTexture* a, const DxTexture* b) {
        u32 ra = RestoreRank(a), rb = RestoreRank(b);
        return ra != rb ? ra < rb : a->memory > b->memory;
    });
    for (u32 i = 0; i < lost.Count(); ++i) {
        // Copied first, because Destroy frees the record. Destroy also empties the slot, as
        // Dx9TextureCreate expects, and creation asks the core afresh for size, flags and format.
        i32 id = lost[i]->m_textureId;
        Destroy(context, lost[i]);
        Dx9TextureCreate(context, id);
    }
}

void Dx9TextureRelease(DxContext* context, i32 textureId) {
    // Lookup rather than Dx9TextureGet, so releasing an id that was never used does not create it.
    DxTexture* t = Lookup(context, textureId);
    if (!t)
        return;
    // The core holds its render target, so a target released while bound here is one the
    // core has already replaced: its release travels ahead of the queued commands, the one
    // that binds the next target among them. The back buffer stands in until that comes.
    if ((t->m_flags & DDI_TEXTURE_RENDER_TARGET) && textureId == IDxDeviceGetRenderTarget(context))
        IDxDeviceUnbindRenderTarget(context);
    Destroy(context, t);
    ASSERT(!context->texArray[u32(textureId)]);
}

// ---- Commands ----

i32 Dx9CmdBindTexture(DxContext* context, const GrDdiBindTexture& cmd) {
    if (!context->device || context->devLost)  // no window to make one on
        return DDI_OK;
    if (!ASSERT(cmd.slot <= BIND_SHADOW_MAP))
        return DDI_OK;
    // These samplers are not entered in samplerTextures, so every command reaches the device
    // without a comparison.
    u32 sampler = DX9_SAMPLER_SLOT_BASE + cmd.slot;
    if (cmd.textureId == DDI_INVALID_ID) {
        DX9_CHECK(context->device->SetTexture(sampler, nullptr));
        return DDI_OK;
    }
    if (DxTexture* t = Dx9TextureGet(context, cmd.textureId))
        Dx9TextureBind(context, t, sampler);
    return DDI_OK;
}

i32 Dx9CmdUpdateTexture(DxContext* context, const GrDdiUpdateTexture& cmd) {
    if (context->devLost) {
        Dx9TextureRelease(context, cmd.textureId);  // made again, with the new data, on next use
        return DDI_OK;
    }
    // A texture without a device copy needs no update: its first use pulls the complete current
    // data from the core.
    if (DxTexture* t = Lookup(context, cmd.textureId)) {
        GrDdiRect rect = {i32(cmd.rect[0]), i32(cmd.rect[1]), i32(cmd.rect[2]), i32(cmd.rect[3])};
        Dx9TextureUpdateRect(context, t, rect);
    }
    return DDI_OK;
}

i32 Dx9CmdUpdateTextureCube(DxContext* context, const GrDdiUpdateTextureCube& cmd) {
    // Updates cannot reach a lost device, so the copy is dropped and made again from the core's
    // data when it is next used.
    if (context->devLost) {
        Dx9TextureRelease(context, cmd.textureId);
        return DDI_OK;
    }
    if (DxTexture* t = Lookup(context, cmd.textureId))
        Dx9TextureUpdateCube(context, t, cmd.face);
    return DDI_OK;
}

// Hot: once per flush with textures in use.
i32 Dx9CmdTextureUsage(DxContext* context, const GrDdiCommandView& cmd) {
    u32 words = GrDdiRead<GrDdiTextureUsage>(cmd).wordCount;
    if (!words || !context->device)
        return DDI_OK;
    // Grown once for all the ids the words can name, so creating a texture inside the loop does
    // not grow the array again: 2 words name ids 0 to 63 and get 65 slots.
    GrowArray(context, 32 * words + 1);
    for (u32 w = 0; w < words; ++w) {
        u32 bitsWord = GrDdiReadTailWord(cmd, sizeof(GrDdiTextureUsage), w);
        // Takes the set bits from the highest down: 0x12 in word 1 gives bits 4 and 1, hence ids
        // 36 and 33. The loop condition also keeps zero away from __builtin_clz, whose result is
        // undefined for it.
        while (bitsWord) {
            u32 b = 31 - u32(__builtin_clz(bitsWord));
            bitsWord &= ~(1u << b);
            // A texture reported in use but not yet on the device is created here, then counted
            // for the frame.
            if (DxTexture* t = Dx9TextureGet(context, i32(32 * w + b)))
                Touch(context, t);
        }
    }
    return DDI_OK;
}
