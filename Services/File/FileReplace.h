// Writing a file so that it replaces the one at its path only when whole: the
// new content goes to a file beside the target, under a name of this process,
// is synced, and is then renamed over the target; the folder is synced so the
// rename lasts across a power loss. On every failure the file beside is removed
// and an older file at the path stays as it was. These calls go to the disk
// directly (no custom opener, no archive ids) and block.
//
// The replacement takes the old file's mode, and its owner and group where the process
// may set them, before it takes the name (a group it cannot keep gets no rights). A file
// the process may not write is not replaced: the save is refused, as a write would be.
// Only a file is replaced: a FIFO or a device at the path is written into directly, and
// nothing is renamed. Another hard link of the old file keeps the old content.
//
// A target that is a symbolic link stands for the file it names: that file is
// written beside and replaced, and the link stays. Files beside are named
// "<target>.corvane-<pid>.tmp" (for a name too long for that, its first 232 bytes
// stand for it); only such names, of processes that no longer run, are ever swept
// away, and only beside the target being written.
#pragma once

#include <climits>
#include <cstddef>

#include "Core/Basics/Types.h"

// The steps of FileReplace that can fail; errno tells why.
enum FileReplaceResult : u32 {
    FILE_REPLACE_OK = 0,
    FILE_REPLACE_OPEN_FAILED = 1,    // the file beside could not be created
    FILE_REPLACE_WRITE_FAILED = 2,   // writing or syncing it failed (a full disk)
    FILE_REPLACE_RENAME_FAILED = 3,  // it could not take the target's name (a folder there)
};

// A replacement written piece by piece, for writers that make their bytes as they go.
// The first failure is kept and later calls do nothing; an object destroyed before Finish
// abandons the replacement (the file beside is removed).
class CFileReplace {
public:
    explicit CFileReplace(const wchar* path);  // an engine path
    ~CFileReplace();
    CFileReplace(const CFileReplace&) = delete;
    CFileReplace& operator=(const CFileReplace&) = delete;
    // False once anything failed.
    bool Write(const void* data, size_t bytes);
    bool Ok() const { return m_result == FILE_REPLACE_OK; }
    // Syncs, takes the target's name; the first failure (errno tells why).
    FileReplaceResult Finish();

private:
    void Fail(FileReplaceResult result, int error);
    int m_fd = -1;
    bool m_direct = false;
    FileReplaceResult m_result = FILE_REPLACE_OK;
    int m_error = 0;
    char m_target[PATH_MAX];
    char m_temp[PATH_MAX + 32];
};

// Replaces the file at path (an engine path) with bytes bytes of data.
FileReplaceResult FileReplace(const wchar* path, const void* data, size_t bytes);
// For a failed result, one Error line "<writer> - couldn't <step> '<path>' (<reason>);
// the previous file is unchanged", the path in the system's form, the reason errno's.
// True for FILE_REPLACE_OK.
bool FileReplaceLog(const char* writer, const wchar* path, FileReplaceResult result);
// FileReplace and FileReplaceLog. True when written.
bool FileReplaceOrLog(const char* writer, const wchar* path, const void* data, size_t bytes);

// The two ends of a replacement written by other means (a storage library), on
// system paths. FileReplaceBegin resolves path (following links) into target and
// names in temp the file beside it under which this process writes; it first removes
// what killed writers of that target left. For a FIFO or a device temp is target itself
// (FileReplaceDirect). False (errno set) when a name does not fit or the process may
// not write the file at target.
bool FileReplaceBegin(const char* path, char* target, size_t targetBytes, char* temp, size_t tempBytes);
// True when temp is the target itself, written directly.
bool FileReplaceDirect(const char* temp, const char* target);
// Makes the empty file temp, private until it has the owner and mode of the file at
// target, for a writer that then opens it (truncating) to write; nothing to do for a
// direct write. False (errno set) when it cannot be made (a read-only folder).
bool FileReplaceCreate(const char* temp, const char* target);
// Removes the file beside written so far (nothing for a direct write).
void FileReplaceAbandon(const char* temp, const char* target);
// Hands the synced file temp the owner and mode of the file at target and renames it
// over target, then syncs the folder; false (errno set) when that failed, temp then
// removed. Nothing to do for a direct write.
bool FileReplaceCommit(const char* temp, const char* target);
