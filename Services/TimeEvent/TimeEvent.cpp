/*
 * Gives each property context its own clock and answers the engine's time queries from it. The
 * clock lives in a property slot, whose create and destroy functions are registered during static
 * initialisation. TimeEventHookClocks installs the two getters as callbacks; they use the
 * context's clock while hooked and otherwise read the real time. TimeEventSetTime has to come
 * before the first read or advance of a clock.
 */
#include "Services/TimeEvent/TimeEvent.h"

#include <atomic>

#include "Core/Basics/Assert.h"
#include "Core/Common/Prop.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

namespace {

enum HookMode : u32 {
    HOOK_NONE = 0,
    HOOK_HOOKED = 1,
    HOOK_UNHOOKED = 2,
};
// Atomic because one thread may switch the mode while others read the time.
std::atomic<u32> s_hookMode{HOOK_NONE};

unsigned_ptr ClockCreate() {
    // Allocated with the size the clock record has always had.
    constexpr size_t CLOCK_BYTES = sizeof(TimeEventClock) > 16 ? sizeof(TimeEventClock) : 16;
    return reinterpret_cast<unsigned_ptr>(MemAlloc(CLOCK_BYTES, true, "Services\\TimeEvent\\TimeEvent", __LINE__));
}

void ClockDestroy(unsigned_ptr value) { MemFree(reinterpret_cast<void*>(value)); }

// Registered before any property context exists: the slot tables are constant-initialised,
// so this needs nothing else to be constructed first.
const bool s_slotRegistered = [] {
    PropSetCreateFunc(PROP_SLOT_TIME, ClockCreate);
    PropSetDestroyFunc(PROP_SLOT_TIME, ClockDestroy);
    return true;
}();

TimeEventClock* SafeClock() { return reinterpret_cast<TimeEventClock*>(GetContextSafe()->slots[PROP_SLOT_TIME]); }

// The clock of the calling thread's own context; the thread must have a current context.
TimeEventClock* CurrentClock() {
    PropContext* prop = PropContextGet();
    if (!ASSERT(prop))
        return nullptr;
    auto* context = reinterpret_cast<TimeEventClock*>(prop->slots[PROP_SLOT_TIME]);
    ASSERT(context);
    return context;
}

}  // namespace

void TimeEventHookClocks() {
    // The mode is set before the callbacks go in, so the first call through them already finds the
    // clocks hooked. Unhooking runs in the opposite order.
    s_hookMode.store(HOOK_HOOKED);
    TimeSetCallbacks(TimeEventGetMs, TimeEventGetTime);
}

void TimeEventUnhookClocks() {
    TimeClearCallbacks(TimeEventGetMs, TimeEventGetTime);
    s_hookMode.store(HOOK_UNHOOKED);
}

u32 TimeEventGetMs() {
    if (s_hookMode.load() == HOOK_HOOKED) {
        if (TimeEventClock* context = SafeClock()) {
            // realTime marks whether the clock was set, since 0 is a valid millisecond count.
            if (!ASSERT(context->realTime))
                return 0;
            return context->milliseconds;
        }
    }
    // Reads the tick count directly; TimeGetMs would lead back here through the callback.
    return TimeGetTickCount();
}

u64 TimeEventGetTime() {
    if (s_hookMode.load() == HOOK_HOOKED) {
        if (TimeEventClock* context = SafeClock()) {
            if (!ASSERT(context->realTime))
                return 0;
            return context->realTime;
        }
    }
    return TimeGetSystemTime();
}

void TimeEventSetTime(u64 realTime, u32 milliseconds) {
    TimeEventClock* context = CurrentClock();
    if (!context || !ASSERT(realTime) || !ASSERT(!context->realTime))
        return;
    context->realTime = realTime;
    context->milliseconds = milliseconds;
}

u32 TimeEventAdvance(u32 milliseconds) {
    TimeEventClock* context = CurrentClock();
    if (!context || !ASSERT(context->realTime))
        return 0;
    // A millisecond is 10000 units of 100 ns, so 16 ms adds 160000. The cast comes first because a
    // 32-bit product would overflow from 429497 ms, about seven minutes.
    context->realTime += static_cast<u64>(milliseconds) * 10000;
    // This count wraps at 32 bits while realTime runs on, so compare millisecond values by
    // difference.
    context->milliseconds += milliseconds;
    return context->milliseconds;
}
