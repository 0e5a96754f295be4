#include "Tools/Services/PythonBindings/Mesh/MeshEdge.h"

#include <new>

#include "Tools/Services/PythonBindings/Mesh/MeshData.h"

MeshEdgeTable::MeshEdgeTable() {
    m_hash.Initialize(HASH_LINK_OFFSET(MeshEdge, link), MESH_EDGE_TABLE_SLOTS);
    m_hash.SetMaxSlots(EdgeTableMaxSlots);
}

void MeshEdgeTable::DeleteAll() {
    TFArray<MeshEdge*> records;
    for (MeshEdge* edge = Head(); edge; edge = Next(edge))
        records.Add(edge);
    m_hash.Destroy();
    for (unsigned i = 0; i < records.Count(); ++i)
        delete records[i];
}

void MeshEdgesCollect(const MeshData& mesh, MeshEdgeList* list) {
    const unsigned triangles = mesh.index.Count() / 3;
    list->edges.Realloc(triangles * 3, 0);
    list->cornerEdge.SetCount(triangles * 3);
    for (unsigned t = 0; t < triangles; ++t) {
        const u16* corner = &mesh.index[t * 3];
        for (unsigned k = 0; k < 3; ++k) {
            const u32 a = corner[k], b = corner[(k + 1) % 3], c = corner[(k + 2) % 3];
            // The next free record serves as the probe; it is kept only when the edge is new.
            MeshEdge* probe = new (list->edges.Ptr() + list->edges.Count()) MeshEdge;
            probe->SetKey(a, b);
            MeshEdge* edge = list->table.Find(*probe);
            if (!edge) {
                edge = probe;
                edge->face0 = t;
                edge->face1 = MESH_EDGE_NONE;
                edge->newVertex = 0;
                edge->opposite0 = c;
                edge->opposite1 = MESH_EDGE_NONE;
                list->table.Insert(edge);
                list->edges.SetCount(list->edges.Count() + 1);
            } else if (edge->opposite1 == MESH_EDGE_NONE) {
                edge->face1 = t;
                edge->opposite1 = c;
            }
            list->cornerEdge[t * 3 + k] = unsigned(edge - list->edges.Ptr());
        }
    }
}
