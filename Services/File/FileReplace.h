// Writing a file so that it replaces the one at its path only when whole: the
// new content goes to a file beside the target, is synced, and is then renamed over
// the target; the folder is synced so the rename lasts across a power loss. On every
// failure the file beside is removed and an older file at the path stays as it was.
// These calls go to the disk directly (no custom opener, no archive ids) and block.
//
// The replacement takes the old file's owner, group, mode, ACL, inode flags (chattr S, d,
// A and the like) and the other extended attributes the process may set before it takes
// the name. Where the process cannot keep the owner, the group, the ACL, an inode flag or
// an attribute of the system's (security.*, trusted.*) (a file another user lets it
// write), where it may not make a file in the folder (a read-only folder), may not rename
// over the old file (a sticky folder) or could never remove a name there (an append-only
// folder), the old file is written in place instead, so that no one gains or loses
// access: the new content is first written whole beside it (in the temporary folder when
// the file's own folder takes no new file or lets no name go) and synced; then the old file
// is held for the process alone (the lock its readers take shared), the blocks the new
// content needs are reserved, and it is copied in and synced. A failure before the copy
// (a full disk, readers that keep the file) leaves the old file as it was; one during the
// copy, or a kill, leaves the whole new content beside it, and a line names where; a
// failure before it gives back every block the reservation took, so that the file is as
// large and takes as much room as it did. A file the process may not write is not
// replaced: the save is refused, as a write would be.
// Only a file is replaced: a FIFO or a device at the path is written into directly, and
// nothing is renamed; a write into a FIFO that waits for a reader or for room ends when a
// quit signal came (errno EINTR). Another hard link of the old file keeps the old content
// (unless the file is written in place).
//
// A target that is a symbolic link stands for the file it names: that file is written
// beside and replaced, and the link stays. A link is not followed where the system's
// protection of shared folders would not follow it: in a sticky folder that everyone
// may write, a link that belongs neither to the saver nor to the folder's owner. That
// holds for every link the path passes through, folders too. A file or a FIFO of such an
// owner there is not written either, as the system would not open it for a program that
// makes its files there: the save is refused, and the line names its owner.
//
// Files beside are named "<target>.corvane-<n>.tmp", n from 1 to 16 (for a name too long
// for that, its first bytes and a hash of the whole name stand for it); when all sixteen
// are held, "<target>.corvane-r<8 random hex digits>.tmp". A name is made only when no
// file has it. A writer holds a lock on its file while it writes; a file of those names
// that no one holds and that belongs to the process's user is what a killed writer left,
// and a save removes those of its own name, and only those (it tries the sixteen names;
// only a save that finds all sixteen held reads the folder, for the names with a random
// part, which nothing else finds again). A file in the temporary folder is named and swept
// the same way, after the first bytes of the target's name and a hash of its path.
#pragma once

#include <climits>
#include <cstddef>

#include "Core/Basics/Types.h"
#include "Core/Platform/Common/QuitSignal.h"

// The steps of FileReplace that can fail; errno tells why.
enum FileReplaceResult : u32 {
    FILE_REPLACE_OK = 0,
    FILE_REPLACE_OPEN_FAILED = 1,    // the file beside could not be created
    FILE_REPLACE_WRITE_FAILED = 2,   // writing or syncing it failed (a full disk)
    FILE_REPLACE_RENAME_FAILED = 3,  // it could not take the target's name (a folder there)
    FILE_REPLACE_COPY_FAILED = 4,    // copying it into the old file failed; it stays beside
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
    // False once anything failed. A quit signal fails a large write between its blocks
    // (CQuitLook; errno EINTR): nothing is renamed or copied in.
    bool Write(const void* data, size_t bytes);
    bool Ok() const { return m_result == FILE_REPLACE_OK; }
    // Syncs, takes the target's name; the first failure (errno tells why).
    FileReplaceResult Finish();

private:
    void Fail(FileReplaceResult result, int error);
    CQuitLook m_look;
    u64 m_written = 0;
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
// the previous file is unchanged", the path in the system's form, the reason errno's
// (FileReplaceWhy); for FILE_REPLACE_COPY_FAILED the line names where the new content
// stays instead. True for FILE_REPLACE_OK.
bool FileReplaceLog(const char* writer, const wchar* path, FileReplaceResult result);
// FileReplace and FileReplaceLog. True when written.
bool FileReplaceOrLog(const char* writer, const wchar* path, const void* data, size_t bytes);
// Why the last replacement on this thread failed with error: the system's text, or for a
// link refused in a shared folder, which link.
const char* FileReplaceWhy(int error);
// Where the whole new content stays after a copy into the old file failed on this thread
// (FILE_REPLACE_COPY_FAILED, or FileReplaceCommit), else null.
const char* FileReplaceKept();

// The two ends of a replacement written by other means (a storage library), on system
// paths. FileReplaceBegin resolves path (following links) into target, makes the empty
// file beside it under which the writer then writes (opening it, truncating) and names
// it in temp; it already has the owner, mode and ACL the result will have. For a FIFO or
// a device temp is target itself (FileReplaceDirect) and nothing is made. False (errno
// set) when a name does not fit or the process may not write the file at target.
bool FileReplaceBegin(const char* path, char* target, size_t targetBytes, char* temp, size_t tempBytes);
// True when temp is the target itself, written directly.
bool FileReplaceDirect(const char* temp, const char* target);
// Removes the file beside written so far, or with keep lets it stay there as it is
// (nothing for a direct write).
void FileReplaceAbandon(const char* temp, const char* target, bool keep = false);
// Makes the synced file temp the file at target (renaming it over target and syncing the
// folder, or copying it in); false (errno set) when that failed. The file beside is then
// removed unless keep is set, or the copy into the old file had begun (FileReplaceKept
// names it). Nothing to do for a direct write.
bool FileReplaceCommit(const char* temp, const char* target, bool keep = false);
