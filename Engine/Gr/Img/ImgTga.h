// Targa files: reads uncompressed and run-length encoded true-colour, grey and
// colour-mapped files with the optional 2.0 footer; writes bottom-up files, run-length
// encoded when that is smaller. The call shapes are those of ImgCodec.h.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgMem.h"

// Formats: P 8 (colour-mapped), ARGB 8888, RGB 888, ARGB 1555 (16-bit with any
// descriptor bit), RGB 555, A 8 (grey with 8 attribute bits) and L 8; one level.
u32 ImgTgaIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels);
// Run-length data that ends early leaves the remaining pixels 0.
bool ImgTgaDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                  u32* palette);
// The same over a reader, so that a large file streams into the image.
u32 ImgTgaIdentifyFile(CImgFileReader& file, int* format, Coord2u* dims, u32* levels);
bool ImgTgaDecodeFile(CImgFileReader& file, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                      u32* palette);
// Whether TGA files are written from format: ARGB 8888, ARGB 1555, RGB 888, RGB 555,
// L 8, A 8, P 8.
bool ImgTgaWritable(int format);
// ARGB 8888, ARGB 1555, RGB 888, RGB 555, L 8, A 8 and P 8 (palette required); one level.
u32 ImgTgaWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData);
