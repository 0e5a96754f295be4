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
// True while the hooks are set.
bool TimeIsHooked();

// The high-resolution performance counter and its conversions. The integer
// conversions multiply before they divide, with a 128-bit product, so they hold for any
// uptime.
u64 TimeGetPerfCounter();
// Ticks in the given seconds, truncated toward zero.
i64 TimeSecondsToPerfCounter(float seconds);
u64 TimeMsToPerfCounter(u32 ms);
float TimePerfCounterToSeconds(u64 ticks);
u64 TimePerfCounterToMs(u64 ticks);
u64 TimePerfCounterToUs(u64 ticks);

// A calendar time (UTC unless converted with TimeToLocal first).
struct TimeDesc {
    i32 year;
    i32 month;      // 1-12
    i32 day;        // 1-31
    i32 dayOfWeek;  // 0 = Sunday; ignored by TimeFromDesc
    i32 hour;
    i32 minute;
    i32 second;
};

// UTC to the local time zone, both in 100-ns units since 1601.
u64 TimeToLocal(u64 time);
void TimeToDesc(u64 time, TimeDesc* desc);
// 0 when the fields do not form a valid time (years 1601-30827); milliseconds are 0.
u64 TimeFromDesc(const TimeDesc& desc);

// Minutes and seconds since 2001-01-01 00:00 UTC, and back.
u32 TimeToMinutes2001(u64 time);
u64 TimeToSeconds2001(u64 time);
u64 TimeFromSeconds2001(u32 seconds);

// "YYYY-MM-DDThh:mm:ssZ" into at most chars characters; the time is taken as UTC.
void TimeToText(u64 time, unsigned chars, char* buffer);

// The build number written into and checked against event log files.
u32 PlatformGetBuildId();
