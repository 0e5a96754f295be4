// NPanel::CScrollBar: a bar with two arrow buttons and a proportional thumb, bound to an
// integer of its owner (written on every change). Arrows and the track repeat while held,
// the thumb drags, the wheel moves 60 per notch. The value stays within
// [0, max(0, range - page)].
//
// Thread: the one that pumps the panels.
#pragma once

#include "Services/Panel/PnControl.h"

namespace NPanel {

class CScrollBar : public CControl {
public:
    enum : int {
        STATE_BACK = 1,
        STATE_FORWARD = 2,
        STATE_THUMB = 4,
        STATE_TRACK_BEFORE = 8,
        STATE_TRACK_AFTER = 16,
    };

    CScrollBar(int vertical, int* bound);
    ~CScrollBar() override;

    // Stores the three values and repaints; the value is clamped at its next change.
    void SetRange(int range, int page, int step);

    void OnMouseDoubleClick(int button, int mods, const Coord2i* point) override;
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    void OnMouseMove(int mods, const Coord2i* point) override;
    void OnMouseUp(int button, int mods, const Coord2i* point) override;
    int OnMouseWheel(int delta, int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;
    void Refresh() override;

    // Geometry in own coordinates.
    Rect2i GetBackArrow() const;
    Rect2i GetForwardArrow() const;
    Rect2i GetThumb() const;
    int GetTrackLength() const;

    int GetValue() const { return m_value; }
    int GetState() const { return m_state; }
    unsigned GetTimer() const { return m_timer; }

private:
    static void RepeatStep(void* context, unsigned id);
    void Step();
    int Thickness() const;
    // value clamped to [0, max(0, range - page)]; written to the bound variable.
    void SetValue(int value);

    int m_step = 10;
    int m_grabOffset = 0;
    int m_range = 1000;
    int m_state = 0;
    int m_value = 0;
    int* m_bound;
    unsigned m_timer = 0;
    int m_vertical;
    int m_page = 100;
};

CScrollBar* ScrollBarCreate(int vertical, int* bound);
void SetRange(CScrollBar* bar, int range, int page, int step);

}  // namespace NPanel
