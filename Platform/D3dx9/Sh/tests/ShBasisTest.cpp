/*
 * Checks ShEval pointwise against closed forms for the lowest bands, then as a whole by
 * integrating all pairs of functions over the sphere. The integration builds its own quadrature
 * nodes, so it depends on nothing but ShEval. A last test pins down how much of the output array a
 * lower order may touch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Platform/D3dx9/D3dx9ShBasis.h"

namespace {

TEST(Sh, BandsZeroAndOneHaveTheCondonShortleyPhase) {
    const double s = 0.4886025119029199;
    const double x = 0.48, y = -0.6, z = 0.64;  // a unit direction
    double out[SH_COEFFS_MAX];
    ShEval(SH_ORDER_MAX, x, y, z, out);
    EXPECT_NEAR(out[0], 0.28209479177387814, 1e-15);
    EXPECT_NEAR(out[ShIndex(1, -1)], -s * y, 1e-15);
    EXPECT_NEAR(out[ShIndex(1, 0)], s * z, 1e-15);
    EXPECT_NEAR(out[ShIndex(1, 1)], -s * x, 1e-15);
    // Two entries of band 2 with their closed forms.
    EXPECT_NEAR(out[ShIndex(2, -2)], 1.0925484305920792 * x * y, 1e-14);
    EXPECT_NEAR(out[ShIndex(2, 0)], 0.31539156525252005 * (3 * z * z - 1), 1e-14);
}

// Gauss-Legendre in z (16 nodes) times 32 even steps in the angle integrates every product
// of two functions of bands below 6 exactly: the 36 functions are orthonormal.
TEST(Sh, TheThirtySixFunctionsAreOrthonormal) {
    // Nodes by Newton's method on P16.
    const int n = 16;
    std::vector<double> nodes, weights;
    for (int i = 1; i <= n; ++i) {
        // The cosine is a close first guess for the i-th root, so Newton's method settles on a
        // different root for each i.
        double z = std::cos(M_PI * (i - 0.25) / (n + 0.5)), dp = 0.0;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1.0, p1 = z;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            // The derivative of P16 follows from P16 and P15. Its last value is reused in the
            // weight below.
            dp = n * (z * p1 - p0) / (z * z - 1.0);
            z -= p1 / dp;
        }
        nodes.push_back(z);
        weights.push_back(2.0 / ((1.0 - z * z) * dp * dp));
    }
    double gram[SH_COEFFS_MAX][SH_COEFFS_MAX] = {};
    // Products of two functions reach degree 10 and turn at most 10 times per circle, well within
    // 16 nodes and 32 steps.
    const int steps = 32;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < steps; ++j) {
            const double phi = 2.0 * M_PI * j / steps, r = std::sqrt(1.0 - nodes[i] * nodes[i]);
            double y[SH_COEFFS_MAX];
            ShEval(SH_ORDER_MAX, r * std::cos(phi), r * std::sin(phi), nodes[i], y);
            const double w = weights[i] * 2.0 * M_PI / steps;
            for (unsigned a = 0; a < SH_COEFFS_MAX; ++a)
                for (unsigned b = 0; b < SH_COEFFS_MAX; ++b)
                    gram[a][b] += w * y[a] * y[b];
        }
    for (unsigned a = 0; a < SH_COEFFS_MAX; ++a)
        for (unsigned b = 0; b < SH_COEFFS_MAX; ++b)
            EXPECT_NEAR(gram[a][b], a == b ? 1.0 : 0.0, 1e-12) << a << ", " << b;
}

TEST(Sh, ALowerOrderWritesOnlyItsOwnCoefficients) {
    double out[SH_COEFFS_MAX], full[SH_COEFFS_MAX];
    for (double& v : out)
        v = -7.0;
    ShEval(3, 0.0, 0.6, 0.8, out);
    ShEval(SH_ORDER_MAX, 0.0, 0.6, 0.8, full);
    // Order 3 owns indices 0 to 8, which must equal the full evaluation exactly; 9 to 35 keep the
    // -7 sentinel.
    for (unsigned i = 0; i < SH_COEFFS_MAX; ++i)
        EXPECT_EQ(out[i], i < 9 ? full[i] : -7.0) << i;
}

}  // namespace
