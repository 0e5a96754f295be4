// The process environment: variables, user and computer names, the module, the current
// and temporary folders, and full paths. Every buffer is sized in characters and holds
// at most MAX_PATH_CHARS for a path; a function that fills a buffer leaves the empty
// string there when it fails. Null buffers and zero sizes are assertions.
//
// Paths inside the engine are wide text in the engine's form: '\' is written, '\' and
// '/' are both accepted. PlatformPathToSystem is the one place where a path turns into
// the system's form (UTF-8 with '/'), right before a system call.
#pragma once

#include "Core/Basics/Types.h"

// Value of an environment variable; "" when it is missing or does not fit.
void EnvGetVariable(const wchar* name, unsigned chars, wchar* dst);
// Whether the switch name (such as "CORVANE_IMG_NO_SSE2") is on: set to exactly "1".
// Safe before the runtime's own constructors have run.
bool EnvSwitchIsOn(const char* name);
// Name of the user the process runs as.
void EnvGetUserName(unsigned chars, wchar* dst);
// The computer's host name.
void EnvGetComputerName(unsigned chars, wchar* dst);
// Full path of the executable, cut to the buffer.
void EnvGetModulePath(unsigned chars, wchar* dst);

// The notification reason under which EnvSetInstance records its instance.
constexpr unsigned ENV_PROCESS_ATTACH = 1;
// Records instance (any address inside a loaded module) as the module instance when
// reason is ENV_PROCESS_ATTACH; other reasons are ignored.
void EnvSetInstance(void* instance, unsigned reason);
// The recorded module instance; null until one is recorded.
void* EnvGetInstance();
// Full path of the module holding the recorded instance; of the executable when none
// is recorded.
void EnvGetInstancePath(unsigned chars, wchar* dst);

// Full path of path, with relative paths resolved against the current directory and
// "." and ".." segments resolved (".." of the root is the root, as for the system; a ".."
// after a symbolic link stays, for the system's walk to take it from the link's target);
// path and dst may be the same buffer. 1 on success; 0, with the empty string, when path is
// empty or the result does not fit.
int EnvGetFullPath(const wchar* path, unsigned chars, wchar* dst);
// Room for the full path of a name an open takes: the name limit (MAX_PATH_CHARS)
// applies to the name given, as for a save, not to what the current folder adds to a
// relative one.
constexpr unsigned ENV_FULL_PATH_CHARS = 4096;
// Full path of path taken relative to the directory base (itself resolved against the
// current directory). 0, with the empty string, when base is not an existing directory;
// else as EnvGetFullPath. The process's current directory is not touched, so other
// threads may use relative paths meanwhile.
int EnvGetFullPathFrom(const wchar* path, unsigned chars, wchar* dst, const wchar* base);
// The current directory; on failure, or when it does not fit, logs
// "GetCurrentDirectory() failed %#x" with the system error code.
void EnvGetCurrentDir(unsigned chars, wchar* dst);
// Sets the current directory; 1 on success.
int EnvSetCurrentDir(const wchar* path);
// The temporary folder ($TMPDIR, else /tmp) with a closing backslash; "\tmp\" cut to
// the buffer when that does not fit (in place of "C:\temp\": a drive letter names no
// folder here).
void EnvGetTempDir(unsigned chars, wchar* dest);

// How PlatformPathToSystem takes a name that is missing as written.
enum PlatformPathLookup : u32 {
    PLATFORM_PATH_FIND = 0,      // every segment is looked up without case
    PLATFORM_PATH_NEW_NAME = 1,  // a file to be made: its folders are, its own name is kept
};

// The system form of an engine path (separators become '/'; units U+DC80 to U+DCFF are
// the bytes of a name that is not UTF-8, StrUtf16ToSystemName); false when it does not
// fit. Names are case-sensitive here and were not in the engine's original home: when
// the exact path does not exist, each segment is looked up without ASCII case, from
// the root down, and the first segment found nowhere ends the lookup (it and the rest
// stay as given, so a path to be created keeps its new names). A file to be made
// (PLATFORM_PATH_NEW_NAME) takes the name it was given: another file whose name differs
// only in case is not it, and its folder is not read to find one.
bool PlatformPathToSystem(const wchar* path, char* dst, unsigned chars, u32 lookup = PLATFORM_PATH_FIND);
// PlatformPathToSystem of path's full path (EnvGetFullPath): the form every open of a
// file takes, so that a save and a load of one name reach one file. An empty path gives
// the empty string (true), for the system to refuse.
bool PlatformFullPathToSystem(const wchar* path, char* dst, unsigned chars, u32 lookup = PLATFORM_PATH_FIND);
// The path as the system writes it, for messages: its system form (as above) in wide
// text, or the path as given when that does not fit.
void PlatformPathShown(const wchar* path, wchar* dst, unsigned chars);
// The engine form of a system path (separators become '\').
void PlatformPathFromSystem(const char* path, wchar* dst, unsigned chars);
