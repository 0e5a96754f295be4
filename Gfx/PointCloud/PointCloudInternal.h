// What only the point-cloud files (and their tests) touch: the file record, the median
// split of the two trees, and the raster cube of the disk hierarchy.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Gfx/PointCloud/LightScene.h"
#include "Gfx/PointCloud/PointCloud.h"

namespace NPointCloud {

inline float Dot(const Coord3f& a, const Coord3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float Axis(const Coord3f& v, unsigned axis) { return (&v.x)[axis]; }

// ---- The file record ---------------------------------------------------------------------
// An array in host layout, as the pack converts it.
template <class T>
struct PointCloudArray {
    u32 count;
    const T* data;
};

// The "PNTS" chunk's record in host layout (32 bytes in the file: four u32 counts and
// four 32-bit references).
struct PointCloudData {
    PointCloudArray<Coord3f> position;
    PointCloudArray<Coord3f> normal;
    PointCloudArray<float> radius;
    PointCloudArray<u32> color;
};
static_assert(sizeof(PointCloudData) == 64 && offsetof(PointCloudData, color) == 48);

extern const PackTypeDef* const PointCloudDataType;

// ---- Median split --------------------------------------------------------------------------
// A point as the trees' builds order it: its position beside its index in the cloud, so
// that the selections walk one flat array.
struct PointSortItem {
    Coord3f position;
    u32 point;
};

// One item per point of the cloud, in index order.
void PointSortItems(const IPointCloud* cloud, TFArray<PointSortItem>* items);
// Orders items[begin, end) (end - begin >= 2) about the item of rank mid on the largest
// axis of the positions' box: items[mid] is that item, those before it are not greater
// on the axis and those after it not smaller. Returns the axis. Equal coordinates fall in
// no defined order.
unsigned PointMedianSplit(PointSortItem* items, u32 begin, u32 end, u32 mid);

// ---- Binary grouping -----------------------------------------------------------------------
// The trees whose nodes 0 ... n - 1 are the leaves (node i is point i) and whose internal
// nodes follow, each appended before its children. Node has fields parent, child[2]
// and next.

// Groups items[begin, end) under parent: a leaf for one item, otherwise a new internal
// node over the median halves [begin, mid) and [mid, end) of the largest axis, filled by
// merge(node index, first child, second child) once both children exist. Every point lies
// in exactly one subtree. Returns the subtree's node.
template <class Node, class Merge>
u32 PointGroup(TFArray<Node>* nodes, PointSortItem* items, u32 parent, u32 begin, u32 end, Merge& merge) {
    if (!ASSERT(begin != end))
        return POINT_NONE;
    if (end - begin == 1) {
        (*nodes)[items[begin].point].parent = parent;
        return items[begin].point;
    }
    const u32 mid = begin + (end - begin) / 2;
    PointMedianSplit(items, begin, end, mid);
    // The array may move while the children are made: the node is reached by index.
    const u32 k = nodes->Count();
    nodes->SetCount(k + 1);
    (*nodes)[k].parent = parent;
    (*nodes)[k].next = POINT_NONE;
    const u32 first = PointGroup(nodes, items, k, begin, mid, merge);
    const u32 second = PointGroup(nodes, items, k, mid, end, merge);
    (*nodes)[k].child[0] = first;
    (*nodes)[k].child[1] = second;
    merge(k, first, second);
    return k;
}

// Sets every node's next: the node a depth-first walk visits after the node's subtree
// (POINT_NONE after the last). leaves is the point count; the root's next is POINT_NONE.
template <class Node>
void PointLinkNext(TFArray<Node>* nodes, u32 leaves) {
    // A parent precedes its internal children, so its next is known when theirs is set.
    for (u32 k = leaves; k < nodes->Count(); ++k) {
        const Node& node = (*nodes)[k];
        (*nodes)[node.child[0]].next = node.child[1];
        (*nodes)[node.child[1]].next = node.next;
    }
}

// Builds the internal nodes over the leaves already in *nodes, one per point of cloud,
// trims the array and links every node's next; returns the root (POINT_NONE when empty).
template <class Node, class Merge>
u32 PointBuildTree(TFArray<Node>* nodes, const IPointCloud* cloud, Merge& merge) {
    const u32 n = nodes->Count();
    if (!n)
        return POINT_NONE;
    TFArray<PointSortItem> items;
    PointSortItems(cloud, &items);
    nodes->Reserve(n - 1);  // the internal nodes
    const u32 root = PointGroup(nodes, items.Ptr(), POINT_NONE, 0, n, merge);
    nodes->Realloc(nodes->Count(), nodes->Count());
    PointLinkNext(nodes, n);
    return root;
}

// What IOcclusionTree::Compute keeps of its first pass at most (8 bytes for each node a
// receiver takes whole; about 360 bytes a disk at threshold 4 in an evenly sampled scene).
// Within the heap's kept block (MEM_HEAP_KEPT_BYTES), so that the next Compute finds its
// pages already mapped instead of faulting them in again.
constexpr size_t OCCLUSION_RECORD_BYTES = size_t(120) << 20;

// IOcclusionTree::Compute on a given number of packets (1 ... POINT_PACKETS_MAX).
// The passes after the first sum what the first pass's walks took, kept in up to
// recordBytes (OCCLUSION_RECORD_BYTES by default); receivers whose takes did not fit walk
// again. The same answers whatever recordBytes.
void OcclusionTreeComputeIn(IOcclusionTree* tree, u32 passes, float threshold, u32 packets,
                            size_t recordBytes = OCCLUSION_RECORD_BYTES);
// Query for count receivers at once (neighbours share their walk); the same answers.
void OcclusionTreeQueryMany(IOcclusionTree* tree, const Coord3f* positions, const Coord3f* normals, u32 count,
                            float threshold, float* results);

// ILightScene::ComputeIrradiance on a given number of packets (1 ... POINT_PACKETS_MAX).
void LightSceneComputeIrradianceIn(ILightScene* scene, u32 count, const Coord3f* positions, const Coord3f* normals,
                                   u32 samples, float spacing, TFArray<Coord3f>* results, u32 packets);

// ---- Work packets --------------------------------------------------------------------------
// At most this many packets run at once: each uses the collision query slot of its index.
constexpr u32 POINT_PACKETS_MAX = 8;

// min(POINT_PACKETS_MAX, max(1, ThreadGetWorkerCount() / 2)).
u32 PointPacketCount();

// Work on items [begin, end) as packet number packet (0 on the calling thread).
using PointPacketWork = void (*)(void* context, u32 packet, u32 begin, u32 end);

// Runs work over items [0, count) as packets packets (1 ... POINT_PACKETS_MAX): packets
// 1 ... packets - 1 are posted to the general thread pool, packet 0 runs on the calling
// thread, which then waits, yielding with ThreadSleep(0), until *pending (set to packets
// here, decremented by each packet as it ends) is 0. Each packet takes chunks of items
// from a shared cursor until none is left, so a slow range holds up nobody; work must give
// every item the same result whichever packet takes it. The calling thread must be allowed
// to wait; a pool worker may call, as long as other workers are free for the packets.
void PointRunPackets(u32 count, u32 packets, volatile u32* pending, PointPacketWork work, void* context);
// The items of a chunk in PointRunPackets: chunk c is items [c * size, (c + 1) * size),
// the last one cut at count, whichever packet runs it.
u32 PointChunkSize(u32 count, u32 packets);

// True when the processor runs AVX2: the walks and the raster cube's lanes then use it.
// The environment variable CORVANE_POINT_NO_AVX2=1 answers false, so that the SSE2 paths
// can be run on any machine.
bool PointHasAvx2();
// True when the processor runs AVX-512 (F and DQ) as well: the occlusion walks then use
// it. CORVANE_POINT_NO_AVX512=1 (or CORVANE_POINT_NO_AVX2=1) answers false.
bool PointHasAvx512();

// ---- Random numbers ----------------------------------------------------------------------
// The C runtime's generator (RandomCrt, Services/Random) on a state of its own:
// state * 214013 + 2531011, results (state >> 16) & 0x7FFF.
struct CrtGenerator {
    u32 state;
    int operator()() {
        state = state * 214013u + 2531011u;
        return int((state >> 16) & 0x7FFF);
    }
};
// The calling thread's RandomCrt sequence, the one core.randSeed seeds.
struct CrtCaller {
    int operator()() const;
};
// A generator whose seed mixes value (drawn from the caller's sequence) with index, so
// that every item of a parallel computation has its own sequence whoever computes it.
CrtGenerator CrtGeneratorFor(u32 value, u32 index);

// ---- The raster cube ---------------------------------------------------------------------
constexpr unsigned RASTER_CUBE_FACES = 6;
constexpr unsigned RASTER_CUBE_SIZE = 16;  // texels across a face
constexpr unsigned RASTER_CUBE_TEXELS = RASTER_CUBE_FACES * RASTER_CUBE_SIZE * RASTER_CUBE_SIZE;
// A splat nearer than this along its dominant axis is dropped.
constexpr float RASTER_CUBE_NEAREST = 0.1f;

struct RasterSplat {
    float u, v;            // centre in face coordinates, -1 ... 1 across the face
    float red, green, blue;
    float size;            // area divided by depth (not depth squared)
    float depth;           // distance along the dominant axis
};
static_assert(sizeof(RasterSplat) == 28);

// Disks in the order a later one is drawn over an earlier one: positions and areas in
// arrays of their own so that eight disks load at once, colours beside.
struct RasterDisks {
    const float* x;
    const float* y;
    const float* z;
    const float* area;
    const Coord3f* color;
    u32 count;
};

// The receiver's micro-buffer: six 16 x 16 faces of RGB texels, texel (face f, row y,
// column x) at (f * 16 + y) * 16 + x, and one splat list per face. Face f is the square
// N + u U + v V (u, v in -1 ... 1) of the face table in RasterCube.cpp. Lives for one
// query; about 18 KB.
class CRasterCube {
public:
    CRasterCube();

    // Adds the disk or cluster at offset v from the receiver to every face whose normal
    // points to its side, projected by the distance m along v's dominant axis (size
    // area / m); nothing when m < RASTER_CUBE_NEAREST.
    void AddSplat(const Coord3f& v, const Coord3f& color, float area);
    // Draws every face's splats in list order as squares of side sqrt(size) (later ones
    // overwrite), clipped to the face.
    void Rasterize();
    // AddSplat and Rasterize for a splat given before every splat drawn so far: it
    // shows only on texels no later splat covers. Splats drawn last to first this way
    // leave the texels Rasterize leaves for them first to last. True once every texel is
    // drawn, when earlier splats can no longer show.
    bool DrawUnder(const Coord3f& v, const Coord3f& color, float area);
    // DrawUnder(position - p, colour, area) for disks count - 1 down to 0, until the cube
    // is full; the same texels. Disks are weighed eight at a time (AVX2 when the
    // processor has it), and only those whose square covers a texel of an open face are
    // drawn. True when the cube is full.
    bool DrawUnderAll(const RasterDisks& disks, const Coord3f& p);
    // The average texel colour: of every texel (weighted false), or weighted by
    // normal . (N + a U + b V) over the texels where that is positive (the direction is
    // not normalised; the outermost texels sit on the face border). Black when no texel
    // counts.
    Coord3f Integrate(const Coord3f& normal, bool weighted) const;

    const Coord3f& Texel(unsigned face, unsigned row, unsigned column) const {
        return m_texels[(face * RASTER_CUBE_SIZE + row) * RASTER_CUBE_SIZE + column];
    }
    const TFArray<RasterSplat>& Splats(unsigned face) const { return m_splats[face]; }

private:
    // Calls draw(face, splat) for each face the splat at v lands on.
    template <class Draw>
    static void Project(const Coord3f& v, const Coord3f& color, float area, Draw draw);
    // The texel rectangle [x0, x1) x [y0, y1) a splat covers on its face.
    static void Cover(const RasterSplat& splat, int* x0, int* x1, int* y0, int* y1);

    Coord3f m_texels[RASTER_CUBE_TEXELS];
    TFArray<RasterSplat> m_splats[RASTER_CUBE_FACES];
    bool m_drawn[RASTER_CUBE_TEXELS] = {};  // DrawUnder's texels so far
    unsigned m_drawnFace[RASTER_CUBE_FACES] = {};
    unsigned m_drawnCount = 0;
};

}  // namespace NPointCloud
