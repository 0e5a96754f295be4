/*
 * Checks the event dispatcher on its own, with no context, clock or worker involved. Test handlers
 * append a number to a shared call log, so each test registers handlers with chosen priorities,
 * dispatches an event and compares the log with the expected order. Some handlers also stop the
 * event, edit the handler list or dispatch again while a dispatch is running. The log and the
 * dispatcher pointer are globals that outlive a test, so the fixture sets both up again before
 * each one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "Core/Platform/Linux/Standalone/Error.h"
#include "Engine/Event/EvtDispatch.h"
#include "Engine/Event/tests/EvtTestSupport.h"

using namespace Event;
using EvtTest::PrintText;

namespace {

std::vector<int> g_calls;
// Handlers receive no dispatcher argument, so those that edit the list or dispatch again go
// through this pointer. It must name the dispatcher being run.
EventDispatcher* g_dispatcher;

// Each N instantiates a separate function, which lets removal and lookup by handler tell the
// registrations apart.
template <int N>
void Record(const EventMsg*, const void*) {
    g_calls.push_back(N);
}
void Stopper(const EventMsg* msg, const void*) {
    g_calls.push_back(99);
    *msg->stop = 1;
}
void RemovesHandler2(const EventMsg*, const void*) {
    g_calls.push_back(50);
    EventDispatcherRemove(g_dispatcher, KEYDOWN, Record<2>);
}
// Removing itself first matters: priority 10 then lands between the handlers at 20 and -5, just
// where the dispatch resumes. While still listed at 0, this handler would sort behind it.
void RemovesItselfAndAddsTwo(const EventMsg*, const void*) {
    g_calls.push_back(60);
    EventDispatcherRemove(g_dispatcher, KEYDOWN, RemovesItselfAndAddsTwo);
    EventDispatcherAdd(g_dispatcher, KEYDOWN, Record<8>, 30);  // before the cursor: not called now
    EventDispatcherAdd(g_dispatcher, KEYDOWN, Record<7>, 10);  // after the cursor: called now
}
// The byte count limits the recursion: the outer event has 0 bytes and the inner one 4, so the
// inner call only records 70.
void NestedDispatch(const EventMsg* msg, const void*) {
    g_calls.push_back(70);
    if (msg->bytes == 0) {
        u32 payload = 1;
        EventDispatch(g_dispatcher, 0, KEYDOWN, 4, &payload, nullptr);
    }
}

class EvtDispatchTest : public testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_dispatcher = &m_dispatcher;
    }
    void Run(u32 id = KEYDOWN) { EventDispatch(&m_dispatcher, 0, id, 0, nullptr, nullptr); }
    EventDispatcher m_dispatcher;
};

TEST_F(EvtDispatchTest, DescendingPriorityEqualPrioritiesInRegistrationOrder) {
    EventDispatcherAdd(&m_dispatcher, KEYDOWN, Record<1>, 0);
    EventDispatcherAdd(&m_dispatcher, KEYDOWN, Record<2>, 5);
    EventDispatcherAdd(&m_dispatcher, KEYDOWN, Record<3>, 5);
    EventDispatcherAdd(&m_dispatcher, KEYDOWN, Record<4>, -1);
    Run();
    EXPECT_EQ(g_calls, (std::vector<int>{2, 3, 1, 4}));
    g_calls.clear();
    Run(CHAR);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(EvtDispatchTest, MessageCarriesFlagsIdSizeAndExtra) {
    // Static storage lets the lambda write these without a capture; a capturing lambda would not
    // convert to a plain function pointer.
    static EventMsg seen;
    static const void* seenPayload;
    EventDispatcherAdd(&m_dispatcher, EVENT_STEP, [](const EventMsg* msg, const void* payload) {
        seen = *msg;
        seenPayload = payload;
    }, 0);
    u64 checksum = 0;
    u32 ms = 16;
    EventDispatch(&m_dispatcher, EVENT_MSG_SOURCE, EVENT_STEP, 4, &ms, &checksum);
    EXPECT_EQ(seen.flags, static_cast<u32>(EVENT_MSG_SOURCE));
    EXPECT_EQ(seen.id, static_cast<u32>(EVENT_STEP));
    EXPECT_EQ(seen.bytes, 4u);
    EXPECT_EQ(seen.extra, &checksum);
    EXPECT_EQ(seenPayload, &ms);
}

// Stopper at priority 5 cuts off Record<2> at 0 in both runs, while Record<1> at 10 is called
// again in the second, so a stop does not carry over.
TEST_F(EvtDispatchTest, StopWordEndsOnlyTheCurrentEvent) {
    EventDispatcherAdd(&m_dispatcher, KEYDOWN, Record<1>, 10);
    EventDispatcherAdd(&m_dispatcher, KEYDOWN, Stopper, 5);
    EventDispatcherAdd(&m_dispatcher, KEYDOWN, Record<2>, 0);
    Run();
    Run();
    EXPECT_EQ(g_calls, (std::vector<int>{1, 99, 1, 99}));
}

TEST_F(EvtDispatchTest, DuplicateRegistrationAndRemoval) {
    EventDispatcherAdd(&m_dispatcher, KEYDOWN, Record<1>, 0);
    EventDispatcherAdd(&m_dispatcher, KEYDOWN, Record<1>, 0);
    EventDispatcherRemove(&m_dispatcher, KEYDOWN, Record<2>);  // not registered: no effect
    Run();
    EXPECT_EQ(g_calls, (std::vector<int>{1, 1}));
    g_calls.clear();
    EventDispatcherRemove(&m_dispatcher, KEYDOWN, Record<1>);
    Run();
    EXPECT_EQ(g_calls, (std::vector<int>{1}));
    // Registered while one registration is left, and only for its own id.
    EXPECT_TRUE(EventDispatcherHas(&m_dispatcher, KEYDOWN, Record<1>));
    EXPECT_FALSE(EventDispatcherHas(&m_dispatcher, KEYDOWN, Record<2>));
    EXPECT_FALSE(EventDispatcherHas(&m_dispatcher, CHAR, Record<1>));
    EventDispatcherRemove(&m_dispatcher, KEYDOWN, Record<1>);
    EXPECT_FALSE(EventDispatcherHas(&m_dispatcher, KEYDOWN, Record<1>));
}

TEST_F(EvtDispatchTest, ChangesDuringADispatch) {
    EventDispatcherAdd(&m_dispatcher, KEYDOWN, RemovesHandler2, 5);
    EventDispatcherAdd(&m_dispatcher, KEYDOWN, Record<2>, 0);
    EventDispatcherAdd(&m_dispatcher, KEYDOWN, Record<3>, 0);
    Run();
    EXPECT_EQ(g_calls, (std::vector<int>{50, 3}));

    // A fresh dispatcher keeps the first half's handlers out of the list. The pointer refers to
    // this local until the next SetUp replaces it.
    EventDispatcher other;
    g_dispatcher = &other;
    g_calls.clear();
    EventDispatcherAdd(&other, KEYDOWN, Record<1>, 20);
    EventDispatcherAdd(&other, KEYDOWN, RemovesItselfAndAddsTwo, 0);
    EventDispatcherAdd(&other, KEYDOWN, Record<3>, -5);
    EventDispatch(&other, 0, KEYDOWN, 0, nullptr, nullptr);
    EXPECT_EQ(g_calls, (std::vector<int>{1, 60, 7, 3}));
    g_calls.clear();
    // The list is now 8 at 30, 1 at 20, 7 at 10 and 3 at -5; the handler that logged 60 is gone.
    EventDispatch(&other, 0, KEYDOWN, 0, nullptr, nullptr);
    EXPECT_EQ(g_calls, (std::vector<int>{8, 1, 7, 3}));
}

TEST_F(EvtDispatchTest, NestedDispatchOfTheSameIdRunsTheWholeListAgain) {
    EventDispatcherAdd(&m_dispatcher, KEYDOWN, NestedDispatch, 5);
    EventDispatcherAdd(&m_dispatcher, KEYDOWN, Record<1>, 0);
    Run();
    // The inner pass logs 70 and 1 before the outer pass resumes and reaches Record<1> itself.
    EXPECT_EQ(g_calls, (std::vector<int>{70, 70, 1, 1}));
}

TEST_F(EvtDispatchTest, IdsBeyondTheListsAssert) {
    // The statement runs in a child process, so neither the replaced error handler nor the exit
    // affects the other tests.
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            EventDispatcherAdd(&m_dispatcher, EVENT_SIGNAL, Record<1>, 0);
        },
        testing::ExitedWithCode(1), "report id < arrsize");
}

}  // namespace
