/*
 * Runs short command buffers against the Direct3D 9 back end and checks the answer together with
 * the state left behind: the context array, the owning thread and the lost-device flag. The number
 * given to Run is the context index the commands address. State outlives a single buffer, so a
 * test usually creates a context in one run and inspects or drives it in the next. The thread that
 * first needs the back end becomes its owner until the last context is destroyed. Misuse is
 * checked separately, in death tests that expect an assertion report.
 */
#include <thread>

#include "Engine/Gr/Dx9/tests/Dx9TestFixture.h"

namespace {

using Dx9EntryTest = Dx9Test;

// An earlier answer is not remembered: 7 then 0 gives 0. Final answers 2 and 3 come back as 0,
// while 7 and 9 pass through unchanged, so 2 then 9 gives 9.
TEST_F(Dx9EntryTest, TheLastCommandGivesTheResultAndDeviceResultsStayInside) {
    struct Case {
        i32 first, last, expected;
    };
    const Case cases[] = {{7, 0, 0}, {0, 2, 0}, {0, 3, 0}, {0, 7, 7}, {2, 9, 9}};
    for (const Case& c : cases) {
        Buffer buffer;
        buffer.Add(Answering(c.first)).Add(Answering(c.last));
        EXPECT_EQ(buffer.Run(1), c.expected) << c.first << " then " << c.last;
    }
    EXPECT_EQ(Buffer().Run(1), DDI_OK);  // empty
}

// Both commands run at index 0 with no context there. The adapter query leaves neither an array
// entry nor an owning thread. Mode enumeration leaves one empty entry and the calling thread as
// owner.
TEST_F(Dx9EntryTest, AdapterQueriesTrimTheContextArrayAndModeEnumerationDoesNot) {
    u32 caps = 0;
    GrDdiGetAdapter adapter{};
    adapter.caps.Set(&caps);
    ASSERT_EQ(Buffer().Add(adapter).Run(0), DDI_OK);
    EXPECT_EQ(Dx9ContextCount(), 0u);
    EXPECT_EQ(Dx9ThreadId(), 0u);

    u32 width = 0, height = 0, bits = 0, refresh = 0;
    GrDdiEnumMode mode{};
    mode.width.Set(&width);
    mode.height.Set(&height);
    mode.colorBits.Set(&bits);
    mode.refreshRate.Set(&refresh);
    ASSERT_EQ(Buffer().Add(mode).Run(0), DDI_OK);
    EXPECT_EQ(Dx9ContextCount(), 1u);
    EXPECT_NE(Dx9ThreadId(), 0u);
    EXPECT_EQ(Dx9ContextGet(0), nullptr);
}

// Creating at index 3 grows the array to four entries, with null in 0 to 2. Destroying that sole
// context shrinks the count to 0 and clears the thread id, even though the array had grown past
// it.
TEST_F(Dx9EntryTest, ContextsLiveAtTheirIndexAndTheLastOneFreesTheThread) {
    EXPECT_EQ(Dx9GetD3dDevice(), nullptr);
    ASSERT_EQ(Buffer().Add(CreateContext()).Run(3), DDI_OK);
    ASSERT_EQ(Dx9ContextCount(), 4u);
    EXPECT_EQ(Dx9ContextGet(0), nullptr);
    EXPECT_EQ(Dx9ContextGet(1), nullptr);
    EXPECT_EQ(Dx9ContextGet(2), nullptr);
    IDx9::DxContext* context = Dx9ContextGet(3);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->contextIndex, 3u);
    EXPECT_EQ(context->window.devMode, u32(DX9_MODE_WINDOWED));
    EXPECT_NE(context->devWindow, nullptr);
    EXPECT_EQ(context->frameCount, 1u);
    EXPECT_EQ(context->renderTargetId, -1);
    EXPECT_EQ(context->viewport[2], 1.0f);
    EXPECT_EQ(Dx9ContextGetDdi(3), context->ddi);
    // A context alone brings no device, so the getter still answers null after creation.
    EXPECT_EQ(Dx9GetD3dDevice(), nullptr);

    EXPECT_EQ(Buffer().Add(GrDdiDestroyContext{}).Run(3), DDI_OK);
    EXPECT_EQ(Dx9ContextCount(), 0u);
    EXPECT_EQ(Dx9ThreadId(), 0u);

    // Another thread may own the back end now.
    i32 result = -1;
    // The lambda writes result by reference, and the join below makes that write visible before it
    // is read. Create and destroy share one buffer, so ownership is taken and given back on the
    // same thread.
    std::thread other([&] { result = Buffer().Add(CreateContext()).Add(GrDdiDestroyContext{}).Run(1); });
    other.join();
    EXPECT_EQ(result, DDI_OK);
    EXPECT_EQ(Dx9ThreadId(), 0u);
}

// The error reports the missing adapter, but slot 1 stays occupied and has its ddi object. A
// failed answer therefore does not mean that the slot is empty.
TEST_F(Dx9EntryTest, AnAdapterPastTheListFailsCreationButTheContextStands) {
    EXPECT_EQ(Buffer().Add(CreateContext(99)).Run(1), DDI_ERR_NO_DEVICE);
    ASSERT_NE(Dx9ContextGet(1), nullptr);
    EXPECT_NE(Dx9ContextGet(1)->ddi, nullptr);
}

TEST_F(Dx9EntryTest, WhileLostCommandsFollowTheirColumnAndABatchIsConsumedWhole) {
    ASSERT_EQ(Buffer().Add(CreateContext()).Run(1), DDI_OK);
    IDx9::DxContext* context = Dx9ContextGet(1);
    // The fields are set by hand, so the lost path runs without a real device failure.
    context->devLost = 1;
    context->inScene = 1;

    GrDdiSetDrawSwitch drawSwitch{};
    drawSwitch.value = 0x1000;
    EXPECT_EQ(Buffer().Add(drawSwitch).Run(1), DDI_OK);  // 2 inside, 0 outside
    EXPECT_EQ(context->drawSwitch, 0u);
    // Calling the dispatcher directly shows the code that the buffer run above turned into DDI_OK.
    EXPECT_EQ(Dx9DispatchCommand(1, {nullptr, 0, sizeof(drawSwitch), DDI_CMD_SET_DRAW_SWITCH}), DDI_ERR_DEVICE_LOST);

    Buffer batch;
    GrDdiDrawBatch head{};
    GrDdiBatchSetShader shader{};
    GrDdiBatchSetState state{};
    GrDdiDrawItem item{};
    // The size covers the head and its three nested records, but not the Answering(7) added behind
    // them. Skipping by this size lands on that command, and its 7 becomes the result of the run.
    head.bytes = sizeof(head) + sizeof(shader) + sizeof(state) + sizeof(item);
    batch.Add(head).Add(shader).Add(state).Add(item, DDI_CMD_BATCH_DRAW_GEOSET).Add(Answering(7));
    EXPECT_EQ(batch.Run(1), 7);  // the walk went on after the batch

    GrDdiCommandView view{batch.bytes.data(), 0, head.bytes, DDI_CMD_DRAW_BATCH};
    EXPECT_EQ(Dx9DispatchCommand(1, view), DDI_ERR_DEVICE_LOST);
    // The same batch is refused outside a scene too, so the answer does not depend on inScene
    // while the device is lost.
    context->inScene = 0;
    EXPECT_EQ(Dx9DispatchCommand(1, view), DDI_ERR_DEVICE_LOST);
    context->devLost = 0;

    // Back to normal: the switch is stored.
    EXPECT_EQ(Buffer().Add(drawSwitch).Run(1), DDI_OK);
    EXPECT_EQ(context->drawSwitch, 0x1000u);
}

// Id 5 was not created here, and it is released twice in one buffer. Since a run answers with its
// last command, the comparison sees the second release.
TEST_F(Dx9EntryTest, ReleasingAnIdOfAKnownTypeAnswersZero) {
    ASSERT_EQ(Buffer().Add(CreateContext()).Run(1), DDI_OK);
    for (u32 type : {DDI_ID_GEOSET, DDI_ID_VERTEX_BUFFER, DDI_ID_PERF_GRAPH, DDI_ID_SHADER, DDI_ID_TEXTURE}) {
        GrDdiReleaseId release{};
        release.idType = type;
        release.id = 5;
        EXPECT_EQ(Buffer().Add(release).Add(release).Run(1), DDI_OK) << type;
    }
}


// EXPECT_EXIT runs its statement in a child process, so one case leaves no context or owner for
// the next. The error handler is installed inside the statement, and the expected text is matched
// against the child's stderr.
TEST(Dx9EntryDeathTest, MisuseAsserts) {
    Platform::D3d9TestHeadless();
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            Buffer().Add(GrDdiEnumMode{}).Run(0);  // keeps the owner
            std::thread other([] { Buffer().Add(GrDdiMinimize{}).Run(0); });
            other.join();
        },
        testing::ExitedWithCode(1), "report s_threadId == threadId");
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            Buffer().Add(GrDdiMinimize{}).Run(2);
        },
        testing::ExitedWithCode(1), "report context");
    // The context is created first so that the run gets past the context check and reaches the
    // switch on the id type.
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            Buffer().Add(CreateContext()).Run(1);
            GrDdiReleaseId release{};
            release.idType = DDI_ID_MODEL;
            Buffer().Add(release).Run(1);
        },
        testing::ExitedWithCode(1), "report No valid case for switch variable 'cmd.type'");
    // The context exists but has no device, which is what the assertion in DrawLines catches.
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            Buffer().Add(CreateContext()).Run(1);
            const float line[8] = {};
            Dx9ContextGetDdi(1)->DrawLines(1, line);
        },
        testing::ExitedWithCode(1), "report m_context->device");
    // Nothing has taken a reference in this process, so the count is zero when the release asks
    // for one.
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            Dx9D3dRelease();
        },
        testing::ExitedWithCode(1), "report m_refCount");
}

}  // namespace
