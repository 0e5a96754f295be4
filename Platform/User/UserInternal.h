// Shared between the window-system layer and its back ends; not for callers.
#pragma once

#include "Platform/User/User.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Platform {

struct UserClass;

struct UserCursor {
    uint32_t pixels[USER_CURSOR_SIZE * USER_CURSOR_SIZE];
    uint32_t hotX, hotY;
    unsigned long native = 0;  // the back end's cursor
};

struct UserWindow {
    UserClass* cls = nullptr;
    WNDPROC proc = nullptr;
    std::u16string title;
    unsigned exStyle = 0;
    unsigned style = WS_OVERLAPPEDWINDOW;  // WS_VISIBLE and WS_MINIMIZE follow the state
    HWND parent = nullptr;
    unsigned classStyle = 0;
    LPARAM userData = 0;
    pid_t thread = 0;
    bool destroying = false;
    bool closing = false;      // DestroyWindow under way: a second call (from its messages) is refused
    bool trackLeave = false;
    bool mouseInside = false;
    POINT origin = {};  // client area's top-left corner on the screen
    int width = 0, height = 0;
    unsigned long native = 0;  // the back end's window id
    HWND owner = nullptr;      // a top-level window this one stays with
    std::map<std::u16string, void*> props;
    // The frame the procedure's WM_NCCALCSIZE asked for, when it differs from the back
    // end's own (FrameOf): widths left, top, right and bottom around the client area.
    // Windows made by CreateWindowEx speak of their frame (WM_NCCALCSIZE, WM_NCPAINT, the
    // WM_NC* mouse messages); CreateWindow's keep to their client area.
    bool frameMessages = false;
    bool customFrame = false;
    RECT frame = {};
    bool framePaintDue = false;  // a WM_NCPAINT is about to be sent: exposures need no other
    // The smallest window (custom frame included) the procedure lets a sizing drag make,
    // asked at each placement of the program's (zero: any size).
    POINT least = {};
    // Maximised (WS_MAXIMIZE), with the rectangle to go back to.
    RECT normal = {};
    // Sizes of the back-end window the program asked for (SetWindowPos) whose answer from
    // a back end that answers placements has not come back yet, oldest first.
    std::deque<POINT> placing;

    // Painting (UserPaint.cpp). The surface covers the whole window, frame included; it is
    // made by the first DC asked for and follows the window's size from then on.
    RECT update = {};  // client coordinates; all zero when empty
    std::shared_ptr<uint32_t[]> surface;
    int surfaceWidth = 0, surfaceHeight = 0;
};

// What a back end does for the common layer. Calls come without the layer's lock held.
class UserBackEnd {
public:
    virtual ~UserBackEnd() = default;
    virtual UserBackEndKind Kind() const = 0;
    virtual bool WindowCreate(UserWindow* window) = 0;
    virtual void WindowDestroy(UserWindow* window) = 0;
    // activate: the window layer gives the shown window the focus itself.
    virtual void WindowShow(UserWindow* window, bool activate) = 0;
    virtual void WindowHide(UserWindow* window) = 0;
    // Iconifies the window; false when nothing on this desktop iconifies (the window stays
    // as it is and the layer takes the request back).
    virtual bool WindowMinimize(UserWindow* window) = 0;
    // The client area moved or resized to the record's origin, width and height (its size
    // rules go with it).
    virtual void WindowPlace(UserWindow* window) = 0;
    // The record's style and parent changed (SWP_FRAMECHANGED), with its size rules (least).
    virtual void WindowApplyStyle(UserWindow* window) = 0;
    virtual void WindowSetTitle(UserWindow* window) = 0;
    // Brings the window to the front of the desktop with the keyboard input focus.
    virtual void WindowActivate(UserWindow* window) = 0;
    // The desktop without panels.
    virtual RECT WorkArea() = 0;
    // Makes (or frees) the back end's copy of a cursor.
    virtual void CursorCreate(UserCursor* cursor) = 0;
    virtual void CursorDestroy(UserCursor* cursor) = 0;
    // Shows cursor (null: the default) over the window.
    virtual void CursorApply(UserWindow* window, UserCursor* cursor) = 0;
    // Widths of the frame an overlapped top-level window has around its client area.
    virtual RECT FrameOf(const UserWindow* window) = 0;
    virtual void CaptureSet(UserWindow* window) = 0;
    virtual void CaptureRelease() = 0;
    // False when the back end does not know the pointer; the layer's own position is used.
    virtual bool CursorGet(POINT* point) = 0;
    virtual void CursorSet(int x, int y) = 0;
    virtual void CursorShow(bool show) = 0;
    // Synthesised key input (keybd_event).
    virtual void KeySend(unsigned scan, bool extended, bool up) = 0;
    // Puts part of a window's surface on the screen: the rectangle rect (surface
    // coordinates) of pixels (0x00RRGGBB, stride pixels per row). Nothing without a screen.
    virtual void WindowPresent(UserWindow*, const uint32_t* /*pixels*/, int /*stride*/, RECT /*rect*/) {}
    // A number for the paint about to take a window's update, read before it takes it
    // (WindowPaintComing); 0 when the back end has none.
    virtual unsigned long PaintSerial() { return 0; }
    // Under the lock, as a paint takes a window's update: the paint will present rect
    // (surface coordinates), after everything the back end had sent when it gave serial.
    virtual void WindowPaintComing(UserWindow*, unsigned long /*serial*/, RECT /*rect*/) {}
    // Sends on what the back end held back (presents); called when a thread finds no message
    // waiting, before it would wait for one.
    virtual void Flush() {}
    // Returns once the screen has taken every present of the window so far (a round trip at
    // most).
    virtual void WaitPresented(UserWindow*) {}
    // The screen's size, and its pixel at (x, y) as 0x00RRGGBB (false when there is no
    // screen to read); the headless back end has none (UserScreen.cpp keeps its image).
    virtual POINT ScreenSize() { return {USER_HEADLESS_SCREEN_CX, USER_HEADLESS_SCREEN_CY}; }
    virtual bool ScreenPixel(int /*x*/, int /*y*/, uint32_t* /*rgb*/) { return false; }
    // The rectangle rect of the screen into pixels (0x00RRGGBB, rows top-down, tightly
    // packed); false when there is no screen to read.
    virtual bool ScreenRead(RECT /*rect*/, uint32_t* /*pixels*/) { return false; }
    // Synthesised pointer input for the whole desktop: the pointer to screen pixel (x, y),
    // then the left button down (button 1), up (-1) or left alone (0). False when there is
    // no desktop to send it to.
    virtual bool PointerSend(int /*x*/, int /*y*/, int /*button*/) { return false; }
    // Whether VK_SHIFT, VK_CONTROL or VK_MENU is held anywhere on the desktop (false: unknown).
    virtual bool ModifierHeld(int /*vk*/) { return false; }
    // Whether each WindowPlace comes back later as UserInputWindowPlaced (a server's answer).
    virtual bool AnswersPlacement() const { return false; }
};

UserBackEnd* UserBackEndHeadlessCreate();
// Null when the display does not open.
UserBackEnd* UserBackEndX11Create(const char* display);
// Takes the X11 window out of full screen and off the screen of display, over a
// connection of its own (UserHideTopmostWindow).
void UserX11HideForReport(const char* display, unsigned long native);

// ---- Input entering the layer (from back ends and the injector; any thread) --------------------
// A key went down or up; the message goes to the focus window. character: what the key
// types (0: take it from the US layout and the modifier state; USER_KEY_TYPES_NOTHING: the
// keyboard's layout gives the key no character).
constexpr uint32_t USER_KEY_TYPES_NOTHING = 0xFFFFFFFF;
void UserInputKey(unsigned scan, bool extended, bool up, uint32_t character);
// The server's word on the keys held, as a window of the program gets the focus: keys
// that went down or up meanwhile (Alt of a shortcut the window manager kept, a key let go
// over another program) reached no window of ours. held[scan | 0x100 when extended]; the
// key state follows it (toggles stay), and no key message is made. Keys held from before
// are no new presses for the window, and their repeats make no key-down message (no
// Alt+F4 close) until they are let go: every key held when the word came with the focus
// (activated), and a key held whose press the program did not hear (the word came as the
// pointer entered; with the focus following the pointer, keys reach a window that never
// got the focus).
constexpr unsigned USER_SCAN_KEYS = 0x200;
void UserInputKeysHeld(const bool (&held)[USER_SCAN_KEYS], bool activated);
// The keyboard's Num Lock as the window system has it (another program may have changed
// it): the keypad's keys follow it from the next key on.
void UserInputLockState(bool numLock);
// A character typed by a key that has no scan code: WM_CHAR for the focus window.
void UserInputChar(uint32_t character);
// The pointer is at (x, y) on the screen over window (null: whichever window holds it).
void UserInputMouseMove(HWND over, int x, int y);
// Button 0 left, 1 middle, 2 right, 3 and 4 the extra buttons.
void UserInputMouseButton(HWND over, unsigned button, bool down, int x, int y);
void UserInputMouseWheel(HWND over, int delta, int x, int y);
void UserInputMouseLeave(HWND window);
// The back end's server moved the focus onto window (gained) or off it. Off it changes
// the focus only while window still has it; onto it, only when it has not.
void UserInputFocus(HWND window, bool gained);
// A window message that arrives as input, such as focus or size changes from the back end.
void UserInputMessage(HWND window, unsigned message, WPARAM wParam, LPARAM lParam);
// The back end moved or resized a window: x, y, width and height of its back-end window,
// which covers the custom frame when there is one. The answer to a placement of the
// program's own while later ones are still on their way is dropped: the record already
// holds the newest, and the old size would take it back.
void UserInputWindowPlaced(HWND window, int x, int y, int width, int height);
// The back end moved a window and kept its size: x and y as for UserInputWindowPlaced.
void UserInputWindowMoved(HWND window, int x, int y);
// Part of the back-end window came back on the screen: invalidates it (client part) when
// the window paints through a surface, and asks for WM_NCPAINT when it meets the frame.
void UserInputExpose(HWND window, RECT rect);
// The back end's window id to our window (null when none).
HWND UserWindowFromNative(unsigned long native);

// Virtual key of a set-1 scan code with the extended flag, in the US layout and the
// current Num Lock state: what wParam of a key message carries.
// ---- Shared by the layer's own files ------------------------------------------------------------
std::recursive_mutex& UserLock();
// Under the lock: the frame around the window's client area (the custom frame, else the
// back end's).
RECT UserFrameOf(const UserWindow* window);
// The custom frame's widths (none: zero); the X11 window covers it, the client area
// starts inside. Read by back ends without the lock, like the origin and size.
inline RECT UserCustomFrame(const UserWindow* window) { return window->customFrame ? window->frame : RECT{}; }
bool UserLive(HWND window);  // under the lock: the window exists and is not being destroyed
UserBackEnd* UserCurrentBackEnd();  // under the lock
// Under the lock: wakes the thread if it waits for messages (a paint became due).
void UserWakeThread(pid_t thread);
// The window was shown or resized: invalidates its client area when it paints through a
// surface (windows that never asked for a DC are left alone).
void UserPaintExposed(HWND window);
// The window is going: it no longer owns the caret.
void UserCaretForget(HWND window);
// Under the lock: a WM_PAINT for one of the thread's windows that passes the filter.
bool UserPaintPending(pid_t thread, HWND filter, unsigned min, unsigned max, MSG* msg);

// A WM_TIMER of the thread's that is due and passes the filter (re-armed when taken).
bool UserTimerDue(pid_t thread, HWND window, unsigned min, unsigned max, bool remove, MSG* msg);
// How long the thread may wait for messages before its next timer is due (at most longest).
uint64_t UserTimerWait100ns(pid_t thread, uint64_t longest);
// Kills every timer of the window (when it is destroyed).
void UserTimerForget(HWND window);
void UserTimerShutdown();

unsigned UserVirtualKeyFromScan(unsigned scan, bool extended, bool numLock);

}  // namespace Platform
