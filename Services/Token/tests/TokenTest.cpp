#include <gtest/gtest.h>

#include <string>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Services/Token/Token.h"

namespace {

std::string Unpack(u32 token, unsigned chars = 64) {
    char text[64];
    TokenToString(token, text, chars);
    return text;
}

std::string Unpack64(u64 token, unsigned chars = 64) {
    char text[64];
    Token64ToString(token, text, chars);
    return text;
}

TEST(Token, RoundTrips) {
    struct Case {
        const char* name;
        const char* back;
    };
    const Case cases[] = {
        {"", ""},
        {"a", "a"},
        {"diffuse", "diffuse"},
        {"diffusecolor", "diffuse"},  // only the first seven characters count
        {"a_b", "ab"},                // other characters vanish
        {"Light", "ight"},
        {"jqx", "iks"},               // shared digits come back as their first letter
        {"fuzz", "fu"},               // trailing letters of digit 0 are not restored
        {"zap", "zap"},
    };
    for (const Case& c : cases) {
        u32 token = TokenFromString(c.name);
        EXPECT_EQ(Unpack(token), c.back) << c.name;
        std::u16string wide(c.name, c.name + strlen(c.name));
        EXPECT_EQ(TokenFromString(wide.c_str()), token) << c.name;
    }
}

TEST(Token, Values) {
    EXPECT_EQ(TokenFromString(""), 0x30000000u);
    EXPECT_EQ(TokenFromString("ab"), 0x30000000u + 1 + 23 * 2);
    EXPECT_EQ(TokenFromString("abcdefgh"), TokenFromString("abcdefg"));
    // Seven 'y' (digit 22): the largest value still fits above the base.
    EXPECT_EQ(TokenFromString("yyyyyyy"), 0x30000000u + 3404825446u);
    EXPECT_EQ(Unpack(TokenFromString("hello"), 4), "hel");
    EXPECT_EQ(Unpack(TokenFromString("hello"), 1), "");
}

TEST(Token, Token64) {
    u64 token = Token64FromString("abc12");
    EXPECT_EQ(token, (12ull << 60) | 1 | (2 << 5) | (3 << 10));
    EXPECT_EQ(Token64FromString(u"ABC12"), token);
    EXPECT_EQ(Unpack64(token), "abc12");
    EXPECT_EQ(Unpack64(Token64FromString("x99")), "x03");    // 99 mod 16
    EXPECT_EQ(Unpack64(Token64FromString("map00")), "map");  // suffix 0 is not restored
    EXPECT_EQ(Unpack64(Token64FromString("a_b.")), "a b");   // zero inside: space; at the end: dropped
    EXPECT_EQ(Unpack64(Token64FromString("abcdefghijklmnop")), "abcdefghijkl");
    EXPECT_EQ(Unpack64(Token64FromString("ab7")), "ab");     // one digit is not a suffix
    EXPECT_EQ(Unpack64(token, 4), "abc");
    EXPECT_EQ(Unpack64(token, 5), "abc1");
    char16_t wide[8];
    Token64ToString(token, wide, 8);
    EXPECT_EQ(std::u16string(wide), u"abc12");
    EXPECT_TRUE(TokenIsDigit('7'));
    EXPECT_FALSE(TokenIsDigit(u'a'));
}

TEST(TokenDeathTest, ZeroIsNotAToken) {
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintReport, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
            char text[8];
            TokenToString(0, text, 8);
        },
        testing::ExitedWithCode(1), "token");
}

}  // namespace
