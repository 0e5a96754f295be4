/*
 * Checks when time queries return a context's virtual clock and when they return the real one. The
 * fixture replaces the real clock with fixed values, so the source of each reading can be told
 * from its number. The assertion cases run in child processes and match the text that a report
 * handler prints.
 */
#include <gtest/gtest.h>

#include "Core/Common/Prop.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Platform/Kernel/Clock.h"
#include "Services/TimeEvent/TimeEvent.h"

namespace {

constexpr u64 REAL_TIME = 128000000000000000ull;
u32 FixedTick() { return 777; }
u64 FixedSystemTime() { return REAL_TIME; }
// With the real clock fixed at 777 ms, a virtual reading of 40 or 56 cannot be mistaken for it.
const Platform::ClockSource FIXED_CLOCK = {FixedTick, FixedSystemTime, nullptr};

class TimeEventTest : public testing::Test {
protected:
    void SetUp() override {
        PropStart();
        Platform::ClockSetTestSource(&FIXED_CLOCK);
    }
    // The source is process-wide, so it is removed before another test can read it.
    void TearDown() override { Platform::ClockSetTestSource(nullptr); }
};

TEST_F(TimeEventTest, ContextsReadTheirVirtualClockAndOthersTheRealOne) {
    EXPECT_EQ(TimeGetMs(), 777u);
    EXPECT_EQ(TimeGetTime(), REAL_TIME);

    TimeEventHookClocks();
    PropContext* context = PropContextCreate(0);
    // Without a current context the real clocks show through.
    EXPECT_EQ(TimeGetMs(), 777u);
    EXPECT_EQ(TimeGetTime(), REAL_TIME);

    PropContextSet(context);
    // Creating the context already filled the slot, although no time has been set yet.
    ASSERT_NE(PropGet(PROP_SLOT_TIME), 0u);
    TimeEventSetTime(5000000, 40);
    EXPECT_EQ(TimeGetMs(), 40u);
    EXPECT_EQ(TimeGetTime(), 5000000u);
    // Advancing by 0 returns the current milliseconds and leaves both units as they were.
    EXPECT_EQ(TimeEventAdvance(0), 40u);
    EXPECT_EQ(TimeGetTime(), 5000000u);
    EXPECT_EQ(TimeEventAdvance(16), 56u);
    EXPECT_EQ(TimeGetMs(), 56u);
    EXPECT_EQ(TimeGetTime(), 5000000u + 160000u);
    // The context is detached before it is destroyed, so the thread does not keep a pointer to it.
    PropContextSet(nullptr);
    PropContextDestroy(context);

    TimeEventUnhookClocks();
    EXPECT_EQ(TimeGetMs(), 777u);
    EXPECT_EQ(TimeGetTime(), REAL_TIME);
}

int PrintText(const IErrorReportInfo& report) {
    // Goes to stderr because EXPECT_EXIT matches its pattern against that stream.
    fprintf(stderr, "report %s\n", report.GetText());
    return 0;
}

TEST_F(TimeEventTest, ReadingAClockThatWasNeverSetAsserts) {
    // The hook and the context stay in the child process, so nothing needs undoing here.
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            TimeEventHookClocks();
            PropContextSet(PropContextCreate(0));
            TimeGetMs();
        },
        testing::ExitedWithCode(1), "report context->realTime");
}

TEST_F(TimeEventTest, SettingTheClockTwiceAsserts) {
    // No hook is needed: TimeEventSetTime works on the current context whatever the hook mode.
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            PropContextSet(PropContextCreate(0));
            TimeEventSetTime(1, 1);
            TimeEventSetTime(2, 2);
        },
        testing::ExitedWithCode(1), "report !context->realTime");
}

}  // namespace
