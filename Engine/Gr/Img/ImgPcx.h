// PCX files of 8 bits per plane (one plane of indices or grey, or three of RGB) with the
// 256-colour palette footer, and the DCX container that holds one PCX page per mip
// level, each page half the size of the one before. The call shapes are those of
// ImgCodec.h.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgMem.h"

// The DCX file's first four bytes, little-endian.
constexpr u32 DCX_MAGIC = 0x3ADE68B1;
// Page offsets a DCX table holds at most.
constexpr u32 DCX_MAX_PAGES = 1024;

// Three planes read as RGB 888; one plane as P 8 (palette kind 1, the footer required)
// or L 8 (kind 2, no footer needed); one level. Run-length data past the end reads 0.
u32 ImgPcxIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels);
bool ImgPcxDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                  u32* palette);
// Whether PCX files are written from format: RGB 888, L 8, P 8.
bool ImgPcxWritable(int format);
// RGB 888, L 8 (grey-ramp footer, palette kind 2) and P 8 (palette required); one level.
u32 ImgPcxWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData);

// levels: the page count, up to DCX_MAX_PAGES. The decoder fills the levels of a block
// of the full chain of page 0's dims; the 1 x 1 pages after the chain have no level
// there and are not read. Paletted pages that share one palette read as P 8 with it; paletted pages
// of different palettes read as RGB 888, each page through its own palette.
u32 ImgDcxIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels);
bool ImgDcxDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                  u32* palette);
// The PCX formats; 1 to DCX_MAX_PAGES levels (levels past the chain repeat 1 x 1).
u32 ImgDcxWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData);
