// The add family and the per-kind operations by name: each member makes its class under
// the named parent (laid out inside it), refuses what scripts can get wrong with an Error
// line and no control, and the multi-line edit, menu bar and window container work
// through a real panel window.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Platform/CommonControls/CommonEdit.h"
#include "Platform/User/UserInject.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnButton.h"
#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnEdit.h"
#include "Services/Panel/PnEditBox.h"
#include "Services/Panel/PnForm.h"
#include "Services/Panel/PnLayout.h"
#include "Services/Panel/PnMenuBar.h"
#include "Services/Panel/PnPanel.h"
#include "Services/Panel/PnPanelAdd.h"
#include "Services/Panel/PnSlider.h"
#include "Services/Panel/PnWindowContainer.h"
#include "Services/Panel/tests/PnControlsTestRoot.h"

using namespace Platform;
using namespace NPanel;

namespace {

// The tests drive a real panel: controls are added and placed by name, then PanelDriverPump lets
// layout and paint run before sizes, native windows or callback logs are read. Error lines logged
// meanwhile collect in this list through CaptureLog, so a refusal shows twice, as a false result
// and as one new line. The list outlives each test, so SetUp empties it and tests clear it again
// before they count.
std::vector<std::string> s_errors;
void CaptureLog(int severity, const wchar* text) {
    // Other severities are dropped because the tests compare exact numbers of lines. Each 16-bit
    // unit is narrowed to one char, which keeps ASCII names and messages searchable but not other
    // characters.
    if (severity == LOG_TYPE_ERROR)
        s_errors.push_back(std::string(text, text + std::char_traits<wchar>::length(text)));
}

// Leaves every message to the default handling, so whatever position or size a child window of
// this class ends up with was given to it from outside.
LRESULT PlainProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(window, message, wParam, lParam);
}

// Gives each test a fresh 400 by 300 panel, reachable both by the handle the named operations take
// and by the object whose controls are inspected.
class PanelAdd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PanelDriverStart());
        handle = PanelCreate(u"add", 400, 300, nullptr, nullptr, 0, nullptr);
        // The key names the kind of object expected behind the handle. The cast relies on it,
        // since the lookup result carries no panel type of its own.
        panel = static_cast<CPanel*>(HandleGetObject(handle, HandleKey("panl")));
        PanelDriverPump();
        // Emptied before the callback is added, so a test starts at zero lines: neither an earlier
        // test's errors nor anything logged while this panel was made is counted.
        s_errors.clear();
        LogAddCallback(CaptureLog);
    }
    void TearDown() override {
        // The callback goes first, so lines logged during destruction are not recorded. The panel
        // then goes while the window system is still up, and UserShutdown comes last.
        LogRemoveCallback(CaptureLog);
        PanelDestroy(handle);
        UserShutdown();
    }
    // All four edges are measured from the parent's left and top, so (10, 10, 200, 100) makes a
    // control 190 wide and 90 high. A failed ASSERT here leaves only this helper, not the calling
    // test.
    void Place(const char* name, int x0, int y0, int x1, int y1) {
        ASSERT_TRUE(PanelPlace(handle, name, PLACE_REL(PLACE_MIN, x0), PLACE_REL(PLACE_MIN, y0),
                               PLACE_REL(PLACE_MIN, x1), PLACE_REL(PLACE_MIN, y1)));
    }
    // Client point of a control's rectangle corner plus (dx, dy), on the screen.
    POINT Screen(CControl* control, int dx, int dy) {
        Coord2i at = control->GetAbsolutePos();
        POINT p = {at.x + dx, at.y + dy};
        // Injected mouse moves and GetWindowRect work in screen coordinates, while a control's
        // absolute position counts from the panel window's client corner.
        ClientToScreen(panel->GetHwnd(), &p);
        return p;
    }
    HPanel handle = nullptr;
    // Borrowed from the handle: it must not be deleted, and it is of no use once PanelDestroy has
    // run.
    CPanel* panel = nullptr;
};

TEST_F(PanelAdd, EachMemberMakesItsClassUnderTheParent) {
    // The controls are given the addresses of these locals, so they are declared ahead of the
    // table and stay in place through the pump at the end. The tab index 1 is within the two
    // texts.
    int boundInt = 0, tab = 1;
    float f = 0.5f, pair[2] = {0.2f, 0.8f};
    wchar single[16] = u"one", multi[64] = u"two";
    u32 pixels[4] = {};
    Coord2u imageSize = {2, 2};
    const wchar* texts[] = {u"a", u"b"};
    HWND child = nullptr;
    RegisterClass(u"GrChild", PlainProc, 0);
    // The container case needs a live window to take over, so a small child of the panel's own
    // window is made before the table is run.
    child = CreateWindowEx(0, u"GrChild", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, panel->GetHwnd());
    // One row per kind: the call that adds it and the class it must make. The type is held by
    // reference because a type_info cannot be copied; the object that typeid names lives as long
    // as the program.
    struct Case {
        const char* name;
        std::function<bool(const char*)> add;
        const std::type_info& type;
    } cases[] = {
        {"button", [&](const char* n) { return PanelAddButton(handle, n, "col", u"Go"); }, typeid(CButton)},
        {"check", [&](const char* n) { return PanelAddCheckBox(handle, n, "col", 0, &boundInt); }, typeid(CCheckBox)},
        {"divider", [&](const char* n) { return PanelAddDivider(handle, n, "col"); }, typeid(CDivider)},
        {"edit", [&](const char* n) { return PanelAddEdit(handle, n, "col", 16, single, EDIT_TOKEN); }, typeid(CEdit)},
        {"box", [&](const char* n) { return PanelAddEdit(handle, n, "col", 64, multi, EDIT_MULTILINE); },
         typeid(CEditBox)},
        {"gap", [&](const char* n) { return PanelAddGap(handle, n, "col"); }, typeid(CControl)},
        {"knob", [&](const char* n) { return PanelAddKnob(handle, n, "col", &f); }, typeid(CKnob)},
        {"image", [&](const char* n) { return PanelAddImage(handle, n, "col", &imageSize, pixels); }, typeid(CImage)},
        {"label", [&](const char* n) { return PanelAddLabel(handle, n, "col", u"text"); }, typeid(CLabel)},
        {"menu", [&](const char* n) { return PanelAddMenuBar(handle, n, "col", 2, texts, nullptr, nullptr); },
         typeid(CMenuBar)},
        {"roll", [&](const char* n) { return PanelAddRollOut(handle, n, "col", u"Roll"); }, typeid(CRollOut)},
        {"row", [&](const char* n) { return PanelAddRowLayout(handle, n, "col"); }, typeid(CRowLayout)},
        {"scroll", [&](const char* n) { return PanelAddScrollView(handle, n, "col"); }, typeid(CScrollView)},
        {"slider", [&](const char* n) { return PanelAddSlider(handle, n, "col", 0, 1, &f); }, typeid(CSlider)},
        {"group", [&](const char* n) { return PanelAddSliderGroup(handle, n, "col", 0, 1, u"g", &f, 72, 64); },
         typeid(CSliderGroup)},
        {"range", [&](const char* n) { return PanelAddSliderRange(handle, n, "col", 0, 1, pair); },
         typeid(CSliderRange)},
        {"rangeGroup",
         [&](const char* n) { return PanelAddSliderRangeGroup(handle, n, "col", 0, 1, u"r", pair, 72, 64); },
         typeid(CSliderRangeGroup)},
        {"spin", [&](const char* n) { return PanelAddSpinner(handle, n, "col", &f, 0, 1, 2); }, typeid(CSpinner)},
        {"split", [&](const char* n) { return PanelAddSplitter(handle, n, "col", 50, SPLIT_VERTICAL); },
         typeid(CSplitter)},
        {"tabs", [&](const char* n) { return PanelAddTabs(handle, n, "col", u"T", 2, texts, &tab); }, typeid(CTabs)},
        {"gr", [&](const char* n) { return PanelAddGrWindow(handle, child, n, "col"); }, typeid(CWindowContainer)},
    };
    // The column must exist before the loop, since each case names it as its parent. Its own null
    // parent puts it directly under the panel.
    ASSERT_TRUE(PanelAddColumnLayout(handle, "col", nullptr));
    EXPECT_EQ(typeid(*panel->FindControl("col")), typeid(CColumnLayout));
    for (const Case& c : cases) {
        ASSERT_TRUE(c.add(c.name)) << c.name;
        CControl* control = panel->FindControl(c.name);
        // Stops the test before the dereference below, because typeid applied to a null
        // polymorphic pointer throws.
        ASSERT_TRUE(control) << c.name;
        // typeid of the object gives its actual class, so the match is exact: a gap must be a
        // plain CControl, and a class derived from the expected one would fail.
        EXPECT_EQ(typeid(*control), c.type) << c.name;
        EXPECT_EQ(control->GetParent(), panel->FindControl("col")) << c.name;
    }
    // Layout and painting run once with all the kinds side by side, so an error line from either
    // is caught as well as one from the adding.
    PanelDriverPump();
    // The message is evaluated only if the check fails, and then the list has a first element to
    // read.
    EXPECT_TRUE(s_errors.empty()) << s_errors[0];
}

// Each case has one thing wrong. The names e and s serve several cases, which works only because a
// refused call leaves no control behind to occupy the name.
TEST_F(PanelAdd, ScriptMistakesAreRefusedWithAnErrorLine) {
    wchar buffer[8] = {};
    float f = 0;
    // Occupies its name for the duplicate case, which later tries to add a label called the same.
    ASSERT_TRUE(PanelAddButton(handle, "taken", nullptr, u"x"));
    // Remembered so that the last check can tell that the refusals left the panel with the same
    // window.
    HWND gone = panel->GetHwnd();
    // A null name skips the lookup after the call, because in the duplicate case the name rightly
    // finds the earlier button. The range cases show that the lower end must be below the upper: 2
    // to 1 is refused for a slider, and 1 to 1 for a spinner. The dead window is a non-null value,
    // the address of a float, that belongs to no window.
    struct Case {
        const char* what;
        std::function<bool()> add;
        const char* name;
    } cases[] = {
        {"token with multi-line", [&] { return PanelAddEdit(handle, "e", nullptr, 8, buffer, EDIT_TOKEN | EDIT_MULTILINE); }, "e"},
        {"no buffer", [&] { return PanelAddEdit(handle, "e", nullptr, 8, nullptr, 0); }, "e"},
        {"no capacity", [&] { return PanelAddEdit(handle, "e", nullptr, 0, buffer, EDIT_MULTILINE); }, "e"},
        {"taken name", [&] { return PanelAddLabel(handle, "taken", nullptr, u"y"); }, nullptr},
        {"unknown parent", [&] { return PanelAddGap(handle, "g", "nowhere"); }, "g"},
        {"slider range", [&] { return PanelAddSlider(handle, "s", nullptr, 2, 1, &f); }, "s"},
        {"spinner range", [&] { return PanelAddSpinner(handle, "s", nullptr, &f, 1, 1, 0); }, "s"},
        {"no title", [&] { return PanelAddRollOut(handle, "r", nullptr, nullptr); }, "r"},
        {"no tab texts", [&] { return PanelAddTabs(handle, "t", nullptr, u"T", 3, nullptr, nullptr); }, "t"},
        {"no titles", [&] { return PanelAddMenuBar(handle, "m", nullptr, 2, nullptr, nullptr, nullptr); }, "m"},
        {"no image", [&] { return PanelAddImage(handle, "i", nullptr, nullptr, nullptr); }, "i"},
        {"dead window", [&] { return PanelAddGrWindow(handle, reinterpret_cast<HWND>(&f), "w", nullptr); }, "w"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the count of exactly one belongs to this call and a refusal
        // that logs twice fails too.
        s_errors.clear();
        EXPECT_FALSE(c.add()) << c.what;
        EXPECT_EQ(s_errors.size(), 1u) << c.what;
        if (c.name) {
            EXPECT_FALSE(panel->FindControl(c.name)) << c.what;
        }
    }
    // The refused label neither replaced nor removed the button that held the name first.
    EXPECT_EQ(typeid(*panel->FindControl("taken")), typeid(CButton));
    EXPECT_EQ(panel->GetHwnd(), gone);
}

TEST_F(PanelAdd, ControlsUnderANestedPanelOrALayoutAreLaidOutInsideIt) {
    ASSERT_TRUE(PanelAddColumnLayout(handle, "col", nullptr));
    Place("col", 20, 30, 220, 200);
    ASSERT_TRUE(PanelAddSubPanel(handle, "inner", nullptr));
    Place("inner", 240, 40, 380, 280);
    ASSERT_TRUE(PanelAddButton(handle, "b1", "col", u"one"));
    ASSERT_TRUE(PanelAddButton(handle, "b2", "col", u"two"));
    ASSERT_TRUE(PanelAddLabel(handle, "label", "inner", u"in"));
    // Both buttons get the same rectangle on purpose: in a column the placed y does not pile them
    // up. With a gap of 4, b1 starts 4 below the column's top and b2 at 4 + 20 + 4 = 28 below it.
    Place("b1", 0, 0, 100, 20);
    Place("b2", 0, 0, 100, 20);
    Place("label", 10, 10, 60, 30);
    PanelDriverPump();
    Coord2i b1 = panel->FindControl("b1")->GetAbsolutePos(), b2 = panel->FindControl("b2")->GetAbsolutePos();
    Coord2i label = panel->FindControl("label")->GetAbsolutePos(), inner = panel->FindControl("inner")->GetAbsolutePos();
    Coord2i col = panel->FindControl("col")->GetAbsolutePos();
    EXPECT_EQ(b1.x, col.x);
    EXPECT_EQ(b1.y, col.y + LAYOUT_GAP) << "a child at the left edge starts a row";
    EXPECT_EQ(b2.y, b1.y + 20 + LAYOUT_GAP) << "the column stacks its rows";
    // The sub-panel does no stacking: the label's placed 10 and 10 simply add to the corner of the
    // panel that holds it.
    EXPECT_EQ(label.x, inner.x + 10);
    EXPECT_EQ(label.y, inner.y + 10);
}

// A nested panel is as tall as its content, wherever its bottom edge is anchored; only a
// panel that has a height and scrolls its content (its first child a scroll view) keeps it.
TEST_F(PanelAdd, ANestedPanelIsAsTallAsItsContentUnlessItScrolls) {
    // The last two hold the same value and differ in use. Top to bottom spans 10 to 300 in this
    // panel, a height of 290, while none for both edges puts them on the same line and so gives no
    // height.
    const u32 top = PLACE_REL(PLACE_MIN, 10), bottom = PLACE_REL(PLACE_MAX, 0), none = PLACE_REL(PLACE_MAX, 0);
    // The two flags say whether a scroll view is added before the button, and then holds it, or
    // after it as a sibling. The height is the one expected after layout, whatever the edges ask
    // for.
    struct Case {
        const char* what;
        u32 y0, y1;
        bool scrollFirst, scrollSecond;
        int height;
    } cases[] = {
        {"a button, from y 10 to the bottom", top, bottom, false, false, 20},
        {"a scroll view with a height", top, bottom, true, false, 290},
        {"a scroll view after the button", top, bottom, false, true, 20},
        {"a scroll view without a height", none, none, true, false, 20},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string inner = "inner" + std::to_string(n), button = "button" + std::to_string(n),
                          view = "view" + std::to_string(n);
        ++n;
        ASSERT_TRUE(PanelAddSubPanel(handle, inner.c_str(), nullptr)) << c.what;
        ASSERT_TRUE(PanelPlace(handle, inner.c_str(), PLACE_REL(PLACE_MIN, 10), c.y0, PLACE_REL(PLACE_MIN, 200), c.y1));
        // With the view first, the button goes inside it and the view is the inner panel's first
        // child. Otherwise the button itself is the first child.
        const std::string buttonParent = c.scrollFirst ? view : inner;
        if (c.scrollFirst) {
            ASSERT_TRUE(PanelAddScrollView(handle, view.c_str(), inner.c_str())) << c.what;
        }
        ASSERT_TRUE(PanelAddButton(handle, button.c_str(), buttonParent.c_str(), u"b")) << c.what;
        Place(button.c_str(), 0, 0, 100, 20);
        // Added after the button, the view comes second, and so the panel takes its content's
        // height of 20 and not the 290 it was placed at.
        if (c.scrollSecond) {
            ASSERT_TRUE(PanelAddScrollView(handle, view.c_str(), inner.c_str())) << c.what;
        }
        // The view fills the inner panel edge to edge, so it asks for no fixed height of its own.
        if (c.scrollFirst || c.scrollSecond) {
            ASSERT_TRUE(PanelPlace(handle, view.c_str(), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0),
                                   PLACE_REL(PLACE_MAX, 0), PLACE_REL(PLACE_MAX, 0)));
        }
        PanelDriverPump();
        CControl* nested = panel->FindControl(inner.c_str());
        EXPECT_EQ(int(nested->GetSize().y), c.height) << c.what;
        // The width comes from the placement in all four cases, 200 - 10 = 190; only the height
        // follows the content.
        EXPECT_EQ(int(nested->GetSize().x), 190) << c.what;
        // Clears the panel between cases, so one case's controls take no part in the next one's
        // layout.
        PanelReset(handle);
    }
}

// The height a nested panel needs counts where its children are placed: a child below
// another adds its offset, and a container (a column, a roll-out with its title and frame)
// is as tall as its own content.
TEST_F(PanelAdd, ANestedPanelCountsWhereItsChildrenArePlaced) {
    const u32 max = PLACE_REL(PLACE_MAX, 0);
    // The fill step gets the inner panel's name and adds a letter to it for each child, which
    // keeps names distinct. It returns nothing because gtest's ASSERT macros can only be used in
    // functions returning void.
    struct Case {
        const char* what;
        std::function<void(const std::string& inner)> fill;
        int height;
    } cases[] = {
        {"a label and below it a button",
         [&](const std::string& inner) {
             ASSERT_TRUE(PanelAddLabel(handle, (inner + "l").c_str(), inner.c_str(), u"Label"));
             Place((inner + "l").c_str(), 0, 0, 100, 14);
             ASSERT_TRUE(PanelAddButton(handle, (inner + "b").c_str(), inner.c_str(), u"Go"));
             // The button's bottom edge, 42, decides the height. The label ends at 14, above it,
             // and adds nothing.
             Place((inner + "b").c_str(), 0, 20, 100, 42);
         },
         42},
        // The column's bottom is its top plus its content, whose first row starts 4 pixels
        // down: 20 + 4 + 22.
        {"a label and below it a column holding a button",
         [&](const std::string& inner) {
             ASSERT_TRUE(PanelAddLabel(handle, (inner + "l").c_str(), inner.c_str(), u"Label"));
             Place((inner + "l").c_str(), 0, 0, 100, 14);
             ASSERT_TRUE(PanelAddColumnLayout(handle, (inner + "c").c_str(), inner.c_str()));
             // Top and bottom are both at 20, so the column is placed with no height and whatever
             // it has comes from its rows.
             ASSERT_TRUE(PanelPlace(handle, (inner + "c").c_str(), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 20),
                                    max, PLACE_REL(PLACE_MIN, 20)));
             ASSERT_TRUE(PanelAddButton(handle, (inner + "b").c_str(), (inner + "c").c_str(), u"Go"));
             Place((inner + "b").c_str(), 0, 0, 100, 22);
         },
         46},
        // Title bar 16, the button 22, the frame's 4 below.
        {"a roll-out holding a button",
         [&](const std::string& inner) {
             ASSERT_TRUE(PanelAddRollOut(handle, (inner + "r").c_str(), inner.c_str(), u"Roll"));
             // The roll-out is placed with no height either, so 16 + 22 + 4 = 42 can only come
             // from what it measures.
             ASSERT_TRUE(PanelPlace(handle, (inner + "r").c_str(), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0),
                                    max, PLACE_REL(PLACE_MIN, 0)));
             ASSERT_TRUE(PanelAddButton(handle, (inner + "b").c_str(), (inner + "r").c_str(), u"Go"));
             Place((inner + "b").c_str(), 0, 0, 100, 22);
         },
         42},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string inner = "inner" + std::to_string(n++);
        ASSERT_TRUE(PanelAddSubPanel(handle, inner.c_str(), nullptr)) << c.what;
        // The bottom at 0 lies above the top at 10, so the placement offers no usable height and
        // the checked number has to come from the content.
        ASSERT_TRUE(PanelPlace(handle, inner.c_str(), PLACE_REL(PLACE_MIN, 10), PLACE_REL(PLACE_MIN, 10),
                               PLACE_REL(PLACE_MIN, 200), PLACE_REL(PLACE_MIN, 0)));
        c.fill(inner);
        PanelDriverPump();
        EXPECT_EQ(int(panel->FindControl(inner.c_str())->GetSize().y), c.height) << c.what;
        PanelReset(handle);
    }
    // A form added to a panel, with a roll-out outside any column, shows the roll-out whole.
    IPanelForm* form = PanelAddForm(handle, "form", nullptr, nullptr, nullptr);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(PanelPlace(handle, "form", PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0), max, PLACE_REL(PLACE_MIN, 0)));
    // The button is added between BeginRollOut and End, so it lands inside the roll-out. The form
    // is placed with no height and must reach the same 42 as the roll-out case above.
    form->BeginRollOut(u"Roll");
    form->AddButton(u"Go", nullptr, nullptr);
    form->End();
    PanelDriverPump();
    EXPECT_EQ(int(panel->FindControl("form")->GetSize().y), 42);
    // The test holds the form pointer until here, after its last use.
    form->Release();
}

// Panels nested in panels, each as tall as its content: a layout measures each level's
// content a bounded number of times, not twice per level above it (which at 20 levels is
// a million measurings, and at 40 does not end in a lifetime).
TEST_F(PanelAdd, DeeplyNestedPanelsMeasureTheirContentABoundedNumberOfTimes) {
    // A plain control that counts how often layout asks for its size and then gives the usual
    // answer, so the counting does not change the result.
    struct Counted : CControl {
        Counted() : CControl(KIND_PLAIN) {}
        void GetPreferredSize(Coord2u* out) override {
            ++measured;
            CControl::GetPreferredSize(out);
        }
        unsigned measured = 0;
    };
    const int depth = 20;
    std::string parent;
    // Each level goes inside the one before it; the empty parent name of the first round puts
    // nest0 directly under the panel.
    for (int i = 0; i < depth; ++i) {
        const std::string name = "nest" + std::to_string(i);
        ASSERT_TRUE(PanelAddSubPanel(handle, name.c_str(), parent.empty() ? nullptr : parent.c_str()));
        // Each level is as wide as its parent but placed with no height, so every one of them has
        // to measure its content.
        ASSERT_TRUE(PanelPlace(handle, name.c_str(), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0),
                               PLACE_REL(PLACE_MAX, 0), PLACE_REL(PLACE_MIN, 0)));
        parent = name;
    }
    // Added through AddChild because no named operation makes this class. It sits in the innermost
    // panel, where repeated measuring at the levels above adds up, and the test never deletes it.
    auto* counted = new Counted;
    panel->FindControl(parent.c_str())->AddChild(counted);
    ASSERT_TRUE(PanelAddButton(handle, "deep", parent.c_str(), u"Go"));
    Place("deep", 0, 0, 40, 22);
    PanelDriverPump();
    // The button's bottom at 22 passes up through all 20 levels with nothing added on the way.
    EXPECT_EQ(int(panel->FindControl("nest0")->GetSize().y), 22);
    // Every level lays out its own content, measuring what lies below it once: a count that
    // grows as the square of the depth (about 900 here), not as 2 to its power.
    EXPECT_LE(counted->measured, unsigned(3 * depth * depth));
}

// Sizes come from the placement alone: a button takes any size it is placed at, and one of
// 5 pixels or less either way has no face and paints only its caption.
TEST_F(PanelAdd, AButtonTakesAnySizeItIsPlacedAt) {
    // The cases sit on both sides of the limit: 6 by 6 still has a face, while 5 in either
    // direction is enough to lose it, even beside a side of 20 or 40.
    const struct {
        int width, height;
        bool face;
    } cases[] = {{15, 20, true}, {40, 13, true}, {6, 6, true}, {5, 20, false}, {40, 5, false}, {1, 1, false}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "b" + std::to_string(n++);
        ASSERT_TRUE(PanelAddButton(handle, name.c_str(), nullptr, u"Go"));
        Place(name.c_str(), 0, 0, c.width, c.height);
        // The placement takes effect at the next layout, so the size is read only after a pump.
        PanelDriverPump();
        auto* button = static_cast<CButton*>(panel->FindControl(name.c_str()));
        EXPECT_EQ(button->GetSize().x, u32(c.width)) << name;
        EXPECT_EQ(button->GetSize().y, u32(c.height)) << name;
        MeasuringPainter painter;
        // Painted by hand into a painter that logs its calls, so what the button draws can be read
        // as text.
        button->Paint(&painter);
        EXPECT_EQ(button->GetFace() != nullptr, c.face) << name;
        // One entry with or without a face: the caption is the only thing that shows up in this
        // painter's log.
        ASSERT_EQ(painter.log.size(), 1u) << name;
        // A search backwards from position 0 can match only at the start, so this checks that the
        // entry begins with the word text.
        EXPECT_EQ(painter.log[0].rfind("text ", 0), 0u) << name;
    }
    EXPECT_TRUE(s_errors.empty()) << s_errors.front();
}

TEST_F(PanelAdd, PerKindOperationsCheckTheNameAndTheClass) {
    int group = 0;
    ASSERT_TRUE(PanelAddRollOut(handle, "roll", nullptr, u"Roll"));
    ASSERT_TRUE(PanelAddSplitter(handle, "split", nullptr, 40, 0));
    ASSERT_TRUE(PanelAddCheckBox(handle, "radio", nullptr, 0, nullptr));
    ASSERT_TRUE(PanelAddLabel(handle, "label", nullptr, u"x"));
    // The two ways to fail, a name that finds nothing and one that finds a control of another
    // class, must give the same results.
    for (const char* name : {"missing", "label"}) {
        s_errors.clear();
        EXPECT_FALSE(PanelRollOutIsExpanded(handle, name));
        EXPECT_FALSE(PanelRollOutSetExpanded(handle, name, 1));
        // Position 0 could be a real one, so -1 reports the failure.
        EXPECT_EQ(PanelSplitterGetPosition(handle, name), -1);
        EXPECT_FALSE(PanelSplitterSetPosition(handle, name, 3));
        EXPECT_FALSE(PanelCheckBoxSetRadio(handle, name, &group, 1));
        // One line for each of the five calls above, getters included.
        EXPECT_EQ(s_errors.size(), 5u) << name;
    }
    EXPECT_FALSE(PanelSplitterSetPosition(handle, "roll", 3)) << "a roll-out is not a splitter";
    // Also drops the line from the splitter call on the roll-out, so the check at the end covers
    // only the calls that should succeed.
    s_errors.clear();
    // A roll-out is expanded when it is made, with no call needed.
    EXPECT_TRUE(PanelRollOutIsExpanded(handle, "roll"));
    EXPECT_TRUE(PanelRollOutSetExpanded(handle, "roll", 0));
    EXPECT_FALSE(PanelRollOutIsExpanded(handle, "roll"));
    EXPECT_EQ(PanelSplitterGetPosition(handle, "split"), 40);
    EXPECT_TRUE(PanelSplitterSetPosition(handle, "split", 75));
    EXPECT_EQ(PanelSplitterGetPosition(handle, "split"), 75);
    // Set before the check box joins the group: its own value there is 2, equal to the variable,
    // so it shows as checked at once.
    group = 2;
    EXPECT_TRUE(PanelCheckBoxSetRadio(handle, "radio", &group, 2));
    EXPECT_TRUE(static_cast<CCheckBox*>(panel->FindControl("radio"))->IsChecked());
    EXPECT_TRUE(s_errors.empty());
}

// A value as text: the slider group takes and gives its number (and its bound float
// follows); a label has no value text, a missing name no control, each an Error line.
TEST_F(PanelAdd, FloatsGoThroughTheValueText) {
    float bound = 0.5f;
    ASSERT_TRUE(PanelAddSliderGroup(handle, "group", nullptr, 0, 1, u"g", &bound, 72, 64));
    ASSERT_TRUE(PanelAddLabel(handle, "label", nullptr, u"x"));
    EXPECT_FLOAT_EQ(PanelGetFloat(handle, "group"), 0.5f);
    // 0.5 and 0.25 have short, exact decimal forms, so turning them into text and back need not
    // round them.
    EXPECT_TRUE(PanelSetFloat(handle, "group", 0.25f));
    EXPECT_FLOAT_EQ(bound, 0.25f);
    EXPECT_FLOAT_EQ(PanelGetFloat(handle, "group"), 0.25f);
    EXPECT_TRUE(s_errors.empty());

    // The returned 0 looks the same as a control that holds zero, so only the Error line tells a
    // caller of the failure.
    EXPECT_EQ(PanelGetFloat(handle, "label"), 0.0f);
    // An ASSERT, because the next line reads the first element and the test must stop if there is
    // none.
    ASSERT_EQ(s_errors.size(), 1u);
    EXPECT_NE(s_errors[0].find("PanelGetFloat: Cannot obtain float for control label"), std::string::npos);
    EXPECT_FALSE(PanelSetFloat(handle, "label", 1.0f));
    ASSERT_EQ(s_errors.size(), 2u);
    EXPECT_NE(s_errors[1].find("label"), std::string::npos);
    EXPECT_EQ(PanelGetFloat(handle, "missing"), 0.0f);
    EXPECT_FALSE(PanelSetFloat(handle, "missing", 1.0f));
    // Two more lines, one from the get and one from the set, on top of the two for the label.
    EXPECT_EQ(s_errors.size(), 4u);
}

// The choosers' operations by name reach the control: a directory tree shows a path, an
// image list takes its handler and its count.
TEST_F(PanelAdd, ChooserOperationsByNameReachTheControl) {
    // A tree kept in plain members, with at most one child per node. The int arguments are
    // ignored, so a node has a single expanded state, which the test can read directly.
    struct Node : IDirTreeNode {
        Node(const char16_t* n, Node* p) : name(n), parent(p) {}
        void Collapse(int) override { expanded = false; }
        const wchar* GetName() override { return name; }
        bool HasChildren() override { return child != nullptr; }
        // Appends to the caller's list and leaves it alone for a leaf, in step with HasChildren.
        void GetChildren(TFArray<IDirTreeNode*>* out) override {
            if (child)
                out->Add(child);
        }
        IDirTreeNode* GetParent() override { return parent; }
        void Expand(int) override { expanded = true; }
        bool IsExpanded(int) override { return expanded; }
        const char16_t* name;
        Node *parent, *child = nullptr;
        bool expanded = false;
    };
    // Does nothing useful by design: the test needs only an object of the right type to pass by
    // name.
    struct Images : IImageListHandler {
        void GetImage(void*, const char*, int, u32*) override {}
        const wchar* GetToolTip(const char*, int) override { return u"tip"; }
        void OnActivate(const char*, int) override {}
        void OnHoverEnter(void*, const char*, int) override {}
        void OnHoverLeave(void*, const char*, int) override {}
    } images;
    // Parents are given on construction, but each child is declared after its parent, so the
    // downward links are set in the lines that follow.
    Node top(u"top", nullptr), mid(u"mid", &top), leaf(u"Leaf", &mid);
    top.child = &mid;
    mid.child = &leaf;
    wchar selection[8] = {};
    // Starts beyond the count of 3 set later, so that setting the count has to change it.
    int selected = 9;
    Coord2u item = {4, 4};
    ASSERT_TRUE(PanelAddDirTree(handle, "tree", nullptr, &top, 8, selection, 0));
    ASSERT_TRUE(PanelAddImageList(handle, "images", nullptr, &item, &selected, nullptr));
    // Here the image list is the control of the wrong class; in the loop after this one the tree
    // takes that part.
    for (const char* name : {"missing", "images"}) {
        s_errors.clear();
        EXPECT_FALSE(PanelDirTreeShowPath(handle, name, u"leaf"));
        EXPECT_EQ(s_errors.size(), 1u) << name;
    }
    for (const char* name : {"missing", "tree"}) {
        s_errors.clear();
        EXPECT_FALSE(PanelImageListSetCount(handle, name, 3, 1));
        EXPECT_FALSE(PanelImageListSetHandler(handle, name, &images));
        EXPECT_EQ(s_errors.size(), 2u) << name;
    }
    // Neither refused call opened anything, so the expansion checked below comes from the
    // successful one.
    EXPECT_FALSE(mid.expanded);
    s_errors.clear();
    // The text is just the leaf's own name. Showing it opens mid, its parent, without which the
    // leaf would stay out of sight.
    EXPECT_TRUE(PanelDirTreeShowPath(handle, "tree", u"Leaf"));
    EXPECT_TRUE(mid.expanded);
    auto* list = static_cast<CImageList*>(panel->FindControl("images"));
    EXPECT_TRUE(PanelImageListSetHandler(handle, "images", &images));
    EXPECT_TRUE(PanelImageListSetCount(handle, "images", 3, 1));
    // With 3 images the last index is 2, so 9 is pulled down to 2, in the bound variable as well
    // as in the control.
    EXPECT_EQ(selected, 2) << "the selection is kept within the count";
    EXPECT_EQ(list->GetSelected(), 2);
    EXPECT_TRUE(s_errors.empty());
}

// Collects panel callbacks as name:argument strings, so a whole sequence compares in one go.
// Record is static to fit a plain function pointer and gets its object back through the context.
struct Changes {
    static void Record(void* context, const char* name, int arg) {
        static_cast<Changes*>(context)->log.push_back(std::string(name) + ":" + std::to_string(arg));
    }
    std::vector<std::string> log;
};

TEST_F(PanelAdd, MultiLineBoxCopiesEachChangeAndLeavingPostsOnce) {
    // Six units hold five characters and the terminator, so beside ab there is room for three
    // more.
    wchar buffer[6] = u"ab";
    Changes changes;
    ASSERT_TRUE(PanelAddEdit(handle, "box", nullptr, 6, buffer, EDIT_MULTILINE));
    ASSERT_TRUE(PanelAddButton(handle, "other", nullptr, u"x"));
    Place("box", 10, 10, 200, 100);
    Place("other", 10, 150, 100, 170);
    PanelSetCallback(handle, "box", Changes::Record, &changes);
    PanelDriverPump();
    auto* box = static_cast<CEditBox*>(panel->FindControl("box"));
    ASSERT_TRUE(box->GetWindow()) << "the first paint makes the native box";
    wchar shown[8];
    // The count passed includes the terminator, and eight is more than the box can hold, so
    // nothing is cut off.
    SendMessage(box->GetWindow(), WM_GETTEXT, 8, LPARAM(shown));
    EXPECT_EQ(std::u16string(shown), u"ab");
    EXPECT_EQ(SendMessage(box->GetWindow(), EM_GETLIMITTEXT, 0, 0), 5);
    POINT p = Screen(box, 150, 50);
    // The button events carry no position, so the pointer has to be over the box before they are
    // injected.
    UserInjectMouseMove(p.x, p.y);
    UserInjectMouseButton(0, true);
    UserInjectMouseButton(0, false);
    PanelDriverPump();
    ASSERT_EQ(GetFocus(), box->GetWindow()) << "the click reaches the native box";
    EXPECT_TRUE(box->GetFlags() & CEditBox::EDIT_BOX_HAS_FOCUS);
    // Four characters are typed and three fit, so f is refused and leaves no entry: three changes,
    // three box:0.
    ASSERT_TRUE(PanelDriverText("cdef"));
    EXPECT_EQ(std::u16string(buffer), u"abcde") << "the limit is the capacity less the terminator";
    EXPECT_EQ(changes.log, (std::vector<std::string>{"box:0", "box:0", "box:0"})) << "announced at once";
    ASSERT_TRUE(PanelDriverClick(panel, "other"));
    EXPECT_EQ(changes.log.size(), 4u);
    EXPECT_EQ(changes.log.back(), "box:1") << "leaving posts the final change";
    // The box has already lost the focus and nothing has changed since, so a second click
    // elsewhere has no final change to post.
    ASSERT_TRUE(PanelDriverClick(panel, "other"));
    EXPECT_EQ(changes.log.size(), 4u) << "once";

    // ESCAPE in the box hands the focus back to the panel, which ends the edit too.
    PanelDriverClick(panel, "box");
    ASSERT_TRUE(PanelDriverText("x"));  // refused: the box is full
    // Deletes the last of the five characters, which is a real change and adds one box:0; the
    // refused x before it added nothing.
    SendMessage(box->GetWindow(), WM_CHAR, VK_BACK, 0);
    EXPECT_EQ(std::u16string(buffer), u"abcd");
    PanelDriverKey(0x01);
    EXPECT_EQ(GetFocus(), panel->GetHwnd());
    EXPECT_EQ(changes.log, (std::vector<std::string>{"box:0", "box:0", "box:0", "box:1", "box:0", "box:1"}));

    // Writes to the bound buffer behind the control's back. The native box keeps its old text
    // until PanelSetValue makes it read the buffer again.
    StrCopy(buffer, u"new", 6);
    PanelSetValue(handle, "box");
    SendMessage(box->GetWindow(), WM_GETTEXT, 8, LPARAM(shown));
    EXPECT_EQ(std::u16string(shown), u"new");
    EXPECT_EQ(changes.log.size(), 6u) << "a refresh announces nothing";

    // Moves and resizes at once: 100 - 30 = 70 wide and 60 - 20 = 40 high. The native window is
    // checked after a pump, when layout has run.
    Place("box", 30, 20, 100, 60);
    PanelDriverPump();
    POINT corner = {0, 0};
    ClientToScreen(box->GetWindow(), &corner);
    POINT expected = Screen(box, 0, 0);
    EXPECT_EQ(corner.x, expected.x) << "the box follows the control";
    EXPECT_EQ(corner.y, expected.y);
    RECT r;
    GetClientRect(box->GetWindow(), &r);
    // A client rectangle starts at 0, 0, so right and bottom are the width and height, and they
    // equal the control's full size.
    EXPECT_EQ(r.right, 70);
    EXPECT_EQ(r.bottom, 40);
}

// A new colour scheme repaints the native box too: it asks for its colours as it paints.
TEST_F(PanelAdd, AMultiLineBoxRepaintsInANewColourScheme) {
    wchar buffer[6] = u"ab";
    ASSERT_TRUE(PanelAddEdit(handle, "box", nullptr, 6, buffer, EDIT_MULTILINE));
    Place("box", 10, 10, 200, 100);
    PanelDriverPump();
    HWND native = static_cast<CEditBox*>(panel->FindControl("box"))->GetWindow();
    ASSERT_TRUE(native);
    RECT update;
    // Nothing may be waiting to be painted before the switch, or an update found afterwards would
    // prove nothing.
    ASSERT_FALSE(GetUpdateRect(native, &update, false)) << "painted";
    PanelSetColorScheme(3);
    EXPECT_TRUE(GetUpdateRect(native, &update, false));
    // The call names no panel, so the scheme outlasts this one; the test leaves it at 2 for those
    // that follow.
    PanelSetColorScheme(2);
}

// The native box shows only over what the view shows of it, and not at all once scrolled
// out of it: scrolled a notch at a time, its clipping window stays inside the view while
// the box itself keeps its control's place.
TEST_F(PanelAdd, ABoxInAScrollViewShowsOnlyInsideTheView) {
    wchar buffer[16] = u"text";
    ASSERT_TRUE(PanelAddScrollView(handle, "view", nullptr));
    ASSERT_TRUE(PanelAddEdit(handle, "box", "view", 16, buffer, EDIT_MULTILINE));
    ASSERT_TRUE(PanelAddButton(handle, "low", "view", u"x"));
    Place("view", 10, 100, 300, 300);
    Place("box", 0, 20, 200, 80);
    Place("low", 0, 600, 100, 620);  // the content is taller than the view
    PanelDriverPump();
    auto* box = static_cast<CEditBox*>(panel->FindControl("box"));
    CControl* view = panel->FindControl("view");
    ASSERT_TRUE(box->GetWindow());
    // The native box sits in a window of its own that does the clipping, not directly in the
    // panel's. Moving or hiding that window trims the box without changing its size.
    HWND clip = GetParent(box->GetWindow());
    ASSERT_NE(clip, panel->GetHwnd());
    // Opposite corners of the view on the screen, to compare directly with window rectangles.
    POINT v0 = Screen(view, 0, 0), v1 = Screen(view, int(view->m_size.x), int(view->m_size.y));
    bool cut = false;
    // The limit of 40 keeps the test from running forever if the clipping window never hides.
    for (int notch = 0; notch < 40 && IsWindowVisible(clip); ++notch) {
        RECT c, b;
        GetWindowRect(clip, &c);
        GetWindowRect(box->GetWindow(), &b);
        EXPECT_TRUE(c.left >= v0.x && c.top >= v0.y && c.right <= v1.x && c.bottom <= v1.y) << "notch " << notch;
        POINT at = Screen(box, 0, 0);
        EXPECT_EQ(b.left, at.x) << "notch " << notch;
        EXPECT_EQ(b.top, at.y) << "notch " << notch;
        // The box stays 80 - 20 = 60 high on every notch: it is covered, not shrunk.
        EXPECT_EQ(b.bottom - b.top, 60);
        // Remembers whether any notch left a strip between 0 and 60 high. Without it the test
        // would also pass if the box went from whole to hidden in one step.
        cut = cut || (c.bottom - c.top > 0 && c.bottom - c.top < 60);
        PanelDriverWheel(panel, "view", -WHEEL_DELTA);
        PanelDriverPump();
    }
    EXPECT_TRUE(cut) << "a notch left part of the box in the view";
    EXPECT_FALSE(IsWindowVisible(clip)) << "scrolled out: hidden";
    for (int notch = 0; notch < 40 && !IsWindowVisible(clip); ++notch) {
        PanelDriverWheel(panel, "view", WHEEL_DELTA);
        PanelDriverPump();
    }
    EXPECT_TRUE(IsWindowVisible(clip)) << "scrolled back: shown";
}

TEST_F(PanelAdd, ReadOnlyBoxRefusesTyping) {
    wchar buffer[16] = u"fixed";
    ASSERT_TRUE(PanelAddEdit(handle, "box", nullptr, 16, buffer, EDIT_MULTILINE | EDIT_READ_ONLY));
    Place("box", 10, 10, 200, 100);
    PanelDriverPump();
    auto* box = static_cast<CEditBox*>(panel->FindControl("box"));
    // The click comes first so that the typing is aimed at this box, and it is the read-only
    // setting that turns it away.
    ASSERT_TRUE(PanelDriverClick(panel, "box"));
    ASSERT_TRUE(PanelDriverText("zz"));
    EXPECT_EQ(std::u16string(buffer), u"fixed");
    // The native control carries the read-only style itself, so it is more than the bound buffer
    // being left unwritten.
    EXPECT_TRUE(GetWindowLongPtr(box->GetWindow(), GWL_STYLE) & ES_READONLY);
}

// Records each menu callback along with the bar's open item at that very moment, which could not
// be learnt once the click is over.
struct MenuLog {
    static void Item(void* context, int item, int x, int y) {
        auto* log = static_cast<MenuLog*>(context);
        log->calls.push_back({item, x, y, log->bar->GetOpenItem()});
    }
    struct Call {
        int item, x, y, open;
        // Lets whole lists of calls be compared with one EXPECT_EQ.
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    CMenuBar* bar = nullptr;
};

TEST_F(PanelAdd, MenuBarCallsBackWithTheItemOpenAndShowsItClosedAfterwards) {
    const wchar* titles[] = {u"File", u"Edit"};
    MenuLog log;
    ASSERT_TRUE(PanelAddMenuBar(handle, "menu", nullptr, 2, titles, MenuLog::Item, &log));
    Place("menu", 0, 0, 400, 20);
    // Must be set before any click, because Item reads the open item through this pointer.
    log.bar = static_cast<CMenuBar*>(panel->FindControl("menu"));
    PanelDriverPump();
    Rect2i edit = log.bar->GetItemRect(1);
    EXPECT_EQ(edit.x0, log.bar->GetItemRect(0).x1 + 4);
    EXPECT_EQ(edit.y0, 2);
    // Three pixels into the second title and halfway down a bar 20 high, clear of the 4 pixel gap
    // between the titles.
    POINT p = Screen(log.bar, edit.x0 + 3, 10);
    UserInjectMouseMove(p.x, p.y);
    UserInjectMouseButton(0, true);
    UserInjectMouseButton(0, false);
    PanelDriverPump();
    // Exactly one call: item 1, at the title's left edge and the bar's bottom, where a menu would
    // drop down, with the item still marked open.
    EXPECT_EQ(log.calls, (std::vector<MenuLog::Call>{{1, edit.x0, 20, 1}}));
    EXPECT_EQ(log.bar->GetOpenItem(), -1) << "the next paint shows no open item";
}

TEST_F(PanelAdd, WindowContainerKeepsTheWindowOverTheControl) {
    RegisterClass(u"GrChild", PlainProc, 0);
    // Starts at 10 by 10 in the panel's corner, so the position and size checked below can only
    // come from the container.
    HWND child = CreateWindowEx(0, u"GrChild", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, panel->GetHwnd());
    ASSERT_TRUE(PanelAddGrWindow(handle, child, "gr", nullptr));
    Place("gr", 50, 60, 250, 160);
    PanelDriverPump();
    CControl* control = panel->FindControl("gr");
    POINT corner = {0, 0};
    ClientToScreen(child, &corner);
    POINT expected = Screen(control, 0, 0);
    EXPECT_EQ(corner.x, expected.x);
    EXPECT_EQ(corner.y, expected.y);
    RECT r;
    GetClientRect(child, &r);
    EXPECT_EQ(r.right, 200);
    EXPECT_EQ(r.bottom, 100);
    // One pixel wide and no height at all: the window is held at the smallest side in both
    // directions and not sized to nothing.
    Place("gr", 50, 60, 51, 60);
    PanelDriverPump();
    GetClientRect(child, &r);
    EXPECT_EQ(r.right, WINDOW_CONTAINER_MIN_SIDE);
    EXPECT_EQ(r.bottom, WINDOW_CONTAINER_MIN_SIDE);
    // Takes the container control away while the panel lives on, which separates the window's
    // lifetime from the control's.
    PanelReset(handle);
    EXPECT_TRUE(IsWindow(child)) << "the window stays its creator's";
}

// Does without the fixture because the panel has to be destroyed halfway through, which TearDown
// would do a second time.
TEST(PanelAddLifetime, APanelDestroyedMidDragGoesQuietly) {
    ASSERT_TRUE(PanelDriverStart());
    float value = 0.5f;
    HPanel handle = PanelCreate(u"drag", 300, 100, nullptr, nullptr, 0, nullptr);
    auto* panel = static_cast<CPanel*>(HandleGetObject(handle, HandleKey("panl")));
    ASSERT_TRUE(PanelAddSlider(handle, "slider", nullptr, 0, 1, &value));
    PanelDriverPump();
    // The slider is given no placement, so the press aims at the middle of the 300 by 100 panel;
    // the capture check below confirms that it hit.
    POINT p = {150, 50};
    ClientToScreen(panel->GetHwnd(), &p);
    UserInjectMouseMove(p.x, p.y);
    // Pressed and not released, so the drag is still running when the panel goes.
    UserInjectMouseButton(0, true);
    PanelDriverPump();
    ASSERT_EQ(CControl::GetCaptureControl(), panel->FindControl("slider")) << "the drag holds the capture";
    PanelDestroy(handle);  // the window goes before its tree, and the slider with the capture after it
    // The capture belongs to the class, not to a panel, so it outlives this one. If it still
    // pointed at the slider, the release below would be sent to a control that no longer exists.
    EXPECT_EQ(CControl::GetCaptureControl(), nullptr);
    // The release arrives with no panel and no capture left, and pumping it must go through
    // without a receiver.
    UserInjectMouseButton(0, false);
    PanelDriverPump();
    UserShutdown();
}

}  // namespace
