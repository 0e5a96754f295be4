#include "Platform/Kernel/Exception.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace Platform {

int ExceptionRunGuards(ExceptionInfo& info);

namespace {

constexpr int EXCEPTION_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};
constexpr size_t EXCEPTION_ALT_STACK_BYTES = 128 * 1024;

ExceptionFilter s_filter;
struct sigaction s_previous[64];

// The reporter thread and its two pipes (requests in, results out).
int s_requestPipe[2] = {-1, -1};
int s_replyPipe[2] = {-1, -1};
pid_t s_reporterPid;
std::atomic<pid_t> s_reporterTid{0};
std::atomic_flag s_reporterBusy = ATOMIC_FLAG_INIT;

struct Request {
    int (*fn)(void*);
    void* arg;
};

thread_local void* t_altStack;
thread_local CExceptionGuard* t_guard;

pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Moves all bytes through a pipe with read or write, going on after interruptions.
template <class Byte, class Op>
bool TransferAll(int fd, Byte* data, size_t bytes, Op op) {
    while (bytes) {
        ssize_t n = op(fd, data, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t bytes) { return TransferAll(fd, static_cast<char*>(data), bytes, read); }

bool WriteAll(int fd, const void* data, size_t bytes) {
    return TransferAll(fd, static_cast<const char*>(data), bytes, write);
}

void* ReporterMain(void*) {
    s_reporterTid.store(CurrentTid());
    Request request;
    while (ReadAll(s_requestPipe[0], &request, sizeof(request))) {
        int result = request.fn(request.arg);
        WriteAll(s_replyPipe[1], &result, sizeof(result));
    }
    return nullptr;
}

uint32_t CodeOf(int sig, const siginfo_t* info) {
    switch (sig) {
    case SIGSEGV:
    case SIGBUS:
        return EXCEPTION_CODE_ACCESS_VIOLATION;
    case SIGILL:
        return EXCEPTION_CODE_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        return info && (info->si_code == FPE_INTDIV || info->si_code == FPE_INTOVF) ? EXCEPTION_CODE_INT_DIVIDE_BY_ZERO
                                                                                    : EXCEPTION_CODE_FLOAT;
    case SIGTRAP:
        return EXCEPTION_CODE_BREAKPOINT;
    default:
        return EXCEPTION_CODE_ABORT;
    }
}

void PassOn(int sig, siginfo_t* info, void* context) {
    const struct sigaction& previous = s_previous[sig];
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    // The system's own action: restore it and let the signal happen again. A fault
    // repeats when the instruction runs again; a sent signal is raised anew.
    signal(sig, previous.sa_handler == SIG_IGN ? SIG_IGN : SIG_DFL);
    if (!info || info->si_code <= 0 || sig == SIGTRAP)
        raise(sig);
}

// A thread that runs out of stack faults on the guard below it, at its stack pointer or
// within a frame of it (a call's push, a new frame's first store); other faults lie
// elsewhere, as that part of the stack is mapped while there is room.
bool IsStackOverflow(int sig, const siginfo_t* info, const ucontext_t* context) {
    constexpr uintptr_t FRAME_BYTES = 64 * 1024;
    if ((sig != SIGSEGV && sig != SIGBUS) || !info)
        return false;
#if defined(__x86_64__)
    uintptr_t stack = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    uintptr_t stack = static_cast<uintptr_t>(context->uc_mcontext.sp);
#else
    return false;
#endif
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    return address + FRAME_BYTES >= stack && address <= stack + FRAME_BYTES;
}

void OnSignal(int sig, siginfo_t* info, void* context) {
    int savedErrno = errno;
    ExceptionInfo exception;
    // A stack overflow comes as the same bad-access signal as any other fault; its code
    // tells the reader which it was.
    exception.code = IsStackOverflow(sig, info, static_cast<ucontext_t*>(context)) ? EXCEPTION_CODE_STACK_OVERFLOW
                                                                                    : CodeOf(sig, info);
    exception.signal = sig;
    exception.info = info;
    exception.context = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    exception.address = reinterpret_cast<void*>(exception.context->uc_mcontext.gregs[REG_RIP]);
#else
    exception.address = info ? info->si_addr : nullptr;
#endif
    int action = ExceptionRunGuards(exception);
    if (action != EXCEPTION_RESUME)
        action = s_filter ? s_filter(exception) : EXCEPTION_PASS_ON;
    if (action != EXCEPTION_RESUME)
        PassOn(sig, info, context);
    errno = savedErrno;
}

}  // namespace

// The guards of the faulting thread, innermost first: EXCEPTION_RESUME as soon as one
// resumes, else EXCEPTION_CONTINUE_SEARCH.
int ExceptionRunGuards(ExceptionInfo& info) {
    for (CExceptionGuard* guard = t_guard; guard; guard = guard->m_outer)
        if (guard->m_filter(info) == EXCEPTION_RESUME)
            return EXCEPTION_RESUME;
    return EXCEPTION_CONTINUE_SEARCH;
}

CExceptionGuard::CExceptionGuard(ExceptionFilter filter) : m_filter(filter), m_outer(t_guard) { t_guard = this; }

CExceptionGuard::~CExceptionGuard() { t_guard = m_outer; }

void ExceptionThreadAttach() {
    if (t_altStack)
        return;
    void* stack = mmap(nullptr, EXCEPTION_ALT_STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return;
    stack_t ss = {};
    ss.ss_sp = stack;
    ss.ss_size = EXCEPTION_ALT_STACK_BYTES;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(stack, EXCEPTION_ALT_STACK_BYTES);
        return;
    }
    t_altStack = stack;
}

void ExceptionThreadDetach() {
    if (!t_altStack)
        return;
    stack_t ss = {};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(t_altStack, EXCEPTION_ALT_STACK_BYTES);
    t_altStack = nullptr;
}

void ExceptionInstall(ExceptionFilter filter) {
    s_filter = filter;
    ExceptionThreadAttach();
    for (int sig : EXCEPTION_SIGNALS) {
        struct sigaction action = {};
        action.sa_sigaction = OnSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, &s_previous[sig]);
    }
    if (s_requestPipe[0] < 0 && pipe2(s_requestPipe, O_CLOEXEC) == 0 && pipe2(s_replyPipe, O_CLOEXEC) == 0) {
        pthread_t thread;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // The reporter must not take the signals of the process's real work.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        for (int sig : EXCEPTION_SIGNALS)
            sigdelset(&all, sig);
        if (pthread_create(&thread, &attr, ReporterMain, nullptr) == 0) {
            pthread_setname_np(thread, "ErrorReport");
            s_reporterPid = getpid();
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        pthread_attr_destroy(&attr);
    }
}

int ExceptionRunOnReporter(int (*fn)(void*), void* arg) {
    // After a fork the reporter thread is gone, and the reporter cannot wait for itself.
    if (s_reporterPid != getpid() || s_reporterTid.load() == CurrentTid() || s_reporterTid.load() == 0)
        return fn(arg);
    while (s_reporterBusy.test_and_set(std::memory_order_acquire))
        sched_yield();
    Request request = {fn, arg};
    int result;
    if (!WriteAll(s_requestPipe[1], &request, sizeof(request)) || !ReadAll(s_replyPipe[0], &result, sizeof(result)))
        result = fn(arg);
    s_reporterBusy.clear(std::memory_order_release);
    return result;
}

}  // namespace Platform
