// NPanel::CControl: every element of a panel is a rectangle in a tree of controls whose
// root is a window. The base holds the anchored placement inside the parent (PLACE_REL),
// lays children out lazily, paints the tree, routes mouse and keyboard input, keeps the
// keyboard focus (with tab navigation) and the mouse capture, climbs invalidations to the
// root and reports changes to its owner. Operations a control cannot answer itself
// (caret, cursor, capture, painter, posted changes, window focus) go to the root, which
// must be a window (it answers HasPublicHandle, and overrides them).
//
// Thread: the one that pumps the panels; the focused and capture controls are plain
// process-wide pointers. Nothing is locked.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Hash.h"
#include "Core/Collections/List.h"
#include "Services/Panel/PnPainter.h"

namespace NPanel {

// Control families; only FindAncestorOfKind and a family's own code read them.
enum ControlKind : int {
    KIND_CHECK_BOX = 0,
    KIND_WINDOW = 1,  // windows and panels
    KIND_SCROLL_BAR = 2,
    KIND_SCROLL_VIEW = 3,
    KIND_SLIDER = 4,
    KIND_SLIDER_GROUP = 5,
    KIND_TIMELINE = 6,
    KIND_TOOL_TIP = 7,
    KIND_PLAIN = 8,
};

// One anchored edge: the kind in the high 16 bits, a signed 16-bit offset in the low ones.
//   bits 31..16 kind | bits 15..0 offset (two's complement)
// w is the parent's width (x edges) or height (y edges), divided unsigned.
enum PlaceKind : u32 {
    PLACE_MIN = 0x00000,          // offset
    PLACE_MAX = 0x10000,          // w + offset
    PLACE_CENTER = 0x20000,       // w / 2 + offset
    PLACE_MIN_QUARTER = 0x30000,  // w / 4 + offset
    PLACE_MAX_QUARTER = 0x40000,  // w - w / 4 + offset
};
constexpr u32 PLACE_REL(u32 kind, int offset) { return kind | (u32(offset) & 0xFFFF); }
constexpr u32 PLACE_KIND(u32 edge) { return edge & 0xFFFF0000; }
constexpr int PLACE_OFFSET(u32 edge) { return int(int16_t(uint16_t(edge & 0xFFFF))); }

// Mouse buttons 1 left, 2 middle, 4 right; mouse modifiers 1 CONTROL, 2 SHIFT; key
// modifiers 1 ALT, 2 CONTROL, 4 SHIFT.
enum : int { MOUSE_LEFT = 1, MOUSE_MIDDLE = 2, MOUSE_RIGHT = 4 };
enum : int { KEY_MOD_ALT = 1, KEY_MOD_CONTROL = 2, KEY_MOD_SHIFT = 4 };
constexpr int KEY_TAB = 22;

// Cursors of SetCursor.
enum : int { CURSOR_ARROW = 0, CURSOR_SIZE_WE = 1, CURSOR_SIZE_NS = 2 };

// Relations of GetRelative and CControlIterator.
enum : int { RELATION_FIRST = 0, RELATION_LAST = 1, RELATION_NEXT = 2, RELATION_PREV = 3 };

using ChangeCallback = void (*)(void* context, const char* name, int arg);

class CControl : public THashKeyStr<THashKeyStrCmp<char>> {
public:
    explicit CControl(int kind);
    // Deletes the children that have no public handle (those are only detached), drops
    // the focus and capture it holds, frees the owned block and leaves its parent and its
    // panel's name table.
    virtual ~CControl();
    CControl(const CControl&) = delete;
    CControl& operator=(const CControl&) = delete;

    // ---- Virtual operations ----
    virtual bool AcceptsFocus();
    virtual void SetDefaultFont(IPainter* painter);  // "Verdana", 10, 0
    virtual void CreateCaret(const Coord2i* size);   // to root
    virtual void DestroyCaret();                     // to root
    virtual void SetCaretPos(const Coord2i* point);  // to root, in window coordinates
    virtual void SetCursor(int cursor);              // to root
    // The callback (when set) after the current message, through the root's queue.
    virtual void PostChange(int arg);
    // The callback (when set) at once.
    virtual void NotifyChange(int arg);
    virtual void SetCapture(bool on);
    // A painter with this control's origin; give it back with ReleasePainter.
    virtual IPainter* GetPainter();
    virtual void ReleasePainter(IPainter* painter);
    virtual void RelayoutAll();
    virtual void CalcRect(Rect2i* out, const Coord2u* parentSize);
    virtual void GetPreferredSize(Coord2u* out);
    // Widens out, the preferred size being measured, to hold child: by the child's
    // preferred size here.
    virtual void AddChildExtent(CControl* child, Coord2u* out);
    // The smallest size at which the control can still be seen and used; {0, 0} when any
    // size will do.
    virtual void GetMinimumSize(Coord2u* out);
    virtual bool GetValueText(Platform::wchar* buffer, unsigned capacity);
    virtual bool HasPublicHandle();
    virtual void InvalidateRect(const Rect2i* rect);  // own coordinates
    virtual void Invalidate();
    virtual void RequestLayout();
    virtual bool IsFocusLeaf();
    virtual void ArrangeChildren();
    virtual bool QueryClose();
    virtual void OnFocus(bool gained);
    virtual int OnChar(int code, int mods);
    virtual int OnKeyDown(int key, int mods, int repeat);
    virtual int OnKeyUp(int key, int mods);
    virtual void OnMouseDoubleClick(int button, int mods, const Coord2i* point);
    virtual void OnMouseDown(int button, int mods, const Coord2i* point);
    virtual void OnMouseMove(int mods, const Coord2i* point);
    virtual void OnMouseUp(int button, int mods, const Coord2i* point);
    virtual int OnMouseWheel(int delta, int mods, const Coord2i* point);
    virtual void Paint(IPainter* painter);
    virtual void OnColorSchemeChange();
    // An ancestor showed or hid its children (a roll-out expanded or collapsed); travels
    // down the tree. Controls with a native window show or hide it.
    virtual void OnShownChange(bool shown);
    // An ancestor moved its content without the window painting it all (a scroll view
    // scrolled); travels down the tree. Controls with a native window place it again.
    virtual void OnContentMoved();
    virtual void NotifyPosChanged();
    virtual void OnResize(const Coord2u* size);
    virtual void SetSize(const Coord2u* size);
    virtual bool SetValueText(const Platform::wchar* text);
    virtual void Refresh();

    // ---- What a root window answers for its tree ----
    // Queues {fn, context, copy of name, arg} to run after the current message.
    virtual void PostChangeFromControl(ChangeCallback fn, void* context, const char* name, int arg);
    // Gives the keyboard focus of the window system to the window.
    virtual void Activate();

    // ---- Tree, placement and geometry ----
    CControl* GetRoot();  // asserts that the top answers HasPublicHandle
    bool IsAncestorOf(const CControl* control) const;  // true for itself too
    // Appends child (leaving any former list) and asks this control to lay out.
    void AddChild(CControl* child);
    void SetChangeCallback(ChangeCallback fn, void* context);
    // Forgets every callback of the control (the change callback, and any of its own).
    virtual void DropCallbacks();
    // Negative size components become 0; repaints only when the size changes.
    void SetRect(const Coord2i* pos, const Coord2i* size);
    // Four PLACE_REL edges; the parent (which must exist) lays out again.
    void SetPlacement(u32 x0, u32 y0, u32 x1, u32 y1);
    Coord2i GetOffsetTo(const CControl* descendant) const;
    Coord2i GetAbsolutePos() const;  // in the root window's client coordinates
    CControl* FindAncestorOfKind(int kind) const;
    CControl* FindChildAt(const Coord2i* point);
    CControl* GetRelative(int relation, const CControl* child) const;
    static void SetFocus(CControl* control);
    static CControl* GetFocusControl();
    static CControl* GetCaptureControl();

    const char* GetName() const { return GetString(); }
    CControl* GetParent() const { return m_parent; }
    const Coord2i& GetPos() const { return m_pos; }
    const Coord2u& GetSize() const { return m_size; }
    int GetKind() const { return m_kind; }
    bool IsLayoutDirty() const { return m_layoutDirty != 0; }

    ChangeCallback m_changeCallback = nullptr;
    void* m_changeContext = nullptr;
    TList<CControl> m_children;
    TLink<CControl> m_siblingLink;
    Coord2u m_size = {0, 0};
    int m_layoutDirty = 0;
    void* m_ownedBuffer = nullptr;  // MemAlloc block attached by the panel interface; freed with the control
    CControl* m_parent = nullptr;
    struct {
        u32 x0, y0, x1, y1;
    } m_placement;
    Coord2i m_pos = {0, 0};
    // No control-flag word (SetControlFlags, CONTROL_CLIP_CHILDREN): Paint clips every child
    // to its own rectangle, so a control that draws past its edge (a timeline's ticks left of
    // its start) cannot cover a neighbour, and a flag asking for that clip would change nothing.
    int m_kind;
    THashLink<CControl> m_nameLink;  // entry in the panel's name table
    THash<CControl, THashKeyStrCmp<char>>* m_nameTable = nullptr;  // that table, null when none

private:
    // Calls op on the control under point (converted to its coordinates), if any.
    template <class Op>
    bool Dispatch(const Coord2i* point, Op&& op);
    // The root, asserting that it is not this control.
    CControl* OtherRoot();
};

// Walks controls from start in post-order: a control's descendants before the control.
// relation RELATION_NEXT walks forward, RELATION_PREV backward; IsFocusLeaf controls are
// not entered. The walk ends (Current() null) past the root.
class CControlIterator {
public:
    CControlIterator(CControl* start, int relation);
    CControl* Current() const { return m_current; }
    void Step();

private:
    void Descend();

    bool m_ascending = false;
    CControl* m_current;
    int m_relation;
};

}  // namespace NPanel
