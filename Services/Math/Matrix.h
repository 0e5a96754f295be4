// Products, inverses and conversions of Matrix4x3f and Matrix4x4f; rotations from Euler
// angles, axis and angle or quaternions, and decompositions back into them.
// Where a function takes a result m and inputs, m must not be one of the inputs.
// Quaternions are Coord4f (x, y, z, w); angles are in radians.
#pragma once

#include <cstring>

#include "Core/Basics/Coord.h"

void MathIdentity4x4(Matrix4x4f* m);
inline void MathIdentity4x3(Matrix4x3f* m) { *m = {{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}}; }
// The transform that applies a, then b.
void MathMultiply4x3(Matrix4x3f* m, const Matrix4x3f& a, const Matrix4x3f& b);
// m = a b (row vectors: a, then b).
void MathMultiply4x4(Matrix4x4f* m, const Matrix4x4f& a, const Matrix4x4f& b);
// Inverse in place; the zero matrix when |determinant| (of the 3x3 block for the affine
// form) is not above 1e-8. A mirroring transform has a proper inverse.
void MathInverse4x4(Matrix4x4f* m);
void MathInverse4x3(Matrix4x3f* m);
void MathTranspose4x4(Matrix4x4f* m);
// Transposes the 3x3 block; the translation is kept.
void MathTranspose4x3(Matrix4x3f* m);
// The two forms are transposes of each other; the 4x4 form gets 0, 0, 0, 1 as column 3.
void Math4x4To4x3(Matrix4x3f* dest, const Matrix4x4f& source);
void Math4x3To4x4(Matrix4x4f* dest, const Matrix4x3f& source);

void MathTranslation4x3(Matrix4x3f* m, const Coord3f& t);
void MathScaling4x3(Matrix4x3f* m, const Coord3f& s);
// Multiplies column j of the 3x3 block by s[j]: the scale applies before the rotation.
void MathScaleColumns(Matrix4x3f* m, const Coord3f& s);
inline void MathFromRows(Matrix4x3f* m, const Coord4f& r0, const Coord4f& r1, const Coord4f& r2) {
    memcpy(&m->m[0], &r0, sizeof(r0));
    memcpy(&m->m[4], &r1, sizeof(r1));
    memcpy(&m->m[8], &r2, sizeof(r2));
}
// Copies the 3x3 block only.
void MathCopyRotation(Matrix4x3f* dest, const Matrix4x3f& source);
// The one reader of the translation: further forms would only repeat it under other names.
void MathGetTranslation(const Matrix4x3f& m, Coord3f* t);

// Rotation of a unit quaternion, zero translation.
void MathRotationQuat(Matrix4x3f* m, const Coord4f& q);
// Rotation, then the columns scaled, then the translation.
void MathComposeQuat(Matrix4x3f* m, const Coord3f& scale, const Coord3f& translation, const Coord4f& q);
void MathComposeQuat(Matrix4x3f* m, float scale, const Coord3f& translation, const Coord4f& q);
// The transpose of Rz(z) Rx(x) Ry(y), zero translation.
void MathRotationZXY(Matrix4x3f* m, float x, float y, float z);
void MathRotationZXY(Matrix4x3f* m, const Coord3f& angles);
void MathComposeEuler(Matrix4x3f* m, const Coord3f& angles, float scale, const Coord3f& translation);
// The transpose of the right-handed rotation about the unit axis, zero translation.
void MathRotationAxis(Matrix4x3f* m, float angle, const Coord3f& axis);
// The angles of MathRotationZXY that give m's block. False at a pole (x = +-pi/2),
// where y is 0 and z carries the whole remaining turn.
bool MathToEuler(const Matrix4x3f& m, float* z, float* x, float* y);

// Divides each column of the 3x3 block by its length and returns the lengths; a zero
// column stays zero.
void MathNormalizeColumns(Matrix4x3f* m, Coord3f* lengths);
// Row 2 normalised, row 0 = normalise(row 1 x row 2), row 1 = row 2 x row 0.
void MathOrthonormalize(Matrix4x3f* m);
// A rotation whose row 2 is the normalised direction, zero translation.
void MathOrthonormalBasis(Matrix4x3f* m, const Coord3f& direction);
// Translation, one scale (the mean column length) and the Euler angles (x, y, z) of the
// unscaled block; returns MathToEuler's flag.
bool MathDecomposeEuler(const Matrix4x3f& m, float* scale, Coord3f* translation, Coord3f* angles);
// Column lengths, translation and the quaternion of the normalised block.
void MathDecompose(const Matrix4x3f& m, Coord3f* scale, Coord3f* translation, Coord4f* rotation);
void MathDecompose(const Matrix4x3f& m, Coord3f* translation, Coord4f* rotation);
