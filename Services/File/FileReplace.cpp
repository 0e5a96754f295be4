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

namespace {

// The length of the target's name in name when name is "<target>.<pid>.tmp" of a process
// that no longer runs (the pid in decimal digits only); 0 otherwise. Only such a process
// left it for good: a running one may still be writing (its file is removed when it fails).
size_t StaleTargetBytes(const char* name) {
    size_t bytes = strlen(name);
    if (bytes < 6 || strcmp(name + bytes - 4, ".tmp") != 0)
        return 0;
    size_t digitsEnd = bytes - 4, digitsStart = digitsEnd;
    while (digitsStart > 0 && name[digitsStart - 1] >= '0' && name[digitsStart - 1] <= '9')
        --digitsStart;
    if (digitsStart == digitsEnd || digitsEnd - digitsStart > 10 || digitsStart < 2 || name[digitsStart - 1] != '.')
        return 0;
    long pid = strtol(name + digitsStart, nullptr, 10);
    if (pid <= 0 || pid > INT_MAX || pid == getpid())
        return 0;
    if (kill(pid_t(pid), 0) == 0 || errno != ESRCH)
        return 0;
    return digitsStart - 1;
}

// Removes the stale files of target's folder that FileReplaceTempName named beside a
// target for which keep(folder, target name, its length, the target's own name) is true.
template <class Keep>
void RemoveStaleIn(const char* target, Keep keep) {
    char folder[PATH_MAX];
    const char* base = SplitFolder(target, folder);
    DIR* dir = opendir(folder);
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        size_t bytes = StaleTargetBytes(name);
        if (!bytes || !keep(folder, name, bytes, base))
            continue;
        char path[PATH_MAX + 256];
        snprintf(path, sizeof(path), "%s/%s", folder, name);
        unlink(path);
    }
    closedir(dir);
}

}  // namespace

void FileReplaceRemoveStale(const char* target) {
    RemoveStaleIn(target, [](const char*, const char* name, size_t bytes, const char* base) {
        return strlen(base) == bytes && strncmp(name, base, bytes) == 0;
    });
}

void FileReplaceRemoveStaleBeside(const char* target) {
    RemoveStaleIn(target, [](const char* folder, const char* name, size_t bytes, const char* base) {
        if (strlen(base) == bytes && strncmp(name, base, bytes) == 0)
            return true;
        char path[PATH_MAX + 256];
        snprintf(path, sizeof(path), "%s/%.*s", folder, int(bytes), name);
        struct stat status;
        return stat(path, &status) == 0 && S_ISREG(status.st_mode);
    });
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
