/*
 * Checks the application and data folders through their getters and setters, along with the
 * application's names. The folders are process-wide state, so the fixture resets them after each
 * of its tests; the first test's expectation of the executable's folder depends on that. Calls
 * expected to assert run in death-test children.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Standalone/Folders.h"
#include "Core/Standalone/Startup.h"

namespace {

using std::u16string;

u16string AppFolder() {
    wchar folder[MAX_PATH_CHARS];
    PlatformGetAppFolder(MAX_PATH_CHARS, folder);
    return folder;
}

u16string DataFolder() {
    wchar folder[MAX_PATH_CHARS];
    PlatformGetDataFolder(MAX_PATH_CHARS, folder);
    return folder;
}

// Fatal-error reports go to the application folder: tests put it back as they found it.
class FoldersTest : public TempDirTest {
protected:
    // The reset comes before the base teardown, so the folders have already left m_root by then.
    void TearDown() override {
        PlatformInitFolders();
        TempDirTest::TearDown();
    }
};

TEST_F(FoldersTest, BothStartAsTheExecutablesFolder) {
    wchar module[MAX_PATH_CHARS];
    wchar dir[MAX_PATH_CHARS];
    EnvGetModulePath(MAX_PATH_CHARS, module);
    PathGetDir(dir, module, MAX_PATH_CHARS);
    EXPECT_EQ(AppFolder(), dir);
    EXPECT_EQ(DataFolder(), dir);
    EXPECT_EQ(AppFolder().back(), u'\\');
}

TEST_F(FoldersTest, SettersStoreTheFullPathAndCreateIt) {
    // Slashes become backslashes and the "." step is dropped. No closing backslash is added here,
    // while the one given to the data folder below is kept.
    PlatformSetAppFolder((m_root + u"/new/./app").c_str());
    EXPECT_EQ(AppFolder(), m_root + u"\\new\\app");
    EXPECT_EQ(access((m_system + "/new/app").c_str(), F_OK), 0);
    PlatformSetDataFolder((m_root + u"\\data\\").c_str());
    EXPECT_EQ(DataFolder(), m_root + u"\\data\\");
    EXPECT_EQ(AppFolder(), m_root + u"\\new\\app");  // the other folder is untouched

    // Under a file no directory can be made: the folder stays.
    ASSERT_EQ(system(("touch '" + m_system + "/file'").c_str()), 0);
    // "file" is a regular file, so creating "sub" beneath it fails and the earlier value must
    // survive.
    PlatformSetDataFolder((m_root + u"\\file\\sub").c_str());
    EXPECT_EQ(DataFolder(), m_root + u"\\data\\");

    // Five units hold four characters and the terminator, so a longer path is cut, not refused.
    wchar small[5];
    PlatformGetDataFolder(5, small);
    EXPECT_EQ(u16string(small), (m_root + u"\\data\\").substr(0, 4));
}

// The application's three names.
TEST(StartupTest, ApplicationIdentity) {
    EXPECT_EQ(u"Corvane", u16string(PlatformGetShortName()));
    EXPECT_EQ(u"CORVANE", u16string(PlatformGetShortNameUpper()));
    EXPECT_EQ(u"Corvane Dev", u16string(PlatformGetTitle()));
}

TEST(FoldersDeathTest, NullOrEmptyBuffersAssert) {
    wchar buffer[MAX_PATH_CHARS];
    EXPECT_EXIT(PlatformGetAppFolder(0, buffer), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(PlatformGetDataFolder(MAX_PATH_CHARS, nullptr), testing::ExitedWithCode(1), "");
}

}  // namespace
