// The application: what the executable runs between the platform's start and exit.
#pragma once

#include "Core/Basics/Types.h"

// Installs the application's report handler, reads the command line and runs the
// program; returns the exit code.
int AppMain();

// Reads the command line (text, or the process's arguments when null): exactly one
// positional argument, the script path. On success the path is stored (cut to
// MAX_PATH_CHARS - 1 characters), its folder becomes the current directory and 1 is
// returned; otherwise nothing changes or is reported and 0 is returned.
int AppParseCommandLine(const wchar* text);
// The script named on the command line; empty when none was.
const wchar* AppGetScriptPath();
