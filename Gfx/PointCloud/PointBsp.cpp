#include "Gfx/PointCloud/PointCloudInternal.h"

namespace NPointCloud {
namespace {

// One node per point, stored depth-first with the right side first (a node's right
// child, when it has one, is the next node) so that a query's last steps stay within a
// few cache lines, and so that node order is the order in which a plain search (root,
// then right subtree, then left) examines the points: ties between points at equal
// distance go to the lower node. The split point
// of a range sits at its node; the points ordered before it on the axis are in the left
// subtree, those after it in the right. The node keeps a copy of its point's position:
// the cloud may be reloaded under the tree, which must then neither read past the
// cloud's arrays nor answer from points it was not built over.
struct PointBspNode {
    Coord3f position;
    u32 point;  // the cloud's index of the point
    u32 axis;   // 0, 1, 2, or POINT_BSP_LEAF
    u32 left;   // node index, POINT_NONE for none
    u32 right;  // node index, POINT_NONE for none
};
static_assert(sizeof(PointBspNode) == 28);

// The median split keeps the depth at ceil(log2(n + 1)) <= 32, and a query keeps at most
// one pending far side per level and the near side it descends to.
constexpr unsigned POINT_BSP_STACK = 32;

class CPointBsp : public TRefCounted<IPointBSP> {
public:
    explicit CPointBsp(IPointCloud* cloud) : m_cloud(cloud) {
        m_cloud->AddRef();
        const u32 n = m_cloud->GetPointCount();
        if (!n)
            return;
        m_nodes.Reserve(n);
        TFArray<PointSortItem> items;
        PointSortItems(m_cloud, &items);
        Split(items.Ptr(), 0, n);
    }

    ~CPointBsp() override { m_cloud->Release(); }

    // Hot: one query per receiver; no allocation. The side of each split that holds q is
    // searched first. The other side waits on the stack with a lower bound of its
    // distance from q, the squared distance from q to the box that the split planes
    // above it enclose (kept per axis as the subtree is entered), and is skipped once a
    // point that near is known. Of points at equal distance the one a plain search would
    // examine first wins (the lower node), whichever side this search reaches first; the
    // root is examined first.
    u32 GetNearestPoint(const Coord3f& q) const override {
        if (!m_nodes.Count())
            return POINT_NONE;
        const PointBspNode* nodes = m_nodes.Ptr();
        u32 best = 0;
        float bestDist = MathMagnitudeSq(q - nodes[0].position);
        struct Pending {
            u32 node;
            float boxDist;   // no point of the subtree is nearer to q (squared)
            Coord3f offset;  // per axis: q's distance outside the box's slab
        } stack[POINT_BSP_STACK];
        unsigned count = 0;
        stack[count++] = {0, 0.0f, {0.0f, 0.0f, 0.0f}};
        while (count) {
            const Pending pending = stack[--count];
            if (pending.boxDist > bestDist)
                continue;
            const PointBspNode& node = nodes[pending.node];
            const float d = MathMagnitudeSq(q - node.position);
            if (d < bestDist || (d == bestDist && pending.node < best)) {
                best = pending.node;
                bestDist = d;
            }
            if (node.axis == POINT_BSP_LEAF)
                continue;
            if (!ASSERT(count + 2 <= POINT_BSP_STACK))
                break;
            const float diff = Axis(q, node.axis) - Axis(node.position, node.axis);
            const bool qRight = diff >= 0.0f;
            const u32 nearSide = qRight ? node.right : node.left;
            const u32 farSide = qRight ? node.left : node.right;
            if (farSide != POINT_NONE) {
                const float old = Axis(pending.offset, node.axis);
                Pending far = {farSide, pending.boxDist - old * old + diff * diff, pending.offset};
                (&far.offset.x)[node.axis] = diff;
                if (far.boxDist <= bestDist)
                    stack[count++] = far;
            }
            if (nearSide != POINT_NONE)
                stack[count++] = {nearSide, pending.boxDist, pending.offset};
        }
        return nodes[best].point;
    }

private:
    // Appends the subtree over items[begin, end) depth-first; returns its root node.
    u32 Split(PointSortItem* items, u32 begin, u32 end) {
        if (!ASSERT(begin != end))
            return POINT_NONE;
        const u32 k = m_nodes.Add({items[begin].position, items[begin].point, POINT_BSP_LEAF, POINT_NONE, POINT_NONE});
        if (end - begin == 1)
            return k;
        const u32 mid = begin + (end - begin) / 2;
        const unsigned axis = PointMedianSplit(items, begin, end, mid);
        const PointSortItem s = items[mid];
        const u32 right = mid + 1 == end ? POINT_NONE : Split(items, mid + 1, end);
        const u32 left = begin == mid ? POINT_NONE : Split(items, begin, mid);
        ASSERT(items[mid].point == s.point);
        m_nodes[k] = {s.position, s.point, axis, left, right};
        return k;
    }

    TFArray<PointBspNode> m_nodes;  // node 0 is the root
    IPointCloud* m_cloud;           // one reference
};

}  // namespace
}  // namespace NPointCloud

IPointBSP* PointBspCreate(IPointCloud* cloud) {
    IPointBSP* tree = new NPointCloud::CPointBsp(cloud);
    tree->AddRef();
    return tree;
}
