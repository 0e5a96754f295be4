// What only the image library's own files (and its tests) use.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/MathInline.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMem.h"

// Constant-table initialisers built at compile time: IMG_TABLE_n(F, r, b) expands to
// F(r, b), F(r, b + 1), ..., F(r, b + n - 1).
#define IMG_TABLE_4(F, r, b) F(r, (b)), F(r, (b) + 1), F(r, (b) + 2), F(r, (b) + 3)
#define IMG_TABLE_16(F, r, b) \
    IMG_TABLE_4(F, r, (b)), IMG_TABLE_4(F, r, (b) + 4), IMG_TABLE_4(F, r, (b) + 8), IMG_TABLE_4(F, r, (b) + 12)
#define IMG_TABLE_64(F, r, b) \
    IMG_TABLE_16(F, r, (b)), IMG_TABLE_16(F, r, (b) + 16), IMG_TABLE_16(F, r, (b) + 32), IMG_TABLE_16(F, r, (b) + 48)
#define IMG_TABLE_256(F, r, b) \
    IMG_TABLE_64(F, r, (b)), IMG_TABLE_64(F, r, (b) + 64), IMG_TABLE_64(F, r, (b) + 128), IMG_TABLE_64(F, r, (b) + 192)

// The "format < GR_FORMATS" precondition with its text; a negative id fails it too.
#define IMG_ASSERT_FORMAT(format, text) \
    (static_cast<unsigned>(format) < GR_FORMATS ? true : (AssertFailed((text), __FILE__, __LINE__), false))

// A filter result clamped to the byte range 0 ... 255 before it is rounded; NaN gives 0.
// (MathMin keeps the NaN, MathMax then takes its second argument.)
inline float ImgClampByte(float value) { return MathMax(MathMin(255.0f, value), 0.0f); }

// The start-up self-checks: each entry against its formula, asserting on the first
// mismatch with that formula's text. Run on the real tables before main.
void ImgAlphaCheckTables(const u32 (*blendTable)[256], const u32* expandTable);
void ImgPrecCheckTable(const u32* precTable);

// The copy path of a resize: a new block for chain (no palette) receiving every level
// that bits (with prevLevels levels) shares with it; bits is freed.
ImgBits ImgMemResizeByCopy(ImgBits bits, const ImgMemChain& chain, unsigned prevLevels);
