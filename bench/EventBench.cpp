// Posting and draining 16-byte events through an event queue, in batches, against a
// locked std::deque of the same records. After the first batch the queue's buffers are
// reused (the drained buffer goes to the spare list and the next batch takes it), so
// the steady state allocates nothing; "buffers" is the number of buffers in use.

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "Engine/Event/EvtIds.h"
#include "Engine/Event/EvtQueue.h"

namespace {

struct Payload {
    u32 words[4];
};
static_assert(sizeof(Payload) == 16);

unsigned CountBuffers(Event::EventQueue* queue) {
    unsigned n = 0;
    for (Event::EventQueueNode* node = queue->spare.Head(); node; node = queue->spare.Next(node))
        ++n;
    return n;
}

void BM_EventQueuePostDrain(benchmark::State& state) {
    const unsigned batch = static_cast<unsigned>(state.range(0));
    Event::EventQueue queue;
    Payload payload = {{1, 2, 3, 4}};
    u64 sum = 0;
    for (auto _ : state) {
        for (unsigned i = 0; i < batch; ++i) {
            payload.words[0] = i;
            Event::EventQueuePost(&queue, KEYDOWN, sizeof(payload), &payload);
        }
        Event::EventQueueReader reader;
        Event::EventQueueBeginRead(&reader, &queue);
        u32 id, bytes;
        int source;
        while (const void* data = Event::EventQueueNext(&reader, &id, &bytes, &source)) {
            u32 word;
            memcpy(&word, data, sizeof(word));
            sum += word;
        }
        Event::EventQueueEndRead(&reader);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
    // Seconds per event (printed as "n" for nanoseconds).
    state.counters["per_event"] =
        benchmark::Counter(double(state.iterations()) * batch, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["buffers"] = CountBuffers(&queue);
}
BENCHMARK(BM_EventQueuePostDrain)->Arg(16)->Arg(256)->Arg(2048);

// The usual alternative: a mutex and a deque of fixed records, drained by swapping.
struct Record {
    u16 id;
    u16 size;
    Payload payload;
};

void BM_DequePostDrain(benchmark::State& state) {
    const unsigned batch = static_cast<unsigned>(state.range(0));
    std::mutex lock;
    std::deque<Record> queue, taken;
    Payload payload = {{1, 2, 3, 4}};
    u64 sum = 0;
    for (auto _ : state) {
        for (unsigned i = 0; i < batch; ++i) {
            payload.words[0] = i;
            std::lock_guard<std::mutex> hold(lock);
            queue.push_back({KEYDOWN, sizeof(payload), payload});
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            taken.swap(queue);
        }
        for (const Record& record : taken)
            sum += record.payload.words[0];
        taken.clear();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
}
BENCHMARK(BM_DequePostDrain)->Arg(16)->Arg(256)->Arg(2048);

}  // namespace
