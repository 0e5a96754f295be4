/*
 * Tallies decoded coverage into bins and reads percentiles and the mode from them. Counts are
 * added to what the bins hold, so they must start zeroed.
 */
#include "Engine/Gr/Fnt/FntHist.h"

#include "Engine/Gr/Fnt/FntRle.h"

bool FontHistAddRecords(u32* bins, const u8* data, size_t bytes) {
    size_t offset = 0;
    while (offset < bytes) {
        CFontRle rle;
        if (!rle.Init(data + offset, bytes - offset))
            return false;
        u8 value;
        while (u32 count = rle.ReadSpan(&value))
            bins[value] += count;
        // Spans counted before the failure stay in bins.
        if (rle.Overrun())
            return false;
        offset += rle.EndPosition();
    }
    return true;
}

u32 FontHistPercentile(const u32* bins, u32 a, u32 b, u32 p) {
    u32 sum = 0;
    for (u32 i = a; i <= b; ++i)
        sum += bins[i];
    if (!sum)
        return a;
    // Large sums are divided first so that the product stays within 32 bits.
    u32 target = sum >= 42949672u ? (sum / 100) * p : sum * p / 100;
    for (u32 i = a; i <= b; ++i) {
        // Counts 0, 4, 6 with p 50 give target 5; bin 1 leaves 1, and bin 2 passes.
        if (bins[i] > target)
            return i;
        target -= bins[i];
    }
    return b;
}

u32 FontHistMode(const u32* bins, u32 a, u32 b) {
    u32 best = a;
    for (u32 i = a + 1; i <= b; ++i)
        if (bins[i] > bins[best])
            best = i;
    return best;
}
