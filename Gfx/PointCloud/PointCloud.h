// Point clouds and the structures built over them for point-based lighting.
//
//   IPointCloud      a flat list of oriented disks (position, unit normal, radius,
//                    packed colour), loaded from and saved to point-cloud files
//   IPointBSP        the nearest-point tree: the disk whose centre is nearest a position
//   IPointHierarchy  the disk hierarchy: occlusion and irradiance at a receiver,
//                    splatted onto a 6 x 16 x 16 raster cube
//   IOcclusionTree   analytic ambient occlusion from disk form factors, refined in
//                    passes on the thread pool
//   IIrradianceCache sparse irradiance records in an octree, interpolated between
//   ILightScene      (LightScene.h) lights and placed triangle meshes for baking
//
// Every object is reference counted (IRefCount: the count is a plain integer, 0 after
// construction; each factory returns its object with one reference). None is locked:
// the queries (Get*, Intersect, IsInside, GetNearestPoint, Compute*) only read and may
// run on several threads at once while nobody adds points or loads; adding points and
// loading need exclusive use. Trees are flat node arrays with POINT_NONE for no node.
//
// Point-cloud file: a typed chunked file (Services/Packfile) of root type "PTCD" with one
// chunk "PNTS" of version 0 holding one PointCloudData record: four arrays, in this
// order, "position" (float3), "normal" (float3), "radius" (float) and "color" (byte4:
// bytes B, G, R, A, i.e. 0xAARRGGBB as a little-endian number). The counts are equal.
#pragma once

#include <cmath>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Services/Handle/RefObject.h"
#include "Services/Packfile/Packfile.h"

constexpr u32 POINT_NONE = 0xFFFFFFFF;
constexpr u32 POINT_CLOUD_FILE_TYPE = PACK_FOURCC('P', 'T', 'C', 'D');
constexpr u32 POINT_CLOUD_CHUNK_ID = PACK_FOURCC('P', 'N', 'T', 'S');
constexpr u32 POINT_CLOUD_CHUNK_VERSION = 0;
// How far from 1 the squared length of a disk's normal may be.
constexpr float POINT_CLOUD_NORMAL_TOLERANCE = 0.01f;

// ---- Shared helpers ----------------------------------------------------------------------
// True when v . v lies in [1 - tolerance, 1 + tolerance], ends included (the squared
// length is compared, not the length); false for a NaN.
inline bool MathIsUnitVector(const Coord3f& v, float tolerance) {
    float lengthSq = MathMagnitudeSq(v);
    return lengthSq >= 1.0f - tolerance && lengthSq <= 1.0f + tolerance;
}
inline bool MathIsFinite(const Coord3f& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
// The axis of the box's greatest extent: 0 (x) when ex > ey and ex > ez, else 1 (y)
// when ey > ex and ey > ez, else 2 (z), also when ex = ey > ez.
unsigned MathLargestAxis(const Box3f& box);
// The axis of v's greatest magnitude, with the ties of MathLargestAxis.
unsigned MathDominantAxis(const Coord3f& v);

// ---- The cloud ---------------------------------------------------------------------------
class IPointCloud : public IRefCount {
public:
    // Appends one disk. The normal must pass MathIsUnitVector within
    // POINT_CLOUD_NORMAL_TOLERANCE (asserted); callers with outside data check first.
    virtual void AddPoint(const Coord3f& position, const Coord3f& normal, float radius, u32 color) = 0;
    // Appends every disk of other in its order, unchecked; other may be this cloud (it
    // then holds every disk twice).
    virtual void AddPoints(IPointCloud* other) = 0;
    // The box around every position; min +infinity and max -infinity when empty.
    virtual void GetBounds(Coord3f* min, Coord3f* max) const = 0;
    virtual u32 GetPointCount() const = 0;
    // Disk index (asserted below the count); any output may be null.
    virtual void GetPoint(u32 index, Coord3f* position, Coord3f* normal, float* radius, u32* color) const = 0;
    // The disk centres, GetPointCount of them; valid until points are added or loaded.
    virtual const Coord3f* GetPositions() const = 0;
    // True when more of six axis rays from point meet a disk from its back than from its
    // front (a tie is outside). Linear in the disks, six times over.
    virtual bool IsInside(const Coord3f& point) const = 0;
    // The nearest disk the ray meets within maxDistance: a ray within 0.01 of parallel to
    // a disk (|direction . n| < 0.01) misses it, a hit exactly on the rim counts, and of
    // two disks at the same distance the first wins. False, outputs untouched, on a
    // miss. Linear in the disks.
    virtual bool Intersect(const Coord3f& origin, const Coord3f& direction, float maxDistance, float* distance,
                           u32* hitIndex) const = 0;
    // Replaces the disks by those of a point-cloud file. False with one Error line, the
    // cloud unchanged, when the file cannot be read or is not a pack of root type "PTCD",
    // has no "PNTS" chunk of version 0, its four counts differ, or a position, normal or
    // radius is not finite. The file is read as other readers may read it too.
    virtual bool Load(const wchar* path) = 0;
    // Load from a file image in memory (the bytes are not kept).
    virtual bool LoadMemory(u32 bytes, const void* data) = 0;
    // Writes the disks as a point-cloud file beside path, then renames it over path: a
    // failed save leaves an older file whole. False with an Error line when it failed.
    virtual bool Save(const wchar* path) const = 0;
    // The file image Save writes.
    virtual void SaveMemory(TFArray<u8>* out) const = 0;
};

IPointCloud* PointCloudCreate();

// ---- The nearest-point tree ----------------------------------------------------------------
// Node axis of a node without a split.
constexpr u32 POINT_BSP_LEAF = 0x1337;

// A balanced tree built once over the cloud's disks at creation. It holds a reference to
// the cloud and a copy of the positions it was built over: disks added later are never
// found, and a cloud reloaded under it leaves its answers as they were.
class IPointBSP : public IRefCount {
public:
    // The index of the disk whose centre is nearest position (of equal ones, the first
    // examined); POINT_NONE for an empty cloud. Logarithmic on spread points; no
    // allocation.
    virtual u32 GetNearestPoint(const Coord3f& position) const = 0;
};

IPointBSP* PointBspCreate(IPointCloud* cloud);

// ---- The disk hierarchy --------------------------------------------------------------------
// Built once from a copy of the cloud's disks (no reference kept). A receiver is a
// position with a unit normal.
class IPointHierarchy : public IRefCount {
public:
    // How open the receiver is, in [0, 1] (1: nothing in front of it). Clusters whose
    // projected area a satisfies a * threshold^2 < distance^2 stand for their whole
    // subtree: a larger threshold descends deeper and is more exact.
    virtual float ComputeOcclusion(const Coord3f& position, const Coord3f& normal, float threshold) const = 0;
    // The average colour of every disk seen over the receiver's hemisphere, written to
    // *out and returned. The threshold is accepted and not used: every disk is splatted.
    virtual Coord3f* ComputeIrradiance(Coord3f* out, const Coord3f& position, const Coord3f& normal,
                                       float threshold) const = 0;
};

IPointHierarchy* PointHierarchyCreate(IPointCloud* cloud);

// ---- The occlusion tree --------------------------------------------------------------------
// Built once from a copy of the cloud's disks (no reference kept): the leaves are the
// disks, each internal node an area-weighted merge of its two children. Every node has
// an accessibility, 1.0 until Compute runs. A receiver is a position with a unit normal.
class IOcclusionTree : public IRefCount {
public:
    // Recomputes every node's accessibility in passes passes, each querying every node
    // on the thread pool (min(8, max(1, workers / 2)) packets) with the previous pass's
    // values; the last pass keeps 0.7 min + 0.3 max of its result and the value before.
    // Zero passes change nothing. The answers do not depend on the packet count. The
    // calling thread waits (it must be allowed to); one Compute at a time per tree.
    virtual void Compute(u32 passes, float threshold) = 0;
    // A new cloud (one reference, the caller's) with one white disk per node at depth
    // level (0: the root) or per leaf above it; of radius sqrt(area / pi). A node whose
    // merged normal vanished takes the normal of the first leaf below it.
    virtual IPointCloud* ExtractLevel(u32 level) const = 0;
    // The receiver's accessibility in [0, 1] (1: unshadowed): 1 minus the form factors of
    // the nodes in front of it, each weighted by its accessibility; a node stands for its
    // subtree when threshold * area < distance^2. A node within 1e-5 of the receiver (its
    // own disk) adds nothing; a NaN sum counts as 0.
    virtual float Query(const Coord3f& position, const Coord3f& normal, float threshold) const = 0;
};

IOcclusionTree* OcclusionTreeCreate(IPointCloud* cloud);

// ---- The irradiance cache ------------------------------------------------------------------
// Records (position, unit normal, RGB value) in an octree over a box, for one thread at a
// time. A record covers a receiver within spacing whose normal n gives
// 1 - n . record normal <= the normal threshold.
class IIrradianceCache : public IRefCount {
public:
    // A new cloud (one reference, the caller's) with one disk of radius 8 per record, its
    // colour the value clamped to [0, 1] per channel (floor of 255 times), alpha 255.
    virtual IPointCloud* CreatePointCloud() const = 0;
    // Adds the records within 4 spacings and the normal threshold into *value, weighted
    // 0.5 + 0.5 cos(pi d / (4 spacing)), and divides by the weight sum: true then. False,
    // *value untouched, when no record counts. Callers pass a zero value.
    virtual bool Interpolate(const Coord3f& position, const Coord3f& normal, Coord3f* value) = 0;
    // Stores a record; one with exactly this position and normal gets the new value. The
    // normal must be a unit vector within POINT_CLOUD_NORMAL_TOLERANCE (asserted).
    virtual void Insert(const Coord3f& position, const Coord3f& normal, const Coord3f& value) = 0;
    // True when some record covers the receiver.
    virtual bool IsCovered(const Coord3f& position, const Coord3f& normal) = 0;
};

// spacing > 0 (asserted); the octree's root cube is centred on the box, its edge the
// box's largest extent times 1.01. Points outside the cube are still stored and found.
IIrradianceCache* IrradianceCacheCreate(float spacing, float normalThreshold, const Coord3f& min,
                                        const Coord3f& max);
