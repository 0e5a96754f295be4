// The tool viewport: up to four 3D views of the scene inside the render window of the
// active graphics device, as a modelling tool shows them. Each view has its own camera
// (smoothed position, target and field of view), view mode, grid, background and brush;
// the views are arranged by a layout, or one of them is maximized.
//
// One manager per process, made by ViewportCreate. Every other call needs it (assertion
// "s_manager"); a view index must be below VIEWPORT_VIEWS (assertion). Calls that take
// values from scripts refuse bad ones with an Error line "<function>: <check>" (GrCheck.h)
// and false, changing nothing. Render thread only; nothing is locked.
//
// The world's up is (0, 0, -1): "up" on screen is negative z.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Event/EvtOs.h"
#include "Services/Handle/Handle.h"

using HPanel = Handle;

constexpr u32 VIEWPORT_VIEWS = 4;

// View modes; the names are the labels and the context menu's texts.
enum : u32 {
    VIEW_MODE_BACK = 0,         // "Back", orthographic
    VIEW_MODE_BOTTOM = 1,       // "Bottom", orthographic
    VIEW_MODE_CINEMATIC = 2,    // "Cinematic", perspective, parallel stroke rays
    VIEW_MODE_FREECAM = 3,      // "Free Cam", perspective, flown with W A S D E X
    VIEW_MODE_FRONT = 4,        // "Front", orthographic
    VIEW_MODE_LEFT = 5,         // "Left", orthographic
    VIEW_MODE_PERSPECTIVE = 6,  // "Perspective"
    VIEW_MODE_RIGHT = 7,        // "Right", orthographic
    VIEW_MODE_RTS = 8,          // "Rts", perspective
    VIEW_MODE_TOP = 9,          // "Top", orthographic
    VIEW_MODE_USER = 10,        // "User", orthographic, any direction
    VIEW_MODES = 11,
};

// Layouts of the four views (window pixels, 2-pixel gaps on each side of every split).
enum : u32 {
    LAYOUT_FOUR = 0,        // 0 upper left, 1 upper right, 2 lower left, 3 lower right
    LAYOUT_HORZ_SPLIT = 1,  // 0 below, 1 above
    LAYOUT_THREE_SIDE = 2,  // 0 the left two thirds; 1, 2, 3 the right column, bottom to top
    LAYOUT_VERT_SPLIT = 3,  // 0 left, 1 right
    VIEWPORT_LAYOUTS = 4,
};

// The grid's limit: lines along one axis, floor(2 size / step) + 1.
constexpr u32 VIEWPORT_GRID_MAX_LINES = 4096;

// The wide name of a view mode (below VIEW_MODES).
const wchar* ViewportGetViewModeName(u32 mode);

// ---- Records handed to renderers and brushes -----------------------------------------------
struct ViewportRenderInfo {
    Coord3f cameraPosition;  // shown value
    Coord3f cameraTarget;    // shown value
    u32 index;               // view 0-3
    u32 orthographic;        // 0 for view modes 3, 6 and 8, else 1
    u32 renderMode;          // the view's render-mode index (context menu)
    u32 viewMode;
    Coord4f rect;  // {x0, y0, x1, y1}, fractions of the window, y upward
};
static_assert(sizeof(ViewportRenderInfo) == 56);

// The picking ray and the camera of one mouse event in one view (116 bytes).
struct ViewportStroke {
    Coord3f origin;     // ray origin
    Coord3f direction;  // unit ray direction
    u32 button;         // the event's button
    u32 buttons;        // buttons down (mask)
    Coord3f cameraPosition;
    Coord3f cameraTarget;
    Coord3f right;    // normalize(forward x u), u the world up (or +y looking straight up or down)
    Coord3f forward;  // normalize(cameraTarget - cameraPosition)
    Coord3f up;       // right x forward
    u32 modifiers;    // EventModifiers
    Coord2f screenPosition;  // view-local, 0..1, y upward
    i32 x;                   // window pixel, from the left
    i32 y;                   // window pixel, from the top
    u32 orthographic;        // 0 when the ray starts at the camera (view modes 3, 6, 8)
};
static_assert(sizeof(ViewportStroke) == 116);

// Draws the scene of one view; the viewport's transforms and device viewport are set.
class IViewportRender {
public:
    virtual void Render(const ViewportRenderInfo& info) = 0;         // before post-processing
    virtual void RenderOverlay(const ViewportRenderInfo& info) = 0;  // after it

protected:
    ~IViewportRender() = default;
};

// Receives key events and mouse strokes; every operation does nothing by default. The
// answers of the mouse operations are not used by the viewport.
class IViewportBrush {
public:
    // Seconds since the last repeat; nonzero sends the active view's last stroke again
    // as a move.
    virtual int ShouldRepeat(float seconds) { return 0; }
    virtual void onKeyDown(const EventKeyPayload& event) {}
    virtual void onKeyUp(const EventKeyPayload& event) {}
    virtual int onMouseDown(const ViewportStroke& stroke) { return 0; }
    virtual int onMouseMove(const ViewportStroke& stroke) { return 0; }
    virtual int onMouseUp(const ViewportStroke& stroke) { return 0; }

protected:
    ~IViewportBrush() = default;
};

// ---- The manager ---------------------------------------------------------------------------
// panel: the panel the context menu opens over (its control "gr"), or null for the
// device window. The manager keeps the handle as given (the caller keeps it open).
void ViewportCreate(HPanel panel);
void ViewportDestroy();  // none is fine
bool ViewportExists();

// Advances the cameras by dt seconds (finite, at least 0).
bool ViewportAdvance(float dt);
// Lays the views out, draws each non-empty view (background, grid, renderer), runs the
// default post-processing chain, the renderer's overlay pass, and the frames and labels.
void ViewportRender(IViewportRender* render);

void ViewportMaximize(u32 index);
void ViewportTile();
bool ViewportSetLayout(u32 layout);  // below VIEWPORT_LAYOUTS
bool ViewportSetViewMode(u32 index, u32 mode);  // mode below VIEW_MODES
u32 ViewportGetViewMode(u32 index);
bool ViewportSetFov(u32 index, float fov, bool immediate);  // radians, in (0, pi)
float ViewportGetFov(u32 index);
// The desired value; also the shown one when immediate. Finite components only.
bool ViewportSetCameraPosition(u32 index, const Coord3f& position, bool immediate);
bool ViewportSetCameraTarget(u32 index, const Coord3f& target, bool immediate);
Coord3f ViewportGetCameraPosition(u32 index);  // desired
Coord3f ViewportGetCameraTarget(u32 index);    // desired
// The camera back to the origin at 100 times the distance scale, same direction.
void ViewportReset(u32 index);
// The active view's camera glides to show the sphere (finite centre, radius > 0).
bool ViewportFrameBounds(const Coord3f& center, float radius);
// Every view: half extent and line spacing, both finite and above 0, at most
// VIEWPORT_GRID_MAX_LINES lines a side; the cameras move to 100 times size / 100.
bool ViewportSetGridSize(float size, float step);
void ViewportSetGridVisible(u32 index, bool visible);
bool ViewportGetGridVisible(u32 index);
void ViewportSetRenderMode(u32 index, u32 mode);
// names: count wide strings shown in the context menu; the caller keeps them alive.
void ViewportSetRenderModeNames(u32 count, const wchar* const* names);
// Every view's brush; null for none. The caller keeps it alive while installed.
void ViewportSetBrush(IViewportBrush* brush);
u32 ViewportGetActive();
bool ViewportIsMaximized(u32 index);

// Backgrounds for all four views. An unreadable file logs "Error loading image '%S'."
// and leaves every view without background.
void ViewportSetBackground(const wchar* fileName);
void ViewportSetBackgroundColor(u32 color);  // packed ARGB; alpha is forced to 0xFF
// A DDS cube map bound as the device's environment map every frame.
void ViewportSetEnvironmentMap(const wchar* fileName);

// ---- Input (event payloads) --------------------------------------------------------------
void ViewportOnKeyDown(const EventKeyPayload& event);
void ViewportOnKeyUp(const EventKeyPayload& event);
void ViewportOnMouseDown(const EventMousePayload& event);
void ViewportOnMouseUp(const EventMousePayload& event);
void ViewportOnMouseMove(const EventMousePayload& event);
void ViewportOnMouseDelta(const EventMousePayload& event);   // does nothing
void ViewportOnMouseWheel(const EventMousePayload& event);  // button: the signed delta
// Dispatches by event id: MOUSEDOWN (focusing the device window first), MOUSEMOVE,
// MOUSEUP and MOUSEWHEEL; other ids are ignored.
void ViewportOnEvent(u32 id, const void* payload);
// Forgets every key held (the key-down table), e.g. when input is switched off.
void ViewportClearKeys();
