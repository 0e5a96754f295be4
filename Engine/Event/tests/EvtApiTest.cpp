#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Common/Prop.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Engine/Event/EvtApi.h"
#include "Engine/Event/tests/EvtTestSupport.h"
#include "Platform/Kernel/Clock.h"

using EvtTest::g_log;
using EvtTest::g_tick;
using EvtTest::Log;
using EvtTest::PrintText;
using EvtTest::SYSTEM_TIME;
using EvtTest::TestSystemTime;
using EvtTest::TestTick;

namespace {

const Platform::ClockSource TEST_CLOCK = {TestTick, TestSystemTime, nullptr};

int g_exitCalls;
Event::EventContext* g_mainContext;

void OnAdvance(const EventMsg* msg, const void* payload) {
    u32 ms;
    memcpy(&ms, payload, 4);
    Log("advance %u at %u", ms, TimeGetMs());
}
void OnTimer(const EventMsg* msg, const void* payload) {
    EventTimerPayload timer;
    memcpy(&timer, payload, sizeof(timer));
    Log("timer %u after %u us", timer.param, static_cast<unsigned>(timer.seconds * 1000000.0f + 0.5f));
    // A zero-second timer added here is already due and fires in the same loop.
    if (timer.param == 1)
        EventTimerAdd(0.0f, OnTimer, 2);
}
void OnStep(const EventMsg* msg, const void* payload) {
    u32 ms;
    memcpy(&ms, payload, 4);
    Log("step %u flags %u", ms, msg->flags);
    EXPECT_NE(msg->extra, nullptr);
}
void OnPost(const EventMsg* msg, const void* payload) {
    EventPostHeader header;
    memcpy(&header, payload, sizeof(header));
    Log("post %u of %u bytes", header.code, header.bytes);
}
void OnDestroy(const EventMsg* msg, const void*) { Log("destroy flags %u", msg->flags); }
void OnCreate(const EventMsg* msg, const void* payload) {
    EventCreateHeader header;
    memcpy(&header, payload, sizeof(header));
    EXPECT_EQ(header.systemTime, SYSTEM_TIME);
    EXPECT_EQ(msg->bytes, sizeof(header) + header.bytes);
    Log("create %u bytes at %u", header.bytes, TimeGetMs());
    g_mainContext = EventContextGet();
    EXPECT_EQ(TimeGetTime(), SYSTEM_TIME);
    EventRegisterHandler(ADVANCE, OnAdvance, 0);
    EventRegisterHandler(EVENT_STEP, OnStep, 0);
    EventRegisterHandler(EVENT_POST, OnPost, 0);
    EventRegisterHandler(DESTROY, OnDestroy, 0);
}
void OnExit() { ++g_exitCalls; }

class EvtApiTest : public testing::Test {
protected:
    void SetUp() override {
        PropStart();
        Platform::ClockSetTestSource(&TEST_CLOCK);
        EventSetManualRun(true);
        g_log.clear();
        g_exitCalls = 0;
        g_tick = 1000;
    }
    void TearDown() override {
        EventReset();
        Platform::ClockSetTestSource(nullptr);
    }
    // One pass of the idle callback on worker 1 at the given real time.
    u32 Pass(u32 tick) {
        g_tick = tick;
        return EventRunContexts(1);
    }
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(g_log);
        return out;
    }
};

using Lines = std::vector<std::string>;

TEST_F(EvtApiTest, MainContextStepsOnVirtualTimeUntilQuit) {
    EventSetExitCallback(OnExit);
    EventStart(OnCreate, 3, "abc", nullptr);
    EXPECT_TRUE(Take().empty());  // nothing runs before the first pass

    // The first step only delivers the queued creation event, which sets the clock.
    EXPECT_EQ(Pass(1000), 0u);
    EXPECT_EQ(Take(), (Lines{"create 3 bytes at 1000"}));
    EXPECT_EQ(PropContextGet(), nullptr);

    // The main context is bound to the worker that ran it first; another worker, with no
    // other context to look after, sleeps instead of polling.
    EXPECT_EQ(EventRunContexts(2), 0xFFFFFFFFu);

    Pass(1016);
    EXPECT_EQ(Take(), (Lines{"advance 16 at 1016", "step 16 flags 2"}));

    // A gap above 600000 ms is cut to 600000; a clock going back gives 0.
    Pass(1016 + 700000);
    // A tick count that went back: the step's elapsed time is 0.
    EXPECT_EQ(EventContextRun(1016 + 700000 - 5, g_mainContext), 1);
    PropContextSet(nullptr);
    Lines lines = Take();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "advance 600000 at 601016");
    EXPECT_EQ(lines[2], "advance 0 at 601016");

    EventQuit();
    Pass(1016 + 700000);
    lines = Take();
    EXPECT_EQ(lines, (Lines{"destroy flags 2"}));
    EXPECT_EQ(g_exitCalls, 1);  // once, for the first main context that ended
    EXPECT_EQ(Pass(1016 + 700000), 0xFFFFFFFFu);
}

// A context whose own handlers drive timers and posts.
Event::EventContext* g_timerContext;
void OnTimerStep(const EventMsg* msg, const void* payload) {
    u32 ms;
    memcpy(&ms, payload, 4);
    Log("step %u at %u", ms, TimeGetMs());
}
void OnTimerCreate(const EventMsg*, const void*) {
    g_timerContext = EventContextGet();
    EventRegisterHandler(EVENT_STEP, OnTimerStep, 0);
    EventRegisterHandler(EVENT_POST, OnPost, 0);
    EventTimerAdd(0.0019f, OnTimer, 1);  // due 1 virtual ms from now (truncated)
    EventTimerAdd(5.0f, OnTimer, 3);
    EventTimerAdd(5.0f, OnTimer, 3);
    EventTimerRemove(OnTimer, 3);  // one of the two goes
}

TEST_F(EvtApiTest, TimersFireOnVirtualTimeBeforeTheStepEvent) {
    g_tick = 5000;
    EventStart(OnTimerCreate, 0, nullptr, nullptr);
    Pass(5000);
    Pass(5000);  // no virtual time passed: the 1.9 ms timer is not due
    EXPECT_EQ(Take(), (Lines{"step 0 at 5000"}));
    Pass(5001);
    EXPECT_EQ(Take(), (Lines{"timer 1 after 1000 us", "timer 2 after 0 us", "step 1 at 5001"}));

    u32 payload = 77;
    EXPECT_EQ(EventPostData(g_timerContext, 4, 9, &payload, sizeof(payload)), 1);
    Pass(10001);
    EXPECT_EQ(Take(), (Lines{"post 9 of 4 bytes", "timer 3 after 5001000 us", "step 5000 at 10001"}));

    EventQuit();
    Pass(10001);
    EXPECT_EQ(Pass(10001), 0xFFFFFFFFu);
}

void OnQuietCreate(const EventMsg*, const void*) { g_mainContext = EventContextGet(); }

// The workers beside the main context's own run the contexts behind it, and sleep until
// the next of them is due rather than polling every millisecond.
TEST_F(EvtApiTest, OtherWorkersRunTheContextsBehindTheMainOne) {
    g_tick = 5000;
    EventStart(OnQuietCreate, 0, nullptr, nullptr);
    Pass(5000);
    Event::EventContext* context = EventContextCreate(0, nullptr, 0, 0, nullptr, OnTimerCreate, nullptr);
    ASSERT_TRUE(EventContextEnqueue(context));
    // The main context is always due and stays first; worker 2 takes the one behind it.
    EXPECT_EQ(EventRunContexts(2), 1u);  // its first timer is due 1 ms on
    EXPECT_EQ(Take(), (Lines{}));
    g_tick = 5001;
    EXPECT_EQ(EventRunContexts(2), 4999u);  // then the 5 s timer
    EXPECT_EQ(Take(), (Lines{"timer 1 after 1000 us", "timer 2 after 0 us", "step 1 at 5001"}));
    // Worker 1 keeps to the main context, which has nothing to step for and so waits.
    EXPECT_EQ(Pass(5001), EVENT_IDLE_STEP_MS);
    EXPECT_EQ(Take(), (Lines{}));

    EventQuit();
    Pass(5001);
    EventRunContexts(2);
    EXPECT_EQ(Pass(5001), 0xFFFFFFFFu);
}

void RegisterTimerHandler(const EventMsg*, const void*) { EventRegisterHandler(EVENT_TIMER, OnTimer, 0); }
void RegisterRecordId(const EventMsg*, const void*) { EventRegisterHandler(EVENT_SIGNAL, OnTimer, 0); }

TEST_F(EvtApiTest, RegisteringForIdsWithoutHandlersAsserts) {
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            EventStart(RegisterTimerHandler, 0, nullptr, nullptr);
            EventRunContexts(1);
        },
        testing::ExitedWithCode(1), "report id != EVENT_TIMER");
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            EventStart(RegisterRecordId, 0, nullptr, nullptr);
            EventRunContexts(1);
        },
        testing::ExitedWithCode(1), "report id < EVENTS");
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            EventRegisterHandler(ADVANCE, OnAdvance, 0);
        },
        testing::ExitedWithCode(1), "report context");
}

TEST_F(EvtApiTest, QuitBeforeAnyContextEndsAtOnce) {
    EXPECT_EXIT(
        {
            EventQuit();
            EventRun();
            // Starting while quitting finishes the new context at once.
            EventStart(OnCreate, 0, nullptr, nullptr);
            EXPECT_EQ(EventRunContexts(1), 0xFFFFFFFFu);
            fprintf(stderr, "returned %zu\n", g_log.size());
            // Without the exit routines: the wake posted to the pool may still be queued,
            // and the sanitizer build would count it as a leak once the pool is gone.
            _exit(0);
        },
        testing::ExitedWithCode(0), "returned 0");
}

TEST(ContextPriority, EqualWakeTimesOrderBySequenceAcrossTheWrap) {
    struct Case {
        u32 wakeA, seqA, wakeB, seqB;
        bool aBeforeB, bBeforeA;
    };
    const Case cases[] = {
        {100, 3, 100, 5, true, false},
        {100, 0xFFFFFFFF, 100, 0, true, false},         // 0 follows the wrap
        {100, 0, 100, 0x80000000, false, false},        // half the range apart: neither first
        {0xFFFFFFF0, 9, 0x10, 1, true, false},          // wake time decides first
        {100, 7, 100, 7, false, false},
    };
    for (const Case& c : cases) {
        Event::CContextPriority a, b;
        a.Set(c.wakeA, c.seqA);
        b.Set(c.wakeB, c.seqB);
        EXPECT_EQ(a.Before(b), c.aBeforeB) << std::hex << c.seqA << " " << c.seqB;
        EXPECT_EQ(b.Before(a), c.bBeforeA) << std::hex << c.seqA << " " << c.seqB;
    }
    Event::CContextPriority a;
    a.Set(5, 42);
    a.SetWakeTime(9);
    EXPECT_EQ(a.GetWakeTime(), 9u);
    EXPECT_EQ(a.GetSequence(), 42u);
}

}  // namespace
