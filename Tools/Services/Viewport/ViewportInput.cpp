// Viewport input: keys, camera drags, the wheel, brush strokes and the context menu.
#include <cmath>

#include "Core/Basics/Assert.h"
#include "Core/Basics/BitMath.h"
#include "Engine/Event/EvtIds.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrTransform.h"
#include "Platform/User/User.h"
#include "Services/Math/Math.h"
#include "Services/Panel/PnMenu.h"
#include "Services/Panel/PnPanel.h"
#include "Tools/Services/Viewport/ViewportInternal.h"

namespace {

// Menu commands: 2 + view mode, then Reset, Show grid, and 16 + render-mode index.
constexpr int MENU_COMMAND_VIEW_MODE = 2;
// With 11 view modes, Reset is 13 and Show grid is 14. Render modes start at a fixed 16, so there
// is room for one more view mode before the ranges collide.
constexpr int MENU_COMMAND_RESET = MENU_COMMAND_VIEW_MODE + VIEW_MODES;
constexpr int MENU_COMMAND_SHOW_GRID = MENU_COMMAND_RESET + 1;
constexpr int MENU_COMMAND_RENDER_MODE = 16;
constexpr int MENU_VIEWS = 1;  // the "Views" sub-menu's id

// In radians, about 74 degrees. It keeps an orbit away from looking straight up or down, where the
// world's up no longer gives a sideways direction.
constexpr float ORBIT_PITCH_LIMIT = 1.3f;

bool Alt(u32 modifiers) { return (modifiers & EVENT_MODIFIER_ALT) != 0; }

// The view must be an element of the manager's array, as the index is a pointer difference.
u32 IndexOf(const CViewport* view) { return u32(view - s_manager->m_viewports); }

CViewport& Active() { return s_manager->m_viewports[s_manager->activeIndex]; }

}  // namespace

// Turns a menu result code into the small command id given to a menu item; ViewportMenuResult is
// the inverse, so the two must change together. Render mode 3 becomes command 19. An unknown code
// gives -1, which the inverse maps to VIEWPORT_MENU_NOTHING.
int ViewportMenuCommand(int result) {
    if (result == VIEWPORT_MENU_RESET)
        return MENU_COMMAND_RESET;
    if (result == VIEWPORT_MENU_SHOW_GRID)
        return MENU_COMMAND_SHOW_GRID;
    // The unsigned subtraction checks both ends at once: a code below VIEWPORT_MENU_VIEW_MODE
    // wraps to a huge number and fails.
    if (u32(result) - u32(VIEWPORT_MENU_VIEW_MODE) < VIEW_MODES)
        return MENU_COMMAND_VIEW_MODE + int(u32(result) - u32(VIEWPORT_MENU_VIEW_MODE));
    if (result >= VIEWPORT_MENU_RENDER_MODE && result < VIEWPORT_MENU_RENDER_MODE + 0x1000000)
        return MENU_COMMAND_RENDER_MODE + (result - VIEWPORT_MENU_RENDER_MODE);
    return -1;
}

// Ids outside the known ranges, such as -1 from a separator or the unassigned 15, end as
// VIEWPORT_MENU_NOTHING.
int ViewportMenuResult(int command) {
    if (command >= MENU_COMMAND_VIEW_MODE && command < MENU_COMMAND_RESET)
        return int(u32(VIEWPORT_MENU_VIEW_MODE) + u32(command - MENU_COMMAND_VIEW_MODE));
    if (command == MENU_COMMAND_RESET)
        return VIEWPORT_MENU_RESET;
    if (command == MENU_COMMAND_SHOW_GRID)
        return VIEWPORT_MENU_SHOW_GRID;
    if (command >= MENU_COMMAND_RENDER_MODE)
        return VIEWPORT_MENU_RENDER_MODE + (command - MENU_COMMAND_RENDER_MODE);
    return VIEWPORT_MENU_NOTHING;
}

// ---- View operations ---------------------------------------------------------------------------

void CViewport::OnKeyDown(const EventKeyPayload& event) {
    // The free camera flies with the letter keys: its shortcuts need Ctrl.
    if (Alt(event.modifiers) || (viewMode == VIEW_MODE_FREECAM && !(event.modifiers & EVENT_MODIFIER_CONTROL)))
        return;
    // The brush sees only keys that are not shortcuts here. Keys turned away by the test above do
    // not reach it at all, so in the free camera it gets key presses only with Ctrl held.
    switch (event.key) {
    case 'B':
        SetViewMode(VIEW_MODE_BACK);
        break;
    case 'C':
        ViewportReset(IndexOf(this));
        break;
    case 'F':
        SetViewMode(VIEW_MODE_FRONT);
        break;
    case 'G':
        gridVisible = !gridVisible;
        break;
    case 'L':
        SetViewMode(VIEW_MODE_LEFT);
        break;
    case 'P':
        SetViewMode(VIEW_MODE_PERSPECTIVE);
        break;
    case 'T':
        SetViewMode(VIEW_MODE_TOP);
        break;
    default:
        if (brush)
            brush->onKeyDown(event);
        break;
    }
}

void CViewport::OnMouseDown(const EventMousePayload& event) {
    // The brush gets the press before a drag is chosen, so it also sees presses that start one.
    if (brush)
        brush->onMouseDown(BuildStroke(event));
    const bool rts = viewMode == VIEW_MODE_RTS, alt = Alt(event.modifiers);
    const i32 b = event.button;
    u32 mode;
    // Outside RTS, button 1 pans, button 2 orbits or, with Alt, zooms, and button 0 with Alt
    // orbits. In RTS, button 2 pans and button 1 without Alt orbits. Other presses start no drag,
    // so the moves after them go to the brush. Button 2 starts a drag in every case, and OnMouseUp
    // relies on the start point this records.
    if ((b == 1 && !rts) || (b == 2 && rts))
        mode = VIEWPORT_DRAG_PAN;
    else if (b == 2 && alt)
        mode = VIEWPORT_DRAG_ZOOM;
    else if ((b == 0 && alt && !rts) || (!alt && ((b == 2 && !rts) || (b == 1 && rts))))
        mode = VIEWPORT_DRAG_ORBIT;
    else
        return;
    // Moves are measured from this saved pose instead of being added up, so rounding does not
    // build up during a long drag.
    dragMode = mode;
    dragStartPosition = position.target;
    dragStartTarget = target.target;
    dragStartMouse = {event.x, event.y};
}

void CViewport::OnMouseMove(const EventMousePayload& event) {
    const float dx = event.x - dragStartMouse.x, dy = event.y - dragStartMouse.y;
    switch (dragMode) {
    case VIEWPORT_DRAG_PAN: {
        // The cursor's fraction times viewExtent is a distance at the target's depth, so the scene
        // follows the cursor. With an extent of 2000, a quarter of the view moves the camera 500
        // the other way. RTS flattens both axes to keep the height. Desired and shown values are
        // set together, so a drag has no glide.
        Coord3f r = right, u = up;
        if (viewMode == VIEW_MODE_RTS) {
            r = ViewportNormalize({r.x, r.y, 0});
            u = ViewportNormalize({u.x, u.y, 0});
        }
        const Coord3f d = r * -(dx * viewExtent.x) - u * (dy * viewExtent.y);
        position.target = position.value = dragStartPosition + d;
        target.target = target.value = dragStartTarget + d;
        break;
    }
    case VIEWPORT_DRAG_ORBIT: {
        // The offset from target to camera becomes yaw (from +y toward +x), pitch and distance.
        // Dragging across the whole view turns by 3 radians.
        const Coord3f d = dragStartPosition - dragStartTarget;
        const float r = ViewportLength(d);
        const float yaw = atan2f(d.x, d.y) + 3 * dx;
        // A camera on its target has no pitch of its own; rounding may put |d.z| above r.
        const float sine = r > 0 ? fmaxf(-1.0f, fminf(1.0f, d.z / r)) : 0.0f;
        // The limit also applies to the starting pitch: a camera straight above its target starts
        // at about -1.57 and jumps to -1.3 on the first move. As up is negative z, moving the
        // mouse up lowers the camera.
        const float pitch = fmaxf(-ORBIT_PITCH_LIMIT, fminf(ORBIT_PITCH_LIMIT, asinf(sine) + 3 * dy));
        const Coord3f v = {sinf(yaw) * cosf(pitch), cosf(yaw) * cosf(pitch), sinf(pitch)};
        // The free camera turns on the spot and swings its target; the other modes circle the
        // target. The fixed point is the current one, not the one saved at the press, so movement
        // made during the drag is kept.
        if (viewMode == VIEW_MODE_FREECAM)
            target.target = target.value = position.target - v * r;
        else
            position.target = position.value = target.target + v * r;
        UpdateBasis();
        // The orbit has placed the camera: the view only changes its name to User. Not
        // through SetViewMode: its z flip for User would send the desired camera to the
        // mirror image of the orbit below the ground, and the shown one would glide there.
        if (viewMode != VIEW_MODE_PERSPECTIVE && viewMode != VIEW_MODE_USER && viewMode != VIEW_MODE_FREECAM &&
            viewMode != VIEW_MODE_CINEMATIC && viewMode != VIEW_MODE_RTS)
            viewMode = VIEW_MODE_USER;
        break;
    }
    case VIEWPORT_DRAG_ZOOM: {
        // Right or down moves closer. s = 0.5 gives a factor of 0.4 and s = -0.5 gives 2.5, its
        // reciprocal, so the camera never reaches the target.
        const float s = dx - dy;
        const float f = s > 0 ? 1 / (1 + 3 * s) : 1 - 3 * s;
        position.target = position.value = dragStartTarget + (dragStartPosition - dragStartTarget) * f;
        break;
    }
    default:
        // Without a drag the move belongs to the brush. The camera has not changed, so this
        // returns before the grid is marked for rebuilding.
        if (brush)
            brush->onMouseMove(BuildStroke(event));
        return;
    }
    dirty = 1;
}

void CViewport::OnMouseUp(const EventMousePayload& event) {
    // Button 2 opens the menu over the view's name. Elsewhere its release reaches the brush only
    // if the cursor is exactly where it was pressed, so a drag does not count as a click. Releases
    // of other buttons always reach an installed brush.
    if (event.button == 2) {
        const ViewportStroke& built = BuildStroke(event);
        // The view's name is drawn in the 64 x 14 pixels at its top left.
        if (u32(built.y - y) < 14 && u32(built.x - x) < 64)
            ShowMenu(built.x, built.y);
        else if (brush && event.x == dragStartMouse.x && event.y == dragStartMouse.y)
            brush->onMouseUp(built);
    } else if (brush) {
        brush->onMouseUp(BuildStroke(event));
    }
    // The release of any button ends the drag, not only of the one that began it.
    dragMode = VIEWPORT_DRAG_NONE;
}

void CViewport::OnMouseWheel(const EventMousePayload& event) {
    const i32 delta = event.button;
    // No turn, no move: a zero step would put the camera on the cursor's point.
    if (delta == 0)
        return;
    // For wheel events the button field holds the signed delta, 120 for one notch. Only desired
    // values change below, so the shown camera glides there, unlike in a drag.
    const float f = float(delta) / 120;
    if (viewMode != VIEW_MODE_PERSPECTIVE && viewMode != VIEW_MODE_RTS) {
        // Zoom about the point under the cursor, which keeps its place on the screen.
        const Coord3f s = right * ((event.x - 0.5f) * viewExtent.x) + up * ((event.y - 0.5f) * viewExtent.y);
        const Coord3f q = target.target + s;
        // One notch forward gives 2/3, one notch back 1.5. The target's offset from q and the
        // camera's distance shrink by the same factor, which is what holds q in place.
        const float k = f > 0 ? 1 / (1.5f * f) : -1.5f * f;
        const Coord3f d = position.target - target.target;
        target.target = q - s * k;
        position.target = target.target + d * k;
    } else {
        Coord3f v = target.target - position.target;
        float dist = ViewportLength(v);
        // A notch moves the camera a quarter of the way to its target: from 8000 away it goes 2000
        // forward. The cap limits that to 5000 for distant targets. RTS then places its target
        // 5000 ahead again.
        if (dist > 20000) {
            v = ViewportNormalize(v) * 20000;
            dist = 20000;
        }
        const float g = f * 0.25f;
        position.target = position.target + v * g;
        if (viewMode == VIEW_MODE_RTS)
            target.target = position.target + ViewportNormalize(v) * 5000;
        else if (dist < g)
            target.target = target.target + v * g;
    }
    dirty = 1;
}

// Returns the view's single stroke record, which the next event overwrites. Position and basis
// come from the shown camera, so the ray fits the picture the user clicked on.
const ViewportStroke& CViewport::BuildStroke(const EventMousePayload& event) {
    ViewportStroke& s = stroke;
    if (RaysFromCamera()) {
        s.origin = position.value;
        s.orthographic = 0;
    } else {
        // Parallel rays start on the plane through the camera, shifted by the cursor's offset from
        // the centre: event.x = 0.75 moves the origin a quarter of the extent along right.
        s.origin = position.value + right * (viewExtent.x * 0.5f * (2 * event.x - 1)) +
                   up * (viewExtent.y * 0.5f * (2 * event.y - 1));
        s.orthographic = 1;
    }
    s.x = BitMathRoundInt(float(width) * event.x) + x;
    s.y = BitMathRoundInt(float(height) * (1 - event.y)) + y;
    // The transforms may still be those of the view drawn last, and the two unprojections below
    // depend on them. They take coordinates from -1 to 1, hence 2 * event.x - 1.
    SetTransforms();
    Coord3f nearPoint = {0, 0, 0}, farPoint = {0, 0, 0};
    GrTransformScreenToWorld(&nearPoint, 2 * event.x - 1, 2 * event.y - 1, false);
    GrTransformScreenToWorld(&farPoint, 2 * event.x - 1, 2 * event.y - 1, true);
    s.direction = ViewportNormalize(farPoint - nearPoint);
    s.button = u32(event.button);
    s.buttons = event.buttons;
    s.modifiers = event.modifiers;
    s.screenPosition = {event.x, event.y};
    s.cameraPosition = position.value;
    s.cameraTarget = target.value;
    s.forward = ViewportNormalize(s.cameraTarget - s.cameraPosition);
    const Coord3f u = ViewportUpFor(MathNormalizeFast(s.forward));
    s.right = ViewportNormalize(MathCrossProduct(s.forward, u));
    s.up = MathCrossProduct(s.right, s.forward);
    return s;
}

void CViewport::ShowMenu(int menuX, int menuY) {
    NPanel::HMenu menu = NPanel::PnMenuCreate();
    NPanel::PnMenuAddSubMenu(menu, 0, u"Views", MENU_VIEWS, 0);
    for (u32 mode = 0; mode < VIEW_MODES; ++mode)
        NPanel::PnMenuAddItem(menu, MENU_VIEWS, ViewportGetViewModeName(mode),
                              ViewportMenuCommand(VIEWPORT_MENU_VIEW_MODE + int(mode)),
                              mode == viewMode ? unsigned(NPanel::MENU_FLAG_CHECKED) : 0u);
    NPanel::PnMenuAddItem(menu, MENU_VIEWS, u"-", -1, 0);
    NPanel::PnMenuAddItem(menu, MENU_VIEWS, u"Reset", ViewportMenuCommand(VIEWPORT_MENU_RESET), 0);
    // Without render modes the separator is left out too, so the menu does not show two in a row.
    if (g_viewportRenderModeCount) {
        NPanel::PnMenuAddItem(menu, 0, u"-", -1, 0);
        for (u32 i = 0; i < g_viewportRenderModeCount; ++i)
            NPanel::PnMenuAddItem(menu, 0, g_viewportRenderModeNames[i],
                                  ViewportMenuCommand(VIEWPORT_MENU_RENDER_MODE + int(i)),
                                  i == renderMode ? unsigned(NPanel::MENU_FLAG_CHECKED) : 0u);
    }
    NPanel::PnMenuAddItem(menu, 0, u"-", -1, 0);
    NPanel::PnMenuAddItem(menu, 0, u"Show grid", ViewportMenuCommand(VIEWPORT_MENU_SHOW_GRID),
                          gridVisible ? unsigned(NPanel::MENU_FLAG_CHECKED) : 0u);
    const int chosen = panel ? NPanel::PanelMenuPopup(panel, "gr", menu, menuX, menuY)
                             : NPanel::PanelMenuPopupWindow(GrDeviceGetWindow(nullptr), menu, menuX, menuY);
    // The choice is a plain number, so the menu can go before it is acted on.
    NPanel::PnMenuDestroy(menu);
    const int result = ViewportMenuResult(chosen);
    if (result == VIEWPORT_MENU_NOTHING)
        return;
    // View modes and Reset carry the top bit, with Reset above the view modes when compared
    // unsigned. That is why these tests come before the render-mode bit and Show grid.
    if (u32(result) & 0x80000000u) {
        if (u32(result) < u32(VIEWPORT_MENU_RESET))
            SetViewMode(u32(result) - u32(VIEWPORT_MENU_VIEW_MODE));
        else
            ViewportReset(IndexOf(this));
    } else if (result & VIEWPORT_MENU_RENDER_MODE) {
        renderMode = u32(result - VIEWPORT_MENU_RENDER_MODE);
    } else if (result == VIEWPORT_MENU_SHOW_GRID) {
        gridVisible = !gridVisible;
    }
}

// ---- Manager handlers --------------------------------------------------------------------------

void ViewportOnKeyDown(const EventKeyPayload& event) {
    ASSERT(s_manager);
    // The key is recorded before any shortcut is handled, so the table also holds keys used up
    // below. The bound keeps larger key codes from writing past its end.
    if (event.key < KEYS)
        g_viewportKeyDown[event.key] = 1;
    if (event.key == 'W' && Alt(event.modifiers)) {
        s_manager->maximized = !s_manager->maximized;
    } else if (event.key == KEY_SPACE) {
        // Space acts on the view under the cursor, as last noted by ViewportOnMouseMove, whereas
        // Alt+W acts on the active one.
        s_manager->Activate(s_manager->hoveredIndex);
        s_manager->maximized = !s_manager->maximized;
    } else {
        Active().OnKeyDown(event);
    }
}

void ViewportOnKeyUp(const EventKeyPayload& event) {
    ASSERT(s_manager);
    if (event.key < KEYS)
        g_viewportKeyDown[event.key] = 0;
    // Releases skip the shortcut filter, so the brush can get one whose press it never saw, such
    // as G.
    if (IViewportBrush* brush = Active().brush)
        brush->onKeyUp(event);
}

void ViewportClearKeys() {
    for (u32& down : g_viewportKeyDown)
        down = 0;
}

void ViewportOnMouseDown(const EventMousePayload& event) {
    ASSERT(s_manager);
    // The pressed view becomes active before it handles the press, so later moves and the release
    // go to it.
    const u32 index = ViewportAt(event.x, event.y);
    if (index != s_manager->activeIndex)
        s_manager->Activate(index);
    Active().OnMouseDown(s_manager->Local(index, event));
}

void ViewportOnMouseMove(const EventMousePayload& event) {
    ASSERT(s_manager);
    s_manager->hoveredIndex = ViewportAt(event.x, event.y);
    // Moves go to the active view even when the cursor is over another, so a drag goes on across a
    // border; hoveredIndex alone follows the cursor.
    Active().OnMouseMove(s_manager->Local(s_manager->activeIndex, event));
}

void ViewportOnMouseUp(const EventMousePayload& event) {
    ASSERT(s_manager);
    Active().OnMouseUp(s_manager->Local(s_manager->activeIndex, event));
}

void ViewportOnMouseDelta(const EventMousePayload&) { ASSERT(s_manager); }

void ViewportOnMouseWheel(const EventMousePayload& event) {
    ASSERT(s_manager);
    // The wheel works on the view under the cursor without activating it, and does nothing in the
    // gaps between views.
    for (u32 i = 0; i < VIEWPORT_VIEWS; ++i) {
        if (s_manager->Contains(i, event.x, event.y)) {
            s_manager->m_viewports[i].OnMouseWheel(s_manager->Local(i, event));
            return;
        }
    }
}

void ViewportOnEvent(u32 id, const void* payload) {
    ASSERT(s_manager);
    // The payload is read as a mouse event only for the four ids below.
    const auto& mouse = *static_cast<const EventMousePayload*>(payload);
    switch (id) {
    case MOUSEDOWN:
        if (Platform::HWND window = GrDeviceGetWindow(nullptr))
            Platform::SetFocus(window);
        ViewportOnMouseDown(mouse);
        break;
    case MOUSEMOVE:
        ViewportOnMouseMove(mouse);
        break;
    case MOUSEUP:
        ViewportOnMouseUp(mouse);
        break;
    case MOUSEWHEEL:
        ViewportOnMouseWheel(mouse);
        break;
    default:
        break;
    }
}
