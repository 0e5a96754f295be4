#include <gtest/gtest.h>

#include <vector>

#include "Core/Collections/Array.h"

namespace {

// Grows one element at a time and records every allocation the rule chooses.
std::vector<unsigned> Allocations(unsigned upTo, unsigned step) {
    std::vector<unsigned> out;
    unsigned alloc = 0;
    for (unsigned count = 1; count <= upTo; ++count) {
        if (count > alloc) {
            alloc = ArrayCalcAlloc(count, alloc, &step);
            out.push_back(alloc);
        }
    }
    return out;
}

TEST(ArrayGrowth, SmallArraysDoubleThenGrowByTheStep) {
    EXPECT_EQ(Allocations(65, 64), (std::vector<unsigned>{1, 2, 4, 8, 16, 32, 64, 128}));
    std::vector<unsigned> big = Allocations(1300, 64);
    EXPECT_EQ(big[7], 128u);
    EXPECT_EQ(big[8], 192u);
}

TEST(ArrayGrowth, StepDoublesPastSixteenSteps) {
    unsigned step = 64;
    EXPECT_EQ(ArrayCalcAlloc(1025, 1024, &step), 1152u);
    EXPECT_EQ(step, 128u);
    // A request far above the allocation is met exactly.
    step = 64;
    EXPECT_EQ(ArrayCalcAlloc(5000, 100, &step), 5000u);
    // Between a + s and 2a the request rounds up to a multiple of the step.
    step = 64;
    EXPECT_EQ(ArrayCalcAlloc(1100, 1024, &step), 1152u);
}

}  // namespace
