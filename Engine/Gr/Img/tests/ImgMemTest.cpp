// Image memory blocks: layouts (offsets derived from the native pointer size), validity
// against changed and foreign blocks, and resizing through both paths.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgInternal.h"
#include "Engine/Gr/Img/ImgMem.h"

namespace {

constexpr u64 P = sizeof(void*);

u64 Offset(const void* block, const void* p) {
    return static_cast<u64>(static_cast<const u8*>(p) - static_cast<const u8*>(block));
}

// Each level filled with its own byte pattern, so that a moved or mixed-up level shows.
void FillLevels(ImgBits bits, int format, const Coord2u& dims, unsigned levels, unsigned tag) {
    for (unsigned level = 0; level < levels; ++level) {
        u64 bytes = ImgFmtCalcLevelSize(format, dims, level);
        u8* data = static_cast<u8*>(bits[level]);
        for (u64 i = 0; i < bytes; ++i)
            data[i] = static_cast<u8>(tag * 31 + i * 7);
    }
}

bool LevelHolds(ImgBits bits, unsigned level, int format, const Coord2u& dims, unsigned tag) {
    u64 bytes = ImgFmtCalcLevelSize(format, dims, level);
    const u8* data = static_cast<const u8*>(bits[level]);
    for (u64 i = 0; i < bytes; ++i) {
        if (data[i] != static_cast<u8>(tag * 31 + i * 7))
            return false;
    }
    return true;
}

TEST(ImgMem, PlainLayouts) {
    struct Case {
        int format;
        Coord2u dims;
        unsigned levels;  // requested
        bool palette;     // a palette out-pointer is passed
        unsigned levelSlots;
        std::vector<u64> dataOffsets;  // smallest level first, behind slots and palette
        u64 paletteBytes, dataBytes;    // the block is slots + palette + data
    } cases[] = {
        {GR_FORMAT_ARGB_8888, {4, 4}, 0, false, 12, {0, 4, 20}, 0, 84},
        {GR_FORMAT_ARGB_8888, {4, 4}, 7, false, 12, {0, 4, 20}, 0, 84},
        {GR_FORMAT_P_8, {4, 4}, 1, true, 12, {0}, 1024, 16},
        {GR_FORMAT_L_8, {4, 4}, 1, true, 12, {0}, 0, 16},
        {GR_FORMAT_DXT1, {256, 256}, 0, false, 14, {0, 8, 16, 24, 56, 184, 696, 2744, 10936}, 0, 43704},
        {GR_FORMAT_RGB_888, {3, 1}, 0, false, 12, {0, 4, 8}, 0, 17},  // 3, 3, 9 bytes, padded to 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        u32* palette = reinterpret_cast<u32*>(1);
        ImgBits bits = ImgMemAlloc(c.format, c.dims, c.levels, c.palette ? &palette : nullptr);
        unsigned levels = static_cast<unsigned>(c.dataOffsets.size());
        u64 first = c.levelSlots * P + c.paletteBytes;
        u64 used = first + c.dataBytes;
        u64 total = (used + 3) & ~u64(3);
        EXPECT_EQ(MemSize(bits), total);
        for (unsigned i = 0; i < levels; ++i)
            EXPECT_EQ(Offset(bits, bits[levels - 1 - i]), first + c.dataOffsets[i]) << "level " << levels - 1 - i;
        for (unsigned slot = levels; slot < c.levelSlots; ++slot)
            EXPECT_EQ(bits[slot], nullptr) << "slot " << slot;
        if (c.palette) {
            EXPECT_EQ(palette, c.paletteBytes ? reinterpret_cast<u32*>(bits + c.levelSlots) : nullptr);
        }
        EXPECT_EQ(ImgFmtCalcUsedBytes(bits, c.format, c.dims, levels), used);
        EXPECT_TRUE(ImgMemIsValid(bits, c.format, c.dims, c.levels, c.paletteBytes != 0));
        ImgMemFree(bits);
    }
}

TEST(ImgMem, CubeLayout) {
    Coord2u dims = {4, 4};
    ImgBits* cube = ImgMemAllocCube(GR_FORMAT_ARGB_8888, dims, 0);
    u64 table = 6 * P;
    u64 slots = 12 * P;
    u64 faceBytes = ((slots + 32 + 64) + 15) & ~u64(15);  // levels 1 x 1, 2 x 2, 4 x 4 at 16-byte steps
    EXPECT_EQ(MemSize(cube), table + 6 * faceBytes);
    for (unsigned f = 0; f < 6; ++f) {
        ImgBits face = cube[f];
        EXPECT_EQ(Offset(cube, face), table + f * faceBytes) << "face " << f;
        EXPECT_EQ(Offset(face, face[2]), slots);
        EXPECT_EQ(Offset(face, face[1]), slots + 16);
        EXPECT_EQ(Offset(face, face[0]), slots + 32);
        EXPECT_EQ(reinterpret_cast<unsigned_ptr>(face[0]) % 16, 0u);
        for (unsigned slot = 3; slot < 12; ++slot)
            EXPECT_EQ(face[slot], nullptr);
    }
    EXPECT_TRUE(ImgMemIsValidCube(cube, GR_FORMAT_ARGB_8888, dims, 3));
    EXPECT_FALSE(ImgMemIsValidCube(cube, GR_FORMAT_ARGB_8888, dims, 2));
    EXPECT_FALSE(ImgMemIsValidCube(cube, GR_FORMAT_ARGB_8888, Coord2u{8, 8}, 3));
    EXPECT_FALSE(ImgMemIsValidCube(cube, GR_FORMAT_RGB_565, dims, 3));
    EXPECT_FALSE(ImgMemIsValid(cube, GR_FORMAT_ARGB_8888, dims, 3, false));

    // A plain block is no cube, and a cube with a face moved is no longer valid.
    ImgBits plain = ImgMemAlloc(GR_FORMAT_ARGB_8888, dims, 0, nullptr);
    EXPECT_FALSE(ImgMemIsValidCube(plain, GR_FORMAT_ARGB_8888, dims, 3));
    ImgMemFree(plain);
    std::swap(cube[3], cube[4]);
    EXPECT_FALSE(ImgMemIsValidCube(cube, GR_FORMAT_ARGB_8888, dims, 3));
    ImgMemFreeCube(cube);
    ImgMemFreeCube(nullptr);
    ImgMemFree(nullptr);
}

TEST(ImgMem, ValidityRefusesOtherShapesAndChangedBlocks) {
    Coord2u dims = {16, 16};
    u32* palette = nullptr;
    ImgBits bits = ImgMemAlloc(GR_FORMAT_P_8, dims, 0, &palette);
    ASSERT_NE(palette, nullptr);
    // Read without the flag, the palette's words stand where null spare slots would be.
    for (unsigned i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | i;
    EXPECT_TRUE(ImgMemIsValid(bits, GR_FORMAT_P_8, dims, 0, true));
    EXPECT_TRUE(ImgMemIsValid(bits, GR_FORMAT_P_8, dims, 5, true));
    EXPECT_FALSE(ImgMemIsValid(bits, GR_FORMAT_P_8, dims, 4, true));
    EXPECT_FALSE(ImgMemIsValid(bits, GR_FORMAT_P_8, Coord2u{16, 8}, 5, true));
    EXPECT_FALSE(ImgMemIsValid(bits, GR_FORMAT_P_8, Coord2u{32, 32}, 5, true));
    EXPECT_FALSE(ImgMemIsValid(bits, GR_FORMAT_P_8, dims, 5, false));
    EXPECT_FALSE(ImgMemIsValid(bits, GR_FORMAT_RGB_565, dims, 5, false));
    EXPECT_FALSE(ImgMemIsValid(nullptr, GR_FORMAT_P_8, dims, 5, true));
    EXPECT_FALSE(ImgMemIsValid(bits, GR_FORMAT_P_8, Coord2u{0xFFFFFFFFu, 0xFFFFFFFFu}, 5, true));
    ImgMemFree(bits);

    // The palette flag means nothing for a format without a palette.
    bits = ImgMemAlloc(GR_FORMAT_L_8, dims, 0, nullptr);
    EXPECT_TRUE(ImgMemIsValid(bits, GR_FORMAT_L_8, dims, 0, true));
    // A spare slot that is not null, or a level pointer off its place, spoils the block.
    bits[7] = bits[0];
    EXPECT_FALSE(ImgMemIsValid(bits, GR_FORMAT_L_8, dims, 0, false));
    bits[7] = nullptr;
    bits[2] = static_cast<u8*>(bits[2]) + 4;
    EXPECT_FALSE(ImgMemIsValid(bits, GR_FORMAT_L_8, dims, 0, false));
    ImgMemFree(bits);
}

// A block laid out by hand with extra bytes at its end: the heap may round up by 4096.
TEST(ImgMem, ValidityAcceptsUpTo4096BytesOfHeapSlack) {
    ImgMemChain chain = {32, {1, 1}, {8, 8}, 4};
    ImgMemLayout layout = ImgMemCalcLayout(chain, false, 12, 4);
    u64 total = layout.slotBytes + layout.levelBytes;
    EXPECT_EQ(layout.slotBytes, 12 * P);
    EXPECT_EQ(layout.paletteBytes, 0u);
    EXPECT_EQ(layout.levelBytes, 4u + 16 + 64 + 256);
    struct Case {
        u64 slack;
        bool valid;
    } cases[] = {{0, true}, {4096, true}, {4097, false}};
    for (const Case& c : cases) {
        ImgBits bits = static_cast<ImgBits>(MEM_ALLOC(total + c.slack));
        ImgMemFillLevels(bits, layout.slotBytes, 4, chain, 12);
        EXPECT_EQ(ImgMemIsValid(bits, GR_FORMAT_ARGB_8888, chain.dims, 4, false), c.valid) << c.slack;
        MemFree(bits);
    }
}

// Heap blocks that were never image blocks: a level pointer below the block or far past
// it must give false without reading outside the block (the sanitizer build checks).
TEST(ImgMem, ValidityRefusesStrayPointersWithoutReadingPastTheBlock) {
    Coord2u dims = {4, 4};
    struct Case {
        i64 smallestOffset;  // where the smallest level pointers point, from the block start
        u64 blockBytes;
    } cases[] = {{-8, 16 * P}, {-4096, 16 * P}, {i64(1) << 40, 16 * P}, {8, 16 * P}, {400 * P, 16 * P}, {0, 2 * P}};
    for (const Case& c : cases) {
        u8* block = static_cast<u8*>(MEM_ALLOC_ZERO(c.blockBytes));
        void** slots = reinterpret_cast<void**>(block);
        void* stray = reinterpret_cast<void*>(reinterpret_cast<unsigned_ptr>(block) + c.smallestOffset);
        slots[0] = block + 6 * P;  // as a cube: face 0 where it belongs
        if (c.blockBytes > 8 * P) {
            slots[2] = stray;  // as a plain block: level 2, the smallest of a full 4 x 4 chain
            slots[8] = stray;  // as a cube: face 0's level 2
        }
        EXPECT_FALSE(ImgMemIsValid(block, GR_FORMAT_ARGB_8888, dims, 0, false)) << c.smallestOffset;
        EXPECT_FALSE(ImgMemIsValid(block, GR_FORMAT_P_8, dims, 0, true)) << c.smallestOffset;
        EXPECT_FALSE(ImgMemIsValidCube(block, GR_FORMAT_ARGB_8888, dims, 0)) << c.smallestOffset;
        MemFree(block);
    }
}

struct ResizeCase {
    Coord2u fromDims;
    unsigned fromLevels;
    Coord2u toDims;
    unsigned toLevels;
};

// Growing 16 x 16 (3 levels) to 32 x 32 (4) puts old level k at new level k + 1;
// shrinking back puts old level k + 1 at new level k.
constexpr ResizeCase GROW = {{16, 16}, 3, {32, 32}, 4};
constexpr ResizeCase SHRINK = {{32, 32}, 4, {16, 16}, 3};

void ExpectSharedLevelsKept(ImgBits bits, const ResizeCase& c, unsigned tag) {
    ASSERT_TRUE(ImgMemIsValid(bits, GR_FORMAT_ARGB_8888, c.toDims, c.toLevels, false));
    int shift = static_cast<int>(c.toLevels) - static_cast<int>(c.fromLevels);
    for (unsigned level = shift > 0 ? shift : 0; level < c.toLevels; ++level)
        EXPECT_TRUE(LevelHolds(bits, level, GR_FORMAT_ARGB_8888, c.toDims, tag + level - shift)) << "level " << level;
}

ImgBits MakeTagged(const ResizeCase& c, unsigned tag) {
    ImgBits bits = ImgMemAlloc(GR_FORMAT_ARGB_8888, c.fromDims, c.fromLevels, nullptr);
    for (unsigned level = 0; level < c.fromLevels; ++level)
        FillLevels(bits + level, GR_FORMAT_ARGB_8888, Coord2u{c.fromDims.x >> level, c.fromDims.y >> level}, 1,
                   tag + level);
    return bits;
}

TEST(ImgMem, ResizeInPlaceKeepsSharedLevels) {
    // Shrinking always fits; growing back fits in the room the heap block had before.
    ImgBits bits = MakeTagged(SHRINK, 10);
    ImgBits shrunk = ImgMemResize(bits, GR_FORMAT_ARGB_8888, SHRINK.toDims, SHRINK.toLevels);
    EXPECT_EQ(shrunk, bits);
    ExpectSharedLevelsKept(shrunk, SHRINK, 10);
    EXPECT_EQ(MemSize(shrunk), 12 * P + 4 * (16 + 64 + 256));

    ImgBits grown = ImgMemResize(shrunk, GR_FORMAT_ARGB_8888, GROW.toDims, GROW.toLevels);
    EXPECT_EQ(grown, bits);
    ExpectSharedLevelsKept(grown, GROW, 11);
    ImgMemFree(grown);
}

TEST(ImgMem, ResizeByCopyKeepsSharedLevels) {
    for (const ResizeCase& c : {GROW, SHRINK}) {
        ImgBits bits = MakeTagged(c, 20);
        ImgMemChain chain = {32, {1, 1}, c.toDims, c.toLevels};
        ImgBits copied = ImgMemResizeByCopy(bits, chain, c.fromLevels);
        EXPECT_NE(copied, bits);
        ExpectSharedLevelsKept(copied, c, 20);
        ImgMemFree(copied);
    }
    // A fresh block has no room to grow into: the public call takes the copy path itself.
    ImgBits bits = MakeTagged(GROW, 30);
    ImgBits grown = ImgMemResize(bits, GR_FORMAT_ARGB_8888, GROW.toDims, GROW.toLevels);
    ExpectSharedLevelsKept(grown, GROW, 30);
    ImgMemFree(grown);
}

TEST(ImgMem, ResizeToTheSameCountLeavesTheBlockUntouched) {
    ImgBits bits = MakeTagged(GROW, 40);
    u64 size = MemSize(bits);
    std::vector<u8> before(static_cast<u8*>(static_cast<void*>(bits)), reinterpret_cast<u8*>(bits) + size);
    EXPECT_EQ(ImgMemResize(bits, GR_FORMAT_ARGB_8888, GROW.fromDims, GROW.fromLevels), bits);
    EXPECT_EQ(MemSize(bits), size);
    EXPECT_EQ(memcmp(before.data(), bits, size), 0);
    ImgMemFree(bits);
}

TEST(ImgMemDeathTest, PreconditionsAssert) {
    Coord2u dims = {4, 4};
    EXPECT_ASSERT(ImgMemAllocCube(GR_FORMAT_P_8, dims, 0),
                  "report 0: !\\(ImgFmtClassify\\(format\\) & IMG_FMT_PALETTED\\)");
    EXPECT_ASSERT(ImgMemResize(nullptr, GR_FORMAT_P_8, dims, 0),
                  "report 0: !\\(ImgFmtClassify\\(format\\) & IMG_FMT_PALETTED\\)");
    EXPECT_ASSERT(ImgMemAlloc(GR_FORMATS, dims, 0, nullptr), "report 0: format < GR_FORMATS");
    EXPECT_ASSERT(ImgMemAllocBlocks(8, Coord2u{3, 4}, dims, 0, nullptr), "report 0: MathIsPow2\\(blockSize.x\\)");
    EXPECT_ASSERT(ImgMemIsValidBlocks(nullptr, 8, Coord2u{4, 6}, dims, 0, false),
                  "report 0: MathIsPow2\\(blockSize.y\\)");
    ImgMemChain chain = {32, {1, 1}, dims, 3};
    EXPECT_ASSERT(ImgMemCalcLayout(chain, false, 3, 4), "report 0: levelSlots > levels");
    // A chain too large for the heap fails the heap's size check rather than wrapping
    // its layout into a short block.
    Coord2u huge = {0xFFFFFFFFu, 0xFFFFFFFFu};
    EXPECT_ASSERT(ImgMemAlloc(GR_FORMAT_ARGB_16161616, huge, 0, nullptr), "report 0: bytes < MAX_ALLOC");
    EXPECT_ASSERT(ImgMemAllocCube(GR_FORMAT_DXT1, huge, 0), "report 0: bytes < MAX_ALLOC");
    EXPECT_ASSERT(ImgMemAlloc(GR_FORMAT_ARGB_8888, Coord2u{65536, 32768}, 1, nullptr), "report 0: bytes < MAX_ALLOC");
}

}  // namespace
