// The string analysis against the widths Gdi measures for the same font: caret edges are
// sums of prefix widths, a surrogate pair is one stop, a hit at or past a glyph's middle
// is trailing.
#include <gtest/gtest.h>

#include "Platform/Uniscribe/Uniscribe.h"

using namespace Platform;

namespace {

struct Analysis : ::testing::Test {
    void SetUp() override {
        dc = CreateCompatibleDC(nullptr);
        font = CreateFontW(-10, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Verdana");
        ASSERT_TRUE(dc && font);
        SelectObject(dc, font);
    }
    void TearDown() override {
        ScriptStringFree(&ssa);
        DeleteDC(dc);
        DeleteObject(font);
    }
    int Prefix(const char16_t* text, int count) {
        SIZE size = {0, 0};
        GetTextExtentPoint32W(dc, text, count, &size);
        return int(size.cx);
    }
    void Analyse(const char16_t* text, int count) {
        ASSERT_EQ(ScriptStringAnalyse(dc, text, count, count * 3 / 2 + 16, -1, SSA_GLYPHS | SSA_FALLBACK | SSA_BREAK | SSA_LINK,
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, &ssa),
                  S_OK);
    }
    HDC dc = nullptr;
    HFONT font = nullptr;
    SCRIPT_STRING_ANALYSIS ssa = nullptr;
};

TEST_F(Analysis, EdgesAreTheSumsOfThePrefixWidthsAndAPairIsOneStop) {
    const char16_t text[] = u"Wi\U0001F600x";  // W, i, a pair (2 units), x, terminator
    Analyse(text, 6);
    struct Case {
        int cp, trailing, x;
    } cases[] = {
        {0, 0, 0},
        {1, 0, Prefix(text, 1)},
        {1, 1, Prefix(text, 2)},
        {2, 0, Prefix(text, 2)},
        {3, 0, Prefix(text, 2)},  // the low surrogate answers for its pair
        {3, 1, Prefix(text, 4)},
        {4, 1, Prefix(text, 5)},
        {5, 0, Prefix(text, 5)},  // the terminator measures nothing
        {9, 0, Prefix(text, 5)},
    };
    for (const Case& c : cases) {
        int x = -1;
        EXPECT_EQ(ScriptStringCPtoX(ssa, c.cp, c.trailing, &x), S_OK);
        EXPECT_EQ(x, c.x) << "cp " << c.cp << " trailing " << c.trailing;
    }
}

TEST_F(Analysis, HitsAreLeadingBeforeTheMiddleAndTrailingFromIt) {
    const char16_t text[] = u"W\U0001F600";
    Analyse(text, 4);
    int w = Prefix(text, 1), pair = Prefix(text, 3) - w;
    ASSERT_GT(w, 1);
    struct Case {
        int x, cp, trailing;
    } cases[] = {
        {-1, -1, 1},
        {0, 0, 0},
        {(w - 1) / 2, 0, 0},
        {(w + 1) / 2, 0, 1},
        {w - 1, 0, 1},
        {w, 1, 0},
        {w + pair - 1, 1, 1},  // never the low surrogate
        {w + pair, 4, 0},      // past the end: the count
    };
    for (const Case& c : cases) {
        int cp = -5, trailing = -5;
        EXPECT_EQ(ScriptStringXtoCP(ssa, c.x, &cp, &trailing), S_OK);
        EXPECT_EQ(cp, c.cp) << "x " << c.x;
        EXPECT_EQ(trailing, c.trailing) << "x " << c.x;
    }
}

TEST(Uniscribe, BadArgumentsFailWithoutAnAnalysis) {
    SCRIPT_STRING_ANALYSIS ssa = reinterpret_cast<SCRIPT_STRING_ANALYSIS>(1);
    EXPECT_LT(ScriptStringAnalyse(nullptr, u"a", 2, 19, -1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &ssa), 0);
    EXPECT_EQ(ssa, nullptr);
    int x;
    EXPECT_LT(ScriptStringCPtoX(nullptr, 0, 0, &x), 0);
    EXPECT_EQ(ScriptStringFree(&ssa), S_OK);
    SCRIPT_CONTROL control = {7};
    SCRIPT_STATE state = {7};
    EXPECT_EQ(ScriptApplyDigitSubstitution(nullptr, &control, &state), S_OK);
    EXPECT_EQ(control.bits, 0u);
    EXPECT_EQ(state.bits, 0u);
}

}  // namespace
