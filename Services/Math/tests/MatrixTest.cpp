/*
 * Checks the matrix functions largely by playing them against one another: products against two
 * transforms applied in turn, inverses by multiplying back to the identity, and decompositions by
 * composing a matrix from known parts first. Rotations built from Euler angles, from an axis and
 * from a quaternion are compared to pin down their sign conventions. Products are also compared
 * bit for bit with plain sums, because rounding and the sign of a zero count as part of the
 * result. kA and kB are shared constants, so tests that change a matrix in place work on a copy.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "Services/Math/Math.h"
#include "Services/Math/Matrix.h"
#include "Services/Math/tests/MathTestUtil.h"

namespace {

// Takes both matrix types: the element count comes from the size of the m array, 12 or 16 floats.
// A tolerance of 0 asks for equal values, though it lets -0 pass for 0.
template <class M>
void ExpectMatrixNear(const M& a, const M& b, float tolerance, const char* what = "") {
    for (unsigned i = 0; i < sizeof(a.m) / sizeof(float); ++i)
        EXPECT_NEAR(a[i], b[i], tolerance) << what << " element " << i;
}

// The axis is taken by value, so normalising it leaves the caller's vector alone. The quaternion
// holds half the angle: a half turn has w = cos(pi/2), which is nearly 0.
Coord4f AxisAngleQuat(Coord3f axis, float angle) {
    axis.Normalize();
    float s = sinf(angle / 2);
    return {axis.x * s, axis.y * s, axis.z * s, cosf(angle / 2)};
}

// Rows (0 -2 0 1), (1 0 0 2), (0 0 3 3) and (1 0 0 -4), (0 0 1 5), (0 -1 0 6).
const Matrix4x3f kA = {{0, -2, 0, 1, 1, 0, 0, 2, 0, 0, 3, 3}};
// kA doubles y and triples z before a quarter turn about z; kB is a quarter turn about x. With
// their translations they do not commute, so a product taken in the wrong order shows, and the
// small integers keep the results exact.
const Matrix4x3f kB = {{1, 0, 0, -4, 0, 0, 1, 5, 0, -1, 0, 6}};

TEST(Matrix, ProductsApplyTheFirstInputFirst) {
    Matrix4x3f m;
    MathMultiply4x3(&m, kA, kB);
    Coord3f p = {1, 2, 3};
    // kA takes (1, 2, 3) to (-3, 3, 12), and kB takes that to (-7, 17, 3).
    Coord3f expected = MathTransformCoord(kB, MathTransformCoord(kA, p));
    ExpectEq(MathTransformCoord(m, p), expected);

    // The row-vector form of the same product, through the conversions.
    Matrix4x4f a4, b4, m4, expected4;
    Math4x3To4x4(&a4, kA);
    Math4x3To4x4(&b4, kB);
    // The 4x4 form is the transpose of the 4x3 one, so the same a-then-b order holds here with row
    // vectors.
    MathMultiply4x4(&m4, a4, b4);
    Math4x3To4x4(&expected4, m);
    ExpectMatrixNear(m4, expected4, 0);
}

// Products of random pairs (some of zeros of both signs, ones and extremes), of the
// identity and all -0, compared bit for bit with sum(a, b, i, j) for each element of the
// first `rows` rows.
template <class M, class Sum>
void ExpectProductsRoundLike(void (*identity)(M*), void (*multiply)(M*, const M&, const M&), unsigned rows, Sum sum) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    // The extremes bring out rounding order and special results: 1e30 * 1e30 overflows to
    // infinity, 1e-30 * 1e-30 underflows to zero, and 1e30 swamps ordinary terms in a sum.
    const float picks[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, 3.0f, 1e30f};
    auto make = [&](bool special) {
        M m;
        // With special set, about half the elements come from picks and the rest stay ordinary
        // random values.
        for (float& v : m.m)
            v = special && random() % 2 ? picks[random() % std::size(picks)] : value(random);
        return m;
    };
    M one, negativeZeros;
    identity(&one);
    for (float& v : negativeZeros.m)
        v = -0.0f;
    // Random values would hardly ever make a sum of nothing but -0 terms, so these pairs are
    // listed by hand.
    std::vector<std::pair<M, M>> cases = {{one, negativeZeros}, {negativeZeros, one}, {negativeZeros, negativeZeros}};
    // The remainders turn into flags: a is special for odd n, b unless n is a multiple of 3, so
    // all four combinations occur.
    for (int n = 0; n < 200; ++n)
        cases.push_back({make(n % 2), make(n % 3)});
    for (const auto& [a, b] : cases) {
        M m;
        multiply(&m, a, b);
        for (unsigned i = 0; i < rows; ++i) {
            // Comparing bits tells -0 from 0, which == would treat as equal, and lets a NaN match
            // an identical NaN.
            for (unsigned j = 0; j < 4; ++j)
                EXPECT_EQ(std::bit_cast<u32>(m[4 * i + j]), std::bit_cast<u32>(sum(a, b, i, j))) << i << ", " << j;
        }
    }
}

// Each element rounds as its sum of products taken left to right, down to the sign of a
// zero: 4x3, b[i][0] a[0][j] + b[i][1] a[1][j] + b[i][2] a[2][j] (+ b[i][3]), so the
// identity keeps -0 where the sum is all -0 and zeros with a -0 translation stay -0; 4x4,
// a[i][0] b[0][j] + a[i][1] b[1][j] + a[i][2] b[2][j] + a[i][3] b[3][j].
TEST(Matrix, ProductRoundsLikeTheElementSums) {
    ExpectProductsRoundLike<Matrix4x3f>(MathIdentity4x3, MathMultiply4x3, 3,
                                        [](const Matrix4x3f& a, const Matrix4x3f& b, unsigned i, unsigned j) {
                                            // Storing into a volatile float rounds every partial
                                            // sum to float, even where expressions are evaluated
                                            // with more precision.
                                            volatile float sum = b[4 * i] * a[j];
                                            sum = sum + b[4 * i + 1] * a[4 + j];
                                            sum = sum + b[4 * i + 2] * a[8 + j];
                                            // The translation is added in column 3 alone. Adding
                                            // the 0 of the implied last row to the other columns
                                            // would turn a sum of -0 into +0.
                                            if (j == 3)
                                                sum = sum + b[4 * i + 3];
                                            return float(sum);
                                        });
    ExpectProductsRoundLike<Matrix4x4f>(MathIdentity4x4, MathMultiply4x4, 4,
                                        [](const Matrix4x4f& a, const Matrix4x4f& b, unsigned i, unsigned j) {
                                            volatile float sum = a[4 * i] * b[j];
                                            sum = sum + a[4 * i + 1] * b[4 + j];
                                            sum = sum + a[4 * i + 2] * b[8 + j];
                                            sum = sum + a[4 * i + 3] * b[12 + j];
                                            return float(sum);
                                        });
}

TEST(MatrixDeathTest, ProductsAssertDistinctResult) {
    Matrix4x3f m = kA;
    EXPECT_ASSERT(MathMultiply4x3(&m, m, kB), "m != &a");
    EXPECT_ASSERT(MathMultiply4x3(&m, kB, m), "m != &b");
    Matrix4x4f n;
    MathIdentity4x4(&n);
    // Both inputs are the result here, and the message names a, the first one checked.
    EXPECT_ASSERT(MathMultiply4x4(&n, n, n), "m != &a");
}

TEST(Matrix, InverseOfInvertibleTransformsIncludingMirrors) {
    Matrix4x3f rotation, mirror, scaled;
    MathComposeQuat(&rotation, 1.0f, {1, -2, 3}, AxisAngleQuat({1, 2, 3}, 0.7f));
    MathScaling4x3(&mirror, {-1, 1, 1});
    // Element 7 is the y translation, so the inverse has to undo a shift as well as the mirroring.
    mirror[7] = 5;
    // The scale factors multiply to -3; a negative determinant must still be inverted, not taken
    // for singular.
    MathComposeQuat(&scaled, {2, -0.5f, 3}, {0, 4, 0}, AxisAngleQuat({0, 1, 1}, 2.0f));  // mirrored too
    const Matrix4x3f cases[] = {rotation, mirror, scaled, kA, kB};
    Matrix4x3f identity3;
    MathIdentity4x3(&identity3);
    Matrix4x4f identity4;
    MathIdentity4x4(&identity4);
    for (const Matrix4x3f& c : cases) {
        Matrix4x3f inverse = c, product;
        MathInverse4x3(&inverse);
        // The inverse works in place, so it is applied to a copy and c stays available for the
        // product.
        MathMultiply4x3(&product, c, inverse);
        ExpectMatrixNear(product, identity3, 1e-5f, "4x3");

        Matrix4x4f c4, inverse4, product4;
        Math4x3To4x4(&c4, c);
        inverse4 = c4;
        MathInverse4x4(&inverse4);
        MathMultiply4x4(&product4, c4, inverse4);
        ExpectMatrixNear(product4, identity4, 1e-5f, "4x4");
    }
}

TEST(Matrix, InverseOfSingularIsZero) {
    Matrix4x3f flat, tiny;
    // Scaling y by 0 makes the determinant exactly 0. The other matrix can be inverted in
    // principle, but its determinant lies below the 1e-8 limit.
    MathScaling4x3(&flat, {1, 0, 1});
    MathScaling4x3(&tiny, {0.001f, -0.001f, 0.001f});  // |determinant| 1e-9
    for (const Matrix4x3f& c : {flat, tiny}) {
        Matrix4x3f m = c;
        // A nonzero translation shows that the whole matrix is cleared, not just the 3x3 block.
        m[3] = 7;
        MathInverse4x3(&m);
        ExpectMatrixNear(m, Matrix4x3f{}, 0);
        Matrix4x4f m4;
        Math4x3To4x4(&m4, c);
        MathInverse4x4(&m4);
        ExpectMatrixNear(m4, Matrix4x4f{}, 0);
    }
}

TEST(Matrix, TransposesAndConversions) {
    Matrix4x3f t = kA;
    MathTranspose4x3(&t);
    // Transforming the origin reads off the translation.
    ExpectEq(MathTransformCoord(t, {0, 0, 0}), Coord3f{1, 2, 3});  // translation kept
    // Elements 1 and 4 mirror each other across the diagonal, so kA's -2 and 1 have changed
    // places.
    EXPECT_EQ(t[1], 1.0f);
    EXPECT_EQ(t[4], -2.0f);

    Matrix4x4f m4;
    Math4x3To4x4(&m4, kA);
    // The 4x4 form keeps the translation in its last row, elements 12 to 14, while elements 3, 7
    // and 11 are 0.
    EXPECT_EQ(m4[12], 1.0f);
    EXPECT_EQ(m4[4], -2.0f);
    EXPECT_EQ(m4[3], 0.0f);
    EXPECT_EQ(m4[15], 1.0f);
    Matrix4x3f back;
    Math4x4To4x3(&back, m4);
    ExpectMatrixNear(back, kA, 0);

    Matrix4x4f twice = m4;
    MathTranspose4x4(&twice);
    // One transpose moves the x translation from element 12 to element 3; the second must restore
    // the matrix exactly.
    EXPECT_EQ(twice[3], 1.0f);
    MathTranspose4x4(&twice);
    ExpectMatrixNear(twice, m4, 0);
}

TEST(Matrix, BuildersAndAccessors) {
    Matrix4x3f m;
    MathFromRows(&m, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12});
    for (unsigned i = 0; i < 12; ++i)
        EXPECT_EQ(m[i], static_cast<float>(i + 1));
    Coord3f t;
    MathGetTranslation(m, &t);
    ExpectEq(t, Coord3f{4, 8, 12});

    MathScaleColumns(&m, {1, 10, 100});
    // Element 5 is in column 1, so 6 * 10 = 60, and element 10 in column 2, so 11 * 100 = 1100.
    // Element 11 belongs to the translation and stays 12.
    EXPECT_EQ(m[5], 60.0f);
    EXPECT_EQ(m[10], 1100.0f);
    EXPECT_EQ(m[11], 12.0f);

    Matrix4x3f dest;
    MathTranslation4x3(&dest, {-1, -2, -3});
    ExpectEq(MathTransformCoord(dest, {1, 1, 1}), Coord3f{0, -1, -2});
    // dest still has its translation (-1, -2, -3). kA's block turns (1, 0, 0) into (0, 1, 0),
    // which gives (-1, -1, -3); with kA's own translation copied too it would be (1, 3, 3).
    MathCopyRotation(&dest, kA);
    ExpectEq(MathTransformCoord(dest, {1, 0, 0}), Coord3f{-1, -1, -3});
}

TEST(Matrix, RotationConventions) {
    // Each Euler angle alone is the axis-angle rotation about its axis.
    const float angle = 0.3f;
    struct Case {
        Coord3f angles, axis;
    } cases[] = {{{angle, 0, 0}, {1, 0, 0}}, {{0, angle, 0}, {0, 1, 0}}, {{0, 0, angle}, {0, 0, 1}}};
    for (const Case& c : cases) {
        Matrix4x3f euler, axis;
        MathRotationZXY(&euler, c.angles);
        MathRotationAxis(&axis, angle, c.axis);
        ExpectMatrixNear(euler, axis, 1e-7f);
    }

    // All three: the transpose of Rz(z) Rx(x) Ry(y).
    double x = 0.4, y = -1.1, z = 2.5;
    double rx[3][3] = {{1, 0, 0}, {0, cos(x), -sin(x)}, {0, sin(x), cos(x)}};
    double ry[3][3] = {{cos(y), 0, sin(y)}, {0, 1, 0}, {-sin(y), 0, cos(y)}};
    double rz[3][3] = {{cos(z), -sin(z), 0}, {sin(z), cos(z), 0}, {0, 0, 1}};
    // Both start at zero because the loops below add to them. The reference is worked out in
    // double, so its own error is negligible beside the 1e-6 tolerance.
    double zx[3][3] = {}, zxy[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                zx[i][j] += rz[i][k] * rx[k][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                zxy[i][j] += zx[i][k] * ry[k][j];
    Matrix4x3f m;
    MathRotationZXY(&m, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    // The indices on zxy are swapped since the matrix is the transpose of the product.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m[4 * i + j], zxy[j][i], 1e-6) << i << j;

    // The quaternion gives the right-handed rotation, the axis form its transpose.
    Matrix4x3f fromQuat, fromAxis;
    MathRotationQuat(&fromQuat, AxisAngleQuat({1, 2, 3}, 0.9f));
    Coord3f axis = {1, 2, 3};
    axis.Normalize();
    // The transpose of a rotation is the rotation by the opposite angle, so the axis form needs
    // -0.9 to match a quaternion of 0.9.
    MathRotationAxis(&fromAxis, -0.9f, axis);
    ExpectMatrixNear(fromQuat, fromAxis, 1e-6f);
}

TEST(Matrix, ToEulerRoundTrip) {
    // x stays inside +-pi/2 (1.5708) and y and z inside +-pi, where the angles of a rotation are
    // unique and must come back as they went in. At x = +-1.5 cos(x) is only 0.07, which magnifies
    // rounding, hence the wide tolerance.
    const float xs[] = {-1.5f, -0.7f, 0.0f, 0.3f, 1.5f};
    const float yzs[] = {-3.1f, -2.0f, -0.5f, 0.0f, 0.9f, 2.2f, 3.1f};
    for (float x : xs)
        for (float y : yzs)
            for (float z : yzs) {
                Matrix4x3f m;
                MathRotationZXY(&m, x, y, z);
                float gz, gx, gy;
                ASSERT_TRUE(MathToEuler(m, &gz, &gx, &gy));
                EXPECT_NEAR(gx, x, 2e-4f) << x << " " << y << " " << z;
                EXPECT_NEAR(gy, y, 2e-4f) << x << " " << y << " " << z;
                EXPECT_NEAR(gz, z, 2e-4f) << x << " " << y << " " << z;
            }
}

TEST(Matrix, ToEulerAtThePoles) {
    for (float x : {MATH_PI / 2, -MATH_PI / 2}) {
        Matrix4x3f m;
        MathRotationZXY(&m, x, 0.4f, 1.0f);
        // Element 6 is sin(x), so setting it to exactly 1 or -1 puts the matrix right on the pole.
        m[6] = x > 0 ? 1.0f : -1.0f;  // cos(pi/2) in floats is not quite 0
        float z, gx, y;
        EXPECT_FALSE(MathToEuler(m, &z, &gx, &y));
        EXPECT_EQ(gx, x);
        EXPECT_EQ(y, 0.0f);
        // The angles found rebuild the same rotation.
        Matrix4x3f rebuilt;
        // At a pole y and z turn about the same axis, so only their combination can be recovered:
        // 0.4 and 1.0 come back as z = 1.4 for +pi/2 and z = 0.6 for -pi/2. The rebuilt matrix is
        // compared because the angles differ from those put in.
        MathRotationZXY(&rebuilt, gx, y, z);
        ExpectMatrixNear(rebuilt, m, 1e-6f);
    }
}

TEST(Matrix, DecomposeGivesBackScaleTranslationAndRotation) {
    const float halfTurn = MATH_PI;
    const Coord4f rotations[] = {
        {0, 0, 0, 1},
        AxisAngleQuat({1, 2, 3}, 1.0f),
        AxisAngleQuat({-1, 0.5f, 0.2f}, -2.5f),
        // Half turns and just short of them, where the trace test gives way to the
        // largest diagonal element.
        AxisAngleQuat({1, 0, 0}, halfTurn),
        AxisAngleQuat({0, 1, 0}, halfTurn),
        AxisAngleQuat({0, 0, 1}, halfTurn),
        AxisAngleQuat({1, 0.1f, 0.2f}, halfTurn - 0.002f),
        AxisAngleQuat({0.1f, 1, -0.3f}, halfTurn - 0.005f),
        AxisAngleQuat({0.2f, -0.1f, 1}, halfTurn - 0.01f),
        AxisAngleQuat({1, 1, 1}, halfTurn - 0.001f),
    };
    // Three different factors show up a swapped column. They are positive because a column length
    // carries no sign.
    const Coord3f scale = {2, 0.5f, 3};
    const Coord3f translation = {1, -2, 30};
    for (const Coord4f& q : rotations) {
        Matrix4x3f m;
        MathComposeQuat(&m, scale, translation, q);
        Coord3f gotScale, gotTranslation;
        Coord4f got;
        MathDecompose(m, &gotScale, &gotTranslation, &got);
        ExpectNear(gotScale, scale, 1e-5f);
        ExpectEq(gotTranslation, translation);
        // q and -q are the same rotation, so either may come back. A negative dot product means
        // the opposite one did, and sign flips it before the comparison.
        float sign = got.x * q.x + got.y * q.y + got.z * q.z + got.w * q.w < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(got.x * sign, q.x, 1e-4f) << q.x << " " << q.y << " " << q.z << " " << q.w;
        EXPECT_NEAR(got.y * sign, q.y, 1e-4f) << q.x << " " << q.y << " " << q.z << " " << q.w;
        EXPECT_NEAR(got.z * sign, q.z, 1e-4f) << q.x << " " << q.y << " " << q.z << " " << q.w;
        EXPECT_NEAR(got.w * sign, q.w, 1e-4f) << q.x << " " << q.y << " " << q.z << " " << q.w;

        Coord4f withoutScale;
        MathDecompose(m, &gotTranslation, &withoutScale);
        // The form without a scale must still divide it out: the matrix is the scaled one, and the
        // quaternion has to be exactly the same.
        ExpectEq(withoutScale, got);
    }
}

TEST(Matrix, DecomposeEuler) {
    Matrix4x3f m;
    MathComposeEuler(&m, {0.3f, -1.2f, 2.9f}, 2.5f, {4, 5, 6});
    float scale;
    Coord3f translation, angles;
    // x = 0.3 is far from a pole, so the flag is true and the three angles are unique.
    EXPECT_TRUE(MathDecomposeEuler(m, &scale, &translation, &angles));
    EXPECT_FLOAT_EQ(scale, 2.5f);
    ExpectEq(translation, Coord3f{4, 5, 6});
    ExpectNear(angles, {0.3f, -1.2f, 2.9f}, 1e-5f);
}

TEST(Matrix, NormalizeColumnsKeepsAZeroColumn) {
    Matrix4x3f m;
    MathScaling4x3(&m, {3, 0, -2});
    Coord3f lengths;
    MathNormalizeColumns(&m, &lengths);
    // The column (0, 0, -2) has length 2, and its sign stays in the column, which becomes -1. The
    // zero column would give NaN if it were divided by its length.
    ExpectEq(lengths, Coord3f{3, 0, 2});
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[5], 0.0f);
    EXPECT_EQ(m[10], -1.0f);
}

// Holds when the rows have unit length and are perpendicular, as the block times its transpose is
// then the identity.
void ExpectOrthonormal(const Matrix4x3f& m) {
    Matrix4x3f t = m, product;
    MathTranspose4x3(&t);
    // MathTranspose4x3 keeps the translation, so it is cleared in both factors; otherwise it would
    // end up in column 3 of the product.
    t[3] = t[7] = t[11] = 0;
    Matrix4x3f block = m;
    block[3] = block[7] = block[11] = 0;
    MathMultiply4x3(&product, block, t);
    Matrix4x3f identity;
    MathIdentity4x3(&identity);
    ExpectMatrixNear(product, identity, 1e-6f, "orthonormal");
}

TEST(Matrix, Orthonormalize) {
    Matrix4x3f m;
    MathRotationZXY(&m, 0.3f, 0.2f, 0.1f);
    // Small errors put the rows out of square, and doubling element 10 also changes the length of
    // row 2.
    m[0] += 0.01f;
    m[5] -= 0.02f;
    m[8] += 0.03f;
    m[10] *= 2;
    m[11] = 9;
    // Row 2 sets the direction the others are fitted to. It is saved before the call, which
    // overwrites it.
    Coord3f row2 = {m[8], m[9], m[10]};
    row2.Normalize();
    MathOrthonormalize(&m);
    ExpectOrthonormal(m);
    ExpectNear({m[8], m[9], m[10]}, row2, 1e-7f);
    EXPECT_EQ(m[11], 9.0f);
}

TEST(Matrix, OrthonormalBasis) {
    Matrix4x3f m;
    MathOrthonormalBasis(&m, {1, 1, 1});
    const float r2 = 1.0f / sqrtf(2.0f);
    ExpectNear({m[4], m[5], m[6]}, {r2, -r2, 0}, 1e-7f);  // s = (1, -1, 0) before normalising

    // The axes, with their zero components, and lengths other than 1 are covered; row 2 must come
    // out as the normalised direction in each case.
    const Coord3f directions[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -2}, {0.1f, 5, -3}, {4, -0.2f, 1}, {1, 2, 0.5f}};
    for (const Coord3f& d : directions) {
        MathOrthonormalBasis(&m, d);
        ExpectOrthonormal(m);
        Coord3f p;
        MathNormalize(&p, d);
        ExpectNear({m[8], m[9], m[10]}, p, 1e-7f);
        EXPECT_EQ(m[3], 0.0f);
    }
}

}  // namespace
