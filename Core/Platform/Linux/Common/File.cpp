/*
 * Carries out file and directory operations through Linux system calls. An engine path is turned
 * into a system path in a local PATH_MAX buffer before the call; deleting a file and creating or
 * removing a directory go through the full path, the other operations convert the path as given. A
 * move across file systems falls back on the copy helper, and both directory creators share one
 * routine that sorts errno into a result code. A search reads and sorts a whole directory, reports
 * its matches through the notify interface, then calls itself for the subdirectories.
 */
#include "Core/Platform/Linux/Common/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

namespace {

u64 FileTimeOf(const struct stat& info) { return PlatformFileTimeOf(info.st_mtim.tv_sec, info.st_mtim.tv_nsec); }

// Takes the error by value because the stat below may overwrite errno. stat follows links, so a
// symbolic link to a directory counts as an existing directory.
int ClassifyCreateFailure(int error, const char* path, int reportExisting) {
    if (error == EACCES || error == EPERM || error == EROFS)
        return PLATFORM_DIR_ACCESS_DENIED;
    if (error != EEXIST)
        return PLATFORM_DIR_FAILED;
    struct stat info;
    if (stat(path, &info) != 0)
        return PLATFORM_DIR_FAILED;
    if (!S_ISDIR(info.st_mode))
        return PLATFORM_DIR_FILE_EXISTS;
    return reportExisting ? PLATFORM_DIR_EXISTS : PLATFORM_DIR_OK;
}

int CreateSystemDirectory(const char* path, int reportExisting) {
    if (mkdir(path, 0777) == 0)
        return PLATFORM_DIR_OK;
    return ClassifyCreateFailure(errno, path, reportExisting);
}

// Copies the regular file src onto dst (created or truncated), with src's mode and last
// write time. dst must not be src: truncating it would lose the data being copied.
bool CopySystemFile(const char* src, const char* dst, bool replace) {
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat from;
    if (fstat(in, &from) != 0 || !S_ISREG(from.st_mode)) {
        close(in);
        return false;
    }
    // O_TRUNC is left out on purpose: when both names lead to one inode, truncating at open would
    // destroy the source before the device and inode comparison below can refuse. The mode passes
    // through the umask and takes effect only when the file is created here.
    int out = open(dst, O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? 0 : O_EXCL), from.st_mode & 07777);
    if (out < 0) {
        close(in);
        return false;
    }
    struct stat to;
    bool ok = fstat(out, &to) == 0 && !(to.st_dev == from.st_dev && to.st_ino == from.st_ino) &&
              ftruncate(out, 0) == 0;
    char buffer[65536];
    while (ok) {
        ssize_t n = read(in, buffer, sizeof(buffer));
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // write may accept fewer bytes than asked: if 40000 of 65536 go out, the next turn starts
        // at buffer + 40000 with 25536 left.
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buffer + done, n - done);
            ok = w > 0;
            done += ok ? w : 0;
        }
    }
    if (ok) {
        // Set after the last write, since each write moves the modification time to the present.
        timespec times[2] = {from.st_atim, from.st_mtim};
        futimens(out, times);
    }
    // close comes before ok in the expression so that it runs even after a failure; an error the
    // system reports only at close also fails the copy.
    ok = close(out) == 0 && ok;
    close(in);
    return ok;
}

// ---- Finding files ----------------------------------------------------------------

// '*' matches any run, '?' any one character, others match without ASCII case. At the
// end of a name a pattern rest of "." and stars still matches, so "*.*" takes names
// without a dot as it always did.
bool MatchPattern(const wchar* pattern, const wchar* name) {
    // Only the latest star is remembered. On a mismatch that star swallows one more character and
    // matching resumes behind it: "*.txt" on "a.b.txt" first tries the dot after "a", fails at
    // "b", and then succeeds from the second dot.
    const wchar* star = nullptr;
    const wchar* starName = nullptr;
    while (*name) {
        if (*pattern == '*') {
            while (*pattern == '*')
                ++pattern;
            star = pattern;
            starName = name;
            continue;
        }
        if (*pattern && (*pattern == '?' || StrCharToLower(*pattern) == StrCharToLower(*name))) {
            ++pattern;
            ++name;
            continue;
        }
        if (!star)
            return false;
        pattern = star;
        name = ++starName;
    }
    while (*pattern == '*')
        ++pattern;
    // For "*.*" on "readme" the name runs out with ".*" left over; the dot and the stars after it
    // are accepted as empty.
    if (*pattern == '.') {
        const wchar* rest = pattern + 1;
        while (*rest == '*')
            ++rest;
        if (!*rest)
            return true;
    }
    return !*pattern;
}

struct FoundEntry {
    u32 nameOffset;  // into the listing's name text
    u32 kind;
    u64 size;
    u64 writeTime;
    bool link;       // a symbolic link: never searched
};

// One directory's contents. Names lie end to end in a single array, each with its terminator;
// entries keep offsets instead of pointers, which stay right if the array moves while it grows.
struct Listing {
    TFArray<wchar> names;
    TFArray<FoundEntry> entries;
    const wchar* Name(const FoundEntry& entry) const { return names.Ptr() + entry.nameOffset; }
};

// Reads the directory dir (engine form, "" for the current one), without "." and "..",
// sorted by name without case. False when it cannot be listed; a missing directory is
// not logged.
bool ListDirectory(const wchar* dir, const wchar* fileSpec, Listing* listing) {
    int savedErrno = errno;
    char system[PATH_MAX];
    DIR* handle = nullptr;
    // A path that does not fit gets an errno of its own, so that it takes the logged failure
    // branch below instead of passing for a missing directory.
    if (PlatformPathToSystem(*dir ? dir : u".", system, sizeof(system)))
        handle = opendir(system);
    else
        errno = ENAMETOOLONG;
    if (!handle) {
        int error = errno;
        if (error != ENOENT && error != ENOTDIR)
            LogWrite(LOG_TYPE_ERROR, u"FileFindFiles(%s) failed %#x", fileSpec, static_cast<unsigned>(error));
        errno = savedErrno;
        return false;
    }
    int dirFd = dirfd(handle);
    while (dirent* entry = readdir(handle)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])))
            continue;
        struct stat info;
        struct stat linkInfo;
        if (fstatat(dirFd, name, &linkInfo, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        bool link = S_ISLNK(linkInfo.st_mode);
        // A link is described by its target's type, size and time. A link whose target cannot be
        // reached keeps its own data and so is listed as a file.
        if (!link || fstatat(dirFd, name, &info, 0) != 0)
            info = linkInfo;
        FoundEntry found;
        found.nameOffset = listing->names.Count();
        found.kind = S_ISDIR(info.st_mode) ? FILE_KIND_DIRECTORY : FILE_KIND_FILE;
        if (name[0] == '.')
            found.kind |= FILE_KIND_HIDDEN;
        found.size = found.kind & FILE_KIND_DIRECTORY ? 0 : static_cast<u64>(info.st_size);
        found.writeTime = FileTimeOf(info);
        found.link = link;
        wchar wide[NAME_MAX + 1];
        unsigned length = StrSystemNameToUtf16(wide, name, arrsize(wide));
        // The extra unit is the terminator, which Name relies on to return a usable string.
        listing->names.Append(wide, length + 1);
        listing->entries.Add(found);
    }
    closedir(handle);
    errno = savedErrno;
    FoundEntry* begin = listing->entries.Ptr();
    // Names equal without case, such as "A" and "a", are ordered by the exact comparison, so the
    // result does not depend on the order readdir gave. Sorting moves the entries alone; their
    // offsets stay valid.
    std::sort(begin, begin + listing->entries.Count(), [listing](const FoundEntry& a, const FoundEntry& b) {
        int order = StrCmpI(listing->Name(a), listing->Name(b), 0xFFFFFFFF);
        return order ? order < 0 : StrCmp(listing->Name(a), listing->Name(b), 0xFFFFFFFF) < 0;
    });
    return true;
}

// dir + name (+ tail) into a buffer of chars characters; false when it does not fit.
bool JoinName(wchar* dst, unsigned chars, const wchar* dir, const wchar* name, const wchar* tail) {
    // dir must bring its own closing separator, as none is added before name. For "a\", "b" and
    // "*.txt" the length is 2 + 1 + 1 + 5 = 9, so 10 characters are needed.
    unsigned length = StrLen(dir) + StrLen(name) + (tail ? 1 + StrLen(tail) : 0);
    if (length + 1 > chars)
        return false;
    StrCopy(dst, dir, chars);
    StrCat(dst, name, chars);
    if (tail) {
        StrCat(dst, u"\\", chars);
        StrCat(dst, tail, chars);
    }
    return true;
}

// The listing is complete and its directory handle closed before the first notification, so nested
// levels hold no descriptors open. Matches of this directory are reported before anything from its
// subdirectories.
void FindIn(const wchar* fileSpec, unsigned flags, IFileFindNotify* notify) {
    wchar dir[MAX_PATH_CHARS];
    PathGetDir(dir, fileSpec, arrsize(dir));
    const wchar* pattern = PathGetFileName(fileSpec);
    Listing listing;
    if (!ListDirectory(dir, fileSpec, &listing))
        return;

    auto skipped = [flags](u32 kind) { return (kind & FILE_KIND_HIDDEN) && !(flags & FILE_FIND_HIDDEN); };
    // An entry is reported with its whole path, also one longer than a path buffer holds
    // (the receiver cuts it); only a directory to search must fit one.
    wchar found[MAX_PATH_CHARS + NAME_MAX + 1];
    wchar path[MAX_PATH_CHARS];
    for (unsigned i = 0; i < listing.entries.Count(); ++i) {
        const FoundEntry& entry = listing.entries[i];
        const wchar* name = listing.Name(entry);
        u32 wanted = entry.kind & FILE_KIND_DIRECTORY ? FILE_FIND_DIRECTORIES : FILE_FIND_FILES;
        if (!(flags & wanted) || skipped(entry.kind) || !MatchPattern(pattern, name))
            continue;
        if (JoinName(found, arrsize(found), dir, name, nullptr))
            notify->FileFound(entry.kind, entry.size, entry.writeTime, found);
    }

    if (!(flags & FILE_FIND_RECURSE) && !StrFind(fileSpec, u"**"))
        return;
    // The pattern is not applied here: a directory whose name does not match is still searched.
    // The pattern is joined to each subdirectory path, so a "**" in it keeps the recursion going
    // further down.
    for (unsigned i = 0; i < listing.entries.Count(); ++i) {
        const FoundEntry& entry = listing.entries[i];
        if (!(entry.kind & FILE_KIND_DIRECTORY) || entry.link || skipped(entry.kind))
            continue;
        if (JoinName(path, arrsize(path), dir, listing.Name(entry), pattern))
            FindIn(path, flags, notify);
    }
}

}  // namespace

u64 PlatformFileTimeOf(i64 seconds, i64 nanoseconds) {
    // Seconds from 1601-01-01 to 1970-01-01.
    constexpr u64 EPOCH_DIFFERENCE = 11644473600ull;
    // The start of 1970 gives 116444736000000000; one second and 250 nanoseconds later adds
    // 10000002, the remaining 50 nanoseconds being cut.
    return (static_cast<u64>(seconds) + EPOCH_DIFFERENCE) * 10000000ull + static_cast<u64>(nanoseconds) / 100;
}

int PlatformOpenNoWait(const char* system, int flags, unsigned mode) {
    const int fd = open(system, flags | O_NONBLOCK | O_NOCTTY, mode_t(mode));
    // Only the flag added here is cleared; the other status flags are read back and kept, and a
    // caller who asked for O_NONBLOCK keeps it.
    if (fd >= 0 && !(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int PlatformFileDelete(const wchar* path) {
    char system[PATH_MAX];
    if (!ASSERT(path) || !PlatformFullPathToSystem(path, system, sizeof(system)))
        return 0;
    return unlink(system) == 0 ? 1 : 0;
}

int PlatformFileExists(const wchar* path) {
    char system[PATH_MAX];
    struct stat info;
    if (!ASSERT(path) || !PlatformPathToSystem(path, system, sizeof(system)))
        return 0;
    // stat follows links, so a link whose target is missing counts as not existing.
    return stat(system, &info) == 0 && !S_ISDIR(info.st_mode) ? 1 : 0;
}

int PlatformCreateDirectory(const wchar* path, int reportExisting) {
    char system[PATH_MAX];
    if (!ASSERT(path) || !PlatformFullPathToSystem(path, system, sizeof(system)))
        return PLATFORM_DIR_FAILED;
    return CreateSystemDirectory(system, reportExisting);
}

int PlatformCreateDirectoryPath(const wchar* path, int reportExisting) {
    char system[PATH_MAX];
    if (!ASSERT(path) || !PlatformFullPathToSystem(path, system, sizeof(system)))
        return PLATFORM_DIR_FAILED;
    // Each prefix ending at a separator is one directory along the path; failures
    // there (most often: it exists) are left to the last creation to show. A prefix
    // that is the whole path is left to that last creation, so that a directory made
    // here is not then reported as one that existed.
    char* p = system;
    // Leading slashes are passed over, so the root is not created. For "/a/b/c" the loop makes
    // "/a/" and "/a/b/", and the final call makes "/a/b/c".
    while (*p == '/')
        ++p;
    for (; *p; ++p) {
        if (*p != '/' || !p[1])
            continue;
        char kept = p[1];
        p[1] = 0;
        mkdir(system, 0777);
        p[1] = kept;
    }
    return CreateSystemDirectory(system, reportExisting);
}

int PlatformRemoveDirectory(const wchar* path) {
    char system[PATH_MAX];
    struct stat info;
    if (!ASSERT(path) || !PlatformFullPathToSystem(path, system, sizeof(system)))
        return 0;
    // lstat looks at the link itself, which is how a link to a directory is refused.
    if (lstat(system, &info) != 0 || !S_ISDIR(info.st_mode))
        return 0;
    return rmdir(system) == 0 ? 1 : 0;
}

namespace {

// The system forms of a source and a destination path; false when either cannot be made.
bool SystemPathPair(const wchar* src, const wchar* dst, char (&from)[PATH_MAX], char (&to)[PATH_MAX]) {
    if (!ASSERT(src) || !ASSERT(dst))
        return false;
    // The destination keeps its spelling, so renaming "a.txt" to "A.txt" is not turned back into a
    // move onto the same name.
    return PlatformPathToSystem(src, from, sizeof(from)) &&
           PlatformPathToSystem(dst, to, sizeof(to), PLATFORM_PATH_NEW_NAME);
}

}  // namespace

int PlatformFileMove(const wchar* src, const wchar* dst) {
    char from[PATH_MAX];
    char to[PATH_MAX];
    if (!SystemPathPair(src, dst, from, to))
        return 0;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 1;
    if (errno == EINVAL) {
        // The file system cannot refuse the replacement itself.
        struct stat info;
        // lstat also finds a link with a missing target, which rename would otherwise replace.
        if (lstat(to, &info) == 0)
            return 0;
        return rename(from, to) == 0 ? 1 : 0;
    }
    // Another file system: copy, then delete the source. The copy takes regular files only, so a
    // directory is not moved this way. If the source cannot be deleted, the copy is removed again,
    // leaving the file in its old place.
    if (errno == EXDEV && CopySystemFile(from, to, false)) {
        if (unlink(from) == 0)
            return 1;
        unlink(to);
    }
    return 0;
}

int PlatformFileCopy(const wchar* src, const wchar* dst) {
    char from[PATH_MAX];
    char to[PATH_MAX];
    if (!SystemPathPair(src, dst, from, to))
        return 0;
    return CopySystemFile(from, to, true) ? 1 : 0;
}

u64 PlatformFileGetTime(const wchar* path) {
    char system[PATH_MAX];
    struct stat info;
    if (!ASSERT(path) || !PlatformPathToSystem(path, system, sizeof(system)) || stat(system, &info) != 0)
        return 0;
    return FileTimeOf(info);
}

bool PlatformFileReadWhole(const wchar* path, TFArray<u8>* data, u64 maxBytes) {
    char system[PATH_MAX];
    if (!ASSERT(path) || !*path || !PlatformPathToSystem(path, system, sizeof(system)))
        return false;
    int fd = PlatformOpenNoWait(system, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    // Both limits are tested on the 64-bit size before it is narrowed to unsigned. The bounds are
    // exclusive: with maxBytes 100, a file of 99 bytes is read and one of 100 is refused.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && u64(info.st_size) < maxBytes &&
              u64(info.st_size) < MAX_ALLOC;
    if (ok) {
        data->SetCount(static_cast<unsigned>(info.st_size));
        unsigned done = 0;
        while (ok && done < data->Count()) {
            ssize_t n = read(fd, data->Ptr() + done, data->Count() - done);
            // Zero means the file became shorter after fstat; the buffer would be only partly
            // filled, so this counts as failure.
            if (n <= 0)
                ok = false;
            else
                done += static_cast<unsigned>(n);
        }
    }
    close(fd);
    return ok;
}

void FileFindFiles(const wchar* fileSpec, unsigned flags, IFileFindNotify* notify) {
    if (!ASSERT(fileSpec) || !ASSERT(notify))
        return;
    FindIn(fileSpec, flags, notify);
}
