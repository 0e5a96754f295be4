/*
 * Serves wall-clock and tick readings, optionally through a pair of hooks, and converts between
 * performance ticks, 100-ns time since 1601, calendar fields and seconds or minutes since 2001.
 * The hook pair is the only state the file itself changes, held in two atomics so that readers
 * need no lock. Calendar work runs through whole days: TimeToDesc splits a time into days and
 * seconds of the day, and TimeFromDesc puts them together again.
 */
#include "Core/Platform/Linux/Common/Time.h"

#include <atomic>
#include <ctime>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Platform/Kernel/Clock.h"

namespace {
std::atomic<TimeCallbackMs> s_callbackMs{nullptr};
std::atomic<TimeCallbackTime> s_callbackTime{nullptr};
}  // namespace

u32 TimeGetMs() {
    // The hook is loaded once into a local, so clearing it between the test and the call cannot
    // lead to a call through null.
    if (TimeCallbackMs callback = s_callbackMs.load(std::memory_order_acquire))
        return callback();
    return Platform::ClockTickMs();
}

u64 TimeGetTime() {
    if (TimeCallbackTime callback = s_callbackTime.load(std::memory_order_acquire))
        return callback();
    return Platform::ClockSystemTime();
}

u64 TimeGetSystemTime() { return Platform::ClockSystemTime(); }

u32 TimeGetTickCount() { return Platform::ClockTickMs(); }

void TimeSetCallbacks(TimeCallbackMs callbackMs, TimeCallbackTime callbackTime) {
    ASSERT(!s_callbackMs.load());
    ASSERT(!s_callbackTime.load());
    // The time hook is stored last and TimeIsHooked reads that one, so a true answer during set-up
    // means the millisecond hook is in place too.
    s_callbackMs.store(callbackMs, std::memory_order_release);
    s_callbackTime.store(callbackTime, std::memory_order_release);
}

void TimeClearCallbacks(TimeCallbackMs callbackMs, TimeCallbackTime callbackTime) {
    ASSERT(s_callbackMs.load() == callbackMs);
    ASSERT(s_callbackTime.load() == callbackTime);
    s_callbackMs.store(nullptr, std::memory_order_release);
    s_callbackTime.store(nullptr, std::memory_order_release);
}

bool TimeIsHooked() { return s_callbackTime.load(std::memory_order_acquire) != nullptr; }

u32 PlatformGetBuildId() { return 3361; }

namespace {

// 100-ns units between 1601-01-01 and 2001-01-01.
constexpr u64 TIME_2001 = 126227808000000000ull;
constexpr u64 TIME_UNITS_PER_SECOND = 10000000ull;
constexpr u64 SECONDS_PER_DAY = 86400;
// The calendar's range, as the system's calendar conversions accept it.
constexpr i32 YEAR_FIRST = 1601;
constexpr i32 YEAR_LAST = 30827;

u64 PerfFrequency() {
    u64 frequency = Platform::ClockPerfFrequency();
    ASSERT(frequency);
    // The conversions divide by this value, so it must not be 0.
    return frequency ? frequency : 1;
}

// Multiplies first, then divides, as the conversions are defined, but in 128 bits: the
// counter runs in nanoseconds here, so ticks x 1000000 would pass 2^64 after five hours
// of uptime and a 64-bit product would wrap to a wrong, small result.
u64 MulDiv(u64 value, u64 multiplier, u64 divisor) {
    return static_cast<u64>(static_cast<unsigned __int128>(value) * multiplier / divisor);
}

bool IsLeapYear(i64 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; TimeFromDesc checks it before calling.
i32 DaysInMonth(i64 year, i32 month) {
    static const i32 MONTH_DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : MONTH_DAYS[month - 1];
}

// Days since 1601-01-01 of a proleptic Gregorian date, and back. 1601 starts a 400-year
// cycle, so the cycle arithmetic needs no offset.
i64 DaysFromCivil(i64 year, i32 month, i32 day) {
    i64 y = year - 1601;
    // 2000-03-01 has y = 399: 145635 + 99 - 3 + 0 = 145731 days, then 60 for January and February,
    // giving 145791.
    i64 days = y * 365 + y / 4 - y / 100 + y / 400;
    for (i32 m = 1; m < month; ++m)
        days += DaysInMonth(year, m);
    return days + day - 1;
}

void CivilFromDays(i64 days, i64* year, i32* month, i32* day) {
    i64 cycles = days / 146097;
    i64 rest = days % 146097;
    // The last century of a cycle, and the last year of a leap group, is a day longer than the
    // divisor, so its final day divides to 4 and is put back to 3. Day 146096 gives centuries 4,
    // then 3, and years 4, then 3: 2000-12-31.
    i64 centuries = rest / 36524;
    if (centuries == 4)
        centuries = 3;
    rest -= centuries * 36524;
    i64 quads = rest / 1461;
    rest -= quads * 1461;
    i64 years = rest / 365;
    if (years == 4)
        years = 3;
    rest -= years * 365;
    *year = 1601 + cycles * 400 + centuries * 100 + quads * 4 + years;
    i32 m = 1;
    while (rest >= DaysInMonth(*year, m)) {
        rest -= DaysInMonth(*year, m);
        ++m;
    }
    *month = m;
    *day = static_cast<i32>(rest) + 1;
}

}  // namespace

u64 TimeGetPerfCounter() { return Platform::ClockPerfCounter(); }

i64 TimeSecondsToPerfCounter(float seconds) {
    return static_cast<i64>(static_cast<float>(PerfFrequency()) * seconds);
}

u64 TimeMsToPerfCounter(u32 ms) { return MulDiv(ms, PerfFrequency(), 1000); }

float TimePerfCounterToSeconds(u64 ticks) {
    // Dividing in double leaves the rounding to float to the quotient alone.
    return static_cast<float>(static_cast<double>(ticks) / static_cast<double>(PerfFrequency()));
}

u64 TimePerfCounterToMs(u64 ticks) { return MulDiv(ticks, 1000, PerfFrequency()); }

u64 TimePerfCounterToUs(u64 ticks) { return MulDiv(ticks, 1000000, PerfFrequency()); }

u64 TimeToLocal(u64 time) {
    time_t seconds = static_cast<time_t>(time / TIME_UNITS_PER_SECOND) - 11644473600ll;
    tm local = {};
    if (!localtime_r(&seconds, &local))
        return time;
    // The offset is added to the full time, which keeps the fraction of a second. It is signed
    // because zones west of Greenwich have a negative one; two hours east adds 72000000000.
    return static_cast<u64>(static_cast<i64>(time) + static_cast<i64>(local.tm_gmtoff) * 10000000ll);
}

void TimeToDesc(u64 time, TimeDesc* desc) {
    if (!ASSERT(desc))
        return;
    u64 seconds = time / TIME_UNITS_PER_SECOND;
    i64 days = static_cast<i64>(seconds / SECONDS_PER_DAY);
    u64 inDay = seconds % SECONDS_PER_DAY;
    i64 year;
    CivilFromDays(days, &year, &desc->month, &desc->day);
    desc->year = static_cast<i32>(year);
    // 1601-01-01 was a Monday.
    desc->dayOfWeek = static_cast<i32>((days + 1) % 7);
    desc->hour = static_cast<i32>(inDay / 3600);
    desc->minute = static_cast<i32>(inDay / 60 % 60);
    desc->second = static_cast<i32>(inDay % 60);
}

u64 TimeFromDesc(const TimeDesc& desc) {
    // The month is tested before DaysInMonth uses it. A leap second of 60 is refused.
    if (desc.year < YEAR_FIRST || desc.year > YEAR_LAST || desc.month < 1 || desc.month > 12 || desc.day < 1 ||
        desc.day > DaysInMonth(desc.year, desc.month) || desc.hour < 0 || desc.hour > 23 || desc.minute < 0 ||
        desc.minute > 59 || desc.second < 0 || desc.second > 59)
        return 0;
    u64 days = static_cast<u64>(DaysFromCivil(desc.year, desc.month, desc.day));
    u64 seconds = days * SECONDS_PER_DAY + static_cast<u64>(desc.hour) * 3600 + static_cast<u64>(desc.minute) * 60 +
                  static_cast<u64>(desc.second);
    // The year limit keeps this product near 9.22e18 at most, within 64 bits.
    return seconds * TIME_UNITS_PER_SECOND;
}

// 210379680 is the minutes from 1601 to 2001, so the time must not lie before 2001.
u32 TimeToMinutes2001(u64 time) { return static_cast<u32>(time / 600000000ull - 210379680ull); }

u64 TimeToSeconds2001(u64 time) { return (time - TIME_2001) / TIME_UNITS_PER_SECOND; }

u64 TimeFromSeconds2001(u32 seconds) { return (seconds + 12622780800ull) * TIME_UNITS_PER_SECOND; }

void TimeToText(u64 time, unsigned chars, char* buffer) {
    TimeDesc desc;
    TimeToDesc(time, &desc);
    StrPrintf(buffer, chars, "%4d-%02d-%02dT%02d:%02d:%02dZ", desc.year, desc.month, desc.day, desc.hour,
              desc.minute, desc.second);
}
