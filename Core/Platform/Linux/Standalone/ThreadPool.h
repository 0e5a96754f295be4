// The two thread pools: index 0 the general pool, index 1 the "File" pool, each with
// twice as many workers as processors (at most 32). Workers complete the operations of
// the I/O objects of their pool and run posted work. The first half of the general
// pool's workers (at least one) are idle workers: whenever no packet is waiting, and at
// least every 2000 ms, they run the idle callbacks, each of which returns how many
// milliseconds may pass before it wants to run again; an idle worker never waits longer
// than 250 ms between runs. When the callbacks ask to run again at once twice within one
// tick of the millisecond clock, the worker waits for the next tick (a packet ends the
// wait): a running main context is paced by the clock instead of spinning a core.
//
// Pool workers must not block; only idle callbacks may (the flag of ThreadSetFailWaitCall
// is lifted while they run), and they may run on several idle workers at once.
#pragma once

#include "Core/Basics/Types.h"

namespace Platform {
class CIoConn;
}

constexpr unsigned THREAD_MAX_WORKER_THREAD_COUNT = 32;

enum ThreadPoolIndex {
    THREAD_POOL_GENERAL = 0,
    THREAD_POOL_FILE = 1,
};

struct ThreadPool;

// Receives the worker index (from 1); returns the milliseconds until it wants to run again.
using ThreadIdleCallback = u32 (*)(u32 workerIndex);
using ThreadCallback = void (*)(void* param);

// Creates the general pool, then the file pool; once, from PlatformStart.
void ThreadPoolsCreate();
// Stops every worker (waiting for running callbacks) and frees both pools.
void ThreadPoolsDestroy();
// Workers per pool; set before the pools exist.
void ThreadSetWorkerCount(unsigned count);
unsigned ThreadGetWorkerCount();
unsigned ThreadGetIdleWorkerCount();
// Workers per pool for a processor count: twice the processors, at most 32 (logging
// when the limit cuts it).
unsigned ThreadCalcWorkerCount(unsigned processors);

ThreadPool* ThreadPoolGet(unsigned index);
// Lets the object's completions arrive on the pool, keyed by the object.
bool ThreadPoolAssociate(ThreadPool* pool, Platform::CIoConn* conn);
// Queues a completion by hand.
void ThreadPoolPostCompletion(ThreadPool* pool, Platform::CIoConn* key, void* overlapped, u32 bytes);

// One general-pool worker calls callback(param) once.
void ThreadPoolPost(ThreadCallback callback, void* param);
// Wakes a general-pool worker, which runs the idle callbacks when it is an idle worker.
void ThreadPoolWake();

// Idle callbacks run in registration order; duplicates are allowed.
void ThreadAddIdleCallback(ThreadIdleCallback callback);
// Removes the first registration; a run already under way still calls it.
void ThreadRemoveIdleCallback(ThreadIdleCallback callback);
// Every idle worker calls callback(param) exactly once.
void ThreadRunOnIdleWorkers(ThreadCallback callback, void* param);
