// Lists (sorting, hover, keys), drop-list keys, image lists (count, hover, fresh pixels), the directory tree
// (toggling, show path) on a root that records changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Core/Basics/Str.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnMessage.h"
#include "Services/Panel/tests/PnControlsTestRoot.h"

using namespace NPanel;
using Platform::wchar;

namespace {

// Base of the image list and tree fixtures too. Messages stay in root.queued until Flush, so a
// test can check either what was posted or, after Flush, what the log received.
struct Choosers : ::testing::Test {
    void SetUp() override { PanelSetColorScheme(2); }
    TestRoot root;
    ChangeLog changes;
};

// Rows begin 2 pixels down, below the border, and the point lies 5 pixels into the row. With rows
// of 12, row 2 covers y 26 to 37 and its point is y 31.
Coord2i RowPoint(int row) { return {10, 2 + row * CHOOSER_ROW + 5}; }

// A sorted list has two numberings: GetSelected gives the row shown, while the bound variable
// holds the position in the caller's array. Here rows a, b, c stand for positions 2, 0, 1.
TEST_F(Choosers, SortedListShowsTheBoundValuesRowAndWritesCallerPositions) {
    const wchar* texts[] = {u"b", u"c", u"a"};
    int bound = 2;
    auto* list = root.Add(static_cast<CList*>(PnListCreate(3, texts, &bound, LIST_SORT)), 0, 0, 100, 60, "l");
    changes.Watch(list);
    EXPECT_EQ(std::u16string(list->GetRowText(0)), u"a");
    EXPECT_EQ(list->GetSelected(), 0);
    Coord2i c = RowPoint(2);  // "c"
    // "c" is row 2 but the caller's text 1, so bound becomes 1 while GetSelected says 2.
    list->OnMouseDown(MOUSE_LEFT, 0, &c);
    EXPECT_EQ(bound, 1);
    EXPECT_EQ(list->GetSelected(), 2);
    root.Flush();
    EXPECT_EQ(changes.entries, (std::vector<std::string>{"l:1"}));
    // The scroll bar's column is not a row.
    Coord2i bar = {95, 10};
    EXPECT_EQ(list->RowAt(&bar), -1);
}

TEST_F(Choosers, SortAgreesWithStrCmpIOverManyTexts) {
    // A fixed seed gives the same texts on each run. One to four characters out of eight make
    // duplicates and texts that differ only in case likely, which is where a sort and StrCmpI
    // could disagree.
    std::mt19937 random(7);
    std::vector<std::u16string> texts(500);
    for (auto& t : texts)
        for (int n = int(random() % 4) + 1; n--;)
            t += char16_t("aAbBzZ_1"[random() % 8]);
    // The pointers look into texts, which must not grow or change once they are taken.
    std::vector<const wchar*> pointers;
    for (auto& t : texts)
        pointers.push_back(t.c_str());
    auto* list = root.Add(static_cast<CList*>(PnListCreate(500, pointers.data(), nullptr, LIST_SORT)), 0, 0, 100, 60);
    // 500 rows without a repeated value mean that no caller text was lost or doubled by the sort.
    std::vector<bool> seen(500);
    for (unsigned i = 0; i < 500; ++i) {
        int value = list->GetRowValue(i);
        ASSERT_FALSE(seen[unsigned(value)]) << "each caller text once";
        seen[unsigned(value)] = true;
        EXPECT_EQ(std::u16string(list->GetRowText(i)), texts[unsigned(value)]);
        // Comparing neighbours is enough to prove the order. Equal texts may stand in either
        // order, hence LE.
        if (i) {
            EXPECT_LE(StrCmpI(list->GetRowText(i - 1), list->GetRowText(i), 0xFFFFFFFF), 0) << i;
        }
    }
}

TEST_F(Choosers, HoverMovesTheHighlightNotTheSelection) {
    const wchar* texts[] = {u"x", u"y", u"z"};
    int bound = 1;
    auto* list = root.Add(static_cast<CList*>(PnListCreate(3, texts, &bound, LIST_ITEM_HOVER)), 0, 0, 100, 60);
    EXPECT_EQ(list->GetHover(), 1) << "starts on the selected row";
    Coord2i p = RowPoint(2);
    list->OnMouseMove(0, &p);
    EXPECT_EQ(list->GetHover(), 2);
    EXPECT_EQ(list->GetSelected(), 1);
    EXPECT_EQ(bound, 1);
    // Moving the mouse posts nothing, since the bound value has not changed.
    EXPECT_TRUE(root.queued.empty());
    // The highlight painted is the hover row.
    root.painter.log.clear();
    list->Paint(&root.painter);
    // The rectangle is left, top, right, bottom: row 2 starts at 2 + 2 x 12 = 26 and ends at 38.
    EXPECT_NE(std::find(root.painter.log.begin(), root.painter.log.end(), "xor 1 26 99 38 00000000"),
              root.painter.log.end());
}

TEST_F(Choosers, ListKeysSelectAndScroll) {
    std::vector<std::u16string> texts;
    std::vector<const wchar*> pointers;
    for (int i = 0; i < 20; ++i)
        texts.push_back(u"row" + std::u16string(1, char16_t('a' + i)));
    // A second loop, because push_back may move the strings, and a pointer taken while texts still
    // grows could be left dangling.
    for (auto& t : texts)
        pointers.push_back(t.c_str());
    struct Case {
        int start, key, want;
    };
    // Height 64: a page of (64 - 4) / 12 = 5 rows. Nothing selected (-1): Down and Home
    // give the first row, Up and End the last.
    const Case cases[] = {{-1, KEY_DOWN, 0},     {-1, KEY_HOME, 0},     {-1, KEY_UP, 19},  {-1, KEY_END, 19},
                          {3, KEY_PAGEDOWN, 8},  {17, KEY_PAGEDOWN, 19}, {3, KEY_PAGEUP, 0}, {19, KEY_DOWN, 19},
                          {0, KEY_UP, 0},        {5, KEY_UP, 4}};
    for (const Case& c : cases) {
        int bound = c.start;
        // A fresh root for each case, so that the queue count below covers one key.
        TestRoot local;
        auto* list = local.Add(static_cast<CList*>(PnListCreate(20, pointers.data(), &bound, 0)), 0, 0, 100, 64);
        changes.Watch(list);
        // The key is taken even when the selection cannot move, as with Down on row 19.
        EXPECT_EQ(list->OnKeyDown(c.key, 0, 0), 1);
        EXPECT_EQ(list->GetSelected(), c.want) << c.start << " key " << c.key;
        EXPECT_EQ(bound, c.want);
        EXPECT_EQ(local.queued.size(), c.start == c.want ? 0u : 1u);
        if (c.start == c.want)
            continue;
        // The selected row is inside the page.
        int y = c.want * CHOOSER_ROW;
        // The page shows 60 pixels. For row 19, y is 228, so the scroll must lie between 228 + 12
        // - 60 = 180 and 228.
        EXPECT_LE(list->GetScroll(), y);
        EXPECT_GE(list->GetScroll() + 60, y + CHOOSER_ROW);
    }
    TestRoot local;
    int bound = -1;
    // With no rows there is no first or last to go to: the keys must leave -1 alone and not clamp
    // it to row 0.
    auto* empty = local.Add(static_cast<CList*>(PnListCreate(0, nullptr, &bound, 0)), 0, 0, 100, 64);
    changes.Watch(empty);
    for (int key : {KEY_DOWN, KEY_UP, KEY_HOME, KEY_END, KEY_PAGEDOWN, KEY_PAGEUP})
        empty->OnKeyDown(key, 0, 0);
    EXPECT_EQ(empty->GetSelected(), -1);
    EXPECT_EQ(bound, -1);
    EXPECT_TRUE(local.queued.empty());
}

TEST_F(Choosers, DoubleClickCallsBackWithTheName) {
    const wchar* texts[] = {u"one"};
    auto* list = root.Add(static_cast<CList*>(PnListCreate(1, texts, nullptr, 0)), 0, 0, 100, 60, "dbl");
    ChangeLog clicks;
    // The callback is called straight from the double click: the entry is there without a Flush. A
    // log of its own keeps it apart from posted changes.
    PnListSetDoubleClick(list, ChangeLog::Record, &clicks);
    Coord2i p = RowPoint(0);
    list->OnMouseDoubleClick(MOUSE_LEFT, 0, &p);
    EXPECT_EQ(clicks.entries, (std::vector<std::string>{"dbl:1"}));
}

// A drop list's list opens under its field, and above it near the work area's bottom when
// there is more room above.
TEST(DropListPopup, OpensAboveTheFieldNearTheBottom) {
    // The popup goes directly under the field, which is 20 high here, if it ends within the area:
    // 336 + 20 + 124 = 480 still does. Otherwise it goes to the side with more room. With field
    // top 300 and height 400 that is above, 300 against 160, and 300 - 400 = -100 is held at the
    // area's top, 0.
    const Platform::RECT area = {0, 0, 640, 480};
    struct Case {
        int fieldTop, height, want;
    } cases[] = {
        {100, 124, 120},  // room below
        {336, 124, 356},  // exactly fits below
        {400, 124, 276},  // crosses the bottom: above
        {100, 400, 120},  // crosses the bottom, yet more room below than above
        {300, 400, 0},    // more room above, yet not enough: from the top
    };
    for (const Case& c : cases)
        EXPECT_EQ(PnDropListPopupTop(c.fieldTop, c.fieldTop + 20, c.height, area), c.want) << c.fieldTop;
}

// The keys step through caller positions, not alphabetically: Down from "c" at 0 goes to "a" at 1,
// though "c" would be last in a sorted order.
TEST_F(Choosers, DropListKeysMoveInTheCallersOrderAndPostOnlyChanges) {
    const wchar* texts[] = {u"c", u"a", u"b"};
    struct Case {
        int start, key, want;
    };
    // Nothing selected (-1, or a bound index past the items): Down and Home give the first
    // item, Up and End the last. Page keys are not the drop list's.
    const Case cases[] = {{-1, KEY_DOWN, 0}, {-1, KEY_HOME, 0}, {-1, KEY_UP, 2}, {7, KEY_END, 2}, {7, KEY_DOWN, 0},
                          {0, KEY_DOWN, 1},  {2, KEY_DOWN, 2},  {0, KEY_UP, 0},  {1, KEY_UP, 0}};
    for (const Case& c : cases) {
        int bound = c.start;
        TestRoot local;
        auto* drop = local.Add(static_cast<CDropList*>(PnDropListCreate(3, texts, &bound, 1)), 0, 0, 100, 16);
        changes.Watch(drop);
        // Up on the first item and Down on the last are still taken, but they post nothing.
        EXPECT_EQ(drop->OnKeyDown(c.key, 0, 0), 1);
        EXPECT_EQ(bound, c.want) << c.start << " key " << c.key;
        EXPECT_EQ(local.queued.size(), c.start == c.want ? 0u : 1u) << c.start << " key " << c.key;
    }
    int bound = 1;
    TestRoot local;
    auto* drop = local.Add(static_cast<CDropList*>(PnDropListCreate(3, texts, &bound, 0)), 0, 0, 100, 16);
    // A page key returns 0, so it is left for others, and the value stays.
    EXPECT_EQ(drop->OnKeyDown(KEY_PAGEDOWN, 0, 0), 0);
    EXPECT_EQ(bound, 1);
    int none = -1;
    auto* empty = local.Add(static_cast<CDropList*>(PnDropListCreate(0, nullptr, &none, 0)), 0, 20, 100, 36);
    // An empty drop list takes its four keys as well, yet keeps -1 and posts nothing.
    for (int key : {KEY_DOWN, KEY_UP, KEY_HOME, KEY_END})
        EXPECT_EQ(empty->OnKeyDown(key, 0, 0), 1);
    EXPECT_EQ(none, -1);
    EXPECT_TRUE(local.queued.empty());
}

// ---- Image list --------------------------------------------------------------------------------

struct Handler : IImageListHandler {
    // Looks at the 16 pixels of a 4 x 4 item before writing, so a block handed over with old
    // contents is counted as dirty. Painting item 0 provides such contents.
    void GetImage(void*, const char*, int index, u32* pixels) override {
        for (unsigned i = 0; i < 16; ++i)
            if (pixels[i])
                ++dirtyPixels;
        if (index == 0)
            std::fill(pixels, pixels + 16, 0xFFABCDEF);  // later arrays may reuse this block
        ++images;
    }
    const wchar* GetToolTip(const char*, int) override { return u"tip"; }
    void OnActivate(const char*, int index) override { log.push_back("activate " + std::to_string(index)); }
    void OnHoverEnter(void*, const char*, int index) override { log.push_back("enter " + std::to_string(index)); }
    void OnHoverLeave(void*, const char*, int index) override { log.push_back("leave " + std::to_string(index)); }
    int images = 0, dirtyPixels = 0;
    std::vector<std::string> log;
};

struct ImageLists : Choosers {
    // Builds a list with the shared handler and watches it. The handler is set before the count,
    // so it is in place before any item exists.
    CImageList* Make(int* bound, unsigned count) {
        Coord2u item = {4, 4};
        // Width 14 + 3 x 6: three columns of 4 + 2.
        auto* list = root.Add(static_cast<CImageList*>(PnImageListCreate(&item, bound, nullptr)), 0, 0, 32, 40, "img");
        list->SetHandler(&handler);
        list->SetCount(count, true);
        changes.Watch(list);
        // Setting the count can itself move the selection, as from -1 to the last item. Whatever
        // that queued is dropped, so a test sees only the messages it causes.
        root.queued.clear();
        return list;
    }
    Handler handler;
};

TEST_F(ImageLists, SetCountClampsTheSelectionAndZeroKeepsIt) {
    int bound = 7;
    auto* list = Make(&bound, 10);
    EXPECT_EQ(list->GetColumns(), 3u);
    // Item 7 no longer exists among five, so the selection moves to the last one, 4, in the list
    // and in the bound variable, with one post.
    list->SetCount(5, true);
    EXPECT_EQ(bound, 4);
    EXPECT_EQ(list->GetSelected(), 4);
    root.Flush();
    EXPECT_EQ(changes.entries, (std::vector<std::string>{"img:1"}));
    // A count of 0 is not clamped to: the selection stays 4 and nothing is posted, so it survives
    // until items are set again.
    list->SetCount(0, true);
    EXPECT_EQ(list->GetSelected(), 4);
    EXPECT_TRUE(root.queued.empty());
    // Nothing selected and a non-zero count: the last item.
    int none = -1;
    TestRoot other;
    Coord2u item = {4, 4};
    auto* fresh = other.Add(static_cast<CImageList*>(PnImageListCreate(&item, &none, nullptr)), 0, 0, 32, 40);
    fresh->SetCount(3, false);
    EXPECT_EQ(none, 2);
}

TEST_F(ImageLists, WideningKeepsTheScrollWithinTheRows) {
    int bound = -1;
    // A width of 20 is 14 + 6, room for a single column.
    Coord2u item = {4, 4};
    // One column of 6-pixel cells: item 8 is scrolled to y 48 in a page of 36.
    auto* list = root.Add(static_cast<CImageList*>(PnImageListCreate(&item, &bound, nullptr)), 0, 0, 20, 40);
    // Nothing was selected, so the last item, 8, becomes the selection and is scrolled into view.
    list->SetCount(9, true);
    // The bottom of item 8, 48 + 6 = 54, lies on the lower edge of the 36-pixel page, so the
    // scroll is 18.
    EXPECT_EQ(list->GetScroll(), 48 + 6 - 36);
    // Three columns: three rows of 18 pixels fit the page, so nothing is scrolled.
    Coord2u wide = {32, 40};
    // Resizing has to bring the scroll back into range. The old 18 is the full height of the three
    // new rows, so keeping it would leave the page empty.
    list->SetSize(&wide);
    EXPECT_EQ(list->GetColumns(), 3u);
    EXPECT_EQ(list->GetScroll(), 0);
}

TEST_F(ImageLists, HandlerGetsZeroedPixelsOncePerItem) {
    int bound = -1;
    auto* list = Make(&bound, 6);
    list->Paint(&root.painter);
    list->SetCount(6, false);  // drops the bitmaps
    list->Paint(&root.painter);
    list->Paint(&root.painter);
    // Six calls for the first paint and six after the bitmaps were dropped. The third paint uses
    // the bitmaps it has and asks for none.
    EXPECT_EQ(handler.images, 12);
    EXPECT_EQ(handler.dirtyPixels, 0);
}

TEST_F(ImageLists, HoverBracketsAndReleaseOverTheItemSelects) {
    int bound = -1;
    auto* list = Make(&bound, 6);
    // 2 for the border, 6 for one cell and 1 into the next. Column 1 in row 0 is item 1; column 1
    // in row 1 is 3 + 1 = item 4. The columns end at 2 + 3 x 6 = 20, so x = 31 is on no item.
    Coord2i item1 = {2 + 6 + 1, 3}, item4 = {2 + 6 + 1, 2 + 6 + 1}, outside = {31, 3};
    list->OnMouseMove(0, &item1);
    list->OnMouseMove(0, &item4);
    EXPECT_EQ(list->GetHover(), 4);
    list->OnMouseDown(MOUSE_LEFT, 0, &item4);
    list->OnMouseUp(MOUSE_LEFT, 0, &item4);
    EXPECT_EQ(bound, 4);
    // A second click on the selected item announces it again, as a list row does.
    list->OnMouseDown(MOUSE_LEFT, 0, &item4);
    list->OnMouseUp(MOUSE_LEFT, 0, &item4);
    root.Flush();
    EXPECT_EQ(changes.entries, (std::vector<std::string>{"img:1", "img:1"}));
    list->OnMouseMove(0, &outside);
    EXPECT_EQ(list->GetHover(), -1);
    list->OnMouseDoubleClick(MOUSE_LEFT, 0, &item1);
    // Leave comes before enter for each change of item, and entering from outside first sends
    // leave with -1, so a handler must accept that index.
    EXPECT_EQ(handler.log, (std::vector<std::string>{"leave -1", "enter 1", "leave 1", "enter 4", "leave 4",
                                                      "activate 1"}));
    // One capture covers the whole hover, from the first item to the move off the items. Neither
    // going from item to item nor the clicks add a capture or a release.
    EXPECT_EQ(std::count(root.log.begin(), root.log.end(), "capture"), 1);
    EXPECT_EQ(std::count(root.log.begin(), root.log.end(), "release"), 1);
}

// ---- Directory tree ----------------------------------------------------------------------------

struct Node : IDirTreeNode {
    // A node adds its own address to its parent, so the parent must be constructed first and nodes
    // must not be copied or moved afterwards.
    Node(const char16_t* n, Node* p) : name(n), parent(p) {
        if (p)
            p->children.push_back(this);
    }
    // The tree's view of a node goes through this flag, which tests also read and set directly.
    // The int argument is ignored.
    void Collapse(int) override { expanded = false; }
    const wchar* GetName() override { return name.c_str(); }
    bool HasChildren() override { return !children.empty(); }
    void GetChildren(TFArray<IDirTreeNode*>* out) override {
        for (Node* c : children)
            out->Add(c);
    }
    IDirTreeNode* GetParent() override { return parent; }
    void Expand(int) override { expanded = true; }
    bool IsExpanded(int) override { return expanded; }
    std::u16string name;
    Node* parent;
    std::vector<Node*> children;
    bool expanded = false;
};

// The members are constructed in the order written, so each parent has to stand before its
// children.
struct Trees : Choosers {
    // root { a { deep { leaf } }, b }
    Node top{u"root", nullptr}, a{u"a", &top}, deep{u"Deep", &a}, leaf{u"Leaf", &deep}, b{u"b", &top};
    // The 8 characters match the size the tests pass to PnDirTreeCreate.
    wchar selection[8] = {};
};

TEST_F(Trees, DoubleClickTogglesWithoutSelecting) {
    auto* tree = root.Add(static_cast<CPanelDirTree*>(PnDirTreeCreate(&top, 8, selection, 0)), 0, 0, 100, 60, "t");
    changes.Watch(tree);
    // The root's children have rows from the start, although a Node begins collapsed.
    ASSERT_EQ(tree->GetRowCount(), 3u) << "root, a, b";
    Coord2i rowA = RowPoint(1);
    tree->OnMouseDoubleClick(MOUSE_LEFT, 0, &rowA);
    EXPECT_TRUE(a.expanded);
    // Opening a adds one row, Deep. Leaf stays hidden because Deep is still closed.
    EXPECT_EQ(tree->GetRowCount(), 4u);
    EXPECT_EQ(tree->GetSelected(), -1);
    EXPECT_EQ(selection[0], 0);
    tree->OnMouseDoubleClick(MOUSE_LEFT, 0, &rowA);
    EXPECT_FALSE(a.expanded);
    EXPECT_TRUE(root.queued.empty());
    // A click selects and copies the name, cut to the buffer.
    Coord2i rowB = RowPoint(2);
    // a is closed again, so b is back in row 2.
    tree->OnMouseDown(MOUSE_LEFT, 0, &rowB);
    EXPECT_EQ(std::u16string(selection), u"b");
    EXPECT_EQ(root.queued.size(), 1u);
}

TEST_F(Trees, ShowPathExpandsEveryAncestorOfTheNameAsWritten) {
    auto* tree = root.Add(static_cast<CPanelDirTree*>(PnDirTreeCreate(&top, 8, selection, 0)), 0, 0, 100, 30, "t");
    EXPECT_FALSE(tree->ShowPath(u"nowhere"));
    EXPECT_FALSE(tree->ShowPath(u"LEAF")) << "another name on Linux";
    // The failed searches opened nothing on their way.
    EXPECT_EQ(tree->GetRowCount(), 3u);
    EXPECT_TRUE(tree->ShowPath(u"Leaf"));
    // The node found is expanded too, not just its ancestors.
    EXPECT_TRUE(leaf.expanded && deep.expanded && a.expanded && top.expanded);
    // The rows are now root, a, Deep, Leaf, b, which puts leaf at index 3.
    ASSERT_EQ(tree->GetRowCount(), 5u);
    EXPECT_EQ(tree->GetRow(3), &leaf);
    EXPECT_EQ(tree->GetSelected(), -1) << "not selected";
    EXPECT_GE(tree->GetScroll(), 0);
}

// "B" beside "b": two directories. Each name finds its own node, and selecting one lights
// only its row.
TEST_F(Trees, NamesThatDifferInCaseAreDifferentNodes) {
    // upper is added to the root's children after a and b, so it comes last, in row 3.
    Node upper{u"B", &top}, inner{u"x", &upper};
    auto* tree = root.Add(static_cast<CPanelDirTree*>(PnDirTreeCreate(&top, 8, selection, 0)), 0, 0, 100, 80, "t");
    ASSERT_EQ(tree->GetRowCount(), 4u) << "root, a, b, B";
    // x exists only under "B", so opening "b" instead would mean that the parent was looked up by
    // name without regard to case.
    EXPECT_TRUE(tree->ShowPath(u"x"));
    EXPECT_TRUE(upper.expanded);
    EXPECT_FALSE(b.expanded);
    // Closed by hand, so that the next ShowPath has to find and open "B" itself.
    upper.expanded = false;
    EXPECT_TRUE(tree->ShowPath(u"B"));
    EXPECT_TRUE(upper.expanded);
    // The page of 76 pixels holds all five rows now open, so nothing is scrolled and row 2 is
    // still "b".
    Coord2i rowB = RowPoint(2);
    tree->OnMouseDown(MOUSE_LEFT, 0, &rowB);
    EXPECT_EQ(std::u16string(selection), u"b");
    root.painter.log.clear();
    tree->Paint(&root.painter);
    // Counts the highlight rectangles drawn. A comparison that ignored case would light "B" as
    // well and give 2.
    EXPECT_EQ(std::count_if(root.painter.log.begin(), root.painter.log.end(),
                            [](const std::string& l) { return l.rfind("xor", 0) == 0; }),
              1);
}

}  // namespace
