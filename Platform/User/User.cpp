// Windows, classes, per-thread queues and the input state. One lock guards the tables;
// window procedures are always called without it, on the window's own thread.
#include "Platform/User/UserInternal.h"
#include "Platform/User/UserScreen.h"
#include "Platform/User/UserSession.h"

#include "Platform/Kernel/Clock.h"
#include "Platform/Kernel/ThreadSignal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unistd.h>
#include <vector>

namespace Platform {

struct UserClass {
    std::u16string name;
    WNDPROC proc;
    unsigned style;
    UserCursor* cursor = nullptr;
};

namespace {

struct QueuedMessage : MSG {
    // A key message queued before the server's word on the held keys came
    // (UserInputKeysHeld): the key state includes it already, and taking it changes it no more.
    bool keysHeldSince = false;
};

struct ThreadQueue {
    int signal = -1;
    std::deque<QueuedMessage> messages;
    bool quit = false;
    int quitCode = 0;
};

// Virtual keys of the mouse buttons 0 (left), 1 (middle), 2 (right), 3 and 4.
constexpr unsigned USER_BUTTON_VKS[] = {VK_LBUTTON, VK_MBUTTON, VK_RBUTTON, VK_XBUTTON1, VK_XBUTTON2};
constexpr uint32_t USER_DOUBLE_CLICK_MS = 500;
constexpr int USER_DOUBLE_CLICK_PIXELS = 4;

std::recursive_mutex s_lock;

// The layer's whole state, guarded by s_lock. Members are destroyed in reverse order at
// exit: the back end before the queues and classes, the lock (declared first) last.
struct UserState {
    std::map<std::u16string, std::unique_ptr<UserClass>> classes;
    std::vector<UserWindow*> windows;  // creation order, so FindWindow finds the first
    std::set<UserWindow*> live;
    std::map<pid_t, ThreadQueue> queues;
    std::unique_ptr<UserBackEnd> backEnd;
    std::string displayName;  // the X display of the X11 back end
    UserWindow* focus = nullptr;
    UserWindow* foreground = nullptr;  // the last SetForegroundWindow
    UserWindow* capture = nullptr;
    POINT cursor = {};
    bool clipOn = false;
    RECT clip = {};
    int cursorCount = 0;
    std::map<UserCursor*, std::unique_ptr<UserCursor>> cursors;
    UserCursor* shownCursor = nullptr;  // SetCursor's; null: the class cursors
    uint8_t keyState[256] = {};    // as of the last key message a thread took: 0x80 down, 0x01 toggled
    uint8_t asyncState[256] = {};  // as of the last input
    bool scanDown[USER_SCAN_KEYS] = {};  // per scan code and extended flag, for the repeat bit
    // Held since before the window had the focus or since a press the program did not hear
    // (UserInputKeysHeld), not let go since.
    bool heldFromBefore[USER_SCAN_KEYS] = {};
    unsigned buttons = 0;          // mouse buttons held, bit n = button n
    UserWindow* pressed = nullptr;  // the window a held button went down on (it keeps the mouse)
    struct {
        UserWindow* window;
        unsigned button;
        uint32_t time;
        POINT at;
    } lastClick = {};
    std::map<int, HCURSOR> systemCursors;  // LoadCursor's, by id
};
UserState s_user;

using Lock = std::lock_guard<std::recursive_mutex>;

uint32_t NowMs() { return ClockTickMs(); }

ThreadQueue& QueueOf(pid_t thread) { return s_user.queues[thread]; }

// The display of the program's one rule for a run without windows on a screen
// (UserSession.h); null: headless.
const char* DisplayToOpen() {
    const char* egl = getenv("EGL_PLATFORM");
    if (egl && strcmp(egl, "surfaceless") == 0)
        return nullptr;
    const char* display = getenv("DISPLAY");
    return display && *display ? display : nullptr;
}

// Under the lock. The back end, once chosen, is the answer every layer asks for.
UserBackEnd* BackEnd() {
    if (!s_user.backEnd) {
        if (const char* display = DisplayToOpen()) {
            s_user.backEnd.reset(UserBackEndX11Create(display));
            s_user.displayName = display;
        }
        if (!s_user.backEnd)
            s_user.backEnd.reset(UserBackEndHeadlessCreate());
    }
    return s_user.backEnd.get();
}

bool Live(HWND window) { return window && s_user.live.count(window); }

// Under the lock: queues a message for the window's thread and wakes it.
bool Queue(HWND window, unsigned message, WPARAM wParam, LPARAM lParam, uint32_t character = 0,
           bool front = false) {
    if (!Live(window) || window->destroying)
        return false;
    ThreadQueue& q = QueueOf(window->thread);
    QueuedMessage msg = {{window, message, wParam, lParam, NowMs(), s_user.cursor, character}};
    if (front)
        q.messages.push_front(msg);
    else
        q.messages.push_back(msg);
    if (q.signal >= 0)
        ThreadMessageRaise(q.signal);
    return true;
}

bool Down(const uint8_t* state, unsigned vk) { return vk < 256 && (state[vk] & 0x80); }

void SetKey(uint8_t* state, unsigned vk, bool down, bool fresh) {
    if (vk >= 256)
        return;
    if (down) {
        if (fresh && !(state[vk] & 0x80))
            state[vk] ^= 0x01;
        state[vk] |= 0x80;
    } else {
        state[vk] &= ~0x80;
    }
}

// Keyboard messages carry the key in wParam and its history in lParam; both state tables
// follow them.
bool IsKeyMessage(unsigned message) {
    return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
}

void ApplyKey(uint8_t* state, unsigned message, WPARAM wParam, LPARAM lParam) {
    bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    SetKey(state, unsigned(wParam & 0xFF), down, !(uint32_t(lParam) & KF_REPEAT_BIT));
}

unsigned MouseKeys() {
    unsigned mk = 0;
    static constexpr unsigned BUTTON_BITS[] = {MK_LBUTTON, MK_MBUTTON, MK_RBUTTON, MK_XBUTTON1, MK_XBUTTON2};
    for (unsigned b = 0; b < 5; ++b)
        if (s_user.buttons & (1u << b))
            mk |= BUTTON_BITS[b];
    if (Down(s_user.asyncState, VK_SHIFT))
        mk |= MK_SHIFT;
    if (Down(s_user.asyncState, VK_CONTROL))
        mk |= MK_CONTROL;
    return mk;
}

bool InClient(const UserWindow* w, int x, int y) {
    return x >= w->origin.x && y >= w->origin.y && x < w->origin.x + w->width && y < w->origin.y + w->height;
}

// Under the lock: the window rectangle (frame included) on the screen.
RECT OuterOf(const UserWindow* w) {
    RECT frame = UserFrameOf(w);
    return {w->origin.x - frame.left, w->origin.y - frame.top, w->origin.x + w->width + frame.right,
            w->origin.y + w->height + frame.bottom};
}

// Under the lock: the window that gets a mouse message at screen point (x, y).
UserWindow* MouseTarget(HWND over, int x, int y) {
    if (Live(s_user.capture))
        return s_user.capture;
    // While a button is held, the window it went down on keeps the mouse (as X11 grabs).
    if (s_user.buttons && Live(s_user.pressed) && !s_user.pressed->destroying)
        return s_user.pressed;
    if (Live(over))
        return over;
    // A visible child lies over its parent, and a child of a child over both; the point must
    // lie inside each (a child shows only inside its parent).
    UserWindow* deepest = nullptr;
    int deepestLevel = 0;
    for (UserWindow* w : s_user.windows) {
        int level = 0;
        const UserWindow* c = w;
        for (; c && c->parent; c = c->parent, ++level)
            if (c->destroying || !(c->style & WS_CHILD) || !(c->style & WS_VISIBLE) || !InClient(c, x, y))
                break;
        if (level && c && !c->parent && level > deepestLevel) {
            deepest = w;
            deepestLevel = level;
        }
    }
    if (deepest)
        return deepest;
    for (UserWindow* w : s_user.windows) {
        RECT r = w->frameMessages ? OuterOf(w) : RECT{w->origin.x, w->origin.y, w->origin.x + w->width,
                                                      w->origin.y + w->height};
        if (!w->destroying && x >= r.left && y >= r.top && x < r.right && y < r.bottom)
            return w;
    }
    return nullptr;
}

// A mouse message over a window's frame is queued as its WM_NC* form with this bit and
// the MK_* keys in wParam and the screen point in lParam; the thread taking it asks the
// procedure's WM_NCHITTEST what it becomes.
constexpr WPARAM USER_HIT_PENDING = WPARAM(1) << 40;

// Under the lock: queues a mouse message for target at screen point (x, y): a client
// message inside the client area or under capture, else the frame's form.
void QueueMouse(UserWindow* target, unsigned message, WPARAM wParam, int x, int y) {
    if (target == s_user.capture || !target->frameMessages || InClient(target, x, y))
        Queue(target, message, wParam, MakePointLParam(x - target->origin.x, y - target->origin.y));
    else
        Queue(target, message - WM_NC_MOUSE_OFFSET, wParam | USER_HIT_PENDING, MakePointLParam(x, y));
}

// Unlocked, on the window's thread: settles a mouse message over the frame.
void ResolveFrameMouse(MSG* msg) {
    if (msg->message < WM_NCMOUSEMOVE || msg->message > WM_NCXBUTTONDBLCLK || !(msg->wParam & USER_HIT_PENDING))
        return;
    // A window that took the capture since the message was queued gets it as a client message.
    LRESULT hit = GetCapture() == msg->hwnd ? LRESULT(HTCLIENT) : SendMessage(msg->hwnd, WM_NCHITTEST, 0, msg->lParam);
    if (hit != HTCLIENT) {
        msg->wParam = WPARAM(hit);
        return;
    }
    POINT p = {int16_t(msg->lParam & 0xFFFF), int16_t((msg->lParam >> 16) & 0xFFFF)};
    ScreenToClient(msg->hwnd, &p);
    msg->message += WM_NC_MOUSE_OFFSET;
    msg->wParam &= ~USER_HIT_PENDING;
    msg->lParam = MakePointLParam(p.x, p.y);
}

// Unlocked: asks the procedure (on its own thread) which part of the window rectangle
// outer its client area takes, and keeps the frame that leaves.
void AskFrame(HWND window, const RECT& outer) {
    WNDPROC proc;
    {
        Lock lock(s_lock);
        if (!Live(window) || window->thread != ThreadCurrentId() || !window->frameMessages)
            return;
        proc = window->proc;
    }
    RECT r = outer;
    proc(window, WM_NCCALCSIZE, 0, LPARAM(&r));
    Lock lock(s_lock);
    if (!Live(window))
        return;
    RECT frame = {r.left - outer.left, r.top - outer.top, outer.right - r.right, outer.bottom - r.bottom};
    RECT system = BackEnd()->FrameOf(window);
    window->customFrame = frame.left != system.left || frame.top != system.top || frame.right != system.right ||
                          frame.bottom != system.bottom;
    window->frame = frame;
}

// Unlocked: asks the procedure (on its own thread) what its sizing drag makes of an empty
// window rectangle dragged at the bottom-right corner, and keeps that as the window's
// smallest size, for a window manager that sizes the window itself. Only a top-level
// window that speaks of its frame is sized by a drag of its own.
void AskLeast(HWND window) {
    WNDPROC proc;
    {
        Lock lock(s_lock);
        if (!Live(window) || window->thread != ThreadCurrentId() || window->parent || !window->frameMessages)
            return;
        proc = window->proc;
    }
    RECT r = {};
    proc(window, WM_SIZING, WMSZ_BOTTOMRIGHT, LPARAM(&r));
    Lock lock(s_lock);
    if (Live(window))
        window->least = {std::max(0, int(r.right - r.left)), std::max(0, int(r.bottom - r.top))};
}

POINT ClampToClip(POINT p) {
    if (s_user.clipOn) {
        if (p.x < s_user.clip.left) p.x = s_user.clip.left;
        if (p.x >= s_user.clip.right) p.x = s_user.clip.right - 1;
        if (p.y < s_user.clip.top) p.y = s_user.clip.top;
        if (p.y >= s_user.clip.bottom) p.y = s_user.clip.bottom - 1;
    }
    return p;
}

// Calls the procedure now when on the window's thread, else queues the message.
LRESULT Deliver(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    {
        Lock lock(s_lock);
        if (!Live(window))
            return 0;
        if (window->thread != ThreadCurrentId()) {
            Queue(window, message, wParam, lParam);
            return 0;
        }
        proc = window->proc;
    }
    return proc(window, message, wParam, lParam);
}

// Under the lock: a WM_NCPAINT follows at once (DeliverFramePaint) after the back end's
// placement or showing, whose exposures of the frame then ask for no other.
void FramePaintComing(HWND window) { window->framePaintDue = window->frameMessages; }

// WM_NCPAINT, for a window that speaks of its frame.
void DeliverFramePaint(HWND window) {
    {
        Lock lock(s_lock);
        if (!Live(window))
            return;
        // From here on the paint may already be done when an exposure comes.
        window->framePaintDue = false;
        if (!window->frameMessages)
            return;
    }
    Deliver(window, WM_NCPAINT, 1, 0);
}

// Shows on every window SetCursor's cursor, else its class cursor.
void ApplyCursors() {
    std::vector<std::pair<UserWindow*, UserCursor*>> targets;
    UserBackEnd* backEnd;
    {
        Lock lock(s_lock);
        if (!s_user.backEnd)
            return;
        backEnd = s_user.backEnd.get();
        for (UserWindow* w : s_user.windows)
            if (!w->destroying)
                targets.push_back({w, s_user.shownCursor ? s_user.shownCursor : w->cls->cursor});
    }
    for (auto& [window, cursor] : targets)
        backEnd->CursorApply(window, cursor);
}

}  // namespace

// ---- Classes and windows -----------------------------------------------------------------------

bool RegisterClass(const wchar* className, WNDPROC proc, unsigned style) {
    if (!className || !*className || !proc)
        return false;
    Lock lock(s_lock);
    auto& slot = s_user.classes[className];
    if (slot)
        return false;
    slot.reset(new UserClass{className, proc, style});
    return true;
}

bool UnregisterClass(const wchar* className) {
    if (!className)
        return false;
    Lock lock(s_lock);
    auto it = s_user.classes.find(className);
    if (it == s_user.classes.end())
        return false;
    for (UserWindow* w : s_user.windows)
        if (w->cls == it->second.get())
            return false;
    s_user.classes.erase(it);
    return true;
}

namespace {

// The record of a new window; with outer, x, y, cx, cy are the window rectangle, else the
// client area's.
HWND NewWindow(const wchar* className, const wchar* title, unsigned exStyle, unsigned style, int x, int y, int cx,
               int cy, HWND owner, bool outer) {
    UserWindow* window;
    UserBackEnd* backEnd;
    {
        Lock lock(s_lock);
        auto it = className ? s_user.classes.find(className) : s_user.classes.end();
        if (it == s_user.classes.end() || (owner && !Live(owner)))
            return nullptr;
        window = new UserWindow;
        window->cls = it->second.get();
        window->proc = it->second->proc;
        window->classStyle = it->second->style;
        window->title = title ? title : u"";
        window->exStyle = exStyle;
        window->style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
        window->owner = owner;
        // A child lives inside its parent's client area and goes with it.
        if (style & WS_CHILD)
            window->parent = owner;
        window->frameMessages = outer;
        window->thread = ThreadCurrentId();
        RECT frame = outer ? BackEnd()->FrameOf(window) : RECT{};
        if (window->parent) {
            x += window->parent->origin.x;
            y += window->parent->origin.y;
        }
        window->origin = {x + frame.left, y + frame.top};
        window->width = std::max(0, cx - frame.left - frame.right);
        window->height = std::max(0, cy - frame.top - frame.bottom);
        ThreadQueue& q = QueueOf(window->thread);
        q.signal = ThreadMessageHandle();
        backEnd = BackEnd();
        s_user.windows.push_back(window);
        s_user.live.insert(window);
    }
    if (outer) {
        RECT r = {x, y, x + cx, y + cy};
        AskFrame(window, r);
        Lock lock(s_lock);
        RECT frame = UserFrameOf(window);
        window->origin = {x + frame.left, y + frame.top};
        window->width = std::max(0, cx - frame.left - frame.right);
        window->height = std::max(0, cy - frame.top - frame.bottom);
    }
    if (!backEnd->WindowCreate(window)) {
        Lock lock(s_lock);
        s_user.live.erase(window);
        std::erase(s_user.windows, window);
        delete window;
        return nullptr;
    }
    if (window->parent)
        backEnd->WindowApplyStyle(window);
    window->proc(window, WM_CREATE, 0, 0);
    // A child made visible shows at once; it does not take the focus.
    if (window->parent && (style & WS_VISIBLE) && IsWindow(window))
        ShowWindow(window, SW_SHOWNA);
    return window;
}

}  // namespace

HWND CreateWindow(const wchar* className, const wchar* title, unsigned exStyle, int x, int y, int width,
                  int height) {
    return NewWindow(className, title, exStyle, WS_OVERLAPPEDWINDOW, x, y, width, height, nullptr, false);
}

HWND CreateWindowEx(unsigned exStyle, const wchar* className, const wchar* title, unsigned style, int x, int y,
                    int cx, int cy, HWND owner) {
    return NewWindow(className, title, exStyle, style, x, y, cx, cy, owner, true);
}

HWND GetWindow(HWND window, unsigned command) {
    Lock lock(s_lock);
    return Live(window) && command == GW_OWNER ? window->owner : nullptr;
}

bool IsWindow(HWND window) {
    Lock lock(s_lock);
    return Live(window) && !window->destroying;
}

namespace {

// Destroys each window whose link (owner or parent) is window.
void DestroyEach(HWND window, HWND UserWindow::*link) {
    for (;;) {
        HWND next = nullptr;
        {
            Lock lock(s_lock);
            for (UserWindow* w : s_user.windows)
                if (w->*link == window && !w->closing)
                    next = w;
        }
        if (!next || !DestroyWindow(next))
            break;
    }
}

}  // namespace

bool DestroyWindow(HWND window) {
    {
        Lock lock(s_lock);
        if (!Live(window) || window->closing)  // destroying only ever follows closing
            return false;
        window->closing = true;
    }
    // Owned windows go first.
    DestroyEach(window, &UserWindow::owner);
    if (GetCapture() == window)
        ReleaseCapture();
    UserCaretForget(window);
    WNDPROC proc = window->proc;
    proc(window, WM_DESTROY, 0, 0);
    // Child windows go after the parent's WM_DESTROY (it may still use them), before its
    // native window: the server would take theirs along while they lived on here, to be
    // drawn on and destroyed again with their parent gone.
    DestroyEach(window, &UserWindow::parent);
    proc(window, WM_NCDESTROY, 0, 0);
    UserTimerForget(window);  // after its last messages: timers set while it was going go too
    UserBackEnd* backEnd;
    {
        Lock lock(s_lock);
        window->destroying = true;
        if (s_user.focus == window)
            s_user.focus = nullptr;
        if (s_user.foreground == window)
            s_user.foreground = nullptr;
        if (s_user.lastClick.window == window)
            s_user.lastClick.window = nullptr;
        if (s_user.pressed == window)
            s_user.pressed = nullptr;
        for (auto& [thread, q] : s_user.queues)
            std::erase_if(q.messages, [&](const MSG& m) { return m.hwnd == window; });
        backEnd = BackEnd();
    }
    backEnd->WindowDestroy(window);
    Lock lock(s_lock);
    // A child or owned window still on its way out (its own destruction led to this one)
    // outlives the record: it points at it no longer.
    for (UserWindow* w : s_user.windows) {
        if (w->parent == window)
            w->parent = nullptr;
        if (w->owner == window)
            w->owner = nullptr;
    }
    s_user.live.erase(window);
    std::erase(s_user.windows, window);
    delete window;
    return true;
}

bool ShowWindow(HWND window) { return ShowWindow(window, SW_SHOW) || IsWindow(window); }

bool ShowWindow(HWND window, int command) {
    UserBackEnd* backEnd;
    bool wasVisible, wasIconic, unzoom = false, zoom = false;
    int width, height;
    RECT place = {};
    {
        Lock lock(s_lock);
        if (!Live(window))
            return false;
        backEnd = BackEnd();
        wasVisible = window->style & WS_VISIBLE;
        wasIconic = window->style & WS_MINIMIZE;
        width = window->width;
        height = window->height;
        switch (command) {
        case SW_HIDE:
            window->style &= ~WS_VISIBLE;
            break;
        case SW_MINIMIZE:
            window->style |= WS_MINIMIZE | WS_VISIBLE;
            break;
        case SW_MAXIMIZE:
            zoom = !(window->style & WS_MAXIMIZE);
            if (zoom) {
                window->normal = OuterOf(window);
                place = backEnd->WorkArea();
            }
            window->style = (window->style & ~WS_MINIMIZE) | WS_MAXIMIZE | WS_VISIBLE;
            break;
        default:  // SW_SHOW, SW_SHOWNORMAL, SW_RESTORE
            // Restoring an icon gives back the window as it was (maximised or not).
            unzoom = (window->style & WS_MAXIMIZE) && (command == SW_SHOWNORMAL || (command == SW_RESTORE && !wasIconic));
            if (unzoom) {
                window->style &= ~WS_MAXIMIZE;
                place = window->normal;
            }
            if (command == SW_RESTORE || command == SW_SHOWNORMAL)
                window->style &= ~WS_MINIMIZE;
            window->style |= WS_VISIBLE;
            break;
        }
    }
    switch (command) {
    case SW_HIDE:
        backEnd->WindowHide(window);
        if (GetFocus() == window)
            SetFocus(nullptr);
        break;
    case SW_MINIMIZE:
        if (!backEnd->WindowMinimize(window)) {
            Lock lock(s_lock);
            if (Live(window))
                window->style = (window->style & ~(WS_MINIMIZE | WS_VISIBLE)) | (wasIconic ? unsigned(WS_MINIMIZE) : 0) |
                                (wasVisible ? unsigned(WS_VISIBLE) : 0);
            break;
        }
        if (!wasIconic)
            Deliver(window, WM_SIZE, SIZE_MINIMIZED, 0);
        break;
    default:
        if (!wasVisible || wasIconic) {
            Lock lock(s_lock);
            FramePaintComing(window);
        }
        backEnd->WindowShow(window, command != SW_SHOWNA);
        if (zoom || unzoom)
            SetWindowPos(window, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                         SWP_NOZORDER);
        if (wasIconic && !IsIconic(window))
            Deliver(window, WM_SIZE, IsZoomed(window) ? SIZE_MAXIMIZED : SIZE_RESTORED,
                    MakePointLParam(width, height));
        if (!wasVisible || wasIconic) {
            DeliverFramePaint(window);
            UserPaintExposed(window);
        }
        if (command != SW_SHOWNA)
            SetFocus(window);
        break;
    }
    return wasVisible;
}

bool IsZoomed(HWND window) {
    Lock lock(s_lock);
    return Live(window) && (window->style & WS_MAXIMIZE);
}

bool GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement) {
    Lock lock(s_lock);
    if (!Live(window) || !placement)
        return false;
    *placement = {};
    placement->length = sizeof(WINDOWPLACEMENT);
    placement->showCmd = (window->style & WS_MINIMIZE) ? SW_SHOWMINIMIZED
                         : (window->style & WS_MAXIMIZE) ? SW_MAXIMIZE
                                                         : SW_SHOWNORMAL;
    placement->rcNormalPosition = (window->style & WS_MAXIMIZE) ? window->normal : OuterOf(window);
    return true;
}

bool SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement) {
    if (!placement || !IsWindow(window))
        return false;
    if (IsZoomed(window))
        ShowWindow(window, SW_SHOWNORMAL);
    const RECT& r = placement->rcNormalPosition;
    SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
    ShowWindow(window, placement->showCmd == SW_SHOWMINIMIZED ? SW_MINIMIZE : int(placement->showCmd));
    return true;
}

bool SetProp(HWND window, const wchar* name, void* value) {
    Lock lock(s_lock);
    if (!Live(window) || !name || !*name)
        return false;
    window->props[name] = value;
    return true;
}

void* GetProp(HWND window, const wchar* name) {
    Lock lock(s_lock);
    if (!Live(window) || !name)
        return nullptr;
    auto it = window->props.find(name);
    return it == window->props.end() ? nullptr : it->second;
}

void* RemoveProp(HWND window, const wchar* name) {
    Lock lock(s_lock);
    if (!Live(window) || !name)
        return nullptr;
    auto it = window->props.find(name);
    if (it == window->props.end())
        return nullptr;
    void* value = it->second;
    window->props.erase(it);
    return value;
}

LRESULT CallWindowProc(WNDPROC proc, HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(window, message, wParam, lParam) : 0;
}

bool IsWindowVisible(HWND window) {
    Lock lock(s_lock);
    return Live(window) && (window->style & WS_VISIBLE);
}

bool IsIconic(HWND window) {
    Lock lock(s_lock);
    return Live(window) && (window->style & WS_MINIMIZE);
}

LPARAM SetWindowLongPtr(HWND window, int index, LPARAM value) {
    Lock lock(s_lock);
    if (!Live(window))
        return 0;
    if (index == GWL_STYLE) {
        LPARAM old = LPARAM(window->style);
        constexpr unsigned STATE = WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE;
        window->style = (unsigned(value) & ~STATE) | (window->style & STATE);
        return old;
    }
    if (index == GWLP_WNDPROC) {
        if (!value)
            return 0;
        LPARAM old = LPARAM(window->proc);
        window->proc = reinterpret_cast<WNDPROC>(value);
        return old;
    }
    if (index != GWLP_USERDATA)
        return 0;
    LPARAM old = window->userData;
    window->userData = value;
    return old;
}

LPARAM GetWindowLongPtr(HWND window, int index) {
    Lock lock(s_lock);
    if (!Live(window))
        return 0;
    if (index == GWL_STYLE)
        return LPARAM(window->style);
    if (index == GWLP_WNDPROC)
        return LPARAM(window->proc);
    return index == GWLP_USERDATA ? window->userData : 0;
}

HWND SetParent(HWND window, HWND parent) {
    Lock lock(s_lock);
    if (!Live(window) || (parent && (!Live(parent) || parent == window)))
        return nullptr;
    HWND old = window->parent;
    window->parent = parent;
    return old;
}

HWND GetParent(HWND window) {
    Lock lock(s_lock);
    return Live(window) ? window->parent : nullptr;
}

bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, unsigned flags) {
    UserBackEnd* backEnd;
    bool moved, sized, reframed;
    POINT origin;
    int width, height;
    RECT outer, frameBefore;
    {
        Lock lock(s_lock);
        if (!Live(window))
            return false;
        backEnd = BackEnd();
        if (!(flags & SWP_NOZORDER)) {
            if (insertAfter == HWND_TOPMOST)
                window->exStyle |= WS_EX_TOPMOST;
            else if (insertAfter == HWND_NOTOPMOST)
                window->exStyle &= ~WS_EX_TOPMOST;
        }
        POINT base = window->parent ? window->parent->origin : POINT{};
        outer = OuterOf(window);
        frameBefore = UserFrameOf(window);
        if (!(flags & SWP_NOMOVE))
            outer = {base.x + x, base.y + y, base.x + x + outer.right - outer.left,
                     base.y + y + outer.bottom - outer.top};
        if (!(flags & SWP_NOSIZE)) {
            outer.right = outer.left + std::max(0, cx);
            outer.bottom = outer.top + std::max(0, cy);
        }
    }
    // The procedure decides the frame of the new size (WM_NCCALCSIZE).
    if (!(flags & SWP_NOSIZE) || (flags & SWP_FRAMECHANGED))
        AskFrame(window, outer);
    unsigned sizeKind;
    {
        Lock lock(s_lock);
        if (!Live(window))
            return false;
        RECT frame = UserFrameOf(window);
        reframed = memcmp(&frame, &frameBefore, sizeof(RECT)) != 0;
        origin = {outer.left + frame.left, outer.top + frame.top};
        width = std::max(0, int(outer.right - outer.left) - frame.left - frame.right);
        height = std::max(0, int(outer.bottom - outer.top) - frame.top - frame.bottom);
        moved = origin.x != window->origin.x || origin.y != window->origin.y;
        sized = width != window->width || height != window->height;
        for (UserWindow* w : s_user.windows)
            if (w->parent == window)
                w->origin = {w->origin.x + origin.x - window->origin.x, w->origin.y + origin.y - window->origin.y};
        window->origin = origin;
        window->width = width;
        window->height = height;
        // What the back end reported before (a window manager's size of its own, still
        // queued) is older than this: taken after it, it would undo it.
        std::erase_if(QueueOf(window->thread).messages, [&](const MSG& m) {
            return m.hwnd == window && ((sized && m.message == WM_SIZE) || (moved && m.message == WM_MOVE));
        });
        sizeKind = (window->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        if (sized || reframed || (flags & SWP_FRAMECHANGED))
            FramePaintComing(window);
        if ((moved || sized || reframed) && backEnd->AnswersPlacement()) {
            RECT custom = UserCustomFrame(window);
            window->placing.push_back({std::max(width + custom.left + custom.right, 1),
                                       std::max(height + custom.top + custom.bottom, 1)});
        }
    }
    // A new frame or style may bring new size rules: they go to the back end with it. A
    // style change alone places nothing: a window manager would take such a placement, of
    // the rectangle the window had, after what the style asked of it (leaving full screen).
    if (reframed || (flags & SWP_FRAMECHANGED))
        AskLeast(window);
    if (flags & SWP_FRAMECHANGED)
        backEnd->WindowApplyStyle(window);
    if (moved || sized || reframed)
        backEnd->WindowPlace(window);
    if (moved)
        Deliver(window, WM_MOVE, 0, MakePointLParam(origin.x, origin.y));
    if (sized) {
        Deliver(window, WM_SIZE, sizeKind, MakePointLParam(width, height));
        UserPaintExposed(window);
    }
    if (sized || reframed || (flags & SWP_FRAMECHANGED))
        DeliverFramePaint(window);
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(window, SW_SHOW);
    if (flags & SWP_HIDEWINDOW)
        ShowWindow(window, SW_HIDE);
    return true;
}

bool MoveWindow(HWND window, int x, int y, int cx, int cy, bool) {
    return SetWindowPos(window, nullptr, x, y, cx, cy, SWP_NOZORDER);
}

bool GetWindowRect(HWND window, RECT* rect) {
    Lock lock(s_lock);
    if (!Live(window) || !rect)
        return false;
    *rect = OuterOf(window);
    return true;
}

bool SetWindowText(HWND window, const wchar* text) {
    UserBackEnd* backEnd;
    {
        Lock lock(s_lock);
        if (!Live(window))
            return false;
        window->title = text ? text : u"";
        backEnd = BackEnd();
    }
    backEnd->WindowSetTitle(window);
    return true;
}

int GetWindowText(HWND window, wchar* text, int size) {
    Lock lock(s_lock);
    if (!Live(window) || !text || size <= 0)
        return 0;
    int count = std::min(int(window->title.size()), size - 1);
    std::copy_n(window->title.data(), count, text);
    text[count] = 0;
    return count;
}

bool SystemParametersInfo(unsigned action, unsigned, void* value, unsigned) {
    if (action != SPI_GETWORKAREA || !value)
        return false;
    UserBackEnd* backEnd;
    {
        Lock lock(s_lock);
        backEnd = BackEnd();
    }
    *static_cast<RECT*>(value) = backEnd->WorkArea();
    return true;
}

unsigned GetWindowExStyle(HWND window) {
    Lock lock(s_lock);
    return Live(window) ? window->exStyle : 0;
}

HWND FindWindow(const wchar* className, const wchar* title) {
    Lock lock(s_lock);
    for (UserWindow* w : s_user.windows)
        if (!w->destroying && (!className || w->cls->name == className) && (!title || w->title == title))
            return w;
    return nullptr;
}

bool UserHideTopmostWindow(const wchar* className) {
    constexpr int LOCK_TRIES = 200;
    std::unique_lock<std::recursive_mutex> lock(s_lock, std::defer_lock);
    for (int tries = 0; !lock.try_lock(); ++tries) {
        if (tries == LOCK_TRIES)
            return false;
        const timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    UserWindow* window = nullptr;
    for (UserWindow* w : s_user.windows) {
        if (!w->destroying && !w->parent && w->cls->name == className && (w->exStyle & WS_EX_TOPMOST) &&
            (w->style & WS_VISIBLE)) {
            window = w;
            break;
        }
    }
    if (!window)
        return false;
    window->style &= ~WS_VISIBLE;
    const unsigned long native = window->native;
    // Copied without allocating: the thread may have stopped inside the allocator.
    char display[256] = "";
    if (s_user.backEnd && s_user.backEnd->Kind() == USER_BACK_END_X11 && s_user.displayName.size() < sizeof(display))
        memcpy(display, s_user.displayName.c_str(), s_user.displayName.size() + 1);
    lock.unlock();
    if (display[0] && native)
        UserX11HideForReport(display, native);
    return true;
}

pid_t GetWindowThreadProcessId(HWND window, pid_t* processId) {
    Lock lock(s_lock);
    if (!Live(window))
        return 0;
    if (processId)
        *processId = getpid();
    return window->thread;
}

bool GetClientRect(HWND window, RECT* rect) {
    Lock lock(s_lock);
    if (!Live(window) || !rect)
        return false;
    *rect = {0, 0, window->width, window->height};
    return true;
}

bool MapWindowPoints(HWND from, HWND to, POINT* points, unsigned count) {
    Lock lock(s_lock);
    if ((from && !Live(from)) || (to && !Live(to)) || (!points && count))
        return false;
    int dx = (from ? from->origin.x : 0) - (to ? to->origin.x : 0);
    int dy = (from ? from->origin.y : 0) - (to ? to->origin.y : 0);
    for (unsigned i = 0; i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    return true;
}

bool ClientToScreen(HWND window, POINT* point) { return window && MapWindowPoints(window, nullptr, point, 1); }

bool ScreenToClient(HWND window, POINT* point) { return window && MapWindowPoints(nullptr, window, point, 1); }

namespace {

bool LeftButtonHeld() {
    Lock lock(s_lock);
    return s_user.buttons & 1;
}

// The modal loop of a caption move (hit HTCAPTION) or a border drag (HTLEFT..
// HTBOTTOMRIGHT) that began at screen point start: the mouse is captured, the window
// follows each move, and everything else waiting is dispatched as usual.
void TrackMoveSize(HWND window, unsigned hit, POINT start) {
    RECT from;
    if (!GetWindowRect(window, &from))
        return;
    bool headless;
    {
        Lock lock(s_lock);
        headless = BackEnd()->Kind() == USER_BACK_END_HEADLESS;
    }
    SetCapture(window);
    POINT last = start;
    auto follow = [&](POINT p) {
        if (p.x == last.x && p.y == last.y)
            return;
        last = p;
        int dx = p.x - start.x, dy = p.y - start.y;
        if (hit == HTCAPTION) {
            SetWindowPos(window, nullptr, from.left + dx, from.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            return;
        }
        RECT r = from;
        if (hit == HTLEFT || hit == HTTOPLEFT || hit == HTBOTTOMLEFT)
            r.left += dx;
        if (hit == HTRIGHT || hit == HTTOPRIGHT || hit == HTBOTTOMRIGHT)
            r.right += dx;
        if (hit == HTTOP || hit == HTTOPLEFT || hit == HTTOPRIGHT)
            r.top += dy;
        if (hit == HTBOTTOM || hit == HTBOTTOMLEFT || hit == HTBOTTOMRIGHT)
            r.bottom += dy;
        SendMessage(window, WM_SIZING, hit - HTLEFT + WMSZ_LEFT, LPARAM(&r));
        SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
    };
    for (bool done = false; !done;) {
        MSG msg;
        while (!done && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(int(msg.wParam));  // for the loop outside
                done = true;
            } else if (msg.hwnd == window && (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONUP ||
                                              msg.message == WM_NCMOUSEMOVE || msg.message == WM_NCLBUTTONUP)) {
                // Input queued before the capture may still be in the frame's form.
                follow(msg.pt);
                done = msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP;
            } else {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
        }
        // Headless input only comes from the injector: nothing more arrives while this waits.
        if (done || GetCapture() != window || !IsWindow(window) || !LeftButtonHeld() || headless)
            break;
        ThreadMessageWait(UserTimerWait100ns(ThreadCurrentId(), 1000000));
    }
    if (GetCapture() == window)
        ReleaseCapture();
}

}  // namespace

LRESULT DefWindowProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCALCSIZE: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        Lock lock(s_lock);
        if (!r || !Live(window))
            return 0;
        RECT frame = BackEnd()->FrameOf(window);
        *r = {r->left + frame.left, r->top + frame.top, r->right - frame.right, r->bottom - frame.bottom};
        return 0;
    }
    case WM_NCHITTEST: {
        int x = int16_t(lParam & 0xFFFF), y = int16_t((lParam >> 16) & 0xFFFF);
        Lock lock(s_lock);
        if (!Live(window))
            return HTNOWHERE;
        RECT r = OuterOf(window);
        if (x < r.left || y < r.top || x >= r.right || y >= r.bottom)
            return HTNOWHERE;
        if (InClient(window, x, y))
            return HTCLIENT;
        return y < window->origin.y && x >= window->origin.x && x < window->origin.x + window->width ? HTCAPTION
                                                                                                   : HTBORDER;
    }
    case WM_NCLBUTTONDOWN:
        if (wParam == HTCAPTION || (wParam >= HTLEFT && wParam <= HTBOTTOMRIGHT))
            TrackMoveSize(window, unsigned(wParam),
                          {int16_t(lParam & 0xFFFF), int16_t((lParam >> 16) & 0xFFFF)});
        break;
    case WM_CLOSE:
        DestroyWindow(window);
        break;
    case WM_SYSCHAR:
        // Alt with a character opens the window menu; the character goes in lParam.
        return SendMessage(window, WM_SYSCOMMAND, SC_KEYMENU, LPARAM(wParam));
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE)
            return SendMessage(window, WM_CLOSE, 0, 0);
        if ((wParam & 0xFFF0) == SC_MINIMIZE)
            ShowWindow(window, SW_MINIMIZE);
        else if ((wParam & 0xFFF0) == SC_RESTORE)
            ShowWindow(window, SW_RESTORE);
        break;
    case WM_PAINT:
        ValidateRect(window, nullptr);
        break;
    case WM_SYSKEYDOWN:
        // Alt+F4 closes the window.
        if (wParam == VK_F4 && (uint32_t(lParam) & KF_ALTDOWN_BIT))
            PostMessage(window, WM_CLOSE, 0, 0);
        break;
    default:
        break;
    }
    return 0;
}

// ---- Messages ----------------------------------------------------------------------------------

bool PostMessage(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    Lock lock(s_lock);
    return Queue(window, message, wParam, lParam);
}

LRESULT SendMessage(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    return Deliver(window, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    Lock lock(s_lock);
    ThreadQueue& q = QueueOf(ThreadCurrentId());
    q.quit = true;
    q.quitCode = exitCode;
    if (q.signal < 0)
        q.signal = ThreadMessageHandle();
    ThreadMessageRaise(q.signal);
}

void PostQuitMessageToAllThreads(int exitCode) {
    Lock lock(s_lock);
    for (auto& [thread, q] : s_user.queues) {
        q.quit = true;
        q.quitCode = exitCode;
        if (q.signal >= 0)
            ThreadMessageRaise(q.signal);
    }
}

namespace {

bool PeekLocked(MSG* msg, HWND window, unsigned min, unsigned max, unsigned remove) {
    Lock lock(s_lock);
    ThreadQueue& q = QueueOf(ThreadCurrentId());
    if (q.signal < 0)
        q.signal = ThreadMessageHandle();
    for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
        if ((window && it->hwnd != window) || ((min || max) && (it->message < min || it->message > max)))
            continue;
        *msg = *it;
        if (remove & PM_REMOVE) {
            if (IsKeyMessage(msg->message) && !it->keysHeldSince)
                ApplyKey(s_user.keyState, msg->message, msg->wParam, msg->lParam);
            q.messages.erase(it);
        }
        return true;
    }
    if (q.quit && !window) {
        *msg = {nullptr, WM_QUIT, WPARAM(q.quitCode), 0, NowMs(), s_user.cursor, 0};
        if (remove & PM_REMOVE)
            q.quit = false;
        return true;
    }
    if (UserTimerDue(ThreadCurrentId(), window, min, max, remove & PM_REMOVE, msg))
        return true;
    return UserPaintPending(ThreadCurrentId(), window, min, max, msg);
}

}  // namespace

bool PeekMessage(MSG* msg, HWND window, unsigned min, unsigned max, unsigned remove) {
    if (!msg)
        return false;
    if (!PeekLocked(msg, window, min, max, remove)) {
        UserBackEnd* backEnd;
        {
            Lock lock(s_lock);
            backEnd = s_user.backEnd.get();  // none made yet: nothing drawn either
        }
        if (backEnd)
            backEnd->Flush();  // nothing left to do for now: what was drawn goes to the screen
        return false;
    }
    ResolveFrameMouse(msg);
    return true;
}

int GetMessage(MSG* msg, HWND window, unsigned min, unsigned max) {
    while (!PeekMessage(msg, window, min, max, PM_REMOVE))
        ThreadMessageWait(UserTimerWait100ns(ThreadCurrentId(), 36000000000ull));
    return msg->message != WM_QUIT;
}

bool TranslateMessage(const MSG* msg) {
    if (!msg || !msg->character || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return false;
    Lock lock(s_lock);
    // The character is taken before any later input, as posted messages are on Windows; one
    // past the first plane comes as its UTF-16 pair.
    unsigned message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    uint32_t c = msg->character;
    if (c < 0x10000)
        return Queue(msg->hwnd, message, c, msg->lParam, 0, true);
    return c <= 0x10FFFF && Queue(msg->hwnd, message, 0xDC00 + ((c - 0x10000) & 0x3FF), msg->lParam, 0, true) &&
           Queue(msg->hwnd, message, 0xD800 + ((c - 0x10000) >> 10), msg->lParam, 0, true);
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg)
        return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    WNDPROC proc;
    {
        Lock lock(s_lock);
        if (!Live(msg->hwnd) || msg->hwnd->destroying)
            return 0;
        proc = msg->hwnd->proc;
    }
    return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// ---- Keyboard ----------------------------------------------------------------------------------

int16_t GetKeyState(int vk) {
    Lock lock(s_lock);
    if (vk < 0 || vk >= 256)
        return 0;
    return int16_t(((s_user.keyState[vk] & 0x80) ? 0x8000 : 0) | (s_user.keyState[vk] & 1));
}

int16_t GetAsyncKeyState(int vk) {
    if (vk < 0 || vk >= 256)
        return 0;
    {
        Lock lock(s_lock);
        if (s_user.asyncState[vk] & 0x80)
            return int16_t(0x8000);
    }
    // On X11 a modifier may be held while the pointer is over another program.
    return int16_t(UserScreenModifierHeld(vk) ? 0x8000 : 0);
}

HWND GetFocus() {
    Lock lock(s_lock);
    return s_user.focus;
}

namespace {

// The focus moved from old to window: each hears of it, outside the lock.
void DeliverFocusMove(HWND old, HWND window) {
    if (old) {
        Deliver(old, WM_KILLFOCUS, WPARAM(window), 0);
        Deliver(old, WM_ACTIVATE, WA_INACTIVE, 0);
    }
    if (window) {
        Deliver(window, WM_ACTIVATE, WA_ACTIVE, 0);
        Deliver(window, WM_SETFOCUS, WPARAM(old), 0);
    }
}

}  // namespace

HWND SetFocus(HWND window) {
    HWND old;
    {
        Lock lock(s_lock);
        if (window && !Live(window))
            return nullptr;
        old = s_user.focus;
        if (old == window)
            return old;
        s_user.focus = window;
    }
    DeliverFocusMove(old, window);
    return old;
}

bool SetForegroundWindow(HWND window) {
    UserBackEnd* backEnd;
    {
        Lock lock(s_lock);
        if (!Live(window))
            return false;
        s_user.foreground = window;
        backEnd = BackEnd();
    }
    backEnd->WindowActivate(window);
    return true;
}

HWND GetForegroundWindow() {
    Lock lock(s_lock);
    return s_user.foreground;
}

void keybd_event(uint8_t vk, uint8_t scan, unsigned flags, uintptr_t) {
    UserBackEnd* backEnd;
    {
        Lock lock(s_lock);
        backEnd = BackEnd();
    }
    if (!scan)
        scan = uint8_t(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
    backEnd->KeySend(scan, (flags & KEYEVENTF_EXTENDEDKEY) != 0, (flags & KEYEVENTF_KEYUP) != 0);
}

// ---- Mouse -------------------------------------------------------------------------------------

HWND SetCapture(HWND window) {
    HWND old;
    UserBackEnd* backEnd;
    {
        Lock lock(s_lock);
        if (!Live(window))
            return nullptr;
        old = s_user.capture;
        s_user.capture = window;
        backEnd = BackEnd();
    }
    backEnd->CaptureSet(window);
    if (old && old != window)
        Deliver(old, WM_CAPTURECHANGED, 0, LPARAM(window));
    return old;
}

bool ReleaseCapture() {
    HWND old;
    UserBackEnd* backEnd;
    {
        Lock lock(s_lock);
        old = s_user.capture;
        s_user.capture = nullptr;
        backEnd = BackEnd();
    }
    if (old) {
        backEnd->CaptureRelease();
        Deliver(old, WM_CAPTURECHANGED, 0, 0);
    }
    return true;
}

HWND GetCapture() {
    Lock lock(s_lock);
    return Live(s_user.capture) ? s_user.capture : nullptr;
}

bool TrackMouseEvent(TRACKMOUSEEVENT* track) {
    Lock lock(s_lock);
    if (!track || !(track->flags & TME_LEAVE) || !Live(track->window))
        return false;
    track->window->trackLeave = true;
    return true;
}

bool GetCursorPos(POINT* point) {
    if (!point)
        return false;
    UserBackEnd* backEnd;
    {
        Lock lock(s_lock);
        backEnd = BackEnd();
    }
    POINT p;
    if (backEnd->CursorGet(&p)) {
        Lock lock(s_lock);
        s_user.cursor = p;
    }
    Lock lock(s_lock);
    *point = s_user.cursor;
    return true;
}

bool SetCursorPos(int x, int y) {
    POINT p;
    UserBackEnd* backEnd;
    {
        Lock lock(s_lock);
        p = ClampToClip({x, y});
        s_user.cursor = p;
        backEnd = BackEnd();
    }
    backEnd->CursorSet(p.x, p.y);
    return true;
}

bool ClipCursor(const RECT* rect) {
    POINT p;
    {
        Lock lock(s_lock);
        s_user.clipOn = rect && rect->right > rect->left && rect->bottom > rect->top;
        if (s_user.clipOn)
            s_user.clip = *rect;
        p = ClampToClip(s_user.cursor);
        if (p.x == s_user.cursor.x && p.y == s_user.cursor.y)
            return true;
    }
    return SetCursorPos(p.x, p.y);
}

bool GetClipCursor(RECT* rect) {
    Lock lock(s_lock);
    if (!s_user.clipOn || !rect)
        return false;
    *rect = s_user.clip;
    return true;
}

int ShowCursor(bool show) {
    int count;
    bool changed;
    UserBackEnd* backEnd;
    {
        Lock lock(s_lock);
        bool before = s_user.cursorCount >= 0;
        s_user.cursorCount += show ? 1 : -1;
        count = s_user.cursorCount;
        changed = before != (count >= 0);
        backEnd = BackEnd();
    }
    if (changed) {
        backEnd->CursorShow(count >= 0);
        ApplyCursors();
    }
    return count;
}

// ---- Cursors -----------------------------------------------------------------------------------

HCURSOR CreateCursorArgb(const uint32_t* pixels, uint32_t hotX, uint32_t hotY) {
    if (!pixels || hotX >= USER_CURSOR_SIZE || hotY >= USER_CURSOR_SIZE)
        return nullptr;
    auto cursor = std::make_unique<UserCursor>();
    memcpy(cursor->pixels, pixels, sizeof(cursor->pixels));
    cursor->hotX = hotX;
    cursor->hotY = hotY;
    UserBackEnd* backEnd;
    {
        Lock lock(s_lock);
        backEnd = BackEnd();
    }
    backEnd->CursorCreate(cursor.get());
    Lock lock(s_lock);
    HCURSOR handle = cursor.get();
    s_user.cursors[handle] = std::move(cursor);
    return handle;
}

bool DestroyCursor(HCURSOR cursor) {
    std::unique_ptr<UserCursor> owned;
    UserBackEnd* backEnd;
    {
        Lock lock(s_lock);
        auto it = s_user.cursors.find(cursor);
        if (it == s_user.cursors.end())
            return false;
        owned = std::move(it->second);
        s_user.cursors.erase(it);
        if (s_user.shownCursor == cursor)
            s_user.shownCursor = nullptr;
        for (auto& [name, cls] : s_user.classes)
            if (cls->cursor == cursor)
                cls->cursor = nullptr;
        backEnd = BackEnd();
    }
    ApplyCursors();
    backEnd->CursorDestroy(owned.get());
    return true;
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR previous;
    {
        Lock lock(s_lock);
        if (cursor && !s_user.cursors.count(cursor))
            return s_user.shownCursor;
        previous = s_user.shownCursor;
        s_user.shownCursor = cursor;
    }
    if (previous != cursor)
        ApplyCursors();
    return previous;
}

HCURSOR GetCursor() {
    Lock lock(s_lock);
    return s_user.shownCursor;
}

HCURSOR SetClassCursor(HWND window, HCURSOR cursor) {
    HCURSOR previous;
    {
        Lock lock(s_lock);
        if (!Live(window) || (cursor && !s_user.cursors.count(cursor)))
            return nullptr;
        previous = window->cls->cursor;
        window->cls->cursor = cursor;
    }
    ApplyCursors();
    return previous;
}

bool GetCursorImage(HCURSOR cursor, uint32_t* pixels, uint32_t* hotX, uint32_t* hotY) {
    Lock lock(s_lock);
    if (!s_user.cursors.count(cursor))
        return false;
    if (pixels)
        memcpy(pixels, cursor->pixels, sizeof(cursor->pixels));
    if (hotX)
        *hotX = cursor->hotX;
    if (hotY)
        *hotY = cursor->hotY;
    return true;
}

namespace {

// 32 x 32 ARGB: a black-edged white shape given by inside(x, y) (edge: a neighbour outside).
template <class Inside>
void DrawCursor(uint32_t* pixels, Inside inside) {
    for (int y = 0; y < USER_CURSOR_SIZE; ++y)
        for (int x = 0; x < USER_CURSOR_SIZE; ++x) {
            if (!inside(x, y))
                continue;
            bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
            pixels[y * USER_CURSOR_SIZE + x] = edge ? 0xFF000000u : 0xFFFFFFFFu;
        }
}

// A double arrow along one axis through (15, 15): u runs along it, v across.
bool DoubleArrow(int u, int v) {
    int d = std::min(u - 4, 26 - u);  // distance from the nearer tip
    if (d < 0)
        return false;
    if (d < 6)
        return std::abs(v) <= d;  // the heads
    return std::abs(v) <= 1;      // the shaft
}

}  // namespace

HCURSOR LoadCursor(int id) {
    {
        Lock lock(s_lock);
        auto it = s_user.systemCursors.find(id);
        if (it != s_user.systemCursors.end() && s_user.cursors.count(it->second))
            return it->second;
    }
    uint32_t pixels[USER_CURSOR_SIZE * USER_CURSOR_SIZE] = {};
    uint32_t hot = 15;
    switch (id) {
    case IDC_ARROW:
        hot = 0;
        DrawCursor(pixels, [](int x, int y) {
            if (x < 0 || y < 0 || y > 19)
                return false;
            if (y < 16)
                return x <= y * 2 / 3 + (y == 15 ? -6 : 0) || (y == 15 && x <= 3);
            return x >= 3 + (y - 16) / 2 && x <= 5 + (y - 16) / 2;  // the tail
        });
        break;
    case IDC_SIZEWE: DrawCursor(pixels, [](int x, int y) { return DoubleArrow(x, y - 15); }); break;
    case IDC_SIZENS: DrawCursor(pixels, [](int x, int y) { return DoubleArrow(y, x - 15); }); break;
    case IDC_SIZENWSE: DrawCursor(pixels, [](int x, int y) { return DoubleArrow((x + y) / 2, x - y); }); break;
    case IDC_SIZENESW: DrawCursor(pixels, [](int x, int y) { return DoubleArrow((x + 30 - y) / 2, x + y - 30); }); break;
    default: return nullptr;
    }
    HCURSOR cursor = CreateCursorArgb(pixels, hot, hot);
    Lock lock(s_lock);
    s_user.systemCursors[id] = cursor;
    return cursor;
}

// ---- Back end ----------------------------------------------------------------------------------

bool UserSetBackEnd(UserBackEndKind kind, const char* display) {
    std::unique_ptr<UserBackEnd> chosen;
    if (kind == USER_BACK_END_X11) {
        if (!display)
            display = DisplayToOpen();
        chosen.reset(display && *display ? UserBackEndX11Create(display) : nullptr);
        if (!chosen)
            return false;
    } else {
        chosen.reset(UserBackEndHeadlessCreate());
    }
    {
        Lock lock(s_lock);
        if (!s_user.windows.empty())
            return false;  // chosen goes below, outside the lock
        chosen.swap(s_user.backEnd);
        s_user.displayName = kind == USER_BACK_END_X11 ? display : "";
    }
    return true;
}

UserBackEndKind UserGetBackEnd() {
    Lock lock(s_lock);
    return BackEnd()->Kind();
}

std::string UserGetDisplayName() {
    Lock lock(s_lock);
    return BackEnd()->Kind() == USER_BACK_END_X11 ? s_user.displayName : std::string();
}

void UserShutdown() {
    UserTimerShutdown();
    for (;;) {
        HWND window;
        {
            Lock lock(s_lock);
            if (s_user.windows.empty())
                break;
            window = s_user.windows.back();
        }
        if (!DestroyWindow(window)) {
            Lock lock(s_lock);
            std::erase(s_user.windows, window);
        }
    }
    // The back end's reader thread takes the lock: it is stopped outside it.
    std::unique_ptr<UserBackEnd> backEnd;
    std::map<UserCursor*, std::unique_ptr<UserCursor>> cursors;
    {
        Lock lock(s_lock);
        backEnd.swap(s_user.backEnd);
        cursors.swap(s_user.cursors);
        s_user.systemCursors.clear();
        s_user.shownCursor = nullptr;
    }
    if (backEnd)
        for (auto& [handle, cursor] : cursors)
            backEnd->CursorDestroy(cursor.get());
    backEnd.reset();
    Lock lock(s_lock);
    s_user.classes.clear();
    s_user.queues.clear();
    s_user.focus = s_user.capture = s_user.foreground = nullptr;
    s_user.cursor = {};
    s_user.clipOn = false;
    s_user.cursorCount = 0;
    s_user.buttons = 0;
    s_user.pressed = nullptr;
    s_user.lastClick = {};
    memset(s_user.keyState, 0, sizeof(s_user.keyState));
    memset(s_user.asyncState, 0, sizeof(s_user.asyncState));
    memset(s_user.scanDown, 0, sizeof(s_user.scanDown));
    memset(s_user.heldFromBefore, 0, sizeof(s_user.heldFromBefore));
}

// ---- Input entering the layer ------------------------------------------------------------------

void UserInputKey(unsigned scan, bool extended, bool up, uint32_t character) {
    Lock lock(s_lock);
    scan &= 0xFF;
    unsigned index = scan | (extended ? 0x100 : 0);
    // A key held from before was pressed for another window (or before the window was
    // there): its repeats are no press here. Its release goes through, as a held key's.
    if (s_user.heldFromBefore[index] && !up)
        return;
    s_user.heldFromBefore[index] = false;
    bool wasDown = s_user.scanDown[index];
    if (up)
        wasDown = true;  // a release always reports the key as down before
    s_user.scanDown[index] = !up;
    unsigned vk = UserVirtualKeyFromScan(scan, extended, s_user.asyncState[VK_NUMLOCK] & 1);
    if (!vk)
        return;
    SetKey(s_user.asyncState, vk, !up, !wasDown);
    bool alt = Down(s_user.asyncState, VK_MENU);
    bool ctrl = Down(s_user.asyncState, VK_CONTROL);
    bool sys = (alt && !ctrl) || vk == VK_F10;
    unsigned message = up ? (sys ? WM_SYSKEYUP : WM_KEYUP) : (sys ? WM_SYSKEYDOWN : WM_KEYDOWN);
    uint32_t lParam = KeyLParam(scan, extended, sys && alt, wasDown, up);
    if (character == USER_KEY_TYPES_NOTHING) {
        character = 0;
    } else if (!up && !character) {
        // The US layout has no AltGr: Control with Alt types nothing, a chord of commands.
        if (ctrl && !alt && vk >= 'A' && vk <= 'Z')
            character = vk - 'A' + 1;
        else if (!ctrl)
            character = UserVirtualKeyToChar(vk, Down(s_user.asyncState, VK_SHIFT), s_user.asyncState[VK_CAPITAL] & 1);
    }
    if (up)
        character = 0;
    Queue(s_user.focus, message, vk, lParam, character);
}

void UserInputKeysHeld(const bool (&held)[USER_SCAN_KEYS], bool activated) {
    Lock lock(s_lock);
    bool vkHeld[256] = {};
    for (unsigned index = 0; index < USER_SCAN_KEYS; ++index) {
        s_user.heldFromBefore[index] =
            held[index] && (activated || !s_user.scanDown[index] || s_user.heldFromBefore[index]);
        s_user.scanDown[index] = held[index];
        if (held[index])
            vkHeld[UserVirtualKeyFromScan(index & 0xFF, index >= 0x100, s_user.asyncState[VK_NUMLOCK] & 1)] = true;
    }
    for (unsigned vk = 1; vk < 256; ++vk) {
        // The mouse buttons keep their own record (UserInputMouseButton).
        if (std::find(std::begin(USER_BUTTON_VKS), std::end(USER_BUTTON_VKS), vk) != std::end(USER_BUTTON_VKS))
            continue;
        SetKey(s_user.asyncState, vk, vkHeld[vk], false);
        SetKey(s_user.keyState, vk, vkHeld[vk], false);
    }
    for (auto& [thread, q] : s_user.queues)
        for (QueuedMessage& m : q.messages)
            m.keysHeldSince = m.keysHeldSince || IsKeyMessage(m.message);
}

void UserInputLockState(bool numLock) {
    Lock lock(s_lock);
    // The key messages decide the keypad's keys from this state; the message-time state
    // (GetKeyState) follows the Num Lock key's own messages as they are taken.
    s_user.asyncState[VK_NUMLOCK] = uint8_t((s_user.asyncState[VK_NUMLOCK] & ~1u) | (numLock ? 1u : 0u));
}

void UserInputChar(uint32_t character) {
    if (character > 0x10FFFF)
        return;
    Lock lock(s_lock);
    // WM_CHAR carries UTF-16 units: a character past the first plane comes as its pair.
    if (character >= 0x10000) {
        Queue(s_user.focus, WM_CHAR, 0xD800 + ((character - 0x10000) >> 10), 1);
        Queue(s_user.focus, WM_CHAR, 0xDC00 + ((character - 0x10000) & 0x3FF), 1);
        return;
    }
    Queue(s_user.focus, WM_CHAR, character, 1);
}

void UserInputMouseMove(HWND over, int x, int y) {
    Lock lock(s_lock);
    s_user.cursor = {x, y};
    UserWindow* target = MouseTarget(over, x, y);
    for (UserWindow* w : s_user.windows) {
        bool inside = x >= w->origin.x && y >= w->origin.y && x < w->origin.x + w->width &&
                      y < w->origin.y + w->height;
        if (w->mouseInside && !inside && w != s_user.capture && w->trackLeave) {
            w->trackLeave = false;
            Queue(w, WM_MOUSELEAVE, 0, 0);
        }
        w->mouseInside = inside;
    }
    if (target)
        QueueMouse(target, WM_MOUSEMOVE, MouseKeys(), x, y);
}

void UserInputMouseButton(HWND over, unsigned button, bool down, int x, int y) {
    if (button >= 5)
        return;
    Lock lock(s_lock);
    s_user.cursor = {x, y};
    SetKey(s_user.asyncState, USER_BUTTON_VKS[button], down, true);
    UserWindow* target = MouseTarget(over, x, y);
    if (down && !s_user.buttons)
        s_user.pressed = target;
    // A press anywhere but on the active pop-up deactivates it: the focus moves to the
    // window pressed (or to none, for the desktop).
    if (down && Live(s_user.focus) && !s_user.focus->destroying && (s_user.focus->style & WS_POPUP) &&
        target != s_user.focus && !Live(s_user.capture)) {
        UserWindow* old = s_user.focus;
        s_user.focus = target;
        Queue(old, WM_KILLFOCUS, WPARAM(target), 0);
        Queue(old, WM_ACTIVATE, WA_INACTIVE, LPARAM(target));
        if (target) {
            Queue(target, WM_ACTIVATE, WA_CLICKACTIVE, LPARAM(old));
            Queue(target, WM_SETFOCUS, WPARAM(old), 0);
        }
    }
    if (down)
        s_user.buttons |= 1u << button;
    else
        s_user.buttons &= ~(1u << button);
    if (!target)
        return;
    static constexpr unsigned BUTTON_DOWN_MESSAGES[] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN, WM_XBUTTONDOWN,
                                         WM_XBUTTONDOWN};
    unsigned message = BUTTON_DOWN_MESSAGES[button] + (down ? 0 : 1);
    if (down && (target->classStyle & CS_DBLCLKS)) {
        uint32_t now = NowMs();
        if (s_user.lastClick.window == target && s_user.lastClick.button == button &&
            now - s_user.lastClick.time <= USER_DOUBLE_CLICK_MS && abs(x - s_user.lastClick.at.x) <= USER_DOUBLE_CLICK_PIXELS &&
            abs(y - s_user.lastClick.at.y) <= USER_DOUBLE_CLICK_PIXELS) {
            message = BUTTON_DOWN_MESSAGES[button] + 2;
            s_user.lastClick.window = nullptr;
        } else {
            s_user.lastClick = {target, button, now, {x, y}};
        }
    }
    WPARAM wParam = MouseKeys() | (button >= 3 ? WPARAM(button == 3 ? XBUTTON1 : XBUTTON2) << 16 : 0);
    QueueMouse(target, message, wParam, x, y);
}

void UserInputMouseWheel(HWND over, int delta, int x, int y) {
    Lock lock(s_lock);
    // The window under the pointer scrolls, as on the desktops of the system; the focus
    // window when the pointer is over none of the program's.
    UserWindow* target = MouseTarget(over, x, y);
    if (!target && Live(s_user.focus))
        target = s_user.focus;
    if (target)
        Queue(target, WM_MOUSEWHEEL, MouseKeys() | (WPARAM(uint16_t(delta)) << 16), MakePointLParam(x, y));
}

void UserInputMouseLeave(HWND window) {
    Lock lock(s_lock);
    if (!Live(window))
        return;
    window->mouseInside = false;
    if (window->trackLeave && window != s_user.capture) {
        window->trackLeave = false;
        Queue(window, WM_MOUSELEAVE, 0, 0);
    }
}

void UserInputFocus(HWND window, bool gained) {
    HWND old, now;
    {
        Lock lock(s_lock);
        // Judged and changed in one step: a focus the program moved meanwhile stays.
        if (!Live(window) || (gained ? s_user.focus == window : s_user.focus != window))
            return;
        old = s_user.focus;
        now = s_user.focus = gained ? window : nullptr;
    }
    DeliverFocusMove(old, now);
}

void UserInputMessage(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    Lock lock(s_lock);
    if (IsKeyMessage(message))
        ApplyKey(s_user.asyncState, message, wParam, lParam);
    Queue(window, message, wParam, lParam);
}

// The server moves child windows with their parent: their screen origins follow.
static void ShiftDescendants(HWND window, int dx, int dy) {
    for (UserWindow* w : s_user.windows) {
        for (UserWindow* up = w->parent; up; up = up->parent) {
            if (up == window) {
                w->origin.x += dx;
                w->origin.y += dy;
                break;
            }
        }
    }
}

// Under the lock: the window's client area now starts at (x, y) on the screen.
static void MoveOrigin(HWND window, int x, int y) {
    if (window->origin.x == x && window->origin.y == y)
        return;
    ShiftDescendants(window, x - window->origin.x, y - window->origin.y);
    window->origin = {x, y};
    Queue(window, WM_MOVE, 0, MakePointLParam(x, y));
}

void UserInputWindowPlaced(HWND window, int x, int y, int width, int height) {
    Lock lock(s_lock);
    if (!Live(window))
        return;
    std::deque<POINT>& placing = window->placing;
    auto answered = std::find_if(placing.begin(), placing.end(),
                                 [&](const POINT& p) { return p.x == width && p.y == height; });
    if (answered == placing.end()) {
        placing.clear();  // the server's or the window manager's own size: it holds
    } else {
        placing.erase(placing.begin(), answered + 1);
        if (!placing.empty())
            return;
    }
    RECT frame = UserFrameOf(window);
    width = std::max(0, width - frame.left - frame.right);
    height = std::max(0, height - frame.top - frame.bottom);
    bool sized = window->width != width || window->height != height;
    window->width = width;
    window->height = height;
    if (sized) {
        Queue(window, WM_SIZE, 0, MakePointLParam(width, height));
        UserPaintExposed(window);
    }
    MoveOrigin(window, x + frame.left, y + frame.top);
}

void UserInputWindowMoved(HWND window, int x, int y) {
    Lock lock(s_lock);
    if (!Live(window))
        return;
    RECT frame = UserFrameOf(window);
    MoveOrigin(window, x + frame.left, y + frame.top);
}

std::recursive_mutex& UserLock() { return s_lock; }

RECT UserFrameOf(const UserWindow* window) { return window->customFrame ? window->frame : BackEnd()->FrameOf(window); }

bool UserPaintPending(pid_t thread, HWND filter, unsigned min, unsigned max, MSG* msg) {
    if ((min || max) && (WM_PAINT < min || WM_PAINT > max))
        return false;
    for (UserWindow* w : s_user.windows) {
        if (w->thread != thread || w->destroying || (filter && w != filter) || !(w->style & WS_VISIBLE) ||
            (w->style & WS_MINIMIZE))
            continue;
        if (w->update.left < w->update.right && w->update.top < w->update.bottom) {
            *msg = {w, WM_PAINT, 0, 0, NowMs(), s_user.cursor, 0};
            return true;
        }
    }
    return false;
}

bool UserLive(HWND window) { return Live(window) && !window->destroying; }

void UserWakeThread(pid_t thread) {
    ThreadQueue& q = QueueOf(thread);
    if (q.signal >= 0)
        ThreadMessageRaise(q.signal);
}

UserBackEnd* UserCurrentBackEnd() { return BackEnd(); }

HWND UserWindowFromNative(unsigned long native) {
    Lock lock(s_lock);
    for (UserWindow* w : s_user.windows)
        if (w->native == native && !w->destroying)
            return w;
    return nullptr;
}

}  // namespace Platform

