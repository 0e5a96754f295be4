#include <cmath>
#include <cstdint>
#include <new>

#include "Gfx/PointCloud/PointCloudInternal.h"
#include "Gfx/PointCloud/Sh9.h"
#include "Services/Math/Math.h"

namespace NPointCloud {
namespace {

constexpr float OCCLUSION_PI = 3.1415927f;
constexpr float OCCLUSION_NEAREST_SQ = 1e-10f;  // a node this near is the receiver's own
constexpr float OCCLUSION_LAST_MIN = 0.7f;      // weight of the smaller value in the last pass
constexpr u32 OCCLUSION_WHITE = 0xFFFFFFFF;
constexpr Coord3f OCCLUSION_RESET_NORMAL = {0.0f, 0.0f, -1.0f};

// Built with nodes 0 ... n - 1 the leaves (node i is point i) and the internal nodes
// after them, then stored in depth-first order (the root first, every node before its
// subtree), so that a query's walk only moves forward through memory. An internal node is
// its children merged by area: area the sum, position, normal and distribution the
// area-weighted means (the normal renormalised, zero where the normals cancel). next is
// the node a depth-first walk visits after this node's subtree.
struct OcclusionNode {
    Coord3f position;
    Coord3f normal;
    float area;           // pi r^2
    float accessibility;  // 1.0 until Compute
    Sh9 distribution;     // the leaves' normals, weight 1 each, merged by area
    u32 parent;
    u32 child[2];
    u32 next;
};
static_assert(sizeof(OcclusionNode) == 84);

// What the walk reads of a node, in the nodes' order, kept apart from the rest: the
// fields read at every node visited share a half cache line, and what only a node taken
// as a whole needs (a leaf's normal, an internal node's distribution) lies beside them.
struct OcclusionWalkNode {
    Coord3f position;
    float area;
    u32 next;
    u32 leaf;  // nonzero for a leaf
    float accessibility;
    u32 unused;
};
static_assert(sizeof(OcclusionWalkNode) == 32);

union OcclusionShape {
    Coord3f normal;    // a leaf's
    Sh9 distribution;  // an internal node's
};
static_assert(sizeof(OcclusionShape) == 36);

struct OcclusionWalk {
    const OcclusionWalkNode* nodes;
    const OcclusionShape* shapes;
};

float Clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// ---- Walks for several receivers at once -------------------------------------------------------
//
// Neighbouring receivers (neighbours in the tree's order) open almost the same nodes, so
// OCCLUSION_LANES of them walk the tree together: a node is read once for all, the lanes
// that open it go down together, and a lane that takes the node as a whole waits until
// the walk leaves the node's subtree (the nodes are stored depth-first: the subtree is
// the run up to the node's next). Every lane meets the nodes its own walk would, in the
// same order, and sums them with the same operations, so the results are those of Query.

constexpr u32 OCCLUSION_LANES = 8;
using LaneF = float __attribute__((vector_size(4 * OCCLUSION_LANES)));
using LaneI = i32 __attribute__((vector_size(4 * OCCLUSION_LANES)));
using LaneU = u32 __attribute__((vector_size(4 * OCCLUSION_LANES)));

[[gnu::always_inline]] inline bool AnyLane(LaneI mask) {
    i32 any = 0;
    for (u32 l = 0; l < OCCLUSION_LANES; ++l)
        any |= mask[l];
    return any != 0;
}

[[gnu::always_inline]] inline LaneF Clamp01(LaneF v) {
    const LaneF zero = {}, one = zero + 1.0f;
    LaneF high = v > one ? one : v;
    return v < zero ? zero : high;
}

[[gnu::always_inline]] inline LaneF SqrtLanes(LaneF v) {
    LaneF r;
    for (u32 l = 0; l < OCCLUSION_LANES; ++l)
        r[l] = __builtin_sqrtf(v[l]);
    return r;
}

// Sh9EvalIrradiance term by term, lane by lane.
[[gnu::always_inline]] inline LaneF Sh9EvalIrradiance(const Sh9& sh, LaneF x, LaneF y, LaneF z) {
    const float* c = sh.c;
    return 0.429043f * c[8] * (x * x - y * y) + 0.743125f * c[6] * z * z + 0.886227f * c[0] -
           0.247708f * c[6] + 0.858086f * (c[7] * x * z + c[4] * x * y + c[5] * y * z) +
           1.023328f * (c[3] * x + c[1] * y + c[2] * z);
}

// Query for count (1 ... OCCLUSION_LANES) receivers into results; lanes past count repeat
// the first receiver.
[[gnu::always_inline]] inline void QueryLanes(OcclusionWalk walk, u32 root, const OcclusionNode* receivers, u32 count,
                                              float threshold, float* results) {
    LaneF px, py, pz, nx, ny, nz;
    for (u32 l = 0; l < OCCLUSION_LANES; ++l) {
        const OcclusionNode& r = receivers[l < count ? l : 0];
        px[l] = r.position.x, py[l] = r.position.y, pz[l] = r.position.z;
        nx[l] = r.normal.x, ny[l] = r.normal.y, nz[l] = r.normal.z;
    }
    LaneF sum = {};
    LaneU resume = {};  // a lane takes part again from this node on
    for (u32 k = root; k != POINT_NONE;) {
        const OcclusionWalkNode& node = walk.nodes[k];
        const LaneI active = LaneI(resume <= k);
        const LaneF vx = node.position.x - px, vy = node.position.y - py, vz = node.position.z - pz;
        const LaneF d2 = vx * vx + vy * vy + vz * vz;
        const bool leaf = node.leaf != 0;
        const LaneI descend = leaf ? LaneI{} : active & ~LaneI(threshold * node.area < d2);
        const LaneI accept = active & ~descend;
        const LaneI add = accept & LaneI(d2 > OCCLUSION_NEAREST_SQ);
        if (AnyLane(add)) {
            const LaneF inverse = 1.0f / SqrtLanes(d2);
            const LaneF dx = vx * inverse, dy = vy * inverse, dz = vz * inverse;
            const LaneF cosR = Clamp01(dx * nx + dy * ny + dz * nz);
            const OcclusionShape& shape = walk.shapes[k];
            const LaneF cosE =
                Clamp01(leaf ? -(shape.normal.x * dx + shape.normal.y * dy + shape.normal.z * dz)
                             : Sh9EvalIrradiance(shape.distribution, 0.0f - dx, 0.0f - dy, 0.0f - dz));
            const float a = node.area / OCCLUSION_PI;
            const LaneF term = node.accessibility * cosR * a * cosE / (a + d2);
            sum = add ? sum + term : sum;
        }
        resume = accept ? LaneU{} + node.next : resume;
        if (AnyLane(descend)) {
            ++k;  // the first child follows its parent
            continue;
        }
        // Every lane still walking waits at or past the node's next.
        u32 first = POINT_NONE;
        for (u32 l = 0; l < OCCLUSION_LANES; ++l)
            first = resume[l] < first ? resume[l] : first;
        k = first;
    }
    for (u32 l = 0; l < count; ++l) {
        const float total = std::isnan(sum[l]) ? 0.0f : sum[l];
        results[l] = Clamp01(1.0f - total);
    }
}

// QueryLanes over count receivers, lane groups at a time.
[[gnu::always_inline]] inline void QueryGroups(OcclusionWalk walk, u32 root, const OcclusionNode* receivers, u32 count,
                                               float threshold, float* results) {
    for (u32 i = 0; i < count; i += OCCLUSION_LANES) {
        const u32 lanes = count - i < OCCLUSION_LANES ? count - i : OCCLUSION_LANES;
        QueryLanes(walk, root, receivers + i, lanes, threshold, results + i);
    }
}

[[gnu::target("avx2")]] void QueryGroupsAvx2(OcclusionWalk walk, u32 root, const OcclusionNode* receivers, u32 count,
                                             float threshold, float* results) {
    QueryGroups(walk, root, receivers, count, threshold, results);
}

void QueryGroupsSse2(OcclusionWalk walk, u32 root, const OcclusionNode* receivers, u32 count, float threshold,
                     float* results) {
    QueryGroups(walk, root, receivers, count, threshold, results);
}

// The walk of the machine's widest vectors.
void QueryGroupsBest(OcclusionWalk walk, u32 root, const OcclusionNode* receivers, u32 count, float threshold,
                     float* results) {
    if (PointHasAvx2())
        QueryGroupsAvx2(walk, root, receivers, count, threshold, results);
    else
        QueryGroupsSse2(walk, root, receivers, count, threshold, results);
}

class COcclusionTree : public TRefCounted<IOcclusionTree> {
public:
    explicit COcclusionTree(IPointCloud* cloud) {
        const u32 n = cloud->GetPointCount();
        m_nodes.SetCount(n);
        for (u32 i = 0; i < n; ++i) {
            OcclusionNode& leaf = m_nodes[i];
            float radius;
            cloud->GetPoint(i, &leaf.position, &leaf.normal, &radius, nullptr);
            leaf.area = radius * radius * OCCLUSION_PI;
            leaf.accessibility = 1.0f;
            Sh9Project(&leaf.distribution, leaf.normal, 1.0f);
            leaf.parent = leaf.child[0] = leaf.child[1] = leaf.next = POINT_NONE;
        }
        auto merge = [this](u32 k, u32 first, u32 second) { Merge(&m_nodes[k], m_nodes[first], m_nodes[second]); };
        m_root = PointBuildTree(&m_nodes, cloud, merge);
        StoreDepthFirst();
        StoreWalk();
    }

    void Compute(u32 passes, float threshold) override { ComputeIn(passes, threshold, PointPacketCount()); }

    void ComputeIn(u32 passes, float threshold, u32 packets) {
        const u32 m = m_nodes.Count();
        TFArray<float> results(m);
        PassWork pass = {this, threshold, results.Ptr()};
        for (u32 p = 0; p < passes; ++p) {
            PointRunPackets(m, packets, &m_pending, QueryRange, &pass);
            for (u32 i = 0; i < m; ++i) {
                float& accessibility = m_nodes[i].accessibility;
                const float result = results[i];
                if (p + 1 < passes) {
                    accessibility = result;
                } else {
                    const float low = result < accessibility ? result : accessibility;
                    const float high = result < accessibility ? accessibility : result;
                    accessibility = OCCLUSION_LAST_MIN * low + (1.0f - OCCLUSION_LAST_MIN) * high;
                }
                m_walkNodes[i].accessibility = accessibility;
            }
        }
    }

    IPointCloud* ExtractLevel(u32 level) const override {
        IPointCloud* cloud = PointCloudCreate();
        if (m_root == POINT_NONE)
            return cloud;
        // The pending second children with their depths.
        TFArray<u32> stack;
        u32 k = m_root, depth = 0;
        for (;;) {
            const OcclusionNode& node = m_nodes[k];
            if (depth == level || node.child[0] == POINT_NONE) {
                cloud->AddPoint(node.position, DiskNormal(k), sqrtf(node.area / OCCLUSION_PI), OCCLUSION_WHITE);
                if (!stack.Count())
                    break;
                depth = stack.Pop();
                k = stack.Pop();
                continue;
            }
            stack.Add(node.child[1]);
            stack.Add(depth + 1);
            k = node.child[0];
            ++depth;
        }
        return cloud;
    }

    float Query(const Coord3f& p, const Coord3f& n, float threshold) const override {
        OcclusionNode receiver;
        receiver.position = p;
        receiver.normal = n;
        float result = 1.0f;
        QueryGroupsBest(Walk(), m_root, &receiver, 1, threshold, &result);
        return result;
    }

    // Query for count receivers, neighbours walking together.
    void QueryMany(const Coord3f* positions, const Coord3f* normals, u32 count, float threshold,
                   float* results) const {
        TFArray<OcclusionNode, CArrayGrowExact> receivers(count);
        for (u32 i = 0; i < count; ++i) {
            receivers[i].position = positions[i];
            receivers[i].normal = normals[i];
        }
        QueryGroupsBest(Walk(), m_root, receivers.Ptr(), count, threshold, results);
    }

private:
    struct PassWork {
        const COcclusionTree* tree;
        float threshold;
        float* results;
    };

    static void QueryRange(void* context, u32, u32 begin, u32 end) {
        const PassWork& pass = *static_cast<const PassWork*>(context);
        const OcclusionNode* nodes = pass.tree->m_nodes.Ptr();
        QueryGroupsBest(pass.tree->Walk(), pass.tree->m_root, nodes + begin, end - begin, pass.threshold, pass.results + begin);
    }

    static void Merge(OcclusionNode* node, const OcclusionNode& a, const OcclusionNode& b) {
        node->area = a.area + b.area;
        const float wa = node->area != 0.0f ? a.area / node->area : 0.0f;
        const float wb = node->area != 0.0f ? b.area / node->area : 0.0f;
        node->position = a.position * wa + b.position * wb;
        MathNormalize(&node->normal, a.normal * wa + b.normal * wb);
        node->accessibility = 1.0f;
        for (unsigned i = 0; i < 9; ++i)
            node->distribution.c[i] = a.distribution.c[i] * wa + b.distribution.c[i] * wb;
        if (!std::isnan(node->normal.x) && !std::isnan(node->normal.y) && !std::isnan(node->normal.z))
            return;
        node->position = {0.0f, 0.0f, 0.0f};
        node->normal = OCCLUSION_RESET_NORMAL;
        node->area = 0.0f;
        node->distribution = {};
    }

    // Renumbers the nodes in the order of a walk that descends everywhere.
    void StoreDepthFirst() {
        const u32 m = m_nodes.Count();
        if (!m)
            return;
        TFArray<u32> order(m);
        u32 count = 0;
        for (u32 k = m_root; k != POINT_NONE;
             k = m_nodes[k].child[0] != POINT_NONE ? m_nodes[k].child[0] : m_nodes[k].next)
            order[count++] = k;
        if (!ASSERT(count == m))
            return;
        TFArray<u32> place(m);
        for (u32 i = 0; i < m; ++i)
            place[order[i]] = i;
        auto moved = [&place](u32 k) { return k == POINT_NONE ? POINT_NONE : place[k]; };
        TFArray<OcclusionNode> nodes(m);
        for (u32 i = 0; i < m; ++i) {
            OcclusionNode node = m_nodes[order[i]];
            node.parent = moved(node.parent);
            node.child[0] = moved(node.child[0]);
            node.child[1] = moved(node.child[1]);
            node.next = moved(node.next);
            nodes[i] = node;
        }
        m_nodes.CopyExact(nodes.Ptr(), m);
        m_root = 0;
    }

    // Copies what the walk reads of the nodes (stored depth-first) into m_walkNodes and
    // m_shapes, the walk nodes on whole cache lines.
    void StoreWalk() {
        const u32 m = m_nodes.Count();
        m_walkStore.SetCount(m * sizeof(OcclusionWalkNode) + 64);
        const uintptr_t start = reinterpret_cast<uintptr_t>(m_walkStore.Ptr());
        m_walkNodes = reinterpret_cast<OcclusionWalkNode*>(m_walkStore.Ptr() + (64 - start % 64) % 64);
        m_shapes.SetCount(m);
        for (u32 i = 0; i < m; ++i) {
            const OcclusionNode& node = m_nodes[i];
            const bool leaf = node.child[0] == POINT_NONE;
            if (!leaf && !ASSERT(node.child[0] == i + 1))
                return;
            new (&m_walkNodes[i]) OcclusionWalkNode{node.position, node.area, node.next, leaf ? 1u : 0u,
                                                    node.accessibility, 0};
            if (leaf)
                m_shapes[i].normal = node.normal;
            else
                m_shapes[i].distribution = node.distribution;
        }
    }

    OcclusionWalk Walk() const { return {m_walkNodes, m_shapes.Ptr()}; }

    // The unit normal a disk of node k is given: the node's own, or where children's
    // normals cancelled (or a loaded cloud held no unit normal) the first leaf's below
    // it, normalised; the reset normal when that vanishes too.
    Coord3f DiskNormal(u32 k) const {
        if (MathIsUnitVector(m_nodes[k].normal, POINT_CLOUD_NORMAL_TOLERANCE))
            return m_nodes[k].normal;
        while (m_nodes[k].child[0] != POINT_NONE)
            k = m_nodes[k].child[0];
        Coord3f normal;
        MathNormalize(&normal, m_nodes[k].normal);
        return MathIsUnitVector(normal, POINT_CLOUD_NORMAL_TOLERANCE) ? normal : OCCLUSION_RESET_NORMAL;
    }

    TFArray<OcclusionNode> m_nodes;
    TFArray<u8, CArrayGrowExact> m_walkStore;  // m_walkNodes with room to start on a cache line
    OcclusionWalkNode* m_walkNodes = nullptr;
    TFArray<OcclusionShape> m_shapes;
    u32 m_root = POINT_NONE;
    volatile u32 m_pending = 0;  // packets of the running pass not yet finished
};

}  // namespace

void OcclusionTreeComputeIn(IOcclusionTree* tree, u32 passes, float threshold, u32 packets) {
    static_cast<COcclusionTree*>(tree)->ComputeIn(passes, threshold, packets);
}

void OcclusionTreeQueryMany(IOcclusionTree* tree, const Coord3f* positions, const Coord3f* normals, u32 count,
                            float threshold, float* results) {
    static_cast<COcclusionTree*>(tree)->QueryMany(positions, normals, count, threshold, results);
}

}  // namespace NPointCloud

IOcclusionTree* OcclusionTreeCreate(IPointCloud* cloud) {
    IOcclusionTree* tree = new NPointCloud::COcclusionTree(cloud);
    tree->AddRef();
    return tree;
}
