/*
 * Fills one flat lookup table with channel precision conversions while the program is compiled,
 * then checks it again at start-up. Each entry is computed by finding the segment that covers its
 * index and converting the offset within it. Static assertions prove that the segments leave no
 * gap or overlap, and a file-local object runs the run-time comparison from its constructor.
 */
#include "Engine/Gr/Img/ImgPrec.h"

#include "Engine/Gr/Img/ImgInternal.h"

namespace {

// The entry at index of the whole table: the formula of the segment that holds it.
constexpr u32 PrecEntry(unsigned, unsigned index) {
    // Index 596 falls in the segment starting at 592 (8 to 5 bits), so a is 4 and the entry is (4
    // - 0 + 4) >> 3 = 1.
    for (const ImgPrecSegment& segment : IMG_PREC_SEGMENTS) {
        if (index >= segment.start && index < segment.start + (1u << segment.from))
            return ImgPrecConvert(segment.to, segment.from, index - segment.start);
    }
    return 0;
}

// The self-check's text for each segment, in table order.
constexpr const char* PREC_CHECK_TEXTS[] = {
    "g_imgPrecTable[offset] == EQ_UP(5, 4, a)", "g_imgPrecTable[offset] == EQ_UP(6, 4, a)",
    "g_imgPrecTable[offset] == EQ_UP(8, 4, a)", "g_imgPrecTable[offset] == EQ_DN(4, 5, a)",
    "g_imgPrecTable[offset] == EQ_UP(6, 5, a)", "g_imgPrecTable[offset] == EQ_UP(8, 5, a)",
    "g_imgPrecTable[offset] == EQ_DN(4, 6, a)", "g_imgPrecTable[offset] == EQ_DN(5, 6, a)",
    "g_imgPrecTable[offset] == EQ_UP(8, 6, a)", "g_imgPrecTable[offset] == EQ_DN(4, 8, a)",
    "g_imgPrecTable[offset] == EQ_DN(5, 8, a)", "g_imgPrecTable[offset] == EQ_DN(6, 8, a)",
};
// Only the count is checked here; reordering the segments means reordering the texts by hand,
// since both are indexed by s.
static_assert(arrsize(PREC_CHECK_TEXTS) == IMG_PREC_SEGMENT_COUNT);

// The segments tile the table end to end.
constexpr bool SegmentsTileTheTable() {
    unsigned next = 0;
    for (const ImgPrecSegment& segment : IMG_PREC_SEGMENTS) {
        if (segment.start != next)
            return false;
        next += 1u << segment.from;
    }
    return next == IMG_PREC_TABLE_SIZE;
}
static_assert(SegmentsTileTheTable());

}  // namespace

constexpr u32 g_imgPrecTable[IMG_PREC_TABLE_SIZE] = {
    IMG_TABLE_256(PrecEntry, 0, 0),   IMG_TABLE_256(PrecEntry, 0, 256), IMG_TABLE_256(PrecEntry, 0, 512),
    IMG_TABLE_256(PrecEntry, 0, 768), IMG_TABLE_64(PrecEntry, 0, 1024), IMG_TABLE_16(PrecEntry, 0, 1088),
};
// A short initialiser list would leave zeros at the end, while 255 narrowed to 6 bits gives 63.
static_assert(g_imgPrecTable[IMG_PREC_TABLE_SIZE - 1] == 63, "every entry has its initialiser");
static_assert(g_imgPrecTable[IMG_PREC_8_TO_5 + 4] == 1 && g_imgPrecTable[IMG_PREC_5_TO_8 + 16] == 132);

void ImgPrecCheckTable(const u32* precTable) {
    for (unsigned s = 0; s < IMG_PREC_SEGMENT_COUNT; ++s) {
        const ImgPrecSegment& segment = IMG_PREC_SEGMENTS[s];
        for (u32 a = 0; a < (1u << segment.from); ++a) {
            unsigned offset = segment.start + a;
            if (precTable[offset] != ImgPrecConvert(segment.to, segment.from, a))
                ASSERT_TEXT(PREC_CHECK_TEXTS[s]);
        }
    }
}

namespace {

// The table is a compile-time constant, so it is already filled when this constructor runs during
// static initialisation.
struct CPrecSelfCheck {
    CPrecSelfCheck() { ImgPrecCheckTable(g_imgPrecTable); }
} s_precSelfCheck;

}  // namespace
