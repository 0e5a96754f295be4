/*
 * Starts, tracks and stops reference-counted threads and watches them for hangs. ThreadCreate
 * builds a CThread; Launch links it into the registry and starts ThreadStart, which runs the
 * procedure and unlinks the thread at its end. The watchdog scans the registry under ThreadLock
 * and judges a thread by the running flag and start time that WaitBegin and WaitEnd keep.
 * ThreadShutdown ends the pools first, then the watchdog, then waits for the remaining threads, so
 * its caller must not hold ThreadLock.
 */
#include "Core/Platform/Linux/Standalone/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Core/Platform/Linux/Standalone/ErrorDeadlock.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Platform/Linux/Standalone/Platform.h"
#include "Core/Platform/Linux/Standalone/ThreadPool.h"
#include "Platform/Kernel/Exception.h"
#include "Platform/Kernel/ThreadSignal.h"

namespace {

constexpr u32 WATCHDOG_PERIOD_MS = 5000;
constexpr i32 STUCK_MS = 120000;
constexpr u32 QUIET_AFTER_REPORT_MS = 300000;
constexpr u32 SHUTDOWN_WAIT_MS = 10000;
// The watchdog waits in slices so that its period follows the tick count, which tests drive.
constexpr unsigned WATCHDOG_SLICE_MS = 50;

thread_local bool t_failWaitCall;

std::atomic<u32> s_checkFlags{0};
CEvent* s_watchdogEvent;
pthread_t s_watchdogThread;
bool s_watchdogRunning;
volatile u32 s_watchdogStarted;
std::atomic<bool> s_watchdogStop{false};

// The thread's id for the registry's list type, which needs the link's offset.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr int THREAD_LINK_OFFSET = static_cast<int>(offsetof(Platform::CThread, m_link));
#pragma GCC diagnostic pop

// The first watched thread that has run more than STUCK_MS without waiting, or null;
// nothing within the quiet period after an error report. The thread lock is held.
Platform::CThread* FindStuckThread() {
    u32 now = TimeGetTickCount();
    // Unsigned subtraction survives the wrap of the tick count: a report at 0xFFFFFF00 seen at
    // 0x00000100 is 512 ms old. A report time of 0 counts as no report.
    if (ErrorGetReportTime() && now - ErrorGetReportTime() < QUIET_AFTER_REPORT_MS)
        return nullptr;
    for (Platform::CThread* thread = Platform::ThreadList().Head(); thread; thread = thread->m_link.Next()) {
        if (!thread->DeadlockCheckEnabled() || !thread->IsRunning())
            continue;
        // The difference is signed because a thread can leave a wait after now was read: a start 5
        // ms later than now gives -5, not a huge unsigned age.
        if (static_cast<i32>(now - thread->RunningSince()) > STUCK_MS) {
            // A thread that stays stuck is reported again only after another STUCK_MS.
            thread->SetRunningSince(now);
            return thread;
        }
    }
    return nullptr;
}

// One turn's wait: true when the event ended it.
bool WatchdogWait() {
    u32 start = TimeGetTickCount();
    for (;;) {
        if (s_watchdogEvent->Wait(WATCHDOG_SLICE_MS))
            return true;
        if (s_watchdogStop.load() || TimeGetTickCount() - start >= WATCHDOG_PERIOD_MS)
            return false;
    }
}

void* WatchdogMain(void*) {
    Platform::ExceptionThreadAttach();
    ErrorSetThreadName(u"DeadlockWatchdog");
    // The highest priority the process may take, so that it runs while others spin.
    setpriority(PRIO_PROCESS, static_cast<id_t>(Platform::ThreadCurrentId()), -10);
    bool signalled = WatchdogWait();
    // The flag is tested after each wait, so the event that WatchdogStop sets ends the loop
    // instead of forcing a report.
    while (!s_watchdogStop.load()) {
        {
            CCriticalSectionLock lock(ThreadLock());
            u32 flags = s_checkFlags.load();
            Platform::CThread* stuck = (flags & THREAD_DEADLOCK_STUCK) ? FindStuckThread() : nullptr;
            if (stuck || ((flags & THREAD_DEADLOCK_KEYS) && ErrorDeadlockKeysDown()) || signalled)
                ErrorDeadlockReport(Platform::ThreadList(), stuck);
        }
        signalled = WatchdogWait();
    }
    Platform::ExceptionThreadDetach();
    return nullptr;
}

void WatchdogStart() {
    if (AtomicExchange(&s_watchdogStarted, 1u))
        return;
    s_watchdogEvent = new (std::nothrow) CEvent(0, 1);
    if (!s_watchdogEvent)
        LogFatal(__FILE__, __LINE__, "CreateEvent %#x", 0);
    int error = pthread_create(&s_watchdogThread, nullptr, WatchdogMain, nullptr);
    if (error)
        LogFatal(__FILE__, __LINE__, "_beginthreadex %#x", error);
    s_watchdogRunning = true;
}

// The stop flag is set before the event so that the woken watchdog sees it, and the event is
// deleted only after the join because the thread waits on it. Clearing both flags lets a later
// WatchdogStart begin afresh.
void WatchdogStop() {
    if (s_watchdogRunning) {
        s_watchdogStop.store(true);
        s_watchdogEvent->Set();
        pthread_join(s_watchdogThread, nullptr);
        s_watchdogStop.store(false);
        s_watchdogRunning = false;
        AtomicExchange(&s_watchdogStarted, 0u);
    }
    delete s_watchdogEvent;
    s_watchdogEvent = nullptr;
}

}  // namespace

namespace Platform {

// The registry and its lock are never destroyed: the platform shutdown runs at process
// exit, possibly after the destructors of function-local statics.
TList<CThread>& ThreadList() {
    static TList<CThread>* s_threadList = new TList<CThread>(THREAD_LINK_OFFSET);
    return *s_threadList;
}

CThread::CThread(ThreadProc proc, void* param, const wchar* name) : m_proc(proc), m_param(param) {
    StrCopy(m_name, name ? name : u"", arrsize(m_name));
}

CThread::~CThread() {
    // The last reference can be the one the thread itself drops at the end of ThreadStart, where
    // it cannot join itself; detaching lets the system reclaim an unjoined thread.
    if (m_created && !m_joined)
        pthread_detach(m_thread);
    if (m_link.IsLinked())
        m_link.Unlink();
}

void CThread::Release() {
    if (!ASSERT(m_refCount))
        return;
    if (AtomicDecrement(&m_refCount) == 0) {
        this->~CThread();
        MemFree(this);
    }
}

void CThread::AddRef() { AtomicIncrement(&m_refCount); }

unsigned CThread::GetRefCount() const { return __atomic_load_n(&m_refCount, __ATOMIC_SEQ_CST); }

// The flag goes up before the event, so a Wait ended by it returns THREAD_WAIT_STOP. m_joinLock
// makes concurrent callers join just once, and a thread stopping itself skips the join. The caller
// must not hold ThreadLock: the ending thread needs it to leave the registry, and the join would
// never return.
void CThread::Stop() {
    m_stop.store(1);
    m_wake.Set();
    CCriticalSectionLock lock(m_joinLock);
    if (m_created && !m_joined && !pthread_equal(m_thread, pthread_self())) {
        pthread_join(m_thread, nullptr);
        m_joined = true;
    }
}

void CThread::Wake() { m_wake.Set(); }

void CThread::EnableDeadlockCheck() { m_deadlockCheck.store(1); }

void CThread::WaitBegin() { m_running.store(0); }

void CThread::WaitEnd() {
    // The time is stored before the flag, so a scan that sees the flag raised here never pairs it
    // with the start time from before the wait.
    m_runningSince.store(TimeGetTickCount());
    m_running.store(1);
}

unsigned CThread::Wait(unsigned milliseconds) {
    WaitBegin();
    int signalled = m_wake.Wait(milliseconds);
    WaitEnd();
    if (!signalled)
        return THREAD_WAIT_TIMEOUT;
    // A stop is reported only when the event ends the wait; a later wait can time out with the
    // flag set, so the procedure should end on the first THREAD_WAIT_STOP.
    return m_stop.load() ? THREAD_WAIT_STOP : THREAD_WAIT_WOKEN;
}

// The count starts at 0 and reaches 3 with out given, 2 without. Linking, *out and the references
// come before pthread_create because the new thread may rely on them at once.
void CThread::Launch(IThread** out) {
    {
        CCriticalSectionLock lock(ThreadLock());
        AddRef();  // the registry's reference
        ThreadList().Link(this);
    }
    if (out) {
        AddRef();
        *out = this;
    }
    AddRef();  // the running thread's reference
    WaitEnd();
    int error = pthread_create(&m_thread, nullptr, ThreadStart, this);
    if (error) {
        LogWrite(LOG_TYPE_ERROR, "ThreadCreate failed (%d)", error);
        ASSERT_TEXT("_beginthreadex");
        // The thread never runs: drop the references it and the registry would have released.
        {
            CCriticalSectionLock lock(ThreadLock());
            ThreadList().Unlink(this);
        }
        // With out null this takes the count from 2 to 0 and destroys the object. Otherwise the
        // caller still holds a thread that never ran, on which Stop has nothing to join.
        Release();
        Release();
        return;
    }
    m_created = true;
}

void* CThread::ThreadStart(void* object) {
    auto* thread = static_cast<CThread*>(object);
    thread->m_threadId.store(ThreadCurrentId());
    ExceptionThreadAttach();
    PlatformPerfIncrement(PERF_THREADS_STARTED);
    PlatformPerfIncrement(PERF_THREADS);
    ErrorSetThreadName(thread->m_name);
    u32 result = thread->m_proc(thread, thread->m_param);
    {
        CCriticalSectionLock lock(ThreadLock());
        // Unlinking under the lock keeps a scan from meeting a thread that is going away. This
        // Release cannot be the last, since the thread's own reference is held until the end.
        ThreadList().Unlink(thread);
        thread->Release();
    }
    PlatformPerfDecrement(PERF_THREADS);
    ExceptionThreadDetach();
    thread->Release();
    return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

}  // namespace Platform

CCriticalSection& ThreadLock() {
    static CCriticalSection* s_threadLock = new CCriticalSection;
    return *s_threadLock;
}

void ThreadCreate(ThreadProc proc, void* param, const wchar* name, IThread** thread) {
    void* block = MemAlloc(sizeof(Platform::CThread), false, __FILE__, __LINE__);
    (new (block) Platform::CThread(proc, param, name))->Launch(thread);
}

void ThreadSetFailWaitCall(bool failWait) { t_failWaitCall = failWait; }

void AssertCanWait(const char* file, unsigned line) {
    if (t_failWaitCall)
        AssertFailed("AssertCanWait", file, line);
}

void ThreadSleep(unsigned milliseconds) {
    AssertCanWait(__FILE__, __LINE__);
    // 2500 ms becomes 2 s and 500000000 ns. When a signal interrupts it, nanosleep writes the time
    // left into rest, and the loop sleeps just that.
    timespec rest = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000l};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

void ThreadWaitForMessage(int milliseconds) {
    if (milliseconds <= 0)
        return;
    // In 100-ns units, computed in 64 bits so that long waits do not wrap.
    Platform::ThreadMessageWait(static_cast<u64>(milliseconds) * 10000);
}

void ThreadEnableDeadlockCheck(u32 flags) {
    s_checkFlags.fetch_or(flags);
    if (flags)
        WatchdogStart();
}

void ThreadDeadlockReportNow() {
    WatchdogStart();
    s_watchdogEvent->Set();
}

void ThreadDeadlockCheck(int force) {
    CCriticalSectionLock lock(ThreadLock());
    u32 flags = s_checkFlags.load();
    Platform::CThread* stuck = (flags & THREAD_DEADLOCK_STUCK) ? FindStuckThread() : nullptr;
    if (stuck || ((flags & THREAD_DEADLOCK_KEYS) && ErrorDeadlockKeysDown()) || force)
        ErrorDeadlockReport(Platform::ThreadList(), stuck);
}

void ThreadShutdown() {
    ThreadPoolsDestroy();
    WatchdogStop();
    u32 start = TimeGetTickCount();
    // The lock is not held during this wait because ending threads need it to unlink; PERF_THREADS
    // drops only after they have done so.
    while (PlatformPerfGet(PERF_THREADS) && TimeGetTickCount() - start < SHUTDOWN_WAIT_MS)
        ThreadSleep(10);
    CCriticalSectionLock lock(ThreadLock());
    if (Platform::ThreadList().Head()) {
        LogWrite(LOG_TYPE_ERROR, "Deadlock on shutdown");
        ErrorDeadlockReport(Platform::ThreadList(), nullptr);
    }
}
