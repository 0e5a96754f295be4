// The start-up list of the program's modules, run once from main right after
// ProcessStart and before the application runs.
#pragma once

// Builds every module's process-wide state in the fixed order below; each step that
// owns something registers its exit action, so teardown runs in the reverse order.
// Last, the window system: X11 when $DISPLAY answers and the run does not render through
// EGL's surfaceless platform, with the drawn message box installed; headless otherwise.
void AppStartup();

// The application's information hook: the graphics back end hands it one section (title
// "DirectX Device Info", text describing the adapter) after its first device set-up. The
// player keeps nothing of it.
void AppReportInfoSet(const char* title, const char* text);
