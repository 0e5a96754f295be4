// MeshEdge and MeshEdgeTable: the edges of a triangle mesh, found by their sorted vertex
// pair. The three subdivisions (MeshSubdivide.h) number a mesh's edges, the adaptive one
// through the table and the others through MeshEdgesCollect, so that a vertex made on an
// edge is shared by the triangles on both sides.
//
// The table links records it does not own: the caller keeps them where they do not move
// while linked (one array reserved up front, or one block per record) and frees them
// after the table. Lookups and inserts are constant time on average; no lock.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/Hash.h"

struct MeshData;

constexpr u32 MESH_EDGE_NONE = 0xFFFFFFFF;    // no second triangle, no opposite vertex
constexpr unsigned MESH_EDGE_TABLE_SLOTS = 8;  // slots to begin with
constexpr unsigned EdgeTableMaxSlots = 1024;  // slots stop doubling here; chains then grow

struct MeshEdge {
    u32 vertexLo;   // the smaller vertex index
    u32 vertexHi;   // the larger (equal to vertexLo for a degenerate edge)
    u32 face0;      // first triangle that used the edge
    u32 face1;      // second triangle, MESH_EDGE_NONE while there is none
    u32 newVertex;  // the vertex made on the edge
    THashLink<MeshEdge> link;  // hash value, list of all records, slot list
    u32 opposite0;  // vertex of face0 off the edge
    u32 opposite1;  // vertex of face1 off the edge, MESH_EDGE_NONE while there is none

    // The table's hash of the key.
    u32 GetHash() const { return (vertexHi >> 3) ^ vertexLo; }
    bool operator==(const MeshEdge& other) const {
        return vertexLo == other.vertexLo && vertexHi == other.vertexHi;
    }
    // Sets the sorted key of the edge (a, b).
    void SetKey(u32 a, u32 b) {
        vertexLo = a < b ? a : b;
        vertexHi = a < b ? b : a;
    }
};

class MeshEdgeTable {
public:
    MeshEdgeTable();
    MeshEdgeTable(const MeshEdgeTable&) = delete;
    MeshEdgeTable& operator=(const MeshEdgeTable&) = delete;

    // The record whose key equals probe's (only the key of probe is read), or null.
    MeshEdge* Find(const MeshEdge& probe) const { return m_hash.Find(probe); }
    // Links a record whose key is set and that no linked record shares; at the tail.
    void Insert(MeshEdge* edge) { m_hash.Insert(edge, edge->GetHash()); }
    // Every record in insertion order.
    MeshEdge* Head() const { return m_hash.Head(); }
    MeshEdge* Next(const MeshEdge* edge) const { return m_hash.Next(edge); }
    unsigned SlotCount() const { return m_hash.SlotCount(); }
    // Unlinks and deletes every record, for tables whose records were made with new;
    // the table takes no record afterwards.
    void DeleteAll();

private:
    THash<MeshEdge, MeshEdge> m_hash;
};

// The edges of a mesh's triangles in one array, numbered in the order they were made,
// with the record of every corner's edge. Records never move once made.
struct MeshEdgeList {
    TFArray<MeshEdge> edges;      // allocation fixed at 3 per triangle
    TFArray<u32> cornerEdge;      // per index: number of the edge from that corner to the next

    MeshEdgeList() = default;
    MeshEdgeList(const MeshEdgeList&) = delete;
    MeshEdgeList& operator=(const MeshEdgeList&) = delete;
};

// Finds or makes the edge of every triangle side of mesh through a lookup of its own,
// sized once to the mesh: each vertex holds the edges whose smaller vertex it is, so the
// lookup never grows and a probe never reads a record. Not MeshEdgeTable, for speed
// (the goal in bench/MeshSubdivideBench.cpp): a probe scans a vertex's few edges in one
// block instead of hashing; the edges, their numbers and their fields come out as the
// table gives them (sides (i0, i1) opposite i2, (i1, i2) opposite i0, (i2, i0)
// opposite i1, triangles in index order). A new record gets face0 and opposite0 from
// the triangle; a record met again gets face1 and opposite1 once, so a third triangle
// on an edge changes nothing. newVertex is left 0.
void MeshEdgesCollect(const MeshData& mesh, MeshEdgeList* list);
