/*
 * Checks growable arrays and bit arrays by exact numbers: which allocation a growth picks, what
 * happens to the elements when the block changes, and how many words a bit array keeps. The growth
 * rule is first run alone as a calculation, then through the array calls under different policies,
 * so a change to the rule shows up in both places. Several tests follow one array through a chain
 * of calls, each relying on the state left by the call before. Misuse runs in death tests, because
 * an assertion ends the process.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/Collections/Array.h"

namespace {

// Grows one element at a time and records every allocation the rule chooses.
std::vector<unsigned> Allocations(unsigned upTo, unsigned step) {
    std::vector<unsigned> out;
    unsigned alloc = 0;
    for (unsigned count = 1; count <= upTo; ++count) {
        // The rule is asked only when the count outgrows the block. Counts 1, 2, 3 and 5 yield 1,
        // 2, 4 and 8; count 4 fits the block made for 3 and records nothing.
        if (count > alloc) {
            // The rule may double the step through the pointer, so the same variable has to last
            // for the whole loop for later growths to use the larger step.
            alloc = TFArray<u32>::CalcAlloc(count, alloc, &step);
            out.push_back(alloc);
        }
    }
    return out;
}

TEST(ArrayGrowth, SmallArraysDoubleThenGrowByTheStep) {
    EXPECT_EQ(Allocations(65, 64), (std::vector<unsigned>{1, 2, 4, 8, 16, 32, 64, 128}));
    std::vector<unsigned> big = Allocations(1300, 64);
    EXPECT_EQ(big[7], 128u);
    // Entry 8 is the growth at count 129. Past 64 elements, adding the step of 64 gives less than
    // doubling, so 128 is followed by 192 and not 256.
    EXPECT_EQ(big[8], 192u);
}

TEST(ArrayGrowth, StepDoublesPastSixteenSteps) {
    struct Case {
        unsigned count, alloc, step, expectAlloc, expectStep;
    };
    // Two rows reach 1152 by different routes. 1025 passes 16 x 64 = 1024, so the step becomes 128
    // and 1024 + 128 = 1152. 1100 is rounded up to 18 x 64 = 1152 and leaves the step at 64.
    const Case cases[] = {
        {1025, 1024, 64, 1152, 128},  // one past 16 steps: the step doubles
        {1153, 1152, 128, 1280, 128},
        {5000, 100, 64, 5000, 64},    // far above the allocation: exact
        {1100, 1024, 64, 1152, 64},   // between a + s and 2a: rounded up to the step
        {3, 2, 64, 4, 64},            // below the step: doubles
        {7, 0, 64, 7, 64},            // the first allocation is exact
    };
    for (const Case& c : cases) {
        // Each case needs its own copy, since the call can change the step.
        unsigned step = c.step;
        EXPECT_EQ(ArrayCalcAlloc(c.count, c.alloc, &step), c.expectAlloc) << c.count << " from " << c.alloc;
        EXPECT_EQ(step, c.expectStep) << c.count << " from " << c.alloc;
    }
}

TEST(Array, AddFollowsTheGrowthRuleOfEachPolicy) {
    TFArray<u32> local;  // 256 / 4 bytes: step 64
    std::vector<unsigned> seen;
    for (u32 i = 0; i < 1025; ++i) {
        local.Add(i);
        if (seen.empty() || seen.back() != local.Alloc())
            seen.push_back(local.Alloc());
    }
    EXPECT_EQ(seen.front(), 1u);
    EXPECT_EQ(seen[7], 128u);
    EXPECT_EQ(seen.back(), 1152u);
    for (u32 i = 0; i < 1025; ++i)
        ASSERT_EQ(local[i], i);

    TFArray<u32, CArrayGrowExact> exact;
    for (u32 i = 0; i < 5; ++i)
        exact.Add(i);
    EXPECT_EQ(exact.Alloc(), 5u);

    // A copy carries the step; the shared step is one per element type.
    TFArray<u32> copy(local);
    EXPECT_EQ(copy.Count(), 1025u);
    EXPECT_EQ(copy.Alloc(), 1025u);
    copy.Add(7);
    // The step is added to the exact 1025 without rounding, giving 1153.
    EXPECT_EQ(copy.Alloc(), 1025u + 128u);

    TFArray<u16, CArrayGrowShared> a, b;
    a.SetCount(2048);  // 256 / 2 bytes: step 128, doubled past 16 steps by growth below
    // 2048 is 16 steps of 128, so one element more doubles the step to 256 and the block grows to
    // 2304.
    a.SetCount(2049);
    b.SetCount(2048);
    // The shared step is already 256 here, and 2049 is well below 16 x 256, so b grows by the same
    // 256.
    b.SetCount(2049);
    EXPECT_EQ(a.Alloc(), 2048u + 256u);
    EXPECT_EQ(b.Alloc(), 2048u + 256u);
}

// A block this large is only reserved, never touched: the heap maps it, and no element
// is copied while the count is 0.
TEST(Array, SpareRoomStopsAtTheAllocationLimit) {
    // One-mebibyte elements bring the byte limit within reach of small counts.
    struct Mebibyte {
        u8 bytes[1 << 20];
    };
    // The largest element count whose byte size stays below MAX_ALLOC.
    constexpr unsigned MOST = (MAX_ALLOC - 1) / sizeof(Mebibyte);
    TFArray<Mebibyte> array;
    array.Reserve(MOST - 7);
    EXPECT_EQ(array.Alloc(), MOST - 7);
    // The step (128) would take the allocation to MOST + 121 mebibytes.
    array.SetGrowStep(128);
    // One element more than the block holds forces a growth, which is cut to MOST instead of
    // failing.
    array.Reserve(MOST - 6);
    EXPECT_EQ(array.Alloc(), MOST);
    EXPECT_EQ(array.Count(), 0u);
}

TEST(Array, CountChangesKeepTheAllocation) {
    TFArray<u32> array;
    array.SetCount(64);
    array.SetCount(10);
    EXPECT_EQ(array.Alloc(), 64u);
    EXPECT_EQ(array.Count(), 10u);

    // Elements 10 to 19 were inside the allocation but never written, so the flag has to zero them
    // even though the block doesn't grow.
    array.GrowCount(20, true);
    for (unsigned i = 10; i < 20; ++i)
        EXPECT_EQ(array[i], 0u);
    // A smaller count is ignored: GrowCount doesn't shrink, Trim does.
    array.GrowCount(5, true);
    EXPECT_EQ(array.Count(), 20u);
    array.Trim(3);
    EXPECT_EQ(array.Count(), 3u);
    EXPECT_EQ(array.Alloc(), 64u);
    // Reserve asks for room beyond the current count, hence at least 3 + 100.
    array.Reserve(100);
    EXPECT_EQ(array.Count(), 3u);
    EXPECT_GE(array.Alloc(), 103u);

    // Unlike Trim, this shrinks the block itself and cuts the count from 3 to 2 with it.
    array.Realloc(2, 2);
    EXPECT_EQ(array.Alloc(), 2u);
    EXPECT_EQ(array.Count(), 2u);
    array.Free();
    EXPECT_EQ(array.Ptr(), nullptr);
    EXPECT_EQ(array.Alloc(), 0u);
}

TEST(Array, InsertMoveAppendAndCopy) {
    TFArray<int> array;
    const int start[] = {1, 2, 4};
    array.Copy(start, 3);
    // The value comes first, then the index: {1, 2, 4} becomes {1, 2, 3, 4}. An index equal to the
    // count appends, as the third insert does.
    array.InsertAt(3, 2);
    array.InsertAt(0, 0);
    array.InsertAt(5, array.Count());
    ASSERT_EQ(array.Count(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(array[i], i);

    // Appending the array's own elements survives the block moving.
    array.Append(array.Ptr(), array.Count());
    ASSERT_EQ(array.Count(), 12u);
    EXPECT_EQ(array[11], 5);
    // The argument refers to an element inside the array's own block, so its value must survive a
    // growth within Add.
    array.Add(array[1]);
    EXPECT_EQ(*array.Top(), 1);
    EXPECT_EQ(array.Pop(), 1);

    // Both halves hold 0 to 5, so the front still reads 0 to 5 afterwards. Trim then drops the
    // back half and Extend returns a pointer to the first of the two new elements.
    array.Move(0, 6, 6);
    array.Trim(6);
    int* extra = array.Extend(2);
    extra[0] = 6;
    extra[1] = 7;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(array[i], i);

    TFArray<int> other;
    other = array;
    EXPECT_EQ(other.Count(), 8u);
    EXPECT_EQ(other[7], 7);
    other.CopyExact(start, 3);
    // CopyExact fits the block to the 3 elements, although the one held before had room for at
    // least 8.
    EXPECT_EQ(other.Alloc(), 3u);
    EXPECT_EQ(other.Bytes(), 12u);
}

TEST(Array, AttachAndDetachHandTheBlockOver) {
    TFArray<u16> array;
    void* block = MEM_ALLOC(10);
    array.Attach(static_cast<u16*>(block), 3);
    // Attach gets no size, so the capacity comes from the block: 10 bytes / 2 = 5 elements.
    EXPECT_EQ(array.Alloc(), 5u);
    EXPECT_EQ(array.Count(), 3u);
    u16* taken = array.Detach();
    EXPECT_EQ(taken, block);
    EXPECT_EQ(array.Count(), 0u);
    EXPECT_EQ(array.Alloc(), 0u);
    // After Detach the array no longer owns the block, so the caller frees it.
    MemFree(taken);
}

TEST(ArrayDeath, MisuseAsserts) {
    TFArray<u16> array;
    array.SetCount(4);
    EXPECT_DEATH(array[4], "");
    // The source lies in the array's own block, which Copy refuses; Append accepts it.
    EXPECT_DEATH(array.Copy(array.Ptr() + 1, 3), "");
    // Three elements from index 2 would end at 5, past the count of 4.
    EXPECT_DEATH(array.Move(2, 0, 3), "");
    EXPECT_DEATH(array.Trim(5), "");
    EXPECT_DEATH(
        {
            TFArray<u16> empty;
            empty.Pop();
        },
        "");
    EXPECT_DEATH(
        {
            TFArray<u16> attached;
            attached.Attach(static_cast<u16*>(MEM_ALLOC(10)), 6);
        },
        "");
}

// ---- CBitArray ---------------------------------------------------------------------

CBitArray Bits(std::initializer_list<unsigned> set) {
    CBitArray bits;
    for (unsigned b : set)
        bits.Set(b, true);
    return bits;
}

TEST(BitArray, FindSetAndClear) {
    CBitArray bits = Bits({3, 40, 70});
    EXPECT_EQ(bits.WordCount(), 3u);
    EXPECT_EQ(bits.FindNextSet(0, ~0u), 3);
    // The arguments are a start word and a mask for that word. Shifting by 4 hides bits 0 to 3, so
    // the search goes on to word 1 and finds 32 + 8 = 40.
    EXPECT_EQ(bits.FindNextSet(0, ~0u << 4), 40);
    // Bit 70 is bit 6 of word 2; the mask hides it and no later word exists.
    EXPECT_EQ(bits.FindNextSet(2, ~0u << 7), -1);
    EXPECT_EQ(bits.FindNextClear(0, ~0u), 0);
    EXPECT_EQ(bits.FindNextClear(5, ~0u), 160);  // past the stored words

    CBitArray full;
    full.SetBits(0, 32, 0xFFFFFFFF);
    EXPECT_EQ(full.FindNextClear(0, ~0u), 32);
    EXPECT_EQ(full.GetBits(100, 8), 0u);
}

TEST(BitArray, FieldsCrossWordBoundaries) {
    CBitArray bits;
    bits.SetBits(28, 8, 0xA5);
    EXPECT_EQ(bits.WordCount(), 2u);
    // The low four bits of 0xA5 land in the top of word 0, the high four in the bottom of word 1.
    EXPECT_EQ(bits.Words()[0], 0x50000000u);
    EXPECT_EQ(bits.Words()[1], 0xAu);
    EXPECT_EQ(bits.GetBits(28, 8), 0xA5u);
    // Bits 30 to 33 are bits 2 to 5 of the field: (0xA5 >> 2) & 0xF = 9.
    EXPECT_EQ(bits.GetBits(30, 4), 0x9u);
    // Clearing the field that reaches the last word drops the zero words.
    bits.SetBits(28, 8, 0);
    EXPECT_EQ(bits.WordCount(), 0u);
}

TEST(BitArray, SetOperationsDropTrailingZeroWords) {
    CBitArray a = Bits({1, 33, 65});
    CBitArray b = Bits({65, 1});
    a.AndNot(b);
    // Bit 33 alone is left, so word 2 is dropped while the zero word 0 below it stays.
    EXPECT_EQ(a.WordCount(), 2u);
    EXPECT_EQ(a.GetBits(0, 32), 0u);
    EXPECT_TRUE(a.Get(33));

    CBitArray c = Bits({1, 65});
    c.And(Bits({1, 33}));
    EXPECT_EQ(c.WordCount(), 1u);
    EXPECT_TRUE(c.Get(1));

    CBitArray d = Bits({1});
    d.Or(Bits({70}));
    EXPECT_EQ(d.WordCount(), 3u);
    d.Xor(Bits({70}));
    EXPECT_EQ(d.WordCount(), 1u);
    d.Invert();
    EXPECT_EQ(d.Words()[0], ~2u);
    // Invert flips just the stored word; bits past it still read as clear.
    EXPECT_FALSE(d.Get(40));

    const u8 bytes[] = {0x01, 0x00, 0x00, 0x00, 0x80};
    CBitArray e = Bits({100});
    e.CopyBytes(bytes, sizeof(bytes));
    EXPECT_EQ(e.WordCount(), 2u);
    EXPECT_TRUE(e.Get(0));
    // Byte 4 starts at bit 32, and 0x80 is its bit 7, giving bit 39. Five bytes need two words.
    EXPECT_TRUE(e.Get(39));
    EXPECT_FALSE(e.Get(100));
}

TEST(BitArrayDeath, ValueWiderThanTheFieldAsserts) {
    CBitArray bits;
    EXPECT_DEATH(bits.SetBits(0, 4, 0x10), "");
    EXPECT_DEATH(bits.GetBits(0, 33), "");
}

}  // namespace
