/*
 * Checks the lock and the event, with real threads where another thread matters, and which value
 * each atomic helper returns.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Core/Platform/Linux/Common/Sync.h"

namespace {

TEST(Sync, CriticalSectionIsRecursiveAndExcludesOthers) {
    CCriticalSection cs;
    cs.Enter();
    cs.Enter();
    // Starts true so that only TryEnter can make it false. It takes a second thread, as the holder
    // itself would be let in again.
    bool otherGotIt = true;
    std::thread other([&] { otherGotIt = cs.TryEnter(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
    cs.Leave();
    cs.Leave();

    // A plain int, so only the lock prevents lost updates: 4 threads x 10000 gives 40000.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                CCriticalSectionLock lock(cs);
                ++counter;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
}

TEST(Sync, EventsManualAndAutoReset) {
    CEvent manual(0, 0);
    EXPECT_EQ(manual.Wait(10), 0);
    manual.Set();
    EXPECT_EQ(manual.Wait(0), 1);
    EXPECT_EQ(manual.Wait(0), 1);  // stays set
    manual.Reset();
    EXPECT_EQ(manual.Wait(0), 0);

    CEvent automatic(1, 1);
    EXPECT_EQ(automatic.Wait(0), 1);
    EXPECT_EQ(automatic.Wait(0), 0);  // consumed by the first wait

    CEvent wake(0, 1);
    // Set may run before or after Wait begins; the event stays set until a wait consumes it.
    std::thread setter([&] { wake.Set(); });
    EXPECT_EQ(wake.Wait(), 1);
    setter.join();
}

TEST(Sync, AtomicsReturnThePreviousOrTheNewValue) {
    volatile i32 value = 5;
    EXPECT_EQ(AtomicAdd(&value, 3), 5);
    EXPECT_EQ(AtomicIncrement(&value), 9);
    EXPECT_EQ(AtomicDecrement(&value), 8);
    EXPECT_EQ(AtomicExchange(&value, 42), 8);
    EXPECT_EQ(value, 42);
    // Adding 1 must carry into the upper 32 bits.
    volatile u64 big = 0xFFFFFFFFull;
    EXPECT_EQ(AtomicAdd64(&big, 1ull), 0xFFFFFFFFull);
    EXPECT_EQ(big, 0x100000000ull);
}

}  // namespace
