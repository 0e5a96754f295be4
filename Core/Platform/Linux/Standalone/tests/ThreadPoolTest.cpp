/*
 * Checks how many workers the pools start, that posted work and idle-worker jobs run exactly once,
 * and how idle callbacks are timed, removed and waited for on shutdown. The callbacks report
 * through atomics, thread-locals and a mutex-guarded set at namespace scope, which the tests poll
 * with a bounded wait. Tests that need a fixed worker count run in a child process, where the
 * count is set before the platform starts and the exit code carries the verdict.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Core/Basics/Str.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Core/Platform/Linux/Standalone/Platform.h"
#include "Core/Platform/Linux/Standalone/Thread.h"
#include "Core/Platform/Linux/Standalone/ThreadPool.h"
#include "Platform/Kernel/ThreadSignal.h"
#include "ThreadTestSupport.h"

namespace {

// Polls for up to ten seconds.
template <class F>
bool WaitFor(F done) {
    for (int i = 0; i < 10000; ++i) {
        if (done())
            return true;
        usleep(1000);
    }
    return done();
}

// In these cases there are two workers per processor up to 32: 8 processors give 16, while 20 give
// 32 and not 40.
TEST(ThreadPool, WorkerCountFollowsTheProcessors) {
    struct Case {
        unsigned processors;
        unsigned workers;
    } cases[] = {{1, 2}, {8, 16}, {16, 32}, {20, 32}};
    for (const Case& c : cases)
        EXPECT_EQ(ThreadCalcWorkerCount(c.processors), c.workers) << c.processors;
}

// One of the two workers becomes the idle worker and the other the I/O worker, and two file
// workers come on top. The multiset keeps both equal file names, and its size of 4 rules out any
// further registered thread.
TEST(ThreadPoolDeathTest, TwoWorkersMakeOneIdleAndOneIoWorker) {
    EXPECT_EXIT(
        {
            ThreadSetWorkerCount(2);
            PlatformStart();
            std::multiset<std::string> names;
            {
                CCriticalSectionLock lock(ThreadLock());
                for (Platform::CThread* t = Platform::ThreadList().Head(); t; t = t->m_link.Next()) {
                    char name[64];
                    StrWideToAscii(name, t->Name(), sizeof(name));
                    names.insert(name);
                }
            }
            bool ok = ThreadGetIdleWorkerCount() == 1 && names.count("ThreadPoolWorkerIdle") == 1 &&
                      names.count("ThreadPoolWorkerIo") == 1 && names.count("ThreadPoolWorkerFile") == 2 &&
                      names.size() == 4;
            _exit(ok ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

void SleepOneMs(void*) { usleep(1000); }
std::atomic<u32> g_idleRuns[2];
std::atomic<int> g_idleRunCount;
u32 LongIdleRun(u32) {
    int run = g_idleRunCount.load();
    if (run < 2)
        g_idleRuns[run].store(TimeGetTickCount());
    // 10000 packets of 1 ms over two workers take about 5 s, more than the 1500 ms sleep plus the
    // 2000 ms period, so packets are still queued when the second run is due.
    if (run == 0) {
        // A backlog of packets for both workers that outlasts the next period.
        for (int i = 0; i < 10000; ++i)
            ThreadPoolPost(SleepOneMs, nullptr);
        usleep(1500000);
    }
    g_idleRunCount.store(run + 1);
    return 0xFFFFFFFF;
}

// While packets keep the idle worker busy, the idle callbacks run again 2000 ms after the
// last run ended: a 1500 ms run is followed by the next about 3500 ms after its start.
TEST(ThreadPoolDeathTest, IdlePeriodCountsFromTheEndOfARun) {
    EXPECT_EXIT(
        {
            ThreadSetWorkerCount(2);
            PlatformStart();
            ThreadAddIdleCallback(LongIdleRun);
            bool ran = WaitFor([] { return g_idleRunCount.load() >= 2; });
            u32 between = g_idleRuns[1].load() - g_idleRuns[0].load();
            fprintf(stderr, "between %u ms\n", between);
            _exit(ran && between >= 3500 ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

std::atomic<int> g_posted;
std::atomic<pid_t> g_postedOn;
void CountPost(void*) {
    g_postedOn.store(Platform::ThreadCurrentId());
    g_posted.fetch_add(1);
}

TEST(ThreadPool, EachPostRunsOnceOnAWorker) {
    g_posted.store(0);
    for (int i = 0; i < 1000; ++i)
        ThreadPoolPost(CountPost, nullptr);
    EXPECT_TRUE(WaitFor([] { return g_posted.load() == 1000; }));
    // Time for a duplicate run to show up as a count above 1000.
    usleep(20000);
    EXPECT_EQ(g_posted.load(), 1000);
    EXPECT_NE(g_postedOn.load(), Platform::ThreadCurrentId());
}

std::atomic<bool> g_removed;
std::atomic<bool> g_ranAfterRemoval;
// Kept per thread because several idle workers may go through the callbacks at once; a shared flag
// would mix one worker's run with another's.
thread_local bool t_removedInThisRun;
thread_local bool t_secondRanHere;
// Relies on the first callback, added earlier, running before it in the same run on the same
// worker: a set flag then means this call comes after its own removal.
u32 SecondCallback(u32) {
    if (t_removedInThisRun)
        g_ranAfterRemoval.store(true);
    t_secondRanHere = true;
    return 0xFFFFFFFF;
}
u32 FirstCallback(u32) {
    t_removedInThisRun = false;
    // Only in a run that surely lists the second callback: one after it ran on this
    // worker. A run between the two adds lists the first alone.
    if (t_secondRanHere && !g_removed.exchange(true)) {
        ThreadRemoveIdleCallback(SecondCallback);
        t_removedInThisRun = true;
    }
    return 0xFFFFFFFF;
}

TEST(ThreadPool, CallbackRemovedDuringARunStillRunsInThatRun) {
    g_removed.store(false);
    g_ranAfterRemoval.store(false);
    ThreadAddIdleCallback(FirstCallback);
    ThreadAddIdleCallback(SecondCallback);
    EXPECT_TRUE(WaitFor([] { return g_ranAfterRemoval.load(); }));
    ThreadRemoveIdleCallback(FirstCallback);
}

std::mutex g_jobMutex;
std::multiset<pid_t> g_jobThreads;
void RecordJob(void*) {
    std::lock_guard<std::mutex> lock(g_jobMutex);
    g_jobThreads.insert(Platform::ThreadCurrentId());
}

// Size and distinct ids are both needed: with two idle workers, one of them running the job twice
// gives a size of 2 but a single distinct id.
TEST(ThreadPool, JobRunsExactlyOnceOnEveryIdleWorker) {
    g_jobThreads.clear();
    ThreadRunOnIdleWorkers(RecordJob, nullptr);
    unsigned idle = ThreadGetIdleWorkerCount();
    auto count = [] {
        std::lock_guard<std::mutex> lock(g_jobMutex);
        return static_cast<unsigned>(g_jobThreads.size());
    };
    EXPECT_TRUE(WaitFor([&] { return count() == idle; }));
    // Idle runs go on (every 250 ms at most); none of them runs the job again.
    for (int i = 0; i < 20; ++i)
        ThreadPoolWake();
    usleep(300000);
    std::lock_guard<std::mutex> lock(g_jobMutex);
    EXPECT_EQ(g_jobThreads.size(), idle);
    std::set<pid_t> distinct(g_jobThreads.begin(), g_jobThreads.end());
    EXPECT_EQ(distinct.size(), idle);
}

std::atomic<int> g_longCallbackState;  // 1 inside, 2 returned
CEvent g_releaseLongCallback{0, 0};
// Only the call that moves the state from 0 to 1 blocks; other workers and later runs return at
// once.
u32 LongCallback(u32) {
    int expected = 0;
    if (g_longCallbackState.compare_exchange_strong(expected, 1)) {
        g_releaseLongCallback.Wait();
        g_longCallbackState.store(2);
    }
    return 0xFFFFFFFF;
}

// The releaser starts only after the removal, so the removal must return while the callback is
// still inside, or the test would hang. Shutdown is then entered with the callback still blocked,
// and state 2 on its return shows that it waited.
TEST(ThreadPool, ShutdownWaitsForARunningIdleCallback) {
    g_longCallbackState.store(0);
    g_releaseLongCallback.Reset();
    ThreadAddIdleCallback(LongCallback);
    ASSERT_TRUE(WaitFor([] { return g_longCallbackState.load() == 1; }));
    ThreadRemoveIdleCallback(LongCallback);
    std::thread releaser([] {
        usleep(100000);
        g_releaseLongCallback.Set();
    });
    PlatformShutdown();
    EXPECT_EQ(g_longCallbackState.load(), 2);
    releaser.join();
}

}  // namespace
