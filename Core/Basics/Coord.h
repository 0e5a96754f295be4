// The shared vector, box and matrix types and their everyday inline operations.
// All arithmetic is in 32-bit floats and every intermediate is stored as one, so the
// results are the same bits on every build (the build never contracts into fused
// multiply-adds). The out-of-line matrix and geometry math is in Services/Math.
#pragma once

#include <cmath>

#include "Core/Basics/Types.h"

struct Coord2u {
    unsigned x, y;
};

struct Coord2f {
    float x, y;

    // Makes the vector unit length in place and returns the length it had; a zero
    // vector stays zero and gives 0.
    float Normalize() {
        float length = sqrtf(x * x + y * y);
        if (length == 0.0f)
            return 0.0f;
        float inv = 1.0f / length;
        x *= inv;
        y *= inv;
        return length;
    }
};

struct Coord3f {
    float x, y, z;

    // Makes the vector unit length in place and returns the length it had; a zero
    // vector stays zero and gives 0.
    float Normalize() {
        float length = sqrtf(x * x + y * y + z * z);
        if (length == 0.0f)
            return 0.0f;
        float inv = 1.0f / length;
        x *= inv;
        y *= inv;
        z *= inv;
        return length;
    }
};

// Also a plane: normal (x, y, z) and distance w; p lies on it when p . n + w = 0.
// Also a quaternion (x, y, z, w).
struct Coord4f {
    float x, y, z, w;
};

// Axis-aligned box: maximum corner first. The empty box has max at -infinity and min at
// +infinity, so that the first Extend sets both corners.
struct Box3f {
    Coord3f max, min;

    void Clear() {
        max = {-INFINITY, -INFINITY, -INFINITY};
        min = {INFINITY, INFINITY, INFINITY};
    }
    void Extend(const Coord3f& p) {
        min = {p.x < min.x ? p.x : min.x, p.y < min.y ? p.y : min.y, p.z < min.z ? p.z : min.z};
        max = {p.x > max.x ? p.x : max.x, p.y > max.y ? p.y : max.y, p.z > max.z ? p.z : max.z};
    }
    bool IsEmpty() const {
        return max.x == -INFINITY && max.y == -INFINITY && max.z == -INFINITY &&
               min.x == INFINITY && min.y == INFINITY && min.z == INFINITY;
    }
};

// Three rows of four: elements 0-2, 4-6, 8-10 are the 3x3 block, 3, 7, 11 the
// translation. Column vectors: p'[i] = sum over j of m[4i + j] p[j], plus m[4i + 3].
struct Matrix4x3f {
    float m[12];
    float& operator[](unsigned i) { return m[i]; }
    const float& operator[](unsigned i) const { return m[i]; }
};

// Four rows of four used with row vectors (p' = p M); translation in elements 12-14.
struct Matrix4x4f {
    float m[16];
    float& operator[](unsigned i) { return m[i]; }
    const float& operator[](unsigned i) const { return m[i]; }
};

static_assert(sizeof(Coord2u) == 8 && sizeof(Coord2f) == 8);
static_assert(sizeof(Coord3f) == 12 && sizeof(Coord4f) == 16);
static_assert(sizeof(Box3f) == 24 && offsetof(Box3f, min) == 12);
static_assert(sizeof(Matrix4x3f) == 48 && sizeof(Matrix4x4f) == 64);

inline Coord3f operator+(const Coord3f& a, const Coord3f& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Coord3f operator-(const Coord3f& a, const Coord3f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// 0 - component, so that a zero component gives +0.
inline Coord3f operator-(const Coord3f& a) { return {0.0f - a.x, 0.0f - a.y, 0.0f - a.z}; }
inline Coord3f operator*(const Coord3f& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Coord3f operator*(float s, const Coord3f& a) { return {s * a.x, s * a.y, s * a.z}; }
inline bool operator!=(const Coord3f& a, const Coord3f& b) { return a.x != b.x || a.y != b.y || a.z != b.z; }

inline Coord4f operator+(const Coord4f& a, const Coord4f& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
inline Coord4f operator-(const Coord4f& a, const Coord4f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
inline Coord4f operator*(const Coord4f& a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
inline bool operator!=(const Coord4f& a, const Coord4f& b) {
    return a.x != b.x || a.y != b.y || a.z != b.z || a.w != b.w;
}

inline float MathMagnitudeSq(const Coord3f& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

inline Coord3f MathCrossProduct(const Coord3f& a, const Coord3f& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The z component of the cross product of two vectors in the x-y plane.
inline float MathCross2d(const Coord2f& a, const Coord2f& b) { return a.x * b.y - a.y * b.x; }

inline Coord3f MathTransformCoord(const Matrix4x3f& m, const Coord3f& p) {
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3],
            m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}

inline Coord3f Coord3fLerp(const Coord3f& a, const Coord3f& b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// Signed distance p . n + d of a point from a plane with a unit normal.
inline float MathPlaneDistance(const Coord3f& p, const Coord4f& plane) {
    return p.x * plane.x + p.y * plane.y + p.z * plane.z + plane.w;
}

// Parameter t of the ray's crossing with the plane. False, with t untouched, when the
// ray is within 0.01 of parallel (|direction . n| below 0.01).
inline bool MathIntersectRayPlane(const Coord3f& origin, const Coord3f& direction, const Coord4f& plane,
                                  float* t) {
    float denom = direction.x * plane.x + direction.y * plane.y + direction.z * plane.z;
    if (fabsf(denom) < 0.01f)
        return false;
    *t = -MathPlaneDistance(origin, plane) / denom;
    return true;
}
