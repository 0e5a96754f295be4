// ILightScene: a small offline lighting engine for baking. It holds lights (point and
// hemisphere lights) and triangle meshes placed by rigid transforms, and answers per
// receiver (a surface position with a unit normal) the direct light through shadow rays,
// one-bounce irradiance by cosine-weighted ray sampling, the unoccluded fraction of the
// hemisphere and the nearest hit of a ray. Geometry queries go to one collision mesh
// (Gfx/Collision) per added mesh.
//
// Reference counted like the point-cloud objects; not locked. Queries only read the scene
// and name a collision query slot (0 ... COLLISION_SLOTS - 1; single-threaded callers pass
// 0). ComputeIrradiance runs its receivers on the thread pool in packets, packet j on slot
// j, while the calling thread waits; one ComputeIrradiance at a time per scene.
//
// Rays that start at a receiver (shadow, occlusion and bounce rays) skip their first
// LIGHT_SCENE_RAY_SKIP, so that a receiver lying on a triangle does not hit it.
//
// Random numbers: the single calls (GetIrradiance, GetOcclusion, AddPointLightIR) draw
// from the calling thread's RandomCrt sequence, which core.randSeed seeds. In
// ComputeIrradiance each receiver draws from a generator of its own, seeded from one
// value drawn from that sequence and the receiver's index: the results are the same for
// any number of packets.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Gfx/PointCloud/PointCloud.h"

constexpr float LIGHT_SCENE_RAY_SKIP = 1e-4f;

class ILightScene : public IRefCount {
public:
    // A light at position shining along direction: a receiver in direction l from it gets
    // color (n . l) (-e) where e = direction . l < 0, nothing where e >= 0; no falloff.
    virtual void AddHemiLight(const Coord3f& position, const Coord3f& direction, const Coord3f& color) = 0;
    // A light at position: a receiver at distance d in direction l gets color (n . l) / d
    // (falling off with the distance, not its square). Neither n . l is clamped: a light
    // behind a receiver subtracts unless a shadow ray blocks it.
    virtual void AddPointLight(const Coord3f& position, const Coord3f& color) = 0;
    // Casts count random rays from position; each that hits adds a hemisphere light of
    // color / count 0.01 off the surface, facing along its normal. Misses add nothing.
    virtual void AddPointLightIR(const Coord3f& position, const Coord3f& color, u32 count) = 0;
    // Builds a collision mesh of the triangles and appends it; its index is the mesh count
    // before the call. Every index must be below vertexCount (asserted).
    virtual void AddMeshData(u32 vertexCount, const Coord3f* positions, u32 indexCount, const u16* indices) = 0;
    // Places mesh meshIndex (below GetMeshCount, asserted) by transform (mesh to world,
    // rigid) and grows the bounds by its placed box.
    virtual void AddMeshInstance(u32 meshIndex, const Matrix4x3f& transform) = 0;
    // *results = GetIrradiance of every receiver with samples samples, on the thread pool.
    // spacing 0 computes every receiver; spacing > 0 only those not covered by an earlier
    // one within spacing (and 1 - cos of 0.1 between normals), interpolating the rest in
    // an irradiance cache over the bounds, and prints
    // "<computed> samples computed, <interpolated> samples interpolated" to stdout. Normals
    // must be unit vectors within 0.1 (spacing 0) or POINT_CLOUD_NORMAL_TOLERANCE.
    virtual void ComputeIrradiance(u32 count, const Coord3f* positions, const Coord3f* normals, u32 samples,
                                   float spacing, TFArray<Coord3f>* results) = 0;
    // *results = GetRadiance of every receiver, on the calling thread, slot 0.
    virtual void ComputeRadiance(u32 count, const Coord3f* positions, const Coord3f* normals,
                                 TFArray<Coord3f>* results) = 0;
    // No cache is kept: null.
    virtual IPointCloud* DebugGetCache() = 0;
    // The box around every placed instance; empty (min +infinity) before the first.
    virtual void GetBounds(Coord3f* min, Coord3f* max) const = 0;
    virtual u32 GetMeshCount() const = 0;
    // The direct light at the receiver: every light no instance blocks.
    virtual Coord3f* GetRadiance(Coord3f* out, const Coord3f& point, const Coord3f& normal, unsigned slot) const = 0;
    // The light arriving after one bounce: samples cosine-weighted rays, each adding the
    // direct light at what it hits, times pi / samples. Black for 0 samples. The normal
    // must be a unit vector within 0.1 (asserted).
    virtual Coord3f* GetIrradiance(Coord3f* out, const Coord3f& point, const Coord3f& normal, u32 samples,
                                   unsigned slot) const = 0;
    // The fraction of count uniform hemisphere rays that meet no triangle within
    // maxDistance; count must be at least 1.
    virtual float GetOcclusion(const Coord3f& point, const Coord3f& normal, u32 count, float maxDistance,
                               unsigned slot) const = 0;
    // The nearest hit of the ray (unit direction) on any instance: the point and the hit
    // face's normal turned by the instance's transform. False, outputs untouched, on a
    // miss.
    virtual bool Trace(const Coord3f& origin, const Coord3f& direction, Coord3f* hit, Coord3f* hitNormal,
                       unsigned slot) const = 0;
};

ILightScene* LightSceneCreate();
