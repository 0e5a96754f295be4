/*
 * Collects coloured triangles and lines in two vertex lists and carries them into a two-part model
 * on request. The Add calls just append vertices and widen the shared bounds; nothing reaches the
 * model until Update, which makes it on first use, copies both lists into their dynasets and hides
 * the model while both lists are empty. Clear empties the lists but not the dynasets, so the last
 * picture stays until the next Update. Area and visibility may be set before there is a model and
 * are applied when it is made.
 */
#include "Engine/Gr/GrDebugModel.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/GrMat.h"
#include "Services/Handle/Handle.h"

namespace {

constexpr u32 GROW_STEP = 10;
constexpr u32 TEXOP_MODULATE_DIFFUSE = 7;
constexpr u32 LAYER_OPTIONS = 0x62;
constexpr u32 SPHERE_SEGMENTS = 16;

// (cos a, sin a) of a = (i / 16) x 6.2831: a circle a little short of a full turn.
const Coord2f* SphereTable() {
    static Coord2f table[SPHERE_SEGMENTS];
    static bool made = false;
    // Filled on the first call without a lock, which relies on the thread rule in the header.
    // Entry 4, for example, has a = 0.25 x 6.2831, a quarter turn, so it is about (0, 1).
    if (!made) {
        for (u32 i = 0; i < SPHERE_SEGMENTS; ++i) {
            float a = (float(i) * 0.0625f) * 6.2831f;
            table[i] = {cosf(a), sinf(a)};
        }
        made = true;
    }
    return table;
}

}  // namespace

void IGrDebugFillDynaset(HGrDynaset dynaset, const TFArray<GrDebugVertex>& vertices, const Coord3f& minCorner,
                         const Coord3f& maxCorner) {
    void* at = GrDynasetLockVertices(dynaset, vertices.Count());
    if (!at)
        return;
    // An empty list is still locked and unlocked, so the dynaset is rewritten for zero vertices;
    // just the copy is left out.
    if (vertices.Count())
        memcpy(at, vertices.Ptr(), vertices.Bytes());
    GrDynasetUnlockVertices(dynaset, minCorner, maxCorner);
}

CGrDebugModel::CGrDebugModel() {
    m_bounds.Clear();
    m_triangles.SetGrowStep(GROW_STEP);
    m_lines.SetGrowStep(GROW_STEP);
}

CGrDebugModel::~CGrDebugModel() {
    for (Handle h : {Handle(m_triangleDynaset), Handle(m_lineDynaset), Handle(m_model), Handle(m_area)})
        if (h)
            HandleClose(h);
    m_triangles.Free();
    m_lines.Free();
}

void CGrDebugModel::Release() {
    if (!ASSERT(m_refCount))
        return;
    if (!--m_refCount)
        delete this;
}

void CGrDebugModel::Append(TFArray<GrDebugVertex>* to, const Coord3f& p, u32 color) {
    IGrDebugAppend(to, p.x, p.y, p.z, color, 0.0f, 0.0f);
}

void CGrDebugModel::AddLine(const Coord3f& a, const Coord3f& b, u32 color) {
    Append(&m_lines, a, color);
    Append(&m_lines, b, color);
    Append(&m_lines, b, color);
    m_bounds.Extend(a);
    m_bounds.Extend(b);
}

void CGrDebugModel::AddTriangle(const Coord3f& a, const Coord3f& b, const Coord3f& c, u32 color) {
    for (const Coord3f* p : {&a, &b, &c}) {
        Append(&m_triangles, *p, color);
        m_bounds.Extend(*p);
    }
}

void CGrDebugModel::AddBox(const Coord3f& minCorner, const Coord3f& maxCorner, u32 color,
                           const Matrix4x3f* matrix) {
    // Corner i takes the maximum on x for bit 0, y for bit 1, z for bit 2.
    Coord3f corner[8];
    // i = 5 is binary 101: maximum x, minimum y, maximum z.
    for (u32 i = 0; i < 8; ++i) {
        Coord3f p = {(i & 1) ? maxCorner.x : minCorner.x, (i & 2) ? maxCorner.y : minCorner.y,
                     (i & 4) ? maxCorner.z : minCorner.z};
        corner[i] = matrix ? MathTransformCoord(*matrix, p) : p;
    }
    // The edges join corners that differ in one bit.
    static const u8 EDGES[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                    {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : EDGES) {
        Append(&m_lines, corner[e[0]], color);
        Append(&m_lines, corner[e[1]], color);
        Append(&m_lines, corner[e[1]], color);
    }
    // A rotation can push any of the eight corners outermost, so all are needed; untransformed,
    // the two given corners span the box.
    if (matrix) {
        for (const Coord3f& p : corner)
            m_bounds.Extend(p);
    } else {
        m_bounds.Extend(minCorner);
        m_bounds.Extend(maxCorner);
    }
}

void CGrDebugModel::AddSphere(const Coord3f& c, float radius, u32 color) {
    const Coord2f* t = SphereTable();
    for (u32 i = 0; i < SPHERE_SEGMENTS; ++i) {
        // Wrapping 15 back to 0 closes the circle, although the table stops short of a full turn.
        u32 j = (i + 1) % SPHERE_SEGMENTS;
        for (u32 k = 1; k <= 7; ++k) {
            // z runs from -0.75 to 0.75 of the radius: k = 4 gives the equator, r = radius, and k
            // = 1 gives r = 0.66 x radius. k = 0 and 8 would be the poles, where the ring shrinks
            // to a point.
            float z = float(k) / 4.0f - 1.0f;
            float r = radius * sqrtf(1.0f - z * z);
            AddLine({c.x + r * t[i].x, c.y + r * t[i].y, c.z + radius * z},
                    {c.x + r * t[j].x, c.y + r * t[j].y, c.z + radius * z}, color);
        }
        AddLine({c.x + radius * t[i].x, c.y, c.z + radius * t[i].y},
                {c.x + radius * t[j].x, c.y, c.z + radius * t[j].y}, color);
        AddLine({c.x, c.y + radius * t[i].x, c.z + radius * t[i].y},
                {c.x, c.y + radius * t[j].x, c.z + radius * t[j].y}, color);
    }
}

int CGrDebugModel::Clear() {
    m_triangles.Trim(0);
    m_lines.Trim(0);
    m_bounds.Clear();
    return 0;
}

void CGrDebugModel::SetArea(HGrScene area) {
    if (m_area)
        HandleClose(m_area);
    m_area = area ? static_cast<HGrScene>(HandleDuplicate(area)) : nullptr;
    if (m_model)
        GrModelSetScene(m_model, m_area);
}

void CGrDebugModel::ShowModel() {
    if (m_model)
        GrModelSetVisible(m_model, (m_flags & FLAG_VISIBLE) && !(m_flags & FLAG_EMPTY));
}

void CGrDebugModel::SetVisible(bool visible) {
    m_flags = visible ? (m_flags | FLAG_VISIBLE) : (m_flags & ~u32(FLAG_VISIBLE));
    ShowModel();
}

bool CGrDebugModel::MakeModel() {
    HGrTexture white = GrBuildColorTextureNoFlags(0xFFFFFFFF);
    const u32 op = TEXOP_MODULATE_DIFFUSE;
    const u32 triangleOptions = LAYER_OPTIONS;
    const u32 lineOptions = LAYER_OPTIONS | GR_DEBUG_WIREFRAME;
    HGrMaterial materials[2] = {};
    if (white) {
        materials[0] = GrMaterialCreate(1, &white, &op, &triangleOptions, nullptr, 0, 0);
        materials[1] = GrMaterialCreate(1, &white, &op, &lineOptions, nullptr, 0x800, 0);
    }
    m_triangleDynaset = GrDynasetCreate(GR_DEBUG_FVF, 0);
    m_lineDynaset = GrDynasetCreate(GR_DEBUG_FVF, 0);
    if (materials[0] && materials[1] && m_triangleDynaset && m_lineDynaset) {
        Handle geometries[2] = {m_triangleDynaset, m_lineDynaset};
        m_model = GrModelCreate(2, geometries, materials, nullptr, nullptr);
    }
    // The local handles are closed on success and failure alike; the dynaset handles stay in the
    // members because Update writes through them.
    for (Handle h : {Handle(white), Handle(materials[0]), Handle(materials[1])})
        if (h)
            HandleClose(h);
    if (!m_model) {
        // Both members go back to null so that the next Update starts over; a later MakeModel
        // overwrites them and would lose a handle left open here.
        for (HGrDynaset* d : {&m_triangleDynaset, &m_lineDynaset})
            if (*d) {
                HandleClose(*d);
                *d = nullptr;
            }
        return false;
    }
    GrModelSetTransformIdentity(m_model);
    if (m_area)
        GrModelSetScene(m_model, m_area);
    return true;
}

void CGrDebugModel::Update() {
    if (!m_triangles.Count() && !m_lines.Count()) {
        if (!(m_flags & FLAG_EMPTY)) {
            m_flags |= FLAG_EMPTY;
            ShowModel();
        }
        return;
    }
    // A new model is made with every submodel visible: it takes the visibility the caller
    // asked for, which SetVisible may have changed before there was a model to show.
    const bool made = !m_model;
    if (made && !MakeModel())
        return;
    if (made || (m_flags & FLAG_EMPTY)) {
        m_flags &= ~u32(FLAG_EMPTY);
        ShowModel();
    }
    // Both dynasets are written even if one list is empty, or its old vertices would go on being
    // drawn. Each gets the joint bounds of lines and triangles.
    IGrDebugFillDynaset(m_triangleDynaset, m_triangles, m_bounds.min, m_bounds.max);
    IGrDebugFillDynaset(m_lineDynaset, m_lines, m_bounds.min, m_bounds.max);
    // The vertices are already in world space, so the model must not add a transform of its own.
    GrModelSetTransformIdentity(m_model);
}

IGrDebugModel* GrDebugModelCreate() {
    auto* model = new CGrDebugModel;
    model->AddRef();
    return model;
}
