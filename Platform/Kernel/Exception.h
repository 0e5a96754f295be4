// Stand-in for structured exceptions: processor faults and the abort signal reach one
// process-wide filter, which runs on the faulting thread (on an alternate signal stack,
// so a stack overflow is reported too) and decides what happens next. Work that must
// not run on a faulting thread is handed to a reporter thread started in advance.
#pragma once

#include <signal.h>
#include <ucontext.h>

#include <cstdint>

namespace Platform {

// Exception codes, as the engine's reports name them.
enum : uint32_t {
    EXCEPTION_CODE_BREAKPOINT = 0x80000003,
    EXCEPTION_CODE_ACCESS_VIOLATION = 0xC0000005,
    EXCEPTION_CODE_STACK_OVERFLOW = 0xC00000FD,  // a fault just past the thread's stack pointer
    EXCEPTION_CODE_ILLEGAL_INSTRUCTION = 0xC000001D,
    EXCEPTION_CODE_INT_DIVIDE_BY_ZERO = 0xC0000094,
    EXCEPTION_CODE_FLOAT = 0xC0000090,
    EXCEPTION_CODE_ABORT = 0x40000015,
};

struct ExceptionInfo {
    uint32_t code;
    int signal;
    const siginfo_t* info;
    ucontext_t* context;  // the faulting thread's registers
    void* address;        // the faulting instruction
};

// What the filter wants done once it returns (it may also end the process itself).
enum : int {
    EXCEPTION_RESUME = -1,          // continue the thread where it stood
    EXCEPTION_PASS_ON = 0,          // hand the signal to the previous handler or the system
    EXCEPTION_CONTINUE_SEARCH = 1,  // a guard's answer: on to the next guard out, then the filter
};
using ExceptionFilter = int (*)(ExceptionInfo& info);

// A guarded run of the calling thread (the stand-in's __try/__except frame): while the
// guard lives, a fault of this thread goes to its filter before the process-wide one,
// innermost guard first. The filter answers EXCEPTION_RESUME or EXCEPTION_CONTINUE_SEARCH;
// it runs on the faulting thread, on its alternate stack.
class CExceptionGuard {
public:
    explicit CExceptionGuard(ExceptionFilter filter);
    ~CExceptionGuard();
    CExceptionGuard(const CExceptionGuard&) = delete;
    CExceptionGuard& operator=(const CExceptionGuard&) = delete;

private:
    friend int ExceptionRunGuards(ExceptionInfo& info);
    ExceptionFilter m_filter;
    CExceptionGuard* m_outer;
};

// Installs the filter for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP and SIGABRT, gives
// the calling thread its alternate stack and starts the reporter thread.
void ExceptionInstall(ExceptionFilter filter);
// Gives the calling thread an alternate signal stack; threads the engine starts call it.
void ExceptionThreadAttach();
void ExceptionThreadDetach();
// Runs fn(arg) on the reporter thread and returns its result; callable from the filter.
// Runs inline when the reporter is the caller or does not exist in this process.
int ExceptionRunOnReporter(int (*fn)(void* arg), void* arg);

}  // namespace Platform
