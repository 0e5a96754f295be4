/*
 * Computes approximate reciprocals and roots from tables, and answers distance and intersection
 * queries on points, lines, circles, spheres and cylinders. The fast functions pick a table entry
 * by the top bits of the input and correct its exponent with integer arithmetic; inputs outside
 * their range go to the exact calculation. Most queries reduce to a projection or a quadratic
 * whose parameter t is measured along an unnormalised direction. The constant tables are the only
 * shared state, so calls may come in any order.
 */
#include "Services/Math/Math.h"

#include <bit>

namespace {

// ---- Tables of the fast functions ----------------------------------------------------
// Built at compile time so that no caller can run before them. The values are rounded
// once from extended precision to float.

constexpr long double SqrtExtended(long double v) {
    long double y = v;  // v lies in 1 ... 4 here; Newton's method settles well within 12 steps
    for (int i = 0; i < 12; ++i)
        y = 0.5L * (y + v / y);
    return y;
}

// Entries are float bit patterns held as u32, so scaling one by a power of two is a single integer
// add or subtract on its exponent field.
struct FastTables {
    u32 recip[256];  // reciprocal of the midpoint of step i of [1, 2): values in [0.5, 1)
    u32 sqrt[256];   // square root of the upper end of each step: values in (1, 2]
    u32 rsqrt[256];  // its reciprocal: values in [0.5, 1)
};

constexpr FastTables MakeFastTables() {
    FastTables t{};
    for (int i = 0; i < 256; ++i) {
        // Entry 0 is 512 / 513, about 0.998: the midpoint of a step splits the error between both
        // sides.
        t.recip[i] = std::bit_cast<u32>(static_cast<float>(512.0L / (512 + 2 * i + 1)));
        // The index is bits 16-23 of the input: bit 7 is the lowest bit of the biased
        // exponent (set for an even unbiased exponent, the lower octave of [4^k, 4^(k+1))),
        // bits 0-6 the top of the mantissa.
        long double octave = (i & 0x80) ? 1.0L : 2.0L;
        // Index 0 is the first step of [2, 4): upper is 2 * 129 / 128 = 2.0156 and its root
        // 1.4197. Using the upper end makes the root err high and its reciprocal low.
        long double upper = octave * (128 + (i & 0x7F) + 1) / 128;
        long double root = SqrtExtended(upper);
        t.sqrt[i] = std::bit_cast<u32>(static_cast<float>(root));
        t.rsqrt[i] = std::bit_cast<u32>(static_cast<float>(1.0L / root));
    }
    return t;
}

constexpr FastTables s_tables = MakeFastTables();

float Dot(const Coord3f& a, const Coord3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// NaN fails both comparisons and comes back unchanged.
float Clamp1(float v) { return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v; }

}  // namespace

float MathFastRecip(float x) {
    u32 bits = std::bit_cast<u32>(x);
    // With the sign cleared, one unsigned comparison covers both ends: subtracting 0x00800000
    // makes zero and denormals wrap to huge values, while infinity and NaN are already above the
    // limit.
    u32 magnitude = bits & 0x7FFFFFFFu;
    // Biased exponents 1 to 252: normal inputs whose reciprocal is normal too.
    if (magnitude - 0x00800000u >= 0x7E000000u)
        return 1.0f / x;
    u32 exponent = magnitude >> 23;
    // For x = 2 the exponent is 128 and the index 0, so the entry 0.998 drops one exponent step to
    // 0.499. The sign bit is put back afterwards.
    u32 result = s_tables.recip[(bits >> 15) & 0xFF] - ((exponent - 127u) << 23);
    return std::bit_cast<float>(result | (bits & 0x80000000u));
}

float MathFastSqrt(float x) {
    u32 bits = std::bit_cast<u32>(x);
    if (bits - 0x00800000u >= 0x7F000000u)  // not a positive normal number
        return sqrtf(x);
    // The shift rounds down, which matters below 1: x = 0.5 has exponent -1, so half is -1 and the
    // entry 1.4197 becomes 0.7099. Dividing by 2 would round to 0 and double the result.
    i32 half = (static_cast<i32>(bits >> 23) - 127) >> 1;
    return std::bit_cast<float>(s_tables.sqrt[(bits >> 16) & 0xFF] + (static_cast<u32>(half) << 23));
}

float MathFastRsqrt(float x) {
    u32 bits = std::bit_cast<u32>(x);
    if (bits - 0x00800000u >= 0x7F000000u)  // not a positive normal number
        return 1.0f / sqrtf(x);
    i32 half = (static_cast<i32>(bits >> 23) - 127) >> 1;
    // The root's exponent is subtracted because this is a reciprocal: x = 4 has half 1, and the
    // entry 0.9961 becomes 0.498.
    return std::bit_cast<float>(s_tables.rsqrt[(bits >> 16) & 0xFF] - (static_cast<u32>(half) << 23));
}

// ---- Vector helpers ----------------------------------------------------------------

void MathNormalize2d(Coord2f* dest, const Coord2f& source) {
    *dest = source;
    dest->Normalize();
}

bool MathNormalizeMin(Coord3f* v, float minLength) {
    // The negated comparison that follows also rejects a NaN length, leaving v unchanged.
    float length = sqrtf(MathMagnitudeSq(*v));
    if (!(length >= minLength))
        return false;
    // A zero vector long enough for a minimum of 0 normalises to zero, as everywhere else.
    if (length == 0.0f)
        return true;
    float inv = 1.0f / length;
    *v = *v * inv;
    return true;
}

Coord3f MathTriangleNormal(const Coord3f& a, const Coord3f& b, const Coord3f& c) {
    return MathNormalizeFast(MathCrossProduct(b - a, c - a));
}

double MathMagnitudeSq4d(const double v[4]) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]; }

void MathDivide4d(double v[4], double divisor) {
    for (int i = 0; i < 4; ++i)
        v[i] /= divisor;
}

void MathNormalize4d(double v[4]) {
    double length = sqrt(MathMagnitudeSq4d(v));
    if (length != 0.0)
        MathDivide4d(v, length);
}

// ---- Scalar helpers ----------------------------------------------------------------

float MathAcosClamped(float v) { return acosf(Clamp1(v)); }
float MathAsinClamped(float v) { return asinf(Clamp1(v)); }

// ---- Geometry queries --------------------------------------------------------------

void MathPlaneFromPoints(Coord4f* plane, const Coord3f& a, const Coord3f& b, const Coord3f& c) {
    Coord3f n;
    MathNormalize(&n, MathCrossProduct(c - b, a - b));
    *plane = {n.x, n.y, n.z, 0.0f - Dot(n, a)};
}

void MathClosestPointOnSegment(Coord3f* out, const Coord3f& p, const Coord3f& a, const Coord3f& b) {
    Coord3f ab = b - a;
    // t is still scaled by lengthSq, so the end tests need no division and a segment of zero
    // length returns a. With a = (0, 0, 0), b = (4, 0, 0) and p = (1, 2, 0), t is 4 out of 16 and
    // the result is (1, 0, 0).
    float t = Dot(p - a, ab);
    float lengthSq = MathMagnitudeSq(ab);
    if (t <= 0.0f)
        *out = a;
    else if (t >= lengthSq)
        *out = b;
    else
        *out = a + ab * (t / lengthSq);
}

float MathDistSqPointLine2d(const Coord2f& p, const Coord2f& q, const Coord2f& d) {
    Coord2f v = {p.x - q.x, p.y - q.y};
    // t is the distance along d only because d has unit length; subtracting d * t then leaves the
    // perpendicular part.
    float t = MathDot2d(v, d);
    Coord2f r = {v.x - d.x * t, v.y - d.y * t};
    return MathDot2d(r, r);
}

float MathDistSqPointLine(const Coord3f& p, const Coord3f& q, const Coord3f& d) {
    Coord3f v = p - q;
    return MathMagnitudeSq(v - d * Dot(v, d));
}

namespace {

// The segment parameter of the point nearest p, clamped to 0 ... 1. A segment of zero
// length gives 0 instead of dividing by zero.
float SegmentParameter(float dot, float lengthSq) {
    if (lengthSq == 0.0f)
        return 0.0f;
    float t = dot / lengthSq;
    return t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
}

}  // namespace

float MathDistSqPointSegment2d(const Coord2f& p, const Coord2f& a, const Coord2f& b, float* t) {
    Coord2f ab = {b.x - a.x, b.y - a.y};
    Coord2f ap = {p.x - a.x, p.y - a.y};
    float s = SegmentParameter(MathDot2d(ap, ab), MathDot2d(ab, ab));
    if (t)
        *t = s;
    Coord2f r = {ap.x - ab.x * s, ap.y - ab.y * s};
    return MathDot2d(r, r);
}

float MathDistSqPointSegment(const Coord3f& p, const Coord3f& a, const Coord3f& b, float* t) {
    Coord3f ab = b - a;
    Coord3f ap = p - a;
    float s = SegmentParameter(Dot(ap, ab), MathMagnitudeSq(ab));
    if (t)
        *t = s;
    return MathMagnitudeSq(ap - ab * s);
}

bool MathIntersectLines2d(const Coord2f& p, const Coord2f& d, const Coord2f& q, const Coord2f& e, float* t,
                          float* u) {
    // Crossing w = t d - u e with e leaves t (d x e), and with d leaves u (d x e), so both share
    // one divisor. For p = (0, 0), d = (2, 0), q = (1, -1), e = (0, 2) it is 4, and t = u = 2 / 4.
    float cross = MathCross2d(d, e);
    if (cross == 0.0f)
        return false;
    Coord2f w = {q.x - p.x, q.y - p.y};
    *t = MathCross2d(w, e) / cross;
    *u = MathCross2d(w, d) / cross;
    return true;
}

bool MathIntersectSegments2d(const Coord2f& p, const Coord2f& d, const Coord2f& q, const Coord2f& e, float* t,
                             float* u) {
    // The line test must come first: t and u are written only when it succeeds. They keep the
    // crossing of the full lines even when the segments miss.
    return MathIntersectLines2d(p, d, q, e, t, u) && *t >= 0.0f && *t <= 1.0f && *u >= 0.0f && *u <= 1.0f;
}

bool MathSegmentsIntersect2d(const Coord2f& p, const Coord2f& d, const Coord2f& q, const Coord2f& e) {
    float cross = MathCross2d(d, e);
    if (cross == 0.0f)
        return false;
    Coord2f w = {q.x - p.x, q.y - p.y};
    float tn = MathCross2d(w, e);
    float un = MathCross2d(w, d);
    // t = tn / cross and u = un / cross lie in 0 ... 1.
    if (cross < 0.0f) {
        // Flipping all three signs keeps both ratios: cross -4 with tn -2 becomes 4 and 2, still t
        // = 0.5.
        cross = 0.0f - cross;
        tn = 0.0f - tn;
        un = 0.0f - un;
    }
    return tn >= 0.0f && tn <= cross && un >= 0.0f && un <= cross;
}

namespace {

// The quadratic |p + t d - c|^2 = r^2: a, b and the discriminant.
struct CircleQuadratic {
    float a, b, disc;
};

CircleQuadratic LineCircle(const Coord2f& p, const Coord2f& d, const Coord3f& circle) {
    Coord2f m = {p.x - circle.x, p.y - circle.y};
    float a = MathDot2d(d, d);
    float b = 2.0f * MathDot2d(d, m);
    // circle.z is the radius. For p = (-2, 0), d = (4, 0) and a unit circle at the origin, a = 16,
    // b = -16, c = 3 and the discriminant is 64, which gives the roots 0.25 and 0.75.
    float c = MathDot2d(m, m) - circle.z * circle.z;
    return {a, b, b * b - 4.0f * a * c};
}

}  // namespace

bool MathIntersectLineCircle2d(const Coord2f& p, const Coord2f& d, const Coord3f& circle, float* t0, float* t1) {
    CircleQuadratic q = LineCircle(p, d, circle);
    if (q.a == 0.0f || q.disc < 0.0f)
        return false;
    float root = sqrtf(q.disc);
    float twoA = 2.0f * q.a;
    *t0 = (0.0f - q.b - root) / twoA;
    *t1 = (0.0f - q.b + root) / twoA;
    return true;
}

bool MathIntersectLineCircle2d(const Coord3f& circle, const Coord2f& p, const Coord2f& d, float* t0, float* t1) {
    return MathIntersectLineCircle2d(p, d, circle, t0, t1);
}

bool MathSegmentHitsCircle2d(const Coord2f& p, const Coord2f& d, const Coord3f& circle, float* t0, float* t1) {
    if (!MathIntersectLineCircle2d(p, d, circle, t0, t1))
        return false;
    return (*t0 >= 0.0f && *t0 <= 1.0f) || (*t1 >= 0.0f && *t1 <= 1.0f) || (*t0 < 0.0f && *t1 > 1.0f);
}

bool MathSegmentHitsCircle2d(const Coord2f& p, const Coord2f& d, const Coord3f& circle) {
    float t0, t1;
    return MathSegmentHitsCircle2d(p, d, circle, &t0, &t1);
}

bool MathLineHitsCircle2d(const Coord2f& p, const Coord2f& d, const Coord3f& circle) {
    return LineCircle(p, d, circle).disc >= 0.0f;
}

bool MathRaySphere(const Coord3f& origin, const Coord3f& direction, const Coord3f& centre, float radiusSquared,
                   float* t) {
    Coord3f m = origin - centre;
    float A = Dot(direction, direction);
    // A failed assert also returns here, before the divisions by 2A.
    if (!ASSERT(A>0.00001f))
        return false;
    float B = 2.0f * Dot(direction, m);
    float C = MathMagnitudeSq(m) - radiusSquared;
    float disc = B * B - 4.0f * A * C;
    if (disc < 0.0f)
        return false;
    // A is positive, so near is never above far, and a negative far means the sphere lies wholly
    // behind the origin. The fast root errs high, so near comes out slightly early and far
    // slightly late.
    float root = MathFastSqrt(disc);
    float twoA = 2.0f * A;
    float near = (0.0f - B - root) / twoA;
    float far = (0.0f - B + root) / twoA;
    if (far < 0.0f)
        return false;
    if (t)
        *t = near >= 0.0f ? near : far;
    return true;
}

bool MathRaySphere(const Coord3f& origin, const Coord3f& direction, const Coord3f& centre, float radiusSquared) {
    return MathRaySphere(origin, direction, centre, radiusSquared, nullptr);
}

bool MathRayCylinder(const Coord3f& origin, const Coord3f& direction, const Coord3f& base, float radiusSquared,
                     float zMin, float zMax, float* t) {
    // Everything is measured from the base point, the caps included.
    Coord3f m = origin - base;
    bool found = false;
    float best = 0.0f;
    auto consider = [&](float candidate) {
        if (!found || candidate < best)
            best = candidate;
        found = true;
    };
    auto onSide = [&](float candidate) {
        float z = m.z + candidate * direction.z;
        if (z >= zMin && z <= zMax)
            consider(candidate);
    };

    float A = direction.x * direction.x + direction.y * direction.y;
    float B = 2.0f * (direction.x * m.x + direction.y * m.y);
    float C = m.x * m.x + m.y * m.y - radiusSquared;
    float D = B * B - 4.0f * A * C;
    if (D >= 0.0f) {
        float twoA = 2.0f * A;
        // A nearly zero discriminant is taken as one tangent root. A vertical ray also comes here
        // with A = B = 0: the 0 / 0 gives NaN, which fails both height comparisons in onSide, so
        // only the caps can be hit.
        if (fabsf(D) <= 0.001f) {
            onSide((0.0f - B) / twoA);
        } else {
            float root = MathFastSqrt(D);
            onSide((0.0f - B - root) / twoA);
            onSide((0.0f - B + root) / twoA);
        }
    }

    const float caps[2] = {zMin, zMax};
    for (float height : caps) {
        // In the form MathPlaneFromPoints produces, this is the plane z = height.
        Coord4f plane = {0.0f, 0.0f, -1.0f, height};
        float capT;
        if (MathIntersectRayPlane(m, direction, plane, &capT)) {
            float x = m.x + capT * direction.x;
            float y = m.y + capT * direction.y;
            if (x * x + y * y < radiusSquared)
                consider(capT);
        }
    }

    if (found)
        *t = best;
    return found;
}

float MathSignedAngle(const Coord3f& a, const Coord3f& b, const Coord3f& axis) {
    Coord3f pa = a - axis * Dot(a, axis);
    Coord3f pb = b - axis * Dot(b, axis);
    if (!MathNormalizeMin(&pa, 1e-6f) || !MathNormalizeMin(&pb, 1e-6f))
        return 0.0f;
    Coord3f cross = MathCrossProduct(pa, pb);
    // The fast root can slightly exceed 1, where asinf gives NaN, hence the clamp. asinf covers
    // only 0 to 90 degrees: at 120 degrees the sine 0.866 yields 60, and the negative dot product
    // turns that into 180 - 60.
    float angle = asinf(Clamp1(MathFastSqrt(MathMagnitudeSq(cross))));
    if (Dot(pa, pb) < 0.0f)
        angle = MATH_PI - angle;
    return angle * MathSign(Dot(cross, axis));
}

void MathRotationBetween(const Coord3f& a, const Coord3f& b, Coord3f* axis, float* angle) {
    *axis = {1.0f, 0.0f, 0.0f};
    *angle = 0.0f;
    Coord3f na = a;
    Coord3f nb = b;
    if (!MathNormalizeMin(&na, 1e-6f) || !MathNormalizeMin(&nb, 1e-6f))
        return;
    Coord3f k = MathCrossProduct(na, nb);
    // s is the sine of the angle and the length of k, so k / s is a unit axis; the cap keeps
    // rounding from pushing s out of asinf's domain. When s is tiny and d is positive, the
    // defaults set above stand.
    float s = MathMin(sqrtf(MathMagnitudeSq(k)), 1.0f);
    float d = Dot(na, nb);
    if (s >= 1e-6f) {
        *angle = asinf(s);
        if (d < 0.0f)
            *angle = MATH_PI - *angle;
        *axis = {k.x / s, k.y / s, k.z / s};
    } else if (d < 0.0f) {
        *angle = MATH_PI;
        // The normalised a: a short raw a along x would fail the test and give a zero axis.
        if (na.x > 0.999f)
            *axis = {0.0f, 1.0f, 0.0f};
        else
            MathNormalize(axis, MathCrossProduct(na, {1.0f, 0.0f, 0.0f}));
    }
}
