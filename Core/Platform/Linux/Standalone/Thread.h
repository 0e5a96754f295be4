// The engine's threads. Every thread the engine starts is a Platform::CThread: a
// reference-counted object that runs a procedure with its own wake event and stop flag,
// listed in one registry. The registry feeds the deadlock watchdog - once enabled, it
// looks every 5000 ms for a watched thread that has run more than 120000 ms without
// waiting (not within 300000 ms of an error report) - and the shutdown, which reports
// threads that never ended.
//
// Threads that must never block (the pool workers outside their idle callbacks) carry a
// must-not-wait flag; the blocking helpers assert "AssertCanWait" on them.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>

#include "Core/Basics/Types.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Linux/Common/Sync.h"

// Results of IThreadContext::Wait.
enum ThreadWaitResult : unsigned {
    THREAD_WAIT_STOP = 0,     // a stop was requested
    THREAD_WAIT_TIMEOUT = 1,  // the time ran out
    THREAD_WAIT_WOKEN = 2,    // IThread::Wake
};
constexpr unsigned THREAD_WAIT_INFINITE = 0xFFFFFFFF;

class IThread {
public:
    // Asserts "m_refCount.count" first; the object is destroyed at 0.
    virtual void Release() = 0;
    virtual void AddRef() = 0;
    virtual unsigned GetRefCount() const = 0;
    virtual ~IThread() = default;
    // Sets the stop flag, wakes the thread and waits without limit until it has ended.
    virtual void Stop() = 0;
    virtual void Wake() = 0;
};

class IThreadContext {
public:
    // Lets the watchdog watch this thread.
    virtual void EnableDeadlockCheck() = 0;
    // Waits on the thread's wake event (THREAD_WAIT_INFINITE allowed). A wake signalled
    // before the wait is kept until one wait consumes it.
    virtual unsigned Wait(unsigned milliseconds) = 0;

protected:
    ~IThreadContext() = default;
};

// The thread's procedure; its result is the thread's exit code.
using ThreadProc = u32 (*)(IThreadContext* context, void* param);

namespace Platform {

class CThread final : public IThread, public IThreadContext {
public:
    CThread(ThreadProc proc, void* param, const wchar* name);
    ~CThread() override;

    void Release() override;
    void AddRef() override;
    unsigned GetRefCount() const override;
    void Stop() override;
    void Wake() override;
    void EnableDeadlockCheck() override;
    unsigned Wait(unsigned milliseconds) override;

    // Bookkeeping round a wait that does not go through Wait (a pool's port).
    void WaitBegin();
    void WaitEnd();

    const wchar* Name() const { return m_name; }
    // The kernel's thread id; 0 until the thread runs.
    pid_t ThreadId() const { return m_threadId.load(); }
    bool DeadlockCheckEnabled() const { return m_deadlockCheck.load() != 0; }
    bool IsRunning() const { return m_running.load() != 0; }
    u32 RunningSince() const { return m_runningSince.load(); }
    void SetRunningSince(u32 ms) { m_runningSince.store(ms); }

    // Registers and starts the thread; with out given, *out receives a reference.
    void Launch(IThread** out);

    TLink<CThread> m_link;

private:
    static void* ThreadStart(void* object);

    volatile u32 m_refCount = 0;
    std::atomic<u32> m_stop{0};
    std::atomic<u32> m_deadlockCheck{0};
    std::atomic<u32> m_running{0};
    std::atomic<u32> m_runningSince{0};
    CEvent m_wake{0, 1};
    pthread_t m_thread{};
    bool m_created = false;
    bool m_joined = false;
    CCriticalSection m_joinLock;
    std::atomic<pid_t> m_threadId{0};
    ThreadProc m_proc;
    void* m_param;
    wchar m_name[64];
};

// The registry, guarded by ThreadLock.
TList<CThread>& ThreadList();

}  // namespace Platform

// The thread lock: the registry, the idle callbacks and jobs, the pools' creation and
// the watchdog's scans.
CCriticalSection& ThreadLock();

// Creates and starts a thread; with thread given, *thread receives a reference that the
// caller releases.
void ThreadCreate(ThreadProc proc, void* param, const wchar* name, IThread** thread);

// Marks the calling thread as one that must (not) wait.
void ThreadSetFailWaitCall(bool failWait);
// Asserts "AssertCanWait" at the caller's file and line when the calling thread must not wait.
void AssertCanWait(const char* file, unsigned line);
void ThreadSleep(unsigned milliseconds);
// Waits until the time has passed or input or a message arrives for the calling thread;
// returns at once for milliseconds <= 0.
void ThreadWaitForMessage(int milliseconds);

// Check flags of the watchdog.
enum ThreadDeadlockFlags : u32 {
    THREAD_DEADLOCK_KEYS = 1,   // report while D, L, Alt, Shift and Ctrl are held
    THREAD_DEADLOCK_STUCK = 2,  // report a watched thread stuck for 120000 ms
};
// ORs the flags in; non-zero flags start the watchdog (once).
void ThreadEnableDeadlockCheck(u32 flags);
// Starts the watchdog (once) and has it report all threads on its next turn, at once.
void ThreadDeadlockReportNow();
// One check on the calling thread; force reports whatever the flags find.
void ThreadDeadlockCheck(int force);
// Destroys the pools, stops the watchdog, waits up to 10000 ms for the threads to end
// and reports those that did not ("Deadlock on shutdown").
void ThreadShutdown();
