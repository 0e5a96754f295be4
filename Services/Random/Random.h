// CRandom: a small seedable generator of the multiplicative (Park-Miller) family, with
// the multiplier 48271 and the modulus 2^31 - 1, computed in wrapping 32-bit unsigned
// arithmetic. The same seed always gives the same sequence on every build. A generator
// is not synchronised: each owner uses its own from one thread at a time.
//
// Beside it: one global generator (seeded with 0 at start-up) and free functions over
// it, meant for one thread.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"

class CRandom {
public:
    // A seed of 0 stands for this one.
    static constexpr u32 ZERO_SEED = 0x075BD924;

    constexpr CRandom() = default;

    // Stores seed (0 becomes ZERO_SEED) as the seed and the state; returns it.
    u32 Seed(u32 seed);
    // Back to the state right after the last Seed.
    void Reset() { m_state = m_seed; }
    void Step();

    // The new state, in [1, 2^31 - 1].
    u32 NextInt();
    // a + state mod (b - a + 1): an integer in [a, b]; b - a + 1 must not wrap to 0.
    u32 NextRange(u32 a, u32 b);
    // state * 2^-31 as a float, in [0, 1]; values near the top round to 1.0.
    float NextFloat();
    // state * (1 - 2^-21) * 2^-31 as a float: always below 1.0.
    float NextFloatBelowOne();
    // A point uniformly distributed in the triangle; asserts that the winding gives
    // det(p1 - p0, p2 - p0) <= 0 (a degenerate triangle is accepted).
    void NextInTriangle(Coord2f* out, const Coord2f& p0, const Coord2f& p1, const Coord2f& p2);
    // A point uniformly distributed in the unit disc.
    void NextInDisc(Coord2f* out);

    u32 GetSeed() const { return m_seed; }
    u32 GetState() const { return m_state; }

private:
    u32 m_seed = ZERO_SEED;
    u32 m_state = ZERO_SEED;
};

// Start-up: seeds the global generator with 0.
void RandomStartup();

CRandom& RandomGetGlobal();
u32 RandomSeed(u32 seed);
u32 RandomInt();
// a + NextInt mod (b - a): an integer in [a, b), half-open unlike CRandom::NextRange;
// b must differ from a.
u32 RandomRange(u32 a, u32 b);
float RandomFloatBelowOne();
float RandomFloat();
// a + NextFloatBelowOne * (b - a).
float RandomFloatRange(float a, float b);
void RandomInTriangle(Coord2f* out, const Coord2f& p0, const Coord2f& p1, const Coord2f& p2);
void RandomInDisc(Coord2f* out);

// ---- The C runtime's generator ---------------------------------------------------------
// The classic C runtime step, state * 214013 + 2531011 (mod 2^32), giving 15-bit results
// ((state >> 16) & 0x7FFF, so RAND_MAX is 32767 on every build), one state per thread
// starting at 1. Scripts seed it through core.randSeed; the noise module's Gaussian
// values and anything else that must replay the scripts' random sequence draw from it.
constexpr int RANDOM_CRT_MAX = 0x7FFF;
void RandomCrtSeed(u32 seed);
int RandomCrt();
