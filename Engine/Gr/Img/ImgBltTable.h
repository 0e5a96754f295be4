// The blitter registration table (ImgBltRows.inl) as a constant array, and the switches
// that compile in each family's rows. The objects are defined in ImgBltTable.cpp in row
// order, so registration order is the table's whichever families exist.
#pragma once

#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgFmt.h"

// ---- Families: 1 when the family's blitter classes are built (include their header in
// ImgBltTable.cpp beside the switch) --------------------------------------------------------
#define IMG_BLT_FAMILY_LINEAR 1      // copies and linear conversions
#define IMG_BLT_FAMILY_COMPRESSED 1  // compressed to compressed
#define IMG_BLT_FAMILY_DECODE 1      // compressed, paletted and VU 88 sources
#define IMG_BLT_FAMILY_ENCODE 1      // compressed and VU 88 destinations
#define IMG_BLT_FAMILY_BLEND 1       // blending into linear formats
#define IMG_BLT_FAMILY_BLEND_DXT 1   // blending into compressed formats

// IMG_BLT_WHEN(switch, text): text when the switch is 1, nothing when 0.
#define IMG_BLT_WHEN(on, ...) IMG_BLT_WHEN_I(on, __VA_ARGS__)
#define IMG_BLT_WHEN_I(on, ...) IMG_BLT_WHEN_##on(__VA_ARGS__)
#define IMG_BLT_WHEN_1(...) __VA_ARGS__
#define IMG_BLT_WHEN_0(...)
// IMG_BLT_PICK(switch, a, b): a when the switch is 1, b when 0.
#define IMG_BLT_PICK(on, a, b) IMG_BLT_PICK_I(on, a, b)
#define IMG_BLT_PICK_I(on, a, b) IMG_BLT_PICK_##on(a, b)
#define IMG_BLT_PICK_1(a, b) a
#define IMG_BLT_PICK_0(a, b) b

#define IMG_BLT_SSE2_ONLY_ALWAYS false
#define IMG_BLT_SSE2_ONLY_SSE2 true

struct ImgBltRow {
    unsigned no;       // 1-based registration position
    int destFormat;
    int sourceFormat;
    u32 flags;
    bool sse2Only;     // registered only when ImgBltHasSse2()
    bool compiled;     // its family is built
};

constexpr ImgBltRow IMG_BLT_ROWS[] = {
#define IMG_BLT_ROW(no, dest, source, flags, family, add, ...) \
    {no, GR_FORMAT_##dest, GR_FORMAT_##source, flags, IMG_BLT_SSE2_ONLY_##add, IMG_BLT_FAMILY_##family != 0},
#include "Engine/Gr/Img/ImgBltRows.inl"
#undef IMG_BLT_ROW
};
constexpr unsigned IMG_BLT_ROW_COUNT = 164;
static_assert(arrsize(IMG_BLT_ROWS) == IMG_BLT_ROW_COUNT);

constexpr bool ImgBltRowsInOrder() {
    for (unsigned i = 0; i < IMG_BLT_ROW_COUNT; ++i)
        if (IMG_BLT_ROWS[i].no != i + 1)
            return false;
    return true;
}
static_assert(ImgBltRowsInOrder(), "rows are listed in registration order");

// Row no's object (1-based), or null when its family is not built.
const CBltInterface* ImgBltRowObject(unsigned no);
