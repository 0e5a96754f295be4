// The process environment: module path, current directory and full paths.
// Paths inside the engine are wide text in the engine's form: '\' is written, '\' and
// '/' are both accepted. PlatformPathToSystem is the one place where a path turns into
// the system's form (UTF-8 with '/'), right before a system call.
#pragma once

#include "Core/Basics/Types.h"

// Full path of the executable; the empty string on failure.
void EnvGetModulePath(unsigned chars, wchar* dst);
// Full path of path, with relative paths resolved against the current directory and
// "." and ".." segments resolved; path and dst may be the same buffer. 1 on success; 0,
// with the empty string, when resolution fails, the result does not fit or is empty.
int EnvGetFullPath(const wchar* path, unsigned chars, wchar* dst);
// The current directory; on failure logs "GetCurrentDirectory() failed %#x".
void EnvGetCurrentDir(unsigned chars, wchar* dst);
// Sets the current directory; 1 on success.
int EnvSetCurrentDir(const wchar* path);

// The system form of an engine path (separators become '/'); false when it does not fit.
bool PlatformPathToSystem(const wchar* path, char* dst, unsigned chars);
// The engine form of a system path (separators become '\').
void PlatformPathFromSystem(const char* path, wchar* dst, unsigned chars);
