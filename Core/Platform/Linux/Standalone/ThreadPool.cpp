/*
 * Runs two pools of worker threads, each fed by its own completion port. A post with a non-zero
 * key is an operation that TakePacket hands to its CIoConn; key 0 carries a heap-allocated
 * WorkPacket that the taking worker runs and frees. The lower-numbered workers of the general pool
 * also run the idle callbacks between packets, and JobRunner is one such callback, which runs each
 * queued IdleJob once on every one of them. The worker counts are settled by the time the first
 * pool's threads start.
 */
#include "Core/Platform/Linux/Standalone/ThreadPool.h"

#include <unistd.h>

#include <atomic>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Core/Platform/Linux/Standalone/IoConn.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Platform/Linux/Standalone/Platform.h"
#include "Core/Platform/Linux/Standalone/Thread.h"
#include "Platform/Kernel/CompletionPort.h"

namespace {

constexpr u32 IDLE_MAX_WAIT_MS = 250;
constexpr u32 IDLE_RUN_PERIOD_MS = 2000;

struct ThreadPoolWorker {
    ThreadPool* pool;
    u32 index;  // from 1
    IThread* thread;
};

enum WorkPacketType : u32 {
    WORK_PACKET_WAKE = 0,
    WORK_PACKET_CALLBACK = 1,
};

struct WorkPacket : Platform::IoOp {
    u32 type;
    ThreadCallback callback;
    void* param;

    WorkPacket(u32 packetType, ThreadCallback cb, void* p)
        : IoOp(0, 0, 1, nullptr), type(packetType), callback(cb), param(p) {}
};

struct IdleJob {
    ThreadCallback callback;
    void* param;
    u32 pending;  // bit i - 1: idle worker i has not run it yet
};

}  // namespace

struct ThreadPool {
    std::atomic<u32> stopping{0};
    Platform::CCompletionPort port;
    u32 general;
    unsigned workerCount = 0;
    ThreadPoolWorker workers[THREAD_MAX_WORKER_THREAD_COUNT];
};

namespace {

ThreadPool* s_threadPools[2];
unsigned s_workerThreadCount;
unsigned s_idleWorkerCount;

// Both arrays are guarded by the thread lock.
TFArray<ThreadIdleCallback>& IdleCallbacks() {
    static TFArray<ThreadIdleCallback>* s_callbacks = [] {
        auto* callbacks = new TFArray<ThreadIdleCallback>;
        callbacks->SetGrowStep(64);
        return callbacks;
    }();
    return *s_callbacks;
}

TFArray<IdleJob>& IdleJobs() {
    static TFArray<IdleJob>* s_jobs = [] {
        auto* jobs = new TFArray<IdleJob>;
        jobs->SetGrowStep(21);
        return jobs;
    }();
    return *s_jobs;
}

void PostPacket(ThreadPool* pool, u32 type, ThreadCallback callback, void* param) {
    void* block = MemAlloc(sizeof(WorkPacket), false, __FILE__, __LINE__);
    auto* packet = new (block) WorkPacket(type, callback, param);
    // The packet now belongs to whoever takes it from the port. The cast matters because
    // TakePacket turns the void* back into an IoOp*, not a WorkPacket*.
    pool->port.Post(0, static_cast<Platform::IoOp*>(packet), 0);
}

// 1 when a packet was handled, 0 on a time-out or an empty post.
int TakePacket(Platform::CThread* self, ThreadPool* pool, u32 milliseconds) {
    uintptr_t key;
    void* overlapped;
    u32 bytes;
    // Time spent blocked on the port must not count as running, or the watchdog would report an
    // idle worker as stuck.
    self->WaitBegin();
    pool->port.Get(milliseconds, &key, &overlapped, &bytes);
    self->WaitEnd();
    if (!overlapped)
        return 0;
    auto* op = static_cast<Platform::IoOp*>(overlapped);
    if (key) {
        reinterpret_cast<Platform::CIoConn*>(key)->Dispatch(op, bytes);
        return 1;
    }
    auto* packet = static_cast<WorkPacket*>(op);
    // A wake packet has nothing to run; its effect is the returned 1, after which an idle worker
    // polls without waiting and reaches its callbacks once the port is empty.
    if (packet->type == WORK_PACKET_CALLBACK)
        packet->callback(packet->param);
    packet->~WorkPacket();
    MemFree(packet);
    return 1;
}

// Runs a copy of the callbacks, so that callbacks may add and remove callbacks.
u32 RunIdleCallbacks(u32 workerIndex) {
    TFArray<ThreadIdleCallback> callbacks;
    {
        CCriticalSectionLock lock(ThreadLock());
        callbacks = IdleCallbacks();
    }
    ThreadSetFailWaitCall(false);
    // The shortest wish wins: results of 500 and 40 give 40, and with no callbacks the value stays
    // 0xFFFFFFFF.
    u32 wait = 0xFFFFFFFF;
    for (unsigned i = 0; i < callbacks.Count(); ++i) {
        u32 result = callbacks[i](workerIndex);
        if (result < wait)
            wait = result;
    }
    ThreadSetFailWaitCall(true);
    return wait;
}

u32 JobRunner(u32 workerIndex) {
    u32 bit = 1u << (workerIndex - 1);
    // Not advanced after a job: a removal moves the next job into its place, and a kept job has
    // lost this worker's bit. If another worker meanwhile removes an earlier entry, an unseen job
    // can slip below position; it keeps its bit for the next run, which starts at 0.
    unsigned position = 0;
    for (;;) {
        IdleJob job;
        {
            CCriticalSectionLock lock(ThreadLock());
            TFArray<IdleJob>& jobs = IdleJobs();
            while (position < jobs.Count() && !(jobs[position].pending & bit))
                ++position;
            if (position >= jobs.Count())
                return 0xFFFFFFFF;
            job = jobs[position];
            jobs[position].pending &= ~bit;
            if (!jobs[position].pending) {
                jobs.Move(position, position + 1, jobs.Count() - position - 1);
                jobs.Trim(jobs.Count() - 1);
                // ThreadRemoveIdleCallback takes the thread lock a second time on the same thread,
                // so that lock has to be recursive.
                if (!jobs.Count())
                    ThreadRemoveIdleCallback(JobRunner);
            }
        }
        job.callback(job.param);
    }
}

u32 WorkerProc(IThreadContext* context, void* param) {
    auto* self = static_cast<Platform::CThread*>(context);
    auto* worker = static_cast<ThreadPoolWorker*>(param);
    ThreadPool* pool = worker->pool;
    context->EnableDeadlockCheck();
    ThreadSetFailWaitCall(true);
    if (pool->general && worker->index <= s_idleWorkerCount) {
        u32 lastIdleRun = 0;
        u32 wait = 0;
        while (!pool->stopping.load()) {
            if (TakePacket(self, pool, wait)) {
                wait = 0;
                // Packets go first, but under a steady stream the callbacks still get a turn once
                // 2000 ms have passed since their last run. Before that, only an empty port leads
                // to them.
                if (TimeGetTickCount() - lastIdleRun < IDLE_RUN_PERIOD_MS)
                    continue;
            }
            u32 started = TimeGetTickCount();
            u32 result = RunIdleCallbacks(worker->index);
            // The cap lets a quiet worker notice a newly added callback within about 250 ms
            // without a wake, even when the list was empty and the result is 0xFFFFFFFF.
            wait = result < IDLE_MAX_WAIT_MS ? result : IDLE_MAX_WAIT_MS;
            // A callback that wants to run again at once (a running main context) is paced
            // by the millisecond clock: a run that starts in the millisecond the last one
            // ended would see no time pass, so the worker waits for the next tick (a packet
            // ends the wait early) instead of spinning a core.
            if (!wait && started == lastIdleRun)
                wait = 1;
            // The period between runs under a stream of packets counts from the end of a
            // run: long callbacks do not take a larger share of the worker.
            lastIdleRun = TimeGetTickCount();
        }
    } else {
        while (!pool->stopping.load())
            TakePacket(self, pool, Platform::CCompletionPort::WAIT_INFINITE);
    }
    return 0;
}

ThreadPool* PoolCreate(u32 general) {
    void* block = MemAlloc(sizeof(ThreadPool), false, __FILE__, __LINE__);
    auto* pool = new (block) ThreadPool;
    pool->general = general;
    if (!s_workerThreadCount) {
        long processors = sysconf(_SC_NPROCESSORS_ONLN);
        s_workerThreadCount = ThreadCalcWorkerCount(processors > 0 ? static_cast<unsigned>(processors) : 1);
    }
    // Half the workers, at least one: 8 workers give 4, and 1 gives 1. It has to be set before the
    // threads start, because WorkerProc compares its index with it.
    if (!s_idleWorkerCount)
        s_idleWorkerCount = s_workerThreadCount / 2 ? s_workerThreadCount / 2 : 1;
    pool->workerCount = s_workerThreadCount;
    for (u32 index = 1; index <= pool->workerCount; ++index) {
        const wchar* kind = !general ? u"File" : index <= s_idleWorkerCount ? u"Idle" : u"Io";
        wchar name[80];
        StrPrintf(name, arrsize(name), u"ThreadPoolWorker%s", kind);
        ThreadPoolWorker& worker = pool->workers[index - 1];
        worker.pool = pool;
        worker.index = index;
        worker.thread = nullptr;
        ThreadCreate(WorkerProc, &worker, name, &worker.thread);
    }
    return pool;
}

void PoolDestroy(ThreadPool* pool) {
    // The flag precedes the posts so that a worker woken by an empty post sees it and leaves. Each
    // worker takes at most one more post after that, so one for each is enough.
    pool->stopping.store(1);
    for (unsigned i = 0; i < pool->workerCount; ++i)
        pool->port.Post(0, nullptr, 0);
    for (unsigned i = 0; i < pool->workerCount; ++i) {
        if (IThread* thread = pool->workers[i].thread) {
            thread->Stop();
            thread->Release();
        }
    }
    // Packets no worker took before it stopped (the wake an exit posts) are freed here.
    uintptr_t key;
    void* overlapped;
    u32 bytes;
    while (pool->port.Get(0, &key, &overlapped, &bytes)) {
        // Keyed entries are operations of a CIoConn, not packets, and are passed over. A callback
        // packet left here is freed without its callback being called.
        if (key || !overlapped)
            continue;
        auto* packet = static_cast<WorkPacket*>(static_cast<Platform::IoOp*>(overlapped));
        packet->~WorkPacket();
        MemFree(packet);
    }
    pool->~ThreadPool();
    MemFree(pool);
}

}  // namespace

unsigned ThreadCalcWorkerCount(unsigned processors) {
    unsigned count = processors * 2;
    if (count > THREAD_MAX_WORKER_THREAD_COUNT) {
        LogWrite(LOG_TYPE_ERROR, "THREAD_MAX_WORKER_THREAD_COUNT too small for current system");
        count = THREAD_MAX_WORKER_THREAD_COUNT;
    }
    return count;
}

void ThreadPoolsCreate() {
    if (!ASSERT(!s_threadPools[0]))
        return;
    // Held over both creations, so an idle worker that starts early waits in RunIdleCallbacks
    // until both pools are set.
    CCriticalSectionLock lock(ThreadLock());
    s_threadPools[THREAD_POOL_GENERAL] = PoolCreate(1);
    s_threadPools[THREAD_POOL_FILE] = PoolCreate(0);
}

// Runs without taking the thread lock, which the workers need to leave the registry while
// PoolDestroy joins them.
void ThreadPoolsDestroy() {
    for (ThreadPool*& pool : s_threadPools) {
        if (pool) {
            PoolDestroy(pool);
            pool = nullptr;
        }
    }
}

// Must come before the pools are created; PoolCreate then keeps this count instead of taking two
// workers per processor.
void ThreadSetWorkerCount(unsigned count) {
    ASSERT(count);
    ASSERT(!s_workerThreadCount);
    s_workerThreadCount = count < THREAD_MAX_WORKER_THREAD_COUNT ? count : THREAD_MAX_WORKER_THREAD_COUNT;
}

unsigned ThreadGetWorkerCount() { return s_workerThreadCount; }

unsigned ThreadGetIdleWorkerCount() { return s_idleWorkerCount; }

ThreadPool* ThreadPoolGet(unsigned index) { return index < arrsize(s_threadPools) ? s_threadPools[index] : nullptr; }

bool ThreadPoolAssociate(ThreadPool* pool, Platform::CIoConn* conn) {
    // Completions are posted to the pool by whoever finishes the operation, keyed by the
    // object, so there is nothing to register with the system.
    return pool && conn;
}

void ThreadPoolPostCompletion(ThreadPool* pool, Platform::CIoConn* key, void* overlapped, u32 bytes) {
    // The key must not be null: TakePacket would treat the operation as a WorkPacket and free it.
    pool->port.Post(reinterpret_cast<uintptr_t>(key), overlapped, bytes);
}

void ThreadPoolPost(ThreadCallback callback, void* param) {
    if (!ASSERT(callback))
        return;
    PlatformStart();
    PostPacket(s_threadPools[THREAD_POOL_GENERAL], WORK_PACKET_CALLBACK, callback, param);
}

void ThreadPoolWake() {
    PlatformStart();
    PostPacket(s_threadPools[THREAD_POOL_GENERAL], WORK_PACKET_WAKE, nullptr, nullptr);
}

void ThreadAddIdleCallback(ThreadIdleCallback callback) {
    PlatformStart();
    CCriticalSectionLock lock(ThreadLock());
    IdleCallbacks().Add(callback);
}

// Removes the first match only, so a callback added twice stays once. A worker that copied the
// list earlier may still call it after this returns.
void ThreadRemoveIdleCallback(ThreadIdleCallback callback) {
    CCriticalSectionLock lock(ThreadLock());
    TFArray<ThreadIdleCallback>& callbacks = IdleCallbacks();
    for (unsigned i = 0; i < callbacks.Count(); ++i) {
        if (callbacks[i] == callback) {
            callbacks.Move(i, i + 1, callbacks.Count() - i - 1);
            callbacks.Trim(callbacks.Count() - 1);
            return;
        }
    }
}

void ThreadRunOnIdleWorkers(ThreadCallback callback, void* param) {
    if (!ASSERT(callback))
        return;
    PlatformStart();
    CCriticalSectionLock lock(ThreadLock());
    // One bit for each idle worker: 4 give 0xF. Shifting a 32-bit value by 32 is undefined in C++,
    // hence the separate case.
    u32 all = s_idleWorkerCount >= 32 ? 0xFFFFFFFFu : (1u << s_idleWorkerCount) - 1;
    TFArray<IdleJob>& jobs = IdleJobs();
    // The runner is registered exactly while jobs are waiting.
    if (!jobs.Count())
        IdleCallbacks().Add(JobRunner);
    // What param points to has to stay valid until the last idle worker has run the job, and the
    // callback may run on several workers at the same time.
    jobs.Add({callback, param, all});
}
