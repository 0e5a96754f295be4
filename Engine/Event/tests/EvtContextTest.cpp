// Contexts other than the main one: when they wake, and what wakes them; the advance
// period of the main context; the load figure; running the system twice.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Common/Prop.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Engine/Event/EvtApi.h"
#include "Engine/Event/tests/EvtTestSupport.h"
#include "Platform/Kernel/Clock.h"
#include "Platform/Kernel/ThreadSignal.h"

using EvtTest::g_log;
using EvtTest::g_tick;
using EvtTest::Log;
using EvtTest::TestSystemTime;
using EvtTest::TestTick;

namespace {

u64 g_perf;
u64 ContextPerf() { return g_perf; }
const Platform::ClockSource CONTEXT_CLOCK = {TestTick, TestSystemTime, ContextPerf};

using Lines = std::vector<std::string>;
Event::EventContext* g_context;
u32 g_busyMs;

// Post codes that make the receiving context act.
enum : u32 { POST_PLAIN = 1, POST_LONG_TIMER = 2, POST_END = 3 };

void OnContextAdvance(const EventMsg*, const void* payload) {
    u32 ms;
    memcpy(&ms, payload, 4);
    Log("advance %u to %u", ms, TimeGetMs());
    // Time spent in the step, as the performance counter sees it.
    g_perf += TimeMsToPerfCounter(g_busyMs);
}
void OnContextTimer(const EventMsg*, const void* payload) {
    EventTimerPayload timer;
    memcpy(&timer, payload, sizeof(timer));
    Log("timer %u", timer.param);
}
void OnContextPost(const EventMsg*, const void* payload) {
    EventPostHeader header;
    memcpy(&header, payload, sizeof(header));
    Log("post %u", header.code);
    if (header.code == POST_LONG_TIMER)
        EventTimerAdd(599.999f, OnContextTimer, 9);  // due in 599999 virtual ms
    else if (header.code == POST_END)
        EventContextEnd();
}
void OnContextDestroy(const EventMsg*, const void*) { Log("destroy %u", EventContextGet() == g_context); }
void OnContextCreate(const EventMsg*, const void*) {
    g_context = EventContextGet();
    EventRegisterHandler(ADVANCE, OnContextAdvance, 0);
    EventRegisterHandler(EVENT_POST, OnContextPost, 0);
    EventRegisterHandler(DESTROY, OnContextDestroy, 0);
}
void OnContextCreateWithTimer(const EventMsg* msg, const void* payload) {
    OnContextCreate(msg, payload);
    EventTimerAdd(0.25f, OnContextTimer, 7);
}

class EvtContextTest : public testing::Test {
protected:
    void SetUp() override {
        PropStart();
        Platform::ClockSetTestSource(&CONTEXT_CLOCK);
        EventSetManualRun(true);
        g_log.clear();
        g_context = nullptr;
        g_tick = 1000;
        g_perf = 0;
        g_busyMs = 0;
    }
    void TearDown() override {
        EventSetAdvanceRate(0);
        EventReset();
        Platform::ClockSetTestSource(nullptr);
    }
    // One pass of the idle callback on worker 1 at the given real time.
    u32 Pass(u32 tick) {
        g_tick = tick;
        return EventRunContexts(1);
    }
    Lines Take() {
        Lines out;
        out.swap(g_log);
        return out;
    }
    // A context that is not the main one, queued as the playback starters queue theirs.
    static Event::EventContext* StartOther(EventHandler create) {
        Event::EventContext* context = EventContextCreate(0, nullptr, 0, 0, nullptr, create, nullptr);
        EXPECT_TRUE(EventContextEnqueue(context));
        return context;
    }
    static int Post(Event::EventContext* context, u32 code) {
        u32 value = 0;
        return EventPostData(context, 0, code, &value, sizeof(value));
    }
};

TEST_F(EvtContextTest, OtherContextSleepsUntilATimerAPostOrAWake) {
    StartOther(OnContextCreateWithTimer);
    // The first step delivers the creation; the 0.25 s timer is what the context waits for.
    EXPECT_EQ(Pass(1000), 250u);
    EXPECT_EQ(Pass(1100), 150u);  // not due: nothing runs
    EXPECT_TRUE(Take().empty());
    // Due: the timer fires, and with nothing left the context sleeps the maximum.
    EXPECT_EQ(Pass(1250), EVENT_MAX_SLEEP_MS);
    EXPECT_EQ(Take(), (Lines{"advance 250 to 1250", "timer 7"}));

    // A post from outside makes the sleeping context due at once.
    EXPECT_EQ(Pass(2000), EVENT_MAX_SLEEP_MS - 750);
    g_tick = 2000;
    EXPECT_EQ(Post(g_context, POST_PLAIN), 1);
    EXPECT_EQ(Pass(2000), EVENT_MAX_SLEEP_MS);
    EXPECT_EQ(Take(), (Lines{"advance 750 to 2000", "post 1"}));

    // So does a wake.
    g_tick = 3000;
    EventContextWake(g_context);
    EXPECT_EQ(Pass(3000), EVENT_MAX_SLEEP_MS);
    EXPECT_EQ(Take(), (Lines{"advance 1000 to 3000"}));

    // A timer due within the maximum sleep sets the wake time.
    EXPECT_EQ(Post(g_context, POST_LONG_TIMER), 1);
    EXPECT_EQ(Pass(3000), 599999u);
    EXPECT_EQ(Take(), (Lines{"advance 0 to 3000", "post 2"}));

    // EventContextEnd queues DESTROY: the context is due again at once and ends in the
    // next step; its pending timer is freed without firing.
    EXPECT_EQ(Post(g_context, POST_END), 1);
    EXPECT_EQ(Pass(3000), 0u);
    EXPECT_EQ(Take(), (Lines{"advance 0 to 3000", "post 3"}));
    EXPECT_EQ(Pass(3000), 0xFFFFFFFFu);
    EXPECT_EQ(Take(), (Lines{"advance 0 to 3000", "destroy 1"}));
}

TEST_F(EvtContextTest, TheEndOfTheMainContextEndsTheOthers) {
    Event::EventContext* other = StartOther(OnContextCreate);
    EventStart(OnContextCreate, 0, nullptr, nullptr);
    Pass(1000);
    Event::EventContext* main = g_context;
    ASSERT_NE(main, other);
    EXPECT_EQ(Take().size(), 0u);

    // The other context sleeps; the main one ends, which makes every context due, and
    // a quitting context gets DESTROY in place of ADVANCE.
    EXPECT_EQ(Post(main, POST_END), 1);
    Pass(1010);
    EXPECT_EQ(Take(), (Lines{"advance 10 to 1010", "post 3"}));
    EXPECT_EQ(Pass(1010), 0xFFFFFFFFu);
    EXPECT_EQ(Take(), (Lines{"advance 0 to 1010", "destroy 1", "destroy 0"}));
}

TEST_F(EvtContextTest, AdvancePeriodPadsShortStepsOfTheMainContext) {
    EventSetAdvanceRate(1);
    EXPECT_EQ(EventGetAdvanceRate(), 1u);
    EventStart(OnContextCreate, 0, nullptr, nullptr);
    Pass(1000);

    // Elapsed 16 ms of a 1000 ms period: the step waits for the rest (a window message
    // ends the wait early, as here) and the virtual clock moves a whole period, while
    // ADVANCE still carries the measured time.
    Platform::ThreadMessageRaise(Platform::ThreadMessageHandle());
    Pass(1016);
    // A step at least a period long is not padded.
    Pass(3016);
    // Without a rate the clock follows the real time.
    EventSetAdvanceRate(0);
    Pass(3020);
    EXPECT_EQ(Take(), (Lines{"advance 16 to 2000", "advance 2000 to 4000", "advance 4 to 4004"}));

    EventQuit();
    EXPECT_EQ(Pass(3020), 0xFFFFFFFFu);
}

TEST_F(EvtContextTest, LoadIsTheShareOfThePreviousMinuteSpentInSteps) {
    g_busyMs = 600;
    EventStart(OnContextCreate, 0, nullptr, nullptr);
    Pass(1000);
    Pass(1016);
    // The first minute is not over: there is no previous minute yet.
    EXPECT_EQ(EventContextGetLoad(g_context), 0.0f);
    Pass(1000 + 60001);
    EXPECT_FLOAT_EQ(EventContextGetLoad(g_context), 600.0f / 60000.0f);

    EventQuit();
    EXPECT_EQ(Pass(1000 + 60001), 0xFFFFFFFFu);
}

std::atomic<int> g_ended;
void OnEnded(const EventMsg*, const void*) { g_ended = 1; }
void EndAtOnce(const EventMsg*, const void*) {
    EventRegisterHandler(DESTROY, OnEnded, 0);
    EventContextEnd();
}

TEST_F(EvtContextTest, SystemRunsAgainAfterReset) {
    EXPECT_EXIT(
        {
            // The real pool and clock run the contexts; a hang ends the child.
            alarm(60);
            Platform::ClockSetTestSource(nullptr);
            EventSetManualRun(false);
            for (int run = 0; run < 2; ++run) {
                g_ended = 0;
                EventStart(EndAtOnce, 0, nullptr, nullptr);
                EventRun();
                if (!g_ended) {
                    fprintf(stderr, "run %d returned before its context ended\n", run);
                    exit(2);
                }
                EventReset();
            }
            fprintf(stderr, "both runs ended\n");
            exit(0);
        },
        testing::ExitedWithCode(0), "both runs ended");
}

}  // namespace
