#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Platform/Kernel/ThreadSignal.h"

namespace {

// A thread that spins until told to stop, counting its turns.
struct Spinner {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> stop{false};
    std::atomic<unsigned> turns{0};
    std::thread thread{[this] {
        tid.store(Platform::ThreadCurrentId());
        while (!stop.load())
            turns.fetch_add(1);
    }};
    ~Spinner() {
        stop.store(true);
        thread.join();
    }
    pid_t Id() {
        while (!tid.load())
            std::this_thread::yield();
        return tid.load();
    }
};

// The resumer frees the record at once: the resumed thread must be done with it by then
// (the sanitizer build reports any later touch).
TEST(ThreadSignal, ResumeReturnsOnlyWhenTheThreadHasLetGoOfItsRecord) {
    Spinner spinner;
    pid_t tid = spinner.Id();
    for (int round = 0; round < 50; ++round) {
        auto record = std::make_unique<Platform::ThreadSuspendRecord>();
        ASSERT_TRUE(Platform::ThreadSuspend(tid, record.get(), 2000));
        unsigned held = spinner.turns.load();
        EXPECT_EQ(spinner.turns.load(), held);  // stopped while suspended
        EXPECT_TRUE(Platform::ThreadResume(record.get(), nullptr));
        record.reset();
    }
    unsigned before = spinner.turns.load();
    while (spinner.turns.load() == before)
        std::this_thread::yield();
}

}  // namespace

// The id is the kernel's for each thread, and a forked child's own, not its parent's.
TEST(ThreadSignal, CurrentIdIsTheKernelsForEachThreadAndAfterAFork) {
    pid_t main = Platform::ThreadCurrentId();
    EXPECT_EQ(main, static_cast<pid_t>(syscall(SYS_gettid)));
    pid_t other = 0, otherKernel = 0;
    std::thread([&] {
        other = Platform::ThreadCurrentId();
        otherKernel = static_cast<pid_t>(syscall(SYS_gettid));
    }).join();
    EXPECT_EQ(other, otherKernel);
    EXPECT_NE(other, main);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (!child)
        _exit(Platform::ThreadCurrentId() == getpid() && Platform::ThreadCurrentId() != main ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Platform::ThreadCurrentId(), main);
}
