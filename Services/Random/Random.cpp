/*
 * Advances a 31-bit multiplicative state and shapes it into integers, floats and points. Each
 * CRandom draw calls Step first and then reads m_state, so the number and order of draws decide
 * every later value. The Random* functions over s_global share one sequence, while the RandomCrt
 * pair keeps a separate state and leaves that sequence alone.
 */
#include "Services/Random/Random.h"

#include "Core/Basics/Assert.h"

namespace {

constexpr double TWO_POW_M31 = 1.0 / 2147483648.0;
constexpr double TWO_POW_M30 = 1.0 / 1073741824.0;
constexpr double BELOW_ONE_SCALE = 1.0 - 1.0 / 2097152.0;  // 1 - 2^-21

// Constant-initialised, so it exists before any start-up step runs.
constinit CRandom s_global;

}  // namespace

u32 CRandom::Seed(u32 seed) {
    // Replacing 0 here, before both fields are stored, makes GetSeed and Reset agree on the seed
    // really in use.
    if (!seed)
        seed = ZERO_SEED;
    m_seed = seed;
    m_state = seed;
    return seed;
}

void CRandom::Step() {
    // 44488 is 2147483647 / 48271 rounded down, so the subtraction takes off about as many moduli
    // as the product holds. State 44488 gives 2147480248 - 2147483647 = -3399, which wraps to
    // 0xFFFFF2B9 and ends as 0x7FFFF2B9.
    u32 t = m_state * 48271u - (m_state / 44488u) * 2147483647u;
    // Adding 2^31 (not the modulus) clears bit 31; stored sequences depend on it.
    if (t > 0x7FFFFFFFu)
        t += 0x80000000u;
    if (!t)
        t = ZERO_SEED;
    m_state = t;
}

u32 CRandom::NextInt() {
    Step();
    return m_state;
}

u32 CRandom::NextRange(u32 a, u32 b) {
    Step();
    // Both ends count: 10 to 13 gives span 4 and remainders 0 to 3. The full range 0 to 0xFFFFFFFF
    // wraps span to 0, which cannot divide.
    u32 span = b - a + 1;
    if (!ASSERT(span))
        return a;
    return a + m_state % span;
}

// Each product below is exact in double, so each result is rounded to float once.
float CRandom::NextFloat() {
    Step();
    return static_cast<float>(m_state * TWO_POW_M31);
}

float CRandom::NextFloatBelowOne() {
    Step();
    return static_cast<float>(m_state * BELOW_ONE_SCALE * TWO_POW_M31);
}

void CRandom::NextInTriangle(Coord2f* out, const Coord2f& p0, const Coord2f& p1, const Coord2f& p2) {
    float u = NextFloat();
    float v = NextFloat();
    Coord2f e1 = {p1.x - p0.x, p1.y - p0.y};
    Coord2f e2 = {p2.x - p0.x, p2.y - p0.y};
    float det = e1.x * e2.y - e2.x * e1.y;
    ASSERT(det <= 0);
    Coord2f q = {p0.x + u * e1.x + v * e2.x, p0.y + u * e1.y + v * e2.y};
    // Beyond the edge p1-p2 the point is mirrored back into the triangle.
    if ((q.y - p1.y) * (p2.x - p1.x) - (p2.y - p1.y) * (q.x - p1.x) > 0) {
        // u + v > 1 puts q beyond the edge; 1 - u and 1 - v then sum to less than 1, which keeps
        // the spread even.
        float u1 = 1.0f - u;
        float v1 = 1.0f - v;
        q = {p0.x + u1 * e1.x + v1 * e2.x, p0.y + u1 * e1.y + v1 * e2.y};
    }
    *out = q;
}

void CRandom::NextInDisc(Coord2f* out) {
    float x, y;
    // Points of the square outside the disc are rejected, so a call uses two steps per try and no
    // fixed total.
    do {
        Step();
        x = static_cast<float>(m_state * TWO_POW_M30 - 1.0);
        Step();
        y = static_cast<float>(m_state * TWO_POW_M30 - 1.0);
    } while (x * x + y * y > 1.0f);
    *out = {x, y};
}

void RandomStartup() { s_global.Seed(0); }

CRandom& RandomGetGlobal() { return s_global; }
u32 RandomSeed(u32 seed) { return s_global.Seed(seed); }
u32 RandomInt() { return s_global.NextInt(); }
u32 RandomRange(u32 a, u32 b) {
    u32 value = s_global.NextInt();
    if (!ASSERT(b != a))
        return a;
    return a + value % (b - a);
}
float RandomFloatBelowOne() { return s_global.NextFloatBelowOne(); }
float RandomFloat() { return s_global.NextFloat(); }
float RandomFloatRange(float a, float b) { return a + s_global.NextFloatBelowOne() * (b - a); }
void RandomInTriangle(Coord2f* out, const Coord2f& p0, const Coord2f& p1, const Coord2f& p2) {
    s_global.NextInTriangle(out, p0, p1, p2);
}
void RandomInDisc(Coord2f* out) { s_global.NextInDisc(out); }

namespace {
thread_local u32 t_crtState = 1;
}  // namespace

void RandomCrtSeed(u32 seed) { t_crtState = seed; }

int RandomCrt() {
    // From state 1 this gives 2745024, and 2745024 >> 16 is 41, the first result.
    t_crtState = t_crtState * 214013u + 2531011u;
    return static_cast<int>((t_crtState >> 16) & RANDOM_CRT_MAX);
}
