#include "Services/File/FileReplace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/QuitSignal.h"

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

// The mark of the files beside a target that this program writes: "<stem><mark><n>.tmp".
constexpr char FILE_REPLACE_MARK[] = ".corvane-";
// How many names beside one target there are: as many writers of one file at a time.
constexpr int BESIDE_SLOTS = 16;
// The longest stem: room is left in the system's 255 bytes for the mark, two digits and ".tmp".
constexpr size_t BESIDE_STEM_BYTES = NAME_MAX - (sizeof(FILE_REPLACE_MARK) - 1) - 2 - 4;
// A long name's stem: its first bytes, "~" and eight hex digits of a hash of the whole name,
// so that two long names that begin alike do not share their names beside.
constexpr size_t BESIDE_HASH_BYTES = 9;

// The part of the file name base that the names beside it repeat: all of it, or for a long
// name its first bytes, cut where a character starts, and the hash of the whole name.
void BesideStem(const char* base, char (&stem)[NAME_MAX + 1]) {
    size_t bytes = strlen(base);
    if (bytes <= BESIDE_STEM_BYTES) {
        snprintf(stem, sizeof(stem), "%s", base);
        return;
    }
    bytes = BESIDE_STEM_BYTES - BESIDE_HASH_BYTES;
    while (bytes && (u8(base[bytes]) & 0xC0) == 0x80)
        --bytes;
    snprintf(stem, sizeof(stem), "%.*s~%08x", int(bytes), base, unsigned(StrHash(base)));
}

// Holds the lock that tells a file beside is being written, on its descriptor (an open
// file description lock: it lasts as long as the descriptor, and a killed writer's goes
// with it). True when the name still stands for that file: a sweep of another writer
// may have taken it away between the make and the lock.
bool HoldBeside(int fd, const char* name) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    struct stat held, named;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0 && fstat(fd, &held) == 0 && lstat(name, &named) == 0 &&
           held.st_ino == named.st_ino && held.st_dev == named.st_dev;
}

// Removes the file beside at name when no one holds it: a killed writer left it. A file
// the process may not open is left as it is. True when it was removed.
bool RemoveIfLeft(const char* name) {
    const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    struct stat held, named;
    const bool left = fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && fcntl(fd, F_OFD_SETLK, &lock) == 0 &&
                      lstat(name, &named) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev &&
                      unlink(name) == 0;
    close(fd);
    return left;
}

// Makes and holds a file beside target (whose file name starts at base) under the first
// free name of its own, and removes what killed writers of target left under the others.
// Its descriptor (read and write), its name in temp; -1 with errno set.
int MakeBeside(const char* target, const char* base, mode_t mode, char* temp, size_t tempBytes) {
    char stem[NAME_MAX + 1];
    BesideStem(base, stem);
    int fd = -1;
    int retries = BESIDE_SLOTS;
    for (int n = 1; n <= BESIDE_SLOTS; ++n) {
        char name[PATH_MAX + 32];
        const int length = snprintf(name, sizeof(name), "%.*s%s%s%d.tmp", int(base - target), target, stem,
                                    FILE_REPLACE_MARK, n);
        if (length < 0 || size_t(length) >= sizeof(name) || size_t(length) >= tempBytes) {
            if (fd >= 0)
                close(fd);
            errno = ENAMETOOLONG;
            return -1;
        }
        if (fd >= 0) {
            RemoveIfLeft(name);
            continue;
        }
        const int made = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (made >= 0) {
            if (HoldBeside(made, name)) {
                fd = made;
                memcpy(temp, name, size_t(length) + 1);
            } else {
                close(made);
            }
            continue;
        }
        if (errno != EEXIST)
            return -1;
        // A name left by a killed writer is taken once it is removed.
        if (RemoveIfLeft(name) && retries-- > 0)
            --n;
    }
    if (fd < 0)
        errno = EBUSY;
    return fd;
}

// Makes a private file in the temporary folder for the new content of target, whose own
// folder takes no new file; its descriptor and name in temp, or -1 (errno set).
int MakeInTempFolder(const char* base, char* temp, size_t tempBytes) {
    const char* folder = getenv("TMPDIR");
    if (!folder || !*folder)
        folder = "/tmp";
    const int length = snprintf(temp, tempBytes, "%s/%.64s%sXXXXXX", folder, base, FILE_REPLACE_MARK);
    if (length < 0 || size_t(length) >= tempBytes) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return mkostemp(temp, O_CLOEXEC);
}

// Copies text into dst; false (errno ENAMETOOLONG) when it does not fit.
bool CopyPath(char* dst, size_t bytes, const char* text) {
    const int n = snprintf(dst, bytes, "%s", text);
    if (n >= 0 && size_t(n) < bytes)
        return true;
    errno = ENAMETOOLONG;
    return false;
}

// The link a save refused to follow on this thread, and the text that says so.
thread_local char s_refusedLink[PATH_MAX];
thread_local char s_refusedText[PATH_MAX + 96];
// Where the new content of a file whose copy in place failed stays, on this thread.
thread_local char s_kept[PATH_MAX + 32];

// Whether the system's protection of shared folders lets the process follow the link
// at path: not in a sticky folder that everyone may write, when the link belongs to
// neither the process nor the folder's owner (another user may have planted it there).
bool MayFollow(const char* path) {
    struct stat link, folderStatus;
    if (lstat(path, &link) != 0 || link.st_uid == geteuid())
        return true;
    char folder[PATH_MAX];
    SplitFolder(path, folder);
    if (stat(folder, &folderStatus) != 0 || !(folderStatus.st_mode & S_ISVTX) || !(folderStatus.st_mode & S_IWOTH))
        return true;
    return link.st_uid == folderStatus.st_uid;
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
        if (!MayFollow(target)) {
            snprintf(s_refusedLink, sizeof(s_refusedLink), "%s", target);
            errno = EACCES;
            return false;
        }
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

// The extended attribute that holds a file's access control list.
constexpr char ACL_ATTRIBUTE[] = "system.posix_acl_access";

// Gives the file fd the extended attributes of the file at target that the process may
// set, its ACL exactly (one the folder handed the new file goes). Capabilities are not
// copied: they belong to the old program, as the system drops them on a write. False
// when the ACL could not be kept.
bool CopyAttributes(const char* target, int fd) {
    ssize_t bytes = llistxattr(target, nullptr, 0);
    std::vector<char> names(bytes > 0 ? size_t(bytes) : 0);
    if (bytes > 0)
        bytes = llistxattr(target, names.data(), names.size());
    bool acl = false;
    for (ssize_t at = 0; at < bytes; at += ssize_t(strlen(&names[size_t(at)])) + 1) {
        const char* name = &names[size_t(at)];
        if (strcmp(name, "security.capability") == 0)
            continue;
        const bool isAcl = strcmp(name, ACL_ATTRIBUTE) == 0;
        acl = acl || isAcl;
        const ssize_t size = lgetxattr(target, name, nullptr, 0);
        std::vector<char> value(size > 0 ? size_t(size) : 0);
        const ssize_t got = size > 0 ? lgetxattr(target, name, value.data(), value.size()) : size;
        if ((got < 0 || fsetxattr(fd, name, value.data(), size_t(got), 0) != 0) && isAcl)
            return false;
    }
    if (!acl && fremovexattr(fd, ACL_ATTRIBUTE) != 0 && errno != ENODATA && errno != ENOTSUP)
        return false;
    return true;
}

// Hands the replacement fd of the file at target, with status old, that file's owner,
// group, attributes and mode, setting only what differs. False when the owner, the group
// or the ACL cannot be kept: the old file is then written in place.
bool TakeOver(int fd, const struct stat& old, const char* target) {
    struct stat now;
    if (fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    if (!CopyAttributes(target, fd))
        return false;
    // Setting an ACL sets the group's bits of the mode to its mask: the old mode says the same.
    return fchmod(fd, old.st_mode & 07777) == 0;
}

// The status of what stands at target: 0 for nothing (or what cannot be looked at, which
// the write then reports), else its type bits.
mode_t TargetType(const char* target, struct stat* status) {
    return stat(target, status) == 0 ? (status->st_mode & S_IFMT) : 0;
}

// A replacement under way: the file beside, held open (and locked) until it takes the
// target's place or is abandoned.
struct Beside {
    std::string temp;
    int fd = -1;
    bool inPlace = false;  // copied into the old file rather than renamed over it
    bool hasOld = false;
    struct stat old = {};
};

std::mutex s_besideLock;
std::vector<Beside> s_beside;

void Register(Beside beside) {
    std::lock_guard<std::mutex> hold(s_besideLock);
    s_beside.push_back(std::move(beside));
}

// Takes the replacement written under temp out of the table; false when there is none.
bool Unregister(const char* temp, Beside* beside) {
    std::lock_guard<std::mutex> hold(s_besideLock);
    for (size_t i = 0; i < s_beside.size(); ++i) {
        if (s_beside[i].temp == temp) {
            *beside = std::move(s_beside[i]);
            s_beside.erase(s_beside.begin() + ptrdiff_t(i));
            return true;
        }
    }
    return false;
}

int BesideFd(const char* temp) {
    std::lock_guard<std::mutex> hold(s_besideLock);
    for (const Beside& beside : s_beside)
        if (beside.temp == temp)
            return beside.fd;
    return -1;
}

// Writes all bytes to fd at offset; false (errno set) on failure.
bool WriteAt(int fd, const char* data, size_t bytes, off_t offset) {
    while (bytes) {
        const ssize_t n = pwrite(fd, data, bytes, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        bytes -= size_t(n);
        offset += n;
    }
    return true;
}

// Copies the whole new content, synced in the file beside, into the old file at target
// and syncs it. The room it needs is taken first, so that a full disk fails before the
// old file changes. On a failure once the copy began, s_kept names the file beside,
// which then stays.
bool CopyIn(const Beside& beside, const char* target) {
    const int out = open(target, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat in, old;
    if (out < 0)
        return false;
    if (fstat(out, &old) != 0 || fstat(beside.fd, &in) != 0 || !S_ISREG(old.st_mode)) {
        const int error = S_ISREG(old.st_mode) ? errno : EINVAL;
        close(out);
        errno = error;
        return false;
    }
    if (in.st_size > old.st_size && fallocate(out, FALLOC_FL_KEEP_SIZE, 0, in.st_size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        const int error = errno;
        close(out);
        errno = error;
        return false;
    }
    // A kill during the copy leaves the old file part written: this line says where the
    // whole new content is.
    LogWrite(LOG_TYPE_DEBUG, "Writing '%s' in place; until that is done its new contents are whole in '%s'",
             target, beside.temp.c_str());
    bool ok = true;
    static constexpr size_t CHUNK = 1 << 16;
    std::vector<char> buffer(CHUNK);
    for (off_t at = 0; ok && at < in.st_size;) {
        const ssize_t n = pread(beside.fd, buffer.data(), CHUNK, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            ok = false;
            break;
        }
        ok = WriteAt(out, buffer.data(), size_t(n), at);
        at += n;
    }
    ok = ok && ftruncate(out, in.st_size) == 0 && fsync(out) == 0;
    const int error = errno;
    close(out);
    if (!ok) {
        snprintf(s_kept, sizeof(s_kept), "%s", beside.temp.c_str());
        errno = error;
        return false;
    }
    unlink(beside.temp.c_str());
    return true;
}

// The longest a write into a FIFO waits before it looks at the quit test again.
constexpr int FIFO_LOOK_MS = 50;

// Opens target, a FIFO or a device, to write into it. A FIFO is opened without waiting:
// an open that waited for a reader would not hear a quit signal (the handlers restart
// the calls they interrupt), so the open is tried again until a reader comes or a quit
// signal came (EINTR). The descriptor stays non-blocking for a FIFO.
int OpenDirect(const char* target) {
    struct stat status;
    if (stat(target, &status) != 0 || !S_ISFIFO(status.st_mode))
        return open(target, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    for (;;) {
        const int fd = open(target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO)
            return fd;
        if (QuitSignalReceived()) {
            errno = EINTR;
            return -1;
        }
        const timespec look = {0, FIFO_LOOK_MS * 1000000L};
        nanosleep(&look, nullptr);
    }
}

// Waits until fd (a non-blocking FIFO) takes more bytes; false (errno EINTR) when the
// program quits first.
bool WaitForRoom(int fd) {
    for (;;) {
        if (QuitSignalReceived()) {
            errno = EINTR;
            return false;
        }
        pollfd room = {fd, POLLOUT, 0};
        if (poll(&room, 1, FIFO_LOOK_MS) > 0)
            return true;
    }
}

}  // namespace

const char* FileReplaceWhy(int error) {
    if (error != EACCES || !*s_refusedLink)
        return strerror(error);
    snprintf(s_refusedText, sizeof(s_refusedText), "the link '%s' in a shared folder belongs to another user",
             s_refusedLink);
    return s_refusedText;
}

const char* FileReplaceKept() { return *s_kept ? s_kept : nullptr; }

bool FileReplaceBegin(const char* path, char* target, size_t targetBytes, char* temp, size_t tempBytes) {
    *s_refusedLink = 0;
    *s_kept = 0;
    if (!FollowLinks(path, target, targetBytes))
        return false;
    Beside beside;
    const mode_t type = TargetType(target, &beside.old);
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
    beside.hasOld = type == S_IFREG;
    // Private until it is the old file's: it may hold what only some could read.
    beside.fd = MakeBeside(target, base, beside.hasOld ? 0600 : 0666, temp, tempBytes);
    if (beside.fd < 0) {
        // A folder that takes no new file: the old file, which the process may write, is
        // written in place.
        if (!beside.hasOld || (errno != EACCES && errno != EPERM))
            return false;
        beside.fd = MakeInTempFolder(base, temp, tempBytes);
        if (beside.fd < 0)
            return false;
        beside.inPlace = true;
    } else if (beside.hasOld && !TakeOver(beside.fd, beside.old, target)) {
        beside.inPlace = true;
    }
    beside.temp = temp;
    Register(std::move(beside));
    return true;
}

bool FileReplaceDirect(const char* temp, const char* target) { return strcmp(temp, target) == 0; }

void FileReplaceAbandon(const char* temp, const char* target, bool keep) {
    if (FileReplaceDirect(temp, target))
        return;
    Beside beside;
    if (Unregister(temp, &beside))
        close(beside.fd);
    if (!keep)
        unlink(temp);
}

bool FileReplaceCommit(const char* temp, const char* target, bool keep) {
    *s_kept = 0;
    if (FileReplaceDirect(temp, target))
        return true;
    Beside beside;
    if (!Unregister(temp, &beside)) {
        errno = EBADF;
        return false;
    }
    bool done = false;
    if (!beside.inPlace) {
        // A write by the process took the set-id bits away (as the system does on every
        // write): the file has the old owner and group, so they come back.
        if (beside.hasOld && (beside.old.st_mode & (S_ISUID | S_ISGID)))
            fchmod(beside.fd, beside.old.st_mode & 07777);
        done = rename(temp, target) == 0;
        if (done)
            SyncFolder(target);
        // A sticky folder lets only the owner rename over a file: it is written in place.
        beside.inPlace = !done && beside.hasOld && (errno == EPERM || errno == EACCES);
    }
    if (beside.inPlace)
        done = CopyIn(beside, target);
    const int error = errno;
    close(beside.fd);
    if (!done && !keep && !*s_kept)
        unlink(temp);
    errno = error;
    return done;
}

CFileReplace::CFileReplace(const wchar* path) {
    char system[PATH_MAX];
    // As a load of the name resolves it, except that a name missing as written is made.
    if (!PlatformFullPathToSystem(path, system, sizeof(system), PLATFORM_PATH_NEW_NAME)) {
        Fail(FILE_REPLACE_OPEN_FAILED, ENAMETOOLONG);
        return;
    }
    if (!FileReplaceBegin(system, m_target, sizeof(m_target), m_temp, sizeof(m_temp))) {
        Fail(FILE_REPLACE_OPEN_FAILED, errno);
        return;
    }
    m_direct = FileReplaceDirect(m_temp, m_target);
    m_fd = m_direct ? OpenDirect(m_target) : BesideFd(m_temp);
    if (m_fd < 0)
        Fail(FILE_REPLACE_OPEN_FAILED, errno);
}

CFileReplace::~CFileReplace() {
    if (m_fd < 0)
        return;
    if (m_direct)
        close(m_fd);
    else
        FileReplaceAbandon(m_temp, m_target);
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
            // A FIFO full for now: wait until it takes more, or the program quits.
            const bool retry = errno == EINTR || (errno == EAGAIN && m_direct && WaitForRoom(m_fd));
            if (!retry)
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
    if (m_direct) {
        // What is written into a FIFO or a device is not synced.
        if (close(m_fd) != 0)
            Fail(FILE_REPLACE_WRITE_FAILED, errno);
        m_fd = -1;
        errno = m_error;
        return m_result;
    }
    if (m_result == FILE_REPLACE_OK && fsync(m_fd) != 0)
        Fail(FILE_REPLACE_WRITE_FAILED, errno);
    // The descriptor belongs to the replacement: the commit or the abandon closes it.
    m_fd = -1;
    if (m_result != FILE_REPLACE_OK)
        FileReplaceAbandon(m_temp, m_target);
    else if (!FileReplaceCommit(m_temp, m_target))
        Fail(FileReplaceKept() ? FILE_REPLACE_COPY_FAILED : FILE_REPLACE_RENAME_FAILED, errno);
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
    if (result == FILE_REPLACE_COPY_FAILED) {
        LogWrite(LOG_TYPE_ERROR, u"%S - couldn't write '%s' in place (%S); its new contents are whole in '%S'", writer,
                 shown, strerror(error), FileReplaceKept());
        errno = error;
        return false;
    }
    const char* step = result == FILE_REPLACE_OPEN_FAILED    ? "open"
                       : result == FILE_REPLACE_WRITE_FAILED ? "write"
                                                             : "replace";
    LogWrite(LOG_TYPE_ERROR, u"%S - couldn't %S '%s'%S (%S); the previous file is unchanged", writer, step, shown,
             result == FILE_REPLACE_OPEN_FAILED ? " for writing" : "", FileReplaceWhy(error));
    errno = error;
    return false;
}

bool FileReplaceOrLog(const char* writer, const wchar* path, const void* data, size_t bytes) {
    return FileReplaceLog(writer, path, FileReplace(path, data, bytes));
}
