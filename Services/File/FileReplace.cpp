#include "Services/File/FileReplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "Core/Platform/Linux/Common/Env.h"

namespace {

// Makes a rename in the folder of path last across a power loss.
void SyncFolder(const char* path) {
    char folder[PATH_MAX];
    const char* slash = strrchr(path, '/');
    if (!slash)
        snprintf(folder, sizeof(folder), ".");
    else
        snprintf(folder, sizeof(folder), "%.*s", int(slash == path ? 1 : slash - path), path);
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
