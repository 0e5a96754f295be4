#include "Platform/User/UserX11Lost.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace Platform {

namespace {

std::atomic<bool> s_lost{false};

// Called by Xlib with the connection marked dead, on the thread that noticed; the
// display is locked then, so nothing here calls Xlib. Each thread that finds its
// connection broken comes here; the first reports it.
int OnIoError(Display* display) {
    if (!s_lost.exchange(true)) {
        fprintf(stderr, "The connection to the X server %s was lost\n", DisplayString(display));
        kill(getpid(), SIGHUP);
    }
    return 0;
}

// Instead of Xlib's exit: the connection stays dead and its calls return. Xlib locks the
// display for an exit handler, which it expects never to return: the lock is given back,
// or every other thread would wait for it for good.
void KeepRunning(Display* display, void*) { XUnlockDisplay(display); }

}  // namespace

Display* UserX11OpenDisplay(const char* name) {
    static std::once_flag installed;
    std::call_once(installed, [] { XSetIOErrorHandler(OnIoError); });
    Display* display = XOpenDisplay(name);
    if (display)
        XSetIOErrorExitHandler(display, KeepRunning, nullptr);
    return display;
}

bool UserX11DisplayLost() { return s_lost.load(); }

}  // namespace Platform
