#include <gtest/gtest.h>

#include <cstring>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Services/TempHeap/TempHeap.h"

namespace {

u8* Bytes(void* p) { return static_cast<u8*>(p); }

TEST(TempHeap, AllocationsFollowEachOtherInABlock) {
    CTempHeap heap(4096);
    u8* a = Bytes(heap.Alloc(10));
    u8* b = Bytes(heap.Alloc(20));
    EXPECT_EQ(b, a + 10);
    memset(a, 0xAB, 30);
}

TEST(TempHeap, LargeRequestKeepsTheCurrentBlock) {
    CTempHeap heap(4096);
    // Without a current block, the large block comes first and the next small request
    // starts the first regular block.
    u8* large = Bytes(heap.Alloc(4096));
    memset(large, 1, 4096);
    u8* small = Bytes(heap.Alloc(16));
    EXPECT_NE(small, large);
    // With a current block, a large request leaves it in use.
    u8* large2 = Bytes(heap.Alloc(10000));
    memset(large2, 2, 10000);
    EXPECT_EQ(Bytes(heap.Alloc(16)), small + 16);
}

TEST(TempHeap, SmallRequestThatDoesNotFitStartsANewBlock) {
    CTempHeap heap(4096);
    u8* first = Bytes(heap.Alloc(4000));
    u8* second = Bytes(heap.Alloc(100));
    EXPECT_TRUE(second < first || second >= first + 4096);
    EXPECT_EQ(Bytes(heap.Alloc(96)), second + 100);
}

TEST(TempHeap, AlignRoundsWithinTheCurrentBlock) {
    CTempHeap heap(4096);
    heap.Alloc(3);
    heap.Align(16);
    EXPECT_EQ(reinterpret_cast<unsigned_ptr>(heap.Alloc(8)) % 16, 0u);
    // Alignment beyond the block's end leaves nothing: the next allocation opens a block.
    u8* p = Bytes(heap.Alloc(4096 - 16 - 8 - 4));
    heap.Align(128);
    u8* q = Bytes(heap.Alloc(1));
    EXPECT_TRUE(q < p || q > p + 4096);
}

TEST(TempHeap, AllocZeroOfNothingIsAValidPointer) {
    CTempHeap heap(64);
    void* p = heap.AllocZero(0);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(heap.Alloc(4), p);
    u8* z = Bytes(heap.AllocZero(40));
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(z[i], 0);
    heap.FreeAll();
    EXPECT_NE(heap.Alloc(8), nullptr);
}

TEST(TempHeapDeathTest, AlignOnlyTakesSmallPowersOfTwo) {
    EXPECT_REPORT(CTempHeap(64).Align(3), "report 0: !\\(multiple & \\(multiple - 1\\)\\)\\|");
    EXPECT_REPORT(CTempHeap(64).Align(256), "report 0: multiple <= 128\\|");
}

}  // namespace
