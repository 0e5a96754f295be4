// The drawn compression options on a private X server, reached through AviSaveOptions once
// installed: clicks on a codec and the quality bar, keys, OK and Cancel answer as a person
// means them.
#include "Platform/AviFile/Drawn/SaveOptionsDrawn.h"
#include "Platform/User/UserInject.h"
#include "Platform/User/UserPaint.h"
#include "Platform/User/tests/XvfbServer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Platform;

namespace {

// One step of what a person does: a click at a point of the client area, or a key.
struct Step {
    int x, y;       // a click there when scan is 0
    unsigned scan;  // else a key press (set-1 scan code)
};

struct Driver {
    std::vector<Step> steps;
    bool acted = false;
    int ticks = 0;
};
Driver* s_driver = nullptr;

void Tick(HWND, unsigned, UINT_PTR id, uint32_t) {
    Driver& d = *s_driver;
    HWND dialog = FindWindow(u"CorvaneVideoCompression", nullptr);
    if (++d.ticks > 100) {  // never shown, or the steps went astray: end the dialog
        KillTimer(nullptr, id);
        if (dialog)
            PostMessage(dialog, WM_CLOSE, 0, 0);
        return;
    }
    if (!dialog || !IsWindowVisible(dialog) || d.acted)
        return;
    UserSurface surface;  // shown once painted: the background fills the client area
    if (!UserWindowSurface(dialog, &surface) ||
        surface.pixels[size_t(surface.client.top) * size_t(surface.width) + size_t(surface.client.left)] == 0)
        return;
    d.acted = true;
    for (const Step& step : d.steps) {
        if (step.scan) {
            const bool extended = (step.scan >> 8) == 0xE0;  // 0xE0xx: an extended key
            UserInjectKey(step.scan & 0xFF, extended, false);
            UserInjectKey(step.scan & 0xFF, extended, true);
            continue;
        }
        POINT at = {step.x, step.y};
        ClientToScreen(dialog, &at);
        SetCursorPos(at.x, at.y);
        UserInjectMouseMove(at.x, at.y);
        UserInjectMouseButton(0, true);
        UserInjectMouseButton(0, false);
    }
}

Step Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2, 0}; }
Step Row(int row) {
    RECT r;
    SaveOptionsRowRect(row, &r);
    return Centre(r);
}

class SaveOptionsDrawnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.Start())
            GTEST_SKIP() << "Xvfb is not installed";
        AviSaveOptionsDrawnInstall();
    }
    void TearDown() override {
        AviSetSaveOptionsPainter(nullptr);
        UserShutdown();
        server.Stop();
    }
    XvfbServer server;
};

}  // namespace

TEST_F(SaveOptionsDrawnX11, AnswersTheChoiceShown) {
    const std::vector<AviCodecInfo>& codecs = AviCodecList();
    ASSERT_GE(codecs.size(), 4u);  // uncompressed, MJPEG, FFV1, MPEG-4
    const RECT bar = SaveOptionsPartRect(SAVE_OPTIONS_QUALITY);
    const int barX = bar.left + (bar.right - bar.left) * 3 / 10;
    const Step ok = Centre(SaveOptionsPartRect(SAVE_OPTIONS_OK)), cancel = Centre(SaveOptionsPartRect(SAVE_OPTIONS_CANCEL));
    const unsigned down = 0xE050, left = 0xE04B, enter = 0x1C, escape = 0x01;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        AviSaveOptionsAnswer answer;
        uint32_t fourcc;
        int quality;
    } cases[] = {
        {"MJPEG and the bar at 30%, OK", {Row(1), {barX, (bar.top + bar.bottom) / 2, 0}, ok}, AVI_SAVE_OPTIONS_CONFIRMED,
         codecs[1].fourcc, SaveOptionsQualityAt(barX)},
        {"down twice, Return", {{0, 0, down}, {0, 0, down}, {0, 0, enter}}, AVI_SAVE_OPTIONS_CONFIRMED, codecs[2].fourcc, 90},
        {"the keys move the quality of MPEG-4", {Row(3), {0, 0, left}, {0, 0, left}, ok}, AVI_SAVE_OPTIONS_CONFIRMED,
         codecs[3].fourcc, 80},
        {"MJPEG, then Cancel", {Row(1), cancel}, AVI_SAVE_OPTIONS_CANCELLED, AVI_HANDLER_DIB, 90},
        {"Escape", {{0, 0, escape}}, AVI_SAVE_OPTIONS_CANCELLED, AVI_HANDLER_DIB, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Driver driver{c.steps};
        s_driver = &driver;
        UINT_PTR timer = SetTimer(nullptr, 0, 50, Tick);
        ASSERT_NE(timer, 0u);
        uint32_t fourcc = AVI_HANDLER_DIB;
        int quality = 90;
        EXPECT_EQ(AviSaveOptions(&fourcc, &quality), c.answer);
        KillTimer(nullptr, timer);
        s_driver = nullptr;
        EXPECT_TRUE(driver.acted);
        EXPECT_EQ(fourcc, c.fourcc);
        EXPECT_EQ(quality, c.quality);
        EXPECT_EQ(FindWindow(u"CorvaneVideoCompression", nullptr), nullptr);  // gone once answered
    }
}

TEST(SaveOptionsDrawn, TheBarSpansTheQualities) {
    const RECT bar = SaveOptionsPartRect(SAVE_OPTIONS_QUALITY);
    EXPECT_EQ(SaveOptionsQualityAt(bar.left - 50), 0);
    EXPECT_EQ(SaveOptionsQualityAt(bar.left + 1), 0);
    EXPECT_EQ(SaveOptionsQualityAt((bar.left + bar.right) / 2), 50);
    EXPECT_EQ(SaveOptionsQualityAt(bar.right - 1), 100);
    EXPECT_EQ(SaveOptionsQualityAt(bar.right + 50), 100);
}
