// The registration tables of the flippers, alpha unpackers, colour adjusters and
// shrinkers (the Img*Rows.inl files) as constant arrays, and the switch that compiles in
// each family's objects. The objects are defined in ImgConvTable.cpp in row order, family
// after family, so registration order is the tables' whichever families exist.
#pragma once

#include "Engine/Gr/Img/ImgBltTable.h"
#include "Engine/Gr/Img/ImgConvInterfaces.h"

// ---- Families: 1 when the family's classes are built (include their header in
// ImgConvTable.cpp beside the switch) -------------------------------------------------------
#define IMG_CONV_FAMILY_FLIP 1          // flippers
#define IMG_CONV_FAMILY_UNPACK_ALPHA 1  // alpha unpackers
#define IMG_CONV_FAMILY_ADJ 1           // colour adjusters
#define IMG_CONV_FAMILY_SHRINK 1        // shrinkers

struct ImgFlipRow {
    unsigned no;  // 1-based registration position
    u32 kind;
    u32 horizontal;
    u32 vertical;
    bool compiled;
};

// Alpha unpackers, adjusters and shrinkers: keyed by format (lower is 0 for the latter two).
struct ImgFormatRow {
    unsigned no;
    int format;
    u32 lower;
    bool compiled;
};

constexpr ImgFlipRow IMG_FLIP_ROWS[] = {
#define IMG_FLIP_ROW(no, kind, horz, vert, family, ...) {no, kind, horz, vert, IMG_CONV_FAMILY_##family != 0},
#include "Engine/Gr/Img/ImgFlipRows.inl"
#undef IMG_FLIP_ROW
};
constexpr ImgFormatRow IMG_UNPACK_ALPHA_ROWS[] = {
#define IMG_UNPACK_ALPHA_ROW(no, format, lower, family, ...) \
    {no, GR_FORMAT_##format, lower, IMG_CONV_FAMILY_##family != 0},
#include "Engine/Gr/Img/ImgUnpackRows.inl"
#undef IMG_UNPACK_ALPHA_ROW
};
constexpr ImgFormatRow IMG_ADJ_ROWS[] = {
#define IMG_ADJ_ROW(no, format, family, ...) {no, GR_FORMAT_##format, 0, IMG_CONV_FAMILY_##family != 0},
#include "Engine/Gr/Img/ImgAdjRows.inl"
#undef IMG_ADJ_ROW
};
constexpr ImgFormatRow IMG_SHRINK_ROWS[] = {
#define IMG_SHRINK_ROW(no, format, family, ...) {no, GR_FORMAT_##format, 0, IMG_CONV_FAMILY_##family != 0},
#include "Engine/Gr/Img/ImgShrinkRows.inl"
#undef IMG_SHRINK_ROW
};
static_assert(arrsize(IMG_FLIP_ROWS) == 24 && arrsize(IMG_UNPACK_ALPHA_ROWS) == 4);
static_assert(arrsize(IMG_ADJ_ROWS) == 17 && arrsize(IMG_SHRINK_ROWS) == 22);

template <class Row, unsigned N>
constexpr bool ImgConvRowsInOrder(const Row (&rows)[N]) {
    for (unsigned i = 0; i < N; ++i)
        if (rows[i].no != i + 1)
            return false;
    return true;
}
static_assert(ImgConvRowsInOrder(IMG_FLIP_ROWS) && ImgConvRowsInOrder(IMG_UNPACK_ALPHA_ROWS) &&
                  ImgConvRowsInOrder(IMG_ADJ_ROWS) && ImgConvRowsInOrder(IMG_SHRINK_ROWS),
              "rows are listed in registration order");

// Row no's object (1-based), or null when its family is not built.
const CFlipInterface* ImgFlipRowObject(unsigned no);
const CUnpackAlphaInterface* ImgUnpackAlphaRowObject(unsigned no);
const CAdjInterface* ImgAdjRowObject(unsigned no);
const CShrinkInterface* ImgShrinkRowObject(unsigned no);
