// The general thread pool: post-to-callback latency (one packet in flight), and packets
// per second with 1 and 8 producers posting batches of 1000. Beside it, the same two
// loops through a plain std::thread worker set over a mutex-and-condition-variable
// queue, the pool a user would otherwise write.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Core/Platform/Linux/Standalone/ThreadPool.h"
#include "Core/Standalone/Startup.h"
#include "bench/BenchRatio.h"

namespace {

// Measures a pool by counting callbacks: each packet adds one to an atomic counter on the posting
// thread's stack, and that thread waits until the counter reaches the number it posted. Because
// the wait ends every iteration, no packet can still touch the counter when the function returns.
// The latency loops keep one packet in flight and spin, while the throughput loops post a batch
// and yield. main calls ProcessStart before any benchmark posts.
constexpr int BATCH = 1000;

void Increment(void* param) { static_cast<std::atomic<int>*>(param)->fetch_add(1, std::memory_order_release); }

void BM_PoolPostLatency(benchmark::State& state) {
    std::atomic<int> done{0};
    // The counter is never reset here, so the target rises with it: after the third post the loop
    // waits for 3.
    int expected = 0;
    for (auto _ : state) {
        ThreadPoolPost(Increment, &done);
        ++expected;
        while (done.load(std::memory_order_acquire) != expected) {
        }
    }
}

void BM_PoolPacketsPerSecond(benchmark::State& state) {
    // Each benchmark thread has its own counter, so with eight producers each one waits for its
    // own 1000 packets only.
    std::atomic<int> done{0};
    for (auto _ : state) {
        // No increment is pending at this point, as the previous iteration left its wait only
        // after all 1000 had arrived.
        done.store(0);
        for (int i = 0; i < BATCH; ++i)
            ThreadPoolPost(Increment, &done);
        while (done.load(std::memory_order_acquire) != BATCH)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

// The comparison: workers taking std::function jobs from one locked queue.
class CPlainPool {
public:
    explicit CPlainPool(unsigned workers) {
        for (unsigned i = 0; i < workers; ++i)
            m_threads.emplace_back([this] { Run(); });
    }
    ~CPlainPool() {
        {
            // The flag changes under the mutex so that a worker between testing the condition and
            // going to sleep cannot miss the wake-up.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_ready.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    void Post(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_ready.notify_one();
    }

private:
    void Run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                // The wait ends on stop or on a job, so an empty queue here means stop. Jobs still
                // queued at shutdown are therefore run before the workers leave.
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Runs after the lock is released, so other workers can take jobs meanwhile.
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

CPlainPool& PlainPool() {
    // Built once, on first use, even if eight producers arrive together; 8 hardware threads give
    // 16 workers.
    static CPlainPool s_pool(std::thread::hardware_concurrency() * 2);
    return s_pool;
}

void BM_PlainPostLatency(benchmark::State& state) {
    std::atomic<int> done{0};
    int expected = 0;
    for (auto _ : state) {
        PlainPool().Post([&done] { done.fetch_add(1, std::memory_order_release); });
        ++expected;
        while (done.load(std::memory_order_acquire) != expected) {
        }
    }
}

void BM_PlainPacketsPerSecond(benchmark::State& state) {
    std::atomic<int> done{0};
    for (auto _ : state) {
        done.store(0);
        for (int i = 0; i < BATCH; ++i)
            PlainPool().Post([&done] { done.fetch_add(1, std::memory_order_release); });
        while (done.load(std::memory_order_acquire) != BATCH)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

// Wall time is used because the callbacks run on other threads. It also adds /real_time to the
// benchmark names, which the pairs in main must spell exactly.
BENCHMARK(BM_PoolPostLatency)->UseRealTime();
BENCHMARK(BM_PoolPacketsPerSecond)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PlainPostLatency)->UseRealTime();
BENCHMARK(BM_PlainPacketsPerSecond)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    return BenchRatioMain(argc, argv,
                          {{"BM_PoolPostLatency/real_time", "BM_PlainPostLatency/real_time"},
                           {"BM_PoolPacketsPerSecond/real_time/threads:1", "BM_PlainPacketsPerSecond/real_time/threads:1"},
                           {"BM_PoolPacketsPerSecond/real_time/threads:8", "BM_PlainPacketsPerSecond/real_time/threads:8"}});
}
