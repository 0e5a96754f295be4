/*
 * Tests the environment functions and the mapping of platform paths to system paths. Platform
 * paths are UTF-16 and come back with backslashes, while the tests prepare and check the disk
 * through narrow system paths. Environment variables, the current directory and the module
 * instance belong to the whole process, so a test that changes one puts it back or removes it at
 * its end. Output buffers are often filled with junk first, so that an empty result must have been
 * written by the call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/File.h"

namespace {

using std::u16string;

using EnvDirTest = TempDirTest;

TEST(Env, FullPathsResolveDotsAgainstTheCurrentDirectory) {
    struct Case {
        const char16_t* path;
        int ok;
        const char16_t* expected;
    };
    // Both separators are accepted and backslashes come out. Doubled separators collapse, but a
    // trailing one is kept.
    const Case cases[] = {
        {u"/a/b/../c/./d", 1, u"\\a\\c\\d"},
        {u"\\a\\\\b\\", 1, u"\\a\\b\\"},
        {u"/a/..", 1, u"\\"},
        {u"/..", 1, u"\\"},           // ".." of the root is the root, as the system resolves it
        {u"\\..\\tmp", 1, u"\\tmp"},
        {u"/a/../../b", 1, u"\\b"},
        {u"/../etc/hostname", 1, u"\\etc\\hostname"},
        {u"", 0, u""},
    };
    for (const Case& c : cases) {
        wchar out[MAX_PATH_CHARS] = u"junk";
        EXPECT_EQ(EnvGetFullPath(c.path, MAX_PATH_CHARS, out), c.ok);
        EXPECT_EQ(u16string(out), c.expected);
    }
    wchar cwd[MAX_PATH_CHARS];
    wchar out[MAX_PATH_CHARS];
    EnvGetCurrentDir(MAX_PATH_CHARS, cwd);
    EXPECT_EQ(EnvGetFullPath(u"x", MAX_PATH_CHARS, out), 1);
    EXPECT_EQ(u16string(out), u16string(cwd) + u"\\x");
    // Source and destination may be the same buffer.
    wchar inPlace[MAX_PATH_CHARS] = u"/p/q/..";
    EXPECT_EQ(EnvGetFullPath(inPlace, MAX_PATH_CHARS, inPlace), 1);
    EXPECT_EQ(u16string(inPlace), u"\\p");
    // The result needs seven characters and a terminator; a path that does not fit gives 0 and an
    // empty string, not a cut path.
    wchar tiny[4];
    EXPECT_EQ(EnvGetFullPath(u"/abcdef", 4, tiny), 0);
    EXPECT_EQ(tiny[0], 0);
}

TEST_F(EnvDirTest, FullPathFromResolvesAgainstTheBaseAndLeavesTheCurrentDirectory) {
    ASSERT_EQ(mkdir((m_system + "/base").c_str(), 0777), 0);
    // Resolving against another base must not move the process's current directory, not even on
    // the failing calls, so it is read again at the end.
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof(before)), nullptr);

    wchar out[MAX_PATH_CHARS] = u"junk";
    u16string base = m_root + u"/base";
    EXPECT_EQ(EnvGetFullPathFrom(u"x\\..\\y.txt", MAX_PATH_CHARS, out, base.c_str()), 1);
    EXPECT_EQ(u16string(out), m_root + u"\\base\\y.txt");
    // An absolute path ignores the base.
    EXPECT_EQ(EnvGetFullPathFrom(u"/abs/z", MAX_PATH_CHARS, out, base.c_str()), 1);
    EXPECT_EQ(u16string(out), u"\\abs\\z");

    // A missing base, or one that is a file, gives "" and no result.
    u16string missing = m_root + u"\\missing";
    EXPECT_EQ(EnvGetFullPathFrom(u"y", MAX_PATH_CHARS, out, missing.c_str()), 0);
    EXPECT_EQ(out[0], 0);
    ASSERT_EQ(system(("touch '" + m_system + "/file'").c_str()), 0);
    u16string file = m_root + u"\\file";
    EXPECT_EQ(EnvGetFullPathFrom(u"y", MAX_PATH_CHARS, out, file.c_str()), 0);

    char after[4096];
    ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
    EXPECT_STREQ(before, after);
}

// A variable is given whole or not at all, whatever its length against the buffer;
// characters beyond U+FFFF take two units.
TEST(Env, AVariableIsWholeOrEmptyForEveryLengthAndBuffer) {
    struct Case {
        size_t length;  // of the value, in characters
        const char* unit;
        unsigned chars;  // of the buffer
        bool whole;
    };
    // The buffer size counts the terminator: 4095 characters fit 4096 units, 4096 do not. Three
    // characters beyond U+FFFF take six units and a terminator, so 7 is enough and 6 is not.
    const Case cases[] = {
        {5000, "a", 5001, true},  {5000, "a", 5000, false},   {5000, "a", 4096, false},
        {4095, "a", 4096, true},  {4096, "a", 4096, false},   {4096, "a", 8192, true},
        {3, "\xF0\x9F\x98\x80", 7, true}, {3, "\xF0\x9F\x98\x80", 6, false}, {0, "a", 1, true},
    };
    for (const Case& c : cases) {
        std::string value;
        for (size_t i = 0; i < c.length; ++i)
            value += c.unit;
        setenv("CORVANE_ENV_LONG", value.c_str(), 1);
        std::vector<wchar> out(c.chars, u'x');
        EnvGetVariable(u"CORVANE_ENV_LONG", c.chars, out.data());
        // One UTF-8 byte never becomes more than one UTF-16 unit, so this size holds every value
        // in the table.
        std::vector<wchar> expected(value.size() * 2 + 1);
        StrSystemToUtf16(expected.data(), value.c_str(), unsigned(expected.size()));
        const u16string got(out.data()), want = c.whole ? u16string(expected.data()) : u16string();
        EXPECT_EQ(got.size(), want.size()) << c.length << " characters in " << c.chars;
        // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of characters.
        EXPECT_TRUE(got == want) << c.length << " characters in " << c.chars;
    }
    unsetenv("CORVANE_ENV_LONG");
}

TEST(Env, VariablesNamesAndInstance) {
    setenv("CORVANE_ENV_TEST", "value", 1);
    wchar out[MAX_PATH_CHARS] = u"junk";
    EnvGetVariable(u"CORVANE_ENV_TEST", MAX_PATH_CHARS, out);
    EXPECT_EQ(u16string(out), u"value");
    wchar small[5] = u"junk";
    EnvGetVariable(u"CORVANE_ENV_TEST", 5, small);  // too long: nothing, not a cut value
    EXPECT_EQ(small[0], 0);
    EnvGetVariable(u"CORVANE_ENV_TEST_MISSING", MAX_PATH_CHARS, out);
    EXPECT_EQ(out[0], 0);
    // A switch is on only when set to exactly "1".
    for (const char* value : {"1", "0", "", "10", "yes"}) {
        setenv("CORVANE_ENV_TEST", value, 1);
        EXPECT_EQ(EnvSwitchIsOn("CORVANE_ENV_TEST"), !strcmp(value, "1")) << value;
    }
    unsetenv("CORVANE_ENV_TEST");
    EXPECT_FALSE(EnvSwitchIsOn("CORVANE_ENV_TEST"));

    // The names depend on the machine, so they are only required not to be empty.
    EnvGetUserName(MAX_PATH_CHARS, out);
    EXPECT_NE(out[0], 0);
    EnvGetComputerName(MAX_PATH_CHARS, out);
    EXPECT_NE(out[0], 0);

    wchar module[MAX_PATH_CHARS];
    EnvGetModulePath(MAX_PATH_CHARS, module);
    EXPECT_EQ(module[0], u'\\');
    EXPECT_EQ(EnvGetInstance(), nullptr);
    // While no instance is set, the instance path is that of the main module.
    EnvGetInstancePath(MAX_PATH_CHARS, out);
    EXPECT_EQ(u16string(out), u16string(module));
    static int inThisModule;
    EnvSetInstance(&inThisModule, 2);  // not the attach notification: ignored
    EXPECT_EQ(EnvGetInstance(), nullptr);
    // An address inside the code under test stands for its module, from which the path is then
    // found.
    EnvSetInstance(reinterpret_cast<void*>(&EnvGetInstance), ENV_PROCESS_ATTACH);
    EXPECT_EQ(EnvGetInstance(), reinterpret_cast<void*>(&EnvGetInstance));
    EnvGetInstancePath(MAX_PATH_CHARS, out);
    EXPECT_EQ(u16string(out), u16string(module));  // statically linked into the test
    // The instance outlives this test, and the checks above expect it to start as null.
    EnvSetInstance(nullptr, ENV_PROCESS_ATTACH);
}

TEST(Env, TempDir) {
    const char* saved = getenv("TMPDIR");
    // Copied at once, since the setenv below may invalidate the pointer from getenv.
    std::string kept = saved ? saved : "";
    setenv("TMPDIR", "/var/tmp/corvane", 1);
    wchar out[MAX_PATH_CHARS];
    EnvGetTempDir(MAX_PATH_CHARS, out);
    EXPECT_EQ(u16string(out), u"\\var\\tmp\\corvane\\");
    wchar small[4];
    EnvGetTempDir(4, small);
    EXPECT_EQ(u16string(small), u"\\tm");
    unsetenv("TMPDIR");
    EnvGetTempDir(MAX_PATH_CHARS, out);
    EXPECT_EQ(u16string(out), u"\\tmp\\");
    // If TMPDIR was not set before, the unsetenv above has already restored that state.
    if (saved)
        setenv("TMPDIR", kept.c_str(), 1);
}

TEST_F(EnvDirTest, MissingExactPathsResolveWithoutCase) {
    ASSERT_EQ(system(("mkdir -p '" + m_system + "/Data/Sub' && touch '" + m_system + "/Data/Sub/File.TXT'").c_str()),
              0);
    char out[4096];
    // Each segment is matched without regard to case, and the result carries the names as they are
    // on disk.
    ASSERT_TRUE(PlatformPathToSystem((m_root + u"\\data\\SUB\\file.txt").c_str(), out, sizeof(out)));
    EXPECT_EQ(std::string(out), m_system + "/Data/Sub/File.TXT");
    // The first segment found in no case ends the lookup; the rest stays as given.
    ASSERT_TRUE(PlatformPathToSystem((m_root + u"\\DATA\\New\\sub").c_str(), out, sizeof(out)));
    EXPECT_EQ(std::string(out), m_system + "/Data/New/sub");
    // Messages show that same form; a path too long for it stays as given.
    wchar shown[MAX_PATH_CHARS];
    PlatformPathShown((m_root + u"\\DATA\\New\\sub").c_str(), shown, MAX_PATH_CHARS);
    EXPECT_EQ(u16string(shown), u16string(m_system.begin(), m_system.end()) + u"/Data/New/sub");
    // Longer than the buffer as well, so the path is shown cut and still with its backslash.
    const u16string longPath = u"\\" + u16string(5000, u'a');
    PlatformPathShown(longPath.c_str(), shown, MAX_PATH_CHARS);
    EXPECT_EQ(u16string(shown), longPath.substr(0, MAX_PATH_CHARS - 1));
    // An exact path is left alone even when another case also exists.
    ASSERT_EQ(mkdir((m_system + "/data").c_str(), 0777), 0);
    ASSERT_TRUE(PlatformPathToSystem((m_root + u"/data").c_str(), out, sizeof(out)));
    EXPECT_EQ(std::string(out), m_system + "/data");

    // DATA now matches both Data and the empty data, and the file must still be found under Data.
    EXPECT_EQ(PlatformFileExists((m_root + u"\\DATA\\sub\\FILE.txt").c_str()), 1);
    // Creating a directory under another case finds the existing one instead of making a second
    // beside it.
    EXPECT_EQ(PlatformCreateDirectory((m_root + u"\\DATA\\SUB").c_str(), 1), PLATFORM_DIR_EXISTS);
}

TEST_F(EnvDirTest, CurrentDirectory) {
    // Kept as a system path so that the last line can return without the functions under test.
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
    EXPECT_EQ(EnvSetCurrentDir(m_root.c_str()), 1);
    wchar cwd[MAX_PATH_CHARS];
    EnvGetCurrentDir(MAX_PATH_CHARS, cwd);
    EXPECT_EQ(u16string(cwd), m_root);
    EXPECT_EQ(EnvSetCurrentDir(u"\\no\\such\\dir"), 0);
    EXPECT_EQ(chdir(before), 0);
}

// EXPECT_EXIT runs each statement in a child process, where the failed assertion ends with exit
// code 1. A zero size is refused just like a null pointer.
TEST(EnvDeathTest, NullOrEmptyBuffersAssert) {
    wchar buffer[MAX_PATH_CHARS];
    EXPECT_EXIT(EnvGetTempDir(0, buffer), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(EnvGetTempDir(MAX_PATH_CHARS, nullptr), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(EnvGetFullPath(u"x", 0, buffer), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(EnvGetVariable(nullptr, MAX_PATH_CHARS, buffer), testing::ExitedWithCode(1), "");
}

}  // namespace
