/*
 * Exercises a completion port through Post and Get: packets of key, operation pointer and byte
 * count come out in posting order, and Get reports whether it took one. One test polls with a
 * time-out of zero on a single thread, the other waits without limit for a second thread's packet.
 */
#include "Platform/Kernel/CompletionPort.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Platform::CCompletionPort;

TEST(CompletionPort, ZeroTimeOutPollsInPostingOrder) {
    CCompletionPort port;
    // The outputs start non-zero so that their clearing by the failed Get shows.
    uintptr_t key = 7;
    void* overlapped = &key;
    uint32_t bytes = 9;
    // Empty: a poll fails at once and clears the outputs.
    EXPECT_FALSE(port.Get(0, &key, &overlapped, &bytes));
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(overlapped, nullptr);
    EXPECT_EQ(bytes, 0u);

    int a, b;
    port.Post(1, &a, 10);
    port.Post(2, &b, 20);
    port.Post(3, nullptr, 0);  // a wake without an operation is a packet too
    ASSERT_TRUE(port.Get(0, &key, &overlapped, &bytes));
    EXPECT_EQ(key, 1u);
    EXPECT_EQ(overlapped, &a);
    EXPECT_EQ(bytes, 10u);
    ASSERT_TRUE(port.Get(0, &key, &overlapped, &bytes));
    EXPECT_EQ(key, 2u);
    EXPECT_EQ(overlapped, &b);
    ASSERT_TRUE(port.Get(0, &key, &overlapped, &bytes));
    EXPECT_EQ(key, 3u);
    EXPECT_EQ(overlapped, nullptr);
    EXPECT_FALSE(port.Get(0, &key, &overlapped, &bytes));
}

TEST(CompletionPort, InfiniteWaitTakesPacketPostedLater) {
    CCompletionPort port;
    int op;
    // The packet may arrive before or after Get begins to wait; both orders must pass.
    std::thread poster([&] { port.Post(5, &op, 1); });
    uintptr_t key;
    void* overlapped;
    uint32_t bytes;
    ASSERT_TRUE(port.Get(CCompletionPort::WAIT_INFINITE, &key, &overlapped, &bytes));
    EXPECT_EQ(key, 5u);
    EXPECT_EQ(overlapped, &op);
    poster.join();
}

}  // namespace
