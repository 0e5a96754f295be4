// Textures: the handle object and the data behind it.
//
// Every texture is reached through a CIGrTexture (handle kind "HGrTexture", key "grtx";
// 2D and cube textures share the kind), which holds one owner registration on a
// CIGrTextureData. The data is the id object (type DDI_ID_TEXTURE) a back end knows; it
// holds the pixels, or the promise of them. Several textures may share one data object
// when the data accepts modifications: the first modification through one of them moves
// it to a private copy (copy on write, IGrTextureMakeUnique) and bumps the change count
// that materials watch.
//
// Lifetime: a creator builds the data (references 0), IGrTextureAlloc registers the new
// texture as its owner (data references 1), the caller's handle gives the texture its
// first reference. When the texture's last reference goes it calls its destroy callback,
// then leaves the data's owners; the data dies with its last reference, and its id with it.
//
// Graphics thread only; nothing is locked. Preconditions of engine callers (owner counts,
// id types, null objects) are assertions; handles a script supplied are checked with an
// Error line and a null answer instead.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/GrInt.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Services/Handle/Handle.h"

HANDLE_DECLARE(HGrTexture);
constexpr const char* GR_TEXTURE_KIND = "HGrTexture";
constexpr u32 GR_TEXTURE_KEY = HandleKey("grtx");

// ---- Texture flags ------------------------------------------------------------------
// One word given by the creators and kept in the data. Bits below 0x10000 are the
// caller's; the texture code sets the upper ones and the back end reads them.
enum GrTextureFlag : u32 {
    GR_TEXTURE_AUTOGEN_MIPMAPS = 0x1,        // the device makes the chain (render targets)
    GR_TEXTURE_BLIT_SOURCE = 0x2,            // the CPU copy stays for blits and sampling
    GR_TEXTURE_CURSOR = 0x4,                 // a 32 x 32 mouse cursor
    GR_TEXTURE_HIGH_DETAIL = 0x8,            // lowered one level less than the detail setting asks
    GR_TEXTURE_SINGLE_LEVEL = 0x10,          // the back end never lowers its level of detail
    GR_TEXTURE_DISABLE_MIP_MAPPING = 0x20,   // one level only
    GR_TEXTURE_ENABLE_MODIFICATION = 0x40,   // accepts modifications; may have several owners
    GR_TEXTURE_MODIFY_SHARED = 0x80,         // modifications change shared data in place
    GR_TEXTURE_AVOID_DXT1 = 0x100,           // format choice passes DXT1 over on some devices
    GR_TEXTURE_FORCE_MIP_LEVELS = 0x200,     // the caller's level count instead of the full chain
    GR_TEXTURE_HIGH_PRIORITY = 0x400,        // raised resource priority
    GR_TEXTURE_LOW_RESOLUTION = 0x800,       // a file texture's low-resolution variant
    GR_TEXTURE_SCREEN_RESOLUTION = 0x1000,   // a target sized to the back buffer
    GR_TEXTURE_TRANSFER_OWNERSHIP = 0x2000,  // creation takes the caller's block; never stored
    GR_TEXTURE_CALLER_FLAGS = 0xFFFF,        // the bits a caller may give
    DDI_TEXTURE_DEPTH = 0x10000,             // depth texture
    GR_TEXTURE_TARGET_OPTION = 0x20000,      // passed through to the back end's target creation
    DDI_TEXTURE_RENDER_TARGET = 0x40000,     // render target
    DDI_TEXTURE_TRANSFER_DEVICE = 0x80000,   // the CPU copy may go once the device has the pixels
};

// Flags a render target may be created with.
constexpr u32 GR_TEXTURE_RENDER_TARGET_FLAGS = GR_TEXTURE_AUTOGEN_MIPMAPS | GR_TEXTURE_SINGLE_LEVEL |
                                               GR_TEXTURE_HIGH_PRIORITY | GR_TEXTURE_SCREEN_RESOLUTION;
static_assert(GR_TEXTURE_RENDER_TARGET_FLAGS == 0x1411);

class CIGrTexture;

// ---- Texture data -------------------------------------------------------------------
// The abstract data of a 2D or cube texture. The virtual operations keep this order.
class CIGrTextureData : public CIGrIdObject {
public:
    CIGrTextureData() : CIGrIdObject(DDI_ID_TEXTURE) {}
    ~CIGrTextureData() override = default;

    // Registers a texture as owner: one more reference and one more owner. readOnly
    // remembers it as the (single) read-only owner.
    virtual void AddOwner(CIGrTexture* texture, bool readOnly) = 0;
    // Unregisters an owner and gives back the reference AddOwner took (the data may die).
    virtual void RemoveOwner(CIGrTexture* texture) = 0;
    // Drops the CPU copy of the pixels once the device holds them; this form keeps it.
    virtual void ReleaseBits() {}
    // New data with the flags and the same content (2D only).
    virtual CIGrTextureData* CreateCopy(u32 flags) = 0;
    // Makes the data current: finishes what is pending.
    virtual void Flush() = 0;
    // Flushes, then dims, level count and flags. Data without pixels that is no target
    // reports 4 x 4 and one level.
    virtual void GetInfo(Coord2u* dims, u32* levels, u32* flags) = 0;
    virtual u32 GetFlags() = 0;
    // GR_FORMAT_DXT1 for data without pixels that is no target.
    virtual int GetFormat() = 0;
    // DDI_TEXTURE_2D or DDI_TEXTURE_CUBE.
    virtual u32 GetType() = 0;
    // The pixels are there and nothing is pending.
    virtual bool IsReady() = 0;
    // 0 when the data is shared and must be copied before a modification; otherwise
    // makes the data private to its owner and answers 1.
    virtual u32 PrepareModification() = 0;
    // Writes the image, in its own format, to a file whose type the name's extension chooses.
    virtual bool Save(const wchar* fileName) = 0;
};

// The owner registrations of texture data: how many textures show it, and the one
// read-only owner. Data that is not modifiable takes one owner only ("!m_ownerCount").
struct CIGrTextureOwners {
    u32 m_ownerCount = 0;
    CIGrTexture* m_readOnlyTexture = nullptr;

    void Add(CIGrTexture* texture, bool readOnly, u32 dataFlags);
    void Remove(CIGrTexture* texture);
};

// ---- Texture ------------------------------------------------------------------------
using GrTextureDestroyCallback = void (*)(CIGrTexture* texture, uintptr_t param);

class CIGrTexture : public CRefObject {
public:
    // Registers itself as an owner of data (not null).
    CIGrTexture(CIGrTextureData* data, bool readOnly);
    // Calls the destroy callback, then leaves the data's owners.
    ~CIGrTexture() override;

    CIGrTextureData* m_data;  // never null
    GrTextureDestroyCallback m_destroyCallback = nullptr;
    uintptr_t m_destroyParam = 0;
};

// ---- Texture operations -------------------------------------------------------------
// A new texture (references 0) owning data; asserts "data" (null then).
CIGrTexture* IGrTextureAlloc(CIGrTextureData* data, bool readOnly);
inline CIGrTextureData* IGrTextureGetData(const CIGrTexture* texture) { return texture->m_data; }
// The DDI id of the texture's data.
inline i32 IGrTextureGetId(const CIGrTexture* texture) { return texture->m_data->m_id; }
inline u32 IGrTextureGetType(const CIGrTexture* texture) { return texture->m_data->GetType(); }
inline void IGrTextureFlush(CIGrTexture* texture) { texture->m_data->Flush(); }
inline bool IGrTextureIsReady(CIGrTexture* texture) { return texture->m_data->IsReady(); }
// Flushes, then saves; false (with an Error line) when the data cannot be written.
bool IGrTextureSave(CIGrTexture* texture, const wchar* fileName);
// The callback runs first when the texture is destroyed, with (texture, param).
void IGrTextureSetDestroyCallback(CIGrTexture* texture, GrTextureDestroyCallback callback, uintptr_t param);
// Copy on write: gives the texture data of its own before a modification.
void IGrTextureMakeUnique(CIGrTexture* texture);
// Width over height: of deviceDims for screen-resolution textures, else of the
// texture's dims; 1.0 when either is 0.
float IGrTextureGetAspect(CIGrTexture* texture, const Coord2u& deviceDims);
// How many times a texture moved to new data by copy on write.
u32 IGrTextureGetChangeCount();
// The format a back end tries at attempt n when its device lacks format: n = 0 is the
// format itself; GR_FORMATS when the list is exhausted (or the format is out of range).
int IGrTextureGetFallbackFormat(u32 n, int format);

// The texture behind a handle a script supplied: null, with an Error line naming the
// function, for a null handle or a handle of another kind.
CIGrTexture* IGrTextureFromHandle(HGrTexture texture, const char* function);
// A new "HGrTexture" handle on the texture (one more reference).
HGrTexture IGrTextureCreateHandle(CIGrTexture* texture);

// A second handle: on the same texture when the data is not modifiable, else on a new
// texture sharing the data, so the two diverge on their first modification. Null, with
// an Error line, for a handle that is not a texture.
HGrTexture GrTextureDuplicate(HGrTexture texture);

// ---- Back-end callbacks (entries 27 and 31 to 34) -----------------------------------
// Each looks the id up as texture data (an id that is no live texture data is an
// assertion) and forwards to the data.
// The back end made its device copy: data that may drop its CPU copy then does so.
void DdiTextureDeviceCreated(i32 textureId);
void DdiTextureGetDesc(i32 textureId, Coord2u* dims, u32* levels, u32* flags);
// The attempt-th fallback of the data's format and its bits per pixel; 0 (bits 0)
// when the list is exhausted.
i32 DdiTextureGetFormat(i32 textureId, u32 attempt, u32* format, u32* bitsPerPixel);
u32 DdiTextureGetType(i32 textureId);
// Whether the id names live texture data; never asserts.
i32 DdiTextureExists(i32 textureId);

// Enters the texture callbacks (27 to 34) into the back ends' table, the 2D
// textures' update sender into every flush, and their budget reset and the 2D and cube
// end-of-frame passes into every present. Start-up.
void GrTextureStartup();
