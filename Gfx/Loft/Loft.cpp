/*
 * Turns control points into swept vertices and triangles, then hands them on as geosets, mesh data
 * or collision meshes. Both tessellations sample the shape into the last ring of m_vb; Sweep reads
 * that ring as a template while it writes the rings from first to last, overwriting the template
 * at the end. Indices follow the sweep. The build and append methods work from the stored vertices
 * and indices, so edited control points show only after another tessellation. A skinned geoset
 * also reads the current path point count, which must still match the stored control bytes.
 */
#include "Gfx/Loft/Loft.h"

#include <cmath>
#include <cstring>
#include <span>

#include "Core/Basics/BitMath.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Gr/GrFvf.h"
#include "Gfx/Collision/Collision.h"
#include "Services/Math/Math.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"

namespace {

constexpr u32 MESH_COLOR_DEFAULT = 0xFFFFFFFF;  // opaque white

// The following control index: wraps on a closed spline, stays at the end on an open one.
unsigned NextIndex(unsigned i, unsigned n, bool closed) { return i + 1 < n ? i + 1 : closed ? 0 : n - 1; }

inline Coord3f Scaled(const Coord3f& v, float s) { return v * s; }
inline float Scaled(float v, float s) { return v * s; }

float Distance(const LoftVertex& a, const LoftVertex& b) {
    return MathFastSqrt(MathMagnitudeSq(a.position - b.position));
}

// Advances the caller's write pointer past the copied bytes, so successive calls pack fields
// without gaps or alignment needs.
void Put(u8** out, const void* data, size_t bytes) {
    memcpy(*out, data, bytes);
    *out += bytes;
}

}  // namespace

Coord3f LoftVertexNormal(const LoftVertex& vertex) {
    return -MathNormalizeFast(MathCrossProduct(vertex.tangent, vertex.bitangent));
}

template <class T>
T TLoftSpline<T>::Evaluate(float t, T* derivative, unsigned indices[4], float weights[4]) const {
    const unsigned n = points.Count();
    if (!ASSERT(n))
        return T{};
    const bool isClosed = closed != 0;
    // A closed spline has n segments, an open one n - 1. With 4 points, t = 1 gives x = 4 when
    // closed, which wraps to point 0, and x = 3 when open, which is the last point; f is 0 in both
    // cases.
    const float x = t * static_cast<float>(isClosed ? n : n - 1);
    const unsigned k = BitMathFloorU(x);
    const float f = x - static_cast<float>(k);
    unsigned i[4];
    i[1] = k < n ? k : isClosed ? 0 : n - 1;
    i[0] = i[1] ? i[1] - 1 : isClosed ? n - 1 : 0;
    i[2] = NextIndex(i[1], n, isClosed);
    i[3] = NextIndex(i[2], n, isClosed);

    const float f2 = f * f, f3 = f2 * f;
    // The weights sum to 1. At f = 0 they are 0, 1, 0, 0, so the curve passes through its points;
    // at f = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625.
    const float w[4] = {-0.5f * f3 + f2 - 0.5f * f, 1.5f * f3 - 2.5f * f2 + 1.0f, -1.5f * f3 + 2.0f * f2 + 0.5f * f,
                        0.5f * f3 - 0.5f * f2};
    // Derivatives of the weights above with respect to f. The callers in this file normalise the
    // slope, so its missing segment factor does not affect them.
    const float dw[4] = {-1.5f * f2 + 2.0f * f - 0.5f, 4.5f * f2 - 5.0f * f, -4.5f * f2 + 4.0f * f + 0.5f,
                         1.5f * f2 - f};
    T value = Scaled(points[i[0]], w[0]);
    T slope = Scaled(points[i[0]], dw[0]);
    for (unsigned j = 1; j < 4; j++) {
        value = value + Scaled(points[i[j]], w[j]);
        slope = slope + Scaled(points[i[j]], dw[j]);
    }
    if (derivative)
        *derivative = slope;
    for (unsigned j = 0; j < 4; j++) {
        if (indices)
            indices[j] = i[j];
        if (weights)
            weights[j] = w[j];
    }
    return value;
}

// The body of Evaluate is visible only in this file, so a spline of another type needs its own
// instantiation here.
template struct TLoftSpline<Coord3f>;
template struct TLoftSpline<float>;

const char* CLoft::TessellateRefusal(u32 u, u32 v, bool fins) const {
    if (m_shape.Count() < 2)
        return "the shape needs at least 2 points";
    if (m_path.Count() < 2)
        return "the path needs at least 2 points";
    if (m_path.Count() > LOFT_MAX_PATH_POINTS)
        return "the path has more than 256 points";
    // Sample parameters are divided by u - 1 and v - 1, so a count of 1 would divide by zero.
    if (u < 2 || v < 2)
        return "u and v must be at least 2";
    // Multiplied in 64 bits, because 65536 by 65536 would wrap to 0 in 32 bits and pass. Fins
    // store two vertices per sample.
    if (u64(u) * v * (fins ? 2 : 1) > LOFT_MAX_VERTICES)
        return "the tessellation would have more than 65536 vertices";
    return nullptr;
}

void CLoft::BeginTessellation(u32 vertexCount) {
    ASSERT(m_shape.Count() >= 2);
    ASSERT(m_path.Count() >= 2);
    // An empty profile gets a single point of 1, which evaluates to 1 along the whole path. The
    // point stays in m_scale afterwards.
    if (!m_scale.Count())
        m_scale.points.Add(1.0f);
    m_vb.SetCount(vertexCount);
}

// Expects m_vb to hold exactly perRing * v vertices, with the template in the last perRing of
// them.
void CLoft::Sweep(u32 perRing, u32 v, float vOffset, bool fins) {
    const u32 scratch = m_vb.Count() - perRing;
    const Coord3f t0 = MathNormalizeFast(m_path.points[1] - m_path.points[0]);
    // Picks an axis well away from the path's start direction, since a cross product with a
    // parallel axis vanishes. With a y part up to 0.5, the Y axis is at least 60 degrees away;
    // otherwise the Z axis is at least 30 degrees away.
    const Coord3f up = fabsf(t0.y) <= 0.5f ? Coord3f{0, 1, 0} : Coord3f{0, 0, 1};
    const Coord3f n0 = MathNormalizeFast(MathCrossProduct(t0, up));
    // The part of up that is perpendicular to the start direction: for a path along X it is the Y
    // axis.
    Coord3f reference = MathCrossProduct(n0, t0);
    u32 o = 0;
    for (u32 j = 0; j < v; j++) {
        const float t = static_cast<float>(j) / static_cast<float>(v - 1);
        Coord3f d;
        unsigned controls[4];
        float weights[4];
        const Coord3f p = m_path.Evaluate(t, &d, controls, weights);
        const Coord3f tangent = d * MathFastRsqrt(MathMagnitudeSq(d));
        const float c = m_scale.Evaluate(t);
        const Coord3f s = MathNormalizeFast(MathCrossProduct(tangent, reference));
        const Coord3f up2 = MathNormalizeFast(MathCrossProduct(s, tangent));
        // Each ring starts from the previous ring's up vector, so the frame turns only as far as
        // the path bends and does not flip where the path passes the vertical. The rings must
        // therefore be computed in order. On a closed path the last frame need not match the
        // first.
        reference = up2;
        for (u32 i = 0; i < perRing; i++, o++) {
            // Read before writing: the last ring overwrites its own scratch.
            const LoftVertex src = m_vb[scratch + i];
            LoftVertex& out = m_vb[o];
            // Only x and y of the shape point are used. The profile scales the offset from the
            // path but not the tangent below, which keeps its length.
            out.position = p + (s * src.position.x + up2 * src.position.y) * c;
            out.pathPoint = p;
            out.texCoord = fins ? Coord2f{t, src.texCoord.y} : Coord2f{src.texCoord.x, t + vOffset};
            out.tangent = s * src.tangent.x + up2 * src.tangent.y;
            out.bitangent = tangent;
            for (unsigned k = 0; k < 4; k++) {
                // Fits in a byte because TessellateRefusal limits the path to 256 points, so the
                // highest index is 255.
                out.controls[k] = static_cast<u8>(controls[k]);
                out.weights[k] = weights[k];
            }
        }
    }
    ASSERT(o == m_vb.Count());
}

void CLoft::Tessellate(u32 u, u32 v, float textureScale, float vOffset) {
    BeginTessellation(u * v);
    const u32 scratch = u * (v - 1);
    for (u32 i = 0; i < u; i++) {
        // Runs from 0 to 1 inclusive, so on a closed shape the first and last samples share a
        // position but keep texture u of 0 and 1 for the seam.
        const float s = static_cast<float>(i) / static_cast<float>(u - 1);
        LoftVertex& vertex = m_vb[scratch + i];
        vertex.position = m_shape.Evaluate(s, &vertex.tangent);
        vertex.tangent.Normalize();
        vertex.texCoord.x = s;
    }
    Sweep(u, v, vOffset, false);

    m_ib.SetCount((u - 1) * (v - 1) * 6);
    u16* pi = m_ib.Ptr();
    for (u32 j = 0; j + 1 < v; j++) {
        const u32 b = j * u;
        for (u32 i = 0; i + 1 < u; i++) {
            // Two triangles join each cell to the next ring. With u = 3 the first cell gives 0, 3,
            // 1 and 1, 3, 4. The vertex limit keeps the highest index at 65535, which the 16-bit
            // cast needs.
            const u32 tri[6] = {b + i, b + u + i, b + i + 1, b + i + 1, b + u + i, b + u + i + 1};
            for (u32 index : tri)
                *pi++ = static_cast<u16>(index);
        }
    }
    ASSERT(pi == m_ib.Ptr() + m_ib.Count());

    if (textureScale == 0.0f)
        return;
    // Sums straight distances between the swept neighbours, so it has to follow Sweep, and rings
    // go in order because each v builds on the ring before. With a scale of 0.5, samples 4 units
    // apart differ by 2. Each ring restarts u at 0, so a changing profile gives rings different u
    // ranges.
    for (u32 j = 0; j < v; j++) {
        LoftVertex* ring = &m_vb[j * u];
        const LoftVertex* previous = j ? ring - u : nullptr;
        ring[0].texCoord.x = 0.0f;
        for (u32 i = 1; i < u; i++)
            ring[i].texCoord.x = ring[i - 1].texCoord.x + textureScale * Distance(ring[i], ring[i - 1]);
        for (u32 i = 0; i < u; i++)
            ring[i].texCoord.y =
                previous ? previous[i].texCoord.y + textureScale * Distance(ring[i], previous[i]) : vOffset;
    }
}

void CLoft::TessellateFins(u32 u, u32 v) {
    BeginTessellation(2 * u * v);
    const u32 scratch = 2 * u * (v - 1);
    for (u32 i = 0; i < u; i++) {
        const float s = static_cast<float>(i) / static_cast<float>(u - 1);
        // Vertices come in pairs, the even one on the shape and the odd one at the tip.
        LoftVertex& base = m_vb[scratch + 2 * i];
        base.position = m_shape.Evaluate(s, &base.tangent);
        base.tangent.Normalize();
        base.texCoord.y = 1.0f;
        LoftVertex& tip = m_vb[scratch + 2 * i + 1];
        tip = base;
        Coord3f away = base.position;
        away.Normalize();
        // The 2 units are measured before Sweep applies the profile, so a profile value of 0.5
        // gives a fin 1 unit long.
        tip.position = base.position + away * 2.0f;
        tip.texCoord.y = 0.0f;
    }
    Sweep(2 * u, v, 0.0f, true);

    const u32 ring = 2 * u;
    m_ib.SetCount((v - 1) * (u - 1) * 6);
    u16* pi = m_ib.Ptr();
    for (u32 j = 0; j + 1 < v; j++) {
        const u32 b = j * ring;
        // Steps from pair to pair and leaves out the last, giving u - 1 ribbons, as the index
        // count above expects. On a closed shape the last sample lies on the first.
        for (u32 i = 0; i + 2 < ring; i += 2) {
            const u32 tri[6] = {b + i, b + ring + i, b + i + 1, b + i + 1, b + ring + i, b + ring + i + 1};
            for (u32 index : tri)
                *pi++ = static_cast<u16>(index);
        }
    }
    ASSERT(pi == m_ib.Ptr() + m_ib.Count());
}

// Fields must be written in this order to match the vertex layout. The colour and further texture
// sets are skipped, not cleared, so out has to be zeroed beforehand.
void CLoft::WriteVertices(u32 format, bool usePathPoint, u8* out) const {
    const u32 stride = GrFvfGetStride(format);
    for (const LoftVertex* v = m_vb.Ptr(); v != m_vb.Ptr() + m_vb.Count(); v++) {
        u8* start = out;
        if (format & GR_FVF_POSITION)
            Put(&out, usePathPoint ? &v->pathPoint : &v->position, sizeof(Coord3f));
        if (format & GR_FVF_WEIGHTS) {
            // Catmull-Rom weights dip below 0 (to -1/16); a byte cannot, so those clamp to 0.
            u8 bytes[4];
            for (unsigned k = 0; k < 4; k++) {
                // Rounds down, so 0.5625 * 255 = 143.4 is stored as 143.
                float w = floorf(v->weights[k] * 255.0f);
                bytes[k] = static_cast<u8>(w > 0.0f ? (w < 255.0f ? w : 255.0f) : 0.0f);
            }
            Put(&out, bytes, 4);
        }
        if (format & GR_FVF_GROUP)
            Put(&out, v->controls, 4);
        const Coord3f normal = LoftVertexNormal(*v);
        if (format & GR_FVF_NORMAL)
            Put(&out, &normal, sizeof(Coord3f));
        if (format & GR_FVF_DIFFUSE)
            out += 4;
        if (format & GR_FVF_TANGENT)
            Put(&out, &v->tangent, sizeof(Coord3f));
        if (format & GR_FVF_BITANGENT)
            Put(&out, &v->bitangent, sizeof(Coord3f));
        if (format & GR_FVF_TANGENT_FRAME) {
            const u32 frame[3] = {GrFvfPackVector(normal), GrFvfPackVector(v->tangent), GrFvfPackVector(v->bitangent)};
            Put(&out, frame, sizeof(frame));
        }
        if (format & GR_FVF_TEXCOORD_0)
            Put(&out, &v->texCoord, sizeof(Coord2f));
        // Moves on by the full stride, past any texture sets that were not written.
        out = start + stride;
    }
}

HGrGeoset CLoft::BuildGeoset(u32 format, bool usePathPoint) const {
    if (!ASSERT(m_vb.Count()))
        return nullptr;
    const u32 count = m_vb.Count();
    auto* block = static_cast<u8*>(MEM_ALLOC_ZERO(size_t(count) * GrFvfGetStride(format)));
    WriteVertices(format, usePathPoint, block);
    // The adopt flag hands the vertex block to the geoset, so it is not freed here.
    if (!(format & GR_FVF_GROUP))
        return GrGeosetCreate(count, format, block, m_ib.Count(), m_ib.Ptr(), GR_GEOSET_ADOPT_VERTICES);
    TFArray<u32> transforms(m_path.Count());
    // Group i uses transform i, so the control bytes in the vertices can index the path points
    // directly.
    for (u32 i = 0; i < transforms.Count(); i++)
        transforms[i] = i;
    GrGeosetSource source = {count,         format, block, m_ib.Count(), m_ib.Ptr(), m_path.Count(), nullptr,
                             m_path.Count(), transforms.Ptr(), GR_GEOSET_ADOPT_VERTICES};
    return GrGeosetCreateGroups(source);
}

const char* CLoft::AppendRefusal(const MeshData& mesh) const {
    if (u64(mesh.VertexCount()) + m_vb.Count() > LOFT_MAX_VERTICES)
        return "the mesh would pass 65536 vertices";
    return nullptr;
}

void CLoft::AppendToMeshData(MeshData* mesh, u32 format) const {
    if (!ASSERT(m_vb.Count()) || !ASSERT(!AppendRefusal(*mesh)))
        return;
    // Read before the loop adds vertices, so it is the mesh index of the loft's first vertex. With
    // 100 vertices already there, loft index 3 becomes 103.
    const u32 base = mesh->VertexCount();
    if (!mesh->fvf)
        mesh->fvf = format;
    // A mesh that already has a format keeps it, and the format argument is then ignored.
    const u32 fvf = mesh->fvf;
    for (const LoftVertex& v : std::span(m_vb.Ptr(), m_vb.Count())) {
        if (fvf & GR_FVF_POSITION)
            mesh->position.Add(v.position);
        if (fvf & GR_FVF_NORMAL)
            mesh->normal.Add(LoftVertexNormal(v));
        if (fvf & GR_FVF_DIFFUSE)
            mesh->color.Add(MESH_COLOR_DEFAULT);
        if (fvf & GR_FVF_TANGENT)
            mesh->tangent.Add(v.tangent);
        if (fvf & GR_FVF_BITANGENT)
            mesh->bitangent.Add(v.bitangent);
        for (u32 set = 0; set < MESH_TEXCOORD_SETS; set++)
            if (fvf & (GR_FVF_TEXCOORD_0 << set))
                mesh->texCoord[set].Add(set ? Coord2f{0.0f, 0.0f} : v.texCoord);
    }
    for (u16 index : std::span(m_ib.Ptr(), m_ib.Count()))
        mesh->index.Add(static_cast<u16>(base + index));
}

ICollisionMesh* CLoft::BuildCollision() const {
    TFArray<Coord3f> positions(m_vb.Count());
    // Copies the positions into an array of their own, since in m_vb they lie 76 bytes apart among
    // other fields.
    for (u32 i = 0; i < m_vb.Count(); i++)
        positions[i] = m_vb[i].position;
    return CollisionMeshCreate(positions.Count(), positions.Ptr(), m_ib.Count(), m_ib.Ptr());
}
