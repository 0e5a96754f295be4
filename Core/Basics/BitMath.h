// Float-to-integer conversions for pixel, texel and grid coordinates, and bit helpers.
//
// The magic-number family (Round/Floor/Ceil with Int, F and U) adds a large constant in
// float precision so that the FPU's round-to-nearest-even leaves the integer in the low
// mantissa bits. It is exact only inside its range, which each call asserts (no
// clamping): |x| <= 0x1FFFFF for the signed forms, 0 <= x <= 0x3FFFFF for the unsigned
// ones. Halves round to even: BitMathRoundInt(2.5f) is 2, BitMathRoundInt(3.5f) is 4.
#pragma once

// ---- Magic-number conversions ------------------------------------------------------------
int BitMathRoundInt(float val);
int BitMathFloorInt(float val);
int BitMathCeilInt(float val);
float BitMathRoundF(float val);
float BitMathFloorF(float val);
float BitMathCeilF(float val);
// -0.5 <= x <= 0x3FFFFF.
unsigned BitMathRoundU(float val);
unsigned BitMathCeilU(float val);
// 0 <= x <= 0x3FFFFF.
unsigned BitMathFloorU(float val);

// ---- Run-time library conversions -------------------------------------------------------------
// Truncates x + 0.5 toward zero: a true rounding only for x >= -0.5 (-1.7 gives -1).
int BitMathRoundHalfUp(float val);
unsigned BitMathRoundHalfUpU(float val);
float BitMathCeil(float val);
float BitMathFloor(float val);
int BitMathCeilToInt(float val);
int BitMathFloorToInt(float val);
unsigned BitMathCeilToU(float val);
unsigned BitMathFloorToU(float val);
// floor(x + 0.5) as a float.
float BitMathRoundFloor(float val);

// ---- Bits --------------------------------------------------------------------------------------
// The count (at most 32) lowest bits set.
unsigned BitMathMask(unsigned count);
// The value of the lowest set bit of v (0 for 0).
inline unsigned BitMathLowBit(unsigned v) { return v & (0u - v); }
// The number of set bits of v.
inline unsigned BitMathBitCount(unsigned v) { return static_cast<unsigned>(__builtin_popcount(v)); }
