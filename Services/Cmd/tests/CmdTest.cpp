/*
 * Runs command lines through the parser and compares the outcome, the values that were set and the
 * reports with expected texts. CTestParser's callbacks collect what the parser reports, and its
 * Summary turns the values given into one line, so that a plain case is a row of a table. Both the
 * parser's records and the collected texts outlive a Parse call, so a test that needs a clean
 * start makes a new parser. The response-file tests first write their files into a folder of their
 * own.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Services/Cmd/Cmd.h"

namespace {

// Lossy outside ASCII: such a unit becomes "?", so tests of accented text compare the UTF-16
// strings directly.
std::string Narrow(const std::u16string& text) {
    std::string result;
    for (char16_t ch : text)
        result += ch < 0x80 ? static_cast<char>(ch) : '?';
    return result;
}

// Widens each char by itself without decoding UTF-8, so it is right only for ASCII text such as
// the test paths.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Summary walks this table in order and reads by id, so ids must be distinct. The optional
// positional stands before the required one, which is why "2=" precedes "1=" in expected
// summaries.
const CmdArgDef DEFS[] = {
    {CMD_ARG_NAMED | CMD_TYPE_SWITCH, u"a", 10},
    {CMD_ARG_NAMED | CMD_TYPE_SWITCH, u"b", 11},
    {CMD_ARG_NAMED | CMD_TYPE_SWITCH, u"c", 12},
    {CMD_ARG_NAMED | CMD_TYPE_SWITCH, u"nocache", 13},
    {CMD_ARG_NAMED | CMD_TYPE_SWITCH, u"nosound", 14},
    {CMD_ARG_NAMED | CMD_TYPE_SWITCH | CMD_FLAG_DEFAULT_ON, u"on", 15},
    {CMD_ARG_NAMED | CMD_TYPE_INT, u"n", 16},
    {CMD_ARG_NAMED | CMD_TYPE_FLOAT, u"f", 17},
    {CMD_ARG_NAMED | CMD_TYPE_UNSIGNED, u"u", 18},
    {CMD_ARG_NAMED | CMD_TYPE_STRING, u"name", 19},
    {CMD_ARG_NAMED | CMD_TYPE_SWITCH | CMD_FLAG_CASE_SENSITIVE, u"X", 20},
    {CMD_ARG_OPTIONAL | CMD_TYPE_STRING, nullptr, 2},
    {CMD_ARG_REQUIRED | CMD_TYPE_STRING, nullptr, 1},
};

// Records every report and the rest of a line, and sums up what was set.
class CTestParser : public CCmdParser {
public:
    CTestParser() { Create(DEFS, arrsize(DEFS)); }

    void OnRestOfLine(const wchar* text) override { rest = Narrow(text); }
    void OnError(const wchar* message, unsigned errorCode, const wchar*, const wchar*) override {
        reports += (reports.empty() ? "" : "|") + Narrow(message);
        // One digit per report, which holds while the codes stay below 10.
        codes += static_cast<char>('0' + errorCode);
    }
    int OnExtraArgument(const wchar* token) override {
        // The token is recorded before the answer is given, so a refused token shows in extra too.
        extra += Narrow(token);
        return acceptExtra;
    }

    // "name=value" for every argument that was given, in definition order.
    std::string Summary() {
        std::string text;
        char value[64];
        for (const CmdArgDef& def : DEFS) {
            // An argument given with a bad value still counts as set, while a default-on switch
            // that was not given is left out although its value is 1.
            if (!IsSet(def.id))
                continue;
            switch (def.flags & CMD_TYPE_MASK) {
                case CMD_TYPE_SWITCH: snprintf(value, sizeof(value), "%u", GetBool(def.id)); break;
                case CMD_TYPE_INT: snprintf(value, sizeof(value), "%d", GetInt(def.id)); break;
                case CMD_TYPE_FLOAT: snprintf(value, sizeof(value), "%g", GetFloat(def.id)); break;
                case CMD_TYPE_UNSIGNED: snprintf(value, sizeof(value), "%u", GetUnsigned(def.id)); break;
                default: snprintf(value, sizeof(value), "%s", Narrow(GetString(def.id)).c_str()); break;
            }
            std::string name = def.name ? Narrow(def.name) : std::to_string(def.id);
            text += (text.empty() ? "" : " ") + name + "=" + value;
        }
        if (!rest.empty())
            text += " #=" + rest;
        return text;
    }

    std::string reports, codes, rest, extra;
    int acceptExtra = 0;
};

// One row: the text, the expected return of Parse, the expected Summary, and the expected messages
// joined by "|".
struct ParseCase {
    const char16_t* text;
    int result;
    const char* summary;
    const char* reports;
};

// In -name="a b" x the quote opens a new token, so name takes the empty text after "=", "a b"
// becomes positional 1 and x positional 2; quoting the whole token gives name=a b. A plain -on
// turns the default-on switch off. 010 is read as octal 8 and 0x1F as 31. In /nfs/demo.py the
// first name is nfs, which is no whole option name although n is one, so the token is a path; in
// /a/b the first name is a, so both are switches. Surplus tokens stop the parse at the first, z,
// and w is not reached.
const ParseCase CASES[] = {
    {u"", 0, "", "Too few arguments"},
    {u"demo.py", 1, "1=demo.py", ""},
    {u"-a /b demo.py", 1, "a=1 b=1 1=demo.py", ""},
    {u"-abc x", 1, "a=1 b=1 c=1 1=x", ""},
    {u"-A x", 1, "a=1 1=x", ""},
    {u"-a-b x", 1, "a=0 b=1 1=x", ""},
    {u"-a+ -b- x", 1, "a=1 b=0 1=x", ""},
    {u"-nocachesound x", 1, "nocache=1 nosound=1 1=x", ""},
    {u"-on x", 1, "on=0 1=x", ""},
    {u"-on -on x", 1, "on=0 1=x", ""},
    {u"-on+ x", 1, "on=1 1=x", ""},
    {u"-n-5 7 x", 1, "n=7 1=x", ""},
    {u"-n5 -f=2.5 /u:0x10 x", 1, "n=5 f=2.5 u=16 1=x", ""},
    {u"-n 010 -au0x1F x", 1, "a=1 n=8 u=31 1=x", ""},
    {u"-n=5z x", 1, "n=5 1=x", "Argument n invalid value: 5z"},
    {u"-a=x y", 1, "a=0 1=y", "Argument a invalid value: x"},
    {u"-name=\"a b\" x", 1, "name= 2=x 1=a b", ""},
    {u"\"-name=a b\" x", 1, "name=a b 1=x", ""},
    {u"-name \"a b\" x", 1, "name=a b 1=x", ""},
    {u"-Xx y", 1, "X=1 2=y 1=-Xx", "Invalid argument: x"},  // X given before the failure
    {u"x y z", 0, "2=y 1=x", "Too many arguments: z"},
    {u"x y z w", 0, "2=y 1=x", "Too many arguments: z"},
    {u"-q x", 1, "2=x 1=-q", "Invalid argument: q"},
    {u"/tmp x", 1, "2=x 1=/tmp", "Invalid argument: tmp"},
    {u"/home/user/demo.py", 1, "1=/home/user/demo.py", ""},
    {u"/nfs/demo.py -a", 1, "a=1 1=/nfs/demo.py", ""},
    {u"/a/b x", 1, "a=1 b=1 1=x", ""},
    {u"x #  rest of  \"line\"", 1, "1=x #=rest of  \"line\"", ""},
    {u"x #y", 1, "2=#y 1=x", ""},
    {u"-n", 0, "", "Too few arguments"},
    {u"\"\"", 1, "1=", ""},
};

TEST(CmdParser, Cases) {
    for (const ParseCase& c : CASES) {
        // A new parser for each row, since values and collected reports would otherwise carry over
        // from the row before.
        CTestParser parser;
        EXPECT_EQ(parser.Parse(c.text), c.result) << Narrow(c.text);
        EXPECT_EQ(parser.Summary(), c.summary) << Narrow(c.text);
        EXPECT_EQ(parser.reports, c.reports) << Narrow(c.text);
    }
}

TEST(CmdParser, ErrorCodesAndCallbacks) {
    CTestParser parser;
    // -q is reported (0) and becomes positional 1, -n=z has a bad value (2), x fills positional 2,
    // and y is surplus and refused (4). The parse ends there, so z reaches no callback.
    EXPECT_EQ(parser.Parse(u"-q -n=z x y z"), 0);
    EXPECT_EQ(parser.codes, "024");
    EXPECT_EQ(parser.extra, "y");

    CTestParser accepting;
    accepting.acceptExtra = 1;
    // Accepting z lets the parse go on, so w is offered as well and the parse succeeds.
    EXPECT_EQ(accepting.Parse(u"x y z w"), 1);
    EXPECT_EQ(accepting.extra, "zw");

    // Without callbacks the outcome is the same and nothing is reported.
    ICmdParser* raw;
    CmdParserCreate(arrsize(DEFS), DEFS, &raw);
    EXPECT_EQ(raw->Parse(nullptr, nullptr, nullptr, u"x y z", nullptr), 0);
    // The same parser succeeds after the failed parse above, so a failure does not stick. With no
    // rest-of-line callback the text after "#" is discarded and is not counted as positionals.
    EXPECT_EQ(raw->Parse(nullptr, nullptr, nullptr, u"-n 4 x # dropped", nullptr), 1);
    EXPECT_EQ(raw->GetInt(u"n"), 4);
    EXPECT_EQ(raw->GetInt(u"nX"), 4);  // the longest name that starts the text
    // Parsing must leave no reference behind, or the Release below would not free the parser.
    EXPECT_EQ(raw->GetRefCount(), 1);
    raw->Release();
}

TEST(CmdParser, ValuesPersistAcrossParses) {
    CTestParser parser;
    EXPECT_EQ(parser.Parse(u"-n 4 -name=first x"), 1);
    EXPECT_EQ(parser.Parse(u"-name=second y"), 1);
    // The second text does not mention n, so 4 remains from the first; name and positional 1 were
    // given again and hold the new values.
    EXPECT_EQ(parser.Summary(), "n=4 name=second 1=y");
    EXPECT_EQ(std::u16string(parser.GetString(2u)), u"");
}

TEST(CmdParser, Simple) {
    // The literal's own closing NUL, after the one written behind quiet, forms the empty name that
    // ends the list.
    CCmdParserSimple parser(1, 1, u"verbose\0quiet\0");
    EXPECT_EQ(parser.Parse(u"-verbose script.py extra"), 1);
    EXPECT_EQ(std::u16string(parser.GetString(1u)), u"script.py");
    EXPECT_EQ(std::u16string(parser.GetString(2u)), u"extra");
    EXPECT_EQ(parser.GetBool(u"verbose"), 1u);
    EXPECT_EQ(parser.GetBool(u"quiet"), 0u);
    CCmdParserSimple bare(1, 0, nullptr);
    EXPECT_EQ(bare.Parse(u""), 0);
    // One positional is defined and the default OnExtraArgument returns 0, so b is refused and the
    // parse fails.
    EXPECT_EQ(bare.Parse(u"a b"), 0);
}

// Response files live in a folder named after the test, so that a death test's child
// finds the same paths.
class CmdResponseFile : public testing::Test {
protected:
    // Files of an earlier run are removed first, so a test sees only what it writes itself.
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        m_folder = std::string("/tmp/corvane-tests/") + info->test_suite_name() + "." + info->name();
        std::string command = "rm -rf '" + m_folder + "' && mkdir -p '" + m_folder + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    std::string Write(const char* name, const std::string& bytes) {
        std::string path = m_folder + "/" + name;
        FILE* file = fopen(path.c_str(), "wb");
        // Writes by count, not up to a NUL, because UTF-16 text holds a zero byte in every ASCII
        // unit.
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
        return path;
    }

    std::string m_folder;
};

TEST_F(CmdResponseFile, Encodings) {
    std::string utf16("\xFF\xFE", 2);
    // Each char becomes a low byte followed by a zero byte: "n" is 6E 00 and the last one E9 00,
    // matching the little-endian mark FF FE.
    for (char ch : std::string("-n 6 \xE9"))  // the last unit is U+00E9
        utf16 += std::string({ch, 0});
    std::string wide = Write("wide.rsp", utf16);
    std::string utf8 = Write("utf8.rsp", "-f 1.5\r\n\"caf\xC3\xA9 au lait\"");
    std::string one = Write("one.rsp", "y");

    CTestParser parser;
    EXPECT_EQ(parser.Parse(Wide("@" + wide).c_str()), 1);
    EXPECT_EQ(parser.GetInt(u"n"), 6);
    EXPECT_EQ(std::u16string(parser.GetString(1u)), u"\u00e9");
    EXPECT_EQ(parser.Parse(Wide("@" + utf8 + " @" + one).c_str()), 1);
    EXPECT_EQ(parser.GetFloat(u"f"), 1.5f);
    EXPECT_EQ(std::u16string(parser.GetString(1u)), u"caf\u00e9 au lait");
    EXPECT_EQ(std::u16string(parser.GetString(2u)), u"y");
    // Reports add up over both parses, so this covers the two encodings together.
    EXPECT_EQ(parser.reports, "");
}

TEST_F(CmdResponseFile, NestingPendingAndRestOfLine) {
    std::string inner = Write("inner.rsp", "-n");
    std::string outer = Write("outer.rsp", "-a @" + inner + " 9 x # outer rest");
    CTestParser parser;
    EXPECT_EQ(parser.Parse(Wide("@" + outer + " y").c_str()), 1);
    // The option left waiting at the end of the inner file takes the next token outside;
    // "#" ends only the file it is in.
    EXPECT_EQ(parser.Summary(), "a=1 n=9 2=y 1=x #=outer rest");
}

TEST_F(CmdResponseFile, MissingAndSelfNamingFiles) {
    CTestParser missing;
    std::string absent = m_folder + "/absent.rsp";
    // x is stored before the file fails and y is not reached, hence the summary "1=x" with no
    // second positional.
    EXPECT_EQ(missing.Parse(Wide("x @" + absent + " y").c_str()), 0);
    EXPECT_EQ(missing.reports, "Invalid file: " + absent);
    EXPECT_EQ(missing.Summary(), "1=x");

    // A file that names itself stops at the nesting bound with one report.
    std::string self = m_folder + "/self.rsp";
    Write("self.rsp", "-a @" + self);
    CTestParser parser;
    EXPECT_EQ(parser.Parse(Wide("@" + self + " x").c_str()), 0);
    EXPECT_EQ(parser.reports, "Invalid file: " + self);
    // A single digit shows that the failure passes up through the files still open without being
    // reported again at each level.
    EXPECT_EQ(parser.codes, "1");
}

// Runs in the death test's child process. The handler is set first so that the failed assertion
// prints its text and ends the process; the definition breaks the rule that a positional has no
// name.
void CreateNamedPositional() {
    ErrorSetHandler(PrintReport, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
    const CmdArgDef defs[] = {{CMD_ARG_REQUIRED | CMD_TYPE_STRING, u"path", 1}};
    ICmdParser* parser;
    CmdParserCreate(1, defs, &parser);
}

TEST(CmdParserDeathTest, NamedPositional) {
    // The pattern is matched against the child's error output, so it depends on the wording of the
    // asserted condition in CmdParserCreate.
    EXPECT_EXIT(CreateNamedPositional(), testing::ExitedWithCode(1), "flagged \\|\\| !def\\[loop\\].name");
}

}  // namespace
