// GIF files: reads the first image of a GIF87a or GIF89a file into P 8 with its palette,
// writes P 8 as a GIF87a file with a 256-entry global colour table. An interlaced image
// is read with its rows in place; transparency, animation and image positions are not
// interpreted. The call shapes are those of ImgCodec.h.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgMem.h"

// Accepts a file whose blocks can be walked to a trailer that is its last byte, with at
// least one image and a colour table. Extensions may hold any number of data sub-blocks,
// not only one: both this walk and the decoder's skip every sub-block up to the zero
// length, and refusing them would refuse every looping animation (its loop extension
// holds two) that common tools write. dims: the first image's, which is the one decoded.
u32 ImgGifIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels);
// Indices of the first image. An interlaced image's rows are put back in place rather
// than left in stored order, which would show the picture scrambled in four bands.
// Palette entries past the colour tables are opaque white; a local table overrides the
// global one. LZW data that is corrupt or ends before the image is full gives false
// rather than stopping there: the rest of the level has no value in the file and the
// block is not cleared.
bool ImgGifDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                  u32* palette);
// Whether GIF files are written from format: P 8 only.
bool ImgGifWritable(int format);
// P 8 only (palette required; alpha is not stored), one level, width and height from 1
// to 65,535.
u32 ImgGifWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData);
