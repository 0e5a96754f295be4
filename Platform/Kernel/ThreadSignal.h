// Per-thread signals the platform layer needs beyond locks and events:
//
// - the message signal: an eventfd per thread that its message queue raises when input
//   or a message arrives, so that a thread can wait for "time passed or a message came";
// - suspension for reports: a signal handshake stops a thread inside a signal handler,
//   hands its registers to the suspender and holds it there until it is resumed,
//   optionally at another instruction.
#pragma once

#include <sys/types.h>
#include <ucontext.h>

#include <atomic>
#include <cstdint>

namespace Platform {

// The kernel's id of the calling thread.
pid_t ThreadCurrentId();

// The calling thread's message signal, made on first use; it stays valid while the thread lives.
int ThreadMessageHandle();
// Raises a thread's message signal (from any thread).
void ThreadMessageRaise(int handle);
// Waits until the calling thread's message signal is raised or the time, in 100-ns
// units, has passed; a raised signal is consumed. True when the signal ended the wait.
bool ThreadMessageWait(uint64_t time100ns);

// One suspension. The suspender owns the record; it must stay valid until the thread
// has been resumed or the suspension failed.
struct ThreadSuspendRecord {
    std::atomic<int> state{0};
    ucontext_t context;
    void* resumeAt = nullptr;
};
// Stops thread tid and copies its registers into the record. False when the thread did
// not answer within timeoutMs; the record must then never be reused or freed, since the
// thread may still answer later.
bool ThreadSuspend(pid_t tid, ThreadSuspendRecord* record, unsigned timeoutMs);
// Lets a suspended thread go on, at resumeAt when it is not null, and waits until the
// thread has read the record for the last time. False when it did not within two
// seconds: the record must then never be reused or freed.
bool ThreadResume(ThreadSuspendRecord* record, void* resumeAt);

}  // namespace Platform
