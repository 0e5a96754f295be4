// Procedural noise for motion and shapes: Perlin's improved noise, seeded gradient noise
// over a table of random unit vectors (and the divergence-free curl field built on it),
// the wavelet noise of Cook and DeRose with its projected and multiband forms, and
// Gaussian random numbers drawn from the C runtime generator (Services/Random).
//
// Start-up builds the process-wide state: NoiseCurlStartup the three curl tables,
// NoiseStartup the 64^3 wavelet tile (freed at exit) and Perlin's doubled permutation.
// Evaluation allocates nothing. Coordinates of any size are taken modulo each table's
// period (128 gradient, 256 Perlin, 64 wavelet); a non-finite coordinate counts as 0.
// Everything runs on the script thread; nothing is locked.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"

constexpr unsigned NOISE_TABLE_SIZE = 128;
constexpr unsigned NOISE_TILE_SIZE = 64;
constexpr u32 NOISE_DEFAULT_SEED = 12345;

// 128 unit gradients, then a permutation of 0..127 (2048 bytes).
struct NoiseTable {
    Coord3f gradient[NOISE_TABLE_SIZE];
    u32 permutation[NOISE_TABLE_SIZE];
};
static_assert(sizeof(NoiseTable) == 2048);

// Fills the table from its own generator (s = s * 1103515245 + 12345 from the seed).
void NoiseTableInit(NoiseTable* table, u32 seed);
// Gradient noise of the table; 0 at integer points.
float NoiseGradient3(const NoiseTable& table, const Coord3f& p);
// Perlin's improved noise (2002) in single precision; 0 at integer points.
float NoisePerlin(const Coord3f& p);

// Wavelet noise over the start-up tile (0 before it is built).
float NoiseWavelet(const Coord3f& p);
// The tile projected on the plane through p with that normal (unit length; each
// component's support is limited to the widest a unit normal gives).
float NoiseWaveletProjected(const Coord3f& p, const Coord3f& normal);
// The bands firstBand, firstBand + 1, ... below 0 weighted by weights[0..bandCount)
// and scaled to variance 1; normal null for the unprojected noise.
float NoiseWaveletMultiband(const Coord3f& p, const Coord3f* normal, int firstBand, unsigned bandCount,
                            const float* weights);

// Gaussian values (mean 0, variance 1) in pairs from one polar draw.
float NoiseGaussian();
// Drops the held second value of the last draw.
void NoiseGaussianReset();

// The curl of a potential at p by central differences (step 0.0001).
using NoisePotential = Coord3f (*)(const Coord3f& p);
Coord3f NoiseCurl(const Coord3f& p, NoisePotential potential);
// Three gradient noises of the curl tables (seeds 12345, 131313, 69696969).
Coord3f NoisePotentialNoise(const Coord3f& p);
// cos(2 pi r) along p / r: radial, so its curl is zero up to rounding.
Coord3f NoisePotentialRipple(const Coord3f& p);

// Start-up steps (App/AppStartup).
void NoiseCurlStartup();
// Builds the tile from the C runtime generator and pushes its release on the exit stack.
void NoiseStartup();

// The tile's building step, for a tile of n^3 values (n made even) into a MemAlloc block
// the caller frees; *size receives n.
float* NoiseWaveletTileCreate(unsigned n, unsigned* size);
