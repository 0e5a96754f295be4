#include "Platform/User/UserX11Lost.h"

#include <dlfcn.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

// Last: its min and max macros would break the standard headers.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace Platform {

namespace {

std::atomic<bool> s_lost{false};
// Set while the thread is inside XOpenDisplay: where the new connection's setup goes
// back to when its server goes away in the middle.
thread_local sigjmp_buf* t_opening = nullptr;

// The first loss found is reported, whichever connection and thread found it. No Xlib
// call: Xlib may hold the display's lock.
void CountLoss(Display* display) {
    if (!s_lost.exchange(true)) {
        fprintf(stderr, "The connection to the X server %s was lost\n", DisplayString(display));
        kill(getpid(), SIGHUP);
    }
}

// A dead connection is never closed (Xlib would write to it, or wait on its lock) but kept
// where a leak check still sees it: the process ends soon after a loss. The list outlives
// the static destructors, which close the window system's connection.
void KeepDead(Display* display) {
    static std::mutex lock;
    static std::vector<Display*>* const dead = new std::vector<Display*>;
    std::lock_guard<std::mutex> hold(lock);
    dead->push_back(display);
}

// Called by Xlib with the connection marked dead, on the thread that noticed; the
// display is locked then. Each thread that finds its connection broken comes here.
// A connection still being opened has Xlib's own exit handler, which would end the
// process with exit code 1 before the hang-up is handled: the open is left instead,
// with that half-made display (locked by Xlib for the handler) never touched again.
int OnIoError(Display* display) {
    CountLoss(display);
    if (sigjmp_buf* opening = t_opening) {
        t_opening = nullptr;
        KeepDead(display);
        siglongjmp(*opening, 1);
    }
    return 0;
}

// Instead of Xlib's exit: the connection stays dead and its calls return. Xlib locks the
// display for an exit handler, which it expects never to return: the lock is given back,
// or every other thread would wait for it for good.
void KeepRunning(Display* display, void*) { XUnlockDisplay(display); }

// Called by Xlib after each request call. Once a connection is dead Xlib sends nothing
// more but still appends each request to the display's buffer, which is then never
// emptied: after some hundreds of calls the buffer is full, Xlib says a request "would
// exceed buffer size" and hands its caller no request, which the caller then writes
// through (a fault). Emptying the dead display's buffer here keeps every later call of
// every thread harmless, whichever part of the program makes it.
// It takes no lock: libraries also call it with the display still locked (RandR's
// XRRGetScreenInfo when its reply does not come, as on a lost connection), where taking
// Xlib's lock again would wait for good. The dead mark is set once, and moving the
// buffer's end back to its start keeps a request another thread writes meanwhile inside
// the buffer, whatever it read of the end.
int DropDeadRequests(Display* display) {
    if (__atomic_load_n(&display->flags, __ATOMIC_RELAXED) & XlibDisplayIOError)
        __atomic_store_n(&display->bufptr, display->buffer, __ATOMIC_RELAXED);
    return 0;
}

// The connections from UserX11OpenDisplay not closed yet. The list outlives the static
// destructors, as the dead ones' list does.
struct OpenConnections {
    std::mutex lock;
    std::vector<Display*> displays;
};
OpenConnections& Open() {
    static OpenConnections* const open = new OpenConnections;
    return *open;
}

// XOpenDisplay, or null when the server went away while the connection was set up. Not
// inlined, so that no variable of the caller is held across the jump back.
[[gnu::noinline]] Display* OpenUnlessLost(const char* name) {
    sigjmp_buf opening;
    if (sigsetjmp(opening, 0) != 0)
        return nullptr;
    t_opening = &opening;
    Display* display = XOpenDisplay(name);
    t_opening = nullptr;
    return display;
}

}  // namespace

Display* UserX11OpenDisplay(const char* name) {
    static std::once_flag installed;
    std::call_once(installed, [] { XSetIOErrorHandler(OnIoError); });
    Display* display = OpenUnlessLost(name);
    OpenConnections& open = Open();
    std::lock_guard<std::mutex> hold(open.lock);
    if (!display) {
        // Refused while a connection the program holds is broken: its server went away,
        // a loss even though nothing read that connection since (its reader may not have
        // run yet), so that the caller of this open finds it counted.
        for (Display* held : open.displays)
            if (UserX11ConnectionLost(held))
                break;
        return nullptr;
    }
    XSetIOErrorExitHandler(display, KeepRunning, nullptr);
    XSetAfterFunction(display, DropDeadRequests);
    open.displays.push_back(display);
    return display;
}

bool UserX11DisplayLost() { return s_lost.load(); }

bool UserX11ConnectionBroken(Display* display) {
    // The server's end closed (a connection that has not read since does not know yet),
    // or the socket failed.
    pollfd connection = {ConnectionNumber(display), 0, 0};
    return poll(&connection, 1, 0) == 1 && (connection.revents & (POLLHUP | POLLERR));
}

bool UserX11ConnectionLost(Display* display) {
    if (!UserX11ConnectionBroken(display))
        return false;
    CountLoss(display);
    return true;
}

void UserX11CloseDisplay(Display* display) {
    if (!display)
        return;
    {
        OpenConnections& open = Open();
        std::lock_guard<std::mutex> hold(open.lock);
        std::erase(open.displays, display);
    }
    if (UserX11ConnectionBroken(display)) {
        KeepDead(display);
        return;
    }
    XCloseDisplay(display);
}

}  // namespace Platform

// Mesa's software presentation on X11 sends the image in pieces of the server's largest
// request, which xcb reports as 0 once the connection is broken: the piece is then no
// rows, and the loop sending the image never ends, holding the thread that presents
// (and so the script and the program's end). When a server goes away in the middle of a
// frame, the program's executable answers for the library (it exports this symbol):
// a broken connection answers the largest size the protocol allows, the image goes in one
// request, which a broken connection drops at once, and the present returns.
extern "C" uint32_t xcb_get_maximum_request_length(xcb_connection_t* connection) {
    using Query = uint32_t (*)(xcb_connection_t*);
    static const Query library = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "xcb_get_maximum_request_length"));
    uint32_t words = library ? library(connection) : 0;
    constexpr uint32_t LARGEST_REQUEST_WORDS = 0x3FFFFF;  // BIG-REQUESTS' usual limit, in 4-byte words
    return words ? words : LARGEST_REQUEST_WORDS;
}
