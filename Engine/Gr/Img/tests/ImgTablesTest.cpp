// The alpha and precision tables against hand-computed entries, and their start-up
// self-checks against tables with one wrong entry.
#include <gtest/gtest.h>

#include <cstring>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/Img/ImgAlpha.h"
#include "Engine/Gr/Img/ImgInternal.h"
#include "Engine/Gr/Img/ImgPrec.h"

namespace {

// Rows 0 to 7 hold (value * alpha + 8) / 15 in whole numbers, and row 15 - alpha holds the value
// minus that. So 255 in row 7 is 1793 / 15 = 119, and in row 8 it is 255 - 119 = 136.
TEST(ImgAlpha, Entries) {
    struct Case {
        unsigned alpha, value;
        u32 expected;
    } cases[] = {{1, 255, 17},  {7, 255, 119}, {8, 255, 136}, {14, 255, 238}, {15, 200, 200},
                 {0, 200, 0},   {1, 7, 1},     {14, 7, 6},    {7, 1, 1},      {8, 1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(g_alphaBlendTable[c.alpha][c.value], c.expected) << c.alpha << " " << c.value;
    // An expand entry repeats the 4-bit alpha in both halves of the top byte, 0x11000000 * alpha,
    // so 8 becomes 0x88 and 15 becomes 0xFF.
    EXPECT_EQ(g_alphaExpandTable[15], 0xFF000000u);
    EXPECT_EQ(g_alphaExpandTable[8], 0x88000000u);
    EXPECT_EQ(g_alphaExpandTable[0], 0u);
}

// The sum must be exact, which rounding both rows on their own would not give: value 1 would
// become (7 + 8) / 15 = 1 in row 7 and (8 + 8) / 15 = 1 in row 8, together 2.
TEST(ImgAlpha, ComplementaryRowsAddUpToTheValue) {
    for (unsigned alpha = 0; alpha < 16; ++alpha) {
        for (unsigned value = 0; value < 256; ++value)
            ASSERT_EQ(g_alphaBlendTable[alpha][value] + g_alphaBlendTable[15 - alpha][value], value) << alpha;
    }
}

TEST(ImgPrec, Formulas) {
    // Arguments are the target bits, the source bits and the value. Narrowing 8 to 5 bits turns at
    // half a step of 8: 4 gives 1 and 3 gives 0, where scaling by 31 / 255 would round both to 0.
    // The cases 254 and 31 show that the top stays at the maximum.
    struct Case {
        u32 actual, expected;
    } cases[] = {
        {EQ_UP(8, 5, 31), 255}, {EQ_UP(8, 5, 16), 132}, {EQ_UP(8, 6, 32), 130}, {EQ_UP(5, 4, 15), 31},
        {EQ_UP(8, 4, 3), 51},   {EQ_DN(5, 8, 255), 31}, {EQ_DN(5, 8, 4), 1},    {EQ_DN(5, 8, 3), 0},
        {EQ_DN(4, 8, 8), 1},    {EQ_DN(4, 8, 7), 0},    {EQ_DN(6, 8, 254), 63}, {EQ_DN(4, 5, 31), 15},
    };
    for (unsigned i = 0; i < arrsize(cases); ++i)
        EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
}

// Every segment at its start holds its formula; narrowing undoes widening for every pair.
TEST(ImgPrec, TableSegmentsAndRoundTrips) {
    // A segment has one entry for each source value, so the 4-to-5 segment at 0 takes 16 entries
    // and the next starts at 16.
    struct Case {
        unsigned start, to, from;
        u32 a, expected;
    } cases[] = {{0, 5, 4, 15, 31},     {16, 6, 4, 1, 4},       {32, 8, 4, 15, 255},   {48, 4, 5, 31, 15},
                 {80, 6, 5, 16, 33},    {112, 8, 5, 16, 132},   {144, 4, 6, 63, 15},   {208, 5, 6, 63, 31},
                 {272, 8, 6, 32, 130},  {336, 4, 8, 8, 1},      {592, 5, 8, 4, 1},     {848, 6, 8, 254, 63}};
    for (const Case& c : cases)
        EXPECT_EQ(g_imgPrecTable[c.start + c.a], c.expected) << c.to << " from " << c.from;

    for (const ImgPrecSegment& segment : IMG_PREC_SEGMENTS) {
        // Widening segments are skipped because a narrowing one supplies both widths of its pair.
        // The opposite trip, wide to narrow and back, loses bits and could not hold.
        if (segment.to > segment.from)
            continue;
        unsigned narrow = segment.to, wide = segment.from;
        for (u32 a = 0; a < (1u << narrow); ++a)
            ASSERT_EQ(EQ_DN(narrow, wide, EQ_UP(wide, narrow, a)), a) << narrow << " " << wide;
    }
}

TEST(ImgTablesDeathTest, SelfChecksReportTheWrongEntrysFormula) {
    static u32 prec[IMG_PREC_TABLE_SIZE];
    memcpy(prec, g_imgPrecTable, sizeof(prec));
    prec[IMG_PREC_8_TO_5 + 100] ^= 1;
    EXPECT_ASSERT(ImgPrecCheckTable(prec), "report 0: g_imgPrecTable\\[offset\\] == EQ_DN\\(5, 8, a\\)");
    // The copy is renewed so that the second check meets one wrong entry, not the first one as
    // well.
    memcpy(prec, g_imgPrecTable, sizeof(prec));
    prec[IMG_PREC_4_TO_6 + 3] ^= 1;
    EXPECT_ASSERT(ImgPrecCheckTable(prec), "report 0: g_imgPrecTable\\[offset\\] == EQ_UP\\(6, 4, a\\)");

    static u32 blend[16][256];
    static u32 expand[16];
    // A wrong entry in row 3 also spoils its sum with row 12, yet the expected report is the
    // division formula. Row 12 is judged only against row 3.
    struct Case {
        unsigned alpha, value;  // the entry changed; 16 changes the expand table
        const char* regex;
    } cases[] = {
        {3, 10, "report 0: g_alphaBlendTable\\[alpha\\]\\[value\\] == \\(value \\* alpha \\+ 0x8\\) / 0xf"},
        {12, 10, "report 0: g_alphaBlendTable\\[0xf - alpha\\]\\[value\\] == value - g_alphaBlendTable"},
        {16, 9, "report 0: g_alphaExpandTable\\[alpha\\] == 0x11000000 \\* alpha"},
    };
    for (const Case& c : cases) {
        memcpy(blend, g_alphaBlendTable, sizeof(blend));
        memcpy(expand, g_alphaExpandTable, sizeof(expand));
        if (c.alpha < 16)
            blend[c.alpha][c.value] += 1;
        else
            expand[c.value] += 1;
        EXPECT_ASSERT(ImgAlphaCheckTables(blend, expand), c.regex);
    }
}

}  // namespace
