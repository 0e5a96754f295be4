// Connections to an X server that may go away. Xlib's own answer to a broken connection
// is to end the process from whichever thread noticed it, and with several threads on
// several connections that answer races itself (exit handlers running twice, threads
// left waiting on the exit lock). Every connection the program opens comes from here:
// losing one is a hang-up. The first loss is reported on standard error and SIGHUP is
// sent to the process, whose own handling ends the run as on any hang-up (an application
// without a handler ends as the signal ends it). The lost connections stay open but
// dead: their calls return at once, read no events and keep nothing (no connection from
// here may be made synchronous, which would take the place of what empties it).
// The program's own xcb_get_maximum_request_length stands in front of the library's, so
// that a dead connection never answers 0 (see UserX11Lost.cpp).
#pragma once

#include <X11/Xlib.h>

namespace Platform {

// XOpenDisplay(name) (null: $DISPLAY) for a connection whose loss is a hang-up; null
// when the display does not open, or when its server went away while it was set up (a
// loss like any other). A display that does not open while a connection from here is
// broken is such a loss too. Close it with UserX11CloseDisplay.
Display* UserX11OpenDisplay(const char* name);
// True once any connection from UserX11OpenDisplay was lost.
bool UserX11DisplayLost();
// True when the server's end of display's connection closed, or its socket failed, even
// though nothing read from it since. Only polls: safe in a signal handler.
bool UserX11ConnectionBroken(Display* display);
// As UserX11ConnectionBroken, and a broken connection counts as lost, as when Xlib finds
// it: for connections that libraries (EGL) use through XCB, where Xlib sees no error.
bool UserX11ConnectionLost(Display* display);
// XCloseDisplay for a connection from UserX11OpenDisplay; one whose server went away is
// left open instead, as Xlib's close would send requests to it (and complain that they
// do not fit its buffer).
void UserX11CloseDisplay(Display* display);

}  // namespace Platform
