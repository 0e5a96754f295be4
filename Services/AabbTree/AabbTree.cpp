#include "Services/AabbTree/AabbTree.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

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
inline float HalfArea(const Box3f& b) {
    Coord3f e = b.max - b.min;
    return e.x * e.y + e.y * e.z + e.z * e.x;
}

// ---- Build -------------------------------------------------------------------------------
// Hot: a box in four lanes (x, y, z, 0); merging takes the other box's lanes as the first
// operand, so a NaN there never reaches the union.
struct BuildBox {
    __m128 lo, hi;

    static BuildBox Empty() {
        return {_mm_setr_ps(INFINITY, INFINITY, INFINITY, 0.0f), _mm_setr_ps(-INFINITY, -INFINITY, -INFINITY, 0.0f)};
    }
    void Merge(const BuildBox& other) {
        lo = _mm_min_ps(other.lo, lo);
        hi = _mm_max_ps(other.hi, hi);
    }
    Box3f ToBox3f() const {
        alignas(16) float l[4], h[4];
        _mm_store_ps(l, lo);
        _mm_store_ps(h, hi);
        return {{h[0], h[1], h[2]}, {l[0], l[1], l[2]}};
    }
};

struct BuildPrim {
    float lo[4], hi[4];  // the triangle's box, lane 3 zero
    float centroid[3];
    u32 triangle;  // index into the callback's order

    BuildBox Box() const { return {_mm_loadu_ps(lo), _mm_loadu_ps(hi)}; }
};

struct Bins {
    BuildBox boxes[AABB_TREE_BINS];
    unsigned counts[AABB_TREE_BINS];
};

// Maps a centroid coordinate to its bin: lo the node's smallest centroid, scale
// AABB_TREE_BINS / extent. A NaN lands in bin 0.
inline unsigned BinOf(float c, float lo, float scale) {
    float f = (c - lo) * scale;
    return f > 0.0f ? (f < static_cast<float>(AABB_TREE_BINS - 1) ? static_cast<unsigned>(f) : AABB_TREE_BINS - 1)
                    : 0;
}

struct Builder {
    BuildPrim* prims;  // partitioned in place as the tree is built
    TFArray<AabbTreeNode>* nodes;

    void Leaf(unsigned node, unsigned first, unsigned count) {
        (*nodes)[node].index = first;
        (*nodes)[node].count = count;
    }

    // Builds the subtree of prims[first .. first + count), whose box the node holds, at
    // nodes[node].
    void Node(unsigned node, unsigned first, unsigned count, unsigned depth) {
        if (count == 1)
            return Leaf(node, first, 1);
        Box3f bounds = {(*nodes)[node].max, (*nodes)[node].min};
        Box3f centroids;
        centroids.Clear();
        for (const BuildPrim* p = prims + first; p != prims + first + count; p++)
            centroids.Extend({p->centroid[0], p->centroid[1], p->centroid[2]});
        const float lo[3] = {centroids.min.x, centroids.min.y, centroids.min.z};
        const float extent[3] = {centroids.max.x - lo[0], centroids.max.y - lo[1], centroids.max.z - lo[2]};

        float bestCost = INFINITY;
        unsigned bestAxis = 0, bestBin = 0;
        float scale[3] = {0.0f, 0.0f, 0.0f};
        Bins bins[3];
        if (depth < AABB_TREE_SAH_DEPTH) {
            for (unsigned axis = 0; axis < 3; axis++) {
                if (extent[axis] > 0.0f && extent[axis] < INFINITY)
                    scale[axis] = static_cast<float>(AABB_TREE_BINS) / extent[axis];
                for (BuildBox& b : bins[axis].boxes)
                    b = BuildBox::Empty();
                for (unsigned& c : bins[axis].counts)
                    c = 0;
            }
            for (const BuildPrim* p = prims + first; p != prims + first + count; p++) {
                const BuildBox box = p->Box();
                for (unsigned axis = 0; axis < 3; axis++) {
                    unsigned b = BinOf(p->centroid[axis], lo[axis], scale[axis]);
                    bins[axis].counts[b]++;
                    bins[axis].boxes[b].Merge(box);
                }
            }
            for (unsigned axis = 0; axis < 3; axis++)
                if (scale[axis] > 0.0f)
                    BestBin(bins[axis], count, axis, &bestCost, &bestAxis, &bestBin);
        }
        // Costs in units of one triangle test, scaled by the node's half area.
        float leafCost = static_cast<float>(count) * HalfArea(bounds);
        if (count <= AABB_TREE_LEAF_MAX && !(leafCost > HalfArea(bounds) + bestCost))
            return Leaf(node, first, count);

        // The two children sit side by side, so one visit reads both boxes together.
        BuildBox boxes[2] = {BuildBox::Empty(), BuildBox::Empty()};
        unsigned split = count / 2;
        if (bestCost < INFINITY) {
            BuildPrim* middle = std::partition(prims + first, prims + first + count, [&](const BuildPrim& p) {
                return BinOf(p.centroid[bestAxis], lo[bestAxis], scale[bestAxis]) < bestBin;
            });
            split = static_cast<unsigned>(middle - (prims + first));
            for (unsigned b = 0; b < AABB_TREE_BINS; b++)
                boxes[b < bestBin ? 0 : 1].Merge(bins[bestAxis].boxes[b]);
        } else {
            for (unsigned i = first; i < first + count; i++)
                boxes[i < first + split ? 0 : 1].Merge(prims[i].Box());
        }
        unsigned children = nodes->Count();
        nodes->Extend(2);
        (*nodes)[node].count = 0;
        (*nodes)[node].index = children;
        for (unsigned c = 0; c < 2; c++) {
            const Box3f box = boxes[c].ToBox3f();
            (*nodes)[children + c].min = box.min;
            (*nodes)[children + c].max = box.max;
        }
        Node(children, first, split, depth + 1);
        Node(children + 1, first + split, count - split, depth + 1);
    }

    // The cheapest split of the axis's bins (left = bins below *bestBin) if cheaper than
    // *bestCost; the cost is the children's areas weighted by their counts.
    static void BestBin(const Bins& bins, unsigned count, unsigned axis, float* bestCost, unsigned* bestAxis,
                        unsigned* bestBin) {
        float rightCost[AABB_TREE_BINS];
        BuildBox box = BuildBox::Empty();
        unsigned n = 0;
        for (unsigned b = AABB_TREE_BINS - 1; b > 0; b--) {
            box.Merge(bins.boxes[b]);
            n += bins.counts[b];
            rightCost[b] = n ? HalfArea(box.ToBox3f()) * static_cast<float>(n) : 0.0f;
        }
        box = BuildBox::Empty();
        n = 0;
        for (unsigned b = 1; b < AABB_TREE_BINS; b++) {
            box.Merge(bins.boxes[b - 1]);
            n += bins.counts[b - 1];
            if (!n || n == count)
                continue;
            float cost = HalfArea(box.ToBox3f()) * static_cast<float>(n) + rightCost[b];
            if (cost < *bestCost) {
                *bestCost = cost;
                *bestAxis = axis;
                *bestBin = b;
            }
        }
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

// The ray's entry t into the node's box when it meets it within 0 ... maxT; a NaN makes a
// miss.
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
    TFArray<BuildPrim> prims(count);
    BuildBox bounds = BuildBox::Empty();
    for (u32 t = 0; t < count; t++) {
        AabbTreeTriangle& tri = source[t];
        if (!triangle(user, t, tri.p))
            return false;
        tri.face = t;
        BuildPrim& prim = prims[t];
        Box3f box;
        box.Clear();
        for (const Coord3f& p : tri.p)
            box.Extend(p);
        const float lo[4] = {box.min.x, box.min.y, box.min.z, 0.0f}, hi[4] = {box.max.x, box.max.y, box.max.z, 0.0f};
        memcpy(prim.lo, lo, sizeof(lo));
        memcpy(prim.hi, hi, sizeof(hi));
        const Coord3f c = (tri.p[0] + tri.p[1] + tri.p[2]) * (1.0f / 3.0f);
        prim.centroid[0] = c.x;
        prim.centroid[1] = c.y;
        prim.centroid[2] = c.z;
        prim.triangle = t;
        bounds.Merge(prim.Box());
    }
    m_nodes.Reserve(2 * count);
    m_nodes.Extend(1);
    const Box3f root = bounds.ToBox3f();
    m_nodes[0].min = root.min;
    m_nodes[0].max = root.max;
    Builder builder{prims.Ptr(), &m_nodes};
    builder.Node(0, 0, count, 0);
    m_triangles.SetCount(count);
    for (u32 i = 0; i < count; i++)
        m_triangles[i] = source[prims[i].triangle];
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
            const u32 first = n.index;
            bool hit0 = SlabHit(nodes[first], ray, best.t, &t0);
            bool hit1 = SlabHit(nodes[first + 1], ray, best.t, &t1);
            if (hit0 && hit1) {
                stack[top] = t0 <= t1 ? first + 1 : first;
                stackT[top++] = t0 <= t1 ? t1 : t0;
                node = t0 <= t1 ? first : first + 1;
                continue;
            }
            if (hit0 || hit1) {
                node = hit0 ? first : first + 1;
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
            stack[top++] = n.index + 1;
            stack[top++] = n.index;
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
            stack[top++] = n.index + 1;
            stack[top++] = n.index;
            continue;
        }
        for (u32 i = n.index; i < n.index + n.count; i++)
            if (AabbTreeBoxTriangle(centre, half, m_triangles[i].p))
                return true;
    }
    return false;
}
