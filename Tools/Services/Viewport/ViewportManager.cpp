// The viewport manager: views, cameras, layouts and the per-frame camera update.
#include <cmath>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/Gr/GrTransform.h"
#include "Engine/PostProc/PostProc.h"
#include "Services/Math/Math.h"
#include "Tools/Services/Viewport/ViewportInternal.h"

// ViewportCreate sets this and ViewportDestroy clears it. The key table and repeat clock below
// outlive the manager, so ViewportCreate resets both.
CViewportManager* s_manager = nullptr;
u32 g_viewportKeyDown[KEYS] = {};
u32 g_viewportRenderModeCount = 0;
const wchar* const* g_viewportRenderModeNames = nullptr;
float g_viewportRepeatClock = 0;

namespace {

const wchar* const VIEW_MODE_NAMES[VIEW_MODES] = {
    u"Back", u"Bottom", u"Cinematic", u"Free Cam", u"Front", u"Left",
    u"Perspective", u"Right", u"Rts", u"Top", u"User",
};

bool Finite(const Coord3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Asserts that a manager exists and that index names a view. Where execution goes on after a
// failed index check, view 0 is used, so the array is not read past its end.
CViewport& View(u32 index) {
    ASSERT(s_manager);
    CViewport(&m_viewports)[VIEWPORT_VIEWS] = s_manager->m_viewports;
    ASSERT(index < arrsize(m_viewports));
    return m_viewports[index < VIEWPORT_VIEWS ? index : 0];
}

// The unit direction from the desired target to the desired position (fast: through the
// table's reciprocal square root); the current axes give it while the camera stands on
// its target.
Coord3f CameraDirection(const CViewport& view, bool fast) {
    // Both points are the smoothing goals, not the shown values, so a glide in progress does not
    // affect the direction.
    const Coord3f d = view.position.target - view.target.target;
    const float squared = MathMagnitudeSq(d);
    // Written as !(squared > 0) so that NaN takes this path as well as zero; the second test
    // catches a square that overflowed to infinity.
    if (!(squared > 0) || !std::isfinite(squared))
        return view.BackDirection();
    return fast ? d * MathFastRsqrt(squared) : ViewportNormalize(d);
}

}  // namespace

const wchar* ViewportGetViewModeName(u32 mode) { return mode < VIEW_MODES ? VIEW_MODE_NAMES[mode] : u""; }

// ---- CViewport: cameras ------------------------------------------------------------------

bool CViewport::Perspective() const {
    return viewMode == VIEW_MODE_CINEMATIC || RaysFromCamera();
}

bool CViewport::RaysFromCamera() const {
    return viewMode == VIEW_MODE_FREECAM || viewMode == VIEW_MODE_PERSPECTIVE || viewMode == VIEW_MODE_RTS;
}

// UpdateBasis makes right and up so that right x up is the viewing direction; the minus turns it
// back toward the camera. The default axes (1, 0, 0) and (0, 1, 0) give (0, 0, -1), a camera above
// its target.
Coord3f CViewport::BackDirection() const { return -ViewportNormalize(MathCrossProduct(right, up)); }

// Works from the desired camera, not the shown one, so the axes already match the goal while the
// view still glides.
void CViewport::UpdateBasis() {
    const Coord3f d = target.target - position.target;
    // A camera on its own target has no direction: the axes stay as they were.
    const float squared = MathMagnitudeSq(d);
    if (!(squared > 0) || !std::isfinite(squared))
        return;
    const Coord3f f = MathNormalizeFast(d);
    // Looking straight down, f is (0, 0, 1), parallel to the world's up, and their cross product
    // would vanish. ViewportUpFor then supplies (0, 1, 0), which gives right = (1, 0, 0) and up =
    // (0, 1, 0).
    right = ViewportNormalize(MathCrossProduct(ViewportUpFor(f), f));
    up = ViewportNormalize(MathCrossProduct(f, right));
}

void CViewport::SetTransforms() {
    const Coord3f eye = position.value;
    Coord3f look = target.value;
    // An eye within 0.01 of its target has no usable direction, so it looks along +y instead.
    if (MathMagnitudeSq(eye - look) < 0.0001f)
        look = eye + Coord3f{0, 1, 0};
    const Coord3f dir = MathNormalizeFast(eye - look);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, eye, look, ViewportUpFor(dir));
    if (!Perspective()) {
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, orthoRect, depth);
        return;
    }
    // The field of view spans the view's diagonal.
    const float aspect = height ? float(width) / float(height) : 1.0f;
    const float r = tanf(fov.value / 2);
    ASSERT(r);
    // Half extents at distance depth, chosen so that sqrt(w * w + h * h) is depth * r. For a 640
    // by 480 view the aspect is 4/3 and the root 5/3, so h is 0.6 and w 0.8 of depth * r.
    const float h = depth * r / sqrtf(aspect * aspect + 1);
    const float w = h * aspect;
    GrTransformPerspectiveOffCenter(GR_TRANSFORM_PROJECTION, {-w, -h, w, h}, depth);
}

// Moves only the desired camera, keeping its distance d; Advance glides the shown one there. Top
// with target (5, 7, 0) and d = 100 first gets position (5, 7, 100), which the flip turns into (5,
// 7, -100). ViewportSetViewMode checks the mode's range before calling.
void CViewport::SetViewMode(u32 mode) {
    viewMode = mode;
    const Coord3f t = target.target;
    const float d = ViewportLength(t - position.target);
    // Written with +z up; the world's up is -z, so both z components flip below.
    Coord3f newTarget = t, newPosition = position.target;
    switch (mode) {
    case VIEW_MODE_BACK:
        newTarget = {t.x, 0, t.z}, newPosition = {t.x, -d, t.z};
        break;
    case VIEW_MODE_BOTTOM:
        newTarget = {t.x, t.y, 0}, newPosition = {t.x, t.y, -d};
        break;
    case VIEW_MODE_FRONT:
        newTarget = {t.x, 0, t.z}, newPosition = {t.x, d, t.z};
        break;
    case VIEW_MODE_LEFT:
        newTarget = {0, t.y, t.z}, newPosition = {-d, t.y, t.z};
        break;
    case VIEW_MODE_RIGHT:
        newTarget = {0, t.y, t.z}, newPosition = {d, t.y, t.z};
        break;
    case VIEW_MODE_TOP:
        newTarget = {t.x, t.y, 0}, newPosition = {t.x, t.y, d};
        break;
    case VIEW_MODE_FREECAM:
    case VIEW_MODE_PERSPECTIVE:
    case VIEW_MODE_RTS:
        newTarget = {0, 0, 0}, newPosition = ViewportNormalize({1, -1, 1}) * d;
        break;
    default:  // Cinematic and User keep the camera
        break;
    }
    // The flip applies to every mode, also those whose case changes nothing, so a desired User
    // target of (4, 5, 6) becomes (4, 5, -6).
    newTarget.z = -newTarget.z;
    newPosition.z = -newPosition.z;
    target.target = newTarget;
    position.target = newPosition;
    UpdateBasis();
    dirty = 1;
}

void CViewport::Advance(float dt) {
    if (viewMode == VIEW_MODE_FREECAM) {
        if (!active)
            return;
        // Flight: no smoothing, camera and target move together.
        const float speed = (g_viewportKeyDown[KEY_SHIFT] ? 5000.0f : 1000.0f) * dt;
        const Coord3f forward = ViewportNormalize(target.value - position.value);
        Coord3f move = {0, 0, 0};
        const struct {
            u32 key;
            Coord3f axis;
            float sign;
        } KEYS_FLY[] = {
            {'W', forward, 1}, {'S', forward, -1}, {'D', right, 1},
            {'A', right, -1},  {'E', {0, 0, -1}, 1}, {'X', {0, 0, -1}, -1},
        };
        for (const auto& k : KEYS_FLY)
            if (g_viewportKeyDown[k.key])
                move = move + k.axis * (k.sign * speed);
        // Shown and desired get the same point, so flight leaves no glide pending.
        position.value = position.target = position.value + move;
        target.value = target.target = target.value + move;
        fov.Update(dt);
    } else {
        // A square below 0.0001 means closer than 0.01. The inequality test keeps a camera already
        // at its goal from snapping, and so being marked dirty, on every step.
        const bool snapPosition =
            MathMagnitudeSq(position.value - position.target) < 0.0001f && position.value != position.target;
        const bool snapTarget = MathMagnitudeSq(target.value - target.target) < 0.0001f && target.value != target.target;
        const float fovDelta = fov.value - fov.target;
        const bool snapFov = 3 * fovDelta * fovDelta < 0.0001f && fov.value != fov.target;
        // One value close to its goal takes the other two along, however far they still have to
        // go.
        if (snapPosition || snapTarget || snapFov) {
            fov.value = fov.target;
            target.value = target.target;
            position.value = position.target;
            dirty = 1;
        } else {
            // Both distances are taken before either end moves. If they agree within 0.1 the move
            // is treated as an orbit; with a larger difference, as in a zoom, the position glides
            // freely.
            const float a = ViewportLength(target.value - position.value);
            const float b = ViewportLength(target.target - position.target);
            const bool keep = fabsf(a - b) < 0.1f;
            // The target goes first, because the correction below measures from its updated value.
            if (target.value != target.target) {
                target.Update(dt);
                dirty = 1;
            }
            if (position.value != position.target) {
                position.Update(dt);
                dirty = 1;
                // An orbit keeps its distance: back onto the sphere.
                if (keep)
                    position.value = target.value - ViewportNormalize(target.value - position.value) * a;
            }
            if (fov.value != fov.target) {
                fov.Update(dt);
                dirty = 1;
            }
        }
        // A setter such as SetCamera may also have set dirty since the last step; it leaves the
        // axes to this call.
        if (dirty)
            UpdateBasis();
    }
    if (!active)
        return;
    // All views share this clock, so only the active one advances it; otherwise it would gain dt
    // once per view.
    g_viewportRepeatClock += dt;
    if (brush && brush->ShouldRepeat(g_viewportRepeatClock)) {
        brush->onMouseMove(stroke);
        g_viewportRepeatClock = 0;
    }
}

// ---- The manager -------------------------------------------------------------------------

CViewportManager::CViewportManager() {
    overlay = GrDebugRender2dCreate();
    static const u32 MODES[VIEWPORT_VIEWS] = {VIEW_MODE_TOP, VIEW_MODE_FRONT, VIEW_MODE_LEFT, VIEW_MODE_PERSPECTIVE};
    for (u32 i = 0; i < VIEWPORT_VIEWS; ++i)
        m_viewports[i].SetViewMode(MODES[i]);
    m_viewports[0].active = 1;
}

// Clearing before setting keeps the view active even when index is already the active one.
void CViewportManager::Activate(u32 index) {
    m_viewports[activeIndex].active = 0;
    activeIndex = index;
    m_viewports[index].active = 1;
}

// Lower edges belong to the view and upper ones do not. The gaps between views lie in no
// rectangle.
bool CViewportManager::Contains(u32 index, float x, float y) const {
    const ViewportRect& r = rects[index];
    const float w = float(windowWidth), h = float(windowHeight);
    return float(r.x0) / w <= x && x < float(r.x1) / w && float(r.y0) / h <= y && y < float(r.y1) / h;
}

// Maps the rectangle to 0..1 on each axis; a point outside it comes out below 0 or above 1. In a
// window 1024 wide, view 3 of the four-way layout covers 514..1023, so x = 0.75 (pixel 768)
// becomes 254 / 509, about 0.5. An axis without extent keeps the event's coordinate.
EventMousePayload CViewportManager::Local(u32 index, const EventMousePayload& event) const {
    const ViewportRect& r = rects[index];
    const float w = float(windowWidth), h = float(windowHeight);
    EventMousePayload local = event;
    if (r.x1 > r.x0 && w > 0)
        local.x = (event.x - float(r.x0) / w) / (float(r.x1) / w - float(r.x0) / w);
    if (r.y1 > r.y0 && h > 0)
        local.y = (event.y - float(r.y0) / h) / (float(r.y1) / h - float(r.y0) / h);
    return local;
}

void ViewportLayout() {
    CViewportManager& m = *s_manager;
    const Coord2u render = PostProcGetSurfaceDims(POST_SURFACE_RENDER_BUFFER);
    m.renderWidth = render.x;
    m.renderHeight = render.y;
    const i32 W = GrDeviceGetMetric(nullptr, GR_METRIC_SIZE_X);
    const i32 H = GrDeviceGetMetric(nullptr, GR_METRIC_SIZE_Y);
    // Post-processing sizes its render buffer only once it is created; until then the
    // views are laid out over the window alone. A window of no size has no layout.
    if (W <= 0 || H <= 0)
        return;
    m.windowWidth = u32(W);
    m.windowHeight = u32(H);
    const i32 hw = W / 2, hh = H / 2;
    ViewportRect* r = m.rects;
    // The layout value stays untouched while maximized, so ViewportTile can restore the former
    // arrangement.
    if (m.maximized) {
        for (u32 i = 0; i < VIEWPORT_VIEWS; ++i)
            r[i] = {0, 0, 0, 0};
        r[m.activeIndex] = {0, 0, W - 1, H - 1};
    } else {
        switch (m.layout) {
        case LAYOUT_FOUR:
            // The offsets of 2 leave four pixels between neighbours. Rows count from the bottom,
            // so views 0 and 1 are the upper pair.
            r[0] = {0, hh + 2, hw - 2, H - 1};
            r[1] = {hw + 2, hh + 2, W - 1, H - 1};
            r[2] = {0, 0, hw - 2, hh - 2};
            r[3] = {hw + 2, 0, W - 1, hh - 2};
            break;
        case LAYOUT_HORZ_SPLIT:
            r[0] = {0, 0, W - 1, hh - 2};
            r[1] = {0, hh + 2, W - 1, H - 1};
            r[2] = r[3] = {0, 0, 0, 0};
            break;
        case LAYOUT_VERT_SPLIT:
            r[0] = {0, 0, hw - 2, H - 1};
            r[1] = {hw + 2, 0, W - 1, H - 1};
            r[2] = r[3] = {0, 0, 0, 0};
            break;
        case LAYOUT_THREE_SIDE: {
            // The column split at two thirds of the width; the right column in thirds.
            const i32 cx = 2 * W / 3, h1 = H / 3, h2 = 2 * H / 3;
            r[0] = {0, 0, cx - 2, H - 1};
            r[1] = {cx + 2, 0, W - 1, h1 - 2};
            r[2] = {cx + 2, h1 + 2, W - 1, h2 - 2};
            r[3] = {cx + 2, h2 + 2, W - 1, H - 1};
            break;
        }
        default:
            break;
        }
    }
    for (u32 i = 0; i < VIEWPORT_VIEWS; ++i) {
        if (r[i].Empty())
            continue;
        CViewport& view = m.m_viewports[i];
        const u32 width = u32(r[i].x1 - r[i].x0), height = u32(r[i].y1 - r[i].y0);
        if (width != view.width || height != view.height)
            view.dirty = 1;
        view.x = r[i].x0;
        // Turns the bottom-up rectangle into a top-down origin: with H = 768 and y1 = 382, y is
        // 386.
        view.y = H - r[i].y1;
        view.width = width;
        view.height = height;
    }
}

// The first match wins, and a point in a gap or outside the window falls to view 0, so the result
// is a usable index in any case.
u32 ViewportAt(float x, float y) {
    if (s_manager->maximized)
        return s_manager->activeIndex;
    for (u32 i = 0; i < VIEWPORT_VIEWS; ++i)
        if (s_manager->Contains(i, x, y))
            return i;
    return 0;
}

// ---- The interface -----------------------------------------------------------------------

void ViewportCreate(HPanel panel) {
    // ASSERT also yields its condition, so a second call returns here and leaves the existing
    // manager in place.
    if (!ASSERT(!s_manager))
        return;
    ViewportClearKeys();
    g_viewportRepeatClock = 0;
    s_manager = new CViewportManager;
    s_manager->panel = panel;
    for (CViewport& view : s_manager->m_viewports)
        view.panel = panel;
}

void ViewportDestroy() {
    delete s_manager;
    s_manager = nullptr;
}

bool ViewportExists() { return s_manager != nullptr; }

bool ViewportAdvance(float dt) {
    ASSERT(s_manager);
    if (!GrCheck(std::isfinite(dt) && dt >= 0, "ViewportAdvance", "the time step is negative or not finite"))
        return false;
    for (CViewport& view : s_manager->m_viewports)
        view.Advance(dt);
    if (s_manager->environment)
        GrDeviceBindTexture(nullptr, reinterpret_cast<HGrTexture>(s_manager->environment), BIND_ENVIRONMENT_MAP);
    return true;
}

void ViewportMaximize(u32 index) {
    View(index);
    // Activation must precede the layout, which hands the whole window to activeIndex.
    s_manager->Activate(index);
    s_manager->maximized = 1;
    ViewportLayout();
}

void ViewportTile() {
    ASSERT(s_manager);
    s_manager->maximized = 0;
    ViewportLayout();
}

bool ViewportSetLayout(u32 layout) {
    ASSERT(s_manager);
    if (!GrCheck(layout < VIEWPORT_LAYOUTS, "ViewportSetLayout", "no such layout"))
        return false;
    s_manager->layout = layout;
    // These layouts show views 0 and 1 alone, so an active view 2 or 3 would be left without a
    // rectangle.
    if ((layout == LAYOUT_HORZ_SPLIT || layout == LAYOUT_VERT_SPLIT) && s_manager->activeIndex > 1)
        s_manager->Activate(0);
    ViewportLayout();
    return true;
}

bool ViewportSetViewMode(u32 index, u32 mode) {
    CViewport& view = View(index);
    if (!GrCheck(mode < VIEW_MODES, "ViewportSetViewMode", "no such view mode"))
        return false;
    view.SetViewMode(mode);
    return true;
}

u32 ViewportGetViewMode(u32 index) { return View(index).viewMode; }

bool ViewportSetFov(u32 index, float fov, bool immediate) {
    CViewport& view = View(index);
    // Both bounds are excluded because SetTransforms takes the tangent of half the angle: it is 0
    // at 0 and grows without limit toward pi. NaN fails the comparisons too.
    if (!GrCheck(fov > 0 && fov < MATH_PI, "ViewportSetFov", "the field of view is not above 0 and below pi"))
        return false;
    view.fov.target = fov;
    if (immediate)
        view.fov.value = fov;
    view.dirty = 1;
    return true;
}

float ViewportGetFov(u32 index) { return View(index).fov.target; }

namespace {

// The member pointer picks position or target, so both setters share one check. A refused point
// changes nothing.
bool SetCamera(SmoothCoord3f CViewport::*which, u32 index, const Coord3f& value, bool immediate, const char* function) {
    CViewport& view = View(index);
    if (!GrCheck(Finite(value), function, "the point is not finite"))
        return false;
    (view.*which).target = value;
    if (immediate)
        (view.*which).value = value;
    view.dirty = 1;
    return true;
}

}  // namespace

bool ViewportSetCameraPosition(u32 index, const Coord3f& position, bool immediate) {
    return SetCamera(&CViewport::position, index, position, immediate, "ViewportSetCameraPosition");
}

bool ViewportSetCameraTarget(u32 index, const Coord3f& target, bool immediate) {
    return SetCamera(&CViewport::target, index, target, immediate, "ViewportSetCameraTarget");
}

// These return the goal, which the shown camera may still be gliding toward.
Coord3f ViewportGetCameraPosition(u32 index) { return View(index).position.target; }
Coord3f ViewportGetCameraTarget(u32 index) { return View(index).target.target; }

void ViewportReset(u32 index) {
    CViewport& view = View(index);
    // Must be read before the next lines overwrite the two points it depends on.
    const Coord3f dir = CameraDirection(view, true);
    view.target.target = {0, 0, 0};
    view.position.target = dir * (view.distanceScale * 100);
    view.UpdateBasis();
    view.dirty = 1;
}

bool ViewportFrameBounds(const Coord3f& center, float radius) {
    ASSERT(s_manager);
    const char* function = "ViewportFrameBounds";
    if (!GrCheck(Finite(center), function, "the centre is not finite") ||
        !GrCheck(std::isfinite(radius) && radius > 0, function, "the radius is not above 0 and finite"))
        return false;
    CViewport& view = View(s_manager->activeIndex);
    view.target.target = center;
    const float t = tanf(view.fov.value / 2);
    const float d = radius / t;
    // k equals radius / sin(fov / 2), the distance at which the sphere just touches the cone of
    // view; the factor 1.5 adds room. With radius 5 and fov pi/4, d is 12.07, k is 13.07 and the
    // camera stands 19.6 away.
    const float k = sqrtf(d * d + radius * radius);
    view.position.target = center + MathNormalizeFast({-1, -1, -0.75f}) * (k * 1.5f);
    return true;
}

bool ViewportSetGridSize(float size, float step) {
    ASSERT(s_manager);
    const char* function = "ViewportSetGridSize";
    // A side has floor(2 * size / step) + 1 lines: size 4095 with step 2 gives 4096 and passes,
    // size 4096 gives 4097 and is refused. All checks come before the loop, so a refusal leaves
    // every view as it was.
    if (!GrCheck(std::isfinite(size) && size > 0, function, "the size is not above 0 and finite") ||
        !GrCheck(std::isfinite(step) && step > 0, function, "the step is not above 0 and finite") ||
        !GrCheck(std::floor(2.0 * size / step) + 1 <= VIEWPORT_GRID_MAX_LINES, function,
                 "the grid would have more than 4096 lines a side"))
        return false;
    for (CViewport& view : s_manager->m_viewports) {
        view.grid.size = size;
        view.grid.step = step;
        view.dirty = 1;
        // This is size / 100 up to rounding, so the camera ends size units from its target: size
        // 1000 gives scale 10, distance 1000 and depth 600000.
        view.distanceScale = 1 / (100 / size);
        const Coord3f dir = CameraDirection(view, false);
        // Sets shown and desired alike, so the position jumps instead of gliding.
        view.position.target = view.position.value = view.target.target + dir * (view.distanceScale * 100);
        view.depth = view.distanceScale * 60000;
    }
    return true;
}

void ViewportSetGridVisible(u32 index, bool visible) { View(index).gridVisible = visible; }
bool ViewportGetGridVisible(u32 index) { return View(index).gridVisible != 0; }
void ViewportSetRenderMode(u32 index, u32 mode) { View(index).renderMode = mode; }

void ViewportSetRenderModeNames(u32 count, const wchar* const* names) {
    // The array is kept by pointer, so it must outlive its use. Null names force the count to 0.
    g_viewportRenderModeCount = names ? count : 0;
    g_viewportRenderModeNames = names;
}

void ViewportSetBrush(IViewportBrush* brush) {
    ASSERT(s_manager);
    for (CViewport& view : s_manager->m_viewports)
        view.brush = brush;
}

u32 ViewportGetActive() {
    ASSERT(s_manager);
    return s_manager->activeIndex;
}

bool ViewportIsMaximized(u32 index) {
    View(index);
    return s_manager->maximized && index == s_manager->activeIndex;
}
