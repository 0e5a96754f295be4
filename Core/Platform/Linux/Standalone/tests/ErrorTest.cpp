#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "ErrorTestSupport.h"
#include "Platform/Kernel/Clock.h"
#include "Platform/Kernel/Exception.h"

namespace {

// 2009-03-03 12:00:05 UTC in 100-ns units since 1601.
constexpr u64 REPORT_TIME = (1236081605ull + 11644473600ull) * 10000000ull;
u64 FixedSystemTime() { return REPORT_TIME; }

// Faults on purpose: the sanitizer build's own checks would otherwise report them first.
[[gnu::no_sanitize("undefined")]] void StoreToNull() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}
[[gnu::no_sanitize("undefined")]] void DivideByZero() {
    volatile int zero = 0;
    volatile int result = 7 / zero;
    (void)result;
}
// Recurses until the stack runs out; the frame stays live after the call, so the
// recursion cannot become a loop.
[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = char(depth);
    if (depth < 0)  // never: the depth only grows
        return 0;
    return Recurse(depth + 1) + frame[0];
}
// Prints the report's text and the code of its exception record.
int PrintTextAndCode(const IErrorReportInfo& report) {
    auto* exception = static_cast<const Platform::ExceptionInfo*>(report.GetExceptionPointers());
    fprintf(stderr, "report %u: %s, code %08X\n", report.GetCode(), report.GetText(), exception ? exception->code : 0);
    return 0;
}
const Platform::ClockSource FIXED_CLOCK = {nullptr, FixedSystemTime, nullptr};

// The child's local time is UTC and its clock stands at REPORT_TIME.
void PrepareChild(const std::string& folder) {
    setenv("TZ", "UTC", 1);
    tzset();
    Platform::ClockSetTestSource(&FIXED_CLOCK);
    UseAppFolder(folder);
}

std::string ExpectedRecord(unsigned code, const char* text, const char* file, unsigned line, const char* extra) {
    char record[1024];
    snprintf(record, sizeof(record),
             "App: core_platform_standalone_tests\r\nFatal error (%u): %s\r\nWhen: 3/3/2009 12:00:05\r\n"
             "File: %s(%u)\r\n%s\r\n",
             code, text, file, line, extra);
    return record;
}

TEST(ErrorDeathTest, AssertionAppendsTheExactRecordAndExitsWithOne) {
    std::string folder = FreshTestFolder();
    EXPECT_EXIT(
        {
            PrepareChild(folder);
            AssertFailed("count < 4", "Engine/Thing.cpp", 77);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadFile(folder + "/Corvane.log"), ExpectedRecord(0, "count < 4", "Engine/Thing.cpp", 77, ""));

    // Records follow each other; a null file names the error layer's own source.
    EXPECT_EXIT(
        {
            PrepareChild(folder);
            ErrorFatal(4, "Handle", nullptr, 9, "Handles Leaked(1)\r\n");
        },
        testing::ExitedWithCode(1), "");
    std::string log = ReadFile(folder + "/Corvane.log");
    std::string second = ExpectedRecord(4, "Handle", "Core/Platform/Linux/Standalone/Error.cpp", 9,
                                        "Handles Leaked(1)\r\n");
    EXPECT_EQ(log.substr(log.size() - second.size()), second);
}

TEST(ErrorDeathTest, LogFatalIsCodeThree) {
    std::string folder = FreshTestFolder();
    EXPECT_EXIT(
        {
            PrepareChild(folder);
            LogFatal("Services/X.cpp", 5, "broken %d", 42);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadFile(folder + "/Corvane.log"), ExpectedRecord(3, "broken 42", "Services/X.cpp", 5, ""));
}

TEST(ErrorDeathTest, OutOfMemoryIsFatalHeapWithTheCallersTag) {
    std::string folder = FreshTestFolder();
    EXPECT_EXIT(
        {
            PrepareChild(folder);
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = 256u << 20;
            setrlimit(RLIMIT_AS, &limit);
            MemAlloc(0x7FFFFFFE, false, "Caller.cpp", 123);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadFile(folder + "/Corvane.log"), ExpectedRecord(5, "Heap", "Caller.cpp", 123, ""));
}

// A report that runs out of memory itself: the second out-of-memory report ends the
// thread that made it, without a report, and the first report goes on to its end.
int NestedOutOfMemoryHandler(const IErrorReportInfo& report) {
    fprintf(stderr, "report %u: %s\n", report.GetCode(), report.GetText());
    std::thread inner([] {
        ErrorFatal(5, "Heap", "Inner.cpp", 2, nullptr);
        fprintf(stderr, "the second report returned\n");
    });
    inner.join();
    fprintf(stderr, "its thread ended\n");
    return 0;
}

TEST(ErrorDeathTest, ASecondOutOfMemoryReportEndsOnlyItsOwnThread) {
    EXPECT_EXIT(
        {
            ErrorSetHandler(NestedOutOfMemoryHandler, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
            ErrorFatal(5, "Heap", "Outer.cpp", 1, nullptr);
        },
        testing::ExitedWithCode(1), "report 5: Heap\nits thread ended\n$");
}

TEST(ErrorDeathTest, FaultsAreReportedAsExceptionAndExitWithOne) {
    std::string folder = FreshTestFolder();
    EXPECT_EXIT(
        {
            PrepareChild(folder);
            StoreToNull();
        },
        testing::ExitedWithCode(1), "");
    std::string log = ReadFile(folder + "/Corvane.log");
    EXPECT_NE(log.find("Fatal error (2): Exception\r\n"), std::string::npos) << log;

    EXPECT_EXIT(
        {
            DivideByZero();
        },
        testing::ExitedWithCode(1), "");
}

// A stack overflow reads "Exception" as every fault does; its code names it.
TEST(ErrorDeathTest, AStackOverflowIsAnExceptionWithItsOwnCode) {
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintTextAndCode, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
            Recurse(0);
        },
        testing::ExitedWithCode(1), "report 2: Exception, code C00000FD");
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintTextAndCode, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
            StoreToNull();
        },
        testing::ExitedWithCode(1), "report 2: Exception, code C0000005");
}

TEST(ErrorDeathTest, AbortIsReportedAndExitsWithThree) {
    std::string folder = FreshTestFolder();
    EXPECT_EXIT(
        {
            PrepareChild(folder);
            abort();
        },
        testing::ExitedWithCode(3), "");
    EXPECT_NE(ReadFile(folder + "/Corvane.log").find("Fatal error (2): Exception"), std::string::npos);
}

TEST(Error, AStrayBreakpointIsSteppedOver) {
    volatile int after = 0;
    __asm__ volatile("int3");
    after = 1;
    EXPECT_EQ(after, 1);
}

int s_handlerCalls;
int CountingHandler(const IErrorReportInfo& report) {
    ++s_handlerCalls;
    fprintf(stderr, "handler %d code %u text %s\n", s_handlerCalls, report.GetCode(), report.GetText());
    return 0;
}
int SecondHandler(const IErrorReportInfo&) {
    fprintf(stderr, "second handler\n");
    return 0;
}
int PassOnHandler(const IErrorReportInfo&) { return 1; }

TEST(ErrorDeathTest, ASecondHandlerAssertsAndTheFirstStays) {
    EXPECT_EXIT(
        {
            ErrorSetHandler(CountingHandler, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
            ErrorSetHandler(SecondHandler, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
        },
        testing::ExitedWithCode(1), "handler 1 code 0 text s_errorHandler == PlatformDefaultErrorReportHandler\n$");
}

TEST(ErrorDeathTest, BehavioursChooseTheReaction) {
    // Out-of-range behaviours assert with the default handler still installed.
    EXPECT_EXIT(ErrorSetHandler(CountingHandler, ERROR_ASSERT_BEHAVIORS, 0), testing::ExitedWithCode(1), "");
    // Break-then-terminate without a debugger ends the process with exit code 1.
    EXPECT_EXIT(
        {
            ErrorSetHandler(CountingHandler, ERROR_ASSERT_BREAK_TERMINATE, ERROR_EXCEPT_TERMINATE);
            ASSERT_TEXT("x");
        },
        testing::ExitedWithCode(1), "handler 1 code 0 text x");
    // A handler that passes the event on leaves it to the system.
    EXPECT_EXIT(
        {
            ErrorSetHandler(PassOnHandler, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
            ASSERT_TEXT("x");
        },
        testing::KilledBySignal(SIGTRAP), "");
    // Exceptions passed on reach the system's own action.
    EXPECT_EXIT(
        {
            ErrorSetHandler(CountingHandler, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_CONTINUE_SEARCH);
            StoreToNull();
        },
        testing::KilledBySignal(SIGSEGV), "handler 1 code 2 text Exception");
}

// The report names the call site it was given: file and line, and the instruction,
// stack and frame addresses in its thread's registers.
int CallSiteHandler(const IErrorReportInfo& report) {
    const ucontext_t* context = report.GetThreadContext(0);
    fprintf(stderr, "at %s(%u) ip %llx sp %llx fp %llx\n", report.GetFile(), report.GetLine(),
            (unsigned long long)context->uc_mcontext.gregs[REG_RIP],
            (unsigned long long)context->uc_mcontext.gregs[REG_RSP],
            (unsigned long long)context->uc_mcontext.gregs[REG_RBP]);
    return 0;
}

TEST(ErrorDeathTest, AnAssertionAtACallSiteReportsThatSite) {
    EXPECT_EXIT(
        {
            ErrorSetHandler(CallSiteHandler, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
            ErrorAssertFailedAt("p != 0", "Engine/Caller.cpp", 321, reinterpret_cast<void*>(0x401234),
                                reinterpret_cast<void*>(0x7ff0), reinterpret_cast<void*>(0x7ff8));
        },
        testing::ExitedWithCode(1), "at Engine/Caller.cpp\\(321\\) ip 401234 sp 7ff0 fp 7ff8\n$");
    std::string folder = FreshTestFolder();
    EXPECT_EXIT(
        {
            PrepareChild(folder);
            ErrorAssertFailedAt("p != 0", "Engine/Caller.cpp", 321, nullptr, nullptr, nullptr);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadFile(folder + "/Corvane.log"), ExpectedRecord(0, "p != 0", "Engine/Caller.cpp", 321, ""));
}

// A plain assertion shows its caller: the instruction lies inside the calling function.
[[gnu::noinline]] void AssertHere() { AssertFailed("x", "here.cpp", 1); }
int CallerHandler(const IErrorReportInfo& report) {
    const auto ip = u64(report.GetThreadContext(0)->uc_mcontext.gregs[REG_RIP]);
    const auto start = u64(reinterpret_cast<uintptr_t>(&AssertHere));
    fprintf(stderr, "in caller %d\n", ip > start && ip < start + 64);
    return 0;
}

TEST(ErrorDeathTest, AnAssertionShowsItsCaller) {
    EXPECT_EXIT(
        {
            ErrorSetHandler(CallerHandler, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
            AssertHere();
        },
        testing::ExitedWithCode(1), "in caller 1\n$");
}

// The guard of event-context runs: a breakpoint is stepped over by the guard itself; any
// other fault goes to the guard's own step first (here a line where the window would be
// hidden), then to the fatal report.
int s_guardCalls;
int GuardFilter(Platform::ExceptionInfo& exception) {
    ++s_guardCalls;
    if (!ErrorExceptionFilter(exception))
        return Platform::EXCEPTION_RESUME;
    fprintf(stderr, "hidden\n");
    return Platform::EXCEPTION_CONTINUE_SEARCH;
}

TEST(ErrorDeathTest, TheGuardStepsOverBreakpointsAndHidesBeforeTheReport) {
    {
        Platform::CExceptionGuard guard(GuardFilter);
        volatile int after = 0;
        __asm__ volatile("int3");
        after = 1;
        EXPECT_EQ(after, 1);
        EXPECT_EQ(s_guardCalls, 1);
    }
    __asm__ volatile("int3");
    EXPECT_EQ(s_guardCalls, 1);  // gone with its scope
    EXPECT_EXIT(
        {
            ErrorSetHandler(CountingHandler, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
            Platform::CExceptionGuard guard(GuardFilter);
            StoreToNull();
        },
        testing::ExitedWithCode(1), "hidden\nhandler 1 code 2 text Exception\n$");
}

TEST(ErrorDeathTest, AnUnwritableLogMeansNoRecordAndNoCrash) {
    std::string folder = FreshTestFolder();
    ASSERT_EQ(mkdir((folder + "/Corvane.log").c_str(), 0755), 0);
    EXPECT_EXIT(
        {
            PrepareChild(folder);
            AssertFailed("x", "y", 1);
        },
        testing::ExitedWithCode(1), "");
    struct stat info;
    ASSERT_EQ(stat((folder + "/Corvane.log").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

u32 HookedMs() { return 123; }
u64 HookedTime() { return 1; }
u32 RealTick() { return 777; }
const Platform::ClockSource TICK = {RealTick, nullptr, nullptr};
int ReportTimeHandler(const IErrorReportInfo&) {
    fprintf(stderr, "report time %u\n", ErrorGetReportTime());
    return 0;
}

TEST(ErrorDeathTest, TheReportTimeIsRealTimeNotTheHookedClock) {
    EXPECT_EXIT(
        {
            Platform::ClockSetTestSource(&TICK);
            TimeSetCallbacks(HookedMs, HookedTime);
            ErrorSetHandler(ReportTimeHandler, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
            ASSERT_TEXT("x");
        },
        testing::ExitedWithCode(1), "report time 777");
}

}  // namespace
