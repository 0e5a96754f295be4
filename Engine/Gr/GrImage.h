// The graphics-level image interface: the one door through which the engine handles
// images in memory and image files. An image is (bits, palette, format, dims, levels) as
// the image library lays it out (ImgBits: level pointers, a 256-entry palette exactly for
// paletted formats, level data); level 0 is the largest. A level count of 0, or one beyond
// the full chain of the dims, means the full chain. No state; any thread.
//
// Failure: file data is outside data, so a bad file answers false with every requested
// output cleared and logs nothing here. Arguments a script can get wrong (a format out of
// range, a missing palette, a misaligned rectangle, zero dims) are refused with one Error
// line naming the failed check; nothing is changed.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgBltRect.h"
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgMem.h"

// ---- Memory and sizes ------------------------------------------------------------------
// The caller owns the block and frees it with GrImageFree / GrImageCubeFree.
ImgBits GrImageAlloc(int format, const Coord2u& dims, unsigned levels, u32** palette);
ImgBits GrImageAllocBlocks(unsigned bitCount, const Coord2u& blockDims, const Coord2u& dims, unsigned levels,
                           u32** palette);
ImgBits* GrImageCubeAlloc(int format, const Coord2u& dims, unsigned levels);
ImgBits* GrImageCubeAllocBlocks(unsigned bitCount, const Coord2u& blockDims, const Coord2u& dims, unsigned levels);
void GrImageFree(ImgBits bits);        // null is allowed
void GrImageCubeFree(ImgBits* cube);  // null is allowed
u32 GrImageCalcLevelCount(const Coord2u& dims);
// Bytes of the levels' data (0 for a format out of range).
u64 GrImageCalcSize(int format, const Coord2u& dims, unsigned levels);
// The display name; an empty text for a format out of range.
const wchar* GrImageGetFormatName(int format);

// ---- Conversion and processing ---------------------------------------------------------
// Blit flags are those of ImgBlt (GR_BLT_*). A conversion that needs two passes (through
// ARGB 8888) logs a throttled performance warning.
bool GrImageBlt(ImgBits destBits, const u32* destPalette, int destFormat, const void* const* sourceBits,
                const u32* sourcePalette, int sourceFormat, const Coord2u& dims, unsigned levels, u32 bltFlags);
// A rectangle of the source into destPos of the destination, in level 0 and the smaller
// levels (the shorter full chain of the two, further limited by a nonzero levels). Dims
// are powers of two; positions, sizes and the rectangle lie on the destination format's
// block boundaries (4 x 4 for compressed formats).
bool GrImageBlt(ImgBits destBits, const u32* destPalette, int destFormat, const Coord2u& destPos,
                const Coord2u& destDims, const void* const* sourceBits, const u32* sourcePalette, int sourceFormat,
                const ImgRect& sourceRect, const Coord2u& sourceDims, unsigned levels, u32 bltFlags);
// Resamples level 0 (bits point at the level data, not at level pointers) with the cubic
// filter of ImgScaleImage, converting through ARGB 8888 where a format differs.
bool GrImageScale(void* destBits, const u32* destPalette, int destFormat, const Coord2u& destDims,
                  const void* sourceBits, const u32* sourcePalette, int sourceFormat, const Coord2u& sourceDims,
                  float sharpness);
// Fills levels levelsProvided ... levels - 1, each resampled from the one above it.
bool GrImageGenerateMips(ImgBits bits, const u32* palette, int format, const Coord2u& dims, unsigned levelsProvided,
                         unsigned levels, float sharpness);
bool GrImageAdjust(ImgBits bits, int format, const Coord2u& dims, unsigned levels, float brightness, float contrast,
                   float hue, float saturation, float value);
bool GrImageAdjustRgb(ImgBits bits, int format, const Coord2u& dims, unsigned levels, float contrast, float blue,
                      float green, float red);
bool GrImageScaleRgb(ImgBits bits, int format, const Coord2u& dims, unsigned levels, float red, float green,
                     float blue);
// mode bit 0 mirrors in x, bit 1 in y.
bool GrImageFlip(ImgBits bits, int format, const Coord2u& dims, unsigned levels, u32 mode);
bool GrImageUnpackAlpha(ImgBits bits, int format, const Coord2u& dims, unsigned levels, u32 mode);
bool GrImageNormalMap(const void* const* source, ImgBits dest, int format, const Coord2u& dims, unsigned levels,
                      float scale);
bool GrImageDistanceField(const u8* source, int sourceFormat, const Coord2u& sourceDims, u8* dest, int destFormat,
                          const Coord2u& destDims, u32 radius);
// Quantises sourceCount colours to resultCount new palette colours around existingCount
// colours already chosen (quality 0 ... 1); dest is unused and kept for the call shape.
bool GrImagePalettize(void* dest, const u32* sourceColor, u32 sourceCount, u32 existingCount,
                      const u32* existingColor, u32 resultCount, u32* result, float quality);
// Replaces the P 8 block *bits by a full-chain block of newFormat holding its first levels
// levels converted; the old block is freed. False (the old block kept) when the conversion fails.
bool Depalettize(const Coord2u& dims, int newFormat, ImgBits* bits, const u32* palette, unsigned levels);

// ---- Files and file data ---------------------------------------------------------------
using GrImageDecoder = bool (*)(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels,
                                ImgBits bits, u32* palette);
// The decoder of the first codec that accepts the data (CTEX/CTTX, DDS, BMP, DCX, GIF,
// JPEG, PCX, PSD, TGA), with its format, dims and levels; null when none does.
GrImageDecoder GrImageIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels);
// Decodes a file held in memory. Each output is optional (a palette only with bits). The
// block holds the full chain of the dims, the file's levels filled. A paletted image is
// handed out only with a palette request, else expanded to RGB 888 (ARGB 8888 when the
// palette has alpha). False, outputs cleared (null, GR_FORMATS, 0 x 0, 0), for no data,
// no codec, a decoder failure or a chain above IMG_MAX_IMAGE_BYTES.
bool GrImageLoad(u32 bytes, const void* data, ImgBits* bits, u32** palette, int* format, Coord2u* dims,
                 u32* levels);
// GrImageLoad of the file's bytes. openError (may be null) says why a file did not open
// (FileOpen's FILE_ERROR_*: FILE_ERROR_SHARING while a save writes it in place), else
// FILE_ERROR_NONE: a failure is then the data's.
bool GrImageLoadFile(const wchar* fileName, ImgBits* bits, u32** palette, int* format, Coord2u* dims, u32* levels,
                     u32* openError = nullptr);
// DDS cube maps only; a 2D file answers false. As above, each face holds the full chain,
// the file's levels filled, so that a texture takes the block over.
bool GrImageLoadCube(u32 bytes, const void* data, ImgBits** cube, int* format, Coord2u* dims, u32* levels);
bool GrImageLoadCubeFile(const wchar* fileName, ImgBits** cube, int* format, Coord2u* dims, u32* levels);
// Encodes by the name's extension ("ctex", "cttx", "bmp", "dcx", "dds", "jpg", "gif",
// "pcx", "psd", "raw", "rle", "tga", any case; a name without a dot is the extension).
// A level count of 0 or past the chain writes the chain. False for any other extension
// or a writer that refuses the image (a single-image type with more than one level).
bool GrImageEncode(ImgFileData* fileData, const wchar* fileName, const void* const* bits, const u32* palette,
                   int format, const Coord2u& dims, unsigned levels);
// Whether GrImageEncode has a writer for the name's extension; when not, written
// receives the extensions it writes ("ctex, cttx, ... and tga"), for the refusal's line.
bool GrImageWrites(const wchar* fileName, TFArray<char, CArrayGrowLocal>* written);
// Encodes, then replaces the file whole; false (nothing written) when either fails.
bool GrImageSaveFile(const wchar* fileName, const void* const* bits, const u32* palette, int format,
                     const Coord2u& dims, unsigned levels);
// As GrImageSaveFile, with all levels where the file type holds them (DDS, DCX, CTEX) and
// level 0 alone where it holds one (TGA, BMP, PNG-like single images).
bool GrImageSaveFileTopLevel(const wchar* fileName, const void* const* bits, const u32* palette, int format,
                             const Coord2u& dims, unsigned levels);
bool GrImageEncodeCube(ImgFileData* fileData, const wchar* extension, const ImgBits* cube, int format,
                       const Coord2u& dims, unsigned levels);
bool GrImageSaveCubeFile(const wchar* fileName, const ImgBits* cube, int format, const Coord2u& dims,
                         unsigned levels);
// Rebuilds the missing levels of a CTEX file into fileData; 0 for other data.
u32 GrImageCtexGenerateMips(u32 bytes, const void* data, ImgFileData* fileData);
// Completes the mip chain of an image file (any format GrImageLoad decodes) and writes it
// as a CTEX file: decode, expand to ARGB 8888, resample each missing level from the one
// above it, convert each new level back, write. Levels the file holds are kept as they are.
// With a state (which must hold null on the first call) each call does one step and
// answers 1 while steps remain; the last answers the write's result (1 or 0) and stores
// null there. Without a state the whole run is one call. Data that does not decode answers
// 0 at once (state null). data is read only by the first step and fileData written only
// by the last; both must stay valid until then. Lives here, not in the image library,
// because it calls the image interface above it.
struct ImgCtexMipState;
u32 ImgCtexGenerateMips(u32 bytes, const void* data, ImgFileData* fileData, ImgCtexMipState** state);
// Modes 1 and 2 byte-swap a CTEX or DDS file in place; other modes and other data are
// left alone. Answers 1.
u32 GrImageEndianSwap(u32 mode, void* data, u32 bytes);
// The extension after its dot, or the end of the name when there is none.
const wchar* NormalizeExtension(const wchar* fileName);
