// Coverage histograms and their percentiles.

#include <gtest/gtest.h>

#include <vector>

#include "Engine/Gr/Fnt/FntHist.h"

TEST(FntHistTest, RecordsAddEveryPixelWithItsCoverage) {
    // 1 x 3 type 15 {255, 0, 255}, then 3 x 1 type 1 {102, 0, 0}.
    const u8 data[] = {0x00, 0xF2, 0x00, 0x00, 0x20, 0x10, 0x01, 0x01};
    std::vector<u32> bins(FONT_HIST_BINS, 0);
    EXPECT_TRUE(FontHistAddRecords(bins.data(), data, sizeof(data)));
    EXPECT_EQ(bins[255], 2u);
    EXPECT_EQ(bins[0], 3u);
    EXPECT_EQ(bins[102], 1u);
    // A cut record stops the walk and reports it.
    EXPECT_FALSE(FontHistAddRecords(bins.data(), data, sizeof(data) - 1));
}

TEST(FntHistTest, PercentilesAndModes) {
    std::vector<u32> bins(FONT_HIST_BINS, 0);
    EXPECT_EQ(FontHistPercentile(bins.data(), 5, 20, 50), 5u);  // empty: the first bin
    bins[10] = 4;
    bins[20] = 4;
    bins[30] = 2;
    struct Case {
        u32 a, b, p, expected;
    } cases[] = {
        {1, 254, 0, 10},   // t = 0: the first bin with any count
        {1, 254, 40, 20},  // t = 4: bin 10 holds 4, not more; bin 20 then passes 0
        {1, 254, 39, 10},  // t = 3 < 4
        {1, 254, 50, 20},  // t = 5
        {1, 254, 80, 30},  // t = 8: 4 + 4 used up, bin 30 has 2 > 0
        {1, 254, 100, 254},  // t = 10 never exceeded: the walk ends at b
        {15, 25, 50, 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FontHistPercentile(bins.data(), c.a, c.b, c.p), c.expected) << c.a << "-" << c.b << " p" << c.p;
    EXPECT_EQ(FontHistMode(bins.data(), 1, 254), 10u);  // the first of equal counts
    EXPECT_EQ(FontHistMode(bins.data(), 15, 254), 20u);
    EXPECT_EQ(FontHistMode(bins.data(), 40, 50), 40u);

    // Large sums divide first: 50,000,000 in one bin, p 90 gives t = 45,000,000.
    std::vector<u32> big(FONT_HIST_BINS, 0);
    big[1] = 45000000;
    big[2] = 5000000;
    EXPECT_EQ(FontHistPercentile(big.data(), 1, 2, 90), 2u);
    EXPECT_EQ(FontHistPercentile(big.data(), 1, 2, 89), 1u);
}
