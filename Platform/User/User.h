// The window system as the engine sees it: windows with a class name and a procedure,
// one message queue per thread, keyboard state, mouse capture, cursor position and
// clipping, and the US keyboard layout's key mapping. Message numbers and the layouts of
// wParam and lParam are the Windows ones, because payloads and event logs keep them.
//
// Two back ends deliver input: X11 (when a display can be opened) and headless (no
// screen; input only comes from the injector in UserInject.h). Windows are owned by the
// thread that created them; their messages are queued on that thread and delivered by
// its PeekMessage/GetMessage + DispatchMessage. Posting a message raises the owner's
// ThreadMessageHandle(), so a thread waiting in ThreadMessageWait wakes.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace Platform {

using wchar = char16_t;

struct UserWindow;
using HWND = UserWindow*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WNDPROC = LRESULT (*)(HWND window, unsigned message, WPARAM wParam, LPARAM lParam);

struct POINT {
    int32_t x, y;
};
struct RECT {
    int32_t left, top, right, bottom;
};

struct MSG {
    HWND hwnd;
    unsigned message;
    WPARAM wParam;
    LPARAM lParam;
    uint32_t time;  // milliseconds of the monotonic clock when the message was queued
    POINT pt;       // cursor position (screen) when the message was queued
    // The character a key-down produces in the current layout and modifier state (0: none);
    // TranslateMessage turns it into WM_CHAR.
    uint32_t character;
};

// ---- Message numbers ---------------------------------------------------------------------------
enum : unsigned {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_MOVE = 0x0003,
    WM_SIZE = 0x0005,
    WM_ACTIVATE = 0x0006,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_ACTIVATEAPP = 0x001C,
    WM_PAINT = 0x000F,
    WM_ERASEBKGND = 0x0014,
    WM_SETCURSOR = 0x0020,
    WM_DISPLAYCHANGE = 0x007E,
    WM_NCCALCSIZE = 0x0083,
    WM_NCHITTEST = 0x0084,
    WM_NCPAINT = 0x0085,
    // Mouse messages over the frame: wParam the WM_NCHITTEST answer, lParam the screen
    // point. Each is its client message minus WM_NC_MOUSE_OFFSET.
    WM_NCMOUSEMOVE = 0x00A0,
    WM_NCLBUTTONDOWN = 0x00A1,
    WM_NCLBUTTONUP = 0x00A2,
    WM_NCLBUTTONDBLCLK = 0x00A3,
    WM_NCRBUTTONDOWN = 0x00A4,
    WM_NCXBUTTONDBLCLK = 0x00AD,
    WM_SYSCOMMAND = 0x0112,
    WM_NCDESTROY = 0x0082,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_SYSKEYDOWN = 0x0104,
    WM_SYSKEYUP = 0x0105,
    WM_SYSCHAR = 0x0106,
    WM_TIMER = 0x0113,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_RBUTTONDBLCLK = 0x0206,
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP = 0x0208,
    WM_MBUTTONDBLCLK = 0x0209,
    WM_MOUSEWHEEL = 0x020A,
    WM_XBUTTONDOWN = 0x020B,
    WM_XBUTTONUP = 0x020C,
    WM_XBUTTONDBLCLK = 0x020D,
    WM_CAPTURECHANGED = 0x0215,
    WM_DEVICECHANGE = 0x0219,
    WM_MOUSELEAVE = 0x02A3,
    WM_INPUTLANGCHANGE = 0x0051,
    WM_IME_STARTCOMPOSITION = 0x010D,
    WM_IME_ENDCOMPOSITION = 0x010E,
    WM_IME_COMPOSITION = 0x010F,
    WM_IME_SETCONTEXT = 0x0281,
    WM_IME_NOTIFY = 0x0282,
    WM_USER = 0x0400,
    WM_APP = 0x8000,
};

constexpr unsigned WM_NC_MOUSE_OFFSET = WM_MOUSEMOVE - WM_NCMOUSEMOVE;

// Input messages: keys (WM_KEYDOWN up to the last key message, 0x0109), and the mouse over
// client areas (WM_MOUSEMOVE up to 0x020E) or over frames (the same less WM_NC_MOUSE_OFFSET).
// A window's own loop that keeps input to itself sorts messages with these.
constexpr bool UserIsKeyInput(unsigned message) { return message >= WM_KEYDOWN && message <= 0x0109; }
constexpr bool UserIsMouseInput(unsigned message) {
    return (message >= WM_MOUSEMOVE && message <= 0x020E) ||
           (message >= WM_NCMOUSEMOVE && message <= 0x020E - WM_NC_MOUSE_OFFSET);
}

// Composition-string indices (also WM_IME_COMPOSITION lParam bits).
enum : unsigned {
    GCS_COMPSTR = 0x8,
    GCS_COMPATTR = 0x10,
    GCS_COMPCLAUSE = 0x20,
    GCS_CURSORPOS = 0x80,
    GCS_RESULTSTR = 0x800,
};

// WM_ACTIVATE low word of wParam.
enum : unsigned { WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2 };
// Mouse-message wParam low word: buttons and modifiers held.
enum : unsigned {
    MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08,
    MK_MBUTTON = 0x10, MK_XBUTTON1 = 0x20, MK_XBUTTON2 = 0x40,
};
// WM_XBUTTON* high word of wParam.
enum : unsigned { XBUTTON1 = 1, XBUTTON2 = 2 };
constexpr int WHEEL_DELTA = 120;

// Key-message lParam: repeat count (bits 0-15), scan code (16-23), extended (24),
// Alt held (29), previous state down (30), transition up (31).
constexpr uint32_t KF_EXTENDED_BIT = 1u << 24;
constexpr uint32_t KF_ALTDOWN_BIT = 1u << 29;
constexpr uint32_t KF_REPEAT_BIT = 1u << 30;
constexpr uint32_t KF_UP_BIT = 1u << 31;
inline uint32_t KeyLParam(unsigned scan, bool extended, bool altDown, bool wasDown, bool up) {
    return 1u | ((scan & 0xFFu) << 16) | (extended ? KF_EXTENDED_BIT : 0) | (altDown ? KF_ALTDOWN_BIT : 0) |
           (wasDown ? KF_REPEAT_BIT : 0) | (up ? KF_UP_BIT : 0);
}
inline LPARAM MakePointLParam(int x, int y) {
    return static_cast<LPARAM>(static_cast<uint32_t>((x & 0xFFFF) | ((y & 0xFFFF) << 16)));
}

// ---- Virtual keys ------------------------------------------------------------------------------
enum : unsigned {
    VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04, VK_XBUTTON1 = 0x05, VK_XBUTTON2 = 0x06,
    VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D,
    VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14,
    VK_KANA = 0x15, VK_KANJI = 0x19, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
    VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
    VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
    VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E,
    VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D,
    VK_NUMPAD0 = 0x60, VK_NUMPAD9 = 0x69, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D,
    VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F,
    VK_F1 = 0x70, VK_F4 = 0x73, VK_F10 = 0x79, VK_F11 = 0x7A, VK_F12 = 0x7B,
    VK_NUMLOCK = 0x90, VK_SCROLL = 0x91,
    VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE,
    VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE,
    VK_OEM_102 = 0xE2, VK_PROCESSKEY = 0xE5,
};

// ---- Keyboard layout ---------------------------------------------------------------------------
// Only the US English layout ("00000409") exists; every layout handle maps as it does.
using HKL = uintptr_t;
HKL LoadKeyboardLayoutA(const char* name, unsigned flags);  // 0 for any other layout name
enum : unsigned { MAPVK_VK_TO_VSC = 0, MAPVK_VSC_TO_VK = 1, MAPVK_VK_TO_CHAR = 2 };
// VSC_TO_VK: a set-1 scan code (extended bit not included) to the virtual key, with the
// left and right modifier keys both giving the generic one; VK_TO_VSC: the reverse;
// VK_TO_CHAR: the unshifted character of a virtual key (letters in upper case). 0 when none.
unsigned MapVirtualKeyExA(unsigned code, unsigned mapType, HKL layout);
unsigned MapVirtualKeyA(unsigned code, unsigned mapType);
// The character a key gives with Shift (and Caps Lock for letters) as stated; 0 when none.
unsigned UserVirtualKeyToChar(unsigned vk, bool shift, bool capsLock);

// ---- Windows -----------------------------------------------------------------------------------
enum : unsigned { CS_VREDRAW = 0x0001, CS_HREDRAW = 0x0002, CS_DBLCLKS = 0x0008 };
enum : int { GWLP_WNDPROC = -4, GWL_STYLE = -16, GWLP_USERDATA = -21 };
enum : unsigned { WS_EX_TOPMOST = 0x00000008, WS_EX_TOOLWINDOW = 0x00000080, WS_EX_APPWINDOW = 0x00040000 };
// Window styles. An overlapped window has a frame around its client area; a popup (full
// screen on X11 when it covers the screen) and a child have none. WS_VISIBLE and
// WS_MINIMIZE follow ShowWindow; GWL_STYLE writes keep them as they are.
enum : unsigned {
    WS_OVERLAPPEDWINDOW = 0x00CF0000,
    WS_MAXIMIZEBOX = 0x00010000,
    WS_MINIMIZEBOX = 0x00020000,
    WS_SYSMENU = 0x00080000,
    WS_MAXIMIZE = 0x01000000,
    WS_CLIPCHILDREN = 0x02000000,
    WS_CLIPSIBLINGS = 0x04000000,
    WS_VISIBLE = 0x10000000,
    WS_MINIMIZE = 0x20000000,
    WS_CHILD = 0x40000000,
    WS_POPUP = 0x80000000,
};
// WM_SYSCOMMAND wParam (low four bits are the system's own). SC_KEYMENU comes from
// DefWindowProc for WM_SYSCHAR with the character in lParam (13 for Alt+Enter); SC_MAXIMIZE
// when the window manager is asked to maximise the window; SC_CLOSE when it asks the
// window to close (its close button, Alt+F4 it keeps, a task bar's close), which
// DefWindowProc makes WM_CLOSE.
enum : unsigned {
    SC_MINIMIZE = 0xF020,
    SC_MAXIMIZE = 0xF030,
    SC_CLOSE = 0xF060,
    SC_KEYMENU = 0xF100,
    SC_RESTORE = 0xF120
};
// WM_SIZE wParam.
enum : unsigned { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };
// WM_NCHITTEST answers: HTCLIENT inside the client area, the others beyond it.
enum : unsigned {
    HTNOWHERE = 0, HTCLIENT = 1, HTCAPTION = 2, HTMINBUTTON = 8, HTMAXBUTTON = 9, HTLEFT = 10, HTRIGHT = 11,
    HTTOP = 12, HTTOPLEFT = 13, HTTOPRIGHT = 14, HTBOTTOM = 15, HTBOTTOMLEFT = 16, HTBOTTOMRIGHT = 17,
    HTBORDER = 18, HTCLOSE = 20, HTHELP = 21,
};
// Sent while a border is dragged: wParam the edge, lParam the proposed RECT* (window
// coordinates on the screen) that the procedure may change; it answers 1.
enum : unsigned { WM_SIZING = 0x0214 };
// WM_SIZING wParam: the edge or corner being dragged.
enum : unsigned {
    WMSZ_LEFT = 1, WMSZ_RIGHT = 2, WMSZ_TOP = 3, WMSZ_TOPLEFT = 4, WMSZ_TOPRIGHT = 5, WMSZ_BOTTOM = 6,
    WMSZ_BOTTOMLEFT = 7, WMSZ_BOTTOMRIGHT = 8,
};
// ShowWindow commands.
enum : int {
    SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_MAXIMIZE = 3, SW_SHOW = 5, SW_MINIMIZE = 6,
    SW_SHOWNA = 8, SW_RESTORE = 9,
};
// SetWindowPos flags and z-order places.
enum : unsigned {
    SWP_NOSIZE = 0x1, SWP_NOMOVE = 0x2, SWP_NOZORDER = 0x4, SWP_FRAMECHANGED = 0x20,
    SWP_SHOWWINDOW = 0x40, SWP_HIDEWINDOW = 0x80,
};
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(intptr_t(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(intptr_t(-2));
enum : unsigned { SPI_GETWORKAREA = 0x0030 };
// Frame of an overlapped window in the headless back end (X11 window managers draw their
// frame outside the client window, so there the window rectangle is the client's).
constexpr int USER_FRAME_SIDE = 8, USER_FRAME_TOP = 31;
// The headless screen.
constexpr int USER_HEADLESS_SCREEN_CX = 1920, USER_HEADLESS_SCREEN_CY = 1080;

// Registers a class for the calling process; false when the name is taken or empty.
bool RegisterClass(const wchar* className, WNDPROC proc, unsigned style);
bool UnregisterClass(const wchar* className);
// Creates a top-level window whose client area is width x height at (x, y) on the screen,
// owned by the calling thread, and sends it WM_CREATE. Null when the class is unknown.
// Such a window keeps to its client area: it gets no frame messages (WM_NC*), and mouse
// input reaches it only over the client area.
HWND CreateWindow(const wchar* className, const wchar* title, unsigned exStyle, int x, int y, int width,
                  int height);
// Sends WM_DESTROY and WM_NCDESTROY, releases capture and focus held by the window and
// drops its queued messages. Owned windows go first, child windows (SetParent too) between
// the two messages. False for a window that does not exist or is being destroyed.
bool DestroyWindow(HWND window);
// As Windows makes it: x, y, cx, cy give the outer rectangle for the style's frame (the
// procedure's WM_NCCALCSIZE decides it; DefWindowProc gives the back end's frame). An
// owner keeps the window with it (X11: transient for it) and takes it along when
// destroyed; with WS_CHILD it is the parent too (x and y in its client coordinates, and
// the child, while visible, takes the mouse over its area and moves with the parent). X11 windows with WS_POPUP are undecorated. Null when the class is unknown.
HWND CreateWindowEx(unsigned exStyle, const wchar* className, const wchar* title, unsigned style, int x, int y,
                    int cx, int cy, HWND owner);
enum : unsigned { GW_OWNER = 4 };
HWND GetWindow(HWND window, unsigned command);  // GW_OWNER only
bool IsWindow(HWND window);
// Shows the window and gives it the focus (WM_SETFOCUS, WM_ACTIVATE).
bool ShowWindow(HWND window);
// SW_SHOW / SW_SHOWNORMAL as above; SW_SHOWNA shows without touching the focus (tool
// tips); SW_HIDE hides; SW_MINIMIZE iconifies (WM_SIZE with SIZE_MINIMIZED), and changes
// nothing where nothing iconifies (X without a window manager); SW_RESTORE leaves the icon
// (WM_SIZE with SIZE_RESTORED) and shows. True when the window was visible before
// (Windows' answer).
bool ShowWindow(HWND window, int command);
bool IsWindowVisible(HWND window);
bool IsIconic(HWND window);
// GWL_STYLE (WS_* bits, applied at the next SetWindowPos with SWP_FRAMECHANGED),
// GWLP_USERDATA or GWLP_WNDPROC (subclassing: the procedure as an LPARAM); the previous
// value.
LPARAM SetWindowLongPtr(HWND window, int index, LPARAM value);
LPARAM GetWindowLongPtr(HWND window, int index);
// Makes window a child of parent (null: top-level again); the previous parent.
HWND SetParent(HWND window, HWND parent);
HWND GetParent(HWND window);
// Places the window: x, y, cx, cy give its outer rectangle (frame included), in screen
// coordinates, or in the parent's client coordinates for a child. insertAfter
// HWND_TOPMOST / HWND_NOTOPMOST sets or clears WS_EX_TOPMOST. WM_MOVE (client origin) and
// WM_SIZE (client size, SIZE_RESTORED) are sent when they change.
bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, unsigned flags);
bool MoveWindow(HWND window, int x, int y, int cx, int cy, bool repaint);
// Outer rectangle in screen coordinates.
bool GetWindowRect(HWND window, RECT* rect);
bool SetWindowText(HWND window, const wchar* text);
// Copies at most size - 1 units and a terminator; the length copied.
int GetWindowText(HWND window, wchar* text, int size);
// SPI_GETWORKAREA only: the desktop without panels (X11 _NET_WORKAREA, else the screen).
bool SystemParametersInfo(unsigned action, unsigned param, void* value, unsigned flags);
unsigned GetWindowExStyle(HWND window);
// First top-level window of the class (null name matches any title), or null.
HWND FindWindow(const wchar* className, const wchar* title);
// The owning thread's id (ThreadCurrentId of the creator); the process id through processId.
pid_t GetWindowThreadProcessId(HWND window, pid_t* processId);
// For a fatal report: takes the first visible top-level window of the class that stays on
// top (WS_EX_TOPMOST) off the screen, out of full screen first, so that the report is not
// behind it; the window manager (without one, the server) gives the focus to the next
// window. For a thread that a fault stopped: it waits at most 200 ms for the layer's lock
// and speaks to the X server over a connection of its own, so that a thread stopped inside
// the layer or Xlib cannot hold it up. False when no such window was found.
bool UserHideTopmostWindow(const wchar* className);
bool GetClientRect(HWND window, RECT* rect);
bool ClientToScreen(HWND window, POINT* point);
bool ScreenToClient(HWND window, POINT* point);
// Maps count points from one window's client coordinates to another's (null: the screen).
bool MapWindowPoints(HWND from, HWND to, POINT* points, unsigned count);

// Sizes the window to the work area, or back to its normal rectangle: ShowWindow with
// SW_MAXIMIZE / SW_RESTORE. WM_SIZE then carries SIZE_MAXIMIZED or SIZE_RESTORED.
bool IsZoomed(HWND window);
struct WINDOWPLACEMENT {
    unsigned length;  // sizeof(WINDOWPLACEMENT), 44
    unsigned flags;
    unsigned showCmd;  // SW_SHOWNORMAL, SW_SHOWMINIMIZED or SW_MAXIMIZE
    POINT ptMinPosition, ptMaxPosition;
    RECT rcNormalPosition;  // outer rectangle when neither minimised nor maximised
};
static_assert(sizeof(WINDOWPLACEMENT) == 44);
bool GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement);
// Puts the window at the normal rectangle, then shows it as showCmd says.
bool SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement);

// Named values attached to a window, dropped when it is destroyed. SetProp is false for a
// window that does not exist or an empty name; GetProp and RemoveProp answer null when
// there is no such property (RemoveProp gives back the value it removes).
bool SetProp(HWND window, const wchar* name, void* value);
void* GetProp(HWND window, const wchar* name);
void* RemoveProp(HWND window, const wchar* name);

// Calls proc (a procedure that GWLP_WNDPROC replaced) for the message.
LRESULT CallWindowProc(WNDPROC proc, HWND window, unsigned message, WPARAM wParam, LPARAM lParam);

// What a window does with the messages its procedure leaves. Beyond the client ones:
// WM_NCCALCSIZE (lParam RECT*, the window rectangle made the client rectangle) shrinks by
// the back end's frame; WM_NCHITTEST answers HTCLIENT inside the client area, HTCAPTION
// above it, HTBORDER elsewhere on the window and HTNOWHERE outside; WM_NCLBUTTONDOWN on
// HTCAPTION moves the window and on a border code (HTLEFT..HTBOTTOMRIGHT) sizes it, with
// the mouse captured (a pointer grab on X11) until the left button is released. Each
// sizing step sends WM_SIZING (wParam WMSZ_*, lParam the proposed RECT* that the
// procedure may change) before the window takes the rectangle. Headless, the drag ends
// when no more input is waiting.
LRESULT DefWindowProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam);

// ---- Messages ----------------------------------------------------------------------------------
enum : unsigned { PM_NOREMOVE = 0, PM_REMOVE = 1 };
// Queues a message for the window's thread; false for a window that does not exist.
bool PostMessage(HWND window, unsigned message, WPARAM wParam, LPARAM lParam);
// Calls the procedure at once on the owner's thread; from another thread the message is
// posted instead and 0 returned.
LRESULT SendMessage(HWND window, unsigned message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Takes (PM_REMOVE) or looks at the calling thread's next message, for any of its windows
// when window is null; messages min..max only unless both are 0. Back-end input is
// collected first. False when none is waiting.
bool PeekMessage(MSG* msg, HWND window, unsigned min, unsigned max, unsigned remove);
// Waits for the next message; 0 for WM_QUIT, else 1.
int GetMessage(MSG* msg, HWND window, unsigned min, unsigned max);
// Posts WM_CHAR (WM_SYSCHAR with Alt) for a key-down that produces a character.
bool TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);

// ---- Timers ------------------------------------------------------------------------------------
using UINT_PTR = uintptr_t;
using TIMERPROC = void (*)(HWND window, unsigned message, UINT_PTR id, uint32_t timeMs);
// Starts (or, for the same window and id, restarts) a timer of the calling thread, or of
// the window's thread; periods below 10 ms become 10. Without a window the id is chosen
// by the system and returned. Each time it is due the owner's message loop gets one
// WM_TIMER (wParam id, lParam proc), after posted messages and before WM_PAINT; with a
// proc, DispatchMessage calls it instead of a window procedure. 0 for a dead window.
UINT_PTR SetTimer(HWND window, UINT_PTR id, unsigned elapseMs, TIMERPROC proc);
// Stops the timer; no WM_TIMER of it arrives afterwards. False when there is none.
bool KillTimer(HWND window, UINT_PTR id);

// ---- Painting ----------------------------------------------------------------------------------
// Each window owns one bounding update rectangle (client coordinates). While it is not
// empty and the window is visible, the owner's PeekMessage/GetMessage answers WM_PAINT
// when no other message is waiting, and keeps answering it until the rectangle is
// validated (BeginPaint, ValidateRect, or DefWindowProc's WM_PAINT). The drawing side
// (a surface per window, GetDC, BeginPaint) is in Platform/Gdi.
// Adds rect (null: the whole client area) to the update rectangle; erase is not used.
bool InvalidateRect(HWND window, const RECT* rect, bool erase);
// Empties the update rectangle when rect is null or covers it, else leaves it as it is
// (one rectangle cannot hold the difference).
bool ValidateRect(HWND window, const RECT* rect);
// The update rectangle (all zero when there is none); true when it is not empty.
bool GetUpdateRect(HWND window, RECT* rect, bool erase);

// ---- Keyboard state ----------------------------------------------------------------------------
// As of the last key message the calling thread took: bit 15 down, bit 0 toggled.
int16_t GetKeyState(int vk);
// As of the last input that arrived: bit 15 down.
int16_t GetAsyncKeyState(int vk);
HWND GetFocus();
HWND SetFocus(HWND window);
// Brings the window to the front of the desktop and asks for the input focus there (with
// a window manager, it decides). Headless, the window is only recorded. False for a window
// that does not exist.
bool SetForegroundWindow(HWND window);
// The window last brought to the front here, while it lives; else null.
HWND GetForegroundWindow();

// Synthesised key input, as if typed (the X11 back end types it through XTest).
enum : unsigned { KEYEVENTF_EXTENDEDKEY = 0x1, KEYEVENTF_KEYUP = 0x2 };
void keybd_event(uint8_t vk, uint8_t scan, unsigned flags, uintptr_t extra);

// ---- Mouse -------------------------------------------------------------------------------------
// A button pressed anywhere but on the focus window, while that is a WS_POPUP window,
// takes the focus from it (WM_KILLFOCUS, WM_ACTIVATE WA_INACTIVE) and gives it to the
// window pressed (WA_CLICKACTIVE), or to none over the desktop. Under capture it does not.
HWND SetCapture(HWND window);  // returns the previous capture window
bool ReleaseCapture();
HWND GetCapture();
// Asks for one WM_MOUSELEAVE when the cursor leaves the window.
enum : unsigned { TME_LEAVE = 0x2 };
struct TRACKMOUSEEVENT {
    unsigned flags;
    HWND window;
};
bool TrackMouseEvent(TRACKMOUSEEVENT* track);
bool GetCursorPos(POINT* point);
bool SetCursorPos(int x, int y);
// Keeps the cursor inside rect (screen coordinates); null lifts the clip.
bool ClipCursor(const RECT* rect);
bool GetClipCursor(RECT* rect);  // false when no clip is set
// Display counter: the cursor shows while it is 0 or more. Returns the new count.
int ShowCursor(bool show);

// ---- Cursors -----------------------------------------------------------------------------------
// A colour cursor: 32 x 32 ARGB pixels (alpha 0 transparent), a hot spot inside.
struct UserCursor;
using HCURSOR = UserCursor*;
constexpr int USER_CURSOR_SIZE = 32;
// Copies the pixels (row by row, top row first); null for a hot spot outside the image.
HCURSOR CreateCursorArgb(const uint32_t* pixels, uint32_t hotX, uint32_t hotY);
// False for a cursor that does not exist. A destroyed cursor that is shown gives way to
// the default arrow.
bool DestroyCursor(HCURSOR cursor);
// Shows cursor over the process's windows (null: the class cursors); the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// The class cursor of the window's class (null: the default arrow); the previous one.
HCURSOR SetClassCursor(HWND window, HCURSOR cursor);
// The pixels and hot spot of a cursor; false when it does not exist.
bool GetCursorImage(HCURSOR cursor, uint32_t* pixels, uint32_t* hotX, uint32_t* hotY);

// The system's own cursors: the arrow and the sizing arrows. The same cursor for each
// call; UserShutdown frees them.
enum : int { IDC_ARROW = 32512, IDC_SIZENWSE = 32642, IDC_SIZENESW = 32643, IDC_SIZEWE = 32644, IDC_SIZENS = 32645 };
HCURSOR LoadCursor(int id);  // null for another id

// ---- Caret -------------------------------------------------------------------------------------
// One caret per process: a solid block (width x height, client coordinates) that inverts
// what the window shows beneath it. It is drawn over the image put on the screen, never
// into the window's surface, so captures and repaints do not see it. Created hidden;
// ShowCaret counts its calls, as Windows does. False when the window does not exist or
// another window owns the caret.
bool CreateCaret(HWND window, int width, int height);
bool DestroyCaret();
bool ShowCaret(HWND window);
bool SetCaretPos(int x, int y);
bool GetCaretPos(POINT* point);

// ---- Back end ----------------------------------------------------------------------------------
enum UserBackEndKind { USER_BACK_END_HEADLESS, USER_BACK_END_X11 };
// Chooses the back end before the first window exists. X11 needs a display that opens
// (null: $DISPLAY); false (and headless stays) when it does not. Without a call, the first
// window picks X11 when $DISPLAY opens, else headless.
bool UserSetBackEnd(UserBackEndKind kind, const char* display);
UserBackEndKind UserGetBackEnd();
// Destroys every window, closes the display and forgets every class: for tests and exit.
void UserShutdown();

}  // namespace Platform
