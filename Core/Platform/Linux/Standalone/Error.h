// Assertions, fatal errors and unhandled faults all end in one installed report
// handler, followed by the configured reaction: terminate, or hand the event to a
// debugger or the system.
//
// Report codes: 0 assertion, 1 deadlock, 2 unhandled exception, 3 LogFatal,
// 4 "Handle" (handles left open), 5 out of memory ("Heap").
#pragma once

#include <ucontext.h>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"
#include "Platform/Kernel/Exception.h"

enum ErrorAssertBehavior {
    ERROR_ASSERT_TERMINATE = 0,        // exit code 1
    ERROR_ASSERT_BREAK = 1,            // a debugger may resume; without one the system ends it
    ERROR_ASSERT_BREAK_TERMINATE = 2,  // a debugger may resume; without one exit code 1
    ERROR_ASSERT_BEHAVIORS = 3,
};

enum ErrorExceptBehavior {
    ERROR_EXCEPT_TERMINATE = 0,        // exit code 1 after the report
    ERROR_EXCEPT_CONTINUE_SEARCH = 1,  // on to the previous handler or the system
    ERROR_EXCEPT_BEHAVIORS = 2,
};

// The report a handler receives; valid only during the call.
class IErrorReportInfo {
public:
    virtual unsigned GetCode() const = 0;
    virtual const char* GetText() const = 0;
    virtual const char* GetFile() const = 0;
    virtual unsigned GetLine() const = 0;
    // Null when there is none.
    virtual const char* GetExtra() const = 0;
    // The signal information of an exception report, or null.
    virtual const void* GetExceptionPointers() const = 0;
    virtual unsigned GetThreadCount() const = 0;
    virtual const char* GetThreadName(unsigned index) const = 0;
    virtual bool IsFaultThread(unsigned index) const = 0;
    virtual unsigned GetThreadId(unsigned index) const = 0;
    virtual const ucontext_t* GetThreadContext(unsigned index) const = 0;

protected:
    ~IErrorReportInfo() = default;
};

// Returns 0 to act by the configured behaviour, non-zero to pass the event on.
using ErrorReportHandler = int (*)(const IErrorReportInfo& report);

[[gnu::cold]] void ErrorFatal(unsigned code, const char* text, const char* file, unsigned line, const char* extra);
// An assertion whose report shows the given call site: the report's thread context holds
// instruction, stack and frame as its instruction, stack and frame pointers (AssertFailed
// gives its caller's). Returns as AssertFailed does.
[[gnu::cold]] void ErrorAssertFailedAt(const char* expression, const char* file, unsigned line,
                                       const void* instruction, const void* stack, const void* frame);
// May be called once, while the default handler is installed.
void ErrorSetHandler(ErrorReportHandler handler, int assertBehavior, int exceptBehavior);
// Appends the report to "Corvane.log" in the application folder; returns 0.
int PlatformDefaultErrorReportHandler(const IErrorReportInfo& report);

// Start-up: installs the fault filter (the calling thread gets its alternate stack)
// and the runtime hooks.
void ErrorInstallFilter();
void ErrorUnpatchSetFilter();
void ErrorHookInstall();
// The runtime's pure-virtual call, as an assertion.
void ErrorPureCallHook();

// The guard the event loop puts round each run of an event context
// (Platform::CExceptionGuard): 0 for a breakpoint left in the code, which the thread then
// steps over; 1 for any other fault, which goes on to the fatal handling once the guard
// has hidden the program's topmost render window (ErrorHideTopmostWindow, which lives
// beside that window in Engine/Input/InputWindow.h). The report breakpoints are raised
// only for an attached debugger, which takes them first.
int ErrorExceptionFilter(const Platform::ExceptionInfo& exception);

// The first step of every report: stops in an attached debugger.
void PlatformDebugBreak();
bool PlatformIsDebuggerAttached();
// Names the calling thread for a debugger.
void ErrorSetThreadName(const wchar* name);
// The installed handler, for reports built elsewhere (deadlocks).
ErrorReportHandler ErrorGetHandler();
// Records the real time of a report that is built outside this file.
void ErrorSetReportTime();
// The real millisecond time of the last report (0 before any); the deadlock watchdog
// measures its quiet period from it.
u32 ErrorGetReportTime();
