/*
 * Keeps stacks of 3x4 matrices for the world, view and projection transforms, plus a stack holding
 * the inverse of the projection. An operation first checks its arguments and the room on the
 * stacks it will touch, then writes, so a refusal returns false with the stacks unchanged. Most
 * products go through ApplyProduct and most level changes through ApplyToBoth, which repeat a
 * projection change on the inverse stack in mirrored form. The queries at the end read the current
 * slots, and take the inverse projection ready-made instead of inverting. The state is file-wide,
 * with two optional hooks: one is told when a frustum may be stale, the other supplies the aspect
 * ratio.
 */
#include "Engine/Gr/GrTransform.h"

#include "Engine/Gr/GrCheck.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Services/Math/Math.h"
#include "Services/Math/Matrix.h"

namespace {

using Stack = GrTransformStack;
constexpr unsigned PUSH_COUNT = Stack::PUSH_COUNT;
constexpr unsigned MATRIX_COUNT = Stack::MATRIX_COUNT;

// The near plane's screen depth: 1/8192 of the far distance.
constexpr float GR_NEAR_DEPTH = 1.0f / 8192.0f;

// The elements are row major with four per row, so 0, 5 and 10 are the diagonal of the 3x3 part.
// Both indices and m_push[0] stay 0, which makes slot 0 count as saved: WritableSlot copies it
// before a change and the identity at the bottom survives.
constexpr Stack MakeInitialStack() {
    Stack s{};
    s.m_matrix[0].m_rows.m[0] = s.m_matrix[0].m_rows.m[5] = s.m_matrix[0].m_rows.m[10] = 1.0f;
    return s;
}

// constinit makes the stacks ready at load time, so code running in another static constructor
// already finds identities here.
constinit Stack s_stacks[GR_TRANSFORM_STACKS] = {MakeInitialStack(), MakeInitialStack(), MakeInitialStack(),
                                                 MakeInitialStack()};
// Both hooks may stay null: Changed then skips the release, and PerspectiveRect takes an aspect
// ratio of 1.
void (*s_frustumRelease)() = nullptr;
float (*s_aspect)() = nullptr;

Stack& Inv() { return s_stacks[GR_TRANSFORM_INVERSE_PROJECTION]; }
GrMatrix& Current(Stack& s) { return s.m_matrix[s.m_matrixIndex]; }

// ---- Argument checks ---------------------------------------------------------------------

bool Finite(float v) { return std::isfinite(v); }
bool Finite(const Coord2f& v) { return Finite(v.x) && Finite(v.y); }
bool Finite(const Coord3f& v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }
bool Finite(const Coord4f& v) { return Finite(v.x) && Finite(v.y) && Finite(v.z) && Finite(v.w); }
// Covers the twelve numbers alone; m_flags is not looked at.
bool Finite(const GrMatrix& m) {
    for (float v : m.m_rows.m)
        if (!Finite(v))
            return false;
    return true;
}
template <class... Args>
bool AllFinite(const Args&... args) {
    return (Finite(args) && ...);
}

// Logs the first failed check of an operation as "<function>: <check>".
struct Check {
    const char* m_function;

    // Passes the result of GrCheck on, so checks can be chained with && and the chain stops at the
    // first failure, which is then the one reported.
    bool operator()(bool held, const char* text) const {
        return GrCheck(held, m_function, text);
    }
    bool StackId(unsigned transform) const { return (*this)(transform < GR_TRANSFORMS, "no such transform stack"); }
    bool NotView(unsigned transform) const {
        return (*this)(transform != GR_TRANSFORM_VIEW, "the view stack takes no scale or projection");
    }
    bool Numbers(bool finite) const { return (*this)(finite, "arguments are finite"); }
    // The check's text holds the vector as a script writes it: "<before>(x, y, z)<after>".
    bool Vector(bool held, const char* before, const Coord3f& v, const char* after) const {
        // The text is formatted on failure alone, so a check that holds costs no printing.
        if (held)
            return true;
        char text[160];
        StrPrintf(text, sizeof(text), "%s(%g, %g, %g)%s", before, double(v.x), double(v.y), double(v.z), after);
        return (*this)(false, text);
    }
    bool Scale(const Coord3f& s) const {
        return Vector(s.x > 0.0f && s.y > 0.0f && s.z > 0.0f, "the scale ", s, " has a part that is not above 0");
    }
    // The test is on the squared length, so a tolerance of 0.02 admits lengths from about 0.99 to
    // 1.01.
    bool UnitAxis(const Coord3f& axis) const {
        return Vector(fabsf(MathMagnitudeSq(axis) - 1.0f) < 0.02f, "the axis ", axis, " is not of unit length");
    }
    // Rules out the divisions by zero in the projection matrices. A negative depth or a rectangle
    // with swapped edges passes, since its width or height is merely negative.
    bool Rect(const Coord4f& rect, float depth) const {
        return (*this)(depth != 0.0f, "the depth is 0") && (*this)(rect.z != rect.x, "the rectangle has no width") &&
               (*this)(rect.w != rect.y, "the rectangle has no height");
    }
};

// ---- Slot primitives -----------------------------------------------------------------------
// Every change is checked for room on each stack it touches before any is written, so a
// refused operation leaves the projection and its inverse in step.

enum Room {
    ROOM_NEW,       // a new slot above the push level
    ROOM_NEXT,      // the slot after the current one
    ROOM_WRITE,     // the current slot, or the next one when a push protects it
    ROOM_PUSH,      // one more level
    ROOM_POP,       // popCount levels
    ROOM_PUSH_POP,  // a push, then popCount levels
    ROOM_POP_NEXT,  // one level, then the slot after the restored one
};

// Inline, so each call's constant room folds the switch away.
inline const char* RoomFailure(const Stack& s, Room room, unsigned popCount) {
    const char* noSlot = "the stack has no room for another matrix";
    const char* noLevel = "the stack has no room for another push";
    // Invariant used by the cases below: the slot saved by the last push is at or below the
    // current one, and equal to it when nothing has been written since that push.
    u32 saved = s.m_push[s.m_pushIndex];
    switch (room) {
    case ROOM_NEW:
        return saved + 1 == MATRIX_COUNT ? noSlot : nullptr;
    case ROOM_NEXT:
        return s.m_matrixIndex + 1 == MATRIX_COUNT ? noSlot : nullptr;
    // A full stack still accepts a change in place. It is refused only if the last slot is also
    // the saved one, because WritableSlot would have to copy it one further.
    case ROOM_WRITE:
        return saved == s.m_matrixIndex && s.m_matrixIndex + 1 == MATRIX_COUNT ? noSlot : nullptr;
    case ROOM_PUSH:
        return s.m_pushIndex + 1 == PUSH_COUNT ? noLevel : nullptr;
    case ROOM_POP:
        return !popCount ? "the pop count is 0" : s.m_pushIndex < popCount ? "more pops than pushes" : nullptr;
    // The push is really written before the levels are dropped, so a free level is needed even
    // though the stack ends no deeper than it began. The extra level also raises the number of
    // permitted pops by one.
    case ROOM_PUSH_POP:
        return s.m_pushIndex + 1 == PUSH_COUNT    ? noLevel
               : !popCount                        ? "the pop count is 0"
               : s.m_pushIndex + 1 < popCount     ? "more pops than pushes"
                                                  : nullptr;
    // Popping one level makes the saved slot current, so the product lands at saved + 1 wherever
    // the current slot is now.
    case ROOM_POP_NEXT:
        return s.m_pushIndex < 1 ? "more pops than pushes" : saved + 1 == MATRIX_COUNT ? noSlot : nullptr;
    }
    return nullptr;
}

inline bool HasRoom(const Check& check, unsigned transform, Room room, unsigned popCount = 0) {
    const char* failed = RoomFailure(s_stacks[transform], room, popCount);
    // The inverse stack has its own indices and is checked on its own, before either of the two is
    // written.
    if (!failed && transform == GR_TRANSFORM_PROJECTION)
        failed = RoomFailure(Inv(), room, popCount);
    return check(!failed, failed);
}

// Drops whatever was built since the last push: with slot 3 saved and slot 6 current, the new slot
// is 4. The contents are left over from earlier use, so the caller must fill the whole matrix.
GrMatrix& NewSlot(Stack& s) {
    s.m_matrixIndex = s.m_push[s.m_pushIndex] + 1;
    return Current(s);
}

void PostMultiply(Stack& s, const GrMatrix& m) {
    // The reference has to be taken before the index moves. Source and destination are then
    // neighbouring slots, so Multiply does not write over its own input.
    const GrMatrix& previous = Current(s);
    s.m_matrix[++s.m_matrixIndex].Multiply(previous, m);
}

void PreMultiply(Stack& s, const GrMatrix& m) {
    const GrMatrix& previous = Current(s);
    s.m_matrix[++s.m_matrixIndex].Multiply(m, previous);
}

// Copy on write: the slot saved by the last push is copied up before it is changed.
GrMatrix& WritableSlot(Stack& s) {
    if (s.m_push[s.m_pushIndex] == s.m_matrixIndex) {
        s.m_matrix[s.m_matrixIndex + 1] = s.m_matrix[s.m_matrixIndex];
        ++s.m_matrixIndex;
    }
    // A slot that no push protects is handed back as it is, so a run of translations uses up one
    // slot at most.
    return Current(s);
}

void PushLevel(Stack& s) { s.m_push[++s.m_pushIndex] = s.m_matrixIndex; }

// The level above the new top holds the slot to return to. With m_push = {0, 2, 5} and index 2,
// popping 1 makes slot 5 current and popping 2 makes slot 2 current.
void PopLevels(Stack& s, unsigned count) {
    s.m_pushIndex -= count;
    s.m_matrixIndex = s.m_push[s.m_pushIndex + 1];
}

// Unlike PopLevels, this ends on the slot saved by the level that stays open. With m_push = {0, 2,
// 5}, index 2 and slot 7 current, a count of 1 leaves index 2 and slot 5: the work since the last
// push is dropped and the level remains. A count of 2 leaves index 1 and slot 2.
void PushPopLevels(Stack& s, unsigned count) {
    PushLevel(s);
    s.m_pushIndex -= count;
    s.m_matrixIndex = s.m_push[s.m_pushIndex];
}

// The frustum of the current transforms depends on the projection and view stacks.
void Changed(unsigned transform) {
    // World changes leave the frustum alone. For the projection the callers using both stacks run
    // this before the inverse stack has followed, so a hook must not read the inverse there.
    if (transform != GR_TRANSFORM_WORLD && s_frustumRelease)
        s_frustumRelease();
}

// Checks the stack id and the room, then makes the same change to the stack and, for the
// projection, to its inverse. value is the change's argument: a pop count (which the
// room check reads too) or the parts to strip.
template <class Change>
bool ApplyToBoth(const Check& check, unsigned transform, Room room, unsigned value, Change change) {
    // The id has to be checked first, because HasRoom uses it as an array index.
    if (!check.StackId(transform) || !HasRoom(check, transform, room, value))
        return false;
    change(s_stacks[transform], value);
    Changed(transform);
    if (transform == GR_TRANSFORM_PROJECTION)
        change(Inv(), value);
    return true;
}

// Post-multiplies the stack by m; on the projection stack the inverse stack is
// pre-multiplied by inverse(), which is only built there.
template <class Inverse>
bool ApplyProduct(const Check& check, unsigned transform, const GrMatrix& m, Inverse inverse) {
    // Also indexes the stacks by transform, so callers must have passed the id through StackId
    // already.
    if (!HasRoom(check, transform, ROOM_NEXT))
        return false;
    PostMultiply(s_stacks[transform], m);
    Changed(transform);
    // (P M)^-1 = M^-1 P^-1, hence the new inverse goes in front. inverse() runs after the main
    // stack has changed, so it must work from its own captured values and not from the current
    // projection.
    if (transform == GR_TRANSFORM_PROJECTION)
        PreMultiply(Inv(), inverse());
    return true;
}

// ---- Matrices ---------------------------------------------------------------------------------

GrMatrix FromRows(const Coord4f& row0, const Coord4f& row1, const Coord4f& row2, u32 flags) {
    GrMatrix m;
    m.SetRows(row0, row1, row2, flags);
    return m;
}

// The inverse of a rotation with a translation: the transposed 3x3 part and -R^T t.
GrMatrix TransposedInverse(const GrMatrix& m) {
    GrMatrix inverse = m;
    inverse.Transpose3x3();
    // Transposing leaves the translation column untouched, so t is still read from m and turned by
    // the transposed rotation. Correct for pure rotation and translation; a scale of 2 would stay
    // 2 where the inverse needs 1/2.
    Coord3f t = inverse.TransformVector({m.At(0, 3), m.At(1, 3), m.At(2, 3)});
    // Subtracting from zero keeps a zero translation at +0, where a plain negation would give -0.
    inverse.At(0, 3) = 0.0f - t.x;
    inverse.At(1, 3) = 0.0f - t.y;
    inverse.At(2, 3) = 0.0f - t.z;
    return inverse;
}

// Whether the transpose inverts the matrix up to a uniform scale: the rigid inverse and
// GrMatrix::InverseTransformPoint are exact only then.
bool TransposeInverts(const GrMatrix& m) { return !(m.m_flags & (GR_MATRIX_NON_UNIFORM_SCALE | GR_MATRIX_SHEAR)); }

// Chooses by the flags and not by the numbers, so a matrix whose flags miss a shear or an uneven
// scale would get the wrong kind of inverse.
GrMatrix Inverse(const GrMatrix& m) {
    GrMatrix inverse = m;
    if (TransposeInverts(m))
        inverse.InvertRigid();
    else
        inverse.InvertGeneral();
    return inverse;
}

// Builds a full inverse on each call for a sheared or unevenly scaled matrix, which suits single
// points. TransformMany builds it once for a whole array.
Coord3f InversePoint(const GrMatrix& m, const Coord3f& p) {
    return TransposeInverts(m) ? m.InverseTransformPoint(p) : Inverse(m).TransformPoint(p);
}

Coord3f InverseVector(const GrMatrix& m, const Coord3f& v) {
    return TransposeInverts(m) ? m.InverseTransformVector(v) : Inverse(m).TransformVector(v);
}

// Small differences count as uniform: (2, 2, 2.005) gives 0.000025 and stays uniform, while (1, 1,
// 1.02) gives 0.0004 and is marked non-uniform. The mark later decides which inverse is used.
u32 ScaleFlags(const Coord3f& s) {
    float dxy = s.x - s.y, dyz = s.y - s.z;
    return GR_MATRIX_SCALE | (dxy * dxy + dyz * dyz < 0.0001f ? 0u : GR_MATRIX_NON_UNIFORM_SCALE);
}

// diag(s) with translation t, and its inverse.
GrMatrix ScaleTranslation(const Coord3f& s, const Coord3f& t, u32 flags) {
    return FromRows({s.x, 0.0f, 0.0f, t.x}, {0.0f, s.y, 0.0f, t.y}, {0.0f, 0.0f, s.z, t.z}, flags);
}
// Solves p' = s p + t for p, giving p'/s - t/s: a scale of 2 with a translation of 6 becomes 1/2
// and -3. No part of s may be 0, which the callers' check on the scale ensures.
GrMatrix ScaleTranslationInverse(const Coord3f& s, const Coord3f& t, u32 flags) {
    Coord3f inv = {1.0f / s.x, 1.0f / s.y, 1.0f / s.z};
    return ScaleTranslation(inv, {0.0f - t.x * inv.x, 0.0f - t.y * inv.y, 0.0f - t.z * inv.z}, flags);
}

// ---- Matrices of the products, checked but on no stack ------------------------------------------

// A left-handed view from eye towards target (up of unit length), or false after the refusal line.
bool LookAtMatrix(const Check& check, const Coord3f& eye, const Coord3f& target, const Coord3f& up, GrMatrix* out) {
    if (!check.Numbers(AllFinite(eye, target, up)))
        return false;
    float upMag = sqrtf(MathMagnitudeSq(up));
    Coord3f forward = target - eye;
    if (!check.Vector(fabsf(upMag - 1.0f) < 0.01f, "the up vector ", up, " is not of unit length") ||
        !check.Vector(MathMagnitudeSq(forward) > 0.0f, "the eye and the target are the same point ", eye, ""))
        return false;
    // Comes after the test for coinciding points, as a vector of length zero has no direction to
    // normalize.
    forward.Normalize();
    // The cross product gives the sideways axis, which vanishes when up and forward are parallel,
    // for example when looking straight down with a vertical up vector.
    if (!check.Vector(MathMagnitudeSq(MathCrossProduct(up, forward)) > 0.0f, "the up vector ", up,
                      " is parallel to the view direction"))
        return false;
    out->FromAxes(eye, forward, up);
    return true;
}

// The near rectangle of a perspective with fieldOfView across the diagonal and the active
// device's aspect ratio.
bool PerspectiveRect(const Check& check, float fieldOfView, float depth, Coord4f* rect) {
    if (!check.Numbers(AllFinite(fieldOfView, depth)))
        return false;
    // A field of view of 0 would give an empty rectangle, so it is refused here before the
    // division by its size.
    float t = tanf(fieldOfView / 2.0f);
    if (!check(t != 0.0f && Finite(t), "tan(fieldOfView / 2) is finite and non-zero"))
        return false;
    float a = s_aspect ? s_aspect() : 1.0f;
    // t * depth is half the diagonal, split so that w / h = a and w * w + h * h is its square.
    // With a field of view of 90 degrees, depth 10 and aspect 4:3, the root is 5/3, h is 6 and w
    // is 8, and the rectangle is (-8, -6, 8, 6).
    float h = t * depth / sqrtf(a * a + 1.0f);
    float w = h * a;
    *rect = {0.0f - w, 0.0f - h, w, h};
    return true;
}

// The off-centre perspective of rect at depth, and its inverse.
bool OffCenterMatrices(const Check& check, const Coord4f& rect, float depth, GrMatrix* m, GrMatrix* inverse) {
    if (!check.Numbers(AllFinite(rect, depth)) || !check.Rect(rect, depth))
        return false;
    float w = rect.z - rect.x, h = rect.w - rect.y, d = depth;
    float cx = rect.x + rect.z, cy = rect.y + rect.w;
    // cx and cy are twice the centre. For left 0, right 4 and depth 2, zx is -4 / (2 * 4) = -0.5,
    // so at z = 2 the point x = 4 gives 2 - 1 = 1 and x = 0 gives -1. The division by z is left to
    // a later step; z itself becomes z / depth.
    float zx = 0.0f - cx / (d * w), zy = 0.0f - cy / (d * h);
    // The shear flag marks a rectangle off the axis, whose x and y depend on z. These flags also
    // keep Inverse from taking the transposed route.
    u32 flags = GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE | (zx != 0.0f || zy != 0.0f ? GR_MATRIX_SHEAR : 0u);
    *m = FromRows({2.0f / w, 0.0f, zx, 0.0f}, {0.0f, 2.0f / h, zy, 0.0f}, {0.0f, 0.0f, 1.0f / d, 0.0f}, flags);
    *inverse =
        FromRows({w / 2.0f, 0.0f, cx / 2.0f, 0.0f}, {0.0f, h / 2.0f, cy / 2.0f, 0.0f}, {0.0f, 0.0f, d, 0.0f}, flags);
    return true;
}

// Points or vectors in place through the stack's matrix or its inverse.
bool TransformMany(const Check& check, unsigned transform, bool inverse, unsigned count, Coord3f* points,
                   bool translate) {
    if (!check.StackId(transform))
        return false;
    const GrMatrix* m = &Current(s_stacks[transform]);
    GrMatrix general;
    // The inverse stack already holds the inverse, so its matrix is applied forwards and the flag
    // is cleared.
    if (inverse && transform == GR_TRANSFORM_PROJECTION) {
        m = &Current(Inv());
        inverse = false;
    } else if (inverse && !TransposeInverts(*m)) {
        // One general inverse serves the whole array; general is declared outside the branch
        // because m points at it throughout the loop.
        general = Inverse(*m);
        m = &general;
        inverse = false;
    }
    for (unsigned i = 0; i < count; ++i) {
        Coord3f& p = points[i];
        if (inverse)
            p = translate ? m->InverseTransformPoint(p) : m->InverseTransformVector(p);
        else
            p = translate ? m->TransformPoint(p) : m->TransformVector(p);
    }
    return true;
}

}  // namespace

// ---- Levels ------------------------------------------------------------------------------------

bool GrTransformIdentity(unsigned transform) {
    // Starts afresh above the last push, so products made since then are discarded and their slots
    // reused.
    return ApplyToBoth(Check{__func__}, transform, ROOM_NEW, 0, [](Stack& s, unsigned) { NewSlot(s).Identity(); });
}

bool GrTransformPush(unsigned transform) {
    return ApplyToBoth(Check{__func__}, transform, ROOM_PUSH, 0, [](Stack& s, unsigned) { PushLevel(s); });
}

bool GrTransformPop(unsigned transform, unsigned popCount) {
    return ApplyToBoth(Check{__func__}, transform, ROOM_POP, popCount, PopLevels);
}

bool GrTransformPushPop(unsigned transform, unsigned n) {
    return ApplyToBoth(Check{__func__}, transform, ROOM_PUSH_POP, n, PushPopLevels);
}

// ---- Products ----------------------------------------------------------------------------------

bool GrTransformTranslate(unsigned transform, const Coord3f& v) {
    Check check{__func__};
    if (!check.StackId(transform) || !check.Numbers(AllFinite(v)) || !HasRoom(check, transform, ROOM_WRITE))
        return false;
    // Changes the current matrix in place where it can, hence ROOM_WRITE above and not ROOM_NEXT
    // as for the other products.
    GrMatrix& m = WritableSlot(s_stacks[transform]);
    m.Translate(m, v);
    Changed(transform);
    if (transform == GR_TRANSFORM_PROJECTION) {
        // (P T)^-1 = T^-1 P^-1, so the opposite translation is applied in front of the inverse.
        GrMatrix& inverse = WritableSlot(Inv());
        inverse.PreTranslate(-v, inverse);
    }
    return true;
}

bool GrTransformRotate(unsigned transform, float angle, const Coord3f& unitAxis) {
    Check check{__func__};
    if (!check.StackId(transform) || !check.Numbers(AllFinite(angle, unitAxis)))
        return false;
    if (!check.UnitAxis(unitAxis))
        return false;
    GrMatrix m;
    MathRotationAxis(&m.m_rows, angle, unitAxis);
    m.m_flags = GR_MATRIX_ROTATE;
    return ApplyProduct(check, transform, m, [&m] { return TransposedInverse(m); });
}

bool GrTransformScale(unsigned transform, const Coord3f& scale) {
    Check check{__func__};
    if (!check.StackId(transform) || !check.Numbers(AllFinite(scale)) || !check.Scale(scale) || !check.NotView(transform))
        return false;
    Coord3f zero = {0.0f, 0.0f, 0.0f};
    u32 flags = ScaleFlags(scale);
    return ApplyProduct(check, transform, ScaleTranslation(scale, zero, flags),
                        [&] { return ScaleTranslationInverse(scale, zero, flags); });
}

bool GrTransformScaleUniform(unsigned transform, float scale) {
    Check check{__func__};
    // The upper limit applies to this operation alone; the scales given per axis are checked from
    // below only. NaN is already refused by the finite check.
    if (!check.StackId(transform) || !check.Numbers(AllFinite(scale)) || !check(scale > 0.0f, "the scale is not above 0") ||
        !check(scale < 10000.0f, "the scale is not below 10000") || !check.NotView(transform))
        return false;
    Coord3f s = {scale, scale, scale}, zero = {0.0f, 0.0f, 0.0f};
    return ApplyProduct(check, transform, ScaleTranslation(s, zero, GR_MATRIX_SCALE),
                        [&] { return ScaleTranslationInverse(s, zero, GR_MATRIX_SCALE); });
}

bool GrTransformScaleTranslate(unsigned transform, const Coord3f& scale, const Coord3f& translation) {
    Check check{__func__};
    if (!check.StackId(transform) || !check.Numbers(AllFinite(scale, translation)) || !check.Scale(scale) ||
        !check.NotView(transform))
        return false;
    u32 flags = ScaleFlags(scale);
    return ApplyProduct(check, transform, ScaleTranslation(scale, translation, flags),
                        [&] { return ScaleTranslationInverse(scale, translation, flags); });
}

bool GrTransformTransformation(unsigned transform, const Coord3f& translation, const Coord3f& angles, float scale) {
    Check check{__func__};
    if (!check.StackId(transform) || !check.Numbers(AllFinite(translation, angles, scale)) ||
        !check(scale > 0.0f, "the scale is not above 0") || !check.NotView(transform))
        return false;
    GrMatrix m;
    MathComposeEuler(&m.m_rows, angles, scale, translation);
    bool rotated = angles.x != 0.0f || angles.y != 0.0f || angles.z != 0.0f;
    // The flags follow from the arguments: scale 1 with all angles 0 leaves a pure translation
    // with no flags set.
    m.m_flags = (scale != 1.0f ? GR_MATRIX_SCALE : 0u) | (rotated ? GR_MATRIX_ROTATE : 0u);
    // InvertRigid and not TransposedInverse, because the matrix may carry a uniform scale that has
    // to be inverted too.
    return ApplyProduct(check, transform, m, [&m] {
        GrMatrix inverse = m;
        inverse.InvertRigid();
        return inverse;
    });
}

bool GrTransformLookAt(unsigned transform, const Coord3f& eye, const Coord3f& target, const Coord3f& up) {
    Check check{__func__};
    GrMatrix m;
    if (!check.StackId(transform) || !LookAtMatrix(check, eye, target, up, &m))
        return false;
    return ApplyProduct(check, transform, m, [&m] { return TransposedInverse(m); });
}

bool GrTransformBasis(unsigned transform, const Coord4f& x, const Coord4f& y, const Coord4f& z) {
    Check check{__func__};
    if (!check.StackId(transform) || !check.Numbers(AllFinite(x, y, z)))
        return false;
    float mag[3] = {x.x * x.x + x.y * x.y + x.z * x.z, y.x * y.x + y.y * y.y + y.z * y.z,
                    z.x * z.x + z.y * z.y + z.z * z.z};
    for (float sq : mag) {
        // Tests the squared length of each row's first three parts; the w parts are the
        // translation. The message lists all three values, so the row at fault can be picked out.
        if (fabsf(sq - 1.0f) >= 0.02f) {
            // Kept as the refusal too, so a script's exception says which axis is wrong.
            char text[160];
            StrPrintf(text, sizeof(text), "Invalid or unset transform.  Magnitude = (%f,%f,%f)", double(mag[0]),
                      double(mag[1]), double(mag[2]));
            GrRefuse(__func__, text);
            return false;
        }
    }
    // The inverse is taken by transposing, which is right only for rows at right angles to each
    // other. The check above covers their lengths, so right angles are up to the caller.
    GrMatrix m = FromRows(x, y, z, GR_MATRIX_ROTATE);
    return ApplyProduct(check, transform, m, [&m] { return TransposedInverse(m); });
}

bool GrTransformInvert(unsigned transform) {
    Check check{__func__};
    if (!check.StackId(transform) || !HasRoom(check, transform, ROOM_POP_NEXT))
        return false;
    Stack& s = s_stacks[transform];
    // Has to be a copy. With slot 2 saved and C in slot 3, the pop returns to slot 2 and the
    // product is written to slot 3, over C, which the projection branch still needs.
    GrMatrix c = Current(s);
    PopLevels(s, 1);
    PreMultiply(s, Inverse(c));
    Changed(transform);
    if (transform == GR_TRANSFORM_PROJECTION) {
        // (C^-1 P)^-1 = P^-1 C: the inverse stack is post-multiplied by C.
        PopLevels(Inv(), 1);
        PostMultiply(Inv(), c);
    }
    return true;
}

bool GrTransformMultiplyInverseView(unsigned transform) {
    Check check{__func__};
    if (!check.StackId(transform))
        return false;
    GrMatrix view = Current(s_stacks[GR_TRANSFORM_VIEW]);
    // On the projection stack the product is P V^-1, whose inverse is V P^-1, so the view matrix
    // itself serves as the factor for the inverse stack.
    return ApplyProduct(check, transform, Inverse(view), [&view] { return view; });
}

bool GrTransformRemap(unsigned transform, const Coord4f& source, const Coord4f& target, const Coord2f& offset,
                      const Coord2f& scale, bool perspective) {
    Check check{__func__};
    if (!check.StackId(transform) || !check.Numbers(AllFinite(source, target, offset, scale)) ||
        !check.NotView(transform) || !check(source.z != source.x, "the source rectangle has no width") ||
        !check(source.w != source.y, "the source rectangle has no height"))
        return false;
    float kx = (target.z - target.x) / (source.z - source.x) * scale.x;
    float ky = (target.w - target.y) / (source.w - source.y) * scale.y;
    // Both are divided by for the inverse. A scale of 0 or a target without width or height is
    // therefore refused, although only the source rectangle is tested by name.
    if (!check(kx != 0.0f && ky != 0.0f && AllFinite(kx, ky), "kx and ky are finite and non-zero"))
        return false;
    // The offset is the distance between the centres plus the caller's own. Source (-1, -1, 1, 1)
    // to target (0, 0, 4, 2) with scale 1 and offset 0 gives kx 2, ky 1, ox 2, oy 1: x = -1 goes
    // to 0 and x = 1 to 4.
    float ox = offset.x + ((target.x + target.z) - (source.x + source.z)) / 2.0f;
    float oy = offset.y + ((target.y + target.w) - (source.y + source.w)) / 2.0f;
    u32 flags = kx == 1.0f && ky == 1.0f ? 0u : GR_MATRIX_SCALE | (kx != ky ? GR_MATRIX_NON_UNIFORM_SCALE : 0u);
    // An offset in the z column makes x and y depend on z, so the transposed inverse no longer
    // holds and the matrix must say so.
    if (perspective && (ox != 0.0f || oy != 0.0f))
        flags |= GR_MATRIX_SHEAR;
    // The offset sits in the translation column, or in the z column for a perspective.
    unsigned column = perspective ? 2 : 3;
    // In the z column the offset is multiplied by z, so after the later division by z it is a
    // constant shift on the screen. The inverse keeps the same form: x' = kx x + ox gives x = x' /
    // kx - ox / kx.
    auto remap = [column, flags](float sx, float sy, float tx, float ty) {
        GrMatrix m = FromRows({sx, 0.0f, 0.0f, 0.0f}, {0.0f, sy, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, flags);
        m.At(0, column) = tx;
        m.At(1, column) = ty;
        return m;
    };
    return ApplyProduct(check, transform, remap(kx, ky, ox, oy),
                        [&] { return remap(1.0f / kx, 1.0f / ky, 0.0f - ox / kx, 0.0f - oy / ky); });
}

bool GrTransformStrip(unsigned transform, u32 parts) {
    // value carries the parts here; the room check for ROOM_WRITE does not read it.
    return ApplyToBoth(Check{__func__}, transform, ROOM_WRITE, parts,
                       [](Stack& s, unsigned p) { WritableSlot(s).Strip(p); });
}

// ---- Projections ---------------------------------------------------------------------------

bool GrTransformOrtho(unsigned transform, const Coord4f& rect, float depth) {
    Check check{__func__};
    if (!check.StackId(transform) || !check.Numbers(AllFinite(rect, depth)) || !check.Rect(rect, depth))
        return false;
    float w = rect.z - rect.x, h = rect.w - rect.y, d = depth;
    float cx = rect.x + rect.z, cy = rect.y + rect.w;
    u32 flags = GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE | GR_MATRIX_ORTHOGRAPHIC;
    // The centre goes into the translation column, so x does not depend on depth: for left 0 and
    // right 4, x = 0 gives -1 and x = 4 gives 2 - 1 = 1 at any z.
    GrMatrix m = FromRows({2.0f / w, 0.0f, 0.0f, 0.0f - cx / w}, {0.0f, 2.0f / h, 0.0f, 0.0f - cy / h},
                          {0.0f, 0.0f, 1.0f / d, 0.0f}, flags);
    return ApplyProduct(check, transform, m, [&] {
        return FromRows({w / 2.0f, 0.0f, 0.0f, cx / 2.0f}, {0.0f, h / 2.0f, 0.0f, cy / 2.0f}, {0.0f, 0.0f, d, 0.0f},
                        flags);
    });
}

bool GrTransformPerspectiveOffCenter(unsigned transform, const Coord4f& rect, float depth) {
    Check check{__func__};
    GrMatrix m, inverse;
    if (!check.StackId(transform) || !check.Numbers(AllFinite(rect, depth)) || !check.NotView(transform) ||
        !OffCenterMatrices(check, rect, depth, &m, &inverse))
        return false;
    return ApplyProduct(check, transform, m, [&inverse] { return inverse; });
}

bool GrTransformPerspective(unsigned transform, float fieldOfView, float depth) {
    Check check{__func__};
    Coord4f rect;
    if (!check.StackId(transform) || !PerspectiveRect(check, fieldOfView, depth, &rect))
        return false;
    // The remaining checks, including those for the view stack and a depth of 0, happen in this
    // call and are reported under its name.
    return GrTransformPerspectiveOffCenter(transform, rect, depth);
}

bool GrTransformLoadLookAt(const Coord3f& eye, const Coord3f& target, const Coord3f& up, float fieldOfView,
                           float depth) {
    // Each check keeps the name of the operation a script would have called for it.
    GrMatrix lookAt, projection, projectionInverse;
    Coord4f rect;
    if (!LookAtMatrix(Check{"GrTransformLookAt"}, eye, target, up, &lookAt) ||
        !PerspectiveRect(Check{"GrTransformPerspective"}, fieldOfView, depth, &rect) ||
        !OffCenterMatrices(Check{"GrTransformPerspectiveOffCenter"}, rect, depth, &projection, &projectionInverse))
        return false;
    Check check{__func__};
    // Everything that can fail is done by now: the matrices are built and the room is known on all
    // three stacks, so the camera is replaced as a whole or not at all.
    if (!HasRoom(check, GR_TRANSFORM_VIEW, ROOM_NEW) || !HasRoom(check, GR_TRANSFORM_PROJECTION, ROOM_NEW))
        return false;
    // The products with the identity, so that the matrices are exactly those the identity
    // and the two products on the stacks leave.
    GrMatrix identity;
    identity.Identity();
    NewSlot(s_stacks[GR_TRANSFORM_VIEW]).Multiply(identity, lookAt);
    NewSlot(s_stacks[GR_TRANSFORM_PROJECTION]).Multiply(identity, projection);
    NewSlot(Inv()).Multiply(projectionInverse, identity);
    // One call after all three writes is enough, since the hook is the same for the view and the
    // projection.
    Changed(GR_TRANSFORM_VIEW);
    return true;
}

// ---- Direct access ---------------------------------------------------------------------------

bool GrTransformSet(unsigned transform, const Coord4f& x, const Coord4f& y, const Coord4f& z) {
    Check check{__func__};
    if (!check.StackId(transform) || !check(transform == GR_TRANSFORM_WORLD, "only the world stack is set or read as a basis") ||
        !check.Numbers(AllFinite(x, y, z)) || !HasRoom(check, transform, ROOM_NEW))
        return false;
    // No call to Changed: the check above admits the world stack alone, and the frustum does not
    // depend on it.
    NewSlot(s_stacks[transform]).FromRows(x, y, z);
    return true;
}

bool GrTransformGet(unsigned transform, Coord4f* x, Coord4f* y, Coord4f* z) {
    Check check{__func__};
    if (!check.StackId(transform) || !check(x && y && z, "the three rows are given") ||
        !check(transform == GR_TRANSFORM_WORLD, "only the world stack is set or read as a basis"))
        return false;
    const GrMatrix& m = Current(s_stacks[transform]);
    *x = m.Row(0);
    *y = m.Row(1);
    *z = m.Row(2);
    return true;
}

bool GrTransformSetMatrix(unsigned transform, const GrMatrix& matrix) {
    Check check{__func__};
    if (!check.StackId(transform) || !check.Numbers(Finite(matrix)))
        return false;
    Stack& s = s_stacks[transform];
    if (!check(!RoomFailure(s, ROOM_NEW, 0), "the stack has no room for another matrix"))
        return false;
    NewSlot(s) = matrix;
    return true;
}

// The pointer leads into the stack itself. Later operations may change that slot in place or reuse
// it, so callers should read it at once or copy it. A bad id gives null.
const GrMatrix* GrTransformGetMatrix(unsigned transform) {
    Check check{__func__};
    return check.StackId(transform) ? &Current(s_stacks[transform]) : nullptr;
}

// ---- Queries ---------------------------------------------------------------------------------

bool GrTransformCoord(unsigned transform, bool inverse, unsigned count, Coord3f* points) {
    return TransformMany(Check{__func__}, transform, inverse, count, points, true);
}

bool GrTransformVector(unsigned transform, bool inverse, unsigned count, Coord3f* vectors) {
    return TransformMany(Check{__func__}, transform, inverse, count, vectors, false);
}

bool GrTransformProject(unsigned count, Coord4f* points) {
    Matrix4x4f p;
    // On failure the points are left as they were.
    if (!Current(s_stacks[GR_TRANSFORM_PROJECTION]).ToProjection4x4(&p))
        return false;
    for (unsigned i = 0; i < count; ++i) {
        Coord4f v = points[i];
        float out[4];
        for (unsigned j = 0; j < 4; ++j)
            out[j] = v.x * p[j] + v.y * p[4 + j] + v.z * p[8 + j] + v.w * p[12 + j];
        points[i] = {out[0], out[1], out[2], out[3]};
    }
    return true;
}

bool GrTransformScreenToWorld(Coord3f* out, float x, float y, bool far) {
    // The z row of the projections here maps depth to 1, so 1 stands for the far plane. With a
    // depth of 4096 the near point lies at 4096 / 8192 = 0.5.
    float s = far ? 1.0f : GR_NEAR_DEPTH;
    // Multiplying x and y by s undoes the perspective division, as z is s at that point. The
    // result is in view space and still has to go back through the view.
    Coord3f view = Current(Inv()).TransformPoint({x * s, y * s, s});
    *out = InversePoint(Current(s_stacks[GR_TRANSFORM_VIEW]), view);
    return true;
}

bool GrTransformScreenRay(Coord3f* direction, float x, float y) {
    // The eye is the origin of view space, so the point on the far plane is also the direction
    // towards it. It is taken back as a vector to keep the eye's position out of the result.
    Coord3f view = Current(Inv()).TransformPoint({x, y, 1.0f});
    *direction = MathNormalizeFast(InverseVector(Current(s_stacks[GR_TRANSFORM_VIEW]), view));
    return true;
}

bool GrTransformGetFrustum(Matrix4x4f* view, Matrix4x4f* projection) {
    // The view is written even when the projection cannot be converted; the return value speaks
    // for the projection alone.
    Math4x3To4x4(view, Current(s_stacks[GR_TRANSFORM_VIEW]).m_rows);
    return Current(s_stacks[GR_TRANSFORM_PROJECTION]).ToProjection4x4(projection);
}

bool GrTransformGetHalfAngleTangents(Coord2f* out) {
    // The quotient (1 / d) / (2 / w) is w / (2 d): a rectangle 16 wide and 12 high at depth 10
    // gives the tangents 0.8 and 0.6.
    const GrMatrix& p = Current(s_stacks[GR_TRANSFORM_PROJECTION]);
    Check check{__func__};
    if (!check(p.At(0, 0) != 0.0f && p.At(1, 1) != 0.0f, "the projection scales x or y by 0"))
        return false;
    *out = {p.At(2, 2) / p.At(0, 0), p.At(2, 2) / p.At(1, 1)};
    return true;
}

// ---- Inside the graphics core --------------------------------------------------------------

const GrTransformStack& IGrTransformGetStack(unsigned stack) {
    ASSERT(stack < GR_TRANSFORM_STACKS);
    // Where ASSERT does not stop the program, an index out of range yields the world stack instead
    // of a read past the array.
    return s_stacks[stack < GR_TRANSFORM_STACKS ? stack : GR_TRANSFORM_WORLD];
}

void IGrTransformSetFrustumReleaseHook(void (*release)()) { s_frustumRelease = release; }

// The hook is called anew for each perspective built, so a changed ratio takes effect with the
// next one; matrices already on the stacks keep theirs.
void IGrTransformSetAspectHook(float (*aspect)()) { s_aspect = aspect; }
