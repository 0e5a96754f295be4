// Button faces from the shading table, the press cycle of buttons and check boxes, the
// radio group walk and label text placement.
#include <gtest/gtest.h>

#include <vector>

#include "Services/Panel/Panel.h"
#include "Services/Panel/PnButton.h"
#include "Services/Panel/tests/PnControlsTestRoot.h"

using namespace NPanel;

namespace {

// The scheme is process-wide and decides the face colours, so SetUp sets it for each test instead
// of relying on what ran before.
struct Controls : ::testing::Test {
    void SetUp() override { PanelSetColorScheme(2); }
    TestRoot root;
    ChangeLog changes;
};

TEST(ButtonFace, FollowsTheShadingTableOverScheme2) {
    // This test has no fixture, so it sets the scheme itself.
    PanelSetColorScheme(2);
    const u32 B = 0xFF789070, F = 0xFF335478;
    // Filled with a value no face contains, so that the zeros expected in row 1 must have been
    // written and cannot be left over.
    std::vector<u32> face(64, 0xDEADBEEF);
    ASSERT_TRUE(PnButtonFacePixels(face.data(), 8, 8, false, F));
    auto at = [&](int x, int y) { return face[y * 8 + x]; };
    // Row 0: B, B x 83 %, B x 73 %, then B x 69 % along the middle (by hand: 0x78 x 69 / 100 = 0x52 ...).
    EXPECT_EQ(at(0, 0), B);
    // Each byte is scaled and cut: 0x78 is 120, and 120 x 83 / 100 = 99.6 gives 99 = 0x63.
    EXPECT_EQ(at(1, 0), 0xFF63775Cu);
    EXPECT_EQ(at(2, 0), 0xFF576951u);
    for (int x = 3; x < 5; ++x) {
        EXPECT_EQ(at(x, 0), 0xFF52634Du);
        EXPECT_EQ(at(x, 1), 0u);       // all bits zero
        EXPECT_EQ(at(x, 3), F);        // the first middle row: 100 %
        EXPECT_EQ(at(x, 4), 0xFF284360u);  // (8 - 1 - 6) x 40 / 2 + 60 = 80 %
    }
    EXPECT_EQ(at(7, 0), B);
    EXPECT_EQ(at(0, 7), B);
    EXPECT_EQ(at(7, 7), B);
    // Pressed: the top inner row goes to F x 62 %.
    ASSERT_TRUE(PnButtonFacePixels(face.data(), 8, 8, true, F));
    // Row 2 is the top inner row, below the border row and the zero row. 0x33 is 51, and 51 x 62 /
    // 100 = 31.6 gives 0x1F.
    EXPECT_EQ(at(4, 2), 0xFF1F344Au);
    // One side of 5 is enough to be refused, whichever side it is: the pixel function returns
    // false and the create function null.
    for (auto [w, h] : {std::pair{5u, 8u}, std::pair{8u, 5u}}) {
        Coord2u size = {w, h};
        EXPECT_FALSE(PnButtonFacePixels(face.data(), w, h, false, F));
        EXPECT_EQ(PnButtonFaceCreate(&size, false, F), nullptr);
    }
}

TEST_F(Controls, ButtonPostsOnlyForAReleaseInsideAndForSpace) {
    auto* button = root.Add(static_cast<CButton*>(PnButtonCreate(u"Go")), 10, 10, 40, 20, "go");
    changes.Watch(button);
    Coord2i inside = {5, 5}, outside = {50, 5};
    // Points are relative to the button, which is 40 wide, so x = 50 is outside. Releasing there
    // ends the press without a post.
    button->OnMouseDown(MOUSE_LEFT, 0, &inside);
    EXPECT_TRUE(button->IsPressed());
    button->OnMouseUp(MOUSE_LEFT, 0, &outside);
    EXPECT_FALSE(button->IsPressed());
    button->OnMouseDown(MOUSE_RIGHT, 0, &inside);
    EXPECT_FALSE(button->IsPressed());
    // Posts wait in the root until Flush. Flushing here shows that neither the cancelled press nor
    // the right button queued one.
    root.Flush();
    EXPECT_TRUE(changes.entries.empty());
    button->OnMouseDown(MOUSE_LEFT, 0, &inside);
    button->OnMouseUp(MOUSE_LEFT, 0, &inside);
    // A key handler returns 1 for a key it takes and 0 for one it leaves, as for Return below. The
    // two entries logged are one click and one Space.
    EXPECT_EQ(button->OnKeyDown(KEY_SPACE, 0, 0), 1);
    EXPECT_EQ(button->OnKeyUp(KEY_SPACE, 0), 1);
    EXPECT_EQ(button->OnKeyDown(KEY_RETURN, 0, 0), 0);
    root.Flush();
    EXPECT_EQ(changes.entries, (std::vector<std::string>{"go:1", "go:1"}));
}

TEST_F(Controls, FaceIsDroppedByPressAndSchemeChangeAndRebuiltOnPaint) {
    auto* box = root.Add(static_cast<CCheckBox*>(PnCheckBoxCreate(0, nullptr)), 0, 0, 12, 12);
    // Painting is what builds the face, so the test has to paint before it can see the face
    // dropped.
    box->Paint(&root.painter);
    ASSERT_NE(box->GetFace(), nullptr);
    box->OnColorSchemeChange();
    EXPECT_EQ(box->GetFace(), nullptr);
    box->Paint(&root.painter);
    EXPECT_NE(box->GetFace(), nullptr);
    box->OnKeyDown(KEY_SPACE, 0, 0);
    EXPECT_EQ(box->GetFace(), nullptr);
}

TEST_F(Controls, CheckBoxTogglesOnAReleaseInsideAndOnSpace) {
    int bound = 0;
    auto* box = root.Add(static_cast<CCheckBox*>(PnCheckBoxCreate(0, &bound)), 0, 0, 12, 12, "box");
    changes.Watch(box);
    // y = 12 is the first row past a box 12 high, so the lower edge itself counts as outside.
    Coord2i inside = {3, 3}, outside = {3, 12};
    box->OnMouseDown(MOUSE_LEFT, 0, &inside);
    box->OnMouseUp(MOUSE_LEFT, 0, &outside);
    root.Flush();
    EXPECT_EQ(bound, 0);
    EXPECT_TRUE(changes.entries.empty());
    box->OnKeyDown(KEY_SPACE, 0, 0);
    box->OnKeyUp(KEY_SPACE, 0);
    EXPECT_EQ(bound, 1);
    EXPECT_FALSE(box->IsPressed());
    // The second press of a quick pair arrives as a double click. It has to act as a press, or the
    // release after it would not toggle the box back to 0.
    box->OnMouseDoubleClick(MOUSE_LEFT, 0, &inside);
    box->OnMouseUp(MOUSE_LEFT, 0, &inside);
    EXPECT_EQ(bound, 0);
    root.Flush();
    // The 1 is not the box's state: the second toggle went to 0 and still posted 1.
    EXPECT_EQ(changes.entries, (std::vector<std::string>{"box:1", "box:1"}));
}

// Two radio groups side by side, a plain check box first and a label in between:
//   plain | a0 (GROUP) a1 label a2 | b0 (GROUP) b1
TEST_F(Controls, RadioClickClearsOnlyItsOwnGroupAndPostsOnce) {
    // The group variables hold the value of the checked box. They start at a0 and b1, the boxes
    // PnCheckBoxSetRadio must check.
    int plain = 1, groupA = 0, groupB = 1;
    int bound[5] = {0, 0, 0, 0, 0};
    root.Add(static_cast<CCheckBox*>(PnCheckBoxCreate(0, &plain)), 0, 0, 12, 12, "plain");
    std::vector<CCheckBox*> boxes;
    const char* names[5] = {"a0", "a1", "a2", "b0", "b1"};
    for (int i = 0; i < 5; ++i) {
        // CHECK_GROUP marks the first box of a group, which runs up to the next box with that
        // flag. Here the groups are boxes 0 to 2 and 3 to 4.
        int flags = CHECK_RADIO | (i == 0 || i == 3 ? CHECK_GROUP : 0);
        boxes.push_back(root.Add(static_cast<CCheckBox*>(PnCheckBoxCreate(flags, &bound[i])), 20 * i + 20, 0, 12, 12,
                                 names[i]));
        // Added straight after a1, so the walk through the group has to pass a control that is no
        // check box to reach a2.
        if (i == 1)
            root.Add(PnLabelCreate(u"between"), 0, 20, 40, 12, "label");
        // The last argument is the box's value within its group: box 4 has value 1 in groupB,
        // which is already 1, so it shows as checked.
        PnCheckBoxSetRadio(boxes.back(), i < 3 ? &groupA : &groupB, i < 3 ? i : i - 3);
        changes.Watch(boxes.back());
    }
    EXPECT_EQ(std::vector<int>(bound, bound + 5), (std::vector<int>{1, 0, 0, 0, 1}));
    root.Flush();
    EXPECT_TRUE(changes.entries.empty());  // setting the radio posts nothing

    Coord2i inside = {3, 3};
    auto click = [&](CCheckBox* box) {
        box->OnMouseDown(MOUSE_LEFT, 0, &inside);
        box->OnMouseUp(MOUSE_LEFT, 0, &inside);
        root.Flush();
    };
    click(boxes[0]);  // already checked
    EXPECT_TRUE(changes.entries.empty());
    // a0 is cleared from beyond the label, and only the clicked box posts: a0 changes silently.
    click(boxes[2]);
    EXPECT_EQ(groupA, 2);
    EXPECT_EQ(std::vector<int>(bound, bound + 5), (std::vector<int>{0, 0, 1, 0, 1}));
    EXPECT_EQ(changes.entries, (std::vector<std::string>{"a2:1"}));
    click(boxes[3]);  // the first box of the second group leaves the first group alone
    EXPECT_EQ(groupB, 0);
    EXPECT_EQ(std::vector<int>(bound, bound + 5), (std::vector<int>{0, 0, 1, 1, 0}));
    // The plain box stands before a0, the first box with the flag, so a walk back from the group
    // has to stop at a0.
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(changes.entries, (std::vector<std::string>{"a2:1", "b0:1"}));
}

TEST_F(Controls, LabelCentresTextThatFitsAndClipsTextThatDoesNot) {
    auto* wide = root.Add(PnLabelCreate(u"Mg"), 0, 0, 100, 20);
    auto* narrow = root.Add(PnLabelCreate(u"A rather long label text"), 0, 30, 20, 20);
    // The expected position is worked out from the painter's own measurement, so the test does not
    // depend on a font size.
    Platform::SIZE text = root.painter.Measure(u"Mg");
    root.painter.log.clear();
    wide->Paint(&root.painter);
    EXPECT_EQ(root.painter.clips, 0);
    EXPECT_EQ(root.painter.log.back(), "text " + std::to_string((100 - text.cx) / 2) + " " +
                                           std::to_string((20 - text.cy) / 2) + " 0 0 FF000000");
    narrow->Paint(&root.painter);
    // rfind with position 0 tests for a prefix: text too wide for the label starts at x 0 instead
    // of being centred at a negative x.
    EXPECT_EQ(root.painter.log.back().rfind("text 0 ", 0), 0u);
    EXPECT_EQ(root.painter.clips, 0);  // pushed and popped
}

}  // namespace
