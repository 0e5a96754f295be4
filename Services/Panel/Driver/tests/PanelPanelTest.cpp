// Panels: the pump, the close event, keys that the focus takes or leaves, the name table
// (with the refusals scripts can cause) and reset.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/User/UserInject.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Panel/PnPanel.h"
#include "Services/Panel/PnTimeline.h"

using namespace Platform;
using namespace NPanel;

namespace {

// The user data behind Record: what the panel reported, in order, and what a close request is to
// be told.
struct Events {
    std::vector<std::vector<int>> log;  // event, then its args
    int closeAnswer = 1;
};

// For a close event args is an output: 0 there refuses the close, and the log entry holds the
// event number alone. For other events args is input, and three values are logged after the
// number, or none when args is null.
int Record(void* user, unsigned event, int* args) {
    auto* e = static_cast<Events*>(user);
    std::vector<int> entry = {int(event)};
    if (event == EVENT_CLOSE)
        args[0] = e->closeAnswer;
    else if (args)
        entry.insert(entry.end(), args, args + 3);
    e->log.push_back(entry);
    return 0;
}

// Takes every key while it has the focus.
struct Taker : CControl {
    Taker() : CControl(KIND_PLAIN) {}
    bool AcceptsFocus() override { return true; }
    // A non-zero answer marks the key as taken, which keeps it from the panel's callback.
    int OnKeyDown(int, int, int) override { return 1; }
};

class Panels : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(PanelDriverStart()); }
    // The panel has to go while the window system is still up. Tests that work purely by handle
    // leave panel null, and deleting null does nothing.
    void TearDown() override {
        delete panel;
        UserShutdown();
    }
    // Opens the fixture's panel and drains the queue, so that messages from its creation don't mix
    // with what a test does next. The loop ends when the queue is empty or no window is left.
    void Open(PanelCallback callback = Record) {
        panel = new CPanel(u"test", 200, 100, callback, &events, 0, true, true, nullptr);
        while (PanelAdvanceAll(0) && PeekPending()) {
        }
    }
    // Only looks: PM_NOREMOVE leaves the message in the queue for PanelAdvanceAll to dispatch.
    static bool PeekPending() {
        MSG msg;
        return PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
    }
    Events events;
    CPanel* panel = nullptr;
};

TEST_F(Panels, AdvanceAllAnswersWhetherAWindowIsOpen) {
    EXPECT_EQ(PanelAdvanceAll(0), 0) << "no window";
    Open();
    EXPECT_FALSE(PeekPending());
    EXPECT_EQ(PanelAdvanceAll(0), 1) << "a window, nothing queued";
    // Posted, not sent, so the close waits in the queue until the next PanelAdvanceAll.
    // closeAnswer is still 1, so the callback allows it and that same call already answers 0.
    PostMessage(panel->GetHwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(PanelAdvanceAll(0), 0) << "the close was the last window";
}

// A control paints inside its own rectangle only: the timeline's ticks and time texts
// left of its start (time 0 is not at its left edge) stay off its left neighbour.
TEST_F(Panels, ControlsPaintOnlyInsideTheirRectangles) {
    HPanel handle = PanelCreate(u"clip", 200, 100, nullptr, nullptr, 0, nullptr);
    HTimeline timeline = PnTimelineCreate(handle, "tl", nullptr, nullptr, nullptr);
    ASSERT_NE(timeline, nullptr);
    // Gives the timeline x from 80 to 190 and y from 10 to 90. The scan below counts the far edges
    // as outside, so column 190 and row 90 must already show background.
    ASSERT_TRUE(PanelPlace(handle, "tl", PLACE_REL(PLACE_MIN, 80), PLACE_REL(PLACE_MIN, 10),
                           PLACE_REL(PLACE_MIN, 190), PLACE_REL(PLACE_MIN, 90)));
    while (PanelAdvanceAll(0) && PeekPending()) {
    }
    PanelCapture capture;
    ASSERT_TRUE(PanelDriverCapture(PanelGetWindow(handle), true, &capture));
    // The point 2, 2 lies outside the timeline and serves as the background colour; each pixel
    // outside the rectangle that differs from it counts as foreign.
    u32 back = capture.At(2, 2);
    unsigned foreign = 0;
    for (unsigned y = 0; y < capture.height; ++y)
        for (unsigned x = 0; x < capture.width; ++x)
            if ((x < 80 || x >= 190 || y < 10 || y >= 90) && capture.At(x, y) != back)
                ++foreign;
    EXPECT_EQ(foreign, 0u);
    // The timeline's handle is closed before that of the panel it sits on.
    HandleClose(timeline);
    HandleClose(handle);
}

TEST_F(Panels, CloseEventCanRefuse) {
    Open();
    events.closeAnswer = 0;
    PostMessage(panel->GetHwnd(), WM_CLOSE, 0, 0);
    // Still 1 after the close was handled, because the callback's 0 kept the window open.
    EXPECT_EQ(PanelAdvanceAll(1), 1);
    EXPECT_NE(panel->GetHwnd(), nullptr);
    EXPECT_EQ(events.log.back(), (std::vector<int>{EVENT_CLOSE}));
    events.closeAnswer = 1;
    PostMessage(panel->GetHwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(PanelAdvanceAll(1), 0);
    // Closing destroys the window but not the CPanel, so the object can still be asked here and
    // TearDown deletes it.
    EXPECT_EQ(panel->GetHwnd(), nullptr);
}

TEST_F(Panels, KeysTheFocusTakesNeverReachTheCallback) {
    Open();
    auto* taker = new Taker;
    ASSERT_TRUE(panel->AddControl("taker", nullptr, taker));
    CControl::SetFocus(taker);
    // Pressed and not released: the key is still down when the second half of the test begins.
    UserInjectKey(0x1E, false, false);  // a
    while (PanelAdvanceAll(0) && PeekPending()) {
    }
    for (const auto& e : events.log)
        EXPECT_NE(e[0], int(EVENT_KEYDOWN));
    events.log.clear();
    CControl::SetFocus(nullptr);
    // Releases the key left down above. Without this the next press would count as a repeat of a
    // held key, and its repeat value would not be the 0 expected below.
    UserInjectKey(0x1E, false, true);
    UserInjectKey(0x1E, false, false);
    while (PanelAdvanceAll(0) && PeekPending()) {
    }
    // Keeps just the key and character events, so that other events the panel reports, such as the
    // release, don't affect the comparison.
    std::vector<std::vector<int>> keys;
    for (const auto& e : events.log)
        if (e[0] == EVENT_KEYDOWN || e[0] == EVENT_CHAR)
            keys.push_back(e);
    // Key 65 and then character 97, the lower-case a, each with no modifiers. Both arrive now that
    // no control has the focus.
    EXPECT_EQ(keys, (std::vector<std::vector<int>>{{EVENT_KEYDOWN, 65, 0, 0}, {EVENT_CHAR, 97, 0, 0}}));
}

// Names scripts give: a taken name, an unknown parent and an anchor kind outside the
// five are refused and change nothing.
TEST_F(Panels, RefusedNamesAndPlacementsChangeNothing) {
    panel = new CPanel(u"", 200, 100, nullptr, nullptr, 0, false, true, nullptr);
    ASSERT_TRUE(panel->AddControl("box", nullptr, new CControl(KIND_PLAIN)));
    ASSERT_TRUE(panel->AddControl("inner", "box", new CControl(KIND_PLAIN)));
    EXPECT_FALSE(panel->AddControl("box", nullptr, new CControl(KIND_PLAIN)));
    EXPECT_FALSE(panel->AddControl("other", "nowhere", new CControl(KIND_PLAIN)));
    EXPECT_EQ(panel->FindControl("other"), nullptr);
    // Had the refused second "box" replaced the first in the name table, the parent of "inner"
    // would no longer be the control found under that name.
    EXPECT_EQ(panel->FindControl("inner")->GetParent(), panel->FindControl("box"));
    u32 min = PLACE_REL(PLACE_MIN, 0);
    // Only the third edge has a bad anchor kind, yet the whole placement is refused. The call two
    // lines down differs from it in that edge alone and succeeds.
    EXPECT_FALSE(panel->PlaceControl("inner", min, min, PLACE_REL(0x50000, 0), min));
    EXPECT_FALSE(panel->PlaceControl("missing", min, min, min, min));
    EXPECT_TRUE(panel->PlaceControl("inner", min, min, PLACE_REL(PLACE_MAX, -4), min));
    EXPECT_EQ(panel->FindControl("inner")->m_placement.x1, PLACE_REL(PLACE_MAX, -4));
    // Lives on the stack, so it and its "box" are gone before TearDown deletes the fixture's
    // panel.
    CPanel other(u"", 10, 10, nullptr, nullptr, 0, false, true, nullptr);
    EXPECT_TRUE(other.AddControl("box", nullptr, new CControl(KIND_PLAIN))) << "names are per panel";
}

// A nested panel that a script still holds survives the reset of its parent, detached.
TEST_F(Panels, ResetDetachesHeldNestedPanels) {
    panel = new CPanel(u"", 200, 100, nullptr, nullptr, 0, false, true, nullptr);
    auto* held = new CPanel(u"", 128, 128, nullptr, nullptr, 0, false, true, nullptr);
    ASSERT_TRUE(panel->AddControl("held", nullptr, held));
    ASSERT_TRUE(panel->AddControl("box", nullptr, new CControl(KIND_PLAIN)));
    ASSERT_TRUE(panel->AddControl("inner", "box", new CControl(KIND_PLAIN)));
    // The parent is the nested panel, but the name is registered with the outer one. That is why
    // resetting the outer panel also empties held.
    ASSERT_TRUE(panel->AddControl("sub", "held", new CControl(KIND_PLAIN)));
    panel->Reset();
    EXPECT_EQ(panel->FindControl("box"), nullptr);
    EXPECT_EQ(panel->FindControl("inner"), nullptr);
    EXPECT_EQ(panel->FindControl("held"), nullptr);
    // Checks the child list as well as the name table: a control dropped from the names alone
    // would still hang in the tree.
    EXPECT_EQ(panel->m_children.Head(), nullptr);
    EXPECT_EQ(held->GetParent(), nullptr);
    EXPECT_EQ(held->m_children.Head(), nullptr) << "what was added through the reset panel goes";
    delete held;  // its last handle
}

}  // namespace

namespace {

// The interface by handle: placement round trip, and the refusals scripts can cause.
TEST_F(Panels, HandlesPlaceAndRefuse) {
    HPanel handle = PanelCreate(u"by handle", 200, 100, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(PanelGetWindow(handle), nullptr);
    // The arguments are x, y, width, height and the maximised flag, as the round trip below
    // confirms.
    EXPECT_TRUE(PanelSetPlacement(handle, 10, 20, 300, 200, 0));
    int x, y, w, h, maximized;
    PanelGetPlacement(handle, &x, &y, &w, &h, &maximized);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(maximized, 0);
    EXPECT_TRUE(PanelSetPlacement(handle, 10, 20, 300, 200, 1));
    PanelGetPlacement(handle, &x, &y, &w, &h, &maximized);
    EXPECT_EQ(w, 300) << "the normal rectangle while maximised";
    EXPECT_EQ(maximized, 1);

    // An empty name is refused with a null handle, so no control without a name comes about this
    // way.
    EXPECT_EQ(PanelAddPanel(handle, nullptr, nullptr, "", nullptr), nullptr);
    HPanel nested = PanelAddPanel(handle, nullptr, nullptr, "nested", nullptr);
    ASSERT_NE(nested, nullptr);
    // A nested panel is drawn as a control of its parent and has no window of its own, which is
    // why its placement is refused next.
    EXPECT_EQ(PanelGetWindow(nested), nullptr);
    EXPECT_FALSE(PanelSetPlacement(nested, 0, 0, 10, 10, 0)) << "no window: refused";
    EXPECT_FALSE(PanelAddSubPanel(handle, "nested", nullptr)) << "the name is taken";
    EXPECT_TRUE(PanelSetControlData(handle, "nested", MEM_ALLOC(16)));
    EXPECT_NE(PanelGetControlData(handle, "nested"), nullptr);
    int pw, ph;
    EXPECT_FALSE(PanelGetPreferredSize(handle, "unknown", &pw, &ph));
    PanelDestroy(nested);  // the parent still holds the nested panel
    PanelDestroy(handle);
}

}  // namespace

namespace {

// A panel whose callback drops the last handle to it lives until its message is done:
// the window procedure still flushes posted changes after the key reaches the callback.
struct Dropper {
    // Filled in only after PanelCreate returns, so the callback sees null here for events that
    // arrive while the panel is being created.
    HPanel handle = nullptr;
    int keys = 0;
};

int DropOnKey(void* user, unsigned event, int*) {
    auto* d = static_cast<Dropper*>(user);
    // The null test covers events before the handle is stored and after it is dropped, so the
    // handle is destroyed once only.
    if (event == EVENT_KEYDOWN && d->handle) {
        ++d->keys;
        PanelDestroy(d->handle);
        // Still valid after the destroy, because the Dropper belongs to the test body and not to
        // the panel.
        d->handle = nullptr;
    }
    return 0;
}

TEST_F(Panels, ACallbackDroppingTheLastHandleOutlivesTheMessage) {
    Dropper dropper;
    dropper.handle = PanelCreate(u"dropped", 200, 100, DropOnKey, &dropper, 0, nullptr);
    ASSERT_NE(PanelGetWindow(dropper.handle), nullptr);
    UserInjectKey(0x1E, false, false);
    // The key handler runs inside this loop, so the panel loses its last handle in the middle of
    // dispatching a message. The loop ends once no window is open.
    while (PanelAdvanceAll(0) && PeekPending()) {
    }
    EXPECT_EQ(dropper.keys, 1);
    EXPECT_EQ(dropper.handle, nullptr);
    EXPECT_FALSE(PanelAnyWindowOpen()) << "the panel went with its last handle";
}

}  // namespace
