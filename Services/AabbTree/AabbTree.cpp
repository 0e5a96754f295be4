#include "Services/AabbTree/AabbTree.h"

#include <algorithm>

namespace {

constexpr unsigned AABB_TREE_BINS = 16;
// Below this depth splits halve by count, which bounds the depth at about 32 more levels.
constexpr unsigned AABB_TREE_SAH_DEPTH = 48;
static_assert(AABB_TREE_SAH_DEPTH + 33 < AABB_TREE_STACK);
// A direction component smaller than this is taken as this (keeps 0 x infinity out of the
// slab test).
constexpr float AABB_TREE_MIN_DIRECTION = 1e-30f;
// Widens a slab interval's far end by the rounding of three operations, so a triangle on
// a box face is not lost (3 ulp, as in the usual robust slab test).
constexpr float AABB_TREE_SLAB_SLACK = 1.0000004f;

inline float Dot(const Coord3f& a, const Coord3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float Axis(const Coord3f& v, unsigned axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
inline float HalfArea(const Box3f& b) {
    Coord3f e = b.max - b.min;
    return e.x * e.y + e.y * e.z + e.z * e.x;
}
inline void Merge(Box3f* box, const Box3f& other) {
    box->Extend(other.min);
    box->Extend(other.max);
}

// ---- Build -------------------------------------------------------------------------------
struct BuildPrim {
    Box3f bounds;
    Coord3f centroid;
};

struct Builder {
    TFArray<BuildPrim> prims;
    TFArray<u32> order;  // permutation of source, partitioned as the tree is built
    TFArray<AabbTreeNode>* nodes;

    void Leaf(unsigned node, unsigned first, unsigned count) {
        (*nodes)[node].index = first;
        (*nodes)[node].count = count;
    }

    // Builds the subtree of order[first .. first + count) at nodes[node].
    void Node(unsigned node, unsigned first, unsigned count, unsigned depth) {
        Box3f bounds, centroids;
        bounds.Clear();
        centroids.Clear();
        for (unsigned i = first; i < first + count; i++) {
            Merge(&bounds, prims[order[i]].bounds);
            centroids.Extend(prims[order[i]].centroid);
        }
        (*nodes)[node].min = bounds.min;
        (*nodes)[node].max = bounds.max;
        if (count == 1)
            return Leaf(node, first, 1);

        float bestCost = INFINITY;
        unsigned bestAxis = 0, bestBin = 0;
        if (depth < AABB_TREE_SAH_DEPTH)
            for (unsigned axis = 0; axis < 3; axis++)
                BestBin(first, count, centroids, axis, &bestCost, &bestAxis, &bestBin);
        // Costs in units of one triangle test, scaled by the node's half area.
        float leafCost = static_cast<float>(count) * HalfArea(bounds);
        if (count <= AABB_TREE_LEAF_MAX && !(leafCost > HalfArea(bounds) + bestCost))
            return Leaf(node, first, count);
        unsigned split = bestCost < INFINITY ? Partition(first, count, centroids, bestAxis, bestBin) : count / 2;

        (*nodes)[node].count = 0;
        unsigned left = nodes->Count();
        nodes->Extend(1);
        Node(left, first, split, depth + 1);
        unsigned right = nodes->Count();
        nodes->Extend(1);
        (*nodes)[node].index = right;
        Node(right, first + split, count - split, depth + 1);
    }

    unsigned Bin(const Coord3f& centroid, const Box3f& centroids, unsigned axis) const {
        float lo = Axis(centroids.min, axis), extent = Axis(centroids.max, axis) - lo;
        float f = (Axis(centroid, axis) - lo) * (static_cast<float>(AABB_TREE_BINS) / extent);
        // A NaN or non-finite centroid lands in bin 0.
        return f > 0.0f ? (f < static_cast<float>(AABB_TREE_BINS - 1) ? static_cast<unsigned>(f) : AABB_TREE_BINS - 1)
                        : 0;
    }

    // The cheapest split of the axis's bins (left = bins below *bestBin) if cheaper than
    // *bestCost; the cost is the children's areas weighted by their counts.
    void BestBin(unsigned first, unsigned count, const Box3f& centroids, unsigned axis, float* bestCost,
                 unsigned* bestAxis, unsigned* bestBin) const {
        float extent = Axis(centroids.max, axis) - Axis(centroids.min, axis);
        if (!(extent > 0.0f) || extent == INFINITY)
            return;
        Box3f boxes[AABB_TREE_BINS];
        unsigned counts[AABB_TREE_BINS] = {};
        for (Box3f& b : boxes)
            b.Clear();
        for (unsigned i = first; i < first + count; i++) {
            const BuildPrim& prim = prims[order[i]];
            unsigned b = Bin(prim.centroid, centroids, axis);
            counts[b]++;
            Merge(&boxes[b], prim.bounds);
        }
        float rightCost[AABB_TREE_BINS];
        Box3f box;
        box.Clear();
        unsigned n = 0;
        for (unsigned b = AABB_TREE_BINS - 1; b > 0; b--) {
            Merge(&box, boxes[b]);
            n += counts[b];
            rightCost[b] = n ? HalfArea(box) * static_cast<float>(n) : 0.0f;
        }
        box.Clear();
        n = 0;
        for (unsigned b = 1; b < AABB_TREE_BINS; b++) {
            Merge(&box, boxes[b - 1]);
            n += counts[b - 1];
            if (!n || n == count)
                continue;
            float cost = HalfArea(box) * static_cast<float>(n) + rightCost[b];
            if (cost < *bestCost) {
                *bestCost = cost;
                *bestAxis = axis;
                *bestBin = b;
            }
        }
    }

    unsigned Partition(unsigned first, unsigned count, const Box3f& centroids, unsigned axis, unsigned bin) {
        u32* begin = order.Ptr() + first;
        u32* middle = std::partition(begin, begin + count, [&](u32 prim) {
            return Bin(prims[prim].centroid, centroids, axis) < bin;
        });
        return static_cast<unsigned>(middle - begin);
    }
};

// ---- Queries -----------------------------------------------------------------------------
struct RayData {
    Coord3f origin, inverse;
};

RayData MakeRay(const Coord3f& origin, const Coord3f& direction) {
    auto inv = [](float d) {
        if (fabsf(d) < AABB_TREE_MIN_DIRECTION)
            d = d < 0.0f ? -AABB_TREE_MIN_DIRECTION : AABB_TREE_MIN_DIRECTION;
        return 1.0f / d;
    };
    return {origin, {inv(direction.x), inv(direction.y), inv(direction.z)}};
}

// The ray's entry t into the node's box when it meets it within 0 ... maxT; a NaN makes a miss.
inline bool SlabHit(const AabbTreeNode& node, const RayData& ray, float maxT, float* enter) {
    float x0 = (node.min.x - ray.origin.x) * ray.inverse.x, x1 = (node.max.x - ray.origin.x) * ray.inverse.x;
    float y0 = (node.min.y - ray.origin.y) * ray.inverse.y, y1 = (node.max.y - ray.origin.y) * ray.inverse.y;
    float z0 = (node.min.z - ray.origin.z) * ray.inverse.z, z1 = (node.max.z - ray.origin.z) * ray.inverse.z;
    float lo = std::max(std::max(std::min(x0, x1), std::min(y0, y1)), std::max(std::min(z0, z1), 0.0f));
    float hi = std::min(std::min(std::max(x0, x1), std::max(y0, y1)), std::min(std::max(z0, z1), maxT));
    *enter = lo;
    return lo <= hi * AABB_TREE_SLAB_SLACK;
}

inline bool BoxesTouch(const AabbTreeNode& node, const Coord3f& min, const Coord3f& max) {
    return node.min.x <= max.x && min.x <= node.max.x && node.min.y <= max.y && min.y <= node.max.y &&
           node.min.z <= max.z && min.z <= node.max.z;
}

// Separated on an axis when the triangle's projections p0..p2 all lie beyond +-r.
inline bool Separated(float p0, float p1, float p2, float r) {
    return std::min(std::min(p0, p1), p2) > r || std::max(std::max(p0, p1), p2) < -r;
}

}  // namespace

bool AabbTreeRayTriangle(const Coord3f& origin, const Coord3f& direction, const Coord3f p[3], float maxT, float* t,
                         Coord2f* uv) {
    Coord3f e1 = p[1] - p[0], e2 = p[2] - p[0];
    Coord3f pv = MathCrossProduct(direction, e2);
    float det = Dot(e1, pv);
    if (det == 0.0f)
        return false;
    float inv = 1.0f / det;
    Coord3f tv = origin - p[0];
    float u = Dot(tv, pv) * inv;
    if (!(u >= 0.0f && u <= 1.0f))
        return false;
    Coord3f qv = MathCrossProduct(tv, e1);
    float v = Dot(direction, qv) * inv;
    if (!(v >= 0.0f && u + v <= 1.0f))
        return false;
    float hit = Dot(e2, qv) * inv;
    if (!(hit >= 0.0f && hit <= maxT))
        return false;
    *t = hit;
    *uv = {u, v};
    return true;
}

bool AabbTreeBoxTriangle(const Coord3f& centre, const Coord3f& h, const Coord3f p[3]) {
    Coord3f v[3] = {p[0] - centre, p[1] - centre, p[2] - centre};
    // The box's face normals.
    if (Separated(v[0].x, v[1].x, v[2].x, h.x) || Separated(v[0].y, v[1].y, v[2].y, h.y) ||
        Separated(v[0].z, v[1].z, v[2].z, h.z))
        return false;
    // The triangle's edges crossed with the box's axes.
    Coord3f edges[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
    for (const Coord3f& e : edges) {
        const Coord3f axes[3] = {{0.0f, -e.z, e.y}, {e.z, 0.0f, -e.x}, {-e.y, e.x, 0.0f}};
        for (const Coord3f& a : axes) {
            float r = h.x * fabsf(a.x) + h.y * fabsf(a.y) + h.z * fabsf(a.z);
            if (Separated(Dot(a, v[0]), Dot(a, v[1]), Dot(a, v[2]), r))
                return false;
        }
    }
    // The triangle's plane.
    Coord3f n = MathCrossProduct(edges[0], edges[1]);
    float r = h.x * fabsf(n.x) + h.y * fabsf(n.y) + h.z * fabsf(n.z);
    return !(fabsf(Dot(n, v[0])) > r);
}

void CAabbTree::Clear() {
    m_nodes.Clear();
    m_triangles.Clear();
}

bool CAabbTree::Build(u32 count, AabbTreeTriangleFn triangle, void* user) {
    Clear();
    if (!count)
        return true;
    TFArray<AabbTreeTriangle> source(count);
    Builder builder{TFArray<BuildPrim>(count), TFArray<u32>(count), &m_nodes};
    for (u32 t = 0; t < count; t++) {
        AabbTreeTriangle& tri = source[t];
        if (!triangle(user, t, tri.p))
            return false;
        tri.face = t;
        BuildPrim& prim = builder.prims[t];
        prim.bounds.Clear();
        for (const Coord3f& p : tri.p)
            prim.bounds.Extend(p);
        prim.centroid = (tri.p[0] + tri.p[1] + tri.p[2]) * (1.0f / 3.0f);
        builder.order[t] = t;
    }
    m_nodes.Reserve(2 * count);
    m_nodes.Extend(1);
    builder.Node(0, 0, count, 0);
    m_triangles.SetCount(count);
    for (u32 i = 0; i < count; i++)
        m_triangles[i] = source[builder.order[i]];
    return true;
}

// Hot: nearer child first, a popped node skipped when it starts beyond the best hit.
bool CAabbTree::RayClosest(const Coord3f& origin, const Coord3f& direction, float maxT, AabbTreeHit* hit) const {
    if (!m_nodes.Count())
        return false;
    const AabbTreeNode* nodes = m_nodes.Ptr();
    const AabbTreeTriangle* triangles = m_triangles.Ptr();
    RayData ray = MakeRay(origin, direction);
    AabbTreeHit best = {maxT, 0xFFFFFFFF, {0.0f, 0.0f}};
    u32 stack[AABB_TREE_STACK];
    float stackT[AABB_TREE_STACK];
    unsigned top = 0;
    float enter;
    if (!SlabHit(nodes[0], ray, maxT, &enter))
        return false;
    u32 node = 0;
    for (;;) {
        const AabbTreeNode& n = nodes[node];
        if (n.count) {
            for (u32 i = n.index; i < n.index + n.count; i++) {
                float t;
                Coord2f uv;
                if (AabbTreeRayTriangle(origin, direction, triangles[i].p, best.t, &t, &uv) &&
                    (t < best.t || triangles[i].face < best.face))
                    best = {t, triangles[i].face, uv};
            }
        } else {
            float t0, t1;
            bool hit0 = SlabHit(nodes[node + 1], ray, best.t, &t0);
            bool hit1 = SlabHit(nodes[n.index], ray, best.t, &t1);
            if (hit0 && hit1) {
                u32 nearNode = t0 <= t1 ? node + 1 : n.index;
                stack[top] = t0 <= t1 ? n.index : node + 1;
                stackT[top++] = t0 <= t1 ? t1 : t0;
                node = nearNode;
                continue;
            }
            if (hit0 || hit1) {
                node = hit0 ? node + 1 : n.index;
                continue;
            }
        }
        for (;;) {
            if (!top) {
                if (best.face == 0xFFFFFFFF)
                    return false;
                *hit = best;
                return true;
            }
            top--;
            if (stackT[top] <= best.t)
                break;
        }
        node = stack[top];
    }
}

bool CAabbTree::RayAny(const Coord3f& origin, const Coord3f& direction, float maxT) const {
    if (!m_nodes.Count())
        return false;
    const AabbTreeNode* nodes = m_nodes.Ptr();
    RayData ray = MakeRay(origin, direction);
    u32 stack[AABB_TREE_STACK];
    unsigned top = 0;
    stack[top++] = 0;
    while (top) {
        const AabbTreeNode& n = nodes[stack[--top]];
        float enter;
        if (!SlabHit(n, ray, maxT, &enter))
            continue;
        if (!n.count) {
            stack[top++] = n.index;
            stack[top++] = static_cast<u32>(&n - nodes) + 1;
            continue;
        }
        for (u32 i = n.index; i < n.index + n.count; i++) {
            float t;
            Coord2f uv;
            if (AabbTreeRayTriangle(origin, direction, m_triangles[i].p, maxT, &t, &uv))
                return true;
        }
    }
    return false;
}

bool CAabbTree::BoxAny(const Coord3f& min, const Coord3f& max) const {
    if (!m_nodes.Count())
        return false;
    Coord3f centre = (min + max) * 0.5f, half = (max - min) * 0.5f;
    const AabbTreeNode* nodes = m_nodes.Ptr();
    u32 stack[AABB_TREE_STACK];
    unsigned top = 0;
    stack[top++] = 0;
    while (top) {
        const AabbTreeNode& n = nodes[stack[--top]];
        if (!BoxesTouch(n, min, max))
            continue;
        if (!n.count) {
            stack[top++] = n.index;
            stack[top++] = static_cast<u32>(&n - nodes) + 1;
            continue;
        }
        for (u32 i = n.index; i < n.index + n.count; i++)
            if (AabbTreeBoxTriangle(centre, half, m_triangles[i].p))
                return true;
    }
    return false;
}
