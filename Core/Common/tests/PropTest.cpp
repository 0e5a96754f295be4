/*
 * Checks how property contexts are chosen, filled and destroyed, using two slots whose functions
 * write each call into a shared string. The fixture registers these functions before each test and
 * removes them afterwards, leaving the thread without a context. The tests then compare the
 * recorded order and slot values, or look at which context is current after a create or destroy.
 */
#include <gtest/gtest.h>

#include <string>

#include "Core/Common/Prop.h"
#include "Core/Platform/Linux/Standalone/Error.h"

namespace {

// Slots nobody else uses.
constexpr unsigned SLOT_LOW = 20;
constexpr unsigned SLOT_HIGH = 21;

// The record of calls: c for create and d for destroy, then the slot number and, for a destroy,
// the value in decimal.
std::string g_order;
PropContext* g_createdWhileCurrent;

// Notes which context is current during the call, so a test can compare it with the one
// PropContextCreate returns.
unsigned_ptr CreateLow() {
    g_order += "c20 ";
    g_createdWhileCurrent = PropContextGet();
    return 0x20;
}
// Returns 0 if the lower slot isn't filled yet, so a wrong creation order fails the value check in
// the test.
unsigned_ptr CreateHigh() {
    g_order += "c21 ";
    // The lower slot already exists in the new context.
    return PropGet(SLOT_LOW) == 0x20 ? 0x21 : 0;
}
void DestroyLow(unsigned_ptr value) { g_order += "d20=" + std::to_string(value) + " "; }
void DestroyHigh(unsigned_ptr value) {
    g_order += "d21=" + std::to_string(value) + " ";
    EXPECT_EQ(PropGet(SLOT_LOW), 0x20u);  // still there
}

class PropTest : public testing::Test {
protected:
    void SetUp() override {
        // Must come first, because PropContextGet and PropContextSet need the thread slot.
        PropStart();
        PropSetCreateFunc(SLOT_LOW, CreateLow);
        PropSetCreateFunc(SLOT_HIGH, CreateHigh);
        PropSetDestroyFunc(SLOT_LOW, DestroyLow);
        PropSetDestroyFunc(SLOT_HIGH, DestroyHigh);
        g_order.clear();
    }
    void TearDown() override {
        // The function tables are global and would otherwise keep calling these functions for
        // contexts made elsewhere in the process.
        for (unsigned slot : {SLOT_LOW, SLOT_HIGH}) {
            PropSetCreateFunc(slot, nullptr);
            PropSetDestroyFunc(slot, nullptr);
        }
        PropContextSet(nullptr);
    }
};

TEST_F(PropTest, ThreadWithoutContextUsesTheDefaultContext) {
    EXPECT_EQ(PropContextGet(), nullptr);
    EXPECT_TRUE(PropIsDefault());
    EXPECT_TRUE(PropIsPrimary());
    EXPECT_EQ(PropGet(SLOT_LOW), 0u);
    PropSet(SLOT_LOW, 99);
    EXPECT_EQ(PropDefaultContext()->slots[SLOT_LOW], 99u);
    // The default context outlives the test, so the slot is put back to 0 for the tests that
    // follow.
    PropSet(SLOT_LOW, 0);
}

TEST_F(PropTest, SlotsAreCreatedUpwardsAndDestroyedDownwards) {
    PropContext* context = PropContextCreate(0);
    EXPECT_EQ(g_createdWhileCurrent, context);
    EXPECT_EQ(PropContextGet(), nullptr);  // the caller's context is back
    EXPECT_EQ(context->slots[SLOT_HIGH], 0x21u);
    EXPECT_EQ(context->nonPrimary, 1u);
    PropContextDestroy(context);
    // 0x21 and 0x20 appear as 33 and 32. The upper slot goes first, while the lower one it may
    // depend on still exists.
    EXPECT_EQ(g_order, "c20 c21 d21=33 d20=32 ");
}

TEST_F(PropTest, NoCreateFlagLeavesSlotsEmptyAndDestroysNothing) {
    PropContext* context = PropContextCreate(PROP_CONTEXT_NO_CREATE);
    for (unsigned slot = 0; slot < PROP_SLOTS; ++slot)
        EXPECT_EQ(context->slots[slot], 0u) << slot;
    PropContextDestroy(context);
    // Both destroy functions are registered but not called, because they are skipped for a slot
    // holding 0.
    EXPECT_EQ(g_order, "");
}

TEST_F(PropTest, DestroyingTheCurrentContextLeavesNone) {
    PropContext* mine = PropContextCreate(PROP_CONTEXT_DEFAULT);
    PropContext* other = PropContextCreate(0);
    PropContextSet(mine);
    EXPECT_FALSE(PropIsDefault());
    // The flag makes a context primary even though it isn't the default one.
    EXPECT_TRUE(PropIsPrimary());
    // The destroyed context is current only while its slots are emptied; then mine is restored.
    PropContextDestroy(other);
    EXPECT_EQ(PropContextGet(), mine);
    // This time the destroyed context is the caller's own, so there is nothing to go back to.
    PropContextDestroy(mine);
    EXPECT_EQ(PropContextGet(), nullptr);
}

// Prints the report to stderr, where the death test looks for its pattern.
int PrintText(const IErrorReportInfo& report) {
    fprintf(stderr, "report %s\n", report.GetText());
    return 0;
}

TEST_F(PropTest, CheckAssertsWithTheTextWhenAnotherContextIsCurrent) {
    PropContext* context = PropContextCreate(PROP_CONTEXT_NO_CREATE);
    // No context is current, and null is what the check is given, so it returns before using the
    // text.
    PropContextCheck(u"never shown", nullptr);
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            PropContextCheck(u"wrong context", context);
        },
        testing::ExitedWithCode(1), "report wrong context");
    // The assertion ended only the child process, so the parent still has the context and must
    // destroy it.
    PropContextDestroy(context);
}

}  // namespace
