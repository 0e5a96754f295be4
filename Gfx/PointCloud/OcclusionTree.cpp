#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "Core/Platform/Common/QuitSignal.h"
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
// as a whole needs (a leaf's normal, an internal node's response) lies beside them.
struct OcclusionWalkNode {
    Coord3f position;
    float area;
    u32 next;
    u32 leaf;      // nonzero for a leaf
    float weight;  // accessibility * share, the form factor's numerator without the cosines
    float share;   // area / pi
};
static_assert(sizeof(OcclusionWalkNode) == 32);

// An internal node's Sh9EvalIrradiance(distribution, -dir) as a polynomial of the unit
// direction dir = (x, y, z) from the receiver to the node, its constant factors folded
// into the coefficients once:
//   constant + x (x_ + xy y + xz z + xx_yy x) + y (y_ + yz z - xx_yy y) + z (z_ + zz z)
struct OcclusionResponse {
    float constant, x_, y_, z_, xx_yy, zz, xy, xz, yz;
};

union OcclusionShape {
    Coord3f facing;              // a leaf's normal negated: its cosine toward a receiver is dir . facing
    OcclusionResponse response;  // an internal node's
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
// several of them (OCCLUSION_LANES, one a vector lane) walk the tree together: a node is
// read once for all, the lanes that open it go down together, and a lane that takes the
// node as a whole waits until the walk leaves the node's subtree (the nodes are stored
// depth-first: the subtree is the run up to the node's next). Every lane meets the nodes
// its own walk would, in the same order. The walk itself only decides: the nodes some
// lane takes are listed, leaves and clusters apart, and their form factors are summed
// list by list afterwards, a straight run of arithmetic without the walk's branches. A
// receiver's result depends on its own walk alone, whichever lanes walk beside it.

// A node taken whole by some lanes of a walk: bit l of lanes for lane l.
struct OcclusionTake {
    u32 node;
    u32 lanes;
};
// Takes listed before their form factors are summed: the lists of all walks stepped in
// turn (below) stay within a first-level data cache.
constexpr u32 OCCLUSION_TAKES = 128;

// The response to Sh9EvalIrradiance(sh, -dir): the factors of its terms in dir's
// coordinates.
OcclusionResponse ResponseOf(const Sh9& sh) {
    const float* c = sh.c;
    return {0.886227f * c[0] - 0.247708f * c[6],
            -1.023328f * c[3],
            -1.023328f * c[1],
            -1.023328f * c[2],
            0.429043f * c[8],
            0.743125f * c[6],
            0.858086f * c[4],
            0.858086f * c[7],
            0.858086f * c[5]};
}

// Eight lanes: bit l of the index set, lane l of the entry all set.
struct OcclusionLaneMasks {
    alignas(32) i32 lanes[256][8];
    OcclusionLaneMasks() {
        for (u32 bits = 0; bits < 256; ++bits)
            for (u32 l = 0; l < 8; ++l)
                lanes[bits][l] = bits >> l & 1 ? -1 : 0;
    }
};
const OcclusionLaneMasks s_laneMasks;

// Walks stepped in turn (a batch): each step waits on its node's decision, so independent
// walks fill each other's waits.
constexpr u32 OCCLUSION_WALKS = 8;
constexpr u32 OCCLUSION_BATCH_LEAST = OCCLUSION_WALKS * 8;  // receivers in a batch of the narrowest walks
constexpr size_t OCCLUSION_RECORD_MOST = 0x7FFFFFFF;  // entries of all records, whatever the bytes allowed
static_assert(OCCLUSION_RECORD_BYTES + 4096 <= MEM_HEAP_KEPT_BYTES);

// The takes of one chunk of receivers (PointChunkSize) in Compute's first pass, batch by
// batch, so that the later passes sum them again without walking: the cut reads only
// positions, areas and the threshold, which no pass changes; only the accessibilities
// that weight the takes do. Each list a walk summed is kept in the order summed, as a
// header {take count, walk index * 2 + list} followed by its takes. A batch that does not
// fit closes the record: that batch and the later ones walk in every pass.
struct OcclusionRecord {
    OcclusionTake* takes = nullptr;  // limit entries, count of them kept
    u32 count = 0;
    u32 limit = 0;
    TFArray<u32, CArrayGrowExact> batchEnds;  // the end in takes of each batch kept
    bool closed = false;
    bool replay = false;  // the first pass is over: replay the batches kept

    void Add(u32 walk, u32 list, const OcclusionTake* listed, u32 listedCount) {
        if (closed || !listedCount)
            return;
        if (listedCount >= limit - count) {
            closed = true;
            return;
        }
        takes[count] = {listedCount, walk * 2 + list};
        __builtin_memcpy(takes + count + 1, listed, listedCount * sizeof *listed);
        count += 1 + listedCount;
    }

    void EndBatch() {
        if (!closed)
            batchEnds.Add(count);
    }
};

}  // namespace

// The walk once for every instruction set it runs on, each copy with its own lane count
// and vector (LanePart) and instructions for a mask's sign bits, for a * b + c (fused
// where the processor can), for clamping to [0, 1] and for approximate reciprocals (12 or
// 14 bits, then one Newton step: within a few units in the last place).
namespace NOcclusionSse2 {
namespace {

constexpr u32 OCCLUSION_LANES = 8;
#include "Gfx/PointCloud/OcclusionLanes.inl"

using LanePart = __m128;
[[gnu::always_inline]] inline u32 PartBits(__m128 part) { return u32(_mm_movemask_ps(part)); }
[[gnu::always_inline]] inline __m128 PartMultiplyAdd(__m128 a, __m128 b, __m128 c) {
    return _mm_add_ps(_mm_mul_ps(a, b), c);
}
// The operands' order keeps a NaN.
[[gnu::always_inline]] inline __m128 PartClamp01(__m128 part) {
    return _mm_max_ps(_mm_setzero_ps(), _mm_min_ps(_mm_set1_ps(1.0f), part));
}
[[gnu::always_inline]] inline __m128 PartReciprocalSqrt(__m128 part) { return _mm_rsqrt_ps(part); }
[[gnu::always_inline]] inline __m128 PartReciprocal(__m128 part) { return _mm_rcp_ps(part); }

#include "Gfx/PointCloud/OcclusionWalk.inl"

}  // namespace
}  // namespace NOcclusionSse2

// GCC's target pragma; clang (the fuzz build) takes the SSE2 walk only.
#if !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace NOcclusionAvx2 {
namespace {

constexpr u32 OCCLUSION_LANES = 8;
#include "Gfx/PointCloud/OcclusionLanes.inl"

using LanePart = __m256;
[[gnu::always_inline]] inline u32 PartBits(__m256 part) { return u32(_mm256_movemask_ps(part)); }
[[gnu::always_inline]] inline __m256 PartMultiplyAdd(__m256 a, __m256 b, __m256 c) { return _mm256_fmadd_ps(a, b, c); }
[[gnu::always_inline]] inline __m256 PartClamp01(__m256 part) {
    return _mm256_max_ps(_mm256_setzero_ps(), _mm256_min_ps(_mm256_set1_ps(1.0f), part));
}
[[gnu::always_inline]] inline __m256 PartReciprocalSqrt(__m256 part) { return _mm256_rsqrt_ps(part); }
[[gnu::always_inline]] inline __m256 PartReciprocal(__m256 part) { return _mm256_rcp_ps(part); }

#include "Gfx/PointCloud/OcclusionWalk.inl"

}  // namespace
}  // namespace NOcclusionAvx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx2,fma")
namespace NOcclusionAvx512 {
namespace {

constexpr u32 OCCLUSION_LANES = 16;
#include "Gfx/PointCloud/OcclusionLanes.inl"

using LanePart = __m512;
[[gnu::always_inline]] inline u32 PartBits(__m512 part) {
    return u32(_mm512_movepi32_mask(_mm512_castps_si512(part)));
}
[[gnu::always_inline]] inline __m512 PartMultiplyAdd(__m512 a, __m512 b, __m512 c) { return _mm512_fmadd_ps(a, b, c); }
// The zero-masked forms with every lane set: the plain ones leave GCC 12 warning about
// their undefined pass-through operand.
constexpr __mmask16 OCCLUSION_ALL = 0xFFFF;
[[gnu::always_inline]] inline __m512 PartClamp01(__m512 part) {
    const __m512 high = _mm512_maskz_min_ps(OCCLUSION_ALL, _mm512_set1_ps(1.0f), part);
    return _mm512_maskz_max_ps(OCCLUSION_ALL, _mm512_setzero_ps(), high);
}
[[gnu::always_inline]] inline __m512 PartReciprocalSqrt(__m512 part) {
    return _mm512_maskz_rsqrt14_ps(OCCLUSION_ALL, part);
}
[[gnu::always_inline]] inline __m512 PartReciprocal(__m512 part) { return _mm512_maskz_rcp14_ps(OCCLUSION_ALL, part); }

#include "Gfx/PointCloud/OcclusionWalk.inl"

}  // namespace
}  // namespace NOcclusionAvx512
#pragma GCC pop_options
#endif

namespace {

// The walk of the machine's widest vectors.
void QueryGroupsBest(OcclusionWalk walk, u32 root, const OcclusionNode* receivers, u32 count, float threshold,
                     float* results, OcclusionRecord* record) {
#if !defined(__clang__)
    static const bool s_avx2 = PointHasAvx2() && __builtin_cpu_supports("fma");
    if (s_avx2 && PointHasAvx512())
        return NOcclusionAvx512::QueryGroups(walk, root, receivers, count, threshold, results, record);
    if (s_avx2)
        return NOcclusionAvx2::QueryGroups(walk, root, receivers, count, threshold, results, record);
#endif
    NOcclusionSse2::QueryGroups(walk, root, receivers, count, threshold, results, record);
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

    void ComputeIn(u32 passes, float threshold, u32 packets, size_t recordBytes = OCCLUSION_RECORD_BYTES) {
        const u32 m = m_nodes.Count();
        TFArray<float> results(m);
        const u32 chunk = PointChunkSize(m, packets);
        const u32 chunks = passes > 1 ? (m + chunk - 1) / chunk : 0;
        std::unique_ptr<OcclusionRecord[]> records(new OcclusionRecord[chunks]);
        // A share of recordBytes, at most what a chunk's walks can take: every node once
        // a walk, with a header for every list summed.
        const size_t entries = recordBytes / sizeof(OcclusionTake);
        const size_t allowed = entries < OCCLUSION_RECORD_MOST ? entries : OCCLUSION_RECORD_MOST;
        const size_t share = allowed / (chunks ? chunks : 1);
        const size_t most = size_t((chunk + OCCLUSION_BATCH_LEAST - 1) / OCCLUSION_BATCH_LEAST) * OCCLUSION_WALKS *
                            (m + 2 * (m / OCCLUSION_TAKES + 1));
        const u32 limit = u32(share < most ? share : most);
        // One block for all (its pages are touched only as the records fill).
        TFArray<OcclusionTake, CArrayGrowExact> store;
        store.Reserve(chunks * limit);
        for (u32 c = 0; c < chunks; ++c) {
            records[c].takes = store.Ptr() + size_t(c) * limit;
            records[c].limit = limit;
        }
        PassWork pass = {this, threshold, results.Ptr(), chunks ? records.get() : nullptr, chunk, chunks};
        for (u32 p = 0; p < passes; ++p) {
            PointRunPackets(m, packets, &m_pending, QueryRange, &pass);
            // A quit signal stops the work between receivers; the pass it cut short is not
            // taken in, so the tree keeps the accessibilities of the last whole pass.
            if (QuitSignalReceived())
                break;
            for (u32 c = 0; c < chunks; ++c)
                records[c].replay = true;
            // Once every query of the pass is done, the packets take the new accessibilities
            // in too: one thread alone would spend about as long on it as eight on the pass.
            UpdateWork update = {this, results.Ptr(), p + 1 == passes};
            PointRunPackets(m, packets, &m_pending, UpdateRange, &update);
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
        QueryGroupsBest(Walk(), m_root, &receiver, 1, threshold, &result, nullptr);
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
        QueryGroupsBest(Walk(), m_root, receivers.Ptr(), count, threshold, results, nullptr);
    }

private:
    struct PassWork {
        const COcclusionTree* tree;
        float threshold;
        float* results;
        OcclusionRecord* records;  // one a chunk; none with a single pass
        u32 chunk;                 // PointChunkSize
        u32 chunks;
    };

    struct UpdateWork {
        COcclusionTree* tree;
        const float* results;
        bool last;  // the last pass: the old and the new value blended
    };

    static void UpdateRange(void* context, u32, u32 begin, u32 end) {
        const UpdateWork& update = *static_cast<const UpdateWork*>(context);
        OcclusionNode* nodes = update.tree->m_nodes.Ptr();
        OcclusionWalkNode* walkNodes = update.tree->m_walkNodes;
        for (u32 i = begin; i < end; ++i) {
            float& accessibility = nodes[i].accessibility;
            const float result = update.results[i];
            if (!update.last) {
                accessibility = result;
            } else {
                const float low = result < accessibility ? result : accessibility;
                const float high = result < accessibility ? accessibility : result;
                accessibility = OCCLUSION_LAST_MIN * low + (1.0f - OCCLUSION_LAST_MIN) * high;
            }
            walkNodes[i].weight = accessibility * walkNodes[i].share;
        }
    }

    static void QueryRange(void* context, u32, u32 begin, u32 end) {
        const PassWork& pass = *static_cast<const PassWork*>(context);
        const OcclusionNode* nodes = pass.tree->m_nodes.Ptr();
        OcclusionRecord* record = pass.records && ASSERT(begin / pass.chunk < pass.chunks)
                                      ? &pass.records[begin / pass.chunk]
                                      : nullptr;
        if (record && !record->replay)
            record->batchEnds.Reserve((end - begin + OCCLUSION_BATCH_LEAST - 1) / OCCLUSION_BATCH_LEAST);
        if (!QuitSignalReceived())
            QueryGroupsBest(pass.tree->Walk(), pass.tree->m_root, nodes + begin, end - begin, pass.threshold,
                            pass.results + begin, record);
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
            const float share = node.area / OCCLUSION_PI;
            new (&m_walkNodes[i]) OcclusionWalkNode{node.position, node.area, node.next, leaf ? 1u : 0u,
                                                    node.accessibility * share, share};
            if (leaf)
                m_shapes[i].facing = node.normal * -1.0f;
            else
                m_shapes[i].response = ResponseOf(node.distribution);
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

void OcclusionTreeComputeIn(IOcclusionTree* tree, u32 passes, float threshold, u32 packets, size_t recordBytes) {
    static_cast<COcclusionTree*>(tree)->ComputeIn(passes, threshold, packets, recordBytes);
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
