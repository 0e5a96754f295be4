#include "Engine/Gr/Img/ImgConvTable.h"

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Img/ImgMip.h"
#include "Engine/Gr/Img/ImgFlip.h"
#include "Engine/Gr/Img/ImgUnpack.h"
#include "Engine/Gr/Img/ImgAdj.h"

namespace {

// One object per row, defined in row order and family after family, so that they register
// in that order; each registers after its registry exists (set up on first use) and is
// destroyed before it.
#define IMG_FLIP_ROW(no, kind, horz, vert, family, ...) \
    IMG_BLT_WHEN(IMG_CONV_FAMILY_##family, __VA_ARGS__ s_flip##no(kind, horz, vert);)
#include "Engine/Gr/Img/ImgFlipRows.inl"
#undef IMG_FLIP_ROW

#define IMG_UNPACK_ALPHA_ROW(no, format, lower, family, ...) \
    IMG_BLT_WHEN(IMG_CONV_FAMILY_##family, __VA_ARGS__ s_unpackAlpha##no(GR_FORMAT_##format, lower);)
#include "Engine/Gr/Img/ImgUnpackRows.inl"
#undef IMG_UNPACK_ALPHA_ROW

// The adjusters' luminance policies keep alpha at the format's width; they take the
// place of the blitters' policies of the same names here.
namespace adj {
using IImgAdj::FromLum;
using IImgAdj::ToLum;
#define IMG_ADJ_ROW(no, format, family, ...) \
    IMG_BLT_WHEN(IMG_CONV_FAMILY_##family, __VA_ARGS__ s_adj##no(GR_FORMAT_##format);)
#include "Engine/Gr/Img/ImgAdjRows.inl"
#undef IMG_ADJ_ROW
}  // namespace adj

#define IMG_SHRINK_ROW(no, format, family, ...) \
    IMG_BLT_WHEN(IMG_CONV_FAMILY_##family, __VA_ARGS__ s_shrink##no(GR_FORMAT_##format);)
#include "Engine/Gr/Img/ImgShrinkRows.inl"
#undef IMG_SHRINK_ROW

const CFlipInterface* const s_flipObjects[] = {
#define IMG_FLIP_ROW(no, kind, horz, vert, family, ...) IMG_BLT_PICK(IMG_CONV_FAMILY_##family, &s_flip##no, nullptr),
#include "Engine/Gr/Img/ImgFlipRows.inl"
#undef IMG_FLIP_ROW
};
const CUnpackAlphaInterface* const s_unpackAlphaObjects[] = {
#define IMG_UNPACK_ALPHA_ROW(no, format, lower, family, ...) \
    IMG_BLT_PICK(IMG_CONV_FAMILY_##family, &s_unpackAlpha##no, nullptr),
#include "Engine/Gr/Img/ImgUnpackRows.inl"
#undef IMG_UNPACK_ALPHA_ROW
};
const CAdjInterface* const s_adjObjects[] = {
#define IMG_ADJ_ROW(no, format, family, ...) IMG_BLT_PICK(IMG_CONV_FAMILY_##family, &adj::s_adj##no, nullptr),
#include "Engine/Gr/Img/ImgAdjRows.inl"
#undef IMG_ADJ_ROW
};
const CShrinkInterface* const s_shrinkObjects[] = {
#define IMG_SHRINK_ROW(no, format, family, ...) IMG_BLT_PICK(IMG_CONV_FAMILY_##family, &s_shrink##no, nullptr),
#include "Engine/Gr/Img/ImgShrinkRows.inl"
#undef IMG_SHRINK_ROW
};

template <class T, unsigned N>
const T* RowObject(const T* const (&objects)[N], unsigned no) {
    if (!ASSERT(no >= 1 && no <= N))
        return nullptr;
    return objects[no - 1];
}

}  // namespace

const CFlipInterface* ImgFlipRowObject(unsigned no) { return RowObject(s_flipObjects, no); }
const CUnpackAlphaInterface* ImgUnpackAlphaRowObject(unsigned no) { return RowObject(s_unpackAlphaObjects, no); }
const CAdjInterface* ImgAdjRowObject(unsigned no) { return RowObject(s_adjObjects, no); }
const CShrinkInterface* ImgShrinkRowObject(unsigned no) { return RowObject(s_shrinkObjects, no); }
