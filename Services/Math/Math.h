// Fast table-driven reciprocal and roots, vector and scalar helpers, and point, line,
// segment, circle, sphere and cylinder queries. 32-bit float arithmetic throughout.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/MathInline.h"

constexpr float MATH_PI = 3.14159265358979323846f;

// ---- Fast functions ----------------------------------------------------------------
// Table lookups on the float's bits, meant for positive normal inputs (MathFastRecip
// also takes negative ones). Other inputs (zero, denormal, infinite, NaN, negative for
// the roots, or a reciprocal that would be denormal) fall back to the exact function.
float MathFastRecip(float x);  // relative error at most about 0.2%
float MathFastSqrt(float x);   // relative error at most about 0.4%, errs high
float MathFastRsqrt(float x);  // relative error at most about 0.4%, errs low

// ---- Vector helpers ------------------------------------------------------------------
// dest = the unit vector of source, or the zero vector for a zero source.
inline void MathNormalize(Coord3f* dest, const Coord3f& source) {
    *dest = source;
    dest->Normalize();
}
void MathNormalize2d(Coord2f* dest, const Coord2f& source);
// Normalises v in place and returns true when its length is at least minLength (a zero
// vector stays zero); otherwise leaves v unchanged and returns false.
bool MathNormalizeMin(Coord3f* v, float minLength);
// v scaled by the fast reciprocal square root of its squared length.
inline Coord3f MathNormalizeFast(const Coord3f& v) { return v * MathFastRsqrt(MathMagnitudeSq(v)); }
// The fast-normalised (b - a) x (c - a): +z for a counter-clockwise triangle in x-y.
Coord3f MathTriangleNormal(const Coord3f& a, const Coord3f& b, const Coord3f& c);

// Vectors of four doubles; a zero vector normalises to zero.
double MathMagnitudeSq4d(const double v[4]);
void MathNormalize4d(double v[4]);
void MathDivide4d(double v[4], double divisor);

inline float MathDot2d(const Coord2f& a, const Coord2f& b) { return a.x * b.x + a.y * b.y; }
inline float MathSign(float v) { return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f; }

// ---- Scalar helpers ------------------------------------------------------------------
// Index of the highest set bit of v | 1 (0 for 0) and of the lowest of v | 0x80000000
// (31 for 0).
inline unsigned MathHighBitIndex(u32 v) { return BitMathHighBitIndex(v | 1u); }
inline unsigned MathLowBitIndex(u32 v) { return BitMathLowBitIndex(v | 0x80000000u); }
inline float MathAcos(float v) { return acosf(v); }
// The argument clamped to -1 ... 1 first.
float MathAcosClamped(float v);
float MathAsinClamped(float v);

// ---- Geometry queries ----------------------------------------------------------------
// Plane through three points with normal normalise((c - b) x (a - b)).
void MathPlaneFromPoints(Coord4f* plane, const Coord3f& a, const Coord3f& b, const Coord3f& c);
void MathClosestPointOnSegment(Coord3f* out, const Coord3f& p, const Coord3f& a, const Coord3f& b);

// Squared distance from p to the line through q with unit direction d.
float MathDistSqPointLine2d(const Coord2f& p, const Coord2f& q, const Coord2f& d);
float MathDistSqPointLine(const Coord3f& p, const Coord3f& q, const Coord3f& d);
// Squared distance from p to the segment a-b; t (optional) receives the nearest
// point's parameter in 0 ... 1 (0 for a segment of zero length).
float MathDistSqPointSegment2d(const Coord2f& p, const Coord2f& a, const Coord2f& b, float* t = nullptr);
float MathDistSqPointSegment(const Coord3f& p, const Coord3f& a, const Coord3f& b, float* t = nullptr);

// Parameters of the crossing of p + t d and q + u e; false when d x e = 0.
bool MathIntersectLines2d(const Coord2f& p, const Coord2f& d, const Coord2f& q, const Coord2f& e, float* t,
                          float* u);
// The same, true only when both parameters lie in 0 ... 1.
bool MathIntersectSegments2d(const Coord2f& p, const Coord2f& d, const Coord2f& q, const Coord2f& e, float* t,
                             float* u);
// The segment test without division.
bool MathSegmentsIntersect2d(const Coord2f& p, const Coord2f& d, const Coord2f& q, const Coord2f& e);

// circle = (centre x, centre y, radius). Roots of |p + t d - c|^2 = r^2, smaller first;
// false when d is zero or the line misses.
bool MathIntersectLineCircle2d(const Coord2f& p, const Coord2f& d, const Coord3f& circle, float* t0, float* t1);
bool MathIntersectLineCircle2d(const Coord3f& circle, const Coord2f& p, const Coord2f& d, float* t0, float* t1);
// True when a root lies in 0 ... 1 or the segment p ... p + d lies inside the circle.
bool MathSegmentHitsCircle2d(const Coord2f& p, const Coord2f& d, const Coord3f& circle, float* t0, float* t1);
bool MathSegmentHitsCircle2d(const Coord2f& p, const Coord2f& d, const Coord3f& circle);
bool MathLineHitsCircle2d(const Coord2f& p, const Coord2f& d, const Coord3f& circle);

// Ray against a sphere; t gets the nearest non-negative root (the far one when the
// origin is inside). direction . direction must exceed 0.00001.
bool MathRaySphere(const Coord3f& origin, const Coord3f& direction, const Coord3f& centre, float radiusSquared,
                   float* t);
bool MathRaySphere(const Coord3f& origin, const Coord3f& direction, const Coord3f& centre, float radiusSquared);
// Ray against a capped cylinder about the vertical axis through base, with the caps at
// heights zMin and zMax above base; t gets the smallest parameter of the side or cap hits.
bool MathRayCylinder(const Coord3f& origin, const Coord3f& direction, const Coord3f& base, float radiusSquared,
                     float zMin, float zMax, float* t);

// Angle from a to b about the unit axis, both projected onto the plane normal to it;
// 0 when either projection is shorter than 1e-6, and for opposite directions.
float MathSignedAngle(const Coord3f& a, const Coord3f& b, const Coord3f& axis);
// Axis and angle that turn direction a into direction b; axis (1, 0, 0) and angle 0
// when either is shorter than 1e-6.
void MathRotationBetween(const Coord3f& a, const Coord3f& b, Coord3f* axis, float* angle);
