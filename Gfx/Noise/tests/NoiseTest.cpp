/*
 * Checks the noise functions against independent computations and against properties they must
 * keep. Perlin noise is compared with a double-precision reference built from the permutation
 * table and helpers below, and Gaussian values with a local copy of the C runtime step. The other
 * tests check periods, zeros at integer points, band sums, tile size and curls with known answers.
 * The wavelet, Perlin and curl tests read process-wide tables, so the shared fixture builds those
 * before the first test runs.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Gfx/Noise/Noise.h"
#include "Services/Random/Random.h"

namespace {

// ---- Perlin's improved noise, transcribed in double precision as published ----
const int PERMUTATION[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180,
};
// The mask lets callers pass sums such as P(A + 1) + Z, which can exceed 255, without a doubled
// table.
int P(int i) { return PERMUTATION[i & 255]; }
// Rises from 0 to 1 with zero slope and curvature at both ends, so neighbouring cells join
// smoothly; t = 0.5 gives 0.125 * 4 = 0.5.
double FadeD(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
double LerpD(double t, double a, double b) { return a + t * (b - a); }
// The low four bits of hash choose a signed sum of two coordinates. For hash 12, u is y and v is
// x, and with both sign bits clear the result is y + x.
double GradD(int hash, double x, double y, double z) {
    int h = hash & 15;
    double u = h < 8 ? x : y, v = h < 4 ? y : h == 12 || h == 14 ? x : z;
    return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}
double PerlinD(double x, double y, double z) {
    // Floor rather than truncation keeps negative input right: -1.25 falls in cell -2, masked to
    // 254, and leaves the fraction 0.75.
    int X = int(std::floor(x)) & 255, Y = int(std::floor(y)) & 255, Z = int(std::floor(z)) & 255;
    x -= std::floor(x);
    y -= std::floor(y);
    z -= std::floor(z);
    double u = FadeD(x), v = FadeD(y), w = FadeD(z);
    int A = P(X) + Y, AA = P(A) + Z, AB = P(A + 1) + Z, B = P(X + 1) + Y, BA = P(B) + Z, BB = P(B + 1) + Z;
    return LerpD(w,
                 LerpD(v, LerpD(u, GradD(P(AA), x, y, z), GradD(P(BA), x - 1, y, z)),
                       LerpD(u, GradD(P(AB), x, y - 1, z), GradD(P(BB), x - 1, y - 1, z))),
                 LerpD(v, LerpD(u, GradD(P(AA + 1), x, y, z - 1), GradD(P(BA + 1), x - 1, y, z - 1)),
                       LerpD(u, GradD(P(AB + 1), x, y - 1, z - 1), GradD(P(BB + 1), x - 1, y - 1, z - 1))));
}

class Noise : public testing::Test {
protected:
    // GoogleTest calls this once for the whole suite, so all tests share the same tables.
    static void SetUpTestSuite() {
        NoiseCurlStartup();
        NoiseStartup();
    }
};

TEST_F(Noise, TableIsUnitGradientsAndAPermutation) {
    NoiseTable table, same, other;
    NoiseTableInit(&table, NOISE_DEFAULT_SEED);
    NoiseTableInit(&same, NOISE_DEFAULT_SEED);
    NoiseTableInit(&other, 131313);
    bool seen[NOISE_TABLE_SIZE] = {};
    for (unsigned i = 0; i < NOISE_TABLE_SIZE; ++i) {
        const Coord3f& g = table.gradient[i];
        EXPECT_NEAR(g.x * g.x + g.y * g.y + g.z * g.z, 1.0f, 1e-5f);
        // Fatal on purpose: the value indexes seen on the next line, and one out of range would
        // write past the array.
        ASSERT_LT(table.permutation[i], NOISE_TABLE_SIZE);
        seen[table.permutation[i]] = true;
    }
    // 128 entries, all below 128, can cover every slot only if none repeats, which proves a
    // permutation.
    for (bool s : seen)
        EXPECT_TRUE(s);
    const Coord3f p = {0.3f, 1.7f, -2.2f};
    EXPECT_EQ(NoiseGradient3(table, p), NoiseGradient3(same, p));
    EXPECT_NE(NoiseGradient3(table, p), NoiseGradient3(other, p));
}

TEST_F(Noise, ZeroAtIntegerPoints) {
    NoiseTable table;
    NoiseTableInit(&table, 777);
    // 200 and -129 lie outside the 128 period of the gradient table, so its wrapping is exercised
    // in both directions.
    for (float x : {-3.0f, 0.0f, 1.0f, 200.0f}) {
        for (float y : {-129.0f, 0.0f, 5.0f}) {
            const Coord3f p = {x, y, 7.0f};
            EXPECT_EQ(NoiseGradient3(table, p), 0.0f);
            EXPECT_EQ(NoisePerlin(p), 0.0f);
        }
    }
}

TEST_F(Noise, PerlinMatchesThePublishedAlgorithm) {
    const Coord3f points[] = {{0.5f, 0.5f, 0.5f}, {3.14f, 42.0f, 7.7f}, {-1.25f, 0.1f, 100.9f},
                              {255.5f, -0.75f, 12.3f}, {1000.3f, 17.2f, -33.8f}};
    for (const Coord3f& p : points)
        EXPECT_NEAR(NoisePerlin(p), PerlinD(p.x, p.y, p.z), 2e-5) << p.x << ", " << p.y << ", " << p.z;
}

TEST_F(Noise, HugeAndNonFiniteCoordinatesWrapTheirPeriod) {
    // 2^19 is a multiple of every period (128, 256, 64), and floats there still hold halves.
    const float shift = 524288.0f;
    NoiseTable table;
    NoiseTableInit(&table, NOISE_DEFAULT_SEED);
    // Floats near 2^19 are 1/16 apart, so these quarters survive the shift exactly and the table
    // noises can be compared for equality.
    const Coord3f p = {3.5f, -2.25f, 0.75f}, q = {p.x + shift, p.y - shift, p.z + shift};
    EXPECT_EQ(NoiseGradient3(table, q), NoiseGradient3(table, p));
    EXPECT_EQ(NoisePerlin(q), NoisePerlin(p));
    EXPECT_NEAR(NoiseWavelet(q), NoiseWavelet(p), 1e-5f);
    const Coord3f n = {0.0f, 0.6f, 0.8f};
    EXPECT_NEAR(NoiseWaveletProjected(q, n), NoiseWaveletProjected(p, n), 1e-4f);
    // Non-finite coordinates count as 0.
    const Coord3f origin = {0, 0, 0};
    for (float bad : {NAN, INFINITY, -1e30f}) {
        const Coord3f b = {bad, bad, bad};
        EXPECT_EQ(NoisePerlin(b), NoisePerlin(origin));
        EXPECT_EQ(NoiseGradient3(table, b), NoiseGradient3(table, origin));
        // -1e30 is finite, so the rule that counts bad coordinates as 0 does not cover it; its
        // wavelet value need only be finite.
        if (!std::isfinite(bad)) {
            EXPECT_EQ(NoiseWavelet(b), NoiseWavelet(origin));
        }
        EXPECT_TRUE(std::isfinite(NoiseWavelet(b)));
        const Coord3f wild = {bad, 1e30f, -bad};
        (void)NoiseWaveletProjected(origin, wild);  // a normal of any length stays bounded
    }
}

TEST_F(Noise, WaveletRepeatsAndBandsAdd) {
    const Coord3f p = {1.3f, 2.6f, -0.4f};
    const float w = NoiseWavelet(p);
    EXPECT_NE(w, 0.0f);
    for (int axis = 0; axis < 3; ++axis) {
        Coord3f q = p;
        (&q.x)[axis] += 64.0f;
        EXPECT_NEAR(NoiseWavelet(q), w, 1e-5f);
    }
    const float weights[] = {1.0f, 0.5f};
    // Bands 0 and 1 are not below 0, so neither contributes and the result is exactly 0.
    EXPECT_EQ(NoiseWaveletMultiband(p, nullptr, 0, 2, weights), 0.0f);
    const Coord3f b3 = {p.x * 0.25f, p.y * 0.25f, p.z * 0.25f}, b2 = {p.x * 0.5f, p.y * 0.5f, p.z * 0.5f};
    // Band b samples p * 2^(b + 1), hence 0.25 for -3 and 0.5 for -2. The 1.25 is the sum of
    // squared weights, 1 + 0.25.
    const double expected = (NoiseWavelet(b3) + 0.5 * NoiseWavelet(b2)) / std::sqrt(1.25 * 0.21);
    EXPECT_NEAR(NoiseWaveletMultiband(p, nullptr, -3, 2, weights), expected, 1e-5);
    const Coord3f n = {0.0f, 0.0f, 1.0f};
    // With a normal, 0.296 replaces 0.21; the single weight of 1 leaves the sum of squares at 1.
    const double projected = NoiseWaveletProjected(b3, n) / std::sqrt(0.296);
    EXPECT_NEAR(NoiseWaveletMultiband(p, &n, -3, 1, weights), projected, 1e-5);
}

TEST_F(Noise, SmallOddTileIsMadeEven) {
    unsigned size = 0;
    float* tile = NoiseWaveletTileCreate(5, &size);
    // Must stop the test on a mismatch, since the loop below reads 6^3 values.
    ASSERT_EQ(size, 6u);
    for (unsigned i = 0; i < 6 * 6 * 6; ++i)
        EXPECT_TRUE(std::isfinite(tile[i]));
    MemFree(tile);
}

TEST_F(Noise, GaussianPairsComeFromOneSeededDraw) {
    RandomCrtSeed(99);
    // A spare value held from an earlier call would otherwise be returned first and ignore the
    // seed.
    NoiseGaussianReset();
    // Declarators are evaluated left to right, so first takes the fresh draw and second the held
    // value.
    const float first = NoiseGaussian(), second = NoiseGaussian();
    // The same draw from an independent copy of the C runtime step.
    unsigned state = 99;
    auto next = [&state] {
        state = state * 214013u + 2531011u;
        // Maps 15 bits onto -1..1. From state 99 the first step gives 23718298, whose bits yield
        // 361 and so about -0.978.
        return ((state >> 16) & 0x7FFF) / 32767.0 * 2.0 - 1.0;
    };
    double x1, x2, l;
    do {
        x1 = next();
        x2 = next();
        // Only points strictly inside the unit circle pass: l = 0 would break the logarithm and
        // division below, and l > 1 would put a negative number under the root.
        l = x1 * x1 + x2 * x2;
    } while (!(l > 0 && l < 1));
    const double scale = std::sqrt(-2.0 * std::log(l) / l);
    EXPECT_NEAR(first, x1 * scale, 1e-5);
    EXPECT_NEAR(second, x2 * scale, 1e-5);
    // A reset drops the spare: the next value starts a new draw.
    RandomCrtSeed(99);
    (void)NoiseGaussian();
    NoiseGaussianReset();
    EXPECT_NE(NoiseGaussian(), second);
}

TEST_F(Noise, CurlOfKnownPotentials) {
    // Each linear potential isolates one positive term of the curl: a z component equal to p.y has
    // dPz/dy = 1 and so points along x.
    struct Case {
        NoisePotential potential;
        Coord3f expected;
    } cases[] = {
        {[](const Coord3f& p) { return Coord3f{0, 0, p.y}; }, {1, 0, 0}},
        {[](const Coord3f& p) { return Coord3f{p.z, 0, 0}; }, {0, 1, 0}},
        {[](const Coord3f& p) { return Coord3f{0, p.x, 0}; }, {0, 0, 1}},
        {NoisePotentialRipple, {0, 0, 0}},
    };
    const Coord3f p = {0.5f, 0.25f, 0.75f};
    for (const Case& c : cases) {
        const Coord3f curl = NoiseCurl(p, c.potential);
        // The tolerance is loose because single-precision rounding, about 6e-8 here, is divided by
        // a difference span of only 0.0002.
        EXPECT_NEAR(curl.x, c.expected.x, 1e-2f);
        EXPECT_NEAR(curl.y, c.expected.y, 1e-2f);
        EXPECT_NEAR(curl.z, c.expected.z, 1e-2f);
    }
    const Coord3f curl = NoiseCurl(p, NoisePotentialNoise);
    // Magnitudes are summed so that components of opposite sign cannot cancel to 0.
    EXPECT_GT(std::fabs(curl.x) + std::fabs(curl.y) + std::fabs(curl.z), 0.0f);
}

}  // namespace
