#include "Tools/Services/PythonBindings/Mesh/MeshSubdivide.h"

#include <cmath>
#include <initializer_list>

#include "Services/Math/Math.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/Mesh/MeshEdge.h"
#include "Tools/Services/PythonBindings/Mesh/MeshGeometry.h"

namespace {

constexpr float TWO_PI = 6.2831855f;
constexpr u32 MESH_EXTRA_BITS = GR_FVF_DIFFUSE | GR_FVF_TANGENT | GR_FVF_BITANGENT | GR_FVF_TEXCOORD_MASK;

// What every subdivision needs before it reads a vertex: each listed array covers the
// vertices and each index of a whole triangle names one.
MeshSubdivideResult CheckMesh(const MeshData& mesh) {
    const unsigned vertices = mesh.VertexCount();
    if (MeshShortArray(mesh, mesh.fvf, vertices))
        return MESH_SUBDIVIDE_SHORT_ARRAY;
    for (unsigned i = 0; i < mesh.index.Count() / 3 * 3; ++i)
        if (mesh.index[i] >= vertices)
            return MESH_SUBDIVIDE_BAD_INDEX;
    return MESH_SUBDIVIDE_DONE;
}

template <class T>
void TakeArray(TFArray<T>& dest, TFArray<T>& source) {
    const unsigned count = source.Count();
    dest.Attach(source.Detach(), count);
}

Coord3f Normalized(const Coord3f& v) {
    Coord3f n;
    MathNormalize(&n, v);
    return n;
}

float Dot(const Coord3f& a, const Coord3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The checks and the edges of the one-level splits: the edge list, or the refusal.
MeshSubdivideResult CollectEdges(const MeshData& mesh, MeshEdgeList* list) {
    if (MeshSubdivideResult check = CheckMesh(mesh))
        return check;
    MeshEdgesCollect(mesh, list);
    if (mesh.VertexCount() + list->edges.Count() > MESH_MAX_VERTICES)
        return MESH_SUBDIVIDE_TOO_MANY;
    return MESH_SUBDIVIDE_DONE;
}

// Replaces every triangle by four. pieces: twelve corners, each 0-2 for the triangle's
// own corners or 3-5 for the vertices of its edges (corner 0 to 1, 1 to 2, 2 to 0),
// whose vertex numbers are v (the old vertex count) plus the edge numbers.
void SplitFour(MeshData* mesh, const MeshEdgeList& list, unsigned v, const u8 (&pieces)[12]) {
    const unsigned triangles = mesh->index.Count() / 3;
    TFArray<u16> index;
    index.Realloc(triangles * 12, 0);
    for (unsigned t = 0; t < triangles; ++t) {
        u16 corner[6];
        for (unsigned k = 0; k < 3; ++k) {
            corner[k] = mesh->index[t * 3 + k];
            corner[3 + k] = u16(v + list.cornerEdge[t * 3 + k]);
        }
        u16* out = index.Extend(12);
        for (unsigned i = 0; i < 12; ++i)
            out[i] = corner[pieces[i]];
    }
    TakeArray(mesh->index, index);
}

// ---- Loop ---------------------------------------------------------------------------

// Loop's weight of an old vertex from its reciprocal valence, in single precision.
float LoopAlpha(float reciprocal) {
    const float c = 0.375f + 0.25f * cosf(TWO_PI * reciprocal);
    return 0.625f - c * c;
}

// The vertex made on an edge: the midpoint, moved towards the midpoint of the two
// opposite vertices by weight on an interior edge.
Coord3f EdgePoint(const TFArray<Coord3f>& v, const MeshEdge& edge, float weight) {
    Coord3f mid = (v[edge.vertexLo] + v[edge.vertexHi]) * 0.5f;
    if (edge.opposite1 == MESH_EDGE_NONE)
        return mid;
    Coord3f opposite = (v[edge.opposite0] + v[edge.opposite1]) * 0.5f;
    return mid + (opposite - mid) * weight;
}

// ---- Phong --------------------------------------------------------------------------

// m projected onto the tangent plane through p with normal n.
Coord3f OntoPlane(const Coord3f& m, const Coord3f& p, const Coord3f& n) {
    const float pn = Dot(p, n), mn = Dot(m, n);
    return m + n * (pn - mn);
}

void AppendPhongVertex(MeshData* mesh, u32 a, u32 b) {
    const Coord3f pa = mesh->position[a], pb = mesh->position[b];
    const Coord3f na = mesh->normal[a], nb = mesh->normal[b];
    const Coord3f m = (pa + pb) * 0.5f;
    const Coord3f h = (OntoPlane(m, pb, nb) + OntoPlane(m, pa, na)) * 0.5f;
    mesh->position.Add(Coord3fLerp(m, h, 0.75f));
    mesh->normal.Add(Normalized(na + nb));
    if (mesh->fvf & GR_FVF_DIFFUSE)
        mesh->color.Add(MeshColorAverage(mesh->color[a], mesh->color[b]));
    if (mesh->fvf & GR_FVF_TANGENT)
        mesh->tangent.Add(Normalized(mesh->tangent[a] + mesh->tangent[b]));
    if (mesh->fvf & GR_FVF_BITANGENT)
        mesh->bitangent.Add(Normalized(mesh->bitangent[a] + mesh->bitangent[b]));
    for (unsigned k = 0; k < MeshTexCoordRun(mesh->fvf); ++k) {
        const Coord2f& ua = mesh->texCoord[k][a];
        const Coord2f& ub = mesh->texCoord[k][b];
        mesh->texCoord[k].Add({(ua.x + ub.x) * 0.5f, (ua.y + ub.y) * 0.5f});
    }
}

// ---- Adaptive -----------------------------------------------------------------------

struct Triangle {
    u32 corner[3];
};

// Corner order of the three edges, longest first (edge k runs from corner k to corner
// k + 1), with the ties broken as the patterns expect.
void OrderEdges(const float l[3], unsigned order[3]) {
    auto set = [order](unsigned o0, unsigned o1, unsigned o2) {
        order[0] = o0;
        order[1] = o1;
        order[2] = o2;
    };
    if (l[1] >= l[0]) {
        if (l[2] >= l[1])
            set(2, 1, 0);
        else if (l[2] >= l[0])
            set(1, 2, 0);
        else
            set(1, 0, 2);
    } else {
        if (l[2] >= l[0])
            set(2, 0, 1);
        else if (l[1] <= l[2])
            set(0, 2, 1);
        else
            set(0, 1, 2);
    }
}

// Copies the arrays that fvf lists (the colours too) into the output record.
void StartOutput(const MeshData& mesh, MeshData* output) {
    output->fvf = mesh.fvf;
    output->position = mesh.position;
    if (mesh.fvf & GR_FVF_NORMAL)
        output->normal = mesh.normal;
    if (mesh.fvf & GR_FVF_DIFFUSE)
        output->color = mesh.color;
    if (mesh.fvf & GR_FVF_TANGENT)
        output->tangent = mesh.tangent;
    if (mesh.fvf & GR_FVF_BITANGENT)
        output->bitangent = mesh.bitangent;
    for (unsigned k = 0; k < MeshTexCoordRun(mesh.fvf); ++k)
        output->texCoord[k] = mesh.texCoord[k];
    // Arrays copied from a longer list than the vertices keep only one per vertex.
    const unsigned vertices = mesh.VertexCount();
    for (TFArray<Coord3f>* array : {&output->normal, &output->tangent, &output->bitangent})
        if (array->Count() > vertices)
            array->SetCount(vertices);
    if (output->color.Count() > vertices)
        output->color.SetCount(vertices);
    for (TFArray<Coord2f>& set : output->texCoord)
        if (set.Count() > vertices)
            set.SetCount(vertices);
}

}  // namespace

MeshSubdivideResult MeshSubdivideLoop(MeshData* mesh, float factor) {
    // NaN or an infinity would move every vertex to NaN; the mesh is left as it is.
    if (!std::isfinite(factor))
        return MESH_SUBDIVIDE_BAD_FACTOR;
    MeshEdgeList list;
    if (MeshSubdivideResult refused = CollectEdges(*mesh, &list))
        return refused;
    const unsigned v = mesh->VertexCount(), e = list.edges.Count();
    const bool normals = mesh->fvf & GR_FVF_NORMAL;

    TFArray<Coord3f> position, normal;
    position.GrowCount(v + e, true);
    if (normals)
        normal.GrowCount(v + e, true);
    TFArray<float> reciprocal;
    reciprocal.GrowCount(v, true);
    for (unsigned i = 0; i < e; ++i) {
        reciprocal[list.edges[i].vertexLo] += 1.0f;
        reciprocal[list.edges[i].vertexHi] += 1.0f;
    }
    for (unsigned i = 0; i < v; ++i)
        reciprocal[i] = 1.0f / reciprocal[i];  // +inf for a vertex on no edge

    // Unit normals; a zero normal stays zero.
    TFArray<Coord3f> unit;
    if (normals) {
        unit.Copy(mesh->normal.Ptr(), v);
        for (unsigned i = 0; i < v; ++i) {
            const float lengthSq = MathMagnitudeSq(unit[i]);
            if (lengthSq < 0.99f || lengthSq > 1.01f)
                MathNormalize(&unit[i], unit[i]);
        }
    }

    // Neighbour averages over the distinct edges.
    for (unsigned i = 0; i < e; ++i) {
        const u32 a = list.edges[i].vertexLo, b = list.edges[i].vertexHi;
        position[a] = position[a] + mesh->position[b] * reciprocal[a];
        position[b] = position[b] + mesh->position[a] * reciprocal[b];
        if (normals) {
            normal[a] = normal[a] + unit[b] * reciprocal[a];
            normal[b] = normal[b] + unit[a] * reciprocal[b];
        }
    }

    // Old vertices; one on no edge stays where it is.
    for (unsigned i = 0; i < v; ++i) {
        const Coord3f& p = mesh->position[i];
        if (std::isinf(reciprocal[i])) {
            position[i] = p;
            if (normals)
                normal[i] = unit[i];
            continue;
        }
        const float weight = LoopAlpha(reciprocal[i]) * factor;
        position[i] = p + (position[i] - p) * weight;
        if (normals)
            normal[i] = Normalized(unit[i] + (normal[i] - unit[i]) * weight);
    }

    // Edge vertices.
    const float edgeWeight = 0.25f * factor;
    for (unsigned i = 0; i < e; ++i) {
        MeshEdge& edge = list.edges[i];
        edge.newVertex = v + i;
        position[v + i] = EdgePoint(mesh->position, edge, edgeWeight);
        if (normals)
            normal[v + i] = Normalized(EdgePoint(unit, edge, edgeWeight));
    }

    // (i0, m0, m2), (m0, m1, m2), (m0, i1, m1), (m2, m1, i2).
    static constexpr u8 PIECES[12] = {0, 3, 5, 3, 4, 5, 3, 1, 4, 5, 4, 2};
    SplitFour(mesh, list, v, PIECES);
    TakeArray(mesh->position, position);
    TakeArray(mesh->normal, normal);
    // The attributes Loop does not carry go with their bits.
    mesh->color.Free();
    mesh->tangent.Free();
    mesh->bitangent.Free();
    for (TFArray<Coord2f>& set : mesh->texCoord)
        set.Free();
    mesh->pcaBasis.Free();
    mesh->fvf &= GR_FVF_POSITION | GR_FVF_NORMAL;
    return MESH_SUBDIVIDE_DONE;
}

MeshSubdivideResult MeshSubdividePhong(MeshData* mesh) {
    if (!(mesh->fvf & GR_FVF_NORMAL))
        return MESH_SUBDIVIDE_NO_NORMALS;
    MeshEdgeList list;
    if (MeshSubdivideResult refused = CollectEdges(*mesh, &list))
        return refused;
    const unsigned v = mesh->VertexCount(), e = list.edges.Count();

    // Edges are numbered in the order the triangles first meet them, so vertex v + i
    // is the one made on edge i.
    for (unsigned i = 0; i < e; ++i) {
        list.edges[i].newVertex = v + i;
        AppendPhongVertex(mesh, list.edges[i].vertexLo, list.edges[i].vertexHi);
    }
    // (c0, m0, m2), (m2, m0, m1), (m2, m1, c2), (m0, c1, m1).
    static constexpr u8 PIECES[12] = {0, 3, 5, 5, 3, 4, 5, 4, 2, 3, 1, 4};
    SplitFour(mesh, list, v, PIECES);
    return MESH_SUBDIVIDE_DONE;
}

u16 MeshEdgeMidpoint(MeshData* output, MeshEdgeTable* table, u32 a, u32 b) {
    MeshEdge probe{};
    probe.SetKey(a, b);
    if (const MeshEdge* found = table->Find(probe))
        return u16(found->newVertex);
    MeshEdge* edge = new MeshEdge{};
    edge->SetKey(a, b);
    edge->newVertex = output->VertexCount();
    table->Insert(edge);

    const Coord3f p = (output->position[b] + output->position[a]) * 0.5f;
    output->position.Add(p);
    for (TFArray<Coord3f>* array : {&output->normal, &output->tangent, &output->bitangent}) {
        if (array->Count()) {
            const Coord3f n = MeshNormalizeFast((*array)[a] + (*array)[b]);
            array->Add(n);
        }
    }
    if (output->color.Count()) {
        const u32 c = MeshColorAverage(output->color[a], output->color[b]);
        output->color.Add(c);
    }
    for (TFArray<Coord2f>& set : output->texCoord) {
        if (!set.Count())
            break;
        const Coord2f uv = {(set[a].x + set[b].x) * 0.5f, (set[a].y + set[b].y) * 0.5f};
        set.Add(uv);
    }
    return u16(edge->newVertex);
}

void MeshSubdivideTriangle(MeshData* output, MeshEdgeTable* table, u32 a, u32 b, u32 c, float threshold) {
    // Pieces still to emit, the next on top: depth-first as nested calls would go, with
    // no nesting however deep the splitting runs.
    TFArray<Triangle> pending;
    pending.Add({{a, b, c}});
    while (pending.Count()) {
        const Triangle t = pending.Pop();
        const Coord3f p[3] = {output->position[t.corner[0]], output->position[t.corner[1]],
                              output->position[t.corner[2]]};
        const Coord3f g = (p[0] + p[1] + p[2]) * 0.33333334f;
        if ((MathMagnitudeSq(p[0] - g) <= threshold && MathMagnitudeSq(p[1] - g) <= threshold &&
             MathMagnitudeSq(p[2] - g) <= threshold) ||
            output->VertexCount() >= MESH_ADAPTIVE_VERTEX_CAP) {
            const u16 corners[3] = {u16(t.corner[0]), u16(t.corner[1]), u16(t.corner[2])};
            output->index.Append(corners, 3);
            continue;
        }
        const float l[3] = {MathMagnitudeSq(p[1] - p[0]), MathMagnitudeSq(p[2] - p[1]), MathMagnitudeSq(p[0] - p[2])};
        unsigned o[3];
        OrderEdges(l, o);
        // Pieces are pushed last first.
        if (l[o[0]] > l[o[1]] * 1.5f * 1.5f) {  // long: split the longest edge
            const u32 x = t.corner[o[0]], y = t.corner[(o[0] + 1) % 3], z = t.corner[(o[0] + 2) % 3];
            const u32 m = MeshEdgeMidpoint(output, table, x, y);
            pending.Add({{m, z, x}});
            pending.Add({{m, y, z}});
        } else if (l[o[2]] >= l[o[1]] * 0.25f) {  // well shaped: four ways
            const u32 m01 = MeshEdgeMidpoint(output, table, t.corner[0], t.corner[1]);
            const u32 m12 = MeshEdgeMidpoint(output, table, t.corner[1], t.corner[2]);
            const u32 m20 = MeshEdgeMidpoint(output, table, t.corner[2], t.corner[0]);
            pending.Add({{m01, t.corner[1], m12}});
            pending.Add({{m20, m12, t.corner[2]}});
            pending.Add({{m20, m01, m12}});
            pending.Add({{t.corner[0], m01, m20}});
        } else {  // one short edge: split the two long ones
            const unsigned s = o[2];
            const u32 x = t.corner[s], y = t.corner[(s + 1) % 3], z = t.corner[(s + 2) % 3];
            const u32 mxz = MeshEdgeMidpoint(output, table, x, z);
            const u32 myz = MeshEdgeMidpoint(output, table, y, z);
            pending.Add({{myz, x, y}});
            pending.Add({{myz, mxz, x}});
            pending.Add({{z, mxz, myz}});
        }
    }
}

MeshSubdivideResult MeshSubdivideAdaptive(MeshData* mesh, float threshold) {
    if (std::isnan(threshold))
        return MESH_SUBDIVIDE_NAN_THRESHOLD;
    if (MeshSubdivideResult check = CheckMesh(*mesh))
        return check;
    MeshData output;
    StartOutput(*mesh, &output);
    MeshEdgeTable table;
    for (unsigned t = 0; t + 2 < mesh->index.Count(); t += 3)
        MeshSubdivideTriangle(&output, &table, mesh->index[t], mesh->index[t + 1], mesh->index[t + 2], threshold);
    table.DeleteAll();

    TakeArray(mesh->position, output.position);
    TakeArray(mesh->normal, output.normal);
    TakeArray(mesh->color, output.color);
    TakeArray(mesh->tangent, output.tangent);
    TakeArray(mesh->bitangent, output.bitangent);
    for (unsigned k = 0; k < MESH_TEXCOORD_SETS; ++k)
        TakeArray(mesh->texCoord[k], output.texCoord[k]);
    TakeArray(mesh->index, output.index);
    return MESH_SUBDIVIDE_DONE;
}
