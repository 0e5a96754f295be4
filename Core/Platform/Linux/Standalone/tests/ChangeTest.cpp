#include "Core/Platform/Linux/Standalone/Change.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/File.h"
#include "Core/Standalone/TestMain/FifoWait.h"
#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Platform/Kernel/Clock.h"

namespace {

std::atomic<u32> s_now{1000000};
u32 FakeTick() { return s_now.load(); }
// The system time moves with the tick: 100-ns units from a fixed day.
u64 FakeSystemTime() { return 133000000000000000ull + u64(s_now.load()) * 10000; }
const Platform::ClockSource FAKE_CLOCK = {FakeTick, FakeSystemTime, nullptr};

std::mutex s_loggedLock;
std::vector<std::u16string> s_logged;
void CaptureErrors(int severity, const wchar* text) {
    std::lock_guard<std::mutex> guard(s_loggedLock);
    if (severity == LOG_TYPE_ERROR)
        s_logged.push_back(text);
}

struct Changes : IChangeNotify {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<u64> times;
    std::u16string path;
    std::atomic<int> deleted{0};

    void OnChange(const wchar* changedPath, u64 time) override {
        // Signalled under the lock: the waiter may destroy this object as soon as it
        // sees the change, so the signal must not come after the lock is released.
        std::lock_guard<std::mutex> guard(lock);
        times.push_back(time);
        path = changedPath;
        changed.notify_all();
    }
    void OnDeleted() override { ++deleted; }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return times.size();
    }
    bool WaitForCount(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(5), [&] { return times.size() >= count; });
    }
};

class ChangeTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        Platform::ClockSetTestSource(&FAKE_CLOCK);
        ChangeMonitorStart(m_root.c_str());
    }
    void TearDown() override {
        ChangeMonitorShutdown();
        Platform::ClockSetTestSource(nullptr);
        TempDirTest::TearDown();
    }

    // Waits until the thread has finished two more waits, so it has seen whatever
    // happened before this call (a file written, the clock moved).
    static void Settle() {
        u32 start = ChangeMonitorTurns();
        for (int i = 0; i < 5000 && ChangeMonitorTurns() - start < 2; ++i)
            usleep(1000);
        ASSERT_GE(ChangeMonitorTurns() - start, 2u);
    }
    static void Advance(u32 ms) {
        s_now += ms;
        Settle();
    }
    // Writes the file with a last-write time of its own, seconds after a fixed moment,
    // so that rewrites differ whatever the file system's time resolution.
    void Write(const char* name, const std::string& content, int seconds) {
        std::string path = Make(name, content);
        timespec times[2] = {{1700000000 + seconds, 0}, {1700000000 + seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    u64 TimeOf(const char16_t* name) { return PlatformFileGetTime(At(name).c_str()); }
    // A monitor of the name, checked once (its first change is reported).
    static IChangeMonitor* Watch(const char16_t* name, Changes* changes) {
        IChangeMonitor* monitor = nullptr;
        ChangeMonitorCreate(name, changes, &monitor);
        monitor->Reset(true);
        return monitor;
    }
};

TEST_F(ChangeTest, RewritesReportOnceFiveSecondsAfterTheLast) {
    Write("a.txt", "1", 1);
    Changes changes;
    IChangeMonitor* monitor = Watch(u"a.txt", &changes);
    ASSERT_EQ(changes.Count(), 1u);
    EXPECT_EQ(changes.times[0], TimeOf(u"a.txt"));
    EXPECT_TRUE(changes.path == At(u"a.txt"));

    Write("a.txt", "22", 2);
    Settle();
    Advance(3000);
    Write("a.txt", "333", 3);
    Settle();
    Advance(4999);  // 7999 ms after the first rewrite, 4999 after the last
    EXPECT_EQ(changes.Count(), 1u);
    s_now += 1;
    ASSERT_TRUE(changes.WaitForCount(2));
    EXPECT_EQ(changes.times[1], TimeOf(u"a.txt"));

    // The next pass, set off by another file, leaves the unchanged file out.
    Changes other;
    IChangeMonitor* otherMonitor = nullptr;
    ChangeMonitorCreate(u"b.txt", &other, &otherMonitor);
    Write("b.txt", "b", 4);
    Settle();
    s_now += 5000;
    ASSERT_TRUE(other.WaitForCount(1));
    EXPECT_EQ(changes.Count(), 2u);
    otherMonitor->Delete();
    otherMonitor->Release();

    monitor->Delete();
    EXPECT_EQ(changes.deleted.load(), 1) << "Delete returns after OnDeleted";
    monitor->Release();
}

TEST_F(ChangeTest, ForcedCheckOfAMissingFileReportsTimeOne) {
    Changes changes;
    IChangeMonitor* monitor = Watch(u"missing.txt", &changes);
    ASSERT_EQ(changes.Count(), 1u);
    EXPECT_EQ(changes.times[0], 1u);
    monitor->Delete();
    EXPECT_EQ(changes.deleted.load(), 1);
    monitor->Release();
}

// A FIFO at a watched path is looked at without waiting for a writer: that wait, under
// the monitors' lock, would hold every caller and the shutdown.
TEST_F(ChangeTest, AFifoIsCheckedWithoutWaitingForAWriter) {
    const std::string fifo = m_system + "/pipe.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Changes changes;
    IChangeMonitor* monitor = nullptr;
    ChangeMonitorCreate(u"pipe.txt", &changes, &monitor);
    ASSERT_TRUE(EndsWithoutAFifoWriter(fifo, [&] { monitor->Reset(true); })) << "the check waited for a writer";
    ASSERT_EQ(changes.Count(), 1u);
    EXPECT_EQ(changes.times[0], TimeOf(u"pipe.txt"));
    monitor->Delete();
    monitor->Release();
}

TEST_F(ChangeTest, FileHeldByAWriterIsRetriedEveryThirtySeconds) {
    Write("held.txt", "old", 1);
    Changes changes;
    IChangeMonitor* monitor = Watch(u"held.txt", &changes);
    ASSERT_EQ(changes.Count(), 1u);

    // A writer keeps the file open without sharing it.
    int writer = open((m_system + "/held.txt").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    Write("held.txt", "new", 2);
    Settle();
    Advance(5000);  // the pass finds the file held
    Advance(29999);
    Advance(1);     // the first retry finds it still held
    EXPECT_EQ(changes.Count(), 1u);

    close(writer);
    Advance(29999);
    EXPECT_EQ(changes.Count(), 1u);
    s_now += 1;
    ASSERT_TRUE(changes.WaitForCount(2));
    EXPECT_EQ(changes.times[1], TimeOf(u"held.txt"));

    // A monitor released without Delete is let go by the thread.
    monitor->Release();
    for (int i = 0; i < 5000 && !changes.deleted.load(); ++i)
        usleep(1000);
    EXPECT_EQ(changes.deleted.load(), 1);
}

// A file that stays unreadable is logged once its 90 seconds of grace have passed, with
// the Windows error of the failed open (32: a writer holds it).
TEST_F(ChangeTest, AFileHeldPastTheGraceIsLoggedWithItsWindowsError) {
    Write("long.txt", "old", 1);
    Changes changes;
    IChangeMonitor* monitor = Watch(u"long.txt", &changes);
    int writer = open((m_system + "/long.txt").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    {
        std::lock_guard<std::mutex> guard(s_loggedLock);
        s_logged.clear();
    }
    LogAddCallback(CaptureErrors);
    Write("long.txt", "new", 2);
    Settle();
    Advance(5000);   // the first failure starts the grace
    Advance(30000);  // retried 30 and 60 seconds later: still within it
    Advance(30000);
    {
        std::lock_guard<std::mutex> guard(s_loggedLock);
        EXPECT_TRUE(s_logged.empty());
    }
    Advance(30000);  // 90 seconds after the first failure
    const std::u16string expected = u"Change: unable to open file '" + At(u"long.txt") + u"' (32)";
    bool logged = false;
    for (int i = 0; i < 5000 && !logged; ++i) {
        {
            std::lock_guard<std::mutex> guard(s_loggedLock);
            logged = !s_logged.empty();
        }
        if (!logged)
            usleep(1000);
    }
    LogRemoveCallback(CaptureErrors);
    {
        std::lock_guard<std::mutex> guard(s_loggedLock);
        ASSERT_EQ(s_logged.size(), 1u);
        EXPECT_TRUE(s_logged[0].find(expected) != std::u16string::npos) << std::string(s_logged[0].begin(), s_logged[0].end());
    }
    close(writer);
    monitor->Delete();
    monitor->Release();
}

}  // namespace
