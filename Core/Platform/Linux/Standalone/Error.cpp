#include "Core/Platform/Linux/Standalone/Error.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Core/Platform/Linux/Standalone/ErrorDeadlock.h"
#include "Core/Platform/Linux/Standalone/Folders.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Platform/Kernel/Clock.h"
#include "Platform/Kernel/Exception.h"

namespace {

const char* const ERROR_SOURCE = __FILE__;
constexpr unsigned EXCEPTION_REPORT_LINE = 351;
constexpr unsigned RECORD_CHARS = 1024;

ErrorReportHandler s_errorHandler = PlatformDefaultErrorReportHandler;
int s_assertBehavior = ERROR_ASSERT_TERMINATE;
int s_exceptBehavior = ERROR_EXCEPT_TERMINATE;
std::atomic<int> s_outOfMemory{0};
bool s_noDebugger;
std::atomic<u32> s_reportTime{0};

unsigned CurrentThreadId() { return static_cast<unsigned>(syscall(SYS_gettid)); }

class CErrorReportInfo final : public IErrorReportInfo {
public:
    CErrorReportInfo(unsigned code, const char* text, const char* file, unsigned line, const char* extra,
                     const ucontext_t* context, const void* exception)
        : m_code(code), m_text(text), m_file(file ? file : ERROR_SOURCE), m_line(line), m_extra(extra),
          m_threadId(CurrentThreadId()), m_context(context), m_exception(exception) {}

    unsigned GetCode() const override { return m_code; }
    const char* GetText() const override { return m_text; }
    const char* GetFile() const override { return m_file; }
    unsigned GetLine() const override { return m_line; }
    const char* GetExtra() const override { return m_extra; }
    const void* GetExceptionPointers() const override { return m_exception; }
    unsigned GetThreadCount() const override { return 1; }
    const char* GetThreadName(unsigned) const override { return ""; }
    bool IsFaultThread(unsigned index) const override { return static_cast<int>(index) == m_faultThread; }
    unsigned GetThreadId(unsigned) const override { return m_threadId; }
    const ucontext_t* GetThreadContext(unsigned) const override { return m_context; }

private:
    unsigned m_code;
    const char* m_text;
    const char* m_file;
    unsigned m_line;
    const char* m_extra;
    unsigned m_threadId;
    const ucontext_t* m_context;
    const void* m_exception;
    int m_faultThread = -1;
};

// The reporter thread's work for a fault report: the handler's answer.
int ErrorReportThreadProc(void* report) { return s_errorHandler(*static_cast<CErrorReportInfo*>(report)); }

// Where a report says it was made: the reporting code's caller rather than itself.
struct ErrorCallSite {
    const void* instruction;
    const void* stack;
    const void* frame;
};

void SetCallSite(ucontext_t* context, const ErrorCallSite& site) {
#if defined(__x86_64__)
    context->uc_mcontext.gregs[REG_RIP] = greg_t(site.instruction);
    context->uc_mcontext.gregs[REG_RSP] = greg_t(site.stack);
    context->uc_mcontext.gregs[REG_RBP] = greg_t(site.frame);
#elif defined(__aarch64__)
    context->uc_mcontext.pc = u64(site.instruction);
    context->uc_mcontext.sp = u64(site.stack);
    context->uc_mcontext.regs[29] = u64(site.frame);
#endif
}

// The report breakpoint: an attached debugger stops and may resume; without one,
// parameter 2 ends the process and parameter 1 leaves it to the system.
void RaiseReportBreak(int parameter) {
    if (PlatformIsDebuggerAttached()) {
        raise(SIGTRAP);
        return;
    }
    if (parameter == ERROR_ASSERT_BREAK_TERMINATE)
        _exit(1);
    signal(SIGTRAP, SIG_DFL);
    raise(SIGTRAP);
}

// Builds the report on the reporting thread, with the call site (when given) in place of
// its own registers, and hands it to the handler; the handler's answer.
int ErrorReportFilter(unsigned code, const char* text, const char* file, unsigned line, const char* extra,
                      const ErrorCallSite* site) {
    ucontext_t context;
    getcontext(&context);
    if (site)
        SetCallSite(&context, *site);
    s_reportTime.store(TimeGetTickCount());
    CErrorReportInfo report(code, text, file, line, extra, &context, nullptr);
    int result = s_errorHandler(report);
    MemDisableLeakReport();
    return result;
}

void ErrorReport(unsigned code, const char* text, const char* file, unsigned line, const char* extra,
                 const ErrorCallSite* site = nullptr) {
    PlatformDebugBreak();
    int result = ErrorReportFilter(code, text, file, line, extra, site);
    if (result)
        RaiseReportBreak(ERROR_ASSERT_BREAK);
    else if (s_assertBehavior == ERROR_ASSERT_BREAK || s_assertBehavior == ERROR_ASSERT_BREAK_TERMINATE)
        RaiseReportBreak(s_assertBehavior);
    else
        _exit(1);
}

// The report of a fault: built on the faulting thread, handed to the handler on the
// reporter thread while this one waits. True when the fault goes on to the system (the
// handler passed it on, or the behaviour says so).
bool ErrorExceptionReport(Platform::ExceptionInfo& exception) {
    s_reportTime.store(TimeGetTickCount());
    // Every fault reads "Exception"; which fault it was is the code of the exception record
    // (EXCEPTION_CODE_STACK_OVERFLOW for a stack overflow).
    CErrorReportInfo report(2, "Exception", ERROR_SOURCE, EXCEPTION_REPORT_LINE, nullptr, exception.context, &exception);
    int result = Platform::ExceptionRunOnReporter(ErrorReportThreadProc, &report);
    MemDisableLeakReport();
    return result || s_exceptBehavior == ERROR_EXCEPT_CONTINUE_SEARCH;
}

// The abort signal (the fault filter takes it too): reported as an exception, then the
// process ends with exit code 3.
[[noreturn]] void ErrorAbortSignalHook(Platform::ExceptionInfo& exception) {
    ErrorExceptionReport(exception);
    _exit(3);
}

// Every fault and the abort signal of the process arrive here. Each is reported: no signal
// stands for the exceptions a managed runtime raises and handles itself, the one kind
// passed on unreported where such runtimes share the process.
int ErrorUnhandledExceptionFilter(Platform::ExceptionInfo& exception) {
    // A breakpoint left in the code: the thread already stands after it; go on.
    if (exception.signal == SIGTRAP)
        return Platform::EXCEPTION_RESUME;
    // The end of a thread that a deadlock report already named.
    if (ErrorInCrashLoop())
        _exit(1);
    if (exception.signal == SIGABRT)
        ErrorAbortSignalHook(exception);
    if (ErrorExceptionReport(exception))
        return Platform::EXCEPTION_PASS_ON;
    _exit(1);
}

}  // namespace

// The report shows the caller: the calling instruction (a call is 5 bytes before the
// return address), the address holding the return address and the caller's frame pointer.
[[gnu::noinline]] void AssertFailed(const char* expression, const char* file, unsigned line) {
    void* const* frame = static_cast<void* const*>(__builtin_frame_address(0));
    const char* returnAddress = static_cast<const char*>(__builtin_return_address(0));
#if defined(__x86_64__)
    const void* instruction = returnAddress - 5;
#else
    const void* instruction = returnAddress - 4;
#endif
    ErrorAssertFailedAt(expression, file, line, instruction, frame + 1, frame[0]);
}

void ErrorAssertFailedAt(const char* expression, const char* file, unsigned line, const void* instruction,
                         const void* stack, const void* frame) {
    const ErrorCallSite site = {instruction, stack, frame};
    ErrorReport(0, expression, file, line, nullptr, &site);
}

void ErrorFatal(unsigned code, const char* text, const char* file, unsigned line, const char* extra) {
    // A report that itself runs out of memory must not recurse: later ones end their thread.
    if (code == 5 && s_outOfMemory.exchange(1))
        syscall(SYS_exit, 1);
    ErrorReport(code, text, file, line, extra);
}

void ErrorSetHandler(ErrorReportHandler handler, int assertBehavior, int exceptBehavior) {
    ASSERT(s_errorHandler == PlatformDefaultErrorReportHandler);
    ASSERT(assertBehavior < ERROR_ASSERT_BEHAVIORS);
    ASSERT(exceptBehavior < ERROR_EXCEPT_BEHAVIORS);
    if (s_errorHandler != PlatformDefaultErrorReportHandler)
        return;
    s_exceptBehavior = exceptBehavior;
    s_assertBehavior = assertBehavior;
    s_errorHandler = handler;
}

int PlatformDefaultErrorReportHandler(const IErrorReportInfo& report) {
    wchar folder[MAX_PATH_CHARS];
    wchar path[MAX_PATH_CHARS];
    PlatformGetAppFolder(arrsize(folder), folder);
    PathCombine(path, folder, u"Corvane.log", arrsize(path));
    char systemPath[MAX_PATH_CHARS * 4];
    if (!PlatformPathToSystem(path, systemPath, sizeof(systemPath)))
        return 0;
    int file = open(systemPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file < 0)
        return 0;

    wchar module[MAX_PATH_CHARS];
    EnvGetModulePath(arrsize(module), module);
    char moduleName[MAX_PATH_CHARS * 4];
    StrUtf16ToSystem(moduleName, PathGetFileName(module), sizeof(moduleName));

    time_t seconds = static_cast<time_t>(Platform::ClockSystemTime() / 10000000ull - 11644473600ull);
    tm local = {};
    localtime_r(&seconds, &local);

    char record[RECORD_CHARS];
    int length = StrPrintf(record, RECORD_CHARS,
                           "App: %s\r\nFatal error (%u): %s\r\nWhen: %d/%d/%d %02d:%02d:%02d\r\nFile: %s(%u)\r\n%s\r\n",
                           moduleName, report.GetCode(), report.GetText(), local.tm_mon + 1, local.tm_mday,
                           local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, report.GetFile(),
                           report.GetLine(), report.GetExtra() ? report.GetExtra() : "");
    if (write(file, record, static_cast<size_t>(length)) < 0) {
        // Nothing more can be done about a failed report.
    }
    close(file);
    return 0;
}

void ErrorInstallFilter() { Platform::ExceptionInstall(ErrorUnhandledExceptionFilter); }

int ErrorExceptionFilter(const Platform::ExceptionInfo& exception) { return exception.signal == SIGTRAP ? 0 : 1; }

void ErrorUnpatchSetFilter() {
    // Nothing is patched here: no other module replaces the fault handlers of the process.
}

bool PlatformIsDebuggerAttached() {
    if (s_noDebugger)
        return false;
    int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char text[4096];
    ssize_t n = read(file, text, sizeof(text) - 1);
    close(file);
    if (n <= 0)
        return false;
    text[n] = 0;
    const char* tracer = nullptr;
    for (const char* p = text; *p; ++p) {
        if (StrCmp(p, "TracerPid:", 10) == 0) {
            tracer = p + 10;
            break;
        }
    }
    if (!tracer)
        return false;
    while (*tracer == ' ' || *tracer == '\t')
        ++tracer;
    return *tracer && *tracer != '0';
}

void PlatformDebugBreak() {
    if (s_noDebugger)
        return;
    if (PlatformIsDebuggerAttached())
        raise(SIGTRAP);
    else
        s_noDebugger = true;
}

void ErrorSetThreadName(const wchar* name) {
    char narrow[64];
    StrWideToAscii(narrow, name, sizeof(narrow));
    // The system keeps 15 characters of a thread's name.
    narrow[15] = 0;
    pthread_setname_np(pthread_self(), narrow);
}

u32 ErrorGetReportTime() { return s_reportTime.load(); }

ErrorReportHandler ErrorGetHandler() { return s_errorHandler; }
void ErrorSetReportTime() { s_reportTime.store(TimeGetTickCount()); }
