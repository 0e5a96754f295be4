// The choosers in real panel windows through the driver: the drop list's pop-up, the
// swatch's pop-up on the screen, the eyedropper's timer, and the panel interface's add and
// per-kind members (nested parents, refusals).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Platform/User/UserInject.h"
#include "Services/Handle/Handle.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnToolTip.h"

using namespace Platform;
using namespace NPanel;

namespace {

// Runs the choosers in real panel windows without a display. Each test adds controls to the
// fixture's panel, injects mouse, wheel or key input and pumps, then checks three things: the
// caller's bound variable, the change records left by the callback, and the state of the control
// and its pop-up. Errors logged meanwhile gather in s_errors, which is shared by the file and
// emptied before each test. The driver must start before a panel is created, and the panel must go
// before the window system is shut down.
std::vector<std::string> s_errors;
void CaptureLog(int severity, const wchar* text) {
    // Other severities are dropped, so a test that counts errors is not upset by warnings or
    // notes.
    if (severity != LOG_TYPE_ERROR)
        return;
    std::string line;
    for (; *text; ++text)
        line += char(*text);
    s_errors.push_back(line);
}

// The context must be a vector of strings that outlives the control's callback. An entry is the
// control's name and the argument, as in "drop:1", so one comparison checks who reported, with
// what, and how often.
void Record(void* context, const char* name, int arg) {
    static_cast<std::vector<std::string>*>(context)->push_back(std::string(name) + ":" + std::to_string(arg));
}

// The object is looked up under the panel key, which is what makes the cast right. Tests use the
// result at once, so the handle must name a live panel.
CPanel* PanelOf(HPanel panel) { return static_cast<CPanel*>(HandleGetObject(panel, HandleKey("panl"))); }

class ChooserPanels : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PanelDriverStart());
        s_errors.clear();
        LogAddCallback(CaptureLog);
        panel = PanelCreate(u"choosers", 300, 200, nullptr, nullptr, 0, nullptr);
        PanelDriverPump();
    }
    void TearDown() override {
        // Goes before the panel is destroyed, so nothing logged while it comes down is recorded.
        LogRemoveCallback(CaptureLog);
        PanelDestroy(panel);
        // Clears the headless screen to black, so pixels set by one test are not seen by the next.
        PanelDriverSetScreen(0, 0, nullptr);
        UserShutdown();
    }
    // All four edges are offsets from the parent's minimum side, so the numbers are plain pixels
    // in the parent: 10, 10, 110, 26 gives a control 100 wide and 16 high.
    void Place(const char* name, int x0, int y0, int x1, int y1) {
        PanelPlace(panel, name, PLACE_REL(PLACE_MIN, x0), PLACE_REL(PLACE_MIN, y0), PLACE_REL(PLACE_MIN, x1),
                   PLACE_REL(PLACE_MIN, y1));
        PanelDriverPump();
    }
    HPanel panel = nullptr;
    std::vector<std::string> changes;
};

TEST_F(ChooserPanels, DropListOpensAScrollingPopupAndChoosingPostsOnceAndCloses) {
    std::vector<std::u16string> texts;
    std::vector<const wchar*> pointers;
    for (int i = 0; i < 40; ++i)
        texts.push_back(u"item " + std::u16string(1, char16_t('A' + i)));
    // Pointers are taken only once texts is full. A push_back that reallocates moves the strings,
    // and short ones keep their characters inside the object, so earlier pointers would dangle.
    for (auto& t : texts)
        pointers.push_back(t.c_str());
    // Not 0, so the selection found in the pop-up must have come from this variable rather than
    // from a default.
    int bound = 3;
    ASSERT_TRUE(PanelAddDropList(panel, "drop", nullptr, 40, pointers.data(), &bound, 0));
    Place("drop", 10, 10, 110, 26);
    PanelSetCallback(panel, "drop", Record, &changes);
    auto* drop = static_cast<CDropList*>(PanelOf(panel)->FindControl("drop"));

    ASSERT_TRUE(PanelDriverClick(PanelOf(panel), "drop"));
    ASSERT_TRUE(drop->IsOpen());
    CPanel* popup = PanelOf(drop->GetPopup());
    RECT rect;
    ASSERT_TRUE(GetWindowRect(popup->GetHwnd(), &rect));
    // The rows need 484 pixels, more than the pop-up may have, which is what brings in the scroll
    // bar tested below.
    EXPECT_EQ(rect.bottom - rect.top, 400) << "40 x 12 + 4 is cut to 400";
    EXPECT_EQ(rect.right - rect.left, 100);
    // The drop list's bottom left corner in client coordinates: the pop-up must hang directly from
    // it and be as wide as the control.
    POINT corner = {10, 26};
    ClientToScreen(PanelOf(panel)->GetHwnd(), &corner);
    EXPECT_EQ(rect.left, corner.x);
    EXPECT_EQ(rect.top, corner.y);
    auto* list = static_cast<CList*>(popup->FindControl("list"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetSelected(), 3);
    EXPECT_EQ(list->GetBar()->GetSize().x, unsigned(CHOOSER_BAR)) << "40 rows need the bar";
    ASSERT_TRUE(PanelDriverWheel(popup, "list", -120));
    EXPECT_GT(list->GetScroll(), 0) << "the list scrolls";

    ASSERT_TRUE(PanelDriverClick(popup, "list"));  // the row at the centre
    // The pop-up is 400 high, so the click lands at y = 200. Taking off the 2 pixel border and
    // adding the scroll offset gives the distance into the rows: a scroll of 36 would give 234,
    // which is row 19 at 12 pixels a row.
    int chosen = (list->GetScroll() + 200 - 2) / CHOOSER_ROW;
    PanelDriverPump();
    EXPECT_EQ(bound, chosen);
    // Exactly one entry: opening the pop-up and turning the wheel must not report a change, and
    // choosing reports it once.
    EXPECT_EQ(changes, (std::vector<std::string>{"drop:1"}));
    EXPECT_FALSE(drop->IsOpen());
    EXPECT_EQ(popup->GetHwnd(), nullptr) << "the pop-up closed";
    // The keys move the selection in the caller's order.
    EXPECT_EQ(drop->OnKeyDown(KEY_HOME, 0, 0), 1);
    // The pop-up is already closed here, so Home acts on the drop list itself and still writes the
    // variable.
    EXPECT_EQ(bound, 0);
}

// A pop-up whose rows all fit shows no scroll bar; its rows take the whole width.
TEST_F(ChooserPanels, DropListOfFewItemsShowsNoBar) {
    // Three rows need 3 x 12 + 4 = 40 pixels, far below the 400 limit.
    const wchar* texts[] = {u"one", u"two", u"three"};
    int bound = 0;
    ASSERT_TRUE(PanelAddDropList(panel, "drop", nullptr, 3, texts, &bound, 0));
    Place("drop", 10, 10, 110, 26);
    auto* drop = static_cast<CDropList*>(PanelOf(panel)->FindControl("drop"));
    ASSERT_TRUE(PanelDriverClick(PanelOf(panel), "drop"));
    ASSERT_TRUE(drop->IsOpen());
    CPanel* popup = PanelOf(drop->GetPopup());
    auto* list = static_cast<CList*>(popup->FindControl("list"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetBar()->GetSize().x, 0u);
    // x = 95 of 100 is where a bar would stand if there were one, and y = 8 is 6 pixels into the
    // first row after the border.
    Coord2i right = {95, 8};
    EXPECT_EQ(list->RowAt(&right), 0) << "a row reaches the right edge";
}

TEST_F(ChooserPanels, SwatchAtTheScreensCornerOpensItsPickerInside) {
    // With the swatch in the panel's own bottom right corner, its left edge is roughly 50 pixels
    // from the screen's right edge. The picker is more than 356 wide (see the cell clicked below),
    // so it has to be moved to stay inside.
    ASSERT_TRUE(PanelSetPlacement(panel, USER_HEADLESS_SCREEN_CX - 310, USER_HEADLESS_SCREEN_CY - 240, 300, 200, 0));
    u32 color = 0xFF102030;
    ASSERT_TRUE(PanelAddColor(panel, "swatch", nullptr, &color, 0));
    PanelPlace(panel, "swatch", PLACE_REL(PLACE_MAX, -40), PLACE_REL(PLACE_MAX, -30), PLACE_REL(PLACE_MAX, 0),
               PLACE_REL(PLACE_MAX, 0));
    PanelDriverPump();
    PanelSetCallback(panel, "swatch", Record, &changes);
    auto* swatch = static_cast<CColor*>(PanelOf(panel)->FindControl("swatch"));

    ASSERT_TRUE(PanelDriverClick(PanelOf(panel), "swatch"));
    ASSERT_TRUE(swatch->IsOpen());
    CPanel* popup = PanelOf(swatch->GetPopup());
    RECT rect, work;
    ASSERT_TRUE(GetWindowRect(popup->GetHwnd(), &rect));
    // The limit is the work area, not the full screen, so the picker's right and bottom edges are
    // compared with that.
    ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(rect.right - rect.left, COLOR_PICK_WIDTH);
    EXPECT_EQ(rect.bottom - rect.top, COLOR_PICK_HEIGHT);
    EXPECT_EQ(rect.right, work.right);
    EXPECT_EQ(rect.bottom, work.bottom);

    // A stored colour chosen in the picker reaches the swatch's variable.
    auto* pick = static_cast<CColorPick*>(popup->FindControl("color"));
    ASSERT_NE(pick, nullptr);
    // Column 2 and row 3 of 16 pixel cells, 4 pixels inside the cell: (356, 236) in the pop-up.
    // The driver's click reaches only a control's centre, so this press is injected at a screen
    // point.
    POINT cell = {320 + 16 * 2 + 4, 184 + 16 * 3 + 4};  // entry 11: 0xFFFFFF00
    ClientToScreen(popup->GetHwnd(), &cell);
    UserInjectMouseMove(cell.x, cell.y);
    UserInjectMouseButton(0, true);
    UserInjectMouseButton(0, false);
    PanelDriverPump();
    EXPECT_EQ(color, PnColorStored(11));
    EXPECT_EQ(swatch->GetColor(), PnColorStored(11));
    EXPECT_EQ(changes, (std::vector<std::string>{"swatch:1"}));

    // Choosing a colour is not relied on to close the picker. Once it is closed and the messages
    // are pumped, the swatch must have let go of its handle.
    PanelClose(swatch->GetPopup());
    PanelDriverPump();
    EXPECT_FALSE(swatch->IsOpen());
    EXPECT_EQ(swatch->GetPopup(), nullptr);
}

TEST_F(ChooserPanels, EyedropperFollowsTheScreenEvery50ms) {
    std::vector<u32> screen(64 * 64, 0xFF000000);
    // Rows are 64 pixels long, so index 40 * 64 + 30 is the pixel at (30, 40), where the mouse is
    // moved below. The rest is black, so a read from anywhere else cannot give this colour.
    screen[40 * 64 + 30] = 0xFF11AA22;
    PanelDriverSetScreen(64, 64, screen.data());
    u32 color = 0;
    ASSERT_TRUE(PanelAddColorPick(panel, "pick", nullptr, &color, 0));
    PanelDriverVirtualTime(true);
    UserInjectMouseMove(30, 40);
    // The clock goes 60, 90, 100. The tick at 50 finds ALT up and takes nothing; ALT goes down at
    // 60, no tick is due by 90, and the one at 100 reads the pixel.
    PanelDriverAdvance(60);
    EXPECT_EQ(color, 0u) << "ALT is not held";
    // 0x38 is the set-1 scan code of ALT. The last argument is false for a press and true for the
    // release below.
    UserInjectKey(0x38, false, false);
    PanelDriverAdvance(30);
    EXPECT_EQ(color, 0u) << "not yet";
    PanelDriverAdvance(10);
    // The colour arrives with its alpha byte cleared: 0xFF11AA22 on the screen becomes 0x0011AA22.
    EXPECT_EQ(color, 0x0011AA22u);
    UserInjectKey(0x38, false, true);
    PanelDriverVirtualTime(false);
}

// Only the tip text matters here; the other members are empty because the interface demands them.
// Item 1 gets plain ASCII and the rest a text ending in a character above 127, which shows how
// such characters are converted.
struct TipHandler : IImageListHandler {
    void GetImage(void*, const char*, int, u32*) override {}
    const wchar* GetToolTip(const char*, int index) override { return index == 1 ? u"second" : u"caf\u00e9"; }
    void OnActivate(const char*, int) override {}
    void OnHoverEnter(void*, const char*, int) override {}
    void OnHoverLeave(void*, const char*, int) override {}
};

TEST_F(ChooserPanels, ImageListTipFollowsTheHoveredItem) {
    Coord2u item = {20, 20};
    int bound = -1;
    TipHandler handler;
    ASSERT_TRUE(PanelAddImageList(panel, "images", nullptr, &item, &bound, nullptr));
    Place("images", 0, 0, 100, 100);
    ASSERT_TRUE(PanelImageListSetHandler(panel, "images", &handler));
    ASSERT_TRUE(PanelImageListSetCount(panel, "images", 4, 1));
    auto* list = static_cast<CImageList*>(PanelOf(panel)->FindControl("images"));
    // Takes client coordinates of the panel. The image list is placed at (0, 0), so they are the
    // list's coordinates too.
    auto move = [&](int x, int y) {
        POINT p = {x, y};
        ClientToScreen(PanelOf(panel)->GetHwnd(), &p);
        UserInjectMouseMove(p.x, p.y);
        PanelDriverPump();
    };
    // Looks the tip up afresh at each call, since the list may have changed or dropped it. Call it
    // only while a tip is up.
    auto tipText = [&]() {
        auto* tip = static_cast<CToolTip*>(HandleGetObject(list->GetToolTip(), HandleKey("ttip")));
        return std::string(tip->GetText());
    };
    // A 2 pixel border, one step of 22 (a 20 pixel item and its gap) and 5 more: x = 29 is inside
    // the second item.
    move(2 + 22 + 5, 5);  // item 1
    ASSERT_NE(list->GetToolTip(), nullptr);
    EXPECT_EQ(tipText(), "second");
    move(5, 5);  // item 0: characters from 128 show "?"
    EXPECT_EQ(tipText(), "caf?");
    move(95, 5);  // over the scroll bar: outside
    EXPECT_EQ(list->GetToolTip(), nullptr);
    EXPECT_EQ(list->GetHover(), -1);
}

TEST_F(ChooserPanels, ControlsUnderNestedParentsLayOutInside) {
    ASSERT_TRUE(PanelAddSubPanel(panel, "sub", nullptr));
    Place("sub", 20, 30, 220, 130);
    // The parent is given by name, and the name is found although "sub" is itself a child; "list"
    // below goes one level deeper.
    ASSERT_TRUE(PanelAddControl(panel, "column", "sub", PnColumnLayoutCreate()));
    PanelPlace(panel, "column", PLACE_REL(PLACE_MIN, 10), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MAX, 0),
               PLACE_REL(PLACE_MIN, 80));
    const wchar* texts[] = {u"a", u"b"};
    ASSERT_TRUE(PanelAddList(panel, "list", "column", 2, texts, nullptr, 0));
    Place("list", 5, 0, 105, 50);
    Coord2u size = {0, 0};
    PanelOf(panel)->GetPreferredSize(&size);
    PanelDriverPump();
    CControl* list = PanelOf(panel)->FindControl("list");
    Coord2i at = list->GetAbsolutePos();
    EXPECT_EQ(at.x, 20 + 10 + 5);
    // Only a lower bound, the sub-panel's top, so the test does not depend on how the column
    // stacks its children.
    EXPECT_GE(at.y, 30);
    EXPECT_EQ(list->GetSize().x, 100u);
    EXPECT_EQ(list->GetSize().y, 50u);
    EXPECT_EQ(list->GetParent(), PanelOf(panel)->FindControl("column"));
}

TEST_F(ChooserPanels, PerKindOperationsRefuseUnknownNamesAndOtherClasses) {
    const wchar* texts[] = {u"a"};
    ASSERT_TRUE(PanelAddList(panel, "list", nullptr, 1, texts, nullptr, 0));
    ASSERT_TRUE(PanelAddSubPanel(panel, "sub", nullptr));
    EXPECT_TRUE(PanelListSetDoubleClick(panel, "list", Record, &changes));
    EXPECT_FALSE(PanelListSetDoubleClick(panel, "sub", Record, &changes));
    EXPECT_FALSE(PanelListSetDoubleClick(panel, "missing", Record, &changes));
    EXPECT_FALSE(PanelImageListSetCount(panel, "list", 3, 1));
    EXPECT_FALSE(PanelImageListSetHandler(panel, nullptr, nullptr));
    EXPECT_FALSE(PanelDirTreeShowPath(panel, "list", u"x"));
    // One error for each refusal above: wrong class, unknown name, wrong class, null name, wrong
    // class. It is an ASSERT because the next lines index the vector.
    ASSERT_EQ(s_errors.size(), 5u);
    EXPECT_NE(s_errors[0].find("\"sub\" is not a list"), std::string::npos) << s_errors[0];
    EXPECT_NE(s_errors[1].find("no control \"missing\""), std::string::npos) << s_errors[1];
    // A taken name is refused by the panel, the new control deleted.
    EXPECT_FALSE(PanelAddDropList(panel, "list", nullptr, 1, texts, nullptr, 0));
    // The name must still lead to the first control, which the cast shows to be a list.
    EXPECT_TRUE(dynamic_cast<CList*>(PanelOf(panel)->FindControl("list")));
}

}  // namespace
