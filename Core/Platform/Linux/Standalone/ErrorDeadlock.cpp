#include "Core/Platform/Linux/Standalone/ErrorDeadlock.h"

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <new>

#include "Core/Basics/Str.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Platform/Linux/Standalone/Thread.h"
#include "Platform/Kernel/Exception.h"
#include "Platform/Kernel/ThreadSignal.h"

namespace {

const char* const DEADLOCK_SOURCE = __FILE__;
constexpr unsigned DEADLOCK_REPORT_LINE = 757;
// The exception code of a possible deadlock.
constexpr u32 EXCEPTION_POSSIBLE_DEADLOCK = 0xC0000194;
// How long a thread may take to answer the suspension signal.
constexpr unsigned SUSPEND_TIMEOUT_MS = 2000;
constexpr unsigned NAME_CHARS = 64;

thread_local volatile bool t_inCrashLoop;

class CDeadlockReportInfo final : public IErrorReportInfo {
public:
    unsigned GetCode() const override { return 1; }
    const char* GetText() const override { return m_text; }
    const char* GetFile() const override { return DEADLOCK_SOURCE; }
    unsigned GetLine() const override { return DEADLOCK_REPORT_LINE; }
    const char* GetExtra() const override { return nullptr; }
    const void* GetExceptionPointers() const override { return &m_exception; }
    unsigned GetThreadCount() const override { return m_count; }
    const char* GetThreadName(unsigned index) const override { return m_names + index * NAME_CHARS; }
    bool IsFaultThread(unsigned index) const override { return static_cast<int>(index) == m_faultThread; }
    unsigned GetThreadId(unsigned index) const override { return m_ids[index]; }
    const ucontext_t* GetThreadContext(unsigned index) const override { return &m_records[index].context; }

    const char* m_text;
    unsigned m_count;
    unsigned* m_ids;
    Platform::ThreadSuspendRecord* m_records;
    char* m_names;
    int m_faultThread;
    Platform::ExceptionInfo m_exception;
};

void SleepMs(unsigned milliseconds) {
    timespec rest = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000l};
    while (nanosleep(&rest, &rest) != 0) {
    }
}

unsigned ThreadCount(const TList<Platform::CThread>& threads) {
    unsigned count = 0;
    for (Platform::CThread* thread = threads.Head(); thread; thread = thread->m_link.Next())
        ++count;
    return count;
}

}  // namespace

void ErrorCrashLoop() {
    t_inCrashLoop = true;
    for (;;) {
        volatile int* volatile zero = nullptr;
        *zero = 0;
    }
}

bool ErrorInCrashLoop() { return t_inCrashLoop; }

bool ErrorDeadlockKeysDown() {
    // This platform layer has no global keyboard state to read.
    return false;
}

void ErrorDeadlockReport(const TList<Platform::CThread>& threads, Platform::CThread* stuck) {
    // Everything is allocated before any thread stops: a suspended thread may hold the heap.
    // The count is read from the report: the compiler takes the getcontext below for a call
    // that may return twice, which would find a count kept in a register clobbered.
    CDeadlockReportInfo report;
    report.m_text = stuck ? "Deadlock" : "Check Deadlock";
    report.m_count = ThreadCount(threads);
    const unsigned slots = report.m_count + 1;
    report.m_ids = static_cast<unsigned*>(MemAlloc(sizeof(unsigned) * slots, true, __FILE__, __LINE__));
    report.m_names = static_cast<char*>(MemAlloc(NAME_CHARS * slots, true, __FILE__, __LINE__));
    void* recordBlock = MemAlloc(sizeof(Platform::ThreadSuspendRecord) * slots, true, __FILE__, __LINE__);
    report.m_records = static_cast<Platform::ThreadSuspendRecord*>(recordBlock);
    bool* suspended = static_cast<bool*>(MemAlloc(slots, true, __FILE__, __LINE__));
    for (unsigned i = 0; i < report.m_count; ++i)
        new (&report.m_records[i]) Platform::ThreadSuspendRecord;
    report.m_faultThread = -1;

    pid_t self = Platform::ThreadCurrentId();
    bool abandoned = false;
    unsigned i = 0;
    for (Platform::CThread* thread = threads.Head(); thread; thread = thread->m_link.Next(), ++i) {
        if (thread == stuck)
            report.m_faultThread = static_cast<int>(i);
        pid_t tid = thread->ThreadId();
        report.m_ids[i] = static_cast<unsigned>(tid);
        StrWideToAscii(report.m_names + i * NAME_CHARS, thread->Name(), NAME_CHARS);
        if (tid == self) {
            getcontext(&report.m_records[i].context);
        } else if (tid) {
            suspended[i] = Platform::ThreadSuspend(tid, &report.m_records[i], SUSPEND_TIMEOUT_MS);
            abandoned |= !suspended[i];
        }
    }

    unsigned contextIndex = report.m_faultThread >= 0 ? static_cast<unsigned>(report.m_faultThread) : 0;
    memset(&report.m_exception, 0, sizeof(report.m_exception));
    report.m_exception.code = EXCEPTION_POSSIBLE_DEADLOCK;
    if (report.m_count) {
        report.m_exception.context = &report.m_records[contextIndex].context;
#if defined(__x86_64__)
        report.m_exception.address =
            reinterpret_cast<void*>(report.m_records[contextIndex].context.uc_mcontext.gregs[REG_RIP]);
#endif
    }

    // A resumed thread that does not let go of its record in time keeps the block alive.
    for (unsigned k = 0; k < report.m_count; ++k) {
        if (suspended[k])
            abandoned |= !Platform::ThreadResume(&report.m_records[k], nullptr);
    }
    ErrorGetHandler()(report);
    MemDisableLeakReport();

    if (stuck) {
        pid_t tid = stuck->ThreadId();
        if (tid == self)
            ErrorCrashLoop();
        if (tid) {
            // A fresh record: the one above may still be answered by a late handler.
            static Platform::ThreadSuspendRecord s_crashRecord;
            if (Platform::ThreadSuspend(tid, &s_crashRecord, SUSPEND_TIMEOUT_MS))
                Platform::ThreadResume(&s_crashRecord, reinterpret_cast<void*>(ErrorCrashLoop));
        }
        SleepMs(60000);
        _exit(1);
    }

    MemFree(suspended);
    MemFree(report.m_names);
    MemFree(report.m_ids);
    // A thread that never answered, or never let go, may still touch its record: keep the block.
    if (!abandoned)
        MemFree(recordBlock);
}
