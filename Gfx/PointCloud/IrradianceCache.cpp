#include <cmath>

#include "Core/Basics/BitMath.h"
#include "Gfx/PointCloud/PointCloudInternal.h"

namespace NPointCloud {
namespace {

constexpr float CACHE_PI = 3.1415927f;
constexpr float CACHE_REACH = 4.0f;          // Interpolate's radius, in spacings
constexpr float CACHE_CELL_SPACINGS = 4.0f;  // records sit in the first cube below this edge
constexpr float CACHE_ROOT_MARGIN = 1.01f;
constexpr float CACHE_DISK_RADIUS = 8.0f;

// One record; records of a node are linked through next, oldest first.
struct CacheRecord {
    Coord3f position;
    Coord3f normal;
    Coord3f value;
    u32 next;
};

// A cube of the octree. Child index bits: 1 the greater x half, 2 y, 4 z.
struct CacheNode {
    u32 child[8];  // node indices, POINT_NONE for none
    Coord3f centre;
    float size;     // edge length
    float half;     // size / 2
    float quarter;  // size / 4
    u32 records;    // the oldest record, POINT_NONE for none
};

class CIrradianceCache : public TRefCounted<IIrradianceCache> {
public:
    CIrradianceCache(float spacing, float normalThreshold, const Coord3f& min, const Coord3f& max)
        : m_threshold(normalThreshold), m_spacing(spacing), m_spacingSq(spacing * spacing) {
        ASSERT(spacing > 0.0f);
        const Coord3f extent = max - min;
        float size = extent.x > extent.y ? extent.x : extent.y;
        size = size > extent.z ? size : extent.z;
        AddNode((min + max) * 0.5f, size * CACHE_ROOT_MARGIN);
    }

    IPointCloud* CreatePointCloud() const override {
        IPointCloud* cloud = PointCloudCreate();
        TFArray<u32> stack;
        stack.Add(0);
        while (stack.Count()) {
            const CacheNode& node = m_nodes[stack.Pop()];
            for (u32 r = node.records; r != POINT_NONE; r = m_records[r].next) {
                const CacheRecord& record = m_records[r];
                cloud->AddPoint(record.position, record.normal, CACHE_DISK_RADIUS, Color(record.value));
            }
            for (u32 c : node.child)
                if (c != POINT_NONE)
                    stack.Add(c);
        }
        return cloud;
    }

    bool Interpolate(const Coord3f& p, const Coord3f& n, Coord3f* value) override {
        const float reach = CACHE_REACH * m_spacing;
        Coord3f sum = *value;  // the records add into the value given
        float weight = 0.0f;
        Search(p, reach, [&](const CacheRecord& record) {
            const float d2 = MathMagnitudeSq(record.position - p);
            if (d2 > reach * reach || 1.0f - Dot(record.normal, n) > m_threshold)
                return false;
            float t = sqrtf(d2) / reach;
            t = t < 1.0f ? t : 1.0f;
            const float w = 0.5f + 0.5f * cosf(CACHE_PI * t);
            sum = sum + record.value * w;
            weight += w;
            return false;
        });
        if (!(weight > 0.0f))
            return false;
        *value = sum * (1.0f / weight);
        return true;
    }

    void Insert(const Coord3f& p, const Coord3f& n, const Coord3f& value) override {
        if (!ASSERT(MathIsUnitVector(n, POINT_CLOUD_NORMAL_TOLERANCE)))
            return;
        u32 k = 0;
        if (Inside(m_nodes[0], p)) {
            while (CACHE_CELL_SPACINGS * m_spacing <= m_nodes[k].size) {
                const CacheNode& node = m_nodes[k];
                const unsigned index =
                    (p.x > node.centre.x ? 1 : 0) + (p.y > node.centre.y ? 2 : 0) + (p.z > node.centre.z ? 4 : 0);
                if (node.child[index] == POINT_NONE) {
                    const float q = node.quarter;
                    const Coord3f centre = {node.centre.x + (index & 1 ? q : -q), node.centre.y + (index & 2 ? q : -q),
                                            node.centre.z + (index & 4 ? q : -q)};
                    const u32 child = AddNode(centre, node.half);  // may move the nodes
                    m_nodes[k].child[index] = child;
                }
                k = m_nodes[k].child[index];
            }
        }
        // Appended after the node's last record: Interpolate sums in the order of insertion.
        u32 last = POINT_NONE;
        for (u32 r = m_nodes[k].records; r != POINT_NONE; r = m_records[r].next) {
            CacheRecord& record = m_records[r];
            if (!(record.position != p) && !(record.normal != n)) {
                record.value = value;
                return;
            }
            last = r;
        }
        const u32 added = m_records.Add({p, n, value, POINT_NONE});
        if (last == POINT_NONE)
            m_nodes[k].records = added;
        else
            m_records[last].next = added;
    }

    bool IsCovered(const Coord3f& p, const Coord3f& n) override {
        return Search(p, m_spacing, [&](const CacheRecord& record) {
            return MathMagnitudeSq(record.position - p) <= m_spacingSq && 1.0f - Dot(record.normal, n) <= m_threshold;
        });
    }

private:
    u32 AddNode(const Coord3f& centre, float size) {
        CacheNode node;
        for (u32& c : node.child)
            c = POINT_NONE;
        node.centre = centre;
        node.size = size;
        node.half = size * 0.5f;
        node.quarter = size * 0.25f;
        node.records = POINT_NONE;
        return m_nodes.Add(node);
    }

    static bool Inside(const CacheNode& node, const Coord3f& p) {
        return fabsf(p.x - node.centre.x) < node.half && fabsf(p.y - node.centre.y) < node.half &&
               fabsf(p.z - node.centre.z) < node.half;
    }

    // Calls found(record) for the records of the root and of every node whose cube comes
    // within reach of p on each axis until it returns true; returns whether it did. The
    // nodes come depth first with children in index order, and each node's records in the
    // order they were inserted, as a recursive walk would give them: Interpolate's sums
    // depend on that order.
    template <class Found>
    bool Search(const Coord3f& p, float reach, Found found) {
        m_stack.SetCount(0);
        m_stack.Add(0);
        while (m_stack.Count()) {
            const CacheNode& node = m_nodes[m_stack.Pop()];
            for (u32 r = node.records; r != POINT_NONE; r = m_records[r].next)
                if (found(m_records[r]))
                    return true;
            for (unsigned i = 8; i-- > 0;) {
                const u32 c = node.child[i];
                if (c == POINT_NONE)
                    continue;
                const CacheNode& child = m_nodes[c];
                if (fabsf(child.centre.x - p.x) - child.half <= reach &&
                    fabsf(child.centre.y - p.y) - child.half <= reach &&
                    fabsf(child.centre.z - p.z) - child.half <= reach)
                    m_stack.Add(c);
            }
        }
        return false;
    }

    static u32 Channel(float v) { return BitMathFloorU((v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v) * 255.0f); }
    static u32 Color(const Coord3f& v) { return 0xFF000000u | Channel(v.x) << 16 | Channel(v.y) << 8 | Channel(v.z); }

    float m_threshold;           // largest accepted 1 - normal . record normal
    TFArray<u32> m_stack;        // the searches' scratch stack
    TFArray<CacheNode> m_nodes;  // node 0 is the root
    TFArray<CacheRecord> m_records;
    float m_spacing;
    float m_spacingSq;
};

}  // namespace
}  // namespace NPointCloud

IIrradianceCache* IrradianceCacheCreate(float spacing, float normalThreshold, const Coord3f& min, const Coord3f& max) {
    IIrradianceCache* cache = new NPointCloud::CIrradianceCache(spacing, normalThreshold, min, max);
    cache->AddRef();
    return cache;
}
