// The run's window system as a whole: whether it reaches a screen, and the quit that
// reaches every thread's message loop.
//
// Whether a run is headless is decided once, by the back end UserGetBackEnd (User.h)
// chooses on its first question, and every layer asks that rather than the environment:
// a run is headless when EGL_PLATFORM is "surfaceless" or $DISPLAY is unset or empty, or
// when $DISPLAY does not open; otherwise its windows are on $DISPLAY. UserSetBackEnd with
// a display given chooses that display whatever the environment says.
#pragma once

#include <string>

namespace Platform {

// The X display the X11 back end opened; empty when the run is headless. Chooses the
// back end when none is chosen yet.
std::string UserGetDisplayName();
// PostQuitMessage for every thread that has a message queue, from any thread: the modal
// loops they wait in (message boxes, file dialogs, pop-up menus) end, as the program does.
void PostQuitMessageToAllThreads(int exitCode);

}  // namespace Platform
