#include "Services/File/FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace

void FileReplaceRemoveStale(const char* target) {
    char folder[PATH_MAX];
    const char* base = SplitFolder(target, folder);
    const size_t baseBytes = strlen(base);
    DIR* dir = opendir(folder);
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        // "<base>.<pid>.tmp", the pid in decimal digits only.
        const char* name = entry->d_name;
        if (strncmp(name, base, baseBytes) != 0 || name[baseBytes] != '.')
            continue;
        const char* digits = name + baseBytes + 1;
        char* end = nullptr;
        errno = 0;
        long pid = strtol(digits, &end, 10);
        if (end == digits || *digits < '0' || *digits > '9' || strcmp(end, ".tmp") != 0 || errno || pid <= 0 ||
            pid > INT_MAX || pid == getpid())
            continue;
        // Only a process that no longer runs left it for good; a running one may still be
        // writing (its file is removed when it fails).
        if (kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        char path[PATH_MAX + 256];
        snprintf(path, sizeof(path), "%s/%s", folder, name);
        unlink(path);
    }
    closedir(dir);
}

bool FileReplaceTempName(char* temp, size_t bytes, const char* target) {
    int n = snprintf(temp, bytes, "%s.%d.tmp", target, int(getpid()));
    return n >= 0 && size_t(n) < bytes;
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
    char target[PATH_MAX];
    char temp[PATH_MAX + 32];
    if (!PlatformPathToSystem(path, target, sizeof(target)) || !FileReplaceTempName(temp, sizeof(temp), target)) {
        errno = ENAMETOOLONG;
        return FILE_REPLACE_OPEN_FAILED;
    }
    FileReplaceRemoveStale(target);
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
