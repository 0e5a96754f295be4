// PNG files, which the image library does not read: decoded by the D3DX stand-in
// (libpng) for ".png" textures and for image.load.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgMem.h"

namespace Platform {
class IDirect3DTexture9;
}  // namespace Platform

// Whether the bytes start with the PNG signature.
bool PyPngIs(const void* data, u32 bytes);
// A scratch texture of PNG bytes, its size in dims; null when they do not decode.
Platform::IDirect3DTexture9* PyPngDecode(const void* data, u32 bytes, Coord2u* dims);
// Level 0 of a decoded texture as an ARGB 8888 block with room for levels levels; null
// when the texture will not lock. Releases the texture.
ImgBits PyPngTakePixels(Platform::IDirect3DTexture9* decoded, const Coord2u& dims, u32 levels);
