// Stand-in for the completion of socket operations: one thread waits in epoll for the
// readiness of registered descriptors and hands each readiness to the owner's callback,
// which queues the actual work elsewhere (the sockets post it to the general pool).
//
// Arming is one-shot: a descriptor reports once per PollerArm, so the owner re-arms
// with whatever it still waits for. Readiness is level-triggered, so arming after a
// transfer found nothing to do cannot miss data that arrived in between.
#pragma once

#include <cstdint>

namespace Platform {

// Runs on the poll thread with the poller's lock held: it must be quick and must not
// call back into the poller. events holds POLLER_* bits.
using PollerCallback = void (*)(void* param, uint32_t events);

enum : uint32_t {
    POLLER_READ = 1,   // readable, or the peer closed
    POLLER_WRITE = 2,  // writable, or a connect finished
    POLLER_ERROR = 4,  // an error or hang-up on the descriptor
};

// Registers the descriptor, disarmed, starting the poll thread when needed. 0 on failure.
uint64_t PollerAdd(int fd, PollerCallback callback, void* param);
// Arms the registration for the POLLER_READ / POLLER_WRITE bits given.
bool PollerArm(uint64_t id, uint32_t events);
// Forgets the registration; once it returns the callback is not running and never runs
// again for it. The descriptor must still be open.
void PollerRemove(uint64_t id);
// Stops and joins the poll thread; a later PollerAdd starts it again.
void PollerStop();

}  // namespace Platform
