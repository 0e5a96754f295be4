#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Core/Basics/Str.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/File.h"

namespace {

std::u16string Full(const char16_t* path) {
    wchar out[MAX_PATH_CHARS];
    EXPECT_EQ(EnvGetFullPath(path, MAX_PATH_CHARS, out), 1);
    return out;
}

TEST(Env, FullPathsResolveDotsAgainstTheCurrentDirectory) {
    EXPECT_EQ(Full(u"/a/b/../c/./d"), u"\\a\\c\\d");
    EXPECT_EQ(Full(u"\\a\\\\b\\"), u"\\a\\b\\");
    EXPECT_EQ(Full(u"/.."), u"\\");
    wchar cwd[MAX_PATH_CHARS];
    EnvGetCurrentDir(MAX_PATH_CHARS, cwd);
    EXPECT_EQ(Full(u"x"), std::u16string(cwd) + u"\\x");
    wchar tiny[4];
    EXPECT_EQ(EnvGetFullPath(u"/abcdef", 4, tiny), 0);
    EXPECT_EQ(tiny[0], 0);
}

TEST(Env, ModulePathAndDirectories) {
    wchar module[MAX_PATH_CHARS];
    EnvGetModulePath(MAX_PATH_CHARS, module);
    EXPECT_EQ(module[0], u'\\');

    char pattern[] = "/tmp/corvane-env-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    wchar base[MAX_PATH_CHARS];
    PlatformPathFromSystem(pattern, base, MAX_PATH_CHARS);
    std::u16string nested = std::u16string(base) + u"\\one\\two";
    EXPECT_EQ(PlatformCreateDirectoryPath(nested.c_str(), 0), PLATFORM_DIR_OK);
    EXPECT_EQ(PlatformCreateDirectory(nested.c_str(), 1), PLATFORM_DIR_EXISTS);
    EXPECT_EQ(EnvSetCurrentDir(nested.c_str()), 1);
    wchar cwd[MAX_PATH_CHARS];
    EnvGetCurrentDir(MAX_PATH_CHARS, cwd);
    EXPECT_EQ(std::u16string(cwd), nested);
    EXPECT_EQ(EnvSetCurrentDir(u"\\no\\such\\dir"), 0);
    EXPECT_EQ(chdir("/"), 0);
    EXPECT_EQ(system((std::string("rm -rf ") + pattern).c_str()), 0);
}

}  // namespace
