#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <grp.h>
#include <pwd.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Core/Platform/Common/QuitSignal.h"
#include "Core/Standalone/TestMain/QuitAtLook.h"
#include "Core/Platform/Linux/Common/File.h"
#include "Core/Standalone/TestMain/FifoWait.h"
#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Platform/AviFile/tests/ShellOutput.h"
#include "Core/Standalone/TestMain/TestErrorLog.h"
#include "Services/File/File.h"
#include "Services/File/FileArchive.h"
#include "Services/File/FileReplace.h"

extern char** environ;

namespace {

// UTF-8 text (of one- and two-byte characters) as UTF-16.
std::u16string Wide(const std::string& s) {
    std::u16string wide;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = s[i];
        if (c >= 0xC0 && i + 1 < s.size())
            wide += char16_t(((c & 0x1F) << 6) | (s[++i] & 0x3F));
        else
            wide += char16_t(c);
    }
    return wide;
}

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

// A name a save takes, a load takes too: the name limit applies to the name given, not to
// the full path the current folder makes of a relative one. Paths that climb above the
// root resolve as the system resolves them.
TEST_F(FileServiceTest, LoadsTakeTheNamesSavesTake) {
    const std::string folder = m_system + "/" + std::string(60, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    const std::u16string name = std::u16string(237, u'z') + u".tga";
    EXPECT_TRUE(FileReplaceOrLog("Saver", name.c_str(), "saved", 5));
    u32 error = 77;
    HFile file = FileOpen(name.c_str(), FILE_OPEN_READ, &error);
    EXPECT_NE(file, nullptr) << error;
    if (file) {
        u32 bytes = 0;
        const void* data = FileLockData(file, &bytes);
        EXPECT_EQ(std::string(static_cast<const char*>(data), bytes), "saved");
        FileUnlockData(file, data);
        HandleClose(file);
    }
    EXPECT_TRUE(FileExists(name.c_str()));
    EXPECT_EQ(chdir(previous), 0);
    EXPECT_TRUE(FileExists(u"/../etc/hostname") || !std::filesystem::exists("/etc/hostname"));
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

    // A writer shares the reader's object (and takes the disk file for itself).
    HFile writer = FileOpen(path.c_str(), FILE_OPEN_WRITE);
    ASSERT_TRUE(writer);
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

// The content of the file at path through the file service; "<none>" when it does not open.
std::string Load(const std::u16string& path, u32 flags = FILE_OPEN_READ) {
    std::string content = "<none>";
    FileUseData(path.c_str(), flags, [&](const void* data, u32 bytes) {
        content.assign(static_cast<const char*>(data), bytes);
        return true;
    });
    return content;
}

// A save and a load of one name reach one file: ".." after a symbolic link is the folder
// above the link's target, as the system walks it, for both. The text before "..", taken
// away as written, names a decoy that neither touches.
TEST_F(FileServiceTest, ASaveAndALoadOfOneNameReachOneFile) {
    for (const char* folder : {"dd", "dd/real", "dd/real/deep", "elsewhere", "elsewhere/deep", "dd/plain"})
        ASSERT_EQ(mkdir((m_system + "/" + folder).c_str(), 0755), 0) << folder;
    ASSERT_EQ(symlink("real/deep", (m_system + "/dd/lnk").c_str()), 0);
    ASSERT_EQ(symlink((m_system + "/elsewhere/deep").c_str(), (m_system + "/dd/abs").c_str()), 0);
    ASSERT_EQ(symlink("lnk", (m_system + "/dd/chain").c_str()), 0);
    struct Case {
        const char* name;
        const char* reached;  // what the system's walk reaches (by hand)
    } cases[] = {
        {"dd/lnk/../x.dds", "dd/real/x.dds"},
        {"dd/abs/../x.dds", "elsewhere/x.dds"},
        {"dd/chain/../x.dds", "dd/real/x.dds"},
        {"dd/lnk/./../x.dds", "dd/real/x.dds"},
        {"dd/lnk/../../y.dds", "dd/y.dds"},
        {"dd/plain/../z.dds", "dd/z.dds"},
    };
    Make("dd/x.dds", "decoy");
    Make("x.dds", "decoy");
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string saved = "saved " + std::to_string(++round);
        const std::u16string path = Wide(m_system + "/" + c.name);
        ASSERT_TRUE(FileReplaceOrLog("Saver", path.c_str(), saved.data(), saved.size()));
        EXPECT_EQ(Read(m_system + "/" + c.reached), saved);
        EXPECT_EQ(Load(path), saved);
        EXPECT_EQ(Load(path, FILE_OPEN_READ | FILE_OPEN_SHARED), saved);
    }
    EXPECT_EQ(Read(m_system + "/dd/x.dds"), "decoy");
    EXPECT_EQ(Read(m_system + "/x.dds"), "decoy");
}

// Linux keeps names that differ in case apart: each is its own file and its own object.
// A name missing as written is still found without case by a load, but a save (or a
// writer's open) makes the name it was given.
TEST_F(FileServiceTest, NamesThatDifferInCaseAreDifferentFiles) {
    const std::string lower = Make("case.txt", "lower"), upper = Make("CASE.txt", "UPPER");
    const timespec older[2] = {{1000, 0}, {1000, 0}}, newer[2] = {{2000, 0}, {2000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, lower.c_str(), older, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, upper.c_str(), newer, 0), 0);
    HFile a = FileOpen(Wide(lower).c_str(), FILE_OPEN_READ | FILE_OPEN_SHARED);
    HFile b = FileOpen(Wide(upper).c_str(), FILE_OPEN_READ | FILE_OPEN_SHARED);
    ASSERT_TRUE(a && b);
    EXPECT_GT(FileGetTime(b), FileGetTime(a));
    u32 bytes = 0;
    const void* data = FileLockData(b, &bytes);
    EXPECT_EQ(std::string(static_cast<const char*>(data), bytes), "UPPER");
    FileUnlockData(b, data);
    HandleClose(a);
    HandleClose(b);

    Make("notes.raw", "theirs");
    EXPECT_EQ(Load(Wide(m_system + "/NOTES.raw")), "theirs");
    ASSERT_TRUE(FileReplaceOrLog("Saver", Wide(m_system + "/Notes.raw").c_str(), "mine", 4));
    EXPECT_EQ(Read(m_system + "/notes.raw"), "theirs");
    EXPECT_EQ(Read(m_system + "/Notes.raw"), "mine");
    HFile writer = FileOpen(Wide(m_system + "/NOTES.RAW").c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE);
    ASSERT_TRUE(writer);
    FileWrite(writer, "written", 7);
    FileUnlockData(writer, FileLockData(writer, &bytes));  // waits for the write
    HandleClose(writer);
    EXPECT_EQ(Read(m_system + "/NOTES.RAW"), "written");
    EXPECT_EQ(Read(m_system + "/notes.raw"), "theirs");
    // The folders of a save are still found without case.
    ASSERT_EQ(mkdir((m_system + "/Folder").c_str(), 0755), 0);
    ASSERT_TRUE(FileReplaceOrLog("Saver", Wide(m_system + "/FOLDER/new.raw").c_str(), "new", 3));
    EXPECT_EQ(Read(m_system + "/Folder/new.raw"), "new");

    // A save to a new name does not read its folder (beside many files that costs); a load
    // of a name missing as written does. The system tells a read of a folder as an access
    // of it.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (m_system + "/Folder").c_str(), IN_ACCESS), 0);
    auto folderRead = [watch] {
        alignas(inotify_event) char events[4096];
        bool read = false;
        for (ssize_t n; (n = ::read(watch, events, sizeof(events))) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                read = read || (!event->len && (event->mask & IN_ACCESS));
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return read;
    };
    ASSERT_TRUE(FileReplaceOrLog("Saver", Wide(m_system + "/Folder/other.raw").c_str(), "other", 5));
    EXPECT_FALSE(folderRead());
    EXPECT_EQ(Load(Wide(m_system + "/Folder/NEW.raw")), "new");
    EXPECT_TRUE(folderRead());
    close(watch);
}

// A writer of a path that a plain reader holds shares the reader's object; one that cannot
// have the file gets the real reason: FILE_ERROR_SHARING while another program reads it
// (or a shared reader of this one holds it), FILE_ERROR_ACCESS for a file it may not write.
TEST_F(FileServiceTest, AWriterSharesAPlainReadersObject) {
    const std::u16string path = Wide(Make("shared.bin", "old content"));
    HFile reader = FileOpen(path.c_str(), FILE_OPEN_READ);
    ASSERT_TRUE(reader);
    u32 bytes = 0;
    FileUnlockData(reader, FileLockData(reader, &bytes));
    u32 error = 77;
    HFile writer = FileOpen(path.c_str(), FILE_OPEN_WRITE, &error);
    ASSERT_TRUE(writer) << error;
    EXPECT_EQ(error, FILE_ERROR_NONE);
    FileWrite(writer, "new", 3);
    const void* data = FileLockData(reader, &bytes);
    EXPECT_EQ(std::string(static_cast<const char*>(data), bytes), "new");
    FileUnlockData(reader, data);
    HandleClose(writer);
    HandleClose(reader);
    EXPECT_EQ(Read(m_system + "/shared.bin"), "new");

    const std::u16string held = Wide(Make("held.bin", "held"));
    HFile shared = FileOpen(held.c_str(), FILE_OPEN_READ | FILE_OPEN_SHARED);
    ASSERT_TRUE(shared);
    EXPECT_EQ(FileOpen(held.c_str(), FILE_OPEN_WRITE, &error), nullptr);
    EXPECT_EQ(error, FILE_ERROR_SHARING);
    HandleClose(shared);

    // Another program reads it: the writer may not take it, and the reader's object is
    // left as it was.
    reader = FileOpen(held.c_str(), FILE_OPEN_READ);
    ASSERT_TRUE(reader);
    const int other = open((m_system + "/held.bin").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(FileOpen(held.c_str(), FILE_OPEN_WRITE, &error), nullptr);
    EXPECT_EQ(error, FILE_ERROR_SHARING);
    close(other);
    data = FileLockData(reader, &bytes);
    EXPECT_EQ(std::string(static_cast<const char*>(data), bytes), "held");
    FileUnlockData(reader, data);
    HandleClose(reader);

    if (geteuid() != 0) {
        const std::string readOnly = Make("readonly.bin", "kept");
        ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
        reader = FileOpen(Wide(readOnly).c_str(), FILE_OPEN_READ);
        ASSERT_TRUE(reader);
        EXPECT_EQ(FileOpen(Wide(readOnly).c_str(), FILE_OPEN_WRITE, &error), nullptr);
        EXPECT_EQ(error, FILE_ERROR_ACCESS);
        HandleClose(reader);
        EXPECT_EQ(FileOpen(Wide(readOnly).c_str(), FILE_OPEN_WRITE, &error), nullptr);
        EXPECT_EQ(error, FILE_ERROR_ACCESS);
    }
}

// A load after a save reads what the save left, though another loader still holds the
// object of the path (and keeps the content it read): whether the save replaced the file
// or another program wrote it in place.
TEST_F(FileServiceTest, ALoadAfterASaveReadsTheSavedContent) {
    struct Case {
        const char* name;
        u32 heldFlags;
        bool inPlace;
    } cases[] = {
        {"replaced, held whole", FILE_OPEN_READ, false},
        {"replaced, held for ranges", FILE_OPEN_READ | FILE_OPEN_RANGES, false},
        {"replaced, held shared", FILE_OPEN_READ | FILE_OPEN_SHARED, false},
        {"written in place, held whole", FILE_OPEN_READ, true},
        {"written in place, held shared", FILE_OPEN_READ | FILE_OPEN_SHARED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = Make("doc.xml", "<old/>");
        const std::u16string path = Wide(name);
        HFile held = FileOpen(path.c_str(), c.heldFlags);
        ASSERT_TRUE(held);
        const std::string saved = "<saved>" + std::string(c.name) + "</saved>";
        if (c.inPlace) {
            const int fd = open(name.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, saved.data(), saved.size()), ssize_t(saved.size()));
            close(fd);
        } else {
            ASSERT_TRUE(FileReplaceOrLog("Saver", path.c_str(), saved.data(), saved.size()));
        }
        EXPECT_EQ(Load(path), saved);
        EXPECT_EQ(Load(path, FILE_OPEN_READ | FILE_OPEN_SHARED), saved);
        HFile ranges = FileOpen(path.c_str(), FILE_OPEN_READ | FILE_OPEN_RANGES);
        ASSERT_TRUE(ranges);
        char buffer[64] = {};
        u32 got = 0;
        u64 size = 0;
        ASSERT_TRUE(FileReadRange(ranges, 0, sizeof(buffer), buffer, &got, &size));
        EXPECT_EQ(std::string(buffer, got), saved);
        HandleClose(ranges);
        if (!(c.heldFlags & FILE_OPEN_RANGES) && !c.inPlace) {
            u32 bytes = 0;
            const void* data = FileLockData(held, &bytes);
            EXPECT_EQ(std::string(static_cast<const char*>(data), bytes), "<old/>");
            FileUnlockData(held, data);
        }
        HandleClose(held);
    }
}

// An open of a FIFO that nobody writes answers at once that it is no file, as for a folder;
// it does not wait in the open for a writer (that wait would not hear a quit signal).
TEST_F(FileServiceTest, AFifoIsRefusedWithoutWaitingForAWriter) {
    const std::string fifo = m_system + "/pipe.tga";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<u32> errors;
    const bool done = EndsWithoutAFifoWriter(fifo, [&] {
        const u32 opens[] = {FILE_OPEN_READ, FILE_OPEN_READ | FILE_OPEN_SHARED, FILE_OPEN_READ | FILE_OPEN_RANGES};
        for (u32 flags : opens) {
            u32 error = 77;
            HFile file = FileOpen(Wide(fifo).c_str(), flags, &error);
            if (file)
                HandleClose(file);
            errors.push_back(file ? 0u : error);
        }
        TFArray<u8> data;
        errors.push_back(PlatformFileReadWhole(Wide(fifo).c_str(), &data, 1 << 20) ? 0u : 1u);
    });
    ASSERT_TRUE(done) << "an open waited for a writer";
    EXPECT_EQ(errors, (std::vector<u32>{FILE_ERROR_NOT_FOUND, FILE_ERROR_NOT_FOUND, FILE_ERROR_NOT_FOUND, 1u}));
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

    void TearDown() override {
        for (const std::string& folder : m_appendOnly)
            SetInodeFlags(folder, 0, FS_APPEND_FL);
        for (auto volume = m_volumes.rbegin(); volume != m_volumes.rend(); ++volume)
            EXPECT_EQ(system(("umount '" + *volume + "'").c_str()), 0) << *volume;
        if (m_temporary)
            unsetenv("TMPDIR");
        TempDirLogTest::TearDown();
    }
    // Sets and clears inode flags (chattr) of a file or folder; false where the file system
    // has no such flags.
    static bool SetInodeFlags(const std::string& path, int set, int clear) {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        int flags = 0;
        bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = (flags | set) & ~clear;
        done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            close(fd);
        return done;
    }
    static int InodeFlags(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        int flags = 0;
        if (fd >= 0)
            ioctl(fd, FS_IOC_GETFLAGS, &flags);
        if (fd >= 0)
            close(fd);
        return flags;
    }
    // Makes the folder under the directory, append-only (chattr +a, root only) until the
    // test ends; false where that cannot be.
    bool MakeAppendOnly(const std::string& name) {
        const std::string folder = m_system + "/" + name;
        mkdir(folder.c_str(), 0755);
        if (!SetInodeFlags(folder, FS_APPEND_FL, 0))
            return false;
        m_appendOnly.push_back(folder);
        return true;
    }
    // Mounts a volume of its own at the folder name under the directory, of bytes bytes: a
    // tmpfs, or a volume of the type given (ext2, ext3 and ext4; ext2 and ext3 reserve no
    // blocks) made in an image on a loop device. Unmounted at the end; false where it
    // cannot be made (not root, no loop devices).
    bool MountVolume(const std::string& name, size_t bytes, const std::string& type = "tmpfs") {
        const std::string folder = m_system + "/" + name;
        mkdir(folder.c_str(), 0755);
        const std::string image = m_system + "/" + name + ".img";
        const std::string command =
            type != "tmpfs" ? "truncate -s " + std::to_string(bytes) + " '" + image + "' && mkfs." + type +
                                  " -q -F '" + image + "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" +
                                  folder + "' 2>/dev/null"
                            : "mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs '" + folder + "' 2>/dev/null";
        if (geteuid() != 0 || system(command.c_str()) != 0)
            return false;
        m_volumes.push_back(folder);
        return true;
    }
    // Points TMPDIR at a folder under the directory (made when missing and make is set).
    void UseTemporaryFolder(const std::string& name, bool make = true) {
        const std::string folder = m_system + "/" + name;
        if (make)
            mkdir(folder.c_str(), 0700);
        setenv("TMPDIR", folder.c_str(), 1);
        m_temporary = true;
    }
    // Fills the volume at folder until about bytes stay free; the size of the filler.
    static size_t Fill(const std::string& folder, size_t bytes) {
        struct statvfs volume;
        if (statvfs(folder.c_str(), &volume) != 0 || volume.f_bavail * volume.f_frsize <= bytes)
            return 0;
        const size_t size = volume.f_bavail * volume.f_frsize - bytes;
        FILE* file = fopen((folder + "/filler").c_str(), "wb");
        const std::string block(size, 'f');
        const size_t written = file ? fwrite(block.data(), 1, size, file) : 0;
        if (file)
            fclose(file);
        return written;
    }
    static size_t Free(const std::string& folder) {
        struct statvfs volume;
        return statvfs(folder.c_str(), &volume) == 0 ? volume.f_bavail * volume.f_frsize : 0;
    }

    // Replace, with the program's quit coming 100 ms into the save (then taken back).
    bool ReplaceAsTheProgramQuits(const std::string& name, const std::string& content) {
        std::thread quit([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            QuitSignalSet(SIGTERM);
        });
        const bool replaced = Replace(name, content);
        quit.join();
        QuitSignalSet(0);
        return replaced;
    }
    // Starts a reader of path (system path) in another process that holds the file with the
    // lock a loader takes, until LetReaderGo; its process id, or -1 when it holds nothing.
    static pid_t HoldInReader(const std::string& path, int* go) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return -1;
        const pid_t reader = fork();
        if (reader == 0) {
            const int fd = open(path.c_str(), O_RDONLY);
            char byte = flock(fd, LOCK_SH) == 0 ? 'r' : 'x';
            if (write(ready[1], &byte, 1) != 1 || read(release[0], &byte, 1) != 1)
                _exit(2);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        char byte = 0;
        const bool held = reader > 0 && read(ready[0], &byte, 1) == 1 && byte == 'r';
        close(ready[0]);
        *go = release[1];
        if (!held)
            LetReaderGo(reader, *go);
        return held ? reader : -1;
    }
    // Lets the reader of HoldInReader go and waits for its end; false when it failed.
    static bool LetReaderGo(pid_t reader, int go) {
        const bool sent = write(go, "g", 1) == 1;
        close(go);
        return reader > 0 && waitpid(reader, nullptr, 0) == reader && sent;
    }

    // Checks with check (0 for a case that holds) the cases whose saver (c.saver) is saver:
    // root's in this process, another user's in a child process that becomes that user.
    template <typename Cases, typename Check>
    static void CheckCasesOf(uid_t saver, const Cases& cases, Check check) {
        if (saver == 0) {
            for (const auto& c : cases)
                if (c.saver == 0) {
                    EXPECT_EQ(check(c), 0);
                }
            return;
        }
        auto as = [&] {
            if (setgroups(0, nullptr) != 0 || setresgid(saver, saver, saver) != 0 || setresuid(saver, saver, saver) != 0)
                _exit(3);
            int failed = 0;
            for (const auto& c : cases)
                if (c.saver == saver)
                    failed += check(c);
            _exit(failed);
        };
        EXPECT_EXIT(as(), testing::ExitedWithCode(0), "");
    }

    // A save of the file at path (system path) killed after it wrote: a child that writes
    // and ends without finishing.
    static void KilledSave(const std::string& path) {
        const pid_t killed = fork();
        if (killed == 0) {
            CFileReplace left(Wide(path).c_str());
            left.Write("left", 4);
            _exit(0);  // no destructor: as a kill
        }
        ASSERT_EQ(waitpid(killed, nullptr, 0), killed);
    }

    std::vector<std::string> m_appendOnly, m_volumes;
    bool m_temporary = false;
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

// A save removes what a killed save of the same file left (a name beside it that no
// writer holds), and nothing else: not a name a running writer holds, not another
// program's "<name>.<pid>.tmp", not another file's leftovers.
TEST_F(FileReplaceTest, ASaveSweepsOnlyItsOwnFileLeftovers) {
    std::vector<std::string> kept = {
        "other.txt", "other.txt.corvane-2.tmp", "report.txt", "report.txt.2.tmp", "report.txt.corvane-1.tmp",
        "report.txt.corvane-2.tmp.old",
    };
    std::sort(kept.begin(), kept.end());
    for (const std::string& name : kept)
        Make(name, "theirs");
    // A writer still at work holds its name.
    const int held = open((m_system + "/report.txt.corvane-1.tmp").c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
    Make("report.txt.corvane-2.tmp", "left by a killed save");
    Make("report.txt.corvane-16.tmp", "left by a killed save");
    EXPECT_TRUE(Replace("report.txt", "mine"));
    EXPECT_EQ(Names(m_system), kept);
    EXPECT_EQ(Read(m_system + "/report.txt"), "mine");
    EXPECT_EQ(Read(m_system + "/report.txt.corvane-1.tmp"), "theirs");
    close(held);
}

// A save of a file name too long to repeat in full beside it (241 to 255 bytes) works, and
// two such names that begin alike do not share the names beside them: a save of one, made
// while the other is being written (a package being built, a recording), leaves the other
// whole, and a save removes what a killed save left of its own name only.
TEST_F(FileReplaceTest, LongNamesThatBeginAlikeAreSavedApart) {
    std::string accented;
    for (int i = 0; i < 124; ++i)
        accented += "\xC3\xA9";  // é, two bytes
    const std::string pre(240, 'a');
    struct Case {
        std::string first, second;  // UTF-8, beginning alike
    } cases[] = {
        {pre + "A.pkg", pre + "B.tga"},
        {std::string(251, 'n') + ".txt", std::string(251, 'n') + ".tga"},
        {"x" + accented + ".tga", "x" + accented + ".xml"},  // a character is not cut
    };
    for (const Case& c : cases) {
        ASSERT_LE(c.first.size(), 255u);
        // A killed save of the first name left its file beside it.
        KilledSave(m_system + "/" + c.first);
        ASSERT_EQ(Names(m_system).size(), 1u) << c.first;
        const std::string leftover = Names(m_system)[0];
        EXPECT_NE(leftover.find(".corvane-"), std::string::npos) << leftover;
        {
            CFileReplace first(Wide(m_system + "/" + c.first).c_str());
            EXPECT_TRUE(first.Write("first", 5));
            // The second name is saved meanwhile; the leftover is not its own.
            EXPECT_TRUE(FileReplaceOrLog("Saver", Wide(m_system + "/" + c.second).c_str(), "second", 6));
            EXPECT_TRUE(std::filesystem::exists(m_system + "/" + leftover));
            EXPECT_EQ(first.Finish(), FILE_REPLACE_OK);
        }
        EXPECT_EQ(Read(m_system + "/" + c.first), "first");
        EXPECT_EQ(Read(m_system + "/" + c.second), "second");
        // The first name's save removed its leftover.
        std::vector<std::string> both = {c.first, c.second};
        std::sort(both.begin(), both.end());
        EXPECT_EQ(Names(m_system), both);
        for (const std::string& name : both)
            std::filesystem::remove(m_system + "/" + name);
    }
    EXPECT_TRUE(s_errors.empty());
}

// The replacement takes the file's mode, owner and group. As an ordinary user, a file the
// user may not write is refused as a write would be, and a file of a group the user is not
// in is written in place: it keeps its group.
TEST_F(FileReplaceTest, ASaveKeepsTheModeAndOwnerOfTheFile) {
    const bool root = geteuid() == 0;
    const mode_t modes[] = {0600, 0640, 0444, 0755, 0664};
    for (mode_t mode : modes) {
        const std::string name = "file" + std::to_string(mode);
        Make(name, "old");
        ASSERT_EQ(chmod((m_system + "/" + name).c_str(), mode), 0);
        if (root) {
            ASSERT_EQ(chown((m_system + "/" + name).c_str(), 65534, 65534), 0);
        }
        // Root may write anything; an owner may not write a 0444 file.
        const bool writable = root || (mode & 0200);
        EXPECT_EQ(Replace(name, "new"), writable) << std::oct << mode;
        struct stat status;
        ASSERT_EQ(stat((m_system + "/" + name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(Read(m_system + "/" + name), writable ? "new" : "old");
        if (root) {
            EXPECT_EQ(status.st_uid * 100000 + status.st_gid, 65534u * 100000 + 65534u);
        }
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
        {"theirs.txt", 0660, 0, true, 0660},  // the user is not in group 0: written in place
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
                status.st_uid != 65534 || status.st_gid != c.group ||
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

// Users of the tests below: the file's owner ("alice"), another user ("bob") and a group
// bob is in. None needs to exist: the ids are set in child processes.
constexpr uid_t ALICE = 65534;
constexpr uid_t BOB = 65533;
constexpr gid_t STAFF = 65532;
// Inode flags that say how a file is kept (chattr S, d, A): a save keeps them.
constexpr int KEPT_FLAGS = FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL;

// As the system's protection of shared folders would: a link in a sticky folder that
// everyone may write is followed only when it belongs to the saver or to the folder's
// owner; elsewhere links are followed. A refused save names the link and leaves the file
// it names as it was. Root plants the links (only root may give a link to another user).
TEST_F(FileReplaceTest, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "planting another user's link takes root";
    ASSERT_EQ(chmod(m_system.c_str(), 0755), 0);
    Make("secret.cfg", "secret");
    struct Case {
        const char* folder;
        mode_t mode;
        uid_t folderOwner, linkOwner, saver;
        bool followed;
    } cases[] = {
        {"drop", 01777, 0, ALICE, 0, false},     // the shape: root saves into alice's link
        {"drop2", 01777, 0, 0, 0, true},         // the saver's own link
        {"drop3", 01777, ALICE, ALICE, 0, true}, // the folder owner's link
        {"open", 0777, 0, ALICE, 0, true},       // not sticky
        {"group", 01775, 0, ALICE, 0, true},     // not writable by everyone
        {"drop4", 01777, 0, BOB, ALICE, false},  // an ordinary user saving into bob's link
        {"drop5", 01777, 0, 0, ALICE, true},     // ... into the folder owner's
        {"drop6", 01777, 0, ALICE, ALICE, true}, // ... into its own
    };
    for (const Case& c : cases) {
        const std::string folder = m_system + "/" + c.folder;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
        Make(std::string(c.folder) + "/target.xml", "old");
        ASSERT_EQ(chmod((folder + "/target.xml").c_str(), 0666), 0);
        ASSERT_EQ(symlink("target.xml", (folder + "/out.xml").c_str()), 0);
        ASSERT_EQ(lchown((folder + "/out.xml").c_str(), c.linkOwner, c.linkOwner), 0);
    }
    // The lines of a refused save: one naming the link.
    auto refused = [&](const Case& c) {
        const std::string link = m_system + "/" + c.folder + "/out.xml";
        return "Saver - couldn't open '" + link + "' for writing (the link '" + link + "' in a shared folder belongs "
               "to another user); the previous file is unchanged";
    };
    // Checks one case; 0 when it holds.
    auto check = [&](const Case& c) {
        s_errors.clear();
        const std::string folder = m_system + "/" + c.folder;
        const bool written = Replace(std::string(c.folder) + "/out.xml", "<r/>");
        const std::vector<std::string> lines = c.followed ? std::vector<std::string>{}
                                                          : std::vector<std::string>{refused(c)};
        const bool ok = written == c.followed && Read(folder + "/target.xml") == (c.followed ? "<r/>" : "old") &&
                        std::filesystem::is_symlink(folder + "/out.xml") && ErrorTexts() == lines &&
                        Names(folder).size() == 2;
        if (!ok)
            fprintf(stderr, "%s: written %d, lines %zu\n", c.folder, written, ErrorTexts().size());
        return ok ? 0 : 1;
    };
    CheckCasesOf(0, cases, check);
    CheckCasesOf(ALICE, cases, check);
    EXPECT_EQ(Read(m_system + "/secret.cfg"), "secret");

    // The same for a link the path passes through as a folder: alice's "proj" in the
    // shared folder leads into her own folder; root's "via" in an ordinary folder leads
    // through "proj" in turn.
    const std::string shared = m_system + "/shared", alices = m_system + "/alices";
    ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(alices.c_str(), 0777), 0);
    ASSERT_EQ(chmod(alices.c_str(), 0777), 0);
    ASSERT_EQ(chown(alices.c_str(), ALICE, ALICE), 0);
    ASSERT_EQ(symlink(alices.c_str(), (shared + "/proj").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/proj").c_str(), ALICE, ALICE), 0);
    ASSERT_EQ(symlink("shared/proj", (m_system + "/via").c_str()), 0);
    const struct {
        const char* path;
        uid_t saver;
        bool followed;
    } passes[] = {
        {"shared/proj/out.raw", 0, false},
        {"via/out.raw", 0, false},
        {"shared/proj/out.raw", BOB, false},
        {"shared/proj/out.raw", ALICE, true},  // her own link
    };
    auto pass = [&](size_t i) {
        s_errors.clear();
        const std::string line = "Saver - couldn't open '" + m_system + "/" + passes[i].path + "' for writing (the "
                                 "link '" + shared + "/proj' in a shared folder belongs to another user); the "
                                 "previous file is unchanged";
        const bool written = Replace(passes[i].path, "planted");
        const bool ok = written == passes[i].followed &&
                        ErrorTexts() == (written ? std::vector<std::string>{} : std::vector<std::string>{line}) &&
                        std::filesystem::exists(alices + "/out.raw") == written;
        if (!ok)
            fprintf(stderr, "%s as %u: written %d\n", passes[i].path, passes[i].saver, written);
        return ok ? 0 : 1;
    };
    for (size_t i = 0; i < std::size(passes); ++i) {
        if (passes[i].saver == 0) {
            EXPECT_EQ(pass(i), 0) << passes[i].path;
            continue;
        }
        auto as = [&] {
            const uid_t id = passes[i].saver;
            if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0)
                _exit(3);
            _exit(pass(i));
        };
        EXPECT_EXIT(as(), testing::ExitedWithCode(0), "") << passes[i].path << " as " << passes[i].saver;
    }
}

// Names beside a file that another user made first in a shared folder neither block a
// save of the file nor are removed by it, not even by root's; what a killed save of the
// saver's own left is still swept, under whatever name it took (root's too, though the
// file it replaces is another user's: the folder's owner's, which the folder lets others
// write).
TEST_F(FileReplaceTest, NamesAnotherUserTookNeitherBlockASaveNorGo) {
    if (geteuid() != 0)
        GTEST_SKIP() << "files of other users take root to make";
    ASSERT_EQ(chmod(m_system.c_str(), 0755), 0);
    const std::string drop = m_system + "/drop";
    ASSERT_EQ(mkdir(drop.c_str(), 01777), 0);
    ASSERT_EQ(chown(drop.c_str(), BOB, BOB), 0);
    ASSERT_EQ(chmod(drop.c_str(), 01777), 0);
    const std::string frame = Make("drop/frame.raw", "old");
    ASSERT_EQ(chown(frame.c_str(), BOB, BOB), 0);
    std::vector<std::string> names = {"frame.raw"};
    for (int n = 1; n <= 16; ++n) {
        names.push_back("frame.raw.corvane-" + std::to_string(n) + ".tmp");
        ASSERT_EQ(chown(Make("drop/" + names.back(), "alice's").c_str(), ALICE, ALICE), 0);
    }
    std::sort(names.begin(), names.end());
    // Whether the planted names are all there, alice's and as she left them, and nothing else.
    auto planted = [&] {
        for (const std::string& name : names) {
            struct stat status;
            if (name != "frame.raw" &&
                (lstat((drop + "/" + name).c_str(), &status) != 0 || status.st_uid != ALICE ||
                 Read(drop + "/" + name) != "alice's"))
                return false;
        }
        return Names(drop) == names;
    };
    // Bob's saves that were killed took names with a random part; his next save removes
    // what they left.
    auto asBob = [&] {
        if (setgroups(0, nullptr) != 0 || setresgid(BOB, BOB, BOB) != 0 || setresuid(BOB, BOB, BOB) != 0)
            _exit(3);
        for (int kill = 0; kill < 3; ++kill)
            KilledSave(frame);
        const bool left = Names(drop).size() > names.size();
        _exit(left && Replace("drop/frame.raw", "bob's") && Read(frame) == "bob's" && planted() ? 0 : 1);
    };
    EXPECT_EXIT(asBob(), testing::ExitedWithCode(0), "");
    EXPECT_TRUE(Replace("drop/frame.raw", "root's"));
    EXPECT_EQ(Read(frame), "root's");
    EXPECT_TRUE(planted());
    struct stat status;
    ASSERT_EQ(stat(frame.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, BOB);

    // Root's killed save of bob's file left a file of root's; the next save sweeps it.
    const std::string own = Make("drop/own.raw", "old");
    ASSERT_EQ(chown(own.c_str(), BOB, BOB), 0);
    KilledSave(own);
    EXPECT_TRUE(std::filesystem::exists(drop + "/own.raw.corvane-1.tmp"));
    EXPECT_TRUE(Replace("drop/own.raw", "new"));
    EXPECT_FALSE(std::filesystem::exists(drop + "/own.raw.corvane-1.tmp"));
    ASSERT_EQ(stat(own.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, BOB);
    EXPECT_TRUE(s_errors.empty());
}

// In a sticky folder that everyone may write, a file or a FIFO at the name that belongs to
// neither the saver nor the folder's owner is not written into, not even by root, as the
// system's protection of shared folders would not open it: the save is refused with one
// line naming the owner, and the file stays as it was. The folder owner's file there, and
// another user's file in a folder that is not sticky, are written in place, their owner kept.
TEST_F(FileReplaceTest, AnotherUsersFileInASharedStickyFolderIsNotWritten) {
    if (geteuid() != 0)
        GTEST_SKIP() << "files of other users take root to make";
    ASSERT_EQ(chmod(m_system.c_str(), 0755), 0);
    for (const char* folder : {"sticky", "open"}) {
        const std::string path = m_system + "/" + folder;
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        ASSERT_EQ(chmod(path.c_str(), folder[0] == 's' ? 01777 : 0777), 0);
    }
    struct Case {
        const char* path;
        bool fifo;
        uid_t owner, saver;
        bool written;
    } cases[] = {
        {"sticky/planted.tga", false, ALICE, BOB, false},
        {"sticky/pipe", true, ALICE, BOB, false},
        {"sticky/alices.tga", false, ALICE, 0, false},  // the system refuses root too
        {"sticky/roots.tga", false, 0, BOB, true},      // the folder owner's
        {"open/alices.tga", false, ALICE, BOB, true},
    };
    for (const Case& c : cases) {
        const std::string path = m_system + "/" + c.path;
        if (c.fifo)
            ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        else
            Make(c.path, "old");
        ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    }
    // Checks one case; 0 when it holds.
    auto check = [&](const Case& c) {
        s_errors.clear();
        const std::string path = m_system + "/" + c.path;
        // A reader of the FIFO, so that a save that wrote into it would not wait.
        const int reader = c.fifo ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        const bool written = Replace(c.path, "new");
        char got[8] = {};
        const std::string content = c.fifo ? std::string(got, std::max<ssize_t>(read(reader, got, sizeof(got)), 0))
                                           : Read(path);
        if (reader >= 0)
            close(reader);
        struct stat status = {};
        lstat(path.c_str(), &status);
        const std::string line = "Saver - couldn't open '" + path + "' for writing (the " + (c.fifo ? "FIFO" : "file") +
                                 " in a shared folder belongs to user " +
                                 (getpwuid(c.owner) ? getpwuid(c.owner)->pw_name : std::to_string(c.owner)) +
                                 "); the previous file is unchanged";
        const bool ok = written == c.written && content == (c.written ? "new" : c.fifo ? "" : "old") &&
                        status.st_uid == c.owner && (status.st_mode & 07777) == 0666 &&
                        ErrorTexts() == (c.written ? std::vector<std::string>{} : std::vector<std::string>{line});
        for (const std::string& name : Names(path.substr(0, path.rfind('/'))))
            if (name.find(".corvane-") != std::string::npos)
                fprintf(stderr, "%s: left %s\n", c.path, name.c_str());
        if (!ok)
            fprintf(stderr, "%s: written %d, content '%s', lines %zu %s\n", c.path, written, content.c_str(),
                    ErrorTexts().size(), ErrorTexts().empty() ? "" : ErrorTexts()[0].c_str());
        return ok ? 0 : 1;
    };
    CheckCasesOf(0, cases, check);
    CheckCasesOf(BOB, cases, check);
}

// A save over a file among other users keeps who may read and write it: the owner, the
// group, the mode, the ACL (setfacl and getfacl judge it), the inode flags that say how
// the file is kept (chattr S, d, A) and the attributes root set (security.*, trusted.*)
// stay. Where the saver cannot keep them (a file another user's ACL or group lets it
// write, a security attribute an ordinary user may not set), or may not make a file
// in the folder (its own read-only folder) or rename over the old one (a sticky folder),
// the old file is written in place, and set-id bits go (the system takes them on a
// write by another user). On a full disk the old file stays whole, and nothing is left
// beside it or in the temporary folder.
TEST_F(FileReplaceTest, ASaveAmongOtherUsersKeepsWhoMayUseTheFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "files of other users take root to make";
    if (ShellOutput("command -v setfacl").empty())
        GTEST_SKIP() << "setfacl is not installed";
    ASSERT_EQ(chmod(m_system.c_str(), 0755), 0);
    const std::string temporary = m_system + "/tmp";
    ASSERT_EQ(mkdir(temporary.c_str(), 01777), 0);
    ASSERT_EQ(chmod(temporary.c_str(), 01777), 0);
    struct Folder {
        const char* name;
        uid_t owner;
        mode_t mode;
    } folders[] = {{"shared", 0, 0777}, {"sticky", 0, 01777}, {"bobs", BOB, 0555}, {"bobs-open", BOB, 0755}};
    for (const Folder& f : folders) {
        const std::string path = m_system + "/" + f.name;
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        ASSERT_EQ(chown(path.c_str(), f.owner, f.owner), 0);
    }
    struct Shape {
        const char* path;
        uid_t owner;
        gid_t group;
        mode_t mode;
        const char* acl;  // setfacl -m entries, or null
        uid_t saver;
        bool inPlace;
        mode_t after;
        int flags = 0;                     // inode flags (chattr) root set
        const char* attribute = nullptr;   // an attribute of the system's root set
    } shapes[] = {
        {"shared/acl-root.txt", ALICE, ALICE, 0600, "u:65533:rw", 0, false, 0660},
        {"shared/acl-bob.txt", ALICE, ALICE, 0600, "u:65533:rw", BOB, true, 0660},
        {"shared/setuid", ALICE, ALICE, 04757, nullptr, BOB, true, 0757},
        {"shared/setgid", ALICE, STAFF, 06775, nullptr, BOB, true, 0},  // the set-group-id bit is the system's
        {"shared/attributes.txt", ALICE, ALICE, 0640, "g:65532:r", 0, false, 0640},
        {"bobs/mine.txt", BOB, BOB, 0644, nullptr, BOB, true, 0644},
        {"sticky/open.txt", 0, 0, 0666, nullptr, BOB, true, 0666},
        {"bobs-open/mine.txt", BOB, BOB, 0640, nullptr, BOB, false, 0640},
        {"bobs-open/flags.raw", BOB, BOB, 0644, nullptr, BOB, false, 0644, KEPT_FLAGS},  // bob may set them
        {"bobs-open/labelled.raw", BOB, BOB, 0644, nullptr, BOB, true, 0644, 0, "security.corvane"},  // not this
        {"shared/flags.raw", ALICE, ALICE, 0644, nullptr, 0, false, 0644, KEPT_FLAGS, "trusted.corvane"},
        {"shared/labelled.raw", ALICE, ALICE, 0644, nullptr, 0, false, 0644, 0, "security.corvane"},
    };
    std::vector<std::string> acls;
    std::vector<ino_t> inodes;
    bool attributes = false, flags = false, systems = false;
    for (const Shape& s : shapes) {
        const std::string path = Make(s.path, "old");
        ASSERT_EQ(chown(path.c_str(), s.owner, s.group), 0);
        ASSERT_EQ(chmod(path.c_str(), s.mode), 0);
        if (s.acl) {
            ASSERT_EQ(system(("setfacl -m " + std::string(s.acl) + " '" + path + "'").c_str()), 0);
        }
        // A file system without user attributes (an older tmpfs) leaves that check out.
        attributes = setxattr(path.c_str(), "user.origin", "camera", 6, 0) == 0;
        // A file system without inode flags or those attributes leaves those checks out.
        if (s.flags)
            flags = SetInodeFlags(path, s.flags, 0);
        if (s.attribute)
            systems = setxattr(path.c_str(), s.attribute, "root", 4, 0) == 0;
        acls.push_back(ShellOutput("getfacl -cp '" + path + "'"));
        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        inodes.push_back(status.st_ino);
    }
    for (const Folder& f : folders)
        ASSERT_EQ(chmod((m_system + "/" + f.name).c_str(), f.mode), 0);
    // Whether a file of a save is left beside path or in the temporary folder.
    auto Left = [&](const std::string& path) {
        for (const std::string& where : {path.substr(0, path.rfind('/')), temporary})
            for (const std::string& name : Names(where))
                if (name.find(".corvane-") != std::string::npos)
                    return true;
        return false;
    };
    // Checks a saved shape; 0 when it holds.
    auto check = [&](size_t i, bool written) {
        const Shape& s = shapes[i];
        const std::string path = m_system + "/" + s.path;
        struct stat status = {};
        stat(path.c_str(), &status);
        char origin[16] = {};
        getxattr(path.c_str(), "user.origin", origin, sizeof(origin) - 1);
        std::string why;
        if (!written || Read(path) != "new")
            why += " not written;";
        if (status.st_uid != s.owner || status.st_gid != s.group)
            why += " owner " + std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) + ";";
        if ((s.after && (status.st_mode & 07777) != s.after) || (status.st_mode & S_ISUID && s.saver != s.owner))
            why += " mode " + std::to_string(status.st_mode & 07777) + ";";
        if (ShellOutput("getfacl -cp '" + path + "'") != acls[i])
            why += " ACL " + ShellOutput("getfacl -cp '" + path + "'") + ";";
        if (attributes && std::string(origin) != "camera")
            why += " attribute lost;";
        if (flags && (InodeFlags(path) & KEPT_FLAGS) != s.flags)
            why += " inode flags " + std::to_string(InodeFlags(path)) + ";";
        char value[8] = {};
        if (systems && s.attribute &&
            (getxattr(path.c_str(), s.attribute, value, sizeof(value) - 1) != 4 || std::string(value) != "root"))
            why += " " + std::string(s.attribute) + " lost;";
        if ((status.st_ino == inodes[i]) != s.inPlace)
            why += " inode;";
        if (Left(path))
            why += " left a file beside;";
        if (!why.empty())
            fprintf(stderr, "%s:%s\n", s.path, why.c_str());
        return why.empty() ? 0 : 1;
    };
    for (size_t i = 0; i < std::size(shapes); ++i)
        if (shapes[i].saver == 0) {
            EXPECT_EQ(check(i, Replace(shapes[i].path, "new")), 0) << shapes[i].path;
        }
    EXPECT_TRUE(s_errors.empty());
    auto asBob = [&](bool full) {
        setenv("TMPDIR", temporary.c_str(), 1);
        const gid_t groups[] = {STAFF};
        if (setgroups(1, groups) != 0 || setresgid(BOB, BOB, BOB) != 0 || setresuid(BOB, BOB, BOB) != 0)
            _exit(3);
        int failed = 0;
        if (full)
            LimitFileSize(100);
        for (size_t i = 0; i < std::size(shapes); ++i) {
            if (shapes[i].saver != BOB)
                continue;
            if (!full) {
                failed += check(i, Replace(shapes[i].path, "new"));
                continue;
            }
            // A full disk: refused, the old file whole, nothing left.
            const std::string path = m_system + "/" + shapes[i].path;
            if (Replace(shapes[i].path, std::string(1000, 'n')) || Read(path) != "old" || Left(path)) {
                fprintf(stderr, "%s: not kept on a full disk\n", shapes[i].path);
                ++failed;
            }
        }
        _exit(failed);
    };
    EXPECT_EXIT(asBob(true), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(asBob(false), testing::ExitedWithCode(0), "");
}

// An old file written in place on a full volume stays whole, however large and sparse it
// is, on a volume that reserves blocks (tmpfs, ext4) and on ones that do not (ext2, ext3):
// the save is refused before the file changes, gives back every block it took for the new
// contents (the volume is as full as before, the file as large and as sparse) and says
// nothing of a write in place, and nothing is left. With room it is written. The
// folder is append-only (no file beside could take the name or go): the new contents wait
// in the temporary folder, and a save still works after many; a new name is made in place.
TEST_F(FileReplaceTest, AnInPlaceSaveOnAFullVolumeKeepsTheOldFileWhole) {
    if (!MakeAppendOnly("probe"))
        GTEST_SKIP() << "append-only folders take root and a file system with inode flags";
    UseTemporaryFolder("tmp");
    std::string sparse = "HEAD" + std::string(8188, 's');
    const std::string tail = "TAIL";
    const size_t sparseSize = 2 << 20;
    const std::string fresh(1 << 20, 'n'), small(100 << 10, 'o');
    // The lines that speak of a write in place.
    static std::vector<std::u16string> inPlace;
    const LogCallback noteInPlace = [](int, const wchar* text) {
        if (std::u16string(text).find(u"in place") != std::u16string::npos)
            inPlace.push_back(text);
    };
    LogAddCallback(noteInPlace);
    // Taken back however the test ends (an ASSERT returns early).
    struct RemoveAtEnd {
        LogCallback callback;
        ~RemoveAtEnd() { LogRemoveCallback(callback); }
    } removeInPlace{noteInPlace};
    // What a volume may hold for its own bookkeeping of a file (an extent block).
    constexpr size_t SLACK = 64 << 10;
    int mounted = 0;
    for (const char* type : {"tmpfs", "ext2", "ext3", "ext4"}) {
        if (!MountVolume(type, 8 << 20, type))
            continue;
        ++mounted;
        const std::string volume = m_system + "/" + type, box = std::string(type) + "/box";
        ASSERT_EQ(mkdir((m_system + "/" + box).c_str(), 0755), 0);
        const std::string sparsePath = Make(box + "/sparse.raw", sparse);
        ASSERT_EQ(truncate(sparsePath.c_str(), sparseSize), 0);
        const int fd = open(sparsePath.c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), sparseSize - tail.size()), ssize_t(tail.size()));
        close(fd);
        Make(box + "/small.raw", small);
        const std::string sparseOld = Read(sparsePath);
        ASSERT_TRUE(MakeAppendOnly(box));
        ASSERT_GT(Fill(volume, 300 << 10), 0u) << type;
        ASSERT_LT(Free(volume), size_t(600 << 10)) << type;
        for (const char* name : {"sparse.raw", "small.raw"}) {
            s_errors.clear();
            inPlace.clear();
            const std::string path = m_system + "/" + box + "/" + name;
            struct stat before, after;
            ASSERT_EQ(stat(path.c_str(), &before), 0);
            const size_t free = Free(volume);
            EXPECT_FALSE(Replace(box + "/" + name, fresh)) << type << " " << name;
            EXPECT_EQ(Read(path) == (name[1] == 'p' ? sparseOld : small), true) << type << " " << name;
            EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Saver - couldn't replace '" + path + "' (No space left "
                                                             "on device); the previous file is unchanged"});
            ASSERT_EQ(stat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_size, before.st_size) << type << " " << name;
            EXPECT_LE(size_t(after.st_blocks) * 512, size_t(before.st_blocks) * 512 + SLACK) << type << " " << name;
            EXPECT_GE(Free(volume) + SLACK, free) << type << " " << name;
            EXPECT_TRUE(inPlace.empty()) << type << " " << name;
        }
        EXPECT_EQ(Names(m_system + "/" + box), (std::vector<std::string>{"small.raw", "sparse.raw"}));
        EXPECT_TRUE(Names(m_system + "/tmp").empty());
        // With room, many saves in a row, and a new name.
        ASSERT_EQ(unlink((volume + "/filler").c_str()), 0);
        s_errors.clear();
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(Replace(box + "/sparse.raw", fresh.substr(0, fresh.size() - i))) << type << " " << i;
        EXPECT_EQ(Read(m_system + "/" + box + "/sparse.raw"), fresh.substr(0, fresh.size() - 19));
        EXPECT_TRUE(Replace(box + "/new.raw", small));
        EXPECT_EQ(Read(m_system + "/" + box + "/new.raw"), small);
        EXPECT_EQ(Names(m_system + "/" + box), (std::vector<std::string>{"new.raw", "small.raw", "sparse.raw"}));
        EXPECT_TRUE(Names(m_system + "/tmp").empty());
        EXPECT_TRUE(s_errors.empty());
        EXPECT_FALSE(inPlace.empty());
    }
    if (!mounted)
        GTEST_SKIP() << "no volume of its own could be mounted";
}

// An in-place write holds the file for itself as it copies, with the lock the program's
// readers take: it waits while a reader holds the file (a quit ends the wait), readers see
// the whole old or the whole new content (or are refused while it writes), and two writers
// take turns.
TEST_F(FileReplaceTest, AnInPlaceSaveHoldsTheFileWhileItWritesIt) {
    if (!MakeAppendOnly("box"))
        GTEST_SKIP() << "append-only folders take root and a file system with inode flags";
    UseTemporaryFolder("tmp");
    const std::string path = Make("box/held.tga", "old");
    // A reader in another process (holding the lock a loader holds): the save waits for it.
    int go = -1;
    const pid_t reader = HoldInReader(path, &go);
    ASSERT_GT(reader, 0);
    // The program's quit ends the wait; the old file and the folders stay as they were.
    EXPECT_FALSE(ReplaceAsTheProgramQuits("box/held.tga", "new"));
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Saver - couldn't replace '" + path + "' (Interrupted system "
                                                     "call); the previous file is unchanged"});
    EXPECT_EQ(Read(path), "old");
    EXPECT_TRUE(Names(m_system + "/tmp").empty());
    // Without a quit it waits until the reader lets the file go.
    bool saved = false;
    std::thread save([&] { saved = Replace("box/held.tga", "new"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Read(path), "old");
    const bool released = LetReaderGo(reader, go);
    save.join();
    ASSERT_TRUE(released);
    EXPECT_TRUE(saved);
    EXPECT_EQ(Read(path), "new");
    // A reader of this process, which has read the file and may keep it as long as a
    // loader does, does not hold the save up.
    HFile own = FileOpen(Wide(path).c_str(), FILE_OPEN_READ);
    ASSERT_TRUE(own);
    u32 bytes = 0;
    const void* data = FileLockData(own, &bytes);
    EXPECT_TRUE(Replace("box/held.tga", "newer"));
    EXPECT_EQ(Read(path), "newer");
    FileUnlockData(own, data);
    HandleClose(own);

    // Two writers of 1 MB each, ten times, and a reader beside them.
    const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
    std::vector<std::thread> writers;
    int failed = 0;
    for (const std::string* content : {&a, &b})
        writers.emplace_back([&, content] {
            for (int i = 0; i < 10; ++i)
                failed += !Replace("box/held.tga", *content);
        });
    int torn = 0;
    for (int i = 0; i < 50; ++i) {
        FileUseData(Wide(path).c_str(), FILE_OPEN_READ, [&](const void* data, u32 bytes) {
            const std::string seen(static_cast<const char*>(data), bytes);
            torn += seen != a && seen != b && seen != "newer";
            return true;
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(torn, 0);
    const std::string last = Read(path);
    EXPECT_TRUE(last == a || last == b);
    EXPECT_EQ(Names(m_system + "/box"), std::vector<std::string>{"held.tga"});
}

// The new contents of a file written in place from the temporary folder: a killed save's
// copy there is swept by the next save of the file, as beside it; a temporary folder that
// is missing or full is what the line names.
TEST_F(FileReplaceTest, TemporaryCopiesAreSweptAndTheirFolderIsNamed) {
    if (!MakeAppendOnly("box"))
        GTEST_SKIP() << "append-only folders take root and a file system with inode flags";
    UseTemporaryFolder("tmp");
    const std::string path = Make("box/f.raw", "old");
    for (int kill = 0; kill < 3; ++kill)
        KilledSave(path);
    // Each killed save swept the copy of the one before.
    EXPECT_EQ(Names(m_system + "/tmp").size(), 1u);
    EXPECT_TRUE(Replace("box/f.raw", "new"));
    EXPECT_EQ(Read(path), "new");
    EXPECT_TRUE(Names(m_system + "/tmp").empty());

    UseTemporaryFolder("missing", false);
    s_errors.clear();
    EXPECT_FALSE(Replace("box/f.raw", "newer"));
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Saver - couldn't open '" + path + "' for writing (No such file "
                                                     "or directory in the temporary folder '" + m_system +
                                                     "/missing'); the previous file is unchanged"});
    // The next save's line names only its own fault, even one found before any folder.
    s_errors.clear();
    EXPECT_FALSE(Replace(std::string(5000, 'x'), "x"));
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_TRUE(ErrorTexts()[0].ends_with(" for writing (File name too long); the previous file is unchanged"))
        << ErrorTexts()[0];
    if (MountVolume("tiny", 64 << 10)) {
        UseTemporaryFolder("tiny", false);
        s_errors.clear();
        EXPECT_FALSE(Replace("box/f.raw", std::string(1 << 20, 'n')));
        EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Saver - couldn't write '" + path + "' (No space left on "
                                                         "device in the temporary folder '" + m_system +
                                                         "/tiny'); the previous file is unchanged"});
        // A new name is made only once its content is whole: a failed save leaves none,
        // which the folder would never let go.
        s_errors.clear();
        EXPECT_FALSE(Replace("box/new.raw", std::string(1 << 20, 'n')));
        EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Saver - couldn't write '" + m_system + "/box/new.raw' (No "
                                                         "space left on device in the temporary folder '" +
                                                         m_system + "/tiny'); the previous file is unchanged"});
        EXPECT_TRUE(Names(m_system + "/tiny").empty());
    }
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(Names(m_system + "/box"), std::vector<std::string>{"f.raw"});
}

// A save into a FIFO that nobody reads waits for a reader; the program's quit ends the
// wait, and the save says it was interrupted.
TEST_F(FileReplaceTest, ASaveWaitingForAFifoReaderEndsWhenTheProgramQuits) {
    const std::string fifo = m_system + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ReplaceAsTheProgramQuits("pipe", "nobody reads this"));
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Saver - couldn't open '" + fifo + "' for writing (Interrupted "
                                                     "system call); the previous file is unchanged"});
    struct stat status;
    ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// A large save hears a quit between the blocks it writes: it stops at the look that found
// the signal, as a write that failed, and leaves the old file whole and nothing beside it.
TEST_F(FileReplaceTest, ALargeSaveStopsAtTheBlockAfterAQuit) {
    const std::string content(4 * QUIT_LOOK_BYTES, 'n');
    {
        CQuitAtLook counted(0);
        EXPECT_TRUE(Replace("big.raw", content));
        EXPECT_EQ(counted.Looks(), 3u);
    }
    Make("big.raw", "old");
    s_errors.clear();
    CQuitAtLook quit(2);
    EXPECT_FALSE(Replace("big.raw", content));
    EXPECT_EQ(quit.Looks(), 2u);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Saver - couldn't write '" + m_system + "/big.raw' (Interrupted "
                                                     "system call); the previous file is unchanged"});
    EXPECT_EQ(Read(m_system + "/big.raw"), "old");
    EXPECT_EQ(Names(m_system), std::vector<std::string>{"big.raw"});
}

}  // namespace
