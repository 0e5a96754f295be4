/*
 * Computes gradient noise from permutation tables, band-limited wavelet noise from a periodic
 * tile, Gaussian random values and the curl of a vector potential. The lookups reduce each
 * coordinate with Split to a cell and a fraction, so the noise repeats instead of running out of
 * its tables. They depend on shared tables: NoiseStartup fills the Perlin table and builds the
 * wavelet tile, and NoiseCurlStartup fills the tables behind NoisePotentialNoise. The tile starts
 * as values from NoiseGaussian, from which the coarse half of the detail is filtered out.
 * NoiseGaussian changes shared state on each call, with no lock.
 */
#include "Gfx/Noise/Noise.h"

#include <xmmintrin.h>

#include <cmath>

#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Standalone/Startup.h"
#include "Services/Random/Random.h"

namespace {

constexpr unsigned PERLIN_PERIOD = 256;
constexpr float CURL_EPSILON = 0.0001f;
// Twice CURL_EPSILON, the distance between the two samples of a central difference, so the two
// constants must change together.
constexpr float CURL_SCALE = 0.0002f;
constexpr float NOISE_TWO_PI = 6.2831855f;
// Variance of one band, projected and not, for the multiband scaling.
constexpr double WAVELET_VARIANCE_PROJECTED = 0.296;
constexpr double WAVELET_VARIANCE = 0.21;

// Perlin's reference permutation of 0..255.
constexpr u8 PERLIN_PERMUTATION[PERLIN_PERIOD] = {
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

// The wavelet analysis filter: 32 taps centred between entries 15 and 16.
constexpr int WAVELET_ANALYSIS_RADIUS = 16;
// The taps sum to 1 within rounding, so a constant signal keeps its level when halved.
constexpr float WAVELET_ANALYSIS[2 * WAVELET_ANALYSIS_RADIUS] = {
    0.000334f,  -0.001528f, 0.000410f,  0.003545f,  -0.000938f, -0.008233f, 0.002172f,  0.019120f,
    -0.005040f, -0.044412f, 0.011655f,  0.103311f,  -0.025936f, -0.243780f, 0.033979f,  0.655340f,
    0.655340f,  0.033979f,  -0.243780f, -0.025936f, 0.103311f,  0.011655f,  -0.044412f, -0.005040f,
    0.019120f,  0.002172f,  -0.008233f, -0.000938f, 0.003546f,  0.000410f,  -0.001528f, 0.000334f,
};
// The synthesis filter, indexed from -2.
constexpr float WAVELET_SYNTHESIS[4] = {0.25f, 0.75f, 0.75f, 0.25f};

// The permutation stored twice, so that NoisePerlin needs no masking: its largest index, 255 + 255
// + 1 = 511, is the last entry.
u32 s_perlin[2 * PERLIN_PERIOD];
NoiseTable s_curlTables[3];
// s_tileSize cubed values with x running fastest. Null until NoiseStartup has built the tile,
// which TileRelease frees at exit.
float* s_tile;
unsigned s_tileSize;

// The polar method makes two values from one accepted pair; this keeps what the second needs. x2
// and l mean something only while spare is set.
struct GaussianState {
    bool spare;
    float x2, l;
};
GaussianState s_gaussian;

// The % operator keeps the sign of x, so -1 % 256 is -1 and has to be moved up to 255.
int Mod(int x, int n) {
    int m = x % n;
    return m < 0 ? m + n : m;
}

// Mod for x within one period of [0, n), without a division (the filters' hot loops).
int Wrap(int x, int n) { return x < 0 ? x + n : x >= n ? x - n : x; }

// Splits x into its cell (modulo period, in [0, period)) and the fraction above the
// cell. The remainder of a whole float is exact, so huge coordinates keep their cell
// modulo the period instead of overflowing an integer; a non-finite x counts as 0.
float Split(float x, int period, int* cell) {
    if (!std::isfinite(x))
        x = 0.0f;
    // With a period of 256, x = -0.25 has whole = -1, hence cell 255 and fraction 0.75.
    const float whole = std::floor(x);
    *cell = Mod(static_cast<int>(std::fmod(whole, static_cast<float>(period))), period);
    return x - whole;
}

// The slope and curvature of this curve are 0 at t = 0 and t = 1, so neighbouring cells join
// without a crease.
float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

float Lerp(float t, float a, float b) { return a + t * (b - a); }

// Trilinear blend of the eight corner values c[dz][dy][dx].
float Blend(const float c[2][2][2], float u, float v, float w) {
    const float z0 = Lerp(v, Lerp(u, c[0][0][0], c[0][0][1]), Lerp(u, c[0][1][0], c[0][1][1]));
    const float z1 = Lerp(v, Lerp(u, c[1][0][0], c[1][0][1]), Lerp(u, c[1][1][0], c[1][1][1]));
    return Lerp(w, z0, z1);
}

// The dot product of (x, y, z) with one of twelve cube-edge directions, four of which occur twice
// among the sixteen hashes. Hash 0 gives x + y, hash 3 gives -x - y, and hash 12 gives x + y
// again.
float PerlinGrad(u32 hash, float x, float y, float z) {
    const u32 h = hash & 15;
    const float u = h < 8 ? x : y;
    const float v = h < 4 ? y : (h == 12 || h == 14) ? x : z;
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

// A linear congruential step whose modulus is the wrap of a u32. The state belongs to the caller,
// so filling a table does not disturb RandomCrt.
u32 TableStep(u32* state) { return *state = *state * 1103515245u + 12345u; }

// Maps the low 15 bits onto -1 ... 1: 0 gives -1 and 32767 gives 1.
float TableComponent(u32* state) {
    return static_cast<float>(TableStep(state) & 0x7FFF) / 32767.0f * 2.0f - 1.0f;
}

// ---- Wavelet tile ------------------------------------------------------------------------

// out[r] = sum over taps t of weight[t] * in[t][r] for `rows` rows side by side, each
// value summing its taps in order from 0.0f: the same operations, value by value, as a
// row at a time, four rows to a vector.
void FilterRows(float* __restrict out, const float* const* in, const float* weight, int taps, int rows) {
    int r = 0;
    // Eight values a turn, and the loop after it takes the up to seven left over. The unaligned
    // loads and stores allow any start address.
    for (; r + 8 <= rows; r += 8) {
        __m128 sum0 = _mm_setzero_ps(), sum1 = _mm_setzero_ps();
        for (int t = 0; t < taps; ++t) {
            const __m128 w = _mm_set1_ps(weight[t]);
            sum0 = _mm_add_ps(sum0, _mm_mul_ps(w, _mm_loadu_ps(in[t] + r)));
            sum1 = _mm_add_ps(sum1, _mm_mul_ps(w, _mm_loadu_ps(in[t] + r + 4)));
        }
        _mm_storeu_ps(out + r, sum0);
        _mm_storeu_ps(out + r + 4, sum1);
    }
    for (; r < rows; ++r) {
        float sum = 0.0f;
        for (int t = 0; t < taps; ++t)
            sum += weight[t] * in[t][r];
        out[r] = sum;
    }
}

// Rows of n values along an axis, each halved by the analysis filter (periodic). The
// rows sit side by side: row r's k-th value is at from[k * stride + r].
void Downsample(const float* from, float* to, int n, int stride, int rows) {
    // from and to must be separate buffers: each output reads 32 inputs, which the outputs before
    // it would have overwritten.
    const float* in[2 * WAVELET_ANALYSIS_RADIUS];
    for (int i = 0; i < n / 2; ++i) {
        // Exactly the filter's 32 taps.
        for (int t = 0; t < 2 * WAVELET_ANALYSIS_RADIUS; ++t) {
            // The taps run from 2i - 16 to 2i + 15, so k lies between -16 and n + 13. Wrap
            // corrects by one period only, which is enough from n = 16 up; a smaller n needs the
            // full Mod.
            const int k = 2 * i - WAVELET_ANALYSIS_RADIUS + t;
            in[t] = from + size_t(n >= WAVELET_ANALYSIS_RADIUS ? Wrap(k, n) : Mod(k, n)) * stride;
        }
        FilterRows(to + size_t(i) * stride, in, WAVELET_ANALYSIS, 2 * WAVELET_ANALYSIS_RADIUS, rows);
    }
}

// Rows of n / 2 values doubled to n by the synthesis filter (periodic), laid out as for
// Downsample.
void Upsample(const float* from, float* to, int n, int stride, int rows) {
    for (int i = 0; i < n; ++i) {
        // The weights are 0.75 and 0.25 for an even i and the reverse for an odd one: i = 5 takes
        // 0.25 of value 2 and 0.75 of value 3. They sum to 1, and the value after the last is the
        // first.
        const int k = i / 2, odd = i & 1;
        const float* in[2] = {from + size_t(Wrap(k, n / 2)) * stride, from + size_t(Wrap(k + 1, n / 2)) * stride};
        const float weight[2] = {WAVELET_SYNTHESIS[2 + odd], WAVELET_SYNTHESIS[odd]};
        FilterRows(to + size_t(i) * stride, in, weight, 2, rows);
    }
}

// The n x n plane with its two axes swapped.
void Transpose(const float* from, float* to, int n) {
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            to[size_t(x) * n + y] = from[size_t(y) * n + x];
}

// The quadratic B-spline at t in [0, 3].
float QuadraticBSpline(float t) {
    // Three parabolas that meet smoothly at 1 and 2, with the peak of 0.75 at t = 1.5.
    if (t <= 0.0f || t >= 3.0f)
        return 0.0f;
    if (t < 1.0f)
        return t * t / 2.0f;
    if (t < 2.0f) {
        const float t1 = t - 1.0f, t2 = 2.0f - t;
        return 1.0f - (t1 * t1 + t2 * t2) / 2.0f;
    }
    const float t3 = 3.0f - t;
    return t3 * t3 / 2.0f;
}

// Takes cells on either side of the tile and wraps them, so callers may step past its edges. The
// tile must exist; both callers check that first.
float TileAt(int x, int y, int z) {
    const int n = static_cast<int>(s_tileSize);
    return s_tile[(Mod(z, n) * n + Mod(y, n)) * n + Mod(x, n)];
}

// Clearing the pointer makes later wavelet lookups return 0 instead of reading freed memory.
void TileRelease() {
    MemFree(s_tile);
    s_tile = nullptr;
    s_tileSize = 0;
}

// Indexing from x relies on y and z following it directly in Coord3f, as do the per-axis loops
// below.
Coord3f Offset(const Coord3f& p, int axis, float d) {
    Coord3f q = p;
    (&q.x)[axis] += d;
    return q;
}

}  // namespace

// ---- Gradient noise ------------------------------------------------------------------------

void NoiseTableInit(NoiseTable* table, u32 seed) {
    // One sequence feeds the gradients and then the shuffle, so any change in the number or order
    // of draws gives a different table for the same seed.
    u32 state = seed;
    for (unsigned i = 0; i < NOISE_TABLE_SIZE; ++i) {
        Coord3f g;
        float l;
        // Points outside the unit ball are drawn again, since normalising them would crowd
        // directions towards the corners of the cube. The zero vector has no direction and would
        // divide by 0.
        do {
            g.x = TableComponent(&state);
            g.y = TableComponent(&state);
            g.z = TableComponent(&state);
            l = g.x * g.x + g.y * g.y + g.z * g.z;
        } while (!(l > 0.0f && l <= 1.0f));
        const float length = std::sqrt(l);
        table->gradient[i] = {g.x / length, g.y / length, g.z / length};
        table->permutation[i] = i;
    }
    for (unsigned i = 0; i < NOISE_TABLE_SIZE; ++i) {
        // The mask picks a valid index only while NOISE_TABLE_SIZE is a power of two. Entries are
        // only swapped, so each index stays in the table exactly once.
        const u32 j = TableStep(&state) & (NOISE_TABLE_SIZE - 1);
        const u32 swap = table->permutation[i];
        table->permutation[i] = table->permutation[j];
        table->permutation[j] = swap;
    }
}

// Blends the dot products of each corner's gradient with the offset from that corner to p. At
// whole coordinates the offset is zero, so the noise is 0 there.
float NoiseGradient3(const NoiseTable& table, const Coord3f& p) {
    const int period = NOISE_TABLE_SIZE;
    int cell[3];
    const float f[3] = {Split(p.x, period, &cell[0]), Split(p.y, period, &cell[1]), Split(p.z, period, &cell[2])};
    const u32* perm = table.permutation;
    const u32 mask = NOISE_TABLE_SIZE - 1;
    float corner[2][2][2];
    for (int dz = 0; dz < 2; ++dz) {
        for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
                // Masking after each addition sends the corner beyond the last cell back to cell
                // 0, which makes the noise periodic without a seam.
                const u32 h = perm[(perm[(perm[(cell[0] + dx) & mask] + cell[1] + dy) & mask] + cell[2] + dz) & mask];
                const Coord3f& g = table.gradient[h];
                corner[dz][dy][dx] = g.x * (f[0] - dx) + g.y * (f[1] - dy) + g.z * (f[2] - dz);
            }
        }
    }
    return Blend(corner, Fade(f[0]), Fade(f[1]), Fade(f[2]));
}

// The same scheme as NoiseGradient3, but with the fixed permutation and the directions of
// PerlinGrad instead of a seeded table.
float NoisePerlin(const Coord3f& p) {
    int cell[3];
    const float x = Split(p.x, PERLIN_PERIOD, &cell[0]);
    const float y = Split(p.y, PERLIN_PERIOD, &cell[1]);
    const float z = Split(p.z, PERLIN_PERIOD, &cell[2]);
    const u32* perm = s_perlin;
    // a and b hash the two x corners, and the second letter tells the y corner. Adding 1 to aa,
    // ab, ba or bb below steps to the far z corner.
    const u32 a = perm[cell[0]] + cell[1], aa = perm[a] + cell[2], ab = perm[a + 1] + cell[2];
    const u32 b = perm[cell[0] + 1] + cell[1], ba = perm[b] + cell[2], bb = perm[b + 1] + cell[2];
    const float corner[2][2][2] = {
        {{PerlinGrad(perm[aa], x, y, z), PerlinGrad(perm[ba], x - 1, y, z)},
         {PerlinGrad(perm[ab], x, y - 1, z), PerlinGrad(perm[bb], x - 1, y - 1, z)}},
        {{PerlinGrad(perm[aa + 1], x, y, z - 1), PerlinGrad(perm[ba + 1], x - 1, y, z - 1)},
         {PerlinGrad(perm[ab + 1], x, y - 1, z - 1), PerlinGrad(perm[bb + 1], x - 1, y - 1, z - 1)}},
    };
    return Blend(corner, Fade(x), Fade(y), Fade(z));
}

// ---- Wavelet noise -------------------------------------------------------------------------

float* NoiseWaveletTileCreate(unsigned size, unsigned* sizeOut) {
    // An odd size is rounded up, 5 to 6, because the filters halve n and double it again. The
    // caller owns the returned tile and frees it with MemFree.
    const int n = static_cast<int>(size + (size & 1));
    const size_t count = size_t(n) * n * n;
    float* noise = static_cast<float*>(MemAlloc(count * sizeof(float), false, __FILE__, __LINE__));
    float* temp1 = static_cast<float*>(MemAlloc(count * sizeof(float), false, __FILE__, __LINE__));
    float* temp2 = static_cast<float*>(MemAlloc(count * sizeof(float), false, __FILE__, __LINE__));
    // Takes its numbers from the shared generator. The count is even, so NoiseGaussian ends with a
    // spare value only if it began with one.
    for (size_t i = 0; i < count; ++i)
        noise[i] = NoiseGaussian();
    // Down- and upsample along x rows, then y rows, then z rows, the rows of a plane
    // together; the x rows through the plane transposed.
    float* plane = static_cast<float*>(MemAlloc(size_t(n) * n * 2 * sizeof(float), false, __FILE__, __LINE__));
    // The second half of the same allocation, so freeing plane frees both.
    float* half = plane + size_t(n) * n;
    for (int z = 0; z < n; ++z) {
        const size_t i = size_t(z) * n * n;
        // Once transposed, neighbours along x lie n values apart and the n rows side by side, the
        // layout FilterRows works through in vectors.
        Transpose(&noise[i], plane, n);
        Downsample(plane, half, n, n, n);
        Upsample(half, &temp1[i], n, n, n);
        Transpose(&temp1[i], &temp2[i], n);
    }
    MemFree(plane);
    // temp1 takes the halved values and temp2 the doubled ones, so temp2 carries the result from
    // one axis to the next. The order matters: downsampling in place would destroy its own input.
    for (int z = 0; z < n; ++z) {
        const size_t i = size_t(z) * n * n;
        Downsample(&temp2[i], &temp1[i], n, n, n);
        Upsample(&temp1[i], &temp2[i], n, n, n);
    }
    // Along z neighbours are n * n apart, so each turn handles the n rows that share one y.
    for (int y = 0; y < n; ++y) {
        const size_t i = size_t(y) * n;
        Downsample(&temp2[i], &temp1[i], n, n * n, n);
        Upsample(&temp1[i], &temp2[i], n, n * n, n);
    }
    // Keep only the finest band.
    for (size_t i = 0; i < count; ++i)
        noise[i] -= temp2[i];
    // Adding the copy shifted by an odd offset on every axis evens out the variance of
    // even and odd cells.
    int offset = n / 2;
    // n = 128 gives 64 and so 65, while n = 6 gives 3, which is odd already.
    if (!(offset & 1))
        ++offset;
    // The shifted copy is collected in temp1 first, since adding in place would read cells that
    // were already changed.
    for (int z = 0; z < n; ++z) {
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x)
                temp1[(size_t(z) * n + y) * n + x] = noise[(size_t(Mod(z + offset, n)) * n + Mod(y + offset, n)) * n + Mod(x + offset, n)];
        }
    }
    for (size_t i = 0; i < count; ++i)
        noise[i] += temp1[i];
    MemFree(temp1);
    MemFree(temp2);
    *sizeOut = static_cast<unsigned>(n);
    return noise;
}

// Weights the 27 tile cells around p with a quadratic B-spline on each axis. Gives 0 until the
// tile is built.
float NoiseWavelet(const Coord3f& p) {
    if (!s_tile)
        return 0.0f;
    const int n = static_cast<int>(s_tileSize);
    int mid[3];
    float w[3][3];
    for (int axis = 0; axis < 3; ++axis) {
        // mid = ceil(q) and t = mid - q for q = p - 0.5, through the split of -q.
        int cell;
        // Replaced before the 0.5 is taken off, so a non-finite coordinate gives the noise of
        // coordinate 0. Split on its own would count the shifted value as 0 instead.
        const float x = std::isfinite((&p.x)[axis]) ? (&p.x)[axis] : 0.0f;
        // For p = 2.3, q is 1.8 and Split(-1.8) leaves t = 0.2 with mid = 2. The three weights are
        // then 0.02, 0.66 and 0.32, which sum to 1.
        const float t = Split(-(x - 0.5f), n, &cell);
        mid[axis] = Mod(-cell, n);
        w[axis][0] = t * t / 2.0f;
        w[axis][2] = (1.0f - t) * (1.0f - t) / 2.0f;
        w[axis][1] = 1.0f - w[axis][0] - w[axis][2];
    }
    float result = 0.0f;
    for (int fz = -1; fz <= 1; ++fz) {
        for (int fy = -1; fy <= 1; ++fy) {
            for (int fx = -1; fx <= 1; ++fx) {
                const float weight = w[0][fx + 1] * w[1][fy + 1] * w[2][fz + 1];
                result += weight * TileAt(mid[0] + fx, mid[1] + fy, mid[2] + fz);
            }
        }
    }
    return result;
}

float NoiseWaveletProjected(const Coord3f& p, const Coord3f& normal) {
    if (!s_tile)
        return 0.0f;
    const int n = static_cast<int>(s_tileSize);
    // The widest support of a unit normal's component is 3.67 cells; a longer or
    // non-finite normal is held to that instead of looping without bound.
    constexpr float MAX_SUPPORT = 4.0f;
    float q[3];
    int lo[3], hi[3];
    for (int axis = 0; axis < 3; ++axis) {
        int cell;
        const float frac = Split((&p.x)[axis], n, &cell);
        // Only the position within the tile is kept, so the loop bounds below stay small for huge
        // coordinates.
        q[axis] = static_cast<float>(cell) + frac;
        const float c = (&normal.x)[axis];
        float support = 3.0f * std::fabs(c) + 3.0f * std::sqrt((1.0f - c * c) / 2.0f);
        // Written as a negated <= so that NaN is caught too: a component beyond 1 makes the square
        // root NaN, and so does a NaN component itself.
        if (!(support <= MAX_SUPPORT))
            support = MAX_SUPPORT;
        lo[axis] = static_cast<int>(std::ceil(q[axis] - support));
        hi[axis] = static_cast<int>(std::floor(q[axis] + support));
    }
    const float* nv = &normal.x;
    float result = 0.0f;
    for (int cz = lo[2]; cz <= hi[2]; ++cz) {
        for (int cy = lo[1]; cy <= hi[1]; ++cy) {
            for (int cx = lo[0]; cx <= hi[0]; ++cx) {
                const int c[3] = {cx, cy, cz};
                // For a unit normal this is the signed distance from the cell to the plane through
                // p, along the normal.
                float dot = 0.0f;
                for (int axis = 0; axis < 3; ++axis)
                    dot += nv[axis] * (q[axis] - static_cast<float>(c[axis]));
                float weight = 1.0f;
                for (int axis = 0; axis < 3; ++axis) {
                    // Moves the cell half that distance along the normal before weighting. A cell
                    // exactly at q has dot = 0 and t = 1.5, the peak of the spline.
                    const float t = (static_cast<float>(c[axis]) + nv[axis] * dot / 2.0f) - (q[axis] - 1.5f);
                    weight *= QuadraticBSpline(t);
                }
                result += weight * TileAt(cx, cy, cz);
            }
        }
    }
    return result;
}

float NoiseWaveletMultiband(const Coord3f& p, const Coord3f* normal, int firstBand, unsigned bandCount,
                            const float* weights) {
    float result = 0.0f;
    // Bands numbered 0 or higher are left out: firstBand = -2 with four bands sums only -2 and -1,
    // at scales 0.5 and 1. Their weights still count in the variance below, so dropping bands
    // lowers the amplitude instead of boosting the rest.
    for (unsigned b = 0; b < bandCount && firstBand + static_cast<int>(b) < 0; ++b) {
        const float scale = 2.0f * std::ldexp(1.0f, firstBand + static_cast<int>(b));
        const Coord3f q = {p.x * scale, p.y * scale, p.z * scale};
        result += weights[b] * (normal ? NoiseWaveletProjected(q, *normal) : NoiseWavelet(q));
    }
    float variance = 0.0f;
    for (unsigned b = 0; b < bandCount; ++b)
        variance += weights[b] * weights[b];
    // Divides by the standard deviation expected of the weighted bands: weights 1 and 0.5 without
    // a normal give sqrt(1.25 * 0.21), about 0.51. With no weight at all there is nothing to
    // scale, and the result stays 0.
    if (variance != 0.0f)
        result /= static_cast<float>(std::sqrt(variance * (normal ? WAVELET_VARIANCE_PROJECTED : WAVELET_VARIANCE)));
    return result;
}

// ---- Gaussian values and curl --------------------------------------------------------------

float NoiseGaussian() {
    GaussianState& g = s_gaussian;
    // The second value of the last accepted pair, finished without drawing new numbers.
    if (g.spare) {
        g.spare = false;
        return g.x2 * std::sqrt(-2.0f * std::log(g.l) / g.l);
    }
    float x1, x2, l;
    // l = 0 would divide by 0, and beyond 1 the logarithm turns positive and the root would be of
    // a negative number. Such pairs are drawn again, so the count of RandomCrt calls varies.
    do {
        x1 = static_cast<float>(RandomCrt()) / 32767.0f * 2.0f - 1.0f;
        x2 = static_cast<float>(RandomCrt()) / 32767.0f * 2.0f - 1.0f;
        l = x1 * x1 + x2 * x2;
    } while (!(l > 0.0f && l < 1.0f));
    g = {true, x2, l};
    return x1 * std::sqrt(-2.0f * std::log(l) / l);
}

// Without this, a sequence restarted by reseeding RandomCrt could begin with a value left over
// from the old one.
void NoiseGaussianReset() { s_gaussian.spare = false; }

// Calls the potential six times, a small step to either side of p on each axis.
Coord3f NoiseCurl(const Coord3f& p, NoisePotential potential) {
    // d[axis][0] = psi(p + e axis), d[axis][1] = psi(p - e axis).
    Coord3f d[3][2];
    for (int axis = 0; axis < 3; ++axis) {
        d[axis][0] = potential(Offset(p, axis, CURL_EPSILON));
        d[axis][1] = potential(Offset(p, axis, -CURL_EPSILON));
    }
    // The x component is the change of z along y less the change of y along z; the other two
    // follow by rotating the axes.
    return {(d[1][0].z - d[1][1].z - (d[2][0].y - d[2][1].y)) / CURL_SCALE,
            (d[2][0].x - d[2][1].x - (d[0][0].z - d[0][1].z)) / CURL_SCALE,
            (d[0][0].y - d[0][1].y - (d[1][0].x - d[1][1].x)) / CURL_SCALE};
}

// Needs NoiseCurlStartup to have run. Each component has its own table.
Coord3f NoisePotentialNoise(const Coord3f& p) {
    return {NoiseGradient3(s_curlTables[0], p), NoiseGradient3(s_curlTables[1], p), NoiseGradient3(s_curlTables[2], p)};
}

Coord3f NoisePotentialRipple(const Coord3f& p) {
    const float r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    const float c = std::cos(NOISE_TWO_PI * r);
    // Too close to the origin to divide by r, so p is scaled by the cosine alone. The negated test
    // sends a NaN radius here as well.
    if (!(r > 0.0001f))
        return {c * p.x, c * p.y, c * p.z};
    return {c * (p.x / r), c * (p.y / r), c * (p.z / r)};
}

// ---- Start-up ------------------------------------------------------------------------------

void NoiseCurlStartup() {
    // The seeds must differ, or the three components of the potential would be identical.
    const u32 seeds[3] = {12345, 131313, 69696969};
    for (unsigned i = 0; i < 3; ++i)
        NoiseTableInit(&s_curlTables[i], seeds[i]);
}

void NoiseStartup() {
    // A second call keeps the tile, draws no random numbers and registers no second release; only
    // the Perlin table is written again, with the same values.
    if (!s_tile) {
        s_tile = NoiseWaveletTileCreate(NOISE_TILE_SIZE, &s_tileSize);
        ProcessExitPush(TileRelease);
    }
    for (unsigned i = 0; i < PERLIN_PERIOD; ++i)
        s_perlin[i] = s_perlin[i + PERLIN_PERIOD] = PERLIN_PERMUTATION[i];
}
