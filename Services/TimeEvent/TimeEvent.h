// Virtual clocks: while event contexts exist, the engine's clocks (TimeGetMs,
// TimeGetTime) read the virtual clock of the calling thread's property context. It is
// set by the context's creation event and advanced only by its ADVANCE events, so a
// replay sees exactly the recorded times. A thread without a context, and every thread
// while the clocks are not hooked, reads the real clocks.
#pragma once

#include "Core/Basics/Types.h"

// The value of property slot 3 of every property context.
struct TimeEventClock {
    u64 realTime;  // 100-ns units since 1601-01-01 UTC; 0 until set
    u32 milliseconds;
};

// When the first event context is made: routes the engine's clocks here.
void TimeEventHookClocks();
// When the last event context is gone: back to the real clocks.
void TimeEventUnhookClocks();

// The current context's clock when it has one (asserting that it was set), else the
// real tick count and system time.
u32 TimeEventGetMs();
u64 TimeEventGetTime();
// Sets the current context's clock, once; realTime must not be 0.
void TimeEventSetTime(u64 realTime, u32 milliseconds);
// Moves both units of the current context's clock on; returns the new milliseconds.
u32 TimeEventAdvance(u32 milliseconds);
