// The viewport tests' fixture: the manager over a device on the recording back end
// (640 x 480 unless a test resizes it), a renderer that records its calls, a brush that
// counts its calls, and helpers that make input events.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Engine/Gr/tests/GrSceneFixture.h"
#include "Tools/Services/Viewport/ViewportInternal.h"

namespace viewporttest {

// Calls are appended in order and nothing here empties the lists, so a test that reads from index
// 0 sees its first frame.
struct CRecordingRender final : IViewportRender {
    void Render(const ViewportRenderInfo& info) override { first.push_back(info); }
    void RenderOverlay(const ViewportRenderInfo& info) override { second.push_back(info); }
    std::vector<ViewportRenderInfo> first, second;
};

struct CCountingBrush final : IViewportBrush {
    // A repeatAfter of 0 turns repeats off. With 0.5, an argument of 0.3 gives 0 and 0.6 gives 1.
    int ShouldRepeat(float seconds) override { return repeatAfter > 0 && seconds >= repeatAfter; }
    void onKeyDown(const EventKeyPayload& event) override { keys.push_back(event.key); }
    // The comma chain counts the call, keeps the stroke in last and returns 0.
    int onMouseDown(const ViewportStroke& stroke) override { return ++downs, last = stroke, 0; }
    int onMouseMove(const ViewportStroke& stroke) override { return ++moves, last = stroke, 0; }
    int onMouseUp(const ViewportStroke& stroke) override { return ++ups, last = stroke, 0; }
    float repeatAfter = 0;
    int downs = 0, moves = 0, ups = 0;
    std::vector<u32> keys;
    ViewportStroke last = {};
};

inline EventMousePayload Mouse(i32 button, float x, float y, u32 modifiers = 0) {
    // The bit mask is set for buttons 0 to 4 only: 2 gives 4, while 5 (a plain move) or a wheel
    // delta of -120 gives 0. The range check also keeps the shift count valid.
    return {button, 0, x, y, button >= 0 && button < 5 ? 1u << button : 0u, modifiers};
}
inline EventKeyPayload Key(u32 key, u32 modifiers = 0) { return {key, 0, 0, modifiers}; }

inline float Distance(const Coord3f& a, const Coord3f& b) { return ViewportLength(a - b); }

// The actual value is evaluated once, and a tolerance of 0 asks for equal coordinates.
#define EXPECT_COORD_NEAR(actual, ex, ey, ez, tolerance) \
    do {                                                  \
        const Coord3f c_ = (actual);                      \
        EXPECT_NEAR(c_.x, (ex), (tolerance));             \
        EXPECT_NEAR(c_.y, (ey), (tolerance));             \
        EXPECT_NEAR(c_.z, (ez), (tolerance));             \
    } while (0)

class ViewportTest : public grtest::GrSceneTest {
protected:
    void SetUp() override {
        GrSceneTest::SetUp();
        // Cleared so that a key held in an earlier test cannot act in this one.
        ViewportClearKeys();
        ViewportCreate(nullptr);
        m_device = m_devices.front();
        Resize(640, 480);
    }
    void TearDown() override {
        // Teardown runs in the reverse order of SetUp: the viewport goes before the base scene.
        ViewportDestroy();
        GrSceneTest::TearDown();
    }
    void Resize(i32 width, i32 height) {
        // A failed ASSERT returns from this helper alone; its caller runs on.
        ASSERT_TRUE(GrDeviceSetMode(m_device, GR_MODE_WINDOWED));
        ASSERT_TRUE(GrDeviceSetMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_SIZE_X, width));
        ASSERT_TRUE(GrDeviceSetMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_SIZE_Y, height));
    }
    // One frame: the views are laid out and drawn, then presented.
    void Frame() {
        ViewportRender(&m_render);
        GrDevicePresent(m_device);
    }
    // The window position (0..1, y upward) of a view-local one.
    static Coord2f At(u32 index, float x, float y) {
        // The rects come from the layout, so a frame must have run. For a rect from x 322 to 640
        // in a window 640 wide, x = 0.5 gives (322 + 159) / 640, about 0.752.
        const ViewportRect& r = s_manager->rects[index];
        const float w = float(s_manager->windowWidth), h = float(s_manager->windowHeight);
        return {(float(r.x0) + x * float(r.x1 - r.x0)) / w, (float(r.y0) + y * float(r.y1 - r.y0)) / h};
    }
    static CViewport& View(u32 index) { return s_manager->m_viewports[index]; }

    HGrDevice m_device = nullptr;
    CRecordingRender m_render;
};

}  // namespace viewporttest
