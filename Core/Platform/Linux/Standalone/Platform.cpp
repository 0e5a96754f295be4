#include "Core/Platform/Linux/Standalone/Platform.h"

#include <cstdlib>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Core/Platform/Linux/Standalone/Address.h"
#include "Core/Platform/Linux/Standalone/Change.h"
#include "Core/Platform/Linux/Standalone/Socket.h"
#include "Core/Platform/Linux/Standalone/Thread.h"
#include "Core/Platform/Linux/Standalone/ThreadPool.h"

// Process start has no network library to start or stop: Linux sockets need none, so
// there is no start-up failure to report and the exit routine has nothing to clean up.
// The per-thread no-block flag is a thread_local (Thread.cpp), not an allocated slot.

namespace {

volatile u32 s_perfs[PERF_COUNT];

// Set when the program should end. Auto reset: the wait that sees it consumes it, so the
// event system can be started and waited for again in the same process.
CEvent s_exitEvent{0, 1};
CCriticalSection s_platformLock;
bool s_started;
bool s_ready;  // the pools exist: set after s_started, once they are built
// Cleared by the first PlatformStart, which registers the exit routine.
volatile u32 s_registerExit = 1;

void PlatformExitRoutine() { PlatformShutdown(); }

}  // namespace

// The pools only. "FilePendingThread" belongs to the file service, which starts it with
// the first asynchronous file (AsyncFile.cpp) so that a program that opens none runs no
// idle thread; its shutdown callback waits for the transfers, reports the files left
// open and stops that thread, so PlatformShutdown's callbacks cover the file service
// whole before the sockets stop (the thread issues file transfers only, so stopping it
// ahead of the sockets changes nothing).
void PlatformStart() {
    // Every post to the pools passes here: once the pools exist, one read answers.
    if (__atomic_load_n(&s_ready, __ATOMIC_ACQUIRE))
        return;
    if (AtomicExchange(&s_registerExit, 0u))
        atexit(PlatformExitRoutine);
    CCriticalSectionLock lock(s_platformLock);
    if (s_started)
        return;
    s_started = true;
    ThreadPoolsCreate();
    __atomic_store_n(&s_ready, true, __ATOMIC_RELEASE);
}

void PlatformWaitForExit() {
    ThreadPoolWake();
    s_exitEvent.Wait();
}

void PlatformSignalExit() { s_exitEvent.Set(); }

void PlatformShutdown() {
    __atomic_store_n(&s_ready, false, __ATOMIC_RELEASE);
    PlatformRunShutdownCallbacks();
    SocketShutdown();
    AddressLookupShutdown();
    ChangeMonitorShutdown();
    ThreadShutdown();
    CCriticalSectionLock lock(s_platformLock);
    s_started = false;
}

void PlatformPerfIncrement(unsigned perf) {
    if (ASSERT(perf < arrsize(s_perfs)))
        AtomicIncrement(&s_perfs[perf]);
}

void PlatformPerfDecrement(unsigned perf) {
    if (ASSERT(perf < arrsize(s_perfs)))
        AtomicDecrement(&s_perfs[perf]);
}

void PlatformPerfAdd(unsigned perf, u32 value) {
    if (ASSERT(perf < arrsize(s_perfs)))
        AtomicAdd(&s_perfs[perf], value);
}

void PlatformPerfSubtract(unsigned perf, u32 value) {
    if (ASSERT(perf < arrsize(s_perfs)))
        AtomicAdd(&s_perfs[perf], 0u - value);
}

u32 PlatformPerfGet(unsigned perf) {
    if (!ASSERT(perf < arrsize(s_perfs)))
        return 0;
    return __atomic_load_n(&s_perfs[perf], __ATOMIC_SEQ_CST);
}
