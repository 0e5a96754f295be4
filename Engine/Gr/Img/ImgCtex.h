// CTEX texture files: the engine's own container of a block-format mip chain, smaller
// than the raw blocks because trivially rebuilt blocks are described by the block coder
// (ImgCtexCoder.h) instead of stored. Covered blocks read back in a canonical form, not
// with the bytes they were written with. The call shapes are those of ImgCodec.h.
//
// File (little-endian):
//   0   4   signature "CTEX", or "CTTX" (terrain: level 0 of a 256 x 256 DXT2 / DXT3
//           image leaves out its tile-border blocks, rebuilt by mirroring)
//   4   4   block format "DXT1" "DXT2" "DXT3" "DXT4" "DXT5" "DXTA" "DXTL" "DXTN" "3DCX"
//   8   2   width
//   10  2   height
//   12  ... levels, largest first; level i is max(1, width >> i) x max(1, height >> i)
// Level: a CtexLevel header, then
//   coded section   (flags non-zero) the coders' bits in flag order, whole words
//   raw alpha       two words of each block no alpha-side coder produced, block order
//   raw endpoints   the endpoint word of each block no colour-side coder produced
//   raw indices     the index word of the same blocks
// A format has an alpha half when it has full alpha, is a normal-map format or is DXTL,
// and a colour half when it has colour or is a normal-map format (3DC's second alpha
// block is its "colour" half).
#pragma once

#include <type_traits>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgCtexCoder.h"
#include "Engine/Gr/Img/ImgMem.h"

constexpr u32 CTEX_HEADER_BYTES = 12;

struct CtexLevel {
    u32 bytes;  // the level including this header, at least 9
    u32 flags;  // CTEX_LEVEL_*, below 32
};
static_assert(sizeof(CtexLevel) == 8 && offsetof(CtexLevel, flags) == 4);
static_assert(std::is_trivially_copyable_v<CtexLevel>);

// levels: the levels present, up to the full chain (later data is ignored). Refuses a
// zero width or height (such an image has no level to decode), a level header cut short,
// a level size below 9 or past the data, and flags of 32 or more; levels is then 0.
u32 ImgCtexIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels);
// Why the identifier refuses bytes that begin with a CTEX or CTTX signature, as a phrase
// for the loaders' Error lines (a block format not read, an image with a side of 0 or too
// large to hold, damaged data), written into reason (chars with its NUL) or a constant;
// null for bytes without the signature. Logs nothing.
const char* ImgCtexRefusal(const void* data, u32 bytes, char* reason, unsigned chars);
// Fills levels (at most those identified) of a block for the identified format and dims;
// the palette must be null. Truncated coded bits and raw words read as 0.
bool ImgCtexDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                   u32* palette);
// "ctex" and "cttx" writers; the palette is ignored. 0 for a format without blocks, dims
// of 0 or above 65,535, or no levels; levels past the full chain are not written.
u32 ImgCtexWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                 ImgFileData* fileData);
u32 ImgCtexWriteTerrain(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                        ImgFileData* fileData);
// signature: "CTEX" or "CTTX". Sizes the array to the raw size and writes in place.
u32 ImgCtexEncode(const void* const* bits, int format, const Coord2u& dims, u32 levels, const char* signature,
                  ImgFileData* fileData);
// Reverses the byte order of every field of a file in place (header, level headers,
// coded words, raw words; endpoint words as two u16), so that calling it twice restores
// the file. Takes a file in either order; false (nothing changed) for one the identifier
// refuses in both. levels: the levels to convert, at most those present.
bool ImgCtexSwapBytes(u32 bytes, void* data, u32 levels);
