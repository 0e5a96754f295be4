/*
 * Builds, combines, inverts and strips 4x3 transforms and expands them to 4x4 projections. Each
 * matrix carries a flag word telling whether it rotates or scales, which the builders measure or
 * take from the caller. Later steps trust these flags instead of looking at the numbers:
 * GetMaxScale takes shortcuts by them and ToProjection4x4 picks its form, so code that writes
 * elements directly has to keep them true.
 */
#include "Engine/Gr/GrMatrix.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Services/Math/Math.h"
#include "Services/Math/Matrix.h"

namespace {

// Squared lengths within this of each other (or of 1) count as equal (or unit).
constexpr float GR_MATRIX_LENGTH_TOLERANCE = 0.01f;

// The 4x4 projection puts the near plane at 1/8192 of the far distance.
constexpr float GR_NEAR_FRACTION = 1.0f / 8192.0f;
// This is 1 plus the near fraction n. Depth comes out as (w - n) * (1 + n) / w, which is 0 at w =
// n and 1 - n * n, just under 1, at w = 1.
constexpr float GR_DEPTH_SCALE = 8193.0f / 8192.0f;

// SCALE when a row is not unit; then NON_UNIFORM_SCALE when row 0 differs from another.
u32 ScaleFlags(float sq0, float sq1, float sq2) {
    // The tolerance applies to squares: a length of 1.004 squares to about 1.008 and passes as
    // unit, while 1.01 squares to about 1.020 and counts as scaled. Squares of 4, 4, 4 give SCALE
    // alone; 4, 4, 1 give both flags.
    auto differ = [](float a, float b) { return fabsf(a - b) > GR_MATRIX_LENGTH_TOLERANCE; };
    if (!differ(sq0, 1.0f) && !differ(sq1, 1.0f) && !differ(sq2, 1.0f))
        return 0;
    if (differ(sq0, sq1) || differ(sq0, sq2))
        return GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE;
    return GR_MATRIX_SCALE;
}

float RowLengthSq(const GrMatrix& m, unsigned i) {
    return m.At(i, 0) * m.At(i, 0) + m.At(i, 1) * m.At(i, 1) + m.At(i, 2) * m.At(i, 2);
}

}  // namespace

void GrMatrix::FromRows(const Coord4f& row0, const Coord4f& row1, const Coord4f& row2) {
    MathFromRows(&m_rows, row0, row1, row2);
    bool offDiagonal = row0.y != 0.0f || row0.z != 0.0f || row1.x != 0.0f || row1.z != 0.0f ||
                       row2.x != 0.0f || row2.y != 0.0f;
    m_flags = (offDiagonal ? GR_MATRIX_ROTATE : 0u) |
              ScaleFlags(RowLengthSq(*this, 0), RowLengthSq(*this, 1), RowLengthSq(*this, 2));
}

void GrMatrix::FromTexture2d(const Coord3f& x, const Coord3f& y) {
    // The z of each input is its translation and lands in the fourth column. The flags passed as 0
    // are replaced below.
    SetRows({x.x, x.y, 0.0f, x.z}, {y.x, y.y, 0.0f, y.z}, {0.0f, 0.0f, 1.0f, 0.0f}, 0);
    float sq0 = x.x * x.x + x.y * x.y;
    float sq1 = y.x * y.x + y.y * y.y;
    // Only the two 2D rows are measured: row 2 is passed as row 0 again.
    m_flags = (x.y != 0.0f || y.x != 0.0f ? GR_MATRIX_ROTATE : 0u) | ScaleFlags(sq0, sq1, sq0);
}

// Builds a view transform: the axes become rows and p maps to the origin. With p = (0, 0, 5), f =
// (0, 0, 1) and u = (0, 1, 0) the rows are the identity and the translation is (0, 0, -5). f is
// stored as given, so it must be unit length, and u must not be parallel to it.
void GrMatrix::FromAxes(const Coord3f& p, const Coord3f& f, const Coord3f& u) {
    Coord3f r, up;
    MathNormalize(&r, MathCrossProduct(u, f));
    MathNormalize(&up, MathCrossProduct(f, r));
    auto dot = [&p](const Coord3f& a) { return 0.0f - (a.x * p.x + a.y * p.y + a.z * p.z); };
    SetRows({r.x, r.y, r.z, dot(r)}, {up.x, up.y, up.z, dot(up)}, {f.x, f.y, f.z, dot(f)}, GR_MATRIX_ROTATE);
}

// The result applies b first, then a. The flags are joined, not measured, so a rotation multiplied
// by its inverse still says ROTATE.
void GrMatrix::Multiply(const GrMatrix& a, const GrMatrix& b) {
    // MathMultiply4x3 applies its first argument first; its result may not alias.
    const u32 flags = a.m_flags | b.m_flags;
    if (this != &a && this != &b) {
        MathMultiply4x3(&m_rows, b.m_rows, a.m_rows);
    } else {
        Matrix4x3f product;
        MathMultiply4x3(&product, b.m_rows, a.m_rows);
        m_rows = product;
    }
    m_flags = flags;
}

void GrMatrix::MultiplyRows(const GrMatrix& a, const Coord4f& row0, const Coord4f& row1, const Coord4f& row2,
                            u32 flags) {
    GrMatrix m;
    m.SetRows(row0, row1, row2, flags);
    Multiply(a, m);
}

void GrMatrix::PreMultiplyRows(const Coord4f& row0, const Coord4f& row1, const Coord4f& row2, u32 flags,
                               const GrMatrix& a) {
    GrMatrix m;
    m.SetRows(row0, row1, row2, flags);
    Multiply(m, a);
}

// Moves by v before a is applied, so a turns and scales the offset. If a scales by 2, a v.x of 3
// adds 6 here but 3 in PreTranslate.
void GrMatrix::Translate(const GrMatrix& a, const Coord3f& v) {
    Coord3f moved = a.TransformVector(v);
    *this = a;
    At(0, 3) += moved.x;
    At(1, 3) += moved.y;
    At(2, 3) += moved.z;
}

void GrMatrix::PreTranslate(const Coord3f& v, const GrMatrix& a) {
    *this = a;
    At(0, 3) += v.x;
    At(1, 3) += v.y;
    At(2, 3) += v.z;
}

float GrMatrix::GetMaxScale() const {
    if (!(m_flags & GR_MATRIX_SCALE))
        return 1.0f;
    float sq = RowLengthSq(*this, 0);
    if (m_flags & GR_MATRIX_NON_UNIFORM_SCALE)
        sq = MathMax(sq, MathMax(RowLengthSq(*this, 1), RowLengthSq(*this, 2)));
    return MathFastSqrt(sq);
}

// For a rotation with uniform scale s the inverse is the transpose divided by s * s. With scale 2
// and x translation 6, k is 0.25: the diagonal becomes 0.5 and the translation -12 * 0.25 = -3.
void GrMatrix::InvertRigid() {
    const u32 flags = m_flags;  // named so that the assertion reads as documented
    ASSERT(!(flags & (GR_MATRIX_NON_UNIFORM_SCALE | GR_MATRIX_SHEAR)));
    float k = 1.0f / RowLengthSq(*this, 0);
    Coord3f t = {At(0, 3), At(1, 3), At(2, 3)};
    Transpose3x3();
    Coord3f moved = TransformVector(t);
    At(0, 3) = 0.0f - moved.x;
    At(1, 3) = 0.0f - moved.y;
    At(2, 3) = 0.0f - moved.z;
    for (float& v : m_rows.m)
        v *= k;
}

void GrMatrix::InvertGeneral() { MathInverse4x3(&m_rows); }

void GrMatrix::Transpose3x3() { MathTranspose4x3(&m_rows); }

void GrMatrix::Strip(u32 parts) {
    if (parts & GR_MATRIX_STRIP_TRANSLATION)
        At(0, 3) = At(1, 3) = At(2, 3) = 0.0f;
    if (parts & GR_MATRIX_STRIP_ROTATION) {
        bool unit = parts & GR_MATRIX_STRIP_SCALE;
        for (unsigned i = 0; i < 3; ++i) {
            // Measured before the row is overwritten. A first row of (3, 4, 0) becomes (5, 0, 0),
            // or (1, 0, 0) when scale is stripped too.
            float length = unit ? 1.0f : sqrtf(RowLengthSq(*this, i));
            for (unsigned j = 0; j < 3; ++j)
                At(i, j) = i == j ? length : 0.0f;
        }
    } else if (parts & GR_MATRIX_STRIP_SCALE) {
        for (unsigned i = 0; i < 3; ++i) {
            float sq = RowLengthSq(*this, i);
            if (sq == 0.0f)  // a zero row has no direction to keep
                continue;
            float inv = MathFastRsqrt(sq);
            for (unsigned j = 0; j < 3; ++j)
                At(i, j) *= inv;
        }
    }
    if (parts & GR_MATRIX_STRIP_SCALE)
        m_flags &= ~(GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE);
    if (parts & GR_MATRIX_STRIP_ROTATION)
        m_flags &= ~GR_MATRIX_ROTATE;
}

bool GrMatrix::ToProjection4x4(Matrix4x4f* out) const {
    Matrix4x4f& p = *out;
    // Column i of the 4x4 form is row i of this matrix (p[4 j + i] = m[i][j]).
    auto setColumn = [&p](unsigned column, const Coord4f& r) {
        p[column] = r.x;
        p[4 + column] = r.y;
        p[8 + column] = r.z;
        p[12 + column] = r.w;
    };
    Coord4f r2 = Row(2);
    setColumn(0, Row(0));
    setColumn(1, Row(1));
    if (m_flags & GR_MATRIX_ORTHOGRAPHIC) {
        setColumn(2, r2);
        setColumn(3, {0.0f, 0.0f, 0.0f, 1.0f});
        return true;
    }
    // Column 3 repeats row 2, so w is the value that row gives, and column 2 is the same value
    // shifted and scaled for depth.
    setColumn(2, Coord4f{r2.x, r2.y, r2.z, r2.w - GR_NEAR_FRACTION} * GR_DEPTH_SCALE);
    setColumn(3, r2);
    const char* failed = nullptr;
    float w = p[11];
    if (w == 0.0f) {
        failed = "m[2][3]";
    } else if (w != 1.0f) {
        // Dividing all elements by one number leaves the projected points unchanged and brings
        // p[11] to 1.
        for (float& v : p.m)
            v /= w;
        p[11] = 1.0f;
    }
    // Row 2 may have only its z part here; x, y or translation is refused. The output has been
    // written by then, so callers must go by the return value.
    if (!failed)
        failed = p[3] != 0.0f ? "m[0][3] == 0" : p[7] != 0.0f ? "m[1][3] == 0" : p[15] != 0.0f ? "m[3][3] == 0" : nullptr;
    if (!failed)
        return true;
    LogWrite(LOG_TYPE_ERROR, "GrMatrix::ToProjection4x4: %s", failed);
    return false;
}
