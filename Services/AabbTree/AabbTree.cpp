#include "Services/AabbTree/AabbTree.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned AABB_TREE_BINS = 16;
// Below this depth splits halve by count, which bounds the depth at about 32 more levels.
constexpr unsigned AABB_TREE_SAH_DEPTH = 48;
static_assert(AABB_TREE_SAH_DEPTH + 33 < AABB_TREE_STACK);
// Widens a slab interval's far end by the rounding of three operations, so a triangle on
// a box face is not lost (3 ulp, as in the usual robust slab test).
constexpr float AABB_TREE_SLAB_SLACK = 1.0000004f;
// A ray still visits boxes that start up to this factor beyond its best hit: a triangle's
// t carries more rounding than a box's (near an edge or a corner, where faces tie), and a
// box pruned on the box's rounding would lose a hit at the same or a nearer t.
constexpr float AABB_TREE_PRUNE_SLACK = 1.0f + 1.0f / 4096.0f;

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

    static Coord3f Centroid(const BuildPrim& p) { return {p.centroid[0], p.centroid[1], p.centroid[2]}; }
    Box3f CentroidBounds(unsigned first, unsigned count) const {
        Box3f centroids;
        centroids.Clear();
        for (const BuildPrim* p = prims + first; p != prims + first + count; p++)
            centroids.Extend(Centroid(*p));
        return centroids;
    }

    // Builds the subtree of prims[first .. first + count), whose box the node holds and
    // whose centroids centroids bounds, at nodes[node].
    void Node(unsigned node, unsigned first, unsigned count, const Box3f& centroids, unsigned depth) {
        if (count == 1)
            return Leaf(node, first, 1);
        Box3f bounds = {(*nodes)[node].max, (*nodes)[node].min};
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
        Box3f childCentroids[2];
        unsigned split = count / 2;
        if (bestCost < INFINITY) {
            split = Partition(first, count, [&](const BuildPrim& p) {
                return BinOf(p.centroid[bestAxis], lo[bestAxis], scale[bestAxis]) < bestBin;
            }, childCentroids);
            for (unsigned b = 0; b < AABB_TREE_BINS; b++)
                boxes[b < bestBin ? 0 : 1].Merge(bins[bestAxis].boxes[b]);
        } else {
            for (unsigned i = first; i < first + count; i++)
                boxes[i < first + split ? 0 : 1].Merge(prims[i].Box());
            childCentroids[0] = CentroidBounds(first, split);
            childCentroids[1] = CentroidBounds(first + split, count - split);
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
        Node(children, first, split, childCentroids[0], depth + 1);
        Node(children + 1, first + split, count - split, childCentroids[1], depth + 1);
    }

    // Moves the prims of prims[first .. first + count) that go left to the front (the
    // scheme of std::partition, which tests each prim once) and bounds each side's
    // centroids on the way; the number that go left.
    template <class GoesLeft>
    unsigned Partition(unsigned first, unsigned count, GoesLeft goesLeft, Box3f centroids[2]) const {
        centroids[0].Clear();
        centroids[1].Clear();
        BuildPrim *begin = prims + first, *end = begin + count;
        for (;;) {
            for (; begin != end && goesLeft(*begin); begin++)
                centroids[0].Extend(Centroid(*begin));
            if (begin == end)
                break;
            centroids[1].Extend(Centroid(*begin));
            for (end--; begin != end && !goesLeft(*end); end--)
                centroids[1].Extend(Centroid(*end));
            if (begin == end)
                break;
            centroids[0].Extend(Centroid(*end));
            std::swap(*begin, *end);
            begin++;
        }
        return static_cast<unsigned>(begin - (prims + first));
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

// ---- The ray layout ------------------------------------------------------------------------
// Folds the binary tree into AabbTreeRayNode and AabbTreeRayLeaf records. A subtree of at
// most AABB_TREE_RAY_LEAF_MAX triangles becomes a leaf of one or two records; a bigger one
// a node whose lanes are its children, the widest that is not a binary leaf opened in turn
// while a lane is free. Nodes and leaves are numbered depth first, so a node's first child
// follows it. A count pass first sizes the arrays exactly.
struct RayFolder {
    const AabbTreeNode* nodes;
    const AabbTreeTriangle* triangles;
    const u32* first;  // per binary node, its subtree's first triangle
    const u32* count;  // and number of triangles
    TFArray<AabbTreeRayNode>* rayNodes;
    TFArray<AabbTreeRayLeaf>* rayLeaves;

    u32 Leaf(u32 node) {
        const u32 leaf = rayLeaves->Count();
        const u32 packets = (count[node] + AABB_TREE_RAY_LANES - 1) / AABB_TREE_RAY_LANES;
        ASSERT(leaf < AABB_TREE_RAY_PAIR);
        rayLeaves->Extend(packets);
        memset(&(*rayLeaves)[leaf], 0, packets * sizeof(AabbTreeRayLeaf));
        for (u32 k = 0; k < count[node]; k++) {
            AabbTreeRayLeaf& out = (*rayLeaves)[leaf + k / AABB_TREE_RAY_LANES];
            const u32 lane = k % AABB_TREE_RAY_LANES;
            const AabbTreeTriangle& tri = triangles[first[node] + k];
            const Coord3f e1 = tri.p[1] - tri.p[0], e2 = tri.p[2] - tri.p[0];
            const float p0[3] = {tri.p[0].x, tri.p[0].y, tri.p[0].z};
            const float edge1[3] = {e1.x, e1.y, e1.z}, edge2[3] = {e2.x, e2.y, e2.z};
            for (unsigned axis = 0; axis < 3; axis++) {
                out.p0[axis][lane] = p0[axis];
                out.e1[axis][lane] = edge1[axis];
                out.e2[axis][lane] = edge2[axis];
            }
            out.face[lane] = tri.face;
        }
        return AABB_TREE_RAY_LEAF | (packets > 1 ? AABB_TREE_RAY_PAIR : 0) | leaf;
    }

    // The binary nodes under the node that become its lanes; their number.
    unsigned Lanes(u32 node, u32 lanes[AABB_TREE_RAY_LANES]) const {
        lanes[0] = nodes[node].index;
        lanes[1] = nodes[node].index + 1;
        unsigned used = 2;
        while (used < AABB_TREE_RAY_LANES) {
            int widest = -1;
            float widestArea = 0.0f;
            for (unsigned i = 0; i < used; i++) {
                const AabbTreeNode& n = nodes[lanes[i]];
                const float area = HalfArea({n.max, n.min});
                if (count[lanes[i]] > AABB_TREE_LEAF_MAX && (widest < 0 || area > widestArea)) {
                    widest = static_cast<int>(i);
                    widestArea = area;
                }
            }
            if (widest < 0)
                break;
            const u32 opened = nodes[lanes[widest]].index;
            lanes[widest] = opened;
            lanes[used++] = opened + 1;
        }
        return used;
    }

    // Adds the records of the binary node's subtree to *nodeCount and *leafCount.
    void Count(u32 node, unsigned* nodeCount, unsigned* leafCount) const {
        if (count[node] <= AABB_TREE_RAY_LEAF_MAX) {
            *leafCount += (count[node] + AABB_TREE_RAY_LANES - 1) / AABB_TREE_RAY_LANES;
            return;
        }
        u32 lanes[AABB_TREE_RAY_LANES];
        const unsigned used = Lanes(node, lanes);
        ++*nodeCount;
        for (unsigned lane = 0; lane < used; lane++)
            Count(lanes[lane], nodeCount, leafCount);
    }

    // The child code of the binary node's subtree.
    u32 Fold(u32 node) {
        if (count[node] <= AABB_TREE_RAY_LEAF_MAX)
            return Leaf(node);
        u32 lanes[AABB_TREE_RAY_LANES];
        const unsigned used = Lanes(node, lanes);
        const u32 out = rayNodes->Count();
        rayNodes->Extend(1);
        AabbTreeRayNode& n = (*rayNodes)[out];
        for (unsigned lane = 0; lane < AABB_TREE_RAY_LANES; lane++) {
            Box3f box;
            box.Clear();
            if (lane < used)
                box = {nodes[lanes[lane]].max, nodes[lanes[lane]].min};
            const float min[3] = {box.min.x, box.min.y, box.min.z}, max[3] = {box.max.x, box.max.y, box.max.z};
            for (unsigned axis = 0; axis < 3; axis++) {
                n.bounds[axis][0][lane] = min[axis];
                n.bounds[axis][1][lane] = max[axis];
            }
            n.child[lane] = AABB_TREE_RAY_LEAF;  // leaf 0: valid, though the empty box keeps rays out
            n.unused[lane] = 0;
        }
        for (unsigned lane = 0; lane < used; lane++) {
            const u32 code = Fold(lanes[lane]);
            (*rayNodes)[out].child[lane] = code;
        }
        return out;
    }
};

// ---- Queries -----------------------------------------------------------------------------
// The ray in every lane, with the side of each axis's slab it enters first (0 min, 1 max).
// A zero direction component has an infinite inverse, so its slab is everything or
// nothing; a ray in a box's face plane makes 0 x infinity, a NaN the slab test drops.
struct RayLanes {
    __m128 origin[3], direction[3], inverse[3];
    unsigned near[3];
};

RayLanes MakeRayLanes(const Coord3f& origin, const Coord3f& direction) {
    const float o[3] = {origin.x, origin.y, origin.z}, d[3] = {direction.x, direction.y, direction.z};
    RayLanes lanes;
    for (unsigned axis = 0; axis < 3; axis++) {
        const float inverse = 1.0f / d[axis];
        lanes.origin[axis] = _mm_set1_ps(o[axis]);
        lanes.direction[axis] = _mm_set1_ps(d[axis]);
        lanes.inverse[axis] = _mm_set1_ps(inverse);
        lanes.near[axis] = inverse < 0.0f;
    }
    return lanes;
}

// The lanes of the node's four boxes that the ray meets within 0 ... maxT, as mask bits,
// with their entry t in *enter. Each axis's near side gives the entry and the far side the
// exit (an empty box's lane is a miss); the far end widens by AABB_TREE_SLAB_SLACK. A NaN
// from an axis (the ray in a face plane) is dropped: _mm_max_ps and _mm_min_ps return
// their second operand when the first is NaN.
[[gnu::always_inline]] inline unsigned SlabHits(const AabbTreeRayNode& node, const RayLanes& ray, __m128 maxT,
                                                __m128* enter) {
    __m128 lo = _mm_setzero_ps(), hi = maxT;
    for (unsigned axis = 0; axis < 3; axis++) {
        const __m128 near = _mm_loadu_ps(node.bounds[axis][ray.near[axis]]);
        const __m128 far = _mm_loadu_ps(node.bounds[axis][ray.near[axis] ^ 1]);
        lo = _mm_max_ps(_mm_mul_ps(_mm_sub_ps(near, ray.origin[axis]), ray.inverse[axis]), lo);
        hi = _mm_min_ps(_mm_mul_ps(_mm_sub_ps(far, ray.origin[axis]), ray.inverse[axis]), hi);
    }
    *enter = lo;
    return static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(lo, _mm_mul_ps(hi, _mm_set1_ps(AABB_TREE_SLAB_SLACK)))));
}

inline __m128 Cross(const __m128 a[3], const __m128 b[3], unsigned axis) {
    const unsigned i = (axis + 1) % 3, j = (axis + 2) % 3;
    return _mm_sub_ps(_mm_mul_ps(a[i], b[j]), _mm_mul_ps(a[j], b[i]));
}
inline __m128 Dot(const __m128 a[3], const __m128 b[3]) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a[0], b[0]), _mm_mul_ps(a[1], b[1])), _mm_mul_ps(a[2], b[2]));
}
inline void Load3(const float lanes[3][AABB_TREE_RAY_LANES], __m128 out[3]) {
    for (unsigned axis = 0; axis < 3; axis++)
        out[axis] = _mm_loadu_ps(lanes[axis]);
}

// Möller-Trumbore on the leaf's four triangles, one lane each: the lanes hit within
// 0 ... maxT as mask bits, with their t, u and v.
[[gnu::always_inline]] inline unsigned LeafHits(const AabbTreeRayLeaf& leaf, const RayLanes& ray, __m128 maxT,
                                                __m128* t, __m128* u, __m128* v) {
    __m128 p0[3], e1[3], e2[3], pv[3], tv[3], qv[3];
    Load3(leaf.p0, p0);
    Load3(leaf.e1, e1);
    Load3(leaf.e2, e2);
    for (unsigned axis = 0; axis < 3; axis++)
        pv[axis] = Cross(ray.direction, e2, axis);
    const __m128 det = Dot(e1, pv);
    const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), det);
    for (unsigned axis = 0; axis < 3; axis++)
        tv[axis] = _mm_sub_ps(ray.origin[axis], p0[axis]);
    for (unsigned axis = 0; axis < 3; axis++)
        qv[axis] = Cross(tv, e1, axis);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    *u = _mm_mul_ps(Dot(tv, pv), inv);
    *v = _mm_mul_ps(Dot(ray.direction, qv), inv);
    *t = _mm_mul_ps(Dot(e2, qv), inv);
    __m128 hits = _mm_and_ps(_mm_cmpneq_ps(det, zero), _mm_and_ps(_mm_cmpge_ps(*u, zero), _mm_cmple_ps(*u, one)));
    hits = _mm_and_ps(hits, _mm_and_ps(_mm_cmpge_ps(*v, zero), _mm_cmple_ps(_mm_add_ps(*u, *v), one)));
    hits = _mm_and_ps(hits, _mm_and_ps(_mm_cmpge_ps(*t, zero), _mm_cmple_ps(*t, maxT)));
    return static_cast<unsigned>(_mm_movemask_ps(hits));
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
    m_rayNodes.Clear();
    m_rayLeaves.Clear();
    m_rayRoot = 0;
}

void CAabbTree::BuildRayLayout() {
    // Each subtree's triangle range; children follow their parent in the array.
    const unsigned count = m_nodes.Count();
    TFArray<u32> first(count), triangles(count);
    for (unsigned i = count; i-- > 0;) {
        const AabbTreeNode& n = m_nodes[i];
        first[i] = n.count ? n.index : first[n.index];
        triangles[i] = n.count ? n.count : triangles[n.index] + triangles[n.index + 1];
    }
    RayFolder folder{m_nodes.Ptr(), m_triangles.Ptr(), first.Ptr(), triangles.Ptr(), &m_rayNodes, &m_rayLeaves};
    unsigned nodeCount = 0, leafCount = 0;
    folder.Count(0, &nodeCount, &leafCount);
    m_rayNodes.Reserve(nodeCount);
    m_rayLeaves.Reserve(leafCount);
    m_rayRoot = folder.Fold(0);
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
    builder.Node(0, 0, count, builder.CentroidBounds(0, count), 0);
    m_triangles.SetCount(count);
    for (u32 i = 0; i < count; i++)
        m_triangles[i] = source[prims[i].triangle];
    // The ray layout reuses the build's memory rather than touching fresh pages.
    source.Clear();
    prims.Clear();
    BuildRayLayout();
    return true;
}

namespace {

// Hot: the walk of both ray queries. Nearer children first, a popped node skipped when it
// starts beyond the best hit. Of equal t the lower face wins, so the closest hit does not
// depend on the order of visits; ANY stops at the first hit.
template <bool ANY>
bool RayWalk(const AabbTreeRayNode* nodes, const AabbTreeRayLeaf* leaves, u32 root, const Coord3f& origin,
             const Coord3f& direction, float maxT, AabbTreeHit* hit) {
    const RayLanes ray = MakeRayLanes(origin, direction);
    AabbTreeHit best = {maxT, 0xFFFFFFFF, {0.0f, 0.0f}};
    // A node pushes at most three children, once per level of the binary tree it folds.
    u32 stack[3 * AABB_TREE_STACK];
    float stackT[3 * AABB_TREE_STACK];
    unsigned top = 0;
    u32 code = root;
    for (;;) {
        if (!(code & AABB_TREE_RAY_LEAF)) {
            const AabbTreeRayNode& n = nodes[code];
            __m128 enter;
            unsigned mask = SlabHits(n, ray, _mm_set1_ps(best.t * AABB_TREE_PRUNE_SLACK), &enter);
            if (mask) {
                const unsigned lane = static_cast<unsigned>(__builtin_ctz(mask));
                mask &= mask - 1;
                if (!mask) {
                    code = n.child[lane];
                    continue;
                }
                // Two or more: sorted farthest first, the nearest next and the rest pushed.
                alignas(16) float t[AABB_TREE_RAY_LANES];
                _mm_store_ps(t, enter);
                u32 codes[AABB_TREE_RAY_LANES] = {n.child[lane]};
                float ts[AABB_TREE_RAY_LANES] = {t[lane]};
                unsigned hits = 1;
                for (; mask; mask &= mask - 1, hits++) {
                    const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
                    unsigned at = hits;
                    for (; at > 0 && ts[at - 1] < t[k]; at--) {
                        codes[at] = codes[at - 1];
                        ts[at] = ts[at - 1];
                    }
                    codes[at] = n.child[k];
                    ts[at] = t[k];
                }
                for (unsigned k = 0; k + 1 < hits; k++) {
                    stack[top] = codes[k];
                    stackT[top++] = ts[k];
                }
                code = codes[hits - 1];
                continue;
            }
        } else {
            const AabbTreeRayLeaf* leaf = &leaves[code & ~(AABB_TREE_RAY_LEAF | AABB_TREE_RAY_PAIR)];
            for (const AabbTreeRayLeaf* end = leaf + (code & AABB_TREE_RAY_PAIR ? 2 : 1); leaf != end; leaf++) {
                __m128 t, u, v;
                unsigned mask = LeafHits(*leaf, ray, _mm_set1_ps(best.t), &t, &u, &v);
                if (ANY && mask)
                    return true;
                if (mask) {
                    alignas(16) float ts[AABB_TREE_RAY_LANES], us[AABB_TREE_RAY_LANES], vs[AABB_TREE_RAY_LANES];
                    _mm_store_ps(ts, t);
                    _mm_store_ps(us, u);
                    _mm_store_ps(vs, v);
                    for (; mask; mask &= mask - 1) {
                        const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
                        if (ts[k] < best.t || (ts[k] == best.t && leaf->face[k] < best.face))
                            best = {ts[k], leaf->face[k], {us[k], vs[k]}};
                    }
                }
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
            if (stackT[top] <= best.t * AABB_TREE_PRUNE_SLACK)
                break;
        }
        code = stack[top];
    }
}

}  // namespace

bool CAabbTree::RayClosest(const Coord3f& origin, const Coord3f& direction, float maxT, AabbTreeHit* hit) const {
    return m_nodes.Count() &&
           RayWalk<false>(m_rayNodes.Ptr(), m_rayLeaves.Ptr(), m_rayRoot, origin, direction, maxT, hit);
}

bool CAabbTree::RayAny(const Coord3f& origin, const Coord3f& direction, float maxT) const {
    AabbTreeHit hit;
    return m_nodes.Count() &&
           RayWalk<true>(m_rayNodes.Ptr(), m_rayLeaves.Ptr(), m_rayRoot, origin, direction, maxT, &hit);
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
