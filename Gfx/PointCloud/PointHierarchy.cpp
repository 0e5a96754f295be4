#include <initializer_list>

#include "Gfx/PointCloud/PointCloudInternal.h"
#include "Gfx/PointCloud/Sh9.h"
#include "Services/Math/Math.h"

namespace NPointCloud {
namespace {

constexpr float HIERARCHY_PI = 3.1415927f;
constexpr float HIERARCHY_BYTE_TO_FLOAT = 0.003921569f;  // 1 / 255
constexpr Coord3f HIERARCHY_WHITE = {1.0f, 1.0f, 1.0f};    // the colour of occluders

// A copy of one disk of the cloud.
struct HierarchyPoint {
    Coord3f position;
    Coord3f normal;
    float red, green, blue;  // the colour bytes / 255
    float area;              // pi r^2
};
static_assert(sizeof(HierarchyPoint) == 40);

// Nodes 0 ... n - 1 are the leaves (node i is point i); the internal nodes follow, each
// made before its children. A leaf's distributions are its disk projected by normal; an
// internal node's area distribution is its children's sum, its colour distributions
// their average. next is the node a depth-first walk visits after this node's subtree.
struct HierarchyNode {
    Coord3f position;
    Sh9 area;
    Sh9 red, green, blue;
    u32 parent;
    u32 child[2];
    u32 next;
};
static_assert(sizeof(HierarchyNode) == 172);

class CPointHierarchy : public TRefCounted<IPointHierarchy> {
public:
    explicit CPointHierarchy(IPointCloud* cloud) {
        const u32 n = cloud->GetPointCount();
        m_points.SetCount(n);
        m_nodes.SetCount(n);
        for (u32 i = 0; i < n; ++i) {
            HierarchyPoint& point = m_points[i];
            float radius;
            u32 color;
            cloud->GetPoint(i, &point.position, &point.normal, &radius, &color);
            point.red = float((color >> 16) & 0xFF) * HIERARCHY_BYTE_TO_FLOAT;
            point.green = float((color >> 8) & 0xFF) * HIERARCHY_BYTE_TO_FLOAT;
            point.blue = float(color & 0xFF) * HIERARCHY_BYTE_TO_FLOAT;
            point.area = HIERARCHY_PI * radius * radius;
            HierarchyNode& leaf = m_nodes[i];
            leaf.position = point.position;
            Sh9Project(&leaf.area, point.normal, point.area);
            Sh9Project(&leaf.red, point.normal, point.red);
            Sh9Project(&leaf.green, point.normal, point.green);
            Sh9Project(&leaf.blue, point.normal, point.blue);
            leaf.parent = leaf.child[0] = leaf.child[1] = leaf.next = POINT_NONE;
        }
        auto merge = [this](u32 k, u32 first, u32 second) {
            HierarchyNode& node = m_nodes[k];
            const HierarchyNode& a = m_nodes[first];
            const HierarchyNode& b = m_nodes[second];
            node.position = (a.position + b.position) * 0.5f;
            Sh9Add(&node.area, a.area, b.area);
            Sh9Average(&node.red, a.red, b.red);
            Sh9Average(&node.green, a.green, b.green);
            Sh9Average(&node.blue, a.blue, b.blue);
        };
        m_root = PointBuildTree(&m_nodes, cloud, merge);
        for (TFArray<float, CArrayGrowExact>* array : {&m_leafX, &m_leafY, &m_leafZ, &m_leafArea})
            array->Reserve(n);
        m_leafColor.Reserve(n);
        for (u32 k = m_root; k != POINT_NONE;) {
            if (k >= n) {
                k = m_nodes[k].child[0];
                continue;
            }
            const HierarchyPoint& q = m_points[k];
            m_leafX.Add(q.position.x);
            m_leafY.Add(q.position.y);
            m_leafZ.Add(q.position.z);
            m_leafArea.Add(q.area);
            m_leafColor.Add({q.red, q.green, q.blue});
            k = m_nodes[k].next;
        }
    }

    // Hot: one walk per receiver, visiting about the clusters that pass the threshold.
    float ComputeOcclusion(const Coord3f& p, const Coord3f& n, float threshold) const override {
        const float thresholdSq = threshold * threshold;
        const u32 points = m_points.Count();
        CRasterCube cube;
        for (u32 k = m_root; k != POINT_NONE;) {
            const HierarchyNode& node = m_nodes[k];
            const Coord3f v = node.position - p;
            if (k < points) {
                const HierarchyPoint& q = m_points[k];
                const float d = -Dot(n, q.normal);
                if (d > 0.0f && Dot(n, v) > 0.0f)
                    cube.AddSplat(v, HIERARCHY_WHITE, d * q.area);
                k = node.next;
                continue;
            }
            float a = Sh9EvalIrradiance(node.area, -MathNormalizeFast(v));
            a = a > 0.0f ? a : 0.0f;
            if (a * thresholdSq < MathMagnitudeSq(v)) {
                // Far enough for the cluster to stand for its subtree.
                if (Dot(n, v) > 0.0f)
                    cube.AddSplat(v, HIERARCHY_WHITE, a);
                k = node.next;
            } else {
                k = node.child[0];
            }
        }
        cube.Rasterize();
        const float open = 1.0f - cube.Integrate(n, false).x;
        return open < 0.0f ? 0.0f : open > 1.0f ? 1.0f : open;
    }

    Coord3f* ComputeIrradiance(Coord3f* out, const Coord3f& p, const Coord3f& n, float) const override {
        // Every disk in depth-first order, a later splat over an earlier one: drawn from
        // the last, each under those before it, until the cube is full.
        CRasterCube cube;
        cube.DrawUnderAll({m_leafX.Ptr(), m_leafY.Ptr(), m_leafZ.Ptr(), m_leafArea.Ptr(), m_leafColor.Ptr(),
                           m_leafColor.Count()},
                          p);
        *out = cube.Integrate(n, true);
        return out;
    }

private:
    TFArray<HierarchyNode> m_nodes;
    TFArray<HierarchyPoint> m_points;
    // The disks in depth-first order, as the irradiance query draws them.
    TFArray<float, CArrayGrowExact> m_leafX, m_leafY, m_leafZ, m_leafArea;
    TFArray<Coord3f, CArrayGrowExact> m_leafColor;
    u32 m_root = POINT_NONE;
};

}  // namespace
}  // namespace NPointCloud

IPointHierarchy* PointHierarchyCreate(IPointCloud* cloud) {
    IPointHierarchy* hierarchy = new NPointCloud::CPointHierarchy(cloud);
    hierarchy->AddRef();
    return hierarchy;
}
