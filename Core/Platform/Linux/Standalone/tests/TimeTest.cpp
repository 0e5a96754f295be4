/*
 * Checks conversions between 64-bit times in 100 ns units since 1601, calendar fields, ISO text,
 * local time and performance counter ticks. Calendar results are compared with the C library's
 * gmtime_r over a long range and with fixed edge cases; the other conversions have expected values
 * worked out in the tests. The time zone test changes the process environment and puts it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "Core/Platform/Linux/Common/Time.h"

namespace {

constexpr u64 UNITS_PER_SECOND = 10000000ull;
// 11644473600 seconds lie between 1601-01-01 and 1970-01-01: 134774 days of 86400.
constexpr u64 EPOCH_1970 = 11644473600ull * UNITS_PER_SECOND;
// 2009-03-03 12:00:00 UTC.
constexpr u64 TIME_2009 = EPOCH_1970 + 1236081600ull * UNITS_PER_SECOND;

// 126227808000000000 is 2001-01-01: 11644473600 + 978307200 seconds, in 100 ns units.
TEST(Time, Epoch2001Helpers) {
    EXPECT_EQ(TimeToMinutes2001(126227808000000000ull), 0u);
    EXPECT_EQ(TimeFromSeconds2001(0), 126227808000000000ull);
    EXPECT_EQ(TimeToSeconds2001(126227808000000000ull), 0u);
    EXPECT_EQ(TimeToSeconds2001(TimeFromSeconds2001(0xFFFFFFFFu)), 0xFFFFFFFFull);
    EXPECT_EQ(TimeToMinutes2001(TimeFromSeconds2001(3600)), 60u);
}

TEST(Time, TextIsIsoUtc) {
    char text[32];
    TimeToText(TIME_2009, sizeof(text), text);
    EXPECT_STREQ(text, "2009-03-03T12:00:00Z");
    // A size of 8 leaves 7 characters and the terminator: the text is cut, not refused.
    TimeToText(TIME_2009, 8, text);
    EXPECT_STREQ(text, "2009-03");
}

TEST(Time, DescriptionsMatchTheSystemCalendar) {
    // Every 37 hours and 13 seconds from 1970 to 2100, against gmtime.
    for (u64 seconds = 0; seconds < 4102444800ull; seconds += 37 * 3600 + 13) {
        time_t t = static_cast<time_t>(seconds);
        tm expected;
        gmtime_r(&t, &expected);
        TimeDesc desc;
        // The added 1234 units are 123.4 microseconds, which the description can't hold, so the
        // way back gives the time without them.
        u64 time = EPOCH_1970 + seconds * UNITS_PER_SECOND + 1234;
        TimeToDesc(time, &desc);
        ASSERT_EQ(desc.year, expected.tm_year + 1900) << seconds;
        ASSERT_EQ(desc.month, expected.tm_mon + 1) << seconds;
        ASSERT_EQ(desc.day, expected.tm_mday) << seconds;
        ASSERT_EQ(desc.dayOfWeek, expected.tm_wday) << seconds;
        ASSERT_EQ(desc.hour, expected.tm_hour) << seconds;
        ASSERT_EQ(desc.minute, expected.tm_min) << seconds;
        ASSERT_EQ(desc.second, expected.tm_sec) << seconds;
        ASSERT_EQ(TimeFromDesc(desc), time - 1234) << seconds;
    }
}

TEST(Time, CalendarEdges) {
    struct Case {
        TimeDesc desc;
        u64 time;
    } cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0}, 0},
        {{2000, 2, 29, 2, 23, 59, 59}, EPOCH_1970 + 951868799ull * UNITS_PER_SECOND},
        {{30827, 12, 31, 5, 23, 59, 59}, 0},
    };
    for (const Case& c : cases) {
        TimeDesc desc;
        // A time of 0 in the table means it is computed from the description. For 1601-01-01 the
        // result really is 0, the same value an invalid description gives, so the year 30827 needs
        // the extra check below that it isn't 0.
        u64 time = c.time ? c.time : TimeFromDesc(c.desc);
        TimeToDesc(time, &desc);
        EXPECT_EQ(desc.year, c.desc.year);
        EXPECT_EQ(desc.month, c.desc.month);
        EXPECT_EQ(desc.day, c.desc.day);
        EXPECT_EQ(desc.dayOfWeek, c.desc.dayOfWeek) << c.desc.year;
        EXPECT_EQ(desc.second, c.desc.second);
        EXPECT_EQ(TimeFromDesc(c.desc), time);
    }
    EXPECT_NE(TimeFromDesc({30827, 12, 31, 0, 23, 59, 59}), 0u);

    TimeDesc invalid[] = {
        {2009, 13, 1, 0, 0, 0, 0}, {2009, 0, 1, 0, 0, 0, 0},   {2009, 4, 31, 0, 0, 0, 0},
        {1900, 2, 29, 0, 0, 0, 0}, {2009, 3, 3, 0, 24, 0, 0},  {2009, 3, 3, 0, 0, 60, 0},
        {2009, 3, 3, 0, 0, 0, 60}, {1600, 12, 31, 0, 0, 0, 0}, {30828, 1, 1, 0, 0, 0, 0},
    };
    for (const TimeDesc& desc : invalid)
        EXPECT_EQ(TimeFromDesc(desc), 0u) << desc.year << "-" << desc.month << "-" << desc.day;
}

TEST(Time, LocalTimeAddsTheZoneOffset) {
    const char* saved = getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv.
    std::string savedZone = saved ? saved : "";
    setenv("TZ", "XYZ-2", 1);  // two hours east of UTC
    tzset();
    // EXPECT and not ASSERT, so the zone is restored even after a mismatch.
    EXPECT_EQ(TimeToLocal(TIME_2009), TIME_2009 + 2 * 3600 * UNITS_PER_SECOND);
    if (saved)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The counter runs at 1 GHz here, so 30 days are 2592000000000000 ticks.
TEST(Time, PerfCounterConversionsHoldForLongUptimes) {
    constexpr u64 THIRTY_DAYS = 30ull * 86400 * 1000000000ull;
    // Multiplying 2592000000000000 by 1000000 before dividing would overflow 64 bits.
    EXPECT_EQ(TimePerfCounterToUs(THIRTY_DAYS), 30ull * 86400 * 1000000ull);
    EXPECT_EQ(TimePerfCounterToMs(THIRTY_DAYS * 100), 3000ull * 86400 * 1000ull);
    EXPECT_EQ(TimeMsToPerfCounter(0xFFFFFFFFu), 0xFFFFFFFFull * 1000000ull);
    // Fractions are dropped: 1999 ticks of 1 ns give 1 microsecond.
    EXPECT_EQ(TimePerfCounterToUs(1999), 1u);
    EXPECT_EQ(TimeSecondsToPerfCounter(1.5f), 1500000000);
    EXPECT_EQ(TimeSecondsToPerfCounter(-0.25f), -250000000);
    EXPECT_FLOAT_EQ(TimePerfCounterToSeconds(2500000000ull), 2.5f);
    u64 before = TimeGetPerfCounter();
    EXPECT_GE(TimeGetPerfCounter(), before);
}

}  // namespace
