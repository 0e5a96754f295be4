// The life of the process around the application's main function: the platform core
// is built first and torn down last; every later step that owns something pushes an
// exit action, and exit actions run newest first.
#pragma once

#include "Core/Basics/Types.h"

using ExitAction = void (*)();

// Runs the platform core step (fault filter, runtime hooks, debug-output lock, heap,
// folders) and arranges for ProcessExit to run when the process exits normally.
void ProcessStart(int argc, char** argv);
// Pushes an action on the exit stack.
void ProcessExitPush(ExitAction action);
// Runs the exit stack, then the memory leak report and the heap's end. Runs once.
void ProcessExit();

// The process arguments as given to ProcessStart (argv[0] is the program).
int PlatformGetArgCount();
const char* const* PlatformGetArgs();

const wchar* PlatformGetShortName();
const wchar* PlatformGetShortNameUpper();
const wchar* PlatformGetTitle();
