// Path services for higher code: the executable's path and folder, full paths, an
// existence test, making and removing directory chains, and listing files into an
// array. The path text routines (IsSlash, PathCombine, ...) come with this header.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Linux/Common/File.h"

// One listed file.
struct FileFindEntry {
    u32 kind;        // FileFindKind flags
    u64 size;        // bytes
    u64 writeTime;   // 100-nanosecond units since 1601-01-01
    wchar name[MAX_PATH_CHARS];  // full path, cut to MAX_PATH_CHARS - 1 characters
};

// Appends every reported entry to an array, in reporting order.
class FileFindNotify : public IFileFindNotify {
public:
    explicit FileFindNotify(TFArray<FileFindEntry>* entries) : m_entries(entries) {}
    void FileFound(u32 kind, u64 size, u64 writeTime, const wchar* path) override;

private:
    TFArray<FileFindEntry>* m_entries;
};

// Flags of PathMakeDirectory.
enum PathMakeDirectoryFlags : unsigned {
    PATH_MAKE_DIR_PARENTS = 1,         // create every missing directory along the path
    PATH_MAKE_DIR_REPORT_EXISTING = 2, // an existing directory gives PLATFORM_DIR_EXISTS
};
// Flags of PathRemoveDirectory.
enum PathRemoveDirectoryFlags : unsigned {
    PATH_REMOVE_DIR_PARENTS = 1,  // then each parent that has just become empty
};

// The executable's full path, cut to dstChars.
void PathGetModulePath(wchar* dst, unsigned dstChars);
// The executable's folder with a closing backslash.
void PathGetModuleDir(wchar* dst, unsigned dstChars);
// Makes the executable's folder the process's current directory (process-wide).
void PathSetCurrentDirToModule();
// Full path of path; false, with dst empty, when it has none.
bool PathGetFullPath(wchar* dst, const wchar* path, unsigned dstChars);
// Full path of path taken relative to the directory baseDir; false, with dst empty,
// when baseDir is not an existing directory or the path has no full form.
bool PathGetFullPathFrom(unsigned dstChars, const wchar* baseDir, const wchar* path, wchar* dst);
// True when an existing file (not a directory) has that path.
bool PathIsFile(const wchar* path);
// Makes the directory (with PATH_MAKE_DIR_PARENTS every one along it). A
// PlatformDirResult.
int PathMakeDirectory(const wchar* path, unsigned flags);
// Removes the empty directory, and with PATH_REMOVE_DIR_PARENTS its parents while they
// become empty. Reports nothing.
void PathRemoveDirectory(const wchar* path, unsigned flags);
// Appends every entry FileFindFiles reports for pattern and options to entries, after what
// the array already holds.
void PathFindFiles(TFArray<FileFindEntry>* entries, const wchar* pattern, unsigned options);
