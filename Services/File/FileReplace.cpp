#include "Services/File/FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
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
// When every one of those is held (by running writers, or by files of other users, which
// a save never removes), a name with a random part: "<stem><mark>r<8 hex digits>.tmp".
constexpr size_t BESIDE_SUFFIX_BYTES = (sizeof(FILE_REPLACE_MARK) - 1) + 9 + 4;
// The longest stem: room is left in the system's 255 bytes for the longest suffix.
constexpr size_t BESIDE_STEM_BYTES = NAME_MAX - BESIDE_SUFFIX_BYTES;
// A long name's stem: its first bytes, "~" and eight hex digits of a hash of the whole name,
// so that two long names that begin alike do not share their names beside.
constexpr size_t BESIDE_HASH_BYTES = 9;
// The stem of a file's new content in the temporary folder: the first bytes of its name,
// "~" and the hash of its whole path (files of one name in two folders stay apart).
constexpr size_t TEMP_NAME_BYTES = 64;

// The first bytes of text, at most bytes of them, cut where a character starts.
int CutAtCharacter(const char* text, size_t bytes) {
    if (strlen(text) <= bytes)
        return int(strlen(text));
    while (bytes && (u8(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return int(bytes);
}

// The part of the file name base that the names beside it repeat: all of it, or for a long
// name its first bytes, cut where a character starts, and the hash of the whole name.
void BesideStem(const char* base, char (&stem)[NAME_MAX + 1]) {
    if (strlen(base) <= BESIDE_STEM_BYTES) {
        snprintf(stem, sizeof(stem), "%s", base);
        return;
    }
    snprintf(stem, sizeof(stem), "%.*s~%08x", CutAtCharacter(base, BESIDE_STEM_BYTES - BESIDE_HASH_BYTES), base,
             unsigned(StrHash(base)));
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

// Removes the file beside at name when it is the process's own and no one holds it: a
// killed writer left it. A file of another user (one who took the name first, in a shared
// folder) or one the process may not open is left as it is. True when it was removed.
bool RemoveIfLeft(const char* name) {
    const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    struct stat held, named;
    const bool left = fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
                      fcntl(fd, F_OFD_SETLK, &lock) == 0 && lstat(name, &named) == 0 && held.st_ino == named.st_ino &&
                      held.st_dev == named.st_dev && unlink(name) == 0;
    close(fd);
    return left;
}

// Whether name is "<start>" and 8 hex digits and ".tmp": a name with a random part.
bool IsRandomName(const char* name, const std::string& start) {
    if (strncmp(name, start.c_str(), start.size()) != 0 || strlen(name) != start.size() + 12 ||
        strcmp(name + start.size() + 8, ".tmp") != 0)
        return false;
    for (size_t i = start.size(); i < start.size() + 8; ++i)
        if (!isxdigit(u8(name[i])))
            return false;
    return true;
}

// Removes what killed writers of the process's user left beside prefix (its folder and the
// stem of the names) under names with a random part. No one can foresee those names, nor
// can a later save try them: the folder is read for them. Only a save that found all
// sixteen names held may have made them, and only such a save reads the folder, so that
// saves cost the same however many files the folder holds.
void SweepRandomNames(const std::string& prefix) {
    char folder[PATH_MAX];
    const std::string start = std::string(SplitFolder(prefix.c_str(), folder)) + FILE_REPLACE_MARK + "r";
    DIR* entries = opendir(folder);
    if (!entries)
        return;
    while (const dirent* entry = readdir(entries))
        if (IsRandomName(entry->d_name, start))
            RemoveIfLeft((std::string(folder) + "/" + entry->d_name).c_str());
    closedir(entries);
}

// Makes and holds a file named "<prefix><mark>..." (prefix holds its folder) under the
// first free name of the sixteen, and removes what killed writers of the process's user
// left under the others; when all are held, under a name with a random part, which no one
// else can hold (the make fails on any name that exists), once what killed writers left
// under such names is removed (SweepRandomNames). Its descriptor (read and write), its name
// in temp; -1 with errno set.
int MakeHeld(const std::string& prefix, mode_t mode, char* temp, size_t tempBytes) {
    if (prefix.size() + BESIDE_SUFFIX_BYTES >= tempBytes || prefix.size() + BESIDE_SUFFIX_BYTES >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    int fd = -1;
    int retries = BESIDE_SLOTS;
    for (int n = 1; n <= BESIDE_SLOTS; ++n) {
        char name[PATH_MAX + 32];
        snprintf(name, sizeof(name), "%s%s%d.tmp", prefix.c_str(), FILE_REPLACE_MARK, n);
        if (fd >= 0) {
            RemoveIfLeft(name);
            continue;
        }
        const int made = open(name, flags, mode);
        if (made >= 0) {
            if (HoldBeside(made, name)) {
                fd = made;
                snprintf(temp, tempBytes, "%s", name);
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
        SweepRandomNames(prefix);
    for (int attempt = 0; fd < 0 && attempt < BESIDE_SLOTS; ++attempt) {
        u32 random = 0;
        if (getrandom(&random, sizeof(random), 0) != ssize_t(sizeof(random)))
            random = u32(time(nullptr)) ^ u32(getpid()) * 2654435761u ^ u32(attempt);
        char name[PATH_MAX + 32];
        snprintf(name, sizeof(name), "%s%sr%08x.tmp", prefix.c_str(), FILE_REPLACE_MARK, unsigned(random));
        const int made = open(name, flags, mode);
        if (made < 0 && errno != EEXIST)
            return -1;
        if (made >= 0 && HoldBeside(made, name)) {
            fd = made;
            snprintf(temp, tempBytes, "%s", name);
        } else if (made >= 0) {
            close(made);
        }
    }
    if (fd < 0)
        errno = EBUSY;
    return fd;
}

// Makes and holds a file beside target (whose file name starts at base); as MakeHeld.
int MakeBeside(const char* target, const char* base, mode_t mode, char* temp, size_t tempBytes) {
    char stem[NAME_MAX + 1];
    BesideStem(base, stem);
    return MakeHeld(std::string(target, size_t(base - target)) + stem, mode, temp, tempBytes);
}

// The temporary folder a save on this thread used, when a failure there is the save's.
thread_local char s_tempFolder[PATH_MAX];

// Makes and holds a private file in the temporary folder for the new content of target
// (whose file name starts at base), as MakeHeld: what a killed save of target left there
// is removed as beside it. Its descriptor and name in temp, or -1 (errno set, and
// s_tempFolder naming the folder).
int MakeInTempFolder(const char* target, const char* base, char* temp, size_t tempBytes) {
    const char* folder = getenv("TMPDIR");
    if (!folder || !*folder)
        folder = "/tmp";
    char prefix[PATH_MAX + NAME_MAX + 16];
    snprintf(prefix, sizeof(prefix), "%s/%.*s~%08x", folder, CutAtCharacter(base, TEMP_NAME_BYTES), base,
             unsigned(StrHash(target)));
    const int fd = MakeHeld(prefix, 0600, temp, tempBytes);
    if (fd < 0)
        snprintf(s_tempFolder, sizeof(s_tempFolder), "%s", folder);
    return fd;
}

// Copies text into dst; false (errno ENAMETOOLONG) when it does not fit.
bool CopyPath(char* dst, size_t bytes, const char* text) {
    const int n = snprintf(dst, bytes, "%s", text);
    if (n >= 0 && size_t(n) < bytes)
        return true;
    errno = ENAMETOOLONG;
    return false;
}

// Why a save on this thread was refused by the protection of shared folders (a link or a
// file of another user there), else empty; and the text of a failure in the temporary folder.
thread_local char s_refusal[PATH_MAX + 96];
thread_local char s_tempFolderText[PATH_MAX + 96];
// Where the new content of a file whose copy in place failed stays, on this thread.
thread_local char s_kept[PATH_MAX + 32];

// Whether the system's protection of shared folders lets the process use what stands at
// path and belongs to owner: in a sticky folder that everyone may write, only what belongs
// to the process or to the folder's owner. Anything else there another user may have
// planted for others to write into or follow (a link, a FIFO, a file everyone may write),
// or keeps there as their own.
bool SharedFolderAllows(const char* path, uid_t owner) {
    if (owner == geteuid())
        return true;
    struct stat folderStatus;
    char folder[PATH_MAX];
    SplitFolder(path, folder);
    if (stat(folder, &folderStatus) != 0 || !(folderStatus.st_mode & S_ISVTX) || !(folderStatus.st_mode & S_IWOTH))
        return true;
    return owner == folderStatus.st_uid;
}

// Whether that protection lets the process follow the link at path.
bool MayFollow(const char* path) {
    struct stat link;
    return lstat(path, &link) != 0 || SharedFolderAllows(path, link.st_uid);
}

// Notes that the save refuses to follow the link at path (errno EACCES).
bool Refuse(const char* path) {
    snprintf(s_refusal, sizeof(s_refusal), "the link '%s' in a shared folder belongs to another user", path);
    errno = EACCES;
    return false;
}

// Notes that the save refuses to write the file or FIFO with status file, another user's in
// a shared folder (errno EACCES); the line names its owner.
bool RefuseOthers(const struct stat& file) {
    char owner[64];
    struct passwd entry, *found = nullptr;
    char names[1024];
    if (getpwuid_r(file.st_uid, &entry, names, sizeof(names), &found) == 0 && found)
        snprintf(owner, sizeof(owner), "%s", found->pw_name);
    else
        snprintf(owner, sizeof(owner), "%u", unsigned(file.st_uid));
    snprintf(s_refusal, sizeof(s_refusal), "the %s in a shared folder belongs to user %s",
             S_ISFIFO(file.st_mode) ? "FIFO" : "file", owner);
    errno = EACCES;
    return false;
}

// The path a link at linkPath reaching text stands for: text itself when absolute, else
// text within the link's folder.
std::string LinkTarget(const char* linkPath, const char* text) {
    if (text[0] == '/')
        return text;
    char folder[PATH_MAX];
    SplitFolder(linkPath, folder);
    return std::string(folder) + "/" + text;
}

// The most links one path may pass through, as the system allows.
constexpr int LINK_HOPS = 40;

// Whether every link path passes through as a folder (and its last name too, with whole)
// may be followed, down the links those name in turn; hops counts the links met. The
// system's protection of shared folders looks at the last name only: a link planted as a
// folder would otherwise lead the save into its planter's folder.
bool MayPass(const char* path, bool whole, int* hops) {
    const size_t length = strlen(path);
    for (size_t end = 1; end <= length; ++end) {
        if ((end < length && path[end] != '/') || path[end - 1] == '/' || (end == length && !whole))
            continue;
        const std::string prefix(path, end);
        struct stat status;
        if (lstat(prefix.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            continue;
        if (--*hops < 0) {
            errno = ELOOP;
            return false;
        }
        if (!MayFollow(prefix.c_str()))
            return Refuse(prefix.c_str());
        char link[PATH_MAX];
        const ssize_t n = readlink(prefix.c_str(), link, sizeof(link) - 1);
        if (n < 0)
            continue;
        link[n] = 0;
        if (!MayPass(LinkTarget(prefix.c_str(), link).c_str(), true, hops))
            return false;
    }
    return true;
}

// The file that path's last name stands for, following symbolic links (it need not exist).
bool FollowLinks(const char* path, char* target, size_t bytes) {
    if (!CopyPath(target, bytes, path))
        return false;
    for (int hop = 0; hop < LINK_HOPS; ++hop) {
        int hops = LINK_HOPS;
        if (!MayPass(target, false, &hops))
            return false;
        char link[PATH_MAX];
        const ssize_t n = readlink(target, link, sizeof(link) - 1);
        if (n < 0)
            return true;  // not a link, or nothing there
        if (!MayFollow(target))
            return Refuse(target);
        link[n] = 0;
        if (!CopyPath(target, bytes, LinkTarget(target, link).c_str()))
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
// when the ACL or an attribute of the system's (security.*, trusted.*: what root or a
// security module set) could not be kept.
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
        const bool systems = strncmp(name, "security.", 9) == 0 || strncmp(name, "trusted.", 8) == 0;
        acl = acl || isAcl;
        const ssize_t size = lgetxattr(target, name, nullptr, 0);
        std::vector<char> value(size > 0 ? size_t(size) : 0);
        const ssize_t got = size > 0 ? lgetxattr(target, name, value.data(), value.size()) : size;
        if (got >= 0)
            value.resize(size_t(got));
        // One the new file has already (a security label the folder gave) is not set again.
        std::vector<char> now(value.size());
        if (got >= 0 && fgetxattr(fd, name, now.data(), now.size()) == got && now == value)
            continue;
        if ((got < 0 || fsetxattr(fd, name, value.data(), size_t(got), 0) != 0) && (isAcl || systems))
            return false;
    }
    if (!acl && fremovexattr(fd, ACL_ATTRIBUTE) != 0 && errno != ENODATA && errno != ENOTSUP)
        return false;
    return true;
}

// The inode flags (chattr) a replacement takes from the old file: those its owner may set
// that say how the file is kept (synchronous writes, no dump, no access times, compression,
// no copy on write, secure deletion). Immutable and append-only files are not written.
constexpr unsigned KEPT_INODE_FLAGS = FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL | FS_COMPR_FL | FS_NOCOMP_FL |
                                      FS_NOCOW_FL | FS_SECRM_FL | FS_UNRM_FL | FS_NOTAIL_FL | FS_JOURNAL_DATA_FL;

// Gives the empty file fd the kept inode flags of the file at target. False when it cannot
// (or the old file cannot be opened to read them): the old file is then written in place.
bool CopyInodeFlags(const char* target, int fd) {
    const int old = open(target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old < 0)
        return false;
    // A file system without inode flags leaves oldFlags 0: nothing to keep.
    int oldFlags = 0;
    if (ioctl(old, FS_IOC_GETFLAGS, &oldFlags) != 0)
        oldFlags = 0;
    close(old);
    int flags = 0;
    if (!(unsigned(oldFlags) & KEPT_INODE_FLAGS) || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        return !(unsigned(oldFlags) & KEPT_INODE_FLAGS);
    const int wanted = int(unsigned(flags) | (unsigned(oldFlags) & KEPT_INODE_FLAGS));
    return wanted == flags || ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
}

// Hands the replacement fd of the file at target, with status old, that file's group,
// attributes, inode flags and mode, setting only what differs. The owner follows when the
// file takes the name (GiveOwner): until then the file is the process's own, so that what
// a killed save left is swept as the process's own leftover. False when the owner (for a
// process that may not give files away), the group, the ACL, an attribute of the system's
// or an inode flag cannot be kept: the old file is then written in place.
bool TakeOver(int fd, const struct stat& old, const char* target) {
    struct stat now;
    if (fstat(fd, &now) != 0)
        return false;
    // Only a process that may give files away keeps another user's owner.
    if (now.st_uid != old.st_uid && geteuid() != 0)
        return false;
    if (now.st_gid != old.st_gid && fchown(fd, uid_t(-1), old.st_gid) != 0)
        return false;
    if (!CopyAttributes(target, fd) || !CopyInodeFlags(target, fd))
        return false;
    // Setting an ACL sets the group's bits of the mode to its mask: the old mode says the
    // same. The set-id bits wait for the owner.
    return fchmod(fd, old.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID)) == 0;
}

// Gives the replacement fd, about to take the name, the old file's owner and its set-id
// bits (a write by the process took them away, as the system does on every write, and so
// does a change of owner). False when the owner cannot be given.
bool GiveOwner(int fd, const struct stat& old) {
    struct stat now;
    if (fstat(fd, &now) != 0 || (now.st_uid != old.st_uid && fchown(fd, old.st_uid, uid_t(-1)) != 0))
        return false;
    return !(old.st_mode & (S_ISUID | S_ISGID)) || fchmod(fd, old.st_mode & 07777) == 0;
}

// Whether the folder is append-only (chattr +a): names are made there but never removed.
bool AppendOnly(const char* folder) {
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    const bool append = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
    if (fd >= 0)
        close(fd);
    return append;
}

// Makes an empty file at target, which has none; false (errno set) when it cannot.
bool MakeEmpty(const char* target) {
    const int made = open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (made < 0)
        return false;
    close(made);
    return true;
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
    bool inTempFolder = false;  // written in the temporary folder
    bool makeTarget = false;    // no file at target: one is made to be written in place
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

// Notes, for the line of a failure writing the replacement under temp, the temporary
// folder when temp is there.
void BlameTempFolder(const char* temp) {
    std::lock_guard<std::mutex> hold(s_besideLock);
    for (const Beside& beside : s_beside)
        if (beside.temp == temp && beside.inTempFolder)
            SplitFolder(temp, s_tempFolder);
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

// The longest an in-place write waits for the readers and other writers of the file to let
// it go, and how often it looks.
constexpr int HOLD_WAIT_MS = 10000;
constexpr int HOLD_LOOK_MS = 10;
// Readers of the process itself are waited for as long as a read takes, not for as long as
// a loader keeps its file.
constexpr int OWN_READERS_WAIT_MS = 500;

// Set on this thread when an in-place write gave up waiting for the file.
thread_local bool s_fileBusy;

// Whether the only holders of the file with status file are readers of this process (the
// program's own shared file objects, which hold their file as long as a loader keeps it,
// and have read it): waiting for them would not end. Read from the system's table of locks.
bool HeldByOwnReaders(const struct stat& file) {
    FILE* table = fopen("/proc/locks", "re");
    if (!table)
        return false;
    bool own = false, others = false;
    char line[256];
    while (!others && fgets(line, sizeof(line), table)) {
        char kind[16], access[16];
        int pid = 0;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long inode = 0;
        if (strstr(line, "->") ||
            sscanf(line, "%*d: %15s %*s %15s %d %x:%x:%lu", kind, access, &pid, &devMajor, &devMinor, &inode) != 6 ||
            strcmp(kind, "FLOCK") != 0 || inode != file.st_ino || devMajor != major(file.st_dev) ||
            devMinor != minor(file.st_dev))
            continue;
        if (pid == getpid() && strcmp(access, "READ") == 0)
            own = true;
        else
            others = true;
    }
    fclose(table);
    return own && !others;
}

// Takes the file fd for the process alone: the lock the program's readers take shared
// (they refuse a file a writer holds), so that they see the whole old or the whole new
// content, and other in-place writers take turns. Readers of this process alone keep it
// only briefly (OWN_READERS_WAIT_MS). False (errno set) when the wait ended: the file
// stayed held (s_fileBusy), or a quit signal came.
bool HoldTarget(int fd) {
    for (int waited = 0;; waited += HOLD_LOOK_MS) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        // A file system without these locks (some network ones): there is nothing to respect.
        if (errno != EWOULDBLOCK && errno != EINTR)
            return errno == ENOLCK || errno == EOPNOTSUPP;
        struct stat file;
        if (waited >= OWN_READERS_WAIT_MS && fstat(fd, &file) == 0 && HeldByOwnReaders(file))
            return true;
        if (QuitSignalReceived()) {
            errno = EINTR;
            return false;
        }
        if (waited >= HOLD_WAIT_MS) {
            s_fileBusy = true;
            errno = EWOULDBLOCK;
            return false;
        }
        const timespec look = {0, HOLD_LOOK_MS * 1000000L};
        nanosleep(&look, nullptr);
    }
}

// Writes bytes zero bytes into fd from offset; false (errno set) on failure.
bool WriteZeros(int fd, off_t offset, off_t bytes) {
    static const std::vector<char> zeros(1 << 16);
    for (off_t at = offset; at < offset + bytes;) {
        const size_t n = size_t(std::min<off_t>(off_t(zeros.size()), offset + bytes - at));
        if (!WriteAt(fd, zeros.data(), n, at))
            return false;
        at += off_t(n);
    }
    return true;
}

// A run of bytes of a file: from its first byte up to, not including, its end.
struct Extent {
    off_t begin, end;
};

// The holes among the first bytes bytes of the file fd: runs that read as zeros and take
// no blocks. A file system that cannot tell names none.
std::vector<Extent> Holes(int fd, off_t bytes) {
    std::vector<Extent> holes;
    for (off_t at = 0; at < bytes;) {
        const off_t hole = lseek(fd, at, SEEK_HOLE);
        if (hole < 0 || hole >= bytes)
            break;
        off_t data = lseek(fd, hole, SEEK_DATA);
        if (data < 0 || data > bytes)
            data = bytes;
        holes.push_back({hole, data});
        at = data;
    }
    return holes;
}

// Gives back what a failed Reserve of size bytes took of the file fd (status old; target
// names it for a line): the holes it filled are made holes again (they read as zeros either way) and
// the blocks or bytes past the old end go, so that the file takes no more room than it did
// and the volume does not stay full for every other writer. Its times are set back where
// the process may.
void GiveBack(int fd, const struct stat& old, off_t size, const std::vector<Extent>& holes, const char* target) {
    // The cut first: it frees blocks that a hole made again on a full volume may need. A
    // cut to the same size still lets go of blocks reserved past the end.
    if (size > old.st_size && ftruncate(fd, old.st_size) != 0)
        LogWrite(LOG_TYPE_ERROR, "'%s' could not be cut back to its %lld bytes (%s)", target,
                 static_cast<long long>(old.st_size), strerror(errno));
    for (const Extent& hole : holes)
        fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, hole.begin, hole.end - hole.begin);
    const timespec times[2] = {old.st_atim, old.st_mtim};
    futimens(fd, times);
}

// Takes the blocks the first size bytes of the file fd (status old) need, so that copying
// that many bytes in cannot meet a full disk, however large and however sparse the old file
// is. The content stays as it was: on a file system without reservations (an ext3 volume)
// the holes are written with the zeros they read as, and the file grows by zeros. False
// (errno set) when there is no room: what was taken is given back (GiveBack).
bool Reserve(int fd, const struct stat& old, off_t size, const char* target) {
    if (size == 0)
        return true;
    const std::vector<Extent> holes = Holes(fd, old.st_size);
    bool reserved = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0;
    if (!reserved && (errno == EOPNOTSUPP || errno == ENOSYS)) {
        reserved = true;
        for (size_t i = 0; reserved && i < holes.size() && holes[i].begin < size; ++i)
            reserved = WriteZeros(fd, holes[i].begin, std::min(holes[i].end, size) - holes[i].begin);
        reserved = reserved && (size <= old.st_size || WriteZeros(fd, old.st_size, size - old.st_size));
    }
    if (reserved)
        return true;
    const int error = errno;
    GiveBack(fd, old, size, holes, target);
    errno = error;
    return false;
}

// Copies the whole new content, synced in the file beside, into the old file at target
// and syncs it, holding the file for itself (HoldTarget). The blocks it needs are taken
// first (Reserve): a full disk fails before the old file changes. On a failure once the
// copy began, s_kept names the file beside, which then stays.
bool CopyIn(const Beside& beside, const char* target) {
    // The process's own in-place writers take turns here too: the file's lock does not part
    // them when the process's readers alone hold it.
    static std::mutex copying;
    std::lock_guard<std::mutex> hold(copying);
    const int out = open(target, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat in, old;
    if (out < 0)
        return false;
    const bool held = HoldTarget(out) && fstat(out, &old) == 0 && fstat(beside.fd, &in) == 0;
    if (!held || !S_ISREG(old.st_mode)) {
        const int error = !held ? errno : EINVAL;
        close(out);
        errno = error;
        return false;
    }
    if (!Reserve(out, old, in.st_size, target)) {
        const int error = errno;
        close(out);
        errno = error;
        return false;
    }
    // A kill from here on may leave the old file part written: this line says where the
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
    // A copy that stopped short lets go of the blocks reserved past what it wrote.
    struct stat now;
    if (!ok && in.st_size > old.st_size && fstat(out, &now) == 0)
        ftruncate(out, now.st_size);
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

// Forgets what the last save on this thread noted for its line: a new save begins.
void ForgetNotes() {
    *s_refusal = 0;
    *s_kept = 0;
    *s_tempFolder = 0;
    s_fileBusy = false;
}

}  // namespace

const char* FileReplaceWhy(int error) {
    if (error == EWOULDBLOCK && s_fileBusy)
        return "readers kept it open";
    if (*s_tempFolder) {
        snprintf(s_tempFolderText, sizeof(s_tempFolderText), "%s in the temporary folder '%s'", strerror(error),
                 s_tempFolder);
        return s_tempFolderText;
    }
    return error == EACCES && *s_refusal ? s_refusal : strerror(error);
}

const char* FileReplaceKept() { return *s_kept ? s_kept : nullptr; }

bool FileReplaceBegin(const char* path, char* target, size_t targetBytes, char* temp, size_t tempBytes) {
    ForgetNotes();
    if (!FollowLinks(path, target, targetBytes))
        return false;
    Beside beside;
    const mode_t type = TargetType(target, &beside.old);
    // Another user's file or FIFO in a shared folder is not the saver's to write into, as
    // the system would not open it for a program that makes its files there.
    if ((type == S_IFREG || type == S_IFIFO) && !SharedFolderAllows(target, beside.old.st_uid))
        return RefuseOthers(beside.old);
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
    // An append-only folder takes new names but never lets one go: a file beside could
    // neither take the target's name nor be removed. The new content goes to the temporary
    // folder and into the file at target, made (empty) when the new content is whole: a
    // save that fails before leaves no name there, which could never go again.
    const bool appendOnly = AppendOnly(folder);
    if (appendOnly)
        errno = EPERM;
    else  // private until it is the old file's: it may hold what only some could read
        beside.fd = MakeBeside(target, base, beside.hasOld ? 0600 : 0666, temp, tempBytes);
    if (beside.fd < 0) {
        // A folder that takes no new file: the old file, which the process may write, is
        // written in place.
        if ((!beside.hasOld && !appendOnly) || (errno != EACCES && errno != EPERM))
            return false;
        beside.fd = MakeInTempFolder(target, base, temp, tempBytes);
        if (beside.fd < 0)
            return false;
        beside.makeTarget = !beside.hasOld;
        beside.inPlace = true;
        beside.inTempFolder = true;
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
        // An owner that cannot be given (a file system that keeps it from root): in place.
        beside.inPlace = beside.hasOld && !GiveOwner(beside.fd, beside.old);
        done = !beside.inPlace && rename(temp, target) == 0;
        if (done)
            SyncFolder(target);
        // A sticky folder lets only the owner rename over a file: it is written in place.
        beside.inPlace = beside.inPlace || (!done && beside.hasOld && (errno == EPERM || errno == EACCES));
    }
    if (beside.inPlace)
        done = (!beside.makeTarget || MakeEmpty(target)) && CopyIn(beside, target);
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
        ForgetNotes();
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
        if (result == FILE_REPLACE_WRITE_FAILED && !m_direct)
            BlameTempFolder(m_temp);
        m_result = result;
        m_error = error;
    }
}

bool CFileReplace::Write(const void* data, size_t bytes) {
    const u8* at = static_cast<const u8*>(data);
    while (bytes && m_result == FILE_REPLACE_OK) {
        // A large content is written a block at a time, looking for a quit signal between
        // blocks: a quit ends the save as a failed write does, the old file unchanged.
        if (m_look.Stopped(m_written)) {
            Fail(FILE_REPLACE_WRITE_FAILED, EINTR);
            break;
        }
        ssize_t n = write(m_fd, at, bytes < QUIT_LOOK_BYTES ? bytes : size_t(QUIT_LOOK_BYTES));
        if (n < 0) {
            // A FIFO full for now: wait until it takes more, or the program quits.
            const bool retry = errno == EINTR || (errno == EAGAIN && m_direct && WaitForRoom(m_fd));
            if (!retry)
                Fail(FILE_REPLACE_WRITE_FAILED, errno);
            continue;
        }
        at += n;
        bytes -= size_t(n);
        m_written += u64(n);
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
