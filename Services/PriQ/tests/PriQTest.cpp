/*
 * Drives the intrusive heap with two kinds of object, one ordered by wrapping time and one by
 * largest number. The tests own the objects, on the stack or through unique_ptr, and the queue
 * just links them, so either side may be destroyed first. Order is checked by popping, and the
 * links by comparing each record with its slot in the heap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Services/PriQ/PriQ.h"

namespace {

struct Timer {
    // Puts the record at a nonzero offset, whereas in Space it sits at offset 0.
    int id = 0;
    TPriorityTime<Timer> priority;
};
using TimeQueue = TPriQueue<Timer, TPriorityTime<Timer>>;

struct Space {
    TPriorityNumeric<Space, unsigned> priority;
};
using SpaceQueue = TPriQueue<Space, TPriorityNumeric<Space, unsigned>>;

constexpr int TIME_OFFSET = static_cast<int>(offsetof(Timer, priority));
constexpr int SPACE_OFFSET = static_cast<int>(offsetof(Space, priority));

// Every queued record names the queue and its own index, and no object comes before
// its parent.
template <class Q>
void ExpectHeap(Q& queue, int offset) {
    for (unsigned i = 0; i < queue.Count(); ++i) {
        auto* record = reinterpret_cast<decltype(&queue[i]->priority)>(reinterpret_cast<u8*>(queue[i]) + offset);
        EXPECT_EQ(record->GetQueue(), &queue);
        EXPECT_EQ(record->GetIndex(), i);
        if (i) {
            // Before is strict, so a child equal to its parent passes.
            EXPECT_FALSE(record->Before(queue[(i - 1) / 2]->priority)) << i;
        }
    }
}

TEST(PriQ, TimeOrderHoldsAcrossTheWrap) {
    TimeQueue queue(TIME_OFFSET);
    Timer a, b;
    a.priority.SetTime(0x00000010);
    b.priority.SetTime(0xFFFFFFF0);  // 32 ms before 0x10 across the wrap
    queue.Add(&a);
    queue.Add(&b);
    // 0xFFFFFFF0 - 0x10 is 0xFFFFFFE0, which is -32 as a signed number, so b comes first; an
    // unsigned comparison would pop a.
    EXPECT_EQ(queue.Pop(), &b);
    EXPECT_EQ(queue.Pop(), &a);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_FALSE(b.priority.IsLinked());
}

TEST(PriQ, RandomAddsRemovesAndResortsKeepTheHeap) {
    std::mt19937 random(7);
    std::vector<std::unique_ptr<Space>> spaces(300);
    SpaceQueue queue(SPACE_OFFSET);
    for (auto& s : spaces) {
        s = std::make_unique<Space>();
        // 300 objects share 50 values, so ties are certain, and the drain below can only expect a
        // non-increasing order.
        s->priority.SetValue(random() % 50);
        queue.Add(s.get());
    }
    ExpectHeap(queue, SPACE_OFFSET);
    for (int i = 0; i < 200; ++i) {
        Space* s = spaces[random() % spaces.size()].get();
        // An unlinked pick is added back with its old value, whatever i is.
        if (s->priority.IsLinked() && i % 3 == 0)
            queue.Remove(s->priority.GetIndex());
        else if (s->priority.IsLinked())
            s->priority.SetValue(random() % 50);
        else
            queue.Add(s);
    }
    ExpectHeap(queue, SPACE_OFFSET);
    unsigned previous = ~0u;
    while (Space* s = queue.Pop()) {
        EXPECT_LE(s->priority.GetValue(), previous);
        previous = s->priority.GetValue();
    }
}

TEST(PriQ, DestroyingAnObjectOrTheQueueUnlinks) {
    auto queue = std::make_unique<TimeQueue>(TIME_OFFSET);
    Timer kept;
    kept.priority.SetTime(5);
    queue->Add(&kept);
    {
        // Time 1 moves this object to index 0 and pushes kept to index 1; its destructor then
        // removes index 0, and kept fills the hole.
        Timer gone;
        gone.priority.SetTime(1);
        queue->Add(&gone);
        EXPECT_EQ(queue->First(), &gone);
    }
    EXPECT_EQ(queue->Count(), 1u);
    EXPECT_EQ(queue->First(), &kept);
    // Clear resets kept's queue pointer; otherwise kept's destructor would call into the freed
    // queue.
    queue.reset();
    EXPECT_FALSE(kept.priority.IsLinked());
}

TEST(PriQDeathTest, MisuseAsserts) {
    EXPECT_REPORT(
        {
            TimeQueue queue(TIME_OFFSET);
            Timer t;
            queue.Add(&t);
            queue.Add(&t);
        },
        "report 0: !priority->IsLinked\\(\\)\\|");
    // First checks the offset before the count, so even an empty queue reports.
    EXPECT_REPORT(
        {
            TimeQueue queue;
            queue.First();
        },
        "report 0: m_linkOffset != static_cast<int>\\(LINK_OFFSET_UNINIT\\)\\|");
}

}  // namespace
