// Collision meshes: an immutable triangle mesh that answers ray and box queries through
// an AABB tree (Services/AabbTree). Built once from positions and 16-bit indices, which
// it copies; then shared by reference count (IRefCount: a plain integer, 0 after
// construction; CollisionMeshCreate returns the mesh with one reference, and references
// are taken and dropped on one thread at a time).
//
// Queries only read the mesh and keep their state in the call, allocating nothing:
// any number of threads may query one mesh at once. Each query still names a slot, 0 to
// COLLISION_SLOTS - 1 (a larger one is asserted and answers false), so callers that
// hand slots to their work packets keep doing so; the script module and single-threaded
// callers use slot 0.
//
// Rays: origin and direction, with distances measured in multiples of the direction
// (a unit direction gives world distances; a segment a..b is direction normalise(b - a)
// and maximum distance |b - a|). Both queries are two-sided (a triangle hit from behind
// counts) and a hit at distance 0 counts. The largest float, or +infinity, is an
// unbounded ray.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Services/Handle/RefObject.h"

constexpr unsigned COLLISION_SLOTS = 8;

class ICollisionMesh : public IRefCount {
public:
    // True when at least one triangle touches the box min..max (touching its surface
    // counts); stops at the first.
    virtual bool AabbTest(const Coord3f& min, const Coord3f& max, unsigned slot) const = 0;
    // The componentwise minimum and maximum of the vertices; +infinity and -infinity in
    // every component for a mesh without vertices.
    virtual void GetBounds(Coord3f* min, Coord3f* max) const = 0;
    // The unit normal of triangle face, MathTriangleNormal(p0, p1, p2) (counter-clockwise
    // seen from the side it points to); returns normal. The face must be below
    // GetFaceCount (asserted; normal untouched).
    virtual Coord3f* GetFaceNormal(Coord3f* normal, unsigned face) const = 0;
    // Index count / 3 (extra indices are ignored).
    virtual unsigned GetFaceCount() const = 0;
    // True when the ray meets a triangle within maxDistance.
    virtual bool HitTest(const Coord3f& origin, const Coord3f& direction, float maxDistance,
                         unsigned slot) const = 0;
    // The closest triangle within maxDistance: its distance, face index and the weights
    // (u, v) of its second and third vertices (hit = (1 - u - v) p0 + u p1 + v p2). Of
    // equal distances the lower face wins. False, outputs untouched, on a miss.
    virtual bool Intersect(const Coord3f& origin, const Coord3f& direction, float maxDistance, float* distance,
                           unsigned* face, Coord2f* uv, unsigned slot) const = 0;
};

// Copies vertexCount positions and indexCount indices. Every index must be below
// vertexCount (asserted: the mesh then has no triangles); callers with outside data
// check first.
ICollisionMesh* CollisionMeshCreate(u32 vertexCount, const Coord3f* vertices, u32 indexCount, const u16* indices);
