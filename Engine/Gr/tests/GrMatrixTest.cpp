/*
 * Checks the 3x4 matrix type by applying it to points and comparing with results worked out by
 * hand or by another route. Matrices carry flags describing their contents; Rows stores the flags
 * it is given, while FromRows and the other builders derive them from the elements. Products,
 * inverses and Strip must keep elements and flags in step, because later operations choose or
 * refuse work by the flags. The projection test at the end converts to a 4x4 layout for row
 * vectors.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/GrMatrix.h"
#include "Services/Math/tests/MathTestUtil.h"

namespace {

// The flags are taken on trust and not checked against the elements, which lets a test describe a
// matrix wrongly on purpose.
GrMatrix Rows(const Coord4f& r0, const Coord4f& r1, const Coord4f& r2, u32 flags = 0) {
    GrMatrix m;
    m.SetRows(r0, r1, r2, flags);
    return m;
}

// A rotation about z by angle, scaled by s, translated by t (built by hand).
GrMatrix ScaledRotationZ(float angle, float s, const Coord3f& t) {
    float c = cosf(angle) * s, n = sinf(angle) * s;
    return Rows({c, -n, 0, t.x}, {n, c, 0, t.y}, {0, 0, s, t.z}, GR_MATRIX_ROTATE | GR_MATRIX_SCALE);
}

// At takes row then column, so column 3 is the translation and is expected to be zero.
void ExpectIdentity(const GrMatrix& m, float tolerance) {
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 4; ++j)
            EXPECT_NEAR(m.At(i, j), i == j ? 1.0f : 0.0f, tolerance) << i << "," << j;
}

// Scale is judged on squared lengths: 1.004 squared is about 1.008 and 0.996 squared about 0.992,
// both within 0.01 of 1. In the last case the single 0.5 off the diagonal gives 1 + 0.25 = 1.25,
// so rotation and non-uniform scale are reported; the shear flag is not derived.
TEST(GrMatrixTest, FromRowsDerivesFlags) {
    struct Case {
        Coord4f r0, r1, r2;
        u32 flags;
    } cases[] = {
        {{1, 0, 0, 5}, {0, 1, 0, 6}, {0, 0, 1, 7}, 0},  // translation is not flagged
        {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, GR_MATRIX_SCALE},
        {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 0}, GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE},
        {{1.004f, 0, 0, 0}, {0, 0.996f, 0, 0}, {0, 0, 1, 0}, 0},  // squares within 0.01 of 1
        {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, GR_MATRIX_ROTATE},
        {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0.5f, 1, 0}, GR_MATRIX_ROTATE | GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE},
    };
    for (const Case& c : cases) {
        GrMatrix m;
        m.FromRows(c.r0, c.r1, c.r2);
        EXPECT_EQ(m.m_flags, c.flags) << c.r0.x << " " << c.r1.y << " " << c.r2.y;
        EXPECT_EQ(m.At(1, 3), c.r1.w);
    }
}

TEST(GrMatrixTest, FromTexture2dAndFromAxes) {
    GrMatrix t;
    t.FromTexture2d({2, 0, 0.5f}, {0, 2, 0.25f});
    // Both texture axes have length 2, so the scale counts as uniform even though z passes through
    // unscaled, as the point's 3 shows: 2 * 1 + 0.5 = 2.5 and 2 * 1 + 0.25 = 2.25.
    EXPECT_EQ(t.m_flags, GR_MATRIX_SCALE);
    ExpectNear(t.TransformPoint({1, 1, 3}), {2.5f, 2.25f, 3}, 0);
    t.FromTexture2d({1, 0, 0}, {0.5f, 1, 0});
    EXPECT_EQ(t.m_flags, GR_MATRIX_ROTATE | GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE);

    // Looking along +x from (1, 2, 3) with z up: the eye maps to the origin and a point
    // ahead to +z; right is up x forward (+y here).
    GrMatrix v;
    v.FromAxes({1, 2, 3}, {1, 0, 0}, {0, 0, 1});
    EXPECT_EQ(v.m_flags, GR_MATRIX_ROTATE);
    ExpectNear(v.TransformPoint({1, 2, 3}), {0, 0, 0}, 1e-6f);
    ExpectNear(v.TransformPoint({6, 2, 3}), {0, 0, 5}, 1e-6f);
    ExpectNear(v.TransformPoint({1, 2, 4}), {0, 1, 0}, 1e-6f);
    ExpectNear(v.TransformPoint({1, 3, 3}), {1, 0, 0}, 1e-6f);
}

TEST(GrMatrixTest, ProductsApplyTheRightFactorFirst) {
    GrMatrix a = ScaledRotationZ(0.5f, 2.0f, {1, 2, 3});
    GrMatrix b = Rows({1, 0, 0, 4}, {0, 0, -1, 5}, {0, 1, 0, 6}, GR_MATRIX_ROTATE);
    // The elements of b are a plain rotation, so the wrong flag must not change the product; it
    // just has to turn up in the result's flags.
    b.m_flags = GR_MATRIX_SHEAR;  // flags are ORed whatever they say
    Coord3f p = {0.3f, -0.7f, 1.1f};
    Coord3f expected = a.TransformPoint(b.TransformPoint(p));

    GrMatrix ab;
    ab.Multiply(a, b);
    ExpectNear(ab.TransformPoint(p), expected, 1e-5f);
    EXPECT_EQ(ab.m_flags, GR_MATRIX_ROTATE | GR_MATRIX_SCALE | GR_MATRIX_SHEAR);

    GrMatrix rows;
    rows.MultiplyRows(a, b.Row(0), b.Row(1), b.Row(2), b.m_flags);
    ExpectNear(rows.TransformPoint(p), expected, 1e-5f);
    // PreMultiplyRows takes the left factor as rows and MultiplyRows the right one; both must give
    // a times b.
    rows.PreMultiplyRows(a.Row(0), a.Row(1), a.Row(2), a.m_flags, b);
    ExpectNear(rows.TransformPoint(p), expected, 1e-5f);

    GrMatrix inPlace = a;  // the result may be a factor
    // The product must read both factors before overwriting its own rows, or the later rows would
    // be built from new values.
    inPlace.Multiply(inPlace, b);
    ExpectNear(inPlace.TransformPoint(p), expected, 1e-5f);

    Coord3f v = {1, -2, 0.5f};
    GrMatrix moved;
    // Translate moves the point before the matrix is applied, PreTranslate afterwards.
    moved.Translate(a, v);
    ExpectNear(moved.TransformPoint(p), a.TransformPoint(p + v), 1e-5f);
    moved.PreTranslate(v, a);
    ExpectNear(moved.TransformPoint(p), a.TransformPoint(p) + v, 1e-5f);
    ExpectNear(a.TransformVector(p), a.TransformPoint(p) - a.TransformPoint({0, 0, 0}), 1e-5f);
}

TEST(GrMatrixTest, InversesUndoTheTransform) {
    Coord3f p = {0.3f, -0.7f, 1.1f};
    GrMatrix rigid = ScaledRotationZ(0.8f, 3.0f, {1, -2, 5});
    ExpectNear(rigid.InverseTransformPoint(rigid.TransformPoint(p)), p, 1e-5f);
    ExpectNear(rigid.InverseTransformVector(rigid.TransformVector(p)), p, 1e-5f);

    // InvertRigid also undoes uniform scale: this matrix has scale 3. Shear and non-uniform scale
    // are what it refuses.
    GrMatrix product, inverse = rigid;
    inverse.InvertRigid();
    product.Multiply(rigid, inverse);
    ExpectIdentity(product, 1e-5f);

    // The determinant is 1 * (2 * -1) = -2, so the general inverse has to cope with a negative
    // one.
    GrMatrix sheared = Rows({1, 0.5f, 0, 1}, {0, 2, 0, 2}, {0.25f, 0, -1, 3}, GR_MATRIX_SHEAR);  // mirrors too
    inverse = sheared;
    inverse.InvertGeneral();
    product.Multiply(inverse, sheared);
    ExpectIdentity(product, 1e-5f);

    // Row 1 is twice row 0, so the determinant is zero. The result is then twelve zeros,
    // translation included, not an assert.
    GrMatrix singular = Rows({1, 2, 3, 1}, {2, 4, 6, 2}, {0, 0, 1, 3});
    singular.InvertGeneral();
    for (float v : singular.m_rows.m)
        EXPECT_EQ(v, 0.0f);
}

// The asserts look at the flags, so a sheared or stretched matrix has to be flagged as such to be
// refused.
TEST(GrMatrixTest, InversesAssertOnWhatTheyCannotUndo) {
    GrMatrix sheared = Rows({1, 0.5f, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, GR_MATRIX_SHEAR);
    EXPECT_ASSERT(sheared.InvertRigid(), "!\\(flags & \\(GR_MATRIX_NON_UNIFORM_SCALE \\| GR_MATRIX_SHEAR\\)\\)");
    GrMatrix stretched = Rows({1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 0}, GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE);
    EXPECT_ASSERT(stretched.InverseTransformPoint({1, 2, 3}), "!\\(flags & GR_MATRIX_NON_UNIFORM_SCALE\\)");
}

TEST(GrMatrixTest, MaxScaleTransposeAndStrip) {
    GrMatrix m = Rows({0, 2, 0, 1}, {-3, 0, 0, 2}, {0, 0, 1, 3},
                      GR_MATRIX_ROTATE | GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE);
    // The scale is allowed an error of 0.4 percent, while the identity below must give exactly 1.
    EXPECT_NEAR(m.GetMaxScale(), 3.0f, 3.0f * 0.004f);
    GrMatrix uniform = ScaledRotationZ(0.3f, 2.0f, {0, 0, 0});
    EXPECT_NEAR(uniform.GetMaxScale(), 2.0f, 2.0f * 0.004f);
    GrMatrix identity;
    identity.Identity();
    EXPECT_EQ(identity.GetMaxScale(), 1.0f);

    GrMatrix t = m;
    t.Transpose3x3();
    EXPECT_EQ(t.At(0, 1), -3.0f);
    EXPECT_EQ(t.At(1, 0), 2.0f);
    // Transposing swaps the 3x3 part alone, so the translation of row 1 stays 2.
    EXPECT_EQ(t.At(1, 3), 2.0f);

    struct Case {
        u32 parts;
        Coord4f r0, r1, r2;
        u32 flags;
    } cases[] = {
        {GR_MATRIX_STRIP_TRANSLATION, {0, 2, 0, 0}, {-3, 0, 0, 0}, {0, 0, 1, 0}, m.m_flags},
        {GR_MATRIX_STRIP_ROTATION, {2, 0, 0, 1}, {0, 3, 0, 2}, {0, 0, 1, 3},
         GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE},
        {GR_MATRIX_STRIP_ROTATION | GR_MATRIX_STRIP_SCALE, {1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}, 0},
        {GR_MATRIX_STRIP_SCALE | GR_MATRIX_STRIP_TRANSLATION, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0},
         GR_MATRIX_ROTATE},
    };
    // Removing rotation leaves the row lengths 2, 3 and 1 on the diagonal, losing the sign of -3.
    // Removing scale divides each row by its length, so -3 becomes -1. The flag of a removed part
    // is cleared; translation has none to clear.
    for (const Case& c : cases) {
        GrMatrix s = m;
        s.Strip(c.parts);
        GrMatrix expected = Rows(c.r0, c.r1, c.r2);
        for (unsigned i = 0; i < 12; ++i)
            EXPECT_NEAR(s.m_rows.m[i], expected.m_rows.m[i], 0.004f) << "parts " << c.parts << " element " << i;
        EXPECT_EQ(s.m_flags, c.flags) << "parts " << c.parts;
    }
}

TEST(GrMatrixTest, ProjectionForms) {
    // Perspective with far distance 100: clip w = z / 100.
    GrMatrix p = Rows({1, 0, 0.1f, 0}, {0, 2, 0, 0}, {0, 0, 0.01f, 0}, GR_MATRIX_SCALE | GR_MATRIX_SHEAR);
    Matrix4x4f out;
    ASSERT_TRUE(p.ToProjection4x4(&out));
    // Multiplies a row vector by the matrix: column j gives output component j.
    auto project = [&out](const Coord4f& v, unsigned j) {
        return v.x * out[j] + v.y * out[4 + j] + v.z * out[8 + j] + v.w * out[12 + j];
    };
    // Depth 0 on the near plane (1/8192 of the far distance), 1 just beyond the far one.
    struct Case {
        float z, depth;
    } cases[] = {{100.0f / 8192.0f, 0.0f}, {100.0f * 8193.0f / 8192.0f, 1.0f}};
    for (const Case& c : cases) {
        Coord4f v = {1, 1, c.z, 1};
        EXPECT_FLOAT_EQ(project(v, 3), c.z);  // clip w is the view depth
        EXPECT_NEAR(project(v, 2) / project(v, 3), c.depth, 1e-5f);
        // Near the eye x / w is about 8200 and at the far end about 11, hence a tolerance relative
        // to x.
        float x = (1 + 0.1f * c.z) / (0.01f * c.z);  // the 3x4 form's x / w
        EXPECT_NEAR(project(v, 0) / project(v, 3), x, fabsf(x) * 1e-5f);
    }

    GrMatrix ortho = Rows({2, 0, 0, 1}, {0, 4, 0, 2}, {0, 0, 0.5f, 0}, GR_MATRIX_SCALE | GR_MATRIX_ORTHOGRAPHIC);
    ASSERT_TRUE(ortho.ToProjection4x4(&out));
    // The 4x4 form is the transpose of the 3x4 one, with 1 in the last corner.
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 4; ++j)
            EXPECT_EQ(out[4 * j + i], ortho.At(i, j));
    EXPECT_EQ(out[15], 1.0f);

    // A perspective matrix takes w from z in row 2; without that term the conversion returns
    // false.
    GrMatrix turned = Rows({1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, GR_MATRIX_ROTATE);  // row 2 has no z
    EXPECT_FALSE(turned.ToProjection4x4(&out));
}

}  // namespace
