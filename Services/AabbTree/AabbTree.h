// CAabbTree: a bounding-volume hierarchy of axis-aligned boxes over a triangle set, built
// once and then only queried. It answers closest-hit rays, any-hit rays and box contact.
//
// Build: the triangles come through a callback (triangle index -> three corners); the
// tree copies their corners, in leaf order, with their face index, so a query never calls
// back. Splits minimise the surface-area cost over 16 centroid bins per
// axis; a leaf holds 1 to AABB_TREE_LEAF_MAX triangles; nodes sit in one flat array, the
// root first and a node's two children side by side (one visit reads both boxes). Rays
// walk a second form of it (the ray layout below). O(n log n) time; about 2n nodes of 32
// bytes plus 40 bytes a triangle, and for rays about 60 bytes a triangle more.
//
// Queries keep all their state in the call (a fixed stack of node indices) and allocate
// nothing, so any number of threads may query one tree at once.
//   Rays are two-sided (a triangle hit from behind counts) and a hit at t = 0 counts. A ray
//   that lies in a box's face plane (a zero direction component) still meets the box.
//   The direction need not be unit length: t is measured in multiples of it. A triangle
//   whose plane holds the ray (zero determinant) is missed. Of equal t, the lower face
//   index is the closest hit.
//   Box contact counts touching: a triangle that meets the box only on its surface is in.
// Degenerate and non-finite triangles are kept and never hit a ray.
#pragma once

#include <cstddef>
#include <type_traits>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

constexpr unsigned AABB_TREE_LEAF_MAX = 4;
// Deep enough for any tree the builder makes (it halves by count below a fixed depth).
constexpr unsigned AABB_TREE_STACK = 96;

// Corners of triangle t into out[0..2]; false when the triangle cannot be given (the build
// then fails).
using AabbTreeTriangleFn = bool (*)(void* user, u32 triangle, Coord3f out[3]);

//  32 bytes:  min | index | max | count
//  inner node: count 0, children at index and index + 1
//  leaf:       count 1..4 triangles from index in the tree's triangle array
struct AabbTreeNode {
    Coord3f min;
    u32 index;
    Coord3f max;
    u32 count;
};
static_assert(sizeof(AabbTreeNode) == 32 && offsetof(AabbTreeNode, max) == 16);

// A triangle in leaf order.
struct AabbTreeTriangle {
    Coord3f p[3];
    u32 face;  // the callback's triangle index
};
static_assert(sizeof(AabbTreeTriangle) == 40 && std::is_trivially_copyable_v<AabbTreeTriangle>);

// ---- The ray layout --------------------------------------------------------------------
// Both ray queries walk a second form of the same tree: the binary levels folded into nodes
// of up to four children, whose boxes one SSE slab test meets together, over leaves of up
// to eight triangles stored lane by lane in records of four. The boxes are the binary nodes' own and the
// triangle test is Möller-Trumbore lane by lane (a hit when (1 - u - v) p0 + u p1 + v p2 =
// origin + t direction with u, v >= 0, u + v <= 1 and 0 <= t <= maxT), so a ray meets the
// same boxes and gets the same t, face and (u, v) from each triangle.
constexpr unsigned AABB_TREE_RAY_LANES = 4;
// A subtree of up to this many triangles is a leaf: one or two AabbTreeRayLeaf records.
constexpr unsigned AABB_TREE_RAY_LEAF_MAX = 2 * AABB_TREE_RAY_LANES;
// A child code:
//   bit 31 clear: an inner node's index in bits 0..30
//   bit 31 set:   a leaf, its first record's index in bits 0..29, bit 30 set when a second
//                 record follows
constexpr u32 AABB_TREE_RAY_LEAF = 0x80000000u;
constexpr u32 AABB_TREE_RAY_PAIR = 0x40000000u;

//  128 bytes: the four children's boxes by axis and side, one child a lane; an unused lane
//  holds the empty box (min +inf, max -inf), which no ray meets.
struct AabbTreeRayNode {
    float bounds[3][2][AABB_TREE_RAY_LANES];  // [axis][0 min, 1 max][child]
    u32 child[AABB_TREE_RAY_LANES];           // child codes
    u32 unused[AABB_TREE_RAY_LANES];
};
static_assert(sizeof(AabbTreeRayNode) == 128 && offsetof(AabbTreeRayNode, child) == 96);

//  160 bytes: up to four triangles, one a lane; an unused lane has zero corners and edges,
//  which no ray hits (zero determinant).
struct AabbTreeRayLeaf {
    float p0[3][AABB_TREE_RAY_LANES];  // [axis][lane] first corner
    float e1[3][AABB_TREE_RAY_LANES];  // p1 - p0
    float e2[3][AABB_TREE_RAY_LANES];  // p2 - p0
    u32 face[AABB_TREE_RAY_LANES];
};
static_assert(sizeof(AabbTreeRayLeaf) == 160 && offsetof(AabbTreeRayLeaf, face) == 144);

struct AabbTreeHit {
    float t;    // distance along the ray in multiples of the direction
    u32 face;   // the callback's triangle index
    Coord2f uv; // weights of corners 1 and 2: hit = (1 - u - v) p0 + u p1 + v p2
};

class CAabbTree {
public:
    // Replaces the tree by one over count triangles. False (the tree empty) when the
    // callback refused a triangle.
    bool Build(u32 count, AabbTreeTriangleFn triangle, void* user);
    void Clear();

    u32 TriangleCount() const { return m_triangles.Count(); }
    const TFArray<AabbTreeNode>& Nodes() const { return m_nodes; }
    const TFArray<AabbTreeTriangle>& Triangles() const { return m_triangles; }

    // The closest triangle with 0 <= t <= maxT; false (hit untouched) when none.
    bool RayClosest(const Coord3f& origin, const Coord3f& direction, float maxT, AabbTreeHit* hit) const;
    // Whether any triangle has 0 <= t <= maxT; stops at the first.
    bool RayAny(const Coord3f& origin, const Coord3f& direction, float maxT) const;
    // Whether any triangle touches the box min..max; stops at the first.
    bool BoxAny(const Coord3f& min, const Coord3f& max) const;

private:
    void BuildRayLayout();

    TFArray<AabbTreeNode> m_nodes;
    TFArray<AabbTreeTriangle> m_triangles;
    // The ray layout; m_rayRoot is a child code, valid when m_nodes is not empty.
    TFArray<AabbTreeRayNode> m_rayNodes;
    TFArray<AabbTreeRayLeaf> m_rayLeaves;
    u32 m_rayRoot = 0;
};

// ---- The exact test the tree runs, for callers with single triangles -------------------
// Separating axes: true when the triangle touches the box of centre and half extents.
bool AabbTreeBoxTriangle(const Coord3f& centre, const Coord3f& halfExtents, const Coord3f p[3]);
