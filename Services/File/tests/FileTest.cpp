#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Core/Standalone/TestMain/TestErrorLog.h"
#include "Services/File/File.h"
#include "Services/File/FileArchive.h"
#include "Services/File/FileReplace.h"

extern char** environ;

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

using FileServiceTest = TempDirTest;

TEST(FileArchiveTest, IdPathsEncodeAndDecode) {
    struct Case {
        u32 id;
        u32 stream;
        std::u16string units;
    } cases[] = {
        {1, 0, {256, 256}},
        {65281, 0, {256, 257}},
        {1, 5, {256, 256, 261}},
        {65280u * 65280u, 255, {65535, 65535, 511}},
    };
    for (const Case& c : cases) {
        wchar path[4] = {1, 1, 1, 1};
        ArchiveMakeFilePath(c.id, c.stream, path);
        EXPECT_EQ(std::u16string(path), c.units) << c.id;
        u32 stream = 99;
        EXPECT_EQ(ExtractArchiveFileId(path, &stream), c.id);
        EXPECT_EQ(stream, c.stream);
    }
    wchar idPath[3];
    ArchiveMakeFileIdPath(7, idPath);
    EXPECT_EQ(ExtractArchiveFileId(idPath), 7u);
    // Ordinary paths, and near misses, are not ids.
    const char16_t* others[] = {u"ab", u"\u0100a", u"a\u0100", u"\u0100\u0100a", u"\u0100\u0100\u0105x", u""};
    for (const char16_t* other : others) {
        u32 stream = 99;
        EXPECT_EQ(ExtractArchiveFileId(other, &stream), 0u);
        EXPECT_EQ(stream, 0u);
    }
}

TEST_F(FileServiceTest, OpenErrors) {
    mkdir((m_system + "/folder").c_str(), 0755);
    wchar idPath[3];
    ArchiveMakeFileIdPath(3, idPath);
    struct Case {
        std::u16string path;
        u32 flags;
        u32 error;
    } cases[] = {
        {Wide(m_system + "/missing"), FILE_OPEN_READ, FILE_ERROR_NOT_FOUND},
        {Wide(m_system + "/folder"), FILE_OPEN_READ, FILE_ERROR_NOT_FOUND},
        {u"D:\\assets\\a.bin", FILE_OPEN_READ, FILE_ERROR_PATH},
        // No archive is loaded: an id path never reaches the disk.
        {idPath, FILE_OPEN_READ, FILE_ERROR_NOT_FOUND},
        {idPath, FILE_OPEN_WRITE, FILE_ERROR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        u32 error = 77;
        EXPECT_EQ(FileOpen(c.path.c_str(), c.flags, &error), nullptr);
        EXPECT_EQ(error, c.error);
    }
    EXPECT_FALSE(FileExists(idPath));
    EXPECT_FALSE(FileDelete(idPath));
}

TEST_F(FileServiceTest, HandlesShareOneReadAndWritesReplaceTheContent) {
    std::string name = Make("data.txt", "a longer old content");
    std::u16string path = Wide(name);
    HFile a = FileOpen(path.c_str(), FILE_OPEN_READ);
    HFile b = FileOpen(path.c_str(), FILE_OPEN_READ);
    ASSERT_TRUE(a && b);
    u32 bytes;
    const void* locked = FileLockData(a, &bytes);
    EXPECT_EQ(bytes, 20u);
    EXPECT_TRUE(FileIsReady(b));
    HandleClose(b);
    EXPECT_STREQ(static_cast<const char*>(locked), "a longer old content");
    FileUnlockData(a, locked);
    HandleClose(a);

    HFile w = FileOpen(path.c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE);
    ASSERT_TRUE(w);
    FileWrite(w, "short", 5);
    // Locking waits until the write and the truncation have completed.
    FileUnlockData(w, FileLockData(w, &bytes));
    EXPECT_NE(FileGetTime(w), 0u);
    HandleClose(w);
    EXPECT_EQ(Read(name), "short");

    // Writing a missing file creates it.
    std::string created = m_system + "/created.bin";
    HFile c = FileOpen(Wide(created).c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE);
    ASSERT_TRUE(c);
    FileWrite(c, "xyz", 3);
    FileUnlockData(c, FileLockData(c, &bytes));
    HandleClose(c);
    EXPECT_EQ(Read(created), "xyz");
    EXPECT_TRUE(FileExists(Wide(created).c_str()));
    EXPECT_TRUE(FileDelete(Wide(created).c_str()));
    EXPECT_FALSE(FileExists(Wide(created).c_str()));
}

// Ranges come from the disk without a whole-file read, short past the end; a file cut
// under the reader gives a short count (never a fault or a fatal error), and content a
// handle has written is read from memory like a locked file's.
TEST_F(FileServiceTest, RangesReadTheDiskOrTheContentInMemory) {
    std::string name = Make("ranges.bin", "0123456789");
    std::u16string path = Wide(name);
    HFile file = FileOpen(path.c_str(), FILE_OPEN_READ | FILE_OPEN_RANGES);
    ASSERT_TRUE(file);
    EXPECT_FALSE(FileIsReady(file));
    char buffer[16] = {};
    u32 got = 99;
    u64 size = 0;
    ASSERT_TRUE(FileReadRange(file, 3, 4, buffer, &got, &size));
    EXPECT_EQ(std::string(buffer, got), "3456");
    EXPECT_EQ(size, 10u);
    ASSERT_TRUE(FileReadRange(file, 8, 16, buffer, &got, &size));
    EXPECT_EQ(std::string(buffer, got), "89");
    ASSERT_TRUE(FileReadRange(file, 12, 4, buffer, &got, &size));
    EXPECT_EQ(got, 0u);

    ASSERT_EQ(truncate(name.c_str(), 5), 0);
    ASSERT_TRUE(FileReadRange(file, 2, 8, buffer, &got, &size));
    EXPECT_EQ(std::string(buffer, got), "234");
    EXPECT_EQ(size, 10u);  // as opened

    // A reader holds the file read-only: a writer waits until it is closed.
    u32 error = 0;
    EXPECT_EQ(FileOpen(path.c_str(), FILE_OPEN_WRITE, &error), nullptr);
    EXPECT_EQ(error, FILE_ERROR_SHARING);
    HandleClose(file);
    file = FileOpen(path.c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE | FILE_OPEN_RANGES);
    HFile writer = FileOpen(path.c_str(), FILE_OPEN_WRITE);
    ASSERT_TRUE(file && writer);
    FileWrite(writer, "written", 7);
    ASSERT_TRUE(FileReadRange(file, 1, 16, buffer, &got, &size));
    EXPECT_EQ(std::string(buffer, got), "ritten");
    EXPECT_EQ(size, 7u);
    // A size query, as the image loader makes it: no bytes into no buffer.
    ASSERT_TRUE(FileReadRange(file, 0, 0, nullptr, &got, &size));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(size, 7u);
    HandleClose(writer);
    HandleClose(file);
}

TEST(FileServicePending, NoLimitReturnsAtOnce) {
    FileSetPendingLimit(0);
    FileWaitForPending();
    EXPECT_EQ(FileGetCustomOpener(), nullptr);
}

// ---- Readers in several processes ----

constexpr char SHARED_READ_VARIABLE[] = "CORVANE_TEST_SHARED_READ";
constexpr unsigned SHARED_READ_LOOPS = 300;

std::string SharedReadContent() {
    std::string content(65536, 0);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 13 + (i >> 9));
    return content;
}

// Run in processes of its own by ReadersInSeveralProcessesShareTheFile: loads the file
// it is given in a loop, as a demo loads an image; skipped in a plain run.
TEST_F(FileServiceTest, SharedReadChildLoadsTheFileInALoop) {
    const char* name = getenv(SHARED_READ_VARIABLE);
    if (!name)
        GTEST_SKIP() << "run by ReadersInSeveralProcessesShareTheFile";
    const std::u16string path = Wide(name);
    const std::string content = SharedReadContent();
    unsigned failed = 0;
    for (unsigned i = 0; i < SHARED_READ_LOOPS; ++i) {
        bool same = false;
        FileUseData(path.c_str(), FILE_OPEN_READ, [&](const void* data, u32 bytes) {
            same = bytes == content.size() && memcmp(data, content.data(), bytes) == 0;
            return true;
        });
        failed += !same;
    }
    EXPECT_EQ(failed, 0u);
}

// Readers open the file read-only and share it: several processes loading it at once,
// while this one holds it open too, never fail.
TEST_F(FileServiceTest, ReadersInSeveralProcessesShareTheFile) {
    const std::string name = Make("floor.tga", SharedReadContent());
    HFile held = FileOpen(Wide(name).c_str(), FILE_OPEN_READ);
    ASSERT_TRUE(held);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry)
        variables.emplace_back(*entry);
    variables.push_back(std::string(SHARED_READ_VARIABLE) + "=" + name);
    std::vector<char*> env;
    for (std::string& variable : variables)
        env.push_back(variable.data());
    env.push_back(nullptr);
    std::string exe = "/proc/self/exe", filter = "--gtest_filter=FileServiceTest.SharedReadChildLoadsTheFileInALoop";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    std::vector<pid_t> children(4);
    for (pid_t& child : children)
        ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, env.data()), 0);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    HandleClose(held);
}

// ---- Replacing a file ----

class FileReplaceTest : public TempDirLogTest {
protected:
    // The names in the folder (system path), sorted.
    static std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool Replace(const std::string& name, const std::string& content) {
        return FileReplaceOrLog("Saver", Wide(m_system + "/" + name).c_str(), content.data(), content.size());
    }
};

// Whatever fails, the old bytes stay, nothing is left beside them, the answer is false
// and one line names the file and says why.
TEST_F(FileReplaceTest, AFailedReplacementKeepsTheOldFileAndSaysWhy) {
    mkdir((m_system + "/folder.txt").c_str(), 0755);
    mkdir((m_system + "/locked").c_str(), 0755);
    Make("locked/old.txt", "old");
    chmod((m_system + "/locked").c_str(), 0555);
    struct Case {
        const char* name;
        const char* line;
    } cases[] = {
        {"folder.txt", "Saver - couldn't replace '%s/folder.txt' (Is a directory); the previous file is unchanged"},
        {"missing/new.txt", "Saver - couldn't open '%s/missing/new.txt' for writing (No such file or directory); "
                            "the previous file is unchanged"},
        {"locked/old.txt", "Saver - couldn't open '%s/locked/old.txt' for writing (Permission denied); the "
                           "previous file is unchanged"},
    };
    for (const Case& c : cases) {
        char line[512];
        snprintf(line, sizeof(line), c.line, m_system.c_str());
        if (geteuid() == 0 && strstr(c.name, "locked")) {
            // Root writes into a read-only folder: the save runs as an ordinary user.
            auto save = [&] {
                chmod(m_system.c_str(), 0755);
                if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                    _exit(3);
                s_errors.clear();
                _exit(!Replace(c.name, "new") && ErrorTexts() == std::vector<std::string>{line} ? 0 : 2);
            };
            EXPECT_EXIT(save(), testing::ExitedWithCode(0), "") << c.name;
            continue;
        }
        s_errors.clear();
        EXPECT_FALSE(Replace(c.name, "new")) << c.name;
        EXPECT_EQ(ErrorTexts(), std::vector<std::string>{line});
    }
    EXPECT_TRUE(std::filesystem::is_directory(m_system + "/folder.txt"));
    EXPECT_EQ(Read(m_system + "/locked/old.txt"), "old");
    EXPECT_EQ(Names(m_system + "/locked"), std::vector<std::string>{"old.txt"});
    EXPECT_EQ(Names(m_system), (std::vector<std::string>{"folder.txt", "locked"}));

    // A full disk: a file-size limit makes the write fail as a full disk does.
    Make("full.txt", "old");
    auto write = [&] {
        LimitFileSize(100);
        s_errors.clear();
        const bool written = Replace("full.txt", std::string(1000, 'n'));
        const std::string line = "Saver - couldn't write '" + m_system + "/full.txt' (File too large); the "
                                 "previous file is unchanged";
        const bool kept = Read(m_system + "/full.txt") == "old" && Names(m_system).size() == 3;
        _exit(!written && kept && ErrorTexts() == std::vector<std::string>{line} ? 0 : 2);
    };
    EXPECT_EXIT(write(), testing::ExitedWithCode(0), "");
}

// A save to a symbolic link replaces the file the link names, beside that file; the
// link stays a link. Chains of links are followed, a link to a missing file makes it,
// and a loop is refused.
TEST_F(FileReplaceTest, ASaveToALinkReplacesTheFileItNames) {
    mkdir((m_system + "/real").c_str(), 0755);
    Make("real/data.txt", "old");
    ASSERT_EQ(symlink("real/data.txt", (m_system + "/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("link.txt", (m_system + "/chain.txt").c_str()), 0);
    ASSERT_EQ(symlink((m_system + "/real/fresh.txt").c_str(), (m_system + "/dangling.txt").c_str()), 0);
    ASSERT_EQ(symlink("loop.txt", (m_system + "/loop.txt").c_str()), 0);
    EXPECT_TRUE(Replace("link.txt", "new"));
    EXPECT_EQ(Read(m_system + "/real/data.txt"), "new");
    EXPECT_TRUE(Replace("chain.txt", "newer"));
    EXPECT_EQ(Read(m_system + "/real/data.txt"), "newer");
    EXPECT_TRUE(Replace("dangling.txt", "fresh"));
    EXPECT_EQ(Read(m_system + "/real/fresh.txt"), "fresh");
    for (const char* link : {"link.txt", "chain.txt", "dangling.txt"})
        EXPECT_TRUE(std::filesystem::is_symlink(m_system + "/" + link)) << link;
    EXPECT_TRUE(s_errors.empty());
    EXPECT_FALSE(Replace("loop.txt", "x"));
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Saver - couldn't open '" + m_system + "/loop.txt' for writing "
                                                     "(Too many levels of symbolic links); the previous file is unchanged"});
    EXPECT_EQ(Names(m_system + "/real"), (std::vector<std::string>{"data.txt", "fresh.txt"}));
}

// A save removes what a killed save of the same file left, and nothing else: not another
// program's "<name>.<pid>.tmp", not a running process's file, not another file's leftovers.
TEST_F(FileReplaceTest, ASaveSweepsOnlyItsOwnFileLeftovers) {
    pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended);
    std::vector<std::string> kept = {
        "other.txt", "other.txt.corvane-" + dead + ".tmp", "report.txt", "report.txt." + dead + ".tmp",
        "report.txt.corvane-1.tmp", "report.txt.corvane-" + dead + ".tmp.old",
    };
    std::sort(kept.begin(), kept.end());
    for (const std::string& name : kept)
        Make(name, "theirs");
    Make("report.txt.corvane-" + dead + ".tmp", "left by a killed save");
    EXPECT_TRUE(Replace("report.txt", "mine"));
    EXPECT_EQ(Names(m_system), kept);
    EXPECT_EQ(Read(m_system + "/report.txt"), "mine");
    EXPECT_EQ(Read(m_system + "/report.txt." + dead + ".tmp"), "theirs");
}

// A save of a file name too long to repeat in full beside it (238 to 255 bytes) works: the
// name beside repeats its first bytes, cut where a character starts, and what a killed
// save of it left is swept as for a short name.
TEST_F(FileReplaceTest, ALongFileNameIsSaved) {
    pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    std::string accented;
    for (int i = 0; i < 124; ++i)
        accented += "\xC3\xA9";  // é, two bytes
    struct Case {
        std::string name;  // UTF-8
        std::u16string wide;
        size_t cut;        // the bytes the names beside repeat
    } cases[] = {
        {std::string(251, 'n') + ".txt", u"", 232},
        {std::string(238, 'm'), u"", 232},
        {"x" + accented + ".tga", u"x" + std::u16string(124, u'\u00E9') + u".tga", 231},  // not within a character
    };
    for (const Case& c : cases) {
        const std::string& name = c.name;
        ASSERT_LE(name.size(), 255u);
        Make(name.substr(0, c.cut) + ".corvane-" + std::to_string(ended) + ".tmp", "left by a killed save");
        Make(name, "old");
        const std::u16string path = Wide(m_system + "/") + (c.wide.empty() ? Wide(name) : c.wide);
        EXPECT_TRUE(FileReplaceOrLog("Saver", path.c_str(), "new", 3)) << name;
        EXPECT_EQ(Read(m_system + "/" + name), "new");
        EXPECT_EQ(Names(m_system), std::vector<std::string>{name});
        std::filesystem::remove(m_system + "/" + name);
    }
    EXPECT_TRUE(s_errors.empty());
}

// The replacement takes the file's mode, owner and group. As an ordinary user, a file the
// user may not write is refused as a write would be, and a file of a group the user is not
// in keeps no rights for the user's own group.
TEST_F(FileReplaceTest, ASaveKeepsTheModeAndOwnerOfTheFile) {
    const bool root = geteuid() == 0;
    const mode_t modes[] = {0600, 0640, 0444, 0755, 0664};
    for (mode_t mode : modes) {
        const std::string name = "file" + std::to_string(mode);
        Make(name, "old");
        ASSERT_EQ(chmod((m_system + "/" + name).c_str(), mode), 0);
        if (root)
            ASSERT_EQ(chown((m_system + "/" + name).c_str(), 65534, 65534), 0);
        // Root may write anything; an owner may not write a 0444 file.
        const bool writable = root || (mode & 0200);
        EXPECT_EQ(Replace(name, "new"), writable) << std::oct << mode;
        struct stat status;
        ASSERT_EQ(stat((m_system + "/" + name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(Read(m_system + "/" + name), writable ? "new" : "old");
        if (root)
            EXPECT_EQ(status.st_uid * 100000 + status.st_gid, 65534u * 100000 + 65534u);
    }
    EXPECT_EQ(Names(m_system).size(), std::size(modes));
    if (!root)
        return;
    // The same as an ordinary user, in a folder of the user's own.
    s_errors.clear();
    const std::string folder = m_system + "/user";
    mkdir(folder.c_str(), 0755);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    struct Case {
        const char* name;
        mode_t mode;
        gid_t group;
        bool written;
        mode_t after;
    } cases[] = {
        {"private.xml", 0600, 65534, true, 0600},
        {"shared.tga", 0640, 65534, true, 0640},
        {"readonly.txt", 0444, 65534, false, 0444},
        {"theirs.txt", 0660, 0, true, 0600},  // the user is not in group 0
    };
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.name;
        Make("user/" + std::string(c.name), "old");
        ASSERT_EQ(chown(path.c_str(), 65534, c.group), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    // The death test's child runs the test anew: it checks what it wrote itself.
    auto save = [&] {
        chmod(m_system.c_str(), 0755);
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(3);
        int failed = 0;
        for (const Case& c : cases) {
            const std::string path = folder + "/" + c.name;
            const bool written = Replace("user/" + std::string(c.name), "new");
            struct stat status;
            if (written != c.written || stat(path.c_str(), &status) != 0 || (status.st_mode & 07777) != c.after ||
                status.st_uid != 65534 || status.st_gid != (c.written ? 65534u : c.group) ||
                Read(path) != (c.written ? "new" : "old")) {
                fprintf(stderr, "%s: written %d, mode %o, group %u\n", c.name, written, status.st_mode & 07777,
                        status.st_gid);
                ++failed;
            }
        }
        const std::string line = "Saver - couldn't open '" + folder + "/readonly.txt' for writing (Permission "
                                 "denied); the previous file is unchanged";
        if (ErrorTexts() != std::vector<std::string>{line} || Names(folder).size() != std::size(cases))
            ++failed;
        _exit(failed ? 4 : 0);
    };
    EXPECT_EXIT(save(), testing::ExitedWithCode(0), "");
}

// A FIFO or a device is written into, and stays what it is: nothing is renamed over it.
TEST_F(FileReplaceTest, ASaveToAFifoOrADeviceWritesIntoIt) {
    const std::string fifo = m_system + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for reading (and writing, so that neither side waits for the other).
    const int reader = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(Replace("pipe", "through the pipe"));
    char got[64] = {};
    EXPECT_EQ(read(reader, got, sizeof(got)), 16);
    EXPECT_STREQ(got, "through the pipe");
    close(reader);
    struct stat status;
    ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // The system's null device, made in the folder (root only; a folder on a file system
    // without devices refuses to open it).
    const std::string device = m_system + "/null";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        const int probe = open(device.c_str(), O_WRONLY);
        if (probe >= 0) {
            close(probe);
            EXPECT_TRUE(Replace("null", "gone"));
            ASSERT_EQ(lstat(device.c_str(), &status), 0);
            EXPECT_TRUE(S_ISCHR(status.st_mode));
            EXPECT_EQ(status.st_rdev, makedev(1, 3));
        }
    }
    EXPECT_TRUE(s_errors.empty());
    for (const std::string& name : Names(m_system))
        EXPECT_TRUE(name == "pipe" || name == "null") << name;
}

}  // namespace
