// DirectDraw Surface files: 2D images with their mip chain and cube maps of six faces,
// in the block formats (by FourCC), R 32F, ARGB 2101010 and ARGB 16161616 (by format
// number), VU 88 (bump du/dv), any packed format its channel masks describe, and the
// same formats under a DX10 header (one 2D texture or cube). Level
// data is copied as stored, but for ARGB 2101010 and ARGB 16161616 stored by number
// (A2B10G10R10 and A16B16G16R16, red in the low bits) or A2B10G10R10 described by its
// masks, whose red and blue are turned into the library's order as they are read (and
// back as they are written, always by number). The call shapes are those of ImgCodec.h.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgMem.h"

// What ImgDdsIdentify reports in type.
enum ImgDdsType : u32 {
    IMG_DDS_TYPE_2D = 0,
    IMG_DDS_TYPE_VOLUME = 1,  // recognised; the readers copy its 2D levels only
    IMG_DDS_TYPE_CUBE = 2,
};

// levels: the mip count the file declares, limited to the full chain of the dims and to
// the levels the data holds (at least one). A cube map must carry all six faces.
u32 ImgDdsIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels, u32* type);
// 2D levels; a cube map read this way gives its +X face. Never paletted (asserts "!palette").
bool ImgDdsDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                  u32* palette);
// The six faces of a cube map (type IMG_DDS_TYPE_CUBE) into a block of ImgMemAllocCube.
bool ImgDdsReadCube(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits* cube);

// ---- Cube maps as float colour ------------------------------------------------------------
// Level 0 of a cube map's six faces as float red, green, blue, alpha, from every layout
// the reader knows: the formats above (blocks and signed texels through the converters,
// at 8 bits a channel), any 8- to 32-bit layout its masks describe (A8B8G8R8 too), 16-bit
// unsigned, 16-bit float and 32-bit float channels (formats 34, 36, 111 to 116), and files
// with a DX10 header of such a format. A colour channel a layout lacks reads 1 (0 in DX10
// formats), a missing alpha 1.
// The edge of a cube map it reads; false with why (a text naming the format it does not
// read, or what else is wrong) otherwise. Faces must be square, and their float texels
// within IMG_MAX_IMAGE_BYTES.
bool ImgDdsIdentifyCubeRgba(const void* data, u32 bytes, Coord2u* dims, char* why, u32 whyChars);
// Fills faces[f] (+X, -X, +Y, -Y, +Z, -Z) with dims.x * dims.y texels of 4 floats, rows
// tight, top row first.
bool ImgDdsReadCubeRgba(const void* data, u32 bytes, float* const faces[6]);

// Any format but P 8; levels 0 (or more than the chain) is the full chain.
u32 ImgDdsWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData);
u32 ImgDdsWriteCube(const ImgBits* cube, int format, const Coord2u& dims, u32 levels, ImgFileData* fileData);

// Bytes of a level chain: the sum of ImgCalcLevelSize over the levels, saturating at
// UINT64_MAX.
u64 ImgDdsCalcDataSize(u32 bitCount, const Coord2u& blockDims, const Coord2u& dims, u32 levels);
// Reverses the byte order of each of the 31 header words after the magic, in place
// (data holds at least 128 bytes).
void ImgDdsSwapHeader(void* data);
