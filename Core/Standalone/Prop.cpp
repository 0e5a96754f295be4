// The thread slot behind the property contexts: each thread's current context.

#include "Core/Common/Prop.h"

#include <atomic>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Standalone/Startup.h"

namespace {

// Whether the thread slot exists; every access asserts it.
std::atomic<bool> s_slotAllocated{false};
thread_local PropContext* t_current;
void* s_startToken;

void PropStop() {
    PropShutdown(s_startToken);
    s_startToken = nullptr;
}

}  // namespace

PropContext* PropContextGet() {
    ASSERT(s_slotAllocated.load(std::memory_order_relaxed));
    return t_current;
}

void PropContextSet(PropContext* context) {
    ASSERT(s_slotAllocated.load(std::memory_order_relaxed));
    t_current = context;
}

void* PropInit() {
    s_slotAllocated.store(true);
    return MemAlloc(1, false, __FILE__, __LINE__);
}

void PropShutdown(void* token) {
    PropShutdownDefault();
    s_slotAllocated.store(false);
    MemFree(token);
}

void PropStart() {
    if (s_startToken)
        return;
    s_startToken = PropInit();
    ProcessExitPush(PropStop);
}
