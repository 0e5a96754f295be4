#include <cmath>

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

float Clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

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
                    continue;
                }
                const float low = result < accessibility ? result : accessibility;
                const float high = result < accessibility ? accessibility : result;
                accessibility = OCCLUSION_LAST_MIN * low + (1.0f - OCCLUSION_LAST_MIN) * high;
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

    // Hot: one walk per receiver and pass, visiting about the clusters that pass the
    // threshold test.
    float Query(const Coord3f& p, const Coord3f& n, float threshold) const override {
        const OcclusionNode* nodes = m_nodes.Ptr();
        float sum = 0.0f;
        for (u32 k = m_root; k != POINT_NONE;) {
            const OcclusionNode& node = nodes[k];
            const Coord3f v = node.position - p;
            const float d2 = MathMagnitudeSq(v);
            if (!(threshold * node.area < d2) && node.child[0] != POINT_NONE) {
                k = node.child[0];
                continue;
            }
            if (d2 > OCCLUSION_NEAREST_SQ) {
                const Coord3f dir = v * (1.0f / sqrtf(d2));
                const float cosR = Clamp01(Dot(dir, n));
                const float cosE = Clamp01(node.child[0] == POINT_NONE ? -Dot(node.normal, dir)
                                                                       : Sh9EvalIrradiance(node.distribution, -dir));
                const float a = node.area / OCCLUSION_PI;
                sum += node.accessibility * cosR * a * cosE / (a + d2);
            }
            k = node.next;
        }
        if (std::isnan(sum))
            sum = 0.0f;
        return Clamp01(1.0f - sum);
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
        for (u32 i = begin; i < end; ++i)
            pass.results[i] = pass.tree->Query(nodes[i].position, nodes[i].normal, pass.threshold);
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
    u32 m_root = POINT_NONE;
    volatile u32 m_pending = 0;  // packets of the running pass not yet finished
};

}  // namespace

void OcclusionTreeComputeIn(IOcclusionTree* tree, u32 passes, float threshold, u32 packets) {
    static_cast<COcclusionTree*>(tree)->ComputeIn(passes, threshold, packets);
}

}  // namespace NPointCloud

IOcclusionTree* OcclusionTreeCreate(IPointCloud* cloud) {
    IOcclusionTree* tree = new NPointCloud::COcclusionTree(cloud);
    tree->AddRef();
    return tree;
}
