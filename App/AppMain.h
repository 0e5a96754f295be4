// The application: what the executable runs between the platform's start and exit.
// Everything it does happens in a script: the one named on the command line, else the
// boot script at the end of the executable's own file.
//
// The boot script is the text from the last occurrence of the bytes "from core im" (the
// start of the line "from core import *") in the executable to the end of the file. A
// demo is made into a program of its own by appending its script, which must hold that
// line, to a copy of the executable:
//     cat corvane demo.py > demo && chmod +x demo
// Whatever precedes that line in the script is not run.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Event/EvtDispatch.h"

// The first thing the process does: SIGINT, SIGTERM and SIGHUP are caught from here on.
// The first is kept, and AppMain makes it the run's quit once the event system runs (a
// script that has not started yet is interrupted at its first step); a second ends the
// process as the signal would.
void AppCatchQuitSignals();

// Installs the application's report handler, reads the command line and runs the event
// system until its last context ends. Returns the exit code: 0, or non-zero when the
// script could not be found or opened, raised an error, or raised SystemExit with a
// non-zero code.
int AppMain();

// Reads the command line (text, or the process's arguments when null): exactly one
// positional argument, the script path. On success the path is stored, its folder
// becomes the current directory and 1 is returned; otherwise nothing changes or is
// reported and 0 is returned. A path of MAX_PATH_CHARS characters or more is stored cut
// and changes no folder: the start callback reports it as too long rather than running
// the cut path, which would name another file. A folder that cannot be entered (missing,
// not a folder, not searchable) leaves the current directory as it was, and the start
// callback reports the script as not opened rather than running a file of its name from
// the current directory. From the process's
// arguments, a path that is not UTF-8 is used as the bytes given.
int AppParseCommandLine(const wchar* text);
// The script named on the command line; empty when none was.
const wchar* AppGetScriptPath();

// The creation handler of the first event context: registers the DESTROY handler,
// starts the interpreter with its modules and runs the script.
void AppStartCallback(const EventMsg* msg, const void* payload);
// At DESTROY of the first context: releases the script callables held by the event
// module and shuts the interpreter down.
void AppDestroyHandler(const EventMsg* msg, const void* payload);
