// The transform stacks: projection, view and world, plus a private fourth stack that
// always holds the inverse of the projection stack. Graphics thread only; nothing is
// locked and nothing allocates.
//
// A push never copies a matrix: it records the index of the current slot, and every
// later change writes into a slot above it, so a pop is an index assignment. Products
// post-multiply (current = current M: M acts first, in the current local space).
//
// Every operation that changes, pushes or pops the projection or view stack drops the
// frustum cache's current frustum (through the hook below); every one on the projection
// stack applies the matching inverse operation to the inverse-projection stack.
//
// Scripts drive the stacks, so every check is a refusal: an Error line
// "<function>: <check>", false returned, and no stack changed. Non-finite arguments
// are refused too. Rectangles are Coord4f {x0, y0, x1, y1}.
#pragma once

#include "Engine/Gr/GrMatrix.h"

enum : unsigned {
    GR_TRANSFORM_PROJECTION = 0,
    GR_TRANSFORM_VIEW = 1,
    GR_TRANSFORM_WORLD = 2,
    GR_TRANSFORMS = 3,                    // the stacks callers may name
    GR_TRANSFORM_INVERSE_PROJECTION = 3,  // internal
    GR_TRANSFORM_STACKS = 4,
};

// One stack. Initial state: slot 0 the identity, m_matrixIndex = m_pushIndex = 0,
// m_push[0] = 0. The slot saved by the last push (m_push[m_pushIndex]) is never written
// while that push is in force.
struct GrTransformStack {
    static constexpr unsigned PUSH_COUNT = 30;    // levels, the base included
    static constexpr unsigned MATRIX_COUNT = 96;  // slots

    u32 m_push[PUSH_COUNT];  // slot index saved by each push; entry 0 is the base level
    u32 m_pushIndex;         // pushes in force
    GrMatrix m_matrix[MATRIX_COUNT];
    u32 m_matrixIndex;  // the current slot
};

// ---- Levels ----------------------------------------------------------------------------
bool GrTransformIdentity(unsigned transform);  // a new slot above the push level
bool GrTransformPush(unsigned transform);      // at most 29 pushes
bool GrTransformPop(unsigned transform, unsigned popCount);
// Push, pop n levels, and make the slot saved by the then-top push current: with n = 1,
// return to the matrix of the last push without popping it.
bool GrTransformPushPop(unsigned transform, unsigned n);

// ---- Products (flags of M given in brackets) -------------------------------------------
bool GrTransformTranslate(unsigned transform, const Coord3f& v);
bool GrTransformRotate(unsigned transform, float angle, const Coord3f& unitAxis);  // [ROTATE]
// Each component > 0; not on the view stack. [SCALE, NON_UNIFORM_SCALE unless equal]
bool GrTransformScale(unsigned transform, const Coord3f& scale);
// Uniform scale in (0, 10000); not on the view stack.
bool GrTransformScaleUniform(unsigned transform, float scale);
bool GrTransformScaleTranslate(unsigned transform, const Coord3f& scale, const Coord3f& translation);
// Translation, Euler angles (radians, the Z-X-Y rotation of MathRotationZXY) and a
// uniform scale > 0; not on the view stack.
bool GrTransformTransformation(unsigned transform, const Coord3f& translation, const Coord3f& angles, float scale);
// A left-handed view (x right, y up, z forward) from eye towards target; up unit length.
bool GrTransformLookAt(unsigned transform, const Coord3f& eye, const Coord3f& target, const Coord3f& up);
// Rows x, y, z: unit axes (squared lengths within 0.02 of 1) and translations in w.
bool GrTransformBasis(unsigned transform, const Coord4f& x, const Coord4f& y, const Coord4f& z);
// The inverse of the current matrix, popped one level, pre-multiplies the restored one.
bool GrTransformInvert(unsigned transform);
bool GrTransformMultiplyInverseView(unsigned transform);
// Maps the source rectangle onto the target, then offsets and scales (not the view
// stack). The perspective form puts the offset in the z column.
bool GrTransformRemap(unsigned transform, const Coord4f& source, const Coord4f& target, const Coord2f& offset,
                      const Coord2f& scale, bool perspective);
bool GrTransformStrip(unsigned transform, u32 parts);  // GR_MATRIX_STRIP_* on the current matrix

// ---- Projections (depth d = the far distance; clip w = view z / d) ---------------------
bool GrTransformOrtho(unsigned transform, const Coord4f& rect, float depth);
bool GrTransformPerspectiveOffCenter(unsigned transform, const Coord4f& rect, float depth);  // not the view stack
// fieldOfView across the diagonal (radians), with the active device's aspect ratio.
bool GrTransformPerspective(unsigned transform, float fieldOfView, float depth);

// The camera of a look-at view and a perspective projection, each loaded as its stack's
// current matrix: exactly what GrTransformIdentity then GrTransformLookAt on the view stack
// and GrTransformIdentity then GrTransformPerspective on the projection stack leave, but
// with one new slot each, nothing pushed, and a refusal of either changing neither.
bool GrTransformLoadLookAt(const Coord3f& eye, const Coord3f& target, const Coord3f& up, float fieldOfView,
                           float depth);

// ---- Direct access ---------------------------------------------------------------------
bool GrTransformSet(unsigned transform, const Coord4f& x, const Coord4f& y, const Coord4f& z);  // world only
bool GrTransformGet(unsigned transform, Coord4f* x, Coord4f* y, Coord4f* z);                    // world only
// A new slot holding the matrix, flags included. Neither drops the frustum nor updates
// the inverse projection: for the world stack.
bool GrTransformSetMatrix(unsigned transform, const GrMatrix& matrix);
// The current matrix, valid until the stack changes; null for a bad stack id.
const GrMatrix* GrTransformGetMatrix(unsigned transform);

// ---- Queries ---------------------------------------------------------------------------
// count points in place through the current matrix or, with inverse, its inverse.
bool GrTransformCoord(unsigned transform, bool inverse, unsigned count, Coord3f* points);
bool GrTransformVector(unsigned transform, bool inverse, unsigned count, Coord3f* vectors);
// count row vectors in place through the 4x4 form of the projection.
bool GrTransformProject(unsigned count, Coord4f* points);
// The world point under screen (x, y) in -1 ... 1 on the far or the near plane.
bool GrTransformScreenToWorld(Coord3f* out, float x, float y, bool far);
// The unit world direction through screen (x, y).
bool GrTransformScreenRay(Coord3f* direction, float x, float y);
// The view as a 4x4 row-vector matrix and the 4x4 form of the projection.
bool GrTransformGetFrustum(Matrix4x4f* view, Matrix4x4f* projection);
// (P[2][2] / P[0][0], P[2][2] / P[1][1]) of the projection P.
bool GrTransformGetHalfAngleTangents(Coord2f* out);

// ---- Inside the graphics core ----------------------------------------------------------
// Any stack, the inverse projection included: read-only.
const GrTransformStack& IGrTransformGetStack(unsigned stack);
// Called after every change of the projection or view stack (the frustum cache's
// release of its current frustum). Null removes it.
void IGrTransformSetFrustumReleaseHook(void (*release)());
// The active device's aspect ratio (width / height) for GrTransformPerspective; 1 while
// no hook is set.
void IGrTransformSetAspectHook(float (*aspect)());
