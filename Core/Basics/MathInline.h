// Scalar helpers every subsystem uses: minimum and maximum, swaps, rounding up to a
// power-of-two multiple, bit scans and the x87 precision switch. Header only.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"

// The smaller (larger) value; on equality, and when the comparison fails on a NaN, the
// second argument.
inline float MathMin(const float& a, const float& b) { return a < b ? a : b; }
inline float MathMax(const float& a, const float& b) { return a > b ? a : b; }

template <class T>
inline void Swap(T& a, T& b) {
    T t = a;
    a = b;
    b = t;
}

inline bool MathIsPow2(unsigned value) { return value && !(value & (value - 1)); }
inline bool BitMathIsPow2(unsigned value) { return value && !(value & (value - 1)); }

// value rounded up to a multiple of a power of two; 0 when the multiple is not one.
inline unsigned MathNextMultiplePow2(unsigned value, unsigned multiple) {
    if (!ASSERT(multiple) || !ASSERT(MathIsPow2(multiple)))
        return 0;
    return (value + multiple - 1) & ~(multiple - 1);
}

inline unsigned BitMathNextMultiplePow2(unsigned value, unsigned multiple) {
    if (!ASSERT(multiple) || !ASSERT(BitMathIsPow2(multiple)))
        return 0;
    return (value + multiple - 1) & ~(multiple - 1);
}

// Index of the highest (lowest) set bit. For 0 the high scan gives 0 and the low scan
// 31; a caller that can meet 0 must decide that case itself.
inline unsigned BitMathHighBitIndex(u32 value) {
    return 31u ^ static_cast<unsigned>(__builtin_clz(value | 1u));
}
inline unsigned BitMathLowBitIndex(u32 value) {
    return static_cast<unsigned>(__builtin_ctz(value | 0x80000000u));
}

// The x87 precision-control field (mask 0x300: 0x000 single, 0x200 double, 0x300
// extended). Sets the field to precision and returns the field it had before. Only x87
// arithmetic (long double) is affected; float and double arithmetic use SSE.
constexpr unsigned MATH_FPU_PRECISION_MASK = 0x300;

inline unsigned MathFpuSetPrecision(unsigned precision) {
    u16 control;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    unsigned previous = control & MATH_FPU_PRECISION_MASK;
    if (previous == precision)
        return precision;
    control = static_cast<u16>((control & ~MATH_FPU_PRECISION_MASK) | (precision & MATH_FPU_PRECISION_MASK));
    __asm__ volatile("fldcw %0" : : "m"(control));
    return previous;
}
