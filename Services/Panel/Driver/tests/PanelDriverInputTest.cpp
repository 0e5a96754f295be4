// The driver's input by control name, virtual time and queued modal answers, on a panel
// with a scroll bar and a control that records what it is typed.
#include <gtest/gtest.h>

#include <string>

#include "Platform/CommonDialogs/CommonDialogs.h"
#include "Platform/User/UserInject.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/PnPanel.h"
#include "Services/Panel/PnScrollBar.h"

using namespace Platform;
using namespace NPanel;

namespace {

// Sends input by control name to a panel holding a scroll bar and a control that records
// characters, and checks virtual time and queued modal answers. The fixture starts the driver and
// the virtual clock before it creates the panel. Teardown runs the other way: queued answers are
// dropped, the panel is deleted, the window system shut down and the real clock put back.
int Ignore(void*, unsigned, int*) { return 0; }

struct Typed : CControl {
    Typed() : CControl(KIND_PLAIN) {}
    bool AcceptsFocus() override { return true; }
    int OnChar(int code, int mods) override {
        text += char(code);
        return 1;
    }
    // Typed text goes to the focused control, so a test has to click here before it types.
    void OnMouseDown(int, int, const Coord2i*) override { SetFocus(this); }
    std::string text;
};

class DriverInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PanelDriverStart());
        PanelDriverVirtualTime(true);
        panel = new CPanel(u"driver", 200, 240, Ignore, nullptr, 0, true, true, nullptr);
        bar = ScrollBarCreate(1, &value);
        ASSERT_TRUE(panel->AddControl("bar", nullptr, bar));
        ASSERT_TRUE(panel->PlaceControl("bar", PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0),
                                        PLACE_REL(PLACE_MIN, 20), PLACE_REL(PLACE_MIN, 220)));
        bar->SetRange(1000, 100, 10);
        typed = new Typed;
        ASSERT_TRUE(panel->AddControl("typed", nullptr, typed));
        ASSERT_TRUE(panel->PlaceControl("typed", PLACE_REL(PLACE_MIN, 40), PLACE_REL(PLACE_MIN, 0),
                                        PLACE_REL(PLACE_MIN, 140), PLACE_REL(PLACE_MIN, 20)));
        PanelDriverPump();
    }
    void TearDown() override {
        PanelDriverClearModalAnswers();
        delete panel;
        UserShutdown();
        PanelDriverVirtualTime(false);
    }
    int value = 0;
    CPanel* panel = nullptr;
    CScrollBar* bar = nullptr;
    Typed* typed = nullptr;
};

TEST_F(DriverInput, ControlsAreReachedByName) {
    EXPECT_TRUE(PanelDriverWheel(panel, "bar", -120));
    EXPECT_EQ(value, 60);
    // The thumb's centre dragged down by 9 pixels moves the value on.
    Rect2i thumb = bar->GetThumb();
    Coord2i bar0 = bar->GetAbsolutePos();
    // The thumb's rows are relative to the bar, so the bar's position is added; 10 is half the
    // bar's width. PanelDriverDrag would start at the bar's centre, which is not on the thumb, so
    // the drag is injected by hand.
    POINT at = {bar0.x + 10, bar0.y + (thumb.y0 + thumb.y1) / 2};
    ClientToScreen(panel->GetHwnd(), &at);
    UserInjectMouseMove(at.x, at.y);
    UserInjectMouseButton(0, true);
    UserInjectMouseMove(at.x, at.y + 9);
    UserInjectMouseButton(0, false);
    PanelDriverPump();
    EXPECT_GT(value, 60);

    EXPECT_TRUE(PanelDriverClick(panel, "typed"));
    EXPECT_TRUE(PanelDriverText("Hi, 1+1!"));
    EXPECT_EQ(typed->text, "Hi, 1+1!");
    // A control character has no key on the layout, so nothing is sent.
    EXPECT_FALSE(PanelDriverText("\x01"));
    EXPECT_FALSE(PanelDriverClick(panel, "missing"));
}

unsigned s_ticks = 0;
void Tick(HWND, unsigned, UINT_PTR, uint32_t) { ++s_ticks; }

TEST_F(DriverInput, VirtualTimeRunsTimersOnlyWhenAdvanced) {
    s_ticks = 0;
    UINT_PTR id = SetTimer(nullptr, 0, 100, Tick);
    ASSERT_NE(id, 0u);
    PanelDriverPump();
    EXPECT_EQ(s_ticks, 0u);
    PanelDriverAdvance(99);
    EXPECT_EQ(s_ticks, 0u);
    // 99 + 201 = 300, so the timer is due at 100, 200 and 300. Time moves a millisecond at a time
    // with a pump at each; one jump would merge the overdue ticks.
    PanelDriverAdvance(201);
    EXPECT_EQ(s_ticks, 3u);
    KillTimer(nullptr, id);
}

TEST_F(DriverInput, ModalCallsTakeQueuedAnswersOfTheirKind) {
    PanelDriverAnswerFile(USER_MODAL_OPEN_FILE, u"/tmp/chosen.txt");
    // Queued after the file answer but asked for first: each kind has its own queue, so the order
    // between kinds does not matter.
    PanelDriverAnswerModal(USER_MODAL_MENU, 7);
    UserModalRequest menu = {USER_MODAL_MENU, nullptr, 0, 0};
    intptr_t answer = 0;
    EXPECT_TRUE(UserAskModalHandler(&menu, &answer));
    EXPECT_EQ(answer, 7);
    EXPECT_FALSE(UserAskModalHandler(&menu, &answer)) << "one answer, taken once";
    wchar file[64] = {};
    OPENFILENAMEW dialog = {};
    dialog.file = file;
    dialog.maxFile = 64;
    EXPECT_TRUE(GetOpenFileNameW(&dialog));
    EXPECT_EQ(std::u16string(file), u"/tmp/chosen.txt");
    // Keeps whatever the cancelled dialog prints out of the test's output; the text is not
    // checked.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(GetOpenFileNameW(&dialog)) << "nothing more queued: cancelled";
    testing::internal::GetCapturedStderr();
}

}  // namespace
