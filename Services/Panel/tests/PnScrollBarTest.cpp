// The scroll bar on a root that records capture and invalidations, and panel timers, in
// virtual time: the test moves the tick clock and pumps the thread's messages.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Kernel/Clock.h"
#include "Platform/User/User.h"
#include "Services/Panel/PnScrollBar.h"
#include "Services/Panel/PnTimer.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/tests/PnTestPainter.h"

using namespace NPanel;

namespace {

uint32_t s_nowMs = 1000;
uint32_t TestTick() { return s_nowMs; }
const Platform::ClockSource CLOCK = {TestTick, nullptr, nullptr};

struct CaptureRoot : CControl {
    CaptureRoot() : CControl(KIND_WINDOW) {}
    bool HasPublicHandle() override { return true; }
    void SetCapture(bool on) override { captured = on; }
    void InvalidateRect(const Rect2i*) override {}
    bool captured = false;
};

void Changed(void* context, const char*, int arg) { static_cast<std::vector<int>*>(context)->push_back(arg); }

class VirtualTime : public ::testing::Test {
protected:
    void SetUp() override { Platform::ClockSetTestSource(&CLOCK); }
    void TearDown() override {
        PumpUntilIdle();
        Platform::ClockSetTestSource(nullptr);
    }
    // Advances the clock and dispatches everything that became due.
    static void Advance(uint32_t ms) {
        s_nowMs += ms;
        PumpUntilIdle();
    }
    static void PumpUntilIdle() {
        Platform::MSG msg;
        while (Platform::PeekMessage(&msg, nullptr, 0, 0, Platform::PM_REMOVE))
            Platform::DispatchMessage(&msg);
    }
};

// A vertical bar of 20 x 220 on a root, bound to value, reporting changes into changes.
struct BarFixture : VirtualTime {
    void SetUp() override {
        VirtualTime::SetUp();
        bar = ScrollBarCreate(1, &value);
        root.AddChild(bar);
        Coord2i pos = {0, 0}, size = {20, 220};
        bar->SetRect(&pos, &size);
        bar->SetChangeCallback(Changed, &changes);
    }
    void Press(int x, int y) {
        Coord2i p = {x, y};
        bar->OnMouseDown(MOUSE_LEFT, 0, &p);
    }
    void Release() {
        Coord2i p = {0, 0};
        bar->OnMouseUp(MOUSE_LEFT, 0, &p);
    }
    void Move(int x, int y) {
        Coord2i p = {x, y};
        bar->OnMouseMove(0, &p);
    }
    int value = 0;
    std::vector<int> changes;
    CaptureRoot root;  // deletes the bar
    CScrollBar* bar = nullptr;
};

TEST_F(BarFixture, ThumbFollowsValueRangeAndPage) {
    value = 900;
    bar->Refresh();
    EXPECT_EQ(bar->GetTrackLength(), 180);
    Rect2i thumb = bar->GetThumb();
    EXPECT_EQ(thumb.y0, 182);
    EXPECT_EQ(thumb.y1 - thumb.y0, 18);
    Rect2i forward = bar->GetForwardArrow();
    EXPECT_EQ(forward.y0, 200);
    SetRange(bar, 0, 100, 10);
    thumb = bar->GetThumb();
    EXPECT_EQ(thumb.y1 - thumb.y0, 0) << "an empty range has no thumb";
}

// A vertical bar at rest: the bevels, then each arrow's triangle and its edges in the
// colours of the arrow table.
TEST_F(BarFixture, PaintsBevelsAndShadedArrows) {
    u32 c0, c4, light, shadow, track;
    PanelGetColor(&c0, 0);
    PanelGetColor(&c4, 4);
    PanelColorScale(&light, c0, 170, 99);
    PanelColorScale(&shadow, c0, 41, 99);
    PanelColorScale(&track, c0, 2, 3);
    auto line = [](const char* what, int a, int b, int c, int d, u32 color) {
        char text[96];
        snprintf(text, sizeof text, "%s %d %d %d %d %08X", what, a, b, c, d, color);
        return std::string(text);
    };
    LogPainter painter;
    bar->Paint(&painter);
    std::vector<std::string> expected = {
        line("sunken", 0, 0, 20, 220, track),
        line("raised", 0, 20, 20, 38, c0),
        line("raised", 0, 0, 20, 20, c0),
        line("raised", 0, 200, 20, 220, c0),
        line("triangle", 10, 5, 15015, 5015, c4),
        line("line", 10, 5, 15, 15, light),
        line("line", 15, 15, 5, 15, light),
        line("line", 5, 15, 10, 5, shadow),
        line("triangle", 10, 215, 15205, 5205, c4),
        line("line", 15, 205, 10, 215, light),
        line("line", 5, 205, 15, 205, shadow),
        line("line", 10, 215, 5, 205, shadow),
    };
    EXPECT_EQ(painter.log, expected);
    EXPECT_EQ(painter.clips, 0);
}

TEST_F(BarFixture, HeldBackArrowStepsAtOnceThenEveryHundredMilliseconds) {
    value = 15;
    bar->Refresh();
    Press(5, 5);
    EXPECT_EQ(value, 5);
    EXPECT_TRUE(root.captured);
    Advance(99);
    EXPECT_EQ(value, 5);
    Advance(1);
    EXPECT_EQ(value, 0);
    Advance(100);
    EXPECT_EQ(value, 0);
    Release();
    EXPECT_FALSE(root.captured);
    EXPECT_EQ(bar->GetTimer(), 0u);
    EXPECT_EQ(changes.back(), 1);
    // Every step reported an intermediate change: press, step, two repeats.
    EXPECT_EQ(std::count(changes.begin(), changes.end(), 0), 4);
}

TEST_F(BarFixture, HeldTrackPagesUntilTheEndAndStopsAtRelease) {
    value = 700;
    bar->Refresh();
    Press(5, 195);  // after the thumb (which ends at 164)
    EXPECT_EQ(value, 800);
    Advance(200);
    EXPECT_EQ(value, 900);
    Advance(200);
    EXPECT_EQ(value, 900);
    Release();
    value = 0;
    bar->Refresh();
    Advance(1000);
    EXPECT_EQ(value, 0) << "no repeat after the release";
}

TEST_F(BarFixture, ThumbDragClampsAtBothEnds) {
    Press(5, 25);  // thumb {20, 38} at value 0; grab offset 5
    EXPECT_EQ(bar->GetTimer(), 0u) << "no timer for a drag";
    Move(5, 25 + 90);  // 90 pixels of 180: half the range
    EXPECT_EQ(value, 500);
    Move(5, 5000);
    EXPECT_EQ(value, 900);
    Move(5, -5000);
    EXPECT_EQ(value, 0);
    Release();
}

TEST_F(BarFixture, DragOnABarWithoutTrackKeepsTheValueButNotifies) {
    value = 300;
    bar->Refresh();
    Press(5, 80);  // on the thumb {74, 92}
    Coord2i pos = {0, 0}, size = {20, 40};
    bar->SetRect(&pos, &size);  // shrunk while dragging: no track left
    changes.clear();
    Move(5, 30);
    EXPECT_EQ(value, 300);
    EXPECT_EQ(changes, (std::vector<int>{0}));
    Release();
}

TEST_F(BarFixture, WheelMovesSixtyPerNotchWithinTheRange) {
    Coord2i p = {5, 100};
    EXPECT_EQ(bar->OnMouseWheel(-120, 0, &p), 1);
    EXPECT_EQ(value, 60);
    bar->OnMouseWheel(120, 0, &p);
    bar->OnMouseWheel(120, 0, &p);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(changes, (std::vector<int>{1, 1, 1}));
}

// A page larger than the range left forward steps a negative value; it now stays 0.
TEST_F(BarFixture, PageLargerThanRangeKeepsTheValueAtZero) {
    SetRange(bar, 50, 200, 10);
    Coord2i p = {5, 100};
    bar->OnMouseWheel(-120, 0, &p);
    EXPECT_EQ(value, 0);
    Press(5, 215);
    EXPECT_EQ(value, 0);
    Release();
}

TEST_F(BarFixture, DestroyingAPressedBarStopsItsTimer) {
    Press(5, 215);
    ASSERT_NE(bar->GetTimer(), 0u);
    delete bar;
    bar = nullptr;
    Advance(1000);  // a live timer would step a freed bar
}

TEST_F(VirtualTime, DestroyedTimerDropsItsDueTick) {
    int calls = 0;
    auto count = [](void* context, unsigned) { ++*static_cast<int*>(context); };
    unsigned a = TimerCreate(count, &calls, 50);
    unsigned b = TimerCreate(count, &calls, 50);
    EXPECT_NE(a, b);
    Advance(50);
    EXPECT_EQ(calls, 2);
    s_nowMs += 50;  // both due again, nothing pumped yet
    TimerDestroy(a);
    PumpUntilIdle();
    EXPECT_EQ(calls, 3);
    TimerDestroy(b);
    Advance(500);
    EXPECT_EQ(calls, 3);
}

}  // namespace
