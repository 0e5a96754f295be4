// Real spherical harmonics up to order 6 (bands 0 to 5, 36 coefficients): orthonormal
// over the unit sphere, coefficient l(l + 1) + m for band l and -l <= m <= l, with the
// Condon-Shortley phase, so Y(1,-1) = -0.4886025 y, Y(1,0) = 0.4886025 z and
// Y(1,1) = -0.4886025 x: the D3DX library's basis. Its spherical-harmonic lights, the radiance
// transfer and the sh script module share them.
//
// ShEval needs a unit direction; it is a polynomial in x, y and z, so it is exact at the
// poles and costs no trigonometry.
#pragma once

#include <cmath>

constexpr unsigned SH_ORDER_MAX = 6;
constexpr unsigned SH_COEFFS_MAX = SH_ORDER_MAX * SH_ORDER_MAX;

constexpr unsigned ShIndex(int l, int m) { return unsigned(l * (l + 1) + m); }

namespace ID3dx9Sh {

// K(l, m) = sqrt((2l + 1) / 4pi * (l - m)! / (l + m)!), times sqrt(2) for m > 0, and the
// Legendre recurrence's factors (2l - 1) / (l - m) and (l + m - 1) / (l - m).
struct ShFactors {
    double k[SH_ORDER_MAX][SH_ORDER_MAX];
    double a[SH_ORDER_MAX][SH_ORDER_MAX] = {}, b[SH_ORDER_MAX][SH_ORDER_MAX] = {};
    ShFactors() {
        for (unsigned l = 0; l < SH_ORDER_MAX; ++l)
            for (unsigned m = 0; m <= l; ++m) {
                if (l > m) {
                    a[l][m] = (2.0 * l - 1.0) / double(l - m);
                    b[l][m] = (l + m - 1.0) / double(l - m);
                }
                double ratio = 1.0;  // (l - m)! / (l + m)!
                for (unsigned j = l - m + 1; j <= l + m; ++j)
                    ratio /= double(j);
                k[l][m] = std::sqrt((2.0 * l + 1.0) / (4.0 * M_PI) * ratio) * (m ? std::sqrt(2.0) : 1.0);
            }
    }
};

inline const ShFactors& Factors() {
    static const ShFactors factors;
    return factors;
}

}  // namespace ID3dx9Sh

// out[ShIndex(l, m)] for l < order (1 to SH_ORDER_MAX), at the unit direction (x, y, z).
inline void ShEval(unsigned order, double x, double y, double z, double* out) {
    const ID3dx9Sh::ShFactors& f = ID3dx9Sh::Factors();
    // P(l, m)(z) / sin^m: the associated Legendre functions without their sin^m factor,
    // which the real and imaginary parts of (x + iy)^m carry instead.
    double cm = 1.0, sm = 0.0;  // (x + iy)^m
    double pmm = 1.0;           // (-1)^m (2m - 1)!!
    for (unsigned m = 0; m < order; ++m) {
        double p0 = pmm, p1 = z * (2.0 * m + 1.0) * pmm;
        for (unsigned l = m; l < order; ++l) {
            double p = p0;
            if (l == m + 1)
                p = p1;
            else if (l > m + 1) {
                p = f.a[l][m] * z * p1 - f.b[l][m] * p0;
                p0 = p1;
                p1 = p;
            }
            if (m == 0)
                out[ShIndex(int(l), 0)] = f.k[l][0] * p;
            else {
                out[ShIndex(int(l), int(m))] = f.k[l][m] * p * cm;
                out[ShIndex(int(l), -int(m))] = f.k[l][m] * p * sm;
            }
        }
        const double c = cm * x - sm * y;
        sm = cm * y + sm * x;
        cm = c;
        pmm *= -(2.0 * m + 1.0);
    }
}
