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

// Writes all bytes and syncs them; false with errno set.
bool WriteAll(int fd, const u8* data, size_t bytes) {
    while (bytes) {
        ssize_t n = write(fd, data, bytes);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        bytes -= size_t(n);
    }
    return fsync(fd) == 0;
}

// The mark of the files beside a target that this program writes: "<target><mark><pid>.tmp".
constexpr char FILE_REPLACE_MARK[] = ".corvane-";

// True when name is "<base><mark><pid>.tmp" of a process that no longer runs (the pid in
// decimal digits only). Only such a process left it for good: a running one may still be
// writing (its file is removed when it fails).
bool IsStaleBeside(const char* name, const char* base) {
    const size_t baseBytes = strlen(base), markBytes = sizeof(FILE_REPLACE_MARK) - 1;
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
    DIR* dir = opendir(folder);
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        if (!IsStaleBeside(entry->d_name, base))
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

}  // namespace

bool FileReplaceBegin(const char* path, char* target, size_t targetBytes, char* temp, size_t tempBytes) {
    if (!FollowLinks(path, target, targetBytes))
        return false;
    const int n = snprintf(temp, tempBytes, "%s%s%d.tmp", target, FILE_REPLACE_MARK, int(getpid()));
    if (n < 0 || size_t(n) >= tempBytes) {
        errno = ENAMETOOLONG;
        return false;
    }
    RemoveStale(target);
    return true;
}

bool FileReplaceCommit(const char* temp, const char* target) {
    if (rename(temp, target)) {
        int error = errno;
        unlink(temp);
        errno = error;
        return false;
    }
    SyncFolder(target);
    return true;
}

FileReplaceResult FileReplace(const wchar* path, const void* data, size_t bytes) {
    char system[PATH_MAX];
    char target[PATH_MAX];
    char temp[PATH_MAX + 32];
    if (!PlatformPathToSystem(path, system, sizeof(system))) {
        errno = ENAMETOOLONG;
        return FILE_REPLACE_OPEN_FAILED;
    }
    if (!FileReplaceBegin(system, target, sizeof(target), temp, sizeof(temp)))
        return FILE_REPLACE_OPEN_FAILED;
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return FILE_REPLACE_OPEN_FAILED;
    bool written = WriteAll(fd, static_cast<const u8*>(data), bytes);
    int error = errno;
    if (close(fd) && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        unlink(temp);
        errno = error;
        return FILE_REPLACE_WRITE_FAILED;
    }
    return FileReplaceCommit(temp, target) ? FILE_REPLACE_OK : FILE_REPLACE_RENAME_FAILED;
}

bool FileReplaceOrLog(const char* writer, const wchar* path, const void* data, size_t bytes) {
    const FileReplaceResult result = FileReplace(path, data, bytes);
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
