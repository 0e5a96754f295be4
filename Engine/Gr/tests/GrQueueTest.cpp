/*
 * Checks how one device's three command queues are filled, ordered and flushed, by sending them to
 * a recording back end and comparing the text it dumps. The fixture creates a context and three
 * textures on device 1, flushes that setup and starts a fresh dump, so a test sees its own
 * commands alone. A test then queues work, calls FlushQueues and reads the dump, the answer or the
 * queue arrays. Through s_onCall the back end can queue more work in the middle of a flush, which
 * is how the rules for late commands are reached.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/DdiRecorder/DdiRecorder.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrQueue.h"

namespace {

// Runs after the recorder executed a buffer, still inside the flush: a back end's
// callback that leads the core to queue more work.
std::function<void(u32 context)> s_onCall;

// The recorder's answer is taken before the callback runs, so work queued by the callback cannot
// change the answer for this buffer.
i32 RecordingEntry(u32 context, u32 bytes, const void* buffer) {
    i32 result = DdiRecorderEntry(context, bytes, buffer);
    if (s_onCall)
        s_onCall(context);
    return result;
}

// Matches the sender hook of the flush, which calls it after the usage bits are written; its
// update therefore follows TEXTURE_USAGE in queue 1.
void SendTextureSixUpdate() {
    const u32 rect[4] = {0, 0, 8, 8};
    GrIdSendTextureUpdate(6, rect);
}

class GrQueueTest : public testing::Test {
protected:
    void SetUp() override {
        DdiRecorderReset();
        // Lets the recorder ask which queue is being flushed, the q number of its lines.
        DdiRecorderSetQueueQuery(IGrDeviceGetFlushingQueue);
        GrDdiSetBuiltInEntry(RecordingEntry);
        m_device = std::make_unique<CIGrDeviceQueues>(GR_INTERFACE_BUILT_IN);
        // The tests and the expected "c1" lines name the device by a literal 1, so another id
        // would break them.
        ASSERT_EQ(m_device->GetId(), 1);
        // The context keeps working with this table after SetUp returns, hence a fixture member
        // and not a local.
        m_table.GrIdMarkCreated = GrIdMarkCreated;
        GrDdiCreateContext create{};
        create.callbacks.Set(&m_table);
        ASSERT_TRUE(IGrDeviceQueueRecord(1, 2, create));
        // The recorder reports textures 5, 6 and 7 as created.
        for (i32 texture : {5, 6, 7})
            ASSERT_TRUE(IGrDeviceQueueRecord(1, 2, GrDdiBindTexture{{}, texture, BIND_SCREEN}));
        // Flushing here leaves the queues empty and the textures created; starting the dump
        // afterwards drops the setup's lines.
        ASSERT_TRUE(m_device->FlushQueues());
        DdiRecorderStartDump();
    }
    // The callback, sender and entry are global and would reach into the next test. The callback
    // may also capture the fixture, so it goes first.
    void TearDown() override {
        s_onCall = nullptr;
        IGrDeviceSetTextureUpdateSender(nullptr);
        GrDdiSetBuiltInEntry(nullptr);
        GrIdDeviceFree(1);
        m_device.reset();
    }
    // Queues into queue 2. A failed ASSERT in a helper leaves the helper, not the calling test.
    void Clear(u32 flags) { ASSERT_TRUE(IGrDeviceQueueRecord(1, 2, GrDdiClear{{}, flags, 0})); }
    bool QueuesEmpty() const {
        return !m_device->m_queue[0].Count() && !m_device->m_queue[1].Count() && !m_device->m_queue[2].Count();
    }

    GrDdiCallbacks m_table{};
    std::unique_ptr<CIGrDeviceQueues> m_device;
};

// The clear is queued first yet comes out last, because queue 0 and queue 1 are sent before queue
// 2.
TEST_F(GrQueueTest, FlushSendsUsageAndUpdatesThenEachQueueInOrder) {
    Clear(CLEAR_COLOR);
    GrIdRelease(DDI_ID_TEXTURE, 5);
    // Texture 6 is bit 6 of the first usage word: 1 << 6 = 0x40.
    const i32 used[] = {6};
    GrIdMarkUsed(1, 1, used, 1, 0);
    IGrDeviceSetTextureUpdateSender(SendTextureSixUpdate);
    EXPECT_TRUE(m_device->FlushQueues());
    EXPECT_STREQ(DdiRecorderDump(), "c1 q0 RELEASE_ID type=9 id=5\n"
                                    "c1 q1 TEXTURE_USAGE words=1 0x00000040\n"
                                    "c1 q1 UPDATE_TEXTURE texture=6 rect=(0,0,8,8)\n"
                                    "c1 q2 CLEAR flags=1 color=0x00000000\n");
    EXPECT_TRUE(QueuesEmpty());
    // 3 is one past the last queue and means that no flush is running.
    EXPECT_EQ(m_device->m_queueFlushing, 3);

    // Usage alone still goes out; the bits were cleared by the flush.
    DdiRecorderStartDump();
    IGrDeviceSetTextureUpdateSender(nullptr);
    GrIdMarkUsed(1, 1, used, 1, 0);
    EXPECT_TRUE(m_device->FlushQueues());
    EXPECT_STREQ(DdiRecorderDump(), "c1 q1 TEXTURE_USAGE words=1 0x00000040\n");
}

TEST_F(GrQueueTest, QueuesGrowInSixtyFourKilobyteStepsAndKeepTheirMemory) {
    const TFArray<u8>& q = m_device->m_queue[2];
    // Passes one step first, since the growth by a fixed step is checked from there on.
    while (q.Count() <= GR_QUEUE_GROW_STEP)
        Clear(CLEAR_DEPTH);
    u32 alloc = q.Alloc();
    // Stops at the first command that did not fit, so the difference below is a single growth.
    while (q.Alloc() == alloc)
        Clear(CLEAR_DEPTH);
    EXPECT_EQ(q.Alloc() - alloc, GR_QUEUE_GROW_STEP) << "past one step the queue grows by a step";

    // The queue holds nothing but clears, so count / sizeof(GrDdiClear) is the exact number of
    // commands to repeat after the flush.
    u32 count = q.Count();
    alloc = q.Alloc();
    const u8* memory = q.Ptr();
    EXPECT_TRUE(m_device->FlushQueues());
    EXPECT_EQ(q.Count(), 0u);
    for (u32 i = 0; i < count / sizeof(GrDdiClear); ++i)
        Clear(CLEAR_DEPTH);
    EXPECT_EQ(q.Ptr(), memory) << "the next frame reuses the memory";
    EXPECT_EQ(q.Alloc(), alloc);
}

TEST_F(GrQueueTest, ReleaseQueuedWhileQueueZeroRunsRunsFromQueueOneInTheSameFlush) {
    GrIdRelease(DDI_ID_TEXTURE, 5);
    s_onCall = [](u32 context) {
        // The callback also runs for queue 1; without this test it would release texture 7 again
        // there.
        if (IGrDeviceGetFlushingQueue(context) == 0)
            GrIdRelease(DDI_ID_TEXTURE, 7);
    };
    EXPECT_TRUE(m_device->FlushQueues());
    EXPECT_STREQ(DdiRecorderDump(), "c1 q0 RELEASE_ID type=9 id=5\n"
                                    "c1 q1 RELEASE_ID type=9 id=7\n");
    EXPECT_TRUE(QueuesEmpty());
}

// While queue 2 runs no later queue is left in this flush, so a command meant for queue 2 is put
// into queue 0 and goes out ahead of the next frame's commands.
TEST_F(GrQueueTest, CommandQueuedWhileQueueTwoRunsLeadsTheNextFlush) {
    Clear(CLEAR_COLOR);
    s_onCall = [](u32 context) {
        if (IGrDeviceGetFlushingQueue(context) == 2)
            IGrDeviceQueueRecord(context, 2, GrDdiClear{{}, CLEAR_DEPTH, 0});
    };
    EXPECT_TRUE(m_device->FlushQueues());
    EXPECT_EQ(m_device->m_queue[0].Count(), sizeof(GrDdiClear)) << "waiting in queue 0";
    s_onCall = nullptr;
    Clear(CLEAR_STENCIL);
    EXPECT_TRUE(m_device->FlushQueues());
    EXPECT_STREQ(DdiRecorderDump(), "c1 q2 CLEAR flags=1 color=0x00000000\n"
                                    "c1 q0 CLEAR flags=2 color=0x00000000\n"
                                    "c1 q2 CLEAR flags=4 color=0x00000000\n");
}

// A later queue's answer replaces an earlier one and an empty queue leaves it alone. With queue 1
// answering 7, the flush fails if queue 2 is empty and succeeds if queue 2 answers 0.
TEST_F(GrQueueTest, ResultIsTheAnswerOfTheLastQueueThatHeldCommands) {
    struct Case {
        const char* name;
        bool release, update, clear;  // something in queue 0, 1, 2
        i32 releaseAnswer, updateAnswer, clearAnswer;
        bool result;
    };
    const Case cases[] = {
        {"queue 1 fails, queue 2 succeeds", false, true, true, 0, 7, 0, true},
        {"queue 1 fails, queue 2 empty", false, true, false, 0, 7, 0, false},
        {"queue 0 fails, queue 1 succeeds", true, true, false, 9, 0, 0, true},
        {"queue 2 fails", true, true, true, 0, 0, 7, false},
        {"all empty", false, false, false, 7, 7, 7, true},
    };
    const u32 rect[4] = {1, 1, 2, 2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, because the recorder's answers last until they are replaced.
        DdiRecorderSetResult(DDI_CMD_RELEASE_ID, c.releaseAnswer);
        DdiRecorderSetResult(DDI_CMD_UPDATE_TEXTURE, c.updateAnswer);
        DdiRecorderSetResult(DDI_CMD_CLEAR, c.clearAnswer);
        if (c.release) {
            GrIdMarkCreated(1, DDI_ID_TEXTURE, 9);  // the recorder does not hold it: answers 9
            GrIdRelease(DDI_ID_TEXTURE, 9);
        }
        if (c.update)
            GrIdSendTextureUpdate(6, rect);
        if (c.clear)
            Clear(CLEAR_COLOR);
        EXPECT_EQ(m_device->FlushQueues(), c.result);
    }
}

// Covers a queue number one past the last, an interface id without a case, and a flush started
// from inside a flush.
TEST_F(GrQueueTest, MisuseAsserts) {
    EXPECT_ASSERT(IGrDeviceAllocCommand(1, 3, 16), "report 0: type < GR_QUEUES\\|");
    EXPECT_ASSERT(IGrDdiCall(7, 1, 0, nullptr), "report 0: No valid case for switch variable 'interfaceId'\\|");
    EXPECT_ASSERT(
        {
            s_onCall = [this](u32) { m_device->FlushQueues(); };
            Clear(CLEAR_COLOR);
            m_device->FlushQueues();
        },
        "report 0: m_queueFlushing == GR_QUEUES\\|");
}

}  // namespace
