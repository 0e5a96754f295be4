// Image memory blocks: one heap allocation holds an image's whole mip chain.
//
// Plain block (ImgBits), in this order:
//   levelSlots native pointers   slot n -> level n's data; slots levels ... levelSlots - 1
//                                are null (levelSlots = max(12, levels + 5))
//   palette (optional)           256 ARGB u32 entries, 1024 bytes
//   level data                   smallest level first, level 0 last; each level starts at
//                                the previous end rounded up to 4 bytes
// The allocation is exactly the end of level 0 rounded up to 4. Because level 0 comes
// last and the pointer array has spare slots, a larger top level can be added or the top
// level dropped by resizing the allocation in place, without moving the others.
//
// Cube block: six face pointers (48 bytes), then six faces back to back, each laid out
// like a plain block without palette but with levels rounded up to 16 bytes (counted from
// the face start) and the face size rounded up to 16. Never a palette.
//
// Levels: every operation takes a requested count; 0 or more than the full chain of the
// dims means the full chain. Dims are level 0's. Level data and palette are not
// initialised. Memory comes from the engine heap; exhausting it is fatal, so no call
// returns null. A block belongs to whoever holds the pointer; one thread at a time.
// Nothing is stored in this layout: it holds native pointers.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"

// The level-pointer array at the start of a block: bits[n] is level n's data. A pointer
// to slot n is itself the level array of the chain from level n down.
using ImgBits = void**;

// ---- Allocation ----------------------------------------------------------------------
// palette may be null. When given, it receives the palette's address if the format is
// paletted (the block then has one) and null otherwise.
ImgBits ImgMemAlloc(int format, const Coord2u& dims, unsigned levels, u32** palette);
// The block-level form: a palette is made whenever palette is given.
ImgBits ImgMemAllocBlocks(unsigned bitCount, const Coord2u& blockSize, const Coord2u& dims, unsigned levels,
                          u32** palette);
// Element f of the result is face f's level array. Not for paletted formats.
ImgBits* ImgMemAllocCube(int format, const Coord2u& dims, unsigned levels);
ImgBits* ImgMemAllocCubeBlocks(unsigned bitCount, const Coord2u& blockSize, const Coord2u& dims, unsigned levels);

// Changes the level count of a block without palette, keeping the levels the old and new
// chains share: dims are the new level 0's, and old level k becomes new level
// k + (levels - old levels), so a chain grows by larger levels on top (double the dims)
// and shrinks by losing its largest (halve them). The same count returns the block
// untouched. Resizes in place when the heap allows; otherwise copies into a new block
// and frees the old one. A new top level's contents are undefined.
ImgBits ImgMemResize(ImgBits bits, int format, const Coord2u& dims, unsigned levels);
ImgBits ImgMemResizeBlocks(ImgBits bits, unsigned bitCount, const Coord2u& blockSize, const Coord2u& dims,
                           unsigned levels);

// ---- Sizes ---------------------------------------------------------------------------
// The bytes ImgMemAlloc (with a palette for paletted formats) or ImgMemAllocCube would
// allocate, without allocating; lets a reader refuse an image too large to hold.
u64 ImgMemCalcBytes(int format, const Coord2u& dims, unsigned levels);
u64 ImgMemCalcCubeBytes(int format, const Coord2u& dims, unsigned levels);

// ---- Validity ------------------------------------------------------------------------
// ptr is null or any block of the engine heap: true only when it is a block made here
// for exactly this format, dims and level count (with a palette when hasPalette is set
// and the format is paletted; the flag is ignored otherwise). Pixel data is not read.
bool ImgMemIsValid(const void* ptr, int format, const Coord2u& dims, unsigned levels, bool hasPalette);
bool ImgMemIsValidBlocks(const void* ptr, unsigned bitCount, const Coord2u& blockSize, const Coord2u& dims,
                         unsigned levels, bool hasPalette);
bool ImgMemIsValidCube(const void* ptr, int format, const Coord2u& dims, unsigned levels);
bool ImgMemIsValidCubeBlocks(const void* ptr, unsigned bitCount, const Coord2u& blockSize, const Coord2u& dims,
                             unsigned levels);

// ---- Release -------------------------------------------------------------------------
// Null is ignored.
void ImgMemFree(ImgBits bits);
void ImgMemFreeCube(ImgBits* cube);

// ---- Layout helpers ------------------------------------------------------------------
// The shape of one level chain.
struct ImgMemChain {
    unsigned bitCount;  // bits per pixel, or per block texel
    Coord2u blockDims;  // 1 x 1, or 4 x 4 for compressed formats
    Coord2u dims;       // level 0
    unsigned levels;    // already clamped to the full chain
};

// Byte counts of a block (or one cube face); all offsets are 64-bit.
struct ImgMemLayout {
    u64 slotBytes;     // sizeof(void*) x levelSlots
    u64 paletteBytes;  // 1024 or 0
    u64 levelBytes;    // from the first level's start to level 0's end rounded to the alignment
};

// Asserts "levelSlots > levels".
ImgMemLayout ImgMemCalcLayout(const ImgMemChain& chain, bool palette, unsigned levelSlots, unsigned alignment);
// Points slots 0 ... levels - 1 of start at their levels, the smallest at
// firstLevelOffset and each further one at the previous end rounded up to the
// alignment, and nulls slots levels ... levelSlots - 1.
void ImgMemFillLevels(ImgBits start, u64 firstLevelOffset, unsigned alignment, const ImgMemChain& chain,
                      unsigned levelSlots);
