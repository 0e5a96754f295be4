// The life of the process around the application's main function: the platform core
// is built first and torn down last; every later step that owns something pushes an
// exit action, and exit actions run newest first.
//
// Start-up is explicit: main calls ProcessStart (the platform core and the list of
// shutdown callbacks), then the application's list of module steps (App/AppStartup),
// in a fixed order. No step relies on the order of static initialisation.
#pragma once

#include "Core/Basics/Types.h"

using ExitAction = void (*)();

// Runs the platform core step (fault filter, runtime hooks, debug-output lock, heap,
// folders), builds the list of shutdown callbacks and arranges for ProcessExit to run
// when the process exits normally.
void ProcessStart(int argc, char** argv);
// Pushes an action on the exit stack.
void ProcessExitPush(ExitAction action);
// Runs the exit stack, then the memory leak report and the heap's end. Runs once.
void ProcessExit();

// Data execution prevention for the process; non-zero on success. Linux keeps data
// (heap, stacks, data segments) non-executable by itself, so switching it on succeeds
// without a call and switching it off is refused.
int EnableDep(int enable);

// The process arguments as given to ProcessStart (argv[0] is the program).
int PlatformGetArgCount();
const char* const* PlatformGetArgs();

const wchar* PlatformGetShortName();
const wchar* PlatformGetShortNameUpper();
const wchar* PlatformGetTitle();
