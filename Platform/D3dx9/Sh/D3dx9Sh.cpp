// Spherical-harmonic lights as rotated zonal harmonics, and the projection of cube maps.
//
// Every light here but the hemisphere is a cone of constant radiance: with s = 1 - cos of
// its half-angle, its coefficients are c(l, m) = 2 pi s h_l(s) Y(l, m)(d), where
// 2 pi s h_l(s) = 2 pi * integral from 1 - s to 1 of P_l(t) dt. h_l is kept as a polynomial
// in s (no cancellation for narrow cones) and h_l(0) = 1, so the directional light is the
// cone of half-angle 0.

#include "Platform/D3dx9/D3dx9Sh.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Platform/D3dx9/D3dx9ShBasis.h"

namespace Platform {

namespace {

static_assert(D3DXSH_MAXORDER == SH_ORDER_MAX);

// The cosine lobe's zonal factors over pi, band by band: the exit radiance of a diffuse
// surface of albedo 1 is sum over l of SH_LOBE[l] * sum over m of c(l, m) Y(l, m)(n).
constexpr double SH_LOBE[SH_ORDER_MAX] = {1.0, 2.0 / 3.0, 0.25, 0.0, -1.0 / 24.0, 0.0};

bool OrderValid(UINT order) { return order >= D3DXSH_MINORDER && order <= D3DXSH_MAXORDER; }

bool Finite(float a, float b, float c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

// The unit vector of v; false for a zero or non-finite one.
bool Unit(const D3DXVECTOR3* v, double out[3]) {
    if (!v || !Finite(v->x, v->y, v->z))
        return false;
    const double length = std::sqrt(double(v->x) * v->x + double(v->y) * v->y + double(v->z) * v->z);
    if (!(length > 0.0) || !std::isfinite(length))
        return false;
    out[0] = v->x / length;
    out[1] = v->y / length;
    out[2] = v->z / length;
    return true;
}

// h_l(s) for l < order: sum over k of (-1)^k C(l, k) C(l + k, k) s^k / (2^k (k + 1)).
void ConeFactors(UINT order, double s, double h[SH_ORDER_MAX]) {
    for (UINT l = 0; l < order; ++l) {
        double sum = 0.0, term = 1.0;  // term: (-1)^k C(l, k) C(l + k, k) (s / 2)^k
        for (UINT k = 0; k <= l; ++k) {
            sum += term / double(k + 1);
            term *= -double(l - k) * double(l + k + 1) / double((k + 1) * (k + 1)) * (s * 0.5);
        }
        h[l] = sum;
    }
}

// out[c][(l, m)] = scale[c] * h_l * Y(l, m)(d) for the channels that have an output.
void WriteZonal(UINT order, const double d[3], const double h[SH_ORDER_MAX], const double scale[3],
                float* const out[3]) {
    double y[SH_COEFFS_MAX];
    ShEval(order, d[0], d[1], d[2], y);
    for (int c = 0; c < 3; ++c) {
        if (!out[c])
            continue;
        for (UINT l = 0; l < order; ++l)
            for (UINT i = l * l; i < (l + 1) * (l + 1); ++i)
                out[c][i] = float(scale[c] * h[l] * y[i]);
    }
}

// A cone of half-angle |radius| scaled to unit exit radiance along its axis.
HRESULT NormalizedCone(UINT order, const D3DXVECTOR3* dir, float radius, float r, float g, float b,
                       float* const out[3]) {
    double d[3];
    if (!OrderValid(order) || !out[0] || !Unit(dir, d) || !Finite(r, g, b) || !std::isfinite(radius))
        return D3DERR_INVALIDCALL;
    const double angle = std::fmin(std::fabs(double(radius)), M_PI);
    const double half = std::sin(angle * 0.5);
    double h[SH_ORDER_MAX];
    ConeFactors(order, 2.0 * half * half, h);
    // Along the axis, sum over m of Y(l, m)(d)^2 = (2l + 1) / 4 pi.
    double exit = 0.0;
    for (UINT l = 0; l < order; ++l)
        exit += SH_LOBE[l] * h[l] * double(2 * l + 1) / (4.0 * M_PI);
    const double scale[3] = {r / exit, g / exit, b / exit};
    WriteZonal(order, d, h, scale, out);
    return D3D_OK;
}

}  // namespace

HRESULT D3DXSHEvalDirectionalLight(UINT order, const D3DXVECTOR3* dir, float r, float g, float b, float* rOut,
                                   float* gOut, float* bOut) {
    float* const out[3] = {rOut, gOut, bOut};
    return NormalizedCone(order, dir, 0.0f, r, g, b, out);
}

HRESULT D3DXSHEvalConeLight(UINT order, const D3DXVECTOR3* dir, float radius, float r, float g, float b, float* rOut,
                            float* gOut, float* bOut) {
    float* const out[3] = {rOut, gOut, bOut};
    return NormalizedCone(order, dir, radius, r, g, b, out);
}

HRESULT D3DXSHEvalSphericalLight(UINT order, const D3DXVECTOR3* pos, float radius, float r, float g, float b,
                                 float* rOut, float* gOut, float* bOut) {
    float* const out[3] = {rOut, gOut, bOut};
    if (!OrderValid(order) || !rOut || !pos || !Finite(pos->x, pos->y, pos->z) || !Finite(r, g, b) ||
        !std::isfinite(radius))
        return D3DERR_INVALIDCALL;
    const double size = std::fabs(double(radius));
    const double distance =
        std::sqrt(double(pos->x) * pos->x + double(pos->y) * pos->y + double(pos->z) * pos->z);
    double d[3] = {0.0, 0.0, 1.0}, s = 2.0;  // inside: the whole sphere, any axis
    if (distance > size) {
        Unit(pos, d);
        const double sine = size / distance, cosine = std::sqrt(1.0 - sine * sine);
        s = sine * sine / (1.0 + cosine);
    }
    double h[SH_ORDER_MAX];
    ConeFactors(order, s, h);
    const double solid = 2.0 * M_PI * s;
    const double scale[3] = {r * solid, g * solid, b * solid};
    WriteZonal(order, d, h, scale, out);
    return D3D_OK;
}

HRESULT D3DXSHEvalHemisphereLight(UINT order, const D3DXVECTOR3* dir, D3DXCOLORVALUE top, D3DXCOLORVALUE bottom,
                                  float* rOut, float* gOut, float* bOut) {
    float* const out[3] = {rOut, gOut, bOut};
    double d[3];
    if (!OrderValid(order) || !rOut || !Unit(dir, d) || !Finite(top.r, top.g, top.b) ||
        !Finite(bottom.r, bottom.g, bottom.b))
        return D3DERR_INVALIDCALL;
    // L(w) = mean + half * (d . w), and d . w = 4 pi / 3 * sum over m of Y(1, m)(d) Y(1, m)(w).
    const double mean[3] = {0.5 * (double(top.r) + bottom.r), 0.5 * (double(top.g) + bottom.g),
                            0.5 * (double(top.b) + bottom.b)};
    const double half[3] = {0.5 * (double(top.r) - bottom.r), 0.5 * (double(top.g) - bottom.g),
                            0.5 * (double(top.b) - bottom.b)};
    double y[4];
    ShEval(2, d[0], d[1], d[2], y);
    for (int c = 0; c < 3; ++c) {
        if (!out[c])
            continue;
        std::memset(out[c], 0, sizeof(float) * order * order);
        out[c][0] = float(mean[c] * 2.0 * std::sqrt(M_PI));
        for (int i = 1; i < 4; ++i)
            out[c][i] = float(half[c] * (4.0 * M_PI / 3.0) * y[i]);
    }
    return D3D_OK;
}

// ---- Cube maps ---------------------------------------------------------------------------------

namespace {

// Texel x, y of a row as red, green and blue.
void ReadTexel(D3DFORMAT format, const uint8_t* row, UINT x, double rgb[3]) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: {
        const uint8_t* p = row + 4 * x;  // B, G, R, A in memory
        rgb[0] = p[2] / 255.0;
        rgb[1] = p[1] / 255.0;
        rgb[2] = p[0] / 255.0;
        return;
    }
    default: {  // D3DFMT_A32B32G32R32F
        float f[3];
        std::memcpy(f, row + 16 * x, sizeof f);
        for (int c = 0; c < 3; ++c)
            rgb[c] = f[c];
        return;
    }
    }
}

bool FormatProjectable(D3DFORMAT format) {
    return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_A32B32G32R32F;
}

// The solid angle a face spans from (-1, -1) to (x, y), for the exact texel weights.
double CornerArea(double x, double y) { return std::atan2(x * y, std::sqrt(x * x + y * y + 1.0)); }

// The direction of face coordinates s (right) and t (down), both in [-1, 1].
void FaceDirection(UINT face, double s, double t, double d[3]) {
    switch (face) {
    case 0: d[0] = 1.0, d[1] = -t, d[2] = -s; break;    // +X
    case 1: d[0] = -1.0, d[1] = -t, d[2] = s; break;    // -X
    case 2: d[0] = s, d[1] = 1.0, d[2] = t; break;      // +Y
    case 3: d[0] = s, d[1] = -1.0, d[2] = -t; break;    // -Y
    case 4: d[0] = s, d[1] = -t, d[2] = 1.0; break;     // +Z
    default: d[0] = -s, d[1] = -t, d[2] = -1.0; break;  // -Z
    }
}

}  // namespace

HRESULT D3DXSHProjectCubeMap(UINT order, IDirect3DCubeTexture9* cube, float* rOut, float* gOut, float* bOut) {
    D3DSURFACE_DESC desc;
    if (!OrderValid(order) || !cube || !rOut || !gOut || !bOut || FAILED(cube->GetLevelDesc(0, &desc)) ||
        !FormatProjectable(desc.Format) || desc.Width == 0 || desc.Width != desc.Height)
        return D3DERR_INVALIDCALL;
    const UINT edge = desc.Width, count = order * order;
    // Texel weights: the same on every face.
    std::vector<double> weight(size_t(edge) * edge);
    std::vector<double> at(edge + 1);
    for (UINT i = 0; i <= edge; ++i)
        at[i] = 2.0 * i / edge - 1.0;
    for (UINT y = 0; y < edge; ++y)
        for (UINT x = 0; x < edge; ++x)
            weight[size_t(y) * edge + x] = CornerArea(at[x], at[y]) - CornerArea(at[x], at[y + 1]) -
                                           CornerArea(at[x + 1], at[y]) + CornerArea(at[x + 1], at[y + 1]);
    double sum[3][SH_COEFFS_MAX] = {};
    for (UINT face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked;
        if (FAILED(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, D3DLOCK_READONLY)))
            return D3DERR_INVALIDCALL;
        for (UINT y = 0; y < edge; ++y) {
            const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch;
            const double t = (2.0 * y + 1.0) / edge - 1.0;
            for (UINT x = 0; x < edge; ++x) {
                double d[3], rgb[3], basis[SH_COEFFS_MAX];
                FaceDirection(face, (2.0 * x + 1.0) / edge - 1.0, t, d);
                const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                ShEval(order, d[0] / length, d[1] / length, d[2] / length, basis);
                ReadTexel(desc.Format, row, x, rgb);
                const double w = weight[size_t(y) * edge + x];
                for (int c = 0; c < 3; ++c) {
                    const double v = rgb[c] * w;
                    for (UINT i = 0; i < count; ++i)
                        sum[c][i] += v * basis[i];
                }
            }
        }
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
    float* const out[3] = {rOut, gOut, bOut};
    for (int c = 0; c < 3; ++c)
        for (UINT i = 0; i < count; ++i)
            out[c][i] = float(sum[c][i]);
    return D3D_OK;
}

}  // namespace Platform
