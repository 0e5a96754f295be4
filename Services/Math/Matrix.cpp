/*
 * Builds, multiplies, inverts, converts and decomposes transforms. A Matrix4x3f holds three rows
 * of four floats and acts on column vectors, with the translation in elements 3, 7 and 11; a
 * Matrix4x4f holds the transposed layout, with the translation in elements 12 to 14. The compose
 * functions write a rotation first, then scale it, then set the translation, because the rotation
 * builders overwrite the whole matrix. Decomposition runs the other way: it reads the translation,
 * takes the scale from the column lengths and extracts the angles or quaternion from the
 * normalised rest.
 */
#include "Services/Math/Matrix.h"

#include <cstring>

#include "Core/Basics/Assert.h"
#include "Services/Math/Math.h"

namespace {

// Below this magnitude a determinant counts as singular.
constexpr float SINGULAR_DETERMINANT = 1e-8f;

// Four floats in one register.
using Float4 = float __attribute__((vector_size(16)));

// Copying the bytes puts no alignment demand on p, which a cast to a Float4 pointer would.
Float4 Load4(const float* p) {
    Float4 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

Coord3f Row(const Matrix4x3f& m, unsigned i) { return {m[4 * i], m[4 * i + 1], m[4 * i + 2]}; }

// The fourth element of the row, the translation, is left alone; MathCopyRotation and
// MathOrthonormalize rely on that.
void SetRow(Matrix4x3f* m, unsigned i, const Coord3f& r) {
    m->m[4 * i] = r.x;
    m->m[4 * i + 1] = r.y;
    m->m[4 * i + 2] = r.z;
}

Coord3f Column(const Matrix4x3f& m, unsigned j) { return {m[j], m[4 + j], m[8 + j]}; }

void SetTranslation(Matrix4x3f* m, const Coord3f& t) {
    m->m[3] = t.x;
    m->m[7] = t.y;
    m->m[11] = t.z;
}

}  // namespace

void MathIdentity4x4(Matrix4x4f* m) {
    *m = {};
    m->m[0] = m->m[5] = m->m[10] = m->m[15] = 1.0f;
}

// The result applies a first and then b. With a translating x by 1 and b scaling by 2, m[3] = 2 *
// 1 + 0 = 2: the offset is scaled too.
void MathMultiply4x3(Matrix4x3f* m, const Matrix4x3f& a, const Matrix4x3f& b) {
    if (!ASSERT(m != &a) || !ASSERT(m != &b))
        return;
    // Row i of the product is b[i][0] a0 + b[i][1] a1 + b[i][2] a2 over a's rows of four,
    // summed in that order, then b's translation added to column 3 (and -0, which changes
    // nothing, to the others): the same roundings as element by element.
    const Float4 x0 = Load4(&a[0]), x1 = Load4(&a[4]), x2 = Load4(&a[8]);
    for (unsigned i = 0; i < 3; ++i) {
        const float* r = &b[4 * i];
        const Float4 row = ((r[0] * x0 + r[1] * x1) + r[2] * x2) + Float4{-0.0f, -0.0f, -0.0f, r[3]};
        memcpy(&m->m[4 * i], &row, sizeof(row));
    }
}

// This is the plain product a b. With translations in the bottom row, as Math4x3To4x4 stores them,
// it also applies a first and then b.
void MathMultiply4x4(Matrix4x4f* m, const Matrix4x4f& a, const Matrix4x4f& b) {
    if (!ASSERT(m != &a) || !ASSERT(m != &b))
        return;
    // Row i of the product is a[i][0] b0 + a[i][1] b1 + a[i][2] b2 + a[i][3] b3 over b's
    // rows of four, summed in that order: the same roundings as element by element.
    const Float4 y0 = Load4(&b[0]), y1 = Load4(&b[4]), y2 = Load4(&b[8]), y3 = Load4(&b[12]);
    Float4 rows[4];
    for (unsigned i = 0; i < 4; ++i) {
        const float* r = &a[4 * i];
        rows[i] = ((r[0] * y0 + r[1] * y1) + r[2] * y2) + r[3] * y3;
    }
    memcpy(m->m, rows, sizeof(rows));
}

void MathInverse4x4(Matrix4x4f* matrix) {
    const float* m = matrix->m;
    // inv collects the transposed cofactors. It must be a separate array, since m points into the
    // matrix being replaced and each entry needs the original elements.
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

    // Row 0 of the matrix times column 0 of the transposed cofactors gives the determinant. The
    // negated comparison that follows sends NaN down the singular path as well, which returns an
    // all-zero matrix.
    float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // The magnitude: a mirroring transform has a negative determinant and a proper inverse.
    if (!(fabsf(det) > SINGULAR_DETERMINANT)) {
        *matrix = {};
        return;
    }
    float invDet = 1.0f / det;
    for (unsigned i = 0; i < 16; ++i)
        matrix->m[i] = inv[i] * invDet;
}

void MathInverse4x3(Matrix4x3f* matrix) {
    const float* m = matrix->m;
    float c00 = m[5] * m[10] - m[6] * m[9];
    float c01 = m[6] * m[8] - m[4] * m[10];
    float c02 = m[4] * m[9] - m[5] * m[8];
    // The determinant covers the 3x3 block only. It shrinks with the cube of a uniform scale:
    // 0.002 gives 8e-9, which already counts as singular and clears the matrix.
    float det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    // The magnitude: a mirroring transform has a negative determinant and a proper inverse.
    if (!(fabsf(det) > SINGULAR_DETERMINANT)) {
        *matrix = {};
        return;
    }
    float invDet = 1.0f / det;
    float b[9] = {
        c00 * invDet, (m[2] * m[9] - m[1] * m[10]) * invDet, (m[1] * m[6] - m[2] * m[5]) * invDet,
        c01 * invDet, (m[0] * m[10] - m[2] * m[8]) * invDet, (m[2] * m[4] - m[0] * m[6]) * invDet,
        c02 * invDet, (m[1] * m[8] - m[0] * m[9]) * invDet, (m[0] * m[5] - m[1] * m[4]) * invDet,
    };
    // The old translation is saved because the loop overwrites it row by row. The new one is minus
    // the inverse block times the old: for scale 2 and translation (4, 0, 0) the block becomes 0.5
    // and the translation -2.
    float t[3] = {m[3], m[7], m[11]};
    for (unsigned i = 0; i < 3; ++i) {
        const float* r = &b[3 * i];
        matrix->m[4 * i] = r[0];
        matrix->m[4 * i + 1] = r[1];
        matrix->m[4 * i + 2] = r[2];
        matrix->m[4 * i + 3] = 0.0f - (r[0] * t[0] + r[1] * t[1] + r[2] * t[2]);
    }
}

// j starts above i so that each pair is swapped once; a full loop would swap everything back.
void MathTranspose4x4(Matrix4x4f* m) {
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned j = i + 1; j < 4; ++j)
            Swap(m->m[4 * i + j], m->m[4 * j + i]);
}

// Transposes only the 3x3 block, which inverts a pure rotation; the translation stays as it is.
void MathTranspose4x3(Matrix4x3f* m) {
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = i + 1; j < 3; ++j)
            Swap(m->m[4 * i + j], m->m[4 * j + i]);
}

// Transposes while copying, so source[12] lands in dest[3]. Elements 3, 7, 11 and 15 of the source
// are dropped, so a projective part is lost.
void Math4x4To4x3(Matrix4x3f* dest, const Matrix4x4f& source) {
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 4; ++j)
            dest->m[4 * i + j] = source[4 * j + i];
}

void Math4x3To4x4(Matrix4x4f* dest, const Matrix4x3f& source) {
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 4; ++j)
            dest->m[4 * j + i] = source[4 * i + j];
    // The loops never reach these four elements; they complete the affine matrix.
    dest->m[3] = dest->m[7] = dest->m[11] = 0.0f;
    dest->m[15] = 1.0f;
}

void MathTranslation4x3(Matrix4x3f* m, const Coord3f& t) {
    MathIdentity4x3(m);
    SetTranslation(m, t);
}

void MathScaling4x3(Matrix4x3f* m, const Coord3f& s) {
    *m = {};
    m->m[0] = s.x;
    m->m[5] = s.y;
    m->m[10] = s.z;
}

// Scaling columns means the scale acts before the rotation, along the object's own axes. That is
// why MathNormalizeColumns can recover it from the column lengths.
void MathScaleColumns(Matrix4x3f* m, const Coord3f& s) {
    for (unsigned i = 0; i < 3; ++i) {
        m->m[4 * i] *= s.x;
        m->m[4 * i + 1] *= s.y;
        m->m[4 * i + 2] *= s.z;
    }
}

void MathCopyRotation(Matrix4x3f* dest, const Matrix4x3f& source) {
    for (unsigned i = 0; i < 3; ++i)
        SetRow(dest, i, Row(source, i));
}

void MathGetTranslation(const Matrix4x3f& m, Coord3f* t) { *t = {m[3], m[7], m[11]}; }

// q must have unit length, or the block is not a pure rotation. For q = (0, 0, 0.7071, 0.7071),
// m[1] is -1 and m[4] is 1, which turns the x axis onto +y.
void MathRotationQuat(Matrix4x3f* m, const Coord4f& q) {
    float x = q.x, y = q.y, z = q.z, w = q.w;
    *m = {{
        1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * x * y - 2.0f * z * w, 2.0f * x * z + 2.0f * y * w, 0.0f,
        2.0f * x * y + 2.0f * z * w, 1.0f - 2.0f * x * x - 2.0f * z * z, 2.0f * y * z - 2.0f * x * w, 0.0f,
        2.0f * x * z - 2.0f * y * w, 2.0f * y * z + 2.0f * x * w, 1.0f - 2.0f * x * x - 2.0f * y * y, 0.0f,
    }};
}

void MathComposeQuat(Matrix4x3f* m, const Coord3f& scale, const Coord3f& translation, const Coord4f& q) {
    MathRotationQuat(m, q);
    MathScaleColumns(m, scale);
    SetTranslation(m, translation);
}

void MathComposeQuat(Matrix4x3f* m, float scale, const Coord3f& translation, const Coord4f& q) {
    MathComposeQuat(m, Coord3f{scale, scale, scale}, translation, q);
}

// On a column vector this turns about z first, then x, then y. Element 6 is the plain sine of x,
// the entry MathToEuler starts from.
void MathRotationZXY(Matrix4x3f* m, float x, float y, float z) {
    float cx = cosf(x), sx = sinf(x);
    float cy = cosf(y), sy = sinf(y);
    float cz = cosf(z), sz = sinf(z);
    *m = {{
        cy * cz - sx * sy * sz, cy * sz + sx * sy * cz, 0.0f - cx * sy, 0.0f,
        0.0f - cx * sz, cx * cz, sx, 0.0f,
        sy * cz + sx * cy * sz, sy * sz - sx * cy * cz, cx * cy, 0.0f,
    }};
}

void MathRotationZXY(Matrix4x3f* m, const Coord3f& angles) { MathRotationZXY(m, angles.x, angles.y, angles.z); }

void MathComposeEuler(Matrix4x3f* m, const Coord3f& angles, float scale, const Coord3f& translation) {
    MathRotationZXY(m, angles);
    for (unsigned i = 0; i < 3; ++i)
        SetRow(m, i, Row(*m, i) * scale);
    SetTranslation(m, translation);
}

// The axis must have unit length. The sine terms have the opposite sign to those of
// MathRotationQuat: 90 degrees about z gives m[1] = 1 here, so the x axis turns onto -y.
void MathRotationAxis(Matrix4x3f* m, float angle, const Coord3f& axis) {
    float c = cosf(angle), s = sinf(angle), k = 1.0f - c;
    float x = axis.x, y = axis.y, z = axis.z;
    *m = {{
        c + k * x * x, k * x * y + s * z, k * x * z - s * y, 0.0f,
        k * x * y - s * z, c + k * y * y, k * y * z + s * x, 0.0f,
        k * x * z + s * y, k * y * z - s * x, c + k * z * z, 0.0f,
    }};
}

bool MathToEuler(const Matrix4x3f& m, float* z, float* x, float* y) {
    // Inverts MathRotationZXY: m[6] is sin x, and the common factor cos x cancels inside each
    // atan2f. At sin x = 1 or -1 that factor is 0, so the pole needs its own formula from m[8] and
    // m[0].
    float r = m[6];
    if (r > -1.0f && r < 1.0f) {
        *z = atan2f(0.0f - m[4], m[5]);
        *x = asinf(r);
        *y = atan2f(0.0f - m[2], m[10]);
        return true;
    }
    // At a pole only z + y (or z - y) is defined; y is taken as 0.
    float turn = atan2f(m[8], m[0]);
    *z = r >= 1.0f ? turn : 0.0f - turn;
    *x = r >= 1.0f ? MATH_PI / 2.0f : -MATH_PI / 2.0f;
    *y = 0.0f;
    return false;
}

void MathNormalizeColumns(Matrix4x3f* m, Coord3f* lengths) {
    float length[3];
    for (unsigned j = 0; j < 3; ++j) {
        length[j] = sqrtf(MathMagnitudeSq(Column(*m, j)));
        // A zero column stays zero and reports length 0 instead of being divided by zero.
        if (length[j] == 0.0f)
            continue;
        for (unsigned i = 0; i < 3; ++i)
            m->m[4 * i + j] /= length[j];
    }
    *lengths = {length[0], length[1], length[2]};
}

// Row 2 keeps its direction, row 1 only helps to fix the plane, and row 0 is rebuilt without
// reading its old value. The result is therefore right-handed even for a mirrored input. Both new
// rows are computed before any is stored, because row 1 is still needed.
void MathOrthonormalize(Matrix4x3f* m) {
    Coord3f r2;
    MathNormalize(&r2, Row(*m, 2));
    Coord3f r0;
    MathNormalize(&r0, MathCrossProduct(Row(*m, 1), r2));
    SetRow(m, 2, r2);
    SetRow(m, 0, r0);
    SetRow(m, 1, MathCrossProduct(r2, r0));
}

void MathOrthonormalBasis(Matrix4x3f* m, const Coord3f& direction) {
    Coord3f p;
    MathNormalize(&p, direction);
    float ax = fabsf(p.x), ay = fabsf(p.y), az = fabsf(p.z);
    // s is perpendicular to p: its smallest component is zeroed and the others swapped.
    Coord3f s;
    if (ax < ay && ax < az)
        s = {0.0f, p.z, 0.0f - p.y};
    else if (ay < az)
        s = {p.z, 0.0f, 0.0f - p.x};
    else
        s = {p.y, 0.0f - p.x, 0.0f};
    // Dropping the smallest component of a unit p leaves at least two thirds of its squared
    // length, so s is never close to zero before it is normalised.
    s.Normalize();
    *m = {};
    SetRow(m, 0, MathCrossProduct(s, p));
    SetRow(m, 1, s);
    SetRow(m, 2, p);
}

bool MathDecomposeEuler(const Matrix4x3f& m, float* scale, Coord3f* translation, Coord3f* angles) {
    MathGetTranslation(m, translation);
    // Works on a copy because the normalisation is done in place; MathToEuler needs unit columns,
    // since it passes m[6] to asinf.
    Matrix4x3f block = m;
    Coord3f lengths;
    MathNormalizeColumns(&block, &lengths);
    *scale = (lengths.x + lengths.y + lengths.z) / 3.0f;
    return MathToEuler(block, &angles->z, &angles->x, &angles->y);
}

void MathDecompose(const Matrix4x3f& m, Coord3f* scale, Coord3f* translation, Coord4f* rotation) {
    MathGetTranslation(m, translation);
    Matrix4x3f b = m;
    MathNormalizeColumns(&b, scale);
    // For a rotation this sum is 4 w^2, so s below is 4 w, and differences such as b[9] - b[6] = 4
    // x w divide down to x, y and z. Near a half turn w approaches 0, and the other branches
    // divide by 4 x, 4 y or 4 z instead. A half turn about x has the diagonal (1, -1, -1): the sum
    // is 0, s is 4 and the result (1, 0, 0, 0).
    float trace = b[0] + b[5] + b[10] + 1.0f;
    if (trace > 0.0001f) {
        float s = 2.0f * sqrtf(trace);
        *rotation = {(b[9] - b[6]) / s, (b[2] - b[8]) / s, (b[4] - b[1]) / s, s / 4.0f};
    } else if (b[0] > b[5] && b[0] > b[10]) {
        // Near a half turn the largest diagonal element gives the best-conditioned start.
        float s = 2.0f * sqrtf(1.0f + b[0] - b[5] - b[10]);
        *rotation = {s / 4.0f, (b[1] + b[4]) / s, (b[2] + b[8]) / s, (b[9] - b[6]) / s};
    } else if (b[5] > b[10]) {
        float s = 2.0f * sqrtf(1.0f + b[5] - b[0] - b[10]);
        *rotation = {(b[1] + b[4]) / s, s / 4.0f, (b[6] + b[9]) / s, (b[2] - b[8]) / s};
    } else {
        float s = 2.0f * sqrtf(1.0f + b[10] - b[0] - b[5]);
        *rotation = {(b[2] + b[8]) / s, (b[6] + b[9]) / s, s / 4.0f, (b[4] - b[1]) / s};
    }
    ASSERT(rotation->w >= -1.0f && rotation->w <= 1.0f);
}

void MathDecompose(const Matrix4x3f& m, Coord3f* translation, Coord4f* rotation) {
    Coord3f scale;
    MathDecompose(m, &scale, translation, rotation);
}
