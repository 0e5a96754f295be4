// File-system services over the system's calls.
#pragma once

#include "Core/Basics/Types.h"

enum PlatformDirResult {
    PLATFORM_DIR_OK = 0,             // created, or it existed and no report was asked
    PLATFORM_DIR_FAILED = 1,         // the path cannot be resolved, or any other failure
    PLATFORM_DIR_ACCESS_DENIED = 2,
    PLATFORM_DIR_FILE_EXISTS = 3,    // a file (not a directory) of that name exists
    PLATFORM_DIR_EXISTS = 4,         // it existed and the caller asked to be told
};

// Creates one directory.
int PlatformCreateDirectory(const wchar* path, int reportExisting);
// Creates every directory along path that does not exist yet.
int PlatformCreateDirectoryPath(const wchar* path, int reportExisting);
