// The controls that arrange or frame other controls: the column layout (children flow into
// rows 4 pixels apart), the row layout (children side by side, shrunk to fit), the scroll
// view (a vertically scrolling area with a 14-pixel bar shown only when needed), the
// roll-out (a titled group that collapses to its 16-pixel title bar), the splitter (two
// panes and a band dragged with XOR feedback) and the tab strip.
//
// A roll-out without a title is refused with an Error line, not stopped: the title comes
// through the panel interface, which scripts and the form builder reach.
//
// Thread: the one that pumps the panels.
#pragma once

#include "Services/Panel/PnButton.h"

namespace NPanel {

class CScrollBar;

constexpr int LAYOUT_GAP = 4;           // pixels between rows and between row children
constexpr int SCROLL_VIEW_BAR = 14;     // width of the scroll view's bar
constexpr int ROLL_OUT_TITLE = 16;      // height of a roll-out's title bar
constexpr unsigned COLUMN_DEFAULT_WIDTH = 512;  // a column of width 0 lays out as this

enum SplitFlags : int {
    SPLIT_LOCKED = 1,    // no dragging
    SPLIT_REL_MAX = 2,   // the position is measured from the far edge
    SPLIT_VERTICAL = 4,  // vertical band, panes left and right
};

class CColumnLayout : public CControl {
public:
    CColumnLayout() : CControl(KIND_PLAIN) {}
    void CalcRect(Rect2i* out, const Coord2u* parentSize) override;
    void GetPreferredSize(Coord2u* out) override;
    void ArrangeChildren() override;
    void Paint(IPainter* painter) override;
    int GetContentHeight() const { return m_contentHeight; }

private:
    int m_contentHeight = 0;
};

class CRowLayout : public CControl {
public:
    CRowLayout() : CControl(KIND_PLAIN) {}
    void CalcRect(Rect2i* out, const Coord2u* parentSize) override;
    void ArrangeChildren() override;
    void Paint(IPainter* painter) override;
    int GetContentHeight() const { return m_contentHeight; }

private:
    int m_contentHeight = 0;
    int m_availableWidth = 0;
};

class CScrollView : public CControl {
public:
    CScrollView();
    void CalcRect(Rect2i* out, const Coord2u* parentSize) override;
    void ArrangeChildren() override;
    int OnMouseWheel(int delta, int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;
    CScrollBar* GetBar() const { return m_bar; }
    int GetScroll() const { return m_scroll; }

private:
    static void OnBarChange(void* context, const char* name, int arg);

    CScrollBar* m_bar;
    int m_scroll = 0;
};

class CRollOut : public CControl {
public:
    explicit CRollOut(const Platform::wchar* title);
    ~CRollOut() override;
    void CalcRect(Rect2i* out, const Coord2u* parentSize) override;
    bool IsFocusLeaf() override { return !m_expanded; }
    void OnShownChange(bool shown) override { CControl::OnShownChange(shown && m_expanded); }
    void ArrangeChildren() override;
    void OnMouseDoubleClick(int button, int mods, const Coord2i* point) override;
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;
    bool IsExpanded() const { return m_expanded; }
    void SetExpanded(bool expanded);
    int GetContentHeight() const { return m_contentHeight; }

private:
    // Toggles on the title bar; true when the click goes on to the children.
    bool PassesClick(const Coord2i* point);

    bool m_expanded = true;
    int m_contentHeight = 0;
    Platform::wchar* m_title;  // owned (MemAlloc)
};

class CSplitter : public CControl {
public:
    CSplitter(int position, int flags);
    ~CSplitter() override;
    void ArrangeChildren() override;
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    void OnMouseMove(int mods, const Coord2i* point) override;
    void OnMouseUp(int button, int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;
    int GetPosition() const { return m_position; }
    void SetPosition(int position);
    // The band's centre, from the near edge.
    int NearPosition() const;
    bool IsDragging() const { return m_dragging; }

private:
    int Extent() const;                          // width (vertical band) or height
    int Along(const Coord2i* point) const;       // x or y
    bool OnBand(const Coord2i* point) const;
    Rect2i BandRect(int p) const;  // the 8-pixel band centred on p
    void XorBand();                // the band at the drag position, on the window
    void DrawBand();
    void EraseBand();
    void SetSizeCursor();

    bool m_dragging = false;
    int m_flags;
    int m_position;
    int m_dragPosition = 0;
    bool m_selectionDrawn = false;
};

class CTabs : public CControl {
public:
    CTabs(const Platform::wchar* title, unsigned count, const Platform::wchar* const* texts, int* bound);
    ~CTabs() override;
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;
    void Refresh() override;
    int GetSelected() const { return m_selected; }
    const Rect2i& GetTabRect(unsigned i) const { return m_tabs[i].rect; }

private:
    struct Tab {
        Platform::wchar* text;  // owned (MemAlloc)
        Rect2i rect;            // from the last paint
    };
    Platform::wchar* m_title;   // owned (MemAlloc)
    Tab* m_tabs;                // owned (MemAlloc), m_count records
    unsigned m_count;
    int m_selected;
    int* m_boundValue;
};

}  // namespace NPanel
