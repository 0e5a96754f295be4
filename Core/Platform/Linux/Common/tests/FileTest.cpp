/*
 * Tests creating, removing, moving, copying, reading and finding files inside a temporary
 * directory. The fixture helpers work on narrow system paths through the system's own calls, so
 * the functions under test neither prepare the disk nor judge their own results. The search tests
 * add a fixed tree with hidden entries and a link back to its root, and turn each reported entry
 * into a short "path:kind" string. Those lists are compared whole, so the order of the results is
 * tested too.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/File.h"

namespace {

using std::u16string;

class FileTest : public TempDirTest {
protected:
    std::string Sys(const std::string& relative) const { return m_system + "/" + relative; }
    // The temporary stream closes at the end of the statement, so the text is on disk when Make
    // returns.
    void Make(const std::string& relative, const std::string& text) { std::ofstream(Sys(relative)) << text; }
    // A failed ASSERT leaves only this helper; the calling test runs on.
    void MakeDir(const std::string& relative) { ASSERT_EQ(mkdir(Sys(relative).c_str(), 0777), 0); }
    bool Exists(const std::string& relative) const { return access(Sys(relative).c_str(), F_OK) == 0; }
    // Names the base class because this overload hides its Read, and an unqualified call would
    // call itself.
    std::string Read(const std::string& relative) const { return TempDirTest::Read(Sys(relative)); }
};

TEST_F(FileTest, CreateDirectoryResults) {
    u16string chain = At(u"a\\b\\c");
    EXPECT_EQ(PlatformCreateDirectory(chain.c_str(), 0), PLATFORM_DIR_FAILED);  // no parent
    EXPECT_EQ(PlatformCreateDirectoryPath(chain.c_str(), 1), PLATFORM_DIR_OK);
    EXPECT_TRUE(Exists("a/b/c"));
    // The last argument decides how an existing directory is reported: 0 gives OK, 1 gives EXISTS.
    EXPECT_EQ(PlatformCreateDirectoryPath(chain.c_str(), 0), PLATFORM_DIR_OK);
    EXPECT_EQ(PlatformCreateDirectoryPath(chain.c_str(), 1), PLATFORM_DIR_EXISTS);
    // A trailing separator: newly made is still reported as made.
    EXPECT_EQ(PlatformCreateDirectoryPath(At(u"t\\u\\").c_str(), 1), PLATFORM_DIR_OK);

    // Forward slashes make the same chain.
    EXPECT_EQ(PlatformCreateDirectoryPath((m_root + u"/x/y/z").c_str(), 0), PLATFORM_DIR_OK);
    EXPECT_EQ(PlatformCreateDirectoryPath(At(u"x\\y\\z").c_str(), 1), PLATFORM_DIR_EXISTS);

    // A file in the way of the last segment has its own result with either flag, while a file in
    // place of a parent is a plain failure.
    Make("file", "x");
    EXPECT_EQ(PlatformCreateDirectory(At(u"file").c_str(), 0), PLATFORM_DIR_FILE_EXISTS);
    EXPECT_EQ(PlatformCreateDirectoryPath(At(u"file").c_str(), 1), PLATFORM_DIR_FILE_EXISTS);
    EXPECT_EQ(PlatformCreateDirectoryPath(At(u"file\\below").c_str(), 0), PLATFORM_DIR_FAILED);

    if (geteuid() != 0) {  // root is never denied
        MakeDir("locked");
        // Mode 0500 lets the owner list and enter the directory but not write, so the mkdir inside
        // it is denied.
        ASSERT_EQ(chmod(Sys("locked").c_str(), 0500), 0);
        EXPECT_EQ(PlatformCreateDirectory(At(u"locked\\in").c_str(), 0), PLATFORM_DIR_ACCESS_DENIED);
    }
}

TEST_F(FileTest, RemoveDeleteExistsAndTime) {
    MakeDir("empty");
    MakeDir("full");
    Make("full/f", "x");
    ASSERT_EQ(symlink(Sys("empty").c_str(), Sys("link").c_str()), 0);

    EXPECT_EQ(PlatformRemoveDirectory(At(u"link").c_str()), 0);  // a link, not a directory
    EXPECT_TRUE(Exists("empty"));
    EXPECT_EQ(PlatformRemoveDirectory(At(u"full").c_str()), 0);
    EXPECT_EQ(PlatformRemoveDirectory(At(u"full\\f").c_str()), 0);
    EXPECT_EQ(PlatformRemoveDirectory(At(u"empty").c_str()), 1);
    EXPECT_FALSE(Exists("empty"));

    EXPECT_EQ(PlatformFileExists(At(u"full\\f").c_str()), 1);
    // A directory does not count as a file, and the delete below refuses it as well.
    EXPECT_EQ(PlatformFileExists(At(u"full").c_str()), 0);
    EXPECT_EQ(PlatformFileExists(At(u"none").c_str()), 0);
    EXPECT_EQ(PlatformFileDelete(At(u"full").c_str()), 0);
    EXPECT_EQ(PlatformFileDelete(At(u"full\\f").c_str()), 1);
    EXPECT_EQ(PlatformFileDelete(At(u"full\\f").c_str()), 0);

    Make("timed", "x");
    // UTIME_OMIT leaves the access time alone; only the modification time is set.
    timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 500}};  // 2001-09-09 01:46:40 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, Sys("timed").c_str(), times, 0), 0);
    // 11644473600 seconds lie between 1601 and 1970, and the 500 ns become 5 units of 100 ns.
    EXPECT_EQ(PlatformFileGetTime(At(u"timed").c_str()), (1000000000ull + 11644473600ull) * 10000000ull + 5);
    EXPECT_EQ(PlatformFileGetTime(At(u"none").c_str()), 0u);
}

TEST_F(FileTest, MoveNeverReplacesCopyNeverTruncatesItsSource) {
    Make("a", "alpha");
    Make("b", "beta");
    // Moving onto an existing file fails and leaves both files as they were.
    EXPECT_EQ(PlatformFileMove(At(u"a").c_str(), At(u"b").c_str()), 0);
    EXPECT_EQ(Read("b"), "beta");
    EXPECT_EQ(PlatformFileMove(At(u"a").c_str(), At(u"c").c_str()), 1);
    EXPECT_FALSE(Exists("a"));
    EXPECT_EQ(Read("c"), "alpha");

    // Unlike a move, a copy replaces its target, and it carries the modification time over.
    EXPECT_EQ(PlatformFileCopy(At(u"c").c_str(), At(u"b").c_str()), 1);
    EXPECT_EQ(Read("b"), "alpha");
    EXPECT_EQ(PlatformFileGetTime(At(u"b").c_str()), PlatformFileGetTime(At(u"c").c_str()));
    // Opening the target for writing would empty the source here, so a copy onto itself must be
    // refused first.
    EXPECT_EQ(PlatformFileCopy(At(u"c").c_str(), At(u"c").c_str()), 0);
    EXPECT_EQ(Read("c"), "alpha");
    EXPECT_EQ(PlatformFileCopy(At(u"none").c_str(), At(u"d").c_str()), 0);
    // A failed copy must not leave an empty target behind.
    EXPECT_FALSE(Exists("d"));
}

struct Found {
    u32 kind;
    u64 size;
    // An own copy of the text, so the record does not depend on how long the callback's pointer
    // stays valid.
    u16string path;
};

class Collect : public IFileFindNotify {
public:
    void FileFound(u32 kind, u64 size, u64 writeTime, const wchar* path) override {
        EXPECT_NE(writeTime, 0u);
        m_found.push_back({kind, size, path});
    }
    std::vector<Found> m_found;
};

// Global because the log callback is a plain function with no argument for a context.
std::vector<std::string> s_logged;
void CaptureLog(int, const wchar* text) {
    char narrow[1024];
    StrWideToAscii(narrow, text, sizeof(narrow));
    s_logged.push_back(narrow);
}

class FileFindTest : public FileTest {
protected:
    void SetUp() override {
        // The root has to be ready before the tree is built under it.
        FileTest::SetUp();
        MakeDir("Sub");
        MakeDir("Sub/deeper");
        MakeDir(".hiddenDir");
        Make("a.txt", "12345");
        Make("B.TXT", "");
        Make("noext", "");
        Make(".dotfile", "");
        Make("Sub/c.txt", "");
        Make("Sub/deeper/d.txt", "");
        Make(".hiddenDir/e.txt", "");
        // The link leads back to the root, so a search that followed links would go round in
        // circles.
        ASSERT_EQ(symlink(m_system.c_str(), Sys("Sub/loop").c_str()), 0);
    }

    // The found paths relative to the root, each with its kind.
    std::vector<std::string> Find(const char16_t* pattern, unsigned flags) {
        Collect collect;
        FileFindFiles((m_root + u"\\" + pattern).c_str(), flags, &collect);
        std::vector<std::string> out;
        for (const Found& f : collect.m_found) {
            char narrow[MAX_PATH_CHARS];
            // Skips the root and the separator after it.
            StrWideToAscii(narrow, f.path.c_str() + m_root.size() + 1, sizeof(narrow));
            out.push_back(std::string(narrow) + ":" + std::to_string(f.kind));
            if (f.path == At(u"a.txt")) {
                EXPECT_EQ(f.size, 5u);
            }
        }
        return out;
    }
};

using Names = std::vector<std::string>;

TEST_F(FileFindTest, PatternsKindsAndHiddenEntries) {
    // Matching and sorting both ignore case: by character code B.TXT would come before a.txt.
    EXPECT_EQ(Find(u"*.txt", FILE_FIND_FILES), (Names{"a.txt:1", "B.TXT:1"}));
    EXPECT_EQ(Find(u"*", FILE_FIND_FILES), (Names{"a.txt:1", "B.TXT:1", "noext:1"}));
    // "*.*" also takes names without a dot.
    EXPECT_EQ(Find(u"*.*", FILE_FIND_FILES), (Names{"a.txt:1", "B.TXT:1", "noext:1"}));
    EXPECT_EQ(Find(u"?.TxT", FILE_FIND_FILES), (Names{"a.txt:1", "B.TXT:1"}));
    EXPECT_EQ(Find(u"*", FILE_FIND_DIRECTORIES), (Names{"Sub:2"}));
    // Dot-files are the hidden entries, reported only when asked, with the hidden kind.
    EXPECT_EQ(Find(u"*", FILE_FIND_FILES | FILE_FIND_DIRECTORIES | FILE_FIND_HIDDEN),
              (Names{".dotfile:5", ".hiddenDir:6", "a.txt:1", "B.TXT:1", "noext:1", "Sub:2"}));
}

TEST_F(FileFindTest, RecursionByFlagOrDoubleStar) {
    Names expected{"a.txt:1", "B.TXT:1", "Sub\\c.txt:1", "Sub\\deeper\\d.txt:1"};
    EXPECT_EQ(Find(u"*.txt", FILE_FIND_FILES | FILE_FIND_RECURSE), expected);
    EXPECT_EQ(Find(u"**.txt", FILE_FIND_FILES), expected);
    // The link is listed as a directory but not entered, or paths below Sub\loop would appear.
    EXPECT_EQ(Find(u"**", FILE_FIND_DIRECTORIES), (Names{"Sub:2", "Sub\\deeper:2", "Sub\\loop:2"}));
    Names hidden = Find(u"*.txt", FILE_FIND_FILES | FILE_FIND_RECURSE | FILE_FIND_HIDDEN);
    ASSERT_EQ(hidden.size(), 5u);
    // The files of a directory come before those of its subdirectories, hence index 2. The kind is
    // 1, not 5, because the file's own name has no leading dot.
    EXPECT_EQ(hidden[2], ".hiddenDir\\e.txt:1");
}

TEST_F(FileFindTest, MissingDirectoryReportsAndLogsNothing) {
    s_logged.clear();
    LogAddCallback(CaptureLog);
    // An arbitrary value that must survive the search, which may not disturb the caller's errno.
    errno = 1234;
    EXPECT_TRUE(Find(u"missing\\*", FILE_FIND_FILES | FILE_FIND_RECURSE).empty());
    // A file in the place of the directory counts as missing too.
    EXPECT_TRUE(Find(u"a.txt\\*", FILE_FIND_FILES).empty());
    EXPECT_EQ(errno, 1234);
    EXPECT_TRUE(s_logged.empty());

    // Any other listing failure is logged once with the pattern and the error code.
    ASSERT_EQ(symlink("selfloop", Sys("selfloop").c_str()), 0);
    EXPECT_TRUE(Find(u"selfloop\\*", FILE_FIND_FILES).empty());
    // ASSERT, because the first entry is read below.
    ASSERT_EQ(s_logged.size(), 1u);
    char root[MAX_PATH_CHARS];
    StrWideToAscii(root, m_root.c_str(), sizeof(root));
    // 0x28 is 40, ELOOP on Linux: the link points to itself and cannot be resolved.
    EXPECT_EQ(s_logged[0], "FileFindFiles(" + std::string(root) + "\\selfloop\\*) failed 0x28");
    LogRemoveCallback(CaptureLog);
}

// Whole regular files below the limit only; refused: a missing file, a directory, the
// empty path and a file of the limit's size.
TEST_F(FileTest, ReadWholeTakesRegularFilesBelowTheLimit) {
    Make("five", "12345");
    Make("empty", "");
    MakeDir("folder");
    struct Case {
        const char16_t* name;
        u64 maxBytes;
        const char* content;  // null: refused
    };
    for (const Case& c : {Case{u"five", 6, "12345"}, Case{u"five", 5, nullptr}, Case{u"empty", 1, ""},
                          Case{u"none", 100, nullptr}, Case{u"folder", 100, nullptr}}) {
        TFArray<u8> data;
        // Old content that a successful read must replace; the empty file shows it, since nothing
        // may remain.
        data.Add('x');
        const bool read = PlatformFileReadWhole(At(c.name).c_str(), &data, c.maxBytes);
        EXPECT_EQ(read, c.content != nullptr) << c.maxBytes;
        if (read && c.content) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.Ptr()), data.Count()), c.content);
        }
    }
    TFArray<u8> data;
    EXPECT_FALSE(PlatformFileReadWhole(u"", &data, 100));
}

TEST(FileDeathTest, NullArgumentsAssert) {
    // The receiver is required even though the pattern alone is valid.
    EXPECT_EXIT(FileFindFiles(u"*", FILE_FIND_FILES, nullptr), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(PlatformFileCopy(nullptr, u"x"), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(PlatformFileMove(u"x", nullptr), testing::ExitedWithCode(1), "");
}

}  // namespace
