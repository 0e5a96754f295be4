/*
 * Pins the exact results of the string helpers for narrow and UTF-16 text, from hashing and
 * comparing through tokens and number parsing to UTF-8 conversion. Destination sizes count
 * characters with the terminator included, so a size of 4 leaves room for three. Calls that take
 * the address of a cursor move it past what they consumed, and the tests check the cursor as well
 * as the output. Much of the data sits on a boundary: text that just fits, bytes above 0x7F, or
 * input that ends too early.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"

namespace {

TEST(Str, HashValues) {
    struct Case {
        const char* text;
        unsigned count;
        bool folded;
        u32 hash;
    };
    // A count of 0xFFFFFFFF takes the text up to its terminator. Folding goes to upper case here:
    // "abc" folded gives 0x34EA7428, the plain hash of "ABC".
    const Case cases[] = {
        {"abc", 0xFFFFFFFF, false, 0x34EA71C8},
        {"", 0xFFFFFFFF, false, 0x325D1EAE},
        {"abc", 0xFFFFFFFF, true, 0x34EA7428},
        {"ABC", 0xFFFFFFFF, false, 0x34EA7428},
        {"ABC", 0xFFFFFFFF, true, 0x34EA7428},
        {"abc", 0, false, 0x325D1EAE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.folded ? StrHashI(c.text, c.count) : StrHash(c.text, c.count), c.hash) << c.text;
        // Widening byte by byte is valid because the rows are ASCII, for which both widths must
        // hash alike.
        std::u16string wide(c.text, c.text + strlen(c.text));
        EXPECT_EQ(c.folded ? StrHashI(wide.c_str(), c.count) : StrHash(wide.c_str(), c.count), c.hash) << c.text;
    }
    EXPECT_EQ(StrHash("abc", 2), StrHash("ab", 0xFFFFFFFF));
    // Narrow bytes enter sign-extended, wide units as 16-bit values.
    EXPECT_NE(StrHash("\xE9", 0xFFFFFFFF), StrHash(u"\u00e9", 0xFFFFFFFF));
}

TEST(Str, CompareWithAndWithoutCase) {
    EXPECT_EQ(StrCmp("a", "b", 0xFFFFFFFF), -1);
    EXPECT_EQ(StrCmp("b", "a", 0xFFFFFFFF), 1);
    EXPECT_EQ(StrCmp("abc", "abd", 2), 0);
    // The two widths order this character differently: the byte 0xE9 compares as -23, below 'a'
    // (97), while the 16-bit unit is 233, above it.
    EXPECT_EQ(StrCmp("\xE9", "a", 0xFFFFFFFF), -1);
    EXPECT_EQ(StrCmp(u"\u00e9", u"a", 0xFFFFFFFF), 1);
    EXPECT_EQ(StrCmpI("ABC", "abc", 0xFFFFFFFF), 0);
    EXPECT_EQ(StrCmpI(u"ABC", u"abc", 0xFFFFFFFF), 0);
    // '[' (0x5B) lies between 'Z' and 'a', so it shows which way the comparison folds. Coming out
    // below both 'a' and 'A' means letters are folded to lower case, the opposite of StrHashI.
    EXPECT_EQ(StrCmpI("[", "a", 0xFFFFFFFF), -1);
    EXPECT_EQ(StrCmpI("[", "A", 0xFFFFFFFF), -1);
    EXPECT_EQ(StrCmpI("ab", "ABC", 0xFFFFFFFF), -1);
}

TEST(Str, CopyPadDupAndTermination) {
    char buffer[6] = "xxxxx";
    // Size 0 must write nothing, not even a terminator; size 1 has room for the terminator alone.
    StrCopy(buffer, "abc", 0);
    EXPECT_EQ(buffer[0], 'x');
    StrCopy(buffer, "abc", 1);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 'x');
    StrCopyPad(buffer, "ab", 6);
    // Comparing six bytes by length proves the padding, which a C string comparison would not see
    // past the first zero.
    EXPECT_EQ(std::string(buffer, 6), std::string("ab\0\0\0\0", 6));

    char cat[8] = "ab";
    // The size is that of the whole buffer, text already in it included: 2 old characters, 5 new
    // ones and the terminator make 8, so 'z' is dropped.
    StrCatWideToAscii(cat, u"c\u00e9dxyz", 8);
    EXPECT_STREQ(cat, "abc?dxy");

    char* dup = StrDup("text");
    EXPECT_STREQ(dup, "text");
    MemFree(dup);
    wchar* wideDup = StrDup(u"wide");
    EXPECT_EQ(std::u16string(wideDup), u"wide");
    MemFree(wideDup);

    // The count has to reach the terminator itself, which sits at index 2.
    EXPECT_TRUE(StrIsTerminated("ab", 3));
    EXPECT_FALSE(StrIsTerminated("ab", 2));
}

TEST(Str, FindAndCase) {
    const char* text = "a/b/c";
    EXPECT_EQ(StrFind(text, ""), text);
    EXPECT_EQ(StrFind(text, "b/"), text + 2);
    EXPECT_EQ(StrFind(text, "c/"), nullptr);
    EXPECT_EQ(StrFindI("xABd", "bC"), nullptr);
    EXPECT_STREQ(StrFindI("xAbC", "bc"), "bC");
    EXPECT_EQ(StrFindLastChar(text, '/'), text + 3);
    EXPECT_EQ(StrFindLastChar("", '/'), nullptr);
    // The slash is at index 1, outside a search of one character. Searching for 0, as below, finds
    // the terminator rather than failing.
    EXPECT_EQ(StrFindChar(text, '/', 1), nullptr);
    EXPECT_EQ(StrFindChar(text, '/', 0xFFFFFFFF), text + 1);
    EXPECT_EQ(StrFindChar(text, 0, 0xFFFFFFFF), text + 5);
    const wchar* wide = u"a/b";
    EXPECT_EQ(StrFindChar(wide, u'/', 3), wide + 1);

    char lower[8];
    // Bytes outside ASCII keep their value, as does '[', which directly follows 'Z'.
    StrLower(lower, "AbC\xC9[", 8);
    EXPECT_STREQ(lower, "abc\xC9[");
    char cut[4];
    StrUpper(cut, "abcdef", 4);
    EXPECT_STREQ(cut, "ABC");
    wchar inPlace[] = u"MiXeD";
    // The in-place form puts no terminator at the limit, so the characters after it survive.
    StrLower(inPlace, 3);
    EXPECT_EQ(std::u16string(inPlace), u"miXeD");  // chars - 1 characters
    EXPECT_EQ(StrCharToUpper(u'z'), u'Z');
    EXPECT_EQ(StrCharToLower('@'), '@');
}

// Collects tokens until StrToken returns false, relying on it to advance text on each call. The
// chars argument must not exceed the 64 characters of the local buffer.
std::vector<std::string> Tokens(const char* text, const char* delimiters, unsigned chars = 64) {
    std::vector<std::string> out;
    char token[64];
    while (StrToken(&text, token, chars, delimiters))
        out.push_back(token);
    return out;
}

TEST(Str, TokensWithQuotes) {
    // Listing '"' among the delimiters turns quoting on, so the comma and space inside the quotes
    // stay in the token.
    EXPECT_EQ(Tokens("  one, \"two, three\" four", " ,\""),
              (std::vector<std::string>{"one", "two, three", "four"}));
    // Runs of plain delimiters yield no tokens, but an empty pair of quotes does yield an empty
    // one.
    EXPECT_EQ(Tokens("a\"\"b", " \""), (std::vector<std::string>{"a", "", "b"}));
    // Without '"' among the delimiters quotes are ordinary characters.
    EXPECT_EQ(Tokens("say \"hi there\"", " "), (std::vector<std::string>{"say", "\"hi", "there\""}));
    // A missing closing quote runs to the end; long tokens are cut but consumed.
    EXPECT_EQ(Tokens("\"open, end", ",\""), (std::vector<std::string>{"open, end"}));
    EXPECT_EQ(Tokens("abcdef gh", " ", 4), (std::vector<std::string>{"abc", "gh"}));
    EXPECT_TRUE(Tokens(" , ", " ,").empty());

    const wchar* cursor = u" x  \"y z\"";
    TFArray<wchar> token;
    ASSERT_TRUE(StrToken(&cursor, &token, u" \""));
    EXPECT_EQ(std::u16string(token.Ptr()), u"x");
    // The array form asserts on an array that still holds elements, so it is emptied between
    // calls.
    token.Free();
    ASSERT_TRUE(StrToken(&cursor, &token, u" \""));
    // The array's count includes the terminator: three characters plus one.
    EXPECT_EQ(token.Count(), 4u);
    EXPECT_EQ(std::u16string(token.Ptr()), u"y z");
    token.Free();
    EXPECT_FALSE(StrToken(&cursor, &token, u" \""));
}

TEST(Str, PrintfAppendGrowsAndReplacesTheTerminator) {
    TFArray<char> text;
    StrPrintfAppend(&text, "%d-", 12);
    EXPECT_EQ(text.Count(), 4u);
    std::string longer(300, 'x');
    StrPrintfAppend(&text, "%s|%s", longer.c_str(), "end");
    EXPECT_EQ(std::string(text.Ptr()), "12-" + longer + "|end");
    // The second append starts on the old terminator, so "12-" counts 3 rather than 4 and a single
    // terminator closes the text.
    EXPECT_EQ(text.Count(), 3u + 300u + 4u + 1u);

    TFArray<wchar> wide;
    StrPrintfAppend(&wide, u"%s", u"a");
    StrPrintfAppend(&wide, u"%S", "b");
    EXPECT_EQ(std::u16string(wide.Ptr()), u"ab");

    wchar cut[4];
    EXPECT_EQ(StrPrintf(cut, 4, u"%s", u"abcdef"), 3);
    EXPECT_EQ(std::u16string(cut), u"abc");
}

TEST(Str, Numbers) {
    const char* end;
    EXPECT_EQ(StrToInt("  -42x", &end, 10), -42);
    EXPECT_STREQ(end, "x");
    // Base 0 takes the base from the prefix, here 16 from "0x".
    EXPECT_EQ(StrToInt("0x1F", nullptr, 0), 31);
    EXPECT_EQ(StrToInt("99999999999", nullptr, 10), 2147483647);
    EXPECT_EQ(StrToUnsigned("4294967295", nullptr, 10), 0xFFFFFFFFu);
    // Values too large are clamped to the maximum, but a minus sign wraps modulo 2^32: -5 becomes
    // 0xFFFFFFFB.
    EXPECT_EQ(StrToUnsigned("4294967296", nullptr, 10), 0xFFFFFFFFu);
    EXPECT_EQ(StrToUnsigned("-1", nullptr, 10), 0xFFFFFFFFu);
    EXPECT_EQ(StrToUnsigned("-5", nullptr, 10), 0xFFFFFFFBu);
    EXPECT_DOUBLE_EQ(StrToDouble("1.5e3z", &end), 1500.0);
    EXPECT_STREQ(end, "z");
    EXPECT_FLOAT_EQ(StrToFloat("0.1", nullptr), 0.1f);

    const wchar* wideEnd;
    EXPECT_EQ(StrToInt(u"17\u00e9", &wideEnd, 10), 17);
    // The end pointer refers to the caller's wide text, at the first unit that was not parsed.
    EXPECT_EQ(*wideEnd, u'\u00e9');
    EXPECT_DOUBLE_EQ(StrToDouble(u"-2.25", &wideEnd), -2.25);
    EXPECT_EQ(*wideEnd, 0);
    EXPECT_EQ(StrToUnsigned(u"ff", nullptr, 16), 255u);
}

TEST(Str, HexDigitsAndBytes) {
    EXPECT_EQ(StrHexDigit(0x1A), 'A');
    EXPECT_EQ(StrHexValue('f'), 15u);
    EXPECT_EQ(StrHexValue(u'B'), 11u);
    // A character that is no hex digit gives 0, so the result alone cannot tell it from '0'.
    EXPECT_EQ(StrHexValue('g'), 0u);

    u8 bytes[3] = {};
    const char* cursor = "0x0aB-c03zz";
    // The "0x" prefix is skipped, and a separator may even fall between the two digits of a byte:
    // B-c reads as 0xBC.
    ASSERT_TRUE(StrHexToBytes(&cursor, 3, bytes, "-"));
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xBC);
    EXPECT_EQ(bytes[2], 0x03);
    EXPECT_STREQ(cursor, "zz");

    u8 untouched[2] = {1, 2};
    const char* bad = "12-34";
    // A failed parse must leave both cursor and output as they were. Here '-' is no separator;
    // below, three digits are too few for two bytes.
    EXPECT_FALSE(StrHexToBytes(&bad, 2, untouched, nullptr));
    EXPECT_STREQ(bad, "12-34");
    EXPECT_EQ(untouched[0], 1);
    const wchar* shortText = u"123";
    EXPECT_FALSE(StrHexToBytes(&shortText, 2, untouched, u""));
    EXPECT_EQ(untouched[0], 1);
}

TEST(Str, SevenBitAndStoredUtf8Conversions) {
    char narrow[8];
    wchar wide[8];
    EXPECT_EQ(StrWideToAscii(narrow, u"\u00e9", 8), 1u);
    EXPECT_STREQ(narrow, "?");

    struct ToUtf8 {
        const wchar* source;
        unsigned chars;
        const char* expect;
    };
    // The euro sign takes three bytes plus the terminator, so size 4 holds it and size 3 gives
    // empty text instead of a split sequence. A null expect marks the row where nothing may be
    // written.
    const ToUtf8 toUtf8[] = {
        {u"\u20ac", 4, "\xE2\x82\xAC"},
        {u"\u20ac", 3, ""},
        {u"a\u00e9", 8, "a\xC3\xA9"},
        {u"\U0001F600", 8, "\xED\xA0\xBD\xED\xB8\x80"},  // each unit on its own
        {u"abc", 0, nullptr},
    };
    for (const ToUtf8& c : toUtf8) {
        narrow[0] = 'x';
        unsigned bytes = StrWideToUtf8(narrow, c.source, c.chars);
        if (!c.expect) {
            EXPECT_EQ(bytes, 0u);
            EXPECT_EQ(narrow[0], 'x');
            continue;
        }
        EXPECT_EQ(bytes, strlen(c.expect));
        EXPECT_STREQ(narrow, c.expect);
    }

    struct ToWide {
        const char* source;
        std::u16string expect;
    };
    // In the row with 0xC3 before 'A', the lead byte contributes 3 and 'A' adds no bits, giving
    // U+0003. That literal is in pieces because a hex escape would swallow the letters after it.
    const ToWide toWide[] = {
        {"\xC3\xA9", u"\u00e9"},
        {"\xA9", u""},
        {"\xF0\x9F\x98\x80", u""},                  // four-byte sequences are left out
        {"\xE2\x82\xAC!", u"\u20ac!"},
        {"a\xE2", u"a"},                             // a lead byte cut by the terminator
        {"a\xE2\x82", u"a"},
        {"\xC3" "A" "b", u"\u0003b"},               // a non-continuation byte is consumed
        {"\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},  // the stored form reads back
    };
    for (const ToWide& c : toWide) {
        EXPECT_EQ(StrUtf8ToWide(wide, c.source, 8), c.expect.size()) << c.source;
        EXPECT_EQ(std::u16string(wide), c.expect) << c.source;
    }
    EXPECT_EQ(StrUtf8ToWide(wide, "abcdef", 3), 2u);
    // The bound is three bytes for each unit plus the terminator: 2 * 3 + 1.
    EXPECT_EQ(StrUtf8MaxBytes(u"ab"), 7u);
}

TEST(Str, SkipCommandWhitespace) {
    // The control character 0x1A is skipped along with the usual blanks.
    const wchar* cursor = u" \t\r\n\x1a-x";
    CmdSkipWhitespace(&cursor);
    EXPECT_EQ(*cursor, u'-');
    const wchar* empty = u"  ";
    CmdSkipWhitespace(&empty);
    EXPECT_EQ(*empty, 0);
}

TEST(StrDeath, TokenArrayMustStartEmpty) {
    TFArray<char> token;
    token.Add('x');
    const char* cursor = "a b";
    EXPECT_DEATH(StrToken(&cursor, &token, " "), "");
}

}  // namespace
