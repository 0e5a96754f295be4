// X11 back end. One display connection (Xlib in thread-safe mode); a reader thread
// turns X events into window-system input, which lands in the owning thread's queue.
// Key codes are evdev codes + 8, mapped to set-1 scan codes with the extended flag, so
// keys are identified by their position as on Windows. Auto-repeat is made detectable:
// a held key repeats as presses without releases, which the layer reports with the
// previous-state bit.
#include "Platform/User/UserClipboard.h"
#include "Platform/User/UserInternal.h"
#include "Platform/User/UserText.h"
#include "Platform/User/UserXim.h"
#include "Platform/User/UserX11Keys.h"
#include "Platform/User/UserX11Lost.h"

#include <X11/XKBlib.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

namespace Platform {

namespace {

constexpr size_t X11_PRESENTS_KEPT = 4;  // presents of a window remembered against exposures
// How long the window manager's reports of a window leaving full screen may be held back
// while the program waits for the manager's answer to its own placement (PlaceHold).
constexpr std::chrono::seconds X11_HOLD_BOUND(3);
// How long a window waits for the server's (or the window manager's) answer to a map or a
// withdrawal before it goes on without it.
constexpr std::chrono::seconds X11_ANSWER_BOUND(5);
// What the program's windows hear of. KeymapNotify follows each FocusIn (and EnterNotify):
// the keys held then, which went down or up while another client had the keyboard.
constexpr long X11_WINDOW_EVENTS = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                   PointerMotionMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask |
                                   KeymapStateMask | StructureNotifyMask | PropertyChangeMask | ExposureMask;

// The server refusing a request: Xlib's own handler ends the program. A window can be
// gone by the time a question about it arrives (another client destroyed it, or this
// program did while the reader was answering an event of it); such an error is reported
// and the program goes on.
int ReportXError(Display* display, XErrorEvent* error) {
    char text[128] = "";
    XGetErrorText(display, error->error_code, text, sizeof(text));
    fprintf(stderr, "X11: %s (request %u.%u on 0x%lx); going on\n", text, unsigned(error->request_code),
            unsigned(error->minor_code), error->resourceid);
    return 0;
}

// evdev code (X key code - 8) to set-1 scan code; bit 8 is the extended flag.
unsigned ScanFromEvdev(unsigned code) {
    if ((code >= 1 && code <= 83 && code != 69) || (code >= 86 && code <= 88))
        return code;
    switch (code) {
    case 69: return 0x145;   // Num Lock
    case 96: return 0x11C;   // keypad Enter
    case 97: return 0x11D;   // right Control
    case 98: return 0x135;   // keypad /
    case 99: return 0x137;   // Print Screen
    case 100: return 0x138;  // right Alt
    case 102: return 0x147;  // Home
    case 103: return 0x148;  // Up
    case 104: return 0x149;  // Page Up
    case 105: return 0x14B;  // Left
    case 106: return 0x14D;  // Right
    case 107: return 0x14F;  // End
    case 108: return 0x150;  // Down
    case 109: return 0x151;  // Page Down
    case 110: return 0x152;  // Insert
    case 111: return 0x153;  // Delete
    case 119: return 0x045;  // Pause
    case 125: return 0x15B;  // left Windows key
    case 126: return 0x15C;  // right Windows key
    case 127: return 0x15D;  // menu key
    default: return 0;
    }
}

// Whether a key map of the server's (XQueryKeymap, KeymapNotify) holds the key code down.
bool KeyInMap(const char* keys, unsigned keycode) { return (keys[keycode / 8] >> (keycode % 8)) & 1; }

// The byte of a pixel value under one of the visual's channel masks.
uint32_t MaskedByte(unsigned long pixel, unsigned long mask) {
    if (!mask)
        return 0;
    unsigned shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    return uint32_t(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

unsigned EvdevFromScan(unsigned scan, bool extended) {
    unsigned wanted = scan | (extended ? 0x100 : 0);
    for (unsigned code = 1; code < 248; ++code)
        if (ScanFromEvdev(code) == wanted)
            return code;
    return 0;
}

// The right Alt key (scan code 0x138) is AltGr where the layout gives it the third level
// (ISO_Level3_Shift) or the group switch: as on the keyboards the program's keys follow, it
// comes as left Control with right Alt, so that the keys it changes type the layout's
// characters (Ctrl+Alt is no system key) and it is never the Alt of a shortcut.
constexpr unsigned X11_LEFT_CONTROL_SCAN = 0x1D;
constexpr unsigned X11_RIGHT_ALT_SCAN = 0x138;

// The keysyms of keys that choose a level or a group for the keys pressed with them.
bool IsLevelShift(KeySym sym) {
    switch (sym) {
    case XK_ISO_Level3_Shift:
    case XK_ISO_Level3_Latch:
    case XK_ISO_Level3_Lock:
    case XK_ISO_Level5_Shift:
    case XK_ISO_Level5_Latch:
    case XK_ISO_Level5_Lock:
    case XK_Mode_switch:
        return true;
    default:
        return false;
    }
}

// The group bits of a key event's state (XkbGroupForCoreState reads them).
constexpr unsigned X11_GROUP_BITS = 3u << 13;

// An input method is used only when the environment names a server ("@im=<name>" in
// XMODIFIERS): Xlib's built-in method would otherwise take dead keys away from plain key
// input.
bool ImServerNamed() {
    const char* modifiers = getenv("XMODIFIERS");
    const char* im = modifiers ? strstr(modifiers, "@im=") : nullptr;
    return im && im[4] && strncmp(im + 4, "none", 4) != 0 && strncmp(im + 4, "local", 5) != 0;
}

// A preedit callback's text in UTF-32 (the locale's multibyte text or wide characters).
std::u32string PreeditText(const XIMText* text) {
    std::u32string out;
    if (!text)
        return out;
    if (text->encoding_is_wchar) {
        for (unsigned short i = 0; text->string.wide_char && i < text->length; ++i)
            out += char32_t(text->string.wide_char[i]);
        return out;
    }
    const char* p = text->string.multi_byte;
    size_t left = p ? strlen(p) : 0;
    mbstate_t state = {};
    while (left) {
        wchar_t c;
        size_t n = mbrtowc(&c, p, left, &state);
        if (n == size_t(-1) || n == size_t(-2) || n == 0)
            break;
        out += char32_t(c);
        p += n;
        left -= n;
    }
    return out;
}

std::u32string Utf8To32(const char* text, size_t length) {
    return UserTextUtf8To32(reinterpret_cast<const unsigned char*>(text), length);
}

// A title as WM_NAME holds it, in the encoding named: Latin-1 (STRING) when every character
// fits, else compound text, where ASCII and the Latin-1 letters stand as themselves (its
// initial sets) and every other character goes in an extended segment of UTF-8 (ESC % G
// ... ESC % @), so that none is lost whatever the program's locale. Control characters
// other than tab and newline have no place in either and are left out.
std::string X11TitleText(const std::u32string& title, bool* compound) {
    *compound = std::any_of(title.begin(), title.end(), [](char32_t c) { return c > 0xFF; });
    std::string out;
    bool inUtf8 = false;
    for (char32_t c : title) {
        if ((c < 0x20 && c != U'\t' && c != U'\n') || (c >= 0x7F && c < 0xA0))
            continue;
        bool wide = c > 0xFF;
        if (wide != inUtf8)
            out += wide ? "\x1b%G" : "\x1b%@";
        inUtf8 = wide;
        if (!wide) {
            out += char(c);
            continue;
        }
        UserTextAppendUtf8(out, c);
    }
    if (inUtf8)
        out += "\x1b%@";
    return out;
}

class CX11 final : public UserBackEnd, public UserXimServer {
public:
    explicit CX11(Display* display) : m_display(display) {
        Bool supported = False;
        XkbSetDetectableAutoRepeat(m_display, True, &supported);
        // Xlib fetches its keyboard map at the first key lookup, outside the display's lock,
        // and keeps the fetch that stores last: two threads looking up their first key at
        // once drop a map. Fetch it here, before the reader thread starts.
        XKeysymToKeycode(m_display, XK_Alt_L);
        m_deleteAtom = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
        m_stateAtom = XInternAtom(m_display, "_NET_WM_STATE", False);
        m_wmStateAtom = XInternAtom(m_display, "WM_STATE", False);
        m_fullScreenAtom = XInternAtom(m_display, "_NET_WM_STATE_FULLSCREEN", False);
        m_maximizedAtom[0] = XInternAtom(m_display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
        m_maximizedAtom[1] = XInternAtom(m_display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
        int event, error, major, minor;
        m_xtest = XTestQueryExtension(m_display, &event, &error, &major, &minor);
        // Shared memory only reaches a server on this machine.
        const char* name = DisplayString(m_display);
        m_shm = XShmQueryExtension(m_display) && name && (name[0] == ':' || !strncmp(name, "unix:", 5));
        char none = 0;
        Window root = DefaultRootWindow(m_display);
        Pixmap blank = XCreateBitmapFromData(m_display, root, &none, 1, 1);
        XColor black = {};
        m_blankCursor = XCreatePixmapCursor(m_display, blank, blank, &black, &black, 0, 0);
        XFreePixmap(m_display, blank);
        OpenIm();
        m_compose = std::make_unique<UserX11Compose>(UserX11UserLocale().c_str());
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_reader = std::thread([this] { Read(); });
    }

    ~CX11() override {
        UserClipboardX11Stop();
        m_stop = true;
        uint64_t one = 1;
        if (write(m_wake, &one, sizeof(one)) < 0) {
            // The reader also checks the flag each time X traffic wakes it.
        }
        m_reader.join();
        close(m_wake);
        if (m_im) {
            UserXimSetServer(nullptr);
            UserXimReset();
            for (auto& entry : m_ics)
                XDestroyIC(entry.second.ic);
            XCloseIM(m_im);
        }
        XFreeCursor(m_display, m_blankCursor);
        while (!m_segments.empty())
            ShmFree(m_segments.begin()->first);
        UserX11CloseDisplay(m_display);
    }

    UserBackEndKind Kind() const override { return USER_BACK_END_X11; }
    bool AnswersPlacement() const override { return true; }

    // The X11 window covers the custom frame as well as the client area.
    static RECT NativeRect(const UserWindow* window) {
        RECT frame = UserCustomFrame(window);
        return {window->origin.x - frame.left, window->origin.y - frame.top,
                window->origin.x + window->width + frame.right, window->origin.y + window->height + frame.bottom};
    }

    // Where the window's native top-left sits in its parent's native window (or on the
    // screen): a child's origin is in screen coordinates, its parent's native window
    // starts at the parent's custom frame.
    static POINT NativeAt(const UserWindow* window) {
        RECT r = NativeRect(window);
        POINT at = {r.left, r.top};
        if (const UserWindow* parent = window->parent) {
            RECT frame = UserCustomFrame(parent);
            at.x -= parent->origin.x - frame.left;
            at.y -= parent->origin.y - frame.top;
        }
        return at;
    }

    // A pop-up: a window of WS_POPUP style without a minimise box that is a tool window
    // or stays on top.
    static bool IsPopUp(const UserWindow* window) {
        return (window->style & WS_POPUP) && !(window->style & WS_MINIMIZEBOX) &&
               (window->exStyle & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST));
    }

    bool WindowCreate(UserWindow* window) override {
        Window root = DefaultRootWindow(m_display);
        RECT r = NativeRect(window);
        int w = std::max(int(r.right - r.left), 1), h = std::max(int(r.bottom - r.top), 1);
        Window x = XCreateSimpleWindow(m_display, root, r.left, r.top, unsigned(w), unsigned(h), 0,
                                       BlackPixel(m_display, DefaultScreen(m_display)),
                                       BlackPixel(m_display, DefaultScreen(m_display)));
        if (!x)
            return false;
        if (IsPopUp(window)) {
            // A pop-up (menu, drop list, colour picker, tool tip) opens where the program
            // puts it: the window manager neither places nor frames it.
            XSetWindowAttributes attributes = {};
            attributes.override_redirect = True;
            XChangeWindowAttributes(m_display, x, CWOverrideRedirect, &attributes);
            std::lock_guard<std::mutex> lock(m_lock);
            m_popUps.insert(x);
        } else if (window->style & WS_POPUP) {
            // No window-manager decoration: the window draws its own frame, if any.
            long hints[5] = {2, 0, 0, 0, 0};  // flags: decorations; decorations: none
            Atom motif = XInternAtom(m_display, "_MOTIF_WM_HINTS", False);
            XChangeProperty(m_display, x, motif, motif, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(hints), 5);
        }
        if (window->owner)
            XSetTransientForHint(m_display, x, Window(window->owner->native));
        XSelectInput(m_display, x, X11_WINDOW_EVENTS);
        XSetWMProtocols(m_display, x, &m_deleteAtom, 1);
        SetNames(x, window->title);
        SetIdentity(x);
        if (!window->parent && !IsPopUp(window))
            SetSizeHints(x, window);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_windows.insert(x);
            if (!m_cursorShown)
                XDefineCursor(m_display, x, m_blankCursor);
        }
        window->native = x;
        CreateIc(x);
        Send();
        return true;
    }

    void WindowDestroy(UserWindow* window) override {
        ShmFree(Window(window->native));
        {
            std::lock_guard<std::mutex> lock(m_presentLock);
            m_presents.erase(window->native);
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_windows.erase(window->native);
            m_mapped.erase(window->native);
            m_children.erase(window->native);
            std::erase_if(m_frames, [&](const auto& entry) { return entry.second == window->native; });
            m_popUps.erase(window->native);
            m_focusEchoes.erase(window->native);
            m_leavingFullScreen.erase(window->native);
            m_holds.erase(window->native);
            m_fullScreenAsked.erase(window->native);
            m_shown.erase(window->native);
            m_released.erase(window->native);
            m_iconifying.erase(window->native);
            m_iconified.erase(window->native);
            auto ic = m_ics.find(window->native);
            if (ic != m_ics.end()) {
                XDestroyIC(ic->second.ic);
                m_ics.erase(ic);
            }
        }
        // The server takes a window's subwindows with it: one of ours among them that is
        // still on its way out (its own destruction led to this one) is gone already when
        // its turn comes.
        Window x = Window(window->native);
        bool gone;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            gone = m_goneWithParent.erase(x) != 0;
        }
        if (!gone) {
            bool parents;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                parents = !m_children.empty();  // else none of ours is inside another
            }
            if (parents)
                MarkSubwindowsGone(x);
            XDestroyWindow(m_display, x);
        }
        Send();
    }

    void MarkSubwindowsGone(Window x) {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, x, &root, &parent, &children, &count))
            return;
        for (unsigned i = 0; i < count; ++i) {
            bool ours;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                ours = m_windows.count(children[i]) != 0;
                if (ours)
                    m_goneWithParent.insert(children[i]);
            }
            MarkSubwindowsGone(children[i]);
        }
        if (children)
            XFree(children);
    }

    void WindowShow(UserWindow* window, bool activate) override {
        Window x = Window(window->native);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_shown.insert(x);
        }
        XMapRaised(m_display, x);
        Send();
        // Focus can only go to a viewable window: wait (bounded) until the server mapped it.
        // A window shown without activation (a sub-menu, a tool tip) leaves the focus where
        // it is.
        std::unique_lock<std::mutex> lock(m_lock);
        if (WaitForAnswer(lock, [&] { return m_mapped.count(x) != 0; }) && activate) {
            XSetInputFocus(m_display, x, RevertToParent, CurrentTime);
            Send();
            m_focusEchoes.insert(x);
        }
    }

    void WindowHide(UserWindow* window) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_shown.erase(Window(window->native));
        }
        XUnmapWindow(m_display, Window(window->native));
        Send();
    }

    // Only a window manager iconifies (and gives the icon back, mapping the window again,
    // which restores it). Without one the window stays as it is, mapped, in its place in
    // the stack and with the focus it had, and goes on painting.
    bool WindowMinimize(UserWindow* window) override {
        if (!RootSupports(XInternAtom(m_display, "_NET_WM_STATE_HIDDEN", False)))
            return false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_iconifying.insert(Window(window->native));
        }
        XIconifyWindow(m_display, Window(window->native), DefaultScreen(m_display));
        Send();
        return true;
    }

    void WindowPlace(UserWindow* window) override {
        RECT r = NativeRect(window);
        POINT at = NativeAt(window);
        // The hints first: a manager holds a resize of ours to the size rules it knows.
        if (!window->parent && !IsPopUp(window))
            SetSizeHints(Window(window->native), window);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto hold = m_holds.find(window->native);
            if (hold != m_holds.end())
                hold->second.asked.push_back({at.x, at.y, at.x + std::max(int(r.right - r.left), 1),
                                              at.y + std::max(int(r.bottom - r.top), 1)});
        }
        XMoveResizeWindow(m_display, Window(window->native), at.x, at.y, unsigned(std::max(int(r.right - r.left), 1)),
                          unsigned(std::max(int(r.bottom - r.top), 1)));
        Send();
    }

    void WindowApplyStyle(UserWindow* window) override {
        Window x = Window(window->native);
        Window parent = window->parent ? Window(window->parent->native) : DefaultRootWindow(m_display);
        POINT at = NativeAt(window);
        bool wasChild;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            wasChild = window->parent ? !m_children.insert(x).second : m_children.erase(x) != 0;
        }
        bool remap = window->parent && !wasChild && Withdraw(x);
        if (window->parent || wasChild)
            XReparentWindow(m_display, x, parent, at.x, at.y);
        if (remap)
            XMapWindow(m_display, x);
        if (!window->parent && !IsPopUp(window))
            SetSizeHints(x, window);
        SetFullScreen(x, !window->parent && (window->style & WS_POPUP));
        Send();
    }

    // Waits under lock, at most X11_ANSWER_BOUND, until answered() holds for what the reader
    // read; whether it does. The wait ends at once when the reader stops: after a lost
    // connection no answer comes, and the run is ending.
    template <class Answered>
    bool WaitForAnswer(std::unique_lock<std::mutex>& lock, Answered answered) {
        m_cond.wait_for(lock, X11_ANSWER_BOUND, [&] { return m_readerEnded || answered(); });
        return answered();
    }

    // A top-level window shown already goes back to the withdrawn state before it becomes a
    // child: a window manager holding it would otherwise go on managing it (framing it, or
    // putting it back on the root window where it places top-level windows). The manager is
    // waited for (bounded) to map it first, then to let it go: it deletes WM_STATE. Whether
    // the window was shown, to be mapped again inside its parent.
    bool Withdraw(Window x) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            if (!m_shown.count(x))
                return false;
            WaitForAnswer(lock, [&] { return m_mapped.count(x) != 0; });
            m_released.erase(x);
        }
        Atom type = None;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(m_display, x, m_wmStateAtom, 0, 2, False, AnyPropertyType, &type, &format, &count, &after,
                           &data);
        if (data)
            XFree(data);
        bool managed = type != None;
        XWithdrawWindow(m_display, x, DefaultScreen(m_display));
        Send();
        std::unique_lock<std::mutex> lock(m_lock);
        WaitForAnswer(lock, [&] { return !m_mapped.count(x) && (!managed || m_released.count(x)); });
        m_released.erase(x);
        return true;
    }

    // Through the window manager (_NET_ACTIVE_WINDOW) when one runs that supports it;
    // otherwise raised and, once viewable, given the input focus directly.
    void WindowActivate(UserWindow* window) override {
        Window x = Window(window->native);
        Window root = DefaultRootWindow(m_display);
        Atom active = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        bool popUp;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            popUp = m_popUps.count(x) != 0;
        }
        if (!popUp && RootSupports(active)) {
            XEvent event = {};
            event.xclient.type = ClientMessage;
            event.xclient.window = x;
            event.xclient.message_type = active;
            event.xclient.format = 32;
            event.xclient.data.l[0] = 1;  // source: an application
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(m_display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        } else {
            XRaiseWindow(m_display, x);
            bool mapped;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                mapped = m_mapped.count(x) != 0;
            }
            if (mapped)
                XSetInputFocus(m_display, x, RevertToParent, CurrentTime);
        }
        Send();
    }

    // Whether the root window's _NET_SUPPORTED list names atom.
    bool RootSupports(Atom atom) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_SUPPORTED", False),
                               0, 4096, False, XA_ATOM, &type, &format, &count, &after, &data) != Success)
            return false;
        bool found = false;
        if (data && type == XA_ATOM && format == 32)
            for (unsigned long i = 0; i < count && !found; ++i)
                found = reinterpret_cast<const Atom*>(data)[i] == atom;
        if (data)
            XFree(data);
        return found;
    }

    void WindowSetTitle(UserWindow* window) override {
        SetNames(Window(window->native), window->title);
        Send();
    }

    // The title as window managers read it: _NET_WM_NAME in UTF-8, and WM_NAME and
    // WM_ICON_NAME for those that read only these, as Latin-1 where the title fits and
    // compound text otherwise.
    void SetNames(Window x, const std::u16string& title) {
        std::string utf8 = UserTextToUtf8(title.c_str());
        bool compound = false;
        std::string name = X11TitleText(Utf8To32(utf8.data(), utf8.size()), &compound);
        XTextProperty text = {reinterpret_cast<unsigned char*>(name.data()),
                              compound ? XInternAtom(m_display, "COMPOUND_TEXT", False) : XA_STRING, 8, name.size()};
        XSetWMName(m_display, x, &text);
        XSetWMIconName(m_display, x, &text);
        XChangeProperty(m_display, x, XInternAtom(m_display, "_NET_WM_NAME", False),
                        XInternAtom(m_display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(utf8.data()), int(utf8.size()));
    }

    // Which program the window belongs to: WM_CLASS (instance and class after the
    // program's name), so that managers and task bars group its windows, and the process
    // with its machine (_NET_WM_PID, WM_CLIENT_MACHINE).
    void SetIdentity(Window x) {
        std::string instance = program_invocation_short_name;
        std::string cls = instance;
        if (!cls.empty())
            cls[0] = char(toupper(static_cast<unsigned char>(cls[0])));
        XClassHint hint = {instance.data(), cls.data()};
        XSetClassHint(m_display, x, &hint);
        long pid = long(getpid());
        XChangeProperty(m_display, x, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        char host[256] = "";
        gethostname(host, sizeof(host) - 1);
        char* hosts[] = {host};
        XTextProperty machine = {};
        if (XStringListToTextProperty(hosts, 1, &machine)) {
            XSetWMClientMachine(m_display, x, &machine);
            XFree(machine.value);
        }
    }

    // WM_NORMAL_HINTS of a top-level window: the program places and sizes it (a manager
    // takes the position as the program's, of the window itself, not of the frame the
    // manager puts around it: the window comes back exactly where the program put it),
    // no smaller than its procedure lets a sizing drag make it, and a framed window without
    // a maximise box (message boxes, dialogs) keeps its size.
    void SetSizeHints(Window x, const UserWindow* window) {
        RECT r = NativeRect(window);
        int w = std::max(int(r.right - r.left), 1), h = std::max(int(r.bottom - r.top), 1);
        XSizeHints* hints = XAllocSizeHints();
        if (!hints)
            return;
        hints->flags = PPosition | PSize | PMinSize | PWinGravity;
        hints->x = r.left;
        hints->y = r.top;
        hints->width = w;
        hints->height = h;
        hints->win_gravity = StaticGravity;
        if (!(window->style & (WS_MAXIMIZEBOX | WS_POPUP))) {
            hints->flags |= PMaxSize;
            hints->min_width = hints->max_width = w;
            hints->min_height = hints->max_height = h;
        } else {
            hints->min_width = std::max(int(window->least.x), 1);
            hints->min_height = std::max(int(window->least.y), 1);
        }
        XSetWMNormalHints(m_display, x, hints);
        XFree(hints);
    }

    POINT ScreenSize() override {
        int screen = DefaultScreen(m_display);
        return {DisplayWidth(m_display, screen), DisplayHeight(m_display, screen)};
    }

    bool ScreenPixel(int x, int y, uint32_t* rgb) override {
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return false;
        unsigned long pixel = XGetPixel(image, 0, 0);
        *rgb = MaskedByte(pixel, image->red_mask) << 16 | MaskedByte(pixel, image->green_mask) << 8 |
               MaskedByte(pixel, image->blue_mask);
        XDestroyImage(image);
        return true;
    }

    bool ScreenRead(RECT rect, uint32_t* pixels) override {
        int width = rect.right - rect.left, height = rect.bottom - rect.top;
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), rect.left, rect.top, unsigned(width),
                                  unsigned(height), AllPlanes, ZPixmap);
        if (!image)
            return false;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                unsigned long pixel = XGetPixel(image, x, y);
                *pixels++ = MaskedByte(pixel, image->red_mask) << 16 | MaskedByte(pixel, image->green_mask) << 8 |
                            MaskedByte(pixel, image->blue_mask);
            }
        XDestroyImage(image);
        return true;
    }

    bool PointerSend(int x, int y, int button) override {
        if (!m_xtest)
            return false;
        XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x, y, CurrentTime);
        if (button)
            XTestFakeButtonEvent(m_display, 1, button > 0 ? True : False, CurrentTime);
        XSync(m_display, False);  // the server has taken the input when the call returns
        return true;
    }

    bool ModifierHeld(int vk) override {
        KeySym left, right;
        switch (vk) {
        case VK_SHIFT: left = XK_Shift_L, right = XK_Shift_R; break;
        case VK_CONTROL: left = XK_Control_L, right = XK_Control_R; break;
        case VK_MENU: left = XK_Alt_L, right = XK_Alt_R; break;
        default: return false;
        }
        char keys[32];
        XQueryKeymap(m_display, keys);
        for (KeySym sym : {left, right}) {
            KeyCode code = XKeysymToKeycode(m_display, sym);
            if (code && KeyInMap(keys, code))
                return true;
        }
        return false;
    }

    RECT WorkArea() override {
        int screen = DefaultScreen(m_display);
        RECT area = {0, 0, DisplayWidth(m_display, screen), DisplayHeight(m_display, screen)};
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_WORKAREA", False),
                               0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            data && format == 32 && count >= 4) {
            const long* v = reinterpret_cast<const long*>(data);
            area = {int(v[0]), int(v[1]), int(v[0] + v[2]), int(v[1] + v[3])};
        }
        if (data)
            XFree(data);
        return area;
    }

    RECT FrameOf(const UserWindow*) override { return {}; }

    // The window manager draws the frame, so the surface is the client area alone here.
    // Through a shared-memory image when the server offers one, else XPutImage. A present
    // does not wait for the server to carry it out; the next one waits, when it is to
    // write a part of the segment the server may not have read yet (WaitUntilRead).
    void WindowPresent(UserWindow* window, const uint32_t* pixels, int stride, RECT rect) override {
        Visual* visual = DefaultVisual(m_display, DefaultScreen(m_display));
        int depth = DefaultDepth(m_display, DefaultScreen(m_display));
        if (depth != 24 && depth != 32)
            return;  // 0x00RRGGBB is a 24-bit TrueColor layout
        int rows = rect.bottom;
        Window x = Window(window->native);
        {
            std::lock_guard<std::mutex> lock(m_segmentLock);
            if (Segment* segment = ShmSegment(x, visual, depth, stride, rows)) {
                WaitUntilRead(segment, rect);
                XImage* shared = segment->image;
                size_t bytes = size_t(rect.right - rect.left) * 4, width = size_t(shared->width);
                for (int y = rect.top; y < rect.bottom; ++y)
                    memcpy(shared->data + (size_t(y) * width + size_t(rect.left)) * 4,
                           pixels + size_t(y) * size_t(stride) + size_t(rect.left), bytes);
                XLockDisplay(m_display);
                unsigned long serial = NextRequest(m_display);
                RememberPresent(x, serial, rect);
                segment->unread.push_back({serial, rect});
                // The completion event tells Xlib (LastKnownRequestProcessed) as soon as the
                // reader takes it that the server has read the segment.
                XShmPutImage(m_display, x, DefaultGC(m_display, DefaultScreen(m_display)), shared, rect.left, rect.top,
                             rect.left, rect.top, unsigned(rect.right - rect.left), unsigned(rect.bottom - rect.top),
                             True);
                XUnlockDisplay(m_display);
                m_held = true;
                return;
            }
        }
        XImage* image = XCreateImage(m_display, visual, unsigned(depth), ZPixmap, 0,
                                     reinterpret_cast<char*>(const_cast<uint32_t*>(pixels)), unsigned(stride),
                                     unsigned(rows), 32, stride * 4);
        if (!image)
            return;
        XLockDisplay(m_display);
        RememberPresent(x, NextRequest(m_display), rect);
        XPutImage(m_display, x, DefaultGC(m_display, DefaultScreen(m_display)), image, rect.left, rect.top, rect.left,
                  rect.top, unsigned(rect.right - rect.left), unsigned(rect.bottom - rect.top));
        XUnlockDisplay(m_display);
        image->data = nullptr;  // the surface is not Xlib's to free
        XDestroyImage(image);
        m_held = true;
    }

    unsigned long PaintSerial() override { return XNextRequest(m_display); }

    void WindowPaintComing(UserWindow* window, unsigned long serial, RECT rect) override {
        RememberPresent(Window(window->native), serial, rect, true);
    }

    // Presents stay in Xlib's buffer until the thread has nothing left to do, and go to the
    // server together, as toolkits flush before they wait: the paints of one pass wake the
    // server once.
    void Flush() override {
        if (m_held.exchange(false))
            Send();
    }

    void WaitPresented(UserWindow* window) override {
        Flush();
        std::lock_guard<std::mutex> lock(m_segmentLock);
        auto it = m_segments.find(Window(window->native));
        if (it != m_segments.end() && !it->second.unread.empty())
            WaitUntilRead(&it->second, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
    }

    void CursorCreate(UserCursor* cursor) override {
        XcursorImage* image = XcursorImageCreate(USER_CURSOR_SIZE, USER_CURSOR_SIZE);
        if (!image)
            return;
        image->xhot = cursor->hotX;
        image->yhot = cursor->hotY;
        // Xcursor wants premultiplied ARGB.
        for (int i = 0; i < USER_CURSOR_SIZE * USER_CURSOR_SIZE; ++i) {
            uint32_t p = cursor->pixels[i], a = p >> 24;
            auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
            image->pixels[i] = (a << 24) | (mul((p >> 16) & 0xFF) << 16) | (mul((p >> 8) & 0xFF) << 8) | mul(p & 0xFF);
        }
        cursor->native = XcursorImageLoadCursor(m_display, image);
        XcursorImageDestroy(image);
    }

    void CursorDestroy(UserCursor* cursor) override {
        if (cursor->native)
            XFreeCursor(m_display, Cursor(cursor->native));
        Send();
    }

    void CursorApply(UserWindow* window, UserCursor* cursor) override {
        std::lock_guard<std::mutex> lock(m_lock);
        Window x = Window(window->native);
        if (!m_cursorShown)
            XDefineCursor(m_display, x, m_blankCursor);
        else if (cursor && cursor->native)
            XDefineCursor(m_display, x, Cursor(cursor->native));
        else
            XUndefineCursor(m_display, x);
        Send();
    }

    void CaptureSet(UserWindow* window) override {
        XGrabPointer(m_display, Window(window->native), True,
                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync, None,
                     None, CurrentTime);
        Send();
    }

    void CaptureRelease() override {
        XUngrabPointer(m_display, CurrentTime);
        Send();
    }

    bool CursorGet(POINT* point) override {
        Window root, child;
        int rx, ry, wx, wy;
        unsigned mask;
        if (!XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rx, &ry, &wx, &wy, &mask))
            return false;
        *point = {rx, ry};
        return true;
    }

    void CursorSet(int x, int y) override {
        XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, x, y);
        Send();
    }

    void CursorShow(bool show) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_cursorShown = show;
        for (Window x : m_windows) {
            if (show)
                XUndefineCursor(m_display, x);
            else
                XDefineCursor(m_display, x, m_blankCursor);
        }
        Send();
    }

    void KeySend(unsigned scan, bool extended, bool up) override {
        unsigned code = EvdevFromScan(scan, extended);
        if (!m_xtest || !code)
            return;
        XTestFakeKeyEvent(m_display, code + 8, up ? False : True, CurrentTime);
        Send();
    }

    // ---- Input method --------------------------------------------------------------------------

    void Focus(HWND window, bool enabled) override {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_ics.find(window->native);
        if (it == m_ics.end())
            return;
        it->second.enabled = enabled;
        if (enabled && it->second.focused)
            XSetICFocus(it->second.ic);
        else
            XUnsetICFocus(it->second.ic);
        Send();
    }

    std::u32string Reset(HWND window) override {
        XIC ic = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto it = m_ics.find(window->native);
            if (it != m_ics.end())
                ic = it->second.ic;
        }
        std::u32string out;
        if (!ic)
            return out;
        if (char* text = XmbResetIC(ic)) {
            XIMText t = {};
            t.string.multi_byte = text;
            out = PreeditText(&t);
            XFree(text);
        }
        return out;
    }

private:
    struct Ic {
        XIC ic = nullptr;
        Window window = 0;
        bool enabled = true;
        bool focused = false;
    };

    void OpenIm() {
        if (!ImServerNamed())
            return;
        // Preedit text arrives in the locale's encoding: take the character type from the
        // environment when the program still runs in the "C" locale.
        const char* ctype = setlocale(LC_CTYPE, nullptr);
        if (ctype && !strcmp(ctype, "C"))
            setlocale(LC_CTYPE, "");
        if (!XSupportsLocale() || !XSetLocaleModifiers(""))
            return;
        m_im = XOpenIM(m_display, nullptr, nullptr, nullptr);
        if (!m_im)
            return;
        XIMStyles* styles = nullptr;
        if (XGetIMValues(m_im, XNQueryInputStyle, &styles, nullptr) || !styles) {
            XCloseIM(m_im);
            m_im = nullptr;
            return;
        }
        for (unsigned short i = 0; i < styles->count_styles; ++i) {
            XIMStyle style = styles->supported_styles[i];
            if (style == (XIMPreeditCallbacks | XIMStatusNothing))
                m_style = style;
            else if (!m_style && style == (XIMPreeditNothing | XIMStatusNothing))
                m_style = style;
        }
        XFree(styles);
        if (!m_style) {
            XCloseIM(m_im);
            m_im = nullptr;
            return;
        }
        UserXimSetServer(this);
    }

    static int PreeditStart(XIC, XPointer data, XPointer) {
        if (HWND window = UserWindowFromNative(reinterpret_cast<Window>(data)))
            UserXimPreeditStart(window);
        return -1;  // no length limit
    }
    static void PreeditDone(XIC, XPointer data, XPointer) {
        if (HWND window = UserWindowFromNative(reinterpret_cast<Window>(data)))
            UserXimPreeditDone(window);
    }
    static void PreeditDraw(XIC, XPointer data, XPointer call) {
        auto* draw = reinterpret_cast<XIMPreeditDrawCallbackStruct*>(call);
        HWND window = UserWindowFromNative(reinterpret_cast<Window>(data));
        if (!window || !draw)
            return;
        std::u32string text = PreeditText(draw->text);
        UserXimPreeditDraw(window, draw->caret, draw->chg_first, draw->chg_length, draw->text ? text.data() : nullptr,
                           unsigned(text.size()));
    }
    static void PreeditCaret(XIC, XPointer data, XPointer call) {
        auto* caret = reinterpret_cast<XIMPreeditCaretCallbackStruct*>(call);
        HWND window = UserWindowFromNative(reinterpret_cast<Window>(data));
        if (window && caret && caret->direction == XIMAbsolutePosition)
            UserXimPreeditCaret(window, caret->position);
    }

    // Xlib declares one callback type for every callback; the start callback returns a value.
    template <class F>
    static XIMProc Proc(F f) {
        return reinterpret_cast<XIMProc>(reinterpret_cast<void (*)()>(f));
    }

    void CreateIc(Window x) {
        if (!m_im)
            return;
        XIC ic;
        XPointer data = reinterpret_cast<XPointer>(x);
        if (m_style & XIMPreeditCallbacks) {
            XIMCallback start = {data, Proc(PreeditStart)};
            XIMCallback done = {data, Proc(PreeditDone)};
            XIMCallback draw = {data, Proc(PreeditDraw)};
            XIMCallback caret = {data, Proc(PreeditCaret)};
            XVaNestedList preedit = XVaCreateNestedList(0, XNPreeditStartCallback, &start, XNPreeditDoneCallback,
                                                        &done, XNPreeditDrawCallback, &draw, XNPreeditCaretCallback,
                                                        &caret, nullptr);
            ic = XCreateIC(m_im, XNInputStyle, m_style, XNClientWindow, x, XNFocusWindow, x, XNPreeditAttributes,
                           preedit, nullptr);
            XFree(preedit);
        } else {
            ic = XCreateIC(m_im, XNInputStyle, m_style, XNClientWindow, x, XNFocusWindow, x, nullptr);
        }
        if (!ic)
            return;
        long mask = 0;
        XGetICValues(ic, XNFilterEvents, &mask, nullptr);
        XSelectInput(m_display, x, X11_WINDOW_EVENTS | mask);
        std::lock_guard<std::mutex> lock(m_lock);
        m_ics[x] = {ic, x, true, false};
    }

    XIC IcFor(Window x) {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_ics.find(x);
        return it == m_ics.end() ? nullptr : it->second.ic;
    }

    void IcFocus(Window x, bool focused) {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_ics.find(x);
        if (it == m_ics.end())
            return;
        it->second.focused = focused;
        if (focused && it->second.enabled)
            XSetICFocus(it->second.ic);
        else
            XUnsetICFocus(it->second.ic);
    }

    // A key press through the input context: committed text goes to the input method's
    // path; a key the method passed on is a plain key. False: not handled here.
    bool ImKeyPress(HWND window, XKeyEvent* key) {
        XIC ic = IcFor(key->window);
        if (!ic)
            return false;
        std::string text(64, 0);
        KeySym sym = 0;
        Status status = 0;
        int length = Xutf8LookupString(ic, key, text.data(), int(text.size()), &sym, &status);
        if (status == XBufferOverflow) {
            text.resize(size_t(length) + 1);
            length = Xutf8LookupString(ic, key, text.data(), int(text.size()), &sym, &status);
        }
        if (status == XLookupChars || (key->keycode == 0 && length > 0)) {
            std::u32string chars = Utf8To32(text.data(), size_t(std::max(length, 0)));
            if (window)
                UserXimCommit(window, chars.data(), unsigned(chars.size()));
            return true;
        }
        bool hasSym = status == XLookupBoth || status == XLookupKeySym;
        KeyInput(key->keycode, false,
                 hasSym ? UserX11KeyChar(sym, text.data(), length, key->state) : USER_KEY_TYPES_NOTHING);
        return true;
    }

    // Whether the key chooses a level (or a group) in the group the state names: its keysym
    // there without modifiers, as a second layout may give a key another one (right Alt is
    // Alt_R with "us" and AltGr with "de").
    bool ShiftsLevel(unsigned keycode, unsigned state) {
        KeySym sym = NoSymbol;
        unsigned used = 0;
        return keycode >= 8 && XkbLookupKeySym(m_display, KeyCode(keycode), state & X11_GROUP_BITS, &used, &sym) &&
               IsLevelShift(sym);
    }

    bool IsAltGr(unsigned keycode, unsigned state) {
        return keycode >= 8 && ScanFromEvdev(keycode - 8) == X11_RIGHT_ALT_SCAN && ShiftsLevel(keycode, state);
    }

    // A level shift on a key other than right Alt (right Control as the third or fifth level's
    // key): it only changes what the keys pressed with it type, and is no key of the program's
    // (no Control of a shortcut, which would keep those keys from typing).
    bool IsOtherLevelShift(unsigned keycode, unsigned state) {
        return keycode >= 8 && ScanFromEvdev(keycode - 8) != X11_RIGHT_ALT_SCAN && ShiftsLevel(keycode, state);
    }

    // Whether the state has the server's Num Lock: the modifier the layout binds to it.
    bool NumLockOn(unsigned state) {
        unsigned mask = XkbKeysymToModifiers(m_display, XK_Num_Lock);
        return mask && (state & mask);
    }

    // A key press without an input method: what it types as the locale composes it. A dead
    // key types nothing of its own; the key after it types the two combined, or, when they
    // do not combine, the dead key's own character comes first. Keys with Control or Alt
    // held are shortcuts, typed as they are.
    void TypeKey(unsigned keycode, KeySym sym, const char* text, int length, unsigned state) {
        uint32_t own = UserX11KeyChar(sym, text, length, state);
        if (!m_compose->Available() || (state & (ControlMask | Mod1Mask))) {
            KeyInput(keycode, false, own);
            return;
        }
        UserX11Typed typed = m_compose->Feed(sym);
        if (typed.composing || typed.finished || own != USER_KEY_TYPES_NOTHING)
            for (char32_t c : typed.before)
                UserInputChar(c);
        if (typed.composing) {
            KeyInput(keycode, false, USER_KEY_TYPES_NOTHING);
        } else if (!typed.finished) {
            KeyInput(keycode, false, own);
        } else {
            KeyInput(keycode, false, typed.composed.empty() ? USER_KEY_TYPES_NOTHING : uint32_t(typed.composed[0]));
            for (size_t i = 1; i < typed.composed.size(); ++i)
                UserInputChar(typed.composed[i]);
        }
    }

    // A key of the keyboard: the key itself where it has a scan code, and the character
    // the keyboard mapping gives it in any case. Keys without one (a key the layout or a
    // synthetic input tool mapped onto a spare code) still type.
    static void KeyInput(unsigned keycode, bool up, uint32_t character) {
        unsigned scan = keycode >= 8 ? ScanFromEvdev(keycode - 8) : 0;
        if (scan)
            UserInputKey(scan & 0xFF, (scan & 0x100) != 0, up, character);
        else if (!up && character)
            UserInputChar(character);
    }

    // The server's key map (a bit per X key code, codes below 8 unused) to the layer's held
    // keys; AltGr held holds left Control with it. activated: the map came with the focus,
    // so the keys held are no new presses for the window (UserInputKeysHeld).
    void KeysHeld(const char (&keys)[32], bool activated) {
        bool held[USER_SCAN_KEYS] = {};
        XkbStateRec now = {};
        XkbGetState(m_display, XkbUseCoreKbd, &now);
        unsigned state = XkbBuildCoreState(now.mods, now.group);
        UserInputLockState(NumLockOn(state));
        for (unsigned keycode = 8; keycode < 256; ++keycode)
            if (KeyInMap(keys, keycode) && !IsOtherLevelShift(keycode, state))
                if (unsigned scan = ScanFromEvdev(keycode - 8)) {
                    held[scan] = true;
                    if (scan == X11_RIGHT_ALT_SCAN && IsAltGr(keycode, state))
                        held[X11_LEFT_CONTROL_SCAN] = true;
                }
        UserInputKeysHeld(held, activated);
    }

    void Read() {
        pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake, POLLIN, 0}};
        while (!m_stop && !UserX11DisplayLost()) {  // a lost connection's socket always polls ready
            while (!m_stop && XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                Handle(event);
            }
            if (m_stop)
                break;
            EndOverdueHolds();
            poll(fds, 2, 1000);
            uint64_t count;
            if (fds[1].revents && read(m_wake, &count, sizeof(count)) < 0) {
                // Nothing to take: another wake-up read it already.
            }
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_readerEnded = true;
        m_cond.notify_all();
    }

    // Sends what Xlib holds for the server.
    void Send() {
        XFlush(m_display);
        WakeReaderForQueued();
    }

    // A round trip or a flush of another thread may have read events off the connection
    // into Xlib's queue (a flush even into XCB's buffer below it), where the reader's poll
    // does not see them: they are taken into Xlib's queue, and the reader is woken to
    // handle them now.
    void WakeReaderForQueued() {
        if (XEventsQueued(m_display, QueuedAfterReading) > 0) {
            uint64_t one = 1;
            if (write(m_wake, &one, sizeof(one)) < 0) {
                // The counter is far from full; the reader looks again within a second anyway.
            }
        }
    }

    // The window's top-left corner on the screen, as the server has it now.
    POINT RootPosition(Window x) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(m_display, x, DefaultRootWindow(m_display), 0, 0, &rx, &ry, &child);
        return {rx, ry};
    }

    // A window of ours was reparented. A top-level one went into a window manager's frame:
    // the frame's moves are followed (the frame is the outermost window holding it below the
    // root); a child window moves with its parent alone.
    void FollowFrame(Window x) {
        Window root = DefaultRootWindow(m_display), frame = x, up = IsChild(x) ? root : x;
        while (up != root) {
            frame = up;
            Window rootReturn, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(m_display, frame, &rootReturn, &up, &children, &count))
                return;
            if (children)
                XFree(children);
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            std::erase_if(m_frames, [&](const auto& entry) { return entry.second == x; });
            if (frame == x)
                return;
            m_frames[frame] = x;
        }
        XSelectInput(m_display, frame, StructureNotifyMask);
    }

    // The window of ours that frame holds (0: none).
    Window FramedBy(Window frame) {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_frames.find(frame);
        return it == m_frames.end() ? 0 : it->second;
    }

    bool IsChild(Window x) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_children.count(x) != 0;
    }

    // Whether a focus event moves the keyboard focus: as the server reports it, and while a
    // grab holds the keyboard (the window manager's Alt+Tab moves it so). A grab's start and
    // end only lend the keyboard for a while, and the pointer's share of the focus while
    // grabbed comes and goes with the move.
    static bool FocusMoved(const XFocusChangeEvent& focus) {
        return focus.mode == NotifyNormal || (focus.mode == NotifyWhileGrabbed && focus.detail != NotifyPointer);
    }

    // Whether a window the server reports focus on (or off) was waiting for the answer to our
    // own request when it was shown; the wait ends either way.
    bool EndFocusEcho(Window x) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_focusEchoes.erase(x) != 0;
    }

    void Handle(XEvent& event) {
        // Extension events (a present's completion) only tell Xlib how far the server got,
        // which it learnt reading them.
        if (event.type >= LASTEvent)
            return;
        // The input method takes the events it composes with.
        if (m_im && XFilterEvent(&event, None))
            return;
        HWND window = UserWindowFromNative(event.xany.window);
        // The server sends the key map at once after the event it follows.
        const bool keymapOfFocus = std::exchange(m_focusCame, false);
        switch (event.type) {
        case MapNotify: {
            bool givenBack;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_mapped.insert(event.xmap.window);
                givenBack = m_iconified.erase(event.xmap.window) != 0;
                m_cond.notify_all();
            }
            // The window manager gave back a window this program minimised. A map that comes
            // before the manager took the icon (the window's first, late on a busy desktop)
            // gives nothing back.
            if (window && givenBack && IsIconic(window))
                UserInputMessage(window, WM_SYSCOMMAND, SC_RESTORE, 0);
            break;
        }
        case UnmapNotify: {
            std::lock_guard<std::mutex> lock(m_lock);
            m_mapped.erase(event.xunmap.window);
            if (m_iconifying.erase(event.xunmap.window))
                m_iconified.insert(event.xunmap.window);
            break;
        }
        case KeyPress:
        case KeyRelease: {
            bool up = event.type == KeyRelease;
            unsigned state = event.xkey.state;
            // The server keeps Num Lock (another window may have changed it): the keypad
            // keys follow its state as of this key.
            UserInputLockState(NumLockOn(state));
            if (IsOtherLevelShift(event.xkey.keycode, state))
                break;
            bool altGr = IsAltGr(event.xkey.keycode, state);
            if (altGr && !up)
                UserInputKey(X11_LEFT_CONTROL_SCAN, false, false, USER_KEY_TYPES_NOTHING);
            if (!up && m_im && ImKeyPress(window, &event.xkey))
                break;
            char text[8];
            KeySym sym = 0;
            int length = XLookupString(&event.xkey, text, sizeof(text), &sym, nullptr);
            if (up)
                KeyInput(event.xkey.keycode, true, 0);
            else
                TypeKey(event.xkey.keycode, sym, text, length, event.xkey.state);
            if (altGr && up)
                UserInputKey(X11_LEFT_CONTROL_SCAN, false, true, 0);
            break;
        }
        case KeymapNotify:
            KeysHeld(event.xkeymap.key_vector, keymapOfFocus);
            break;
        case ButtonPress:
        case ButtonRelease: {
            bool down = event.type == ButtonPress;
            unsigned b = event.xbutton.button;
            int x = event.xbutton.x_root, y = event.xbutton.y_root;
            if (b == 4 || b == 5) {
                if (down)
                    UserInputMouseWheel(window, b == 4 ? WHEEL_DELTA : -WHEEL_DELTA, x, y);
                break;
            }
            static constexpr int X11_BUTTONS[] = {-1, 0, 1, 2, -1, -1, -1, -1, 3, 4};
            if (b < 10 && X11_BUTTONS[b] >= 0)
                UserInputMouseButton(window, unsigned(X11_BUTTONS[b]), down, x, y);
            break;
        }
        case MotionNotify: {
            POINT p = {event.xmotion.x_root, event.xmotion.y_root};
            RECT clip;
            if (GetClipCursor(&clip) && (p.x < clip.left || p.x >= clip.right || p.y < clip.top || p.y >= clip.bottom)) {
                // The clip is kept by pulling the pointer back.
                SetCursorPos(p.x, p.y);
                GetCursorPos(&p);
            }
            UserInputMouseMove(window, p.x, p.y);
            break;
        }
        case LeaveNotify:
            if (window && event.xcrossing.mode == NotifyNormal)
                UserInputMouseLeave(window);
            break;
        case FocusIn:
            if (!FocusMoved(event.xfocus))
                break;
            m_focusCame = window != nullptr;
            if (m_im)
                IcFocus(event.xfocus.window, true);
            if (window && !EndFocusEcho(event.xfocus.window))
                UserInputFocus(window, true);
            break;
        case FocusOut:
            if (!FocusMoved(event.xfocus))
                break;
            if (window)
                EndFocusEcho(event.xfocus.window);
            if (event.xfocus.detail == NotifyInferior)
                break;
            if (m_im)
                IcFocus(event.xfocus.window, false);
            m_compose->Reset();  // a dead key pressed here does not reach the next window
            if (window)
                UserInputFocus(window, false);
            break;
        case ConfigureNotify:
            // A child window is placed by this program alone, and moves with its parent;
            // its own notices may be older than the last place asked for.
            if (window && !IsChild(event.xconfigure.window)) {
                POINT at = RootPosition(event.xconfigure.window);
                RECT placed = {at.x, at.y, at.x + event.xconfigure.width, at.y + event.xconfigure.height};
                if (TellsPlace(event.xconfigure.window, placed))
                    UserInputWindowPlaced(window, at.x, at.y, event.xconfigure.width, event.xconfigure.height);
            } else if (Window framed = FramedBy(event.xconfigure.window)) {
                // The window manager moved the frame around a window of ours, which hears
                // of it only when the manager says so (not when the window stays where the
                // program asked for it, as it may have been seen inside a frame not yet
                // placed). While a report of the window's own is held back (leaving full
                // screen), the frame's moves are the manager's too.
                if (HWND inside = UserWindowFromNative(framed); inside && !Holding(framed)) {
                    POINT at = RootPosition(framed);
                    UserInputWindowMoved(inside, at.x, at.y);
                }
            }
            break;
        case ReparentNotify:
            if (window && event.xreparent.window == event.xreparent.event)
                FollowFrame(event.xreparent.window);
            break;
        case Expose:
            if (window) {
                RECT lost = {event.xexpose.x, event.xexpose.y, event.xexpose.x + event.xexpose.width,
                             event.xexpose.y + event.xexpose.height};
                // Under the user lock: a paint taking the window's update now either takes
                // this exposure with it or has already said what it will present.
                std::lock_guard<std::recursive_mutex> lock(UserLock());
                if (!PresentedSince(event.xexpose.window, event.xexpose.serial, lost))
                    UserInputExpose(window, lost);
            }
            break;
        case PropertyNotify:
            if (event.xproperty.atom == m_wmStateAtom && event.xproperty.state == PropertyDelete) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_released.insert(event.xproperty.window);
                m_cond.notify_all();
            }
            // Our own deletion of the property (StateRequest) says nothing of the manager's state.
            if (window && event.xproperty.atom == m_stateAtom && event.xproperty.state == PropertyNewValue)
                StateChanged(window, event.xproperty.window);
            break;
        case ClientMessage:
            if (window && Atom(event.xclient.data.l[0]) == m_deleteAtom)
                UserInputMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        case DestroyNotify:
            // A live window of ours that another client destroyed (ours are no longer
            // found by then): it closes as by its close button, so that a program whose
            // last window went ends.
            if (window && event.xdestroywindow.event == event.xdestroywindow.window)
                UserInputMessage(window, WM_CLOSE, 0, 0);
            break;
        default:
            break;
        }
    }

    struct Presented {
        unsigned long serial;  // the request's number
        RECT rect;
        bool coming = false;  // a paint's present still to be sent, after the request serial
    };

    struct Segment {
        XShmSegmentInfo info = {};
        XImage* image = nullptr;
        std::vector<Presented> unread;  // presents from it the server may not have read yet
    };

    // The server numbers our requests, and reports with each event the last one it had
    // carried out. Pixels a window lost (by a resize, its mapping, a window leaving it) are
    // back on the screen once a present sent after the loss covered them; exposures of
    // them ask for nothing. A resize thus paints once, not again when its exposure comes.

    // A present's number and rectangle, under the display's lock before its request, or a
    // paint's announcement of one (coming). A present ends what a paint announced
    // (WindowPaintComing): from then on only what was presented counts.
    void RememberPresent(Window x, unsigned long serial, RECT rect, bool coming = false) {
        std::lock_guard<std::mutex> lock(m_presentLock);
        std::deque<Presented>& presents = m_presents[x];
        if (!coming)
            presents.erase(std::remove_if(presents.begin(), presents.end(), [](const Presented& p) { return p.coming; }),
                           presents.end());
        presents.push_back({serial, rect, coming});
        if (presents.size() > X11_PRESENTS_KEPT)
            presents.pop_front();
    }

    // Whether presents sent after the request numbered serial cover all of rect.
    bool PresentedSince(Window x, unsigned long serial, RECT rect) {
        std::lock_guard<std::mutex> lock(m_presentLock);
        auto it = m_presents.find(x);
        return it != m_presents.end() && Covered(it->second, it->second.size(), serial, rect);
    }

    // Whether the first count presents newer than serial cover rect: what the last of them
    // leaves uncovered (up to four bands) must be covered by the others.
    static bool Covered(const std::deque<Presented>& presents, size_t count, unsigned long serial, RECT rect) {
        if (rect.left >= rect.right || rect.top >= rect.bottom)
            return true;
        if (!count)
            return false;
        const Presented& p = presents[count - 1];
        RECT r = p.rect;
        if (p.serial <= serial || r.left >= rect.right || r.right <= rect.left || r.top >= rect.bottom ||
            r.bottom <= rect.top)
            return Covered(presents, count - 1, serial, rect);
        int top = std::max(r.top, rect.top), bottom = std::min(r.bottom, rect.bottom);
        const RECT bands[] = {{rect.left, rect.top, rect.right, top},
                              {rect.left, bottom, rect.right, rect.bottom},
                              {rect.left, top, std::max(r.left, rect.left), bottom},
                              {std::min(r.right, rect.right), top, rect.right, bottom}};
        for (const RECT& band : bands)
            if (!Covered(presents, count - 1, serial, band))
                return false;
        return true;
    }

    // Under m_segmentLock: a window's shared-memory image of at least stride x rows pixels,
    // made or grown on demand (with room to spare, so that a window being resized keeps its
    // segment); null when the server offers none or the segment cannot be made.
    Segment* ShmSegment(Window x, Visual* visual, int depth, int stride, int rows) {
        if (!m_shm)
            return nullptr;
        auto it = m_segments.find(x);
        if (it != m_segments.end() && it->second.image->width >= stride && it->second.image->height >= rows)
            return &it->second;
        if (it != m_segments.end()) {
            stride = std::max(stride, it->second.image->width);
            rows = std::max(rows, it->second.image->height);
            ShmFreeLocked(it);
        }
        constexpr int SEGMENT_ROOM = 128;  // pixels of growth a new segment allows for
        stride = (stride + SEGMENT_ROOM - 1) / SEGMENT_ROOM * SEGMENT_ROOM;
        rows = (rows + SEGMENT_ROOM - 1) / SEGMENT_ROOM * SEGMENT_ROOM;
        // The image keeps the address of its segment record: it lives in the map's node.
        Segment& segment = m_segments[x];
        segment.image = XShmCreateImage(m_display, visual, unsigned(depth), ZPixmap, nullptr, &segment.info,
                                        unsigned(stride), unsigned(rows));
        segment.info.shmid = segment.image ? shmget(IPC_PRIVATE, size_t(segment.image->bytes_per_line) * size_t(rows),
                                                    IPC_CREAT | 0600)
                                           : -1;
        segment.info.shmaddr = segment.info.shmid < 0 ? reinterpret_cast<char*>(-1)
                                                      : static_cast<char*>(shmat(segment.info.shmid, nullptr, 0));
        segment.info.readOnly = True;
        if (segment.info.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(m_display, &segment.info)) {
            if (segment.info.shmaddr != reinterpret_cast<char*>(-1))
                shmdt(segment.info.shmaddr);
            if (segment.info.shmid >= 0)
                shmctl(segment.info.shmid, IPC_RMID, nullptr);
            if (segment.image) {
                segment.image->data = nullptr;
                XDestroyImage(segment.image);
            }
            m_segments.erase(x);
            m_shm = false;  // not again for this display
            return nullptr;
        }
        segment.image->data = segment.info.shmaddr;
        XSync(m_display, False);
        shmctl(segment.info.shmid, IPC_RMID, nullptr);  // gone once both sides detach
        return &segment;
    }

    // The last of our requests the server is known to have carried out: Xlib learns it from
    // each event and reply it reads, whichever thread reads them.
    unsigned long RequestsRead() {
        XLockDisplay(m_display);
        unsigned long read = LastKnownRequestProcessed(m_display);
        XUnlockDisplay(m_display);
        return read;
    }

    // Under m_segmentLock: whether a present the server may not have read (by the last
    // request known carried out) meets rect; those it has read are forgotten.
    static bool Unread(Segment* segment, RECT rect, unsigned long read) {
        std::vector<Presented>& unread = segment->unread;
        unread.erase(std::remove_if(unread.begin(), unread.end(), [&](const Presented& p) { return p.serial <= read; }),
                     unread.end());
        return std::any_of(unread.begin(), unread.end(), [&](const Presented& p) {
            return p.rect.left < rect.right && rect.left < p.rect.right && p.rect.top < rect.bottom &&
                   rect.top < p.rect.bottom;
        });
    }

    // Under m_segmentLock: returns once the server has read every part of the segment that
    // rect meets. What Xlib knows is asked only when a present meets rect at all, then the
    // events already on the connection are read; a round trip only when a present still on
    // its way meets rect.
    void WaitUntilRead(Segment* segment, RECT rect) {
        if (!Unread(segment, rect, 0) || !Unread(segment, rect, RequestsRead()))
            return;
        WakeReaderForQueued();
        if (!Unread(segment, rect, RequestsRead()))
            return;
        XSync(m_display, False);
        WakeReaderForQueued();
        segment->unread.clear();
    }

    void ShmFree(Window x) {
        std::lock_guard<std::mutex> lock(m_segmentLock);
        auto it = m_segments.find(x);
        if (it != m_segments.end())
            ShmFreeLocked(it);
    }

    void ShmFreeLocked(std::map<Window, Segment>::iterator it) {
        XShmDetach(m_display, &it->second.info);
        XSync(m_display, False);
        shmdt(it->second.info.shmaddr);
        it->second.image->data = nullptr;
        XDestroyImage(it->second.image);
        m_segments.erase(it);
    }

    // _NET_WM_STATE_FULLSCREEN: as a property before the window is shown, and as a request
    // to the window manager once it holds the window. A maximised state is dropped before the
    // window goes full screen, so that the manager has none to give back when it leaves (it
    // would make the window full screen again); one given back all the same is dropped as it
    // comes (StateChanged). Whether the window is full screen is what this program last asked
    // for, or what the manager says: the manager may not have answered the last request yet.
    void SetFullScreen(Window x, bool on) {
        bool full = false, maximized = false;
        ReadState(x, &full, &maximized);
        bool entering;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            entering = on && m_fullScreenAsked.insert(x).second;
            full = !on && (m_fullScreenAsked.erase(x) != 0 || full);
            if (on)
                m_holds.erase(x);
        }
        // Without a manager that keeps the state, nothing gives a maximised state back.
        bool managed = (entering || full) && RootSupports(m_fullScreenAtom);
        if (!on && full && managed) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_leavingFullScreen.insert(x);
            m_holds[x] = {std::chrono::steady_clock::now()};
        }
        if (entering && managed)
            StateRequest(x, false, m_maximizedAtom[0], m_maximizedAtom[1]);
        StateRequest(x, on, m_fullScreenAtom, 0);
        if (!on && full && managed)
            StateRequest(x, false, m_maximizedAtom[0], m_maximizedAtom[1]);
    }

    // The manager changed the window's state: its maximise (the user asked for it) makes the
    // window full screen; the maximised state given back as it leaves full screen is dropped.
    // Leaving ends once the manager reports neither state: every property change of a window
    // it holds is its own, so a state read here is one the manager set.
    void StateChanged(UserWindow* window, Window x) {
        bool full = false, maximized = false;
        ReadState(x, &full, &maximized);
        bool leaving, asked;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            leaving = m_leavingFullScreen.count(x) != 0;
            asked = m_fullScreenAsked.count(x) != 0;
            if (leaving && !full && !maximized)
                m_leavingFullScreen.erase(x);
        }
        if (leaving && maximized && !full)
            StateRequest(x, false, m_maximizedAtom[0], m_maximizedAtom[1]);
        else if (!leaving && !asked && maximized && !full)
            UserInputMessage(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    }

    // Whether the window manager's report that a top-level window is at rect (on the screen)
    // tells the program where its window is; one that does not is kept as the manager's
    // last word (PlaceHold). The manager's answer to a placement of the program's ends the hold.
    bool TellsPlace(Window x, RECT rect) {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_holds.find(x);
        if (it == m_holds.end())
            return true;
        PlaceHold& hold = it->second;
        bool answer = std::any_of(hold.asked.begin(), hold.asked.end(),
                                  [&](const RECT& asked) { return !memcmp(&asked, &rect, sizeof(RECT)); });
        if (answer || std::chrono::steady_clock::now() >= hold.since + X11_HOLD_BOUND) {
            m_holds.erase(it);
            return true;
        }
        hold.held = true;
        hold.last = rect;
        return false;
    }

    bool Holding(Window x) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_holds.count(x) != 0;
    }

    // Holds the manager gave no answer to within X11_HOLD_BOUND end: the window is where the
    // manager last reported it.
    void EndOverdueHolds() {
        std::vector<std::pair<Window, RECT>> due;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto now = std::chrono::steady_clock::now();
            for (auto it = m_holds.begin(); it != m_holds.end();) {
                if (now < it->second.since + X11_HOLD_BOUND) {
                    ++it;
                    continue;
                }
                if (it->second.held)
                    due.emplace_back(it->first, it->second.last);
                it = m_holds.erase(it);
            }
        }
        for (const auto& [x, r] : due)
            if (HWND window = UserWindowFromNative(x))
                UserInputWindowPlaced(window, r.left, r.top, r.right - r.left, r.bottom - r.top);
    }

    // Adds or removes up to two state atoms (0 for none). The window's own property is
    // written only while no window manager holds the window (not shown yet, or no manager
    // keeps the state): once one does, the property is the manager's, and a write of ours
    // would drop the states it set there (the maximised one among them).
    void StateRequest(Window x, bool on, Atom first, Atom second) {
        bool shown;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            shown = m_shown.count(x) != 0;
        }
        if (!shown || !RootSupports(m_stateAtom)) {
            if (on)
                XChangeProperty(m_display, x, m_stateAtom, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&first), 1);
            else
                XDeleteProperty(m_display, x, m_stateAtom);
        }
        XEvent request = {};
        request.xclient.type = ClientMessage;
        request.xclient.window = x;
        request.xclient.message_type = m_stateAtom;
        request.xclient.format = 32;
        request.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
        request.xclient.data.l[1] = long(first);
        request.xclient.data.l[2] = long(second);
        request.xclient.data.l[3] = 1;
        XSendEvent(m_display, DefaultRootWindow(m_display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &request);
    }

    // Whether the window's _NET_WM_STATE holds full screen, and both maximised directions.
    void ReadState(Window x, bool* full, bool* maximized) {
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        int found = 0;
        *full = false;
        if (XGetWindowProperty(m_display, x, m_stateAtom, 0, 32, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success && data && format == 32) {
            const Atom* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                found += atoms[i] == m_maximizedAtom[0] || atoms[i] == m_maximizedAtom[1];
                *full = *full || atoms[i] == m_fullScreenAtom;
            }
        }
        if (data)
            XFree(data);
        *maximized = found == 2;
    }

    Display* m_display;
    Atom m_deleteAtom;
    Atom m_stateAtom, m_wmStateAtom, m_fullScreenAtom, m_maximizedAtom[2];
    bool m_xtest = false;
    Cursor m_blankCursor;
    int m_wake = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_readerEnded = false;  // under m_lock
    std::set<Window> m_windows;
    std::set<Window> m_mapped;
    std::set<Window> m_children;  // reparented into another window by WS_CHILD
    std::set<Window> m_goneWithParent;  // destroyed by the server with a window they were inside
    std::map<Window, Window> m_frames;  // a window manager's frame -> the top-level window of ours in it
    std::set<Window> m_popUps;    // override-redirect: no window manager takes them
    std::set<Window> m_leavingFullScreen;  // asked to leave full screen, not yet a plain window
    // Leaving full screen under a window manager, the manager first puts the window where it
    // remembers it, at times with the full-screen size, and reads the placement the program
    // asks for with the request to leave only after that: what it reports of the window's
    // place before its answer to such a placement is not the user's doing, and is held back.
    // A manager that gives no such answer within X11_HOLD_BOUND (it placed the window
    // otherwise, or the program asked for no placement) has its last report taken then.
    struct PlaceHold {
        std::chrono::steady_clock::time_point since;
        std::vector<RECT> asked;  // the program's placements since, on the screen
        bool held = false;        // a report held back: last
        RECT last = {};
    };
    std::map<Window, PlaceHold> m_holds;
    std::set<Window> m_fullScreenAsked;    // full screen as this program last asked
    std::set<Window> m_shown;              // mapped by this program (a manager may hold them)
    std::set<Window> m_released;           // whose WM_STATE the window manager deleted
    std::set<Window> m_iconifying;         // minimised, not yet unmapped by the manager
    std::set<Window> m_iconified;          // unmapped by the manager as asked: its next map gives it back
    // Windows shown with the focus whose focus request the server has not answered yet.
    // ShowWindow moved the window layer's focus itself, so the answer is only an echo: by the
    // time it arrives the program may have put the focus elsewhere, and it must not be taken
    // back. (A window shown without activation takes the focus when the answer comes.)
    std::set<Window> m_focusEchoes;
    bool m_focusCame = false;  // the last event gave a window of ours the focus (the reader's)
    bool m_cursorShown = true;
    XIM m_im = nullptr;
    XIMStyle m_style = 0;
    std::unique_ptr<UserX11Compose> m_compose;  // the reader's: keys without an input method
    std::map<Window, Ic> m_ics;
    std::mutex m_segmentLock;
    bool m_shm = false;  // under m_segmentLock after construction
    std::map<Window, Segment> m_segments;  // shared-memory images of painted windows
    // Taken with the display's lock held, so never held around an Xlib call.
    std::mutex m_presentLock;
    std::atomic<bool> m_held{false};  // requests wait in Xlib's buffer for Flush
    std::map<Window, std::deque<Presented>> m_presents;  // each window's latest presents, oldest first
};

}  // namespace

UserBackEnd* UserBackEndX11Create(const char* display) {
    static const bool threads = [] {
        if (!XInitThreads())
            return false;
        XSetErrorHandler(ReportXError);
        return true;
    }();
    if (!threads)
        return nullptr;
    Display* d = UserX11OpenDisplay(display);
    if (!d)
        return nullptr;
    UserClipboardX11Start(display);
    return new CX11(d);
}

}  // namespace Platform
