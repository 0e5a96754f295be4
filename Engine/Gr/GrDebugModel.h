// Debug line models: coloured lines, boxes, spheres and triangles in world space,
// collected frame by frame and drawn as an ordinary model of the scene. Lines are
// degenerate triangles (a, b, b) drawn by a wireframe material, so one vertex format and
// two dynasets serve every primitive. Scripts reach it as gr.DebugModel.
//
// Flags: bit 0 is set while the model is hidden because it had nothing to draw, bit 1 is
// the visibility the caller asked for. Scripting and rendering thread only.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrScene.h"
#include "Services/Handle/RefObject.h"

// The vertex of the debug models and the overlay (24 bytes, format GR_DEBUG_FVF).
struct GrDebugVertex {
    float x, y, z;
    u32 color;  // packed ARGB
    float u, v;
};
static_assert(sizeof(GrDebugVertex) == 24);

// Appends a vertex field by field: a vertex built aside and copied whole would be read
// back before its separate stores have landed (a store-forwarding stall per vertex).
inline void IGrDebugAppend(TFArray<GrDebugVertex>* to, float x, float y, float z, u32 color, float u, float v) {
    GrDebugVertex* at = to->Extend(1);
    at->x = x;
    at->y = y;
    at->z = z;
    at->color = color;
    at->u = u;
    at->v = v;
}

// Position, diffuse colour and one texture set.
constexpr u32 GR_DEBUG_FVF = 0x111;
// The layer option that draws triangle edges.
constexpr u32 GR_DEBUG_WIREFRAME = 0x400000;

// Debug models and the overlay's models take the identity straight into transform slot 0
// (GrModelSetTransformIdentity) rather than through the world stack: the stack is the
// script's, and an update or a drawn image must not change its current matrix.

// Locks the dynaset for the vertices, copies them and unlocks with the bounds.
void IGrDebugFillDynaset(HGrDynaset dynaset, const TFArray<GrDebugVertex>& vertices, const Coord3f& minCorner,
                         const Coord3f& maxCorner);

class IGrDebugModel : public IRefCount {
public:
    // 8 corners, transformed by matrix when given; 12 edges as lines.
    virtual void AddBox(const Coord3f& minCorner, const Coord3f& maxCorner, u32 color,
                        const Matrix4x3f* matrix) = 0;
    virtual void AddLine(const Coord3f& a, const Coord3f& b, u32 color) = 0;
    // 7 rings parallel to x-y and the great circles in x-z and y-z, 16 segments each.
    virtual void AddSphere(const Coord3f& center, float radius, u32 color) = 0;
    virtual void AddTriangle(const Coord3f& a, const Coord3f& b, const Coord3f& c, u32 color) = 0;
    // Empties the primitives (keeping the capacity) and the bounds; answers 0.
    virtual int Clear() = 0;
    // Null until the first Update with vertices; the caller does not own it.
    virtual HGrModel GetModel() = 0;
    // Keeps a duplicate of area (or null) and links the model into it.
    virtual void SetArea(HGrScene area) = 0;
    virtual void SetVisible(bool visible) = 0;
    // Carries the primitives into the model (made on first use).
    virtual void Update() = 0;
};

class CGrDebugModel final : public IGrDebugModel {
public:
    CGrDebugModel();
    // Zero-filled engine memory.
    static void* operator new(size_t bytes) { return MemAlloc(bytes, true, __FILE__, __LINE__); }
    static void operator delete(void* ptr) { MemFree(ptr); }
    void Release() override;
    void AddRef() override { ++m_refCount; }
    i32 GetRefCount() const override { return m_refCount; }

    void AddBox(const Coord3f& minCorner, const Coord3f& maxCorner, u32 color, const Matrix4x3f* matrix) override;
    void AddLine(const Coord3f& a, const Coord3f& b, u32 color) override;
    void AddSphere(const Coord3f& center, float radius, u32 color) override;
    void AddTriangle(const Coord3f& a, const Coord3f& b, const Coord3f& c, u32 color) override;
    int Clear() override;
    HGrModel GetModel() override { return m_model; }
    void SetArea(HGrScene area) override;
    void SetVisible(bool visible) override;
    void Update() override;

    enum : u32 { FLAG_EMPTY = 1, FLAG_VISIBLE = 2 };

    i32 m_refCount = 0;
    Box3f m_bounds;
    u32 m_flags = FLAG_VISIBLE;
    TFArray<GrDebugVertex> m_triangles;
    TFArray<GrDebugVertex> m_lines;
    HGrDynaset m_triangleDynaset = nullptr;
    HGrDynaset m_lineDynaset = nullptr;
    HGrModel m_model = nullptr;
    HGrScene m_area = nullptr;

private:
    ~CGrDebugModel() override;
    void Append(TFArray<GrDebugVertex>* to, const Coord3f& p, u32 color);
    bool MakeModel();
    void ShowModel();
};

// One reference for the caller.
IGrDebugModel* GrDebugModelCreate();
