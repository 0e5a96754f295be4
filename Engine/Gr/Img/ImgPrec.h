// Channel precision between 4, 5, 6 and 8 bits. EQ_UP widens a value by repeating its
// top bits into the new low bits (0 stays 0, the largest value stays the largest);
// EQ_DN narrows it, rounding to nearest, so that EQ_DN(to, from, EQ_UP(from, to, a)) == a.
//
// g_imgPrecTable holds every supported pair as one segment indexed by the source value:
// the 8-to-5 value of a is g_imgPrecTable[IMG_PREC_8_TO_5 + a]. Constant, built when the
// program is built, readable from any thread.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 EQ_UP(unsigned to, unsigned from, u32 a) { return (a << (to - from)) | (a >> (2 * from - to)); }
constexpr u32 EQ_DN(unsigned to, unsigned from, u32 a) {
    return (a - (a >> to) + (1u << (from - to - 1))) >> (from - to);
}

// Segment starts, in table order (by source width, then by target width).
constexpr unsigned IMG_PREC_4_TO_5 = 0;
constexpr unsigned IMG_PREC_4_TO_6 = 16;
constexpr unsigned IMG_PREC_4_TO_8 = 32;
constexpr unsigned IMG_PREC_5_TO_4 = 48;
constexpr unsigned IMG_PREC_5_TO_6 = 80;
constexpr unsigned IMG_PREC_5_TO_8 = 112;
constexpr unsigned IMG_PREC_6_TO_4 = 144;
constexpr unsigned IMG_PREC_6_TO_5 = 208;
constexpr unsigned IMG_PREC_6_TO_8 = 272;
constexpr unsigned IMG_PREC_8_TO_4 = 336;
constexpr unsigned IMG_PREC_8_TO_5 = 592;
constexpr unsigned IMG_PREC_8_TO_6 = 848;
constexpr unsigned IMG_PREC_TABLE_SIZE = 1104;

struct ImgPrecSegment {
    unsigned start;  // first entry in g_imgPrecTable
    unsigned to;     // target width in bits
    unsigned from;   // source width in bits; the segment has 2^from entries
};

constexpr ImgPrecSegment IMG_PREC_SEGMENTS[] = {
    {IMG_PREC_4_TO_5, 5, 4}, {IMG_PREC_4_TO_6, 6, 4}, {IMG_PREC_4_TO_8, 8, 4},
    {IMG_PREC_5_TO_4, 4, 5}, {IMG_PREC_5_TO_6, 6, 5}, {IMG_PREC_5_TO_8, 8, 5},
    {IMG_PREC_6_TO_4, 4, 6}, {IMG_PREC_6_TO_5, 5, 6}, {IMG_PREC_6_TO_8, 8, 6},
    {IMG_PREC_8_TO_4, 4, 8}, {IMG_PREC_8_TO_5, 5, 8}, {IMG_PREC_8_TO_6, 6, 8},
};
constexpr unsigned IMG_PREC_SEGMENT_COUNT = arrsize(IMG_PREC_SEGMENTS);

// The value of a from `from` bits at `to` bits, by EQ_UP or EQ_DN as the widths ask.
constexpr u32 ImgPrecConvert(unsigned to, unsigned from, u32 a) {
    return to > from ? EQ_UP(to, from, a) : EQ_DN(to, from, a);
}

extern const u32 g_imgPrecTable[IMG_PREC_TABLE_SIZE];
