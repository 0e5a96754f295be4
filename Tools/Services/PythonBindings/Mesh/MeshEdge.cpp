/*
 * Finds the edges of a triangle mesh and the triangles that meet at them. The table keeps heap
 * records linked into a hash, while the collecting function fills a flat list in order of first
 * appearance and gives each triangle side its edge number.
 */
#include "Tools/Services/PythonBindings/Mesh/MeshEdge.h"

#include <algorithm>
#include <new>

#include "Tools/Services/PythonBindings/Mesh/MeshData.h"

MeshEdgeTable::MeshEdgeTable() {
    m_hash.Initialize(HASH_LINK_OFFSET(MeshEdge, link), MESH_EDGE_TABLE_SLOTS);
    m_hash.SetMaxSlots(EdgeTableMaxSlots);
}

void MeshEdgeTable::DeleteAll() {
    TFArray<MeshEdge*> records;
    // Next needs a live record, so the pointers are gathered before any record is deleted.
    for (MeshEdge* edge = Head(); edge; edge = Next(edge))
        records.Add(edge);
    m_hash.Destroy();
    for (unsigned i = 0; i < records.Count(); ++i)
        delete records[i];
}

namespace {

// An edge in MeshEdgesCollect's lookup, filed under its smaller vertex.
struct EdgeSlot {
    u32 vertexHi;
    u32 edge;
};

}  // namespace

void MeshEdgesCollect(const MeshData& mesh, MeshEdgeList* list) {
    const unsigned triangles = mesh.index.Count() / 3;
    const u16* index = mesh.index.Ptr();
    // At worst no side is shared, which makes three edges per triangle.
    list->edges.Realloc(triangles * 3, 0);
    list->cornerEdge.SetCount(triangles * 3);
    // Each vertex gets room for the sides whose smaller vertex it is: a side's edge is
    // looked for among the few edges of its smaller vertex, in memory that follows the
    // mesh's own order.
    unsigned vertices = 0;
    for (unsigned i = 0; i < triangles * 3; ++i)
        vertices = std::max(vertices, unsigned(index[i]) + 1);
    TFArray<u32, CArrayGrowExact> first, end;
    first.GrowCount(vertices + 1, true);
    // Counts go one place up, so the running sum below turns them into start positions. Triangles
    // 0 1 2 and 2 1 3 give first = 0, 2, 5, 6, 6.
    for (unsigned t = 0; t < triangles; ++t)
        for (unsigned k = 0; k < 3; ++k)
            ++first[std::min(index[t * 3 + k], index[t * 3 + (k + 1) % 3]) + 1u];
    for (unsigned v = 0; v < vertices; ++v)
        first[v + 1] += first[v];
    // end[v] starts at first[v] and moves up as edges are filed; it cannot pass first[v + 1],
    // since every side was counted.
    end.Copy(first.Ptr(), vertices);
    TFArray<EdgeSlot, CArrayGrowExact> slots;
    slots.SetCount(triangles * 3);

    for (unsigned t = 0; t < triangles; ++t) {
        const u16* corner = &index[t * 3];
        for (unsigned k = 0; k < 3; ++k) {
            const u32 a = corner[k], b = corner[(k + 1) % 3], c = corner[(k + 2) % 3];
            const u32 lo = std::min(a, b), hi = std::max(a, b);
            u32 number = MESH_EDGE_NONE;
            for (unsigned s = first[lo]; s < end[lo]; ++s) {
                if (slots[s].vertexHi == hi) {
                    number = slots[s].edge;
                    break;
                }
            }
            if (number == MESH_EDGE_NONE) {
                number = list->edges.Count();
                slots[end[lo]++] = {hi, number};
                MeshEdge* edge = new (list->edges.Extend(1)) MeshEdge;
                edge->SetKey(a, b);
                edge->face0 = t;
                edge->face1 = MESH_EDGE_NONE;
                edge->newVertex = 0;
                edge->opposite0 = c;
                edge->opposite1 = MESH_EDGE_NONE;
            } else if (MeshEdge& edge = list->edges[number]; edge.opposite1 == MESH_EDGE_NONE) {
                // Only the second side to arrive is recorded here; a third or later one leaves the
                // edge unchanged but still gets its number in cornerEdge.
                edge.face1 = t;
                edge.opposite1 = c;
            }
            list->cornerEdge[t * 3 + k] = number;
        }
    }
}
