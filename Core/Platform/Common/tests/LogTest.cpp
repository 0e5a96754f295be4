#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Platform/Kernel/DebugOutput.h"

namespace {

struct Captured {
    int severity;
    std::u16string text;
};

std::vector<Captured> s_first;
std::vector<Captured> s_second;
std::vector<std::string> s_debug;

void First(int severity, const wchar* text) { s_first.push_back({severity, text}); }
void Second(int severity, const wchar* text) { s_second.push_back({severity, text}); }
void Third(int, const wchar*) {}
void Fourth(int, const wchar*) {}
void DebugSink(const char* text) { s_debug.push_back(text); }

u32 s_nowMs;
u32 DrivenMs() { return s_nowMs; }
u64 DrivenTime() { return 0; }

class LogTest : public testing::Test {
protected:
    void SetUp() override {
        s_first.clear();
        s_second.clear();
        s_debug.clear();
        Platform::DebugOutputSetSink(DebugSink);
    }
    void TearDown() override {
        for (LogCallback callback : {First, First, Second, Third, Fourth})
            LogRemoveCallback(callback);
        Platform::DebugOutputSetSink(nullptr);
    }
};

TEST_F(LogTest, CallbacksReceiveTheTextInSlotOrderAndAFifthIsIgnored) {
    LogAddCallback(First);
    LogAddCallback(First);
    LogAddCallback(Third);
    LogAddCallback(Fourth);
    LogAddCallback(Second);  // no slot left
    LogWrite(LOG_TYPE_ERROR, "value %d", 5);
    ASSERT_EQ(s_first.size(), 2u);
    EXPECT_EQ(s_first[0].severity, LOG_TYPE_ERROR);
    EXPECT_EQ(s_first[0].text, u"value 5");
    EXPECT_TRUE(s_second.empty());
    ASSERT_EQ(s_debug.size(), 1u);
    EXPECT_EQ(s_debug[0], "value 5\n");

    // One removal clears only the first slot holding the callback.
    LogRemoveCallback(First);
    LogWrite(LOG_TYPE_DEBUG, u"wide");
    EXPECT_EQ(s_first.size(), 3u);
}

TEST_F(LogTest, LongMessagesAreCutForCallbacksAndDebugger) {
    LogAddCallback(First);
    std::string longText(2000, 'x');
    LogWrite(LOG_TYPE_PERF, "%s", longText.c_str());
    ASSERT_EQ(s_first.size(), 1u);
    EXPECT_EQ(s_first[0].text.size(), 1023u);
    ASSERT_EQ(s_debug.size(), 1u);
    EXPECT_EQ(s_debug[0], std::string(511, 'x'));  // cut, and the newline with it
}

// Narrow text is read as UTF-8, wide arguments of narrow formats included: names keep their
// letters; a byte that is no UTF-8 shows as U+FFFD.
TEST_F(LogTest, NarrowTextIsUtf8AndKeepsEveryLetter) {
    LogAddCallback(First);
    LogWrite(LOG_TYPE_DEBUG, "caf\xE9!");
    LogWrite(LOG_TYPE_DEBUG, u"caf\u00e9!");
    LogWrite(LOG_TYPE_ERROR, "PackageAddFile - couldn't open '%S'", u"m\u00e9ssing_\u00df\U0001F600.txt");
    LogWrite(LOG_TYPE_ERROR, "bad '%s'", "n\xc3\xb6t.img");
    ASSERT_EQ(s_first.size(), 4u);
    EXPECT_EQ(s_first[0].text, u"caf\uFFFD!");
    EXPECT_EQ(s_first[1].text, u"caf\u00e9!");
    EXPECT_EQ(s_first[2].text, u"PackageAddFile - couldn't open 'm\u00e9ssing_\u00df\U0001F600.txt'");
    EXPECT_EQ(s_first[3].text, u"bad 'n\u00f6t.img'");
}

// A name is one part of a line: its control characters, line separators and bidirectional
// controls are escaped, in narrow and wide arguments of either format, so that a name
// cannot start a line that reads as the log's own nor show as another name; the format's
// own line ends and the name's other letters stay.
TEST_F(LogTest, NamesCannotStartALine) {
    LogAddCallback(First);
    LogWrite(LOG_TYPE_ERROR, "couldn't open '%s'\n", "a\nError: forged line");
    LogWrite(LOG_TYPE_ERROR, "couldn't open '%S'", u"b\r\tc\x1b[2J\u0085\u00e9.tga");
    LogWrite(LOG_TYPE_ERROR, u"couldn't open '%s' or '%S'", u"d\x7f", "e\x01");
    LOG_WRITE_ONCE(LOG_TYPE_ERROR, "once '%s'", "f\n");
    // Line and paragraph separators, and the bidirectional controls that reorder what
    // follows them; their neighbours U+2027, U+202F, U+2065 and U+206A stay.
    LogWrite(LOG_TYPE_ERROR, "couldn't open '%S'", u"g\u2028h\u2029i\u202Ej\u202Ak\u2066l\u2069\u2027\u202F\u2065\u206A");
    LogWrite(LOG_TYPE_ERROR, u"couldn't open '%S'", "m\xE2\x80\xAEgpj.exe");
    ASSERT_EQ(s_first.size(), 6u);
    EXPECT_EQ(s_first[0].text, u"couldn't open 'a\\nError: forged line'\n");
    EXPECT_EQ(s_first[1].text, u"couldn't open 'b\\r\\tc\\x1B[2J\\x85\u00e9.tga'");
    EXPECT_EQ(s_first[2].text, u"couldn't open 'd\\x7F' or 'e\\x01'");
    EXPECT_EQ(s_first[3].text, u"once 'f\\n'");
    EXPECT_EQ(s_first[4].text,
              u"couldn't open 'g\\u2028h\\u2029i\\u202Ej\\u202Ak\\u2066l\\u2069\u2027\u202F\u2065\u206A'");
    EXPECT_EQ(s_first[5].text, u"couldn't open 'm\\u202Egpj.exe'");
    ASSERT_EQ(s_debug.size(), 6u);
    EXPECT_EQ(s_debug[0], "couldn't open 'a\\nError: forged line'\n\n");
}

TEST_F(LogTest, WriteOnceSuppressesRepeatsForTenSecondsFromTheFirst) {
    LogAddCallback(First);
    TimeSetCallbacks(DrivenMs, DrivenTime);
    static const char key[] = "file";
    std::vector<u32> loggedAt;
    for (s_nowMs = 5000; s_nowMs <= 5000 + 25000; s_nowMs += 1000) {
        size_t before = s_first.size();
        LogWriteOnce(LOG_TYPE_PERF, key, 7, "slow %s", "frame");
        if (s_first.size() != before)
            loggedAt.push_back(s_nowMs - 5000);
    }
    EXPECT_EQ(loggedAt, (std::vector<u32>{0, 10000, 20000}));

    // Other text or another key2 is another message; "%" in the text stays as it is.
    size_t before = s_first.size();
    LogWriteOnce(LOG_TYPE_PERF, key, 7, "slow %s", "draw");
    LogWriteOnce(LOG_TYPE_PERF, key, 8, "slow %s", "frame");
    LogWriteOnce(LOG_TYPE_PERF, key, 9, "100%% %s", "%d");
    EXPECT_EQ(s_first.size(), before + 3);
    EXPECT_EQ(s_first.back().text, u"100% %d");
    TimeClearCallbacks(DrivenMs, DrivenTime);
}

TEST_F(LogTest, TypeNames) {
    EXPECT_STREQ(LogGetTypeName(LOG_TYPE_DEBUG), "Debug");
    EXPECT_STREQ(LogGetTypeName(LOG_TYPE_FATAL), "Fatal");
}

TEST(LogDeathTest, BadSeverityOrNullFormatAsserts) {
    EXPECT_EXIT(LogWrite(4, "x"), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(LogWrite(-1, "x"), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(LogWrite(LOG_TYPE_DEBUG, static_cast<const char*>(nullptr)), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(LogGetTypeName(4), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(LogGetTypeName(-1), testing::ExitedWithCode(1), "");
    // Severity 3 is a plain line, not a fatal error.
    LogWrite(LOG_TYPE_FATAL, "still running");
}

std::vector<int> s_order;
void ShutdownA() { s_order.push_back(1); }
void ShutdownB() { s_order.push_back(2); }
void ShutdownC() {
    s_order.push_back(3);
    PlatformAddShutdownCallback(ShutdownA);  // goes to the next run
}

TEST(ShutdownCallbacks, RunOnceInRegistrationOrder) {
    PlatformAddShutdownCallback(ShutdownA);
    PlatformAddShutdownCallback(ShutdownB);
    PlatformAddShutdownCallback(ShutdownC);
    PlatformRunShutdownCallbacks();
    EXPECT_EQ(s_order, (std::vector<int>{1, 2, 3}));
    PlatformRunShutdownCallbacks();
    EXPECT_EQ(s_order, (std::vector<int>{1, 2, 3, 1}));
    PlatformRunShutdownCallbacks();
    EXPECT_EQ(s_order.size(), 4u);
}

}  // namespace
