/*
 * Turns presses, drags and wheel turns into an integer scroll position and draws the bar that
 * shows it. A press finds the part under the pointer and records it in m_state; that state then
 * decides what the repeat timer, the mouse moves and the painting do until the release clears it.
 * User input changes the position through SetValue, which clamps it and writes it to the owner's
 * variable, after which the owner is notified. In the other direction, the owner writes its
 * variable and Refresh copies it back. The thumb is not stored but computed from range, page,
 * value and size whenever it is needed.
 */
#include "Services/Panel/PnScrollBar.h"

#include <algorithm>

#include "Services/Panel/Panel.h"
#include "Services/Panel/PnTimer.h"

namespace NPanel {

namespace {

// A held arrow steps about ten times a second, the held track about five, as each track step moves
// a whole page.
constexpr unsigned ARROW_REPEAT_MS = 100, TRACK_REPEAT_MS = 200;


}  // namespace

// The starting value is taken from the owner's variable without clamping. With a null bound the
// bar keeps the value to itself.
CScrollBar::CScrollBar(int vertical, int* bound)
    : CControl(KIND_SCROLL_BAR), m_value(bound ? *bound : 0), m_bound(bound), m_vertical(vertical) {}

// The timer holds this object as its context, so it must not outlive it.
CScrollBar::~CScrollBar() {
    if (m_timer)
        TimerDestroy(m_timer);
}

void CScrollBar::SetRange(int range, int page, int step) {
    m_range = range;
    m_page = page;
    m_step = step;
    Invalidate();
}

int CScrollBar::Thickness() const { return int(m_vertical ? m_size.x : m_size.y); }

// What is left between the two square arrows: a vertical bar of 16 x 200 has 200 - 2 * 16 = 168.
// The result is zero or negative when the arrows need all the room.
int CScrollBar::GetTrackLength() const {
    return m_vertical ? int(m_size.y) - 2 * int(m_size.x) : int(m_size.x) - 2 * int(m_size.y);
}

Rect2i CScrollBar::GetBackArrow() const {
    int s = Thickness();
    return {0, 0, s, s};
}

Rect2i CScrollBar::GetForwardArrow() const {
    int w = int(m_size.x), h = int(m_size.y);
    return m_vertical ? Rect2i{0, h - w, w, h} : Rect2i{w - h, 0, w, h};
}

// Scales page and value from the range to the track, in 64 bits so the products can't overflow.
// With range 1000, page 100, value 500, track 168 and thickness 16, the length is 16 and the start
// 84 + 16 = 100. A range of 0 gives an empty thumb and avoids the division.
Rect2i CScrollBar::GetThumb() const {
    int length = 0, start = 0;
    if (m_range) {
        i64 track = GetTrackLength();
        length = int(i64(m_page) * track / m_range);
        start = int(i64(m_value) * track / m_range) + Thickness();
    }
    if (m_vertical)
        return {0, start, int(m_size.x), start + length};
    return {start, 0, start + length, int(m_size.y)};
}

// Every change keeps the value within 0 ... range - page. With a page larger than the range
// that upper bound would be negative and forward steps would scroll the owner before its
// first line, so the value stays 0 then. A back step from a value left past the end of a
// range that shrank lands inside it too: stepping back from there would show blank rows.
void CScrollBar::SetValue(int value) {
    // The inner max also keeps the upper bound from falling below the lower one, which std::clamp
    // does not allow. Range 1000 and page 100 allow 0 to 900; range 50 and page 100 allow only 0.
    m_value = std::clamp(value, 0, std::max(0, m_range - m_page));
    if (m_bound)
        *m_bound = m_value;
}

// The second press of a fast pair arrives as a double click; treating it as a press keeps quick
// clicks on an arrow from losing every other step.
void CScrollBar::OnMouseDoubleClick(int button, int mods, const Coord2i* point) { OnMouseDown(button, mods, point); }

void CScrollBar::OnMouseDown(int button, int, const Coord2i* point) {
    if (button != MOUSE_LEFT)
        return;
    Rect2i thumb = GetThumb();
    int along = m_vertical ? point->y : point->x;
    int thumbStart = m_vertical ? thumb.y0 : thumb.x0;
    if (RectContains(thumb, point)) {
        m_state |= STATE_THUMB;
        // Remembers where the thumb was gripped, so it doesn't jump to the pointer on the first
        // move: a press at 106 on a thumb starting at 100 stores 6.
        m_grabOffset = along - thumbStart;
    } else if (RectContains(GetBackArrow(), point)) {
        m_state |= STATE_BACK;
    } else if (RectContains(GetForwardArrow(), point)) {
        m_state |= STATE_FORWARD;
    } else {
        m_state |= along < thumbStart ? STATE_TRACK_BEFORE : STATE_TRACK_AFTER;
    }
    // Dragging the thumb needs no timer. For the other parts the first step is made at once below,
    // and the timer supplies the repeats.
    if (!m_timer) {
        if (m_state & (STATE_BACK | STATE_FORWARD))
            m_timer = TimerCreate(RepeatStep, this, ARROW_REPEAT_MS);
        else if (m_state & (STATE_TRACK_BEFORE | STATE_TRACK_AFTER))
            m_timer = TimerCreate(RepeatStep, this, TRACK_REPEAT_MS);
    }
    if (m_timer)
        Step();
    NotifyChange(0);
    SetCapture(true);
    Invalidate();
}

void CScrollBar::RepeatStep(void* context, unsigned) { static_cast<CScrollBar*>(context)->Step(); }

// The direction comes from the state set at the press, so the pointer's later position has no
// influence; at either end the clamp in SetValue stops the movement.
void CScrollBar::Step() {
    if (m_state & STATE_BACK)
        SetValue(m_value - m_step);
    else if (m_state & STATE_FORWARD)
        SetValue(m_value + m_step);
    else if (m_state & STATE_TRACK_BEFORE)
        SetValue(m_value - m_page);
    else if (m_state & STATE_TRACK_AFTER)
        SetValue(m_value + m_page);
    NotifyChange(0);
    Invalidate();
}

void CScrollBar::OnMouseMove(int, const Coord2i* point) {
    if (!(m_state & STATE_THUMB))
        return;
    // The inverse of GetThumb: with grip 6, thickness 16, track 168 and range 1000, a pointer at
    // 148 gives p = 126 and the value 750. Positions beyond the track are clamped by SetValue, and
    // a track without length keeps the value, which also avoids dividing by zero.
    int p = (m_vertical ? point->y : point->x) - m_grabOffset - Thickness();
    int track = GetTrackLength();
    SetValue(track > 0 ? int(i64(m_range) * p / track) : m_value);
    NotifyChange(0);
    Invalidate();
}

// A zero state means that no press on this bar is being followed, so the release is ignored.
// Otherwise the owner is notified with 1, where the steps and drags before it passed 0.
void CScrollBar::OnMouseUp(int button, int, const Coord2i*) {
    if (button != MOUSE_LEFT || !m_state)
        return;
    m_state = 0;
    NotifyChange(1);
    SetCapture(false);
    Invalidate();
    if (m_timer) {
        TimerDestroy(m_timer);
        // Cleared so that the next press creates a new timer and the destructor doesn't destroy
        // this one again.
        m_timer = 0;
    }
}

int CScrollBar::OnMouseWheel(int delta, int, const Coord2i*) {
    SetValue(m_value - delta / 2);
    NotifyChange(1);
    Invalidate();
    return 1;
}

// The owner's value is taken as it is, even outside the range; the next SetValue brings it back
// inside.
void CScrollBar::Refresh() {
    if (m_bound)
        m_value = *m_bound;
    Invalidate();
}

void CScrollBar::Paint(IPainter* painter) {
    u32 c0, c4, light, shadow, track;
    PanelGetColor(&c0, 0);
    PanelGetColor(&c4, 4);
    PanelColorScale(&light, c0, 170, 99);
    PanelColorScale(&shadow, c0, 41, 99);
    PanelColorScale(&track, c0, 2, 3);
    Rect2i all = {0, 0, int(m_size.x), int(m_size.y)};
    Rect2i thumb = GetThumb(), back = GetBackArrow(), forward = GetForwardArrow();
    // The clip pushed here must be popped at the end, so a return added in between would leave it
    // on the painter.
    painter->PushClip();
    painter->ClipRect(&all);
    painter->BevelRect(&all, track, false, true);
    painter->BevelRect(&thumb, c0, !(m_state & STATE_THUMB), true);
    painter->BevelRect(&back, c0, !(m_state & STATE_BACK), true);
    painter->BevelRect(&forward, c0, !(m_state & STATE_FORWARD), true);
    // Each arrow: tip P0, then P1 and P2, and the colour of each edge as drawn (from, to).
    auto arrow = [&](const Rect2i& r, bool isForward) {
        // The corners lie on the quarter lines of the box: in a 16 x 16 arrow box at the origin
        // the lines are at 4 and 12 and the middle at 8, so the upward arrow has its tip at (8, 4)
        // and its base from (12, 12) to (4, 12).
        int bw = r.x1 - r.x0, bh = r.y1 - r.y0, mx = (r.x0 + r.x1) / 2, my = (r.y0 + r.y1) / 2;
        int q1x = r.x0 + bw / 4, q3x = r.x0 + 3 * bw / 4, q1y = r.y0 + bh / 4, q3y = r.y0 + 3 * bh / 4;
        Coord2i p[3];
        struct Edge {
            int from, to;
            u32 color;
        } edges[3];
        if (m_vertical && !isForward) {
            p[0] = {mx, q1y}, p[1] = {q3x, q3y}, p[2] = {q1x, q3y};
            edges[0] = {0, 1, light}, edges[1] = {1, 2, light}, edges[2] = {2, 0, shadow};
        } else if (m_vertical) {
            p[0] = {mx, q3y}, p[1] = {q3x, q1y}, p[2] = {q1x, q1y};
            edges[0] = {1, 0, light}, edges[1] = {2, 1, shadow}, edges[2] = {0, 2, shadow};
        } else if (!isForward) {
            p[0] = {q1x, my}, p[1] = {q3x, q1y}, p[2] = {q3x, q3y};
            edges[0] = {0, 1, shadow}, edges[1] = {1, 2, light}, edges[2] = {2, 0, light};
        } else {
            p[0] = {q3x, my}, p[1] = {q1x, q1y}, p[2] = {q1x, q3y};
            edges[0] = {0, 1, shadow}, edges[1] = {1, 2, shadow}, edges[2] = {2, 0, light};
        }
        // The triangle is drawn before its edges, as it would otherwise cover the light and shadow
        // lines.
        painter->Polygon(3, p, c4, c4);
        for (const Edge& e : edges)
            painter->Line(&p[e.from], &p[e.to], e.color);
    };
    arrow(back, false);
    arrow(forward, true);
    painter->PopClip();
}

CScrollBar* ScrollBarCreate(int vertical, int* bound) {
    return new CScrollBar(vertical, bound);  // deleted with its parent's tree
}

void SetRange(CScrollBar* bar, int range, int page, int step) { bar->SetRange(range, page, step); }

}  // namespace NPanel
