/*
 * Gives the controls of a panel their default behaviour as a tree of rectangles whose topmost node
 * is expected to be a window. Layout is lazy: RequestLayout marks a control and its ancestors
 * dirty, and the next Paint or GetPreferredSize places the children from their anchored edges.
 * Invalidated rectangles climb the other way, shifted by the position of each control they pass.
 * Mouse points go down one child at a time, unless a control below holds the capture and gets them
 * directly, while keys go to the focused control. Focus and capture are shared by all trees in the
 * process, so a dying control has to clear them.
 */
#include "Services/Panel/PnControl.h"

#include <algorithm>
#include <cstddef>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

namespace NPanel {

namespace {

CControl* s_focus = nullptr;    // keyboard input goes here
CControl* s_capture = nullptr;  // mouse input goes here while set

// Sums of positions saturate instead of wrapping: positions and sizes come from scripts.
i32 Sum(i64 a, i64 b) { return i32(std::clamp<i64>(a + b, INT32_MIN, INT32_MAX)); }

// An edge of the placement against the parent's extent w.
i32 PlaceEdge(u32 edge, unsigned w, const char* which) {
    // The offset is sign-extended from the low 16 bits: an edge of 0x1FFFB is PLACE_MAX with
    // offset -5, which gives 195 in a parent 200 wide.
    i32 offset = PLACE_OFFSET(edge);
    switch (PLACE_KIND(edge)) {
    case PLACE_MIN: return offset;
    case PLACE_MAX: return Sum(w, offset);
    case PLACE_CENTER: return Sum(w / 2, offset);
    case PLACE_MIN_QUARTER: return Sum(w / 4, offset);
    // Subtracting the truncated quarter mirrors PLACE_MIN_QUARTER exactly: for w = 10 the edges
    // are 2 and 8, each 2 from its side.
    case PLACE_MAX_QUARTER: return Sum(w - w / 4, offset);
    default: ASSERT_TEXT(which); return 0;
    }
}

// Near edges are inside and far edges outside, so two controls that touch never both claim a
// point. The far edge is summed in 64 bits because a saturated position plus a size would overflow
// 32.
bool Contains(const Coord2i& pos, const Coord2u& size, const Coord2i* p) {
    return p->x >= pos.x && p->y >= pos.y && i64(p->x) < i64(pos.x) + size.x && i64(p->y) < i64(pos.y) + size.y;
}

}  // namespace

CControl::CControl(int kind) : m_kind(kind) {
    // The list finds the link inside each child by this byte offset, so it must be set before the
    // first child is linked.
    m_children.SetLinkOffset(static_cast<int>(offsetof(CControl, m_siblingLink)));
    // With all offsets 0 and the far edges at PLACE_MAX, a control that never gets a placement
    // fills its parent.
    m_placement = {PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MAX, 0), PLACE_REL(PLACE_MAX, 0)};
}

CControl::~CControl() {
    for (CControl* child = m_children.Head(); child;) {
        // Read before the child is deleted or unlinked, since either takes it out of the list.
        CControl* next = m_children.Next(child);
        if (child->HasPublicHandle()) {
            child->m_siblingLink.Unlink();
            // Cleared so that the surviving child keeps no pointer to this control once its memory
            // is gone.
            child->m_parent = nullptr;
        } else {
            delete child;
        }
        child = next;
    }
    if (s_focus == this)
        s_focus = nullptr;
    if (s_capture == this) {
        s_capture = nullptr;
        // A window being destroyed (its tree goes after it) no longer answers for the capture.
        CControl* root = this;
        // Walked by hand because GetRoot asserts that the top answers HasPublicHandle, which a
        // detached tree or a window already in its base destructor does not.
        while (root->m_parent)
            root = root->m_parent;
        // Once a window has reached ~CControl its overrides no longer apply and HasPublicHandle
        // gives the base answer, false, so no capture call is made on a half-destroyed object.
        if (root != this && root->HasPublicHandle())
            root->SetCapture(false);
    }
    MemFree(m_ownedBuffer);
    if (m_nameTable)
        m_nameTable->Remove(this);
    m_siblingLink.Unlink();
    m_children.UnlinkAll();
}

// ---- Virtual operations ----------------------------------------------------------------------

bool CControl::AcceptsFocus() { return false; }

void CControl::SetDefaultFont(IPainter* painter) { painter->SelectFont(u"Verdana", 10, 0); }

// Returns null when this control is itself the top. The forwarding methods below depend on that:
// without it, a root lacking its own override would call itself without end.
CControl* CControl::OtherRoot() {
    CControl* root = GetRoot();
    return ASSERT(root != this) ? root : nullptr;
}

void CControl::CreateCaret(const Coord2i* size) {
    if (CControl* root = OtherRoot())
        root->CreateCaret(size);
}

void CControl::DestroyCaret() {
    if (CControl* root = OtherRoot())
        root->DestroyCaret();
}

void CControl::SetCaretPos(const Coord2i* point) {
    CControl* root = OtherRoot();
    if (!root)
        return;
    // The root expects its own client coordinates: for a control at {30, 40}, the caret point {5,
    // 0} becomes {35, 40}.
    Coord2i at = GetAbsolutePos();
    Coord2i window = {Sum(point->x, at.x), Sum(point->y, at.y)};
    root->SetCaretPos(&window);
}

void CControl::SetCursor(int cursor) {
    if (CControl* root = OtherRoot())
        root->SetCursor(cursor);
}

// Hands the root the callback, context and name instead of this control, so a queue that copies
// the name needs no live control when the entry runs.
void CControl::PostChange(int arg) {
    if (!m_changeCallback)
        return;
    if (CControl* root = OtherRoot())
        root->PostChangeFromControl(m_changeCallback, m_changeContext, GetName(), arg);
}

// The owner's code runs before this returns, so a caller must expect the control's state to have
// changed afterwards.
void CControl::NotifyChange(int arg) {
    if (m_changeCallback)
        m_changeCallback(m_changeContext, GetName(), arg);
}

// Passing false clears the capture whoever holds it, so a control that may have lost it compares
// GetCaptureControl with itself first.
void CControl::SetCapture(bool on) {
    s_capture = on ? this : nullptr;
    if (CControl* root = OtherRoot())
        root->SetCapture(on);
}

// The origin is reset before the offset is applied, so the result does not depend on what the
// painter was last used for. A non-null result leaves one origin pushed, which ReleasePainter
// pops; a null one needs no release.
IPainter* CControl::GetPainter() {
    CControl* root = OtherRoot();
    IPainter* painter = root ? root->GetPainter() : nullptr;
    if (!painter)
        return nullptr;
    Coord2i at = GetAbsolutePos();
    painter->PushOrigin();
    painter->ResetOrigin();
    painter->OffsetOrigin(&at);
    return painter;
}

void CControl::ReleasePainter(IPainter* painter) {
    if (!painter)
        return;
    painter->PopOrigin();
    if (CControl* root = OtherRoot())
        root->ReleasePainter(painter);
}

// Descendants are arranged before this control's own children. If ArrangeChildren then resizes a
// child, SetSize marks it dirty and it lays out its children again at its next Paint.
void CControl::RelayoutAll() {
    for (CControl* child = m_children.Head(); child; child = m_children.Next(child))
        child->RelayoutAll();
    ArrangeChildren();
}

// If the far edge falls before the near one on either axis, the whole rectangle collapses to zero.
// With x0 = 50 and x1 = PLACE_MAX - 50, a parent 80 wide gives 50 and 30, so the child gets no
// size and Paint skips it.
void CControl::CalcRect(Rect2i* out, const Coord2u* parentSize) {
    Rect2i r = {PlaceEdge(m_placement.x0, parentSize->x, "No valid case for switch variable 'PLACE_REL(m_placement.x0)'"),
                PlaceEdge(m_placement.y0, parentSize->y, "No valid case for switch variable 'PLACE_REL(m_placement.y0)'"),
                PlaceEdge(m_placement.x1, parentSize->x, "No valid case for switch variable 'PLACE_REL(m_placement.x1)'"),
                PlaceEdge(m_placement.y1, parentSize->y, "No valid case for switch variable 'PLACE_REL(m_placement.y1)'")};
    *out = r.x0 > r.x1 || r.y0 > r.y1 ? Rect2i{0, 0, 0, 0} : r;
}

// Takes the larger extent on each axis instead of adding, so children are measured as if they lay
// on top of each other. A control that stacks them needs its own version.
void CControl::AddChildExtent(CControl* child, Coord2u* out) {
    Coord2u size;
    child->GetPreferredSize(&size);
    out->x = std::max(out->x, size.x);
    out->y = std::max(out->y, size.y);
}

// Later steps override earlier ones: the children's extents, then the minimum, then a fixed far
// edge, which may go below the minimum. Children 80 wide, a minimum of 100 and x1 =
// PLACE_REL(PLACE_MIN, 60) give 60. An edge word of 0 counts as not fixed and leaves the measured
// size.
void CControl::GetPreferredSize(Coord2u* out) {
    if (m_layoutDirty) {
        RelayoutAll();
        m_layoutDirty = 0;
    }
    *out = {0, 0};
    for (CControl* child = m_children.Head(); child; child = m_children.Next(child))
        AddChildExtent(child, out);
    Coord2u minimum;
    GetMinimumSize(&minimum);
    out->x = std::max(out->x, minimum.x);
    out->y = std::max(out->y, minimum.y);
    // A fixed far edge is the preferred extent. A negative one (a script's) gives 0, not its
    // 16-bit pattern read as a width of 65,000 pixels.
    if (m_placement.x1 && PLACE_KIND(m_placement.x1) == PLACE_MIN)
        out->x = unsigned(std::max(PLACE_OFFSET(m_placement.x1), 0));
    if (m_placement.y1 && PLACE_KIND(m_placement.y1) == PLACE_MIN)
        out->y = unsigned(std::max(PLACE_OFFSET(m_placement.y1), 0));
}

void CControl::GetMinimumSize(Coord2u* out) { *out = {0, 0}; }

bool CControl::GetValueText(Platform::wchar*, unsigned) { return false; }

bool CControl::HasPublicHandle() { return false; }

// Each level converts the rectangle to its parent's coordinates without clipping it. At a control
// with no parent the base version drops it, so a window must override this for anything to be
// repainted.
void CControl::InvalidateRect(const Rect2i* rect) {
    if (!m_parent)
        return;
    Rect2i moved = {Sum(rect->x0, m_pos.x), Sum(rect->y0, m_pos.y), Sum(rect->x1, m_pos.x), Sum(rect->y1, m_pos.y)};
    m_parent->InvalidateRect(&moved);
}

void CControl::Invalidate() {
    if (!m_parent)
        return;
    Rect2i r = {m_pos.x, m_pos.y, Sum(m_pos.x, m_size.x), Sum(m_pos.y, m_size.y)};
    m_parent->InvalidateRect(&r);
}

// Ancestors are marked too, because a child's new preferred size can change their own layout. Only
// the top invalidates, which brings the Paint that does the work, so several requests before it
// cost one pass.
void CControl::RequestLayout() {
    m_layoutDirty = 1;
    if (m_parent)
        m_parent->RequestLayout();
    else
        Invalidate();
}

bool CControl::IsFocusLeaf() { return false; }

void CControl::ArrangeChildren() {
    for (CControl* child = m_children.Head(); child; child = m_children.Next(child)) {
        Rect2i r;
        child->CalcRect(&r, &m_size);
        child->m_pos = {r.x0, r.y0};
        // The difference is taken in 64 bits: saturated edges can lie 4294967295 apart, which fits
        // unsigned but not int. A child whose size is unchanged only moves and keeps its inner
        // layout.
        Coord2u size = {unsigned(std::max<i64>(i64(r.x1) - r.x0, 0)), unsigned(std::max<i64>(i64(r.y1) - r.y0, 0))};
        if (size.x != child->m_size.x || size.y != child->m_size.y)
            child->SetSize(&size);
    }
}

bool CControl::QueryClose() { return true; }

void CControl::OnFocus(bool) {}

// When this control is the focus the answer is 0, which ends the forwarding instead of calling
// itself again.
int CControl::OnChar(int code, int mods) {
    return s_focus && s_focus != this ? s_focus->OnChar(code, mods) : 0;
}

int CControl::OnKeyDown(int key, int mods, int repeat) {
    CControl* focus = s_focus;
    if (!focus)
        return 0;
    // A nonzero result means the focused control used the key, so no navigation follows.
    if (focus != this)
        if (int result = focus->OnKeyDown(key, mods, repeat))
            return result;
    // A focused control that kept the default navigated already (the focus moved): a
    // second walk here would skip a stop.
    if (key != KEY_TAB || s_focus != focus)
        return 0;
    // If no control up to the root accepts the focus, it stays where it is; the walk does not wrap
    // round.
    for (CControlIterator it(s_focus, mods & KEY_MOD_SHIFT ? RELATION_PREV : RELATION_NEXT); it.Current(); it.Step())
        if (it.Current()->AcceptsFocus()) {
            SetFocus(it.Current());
            break;
        }
    return 0;
}

int CControl::OnKeyUp(int key, int mods) {
    return s_focus && s_focus != this ? s_focus->OnKeyUp(key, mods) : 0;
}

// Returns false when nothing lies under the point, and also when this control holds the capture:
// FindChildAt then returns this, and calling the handler on it would recurse for ever.
template <class Op>
bool CControl::Dispatch(const Coord2i* point, Op&& op) {
    CControl* target = FindChildAt(point);
    if (!target || target == this)
        return false;
    // A captured control can be several levels down, so the offset is summed over the whole path.
    // Its local point may be negative or past its size while the mouse is outside.
    Coord2i offset = GetOffsetTo(target);
    Coord2i local = {Sum(point->x, -i64(offset.x)), Sum(point->y, -i64(offset.y))};
    op(target, &local);
    return true;
}

void CControl::OnMouseDoubleClick(int button, int mods, const Coord2i* point) {
    Dispatch(point, [&](CControl* c, const Coord2i* p) { c->OnMouseDoubleClick(button, mods, p); });
}

void CControl::OnMouseDown(int button, int mods, const Coord2i* point) {
    Dispatch(point, [&](CControl* c, const Coord2i* p) { c->OnMouseDown(button, mods, p); });
}

void CControl::OnMouseMove(int mods, const Coord2i* point) {
    Dispatch(point, [&](CControl* c, const Coord2i* p) { c->OnMouseMove(mods, p); });
}

void CControl::OnMouseUp(int button, int mods, const Coord2i* point) {
    Dispatch(point, [&](CControl* c, const Coord2i* p) { c->OnMouseUp(button, mods, p); });
}

// The result stays 0, not handled, when no child takes the event.
int CControl::OnMouseWheel(int delta, int mods, const Coord2i* point) {
    int result = 0;
    Dispatch(point, [&](CControl* c, const Coord2i* p) { result = c->OnMouseWheel(delta, mods, p); });
    return result;
}

void CControl::Paint(IPainter* painter) {
    if (m_layoutDirty) {
        RelayoutAll();
        m_layoutDirty = 0;
    }
    for (CControl* child = m_children.Head(); child; child = m_children.Next(child)) {
        if (!child->m_size.x || !child->m_size.y)
            continue;
        Rect2i r = {child->m_pos.x, child->m_pos.y, Sum(child->m_pos.x, child->m_size.x),
                    Sum(child->m_pos.y, child->m_size.y)};
        if (!painter->IsRectVisible(&r))
            continue;
        // Every control paints inside its own rectangle, whatever it draws.
        painter->PushOrigin();
        // The origin moves before the clip is set, so the clip rectangle starts at {0, 0} in the
        // child's own coordinates. The pops undo both in reverse order.
        painter->OffsetOrigin(&child->m_pos);
        Rect2i own = {0, 0, i32(child->m_size.x), i32(child->m_size.y)};
        painter->PushClip();
        painter->ClipRect(&own);
        child->Paint(painter);
        painter->PopClip();
        painter->PopOrigin();
    }
}

void CControl::OnColorSchemeChange() {
    for (CControl* child = m_children.Head(); child; child = m_children.Next(child))
        child->OnColorSchemeChange();
}

void CControl::OnShownChange(bool shown) {
    for (CControl* child = m_children.Head(); child; child = m_children.Next(child))
        child->OnShownChange(shown);
}

void CControl::OnContentMoved() {
    for (CControl* child = m_children.Head(); child; child = m_children.Next(child))
        child->OnContentMoved();
}

void CControl::NotifyPosChanged() {}

void CControl::OnResize(const Coord2u*) {}

// Does not place the children; the dirty mark leaves that to the next Paint. m_size is stored
// before OnResize, so an override can already use it.
void CControl::SetSize(const Coord2u* size) {
    m_size = *size;
    m_layoutDirty = 1;
    OnResize(&m_size);
    Invalidate();
}

bool CControl::SetValueText(const Platform::wchar*) { return false; }

void CControl::Refresh() { Invalidate(); }

void CControl::PostChangeFromControl(ChangeCallback, void*, const char*, int) {}

void CControl::Activate() {}

// ---- Tree, placement and geometry -------------------------------------------------------------

CControl* CControl::GetRoot() {
    CControl* ptr = this;
    while (ptr->m_parent)
        ptr = ptr->m_parent;
    ASSERT(ptr->HasPublicHandle());
    return ptr;
}

bool CControl::IsAncestorOf(const CControl* control) const {
    for (; control; control = control->m_parent)
        if (control == this)
            return true;
    return false;
}

void CControl::AddChild(CControl* child) {
    // A child already here keeps its place in the sibling order, which is also the order of
    // painting, hit testing and tab navigation.
    if (child->m_parent == this)
        return;
    child->m_parent = this;
    child->m_siblingLink.Unlink();
    m_children.Link(child);
    RequestLayout();
}

void CControl::SetChangeCallback(ChangeCallback fn, void* context) {
    m_changeCallback = fn;
    m_changeContext = context;
}

void CControl::DropCallbacks() { SetChangeCallback(nullptr, nullptr); }

void CControl::SetRect(const Coord2i* pos, const Coord2i* size) {
    Coord2u wanted = {unsigned(std::max(size->x, 0)), unsigned(std::max(size->y, 0))};
    m_pos = *pos;
    if (wanted.x != m_size.x || wanted.y != m_size.y)
        SetSize(&wanted);
}

void CControl::SetPlacement(u32 x0, u32 y0, u32 x1, u32 y1) {
    m_placement = {x0, y0, x1, y1};
    if (ASSERT(m_parent))
        m_parent->RequestLayout();
}

// Adds the positions from descendant up to, but not including, this control: a child at {10, 5}
// inside a box at {100, 20} gives {110, 25}. For the control itself the result is zero.
Coord2i CControl::GetOffsetTo(const CControl* descendant) const {
    Coord2i sum = {0, 0};
    const CControl* ptr = descendant;
    while (ptr != this) {
        if (!ASSERT(ptr->m_parent))
            break;
        sum = {Sum(sum.x, ptr->m_pos.x), Sum(sum.y, ptr->m_pos.y)};
        ptr = ptr->m_parent;
    }
    return sum;
}

// The loop stops at the control without a parent, so the root's own position is left out.
Coord2i CControl::GetAbsolutePos() const {
    Coord2i sum = {0, 0};
    for (const CControl* c = this; c->m_parent; c = c->m_parent)
        sum = {Sum(sum.x, c->m_pos.x), Sum(sum.y, c->m_pos.y)};
    return sum;
}

CControl* CControl::FindAncestorOfKind(int kind) const {
    for (CControl* c = m_parent; c; c = c->m_parent)
        if (c->m_kind == kind)
            return c;
    return nullptr;
}

CControl* CControl::FindChildAt(const Coord2i* point) {
    // The capture wins over the point, even when it lies outside the captured control. A capture
    // held in another part of the tree is ignored and the hit test goes on; the first child in
    // list order wins an overlap.
    if (s_capture && IsAncestorOf(s_capture))
        return s_capture;
    for (CControl* child = m_children.Head(); child; child = m_children.Next(child))
        if (Contains(child->m_pos, child->m_size, point))
            return child;
    return nullptr;
}

// With a null child, RELATION_NEXT starts at the head and RELATION_PREV at the tail.
CControl* CControl::GetRelative(int relation, const CControl* child) const {
    switch (relation) {
    case RELATION_FIRST: return m_children.Head();
    case RELATION_LAST: return m_children.Tail();
    case RELATION_NEXT: return child ? m_children.Next(child) : m_children.Head();
    case RELATION_PREV: return child ? m_children.Prev(child) : m_children.Tail();
    default: ASSERT_SWITCH(relation); return nullptr;
    }
}

void CControl::SetFocus(CControl* control) {
    if (control) {
        CControl* root = control;
        while (root->m_parent)
            root = root->m_parent;
        // Done even when the focus does not change, since the window may have lost the system's
        // keyboard focus meanwhile.
        root->Activate();
    }
    if (control == s_focus)
        return;
    CControl* old = s_focus;
    // During this call GetFocusControl still returns the old control; during OnFocus(true) it
    // already returns the new one.
    if (old)
        old->OnFocus(false);
    s_focus = control;
    if (control)
        control->OnFocus(true);
}

CControl* CControl::GetFocusControl() { return s_focus; }

CControl* CControl::GetCaptureControl() { return s_capture; }

// ---- Iterator ---------------------------------------------------------------------------------

CControlIterator::CControlIterator(CControl* start, int relation) : m_current(start), m_relation(relation) {
    // The first step only descends. If start cannot be entered it is still current, and a second
    // step is needed to leave it.
    Step();
    if (m_current == start)
        Step();
}

// Follows the first child, or the last when walking backward, down to a control that has none or
// is not to be entered. The flag then makes the next Step go sideways or up rather than down
// again.
void CControlIterator::Descend() {
    while (!m_current->IsFocusLeaf()) {
        CControl* child = m_current->GetRelative(m_relation == RELATION_NEXT || m_relation == RELATION_FIRST
                                                     ? RELATION_FIRST
                                                     : RELATION_LAST,
                                                 nullptr);
        if (!child)
            break;
        m_current = child;
    }
    m_ascending = true;
}

void CControlIterator::Step() {
    if (!m_current)
        return;
    if (!m_ascending) {
        Descend();
        return;
    }
    // A sibling is entered down to its deepest control; the parent comes once there are no more
    // siblings. With a root holding A (children a1, a2) and B, a forward walk from a1 gives a2, A,
    // B, the root, then null.
    CControl* parent = m_current->m_parent;
    CControl* sibling = parent ? parent->GetRelative(m_relation, m_current) : nullptr;
    if (sibling) {
        m_current = sibling;
        m_ascending = false;
        Descend();
        return;
    }
    m_current = parent;  // null past the root; the flag stays set
}

}  // namespace NPanel
