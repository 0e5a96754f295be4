#include "Platform/Kernel/ThreadSignal.h"

#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace Platform {

namespace {

// The handshake's states: the suspender waits for SUSPENDED, the thread for RESUMED, and
// the resumer for RELEASED, the thread's last touch of the record. A suspender that gives
// up moves a record from WAITING to ABANDONED, so a late handler returns at once.
enum : int {
    SUSPEND_WAITING = 0,
    SUSPEND_SUSPENDED = 1,
    SUSPEND_RESUMED = 2,
    SUSPEND_ABANDONED = 3,
    SUSPEND_RELEASED = 4,
};

// How long a resumer waits for the thread to let go of its record.
constexpr unsigned RESUME_TIMEOUT_MS = 2000;

// A real-time signal, so that handshakes queue instead of merging.
int SuspendSignal() { return SIGRTMIN + 4; }

std::once_flag s_handlerOnce;

// The CLOCK_MONOTONIC time seconds plus nanoseconds (below one second) from now.
timespec MonotonicDeadline(uint64_t seconds, uint64_t nanoseconds) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    uint64_t ns = static_cast<uint64_t>(deadline.tv_nsec) + nanoseconds;
    deadline.tv_sec += static_cast<time_t>(seconds + ns / 1000000000ull);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000ull);
    return deadline;
}

// The time from now until deadline; false once it has passed.
bool TimeUntil(const timespec& deadline, timespec* wait) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t left = (static_cast<int64_t>(deadline.tv_sec) - now.tv_sec) * 1000000000ll +
                   (deadline.tv_nsec - now.tv_nsec);
    if (left <= 0)
        return false;
    *wait = {static_cast<time_t>(left / 1000000000ll), static_cast<long>(left % 1000000000ll)};
    return true;
}

long Futex(std::atomic<int>* word, int op, int value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<int*>(word), op, value, timeout, nullptr, 0);
}

// Waits until the record moves from state `from` to `to`; false when it has not within
// timeoutMs.
bool WaitForState(ThreadSuspendRecord* record, int to, int from, unsigned timeoutMs) {
    timespec deadline = MonotonicDeadline(timeoutMs / 1000, (timeoutMs % 1000) * 1000000ull);
    for (;;) {
        if (record->state.load() == to)
            return true;
        timespec wait;
        if (!TimeUntil(deadline, &wait))
            return false;
        Futex(&record->state, FUTEX_WAIT_PRIVATE, from, &wait);
    }
}

void OnSuspendSignal(int, siginfo_t* info, void* context) {
    int savedErrno = errno;
    auto* record = static_cast<ThreadSuspendRecord*>(info->si_value.sival_ptr);
    auto* uc = static_cast<ucontext_t*>(context);
    memcpy(&record->context, uc, sizeof(ucontext_t));
    int expected = SUSPEND_WAITING;
    if (record->state.compare_exchange_strong(expected, SUSPEND_SUSPENDED)) {
        Futex(&record->state, FUTEX_WAKE_PRIVATE, 1, nullptr);
        while (record->state.load() == SUSPEND_SUSPENDED)
            Futex(&record->state, FUTEX_WAIT_PRIVATE, SUSPEND_SUSPENDED, nullptr);
        void* resumeAt = record->resumeAt;
        // The last touch: once RELEASED is seen, the resumer may free the record. The
        // wake only names the address; it reads nothing there.
        record->state.store(SUSPEND_RELEASED);
        Futex(&record->state, FUTEX_WAKE_PRIVATE, 1, nullptr);
#if defined(__x86_64__)
        if (resumeAt)
            uc->uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(resumeAt);
#endif
    }
    errno = savedErrno;
}

void InstallSuspendHandler() {
    struct sigaction action = {};
    action.sa_sigaction = OnSuspendSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SuspendSignal(), &action, nullptr);
}

struct MessageSignal {
    int fd = -1;
    ~MessageSignal() {
        if (fd >= 0)
            close(fd);
    }
};
thread_local MessageSignal t_messageSignal;

// The calling thread's id, asked of the kernel once per thread: the message pump asks
// for it several times a step. A forked child's thread is a new one, so the fork
// handler forgets the id it copied.
thread_local pid_t t_threadId = 0;

void ForgetThreadId() { t_threadId = 0; }

}  // namespace

pid_t ThreadCurrentId() {
    if (!t_threadId) [[unlikely]] {
        static const bool s_forkHandled = pthread_atfork(nullptr, nullptr, ForgetThreadId) == 0;
        (void)s_forkHandled;
        t_threadId = static_cast<pid_t>(syscall(SYS_gettid));
    }
    return t_threadId;
}

int ThreadMessageHandle() {
    if (t_messageSignal.fd < 0)
        t_messageSignal.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return t_messageSignal.fd;
}

void ThreadMessageRaise(int handle) {
    uint64_t one = 1;
    if (handle >= 0 && write(handle, &one, sizeof(one)) < 0) {
        // The counter is saturated: the signal is already raised.
    }
}

bool ThreadMessageWait(uint64_t time100ns) {
    int fd = ThreadMessageHandle();
    timespec deadline = MonotonicDeadline(time100ns / 10000000ull, (time100ns % 10000000ull) * 100);
    for (;;) {
        timespec wait;
        if (!TimeUntil(deadline, &wait))
            return false;
        pollfd entry = {fd, POLLIN, 0};
        int n = ppoll(&entry, 1, &wait, nullptr);
        if (n > 0) {
            uint64_t value;
            if (read(fd, &value, sizeof(value)) < 0) {
                // Another reader consumed it first; the wait still ended by the signal.
            }
            return true;
        }
        if (n == 0)
            return false;
        // Interrupted by a signal: wait for the rest of the time.
    }
}

bool ThreadSuspend(pid_t tid, ThreadSuspendRecord* record, unsigned timeoutMs) {
    std::call_once(s_handlerOnce, InstallSuspendHandler);
    record->state.store(SUSPEND_WAITING);
    record->resumeAt = nullptr;
    siginfo_t info = {};
    info.si_signo = SuspendSignal();
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_ptr = record;
    if (syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, SuspendSignal(), &info) != 0)
        return false;
    if (WaitForState(record, SUSPEND_SUSPENDED, SUSPEND_WAITING, timeoutMs))
        return true;
    int expected = SUSPEND_WAITING;
    return !record->state.compare_exchange_strong(expected, SUSPEND_ABANDONED);
}

bool ThreadResume(ThreadSuspendRecord* record, void* resumeAt) {
    record->resumeAt = resumeAt;
    record->state.store(SUSPEND_RESUMED);
    Futex(&record->state, FUTEX_WAKE_PRIVATE, 1, nullptr);
    return WaitForState(record, SUSPEND_RELEASED, SUSPEND_RESUMED, RESUME_TIMEOUT_MS);
}

}  // namespace Platform
