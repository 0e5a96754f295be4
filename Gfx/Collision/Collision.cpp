/*
 * Answers ray and box queries against an indexed triangle mesh. Construction copies the indices
 * and vertices, takes their bounds, then builds a tree that fetches each triangle's corners
 * through a callback into those copies. Ray and box tests go to the tree, while bounds and face
 * normals come from the mesh's own data. The slot is only range-checked: the same tree answers for
 * every valid one.
 */
#include "Gfx/Collision/Collision.h"

#include "Core/Collections/Array.h"
#include "Services/AabbTree/AabbTree.h"
#include "Services/Math/Math.h"

namespace {

bool CollisionMeshGetTriangle(void* user, u32 triangle, Coord3f out[3]);

class CCollisionMesh final : public TRefCounted<ICollisionMesh> {
public:
    CCollisionMesh(u32 vertexCount, const Coord3f* vertices, u32 indexCount, const u16* indices);

    bool AabbTest(const Coord3f& min, const Coord3f& max, unsigned slot) const override;
    void GetBounds(Coord3f* min, Coord3f* max) const override;
    Coord3f* GetFaceNormal(Coord3f* normal, unsigned face) const override;
    // Leftover indices don't make a face: 7 indices give 2.
    unsigned GetFaceCount() const override { return m_ib.Count() / 3; }
    bool HitTest(const Coord3f& origin, const Coord3f& direction, float maxDistance, unsigned slot) const override;
    bool Intersect(const Coord3f& origin, const Coord3f& direction, float maxDistance, float* distance,
                   unsigned* face, Coord2f* uv, unsigned slot) const override;

private:
    // Private, so outside code can't delete a mesh directly or put one on the stack; its lifetime
    // goes through the reference count.
    ~CCollisionMesh() override = default;
    friend bool CollisionMeshGetTriangle(void* user, u32 triangle, Coord3f out[3]);

    // Three per face; being 16-bit, they can reach only vertices 0 to 65535.
    TFArray<u16> m_ib;
    TFArray<Coord3f> m_vb;
    Coord3f m_min, m_max;
    CAabbTree m_tree;
};

// The tree's triangle source: the corners of triangle t from the mesh's own copies.
bool CollisionMeshGetTriangle(void* user, u32 triangle, Coord3f out[3]) {
    const auto* mesh = static_cast<const CCollisionMesh*>(user);
    for (unsigned k = 0; k < 3; k++) {
        // Triangle 2 reads indices 6, 7 and 8. Each is checked before use, and so is the vertex it
        // names; on failure, out may already hold earlier corners.
        u32 index = 3 * triangle + k;
        if (!ASSERT(index < mesh->m_ib.Count()))
            return false;
        u32 vertex = mesh->m_ib[index];
        if (!ASSERT(vertex < mesh->m_vb.Count()))
            return false;
        out[k] = mesh->m_vb[vertex];
    }
    return true;
}

CCollisionMesh::CCollisionMesh(u32 vertexCount, const Coord3f* vertices, u32 indexCount, const u16* indices) {
    m_ib.Copy(indices, indexCount);
    m_vb.Copy(vertices, vertexCount);
    Box3f box;
    box.Clear();
    for (u32 i = 0; i < vertexCount; i++)
        box.Extend(vertices[i]);
    m_min = box.min;
    m_max = box.max;
    // Must come after both copies, since the callback reads m_ib and m_vb through this.
    bool result = m_tree.Build(indexCount / 3, CollisionMeshGetTriangle, this);
    ASSERT(result);
}

bool SlotValid(unsigned slot) { return ASSERT(slot < COLLISION_SLOTS); }

bool CCollisionMesh::AabbTest(const Coord3f& min, const Coord3f& max, unsigned slot) const {
    return SlotValid(slot) && m_tree.BoxAny(min, max);
}

void CCollisionMesh::GetBounds(Coord3f* min, Coord3f* max) const {
    *min = m_min;
    *max = m_max;
}

// A face out of range leaves *normal as it was. The wrap in numbers: face 0x55555555 would give 3
// * face + 2 = 1.
Coord3f* CCollisionMesh::GetFaceNormal(Coord3f* normal, unsigned face) const {
    // Not face * 3 + 2 < index count: that product wraps for a huge face and would pass.
    if (!ASSERT(face < GetFaceCount()))
        return normal;
    const u16* i = &m_ib[3 * face];
    *normal = MathTriangleNormal(m_vb[i[0]], m_vb[i[1]], m_vb[i[2]]);
    return normal;
}

bool CCollisionMesh::HitTest(const Coord3f& origin, const Coord3f& direction, float maxDistance,
                             unsigned slot) const {
    return SlotValid(slot) && m_tree.RayAny(origin, direction, maxDistance);
}

bool CCollisionMesh::Intersect(const Coord3f& origin, const Coord3f& direction, float maxDistance, float* distance,
                               unsigned* face, Coord2f* uv, unsigned slot) const {
    // A local hit, so that a miss or a bad slot leaves the caller's distance, face and uv
    // untouched.
    AabbTreeHit hit;
    if (!SlotValid(slot) || !m_tree.RayClosest(origin, direction, maxDistance, &hit))
        return false;
    *distance = hit.t;
    *face = hit.face;
    *uv = hit.uv;
    return true;
}

}  // namespace

ICollisionMesh* CollisionMeshCreate(u32 vertexCount, const Coord3f* vertices, u32 indexCount, const u16* indices) {
    auto* mesh = new CCollisionMesh(vertexCount, vertices, indexCount, indices);
    mesh->AddRef();
    return mesh;
}
