// File-system services over the system's calls. Paths are engine paths (see Env.h);
// the ones noted are first made full with EnvGetFullPath into MAX_PATH_CHARS.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

enum PlatformDirResult {
    PLATFORM_DIR_OK = 0,             // created, or it existed and no report was asked
    PLATFORM_DIR_FAILED = 1,         // the path cannot be resolved, or any other failure
    PLATFORM_DIR_ACCESS_DENIED = 2,
    PLATFORM_DIR_FILE_EXISTS = 3,    // a file (not a directory) of that name exists
    PLATFORM_DIR_EXISTS = 4,         // it existed and the caller asked to be told
};

// Options of FileFindFiles.
enum FileFindFlags : unsigned {
    FILE_FIND_FILES = 0x01,
    FILE_FIND_DIRECTORIES = 0x02,  // never "." and ".."
    FILE_FIND_HIDDEN = 0x04,       // also hidden entries (names starting with a dot)
    FILE_FIND_SYSTEM = 0x08,       // also system entries; this file system has none
    FILE_FIND_RECURSE = 0x10,      // the subdirectories too; a pattern holding "**" implies it
};

// Kind flags passed to IFileFindNotify.
enum FileFindKind : u32 {
    FILE_KIND_FILE = 1,
    FILE_KIND_DIRECTORY = 2,
    FILE_KIND_HIDDEN = 4,
    FILE_KIND_SYSTEM = 8,
};

class IFileFindNotify {
public:
    // One found entry: its kind flags, size in bytes (0 for a directory), last write
    // time in 100-nanosecond units since 1601-01-01, and the pattern's directory part
    // joined with the entry's name, whole even when longer than MAX_PATH_CHARS - 1.
    virtual void FileFound(u32 kind, u64 size, u64 writeTime, const wchar* path) = 0;

protected:
    ~IFileFindNotify() = default;
};

// open(2) of a system path that never waits in the open: a FIFO that nobody writes
// would hold a reader there, deaf to a quit signal (the handlers restart the call). A FIFO
// opened for reading is open at once, for the caller to refuse by its type; one opened
// for writing without a reader fails with ENXIO. Once open, the descriptor blocks as
// usual. -1 with errno set on failure.
int PlatformOpenNoWait(const char* system, int flags, unsigned mode = 0);

// A system time (seconds and nanoseconds since 1970) as a Windows file time: 100-nanosecond
// units since 1601-01-01.
u64 PlatformFileTimeOf(i64 seconds, i64 nanoseconds);

// Deletes the file (full path); 1 on success.
int PlatformFileDelete(const wchar* path);
// 1 when path names an existing entry that is not a directory.
int PlatformFileExists(const wchar* path);
// Creates one directory (full path); its parent must exist. A PlatformDirResult.
int PlatformCreateDirectory(const wchar* path, int reportExisting);
// Creates every directory along the full path that does not exist yet. The result is
// that of the last directory's creation.
int PlatformCreateDirectoryPath(const wchar* path, int reportExisting);
// Removes the directory (full path) when it is one and not a symbolic link; it must be
// empty. 1 on success.
int PlatformRemoveDirectory(const wchar* path);
// Moves or renames a file or directory; an existing dst is not replaced. 1 on success.
int PlatformFileMove(const wchar* src, const wchar* dst);
// Copies a file with its last write time, replacing an existing dst (never src itself).
// 1 on success.
int PlatformFileCopy(const wchar* src, const wchar* dst);
// Last write time in 100-nanosecond units since 1601-01-01; 0 when there is no entry.
u64 PlatformFileGetTime(const wchar* path);
// Reads the whole regular file at path (as it stands, not made full) into data, sized to
// the file. False when the path is empty or has no system form, the file does not open,
// is not a regular file, holds maxBytes or more, or a read fails or ends early; data's
// content then means nothing.
bool PlatformFileReadWhole(const wchar* path, TFArray<u8>* data, u64 maxBytes);

// Reports the entries matching fileSpec (a directory part and a name pattern where '*'
// is any run and '?' any one character, without ASCII case), in name order, then
// searches the subdirectories when asked. A missing directory reports nothing and logs
// nothing; other listing failures log "FileFindFiles(%s) failed %#x". Symbolic links
// to directories are reported but not searched, so that a link cannot loop.
void FileFindFiles(const wchar* fileSpec, unsigned flags, IFileFindNotify* notify);
