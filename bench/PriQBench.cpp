// TPriQueue at n = 1000 against std::priority_queue: pop the first object and add it
// back with a later time (the timer pattern), and re-sort a queued object in place.

#include <benchmark/benchmark.h>

#include <queue>
#include <random>
#include <vector>

#include "Services/PriQ/PriQ.h"

namespace {

struct Timer {
    TPriorityTime<Timer> priority;
};
using TimeQueue = TPriQueue<Timer, TPriorityTime<Timer>>;

// Queues every timer at a random time.
void QueueAll(TimeQueue* queue, std::vector<Timer>* timers, std::mt19937* random) {
    for (Timer& t : *timers) {
        t.priority.SetTime((*random)() % 100000);
        queue->Add(&t);
    }
}

void BM_PriQueuePopAdd(benchmark::State& state) {
    std::vector<Timer> timers(state.range(0));
    TimeQueue queue(static_cast<int>(offsetof(Timer, priority)));
    std::mt19937 random(1);
    QueueAll(&queue, &timers, &random);
    for (auto _ : state) {
        Timer* t = queue.Pop();
        t->priority.SetTime(t->priority.GetTime() + 1 + random() % 1000);
        queue.Add(t);
    }
    queue.Clear();
}

void BM_PriQueueResort(benchmark::State& state) {
    std::vector<Timer> timers(state.range(0));
    TimeQueue queue(static_cast<int>(offsetof(Timer, priority)));
    std::mt19937 random(1);
    QueueAll(&queue, &timers, &random);
    for (auto _ : state) {
        Timer& t = timers[random() % timers.size()];
        t.priority.SetTime(random() % 100000);
    }
    queue.Clear();
}

void BM_StdPriorityQueuePopPush(benchmark::State& state) {
    std::priority_queue<u32, std::vector<u32>, std::greater<u32>> queue;
    std::mt19937 random(1);
    for (int i = 0; i < state.range(0); ++i)
        queue.push(random() % 100000);
    for (auto _ : state) {
        u32 time = queue.top();
        queue.pop();
        queue.push(time + 1 + random() % 1000);
    }
}

BENCHMARK(BM_PriQueuePopAdd)->Arg(1000);
BENCHMARK(BM_PriQueueResort)->Arg(1000);
BENCHMARK(BM_StdPriorityQueuePopPush)->Arg(1000);

}  // namespace
