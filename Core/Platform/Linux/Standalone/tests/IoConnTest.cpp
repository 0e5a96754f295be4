/*
 * Drives CIoConn through a small connection that logs its completions. Issue queues a record under
 * the connection's lock, and Dispatch, called directly or through the thread pool, runs OnComplete
 * on arrival. Ids count as complete only in issue order, so a late head record holds back those
 * behind it. Each queued record holds a reference beside the opener's, and the last release calls
 * Destroy.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "Core/Platform/Linux/Standalone/IoConn.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Platform/Linux/Standalone/ThreadPool.h"

namespace {

// Zero for issued marks a deferred record, which runs once the one before it completes.
struct TestOp : Platform::IoOp {
    char name;
    TestOp(char n, u32 issued) : IoOp(0, 0, issued, nullptr), name(n) {}
};

class CTestConn final : public Platform::CIoConn {
public:
    CTestConn() { AddIoRef(); }  // the opener's reference

    // Pool threads may call this concurrently, hence the lock around the log.
    bool OnComplete(Platform::IoOp* op, u32 bytes) override {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_log += static_cast<TestOp*>(op)->name;
        m_bytes = bytes;
        return true;
    }
    // Only sets a flag: the connections here live on the test's stack and must not be deleted.
    void Destroy() override { m_destroyed.store(true); }

    // Adds a record with the next id, as an issuer does.
    TestOp* Issue(char name, u32 issued = 1) {
        auto* op = new (MemAlloc(sizeof(TestOp), false, __FILE__, __LINE__)) TestOp(name, issued);
        // Taking the id and queuing the record under one lock keeps list order equal to id order.
        Lock();
        op->id = NextIoId();
        AddOp(op);
        Unlock();
        return op;
    }
    // Setting both counters alike leaves nothing pending; call it before the first Issue.
    void StartIdsAt(u32 lastGiven) {
        m_nextId = lastGiven;
        m_lastCompletedId.store(lastGiven);
    }
    std::string Log() {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }

    std::atomic<bool> m_destroyed{false};
    u32 m_bytes = 0;

private:
    std::mutex m_logMutex;
    std::string m_log;
};

TEST(IoConn, CompletionsArrivingBackwardsCompleteInIssueOrder) {
    CTestConn conn;
    u32 a = conn.Issue('A')->id;
    TestOp* b = conn.Issue('B');
    TestOp* c = conn.Issue('C');
    TestOp* first = static_cast<TestOp*>(conn.FirstOp());
    // Copied now, so the later checks need not read records already dispatched.
    u32 bId = b->id, cId = c->id;
    EXPECT_EQ(conn.GetIoCount(), 4u);

    conn.Dispatch(c, 3);
    conn.Dispatch(b, 2);
    EXPECT_EQ(conn.Log(), "CB");  // each OnComplete runs on arrival
    EXPECT_FALSE(conn.IsIoComplete(bId));
    EXPECT_FALSE(conn.IsIoComplete(cId));
    EXPECT_EQ(conn.FirstOp(), first);

    // Completing the head also retires B and C, so the count falls from 4 to the opener's 1.
    conn.Dispatch(first, 1);
    EXPECT_EQ(conn.Log(), "CBA");
    EXPECT_TRUE(conn.IsIoComplete(a));
    EXPECT_TRUE(conn.IsIoComplete(bId));
    EXPECT_TRUE(conn.IsIoComplete(cId));
    EXPECT_EQ(conn.FirstOp(), nullptr);
    EXPECT_EQ(conn.GetIoCount(), 1u);
    EXPECT_FALSE(conn.m_destroyed.load());
    conn.ReleaseIo();
    EXPECT_TRUE(conn.m_destroyed.load());
}

TEST(IoConn, CompletionsThroughThePoolTakeEffectInIssueOrder) {
    CTestConn conn;
    ThreadPoolPost([](void*) {}, nullptr);  // starts the platform
    ThreadPool* pool = ThreadPoolGet(THREAD_POOL_GENERAL);
    ASSERT_TRUE(ThreadPoolAssociate(pool, &conn));
    TestOp* ops[3] = {conn.Issue('A'), conn.Issue('B'), conn.Issue('C')};
    u32 lastId = ops[2]->id;
    for (int i = 2; i >= 0; --i)
        ThreadPoolPostCompletion(pool, &conn, ops[i], 0);
    // Waits up to about ten seconds for the pool to drop the three records' references.
    for (int i = 0; i < 10000 && conn.GetIoCount() != 1; ++i)
        usleep(1000);
    EXPECT_EQ(conn.GetIoCount(), 1u);
    EXPECT_TRUE(conn.IsIoComplete(lastId));
    // Only the length is checked, since pool threads may log in any order.
    EXPECT_EQ(conn.Log().size(), 3u);
    conn.ReleaseIo();
}

TEST(IoConn, DeferredRecordRunsWhenTheOneBeforeItCompletes) {
    CTestConn conn;
    TestOp* a = conn.Issue('A');
    conn.Issue('D', 0);
    conn.Dispatch(a, 9);
    EXPECT_EQ(conn.Log(), "AD");
    // D ran last, so it was handed A's byte count.
    EXPECT_EQ(conn.m_bytes, 9u);
    EXPECT_EQ(conn.FirstOp(), nullptr);
    EXPECT_EQ(conn.GetIoCount(), 1u);
    conn.ReleaseIo();
}

TEST(IoConn, IdsSkipZeroAndStayOrderedAcrossTheWrap) {
    CTestConn conn;
    // Y takes 0xFFFFFFFF; the next value would be 0, which is skipped, so Z takes 1.
    conn.StartIdsAt(0xFFFFFFFE);
    TestOp* last = conn.Issue('Y');
    TestOp* wrapped = conn.Issue('Z');
    EXPECT_EQ(last->id, 0xFFFFFFFFu);
    EXPECT_EQ(wrapped->id, 1u);
    EXPECT_TRUE(conn.IsIoComplete(0xFFFFFFFEu));
    EXPECT_FALSE(conn.IsIoComplete(0xFFFFFFFFu));
    // A plain numeric comparison would call 1 complete, being below 0xFFFFFFFE; the order must
    // hold across the wrap.
    EXPECT_FALSE(conn.IsIoComplete(1u));
    conn.Dispatch(last, 0);
    EXPECT_TRUE(conn.IsIoComplete(0xFFFFFFFFu));
    EXPECT_FALSE(conn.IsIoComplete(1u));
    conn.Dispatch(wrapped, 0);
    EXPECT_TRUE(conn.IsIoComplete(1u));
    EXPECT_TRUE(conn.IsIoComplete(0xFFFFFFFFu));
    conn.ReleaseIo();
}

}  // namespace
