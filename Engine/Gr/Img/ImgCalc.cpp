/*
 * Works out level counts, level sizes and the extent of a whole mip chain from level-0 dims. A
 * size halves the sides for the level, rounds them up to whole blocks and multiplies in 128 bits.
 * The ImgFmt forms look up the bit count and block dims, then share that arithmetic.
 */
#include "Engine/Gr/Img/ImgCalc.h"

#include "Core/Basics/MathInline.h"
#include "Services/Math/Math.h"

namespace {

// A level's side: the level-0 side halved per level, at least 1.
unsigned LevelSide(unsigned side, unsigned level) {
    // Shifting a 32-bit side by 32 or more is undefined, so such levels take 0 here and end as 1.
    unsigned shifted = level < 32 ? side >> level : 0;
    return shifted ? shifted : 1;
}

// A side rounded up to whole blocks, in 64 bits: a side within one block of 2^32 must
// not wrap to 0.
u64 RoundToBlock(unsigned side, unsigned block) {
    unsigned rounded = MathNextMultiplePow2(side, block);
    return rounded >= side ? rounded : u64(1) << 32;
}

}  // namespace

unsigned ImgCalcLevelSide(unsigned side, unsigned level) { return LevelSide(side, level); }

u32 ImgCalcLevelCount(const Coord2u& dims) {
    if (!ASSERT(dims.x) || !ASSERT(dims.y))
        return 1;
    unsigned m = dims.x > dims.y ? dims.x : dims.y;
    unsigned h = MathHighBitIndex(m);
    // 12 is 1100 in binary: h is 3 and bit 2 is set, giving 5. 9 is 1001: bit 2 is clear, giving
    // 4.
    if (h != 0 && !MathIsPow2(m) && (m & (1u << (h - 1))))
        return h + 2;
    return h + 1;
}

u64 ImgCalcLevelSize(unsigned bitCount, const Coord2u& blockDims, const Coord2u& dims, unsigned level) {
    // With 4 x 4 blocks at 4 bits, level 3 of 16 x 16 is 2 x 2, rounds to 4 x 4 and takes 8 bytes.
    u64 w = RoundToBlock(LevelSide(dims.x, level), blockDims.x);
    u64 h = RoundToBlock(LevelSide(dims.y, level), blockDims.y);
    // Only sides near 2^32 reach 2^64 bytes; they saturate rather than wrap to a small size.
    unsigned __int128 bytes = (static_cast<unsigned __int128>(w) * h * bitCount) >> 3;
    return bytes > UINT64_MAX ? UINT64_MAX : static_cast<u64>(bytes);
}

u64 ImgFmtCalcLevelSize(int format, const Coord2u& dims, unsigned level) {
    Coord2u blockDims = {1, 1};
    ImgFmtGetBlockDims(&blockDims, format);
    return ImgCalcLevelSize(ImgFmtGetBitCount(format), blockDims, dims, level);
}

u32 ImgCalcUsedBytes(const void* const* levelPointers, unsigned bitCount, const Coord2u& blockDims,
                     const Coord2u& dims, unsigned levels) {
    const u8* start = reinterpret_cast<const u8*>(levelPointers);
    u64 used = 0;
    for (unsigned level = 0; level < levels; ++level) {
        // Levels may lie in any order, so the furthest end counts, not the last level's.
        u64 end = static_cast<u64>(static_cast<const u8*>(levelPointers[level]) - start) +
                  ImgCalcLevelSize(bitCount, blockDims, dims, level);
        if (end > used)
            used = end;
    }
    // Narrowed to 32 bits: the chain must end within 4 GB of start.
    return static_cast<u32>(used);
}

u32 ImgFmtCalcUsedBytes(const void* const* levelPointers, int format, const Coord2u& dims, unsigned levels) {
    Coord2u blockDims = {1, 1};
    ImgFmtGetBlockDims(&blockDims, format);
    return ImgCalcUsedBytes(levelPointers, ImgFmtGetBitCount(format), blockDims, dims, levels);
}
