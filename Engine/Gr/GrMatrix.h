// GrMatrix: an affine 3x4 transform with a word of flags that says which kinds of terms
// it holds. A plain value: 13 words, copied freely, no allocation, no shared state.
//
// Points are column vectors: p' = (row0 . p + m[0][3], row1 . p + m[1][3], row2 . p + m[2][3]).
// m_rows uses Matrix4x3f's layout (m[i][j] is element 4 i + j), so the Services/Math
// matrix functions apply to it directly.
//
// Flags: 0 means identity rotation and unit scale; translation is never flagged. A
// product carries the flags of both factors. Lengths count as unit, and as equal, when
// their squares differ by at most 0.01.
#pragma once

#include <cstddef>
#include <type_traits>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Coord.h"
#include "Services/Math/Matrix.h"

enum : u32 {
    GR_MATRIX_ROTATE = 1,             // off-diagonal 3x3 terms may be non-zero
    GR_MATRIX_SCALE = 2,              // rows need not be of unit length
    GR_MATRIX_NON_UNIFORM_SCALE = 4,  // rows differ in length
    GR_MATRIX_SHEAR = 8,              // not a rotation times a scale (also off-centre projections)
    GR_MATRIX_ORTHOGRAPHIC = 16,      // a projection without perspective
};

// Parts removed by GrMatrix::Strip.
enum : u32 {
    GR_MATRIX_STRIP_TRANSLATION = 1,  // translation column set to 0
    GR_MATRIX_STRIP_ROTATION = 2,     // 3x3 part becomes diag(|row0|, |row1|, |row2|)
    GR_MATRIX_STRIP_SCALE = 4,        // rows normalised; with ROTATION the 3x3 part is the identity
};

struct GrMatrix {
    Matrix4x3f m_rows;  // rows of four: rotation and scale in columns 0-2, translation in 3
    u32 m_flags;        // GR_MATRIX_* bits

    float& At(unsigned row, unsigned column) { return m_rows.m[4 * row + column]; }
    float At(unsigned row, unsigned column) const { return m_rows.m[4 * row + column]; }
    Coord4f Row(unsigned row) const {
        const float* r = &m_rows.m[4 * row];
        return {r[0], r[1], r[2], r[3]};
    }

    // ---- Building -------------------------------------------------------------------
    void Identity() {
        MathIdentity4x3(&m_rows);
        m_flags = 0;
    }
    void Copy(const GrMatrix& a) { *this = a; }
    void SetRows(const Coord4f& row0, const Coord4f& row1, const Coord4f& row2, u32 flags) {
        MathFromRows(&m_rows, row0, row1, row2);
        m_flags = flags;
    }
    // Stores the rows and derives ROTATE, SCALE and NON_UNIFORM_SCALE from them.
    void FromRows(const Coord4f& row0, const Coord4f& row1, const Coord4f& row2);
    // A 2D texture transform: x = (a, b, x offset), y = (c, d, y offset).
    void FromTexture2d(const Coord3f& x, const Coord3f& y);
    // A view from position p looking along f (used as given) with up u: rows
    // normalise(u x f), normalise(f x row0), f; translation -(p . row).
    void FromAxes(const Coord3f& p, const Coord3f& f, const Coord3f& u);

    // ---- Products (this may be one of the arguments) --------------------------------
    void Multiply(const GrMatrix& a, const GrMatrix& b);  // this = a b
    void MultiplyRows(const GrMatrix& a, const Coord4f& row0, const Coord4f& row1, const Coord4f& row2,
                      u32 flags);  // this = a M
    void PreMultiplyRows(const Coord4f& row0, const Coord4f& row1, const Coord4f& row2, u32 flags,
                         const GrMatrix& a);  // this = M a
    void Translate(const GrMatrix& a, const Coord3f& v);     // this = a T(v)
    void PreTranslate(const Coord3f& v, const GrMatrix& a);  // this = T(v) a

    // ---- Applying -------------------------------------------------------------------
    Coord3f TransformPoint(const Coord3f& p) const { return MathTransformCoord(m_rows, p); }
    Coord3f TransformVector(const Coord3f& v) const {
        const float* m = m_rows.m;
        return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
                m[8] * v.x + m[9] * v.y + m[10] * v.z};
    }
    // Through the transpose, divided by column 0's squared length when SCALE is set: exact
    // for rotations times a uniform scale. Asserts on NON_UNIFORM_SCALE with SCALE.
    Coord3f InverseTransformPoint(const Coord3f& p) const {
        return InverseTransformVector({p.x - At(0, 3), p.y - At(1, 3), p.z - At(2, 3)});
    }
    Coord3f InverseTransformVector(const Coord3f& v) const {
        const float* m = m_rows.m;
        Coord3f result = {m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
                          m[2] * v.x + m[6] * v.y + m[10] * v.z};
        const u32 flags = m_flags;  // named so that the assertion reads as documented
        if (flags & GR_MATRIX_SCALE) {
            ASSERT(!(flags & GR_MATRIX_NON_UNIFORM_SCALE));
            float columnSq = m[0] * m[0] + m[4] * m[4] + m[8] * m[8];
            result = {result.x / columnSq, result.y / columnSq, result.z / columnSq};
        }
        return result;
    }
    // 1 without SCALE; else the fast square root of row 0's squared length, or of the
    // largest one with NON_UNIFORM_SCALE.
    float GetMaxScale() const;

    // ---- In place -------------------------------------------------------------------
    // Rotation times uniform scale only: asserts on NON_UNIFORM_SCALE or SHEAR.
    void InvertRigid();
    // Any affine matrix; a singular 3x3 part (|determinant| <= 1e-8) gives all zeros.
    void InvertGeneral();
    void Transpose3x3();
    // Removes the GR_MATRIX_STRIP_* parts and clears the flags that no longer apply.
    void Strip(u32 parts);

    // The 4x4 row-vector form (out = p M) of this projection matrix, whose near plane lies
    // at 1/8192 of the far distance: orthographic (GR_MATRIX_ORTHOGRAPHIC) is a plain
    // transpose; perspective maps view depth z to clip w = z and depth 0 ... 1 to
    // z = d / 8192 ... d 8193 / 8192. False, with an Error line, when the matrix is not
    // a perspective projection (row 2 must be (0, 0, c, 0) with c != 0).
    bool ToProjection4x4(Matrix4x4f* out) const;
};

static_assert(sizeof(GrMatrix) == 13 * 4);
static_assert(offsetof(GrMatrix, m_flags) == 48);
static_assert(std::is_trivially_copyable_v<GrMatrix>);
