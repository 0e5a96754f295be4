// Random functions of the HLSL subset, compiled for every profile and run on the
// shader-token interpreter, against their evaluation in double precision written
// independently of the compiler (D3dx9HlslRandom.h).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Platform/D3dx9/tests/D3dx9HlslDiff.h"

namespace Platform {
namespace {

TEST(D3dx9HlslDiff, RandomFunctionsComputeTheirIndependentEvaluation) {
    HlslDiffCounts counts;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        for (bool extended : {false, true}) {
            std::string failure = HlslDiffOne(seed, &counts, extended);
            ASSERT_TRUE(failure.empty()) << failure;
        }
    }
    // Most functions fit every profile and most inputs are away from discontinuities.
    EXPECT_GT(counts.compared, counts.runs / 2) << counts.runs << " runs";
    EXPECT_LT(counts.overLimit, counts.compiled / 4) << counts.compiled << " compiled";
    EXPECT_GT(counts.counted, counts.compiled / 20) << counts.compiled << " compiled";  // loops of count N
}

}  // namespace
}  // namespace Platform
