// Flat Photoshop files of 8 bits per channel: grey, indexed and RGB(A), raw or
// PackBits-compressed planes; layers and resources are skipped. Fields are big-endian.
// The call shapes are those of ImgCodec.h.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgMem.h"

// Compression ids of the image data.
constexpr u32 PSD_COMP_RAW = 0;
constexpr u32 PSD_COMP_RLE = 1;

// Grey (any channel count) reads as L 8 from channel 0; indexed (one channel) as P 8;
// RGB as RGB 888 with 3 channels, ARGB 8888 from channels 0-3 with 4 or more. Reads only
// the 26-byte header.
u32 ImgPsdIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels);
bool ImgPsdDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                  u32* palette);
// L 8, P 8 (palette required; alpha is not stored), RGB 888 and ARGB 8888; one level.
// Raw planes; the file is exactly 40 + (768 for P 8) + width x height x channels bytes.
u32 ImgPsdWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData);
