// Windows bitmap files with 1, 4, 8, 16, 24 or 32 bits per pixel: uncompressed, with
// bit-field masks, or 8-bit run-length encoded ("rle"); also the OS/2 1.x form with its
// 12-byte header. 1- and 4-bit indices read as P 8. Written bottom-up. The call shapes
// are those of ImgCodec.h.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgMem.h"

// A negative height is a top-down file of that many rows. 32-bit files without masks
// read as RGB 888 (the fourth byte is dropped).
u32 ImgBmpIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels);
bool ImgBmpDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                  u32* palette);
// The same over a reader, so that a large file streams into the image.
u32 ImgBmpIdentifyFile(CImgFileReader& file, int* format, Coord2u* dims, u32* levels);
bool ImgBmpDecodeFile(CImgFileReader& file, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                      u32* palette);
// Whether BMP files are written from format: XRGB 8888, RGB 888, RGB 565, RGB 555, P 8.
bool ImgBmpWritable(int format);
// XRGB 8888, RGB 888, RGB 565, RGB 555 and P 8 (palette required), one level. XRGB 8888
// and RGB 565 are written with bit fields; runLength applies to P 8 only and is kept
// when the encoded file is smaller.
u32 ImgBmpEncode(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                 bool runLength, ImgFileData* fileData);
// The "bmp" writer (uncompressed) and the "rle" writer (run-length requested).
u32 ImgBmpWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData);
u32 ImgBmpWriteRle(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                   ImgFileData* fileData);
