#include "Services/File/FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"

namespace {

// The folder of path ("." for a bare name); returns the file name within it.
const char* SplitFolder(const char* path, char (&folder)[PATH_MAX]) {
    const char* slash = strrchr(path, '/');
    if (!slash)
        snprintf(folder, sizeof(folder), ".");
    else
        snprintf(folder, sizeof(folder), "%.*s", int(slash == path ? 1 : slash - path), path);
    return slash ? slash + 1 : path;
}

// Makes a rename in the folder of path last across a power loss.
void SyncFolder(const char* path) {
    char folder[PATH_MAX];
    SplitFolder(path, folder);
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The mark of the files beside a target that this program writes: "<target><mark><pid>.tmp".
constexpr char FILE_REPLACE_MARK[] = ".corvane-";
// The longest part of a target's file name that a name beside it repeats: room is left
// in the system's 255 bytes for the mark, ten digits of a pid and ".tmp".
constexpr size_t BESIDE_BASE_BYTES = NAME_MAX - (sizeof(FILE_REPLACE_MARK) - 1) - 10 - 4;

// How many bytes of the file name base the names beside it repeat: all of them, or for a
// long name its first bytes, cut where a character starts.
size_t BesideBaseBytes(const char* base) {
    size_t bytes = strlen(base);
    if (bytes <= BESIDE_BASE_BYTES)
        return bytes;
    bytes = BESIDE_BASE_BYTES;
    while (bytes && (u8(base[bytes]) & 0xC0) == 0x80)
        --bytes;
    return bytes;
}

// True when name is "<base><mark><pid>.tmp" of a process that no longer runs (the pid in
// decimal digits only). Only such a process left it for good: a running one may still be
// writing (its file is removed when it fails).
bool IsStaleBeside(const char* name, const char* base, size_t baseBytes) {
    const size_t markBytes = sizeof(FILE_REPLACE_MARK) - 1;
    if (strncmp(name, base, baseBytes) != 0 || strncmp(name + baseBytes, FILE_REPLACE_MARK, markBytes) != 0)
        return false;
    const char* digits = name + baseBytes + markBytes;
    size_t count = 0;
    while (digits[count] >= '0' && digits[count] <= '9')
        ++count;
    if (!count || count > 10 || strcmp(digits + count, ".tmp") != 0)
        return false;
    long pid = strtol(digits, nullptr, 10);
    if (pid <= 0 || pid > INT_MAX || pid == getpid())
        return false;
    return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Removes what killed writers of target left beside it.
void RemoveStale(const char* target) {
    char folder[PATH_MAX];
    const char* base = SplitFolder(target, folder);
    const size_t baseBytes = BesideBaseBytes(base);
    DIR* dir = opendir(folder);
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        if (!IsStaleBeside(entry->d_name, base, baseBytes))
            continue;
        char path[PATH_MAX + 256];
        snprintf(path, sizeof(path), "%s/%s", folder, entry->d_name);
        unlink(path);
    }
    closedir(dir);
}

// Copies text into dst; false (errno ENAMETOOLONG) when it does not fit.
bool CopyPath(char* dst, size_t bytes, const char* text) {
    const int n = snprintf(dst, bytes, "%s", text);
    if (n >= 0 && size_t(n) < bytes)
        return true;
    errno = ENAMETOOLONG;
    return false;
}

// The file that path's last name stands for, following symbolic links (it need not exist).
bool FollowLinks(const char* path, char* target, size_t bytes) {
    if (!CopyPath(target, bytes, path))
        return false;
    for (int hop = 0; hop < 40; ++hop) {
        char link[PATH_MAX];
        const ssize_t n = readlink(target, link, sizeof(link) - 1);
        if (n < 0)
            return true;  // not a link, or nothing there
        link[n] = 0;
        char next[2 * PATH_MAX + 2];
        if (link[0] == '/') {
            snprintf(next, sizeof(next), "%s", link);
        } else {
            char folder[PATH_MAX];
            SplitFolder(target, folder);
            snprintf(next, sizeof(next), "%s/%s", folder, link);
        }
        if (!CopyPath(target, bytes, next))
            return false;
    }
    errno = ELOOP;
    return false;
}

// Hands the replacement of a file with status old that file's owner, group and mode, as
// far as the process may set them. Where its group cannot be kept, the group's rights are
// not handed to the process's own group.
bool TakeOver(int fd, const struct stat& old) {
    mode_t mode = old.st_mode & 07777;
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, uid_t(-1), old.st_gid) != 0)
        mode &= ~mode_t(S_ISGID | S_IRWXG);
    return fchmod(fd, mode) == 0;
}

// The status of what stands at target: 0 for nothing (or what cannot be looked at, which
// the write then reports), else its type bits.
mode_t TargetType(const char* target, struct stat* status) {
    return stat(target, status) == 0 ? (status->st_mode & S_IFMT) : 0;
}

// Makes the file beside anew (never through what stood under its name), private until it
// has the owner and mode of the file at target; its descriptor, or -1 (errno set).
int MakeBeside(const char* temp, const char* target) {
    struct stat old;
    const bool hasOld = TargetType(target, &old) == S_IFREG;
    unlink(temp);
    const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, hasOld ? 0600 : 0666);
    if (fd >= 0 && hasOld && !TakeOver(fd, old)) {
        const int error = errno;
        close(fd);
        unlink(temp);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

bool FileReplaceBegin(const char* path, char* target, size_t targetBytes, char* temp, size_t tempBytes) {
    if (!FollowLinks(path, target, targetBytes))
        return false;
    struct stat status;
    const mode_t type = TargetType(target, &status);
    // A file the process may not write is not replaced, as it would not be written.
    if (type == S_IFREG && faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0)
        return false;
    // A FIFO or a device is written into: only a file is replaced.
    if (type && type != S_IFREG && type != S_IFDIR)
        return CopyPath(temp, tempBytes, target);
    char folder[PATH_MAX];
    const char* base = SplitFolder(target, folder);
    // No file name: nothing could take it.
    if (!*base) {
        errno = *target ? EISDIR : ENOENT;
        return false;
    }
    const int kept = int(base - target + BesideBaseBytes(base));
    const int n = snprintf(temp, tempBytes, "%.*s%s%d.tmp", kept, target, FILE_REPLACE_MARK, int(getpid()));
    if (n < 0 || size_t(n) >= tempBytes) {
        errno = ENAMETOOLONG;
        return false;
    }
    RemoveStale(target);
    return true;
}

bool FileReplaceDirect(const char* temp, const char* target) { return strcmp(temp, target) == 0; }

void FileReplaceAbandon(const char* temp, const char* target) {
    if (!FileReplaceDirect(temp, target))
        unlink(temp);
}

bool FileReplaceCreate(const char* temp, const char* target) {
    if (FileReplaceDirect(temp, target))
        return true;
    const int fd = MakeBeside(temp, target);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool FileReplaceCommit(const char* temp, const char* target) {
    if (FileReplaceDirect(temp, target))
        return true;
    struct stat old;
    bool ready = true;
    if (TargetType(target, &old) == S_IFREG) {
        const int fd = open(temp, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ready = fd >= 0 && TakeOver(fd, old) && fsync(fd) == 0;
        if (fd >= 0)
            close(fd);
    }
    if (!ready || rename(temp, target)) {
        int error = errno;
        unlink(temp);
        errno = error;
        return false;
    }
    SyncFolder(target);
    return true;
}

CFileReplace::CFileReplace(const wchar* path) {
    char system[PATH_MAX];
    if (!PlatformPathToSystem(path, system, sizeof(system))) {
        Fail(FILE_REPLACE_OPEN_FAILED, ENAMETOOLONG);
        return;
    }
    if (!FileReplaceBegin(system, m_target, sizeof(m_target), m_temp, sizeof(m_temp))) {
        Fail(FILE_REPLACE_OPEN_FAILED, errno);
        return;
    }
    m_direct = FileReplaceDirect(m_temp, m_target);
    m_fd = m_direct ? open(m_target, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC) : MakeBeside(m_temp, m_target);
    if (m_fd < 0)
        Fail(FILE_REPLACE_OPEN_FAILED, errno);
}

CFileReplace::~CFileReplace() {
    if (m_fd >= 0) {
        close(m_fd);
        FileReplaceAbandon(m_temp, m_target);
    }
}

void CFileReplace::Fail(FileReplaceResult result, int error) {
    if (m_result == FILE_REPLACE_OK) {
        m_result = result;
        m_error = error;
    }
}

bool CFileReplace::Write(const void* data, size_t bytes) {
    const u8* at = static_cast<const u8*>(data);
    while (bytes && m_result == FILE_REPLACE_OK) {
        ssize_t n = write(m_fd, at, bytes);
        if (n < 0) {
            if (errno != EINTR)
                Fail(FILE_REPLACE_WRITE_FAILED, errno);
            continue;
        }
        at += n;
        bytes -= size_t(n);
    }
    return m_result == FILE_REPLACE_OK;
}

FileReplaceResult CFileReplace::Finish() {
    if (m_fd < 0) {
        errno = m_error;
        return m_result;
    }
    // What is written into a FIFO or a device is not synced.
    if (m_result == FILE_REPLACE_OK && !m_direct && fsync(m_fd) != 0)
        Fail(FILE_REPLACE_WRITE_FAILED, errno);
    if (close(m_fd) != 0)
        Fail(FILE_REPLACE_WRITE_FAILED, errno);
    m_fd = -1;
    if (m_result != FILE_REPLACE_OK)
        FileReplaceAbandon(m_temp, m_target);
    else if (!FileReplaceCommit(m_temp, m_target))
        Fail(FILE_REPLACE_RENAME_FAILED, errno);
    errno = m_error;
    return m_result;
}

FileReplaceResult FileReplace(const wchar* path, const void* data, size_t bytes) {
    CFileReplace file(path);
    file.Write(data, bytes);
    return file.Finish();
}

bool FileReplaceLog(const char* writer, const wchar* path, FileReplaceResult result) {
    if (result == FILE_REPLACE_OK)
        return true;
    const int error = errno;
    wchar shown[MAX_PATH_CHARS];
    PlatformPathShown(path, shown, MAX_PATH_CHARS);
    const char* step = result == FILE_REPLACE_OPEN_FAILED    ? "open"
                       : result == FILE_REPLACE_WRITE_FAILED ? "write"
                                                             : "replace";
    LogWrite(LOG_TYPE_ERROR, u"%S - couldn't %S '%s'%S (%S); the previous file is unchanged", writer, step, shown,
             result == FILE_REPLACE_OPEN_FAILED ? " for writing" : "", strerror(error));
    errno = error;
    return false;
}

bool FileReplaceOrLog(const char* writer, const wchar* path, const void* data, size_t bytes) {
    return FileReplaceLog(writer, path, FileReplace(path, data, bytes));
}
