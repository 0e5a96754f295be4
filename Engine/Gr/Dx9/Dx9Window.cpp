// The device window: creation, the back end's half of the window procedure, style and
// placement in step with the device mode and metrics, the cursor, and the window commands.
#include <algorithm>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Engine/Gr/Dx9/Dx9Internal.h"
#include "Engine/Gr/Dx9/Dx9PerfHud.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Input/IME/ImeInput.h"
#include "Engine/Input/InputApi.h"

using IDx9::DxContext;
using namespace Platform;

bool g_updating;
u32 g_windowCount;

namespace {

constexpr u32 DX9_TITLE_MAX = 256;
constexpr u32 DX9_PLACEMENT_DEFAULT_SIZE = 256;
constexpr u32 DX9_ALT_ENTER = 13;
constexpr u32 DX9_KEY_TAB = 9;
constexpr u32 DX9_CURSOR_ALPHA_OPAQUE = 128;
constexpr unsigned DX9_SWP_STYLE = SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED;
constexpr u32 DX9_FALLBACK_MODE_CX = 1024, DX9_FALLBACK_MODE_CY = 768;

DxContext* OwnerOf(Dx9WindowContext* window) { return static_cast<DxContext*>(window->owner); }

// The device windows' class cursor: fully transparent. A null class cursor is the arrow
// here (the system's is nothing), so without it the pointer would show over every device
// window, also after a script took its cursor away. One for the process, made with the
// first device window and destroyed after the last.
HCURSOR s_blankCursor;
u32 s_blankCursorUsers;

HCURSOR BlankCursor() {
    // A window layer shut down under a context that was never destroyed took the cursor
    // with it: make it again.
    if (!s_blankCursor || !GetCursorImage(s_blankCursor, nullptr, nullptr, nullptr)) {
        static const u32 CLEAR[USER_CURSOR_SIZE * USER_CURSOR_SIZE] = {};
        s_blankCursor = CreateCursorArgb(CLEAR, 0, 0);
    }
    return s_blankCursor;
}

HWND ParentWindow(DxContext* context) {
    const GrDdiCallbacks& callbacks = Dx9Callbacks();
    return callbacks.DdiDeviceGetParentWindow ? callbacks.DdiDeviceGetParentWindow(context->contextIndex) : nullptr;
}

// The device title as UTF-16, at most 256 units (the core's 8-bit text is UTF-8 here).
void DeviceTitle(DxContext* context, wchar (&title)[DX9_TITLE_MAX + 1]) {
    const GrDdiCallbacks& callbacks = Dx9Callbacks();
    const char* text = callbacks.DdiDeviceGetTitle ? callbacks.DdiDeviceGetTitle(context->contextIndex) : nullptr;
    title[0] = 0;
    // The device keeps its title in standard UTF-8 (characters past the first plane whole).
    if (text)
        StrSystemToUtf16(title, text, DX9_TITLE_MAX + 1);
}

// Switches to full screen for the window manager's maximise.
void MaximizeToFullScreen(DxContext* context, HWND window) {
    if (IsIconic(window))
        ShowWindow(window, SW_RESTORE);
    u32 previous = context->window.devMode;
    Dx9DeviceModeSet(context, DX9_MODE_FULL_SCREEN);
    if (Dx9ApplySettings(context, DX9_SETTINGS_MODE))
        return;
    Dx9DeviceModeSet(context, previous);
    Dx9ApplySettings(context, DX9_SETTINGS_MODE);
}

// Alt+Enter: full screen <-> windowed. A full-screen mode the display refuses is tried
// once more at the default refresh rate before the previous mode comes back.
void ToggleFullScreen(DxContext* context) {
    u32 previous = context->window.devMode;
    if (previous != DX9_MODE_FULL_SCREEN && previous != DX9_MODE_WINDOWED)
        return;
    u32 next = previous == DX9_MODE_FULL_SCREEN ? DX9_MODE_WINDOWED : DX9_MODE_FULL_SCREEN;
    Dx9DeviceModeSet(context, next);
    if (Dx9ApplySettings(context, DX9_SETTINGS_MODE))
        return;
    if (next == DX9_MODE_FULL_SCREEN) {
        u32 refresh = 0;
        bool hadRefresh = Dx9MetricGet(context, GR_METRIC_REFRESH_RATE, &refresh);
        Dx9MetricSet(context, DX9_MODE_FULL_SCREEN, GR_METRIC_REFRESH_RATE, 0, false);
        if (Dx9ApplySettings(context, DX9_SETTINGS_MODE))
            return;
        if (hadRefresh)
            Dx9MetricSet(context, DX9_MODE_FULL_SCREEN, GR_METRIC_REFRESH_RATE, refresh, false);
    }
    Dx9DeviceModeSet(context, previous);
    Dx9ApplySettings(context, DX9_SETTINGS_MODE);
}

i16 LowWord(LPARAM value) { return i16(u32(value) & 0xFFFF); }
i16 HighWord(LPARAM value) { return i16(u32(value) >> 16); }

void WriteMetricPair(DxContext* context, u32 metricX, u32 metricY, LPARAM lParam) {
    u32 mode = context->window.devMode;
    Dx9MetricSet(context, mode, metricX, u32(i32(LowWord(lParam))), true);
    Dx9MetricSet(context, mode, metricY, u32(i32(HighWord(lParam))), true);
}

}  // namespace

// No other program's helper window needs dismissing here, and the window takes the
// window manager's icon.
HWND Dx9DeviceWindowCreate(DxContext* context) {
    SystemParametersInfo(SPI_GETWORKAREA, 0, context->workArea, 0);
    ImeInit();
    RegisterClass(DX9_WINDOW_CLASS, Dx9WindowProc, DX9_WINDOW_CLASS_STYLE);
    RECT area;
    memcpy(&area, context->workArea, sizeof(area));
    wchar title[DX9_TITLE_MAX + 1];
    DeviceTitle(context, title);
    HWND window = CreateWindow(DX9_WINDOW_CLASS, title, 0, area.left, area.top,
                               area.right - area.left, area.bottom - area.top);
    if (!window)
        return nullptr;
    ++s_blankCursorUsers;
    SetClassCursor(window, BlankCursor());
    context->devWindow = window;
    context->window.handler = Dx9WindowHandle;
    context->window.owner = context;
    Dx9WindowBind(window, &context->window);
    Dx9ReadAdapterMode(context);
    ImeSetWindow(window);
    RECT outer, client;
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    POINT origin = {};
    ClientToScreen(window, &origin);
    context->frameBorders[0] = u32(origin.x - outer.left);
    context->frameBorders[1] = u32(origin.y - outer.top);
    context->frameBorders[2] = u32(outer.right - (origin.x + client.right));
    context->frameBorders[3] = u32(outer.bottom - (origin.y + client.bottom));
    return window;
}

// The back end's rows of the message table. Process priority (lowered, it cannot be raised
// back without privileges) and the sticky-keys hot key (a desktop-wide accessibility
// setting that a crash would leave changed) are left to the desktop: activation only clips
// the cursor.
bool Dx9WindowHandle(Dx9WindowContext* windowContext, HWND window, unsigned message, WPARAM wParam, LPARAM lParam,
                     LRESULT* result) {
    DxContext* context = OwnerOf(windowContext);
    switch (message) {
    case WM_DESTROY:
        if (context->window.devMode != DX9_MODE_HIDDEN) {
            context->window.devMode = DX9_MODE_HIDDEN;
            if (ASSERT(g_windowCount) && !--g_windowCount)
                PostQuitMessage(0);
        }
        context->devWindow = nullptr;
        return false;
    case WM_MOVE:
        if (!g_updating && !IsIconic(window))
            WriteMetricPair(context, GR_METRIC_POS_X, GR_METRIC_POS_Y, lParam);
        return false;
    case WM_SIZE:
        if (wParam != SIZE_MINIMIZED && wParam != SIZE_MAXIMIZED && !g_updating)
            WriteMetricPair(context, GR_METRIC_SIZE_X, GR_METRIC_SIZE_Y, lParam);
        return false;
    case WM_ACTIVATEAPP:
        if (wParam && context->window.devMode == DX9_MODE_FULL_SCREEN) {
            RECT client;
            GetClientRect(window, &client);
            MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
            ClipCursor(&client);
        } else {
            ClipCursor(nullptr);
        }
        return false;
    case WM_SETCURSOR:
        *result = 0;
        return (context->adapter.compatFlags & DX9_COMPAT_NO_SET_CURSOR) != 0;
    case WM_DISPLAYCHANGE:
        if (context->window.devMode == DX9_MODE_WINDOWED && !g_updating) {
            Dx9ReadAdapterMode(context);
            Dx9ApplySettings(context, DX9_SETTINGS_DISPLAY_CHANGE);
        }
        return false;
    case WM_NCHITTEST:
        *result = HTCLIENT;
        return context->window.devMode == DX9_MODE_FULL_SCREEN;
    case WM_CHAR:
        if (wParam == DX9_KEY_TAB && context->perfHud)
            Dx9PerfHudNextGraph(Dx9PerfHudOf(context), GetKeyState(VK_SHIFT) < 0);
        return false;
    case WM_SYSCHAR:
        if (context->perfHud)
            Dx9PerfHudToggleSeries(Dx9PerfHudOf(context), u32(wParam));
        return false;
    case WM_MOUSEMOVE:
        if (context->cursor)
            SetCursor(static_cast<HCURSOR>(context->cursor));
        return false;
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_MAXIMIZE:
            MaximizeToFullScreen(context, window);
            return true;
        case SC_KEYMENU:
            if (lParam == DX9_ALT_ENTER)
                ToggleFullScreen(context);
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

void Dx9WindowSetTitle(DxContext* context) {
    wchar title[DX9_TITLE_MAX + 1];
    DeviceTitle(context, title);
    SetWindowText(context->devWindow, title);
}

void Dx9ReadAdapterMode(DxContext* context) {
    D3DDISPLAYMODE mode = {};
    HRESULT result = Dx9D3dGet()->GetAdapterDisplayMode(context->adapter.ordinal, &mode);
    if (result == D3DERR_DEVICELOST)
        mode = {DX9_FALLBACK_MODE_CX, DX9_FALLBACK_MODE_CY, 0, D3DFMT_X8R8G8B8};
    else
        DX9_CHECK(result);
    context->adapterMode[0] = mode.Width;
    context->adapterMode[1] = mode.Height;
    context->adapterMode[2] = mode.RefreshRate;
    context->adapterMode[3] = mode.Format;
    SystemParametersInfo(SPI_GETWORKAREA, 0, context->workArea, 0);
}

void Dx9WindowApplyStyle(DxContext* context) {
    HWND window = context->devWindow;
    if (!ASSERT(window) || !ASSERT(IsWindow(window)))
        return;
    HWND parent = ParentWindow(context);
    unsigned style;
    HWND place;
    if (parent) {
        SetParent(window, parent);
        style = WS_CHILD;
        place = HWND_NOTOPMOST;
    } else if (context->window.devMode == DX9_MODE_FULL_SCREEN) {
        style = WS_POPUP | WS_SYSMENU;
        place = HWND_TOPMOST;
    } else if (context->window.devMode == DX9_MODE_WINDOWED) {
        style = WS_OVERLAPPEDWINDOW;
        place = HWND_NOTOPMOST;
    } else {
        return;
    }
    SetWindowLongPtr(window, GWL_STYLE, LPARAM(style));  // WS_VISIBLE stays as it is
    SetWindowPos(window, place, 0, 0, 0, 0, DX9_SWP_STYLE);
}

void Dx9WindowComputePlacement(DxContext* context) {
    u32 mode = context->window.devMode;
    i32 x = 0, y = 0;
    u32 width = DX9_PLACEMENT_DEFAULT_SIZE, height = DX9_PLACEMENT_DEFAULT_SIZE, value;
    if (mode == DX9_MODE_FULL_SCREEN) {
        width = context->adapterMode[0];
        height = context->adapterMode[1];
    } else if (mode == DX9_MODE_WINDOWED) {
        RECT client = {};
        GetClientRect(context->devWindow, &client);
        POINT origin = {};
        ClientToScreen(context->devWindow, &origin);
        x = origin.x;
        y = origin.y;
        width = u32(client.right);
        height = u32(client.bottom);
        if (Dx9MetricGet(context, GR_METRIC_POS_X, &value))
            x = i32(value);
        if (Dx9MetricGet(context, GR_METRIC_POS_Y, &value))
            y = i32(value);
    }
    if (Dx9MetricGet(context, GR_METRIC_SIZE_X, &value))
        width = value;
    if (Dx9MetricGet(context, GR_METRIC_SIZE_Y, &value))
        height = value;
    // A headless run has no screen to fit into: its window takes the size asked for, so that
    // frames are rendered to files at any size the device draws.
    if (mode != DX9_MODE_FULL_SCREEN && UserGetBackEnd() != USER_BACK_END_HEADLESS) {
        u32 borders[4] = {};
        if (!ParentWindow(context))
            memcpy(borders, context->frameBorders, sizeof(borders));
        const i32* area = reinterpret_cast<const i32*>(context->workArea);
        // Signed for the position: a frame dragged off the left or top edge comes back in,
        // where an unsigned compare would keep a window that may lie wholly off the screen.
        x = std::max(x, area[0] + i32(borders[0]));
        y = std::max(y, area[1] + i32(borders[1]));
        // Unsigned: a work area smaller than the frame lets any size through.
        width = std::min(width, u32(area[2] - area[0]) - borders[2] - borders[0]);
        height = std::min(height, u32(area[3] - area[1]) - borders[1] - borders[3]);
    }
    context->clientRect[0] = u32(x);
    context->clientRect[1] = u32(y);
    context->clientRect[2] = u32(x) + width;
    context->clientRect[3] = u32(y) + height;
    Dx9MetricSet(context, mode, GR_METRIC_POS_X, u32(x), false);
    Dx9MetricSet(context, mode, GR_METRIC_POS_Y, u32(y), false);
    Dx9MetricSet(context, mode, GR_METRIC_SIZE_X, width, false);
    Dx9MetricSet(context, mode, GR_METRIC_SIZE_Y, height, false);
}

void Dx9WindowMove(DxContext* context) {
    u32 mode = context->window.devMode;
    if (mode == DX9_MODE_HIDDEN)
        return;
    u32 x = 0, y = 0, width = 0, height = 0;
    Dx9MetricGet(context, GR_METRIC_POS_X, &x);
    Dx9MetricGet(context, GR_METRIC_POS_Y, &y);
    Dx9MetricGet(context, GR_METRIC_SIZE_X, &width);
    Dx9MetricGet(context, GR_METRIC_SIZE_Y, &height);
    if (mode == DX9_MODE_FULL_SCREEN) {
        ASSERT(!x);
        ASSERT(!y);
        // The device stand-in does not place its window as a full-screen device does: the
        // window covers the mode here, then hears of it as a maximised window.
        MoveWindow(context->devWindow, 0, 0, i32(width), i32(height), true);
        SendMessage(context->devWindow, WM_SIZE, SIZE_MAXIMIZED, LPARAM((height << 16) | (width & 0xFFFF)));
        return;
    }
    i32 left = i32(x), top = i32(y), cx = i32(width), cy = i32(height);
    if (!ParentWindow(context)) {
        const u32* b = context->frameBorders;
        left -= i32(b[0]);
        top -= i32(b[1]);
        cx += i32(b[0] + b[2]);
        cy += i32(b[1] + b[3]);
    }
    MoveWindow(context->devWindow, left, top, cx, cy, true);
}

void Dx9CursorDestroy(DxContext* context) {
    if (!context->cursor)
        return;
    DestroyCursor(static_cast<HCURSOR>(context->cursor));
    if (context->devWindow)
        SetClassCursor(context->devWindow, BlankCursor());
    SetCursor(nullptr);
    context->cursor = nullptr;
}

// The cursor is pulled as 32 x 32 ARGB whatever the display depth (the window system's
// cursors are ARGB); pixels of alpha below 128 are transparent, the others opaque.
void Dx9CursorBuild(DxContext* context) {
    Dx9CursorDestroy(context);
    if (context->cursorTextureId == DDI_INVALID_ID || !Dx9Callbacks().DdiTextureBlt)
        return;
    static u8 s_alpha[USER_CURSOR_SIZE * USER_CURSOR_SIZE];
    static u32 s_colour[USER_CURSOR_SIZE * USER_CURSOR_SIZE];
    Dx9Callbacks().DdiTextureBlt(context->cursorTextureId, s_alpha, GR_FORMAT_A_8, USER_CURSOR_SIZE, 0);
    Dx9Callbacks().DdiTextureBlt(context->cursorTextureId, s_colour, GR_FORMAT_ARGB_8888, USER_CURSOR_SIZE * 4, 0);
    for (u32 i = 0; i < USER_CURSOR_SIZE * USER_CURSOR_SIZE; ++i)
        s_colour[i] = s_alpha[i] < DX9_CURSOR_ALPHA_OPAQUE ? 0 : (s_colour[i] | 0xFF000000u);
    HCURSOR cursor = CreateCursorArgb(s_colour, context->cursorHotspot[0], context->cursorHotspot[1]);
    if (!cursor)
        return;  // a hot spot outside the image
    context->cursor = cursor;
    SetCursor(cursor);
    if (context->devWindow)
        SetClassCursor(context->devWindow, cursor);
}

void Dx9DeviceWindowRelease() {
    if (!ASSERT(s_blankCursorUsers) || --s_blankCursorUsers)
        return;
    if (s_blankCursor)
        DestroyCursor(s_blankCursor);
    s_blankCursor = nullptr;
}

// ---- Commands ----

i32 Dx9CmdGetWindow(DxContext* context, const GrDdiGetWindow& cmd) {
    ASSERT(Dx9D3dGet());
    if (HWND* out = cmd.window.Get<HWND>())
        *out = context->devWindow;
    return DDI_OK;
}

i32 Dx9CmdMinimize(DxContext* context) {
    ASSERT(Dx9D3dGet());
    if (IsWindow(context->devWindow) && !IsIconic(context->devWindow))
        ShowWindow(context->devWindow, SW_MINIMIZE);
    return DDI_OK;
}

i32 Dx9CmdDestroyWindow(DxContext* context) {
    if (context->devWindow) {
        DestroyWindow(context->devWindow);
        ASSERT(!context->devWindow);
    }
    return DDI_OK;
}

i32 Dx9ImeCommand(DxContext* context, const GrDdiWindow& cmd) {
    if (!context->devWindow)
        return DDI_OK;
    if (cmd.command > DDI_WINDOW_IME_COMPLETE_COMPOSITION) {
        ASSERT_TEXT("No valid case for switch variable 'command'");
        return DDI_OK;
    }
    // The input layer serves one window, the last given to ImeSetWindow (the newest device
    // window): the command acts on that one.
    ImeCommand(cmd.command, cmd.arg1, cmd.arg2);
    return DDI_OK;
}

i32 Dx9CmdSetCursor(DxContext* context, const GrDdiSetCursor& cmd) {
    if (!(context->adapter.devCaps & DX9_CAPS_HAL))
        return DDI_ERR_NOT_SUPPORTED;
    context->cursorTextureId = cmd.textureId;
    context->cursorHotspot[0] = u32(cmd.hotSpotX);
    context->cursorHotspot[1] = u32(cmd.hotSpotY);
    Dx9CursorBuild(context);
    return DDI_OK;
}
