// Writing a file so that it replaces the one at its path only when whole: the
// new content goes to a file beside the target, under a name of this process,
// is synced, and is then renamed over the target; the folder is synced so the
// rename lasts across a power loss. On every failure the file beside is removed
// and an older file at the path stays as it was. These calls go to the disk
// directly (no custom opener, no archive ids) and block.
#pragma once

#include <cstddef>

#include "Core/Basics/Types.h"

// The steps of FileReplace that can fail; errno tells why.
enum FileReplaceResult : u32 {
    FILE_REPLACE_OK = 0,
    FILE_REPLACE_OPEN_FAILED = 1,    // the file beside could not be created (or the path made)
    FILE_REPLACE_WRITE_FAILED = 2,   // writing or syncing it failed (a full disk)
    FILE_REPLACE_RENAME_FAILED = 3,  // it could not take the target's name
};

// Replaces the file at path (an engine path) with bytes bytes of data.
FileReplaceResult FileReplace(const wchar* path, const void* data, size_t bytes);

// The two ends of a replacement written by other means (a storage library), on
// system paths. The name beside target under which this process writes; false
// when it does not fit in bytes.
bool FileReplaceTempName(char* temp, size_t bytes, const char* target);
// Removes the files beside target that FileReplaceTempName names for other processes
// and that no longer run (killed while writing): each write of a target calls it first.
void FileReplaceRemoveStale(const char* target);
// FileReplaceRemoveStale for target and for every other file of its folder that is there
// beside its own killed replacement: a writer of many files (packages) leaves none of
// its kind behind once it writes any of them.
void FileReplaceRemoveStaleBeside(const char* target);
// Renames the synced file temp over target and syncs the folder; false (errno
// set) when the rename failed, temp then removed.
bool FileReplaceCommit(const char* temp, const char* target);
