// JPEG files: reads baseline sequential files (Huffman-coded, 8-bit samples, grey or
// YCbCr); writes XRGB 8888 and RGB 888 images through the GDI+ layer (Platform/GdiPlus),
// baseline at quality 95. The call shapes are those of ImgCodec.h.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgMem.h"

// XRGB 8888 for three components, L 8 for one; one level. Refuses progressive,
// lossless, hierarchical and arithmetic-coded files, 12-bit samples, four components
// and sampling factors whose ratios to the largest are not whole.
u32 ImgJpegIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels);
// Any failure logs "Error decoding JPEG data!" once (Error), leaves the level untouched
// and answers false. Blocks that no scan reaches decode as mid-grey.
bool ImgJpegDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                   u32* palette);
// Whether the JPEG writer takes the format: XRGB 8888 or RGB 888.
bool ImgJpegWritable(int format);
// XRGB 8888 or RGB 888, one level, non-zero dims; the palette is ignored. 0 when the
// format is refused or the GDI+ layer is missing or fails (the array may then hold part
// of a file).
u32 ImgJpegWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                 ImgFileData* fileData);
