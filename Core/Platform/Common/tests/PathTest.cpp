/*
 * Pins the exact text the path functions produce, then how they behave when the room runs out. The
 * table tests call each function on literal paths and compare the whole output, with separators
 * expected as backslashes even where the input had slashes. The capacity sweep takes its expected
 * text from the same function called with ample room, so it proves only the cutting; the tables
 * have to prove the content. The death tests at the end expect bad arguments to end the process
 * with code 1. No test shares state with another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Core/Platform/Common/Path.h"

namespace {

using std::u16string;

// For failure messages: the ASCII part of a path.
std::string Narrow(const char16_t* text) {
    std::string out;
    // Works on UTF-16 units, so a letter stored as a surrogate pair shows as two question marks. A
    // char stream cannot print char16_t text itself.
    for (; *text; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

TEST(Path, CombineAndGetDir) {
    struct Case {
        const char16_t* dir;
        const char16_t* name;
        const char16_t* expected;
    };
    // One separator ends up between the parts: "C:/data" and "/x.txt" give one backslash, not two.
    // In the last row the directory already ends in a separator, so nothing is added; one of the
    // name's two slashes is dropped and the other stays, which leaves two backslashes before "c".
    const Case cases[] = {
        {u"C:/data", u"/x.txt", u"C:\\data\\x.txt"},
        {u"", u"x", u"x"},
        {u"\\a\\", u"b\\c", u"\\a\\b\\c"},
        {u"a/b/", u"//c", u"a\\b\\\\c"},  // only one leading separator is dropped
    };
    for (const Case& c : cases) {
        wchar out[MAX_PATH_CHARS];
        PathCombine(out, c.dir, c.name, MAX_PATH_CHARS);
        EXPECT_EQ(u16string(out), c.expected) << Narrow(c.dir);
    }
    wchar inPlace[MAX_PATH_CHARS] = u"C:\\dir";
    PathCombine(inPlace, inPlace, u"f", MAX_PATH_CHARS);
    EXPECT_EQ(u16string(inPlace), u"C:\\dir\\f");
    // The harder overlap: the directory goes in front of a name that sits in the destination, so
    // the name must not be overwritten before it has been read.
    wchar nameInPlace[MAX_PATH_CHARS] = u"f";
    PathCombine(nameInPlace, u"C:\\dir", nameInPlace, MAX_PATH_CHARS);
    EXPECT_EQ(u16string(nameInPlace), u"C:\\dir\\f");

    // PathGetDir takes no name, so that column is null. The result keeps its closing separator,
    // and server and share stay together as a root. "C:f.txt" gives "C:" without a separator,
    // since adding one would turn a path relative to the drive's current folder into one from its
    // root.
    const Case dirs[] = {
        {u"\\\\srv\\share\\f.txt", nullptr, u"\\\\srv\\share\\"},
        {u"f.txt", nullptr, u""},
        {u"/usr/lib/x.so", nullptr, u"\\usr\\lib\\"},
        {u"C:f.txt", nullptr, u"C:"},
    };
    for (const Case& c : dirs) {
        wchar out[MAX_PATH_CHARS];
        PathGetDir(out, c.dir, MAX_PATH_CHARS);
        EXPECT_EQ(u16string(out), c.expected);
    }
    // Six units hold five characters and the terminator, so "abc\defgh" is cut to "abc\d".
    wchar small[6];
    PathCombine(small, u"abc", u"defgh", 6);
    EXPECT_EQ(u16string(small), u"abc\\d");
}

TEST(Path, SplitAndExtensions) {
    wchar drive[PATH_COMPONENT_CHARS], dir[PATH_COMPONENT_CHARS], fname[PATH_COMPONENT_CHARS],
        ext[PATH_COMPONENT_CHARS];
    // The four parts put together again give the input: server and share count as the drive, the
    // directory keeps both its separators and the extension keeps its dot.
    PathSplit(u"\\\\srv\\share\\d\\f.e", drive, dir, fname, ext);
    EXPECT_EQ(u16string(drive), u"\\\\srv\\share");
    EXPECT_EQ(u16string(dir), u"\\d\\");
    EXPECT_EQ(u16string(fname), u"f");
    EXPECT_EQ(u16string(ext), u".e");
    // Parts that are not wanted may be null. A name that starts with its only dot is all extension
    // and leaves an empty file name.
    PathSplit(u"a/.hidden", nullptr, nullptr, fname, ext);
    EXPECT_EQ(u16string(fname), u"");
    EXPECT_EQ(u16string(ext), u".hidden");

    // A dot in a folder name is no extension, and of several dots in a file name only the last one
    // counts.
    EXPECT_EQ(u16string(PathGetExtension(u"a.b\\c")), u"");
    EXPECT_EQ(u16string(PathGetExtension(u"c.tar.gz")), u".gz");
    EXPECT_EQ(u16string(PathGetFileName(u"C:x")), u"x");
    EXPECT_EQ(u16string(PathGetFileName(u"/a/b.txt")), u"b.txt");
    EXPECT_EQ(u16string(PathGetFileName(u"\\\\srv\\share")), u"");

    struct Case {
        const char16_t* src;
        const char16_t* ext;
        const char16_t* replaced;
        const char16_t* defaulted;
    };
    // The extension may come with or without its dot. Replacing with an empty one removes the old
    // extension and its dot, while the default is used only where the file name has none. In the
    // last row the dot belongs to the folder "x.y", so both functions append ".z".
    const Case cases[] = {
        {u"a\\b.txt", u"dds", u"a\\b.dds", u"a\\b.txt"},
        {u"a\\b.txt", u".dds", u"a\\b.dds", u"a\\b.txt"},
        {u"a/b", u"dds", u"a\\b.dds", u"a\\b.dds"},
        {u"a\\b.txt", u"", u"a\\b", u"a\\b.txt"},
        {u"C:\\x.y\\f", u"z", u"C:\\x.y\\f.z", u"C:\\x.y\\f.z"},
    };
    for (const Case& c : cases) {
        wchar out[MAX_PATH_CHARS];
        PathReplaceExtension(out, c.src, c.ext, MAX_PATH_CHARS);
        EXPECT_EQ(u16string(out), c.replaced);
        PathSetDefaultExtension(out, c.src, c.ext, MAX_PATH_CHARS);
        EXPECT_EQ(u16string(out), c.defaulted);
    }
    wchar inPlace[MAX_PATH_CHARS] = u"d/f.tar.gz";
    PathRemoveExtension(inPlace, inPlace, MAX_PATH_CHARS);
    EXPECT_EQ(u16string(inPlace), u"d\\f.tar");
    wchar name[MAX_PATH_CHARS];
    PathCopyFileName(name, u"C:\\d\\f.txt", MAX_PATH_CHARS);
    EXPECT_EQ(u16string(name), u"f.txt");
}

TEST(Path, RelativeTestAndComparison) {
    struct Case {
        const char16_t* path;
        bool relative;
    };
    // Only a complete root makes a path absolute: "C:x" lacks the separator after the drive,
    // "\\srv" lacks a share, and a digit is no drive letter.
    const Case cases[] = {
        {u"", true},       {u"C:\\x", false}, {u"\\x", false},          {u"/x", false},
        {u"C:x", true},    {u"x", true},      {u"\\\\srv", true},       {u"\\\\srv\\share", false},
        {u"1:\\x", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathIsRelative(c.path), c.relative) << Narrow(c.path);

    // Letter case and the kind of separator do not matter, and the number limits how many units
    // are compared: "abX" and "aby" are equal over two. A path that is the start of another sorts
    // before it.
    EXPECT_EQ(PathCompare(u"C:\\Data/X", u"c:/data\\x", 100), 0);
    EXPECT_EQ(PathCompare(u"abc", u"abd", 100), -1);
    EXPECT_EQ(PathCompare(u"abd", u"ABC", 100), 1);
    EXPECT_EQ(PathCompare(u"abX", u"aby", 2), 0);
    EXPECT_EQ(PathCompare(u"ab", u"ab\\", 100), -1);

    // The count covers whole segments with their separator: 5 is "C:\a\". "C:\ab" and "C:\a\x"
    // share four characters, but "ab" and "a" are different segments, so the answer is 3. The end
    // of both paths counts like a separator, so "C:" against itself gives 3, one more than its
    // length; do not use the result as an index unchecked.
    EXPECT_EQ(PathCommonPrefix(u"C:\\a\\b\\f.txt", u"c:/A/c/g.txt"), 5u);
    EXPECT_EQ(PathCommonPrefix(u"C:\\ab", u"C:\\a\\x"), 3u);
    EXPECT_EQ(PathCommonPrefix(u"C:\\a", u"D:\\a"), 0u);
    EXPECT_EQ(PathCommonPrefix(u"C:", u"C:"), 3u);
}

TEST(Path, RelativePaths) {
    struct Case {
        unsigned fromFlags;
        const char16_t* from;
        const char16_t* to;
        bool ok;
        const char16_t* expected;
    };
    // Without the flag the last segment of "from" is a file and is left out: from "C:\a\b\f.txt"
    // the walk starts in "C:\a\b", goes up once and down into "c". With the flag "b" is itself the
    // folder, which gives the same answer. A target in the same folder gets ".\" in front.
    const Case cases[] = {
        {0, u"C:\\a\\b\\f.txt", u"C:\\a\\c\\g.txt", true, u"..\\c\\g.txt"},
        {0, u"C:\\a\\f.txt", u"C:\\a\\g.txt", true, u".\\g.txt"},
        {0, u"C:\\a\\b\\c\\f.txt", u"c:\\A\\g.txt", true, u"..\\..\\g.txt"},
        {PATH_RELATIVE_FROM_DIR, u"C:\\a\\b", u"C:\\a\\c\\g.txt", true, u"..\\c\\g.txt"},
        {0, u"C:\\a\\f.txt", u"D:\\a\\f.txt", false, u""},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that a failing call must be seen to empty the output, not just
        // leave it alone.
        wchar out[MAX_PATH_CHARS] = u"junk";
        EXPECT_EQ(PathRelative(out, c.fromFlags, c.from, 0, c.to, MAX_PATH_CHARS), c.ok);
        EXPECT_EQ(u16string(out), c.expected) << Narrow(c.from);
    }

    struct NormalizedCase {
        const char16_t* from;
        const char16_t* to;
        bool ok;
        const char16_t* expected;
    };
    // Here "from" is a folder without any flag, and "." and ".." are resolved before comparing:
    // "C:\a\.\b\..\c" becomes "C:\a\c", so "C:/a/c/d" is ".\d". Paths without a root work only if
    // they share a first segment.
    const NormalizedCase normalized[] = {
        {u"C:\\a\\b", u"C:\\a\\c\\d.txt", true, u"..\\c\\d.txt"},
        {u"C:\\a", u"c:\\A\\x", true, u".\\x"},
        {u"C:\\a\\.\\b\\..\\c", u"C:/a/c/d", true, u".\\d"},
        {u"C:\\a", u"D:\\a\\x", false, u""},
        {u"C:\\a", u"a\\x", false, u""},           // rooted and not rooted
        {u"a", u"b", false, u""},                  // nothing in common, not rooted
        {u"a\\b", u"a\\c", true, u"..\\c"},
        {u"C:\\a", u"C:\\a\\x*", false, u""},      // invalid character
        {u"\\\\SRV\\s", u"\\\\srv\\s\\x", true, u".\\x"},
    };
    for (const NormalizedCase& c : normalized) {
        wchar out[MAX_PATH_CHARS] = u"junk";
        EXPECT_EQ(PathRelativeNormalized(out, c.from, c.to, MAX_PATH_CHARS), c.ok);
        EXPECT_EQ(u16string(out), c.expected) << Narrow(c.from);
    }
}

TEST(Path, ResolveRefusesToClimbAboveTheRoot) {
    struct Case {
        const char16_t* base;
        const char16_t* relative;
        bool ok;
        const char16_t* expected;
    };
    // Each ".." takes away one segment, and reaching the root is still allowed: ".." from "C:\a"
    // gives "C:\", but a second one has nothing left to remove and the call fails with empty
    // output.
    const Case cases[] = {
        {u"C:\\a\\b", u"..\\c\\.\\d", true, u"C:\\a\\c\\d"},
        {u"C:\\a", u"..\\..\\x", false, u""},
        {u"C:\\a", u"..", true, u"C:\\"},
        {u"/a/b", u"c/../../d", true, u"\\a\\d"},
        {u"\\\\srv\\share\\x", u"y", true, u"\\\\srv\\share\\x\\y"},
        {u"a\\b", u"c", false, u""},     // base not absolute
        {u"C:\\a", u"\\c", false, u""},  // relative is rooted
        {u"C:\\a", u"b|c", false, u""},
    };
    for (const Case& c : cases) {
        wchar out[MAX_PATH_CHARS] = u"junk";
        EXPECT_EQ(PathResolve(out, c.base, c.relative, MAX_PATH_CHARS), c.ok);
        EXPECT_EQ(u16string(out), c.expected) << Narrow(c.relative);
    }
    // The answer tells whether the path resolves, not whether it fitted: "C:\abc\def" is cut to
    // four characters and the call still returns true.
    wchar small[5];
    EXPECT_TRUE(PathResolve(small, u"C:\\abc", u"def", 5));
    EXPECT_EQ(u16string(small), u"C:\\a");
}

TEST(Path, PartsParseSegments) {
    // The first ".." cancels "a"; the second has nothing to cancel and stays, because a path
    // without a root may climb.
    CPathParts parts(u"a\\..\\..\\b");
    ASSERT_EQ(parts.Count(), 2u);
    EXPECT_EQ(u16string(parts[0].text, parts[0].length), u"..");
    EXPECT_EQ(u16string(parts[1].text, parts[1].length), u"b");
    EXPECT_FALSE(parts.IsRooted());

    parts.Parse(u"a\\\\\\b");
    EXPECT_EQ(parts.Count(), 2u);

    // One invalid character discards the whole parse, the good segment "a" before it included, and
    // rendering then writes an empty string.
    parts.Parse(u"C:\\a\\x*y\\b");
    EXPECT_FALSE(parts.IsValid());
    EXPECT_EQ(parts.Count(), 0u);
    wchar out[MAX_PATH_CHARS] = u"junk";
    parts.Render(true, 0, out, MAX_PATH_CHARS);
    EXPECT_EQ(u16string(out), u"");

    // The root is the bare server name, and the share is the first segment. Render's number skips
    // leading segments, so 1 leaves out the share.
    parts.Parse(u"\\\\server\\share\\x");
    EXPECT_EQ(parts.Flags(), CPathParts::FLAG_UNC | CPathParts::FLAG_ROOTED);
    EXPECT_EQ(u16string(parts.Root(), parts.RootLength()), u"server");
    parts.Render(true, 1, out, MAX_PATH_CHARS);
    EXPECT_EQ(u16string(out), u"\\\\server\\x");

    parts.Parse(u"d:/A/./B/");
    EXPECT_EQ(u16string(parts.Root(), parts.RootLength()), u"d");
    parts.Render(true, 0, out, MAX_PATH_CHARS);
    EXPECT_EQ(u16string(out), u"d:\\A\\B");
    parts.Render(false, 1, out, MAX_PATH_CHARS);
    EXPECT_EQ(u16string(out), u"B");
}

// Every writer over paths of every shape and every capacity, up to past the whole
// result: the output is the whole result cut to the room and terminated, nothing is
// touched outside the capacity, and a writer that answers answers as it does with room
// enough. Each capacity is given once inside guards (writes outside show) and once as a
// block of exactly that size (reads outside show under the sanitizers).
TEST(Path, AnyTextAndAnyCapacityIsCutAndTerminatedInside) {
    const u16string name300(300, u'n');
    const u16string paths[] = {
        u"//home/me//demo.py", u"/home//me/demo.py", u"//home//me/demo.py", u"C:\\a\\b.txt",
        u"\\\\srv\\share\\f.txt", u"\\\\srv\\\\f.txt", u"\\\\srv", u"\\\\", u"//", u"/", u"C:", u"C:\\", u"",
        u"a//b//", u".", u"..\\..\\x", u"a\\b.c.d", u"C:\\" + name300 + u".txt",
        u"/" + name300 + u"/" + name300 + u"/x.dds", u"dir/" + name300,
    };
    using Writer = bool (*)(wchar* dst, const wchar* path, unsigned dstChars);
    // Lambdas without captures convert to one function pointer type. Functions that return nothing
    // answer true through the comma, so the comparison of answers tells something only for those
    // that return a result.
    const struct {
        const char* name;
        Writer call;
    } writers[] = {
        {"PathGetDir", [](wchar* d, const wchar* p, unsigned n) { return PathGetDir(d, p, n), true; }},
        {"PathRemoveExtension", [](wchar* d, const wchar* p, unsigned n) { return PathRemoveExtension(d, p, n), true; }},
        {"PathReplaceExtension",
         [](wchar* d, const wchar* p, unsigned n) { return PathReplaceExtension(d, p, u"dds", n), true; }},
        {"PathSetDefaultExtension",
         [](wchar* d, const wchar* p, unsigned n) { return PathSetDefaultExtension(d, p, u".dds", n), true; }},
        {"PathCopyFileName", [](wchar* d, const wchar* p, unsigned n) { return PathCopyFileName(d, p, n), true; }},
        {"PathCombine dir", [](wchar* d, const wchar* p, unsigned n) { return PathCombine(d, p, u"x.txt", n), true; }},
        {"PathCombine name", [](wchar* d, const wchar* p, unsigned n) { return PathCombine(d, u"C:/data", p, n), true; }},
        {"PathMake", [](wchar* d, const wchar* p, unsigned n) { return PathMake(d, n, p, p, p, p), true; }},
        {"PathRelative from",
         [](wchar* d, const wchar* p, unsigned n) { return PathRelative(d, 0, p, 0, u"//home/me/x/y.txt", n); }},
        {"PathRelative to",
         [](wchar* d, const wchar* p, unsigned n) { return PathRelative(d, 0, u"C:\\a\\f.txt", 0, p, n); }},
        {"PathRelativeNormalized",
         [](wchar* d, const wchar* p, unsigned n) { return PathRelativeNormalized(d, u"/home/x/y", p, n); }},
        {"PathResolve", [](wchar* d, const wchar* p, unsigned n) { return PathResolve(d, p, u"x/../y/./z.txt", n); }},
        {"Render", [](wchar* d, const wchar* p, unsigned n) { return CPathParts(p).Render(true, 0, d, n), true; }},
    };
    constexpr unsigned GUARD = 8;
    // No input path contains this unit, so path text or a terminator written into a guard shows.
    constexpr wchar UNTOUCHED = 0xBEEF;
    for (const auto& writer : writers) {
        for (const u16string& path : paths) {
            wchar whole[4096];
            const bool answer = writer.call(whole, path.c_str(), arrsize(whole));
            const u16string expected(whole);
            const std::string what = std::string(writer.name) + " of " + Narrow(path.c_str()).substr(0, 40);
            // The reference must not be cut itself, or the sweep would compare against a shortened
            // text. PathMake gets the path four times, and the longest path has 608 units, so its
            // result needs well over 2400.
            ASSERT_LT(expected.size(), arrsize(whole) - 1u) << what;
            // Runs from no room at all, where nothing may be written, past the exact fit at size +
            // 1, to one spare unit.
            for (unsigned chars = 0; chars <= expected.size() + 2; ++chars) {
                std::vector<wchar> guarded(chars + 2 * GUARD, UNTOUCHED);
                wchar* dst = guarded.data() + GUARD;
                const bool cut = writer.call(dst, path.c_str(), chars);
                for (unsigned i = 0; i < guarded.size(); ++i)
                    if (i < GUARD || i >= GUARD + chars) {
                        // The unsigned difference wraps in the front guard and the cast makes it
                        // negative: index 7 is reported as -1, the unit just before the
                        // destination.
                        ASSERT_EQ(guarded[i], UNTOUCHED) << what << ", capacity " << chars << ", at " << int(i - GUARD);
                    }
                if (!chars)
                    continue;
                EXPECT_EQ(cut, answer) << what << ", capacity " << chars;
                // Must come before the string is built from dst, which would read on past the
                // capacity if no terminator were there.
                ASSERT_NE(std::find(dst, dst + chars, 0), dst + chars) << what << ", capacity " << chars;
                EXPECT_EQ(u16string(dst), expected.substr(0, chars - 1)) << what << ", capacity " << chars;
                std::unique_ptr<wchar[]> exact(new wchar[chars]);
                writer.call(exact.get(), path.c_str(), chars);
                EXPECT_EQ(u16string(exact.get()), expected.substr(0, chars - 1)) << what << ", capacity " << chars;
            }
        }
    }
    // The new extension may be the destination itself.
    wchar ext[MAX_PATH_CHARS] = u"dds";
    // The extension has to be read before the path is written over it.
    PathReplaceExtension(ext, u"a/b.txt", ext, MAX_PATH_CHARS);
    EXPECT_EQ(u16string(ext), u"a\\b.dds");
}

// EXPECT_EXIT runs its statement in a child process, so the buffer stays unchanged here, and the
// empty pattern accepts any error output. Unlike PathCombine, PathSplit does not allow an output
// that is also its input.
TEST(PathDeathTest, NullOrAliasedArgumentsAssert) {
    wchar buffer[MAX_PATH_CHARS] = u"a.txt";
    EXPECT_EXIT(PathGetExtension(nullptr), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(PathSplit(buffer, buffer, nullptr, nullptr, nullptr), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(PathRelative(buffer, 0, nullptr, 0, u"x", MAX_PATH_CHARS), testing::ExitedWithCode(1), "");
}

}  // namespace
