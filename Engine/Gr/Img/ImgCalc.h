// Mip-chain arithmetic: how many levels a chain has and how many bytes each level takes.
// The block-level forms take a bit count and block dims; the ImgFmt forms look both up
// from a format id. Any thread.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgFmt.h"

// Levels of the full chain for level-0 dims (both non-zero): h + 1 for a largest side
// of 2^h, one more when the side is not a power of two and its second-highest bit is set
// (3 and 5 give 3 levels, 6 and 12 give 4 and 5).
u32 ImgCalcLevelCount(const Coord2u& dims);

// A side of mip level `level`: the level-0 side halved per level, at least 1.
unsigned ImgCalcLevelSide(unsigned side, unsigned level);

// Bytes of mip level `level` of an image with level-0 dims: the level's dims (at least
// 1 x 1) rounded up to whole blocks, times bitCount / 8. 64-bit: a large level of a wide
// format exceeds 4 GB; a size beyond 64 bits saturates at UINT64_MAX.
u64 ImgCalcLevelSize(unsigned bitCount, const Coord2u& blockDims, const Coord2u& dims, unsigned level);
u64 ImgFmtCalcLevelSize(int format, const Coord2u& dims, unsigned level);

// The largest end offset of any of `levels` levels, measured from levelPointers (the
// start of an image memory block or cube face): max(level pointer - start + level size).
u32 ImgCalcUsedBytes(const void* const* levelPointers, unsigned bitCount, const Coord2u& blockDims,
                     const Coord2u& dims, unsigned levels);
u32 ImgFmtCalcUsedBytes(const void* const* levelPointers, int format, const Coord2u& dims, unsigned levels);
