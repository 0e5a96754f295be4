#include "Engine/Gr/Img/ImgBltTable.h"

#include "Engine/Gr/Img/ImgBltLinear.h"
#include "Engine/Gr/Img/ImgBltDecode.h"
#include "Engine/Gr/Img/ImgBltEncode.h"
#include "Engine/Gr/Img/ImgBltDxt.h"
#include "Engine/Gr/Img/ImgBltBlend.h"
#include "Engine/Gr/Img/ImgBltBlendDxt.h"

namespace {

#define IMG_BLT_ADD_ALWAYS true
#define IMG_BLT_ADD_SSE2 ImgBltHasSse2()

// One object per row, defined in row order so that they register in that order; each
// registers after the registry exists (it is set up on first use) and is destroyed
// before it.
#define IMG_BLT_ROW(no, dest, source, flags, family, add, ...)                              \
    IMG_BLT_WHEN(IMG_BLT_FAMILY_##family,                                                   \
                 __VA_ARGS__ s_blt##no(GR_FORMAT_##dest, GR_FORMAT_##source, IMG_BLT_ADD_##add); \
                 static_assert(decltype(s_blt##no)::FLAGS == (flags), "class flags match the row");)
#include "Engine/Gr/Img/ImgBltRows.inl"
#undef IMG_BLT_ROW

const CBltInterface* const s_rowObjects[] = {
#define IMG_BLT_ROW(no, dest, source, flags, family, add, ...) \
    IMG_BLT_PICK(IMG_BLT_FAMILY_##family, &s_blt##no, nullptr),
#include "Engine/Gr/Img/ImgBltRows.inl"
#undef IMG_BLT_ROW
};
static_assert(arrsize(s_rowObjects) == IMG_BLT_ROW_COUNT);

}  // namespace

const CBltInterface* ImgBltRowObject(unsigned no) {
    if (!ASSERT(no >= 1 && no <= IMG_BLT_ROW_COUNT))
        return nullptr;
    return s_rowObjects[no - 1];
}
