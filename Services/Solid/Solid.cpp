/*
 * Works on convex solids held as lists of planes with outward normals: a point is inside while n .
 * p + w is at most 0 for each plane. Faces are found by cutting a large square on one plane with
 * all the others, and plane reduction, debug lines and mesh extraction all build on that step. The
 * hull code goes the other way, growing a closed triangle mesh over points and emitting one plane
 * per face. Normals must have unit length, because n * -w is used as a point of the plane and
 * distances are compared with fixed tolerances.
 */
#include "Services/Solid/Solid.h"

#include <algorithm>
#include <array>
#include <cmath>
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
    // m_data may point into this object's own m_local, so a memberwise copy would refer to the
    // source's storage.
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
// A corner computed from three planes rarely lands exactly on them, so inside tests allow this
// much distance beyond a plane.
constexpr float INSIDE_TOLERANCE = 0.01f;
// For unit normals the determinant is the volume they span, near 0 when two are almost parallel or
// all three almost share a plane.
constexpr float DETERMINANT_MIN = 0.01f;
constexpr float AUX_AXIS_LIMIT = 0.95f;
constexpr float HULL_VISIBLE = 0.01f;
constexpr double HULL_SAME_PLANE = 1e-4;
constexpr float HULL_SEEING = 1e-5f;  // times the points' largest coordinate
// 30 * 30, compared with squared lengths to save a square root.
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

// Setting a count of 0 empties the polygon. The source should lie outside this polygon's own
// storage, which may be resized before the copy; SolidClipPolygon passes a scratch array for that
// reason.
void SolidPolygon::Set(const Coord3f* source, unsigned count) {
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

void SolidClipPolygon(SolidPolygon* polygon, const SolidPlane& plane) {
    // Keeps the part in front of the plane, where distances are positive. All vertices are
    // classified before any is cut, so the common cases of nothing cut and everything cut return
    // early.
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
    // Vertices on the plane do not count as behind, so a polygon that merely touches it stays
    // unchanged.
    if (!back)
        return;
    // What remains is at most an edge or a corner on the plane, which has no area, so the polygon
    // becomes empty.
    if (!front) {
        polygon->Set(nullptr, 0);
        return;
    }
    // Each vertex gives at most itself and one crossing.
    TScratch<Coord3f, SOLID_POLYGON_LOCAL> result(2 * n);
    unsigned count = 0;
    for (unsigned i = 0; i < n; ++i) {
        const Coord3f& p = (*polygon)[i];
        // A vertex on the plane is itself the crossing; adding another for its edges would
        // duplicate it.
        if (side[i] == CLIP_ON) {
            result[count++] = p;
            continue;
        }
        if (side[i] == CLIP_FRONT)
            result[count++] = p;
        const unsigned j = i + 1 == n ? 0 : i + 1;
        if (side[j] == CLIP_ON || side[j] == side[i])
            continue;
        // The two distances have opposite signs here, so the divisor cannot be 0. Distances 3 and
        // -1 give t = 3 / 4, three quarters of the way to the next vertex.
        const float t = distance[i] / (distance[i] - distance[j]);
        result[count++] = p + ((*polygon)[j] - p) * t;
    }
    polygon->Set(result.Ptr(), count);
}

// Builds the face of planes[index] from a square of side 2 * halfSize, leaving it empty when the
// plane touches no part of the solid. A face open on some side ends at the square's border, so
// halfSize must exceed the reach of any real face. The axes are written even for an empty face.
void SolidFacePolygon(SolidPolygon* polygon, unsigned count, const SolidPlane* planes, unsigned index,
                      float halfSize, Coord3f* uOut, Coord3f* vOut) {
    const Coord3f n = Normal(planes[index]);
    // The helper axis must not be nearly parallel to n, or the cross product shrinks towards zero.
    // With n = (0, 0, 1) the test value is 1, above the limit, so the x axis is taken in place of
    // -z.
    const Coord3f aux = fabsf(n.x * 0.0f + n.y * 0.0f - n.z * 1.0f) > AUX_AXIS_LIMIT ? Coord3f{1.0f, 0.0f, 0.0f}
                                                                                    : Coord3f{0.0f, 0.0f, -1.0f};
    const Coord3f u = Normalized(MathCrossProduct(aux, n));
    const Coord3f v = Normalized(MathCrossProduct(n, u));
    // For a unit normal this is the plane's point nearest the origin, so the square is centred
    // there and not on the solid.
    const Coord3f centre = n * -planes[index].w;
    const Coord3f su = u * halfSize, sv = v * halfSize;
    const Coord3f below = centre - sv, above = centre + sv;
    // The corners run counter-clockwise as seen from the tip of n; clipping keeps that order, and
    // the mesh triangles inherit it.
    const Coord3f square[4] = {below + su, above + su, above - su, below - su};
    polygon->Set(square, 4);
    // The solid lies behind its planes but clipping keeps the front, hence the negation. The loop
    // stops as soon as nothing is left.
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
    // An empty plane list bounds nothing, so no point is outside it.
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
    // Solves the three plane equations by cross products. The planes x = 1, y = 2 and z = 3 have w
    // of -1, -2 and -3 and det 1, so sum is (-1, -2, -3) and the point is (1, 2, 3).
    const Coord3f sum = bc * a.w + MathCrossProduct(nc, na) * b.w + MathCrossProduct(na, nb) * c.w;
    *point = {-sum.x / det, -sum.y / det, -sum.z / det};
    return true;
}

// Tries each plane's hit against all the others and takes the first that passes, so list order
// decides between an entry and an exit point. *t is written only on success.
bool SolidIntersectRay(unsigned count, const SolidPlane* planes, const Coord3f& origin, const Coord3f& direction,
                       float* t) {
    for (unsigned i = 0; i < count; ++i) {
        float hit;
        if (!MathIntersectRayPlane(origin, direction, planes[i], &hit))
            continue;
        const Coord3f p = origin + direction * hit;
        unsigned j = 0;
        // Plane i is skipped because rounding can leave its own hit slightly in front of it, and
        // this test has no tolerance.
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

// Each plane sees the point as moved by the planes before it, so order can matter. For a box the
// moves are independent: with faces at 1, (5, 5, 0) goes to (1, 5, 0) and then (1, 1, 0).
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
        // The plane's point takes the whole matrix, the normal only its 3x3 part, since a
        // direction must not be translated. Normalizing afterwards removes a uniform scale; the
        // matrix should hold no uneven one, which would tilt normals off their faces.
        const Coord3f q = MathTransformCoord(m, n * -planes[i].w);
        const Coord3f turned = {m[0] * n.x + m[1] * n.y + m[2] * n.z, m[4] * n.x + m[5] * n.y + m[6] * n.z,
                                m[8] * n.x + m[9] * n.y + m[10] * n.z};
        planes[i] = PlaneThrough(Normalized(turned), q);
    }
}

void SolidTransformTranslate(unsigned count, SolidPlane* planes, const Coord3f& offset) {
    for (unsigned i = 0; i < count; ++i) {
        const Coord3f n = Normal(planes[i]);
        // Moves a point of the plane and measures w again: x = 1 has w = -1, and an offset of 2
        // along x gives w = -3.
        planes[i].w = -Dot(n, n * -planes[i].w + offset);
    }
}

// Lowering w pushes a plane outward along its normal: w = -1 with distance 0.5 becomes -1.5, so x
// <= 1 turns into x <= 1.5. A negative distance shrinks the solid.
void SolidTransformExpand(unsigned count, SolidPlane* planes, float distance) {
    for (unsigned i = 0; i < count; ++i)
        planes[i].w -= distance;
}

void SolidAddAabb(TFArray<SolidPlane>* planes, const Coord3f& min, const Coord3f& max) {
    // The lower sides have negated normals, so w is plus the minimum: min.x = 2 gives -x + 2 <= 0,
    // which is x >= 2.
    const SolidPlane box[6] = {{1.0f, 0.0f, 0.0f, -max.x}, {-1.0f, 0.0f, 0.0f, min.x},
                               {0.0f, 1.0f, 0.0f, -max.y}, {0.0f, -1.0f, 0.0f, min.y},
                               {0.0f, 0.0f, 1.0f, -max.z}, {0.0f, 0.0f, -1.0f, min.z}};
    planes->Append(box, 6);
}

// ---- Construction ------------------------------------------------------------------------

bool SolidOptimize(unsigned count, const SolidPlane* planes, TFArray<SolidPlane>* output) {
    // The copy is reduced in place, so each plane is tested against those still left. Output order
    // can differ from the input, and a false result leaves the partly reduced list behind.
    output->Copy(planes, count);
    SolidPolygon face;
    unsigned i = 0;
    while (i < output->Count()) {
        SolidFacePolygon(&face, output->Count(), output->Ptr(), i, SOLID_OPTIMIZE_HALF_SIZE);
        if (!face.Count()) {
            // The last plane fills the gap and i stays put, so the plane moved here is tested
            // next.
            const unsigned last = output->Count() - 1;
            if (i != last)
                (*output)[i] = (*output)[last];
            output->Trim(last);
            continue;
        }
        // A corner more than 30 from the origin counts as a solid that is open or too large.
        for (unsigned k = 0; k < face.Count(); ++k)
            if (MathMagnitudeSq(face[k]) > OPTIMIZE_REACH_SQ)
                return false;
        ++i;
    }
    return true;
}

// Corners that run counter-clockwise to a viewer give a normal pointing at that viewer; the hull
// relies on this to keep its normals outward.
Coord3f SolidTriangleNormal(const Coord3f& a, const Coord3f& b, const Coord3f& c) {
    return Normalized(MathCrossProduct(c - b, a - b));
}

// Neighbouring triangles run along a shared edge in opposite directions, so adding the edges of a
// group of triangles cancels the inner ones and leaves its border. The last edge fills the gap, so
// order is not kept.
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

bool IsZero(const Coord3f& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// A hull triangle with its plane, the triangles across its edges (v[i], v[i + 1]) and
// the points outside it (further than HULL_VISIBLE) that no earlier triangle took.
struct HullFace {
    u32 v[3];
    // Indices into the hull's face list, -1 until linked.
    i32 adj[3];
    SolidPlane plane;
    std::vector<u32> outside;
    // Replaced faces stay in the list, marked dead, so the indices in adj remain valid.
    bool alive;
};

// The hull grows by the furthest outside point of one triangle at a time; the points
// outside the triangles it replaces go to the new triangles or, outside none, are dropped
// as enclosed. Each point is tested against the triangles made while it is pending only.
class CHull {
public:
    // The points are referenced, not copied, and must outlive the hull. The seeing margin grows
    // with the coordinates because float rounding does: a reach of 100 gives 0.001.
    CHull(unsigned count, const Coord3f* points, float reach)
        : m_points(points), m_seeing(reach * HULL_SEEING), m_startAt(count, -1), m_endAt(count, -1) {}

    // The tetrahedron a, b, c, d (d off the plane of a, b, c), normals outward, and every
    // other point given to the first face it lies outside.
    void Seed(u32 a, u32 b, u32 c, u32 d, unsigned count) {
        // d must end up below the first triangle for its normal to point outward; swapping two
        // corners flips the winding.
        if (MathPlaneDistance(m_points[d], Plane(a, b, c)) > 0.0f)
            std::swap(b, c);
        const u32 tri[4][3] = {{a, b, c}, {a, d, b}, {b, d, c}, {c, d, a}};
        for (const auto& t : tri)
            m_faces.push_back({{t[0], t[1], t[2]}, {-1, -1, -1}, Plane(t[0], t[1], t[2]), {}, true});
        // Two faces are neighbours where one runs from corner p to q and the other from q to p;
        // the winding of the four triangles gives each edge exactly one such partner.
        for (unsigned f = 0; f < 4; ++f)
            for (unsigned e = 0; e < 3; ++e)
                for (unsigned g = 0; g < 4; ++g)
                    for (unsigned h = 0; h < 3; ++h)
                        if (m_faces[g].v[h] == m_faces[f].v[(e + 1) % 3] &&
                            m_faces[g].v[(h + 1) % 3] == m_faces[f].v[e])
                            m_faces[f].adj[e] = i32(g);
        for (u32 k = 0; k < count; ++k)
            if (k != a && k != b && k != c && k != d)
                Assign(k, 0);
    }

    void Build() {
        // Faces are appended during the loop, so it goes by index and rereads the size, reaching
        // the new ones too. It ends because each call removes one pending point for good.
        for (size_t f = 0; f < m_faces.size(); ++f)
            while (m_faces[f].alive && !m_faces[f].outside.empty())
                AddFurthest(i32(f));
    }

    // One plane per face: the triangles of one face (coplanar points cut a face into
    // several) give one plane, the first in triangle order.
    void Emit(TFArray<SolidPlane>* planes) const {
        std::vector<std::pair<PlaneKey, unsigned>> keys;
        for (unsigned f = 0; f < m_faces.size(); ++f)
            if (m_faces[f].alive)
                keys.push_back({KeyOf(m_faces[f].plane), f});
        std::sort(keys.begin(), keys.end());
        std::vector<bool> first(m_faces.size(), false);
        // Equal keys are sorted by face index, so the head of each run is the lowest-numbered
        // triangle of that plane.
        for (size_t i = 0; i < keys.size(); ++i)
            first[keys[i].second] = i == 0 || keys[i].first != keys[i - 1].first;
        planes->Reserve(unsigned(keys.size()));
        for (unsigned f = 0; f < m_faces.size(); ++f)
            if (first[f])
                planes->Add(m_faces[f].plane);
    }

private:
    SolidPlane Plane(u32 a, u32 b, u32 c) const {
        return PlaneThrough(SolidTriangleNormal(m_points[a], m_points[b], m_points[c]), m_points[a]);
    }
    float Distance(u32 k, i32 f) const { return MathPlaneDistance(m_points[k], m_faces[size_t(f)].plane); }

    // Gives point k to the first face from `from` on that it lies outside; false when none.
    bool Assign(u32 k, size_t from) {
        // The search stops at the first match, so a pending point sits in the list of one face at
        // a time.
        for (size_t f = from; f < m_faces.size(); ++f)
            if (m_faces[f].alive && Distance(k, i32(f)) > HULL_VISIBLE) {
                m_faces[f].outside.push_back(k);
                return true;
            }
        return false;
    }

    // Replaces the faces that the furthest point outside face `start` sees (those reached
    // from start across edges while each lies below the point by more than rounding, and
    // any face all of whose neighbours are replaced) by a fan from the point to their
    // horizon, so the hull stays convex. A point whose horizon is not one loop is dropped.
    void AddFurthest(i32 start) {
        // This reference points into m_faces and holds only until the new faces are appended
        // below.
        std::vector<u32>& outside = m_faces[size_t(start)].outside;
        size_t best = 0;
        for (size_t i = 1; i < outside.size(); ++i)
            if (Distance(outside[i], start) > Distance(outside[best], start))
                best = i;
        const u32 k = outside[best];
        // The point leaves the list before anything can fail, so a dropped point is not picked
        // again and Build moves on.
        outside[best] = outside.back();
        outside.pop_back();

        m_visible.assign(1, start);
        // A new round number makes all older stamps stale at once, without clearing them. Rounds
        // start at 1, so the zeros added by the resize mean not seen.
        ++m_round;
        m_stamp.resize(m_faces.size() + 3 * m_faces.size(), 0);
        auto seen = [&](i32 f) { return m_stamp[size_t(f)] == m_round; };
        auto see = [&](i32 f) { m_stamp[size_t(f)] = m_round; };
        see(start);
        // m_visible is both the queue and the result: faces found are appended while the loop
        // walks it by index.
        for (size_t q = 0; q < m_visible.size(); ++q)
            for (i32 n : m_faces[size_t(m_visible[q])].adj)
                if (!seen(n) && Distance(k, n) > m_seeing) {
                    see(n);
                    m_visible.push_back(n);
                }
        // A face left standing among replaced ones would put a second loop into the horizon, so it
        // is taken as well.
        for (size_t q = 0; q < m_visible.size(); ++q)
            for (i32 n : m_faces[size_t(m_visible[q])].adj) {
                const HullFace& face = m_faces[size_t(n)];
                if (!seen(n) && seen(face.adj[0]) && seen(face.adj[1]) && seen(face.adj[2])) {
                    see(n);
                    m_visible.push_back(n);
                }
            }
        m_horizon.clear();
        for (i32 f : m_visible)
            for (unsigned e = 0; e < 3; ++e)
                if (!seen(m_faces[size_t(f)].adj[e]))
                    m_horizon.push_back({f, e});
        // No face has been changed yet, so returning here leaves the hull intact.
        if (!HorizonIsOneLoop())
            return;

        const size_t first = m_faces.size();
        for (const auto& [f, e] : m_horizon) {
            const HullFace& old = m_faces[size_t(f)];
            // The corners and the neighbour are copied out because the push_back below can move
            // the faces and invalidate old and n.
            const u32 a = old.v[e], b = old.v[(e + 1) % 3];
            const i32 across = old.adj[e];
            const i32 made = i32(m_faces.size());
            // The surviving neighbour pointed at the replaced face; it must now point at the new
            // triangle on the same edge.
            HullFace& n = m_faces[size_t(across)];
            for (i32& link : n.adj)
                if (link == f)
                    link = made;
            m_faces.push_back({{a, b, k}, {across, -1, -1}, Plane(a, b, k), {}, true});
            m_startAt[a] = made;
            m_endAt[b] = made;
        }
        // A second pass, since a side neighbour may not exist while its triangle is made. In (a,
        // b, k) the edge b-k borders the new face starting at b, and k-a the one ending at a.
        // Horizon edges 5-8 and 8-2 thus link (5, 8, k) to (8, 2, k).
        for (size_t f = first; f < m_faces.size(); ++f) {
            HullFace& face = m_faces[f];
            face.adj[1] = m_startAt[face.v[1]];
            face.adj[2] = m_endAt[face.v[0]];
        }
        for (i32 f : m_visible) {
            HullFace& old = m_faces[size_t(f)];
            old.alive = false;
            for (u32 q : old.outside)
                Assign(q, first);
            // Swapping with an empty vector releases the memory, which clear would keep for a face
            // that is now dead.
            std::vector<u32>().swap(old.outside);
        }
    }

    // The horizon edges, walked from one to the next by their shared corners, come back
    // to the first after all of them.
    bool HorizonIsOneLoop() {
        if (m_horizon.empty())
            return false;
        // m_startAt holds positions in m_horizon during this check and face indices once the fan
        // is built, so the corners in use are reset first.
        for (const auto& [f, e] : m_horizon)
            m_startAt[m_faces[size_t(f)].v[e]] = -1;
        for (size_t i = 0; i < m_horizon.size(); ++i) {
            const auto& [f, e] = m_horizon[i];
            i32& slot = m_startAt[m_faces[size_t(f)].v[e]];
            if (slot != -1)
                return false;  // two horizon edges leave one corner
            slot = i32(i);
        }
        size_t steps = 0;
        i32 at = 0;
        do {
            const auto& [f, e] = m_horizon[size_t(at)];
            const u32 end = m_faces[size_t(f)].v[(e + 1) % 3];
            at = m_startAt[end];
            // A corner where no horizon edge starts may still hold a face index from an earlier
            // round, so the entry must be in range and its edge must really start at end.
            if (at < 0 || size_t(at) >= m_horizon.size() ||
                m_faces[size_t(m_horizon[size_t(at)].first)].v[m_horizon[size_t(at)].second] != end)
                return false;
            ++steps;
        } while (at != 0 && steps <= m_horizon.size());
        // Two separate loops of three edges return to the start after 3 steps, not 6, and are
        // refused.
        return at == 0 && steps == m_horizon.size();
    }

    // A plane rounded to HULL_SAME_PLANE: planes of one face agree to float rounding.
    using PlaneKey = std::array<i64, 4>;
    static PlaneKey KeyOf(const SolidPlane& plane) {
        // With a step of 1e-4, w values of 2.00001 and 2.00003 both round to 20000 and share a
        // key.
        return {std::llround(plane.x / HULL_SAME_PLANE), std::llround(plane.y / HULL_SAME_PLANE),
                std::llround(plane.z / HULL_SAME_PLANE), std::llround(plane.w / HULL_SAME_PLANE)};
    }

    const Coord3f* m_points;
    float m_seeing;  // a face lower than this below a point is taken as through it
    std::vector<HullFace> m_faces;
    std::vector<i32> m_visible;
    std::vector<u32> m_stamp;  // per face: m_round when the current point sees it
    u32 m_round = 0;
    std::vector<std::pair<i32, unsigned>> m_horizon;
    std::vector<i32> m_startAt, m_endAt;  // per point: the new face whose edge starts / ends there
};

// The squared distance times the squared length of b - a. The factor is the same for all points
// compared, so their order and the test for zero hold without a division.
float LineDistanceSq(const Coord3f& p, const Coord3f& a, const Coord3f& b) {
    return MathMagnitudeSq(MathCrossProduct(p - a, b - a));
}

}  // namespace

// Appends to planes and keeps what is there. Fewer than four points add nothing and still return
// true; points that coincide or share a line return false.
bool SolidConvexHull(TFArray<SolidPlane>* planes, unsigned count, const Coord3f* points) {
    if (count < 4)
        return true;
    // The seed: the point of least x, the point furthest from it, the point furthest from
    // their line and the point furthest from the plane of the three.
    u32 a = 0, b = 0, c = 0, d = 0;
    for (u32 k = 1; k < count; ++k)
        if (points[k].x < points[a].x)
            a = k;
    for (u32 k = 0; k < count; ++k)
        if (MathMagnitudeSq(points[k] - points[a]) > MathMagnitudeSq(points[b] - points[a]))
            b = k;
    for (u32 k = 0; k < count; ++k)
        if (LineDistanceSq(points[k], points[a], points[b]) > LineDistanceSq(points[c], points[a], points[b]))
            c = k;
    // Written as a negated comparison so that a NaN distance is refused too.
    if (!(LineDistanceSq(points[c], points[a], points[b]) > 0.0f) ||
        IsZero(SolidTriangleNormal(points[a], points[b], points[c])))
        return false;
    const SolidPlane base = PlaneThrough(SolidTriangleNormal(points[a], points[b], points[c]), points[a]);
    // Points on both sides of the base plane qualify; Seed turns the winding to suit the side d is
    // on.
    for (u32 k = 0; k < count; ++k)
        if (fabsf(MathPlaneDistance(points[k], base)) > fabsf(MathPlaneDistance(points[d], base)))
            d = k;
    if (!(fabsf(MathPlaneDistance(points[d], base)) > HULL_VISIBLE)) {
        // Every point in one plane: the flat solid between its two sides.
        planes->Add(base);
        planes->Add({-base.x, -base.y, -base.z, -base.w});
        return true;
    }
    float reach = 0.0f;
    for (u32 k = 0; k < count; ++k)
        reach = std::max({reach, fabsf(points[k].x), fabsf(points[k].y), fabsf(points[k].z)});
    CHull hull(count, points, reach);
    hull.Seed(a, b, c, d, count);
    hull.Build();
    hull.Emit(planes);
    return true;
}

bool SolidVoronoiCell(TFArray<SolidPlane>* planes, unsigned count, const Coord3f* points, unsigned index,
                      float fraction) {
    // Checked before Reserve, so count is at least 1 there and count - 1 cannot wrap.
    if (index >= count)
        return false;
    const Coord3f& own = points[index];
    planes->Reserve(count - 1);
    for (unsigned i = 0; i < count; ++i) {
        if (i == index)
            continue;
        const Coord3f m = Normalized(points[i] - own);
        // A fraction of 0.5 puts the plane halfway: own at x = 0 and a neighbour at x = 4 give x
        // <= 2. Smaller fractions leave gaps between cells. Each other point must differ from own,
        // as a zero difference has no direction.
        planes->Add(PlaneThrough(m, Coord3fLerp(own, points[i], fraction)));
    }
    return true;
}

// ---- Extraction --------------------------------------------------------------------------

void SolidExtractVertices(unsigned count, const SolidPlane* planes, TFArray<Coord3f>* points) {
    // Adding to the index, not subtracting from count, keeps the unsigned bounds from wrapping for
    // fewer than three planes. A corner where more than three planes meet can be added several
    // times, once per triple.
    for (unsigned i = 0; i + 2 < count; ++i)
        for (unsigned j = i + 1; j + 1 < count; ++j)
            for (unsigned k = j + 1; k < count; ++k) {
                Coord3f p;
                if (SolidIntersect3Planes(planes[i], planes[j], planes[k], &p) && !SolidIsOutside(count, planes, p))
                    points->Add(p);
            }
}

// Writes two points per line. An edge between two faces comes out twice, once from each.
void SolidExtractDebugLines(unsigned count, const SolidPlane* planes, TFArray<Coord3f>* points) {
    SolidPolygon face;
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
    // The lengths on entry are kept so that a failure can cut the arrays back to them.
    const unsigned indexStart = indices->Count(), positionStart = positions->Count();
    const unsigned normalStart = normals ? normals->Count() : 0, texStart = texCoords ? texCoords->Count() : 0;
    SolidPolygon face;
    for (unsigned i = 0; i < count; ++i) {
        Coord3f u, v;
        SolidFacePolygon(&face, count, planes, i, SOLID_EXTRACT_HALF_SIZE, &u, &v);
        const unsigned m = face.Count();
        if (!m)
            continue;
        const unsigned base = positions->Count();
        // The first test keeps the subtraction from wrapping; comparing m with the room left
        // avoids the overflow that base + m could have.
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
        // Vertices are not shared between faces, so each corner carries its own face's flat
        // normal.
        for (unsigned k = 0; k < m; ++k) {
            if (normals)
                normals->Add(Normal(planes[i]));
            // Coordinates are distances along the face's axes measured from the origin, so texture
            // size follows scale and not the size of the face.
            if (texCoords)
                texCoords->Add({scale * Dot(face[k], v), scale * Dot(face[k], u)});
        }
        // A convex face splits into a fan from its first vertex: five vertices give (0, 1, 2), (0,
        // 2, 3) and (0, 3, 4), offset by base so that they index positions already in the array
        // correctly.
        for (unsigned k = 2; k < m; ++k) {
            const u16 fan[3] = {u16(base), u16(base + k - 1), u16(base + k)};
            indices->Append(fan, 3);
        }
    }
    return true;
}
