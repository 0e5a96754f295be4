// Viewport drawing: the grid, backgrounds, the environment cube and the frame.
#include <cmath>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/Path.h"
#include "Engine/Gr/GrBuild.h"
#include "Engine/Gr/GrDebugModel.h"
#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrRender.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/GrTransform.h"
#include "Engine/PostProc/PostProcManager.h"
#include "Services/Math/Math.h"
#include "Tools/Services/Viewport/ViewportInternal.h"

namespace {

// A view without a background model clears to this colour in CViewport::Render, while the scene
// colour below goes once to PostProcBeginScene before any view is drawn.
constexpr u32 VIEWPORT_CLEAR_COLOR = 0x7D7D7D7D;
constexpr u32 VIEWPORT_SCENE_CLEAR_COLOR = 0xC5C5C5C5;
constexpr u32 VIEWPORT_FRAME_ACTIVE = 0xFFFFF600;
constexpr u32 VIEWPORT_FRAME = 0xFF363F4B;
constexpr u32 VIEWPORT_BACKGROUND_FLAGS = 0x5E00;
// The grid's lines are degenerate triangles (start, end, end), drawn as the graphics
// layer's debug line models draw theirs: a white texture modulated by the vertex colour
// in a wireframe layer, without culling.
constexpr u32 VIEWPORT_GRID_TEXOP = 7;                         // modulate by the diffuse colour
constexpr u32 VIEWPORT_GRID_LAYER_FLAGS = 0x62 | GR_DEBUG_WIREFRAME;
constexpr u32 VIEWPORT_GRID_MATERIAL_FLAGS = GR_MATERIAL_DISABLE_CULLING;

// The builders' vertices; reused from frame to frame.
TFArray<ViewportGridVertex> s_vertices;

// Each line takes three vertices, with the end point stored twice so that the triangle has no
// area. The colour runs from startColor to endColor along the line, which the axes use to fade.
void Line(const Coord3f& a, const Coord3f& b, u32 startColor, u32 endColor) {
    s_vertices.Add({a, startColor});
    s_vertices.Add({b, endColor});
    s_vertices.Add({b, endColor});
}

// Copies whatever the builder has left in s_vertices, so the list must be complete before the
// call. If the lock fails, nothing is written and no unlock follows. The corners are the bounds of
// the new vertices.
void Upload(ViewportGrid* grid, const Coord3f& minCorner, const Coord3f& maxCorner) {
    void* vertices = GrDynasetLockVertices(grid->dynaset, s_vertices.Count());
    if (!vertices)
        return;
    memcpy(vertices, s_vertices.Ptr(), s_vertices.Count() * sizeof(ViewportGridVertex));
    GrDynasetUnlockVertices(grid->dynaset, minCorner, maxCorner);
}

// Steps of t from first while t <= last (float sums); at most the count of whole steps
// in the span, so a step lost in the sum cannot loop forever.
u32 StepLimit(float first, float last, float step) {
    // For a span from -100 to 100 with step 10 this is floor(200 / 10) + 1 = 21, counting both
    // ends. Doubles keep the subtraction and division from adding float rounding of their own.
    const double steps = std::floor((double(last) - double(first)) / double(step)) + 1;
    // A count above the cap, infinity included, becomes the cap. A last value below first, or a
    // NaN, fails both comparisons and gives 0, so the caller's loop draws nothing.
    return steps >= 1 && steps <= VIEWPORT_GRID_MAX_LINES ? u32(steps) : steps > 0 ? VIEWPORT_GRID_MAX_LINES : 0;
}

// The rectangle model that fills its view with the texture; the texture handle is
// closed. Null when the texture is.
HGrModel BackgroundModel(HGrTexture texture) {
    if (!texture)
        return nullptr;
    const u32 op = 0;
    HGrMaterial material = GrMaterialCreate(1, &texture, &op, nullptr, nullptr, VIEWPORT_BACKGROUND_FLAGS, 0);
    HandleClose(texture);
    if (!material)
        return nullptr;
    HGrModel model = GrBuildRectangleModel({0, 0, 1, 1}, 0.0f, 1, material);
    HandleClose(material);
    if (!model)
        return nullptr;
    // The orthographic rectangle equals the model's own {0, 0, 1, 1}, so the model fills whatever
    // device viewport is set. GrModelSetFrustum takes no matrix, so the transforms have to be in
    // place before it. They are not restored afterwards; a view calls SetTransforms before it
    // draws its grid.
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(model, 0);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformOrtho(GR_TRANSFORM_PROJECTION, {0, 0, 1, 1}, 1.0f);
    GrModelSetFrustum(model);
    return model;
}

// Every view gets a handle of model (or none); the caller's handle is closed.
void SetBackgrounds(HGrModel model) {
    // Each view owns and closes its own handle, hence one duplicate per view. A null model leaves
    // all views without a background.
    for (CViewport& view : s_manager->m_viewports) {
        HandleCloseSafe(view.background);
        view.background = model ? HGrModel(HandleDuplicate(model)) : nullptr;
    }
    HandleCloseSafe(model);
}

// The null check matters because ViewportSetEnvironmentMap also comes here when it was given no
// file name.
void LogLoadError(const wchar* fileName) {
    LogWrite(LOG_TYPE_ERROR, "Error loading image '%S'.", PathGetFileName(fileName ? fileName : u""));
}

// White times the vertex colour is the vertex colour, so the lines show exactly the colours passed
// to Line. The caller owns the returned handle, which is null when the texture could not be made.
HGrMaterial GridMaterial() {
    HGrTexture white = GrBuildColorTextureNoFlags(0xFFFFFFFF);
    if (!white)
        return nullptr;
    HGrMaterial material = GrMaterialCreate(1, &white, &VIEWPORT_GRID_TEXOP, &VIEWPORT_GRID_LAYER_FLAGS, nullptr,
                                            VIEWPORT_GRID_MATERIAL_FLAGS, 0);
    HandleClose(white);
    return material;
}

}  // namespace

// ---- Views ---------------------------------------------------------------------------------

CViewport::CViewport() {
    HGrMaterial material = GridMaterial();
    // The view keeps the dynaset handle next to the model because every grid rebuild writes its
    // vertices through it. World is set to identity before GrModelSetTransform since the builders
    // produce world coordinates.
    grid.dynaset = GrDynasetCreate(VIEWPORT_GRID_FVF, 0);
    const Handle geometry = grid.dynaset;
    grid.model = GrModelCreate(1, &geometry, &material, nullptr, nullptr);
    HandleCloseSafe(material);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    if (grid.model)
        GrModelSetTransform(grid.model, 0);
}

CViewport::~CViewport() {
    HandleCloseSafe(background);
    HandleCloseSafe(grid.dynaset);
    HandleCloseSafe(grid.model);
}

CViewportManager::~CViewportManager() {
    if (overlay)
        overlay->Release();
    HandleCloseSafe(environment);
}

// Uses the shown camera values, not the desired ones, so a renderer matches what is on screen. The
// orthographic field follows RaysFromCamera, so the cinematic mode reports 1 although it is a
// perspective view. The window size must be nonzero, as it divides the rectangle.
ViewportRenderInfo CViewport::Info(u32 index) const {
    const CViewportManager& m = *s_manager;
    const ViewportRect& r = m.rects[index];
    const float w = float(m.windowWidth), h = float(m.windowHeight);
    return {position.value, target.value, index, RaysFromCamera() ? 0u : 1u, renderMode, viewMode,
            {float(r.x0) / w, float(r.y0) / h, float(r.x1) / w, float(r.y1) / h}};
}

void CViewport::Render(IViewportRender* render, u32 index) {
    if (background)
        GrDeviceRenderModels(nullptr, 1, &background, 0);
    else
        GrDeviceClear(nullptr, CLEAR_COLOR, VIEWPORT_CLEAR_COLOR);
    const float aspect = height ? float(width) / float(height) : 1.0f;
    // The field of view is horizontal: w is half the width seen at the target's distance. With fov
    // pi/2, distance 10000 and aspect 2, w is 10000, h is 5000 and viewExtent is {20000, 10000}.
    // The mouse handlers turn cursor fractions into world units with viewExtent, so they work with
    // the size of the last drawn frame.
    const float dist = ViewportLength(target.value - position.value);
    const float w = tanf(fov.value / 2) * dist;
    const float h = w / aspect;
    orthoRect = {-w, -h, w, h};
    viewExtent = {2 * w, 2 * h};
    SetTransforms();
    if (gridVisible) {
        // The vertices are rebuilt only after something has set dirty, as camera drags and the
        // wheel do. The frustum below is set every frame regardless.
        if (dirty) {
            dirty = 0;
            BuildGrid();
        }
        GrModelSetFrustum(grid.model);
        GrDeviceRenderModels(nullptr, 1, &grid.model, 0);
    }
    render->Render(Info(index));
}

void CViewport::RenderOverlay(IViewportRender* render, u32 index) {
    // All views have been rendered, and post-processing has run, before the first overlay, so the
    // current transforms are no longer this view's.
    SetTransforms();
    render->RenderOverlay(Info(index));
}

void CViewport::BuildGrid() {
    // The flat grid fits only while the shown direction agrees with the view's axis n. Each
    // component of dn must be small (at most 0.1) or lie where n is large. With n = (0, 0, -1), dn
    // = (0, 0, -1) passes, but dn = (0.5, 0, -0.87) fails on x, and the ground plane is drawn
    // instead.
    const Coord3f n = MathCrossProduct(right, up);
    const Coord3f dn = MathNormalizeFast(target.value - position.value);
    bool aligned = true;
    for (u32 k = 0; k < 3; ++k)
        aligned = aligned && (fabsf((&n.x)[k]) > 0.57f || fabsf((&dn.x)[k]) <= 0.1f);
    const bool free = viewMode == VIEW_MODE_FREECAM || viewMode == VIEW_MODE_PERSPECTIVE ||
                      viewMode == VIEW_MODE_RTS || viewMode == VIEW_MODE_USER;
    if (free || !aligned) {
        ViewportBuildGridPlane(&grid);
        return;
    }
    // orthoRect is centred on the target, so the target's coordinates along right and up move it
    // to the part of the plane in sight. A target at 500 along right with a half width of 1000
    // gives -500 to 1500.
    const float u = ViewportDot(right, target.value), v = ViewportDot(up, target.value);
    ViewportBuildGridView(&grid, {u + orthoRect.x, v + orthoRect.y, u + orthoRect.z, v + orthoRect.w}, right, up);
}

// ---- Grid builders ---------------------------------------------------------------------------

const TFArray<ViewportGridVertex>& ViewportGridVertices() { return s_vertices; }

void ViewportBuildGridPlane(ViewportGrid* grid) {
    const float s = grid->size, p = grid->step;
    s_vertices.SetCount(0);
    // With size 100 and step 25 the limit is 9. Zero is skipped, so 8 lines run each way; with the
    // four axis halves that makes 20 lines, or 60 vertices.
    const u32 limit = StepLimit(-s, s, p);
    for (int axis = 0; axis < 2; ++axis) {
        float t = -s;
        for (u32 i = 0; i < limit && t <= s; ++i, t += p) {
            if (t == 0)
                continue;
            if (axis == 0)
                Line({t, -s, 0}, {t, s, 0}, VIEWPORT_GRID_COLOR, VIEWPORT_GRID_COLOR);
            else
                Line({-s, t, 0}, {s, t, 0}, VIEWPORT_GRID_COLOR, VIEWPORT_GRID_COLOR);
        }
    }
    // Each axis is split at the origin so that only its positive half fades to the X or Y colour,
    // which shows the direction.
    const Coord3f o = {0, 0, 0};
    Line({0, -s, 0}, o, VIEWPORT_AXIS_COLOR, VIEWPORT_AXIS_COLOR);
    Line(o, {0, s, 0}, VIEWPORT_AXIS_COLOR, VIEWPORT_AXIS_Y_COLOR);
    Line({-s, 0, 0}, o, VIEWPORT_AXIS_COLOR, VIEWPORT_AXIS_COLOR);
    Line(o, {s, 0, 0}, VIEWPORT_AXIS_COLOR, VIEWPORT_AXIS_X_COLOR);
    Upload(grid, {-s, -s, -s}, {s, s, s});
}

void ViewportBuildGridView(ViewportGrid* grid, const Coord4f& rect, const Coord3f& right, const Coord3f& up) {
    float x0 = rect.x, y0 = rect.y, x1 = rect.z, y1 = rect.w;
    float q = grid->step;
    // Doubles the spacing until at most 32 steps span the width: step 100 over 10000 goes to 200,
    // then 400, where 25 steps remain. The step must be above 0, or the loop does not end.
    while ((x1 - x0) / q > 32)
        q *= 2;
    // fmodf rounds toward zero, which can pull an edge inward by nearly q, so the rectangle is
    // widened by q first. With q = 400, an edge at -1050 becomes -1450 and snaps to -1200, still
    // outside the view.
    x0 -= q, y0 -= q, x1 += q, y1 += q;
    for (float* v : {&x0, &y0, &x1, &y1})
        *v -= fmodf(*v, q);
    auto at = [&](float a, float b) { return right * a + up * b; };
    s_vertices.SetCount(0);
    const u32 columns = StepLimit(x0, x1, q), rows = StepLimit(y0, y1, q);
    float u = x0;
    for (u32 i = 0; i < columns && u <= x1; ++i, u += q)
        if (u != 0)
            Line(at(u, y0), at(u, y1), VIEWPORT_GRID_COLOR, VIEWPORT_GRID_COLOR);
    float v = y0;
    for (u32 i = 0; i < rows && v <= y1; ++i, v += q)
        if (v != 0)
            Line(at(x0, v), at(x1, v), VIEWPORT_GRID_COLOR, VIEWPORT_GRID_COLOR);
    Line(up * y0, up * y1, VIEWPORT_AXIS_COLOR, VIEWPORT_AXIS_COLOR);
    Line(right * x0, right * x1, VIEWPORT_AXIS_COLOR, VIEWPORT_AXIS_COLOR);
    // The corners are sorted per component because right or up may point along a negative axis:
    // with right = (-1, 0, 0), x0 = -400 lands at world x = 400.
    const Coord3f a = at(x0, y0), b = at(x1, y1);
    Upload(grid, {fminf(a.x, b.x), fminf(a.y, b.y), fminf(a.z, b.z)}, {fmaxf(a.x, b.x), fmaxf(a.y, b.y), fmaxf(a.z, b.z)});
}

// ---- Backgrounds -------------------------------------------------------------------------------

void ViewportSetBackground(const wchar* fileName) {
    ASSERT(s_manager);
    HGrModel model = nullptr;
    // A null name removes the backgrounds without logging. On success the pixels pass to the
    // texture, so they are not freed here.
    if (fileName) {
        ImgBits bits = nullptr;
        int format;
        Coord2u dims;
        u32 levels;
        if (GrImageLoadFile(fileName, &bits, nullptr, &format, &dims, &levels))
            model = BackgroundModel(GrTextureCreate(const_cast<const void* const*>(bits), format, dims, levels,
                                                    GR_TEXTURE_TRANSFER_OWNERSHIP));
        else
            LogLoadError(fileName);
    }
    SetBackgrounds(model);
}

void ViewportSetBackgroundColor(u32 color) {
    ASSERT(s_manager);
    SetBackgrounds(BackgroundModel(GrBuildColorTextureNoFlags(color | 0xFF000000)));
}

void ViewportSetEnvironmentMap(const wchar* fileName) {
    ASSERT(s_manager);
    // The old map goes first, so a failed load leaves no environment map rather than the previous
    // one. A null name clears it too, but also logs the error.
    HandleCloseSafe(s_manager->environment);
    s_manager->environment = nullptr;
    ImgBits* cube = nullptr;
    int format;
    Coord2u dims;
    u32 levels;
    if (!fileName || !GrImageLoadCubeFile(fileName, &cube, &format, &dims, &levels)) {
        LogLoadError(fileName);
        return;
    }
    s_manager->environment = GrTextureCubeCreate(reinterpret_cast<GrCubeBits>(cube), format, dims, levels,
                                                 GR_TEXTURE_TRANSFER_OWNERSHIP);
    if (s_manager->environment)
        GrDeviceBindTexture(nullptr, reinterpret_cast<HGrTexture>(s_manager->environment), BIND_ENVIRONMENT_MAP);
}

// ---- The frame -------------------------------------------------------------------------------

void ViewportRender(IViewportRender* render) {
    ASSERT(s_manager);
    if (!ASSERT(render))
        return;
    CViewportManager& m = *s_manager;
    // The layout has to come first, because it settles the rectangles that all the passes below
    // read.
    ViewportLayout();
    PostProcBeginScene(1, VIEWPORT_SCENE_CLEAR_COLOR);
    const float W = float(m.windowWidth), H = float(m.windowHeight);
    auto viewport = [&](const ViewportRect& r) {
        GrDeviceSetViewport(nullptr, {float(r.x0) / W, float(r.y0) / H, float(r.x1) / W, float(r.y1) / H});
    };
    for (u32 i = 0; i < VIEWPORT_VIEWS; ++i) {
        if (m.rects[i].Empty())
            continue;
        viewport(m.rects[i]);
        m.m_viewports[i].Render(render, i);
    }
    // Post-processing runs once for the whole window, so every view's scene must be drawn before
    // it. The overlays follow in a second loop and stay unprocessed.
    PostProcManagerRun();
    for (u32 i = 0; i < VIEWPORT_VIEWS; ++i) {
        if (m.rects[i].Empty())
            continue;
        viewport(m.rects[i]);
        m.m_viewports[i].RenderOverlay(render, i);
    }
    GrDeviceSetViewport(nullptr, {0, 0, 1, 1});
    m.overlay->Begin({0, 0}, {0, 0, 1, 1});
    // The view rectangles count pixels up from the bottom and the overlay counts down from the
    // top, hence h - y. In a window 600 high, a view with y1 = 600 has its top edge at 0.
    const i32 h = i32(m.windowHeight);
    for (u32 i = 0; i < VIEWPORT_VIEWS; ++i) {
        const ViewportRect& r = m.rects[i];
        if (r.Empty())
            continue;
        const u32 color = i == m.activeIndex ? VIEWPORT_FRAME_ACTIVE : VIEWPORT_FRAME;
        m.overlay->DrawRect({r.x0, h - r.y0 - 2, r.x1, h - r.y1}, color, false);
        m.overlay->DrawRect({r.x0 + 1, h - r.y0 - 1, r.x1 - 1, h - r.y1 - 1}, color, false);
        const wchar* name = ViewportGetViewModeName(m.m_viewports[i].viewMode);
        // The name is drawn in black and then in white one pixel up and to the left, which leaves
        // a shadow that keeps it readable on light and dark scenes. Swapping the calls would put
        // the shadow on top.
        m.overlay->DrawText(r.x0, h - r.y1, name, 0xFF000000);
        m.overlay->DrawText(r.x0 - 1, h - r.y1 - 1, name, 0xFFFFFFFF);
    }
    m.overlay->End();
}
