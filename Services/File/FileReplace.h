// Writing a file so that it replaces the one at its path only when whole: the
// new content goes to a file beside the target, under a name of this process,
// is synced, and is then renamed over the target; the folder is synced so the
// rename lasts across a power loss. On every failure the file beside is removed
// and an older file at the path stays as it was. These calls go to the disk
// directly (no custom opener, no archive ids) and block.
//
// A target that is a symbolic link stands for the file it names: that file is
// written beside and replaced, and the link stays. Files beside are named
// "<target>.corvane-<pid>.tmp"; only such names, of processes that no longer run,
// are ever swept away, and only beside the target being written.
#pragma once

#include <cstddef>

#include "Core/Basics/Types.h"

// The steps of FileReplace that can fail; errno tells why.
enum FileReplaceResult : u32 {
    FILE_REPLACE_OK = 0,
    FILE_REPLACE_OPEN_FAILED = 1,    // the file beside could not be created
    FILE_REPLACE_WRITE_FAILED = 2,   // writing or syncing it failed (a full disk)
    FILE_REPLACE_RENAME_FAILED = 3,  // it could not take the target's name (a folder there)
};

// Replaces the file at path (an engine path) with bytes bytes of data.
FileReplaceResult FileReplace(const wchar* path, const void* data, size_t bytes);
// FileReplace; on failure one Error line "<writer> - couldn't <step> '<path>' (<reason>);
// the previous file is unchanged", the path in the system's form. True when written.
bool FileReplaceOrLog(const char* writer, const wchar* path, const void* data, size_t bytes);

// The two ends of a replacement written by other means (a storage library), on
// system paths. FileReplaceBegin resolves path (following links) into target and
// names in temp the file beside it under which this process writes; it first removes
// what killed writers of that target left. False (errno ENAMETOOLONG) when a name
// does not fit.
bool FileReplaceBegin(const char* path, char* target, size_t targetBytes, char* temp, size_t tempBytes);
// Renames the synced file temp over target and syncs the folder; false (errno
// set) when the rename failed, temp then removed.
bool FileReplaceCommit(const char* temp, const char* target);
