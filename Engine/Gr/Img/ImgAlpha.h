// Blending with a 4-bit alpha and expanding it to 8 bits, by table lookup. Constant,
// built when the program is built, readable from any thread.
#pragma once

#include "Core/Basics/Types.h"

// [alpha][value]: value scaled by alpha / 15, rounded so that the entries of alpha and
// 15 - alpha always add up to value exactly (row 0 is all 0, row 15 the identity).
extern const u32 g_alphaBlendTable[16][256];
// [alpha]: alpha * 17 in the top byte of an ARGB 8888 value (alpha * 0x11000000).
extern const u32 g_alphaExpandTable[16];
