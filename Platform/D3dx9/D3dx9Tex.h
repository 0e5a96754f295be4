#pragma once
// Textures from image files in memory, for the D3DX 9 stand-in. Built as its own target,
// platform_d3dx9_tex, over the Direct3D 9 stand-in's scratch textures and libpng, so the
// material compiler links neither.
//
// File bytes are outside data: a file that does not decode is D3DXERR_INVALIDDATA, never
// an assertion, and libpng's errors stop at this layer. Sides above
// D3DX_TEX_MAX_SIDE, or a decoded image above D3DX_TEX_MAX_BYTES, are refused before
// anything is allocated for the pixels.

#include "Platform/D3d9/D3d9.h"
#include "Platform/D3dx9/D3dx9.h"

namespace Platform {

constexpr UINT D3DX_TEX_MAX_SIDE = 16384;
constexpr uint64_t D3DX_TEX_MAX_BYTES = uint64_t(1) << 30;

enum D3DXIMAGE_FILEFORMAT : uint32_t { D3DXIFF_BMP = 0, D3DXIFF_JPG = 1, D3DXIFF_TGA = 2, D3DXIFF_PNG = 3 };

struct D3DXIMAGE_INFO {
    UINT Width, Height, Depth, MipLevels;
    D3DFORMAT Format;  // of the file's pixels: A8R8G8B8 with alpha (or tRNS), else X8R8G8B8, L8 or A8L8
    D3DRESOURCETYPE ResourceType;
    D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

struct PALETTEENTRY {
    uint8_t peRed, peGreen, peBlue, peFlags;
};

constexpr DWORD D3DX_FILTER_NONE = 1;

// A texture of a PNG file's bytes (every colour type, bit depth, tRNS and interlacing),
// its pixels as 8-bit A8R8G8B8 without any gamma change: palettes and grey expand,
// tRNS becomes alpha, opaque files get alpha 255, 16-bit samples round to 8 bits.
// This stand-in takes what the engine passes: width and height 0 or D3DX_DEFAULT (the
// file's), mipLevels 1, usage 0, format A8R8G8B8, pool D3DPOOL_SCRATCH (no device is
// needed, so device may be null), filter and mipFilter D3DX_DEFAULT or D3DX_FILTER_NONE,
// colorKey 0 and no palette; anything else is E_NOTIMPL. srcInfo (may be null) gets the
// file's description. Null data or texture, or size 0: D3DERR_INVALIDCALL; bytes that are
// no PNG, or that libpng refuses: D3DXERR_INVALIDDATA; E_OUTOFMEMORY.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT size, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                            D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* palette,
                                            IDirect3DTexture9** texture);

}  // namespace Platform
