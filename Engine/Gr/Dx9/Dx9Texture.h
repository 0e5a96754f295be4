// Device copies of the core's textures: one record per DDI texture id, made on first use
// (bind, usage, update or surface request) by pulling every level through the texture
// callbacks, dropped when the id is released. Render-target and depth textures live in
// the default pool and are recreated after a reset; managed textures survive it.
//
// Records sit in context->texArray by id and in one circular list, least recently used
// first (context->textureList points at the head; head->prev is the tail).
#pragma once

#include "Engine/Gr/Dx9/Dx9Internal.h"

// DDI texture flags of DdiTextureGetDesc.
constexpr u32 DDI_TEXTURE_AUTOGEN_MIPMAP = 0x1;
constexpr u32 DDI_TEXTURE_LOD_ONE_LESS = 0x8;    // skip one level less than textureLod
constexpr u32 DDI_TEXTURE_NEVER_SKIP = 0x10;
constexpr u32 DDI_TEXTURE_NO_DXT1 = 0x100;       // under work-around 0x200000
constexpr u32 DDI_TEXTURE_PRIORITY = 0x400;      // priority 1 and preloaded; restored early
constexpr u32 DDI_TEXTURE_DEVICE_SIZE = 0x1000;  // size from the back buffer (targets only)
constexpr u32 DDI_TEXTURE_DEPTH = 0x10000;
constexpr u32 DDI_TEXTURE_MULTISAMPLED = 0x20000;  // with DDI_TEXTURE_RENDER_TARGET
constexpr u32 DDI_TEXTURE_RENDER_TARGET = 0x40000;
constexpr u32 DDI_TEXTURE_TRANSFER_DEVICE = 0x80000;

// Samplers of DDI_CMD_BIND_TEXTURE's slots 0-2, and the most a draw binds at once.
constexpr u32 DX9_SAMPLER_SLOT_BASE = 13;
constexpr u32 SHADER_MAX_SAMPLERS = 16;

// Results of Dx9TextureGetSurface beside DDI_OK: DDI_ERR_DEVICE_LOST, DDI_ERR_RESOURCE,
// DDI_ERR_NOT_SUPPORTED, DDI_ERR_OUT_OF_VIDEO_MEMORY.

namespace IDx9 {

struct DxTexture {
    Platform::IDirect3DBaseTexture9* texture;     // 2D or cube; null when none
    Platform::IDirect3DBaseTexture9* m_bufferStaging;  // system-memory twin while an upload needs it
    DxContext* m_context;
    u32 pool;           // D3DPOOL_MANAGED, or D3DPOOL_DEFAULT for targets and depth
    u32 width, height;  // level 0; a cube's edge in width
    u32 m_flags;        // DDI_TEXTURE_*
    u32 m_format;       // engine format, GR_FORMATS when none
    u32 bits;           // bits per pixel of m_format as the core gives them
    u32 lastFrame;      // frameCount when last counted
    u32 levels;
    u32 lod;            // levels skipped (SetLOD)
    Platform::IDirect3DSurface9* m_multiSampledRenderTarget;  // instead of a texture
    i32 m_textureId;
    u32 m_type;         // DDI_TEXTURE_2D or DDI_TEXTURE_CUBE
    u32 memory;         // estimated bytes
    DxTexture* prev;    // textureList links
    DxTexture* next;
};

}  // namespace IDx9

// The Direct3D format of an engine format (D3DFMT_UNKNOWN where none), and the bits per
// pixel of a Direct3D format (0 for formats outside the table).
Platform::D3DFORMAT Dx9TextureD3dFormat(u32 format);
u32 Dx9FormatBitsPerPixel(Platform::D3DFORMAT format);

// ARGB 2101010 and ARGB 16161616 keep blue in the low bits; their Direct3D formats
// (A2B10G10R10, A16B16G16R16) keep red there. Whether an engine format's texels are
// turned on their way to and from the device, and the turn of a locked rectangle of
// rows bytes apart (its own inverse; nothing for the other formats).
bool Dx9TextureRedLow(u32 format);
void Dx9TextureTurnRedBlue(u32 format, void* bits, u32 pitch, const Coord2u& dims);

// Fills texSupported, texSupportedDepth, texSupportedRenderTargets and the format bits
// of devCaps; picks the depth-texture format. Needs the device.
void Dx9TextureProbeFormats(IDx9::DxContext* context);
// Makes the record of an id whose entry is empty; never null.
IDx9::DxTexture* Dx9TextureCreate(IDx9::DxContext* context, i32 textureId);
// The record of an id, made when missing.
IDx9::DxTexture* Dx9TextureGet(IDx9::DxContext* context, i32 textureId);
// Level 0 of a 2D texture with a reference the caller releases. readable: a render
// target or depth texture comes back copied into a system-memory surface. DDI_OK, or a
// result listed above with *surface null; DDI_ERR_RESOURCE also sets errorPending.
i32 Dx9TextureGetSurface(IDx9::DxContext* context, i32 textureId, bool readable, bool renderTargetRequired,
                         u32* format, Coord2u* size, Platform::IDirect3DSurface9** surface);
// rect {x0, y0, x1, y1}, clipped to the texture; an empty rectangle does nothing.
void Dx9TextureUpdateRect(IDx9::DxContext* context, IDx9::DxTexture* texture, const GrDdiRect& rect);
// Faces 0-5 named by the bits of faceMask.
void Dx9TextureUpdateCube(IDx9::DxContext* context, IDx9::DxTexture* texture, u32 faceMask);

// The draw path: count <= SHADER_MAX_SAMPLERS and no DDI_INVALID_ID (asserted). The bound
// count only grows here; Dx9TextureUnbindSamplers clears it.
void Dx9TextureBindSamplers(IDx9::DxContext* context, u32 count, const i32* ids);
// The vertex samplers n of mask (bits 0-3) get ids[n], n below count; the others are
// unbound. Dx9TextureUnbindSamplers unbinds them too.
void Dx9TextureBindVertexSamplers(IDx9::DxContext* context, u32 mask, u32 count, const i32* ids);
void Dx9TextureUnbindSamplers(IDx9::DxContext* context);
// The same for script modules: a list that is too long or holds DDI_INVALID_ID is
// refused with an Error line and binds nothing; false then.
bool Dx9TextureBindSamplersChecked(IDx9::DxContext* context, u32 count, const i32* ids);

void Dx9TextureSetLodAll(IDx9::DxContext* context, u32 levels);
// Reset support: without destroy the default-pool objects go (records stay); with destroy
// every record goes.
void Dx9TextureReleaseAll(IDx9::DxContext* context, bool destroy);
// Probes formats and recreates every record without a texture: depth textures first,
// then render targets, then priority textures, then the larger ones.
void Dx9TextureRestoreAll(IDx9::DxContext* context);
// DDI_CMD_RELEASE_ID of a texture id.
void Dx9TextureRelease(IDx9::DxContext* context, i32 textureId);

i32 Dx9CmdBindTexture(IDx9::DxContext* context, const GrDdiBindTexture& cmd);
i32 Dx9CmdUpdateTexture(IDx9::DxContext* context, const GrDdiUpdateTexture& cmd);
i32 Dx9CmdUpdateTextureCube(IDx9::DxContext* context, const GrDdiUpdateTextureCube& cmd);
i32 Dx9CmdTextureUsage(IDx9::DxContext* context, const GrDdiCommandView& cmd);

