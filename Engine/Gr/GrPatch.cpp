/*
 * Splits each triangle of an indexed list into four and bends the new vertices along the normals.
 * The counting pass fills two static tables, one record per unique edge and one edge pointer per
 * triangle corner. The filling pass gives each edge a group and an index, copies the source
 * vertices to their shifted places, builds the edge vertices from those copies and writes the
 * triangles last. The tables and the remembered source counts carry state from one pass to the
 * other, so each fill needs its own count just before it. A separate helper encodes numeric file
 * ids as names.
 */
#include "Engine/Gr/GrPatch.h"

#include <cstring>

#include "Core/Collections/Array.h"
#include "Core/Collections/Hash.h"
#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/Startup.h"
#include "Engine/Gr/GrFvf.h"
#include "Services/Math/Math.h"

namespace {

// Field offsets of the two supported layouts: position, [group,] normal, texture sets.
constexpr u32 GR_PATCH_GROUP_OFFSET = 12;
constexpr u32 GR_PATCH_PN_NORMAL_OFFSET = 12;
constexpr u32 GR_PATCH_PIN_NORMAL_OFFSET = 16;
constexpr u32 GR_PATCH_TEXCOORD_BYTES = 8;

// Edge lookup key: v0 | v1 << 16.
class GrPatchEdgeKey {
public:
    // The shift brings bits of v1 down into the low bits, which would otherwise hold v0 alone: v0
    // = 1, v1 = 2 gives key 0x20001 and hash 0x20011.
    u32 GetHash() const { return m_key ^ (m_key >> 13); }
    bool operator==(const GrPatchEdgeKey& other) const { return m_key == other.m_key; }
    u32 m_key = 0;
};

// One edge of the counted list. Records never move while the hash links them: the
// table is reserved for every corner before the pass.
struct GrPatchEdge : GrPatchEdgeKey {
    // Both ends are source indices until GrPatchTessellate rewrites them as destination indices.
    u16 v0;          // v0 <= v1
    u16 v1;
    u16 newIndex;    // provisional (within its group), then final
    u32 group;
    THashLink<GrPatchEdge> link;
};

// The tables one level's two passes share; they only grow, and an exit action frees them.
TFArray<GrPatchEdge> s_patchEdges;
// Entry 3 x tri + k is the edge from corner k to the next corner, so the filling pass needs no
// hash lookups.
TFArray<GrPatchEdge*> s_patchCornerEdges;
// Kept from the counting pass because GrPatchFill carries neither of these two counts.
u32 s_patchSourceVertexCount;
u32 s_patchSourceTriIndexCount;  // 3 x complete triangles
bool s_patchExitPushed;

void FreeTables() {
    s_patchEdges.Free();
    s_patchCornerEdges.Free();
}

// Vertices are raw bytes at a run-time stride, so fields are copied with memcpy instead of being
// read through a Coord3f pointer, which would assume alignment and type.
Coord3f ReadCoord(const u8* at) {
    Coord3f c;
    memcpy(&c, at, sizeof(c));
    return c;
}

void WriteCoord(u8* at, const Coord3f& c) { memcpy(at, &c, sizeof(c)); }

// The new vertex of every edge for one layout. SETS is the fixed number of texture sets
// (0: the count is read from the format). Hot: one pass over the edge table.
template <u32 NORMAL_OFFSET, u32 SETS>
void FillEdges(const GrPatchFill& fill, float t) {
    // With SETS fixed, the set count is a compile-time constant; otherwise each texture set is one
    // bit of the mask.
    const u32 sets = SETS ? SETS : u32(__builtin_popcount(fill.fvf & GR_FVF_TEXCOORD_MASK));
    const u32 texOffset = NORMAL_OFFSET + 12;
    u8* dest = static_cast<u8*>(fill.destVertices);
    const size_t stride = fill.stride;
    for (u32 e = 0; e < s_patchEdges.Count(); ++e) {
        const GrPatchEdge& edge = s_patchEdges.Ptr()[e];
        // Both ends are read from the destination, so the source vertices must already be copied
        // there and v0 and v1 must already be final.
        const u8* a = dest + edge.v0 * stride;
        const u8* b = dest + edge.v1 * stride;
        u8* out = dest + edge.newIndex * stride;
        const Coord3f na = ReadCoord(a + NORMAL_OFFSET);
        const Coord3f nb = ReadCoord(b + NORMAL_OFFSET);
        WriteCoord(out, GrPatchEdgeMidpoint(nb, na, ReadCoord(b), ReadCoord(a), t));
        if (NORMAL_OFFSET == GR_PATCH_PIN_NORMAL_OFFSET)
            memcpy(out + GR_PATCH_GROUP_OFFSET, &edge.group, sizeof(u32));
        WriteCoord(out + NORMAL_OFFSET, MathNormalizeFast(na + nb));
        for (u32 s = 0; s < sets; ++s) {
            const u32 at = texOffset + s * GR_PATCH_TEXCOORD_BYTES;
            Coord2f ua, ub;
            memcpy(&ua, a + at, sizeof(ua));
            memcpy(&ub, b + at, sizeof(ub));
            const Coord2f uv{(ua.x + ub.x) * 0.5f, (ua.y + ub.y) * 0.5f};
            memcpy(out + at, &uv, sizeof(uv));
        }
    }
}

void GrPatchFillPnTex1(const GrPatchFill& fill, float t) { FillEdges<GR_PATCH_PN_NORMAL_OFFSET, 1>(fill, t); }
void GrPatchFillPinTex1(const GrPatchFill& fill, float t) { FillEdges<GR_PATCH_PIN_NORMAL_OFFSET, 1>(fill, t); }
void GrPatchFillPnTex(const GrPatchFill& fill, float t) { FillEdges<GR_PATCH_PN_NORMAL_OFFSET, 0>(fill, t); }
void GrPatchFillPinTex(const GrPatchFill& fill, float t) { FillEdges<GR_PATCH_PIN_NORMAL_OFFSET, 0>(fill, t); }

}  // namespace

bool GrPatchIsSupportedFvf(u32 fvf) {
    const u32 base = fvf & ~GR_FVF_TEXCOORD_MASK;
    return base == GR_PATCH_FVF_PN || base == GR_PATCH_FVF_PIN;
}

// Looks up each triangle side by its sorted ends and adds a record only for a new pair. Two
// triangles sharing a side (4 vertices, 6 indices) have 5 edges, giving 9 vertices and 24 indices.
void GrPatchCountEdges(u32 vertexCount, u32 indexCount, const u16* indices, u32* newVertexCount,
                       u32* newIndexCount) {
    if (!s_patchExitPushed) {
        s_patchExitPushed = true;
        ProcessExitPush(FreeTables);
    }
    const u32 corners = (indexCount / 3) * 3;
    s_patchEdges.SetCount(0);
    // There is at most one new edge per corner, so Extend cannot move records that the hash and
    // the corner table point to.
    s_patchEdges.Reserve(corners + 1);
    s_patchCornerEdges.SetCount(corners);

    THash<GrPatchEdge, GrPatchEdgeKey> hash;
    // Half the corners is the edge count of a closed mesh, where two triangles share each edge: a
    // cube's 12 triangles have 36 corners and 18 edges.
    hash.Initialize(HASH_LINK_OFFSET(GrPatchEdge, link), corners / 2);
    GrPatchEdgeKey key;
    for (u32 t = 0; t < corners; t += 3) {
        for (u32 k = 0; k < 3; ++k) {
            u16 v0 = indices[t + k];
            u16 v1 = indices[t + (k == 2 ? 0 : k + 1)];
            // Neighbouring triangles usually run a shared edge in opposite directions; sorting
            // gives 7-3 and 3-7 the same key, 0x70003, and so one new vertex without a crack.
            if (v1 < v0) {
                const u16 swap = v0;
                v0 = v1;
                v1 = swap;
            }
            key.m_key = u32(v0) | u32(v1) << 16;
            GrPatchEdge* edge = hash.Find(key);
            if (!edge) {
                edge = new (s_patchEdges.Extend(1)) GrPatchEdge;
                edge->m_key = key.m_key;
                edge->v0 = v0;
                edge->v1 = v1;
                edge->newIndex = 0;
                edge->group = 0;
                hash.Insert(edge, key.GetHash());
            }
            s_patchCornerEdges[t + k] = edge;
        }
    }
    s_patchSourceVertexCount = vertexCount;
    s_patchSourceTriIndexCount = corners;
    *newVertexCount = vertexCount + s_patchEdges.Count();
    *newIndexCount = (indexCount / 3) * 12;
}

void GrPatchTessellate(const GrPatchFill& fill) {
    // Zero selects the default weight, not a flat result; a curvature of 1/3 gives the same 0.125,
    // and 1 gives 0.375.
    const float t = fill.curvature == 0.0f ? 0.125f : 0.375f * fill.curvature;
    const u32 sourceGroupCount = fill.groupCount;
    if (!ASSERT(sourceGroupCount))
        return;
    const u32 vertexCount = s_patchSourceVertexCount;
    const u32 groupCount = fill.groupCount;
    // At exactly 65536 vertices the last index is 65535, which still fits u16. Beyond that nothing
    // is written to the destination.
    if (vertexCount + s_patchEdges.Count() > GR_PATCH_MAX_VERTICES) {
        LogWrite(LOG_TYPE_ERROR, "Patch tessellation of %u vertices and %u edges exceeds %u vertices",
                 vertexCount, s_patchEdges.Count(), GR_PATCH_MAX_VERTICES);
        return;
    }

    // Per group: source vertices (cut to the vertices there are), new vertices, and the
    // shift of its source vertices. Read before destGroupVertexCounts (which may be the
    // source counts) is written.
    TFArray<u32> counts(groupCount * 3);
    u32* sourceCount = counts.Ptr();
    u32* newCount = sourceCount + groupCount;
    u32* shift = newCount + groupCount;
    TFArray<u32> vertexGroup(vertexCount);
    u32 left = vertexCount;
    for (u32 g = 0, v = 0; g < groupCount; ++g) {
        u32 count = fill.sourceGroupVertexCounts[g] < left ? fill.sourceGroupVertexCounts[g] : left;
        // The last group takes whatever remains, so every vertex has a group: 10 vertices with
        // counts 4, 3, 2 are split 4, 3, 3.
        if (g == groupCount - 1)
            count = left;
        left -= count;
        sourceCount[g] = count;
        newCount[g] = 0;
        for (u32 i = 0; i < count; ++i)
            vertexGroup[v++] = g;
    }

    for (u32 e = 0; e < s_patchEdges.Count(); ++e) {
        GrPatchEdge& edge = s_patchEdges[e];
        const u32 g0 = vertexGroup[edge.v0];
        const u32 g1 = vertexGroup[edge.v1];
        // On equal transform counts g1 wins, the group of the higher source index.
        const u32 g = fill.groupTransformCounts[g0] < fill.groupTransformCounts[g1] ? g0 : g1;
        edge.group = g;
        // Only an offset within the group for now, since the group's start depends on how many new
        // vertices all earlier groups receive.
        edge.newIndex = u16(sourceCount[g] + newCount[g]++);
    }

    u32 start = 0, sourceStart = 0;
    TFArray<u32> groupStart(groupCount);
    for (u32 g = 0; g < groupCount; ++g) {
        fill.destGroupVertexCounts[g] = sourceCount[g] + newCount[g];
        groupStart[g] = start;
        // Equals the new vertices of all earlier groups. With 4 and 3 source vertices and 5 and 2
        // new ones, group 1 starts at 9 and has shift 5, so source vertex 4 moves to 9.
        shift[g] = start - sourceStart;
        start += fill.destGroupVertexCounts[g];
        sourceStart += sourceCount[g];
    }
    for (u32 e = 0; e < s_patchEdges.Count(); ++e) {
        GrPatchEdge& edge = s_patchEdges[e];
        edge.newIndex = u16(edge.newIndex + groupStart[edge.group]);
        // vertexGroup is indexed by source vertex, so the old value is looked up before it is
        // replaced. A second fill without a new count would shift the ends again.
        edge.v0 = u16(edge.v0 + shift[vertexGroup[edge.v0]]);
        edge.v1 = u16(edge.v1 + shift[vertexGroup[edge.v1]]);
    }

    const u8* source = static_cast<const u8*>(fill.sourceVertices);
    u8* dest = static_cast<u8*>(fill.destVertices);
    for (u32 v = vertexCount; v-- > 0;)
        memcpy(dest + size_t(v + shift[vertexGroup[v]]) * fill.stride, source + size_t(v) * fill.stride,
               fill.stride);

    const u32 fvf = fill.fvf;
    // Only a format with set 0 alone takes the fixed-count fill; other set combinations use the
    // counted loop.
    const bool oneSet = (fvf & GR_FVF_TEXCOORD_MASK) == GR_FVF_TEXCOORD_0;
    switch (fvf & ~GR_FVF_TEXCOORD_MASK) {
        case GR_PATCH_FVF_PN:
            (oneSet ? GrPatchFillPnTex1 : GrPatchFillPnTex)(fill, t);
            break;
        case GR_PATCH_FVF_PIN:
            (oneSet ? GrPatchFillPinTex1 : GrPatchFillPinTex)(fill, t);
            break;
        default:
            // Only engine code gets here, and CIGrGeoset::Tessellate refuses other formats first.
            ASSERT_SWITCH(fvf & ~GR_FVF_TEXCOORD_MASK);
            return;
    }

    // Last triangle first, each one's source indices read before its twelve are written,
    // so that the list may be expanded in place.
    for (u32 tri = s_patchSourceTriIndexCount / 3; tri-- > 0;) {
        const u16* in = fill.sourceIndices + tri * 3;
        const u16 a = u16(in[0] + shift[vertexGroup[in[0]]]);
        const u16 b = u16(in[1] + shift[vertexGroup[in[1]]]);
        const u16 c = u16(in[2] + shift[vertexGroup[in[2]]]);
        GrPatchEdge* const* corner = s_patchCornerEdges.Ptr() + tri * 3;
        const u16 m0 = corner[0]->newIndex, m1 = corner[1]->newIndex, m2 = corner[2]->newIndex;
        // m0, m1 and m2 lie on sides ab, bc and ca. The order is the corner at a, the middle, the
        // corner at b and the corner at c, all with the winding of the source triangle.
        const u16 out[12] = {a, m0, m2, m2, m0, m1, m1, m0, b, m2, m1, c};
        memcpy(fill.destIndices + tri * 12, out, sizeof(out));
    }
}

Coord3f GrPatchEdgeMidpoint(const Coord3f& n0, const Coord3f& n1, const Coord3f& p0, const Coord3f& p1, float t) {
    const Coord3f d = p0 - p1;
    const float r = d.x * n0.x + d.y * n0.y + d.z * n0.z;
    const float u = d.x * n1.x + d.y * n1.y + d.z * n1.z;
    const Coord3f bend = (n0 * r - d) + (d - n1 * u);
    return (p0 + p1) * 0.5f + bend * t;
}

void IGrMakeFileIdName(u32 fileId, wchar name[GR_FILE_ID_NAME_LENGTH]) {
    name[0] = 1;
    // Adding 0x100 keeps each unit non-zero, so a zero field cannot end the name early. Id
    // 0x12345678 becomes 1, 0x778, 0x445, 0x112, 0.
    name[1] = wchar(0x100 + (fileId & 0xFFF));
    name[2] = wchar(0x100 + ((fileId >> 12) & 0xFFF));
    name[3] = wchar(0x100 + (fileId >> 24));
    name[4] = 0;
}
