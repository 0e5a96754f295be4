// Reusable buffer spaces: scratch byte buffers that are used for a short while and
// given back. Buffers of at most SPACE_MAX_KEPT bytes are kept when given back and
// handed out again (the largest released one first, enlarged when too small), so a
// steady state costs no heap call; larger ones are allocated and freed on each use.
// A kept buffer is freed only when its pool is destroyed, so a pool holds as many
// buffers as were ever handed out at once, each of the largest size asked of it.
//
// One global pool serves the process (built at start-up); any thread may use it.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 SPACE_MAX_KEPT = 65536;

// A buffer of at least bytes bytes (bytes > 0); zeroFill clears the first bytes bytes
// (the rest of a larger reused buffer keeps its content).
void* SpaceAlloc(u32 bytes, int zeroFill);
// Gives back a buffer SpaceAlloc returned; anything else is an assertion failure.
void SpaceRelease(void* ptr);

// Start-up: builds the global pool and registers its destruction at exit, where a
// buffer still handed out is an assertion failure.
void SpaceStartup();

namespace Space {

// A pool with its own lock; the global functions use one of these.
class CSpacePool {
public:
    CSpacePool();
    // Asserts that every buffer was given back, then frees them all.
    ~CSpacePool();
    CSpacePool(const CSpacePool&) = delete;
    CSpacePool& operator=(const CSpacePool&) = delete;

    void* Alloc(u32 bytes, int zeroFill);
    void Release(void* ptr);

private:
    struct CState;
    CState* m_state;
};

}  // namespace Space
