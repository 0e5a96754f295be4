// A window taken off the screen for a fatal report, from a thread that a fault may have
// stopped anywhere: the process's own connection (and its lock) may be held by a thread
// that no longer runs, so the requests go over a connection of their own.
#include "Platform/User/UserInternal.h"
#include "Platform/User/UserX11Lost.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Platform {

namespace {

// _NET_WM_STATE requests: remove a state.
constexpr long NET_WM_STATE_REMOVE = 0;

// Whether a window manager holds the window (it sets WM_STATE on the windows it manages).
bool IsManaged(Display* display, Window window) {
    Atom type = None;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, XInternAtom(display, "WM_STATE", False), 0, 2, False, AnyPropertyType, &type,
                       &format, &count, &after, &data);
    if (data)
        XFree(data);
    return type != None;
}

}  // namespace

void UserX11HideForReport(const char* displayName, unsigned long native) {
    Display* display = UserX11OpenDisplay(displayName);
    if (!display)
        return;
    Window window = Window(native);
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    // Out of full screen first: a manager is asked, as it owns the state of the windows it
    // holds; without one the state is the window's own property.
    if (IsManaged(display, window)) {
        XEvent request = {};
        request.xclient.type = ClientMessage;
        request.xclient.window = window;
        request.xclient.message_type = state;
        request.xclient.format = 32;
        request.xclient.data.l[0] = NET_WM_STATE_REMOVE;
        request.xclient.data.l[1] = long(fullScreen);
        request.xclient.data.l[3] = 1;  // from a normal application
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &request);
    } else {
        XDeleteProperty(display, window, state);
    }
    // Below the others, then off the screen (withdrawn, so that a manager lets it go and
    // gives the focus to the next window).
    XLowerWindow(display, window);
    XWithdrawWindow(display, window, DefaultScreen(display));
    XSync(display, False);
    UserX11CloseDisplay(display);
}

}  // namespace Platform
