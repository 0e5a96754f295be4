#include <gtest/gtest.h>

#include <string>

#include "Core/Platform/Common/Path.h"

namespace {

TEST(Path, CombineAndGetDir) {
    struct Case {
        const char16_t* dir;
        const char16_t* name;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"C:/data", u"/x.txt", u"C:\\data\\x.txt"},
        {u"", u"x", u"x"},
        {u"\\a\\", u"b\\c", u"\\a\\b\\c"},
    };
    for (const Case& c : cases) {
        wchar out[MAX_PATH_CHARS];
        PathCombine(out, c.dir, c.name, MAX_PATH_CHARS);
        EXPECT_EQ(std::u16string(out), c.expected);
    }
    wchar inPlace[MAX_PATH_CHARS] = u"C:\\dir";
    PathCombine(inPlace, inPlace, u"f", MAX_PATH_CHARS);
    EXPECT_EQ(std::u16string(inPlace), u"C:\\dir\\f");

    const Case dirs[] = {
        {u"\\\\srv\\share\\f.txt", nullptr, u"\\\\srv\\share\\"},
        {u"f.txt", nullptr, u""},
        {u"/usr/lib/x.so", nullptr, u"\\usr\\lib\\"},
    };
    for (const Case& c : dirs) {
        wchar out[MAX_PATH_CHARS];
        PathGetDir(out, c.dir, MAX_PATH_CHARS);
        EXPECT_EQ(std::u16string(out), c.expected);
    }
    wchar small[6];
    PathCombine(small, u"abc", u"defgh", 6);
    EXPECT_EQ(std::u16string(small), u"abc\\d");
}

TEST(Path, FileName) {
    EXPECT_EQ(std::u16string(PathGetFileName(u"C:x")), u"x");
    EXPECT_EQ(std::u16string(PathGetFileName(u"/a/b.txt")), u"b.txt");
    EXPECT_EQ(std::u16string(PathGetFileName(u"\\\\srv\\share")), u"");
}

}  // namespace
