/*
 * Defines the two 4-bit alpha lookup tables and checks them twice. The entry functions fill the
 * tables at compile time, static assertions test a few entries, and a static object compares every
 * entry with its formula during static initialization.
 */
#include "Engine/Gr/Img/ImgAlpha.h"

#include "Engine/Gr/Img/ImgInternal.h"

namespace {

// Rows 0..7 round value * alpha / 15; rows 8..15 are the remainders of their mirror rows,
// so that a blend of alpha and 15 - alpha neither gains nor loses a unit.
constexpr u32 AlphaBlendEntry(unsigned alpha, unsigned value) {
    // The mirror row must be a remainder, since rounding both rows could gain a unit. For value 1,
    // alpha 7 gives (7 + 8) / 15 = 1; the same formula at alpha 8 would also give 1, but the
    // subtraction gives 0.
    if (alpha < 8)
        return (value * alpha + 0x8) / 0xf;
    return value - (value * (0xf - alpha) + 0x8) / 0xf;
}

// The first argument is ignored. Multiplying by 0x11000000 repeats the four bits in both halves of
// the top byte, so 9 gives 0x99000000.
constexpr u32 AlphaExpandEntry(unsigned, unsigned alpha) { return 0x11000000 * alpha; }

}  // namespace

// The extern declaration in the header gives this constexpr array external linkage; without it the
// table would be local to this translation unit.
constexpr u32 g_alphaBlendTable[16][256] = {
    {IMG_TABLE_256(AlphaBlendEntry, 0, 0)},  {IMG_TABLE_256(AlphaBlendEntry, 1, 0)},
    {IMG_TABLE_256(AlphaBlendEntry, 2, 0)},  {IMG_TABLE_256(AlphaBlendEntry, 3, 0)},
    {IMG_TABLE_256(AlphaBlendEntry, 4, 0)},  {IMG_TABLE_256(AlphaBlendEntry, 5, 0)},
    {IMG_TABLE_256(AlphaBlendEntry, 6, 0)},  {IMG_TABLE_256(AlphaBlendEntry, 7, 0)},
    {IMG_TABLE_256(AlphaBlendEntry, 8, 0)},  {IMG_TABLE_256(AlphaBlendEntry, 9, 0)},
    {IMG_TABLE_256(AlphaBlendEntry, 10, 0)}, {IMG_TABLE_256(AlphaBlendEntry, 11, 0)},
    {IMG_TABLE_256(AlphaBlendEntry, 12, 0)}, {IMG_TABLE_256(AlphaBlendEntry, 13, 0)},
    {IMG_TABLE_256(AlphaBlendEntry, 14, 0)}, {IMG_TABLE_256(AlphaBlendEntry, 15, 0)},
};
constexpr u32 g_alphaExpandTable[16] = {IMG_TABLE_16(AlphaExpandEntry, 0, 0)};

static_assert(g_alphaBlendTable[15][255] == 255 && g_alphaBlendTable[8][255] == 136);
static_assert(g_alphaExpandTable[15] == 0xFF000000);

void ImgAlphaCheckTables(const u32 (*blendTable)[256], const u32* expandTable) {
    // Eight passes cover all sixteen rows, as each pass also tests the mirror row 15 - alpha.
    for (unsigned alpha = 0; alpha < 8; ++alpha) {
        for (unsigned value = 0; value < 256; ++value) {
            if (blendTable[alpha][value] != (value * alpha + 0x8) / 0xf)
                ASSERT_TEXT("g_alphaBlendTable[alpha][value] == (value * alpha + 0x8) / 0xf");
            if (blendTable[0xf - alpha][value] != value - blendTable[alpha][value])
                ASSERT_TEXT("g_alphaBlendTable[0xf - alpha][value] == value - g_alphaBlendTable[alpha][value]");
        }
    }
    for (unsigned alpha = 0; alpha < 16; ++alpha) {
        if (expandTable[alpha] != 0x11000000 * alpha)
            ASSERT_TEXT("g_alphaExpandTable[alpha] == 0x11000000 * alpha");
    }
}

namespace {

struct CAlphaSelfCheck {
    CAlphaSelfCheck() { ImgAlphaCheckTables(g_alphaBlendTable, g_alphaExpandTable); }
} s_alphaSelfCheck;

}  // namespace
