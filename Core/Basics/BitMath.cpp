/*
 * Converts floats to integers in two ways: by adding a constant large enough to push the fraction
 * out of the mantissa, and through the run-time library's rounding and casts. In the first way a
 * function asserts its range, takes the nearest integer from SignedRound or UnsignedRound, and
 * corrects it by one where a floor or ceiling is wanted. A range assertion that returns does not
 * stop the conversion, so callers must keep values in range themselves.
 */
#include "Core/Basics/BitMath.h"

#include <bit>
#include <cmath>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"

namespace {

// 1.75 x 2^23: for |x| <= 0x1FFFFF the sum keeps its exponent, and its low 22 mantissa
// bits hold 0x200000 plus x rounded to the nearest integer (ties to even).
constexpr float BIT_SIGNED_MAGIC = 14680064.0f;
// 1.5 x 2^23: for 0 <= x <= 0x3FFFFF the low 22 bits are x rounded.
constexpr float BIT_UNSIGNED_MAGIC = 12582912.0f;

bool SignedInRange(float val) {
    return ASSERT(val >= -0x001FFFFF) && ASSERT(val <= 0x001FFFFF);
}

// With val = -3 the sum is 14680061, whose low 22 bits are 0x1FFFFD; taking off 0x200000 gives -3
// again.
int SignedRound(float val) {
    float sum = val + BIT_SIGNED_MAGIC;
    return static_cast<int>(std::bit_cast<u32>(sum) & 0x3FFFFF) - 0x200000;
}

unsigned UnsignedRound(float val) {
    float sum = val + BIT_UNSIGNED_MAGIC;
    return std::bit_cast<u32>(sum) & 0x3FFFFF;
}

}  // namespace

int BitMathRoundInt(float val) {
    SignedInRange(val);
    return SignedRound(val);
}

// The nearest integer misses the floor by at most one, and only upwards: 2.75 rounds to 3, which
// is above val, so the result is 2.
int BitMathFloorInt(float val) {
    SignedInRange(val);
    int r = SignedRound(val);
    return static_cast<float>(r) > val ? r - 1 : r;
}

int BitMathCeilInt(float val) {
    SignedInRange(val);
    int r = SignedRound(val);
    return static_cast<float>(r) < val ? r + 1 : r;
}

float BitMathRoundF(float val) { return static_cast<float>(BitMathRoundInt(val)); }
float BitMathFloorF(float val) { return static_cast<float>(BitMathFloorInt(val)); }
float BitMathCeilF(float val) { return static_cast<float>(BitMathCeilInt(val)); }

// At -0.5 the tie goes to the even neighbour 0, so the lowest allowed input does not wrap.
unsigned BitMathRoundU(float val) {
    ASSERT(val >= -0.5f);
    ASSERT(val <= 0x003FFFFF);
    return UnsignedRound(val);
}

unsigned BitMathCeilU(float val) {
    ASSERT(val >= -0.5f);
    ASSERT(val <= 0x003FFFFF);
    unsigned r = UnsignedRound(val);
    return static_cast<float>(r) < val ? r + 1 : r;
}

unsigned BitMathFloorU(float val) {
    ASSERT(val >= 0);
    ASSERT(val <= 0x003FFFFF);
    unsigned r = UnsignedRound(val);
    return static_cast<float>(r) > val ? r - 1 : r;
}

int BitMathRoundHalfUp(float val) { return static_cast<int>(val + 0.5f); }

unsigned BitMathRoundHalfUpU(float val) {
    ASSERT(val >= -0.5f);
    return static_cast<unsigned>(val + 0.5f);
}

float BitMathCeil(float val) { return std::ceil(val); }
float BitMathFloor(float val) { return std::floor(val); }
int BitMathCeilToInt(float val) { return static_cast<int>(std::ceil(val)); }
int BitMathFloorToInt(float val) { return static_cast<int>(std::floor(val)); }

unsigned BitMathCeilToU(float val) {
    ASSERT(val > -1);
    return static_cast<unsigned>(std::ceil(val));
}

unsigned BitMathFloorToU(float val) {
    ASSERT(val >= 0);
    return static_cast<unsigned>(std::floor(val));
}

float BitMathRoundFloor(float val) { return std::floor(val + 0.5f); }

// Shifting a 32-bit value by 32 is undefined in C++, so that count has its own case; a count of 5
// gives 0x1F.
unsigned BitMathMask(unsigned count) {
    if (!ASSERT(count <= 8 * sizeof(unsigned)))
        return 0xFFFFFFFF;
    return count == 32 ? 0xFFFFFFFF : (1u << count) - 1;
}
