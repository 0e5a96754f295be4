// Deadlock reports for the thread watchdog: the state of every registered thread goes
// to the installed error-report handler (code 1).
#pragma once

#include "Core/Collections/List.h"
#include "Core/Platform/Linux/Standalone/Error.h"

namespace Platform {
class CThread;
}

// Suspends every listed thread, reads its registers, resumes them all and reports
// "Deadlock" naming the stuck thread, or "Check Deadlock" when stuck is null. A stuck
// thread is then sent into ErrorCrashLoop and the process ends with exit code 1: the
// call does not return. Without one it returns after the handler.
void ErrorDeadlockReport(const TList<Platform::CThread>& threads, Platform::CThread* stuck);
// True while the keys D, L, Alt, Shift and Ctrl are all held down.
bool ErrorDeadlockKeysDown();
// Where a stuck thread is sent: stores to address 0 for ever.
[[noreturn]] void ErrorCrashLoop();
// True on a thread that faulted inside ErrorCrashLoop: the fault filter ends the process
// with exit code 1 without a second report.
bool ErrorInCrashLoop();
