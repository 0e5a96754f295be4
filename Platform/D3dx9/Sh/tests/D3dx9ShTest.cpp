// Spherical-harmonic lights and cube projection, checked by properties and against a
// basis and quadratures written out here: the order-3 basis as its polynomials, each light
// integrated in its own frame in double precision, and cube maps written as DDS files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <array>
#include <unistd.h>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Platform/D3dx9/D3dx9Sh.h"
#include "Platform/D3d9/D3d9.h"

using namespace Platform;

namespace {

constexpr double PI = M_PI;

// The order-3 basis: Condon-Shortley phase, so the x and y terms of band 1 are negative.
void Basis9(const double n[3], double y[9]) {
    // The y component is called yy because y is the output array. Entries run as l(l+1)+m, so y[5]
    // is band 2, m = -1.
    const double x = n[0], yy = n[1], z = n[2];
    y[0] = 0.282094791773878;
    y[1] = -0.488602511902920 * yy;
    y[2] = 0.488602511902920 * z;
    y[3] = -0.488602511902920 * x;
    y[4] = 1.092548430592079 * x * yy;
    y[5] = -1.092548430592079 * yy * z;
    y[6] = 0.315391565252520 * (3.0 * z * z - 1.0);
    y[7] = -1.092548430592079 * x * z;
    y[8] = 0.546274215296040 * (x * x - yy * yy);
}

// The cosine lobe's factors over pi for bands 0 to 5.
constexpr double LOBE[6] = {1.0, 2.0 / 3.0, 0.25, 0.0, -1.0 / 24.0, 0.0};

// Three colour channels of order * order coefficients, all starting at zero, so a set can serve as
// a running sum or as the output of one call.
struct Rgb {
    std::vector<float> c[3];
    explicit Rgb(UINT order) {
        for (auto& v : c)
            v.assign(order * order, 0.0f);
    }
};

// Scales v in place; v must not have zero length, or the division yields NaN.
void Normalize(double v[3]) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k)
        v[k] /= l;
}

// Two unit vectors completing the unit d to a right-handed frame.
void Frame(const double d[3], double t[3], double b[3]) {
    // The helper axis is x unless d lies close to x, then y. It is never near parallel to d: with
    // |d.x| < 0.9 the cross product is at least sqrt(1 - 0.81) = 0.44 long, so normalizing it is
    // stable.
    const double a[3] = {std::fabs(d[0]) < 0.9 ? 1.0 : 0.0, std::fabs(d[0]) < 0.9 ? 0.0 : 1.0, 0.0};
    t[0] = a[1] * d[2] - a[2] * d[1], t[1] = a[2] * d[0] - a[0] * d[2], t[2] = a[0] * d[1] - a[1] * d[0];
    Normalize(t);
    // b = d x t needs no normalizing, since d and t are perpendicular unit vectors. This relies on
    // the caller passing a unit d.
    b[0] = d[1] * t[2] - d[2] * t[1], b[1] = d[2] * t[0] - d[0] * t[2], b[2] = d[0] * t[1] - d[1] * t[0];
}

// The order-3 projection of radiance(u) over the cap u = cos(angle to d) >= low: Simpson in u
// (the integrand is a polynomial of degree 2 in u after the turn) by a uniform sum in phi.
void IntegrateCap(const double d[3], double low, double (*radiance)(double u, const double* p), const double* p,
                  double out[9]) {
    double t[3], b[3];
    Frame(d, t, b);
    // Simpson's rule needs an even U. It is exact up to degree 3, which also covers a radiance
    // linear in u times the order-3 basis. The basis turns at most twice per circle, so 64 even
    // steps in phi sum it without error beyond rounding.
    const int U = 64, PHI = 64;
    for (int i = 0; i <= U; ++i) {
        const double u = low + (1.0 - low) * i / U;
        // At the pole, rounding can push u * u just above 1; the clamp keeps the square root from
        // returning NaN.
        const double s = std::sqrt(std::fmax(0.0, 1.0 - u * u));
        // Simpson weights 1, 4, 2, ..., 4, 1 times h / 3, where h = (1 - low) / U.
        const double weight = (i == 0 || i == U ? 1.0 : i % 2 ? 4.0 : 2.0) * (1.0 - low) / (3.0 * U);
        for (int j = 0; j < PHI; ++j) {
            const double phi = 2.0 * PI * j / PHI;
            double w[3], y[9];
            for (int k = 0; k < 3; ++k)
                w[k] = s * std::cos(phi) * t[k] + s * std::sin(phi) * b[k] + u * d[k];
            Basis9(w, y);
            // Solid angle is du dphi, so no further sine factor is needed.
            const double value = radiance(u, p) * weight * 2.0 * PI / PHI;
            for (int k = 0; k < 9; ++k)
                out[k] += value * y[k];
        }
    }
}

double Constant(double, const double* p) { return p[0]; }
// At u = -1 this gives p[0], at u = 1 it gives p[1]; with p = {0.1, 0.9} the horizon u = 0 gives
// 0.5.
double Linear(double u, const double* p) { return p[0] + (p[1] - p[0]) * (1.0 + u) * 0.5; }  // bottom, top

// Evaluates nine coefficients as a function in direction n, which must be a unit vector. T is
// float for results of the library and double for the reference integrals.
template <class T>
double Eval9(const T* c, const double n[3]) {
    double y[9], sum = 0.0;
    Basis9(n, y);
    for (int k = 0; k < 9; ++k)
        sum += c[k] * y[k];
    return sum;
}

// Three independent normal components have no preferred direction, so the normalized vectors are
// spread evenly over the sphere. The same seed gives the same directions on each run.
std::vector<std::array<double, 3>> RandomNormals(unsigned count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal;
    std::vector<std::array<double, 3>> out(count);
    for (auto& n : out) {
        for (double& v : n)
            v = normal(random);
        Normalize(n.data());
    }
    return out;
}

TEST(D3dx9ShTest, DirectionalLightGivesUnitExitRadianceAtEveryOrder) {
    // Not a unit vector (its length is about 0.99), while the expected values use the normalized
    // d, so the call has to normalize for itself.
    const D3DXVECTOR3 dir = {0.3f, -0.5f, 0.8f};
    double d[3] = {dir.x, dir.y, dir.z};
    Normalize(d);
    for (UINT order = D3DXSH_MINORDER; order <= D3DXSH_MAXORDER; ++order) {
        SCOPED_TRACE(order);
        Rgb out(order);
        ASSERT_EQ(D3DXSHEvalDirectionalLight(order, &dir, 1.0f, 2.0f, 0.5f, out.c[0].data(), out.c[1].data(),
                                             out.c[2].data()),
                  D3D_OK);
        // c = k Y(d): band 0 gives k, and each band's energy is k^2 (2l + 1) / 4 pi (addition
        // theorem), so the exit radiance along d is sum of lobe * energy / k, whatever the basis.
        const double k = out.c[0][0] * 2.0 * std::sqrt(PI);
        double exit = 0.0;
        for (UINT l = 0; l < order; ++l) {
            double energy = 0.0;
            // Band l occupies indices l * l up to (l + 1) * (l + 1) - 1, for example 4 to 8 for
            // band 2.
            for (UINT i = l * l; i < (l + 1) * (l + 1); ++i)
                energy += double(out.c[0][i]) * out.c[0][i];
            // This checks each band by itself. The exit sum alone would miss bands 3 and 5, whose
            // lobe factors are zero.
            EXPECT_NEAR(energy, k * k * (2 * l + 1) / (4.0 * PI), 1e-5 * k * k);
            exit += LOBE[l] * energy / k;
        }
        EXPECT_NEAR(exit, 1.0, 1e-5);
        for (UINT i = 0; i < order * order; ++i) {
            // The channels differ only by the intensities 1, 2 and 0.5, so green and blue must be
            // fixed multiples of red.
            EXPECT_FLOAT_EQ(out.c[1][i], 2.0f * out.c[0][i]);
            EXPECT_FLOAT_EQ(out.c[2][i], 0.5f * out.c[0][i]);
        }
        // At order 3 the exit radiance is k / (4 pi) * (1 + 3 * 2/3 + 5 * 1/4) = 17 k / (16 pi).
        // Setting it to 1 gives k = 16 pi / 17, and comparing with Basis9 also fixes signs and
        // ordering, which the energies cannot see.
        if (order == 3) {
            double y[9];
            Basis9(d, y);
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(out.c[0][i], 16.0 * PI / 17.0 * y[i], 1e-6) << i;
        }
    }
}

TEST(D3dx9ShTest, OrderThreeEnvironmentMatchesAnIntegrationOfItsLights) {
    // A hemisphere, a cone and a sphere, added up by the caller as the sh module does.
    const D3DXVECTOR3 up = {0.2f, 1.0f, -0.1f}, coneDir = {-0.6f, 0.3f, 0.74f}, spherePos = {2.0f, -1.0f, 3.0f};
    const float coneRadius = 0.7f, sphereRadius = 1.5f;
    const D3DXCOLORVALUE top = {0.9f, 0.7f, 0.5f, 0.0f}, bottom = {0.1f, 0.2f, 0.05f, 0.0f};
    const float coneColor[3] = {1.0f, 0.5f, 0.25f}, sphereColor[3] = {2.0f, 3.0f, 1.0f};
    Rgb sum(3), one(3);
    // Each light call must overwrite one completely. If the calls added to it instead, the
    // hemisphere would be counted three times in sum.
    auto add = [&] {
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 9; ++i)
                sum.c[c][i] += one.c[c][i];
    };
    ASSERT_EQ(D3DXSHEvalHemisphereLight(3, &up, top, bottom, one.c[0].data(), one.c[1].data(), one.c[2].data()),
              D3D_OK);
    add();
    ASSERT_EQ(D3DXSHEvalConeLight(3, &coneDir, coneRadius, coneColor[0], coneColor[1], coneColor[2],
                                  one.c[0].data(), one.c[1].data(), one.c[2].data()),
              D3D_OK);
    add();
    ASSERT_EQ(D3DXSHEvalSphericalLight(3, &spherePos, sphereRadius, sphereColor[0], sphereColor[1], sphereColor[2],
                                       one.c[0].data(), one.c[1].data(), one.c[2].data()),
              D3D_OK);
    add();

    double dUp[3] = {up.x, up.y, up.z}, dCone[3] = {coneDir.x, coneDir.y, coneDir.z},
           dSphere[3] = {spherePos.x, spherePos.y, spherePos.z};
    Normalize(dUp), Normalize(dCone), Normalize(dSphere);
    // The length of spherePos, from the squares of 2, -1 and 3.
    const double distance = std::sqrt(4.0 + 1.0 + 9.0);
    // The sphere is seen under a half angle whose sine is radius / distance. Here 1.5 / 3.742 =
    // 0.401, so the cap starts at a cosine of about 0.916.
    const double sphereLow = std::sqrt(1.0 - (sphereRadius / distance) * (sphereRadius / distance));
    // A unit cone, scaled afterwards to unit exit radiance along its axis.
    double cone[9] = {}, unit = 1.0;
    // coneRadius is the half angle in radians, so the cap starts at cos(0.7) = 0.765.
    IntegrateCap(dCone, std::cos(double(coneRadius)), Constant, &unit, cone);
    double yCone[9], coneExit = 0.0;
    Basis9(dCone, yCone);
    // Index 0 is band 0, 1 to 3 are band 1 and 4 to 8 are band 2. Each band is weighted by its
    // lobe factor and evaluated along the cone's own axis.
    for (int i = 0; i < 9; ++i)
        coneExit += LOBE[i < 1 ? 0 : i < 4 ? 1 : 2] * cone[i] * yCone[i];
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        double expected[9] = {};
        // Bottom comes first, the order Linear expects.
        const double sky[2] = {(&bottom.r)[c], (&top.r)[c]};
        IntegrateCap(dUp, -1.0, Linear, sky, expected);
        const double sphereRadiance = sphereColor[c];
        // Added on top of the sky already in expected. The sphere's colour is its radiance as
        // given, whereas the cone's colour is an exit radiance and needs the division by coneExit
        // below.
        IntegrateCap(dSphere, sphereLow, Constant, &sphereRadiance, expected);
        for (int i = 0; i < 9; ++i)
            expected[i] += cone[i] * coneColor[c] / coneExit;
        // The two sides are compared as functions over 50 directions, with a different seed per
        // channel, so the tolerance applies to the radiance and not to single coefficients.
        for (const auto& n : RandomNormals(50, 7 + c))
            EXPECT_NEAR(Eval9(sum.c[c].data(), n.data()), Eval9(expected, n.data()), 1e-3);
    }
}

TEST(D3dx9ShTest, ZonalLightsAreUnchangedByTurnsAboutTheirAxis) {
    const D3DXVECTOR3 dir = {0.5f, 0.5f, -0.7f};
    double d[3] = {dir.x, dir.y, dir.z}, t[3], b[3];
    Normalize(d);
    Frame(d, t, b);
    // A radius of 0 must succeed and give finite values: EXPECT_NEAR fails on NaN.
    for (float radius : {0.0f, 0.4f, 1.2f}) {
        SCOPED_TRACE(radius);
        Rgb out(3), scaled(3);
        // Green and blue outputs may be null; only red is needed here.
        ASSERT_EQ(D3DXSHEvalConeLight(3, &dir, radius, 1, 1, 1, out.c[0].data(), nullptr, nullptr), D3D_OK);
        // The direction's length does not matter.
        const D3DXVECTOR3 longer = {dir.x * 4, dir.y * 4, dir.z * 4};
        ASSERT_EQ(D3DXSHEvalConeLight(3, &longer, radius, 1, 1, 1, scaled.c[0].data(), nullptr, nullptr), D3D_OK);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(out.c[0][i], scaled.c[0][i], 1e-6);
        for (const auto& n : RandomNormals(20, 3)) {
            // n turned by 1.1 radians about d (Rodrigues).
            const double angle = 1.1, c = std::cos(angle), s = std::sin(angle);
            // The part of n along d stays put while the perpendicular part turns, so a light
            // symmetric about d must evaluate the same at n and at turned.
            const double dot = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
            const double cross[3] = {d[1] * n[2] - d[2] * n[1], d[2] * n[0] - d[0] * n[2], d[0] * n[1] - d[1] * n[0]};
            double turned[3];
            for (int k = 0; k < 3; ++k)
                turned[k] = n[k] * c + cross[k] * s + d[k] * dot * (1.0 - c);
            EXPECT_NEAR(Eval9(out.c[0].data(), n.data()), Eval9(out.c[0].data(), turned), 1e-5);
        }
    }
}

TEST(D3dx9ShTest, HemisphereLightFillsBandsZeroAndOneOnly) {
    const D3DXVECTOR3 dir = {0.0f, 1.0f, 0.0f};
    // Order 6 gives 36 coefficients, so bands 2 to 5 are there to be checked for zeros.
    Rgb same(6), split(6);
    const D3DXCOLORVALUE grey = {0.4f, 0.4f, 0.4f, 1.0f}, white = {1, 1, 1, 0}, black = {0, 0, 0, 0};
    ASSERT_EQ(D3DXSHEvalHemisphereLight(6, &dir, grey, grey, same.c[0].data(), same.c[1].data(), same.c[2].data()),
              D3D_OK);
    ASSERT_EQ(D3DXSHEvalHemisphereLight(6, &dir, white, black, split.c[0].data(), nullptr, nullptr), D3D_OK);
    // Equal top and bottom make a constant sky: 0.4 times the integral of Y(0,0) over the sphere,
    // 0.4 * 2 sqrt(pi) = 1.418.
    EXPECT_NEAR(same.c[0][0], 0.4 * 2.0 * std::sqrt(PI), 1e-6);
    for (int i = 1; i < 36; ++i)
        EXPECT_EQ(same.c[0][i], 0.0f) << i;
    // A radiance linear in the direction has no part above band 1, which ends at index 3. The
    // comparison is exact, so those entries must be true zeros and not small residues.
    for (int i = 4; i < 36; ++i)
        EXPECT_EQ(split.c[0][i], 0.0f) << i;
    // Up is +y: only Y(1,-1) = -0.4886 y of band 1, and white up gives a positive y term.
    EXPECT_EQ(split.c[0][2], 0.0f);
    EXPECT_EQ(split.c[0][3], 0.0f);
    // The sky is (1 + y) / 2. Its y part is 0.5 y, and y * y integrates to 4 pi / 3 over the
    // sphere, so the coefficient is about -1.023.
    EXPECT_NEAR(split.c[0][1], -0.5 * 4.0 * PI / 3.0 * 0.488602511902920, 1e-6);
}

TEST(D3dx9ShTest, SphericalLightSeenFromInsideIsTheWholeSky) {
    // The light's centre is 0.5 away and its radius is 2, so the origin lies inside the sphere and
    // each direction sees its surface.
    const D3DXVECTOR3 pos = {0.5f, 0.0f, 0.0f};
    Rgb out(4);
    ASSERT_EQ(D3DXSHEvalSphericalLight(4, &pos, 2.0f, 3.0f, 0, 0, out.c[0].data(), nullptr, nullptr), D3D_OK);
    // Constant radiance 3 leaves only band 0, with 3 * 2 sqrt(pi) = 10.63.
    EXPECT_NEAR(out.c[0][0], 3.0 * 2.0 * std::sqrt(PI), 1e-5);
    for (int i = 1; i < 16; ++i)
        EXPECT_NEAR(out.c[0][i], 0.0f, 1e-6) << i;
}

TEST(D3dx9ShTest, BadArgumentsWriteNothing) {
    const float nan = std::nanf("");
    const D3DXVECTOR3 dir = {0, 0, 1}, zero = {0, 0, 0}, bad = {nan, 0, 1};
    const D3DXCOLORVALUE c = {1, 1, 1, 1}, cNan = {nan, 1, 1, 1};
    float out[36];
    // A sentinel that each call below must leave untouched. The array is big enough for order 6,
    // the largest valid one.
    std::fill(std::begin(out), std::end(out), 7.0f);
    // Orders 1 and 7 lie just outside the accepted range of 2 to 6.
    EXPECT_EQ(D3DXSHEvalDirectionalLight(1, &dir, 1, 1, 1, out, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSHEvalDirectionalLight(7, &dir, 1, 1, 1, out, nullptr, nullptr), D3DERR_INVALIDCALL);
    // A zero direction cannot be normalized, so it is refused rather than turned into NaN
    // coefficients.
    EXPECT_EQ(D3DXSHEvalDirectionalLight(3, &zero, 1, 1, 1, out, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSHEvalDirectionalLight(3, &bad, 1, 1, 1, out, nullptr, nullptr), D3DERR_INVALIDCALL);
    // The NaN intensity is green's, whose output is null: inputs are checked even for a channel
    // nobody asked for.
    EXPECT_EQ(D3DXSHEvalDirectionalLight(3, &dir, 1, nan, 1, out, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSHEvalDirectionalLight(3, nullptr, 1, 1, 1, out, nullptr, nullptr), D3DERR_INVALIDCALL);
    // Red is the one required output. With it null the call fails, and the valid green and blue
    // pointers must not be written either.
    EXPECT_EQ(D3DXSHEvalDirectionalLight(3, &dir, 1, 1, 1, nullptr, out, out), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSHEvalConeLight(3, &dir, nan, 1, 1, 1, out, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSHEvalSphericalLight(3, &bad, 1, 1, 1, 1, out, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSHEvalHemisphereLight(3, &dir, c, cNan, out, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSHProjectCubeMap(3, nullptr, out, out, out), D3DERR_INVALIDCALL);
    // One check at the end covers all the calls above, since they share out.
    for (float v : out)
        EXPECT_EQ(v, 7.0f);
}

// ---- Cube maps ---------------------------------------------------------------------------------

// A scratch cube texture of edge x edge A32B32G32R32F texels (or A8R8G8B8 when `bytes`
// is 4), radiance(face, x, y) per texel.
using Cube = std::shared_ptr<IDirect3DCubeTexture9>;
// Returns null when creation fails, which Project accepts. The checks are EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value.
Cube MakeCube(unsigned edge, unsigned bytes, const std::function<std::array<float, 3>(int, unsigned, unsigned)>& texel) {
    IDirect3DCubeTexture9* cube = nullptr;
    EXPECT_EQ(D3d9CreateScratchCubeTexture(edge, 1, bytes == 16 ? D3DFMT_A32B32G32R32F : D3DFMT_A8R8G8B8, &cube),
              D3D_OK);
    if (!cube)
        return nullptr;
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked;
        EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, 0), D3D_OK);
        for (unsigned y = 0; y < edge; ++y)
            for (unsigned x = 0; x < edge; ++x) {
                // Rows are stepped by the locked Pitch, which may be larger than edge * bytes.
                uint8_t* at = static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch + size_t(x) * bytes;
                const std::array<float, 3> c = texel(face, x, y);
                if (bytes == 16) {
                    const float v[4] = {c[0], c[1], c[2], 1.0f};
                    std::memcpy(at, v, 16);
                } else {
                    // A8R8G8B8 lies in memory as blue, green, red, alpha. Adding 0.5 rounds to
                    // nearest, so components must lie within 0 to 1; 0.2 becomes 51.
                    const uint8_t v[4] = {uint8_t(c[2] * 255 + 0.5f), uint8_t(c[1] * 255 + 0.5f),
                                          uint8_t(c[0] * 255 + 0.5f), 255};
                    std::memcpy(at, v, 4);
                }
            }
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
    // The pointer takes over the reference from creation and gives it back through Release, so
    // tests need no cleanup.
    return Cube(cube, [](IDirect3DCubeTexture9* c) { c->Release(); });
}

// The texel's direction in the Direct3D face layout, written out independently.
std::array<double, 3> TexelDirection(int face, unsigned x, unsigned y, unsigned edge) {
    // Texel centres mapped to -1..1, s to the right and t downwards. With edge 64, x = 0 gives s =
    // -0.984.
    const double s = (x + 0.5) / edge * 2.0 - 1.0, t = (y + 0.5) / edge * 2.0 - 1.0;
    // Faces in the order +X, -X, +Y, -Y, +Z, -Z, the same numbering MakeCube uses when it locks
    // them. Each entry is a point on the cube of half side 1, brought to unit length below.
    const std::array<double, 3> faces[6] = {{1, -t, -s}, {-1, -t, s}, {s, 1, t}, {s, -1, -t}, {s, -t, 1}, {-s, -t, -1}};
    std::array<double, 3> d = faces[face];
    Normalize(d.data());
    return d;
}

// A null cube yields all zeros instead of a crash; MakeCube has already recorded the failure by
// then.
Rgb Project(const Cube& cube, UINT order) {
    Rgb out(order);
    if (!cube)
        return out;
    EXPECT_EQ(D3DXSHProjectCubeMap(order, cube.get(), out.c[0].data(), out.c[1].data(), out.c[2].data()), D3D_OK);
    return out;
}

TEST(D3dx9ShTest, ConstantCubeProjectsToBandZeroOnly) {
    // 0.2, 0.6 and 1.0 are 51, 153 and 255 in eight bits, so quantizing costs nothing and both
    // formats share the same tolerances.
    for (unsigned bytes : {4u, 16u}) {
        const Cube file = MakeCube(16, bytes, [](int, unsigned, unsigned) {
            return std::array<float, 3>{0.2f, 0.6f, 1.0f};
        });
        for (UINT order : {2u, 3u, 4u}) {
            SCOPED_TRACE(testing::Message() << bytes << " bytes, order " << order);
            const Rgb out = Project(file, order);
            const float color[3] = {0.2f, 0.6f, 1.0f};
            for (int c = 0; c < 3; ++c) {
                // A constant colour gives colour * 2 sqrt(pi) whatever the order, for example
                // 0.709 for red. The tolerance is relative to the colour.
                EXPECT_NEAR(out.c[c][0], color[c] * 2.0 * std::sqrt(PI), 2e-3 * color[c]);
                for (UINT i = 1; i < order * order; ++i)
                    EXPECT_NEAR(out.c[c][i], 0.0f, 1e-5) << i;
            }
        }
    }
}

TEST(D3dx9ShTest, CubeOfALinearSkyMatchesTheHemisphereLight) {
    // Radiance bottom + (top - bottom)(1 + d . w) / 2 in every texel: bands 0 and 1 of the
    // projection are those of the hemisphere light, which fixes every face's orientation.
    const double d[3] = {0.48, 0.6, 0.64};
    const unsigned edge = 64;
    const Cube file = MakeCube(edge, 16, [&](int face, unsigned x, unsigned y) {
        const std::array<double, 3> w = TexelDirection(face, x, y, edge);
        const double k = (1.0 + d[0] * w[0] + d[1] * w[1] + d[2] * w[2]) * 0.5;
        // Red rises from 0.1 to 0.9 along d, green is flat and blue falls from 1 to 0. These are
        // the top and bottom colours given to the hemisphere light below, and their different
        // slopes would expose swapped channels.
        return std::array<float, 3>{float(0.1 + 0.8 * k), float(0.5), float(1.0 - k)};
    });
    const Rgb out = Project(file, 3);
    const D3DXVECTOR3 dir = {float(d[0]), float(d[1]), float(d[2])};
    Rgb sky(3);
    ASSERT_EQ(D3DXSHEvalHemisphereLight(3, &dir, {0.9f, 0.5f, 0.0f, 0}, {0.1f, 0.5f, 1.0f, 0}, sky.c[0].data(),
                                        sky.c[1].data(), sky.c[2].data()),
              D3D_OK);
    // All nine entries are compared, so band 2 of the projection must also vanish, as it does for
    // the hemisphere light.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(out.c[c][i], sky.c[c][i], 2e-4) << c << " " << i;
}

TEST(D3dx9ShTest, CubeWhoseTopHalfMirrorsItsBottomHasNoOddTermsInY) {
    // Radiance f(x, |y|, z), the same under y -> -y: every basis function odd in y (in this
    // basis, those of m < 0) has a zero coefficient.
    const unsigned edge = 32;
    const Cube file = MakeCube(edge, 16, [&](int face, unsigned x, unsigned y) {
        const std::array<double, 3> w = TexelDirection(face, x, y, edge);
        // y enters only through its absolute value, so v is even in y, and so are 2 v and v * v in
        // the other channels.
        const double v = 0.3 + 0.5 * w[0] * w[0] + 0.7 * std::fabs(w[1]) + 0.2 * w[2] + 0.4 * w[0] * w[2];
        return std::array<float, 3>{float(v), float(2 * v), float(v * v)};
    });
    for (UINT order : {3u, 6u}) {
        const Rgb out = Project(file, order);
        for (int c = 0; c < 3; ++c) {
            // Negative m fills the first l entries of each band: for l = 2 these are indices 4 and
            // 5, the xy and yz terms.
            for (int l = 1; l < int(order); ++l)
                for (int m = -l; m < 0; ++m)
                    EXPECT_NEAR(out.c[c][l * (l + 1) + m], 0.0f, 1e-5) << c << " " << l << " " << m;
            // Index 2 is the z term of band 1, fed by the 0.2 z in v (about 0.41 for red). Without
            // this check a projection returning nothing but zeros would pass the loop above.
            EXPECT_GT(std::fabs(out.c[c][2]), 1e-2);  // z and y^2 terms remain
        }
    }
}

}  // namespace
