// The directory tree over the caller's nodes, with an index of every node by name filled
// once at creation. Names are compared case and all, in the index and for the selected
// row: on Linux names that differ only in case are different directories.
#include <algorithm>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Services/Panel/PnChoosers.h"

namespace NPanel {

using namespace Platform;

namespace {

constexpr unsigned DIR_TREE_GROWTH = 64;
constexpr unsigned DIR_TREE_NAME_SLOTS = 64;
constexpr int DIR_TREE_INDENT = 10;

}  // namespace

// A null root leaves the row list and the index empty. Otherwise the root is expanded before the
// rows are built, so its children show from the start.
CPanelDirTree::CPanelDirTree(IDirTreeNode* root, unsigned bufferSize, wchar* selectionBuffer, int flags)
    : CScrolledRows(flags), m_selection(selectionBuffer), m_selectionSize(bufferSize), m_root(root) {
    m_rows.SetGrowStep(DIR_TREE_GROWTH);
    m_names.Initialize(HASH_LINK_OFFSET(HashNode, link), DIR_TREE_NAME_SLOTS);
    if (!root)
        return;
    root->Expand(1);
    BuildRows();
    Collect(root);
}

// The index entries belong to the tree, the nodes they point at do not. Each entry is unlinked
// before it is deleted because its link lies inside it.
CPanelDirTree::~CPanelDirTree() {
    while (HashNode* entry = m_names.Head()) {
        m_names.Remove(entry);
        delete entry;
    }
    m_names.Destroy();
}

// Walks the whole hierarchy whether or not a node is expanded, so ShowPath can find a node that
// has no row yet. A node added to the hierarchy later is not in the index.
void CPanelDirTree::Collect(IDirTreeNode* node) {
    auto* entry = new HashNode;
    entry->SetString(node->GetName());
    entry->node = node;
    m_names.Insert(entry, entry->GetHash());
    TFArray<IDirTreeNode*> children;
    node->GetChildren(&children);
    for (unsigned i = 0; i < children.Count(); ++i)
        Collect(children[i]);
}

// Lists a node before its children and skips what lies under a collapsed node. An expanded root
// with children A (expanded, child A1) and B gives rows 0 to 3: root, A, A1, B. PaintNode must
// walk in the same order, or a click would hit another row than the one drawn.
void CPanelDirTree::AddRows(IDirTreeNode* node) {
    m_rows.Add(node);
    if (!node->IsExpanded(1))
        return;
    TFArray<IDirTreeNode*> children;
    node->GetChildren(&children);
    for (unsigned i = 0; i < children.Count(); ++i)
        AddRows(children[i]);
}

// Must run after any Expand or Collapse, since rows are found by index in this list. It also
// resets the scroll range to the new row count.
void CPanelDirTree::BuildRows() {
    m_rows.SetCount(0);
    if (m_root)
        AddRows(m_root);
    OnResize(&m_size);
}

void CPanelDirTree::OnResize(const Coord2u*) { SetBarRange(int(m_rows.Count()) * CHOOSER_ROW, CHOOSER_ROW); }

void CPanelDirTree::RowPicked(int row) {
    if (m_selection && m_selectionSize)
        StrCopy(m_selection, m_rows[unsigned(row)]->GetName(), m_selectionSize);
}

void CPanelDirTree::OnMouseDoubleClick(int button, int mods, const Coord2i* point) {
    // A point outside the rows gives a negative index, which must not reach m_rows; the click is
    // then handled as a plain press by the base control.
    int row = RowAt(point);
    if (row < 0) {
        CControl::OnMouseDown(button, mods, point);
        return;
    }
    IDirTreeNode* node = m_rows[unsigned(row)];
    if (node->IsExpanded(1))
        node->Collapse(1);
    else
        node->Expand(1);
    BuildRows();
    Invalidate();
}

bool CPanelDirTree::ShowPath(const wchar* name) {
    HashNode* entry = name ? m_names.Find(THashKeyStrPtr<THashKeyStrCmp<wchar>>(name)) : nullptr;
    if (!entry)
        return false;
    // The named node is expanded along with its ancestors, so its own children get rows too.
    for (IDirTreeNode* node = entry->node; node; node = node->GetParent())
        node->Expand(1);
    BuildRows();
    // Without a selection the offset is kept, held within the rows.
    if (m_selected >= 0 && m_selected < int(m_rows.Count()))
        ScrollIntoView(m_selected * CHOOSER_ROW, CHOOSER_ROW);
    else
        ClampScroll();
    return true;
}

// Moves the origin down one row per node and leaves it there, so the next sibling starts below the
// whole subtree. A node with two leaf children leaves the origin three rows lower; just the indent
// is undone at the end.
void CPanelDirTree::PaintNode(IPainter* painter, IDirTreeNode* node) {
    ++m_rowCounter;
    Coord2i down = {0, CHOOSER_ROW};
    painter->OffsetOrigin(&down);
    const wchar* name = node->GetName();
    Coord2i at = {0, 0};
    painter->Text(name, &at, PnSchemeColor(2));
    // The highlight goes by name and not by row index, so it follows the text in the selection
    // buffer even after rows shift.
    if (m_selection && !StrCmp(name, m_selection, 0xFFFFFFFF)) {
        Rect2i bar = {1, 0, int(m_size.x) - 1, CHOOSER_ROW};
        painter->XorRect(&bar);
    }
    u32 ink = PnSchemeColor(2);
    Coord2i a = {-8, 6}, b = {-2, 6};
    painter->Line(&a, &b, ink);
    if (!node->IsExpanded(1)) {
        if (node->HasChildren()) {
            // This upright stroke crosses the middle (-5, 6) of the dash drawn from -8 to -2,
            // turning it into a plus for a collapsed node with children.
            Coord2i c = {-5, 3}, d = {-5, 9};
            painter->Line(&c, &d, ink);
        }
        return;
    }
    Coord2i right = {DIR_TREE_INDENT, 0}, left = {-DIR_TREE_INDENT, 0};
    painter->OffsetOrigin(&right);
    TFArray<IDirTreeNode*> children;
    node->GetChildren(&children);
    for (unsigned i = 0; i < children.Count(); ++i)
        PaintNode(painter, children[i]);
    painter->OffsetOrigin(&left);
}

// Each node first moves the origin down a row: start a row above the first, indented.
void CPanelDirTree::PaintRows(IPainter* painter) {
    m_rowCounter = 0;
    Coord2i shift = {2, -CHOOSER_ROW};
    painter->OffsetOrigin(&shift);
    PaintNode(painter, m_root);
}

CControl* PnDirTreeCreate(IDirTreeNode* root, unsigned bufferSize, wchar* selectionBuffer, int flags) {
    return new CPanelDirTree(root, bufferSize, selectionBuffer, flags);
}

void PnDirTreeShowPath(CControl* control, const wchar* name) {
    // ShowPath's result is dropped here, so a name that is not in the index goes unreported.
    if (auto* tree = dynamic_cast<CPanelDirTree*>(control))
        tree->ShowPath(name);
    else
        ASSERT_TEXT("tree");
}

}  // namespace NPanel
