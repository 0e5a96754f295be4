/*
 * Exercises threads and their waits, the deadlock watchdog, and the start and shutdown of the
 * platform. Tests that expect a report run in a child process: a handler prints each report as one
 * line on stderr, and the test matches that text and the exit code. Watchdog tests replace the
 * tick count by one they set, so that limits of minutes are reached at once. Events and atomics
 * tell a test when its thread has got far enough to go on.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Core/Platform/Linux/Standalone/Platform.h"
#include "Core/Platform/Linux/Standalone/Thread.h"
#include "Core/Platform/Linux/Standalone/ThreadPool.h"
#include "Platform/Kernel/ThreadSignal.h"
#include "ThreadTestSupport.h"

namespace {

bool IsRegistered(IThread* thread) {
    CCriticalSectionLock lock(ThreadLock());
    for (Platform::CThread* t = Platform::ThreadList().Head(); t; t = t->m_link.Next()) {
        if (t == thread)
            return true;
    }
    return false;
}

u32 ReturnAtOnce(IThreadContext*, void*) { return 7; }

// Stop joins, so the registry and the counters can be checked without polling. The one reference
// left is the test's own, which Release gives up.
TEST(Thread, EndedThreadLeavesTheRegistryAndOutsideReferenceKeepsIt) {
    u32 running = PlatformPerfGet(PERF_THREADS);
    u32 started = PlatformPerfGet(PERF_THREADS_STARTED);
    IThread* thread = nullptr;
    ThreadCreate(ReturnAtOnce, nullptr, u"Quick", &thread);
    ASSERT_NE(thread, nullptr);
    thread->Stop();  // joins
    EXPECT_FALSE(IsRegistered(thread));
    EXPECT_EQ(PlatformPerfGet(PERF_THREADS), running);
    EXPECT_EQ(PlatformPerfGet(PERF_THREADS_STARTED), started + 1);
    EXPECT_EQ(thread->GetRefCount(), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<Platform::CThread*>(thread)->Name()),
                 reinterpret_cast<const char*>(u"Quick"));
    thread->Release();
}

struct WaitLog {
    unsigned results[3];
    CEvent timedOut{0, 0};
};

u32 WaitThrice(IThreadContext* context, void* param) {
    auto* log = static_cast<WaitLog*>(param);
    log->results[0] = context->Wait(THREAD_WAIT_INFINITE);
    log->results[1] = context->Wait(10);
    log->timedOut.Set();
    log->results[2] = context->Wait(THREAD_WAIT_INFINITE);
    return 0;
}

TEST(Thread, WaitResultsAndAWakeBeforeTheWaitIsKept) {
    WaitLog log;
    IThread* thread = nullptr;
    ThreadCreate(WaitThrice, &log, u"Waiter", &thread);
    thread->Wake();  // most likely before the thread reaches its first wait
    // Stop has to come after the second wait has timed out, or it could end that wait in place of
    // the time-out.
    log.timedOut.Wait();
    thread->Stop();
    thread->Release();
    EXPECT_EQ(log.results[0], THREAD_WAIT_WOKEN);
    EXPECT_EQ(log.results[1], THREAD_WAIT_TIMEOUT);
    EXPECT_EQ(log.results[2], THREAD_WAIT_STOP);
}

TEST(Thread, WaitForMessageReturnsAtOnceForNoTime) {
    auto start = std::chrono::steady_clock::now();
    ThreadWaitForMessage(0);
    ThreadWaitForMessage(-5);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// 429497 ms is 4294970000 in 100-ns units: in 32 bits that wraps to under a millisecond.
TEST(Thread, LongMessageWaitLastsUntilAMessageArrives) {
    std::atomic<int> handle{-1};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        handle.store(Platform::ThreadMessageHandle());
        ThreadWaitForMessage(429497);
        done.store(true);
    });
    while (handle.load() < 0)
        std::this_thread::yield();
    // 4294970000 - 4294967296 leaves 2704 units, about 0.27 ms, so a wrapped wait would be over
    // long before these 200 ms are.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load());
    Platform::ThreadMessageRaise(handle.load());
    waiter.join();
    EXPECT_TRUE(done.load());
}

void SleepOnWorker(void*) { ThreadSleep(1); }

TEST(ThreadDeathTest, SleepOnAPoolWorkerFailsAssertCanWait) {
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintReport, 0, 0);
            ThreadPoolPost(SleepOnWorker, nullptr);
            sleep(10);
        },
        testing::ExitedWithCode(1), "report 0 AssertCanWait");
}

// A thread that keeps running without ever waiting, as far as the watchdog can tell.
u32 SpinWithoutWaiting(IThreadContext* context, void* param) {
    context->EnableDeadlockCheck();
    static_cast<CEvent*>(param)->Set();
    // Blocks on an event that nobody sets, without going through the context's Wait. The caller's
    // event is set only after the check is enabled for this thread.
    CEvent never;
    never.Wait();
    return 0;
}

// The thread starts at tick 10200000, so 10320000 makes exactly 120000 ms and 10320001 is the
// first value over the limit. The quiet period is already over at both, so there the limit alone
// decides. The pattern ends with the report line, so "returned" must not follow it.
TEST(ThreadDeathTest, StuckThreadIsReportedAfter120000MsOutsideTheQuietPeriod) {
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintReport, 0, 0);
            UseTestTick(10000000);
            ErrorSetReportTime();  // quiet until 10300000
            g_testTick.store(10200000);
            CEvent ready;
            ThreadCreate(SpinWithoutWaiting, &ready, u"Stuck", nullptr);
            ready.Wait();
            ThreadEnableDeadlockCheck(THREAD_DEADLOCK_STUCK);
            g_testTick.store(10299999);  // stuck for 99999 ms, and quiet anyway
            ThreadDeadlockCheck(0);
            g_testTick.store(10320000);  // exactly 120000 ms: not yet
            ThreadDeadlockCheck(0);
            fprintf(stderr, "none yet\n");
            fflush(stderr);
            g_testTick.store(10320001);
            ThreadDeadlockCheck(0);
            fprintf(stderr, "returned\n");
        },
        // The stuck thread's fault in the crash loop ends the process with no second report.
        testing::ExitedWithCode(1), "none yet\nreport 1 Deadlock [^\n]*\\[Stuck\\*\\]\n$");
}

// The thread, started at 1000000, is already 200000 ms without a wait at 1200000, so only the
// watchdog's period can hold the report back: 4999 ms brings none, 5000 ms does. The real sleeps
// give the watchdog time to see each tick value, the first one its starting value.
TEST(ThreadDeathTest, WatchdogTurnsEvery5000MsOfTheTickCount) {
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintReport, 0, 0);
            UseTestTick(1000000);
            CEvent ready;
            ThreadCreate(SpinWithoutWaiting, &ready, u"Stuck", nullptr);
            ready.Wait();
            g_testTick.store(1200000);  // stuck from here on
            ThreadEnableDeadlockCheck(THREAD_DEADLOCK_STUCK);
            usleep(200000);
            g_testTick.store(1204999);
            usleep(200000);
            fprintf(stderr, "no turn yet\n");
            fflush(stderr);
            g_testTick.store(1205000);
            sleep(10);
        },
        testing::ExitedWithCode(1), "no turn yet\nreport 1 Deadlock .*\\[Stuck\\*\\]");
}

u32 WaitUntilStopped(IThreadContext* context, void*) {
    while (context->Wait(THREAD_WAIT_INFINITE) != THREAD_WAIT_STOP) {
    }
    return 0;
}

std::atomic<int> g_reports;
// Prints before counting, so a test that has seen the count knows the report precedes its own
// output.
int CountReport(const IErrorReportInfo& report) {
    PrintReport(report);
    g_reports.fetch_add(1);
    return 0;
}

// Neither name carries the star of a fault thread, as this report was merely asked for. Stop
// joins, so a thread left suspended would hang the child before it prints "stopped".
TEST(ThreadDeathTest, ReportNowListsEveryThreadAndResumesThem) {
    EXPECT_EXIT(
        {
            ErrorSetHandler(CountReport, 0, 0);
            IThread* a;
            IThread* b;
            ThreadCreate(WaitUntilStopped, nullptr, u"Alpha", &a);
            ThreadCreate(WaitUntilStopped, nullptr, u"Beta", &b);
            ThreadDeadlockReportNow();
            while (!g_reports.load())
                usleep(1000);
            // Resumed: both still end when asked.
            a->Stop();
            b->Stop();
            a->Release();
            b->Release();
            fprintf(stderr, "stopped\n");
            _exit(0);
        },
        testing::ExitedWithCode(0), "report 1 Check Deadlock \\[Alpha\\] \\[Beta\\]\nstopped");
}

// Each tick read adds 1000 ms, so the shutdown's wait on the tick runs out quickly in real time.
// Shutdown must then report the thread and still return, although the thread never ends.
TEST(ThreadDeathTest, ThreadThatNeverEndsIsReportedOnShutdown) {
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintReport, 0, 0);
            CEvent ready;
            ThreadCreate(SpinWithoutWaiting, &ready, u"Hung", nullptr);
            ready.Wait();
            UseTestTick(5000);
            g_testTickStep.store(1000);  // each read of the tick moves it on
            PlatformShutdown();
            fprintf(stderr, "shutdown returned\n");
            _exit(0);
        },
        testing::ExitedWithCode(0), "Deadlock on shutdown.*\nreport 1 Check Deadlock \\[Hung\\]\nshutdown returned");
}

// Eight callers held back by one flag enter PlatformStart together. Each of the two pools has
// ThreadGetWorkerCount workers, so a count of 16 means 32 new threads; a pool started twice would
// give more.
TEST(Platform, ConcurrentStartStartsThePoolsOnce) {
    PlatformShutdown();
    ASSERT_EQ(ThreadPoolGet(THREAD_POOL_GENERAL), nullptr);
    u32 started = PlatformPerfGet(PERF_THREADS_STARTED);
    std::atomic<bool> go{false};
    std::thread callers[8];
    for (std::thread& caller : callers) {
        caller = std::thread([&] {
            while (!go.load())
                std::this_thread::yield();
            PlatformStart();
        });
    }
    go.store(true);
    for (std::thread& caller : callers)
        caller.join();
    ASSERT_NE(ThreadPoolGet(THREAD_POOL_GENERAL), nullptr);
    ASSERT_NE(ThreadPoolGet(THREAD_POOL_FILE), nullptr);
    u32 expected = started + 2 * ThreadGetWorkerCount();
    // Ends at the expected count or above it; the 20 ms that follow let surplus threads start,
    // which the equality then catches.
    for (int i = 0; i < 5000 && PlatformPerfGet(PERF_THREADS_STARTED) < expected; ++i)
        usleep(1000);
    usleep(20000);
    EXPECT_EQ(PlatformPerfGet(PERF_THREADS_STARTED), expected);
}

// The counters are a fixed table: an index past it is a caller's fault, reported as an
// assertion before anything is written.
TEST(PlatformDeathTest, CounterIndexPastTheTableIsAnAssertion) {
    // PERF_COUNT is the first index past the table. Should the call come back, exit code 0 fails
    // the test.
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintReport, 0, 0);
            PlatformPerfAdd(PERF_COUNT, 5);
            fprintf(stderr, "returned\n");
            _exit(0);
        },
        testing::ExitedWithCode(1), "report 0 perf < arrsize\\(s_perfs\\)");
}

}  // namespace
