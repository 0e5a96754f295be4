// The viewport manager's records, shared by its three files (cameras and layout, drawing,
// input) and its tests.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrDebugRender2d.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrModelBase.h"
#include "Engine/Gr/GrTexCube.h"
#include "Engine/Input/InputApi.h"
#include "Services/Math/Smooth.h"
#include "Tools/Services/Viewport/Viewport.h"

constexpr Coord3f VIEWPORT_WORLD_UP = {0, 0, -1};

// Drag modes of a view.
enum : u32 {
    VIEWPORT_DRAG_PAN = 0,
    VIEWPORT_DRAG_ORBIT = 1,
    VIEWPORT_DRAG_ZOOM = 2,
    VIEWPORT_DRAG_NONE = 3,
};

// Context-menu results (what the chosen item means).
constexpr int VIEWPORT_MENU_NOTHING = -1;
constexpr int VIEWPORT_MENU_SHOW_GRID = 0;
constexpr int VIEWPORT_MENU_VIEW_MODE = int(0x80000000u);        // + mode
constexpr int VIEWPORT_MENU_RESET = int(0x8000000Bu);
constexpr int VIEWPORT_MENU_RENDER_MODE = 0x40000000;           // + index
// The toolkit's menus carry small positive command ids; each result above has one.
int ViewportMenuCommand(int result);
int ViewportMenuResult(int command);

struct ViewportGrid {
    float size = 1024.0f;  // half extent
    float step = 128.0f;   // line spacing
    HGrDynaset dynaset = nullptr;
    HGrModel model = nullptr;
};

// One grid vertex (GR_FVF_POSITION | GR_FVF_DIFFUSE); a line is start, end, end.
struct ViewportGridVertex {
    Coord3f position;
    u32 color;
};
static_assert(sizeof(ViewportGridVertex) == 16);

constexpr u32 VIEWPORT_GRID_FVF = 0x11;
constexpr u32 VIEWPORT_GRID_COLOR = 0xFF959595;
constexpr u32 VIEWPORT_AXIS_COLOR = 0xFF000000;
constexpr u32 VIEWPORT_AXIS_Y_COLOR = 0xFF00FF00;
constexpr u32 VIEWPORT_AXIS_X_COLOR = 0xFFFF0000;

class CViewport {
public:
    CViewport();  // builds the grid's dynaset and model
    ~CViewport();

    void UpdateBasis();
    void SetTransforms();
    void SetViewMode(u32 mode);
    void Advance(float dt);
    bool Perspective() const;  // view modes 2, 3, 6, 8
    bool RaysFromCamera() const;  // view modes 3, 6, 8
    // -(right x up): the direction from the target to the camera by the current axes.
    Coord3f BackDirection() const;

    // Drawing.
    void Render(IViewportRender* render, u32 index);
    void RenderOverlay(IViewportRender* render, u32 index);
    void BuildGrid();
    ViewportRenderInfo Info(u32 index) const;

    // Input (view-local events).
    void OnKeyDown(const EventKeyPayload& event);
    void OnMouseDown(const EventMousePayload& event);
    void OnMouseMove(const EventMousePayload& event);
    void OnMouseUp(const EventMousePayload& event);
    void OnMouseWheel(const EventMousePayload& event);
    const ViewportStroke& BuildStroke(const EventMousePayload& event);
    void ShowMenu(int x, int y);

    u32 active = 0;
    Coord3f right = {1, 0, 0};
    Coord3f up = {0, 1, 0};
    HGrModel background = nullptr;
    IViewportBrush* brush = nullptr;
    SmoothCoord3f position = {0.1f, {0, 0, -100}, {0, 0, -100}, {0, 0, 0}};
    u32 dirty = 0;
    u32 dragMode = VIEWPORT_DRAG_NONE;
    Coord3f dragStartPosition = {0, 0, 0};
    Coord2f dragStartMouse = {0, 0};
    Coord3f dragStartTarget = {0, 0, 0};
    SmoothFloat fov = {0.1f, 0.78539819f, 0.78539819f, 0};
    ViewportGrid grid;
    u32 viewMode = VIEW_MODE_TOP;
    Coord2f viewExtent = {1, 1};
    Coord4f orthoRect = {-1, -1, 1, 1};
    HPanel panel = nullptr;
    u32 width = 0, height = 0;
    i32 x = 0, y = 0;
    u32 renderMode = 0;
    float distanceScale = 1.0f;
    u32 gridVisible = 1;
    ViewportStroke stroke = {};
    SmoothCoord3f target = {0.1f, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    float depth = 60000.0f;
};

struct ViewportRect {
    i32 x0, y0, x1, y1;  // window pixels, bottom-up
    bool Empty() const { return !(x1 > x0 && y1 > y0); }
};

struct CViewportManager {
    CViewportManager();
    ~CViewportManager();

    // Moves the active mark to index.
    void Activate(u32 index);
    // Window position (0..1, y upward) inside a view's rectangle.
    bool Contains(u32 index, float x, float y) const;
    // The event with x and y remapped into the view's rectangle.
    EventMousePayload Local(u32 index, const EventMousePayload& event) const;

    u32 activeIndex = 0;
    u32 layout = LAYOUT_FOUR;
    u32 maximized = 0;
    u32 hoveredIndex = 0;
    HPanel panel = nullptr;
    IGrDebugRender2d* overlay = nullptr;
    u32 renderWidth = 0, renderHeight = 0;
    u32 windowWidth = 0, windowHeight = 0;
    ViewportRect rects[VIEWPORT_VIEWS] = {};
    CViewport m_viewports[VIEWPORT_VIEWS];
    HGrTextureCube environment = nullptr;
};

extern CViewportManager* s_manager;

// The process-wide key-down table and the render-mode names of the context menu.
extern u32 g_viewportKeyDown[KEYS];
extern u32 g_viewportRenderModeCount;
extern const wchar* const* g_viewportRenderModeNames;
extern float g_viewportRepeatClock;

void ViewportLayout();
u32 ViewportAt(float x, float y);
void ViewportBuildGridPlane(ViewportGrid* grid);
void ViewportBuildGridView(ViewportGrid* grid, const Coord4f& rect, const Coord3f& right, const Coord3f& up);
// The vertices of the last grid built (valid until the next build).
const TFArray<ViewportGridVertex>& ViewportGridVertices();

inline float ViewportDot(const Coord3f& a, const Coord3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float ViewportLength(const Coord3f& v) { return sqrtf(ViewportDot(v, v)); }
// The unit vector, or the zero vector for a zero one.
inline Coord3f ViewportNormalize(const Coord3f& v) {
    Coord3f unit = v;
    unit.Normalize();
    return unit;
}
// The world up, or +y when dir (unit) is within 0.99 of it.
inline Coord3f ViewportUpFor(const Coord3f& dir) {
    return fabsf(ViewportDot(dir, VIEWPORT_WORLD_UP)) >= 0.99f ? Coord3f{0, 1, 0} : VIEWPORT_WORLD_UP;
}
