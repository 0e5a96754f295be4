#include "Gfx/PointCloud/PointCloudInternal.h"

namespace NPointCloud {
namespace {

// Node i belongs to point i. The split point of a range sits at its node; the points
// ordered before it on the axis are in the left subtree, those after it in the right.
struct PointBspNode {
    u32 axis;   // 0, 1, 2, or POINT_BSP_LEAF
    u32 left;   // POINT_NONE for none
    u32 right;  // POINT_NONE for none
};
static_assert(sizeof(PointBspNode) == 12);

// The median split keeps the depth at ceil(log2(n + 1)) <= 32, and a query keeps at most
// one pending node per level beyond its path.
constexpr unsigned POINT_BSP_STACK = 32;

class CPointBsp : public TRefCounted<IPointBSP> {
public:
    explicit CPointBsp(IPointCloud* cloud) : m_cloud(cloud) {
        m_cloud->AddRef();
        const u32 n = m_cloud->GetPointCount();
        m_nodes.SetCount(n);
        for (u32 i = 0; i < n; ++i)
            m_nodes[i] = {POINT_NONE, POINT_NONE, POINT_NONE};
        if (!n)
            return;
        TFArray<u32> index(n);
        for (u32 i = 0; i < n; ++i)
            index[i] = i;
        m_root = Split(m_cloud->GetPositions(), index.Ptr(), 0, n);
    }

    ~CPointBsp() override { m_cloud->Release(); }

    // Hot: one query per receiver. Positions are read from the cloud at query time.
    u32 GetNearestPoint(const Coord3f& q) const override {
        if (m_root == POINT_NONE)
            return POINT_NONE;
        const Coord3f* positions = m_cloud->GetPositions();
        const PointBspNode* nodes = m_nodes.Ptr();
        u32 best = m_root;
        float bestDist = MathMagnitudeSq(q - positions[m_root]);
        u32 stack[POINT_BSP_STACK];
        unsigned count = 0;
        stack[count++] = m_root;
        while (count) {
            const u32 k = stack[--count];
            const Coord3f& p = positions[k];
            const float d = MathMagnitudeSq(q - p);
            if (d < bestDist) {
                best = k;
                bestDist = d;
            }
            const PointBspNode& node = nodes[k];
            if (node.axis == POINT_BSP_LEAF)
                continue;
            if (!ASSERT(count + 2 <= POINT_BSP_STACK))
                break;
            const float split = Axis(p, node.axis);
            const float diff = Axis(q, node.axis) - split;
            if (diff * diff <= bestDist) {
                // The far side may hold a nearer point.
                if (node.left != POINT_NONE)
                    stack[count++] = node.left;
                if (node.right != POINT_NONE)
                    stack[count++] = node.right;
            } else {
                const u32 side = split <= Axis(q, node.axis) ? node.right : node.left;
                if (side != POINT_NONE)
                    stack[count++] = side;
            }
        }
        return best;
    }

private:
    // The node of the subtree over index[begin, end).
    u32 Split(const Coord3f* positions, u32* index, u32 begin, u32 end) {
        if (!ASSERT(begin != end))
            return POINT_NONE;
        if (end - begin == 1) {
            m_nodes[index[begin]].axis = POINT_BSP_LEAF;
            return index[begin];
        }
        const u32 mid = begin + (end - begin) / 2;
        const unsigned axis = PointMedianSplit(positions, index, begin, end, mid);
        const u32 s = index[mid];
        const u32 left = begin == mid ? POINT_NONE : Split(positions, index, begin, mid);
        const u32 right = mid + 1 == end ? POINT_NONE : Split(positions, index, mid + 1, end);
        m_nodes[s] = {axis, left, right};
        ASSERT(index[mid] == s);
        return s;
    }

    TFArray<PointBspNode> m_nodes;
    IPointCloud* m_cloud;  // one reference
    u32 m_root = POINT_NONE;
};

}  // namespace
}  // namespace NPointCloud

IPointBSP* PointBspCreate(IPointCloud* cloud) {
    IPointBSP* tree = new NPointCloud::CPointBsp(cloud);
    tree->AddRef();
    return tree;
}
