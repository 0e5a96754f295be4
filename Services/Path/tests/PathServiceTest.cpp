/*
 * Runs the path services against real files in a temporary directory and checks both their results
 * and what is left on disk. Files are set up and looked for through the system's own calls, so a
 * fault in the path services cannot hide itself. The services get wide paths with backslashes,
 * built with At and m_root, while the helpers use m_system with forward slashes. The last group
 * runs outside the fixture, because it only checks that bad arguments end the process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Services/Path/Path.h"

namespace {

using std::u16string;

class PathServiceTest : public TempDirTest {
protected:
    // A failed open is not reported, so the parent directory must exist first: x/y/f is written
    // only after x\y has been made.
    void WriteFile(const std::string& relative, const std::string& text) {
        std::ofstream(m_system + "/" + relative) << text;
    }
    // True for a file and a directory alike, since F_OK asks only whether the name exists.
    bool Exists(const std::string& relative) const { return access((m_system + "/" + relative).c_str(), F_OK) == 0; }
};

TEST_F(PathServiceTest, ModulePathAndDir) {
    wchar path[MAX_PATH_CHARS];
    wchar dir[MAX_PATH_CHARS];
    PathGetModulePath(path, MAX_PATH_CHARS);
    PathGetModuleDir(dir, MAX_PATH_CHARS);
    u16string full(path);
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(u16string(dir) + PathGetFileName(path), full);
    EXPECT_EQ(u16string(dir).back(), u'\\');
    // Room for four characters and the terminator, hence the comparison with the first four.
    wchar cut[5];
    PathGetModulePath(cut, 5);
    EXPECT_EQ(u16string(cut), full.substr(0, 4));

    // The module's folder becomes the current one.
    wchar before[MAX_PATH_CHARS];
    wchar now[MAX_PATH_CHARS];
    // The current directory belongs to the whole process, so it is saved here and put back at the
    // end for the tests that follow.
    EnvGetCurrentDir(MAX_PATH_CHARS, before);
    PathSetCurrentDirToModule();
    EnvGetCurrentDir(MAX_PATH_CHARS, now);
    u16string current(now);
    // PathGetModuleDir closes its result with a backslash; the current directory may come without
    // one, so the two are brought to the same form.
    if (!current.empty() && current.back() != u'\\')
        current += u'\\';
    EXPECT_EQ(current, u16string(dir));
    ASSERT_TRUE(EnvSetCurrentDir(before));
}

TEST_F(PathServiceTest, FullPathsAndFileTest) {
    WriteFile("f.txt", "x");
    wchar out[MAX_PATH_CHARS];
    // There is no directory named sub here: the step into it and back out is resolved without its
    // having to exist.
    EXPECT_TRUE(PathGetFullPathFrom(MAX_PATH_CHARS, m_root.c_str(), u"sub\\..\\f.txt", out));
    EXPECT_EQ(u16string(out), At(u"f.txt"));
    EXPECT_TRUE(PathIsFile(out));
    EXPECT_FALSE(PathIsFile(m_root.c_str()));
    EXPECT_FALSE(PathIsFile(At(u"missing").c_str()));
    EXPECT_FALSE(PathGetFullPathFrom(MAX_PATH_CHARS, At(u"missing").c_str(), u"f.txt", out));
    // out still held the path of f.txt before the failed call, so an empty string shows that the
    // failure cleared it.
    EXPECT_EQ(out[0], 0);
    // The slashes become backslashes and the single dot drops out, though nothing has to exist at
    // that path.
    EXPECT_TRUE(PathGetFullPath(out, u"/a/./b", MAX_PATH_CHARS));
    EXPECT_EQ(u16string(out), u"\\a\\b");
}

TEST_F(PathServiceTest, MakeDirectoryResults) {
    u16string chain = At(u"a\\b\\c");
    EXPECT_EQ(PathMakeDirectory(chain.c_str(), 0), PLATFORM_DIR_FAILED);  // parent missing
    EXPECT_EQ(PathMakeDirectory(chain.c_str(), PATH_MAKE_DIR_PARENTS), PLATFORM_DIR_OK);
    EXPECT_TRUE(Exists("a/b/c"));
    // The chain exists by now. Without the report flag that counts as success; with it, the next
    // call tells the two cases apart.
    EXPECT_EQ(PathMakeDirectory(chain.c_str(), 0), PLATFORM_DIR_OK);
    EXPECT_EQ(PathMakeDirectory(chain.c_str(), PATH_MAKE_DIR_REPORT_EXISTING), PLATFORM_DIR_EXISTS);
    WriteFile("file", "x");
    // A file in the directory's place has its own result, distinct from a missing parent.
    EXPECT_EQ(PathMakeDirectory(At(u"file").c_str(), PATH_MAKE_DIR_PARENTS), PLATFORM_DIR_FILE_EXISTS);
}

TEST_F(PathServiceTest, RemoveDirectoryChainStopsAtTheFirstNonEmptyParent) {
    WriteFile("keep", "x");  // the root is not empty, so the chain ends there
    ASSERT_EQ(PathMakeDirectory(At(u"a\\b\\c").c_str(), PATH_MAKE_DIR_PARENTS), PLATFORM_DIR_OK);
    ASSERT_EQ(PathMakeDirectory(At(u"x\\y").c_str(), PATH_MAKE_DIR_PARENTS), PLATFORM_DIR_OK);
    WriteFile("x/y/f", "x");

    // The first removal is refused because of f, so the chain never gets to x.
    PathRemoveDirectory(At(u"x\\y").c_str(), PATH_REMOVE_DIR_PARENTS);  // not empty
    EXPECT_TRUE(Exists("x/y/f"));
    // The closing backslash must not count as an empty component: c, b and a go in turn, then the
    // root refuses because it still holds keep and x.
    PathRemoveDirectory(At(u"a\\b\\c\\").c_str(), PATH_REMOVE_DIR_PARENTS);
    EXPECT_FALSE(Exists("a"));
    EXPECT_TRUE(Exists("keep"));

    ASSERT_EQ(PathMakeDirectory(At(u"a\\b").c_str(), PATH_MAKE_DIR_PARENTS), PLATFORM_DIR_OK);
    // Without the parents flag a stays, although it has just become empty.
    PathRemoveDirectory(At(u"a\\b").c_str(), 0);
    EXPECT_FALSE(Exists("a/b"));
    EXPECT_TRUE(Exists("a"));
}

TEST_F(PathServiceTest, FindFilesAppendsAfterExistingEntries) {
    WriteFile("one.txt", "12345");
    WriteFile("two.dat", "");
    ASSERT_EQ(PathMakeDirectory(At(u"sub").c_str(), 0), PLATFORM_DIR_OK);
    WriteFile("sub/three.txt", "");

    TFArray<FileFindEntry> entries;
    FileFindEntry first = {};
    // A zeroed entry stands first, so its kind of 0 below proves that the listing neither cleared
    // nor overwrote the array.
    entries.Add(first);
    // The double star also reaches into sub, and two.dat does not match: one old entry and two
    // found make three.
    PathFindFiles(&entries, At(u"**.txt").c_str(), FILE_FIND_FILES);
    ASSERT_EQ(entries.Count(), 3u);
    EXPECT_EQ(entries[0].kind, 0u);
    EXPECT_EQ(u16string(entries[1].name), At(u"one.txt"));
    EXPECT_EQ(entries[1].kind, FILE_KIND_FILE);
    EXPECT_EQ(entries[1].size, 5u);
    EXPECT_NE(entries[1].writeTime, 0u);
    EXPECT_EQ(u16string(entries[2].name), At(u"sub\\three.txt"));
    EXPECT_EQ(entries.GetGrowStep(), 64u);

    // The step is raised to 64, never lowered.
    TFArray<FileFindEntry> large;
    large.SetGrowStep(1000);
    PathFindFiles(&large, At(u"*.txt").c_str(), FILE_FIND_FILES);
    // A single star stays in the named directory, so sub\three.txt is not listed.
    EXPECT_EQ(large.Count(), 1u);
    EXPECT_EQ(large.GetGrowStep(), 1000u);
}

// An entry whose full path passes 259 characters is listed with the path cut to 259.
TEST_F(PathServiceTest, FindFilesCutsLongPathsTo259Characters) {
    const size_t prefix = At(u"").size();
    // 258 and 259 fit whole and 260 loses one character. The last case uses a name of 255
    // characters, the longest that common Linux file systems take.
    for (size_t length : {size_t(258), size_t(259), size_t(260), prefix + 255}) {
        ASSERT_LT(prefix, length) << length;
        std::string name(length - prefix, 'n');
        // The pattern looks for this final x. At 260 the cut removes just that letter, so the
        // match must have been made on the uncut name.
        name.back() = 'x';
        WriteFile(name, "");
        TFArray<FileFindEntry> entries;
        PathFindFiles(&entries, At(u"*x").c_str(), FILE_FIND_FILES);
        ASSERT_EQ(entries.Count(), 1u) << length;
        u16string full = At(u16string(name.begin(), name.end()).c_str());
        EXPECT_EQ(u16string(entries[0].name), full.substr(0, 259)) << length;
        // Removed so that the next round again finds exactly one match.
        ASSERT_EQ(unlink((m_system + "/" + name).c_str()), 0);
    }
}

// Each call runs in a child process, where the failed assertion exits with code 1. The empty
// pattern accepts whatever the child prints.
TEST(PathServiceDeathTest, NullOrEmptyBuffersAssert) {
    wchar buffer[MAX_PATH_CHARS];
    EXPECT_EXIT(PathGetModulePath(nullptr, MAX_PATH_CHARS), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(PathGetModuleDir(buffer, 0), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(PathGetFullPath(buffer, u"x", 0), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(PathFindFiles(nullptr, u"*", FILE_FIND_FILES), testing::ExitedWithCode(1), "");
}

}  // namespace
