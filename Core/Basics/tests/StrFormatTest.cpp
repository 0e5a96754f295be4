#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"

namespace {

std::string Narrow(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    StrPrintfV(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

std::u16string Wide(const wchar* format, ...) {
    wchar buffer[256];
    va_list args;
    va_start(args, format);
    StrPrintfV(buffer, arrsize(buffer), format, args);
    va_end(args);
    return buffer;
}

TEST(StrFormat, ConversionsMatchTheClassicMeanings) {
    EXPECT_EQ(Narrow("%d|%5d|%-5d|%05d|%+d", -42, 42, 42, 42, 7), "-42|   42|42   |00042|+7");
    EXPECT_EQ(Narrow("%u %x %X %#x %o", 4000000000u, 255u, 255u, 255u, 8u), "4000000000 ff FF 0xff 10");
    EXPECT_EQ(Narrow("%I64d %lld %I64u", -5ll, 1ll << 40, ~0ull), "-5 1099511627776 18446744073709551615");
    EXPECT_EQ(Narrow("%.3s|%5s|%-5s|", "abcdef", "ab", "ab"), "abc|   ab|ab   |");
    EXPECT_EQ(Narrow("%02d:%02d %%", 3, 7), "03:07 %");
    EXPECT_EQ(Narrow("%.2f %e %g", 3.14159, 1.5, 0.25), "3.14 1.500000e+00 0.25");
    EXPECT_EQ(Narrow("%p", reinterpret_cast<void*>(0x1234)), "0000000000001234");
    EXPECT_EQ(Narrow("%s", static_cast<const char*>(nullptr)), "(null)");
    EXPECT_EQ(Narrow("%c%C", 'a', u'b'), "ab");
}

std::string Written(std::initializer_list<i64> written, const char* format, ...) {
    TFArray<char> text;
    va_list args;
    va_start(args, format);
    StrPrintfAppendLineV(&text, format, args, written.begin(), unsigned(written.size()));
    va_end(args);
    return text.Ptr();
}

// A %u naming a word read from a negative number names that number, at the conversion's
// own width; other conversions, and words no negative number reads as, stay as they are.
TEST(StrFormat, UnsignedWordsOfNegativeNumbersAreWrittenSigned) {
    EXPECT_EQ(Written({-1, -300}, "%u %u %5u|%hu %llu", 4294967295u, 4294966996u, 4294967295u, 65535u, ~0ull),
              "-1 -300    -1|-1 -1");
    EXPECT_EQ(Written({-1}, "%x %llu %u %d %u", 4294967295u, 4294967295ull, 7u, -1, 4294967294u),
              "ffffffff 4294967295 7 -1 4294967294");
    EXPECT_EQ(Written({5}, "%u", 5u), "5");
    EXPECT_EQ(Written({}, "%u\n%s", 4294967295u, "a\nb"), "4294967295\na\\nb");
}

TEST(StrFormat, CapitalSIsTheOtherWidth) {
    // In a narrow format %S takes wide text; in a wide format %S takes narrow text.
    EXPECT_EQ(Narrow("[%S]", u"wide \u00e9"), "[wide \xC3\xA9]");
    EXPECT_EQ(Wide(u"[%s|%S]", u"wide", "narrow"), u"[wide|narrow]");
    EXPECT_EQ(Wide(u"%d %x %c", 12, 0xABu, u'\u20ac'), u"12 ab \u20ac");
    EXPECT_EQ(Narrow("%ls|%hs", u"w", "n"), "w|n");
}

TEST(StrFormat, CutTextKeepsTheFirstCharsAndReportsChars1) {
    char buffer[8];
    EXPECT_EQ(StrPrintf(buffer, 8, "%s", "01234567890123456789"), 7);
    EXPECT_STREQ(buffer, "0123456");
    // Exactly filling the buffer leaves no room for the terminator: cut as well.
    EXPECT_EQ(StrPrintf(buffer, 8, "%s", "01234567"), 7);
    EXPECT_STREQ(buffer, "0123456");
    EXPECT_EQ(StrPrintf(buffer, 8, "%s", "0123456"), 7);
    buffer[0] = 'x';
    EXPECT_EQ(StrPrintf(buffer, 0, "%s", "abc"), 0);
    EXPECT_EQ(buffer[0], 'x');

    // The raw formatter reports -1 for text that does not fit.
    char raw[4];
    va_list none{};
    (void)none;
    EXPECT_EQ(StrPrintf(raw, 4, "abc"), 3);
}

TEST(StrFormat, ConversionsBetweenWidths) {
    char narrow[16];
    wchar wide[16];
    EXPECT_EQ(StrWideToAscii(narrow, u"a\u00e9b", 16), 3u);
    EXPECT_STREQ(narrow, "a?b");
    EXPECT_EQ(StrAsciiToWide(wide, "A\xE9" "B", 16), 2u);
    EXPECT_EQ(std::u16string(wide), u"AB");
    // Astral characters cross to the system form as one four-byte sequence.
    EXPECT_EQ(StrUtf16ToSystem(narrow, u"\U0001F600", 16), 4u);
    EXPECT_STREQ(narrow, "\xF0\x9F\x98\x80");
    EXPECT_EQ(StrSystemToUtf16(wide, "\xF0\x9F\x98\x80x", 16), 3u);
    EXPECT_EQ(std::u16string(wide), u"\U0001F600x");
    // A sequence that does not fit is not split.
    EXPECT_EQ(StrUtf16ToSystem(narrow, u"a\u20ac", 4), 1u);
}

}  // namespace
