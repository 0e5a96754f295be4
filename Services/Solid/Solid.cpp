#include "Services/Solid/Solid.h"

#include <cmath>
#include <unordered_map>
#include <vector>

#include "Services/Math/Math.h"

namespace {

// n elements: on the stack up to SOLID_POLYGON_LOCAL, past that in a heap block.
template <class T, unsigned LOCAL>
class TScratch {
public:
    explicit TScratch(unsigned count) {
        if (count > LOCAL) {
            m_heap.SetCount(count);
            m_data = m_heap.Ptr();
        }
    }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;
    T& operator[](unsigned i) { return m_data[i]; }
    T* Ptr() { return m_data; }

private:
    T m_local[LOCAL];
    T* m_data = m_local;
    TFArray<T> m_heap;
};

enum ClipSide : u8 { CLIP_ON, CLIP_FRONT, CLIP_BACK };

constexpr float CLIP_EPSILON = 1e-8f;
constexpr float INSIDE_TOLERANCE = 0.01f;
constexpr float DETERMINANT_MIN = 0.01f;
constexpr float AUX_AXIS_LIMIT = 0.95f;
constexpr float HULL_VISIBLE = 0.01f;
constexpr float OPTIMIZE_REACH_SQ = 900.0f;

inline float Dot(const Coord3f& a, const Coord3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Coord3f Normal(const SolidPlane& plane) { return {plane.x, plane.y, plane.z}; }
inline SolidPlane Negated(const SolidPlane& p) { return {-p.x, -p.y, -p.z, -p.w}; }
inline Coord3f Normalized(const Coord3f& v) {
    Coord3f out;
    MathNormalize(&out, v);
    return out;
}
// The plane with normal n through point q.
inline SolidPlane PlaneThrough(const Coord3f& n, const Coord3f& q) { return {n.x, n.y, n.z, -Dot(n, q)}; }

}  // namespace

void CSolidPolygon::Set(const Coord3f* source, unsigned count) {
    if (count > SOLID_POLYGON_LOCAL) {
        m_heap.SetCount(count);
        m_vertices = m_heap.Ptr();
    } else {
        m_vertices = m_local;
    }
    ArrayCopy(m_vertices, source, count);
    m_count = count;
}

// ---- Polygons --------------------------------------------------------------------------

void SolidClipPolygon(CSolidPolygon* polygon, const SolidPlane& plane) {
    const unsigned n = polygon->Count();
    if (!n)
        return;
    TScratch<float, SOLID_POLYGON_LOCAL> distance(n);
    TScratch<u8, SOLID_POLYGON_LOCAL> side(n);
    unsigned front = 0, back = 0;
    for (unsigned i = 0; i < n; ++i) {
        const float d = MathPlaneDistance((*polygon)[i], plane);
        distance[i] = d;
        side[i] = d > CLIP_EPSILON ? CLIP_FRONT : d < -CLIP_EPSILON ? CLIP_BACK : CLIP_ON;
        front += side[i] == CLIP_FRONT;
        back += side[i] == CLIP_BACK;
    }
    if (!back)
        return;
    if (!front) {
        polygon->Set(nullptr, 0);
        return;
    }
    // Each vertex gives at most itself and one crossing.
    TScratch<Coord3f, SOLID_POLYGON_LOCAL> result(2 * n);
    unsigned count = 0;
    for (unsigned i = 0; i < n; ++i) {
        const Coord3f& p = (*polygon)[i];
        if (side[i] == CLIP_ON) {
            result[count++] = p;
            continue;
        }
        if (side[i] == CLIP_FRONT)
            result[count++] = p;
        const unsigned j = i + 1 == n ? 0 : i + 1;
        if (side[j] == CLIP_ON || side[j] == side[i])
            continue;
        const float t = distance[i] / (distance[i] - distance[j]);
        result[count++] = p + ((*polygon)[j] - p) * t;
    }
    polygon->Set(result.Ptr(), count);
}

void SolidFacePolygon(CSolidPolygon* polygon, unsigned count, const SolidPlane* planes, unsigned index,
                      float halfSize, Coord3f* uOut, Coord3f* vOut) {
    const Coord3f n = Normal(planes[index]);
    const Coord3f aux = fabsf(n.x * 0.0f + n.y * 0.0f - n.z * 1.0f) > AUX_AXIS_LIMIT ? Coord3f{1.0f, 0.0f, 0.0f}
                                                                                    : Coord3f{0.0f, 0.0f, -1.0f};
    const Coord3f u = Normalized(MathCrossProduct(aux, n));
    const Coord3f v = Normalized(MathCrossProduct(n, u));
    const Coord3f centre = n * -planes[index].w;
    const Coord3f su = u * halfSize, sv = v * halfSize;
    const Coord3f below = centre - sv, above = centre + sv;
    const Coord3f square[4] = {below + su, above + su, above - su, below - su};
    polygon->Set(square, 4);
    for (unsigned j = 0; j < count && polygon->Count(); ++j)
        if (j != index)
            SolidClipPolygon(polygon, Negated(planes[j]));
    if (uOut)
        *uOut = u;
    if (vOut)
        *vOut = v;
}

// ---- Points, rays, transforms ----------------------------------------------------------

bool SolidIsOutside(unsigned count, const SolidPlane* planes, const Coord3f& point) {
    for (unsigned i = 0; i < count; ++i)
        if (MathPlaneDistance(point, planes[i]) > INSIDE_TOLERANCE)
            return true;
    return false;
}

bool SolidContainsPoint(unsigned count, const SolidPlane* planes, const Coord3f& point) {
    return !SolidIsOutside(count, planes, point);
}

bool SolidIntersect3Planes(const SolidPlane& a, const SolidPlane& b, const SolidPlane& c, Coord3f* point) {
    const Coord3f na = Normal(a), nb = Normal(b), nc = Normal(c);
    const Coord3f bc = MathCrossProduct(nb, nc);
    const float det = Dot(na, bc);
    if (det > -DETERMINANT_MIN && det < DETERMINANT_MIN)
        return false;
    const Coord3f sum = bc * a.w + MathCrossProduct(nc, na) * b.w + MathCrossProduct(na, nb) * c.w;
    *point = {-sum.x / det, -sum.y / det, -sum.z / det};
    return true;
}

bool SolidIntersectRay(unsigned count, const SolidPlane* planes, const Coord3f& origin, const Coord3f& direction,
                       float* t) {
    for (unsigned i = 0; i < count; ++i) {
        float hit;
        if (!MathIntersectRayPlane(origin, direction, planes[i], &hit))
            continue;
        const Coord3f p = origin + direction * hit;
        unsigned j = 0;
        while (j < count && (j == i || MathPlaneDistance(p, planes[j]) <= 0.0f))
            ++j;
        if (j == count) {
            *t = hit;
            return true;
        }
    }
    return false;
}

Coord3f SolidPlaneProjectPoint(const Coord3f& point, const SolidPlane& plane) {
    const float s = MathPlaneDistance(point, plane);
    return point - Normal(plane) * s;
}

Coord3f SolidProjectPoint(unsigned count, const SolidPlane* planes, const Coord3f& point) {
    Coord3f p = point;
    for (unsigned i = 0; i < count; ++i)
        if (MathPlaneDistance(p, planes[i]) > 0.0f)
            p = SolidPlaneProjectPoint(p, planes[i]);
    return p;
}

void SolidTransform(unsigned count, SolidPlane* planes, const Matrix4x3f& m) {
    for (unsigned i = 0; i < count; ++i) {
        const Coord3f n = Normal(planes[i]);
        const Coord3f q = MathTransformCoord(m, n * -planes[i].w);
        const Coord3f turned = {m[0] * n.x + m[1] * n.y + m[2] * n.z, m[4] * n.x + m[5] * n.y + m[6] * n.z,
                                m[8] * n.x + m[9] * n.y + m[10] * n.z};
        planes[i] = PlaneThrough(Normalized(turned), q);
    }
}

void SolidTransformTranslate(unsigned count, SolidPlane* planes, const Coord3f& offset) {
    for (unsigned i = 0; i < count; ++i) {
        const Coord3f n = Normal(planes[i]);
        planes[i].w = -Dot(n, n * -planes[i].w + offset);
    }
}

void SolidTransformExpand(unsigned count, SolidPlane* planes, float distance) {
    for (unsigned i = 0; i < count; ++i)
        planes[i].w -= distance;
}

void SolidAddAabb(TFArray<SolidPlane>* planes, const Coord3f& min, const Coord3f& max) {
    const SolidPlane box[6] = {{1.0f, 0.0f, 0.0f, -max.x}, {-1.0f, 0.0f, 0.0f, min.x},
                               {0.0f, 1.0f, 0.0f, -max.y}, {0.0f, -1.0f, 0.0f, min.y},
                               {0.0f, 0.0f, 1.0f, -max.z}, {0.0f, 0.0f, -1.0f, min.z}};
    planes->Append(box, 6);
}

// ---- Construction ------------------------------------------------------------------------

bool SolidOptimize(unsigned count, const SolidPlane* planes, TFArray<SolidPlane>* output) {
    output->Copy(planes, count);
    CSolidPolygon face;
    unsigned i = 0;
    while (i < output->Count()) {
        SolidFacePolygon(&face, output->Count(), output->Ptr(), i, SOLID_OPTIMIZE_HALF_SIZE);
        if (!face.Count()) {
            const unsigned last = output->Count() - 1;
            if (i != last)
                (*output)[i] = (*output)[last];
            output->Trim(last);
            continue;
        }
        for (unsigned k = 0; k < face.Count(); ++k)
            if (MathMagnitudeSq(face[k]) > OPTIMIZE_REACH_SQ)
                return false;
        ++i;
    }
    return true;
}

Coord3f SolidTriangleNormal(const Coord3f& a, const Coord3f& b, const Coord3f& c) {
    return Normalized(MathCrossProduct(c - b, a - b));
}

void SolidHullEdgeToggle(TFArray<SolidHullEdge>* edges, const SolidHullEdge& edge) {
    const unsigned count = edges->Count();
    for (unsigned i = 0; i < count; ++i) {
        const SolidHullEdge& e = (*edges)[i];
        if (e.first == edge.second && e.second == edge.first) {
            (*edges)[i] = (*edges)[count - 1];
            edges->Trim(count - 1);
            return;
        }
    }
    edges->Add(edge);
}

namespace {

// A hull triangle with its plane, computed once when the triangle is made (the same
// bits as computing it at each test).
struct HullTriangle {
    u32 a, b, c;
    SolidPlane plane;
};

class CHull {
public:
    explicit CHull(const Coord3f* points) : m_points(points) {
        m_triangles.SetGrowStep(64);
        m_kept.SetGrowStep(64);
        m_horizon.SetGrowStep(32);
    }

    // The seed triangle, both ways round.
    void Seed(u32 a, u32 b, u32 c) {
        m_triangles.Add(Make(a, b, c));
        m_triangles.Add(Make(a, c, b));
    }

    // Adds point k when some triangle sees it (further than HULL_VISIBLE); false (nothing
    // changed) when none does. The triangles replaced are those reached from the one
    // that sees it best across shared edges while each still faces the point: testing
    // every triangle against the tolerance alone could leave a nearly flat triangle
    // unseen among seen ones, ringing it with a second horizon and breaking the surface.
    bool AddPoint(u32 k) {
        const Coord3f& p = m_points[k];
        const unsigned count = m_triangles.Count();
        m_distance.assign(count, 0.0f);
        unsigned best = 0;
        for (unsigned t = 0; t < count; ++t) {
            m_distance[t] = MathPlaneDistance(p, m_triangles[t].plane);
            if (m_distance[t] > m_distance[best])
                best = t;
        }
        if (!count || !(m_distance[best] > HULL_VISIBLE))
            return false;
        m_edgeOwner.clear();
        for (unsigned t = 0; t < count; ++t) {
            const HullTriangle& tri = m_triangles[t];
            m_edgeOwner[EdgeKey(tri.a, tri.b)] = t;
            m_edgeOwner[EdgeKey(tri.b, tri.c)] = t;
            m_edgeOwner[EdgeKey(tri.c, tri.a)] = t;
        }
        m_seen.assign(count, false);
        m_seen[best] = true;
        m_queue.assign(1, best);
        for (size_t q = 0; q < m_queue.size(); ++q) {
            const HullTriangle& tri = m_triangles[m_queue[q]];
            const u32 corners[4] = {tri.a, tri.b, tri.c, tri.a};
            for (int e = 0; e < 3; ++e) {
                auto other = m_edgeOwner.find(EdgeKey(corners[e + 1], corners[e]));
                if (other != m_edgeOwner.end() && !m_seen[other->second] && m_distance[other->second] > 0.0f) {
                    m_seen[other->second] = true;
                    m_queue.push_back(other->second);
                }
            }
        }
        m_kept.Trim(0);
        for (unsigned t = 0; t < count; ++t) {
            const HullTriangle& tri = m_triangles[t];
            if (m_seen[t]) {
                SolidHullEdgeToggle(&m_horizon, {tri.a, tri.b});
                SolidHullEdgeToggle(&m_horizon, {tri.b, tri.c});
                SolidHullEdgeToggle(&m_horizon, {tri.c, tri.a});
            } else {
                m_kept.Add(tri);
            }
        }
        Swap();
        while (m_horizon.Count()) {
            const SolidHullEdge e = m_horizon.Pop();
            m_triangles.Add(Make(e.first, e.second, k));
        }
        return true;
    }

    void Emit(TFArray<SolidPlane>* planes) const {
        planes->Reserve(m_triangles.Count());
        for (unsigned t = 0; t < m_triangles.Count(); ++t)
            planes->Add(m_triangles[t].plane);
    }

private:
    HullTriangle Make(u32 a, u32 b, u32 c) const {
        const Coord3f m = SolidTriangleNormal(m_points[a], m_points[b], m_points[c]);
        return {a, b, c, PlaneThrough(m, m_points[a])};
    }
    // The two triangle lists exchange their storage.
    void Swap() {
        const unsigned keptCount = m_kept.Count(), triCount = m_triangles.Count();
        HullTriangle* kept = m_kept.Detach();
        HullTriangle* tris = m_triangles.Detach();
        m_triangles.Attach(kept, keptCount);
        m_kept.Attach(tris, triCount);
    }

    static u64 EdgeKey(u32 from, u32 to) { return u64(from) << 32 | to; }

    const Coord3f* m_points;
    std::vector<float> m_distance;
    std::vector<bool> m_seen;
    std::vector<unsigned> m_queue;
    std::unordered_map<u64, unsigned> m_edgeOwner;
    TFArray<HullTriangle> m_triangles;
    TFArray<HullTriangle> m_kept;
    TFArray<SolidHullEdge> m_horizon;
};

bool IsZero(const Coord3f& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

}  // namespace

bool SolidConvexHull(TFArray<SolidPlane>* planes, unsigned count, const Coord3f* points) {
    if (count < 4)
        return true;
    // The seed: point 0, the first point apart from it and the first after that which
    // spans a plane with both (0, 1, 2 whenever those span one).
    u32 second = 1;
    while (second < count && !(points[second] != points[0]))
        ++second;
    u32 third = second + 1;
    while (third < count && IsZero(SolidTriangleNormal(points[0], points[second], points[third])))
        ++third;
    if (third >= count)
        return false;
    CHull hull(points);
    hull.Seed(0, second, third);
    // A point no triangle sees yet may lie outside the final hull (in the seed's plane
    // while the seed is the whole hull): it is tried once more at the end, when the hull
    // encloses a volume and a second try settles it.
    TFArray<u32> skipped;
    for (u32 k = 1; k < count; ++k)
        if (k != second && k != third && !hull.AddPoint(k))
            skipped.Add(k);
    for (unsigned i = 0; i < skipped.Count(); ++i)
        hull.AddPoint(skipped[i]);
    hull.Emit(planes);
    return true;
}

bool SolidVoronoiCell(TFArray<SolidPlane>* planes, unsigned count, const Coord3f* points, unsigned index,
                      float fraction) {
    if (index >= count)
        return false;
    const Coord3f& own = points[index];
    planes->Reserve(count - 1);
    for (unsigned i = 0; i < count; ++i) {
        if (i == index)
            continue;
        const Coord3f m = Normalized(points[i] - own);
        planes->Add(PlaneThrough(m, Coord3fLerp(own, points[i], fraction)));
    }
    return true;
}

// ---- Extraction --------------------------------------------------------------------------

void SolidExtractVertices(unsigned count, const SolidPlane* planes, TFArray<Coord3f>* points) {
    for (unsigned i = 0; i + 2 < count; ++i)
        for (unsigned j = i + 1; j + 1 < count; ++j)
            for (unsigned k = j + 1; k < count; ++k) {
                Coord3f p;
                if (SolidIntersect3Planes(planes[i], planes[j], planes[k], &p) && !SolidIsOutside(count, planes, p))
                    points->Add(p);
            }
}

void SolidExtractDebugLines(unsigned count, const SolidPlane* planes, TFArray<Coord3f>* points) {
    CSolidPolygon face;
    for (unsigned i = 0; i < count; ++i) {
        SolidFacePolygon(&face, count, planes, i, SOLID_EXTRACT_HALF_SIZE);
        const unsigned m = face.Count();
        for (unsigned k = 0; k < m; ++k) {
            points->Add(face[k]);
            points->Add(face[k + 1 == m ? 0 : k + 1]);
        }
    }
}

bool SolidExtractMesh(unsigned count, const SolidPlane* planes, TFArray<u16>* indices, TFArray<Coord3f>* positions,
                      TFArray<Coord3f>* normals, TFArray<Coord2f>* texCoords, float scale) {
    const unsigned indexStart = indices->Count(), positionStart = positions->Count();
    const unsigned normalStart = normals ? normals->Count() : 0, texStart = texCoords ? texCoords->Count() : 0;
    CSolidPolygon face;
    for (unsigned i = 0; i < count; ++i) {
        Coord3f u, v;
        SolidFacePolygon(&face, count, planes, i, SOLID_EXTRACT_HALF_SIZE, &u, &v);
        const unsigned m = face.Count();
        if (!m)
            continue;
        const unsigned base = positions->Count();
        if (base > SOLID_MESH_VERTICES_MAX || m > SOLID_MESH_VERTICES_MAX - base) {
            // Too many vertices for 16-bit indices: take back what this call added.
            indices->Trim(indexStart);
            positions->Trim(positionStart);
            if (normals)
                normals->Trim(normalStart);
            if (texCoords)
                texCoords->Trim(texStart);
            return false;
        }
        positions->Append(face.Vertices(), m);
        for (unsigned k = 0; k < m; ++k) {
            if (normals)
                normals->Add(Normal(planes[i]));
            if (texCoords)
                texCoords->Add({scale * Dot(face[k], v), scale * Dot(face[k], u)});
        }
        for (unsigned k = 2; k < m; ++k) {
            const u16 fan[3] = {u16(base), u16(base + k - 1), u16(base + k)};
            indices->Append(fan, 3);
        }
    }
    return true;
}
