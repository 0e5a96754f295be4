/*
 * Runs short sources through D3dxPreprocess and checks the text, the messages and the line
 * positions that come out. The tests share the Preprocess helper, which squeezes the output into
 * one string so that expectations stay short. Messages are compared as exact text with file, line
 * and column, where "memory" names the main source, so rewording a message breaks tests here. The
 * include tests serve files from a CMapInclude and use its open count to check that each opened
 * file was closed again.
 */
#include "Platform/D3dx9/D3dx9Internal.h"

#include "D3dx9TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Platform;

namespace {

// The full source is kept beside the squeezed lines because Position needs real output line
// numbers, which are lost once blank lines are dropped.
struct Preprocessed {
    bool ok;
    std::string lines;   // non-empty output lines, spaces squeezed, joined by '|'
    std::string errors;
    D3dxSource source;
};

// A null include or defines runs the source without any. Errors receives all messages, so it can
// hold warnings while ok is true.
Preprocessed Preprocess(const std::string& text, ID3DXInclude* include = nullptr, const D3DXMACRO* defines = nullptr) {
    Preprocessed p;
    D3dxMessages messages;
    p.ok = D3dxPreprocess(text, defines, include, &messages, &p.source);
    p.errors = messages.text;
    std::istringstream in(p.source.text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word, squeezed;
        // Extraction splits at any whitespace, so "a   b " becomes "a b" and expectations need not
        // know what spacing an expansion leaves.
        while (words >> word)
            squeezed += (squeezed.empty() ? "" : " ") + word;
        // Dropping empty lines keeps the expectations independent of the blank lines that
        // directives and skipped groups leave.
        if (!squeezed.empty())
            p.lines += (p.lines.empty() ? "" : "|") + squeezed;
    }
    return p;
}

// Several rows pin rules that are easy to break. A body is expanded at its use, so A finds the B
// defined after it; a macro's own name inside its expansion stays as it is; and a macro with
// parameters but no call after it is plain text.
TEST(D3dxPreprocessTest, ExpandsMacrosAndSelectsConditionalGroups) {
    // For conditionals, a group after a taken one is skipped even if its condition holds, and
    // directives inside a skipped group are not run, so the #error there stays silent. In the
    // shift row, 5 > 3 picks 0x10, and 16 >> 4 is 1, which is true.
    const struct {
        const char* source;
        const char* expected;
    } cases[] = {
        {"#define N 4\nfloat a[N];", "float a[4];"},
        {"#define MUL(a, b) ((a) * (b))\nx = MUL(1 + 2, MUL(3, 4));", "x = ((1 + 2) * (((3) * (4))));"},
        {"#define A B\n#define B 7\nA", "7"},
        {"#define SELF SELF + 1\nSELF", "SELF + 1"},
        {"#define STR(x) #x\n#define CAT(a, b) a##b\nSTR(hi \"there\") CAT(flo, at4)", "\"hi \\\"there\\\"\" float4"},
        {"#define F(x) x\nF", "F"},
        {"#define E() 5\nE()", "5"},
        {"#define N 1\n#undef N\nN", "N"},
        {"#define LONG 1 + \\\n 2\nLONG", "1 + 2"},
        {"a /* one\n two */ b // gone\nc", "a b|c"},
        {"\"#define in a string\" // x", "\"#define in a string\""},
        {"#if 1 + 2 * 3 == 7 && !0\nyes\n#else\nno\n#endif", "yes"},
        {"#if (5 > 3 ? 0x10 : 2) >> 4\nyes\n#endif", "yes"},
        {"#define V 2\n#if V == 1\none\n#elif V == 2\ntwo\n#elif V == 2\nagain\n#else\nother\n#endif", "two"},
        {"#define D\n#if defined(D) && defined D && !defined(E)\nd\n#endif", "d"},
        {"#ifdef D\nd\n#endif\n#ifndef D\nnd\n#endif", "nd"},
        {"#if 0\n#if 1\ninner\n#else\n#error not read\n#endif\n#elif 1\nout\n#endif", "out"},
        {"#if UNDEFINED_NAME\nx\n#else\ny\n#endif", "y"},
        {"#pragma warning(disable: 3205)\nz", "z"},
    };
    for (const auto& c : cases) {
        Preprocessed p = Preprocess(c.source);
        EXPECT_TRUE(p.ok) << c.source << "\n" << p.errors;
        EXPECT_EQ(p.lines, c.expected) << c.source;
    }
}

TEST(D3dxPreprocessTest, PredefinedMacrosApply) {
    // The entry with a null name ends the list. EMPTY has a null body: it counts as defined and
    // expands to nothing, so "high EMPTY" leaves "high".
    const D3DXMACRO defines[] = {{"QUALITY", "3"}, {"EMPTY", nullptr}, {nullptr, nullptr}};
    Preprocessed p = Preprocess("#if QUALITY > 2 && defined(EMPTY)\nhigh EMPTY\n#endif", nullptr, defines);
    EXPECT_EQ(p.lines, "high");
}

// Each bad source gives one error line with its position and code, never a crash; limits
// on nesting are errors too.
TEST(D3dxPreprocessTest, BadDirectivesAndRunawayNestingGiveErrorLines) {
    // 100 parentheses go well past the limit of 64.
    std::string deepExpression = "#if " + std::string(100, '(') + "1" + std::string(100, ')') + "\n#endif";
    std::string chain;
    for (int i = 0; i < 70; ++i)
        chain += "#define M" + std::to_string(i) + " M" + std::to_string(i + 1) + "\n";
    chain += "M0";
    // Each macro doubles the next, so B0 would grow to 2^30 copies of B30. Its depth is only 30,
    // which the nesting limit lets through, so the limit on size has to stop it.
    std::string bomb;
    for (int i = 0; i < 30; ++i)
        bomb += "#define B" + std::to_string(i) + " B" + std::to_string(i + 1) + " B" + std::to_string(i + 1) + "\n";
    bomb += "B0";
    const struct {
        std::string source;
        const char* error;
    } cases[] = {
        {"a\n\n#error stop here", "memory(3,1): error X1000: #error stop here"},
        {"#if 1\nx", "memory(2,1): error X1000: unterminated #if"},
        {"  #else", "memory(1,3): error X1000: #else without #if"},
        {"#if 1\n#else\n#else\n#endif", "memory(3,1): error X1000: #else after #else"},
        {"#if 1 / 0\n#endif", "memory(1,1): error X1000: division by zero in #if expression"},
        {"#if 1 +\n#endif", "memory(1,1): error X1000: missing value in #if expression"},
        {"#if defined(\n#endif", "memory(1,1): error X1000: bad 'defined' in #if expression"},
        {"#foo", "memory(1,1): error X1000: unknown preprocessor directive '#foo'"},
        {"#define F(a, b) a\nF(1)", "memory(2,1): error X1000: macro 'F' takes 2 arguments, not 1"},
        {"#define F(a) a\nF(1", "memory(2,1): error X1000: unterminated call of macro 'F'"},
        {"#define 9x", "memory(1,1): error X1000: #define needs a macro name"},
        {"x /* open", "memory(1,3): error X1000: unterminated comment"},
        {"#include \"none.fxh\"", "memory(1,1): error X1507: failed to open source file: 'none.fxh'"},
        {deepExpression, "memory(1,1): error X1000: #if expression nested more than 64 deep"},
        {chain, "memory(71,1): error X1000: macro expansion nested more than 64 deep"},
        {bomb, "memory(31,1): error X1000: macro expansion too large"},
    };
    for (const auto& c : cases) {
        Preprocessed p = Preprocess(c.source);
        EXPECT_FALSE(p.ok) << c.source;
        // Only the first message is compared: the text is cut at the first '\r', and a text
        // without one is taken whole.
        EXPECT_EQ(p.errors.substr(0, p.errors.find('\r')), c.error) << c.source;
    }
}

TEST(D3dxPreprocessTest, IncludesKeepThePositionsOfEachFile) {
    CMapInclude include;
    include.files["common.fxh"] = "#define COMMON 1\nc1\n#include \"inner.fxh\"\nc3";
    include.files["inner.fxh"] = "i1";
    Preprocessed p = Preprocess("m1\n#include \"common.fxh\"\nm3 COMMON", &include);
    ASSERT_TRUE(p.ok) << p.errors;
    // COMMON is defined in the included file and still holds after it, so "m3 COMMON" gives "m3
    // 1".
    EXPECT_EQ(p.lines, "m1|c1|i1|c3|m3 1");
    EXPECT_EQ(include.open, 0) << "every opened file is closed";
    // Output line of "i1" maps to inner.fxh line 1; "m3" to the main source's line 3.
    size_t i1 = 0, m3 = 0;
    std::istringstream in(p.source.text);
    std::string line;
    // Output lines count from 1, so 0 can mean "not found" in the check after the loop.
    for (size_t n = 1; std::getline(in, line); ++n) {
        i1 = line == "i1" ? n : i1;
        // rfind with position 0 tests whether the line starts with "m3".
        m3 = line.rfind("m3", 0) == 0 ? n : m3;
    }
    ASSERT_TRUE(i1 && m3);
    EXPECT_EQ(p.source.Position(uint32_t(i1), 1).line, 1u);
    // File 0 is the main source, so an included line must carry another number.
    EXPECT_NE(p.source.Position(uint32_t(i1), 1).file, 0u);
    EXPECT_EQ(p.source.Position(uint32_t(m3), 1).line, 3u);
    EXPECT_EQ(p.source.Position(uint32_t(m3), 1).file, 0u);

    // An error inside an include names that file and its own line, not the line of the #include.
    // The angle form reaches the same handler.
    include.files["bad.fxh"] = "ok\n#error inside";
    p = Preprocess("#include <bad.fxh>", &include);
    EXPECT_EQ(p.errors, "bad.fxh(2,1): error X1000: #error inside");
}

TEST(D3dxPreprocessTest, IncludesStopAt32Deep) {
    CMapInclude include;
    // The file includes itself without end, so only the depth limit stops it. The error is placed
    // at the #include in self.fxh that goes too deep, and the open count must still return to 0
    // after the failure.
    include.files["self.fxh"] = "#include \"self.fxh\"\n";
    Preprocessed p = Preprocess("#include \"self.fxh\"", &include);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.errors.substr(0, p.errors.find('\r')),
              "self.fxh(1,1): error X1000: #include nested more than 32 deep: 'self.fxh'");
    EXPECT_EQ(include.open, 0);
}

// Repeating the same body is silent. A different one gives a warning at its own line, leaves ok
// true, and the last definition wins.
TEST(D3dxPreprocessTest, RedefinitionIsAWarning) {
    Preprocessed p = Preprocess("#define A 1\n#define A 1\n#define A 2\nA");
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.lines, "2");
    EXPECT_EQ(p.errors, "memory(3,1): warning X1519: 'A': macro redefinition");
}

}  // namespace
