// Forms on headless panels: where rows land with and without a column, generated names,
// the container stack and roll-out states (Clear included), curves mirrored into the
// caller's array, and the window fitted to the content.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnForm.h"
#include "Services/Panel/PnSlider.h"
#include "Services/Panel/tests/PnEditorFixture.h"

using namespace NPanel;

namespace {

// Builds forms row by row on a headless driver and checks the controls that result: names,
// placements, laid-out rectangles, container nesting and window size. SetUp starts the driver and
// creates one form, then looks up the panel object behind it, so tests can compare what the form
// answers with what the panel holds. Names carry a number that rises with every control a form
// makes, labels and containers included, so the expected names depend on the order of the adds.
// TearDown releases the form before it pumps the driver and shuts the platform down.
class Form : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PanelDriverStart());
        form = PanelFormCreate(u"form", nullptr, nullptr, nullptr);
        ASSERT_NE(form, nullptr);
        panel = static_cast<CPanel*>(HandleGetObject(form->GetPanel(), HandleKey("panl")));
    }
    void TearDown() override {
        form->Release();
        PanelDriverPump();
        Platform::UserShutdown();
    }
    CControl* Find(const char* name) {
        // Layout runs before the lookup so that sizes and offsets are current for the rows added
        // so far. A missing name is recorded as a failure but still comes back as null, so a
        // caller that goes on to use the control must check it.
        panel->RelayoutAll();
        panel->RelayoutAll();
        CControl* c = panel->FindControl(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // The absolute rectangle of a named control in the panel.
    Rect2i At(const std::string& name) {
        // A missing control gives an empty rectangle, and the test runs on. The right and bottom
        // values are position plus size, thus one past the last pixel.
        CControl* c = Find(name.c_str());
        if (!c)
            return {0, 0, 0, 0};
        Coord2i p = panel->GetOffsetTo(c);
        return {p.x, p.y, p.x + int(c->GetSize().x), p.y + int(c->GetSize().y)};
    }

    IPanelForm* form = nullptr;
    CPanel* panel = nullptr;
    // Values that the rows are bound to. As members they outlive the form, which TearDown
    // releases.
    int a = 0, b = 0;
};

TEST_F(Form, WithoutAColumnRowsOverlapAtTheCorner) {
    std::string first = form->AddCheckBox(u"A", 0, &a, nullptr, nullptr);
    std::string second = form->AddCheckBox(u"B", 0, &b, nullptr, nullptr);
    // Each row makes a label and then its box, so the first row takes the numbers 0 and 1 and the
    // second takes 2 and 3.
    EXPECT_EQ(first, "A_chk_1");
    EXPECT_EQ(second, "B_chk_3");
    EXPECT_EQ(At("A_lbl_0").x0, 0);
    EXPECT_EQ(At("A_lbl_0").y0, 0);
    EXPECT_EQ(At("B_lbl_2").y0, 0);
    // The label column ends at 70 and the field follows 3 pixels later.
    EXPECT_EQ(At(first).x0, 73);
    EXPECT_EQ(At(second).y0, At(first).y0);
}

TEST_F(Form, CheckBoxRowsInAColumnSitFourPixelsApart) {
    ASSERT_TRUE(form->BeginColumn());
    // The column takes number 0 itself, which moves the first label to 1 and the first box to 2.
    EXPECT_STREQ(form->GetParentName(), "col_0");
    std::string first = form->AddCheckBox(u"A", 0, &a, nullptr, nullptr);
    std::string second = form->AddCheckBox(u"B", 0, &b, nullptr, nullptr);
    Rect2i label1 = At("A_lbl_1"), box1 = At(first), label2 = At("B_lbl_3"), box2 = At(second);
    EXPECT_EQ(label1.y0, box1.y0) << "label and box side by side";
    EXPECT_GT(box1.x0, label1.x1 - 1);
    // The distance counts from the lower edge of whichever is taller in the first row, label or
    // box.
    EXPECT_EQ(label2.y0 - std::max(label1.y1, box1.y1), 4);
    EXPECT_EQ(box2.y0, label2.y0);
    EXPECT_TRUE(form->End());
    EXPECT_EQ(form->GetParentName(), nullptr);
}

// A root without children, just enough of a tree for a directory row to be created.
struct NoTree final : IDirTreeNode {
    void Collapse(int) override {}
    const Platform::wchar* GetName() override { return u"root"; }
    bool HasChildren() override { return false; }
    void GetChildren(TFArray<IDirTreeNode*>*) override {}
    IDirTreeNode* GetParent() override { return nullptr; }
    void Expand(int) override {}
    bool IsExpanded(int) override { return false; }
};

// Counts its calls through the context. The test below uses it only as an address to find again in
// the button.
void Changed(void* context, const char*, int) { ++*static_cast<int*>(context); }

TEST_F(Form, EveryRowGetsItsNameAndPlacement) {
    constexpr u32 M = PLACE_MAX;
    // Placements are compared in their encoded form: min(n) is n pixels from the near edge, max(n)
    // is n pixels in from the far edge, and M is the far edge itself. The values therefore hold
    // for any panel size.
    auto min = [](int n) { return PLACE_REL(PLACE_MIN, n); };
    auto max = [](int n) { return PLACE_REL(PLACE_MAX, -n); };
    const Platform::wchar* items[] = {u"one", u"two"};
    wchar edit[16] = u"", selection[16] = u"";
    u32 color = 0, pixels[6] = {};
    float value = 0, pair[2] = {0, 1};
    int changes = 0;
    // The image row shows these 3 by 2 pixels unscaled, from x 73 to 76 and from y 0 to 2.
    Coord2u imageSize = {3, 2}, itemSize = {8, 5};
    NoTree tree;
    // The answers share one buffer: each is copied at once.
    auto S = [](const char* name) { return std::string(name ? name : "(refused)"); };
    // The adds run while this table is initialised, and a braced list is evaluated from top to
    // bottom, so the numbers in the names follow the order of the rows. Moving or inserting a row
    // shifts every later number. A row with a separate label uses up two numbers, which is why the
    // check box after button 0 is 2. The file row uses three, and since its add answers with the
    // edit's name only, its button is listed by a literal name.
    struct Row {
        std::string name;  // what the add answered
        const char* expected;
        u32 x0, y0, x1, y1;
    } rows[] = {
        {S(form->AddButton(u"Go", Changed, &changes)), "Go_btn_0", min(0), min(0), M, min(22)},
        {S(form->AddCheckBox(u"On", 0, &a, nullptr, nullptr)), "On_chk_2", min(73), min(-1), min(105), min(15)},
        {S(form->AddColor(u"Tint", &color, 1, nullptr, nullptr)), "Tint_clr_4", min(73), min(0), min(134), min(22)},
        {S(form->AddDirTree(u"Dir", &tree, 16, selection, 80, 0, nullptr, nullptr)), "Dir_tree_5", min(0), min(0), M,
         min(80)},
        {S(form->AddDivider()), "div_6", min(0), min(0), M, min(14)},
        {S(form->AddDropList(u"Pick", 2, items, &b, 0, nullptr, nullptr)), "Pick_drp_8", min(73), min(-1), max(3),
         min(15)},
        {S(form->AddEdit(u"Text", 16, edit, 0, nullptr, nullptr)), "Text_edt_10", min(73), min(-1), max(1), min(15)},
        {S(form->AddEditButton(u"File", 16, edit, 0, nullptr, nullptr)), "File_edt_12", min(74), min(0), max(25),
         min(14)},
        {S("File_btn_13"), "File_btn_13", max(25), min(0), max(1), min(14)},
        {S(form->AddSlider(u"Gain", 0, 1, &value, nullptr, nullptr)), "Gain_sld_14", min(0), min(0), M, min(14)},
        {S(form->AddSliderRange(u"Span", 0, 1, pair, nullptr, nullptr)), "Span_sldrng_15", min(0), min(0), M, min(14)},
        {S(form->AddGap(9)), "gap_16", min(0), min(0), M, min(9)},
        {S(form->AddImage(u"Pic", &imageSize, pixels)), "Pic_img_18", min(73), min(0), min(76), min(2)},
        {S(form->AddImageList(u"Set", &itemSize, &a, 6, nullptr, 3, nullptr, nullptr)), "Set_il_20", min(3), min(0),
         max(3), min(15)},
        {S(form->AddLabel(u"Note")), "Note_lbl_21", min(0), min(0), M, min(14)},
        {S(form->AddList(2, items, &b, 40, true, nullptr, nullptr, nullptr)), "lst_22", min(-1), min(-1), max(3),
         min(40)},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.name, r.expected);
        // The placement is set when the row is added, so no layout is needed before reading it.
        CControl* c = panel->FindControl(r.expected);
        ASSERT_NE(c, nullptr) << r.expected;
        EXPECT_EQ(c->m_placement.x0, r.x0) << r.expected;
        EXPECT_EQ(c->m_placement.y0, r.y0) << r.expected;
        EXPECT_EQ(c->m_placement.x1, r.x1) << r.expected;
        EXPECT_EQ(c->m_placement.y1, r.y1) << r.expected;
    }
    // These labels end at 70, 3 pixels before their fields. The file row is tighter: its label
    // ends at 73 and the edit starts at 74.
    for (const char* label : {"On_lbl_1", "Tint_lbl_3", "Pick_lbl_7", "Text_lbl_9"})
        EXPECT_EQ(panel->FindControl(label)->m_placement.x1, min(70)) << label;
    EXPECT_EQ(panel->FindControl("File_lbl_11")->m_placement.x1, min(73));
    EXPECT_EQ(panel->FindControl("Set_lbl_19")->m_placement.x0, min(3));
    EXPECT_EQ(panel->FindControl("Go_btn_0")->m_changeCallback, Changed);
}

TEST_F(Form, NamesStayUniqueEvenWhenTheLabelIsCut) {
    std::string one = form->AddLabel(u"Same");
    std::string two = form->AddLabel(u"Same");
    EXPECT_EQ(one, "Same_lbl_0");
    EXPECT_EQ(two, "Same_lbl_1");
    std::u16string longText(100, u'x');
    const char* cut = form->AddLabel(longText.c_str());
    ASSERT_NE(cut, nullptr);
    // Copied before the next add, which may overwrite the answer.
    std::string first = cut;
    const char* again = form->AddLabel(longText.c_str());
    ASSERT_NE(again, nullptr) << "the number survives the cut, so the name is new";
    // A name holds at most 63 bytes. The suffix "_lbl_2" takes 6 of them, so 57 of the 100 letters
    // remain; the text is shortened and never the number.
    EXPECT_EQ(first.size(), 63u);
    EXPECT_EQ(first.substr(first.size() - 6), "_lbl_2");
    EXPECT_NE(first, std::string(again));

    // Labels past ASCII name their controls in UTF-8, cut only between characters.
    EXPECT_STREQ(form->AddLabel(u"Gr\u00F6\u00DFe \U0001F3B5"), "Gr\xC3\xB6\xC3\x9F" "e \xF0\x9F\x8E\xB5_lbl_4");
    std::string wide = form->AddLabel(std::u16string(40, u'\u00E4').c_str());
    std::string expected;
    for (int i = 0; i < 28; ++i)  // 56 bytes: a 29th character would leave no room for "_lbl_5"
        expected += "\xC3\xA4";
    EXPECT_EQ(wide, expected + "_lbl_5");
}

TEST_F(Form, RollOutStatesReadAndSetEveryRollOut) {
    for (const char16_t* title : {u"One", u"Two", u"Three"}) {
        ASSERT_TRUE(form->BeginRollOut(title));
        form->AddLabel(u"inside");
        ASSERT_TRUE(form->End());
    }
    // Each roll-out and each label inside takes a number, so the second roll-out is 2.
    ASSERT_TRUE(PanelRollOutSetExpanded(form->GetPanel(), "Two_ro_2", 0));
    // One bit per roll-out, the first one lowest, set while it is expanded: with the second one
    // collapsed, 1 + 4 = 5.
    EXPECT_EQ(form->GetRollOutStates(), 5u);
    form->SetRollOutStates(0);
    EXPECT_EQ(form->GetRollOutStates(), 0u);
    form->SetRollOutStates(7);
    EXPECT_EQ(form->GetRollOutStates(), 7u);

    // Clear forgets the roll-outs and the open containers with the controls.
    ASSERT_TRUE(form->BeginColumn());
    // The column is still open here on purpose. If Clear left it on the stack, the next button
    // would be placed in a parent that no longer exists.
    form->Clear();
    EXPECT_EQ(form->GetRollOutStates(), 0u);
    EXPECT_EQ(form->GetParentName(), nullptr);
    EXPECT_FALSE(form->End());
    EXPECT_NE(form->AddButton(u"after", nullptr, nullptr), nullptr);
}

TEST_F(Form, ATenthContainerAndAStrayEndAreRefused) {
    // Each reading of Taken starts the count anew, so the expected values are the errors since the
    // previous reading.
    ErrorLines errors;
    EXPECT_FALSE(form->End());
    EXPECT_EQ(errors.Taken(), 1);
    // Rows and columns alternate until the stack holds MAX_LAYOUT_STACK_DEPTH - 1 containers, the
    // most it accepts.
    for (int i = 0; i < MAX_LAYOUT_STACK_DEPTH - 1; ++i)
        ASSERT_TRUE(i % 2 ? form->BeginRow() : form->BeginColumn()) << i;
    std::string innermost = form->GetParentName();
    EXPECT_FALSE(form->BeginColumn());
    EXPECT_FALSE(form->BeginRollOut(u"deep"));
    EXPECT_EQ(errors.Taken(), 2);
    EXPECT_EQ(form->GetParentName(), innermost);
    // A refused Begin must not leave anything on the stack: exactly as many End calls succeed as
    // containers were opened, and the next one fails.
    for (int i = 0; i < MAX_LAYOUT_STACK_DEPTH - 1; ++i)
        ASSERT_TRUE(form->End());
    EXPECT_FALSE(form->End());
    EXPECT_EQ(errors.Taken(), 1);
}

TEST_F(Form, CurvesMirrorEditsIntoTheCallersArray) {
    // The form works on this array directly, so it has to stay alive until the form has dropped
    // the curve.
    TFArray<CurvePoint> points;
    for (unsigned i = 0; i < 16; ++i)
        points.Add({100 + i, i / 32.0f, 0.5f});  // x 0 ... 0.47: the right side stays free
    ASSERT_TRUE(form->BeginColumn());
    const char* name = form->AddCurve(u"Curve", 16, &points, nullptr, nullptr, nullptr);
    ASSERT_NE(name, nullptr);
    auto* curve = static_cast<ICurve::CCurve*>(Find(name));
    EXPECT_EQ(PanelFormLastPointId(), 115u) << "raised to the array's largest id";
    // The clicks below use fixed pixel columns that are right only at this width, so another size
    // ends the test here.
    ASSERT_EQ(curve->GetSize().x, 419u);

    // x = (t + 0.2) * 300; the curve lies on value 0.5, row 149 - round(149 * 0.7 / 1.4) = 74.
    auto click = [&](int x, int y, int toX, int toY) {
        // Equal start and end points make a plain click, different ones a drag.
        Coord2i from = {x, y}, to = {toX, toY};
        curve->OnMouseDown(MOUSE_LEFT, 0, &from);
        curve->OnMouseMove(0, &to);
        curve->OnMouseUp(MOUSE_LEFT, 0, &to);
    };
    click(330, 70, 330, 70);  // near the curve, away from points
    EXPECT_EQ(points.Count(), 16u) << "a seventeenth point is refused";

    // Dropping the last point makes room for one, but only in the caller's array. UpdateCurves
    // brings the control in line with it.
    points.SetCount(15);
    form->UpdateCurves();
    click(330, 70, 330, 70);
    ASSERT_EQ(points.Count(), 16u);
    // A reference into the array, good only until the drag below reorders the points.
    const CurvePoint& added = points[15];
    // The new id follows the largest one seen, 115, although that point has just been dropped.
    // Column 330 stands for 330 / 300 - 0.2 = 0.9, which sorts behind all the others.
    EXPECT_EQ(added.id, 116u);
    EXPECT_NEAR(added.time, 330 / 300.0f - 0.2f, 1e-5f);
    CurvePosition shown;
    EXPECT_TRUE(curve->GetPoint(116, &shown)) << "the form adds it to the control";

    // Point 100 at x 0 (column 60) dragged to x 1.3 (column 450): stored and shown at 1.
    click(60, 74, 450, 74);
    // The point is searched by id, because the drag moved it from the front of the sorted array
    // towards the end.
    unsigned i = 0;
    while (i < points.Count() && points[i].id != 100)
        ++i;
    ASSERT_LT(i, points.Count());
    EXPECT_EQ(points[i].time, 1.0f);
    ASSERT_TRUE(curve->GetPoint(100, &shown));
    EXPECT_EQ(shown.time, 1.0f);
    for (unsigned k = 1; k < points.Count(); ++k)
        EXPECT_LE(points[k - 1].time, points[k].time) << "kept sorted by x";

    // A right click on a point removes it from the array and the control.
    Coord2i p = {int((points[0].time + 0.2f) * 300), 74};
    // The id is kept now, since after the removal index 0 holds another point.
    u32 first = points[0].id;
    curve->OnMouseDown(MOUSE_LEFT, 0, &p);
    curve->OnMouseUp(MOUSE_LEFT, 0, &p);
    curve->OnMouseDown(MOUSE_RIGHT, 0, &p);
    curve->OnMouseUp(MOUSE_RIGHT, 0, &p);
    EXPECT_EQ(points.Count(), 15u);
    EXPECT_FALSE(curve->GetPoint(first, &shown));
    // The form lets go of the curve before the array is freed. TearDown would be too late, as the
    // local array is gone by then.
    form->Clear();
    points.Free();
}

TEST_F(Form, TheWindowFitsTheContentPlusFour) {
    auto client = [&](int* w, int* h) {
        Platform::RECT r;
        Platform::GetClientRect(PanelGetWindow(form->GetPanel()), &r);
        *w = r.right - r.left;
        *h = r.bottom - r.top;
    };
    int w, h, pw, ph;
    form->AddGap(0);
    client(&w, &h);
    EXPECT_EQ(w, 388) << "an empty content counts as 384 wide";

    ASSERT_TRUE(form->BeginColumn());
    form->AddButton(u"Go", nullptr, nullptr);
    form->AddCheckBox(u"Check", 0, &a, nullptr, nullptr);
    ASSERT_TRUE(PanelGetPreferredSize(form->GetPanel(), nullptr, &pw, &ph));
    client(&w, &h);
    // A preferred width of 0 means the content asks for none, and the window then falls back to
    // 384, as with the gap above.
    EXPECT_EQ(w, (pw ? pw : 384) + 4);
    EXPECT_EQ(h, ph + 4);
    // The button alone is 22 high, so a larger value shows that the check box row was stacked
    // below it.
    EXPECT_GT(ph, 22);
}

// Rows whose field stretches to the far edge have no width of their own: the window still
// leaves each field its least width beside its label (a file name's edit and button too).
TEST_F(Form, StretchingFieldsKeepTheirLeastWidth) {
    wchar buffer[64] = {};
    const char* edit = form->AddEditButton(u"File", 64, buffer, 0, nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    // The add answers with the edit's name only. The button comes right after it: label 0, edit 1,
    // button 2.
    std::string editName = edit, buttonName = "File_btn_2";
    Rect2i e = At(editName), b = At(buttonName);
    EXPECT_GE(e.x1 - e.x0, FORM_MIN_FIELD_WIDTH);
    // The button runs from 25 to 1 pixels before the far edge, so it stays 24 wide whatever the
    // panel's width.
    EXPECT_EQ(b.x1 - b.x0, 24);
    form->Clear();
    form->AddDropList(u"Drop", 0, nullptr, &a, 0, nullptr, nullptr);
    // Clear does not restart the numbers: the file row used 0 to 2, so the new label is 3 and the
    // drop list 4.
    Rect2i d = At("Drop_drp_4");
    EXPECT_GE(d.x1 - d.x0, FORM_MIN_FIELD_WIDTH);

    // A slider row in a column: the slider right of its label and edit keeps a usable track,
    // both alone and in a range.
    form->Clear();
    ASSERT_TRUE(form->BeginColumn());
    float value = 1, pair[2] = {0, 1};
    std::string slider = form->AddSlider(u"Wave", 0, 12, &value, nullptr, nullptr);
    std::string range = form->AddSliderRange(u"Span", 0, 1, pair, nullptr, nullptr);
    auto* group = static_cast<CSliderGroup*>(Find(slider.c_str()));
    ASSERT_NE(group, nullptr);
    EXPECT_GE(group->GetSlider()->GetSize().x, SLIDER_MIN_WIDTH);
    EXPECT_GE(group->GetSlider()->GetSize().y, SLIDER_MIN_HEIGHT);
    CControl* rangeGroup = Find(range.c_str());
    ASSERT_NE(rangeGroup, nullptr);
    // The slider is the last child of the range group. Its kind is checked as well, so a changed
    // order of children shows up as a failure instead of measuring the wrong control.
    CControl* rangeSlider = rangeGroup->GetRelative(RELATION_LAST, nullptr);
    ASSERT_NE(rangeSlider, nullptr);
    EXPECT_EQ(rangeSlider->GetKind(), KIND_SLIDER);
    EXPECT_GE(rangeSlider->GetSize().x, SLIDER_MIN_WIDTH);
}

int Refuse(void* context, unsigned event, int* args) {
    // Counts every event, not just closing. Writing 0 to the first argument is what refuses the
    // close.
    ++*static_cast<int*>(context);
    if (event == EVENT_CLOSE)
        args[0] = 0;
    return 0;
}

TEST_F(Form, ClosingTheWindowMarksTheFormClosedAndAsksItsCallback) {
    int asked = 0;
    IPanelForm* other = PanelFormCreate(u"other", nullptr, Refuse, &asked);
    EXPECT_FALSE(form->IsClosed());
    PanelClose(form->GetPanel());
    PanelClose(other->GetPanel());
    PanelDriverPump();
    EXPECT_TRUE(form->IsClosed());
    EXPECT_TRUE(other->IsClosed()) << "marked even when the callback refuses";
    // The close was the only event to reach the callback, as any other would have been counted
    // too.
    EXPECT_EQ(asked, 1);
    EXPECT_NE(PanelGetWindow(other->GetPanel()), nullptr) << "refused: the window stays";
    // TearDown releases only the fixture's form, so this one is released here.
    other->Release();
}

TEST(NestedForm, LivesInItsParentsPanelWithoutAWindow) {
    // Without the fixture, the test starts the driver and shuts the platform down itself.
    ASSERT_TRUE(PanelDriverStart());
    IPanelForm* outer = PanelFormCreate(u"outer", nullptr, nullptr, nullptr);
    IPanelForm* inner = outer->AddForm(nullptr, nullptr);
    ASSERT_NE(inner, nullptr);
    // The caller gets a reference of its own to the nested form and has to release it, here before
    // the outer form.
    EXPECT_EQ(inner->GetRefCount(), 1);
    EXPECT_EQ(PanelGetWindow(inner->GetPanel()), nullptr);
    EXPECT_NE(inner->AddButton(u"Inside", nullptr, nullptr), nullptr);
    IPanelForm* added = PanelAddForm(outer->GetPanel(), "named", nullptr, nullptr, nullptr);
    ASSERT_NE(added, nullptr);
    // The second form under the same name is refused with null, so there is nothing to release for
    // it.
    EXPECT_EQ(PanelAddForm(outer->GetPanel(), "named", nullptr, nullptr, nullptr), nullptr) << "a taken name";
    added->Release();
    inner->Release();
    outer->Release();
    Platform::UserShutdown();
}

}  // namespace
