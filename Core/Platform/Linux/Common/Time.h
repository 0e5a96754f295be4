// The engine's clocks. TimeGetMs and TimeGetTime are hookable: while event contexts
// exist the event system routes them to each context's virtual clock, so replays see
// the recorded times. The other readers always give the real clocks.
#pragma once

#include "Core/Basics/Types.h"

// Milliseconds, 32-bit and wrapping: the hook when set, else the tick count.
u32 TimeGetMs();
// 100-nanosecond units since 1601-01-01 UTC: the hook when set, else the system time.
u64 TimeGetTime();
// The real clocks, never hooked.
u64 TimeGetSystemTime();
u32 TimeGetTickCount();

using TimeCallbackMs = u32 (*)();
using TimeCallbackTime = u64 (*)();
// Hooks both clocks; asserts that none is set.
void TimeSetCallbacks(TimeCallbackMs callbackMs, TimeCallbackTime callbackTime);
// Removes the hooks; asserts that they are the given pair.
void TimeClearCallbacks(TimeCallbackMs callbackMs, TimeCallbackTime callbackTime);

// The build number written into and checked against event log files.
u32 PlatformGetBuildId();
