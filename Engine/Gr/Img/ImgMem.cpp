#include "Engine/Gr/Img/ImgMem.h"

#include "Core/Basics/MathInline.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgInternal.h"

namespace {

constexpr unsigned MEM_MIN_LEVEL_SLOTS = 12;
constexpr unsigned MEM_SPARE_LEVEL_SLOTS = 5;
constexpr u64 MEM_PALETTE_BYTES = 256 * sizeof(u32);
constexpr unsigned MEM_ALIGN = 4;
constexpr unsigned MEM_CUBE_ALIGN = 16;
constexpr unsigned MEM_CUBE_FACES = 6;
constexpr u64 MEM_CUBE_TABLE_BYTES = MEM_CUBE_FACES * sizeof(void*);
// The most a heap may round a block up by and still have it recognised.
constexpr u64 MEM_HEAP_SLACK = 4096;
// Level sizes are capped here for the layout sums: a cube of 33 capped levels still fits
// in 64 bits, so a chain too large to allocate fails the heap's size assertion instead of
// wrapping to a short block.
constexpr u64 MEM_LEVEL_SIZE_CAP = u64(1) << 56;

u64 RoundUp(u64 value, unsigned alignment) { return (value + alignment - 1) & ~u64(alignment - 1); }

unsigned ClampLevels(const Coord2u& dims, unsigned levels) {
    unsigned full = ImgCalcLevelCount(dims);
    return levels == 0 || levels > full ? full : levels;
}

unsigned LevelSlotsFor(unsigned levels) {
    return levels + MEM_SPARE_LEVEL_SLOTS > MEM_MIN_LEVEL_SLOTS ? levels + MEM_SPARE_LEVEL_SLOTS
                                                                : MEM_MIN_LEVEL_SLOTS;
}

// The chain an operation works on: power-of-two blocks and the requested level count
// clamped to the full chain of dims. False when a precondition fails.
bool MakeChain(unsigned bitCount, const Coord2u& blockSize, const Coord2u& dims, unsigned requested,
               ImgMemChain* chain) {
    if (!ASSERT(MathIsPow2(blockSize.x)) || !ASSERT(MathIsPow2(blockSize.y)))
        return false;
    unsigned levels = ClampLevels(dims, requested);
    if (!ASSERT(levels))
        return false;
    *chain = {bitCount, blockSize, dims, levels};
    return true;
}

// Calls visit(level, offset) for each level from the smallest, the first at offset and
// each further one at the previous end rounded up to the alignment, while visit returns
// true; returns the end of level 0 rounded up to the alignment.
template <class Visit>
u64 WalkLevels(const ImgMemChain& chain, u64 offset, unsigned alignment, Visit&& visit) {
    for (unsigned level = chain.levels; level-- > 0;) {
        if (!visit(level, offset))
            break;
        u64 size = ImgCalcLevelSize(chain.bitCount, chain.blockDims, chain.dims, level);
        offset = RoundUp(offset + (size < MEM_LEVEL_SIZE_CAP ? size : MEM_LEVEL_SIZE_CAP), alignment);
    }
    return offset;
}

// The bit count and block dims of a format, asserting the id first.
bool LookUpFormat(int format, unsigned* bitCount, Coord2u* blockDims) {
    if (!IMG_ASSERT_FORMAT(format, "format < GR_FORMATS"))
        return false;
    *bitCount = ImgFmtGetBitCount(format);
    ImgFmtGetBlockDims(blockDims, format);
    return true;
}

// The slot count implied by a face's smallest level pointer when its level data starts
// extraBytes behind the slots; 0 when the pointer lies before that or more than limit
// bytes past the face start, so a stray pointer cannot stand for a huge slot array.
unsigned ImpliedSlotCount(const void* smallest, const void* face, u64 extraBytes, u64 limit) {
    unsigned_ptr p = reinterpret_cast<unsigned_ptr>(smallest);
    unsigned_ptr start = reinterpret_cast<unsigned_ptr>(face);
    if (p < start + extraBytes || p - start > limit)
        return 0;
    return static_cast<unsigned>((p - start - extraBytes) / sizeof(void*));
}

// Every level pointer of a face at its offset, and the spare slots null.
bool LevelsInPlace(const void* const* face, const ImgMemChain& chain, u64 firstOffset, unsigned alignment,
                   unsigned levelSlots) {
    const u8* base = reinterpret_cast<const u8*>(face);
    bool inPlace = true;
    WalkLevels(chain, firstOffset, alignment, [&](unsigned level, u64 offset) {
        inPlace = face[level] == base + offset;
        return inPlace;
    });
    if (!inPlace)
        return false;
    for (unsigned slot = chain.levels; slot < levelSlots; ++slot) {
        if (face[slot])
            return false;
    }
    return true;
}

// The heap keeps at least the computed total and rounds it up by no more than the slack.
bool HeapSizeFits(u64 heapSize, u64 total) { return total <= heapSize && heapSize <= total + MEM_HEAP_SLACK; }

}  // namespace

// ---- Layout helpers ------------------------------------------------------------------

ImgMemLayout ImgMemCalcLayout(const ImgMemChain& chain, bool palette, unsigned levelSlots, unsigned alignment) {
    unsigned levels = chain.levels;
    if (!ASSERT(levelSlots > levels))
        return {};
    ImgMemLayout layout;
    layout.slotBytes = u64(levelSlots) * sizeof(void*);
    layout.paletteBytes = palette ? MEM_PALETTE_BYTES : 0;
    u64 first = layout.slotBytes + layout.paletteBytes;
    layout.levelBytes = WalkLevels(chain, first, alignment, [](unsigned, u64) { return true; }) - first;
    return layout;
}

void ImgMemFillLevels(ImgBits start, u64 firstLevelOffset, unsigned alignment, const ImgMemChain& chain,
                      unsigned levelSlots) {
    u8* base = reinterpret_cast<u8*>(start);
    WalkLevels(chain, firstLevelOffset, alignment, [&](unsigned level, u64 offset) {
        start[level] = base + offset;
        return true;
    });
    for (unsigned slot = chain.levels; slot < levelSlots; ++slot)
        start[slot] = nullptr;
}

// ---- Allocation ----------------------------------------------------------------------

ImgBits ImgMemAllocBlocks(unsigned bitCount, const Coord2u& blockSize, const Coord2u& dims, unsigned levels,
                          u32** palette) {
    ImgMemChain chain;
    if (!MakeChain(bitCount, blockSize, dims, levels, &chain))
        return nullptr;
    unsigned levelSlots = LevelSlotsFor(chain.levels);
    ImgMemLayout layout = ImgMemCalcLayout(chain, palette != nullptr, levelSlots, MEM_ALIGN);
    u64 total = layout.slotBytes + layout.paletteBytes + layout.levelBytes;
    ImgBits bits = static_cast<ImgBits>(MEM_ALLOC(total));
    if (!bits)
        return nullptr;
    ImgMemFillLevels(bits, layout.slotBytes + layout.paletteBytes, MEM_ALIGN, chain, levelSlots);
    if (palette)
        *palette = reinterpret_cast<u32*>(reinterpret_cast<u8*>(bits) + layout.slotBytes);
    return bits;
}

ImgBits ImgMemAlloc(int format, const Coord2u& dims, unsigned levels, u32** palette) {
    unsigned bitCount = 0;
    Coord2u blockDims = {1, 1};
    if (!LookUpFormat(format, &bitCount, &blockDims))
        return nullptr;
    bool paletted = ImgFmtClassify(format) & IMG_FMT_PALETTED;
    if (palette && !paletted)
        *palette = nullptr;
    return ImgMemAllocBlocks(bitCount, blockDims, dims, levels, paletted ? palette : nullptr);
}

ImgBits* ImgMemAllocCubeBlocks(unsigned bitCount, const Coord2u& blockSize, const Coord2u& dims, unsigned levels) {
    ImgMemChain chain;
    if (!MakeChain(bitCount, blockSize, dims, levels, &chain))
        return nullptr;
    unsigned levelSlots = LevelSlotsFor(chain.levels);
    ImgMemLayout layout = ImgMemCalcLayout(chain, false, levelSlots, MEM_CUBE_ALIGN);
    u64 faceBytes = layout.slotBytes + layout.levelBytes;
    u8* block = static_cast<u8*>(MEM_ALLOC(MEM_CUBE_TABLE_BYTES + MEM_CUBE_FACES * faceBytes));
    if (!block)
        return nullptr;
    ImgBits* cube = reinterpret_cast<ImgBits*>(block);
    for (unsigned f = 0; f < MEM_CUBE_FACES; ++f) {
        cube[f] = reinterpret_cast<ImgBits>(block + MEM_CUBE_TABLE_BYTES + f * faceBytes);
        ImgMemFillLevels(cube[f], layout.slotBytes, MEM_CUBE_ALIGN, chain, levelSlots);
    }
    return cube;
}

ImgBits* ImgMemAllocCube(int format, const Coord2u& dims, unsigned levels) {
    unsigned bitCount = 0;
    Coord2u blockDims = {1, 1};
    if (!LookUpFormat(format, &bitCount, &blockDims) || !ASSERT(!(ImgFmtClassify(format) & IMG_FMT_PALETTED)))
        return nullptr;
    return ImgMemAllocCubeBlocks(bitCount, blockDims, dims, levels);
}

// ---- Sizes ---------------------------------------------------------------------------

u64 ImgMemCalcBytes(int format, const Coord2u& dims, unsigned levels) {
    ImgMemChain chain;
    if (!LookUpFormat(format, &chain.bitCount, &chain.blockDims) ||
        !MakeChain(chain.bitCount, chain.blockDims, dims, levels, &chain))
        return 0;
    bool palette = ImgFmtClassify(format) & IMG_FMT_PALETTED;
    ImgMemLayout layout = ImgMemCalcLayout(chain, palette, LevelSlotsFor(chain.levels), MEM_ALIGN);
    return layout.slotBytes + layout.paletteBytes + layout.levelBytes;
}

u64 ImgMemCalcCubeBytes(int format, const Coord2u& dims, unsigned levels) {
    ImgMemChain chain;
    if (!LookUpFormat(format, &chain.bitCount, &chain.blockDims) ||
        !MakeChain(chain.bitCount, chain.blockDims, dims, levels, &chain))
        return 0;
    ImgMemLayout layout = ImgMemCalcLayout(chain, false, LevelSlotsFor(chain.levels), MEM_CUBE_ALIGN);
    return MEM_CUBE_TABLE_BYTES + MEM_CUBE_FACES * (layout.slotBytes + layout.levelBytes);
}

// ---- Resizing ------------------------------------------------------------------------

ImgBits ImgMemResizeByCopy(ImgBits bits, const ImgMemChain& chain, unsigned prevLevels) {
    ImgBits fresh = ImgMemAllocBlocks(chain.bitCount, chain.blockDims, chain.dims, chain.levels, nullptr);
    if (!fresh)
        return bits;
    // New level i is old level i + prevLevels - levels, for every i both chains hold.
    unsigned first = chain.levels > prevLevels ? chain.levels - prevLevels : 0;
    for (unsigned level = first; level < chain.levels; ++level) {
        MemCopy(fresh[level], bits[level + prevLevels - chain.levels],
                ImgCalcLevelSize(chain.bitCount, chain.blockDims, chain.dims, level));
    }
    MemFree(bits);
    return fresh;
}

ImgBits ImgMemResizeBlocks(ImgBits bits, unsigned bitCount, const Coord2u& blockSize, const Coord2u& dims,
                           unsigned levels) {
    ImgMemChain chain;
    if (!MakeChain(bitCount, blockSize, dims, levels, &chain))
        return bits;
    levels = chain.levels;
    unsigned prevLevels = 0;
    while (bits[prevLevels])
        ++prevLevels;
    if (!ASSERT(prevLevels))
        return bits;
    if (prevLevels == levels)
        return bits;

    // Levels keep their offsets when the chain changes at the top, so with room for the
    // slots the heap block only has to grow or shrink at its end.
    u64 slotCount = static_cast<u64>(static_cast<u8*>(bits[prevLevels - 1]) - reinterpret_cast<u8*>(bits)) /
                    sizeof(void*);
    if (slotCount >= u64(levels) + 1) {
        unsigned levelSlots = static_cast<unsigned>(slotCount);
        ImgMemLayout layout = ImgMemCalcLayout(chain, false, levelSlots, MEM_ALIGN);
        if (MemReallocInPlace(bits, layout.slotBytes + layout.levelBytes)) {
            ImgMemFillLevels(bits, layout.slotBytes, MEM_ALIGN, chain, levelSlots);
            return bits;
        }
    }
    return ImgMemResizeByCopy(bits, chain, prevLevels);
}

ImgBits ImgMemResize(ImgBits bits, int format, const Coord2u& dims, unsigned levels) {
    unsigned bitCount = 0;
    Coord2u blockDims = {1, 1};
    if (!LookUpFormat(format, &bitCount, &blockDims) || !ASSERT(!(ImgFmtClassify(format) & IMG_FMT_PALETTED)))
        return bits;
    return ImgMemResizeBlocks(bits, bitCount, blockDims, dims, levels);
}

// ---- Validity ------------------------------------------------------------------------
// The blocks come from anywhere on the heap: no slot is read before the heap size shows
// it exists, and every offset is computed in 64 bits and bounded by the heap size.

bool ImgMemIsValidBlocks(const void* ptr, unsigned bitCount, const Coord2u& blockSize, const Coord2u& dims,
                         unsigned levels, bool hasPalette) {
    ImgMemChain chain;
    if (!MakeChain(bitCount, blockSize, dims, levels, &chain) || !ptr)
        return false;
    levels = chain.levels;
    u64 heapSize = MemSize(ptr);
    if (heapSize < (u64(levels) + 1) * sizeof(void*))
        return false;
    const void* const* slots = static_cast<const void* const*>(ptr);
    u64 paletteBytes = hasPalette ? MEM_PALETTE_BYTES : 0;
    unsigned levelSlots = ImpliedSlotCount(slots[levels - 1], ptr, paletteBytes, heapSize);
    if (levelSlots <= levels)
        return false;
    ImgMemLayout layout = ImgMemCalcLayout(chain, hasPalette, levelSlots, MEM_ALIGN);
    if (!HeapSizeFits(heapSize, layout.slotBytes + layout.paletteBytes + layout.levelBytes))
        return false;
    return LevelsInPlace(slots, chain, layout.slotBytes + layout.paletteBytes, MEM_ALIGN, levelSlots);
}

bool ImgMemIsValid(const void* ptr, int format, const Coord2u& dims, unsigned levels, bool hasPalette) {
    unsigned bitCount = 0;
    Coord2u blockDims = {1, 1};
    if (!LookUpFormat(format, &bitCount, &blockDims))
        return false;
    bool palette = hasPalette && (ImgFmtClassify(format) & IMG_FMT_PALETTED);
    return ImgMemIsValidBlocks(ptr, bitCount, blockDims, dims, levels, palette);
}

bool ImgMemIsValidCubeBlocks(const void* ptr, unsigned bitCount, const Coord2u& blockSize, const Coord2u& dims,
                             unsigned levels) {
    ImgMemChain chain;
    if (!MakeChain(bitCount, blockSize, dims, levels, &chain) || !ptr)
        return false;
    levels = chain.levels;
    u64 heapSize = MemSize(ptr);
    if (heapSize < MEM_CUBE_TABLE_BYTES + (u64(levels) + 1) * sizeof(void*))
        return false;
    const u8* block = static_cast<const u8*>(ptr);
    const void* const* faces = static_cast<const void* const*>(ptr);
    if (faces[0] != block + MEM_CUBE_TABLE_BYTES)
        return false;
    const void* const* face0 = static_cast<const void* const*>(faces[0]);
    unsigned levelSlots = ImpliedSlotCount(face0[levels - 1], face0, 0, heapSize - MEM_CUBE_TABLE_BYTES);
    if (levelSlots <= levels)
        return false;
    ImgMemLayout layout = ImgMemCalcLayout(chain, false, levelSlots, MEM_CUBE_ALIGN);
    u64 faceBytes = layout.slotBytes + layout.levelBytes;
    if (!HeapSizeFits(heapSize, MEM_CUBE_TABLE_BYTES + MEM_CUBE_FACES * faceBytes))
        return false;
    for (unsigned f = 0; f < MEM_CUBE_FACES; ++f) {
        const u8* face = block + MEM_CUBE_TABLE_BYTES + f * faceBytes;
        if (faces[f] != face ||
            !LevelsInPlace(reinterpret_cast<const void* const*>(face), chain, layout.slotBytes, MEM_CUBE_ALIGN,
                           levelSlots))
            return false;
    }
    return true;
}

bool ImgMemIsValidCube(const void* ptr, int format, const Coord2u& dims, unsigned levels) {
    unsigned bitCount = 0;
    Coord2u blockDims = {1, 1};
    if (!LookUpFormat(format, &bitCount, &blockDims) || !ASSERT(!(ImgFmtClassify(format) & IMG_FMT_PALETTED)))
        return false;
    return ImgMemIsValidCubeBlocks(ptr, bitCount, blockDims, dims, levels);
}

// ---- Release -------------------------------------------------------------------------

void ImgMemFree(ImgBits bits) { MemFree(bits); }
void ImgMemFreeCube(ImgBits* cube) { MemFree(cube); }
