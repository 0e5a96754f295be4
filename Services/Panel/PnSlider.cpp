/*
 * Turns pointer positions into numbers for a single-value slider, a range slider and the two
 * labelled groups that wrap them. SliderPosition and SliderValueAt convert between values and
 * pixels; the mouse handlers pass the result to SetValue or DragStep, which store it, copy it to
 * the caller's float and announce it. A group binds its inner slider to its own member, so a drag
 * has already changed that member when the group's callback rewrites the text. A slider's Refresh
 * goes the other way, from the bound float to the screen, and announces nothing, so an edit
 * callback can refresh the slider without being answered.
 */
#include "Services/Panel/PnSlider.h"

#include <algorithm>
#include <cmath>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Common/Log.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnEdit.h"

namespace NPanel {

namespace {

constexpr u32 SLIDER_GROOVE = 0x60606060, SLIDER_GREY = 0xFF646464, SLIDER_BLACK = 0;
// Must match the 64-element text arrays in the group classes, because the writes to them are
// limited by this count and not by the array size.
constexpr unsigned TEXT_CHARS = 64;
constexpr unsigned GROUP_MIN_HEIGHT = 14;  // an edit's line

void PaintGroove(IPainter* painter, int w, int half, u32 line) {
    Rect2i groove = {0, half - 1, w, half + 2};
    painter->BevelRect(&groove, SLIDER_GROOVE, false, false);
    PainterLine(painter, 1, half, w - 2, half, line);
}

bool IsLeft(int button) { return button == MOUSE_LEFT; }

// No size is passed, so the buffer must hold TEXT_CHARS characters. %g keeps six significant
// digits: 0.1234567 is written as 0.123457, so text read back can differ slightly from the float
// it came from.
void FormatG(Platform::wchar* out, float v) { StrPrintf(out, TEXT_CHARS, u"%g", double(v)); }

float ParseFloat(const Platform::wchar* text) { return StrToFloat(text, nullptr); }

// A child of a group: named from the process-wide counter, placed over [x0, x1) or to the
// right edge when x1 is negative.
void AddGroupChild(CControl* group, CControl* child, int x0, int x1, ChangeCallback fn) {
    char name[24];
    PnMakeChildName(name, sizeof name);
    child->SetString(name);
    group->AddChild(child);
    child->SetPlacement(PLACE_REL(PLACE_MIN, x0), PLACE_REL(PLACE_MIN, 0),
                        x1 < 0 ? PLACE_REL(PLACE_MAX, 0) : PLACE_REL(PLACE_MIN, x1), PLACE_REL(PLACE_MAX, 0));
    // The group itself is the context, which the static callbacks cast back to their own class.
    if (fn)
        child->SetChangeCallback(fn, group);
}

// The test is written as minimum <= maximum so that a NaN at either end compares false and is
// refused too; equal ends pass. The constructors do not check, and std::clamp is undefined when
// its lower limit is above its upper one.
bool RangeRefused(float minimum, float maximum, const char* what) {
    if (minimum <= maximum)
        return false;
    LogWrite(LOG_TYPE_ERROR, "Error: %s with minimum %g above maximum %g is refused", what, double(minimum),
             double(maximum));
    return true;
}

// A group is its label and edits, then a slider given at least its own least width.
void GroupMinimumSize(const CControl* slider, Coord2u* out) {
    *out = {unsigned(std::max(PLACE_OFFSET(slider->m_placement.x0), 0)) + SLIDER_MIN_WIDTH, GROUP_MIN_HEIGHT};
}

}  // namespace

// Maps the clamped value onto the w - 18 pixels that the thumb's left edge can travel. With w =
// 118 and a range of 0 to 10, the value 2.5 gives 2.5 * 100 / 10 = 25.
int SliderPosition(float v, float minimum, float maximum, unsigned w) {
    // The width test also keeps the unsigned w - SLIDER_THUMB below from wrapping, and equal ends
    // would divide by zero.
    if (w <= unsigned(SLIDER_THUMB) || minimum == maximum || !std::isfinite(v))
        return 0;
    // In double the difference of two finite floats cannot overflow, as it could in float with
    // ends near the float limits.
    double p = std::round((double(std::clamp(v, minimum, maximum)) - minimum) * (w - SLIDER_THUMB) /
                          (double(maximum) - minimum));
    // An infinite end of the range can still make p NaN or infinite, and converting that to int is
    // undefined.
    return std::isfinite(p) ? int(std::clamp(p, 0.0, double(w - SLIDER_THUMB))) : 0;
}

// The inverse of SliderPosition, with the pointer taken as the middle of the thumb, hence the 9.
// With w = 118 and a range of 0 to 10, x = 59 gives (59 - 9) / 100 = 0.5 and so the value 5.
float SliderValueAt(int x, float minimum, float maximum, unsigned w) {
    if (w <= unsigned(SLIDER_THUMB))
        return (minimum + maximum) / 2;
    // The clamp holds the value at an end when a captured pointer is dragged outside the track.
    return minimum + (maximum - minimum) * std::clamp(float(x - 9) / float(w - SLIDER_THUMB), 0.0f, 1.0f);
}

// ---- Slider -------------------------------------------------------------------------------------

CSlider::CSlider(float minimum, float maximum, float* bound)
    : CControl(KIND_SLIDER), m_maximum(maximum), m_minimum(minimum), m_value(bound ? *bound : minimum),
      m_boundValue(bound) {}

// Stores the value as given, without clamping it to the range. The bound float is written before
// the announcement, so a listener reads the new number from either place. Repainting is left to
// the caller.
void CSlider::SetValue(float value, int final) {
    m_value = value;
    if (m_boundValue)
        *m_boundValue = value;
    NotifyChange(final);
}

void CSlider::OnMouseDown(int button, int, const Coord2i* point) {
    if (!IsLeft(button))
        return;
    SetFocus(this);
    SetCapture(true);
    m_dragging = true;
    Invalidate();
    // The thumb jumps to the pointer on the press itself, so a click without a move still changes
    // the value.
    SetValue(SliderValueAt(point->x, m_minimum, m_maximum, m_size.x), 0);
}

void CSlider::OnMouseMove(int, const Coord2i* point) {
    if (!m_dragging)
        return;
    Invalidate();
    SetValue(SliderValueAt(point->x, m_minimum, m_maximum, m_size.x), 0);
}

void CSlider::OnMouseUp(int button, int, const Coord2i* point) {
    // Without the dragging test, a release whose press began elsewhere would set and announce a
    // value.
    if (!IsLeft(button) || !m_dragging)
        return;
    m_dragging = false;
    SetCapture(false);
    Invalidate();
    SetValue(SliderValueAt(point->x, m_minimum, m_maximum, m_size.x), 1);
}

void CSlider::Paint(IPainter* painter) {
    int w = int(m_size.x), half = int(m_size.y / 2);
    // The position is clamped, so a stored value outside the range is drawn with the thumb at the
    // nearer end. The thumb covers p to p + 17, which is SLIDER_THUMB pixels.
    int p = SliderPosition(m_value, m_minimum, m_maximum, m_size.x);
    PaintGroove(painter, w, half, PnSchemeColor(PANEL_COLOR_HIGHLIGHT));
    PainterLine(painter, p + 1, half - 4, p + 16, half - 4, SLIDER_GREY);
    PainterLine(painter, p + 1, half + 4, p + 16, half + 4, SLIDER_GREY);
    PainterLine(painter, p, half - 3, p, half + 3, SLIDER_GREY);
    PainterLine(painter, p + 17, half - 3, p + 17, half + 3, SLIDER_GREY);
    PainterLine(painter, p + 1, half - 2, p + 1, half + 2, SLIDER_BLACK);
    PainterLine(painter, p + 16, half - 2, p + 16, half + 2, SLIDER_BLACK);
    PainterLine(painter, p + 2, half - 1, p + 15, half - 1, SLIDER_BLACK);
    PainterLine(painter, p + 2, half + 1, p + 15, half + 1, SLIDER_BLACK);
}

void CSlider::Refresh() {
    if (m_boundValue)
        m_value = *m_boundValue;
    Invalidate();
}

// ---- Range slider ----------------------------------------------------------------------------------

CSliderRange::CSliderRange(float minimum, float maximum, float* boundPair)
    : CControl(KIND_SLIDER), m_maximum(maximum), m_minimum(minimum), m_low(boundPair ? boundPair[0] : minimum),
      m_high(boundPair ? boundPair[1] : maximum), m_boundValue(boundPair) {}

// Moves the grabbed part to the value x, writes both bound floats and announces. Each mode keeps
// its own limits: a single handle stops at the other one, and a pair dragged together keeps its
// width.
void CSliderRange::DragStep(float x, int final) {
    switch (m_mode) {
    // The inner max keeps the upper limit from falling below m_minimum when a bound pair holds a
    // high under the range; the min in the next case does the same for a low above it.
    case DRAG_LOW: m_low = std::clamp(x, m_minimum, std::max(m_minimum, m_high)); break;
    case DRAG_HIGH: m_high = std::clamp(x, std::min(m_low, m_maximum), m_maximum); break;
    case DRAG_BOTH:
        // A pair that would cross an end is stopped there with its width kept. In a range of 0 to
        // 10, the pair 2 and 4 grabbed at 3 has offsets -1 and 1; at x = 9.5 the high would be
        // 10.5, so the pair becomes 8 and 10.
        if (m_lowOffset + x < m_minimum) {
            m_low = m_minimum;
            m_high = m_highOffset + (m_minimum - m_lowOffset);
        } else if (m_highOffset + x > m_maximum) {
            m_low = m_lowOffset + (m_maximum - m_highOffset);
            m_high = m_maximum;
        } else {
            m_low = m_lowOffset + x;
            m_high = m_highOffset + x;
        }
        break;
    default:
        // OnMouseUp clears the mode before its last step, so the release lands here: x is ignored,
        // and the pair left by the last move is written and announced with 1.
        if (!final)
            return;
        break;
    }
    if (m_boundValue) {
        m_boundValue[0] = m_low;
        m_boundValue[1] = m_high;
    }
    NotifyChange(final);
}

void CSliderRange::OnMouseDown(int button, int, const Coord2i* point) {
    if (!IsLeft(button))
        return;
    SetFocus(this);
    SetCapture(true);
    float e = SliderValueAt(point->x, m_minimum, m_maximum, m_size.x);
    // The offsets are distances from the pointer's value, so the DragStep(e, 0) that follows the
    // grab puts the pair back where it was, and later moves shift both ends equally.
    auto both = [&](float lowOffset, float highOffset) {
        m_mode = DRAG_BOTH;
        m_lowOffset = lowOffset;
        m_highOffset = highOffset;
    };
    // Handles closer than 5 pixels are grabbed together (the low one jumps to the high).
    if (e > m_low && e < m_high) {
        if (unsigned(Pos(m_high) - Pos(m_low)) < 5)
            m_low = m_high;
        both(m_low - e, m_high - e);
    } else if (e <= m_low) {
        // A press at or below the low handle drags that handle to the pointer, unless the pointer
        // is within 5 pixels of the high one. The cast turns a negative distance into a huge
        // number, which counts as far away.
        if (unsigned(Pos(m_high) - Pos(e)) < 5) {
            m_low = m_high;
            both(m_high - e, m_high - e);
        } else {
            m_mode = DRAG_LOW;
        }
    } else if (unsigned(Pos(e) - Pos(m_low)) > 4) {
        // A press at or beyond the high handle, and at least 5 pixels from the low one, makes the
        // high handle jump to the pointer.
        m_mode = DRAG_HIGH;
    } else {
        m_low = m_high;
        both(m_high - e, m_high - e);
    }
    DragStep(e, 0);
    Invalidate();
}

void CSliderRange::OnMouseMove(int, const Coord2i* point) {
    if (m_mode == DRAG_NONE)
        return;
    DragStep(SliderValueAt(point->x, m_minimum, m_maximum, m_size.x), 0);
    Invalidate();
}

void CSliderRange::OnMouseUp(int button, int, const Coord2i* point) {
    if (!IsLeft(button) || m_mode == DRAG_NONE)
        return;
    m_mode = DRAG_NONE;
    SetCapture(false);
    DragStep(SliderValueAt(point->x, m_minimum, m_maximum, m_size.x), 1);
    Invalidate();
}

void CSliderRange::Paint(IPainter* painter) {
    int w = int(m_size.x), half = int(m_size.y / 2);
    int pl = Pos(m_low), ph = Pos(m_high);
    u32 field = PnSchemeColor(PANEL_COLOR_FIELD);
    PaintGroove(painter, w, half, field);
    PainterLine(painter, pl + 1, half, ph + 17, half, PnSchemeColor(PANEL_COLOR_HIGHLIGHT));
    // Each handle is a triangle in its own half of the thumb, with its tip at offset 9. When both
    // values are equal the tips meet, and the two together are as wide as one thumb.
    Coord2i low[3] = {{pl, half - 4}, {pl + 9, half}, {pl, half + 4}};
    Coord2i high[3] = {{ph + 17, half - 4}, {ph + 9, half}, {ph + 17, half + 4}};
    painter->Polygon(3, low, SLIDER_BLACK, field);
    painter->Polygon(3, high, SLIDER_BLACK, field);
    PainterLine(painter, pl + 1, half - 5, ph + 16, half - 5, SLIDER_GREY);
    PainterLine(painter, pl + 1, half + 4, ph + 16, half + 4, SLIDER_GREY);
}

void CSliderRange::Refresh() {
    if (m_boundValue) {
        m_low = m_boundValue[0];
        m_high = m_boundValue[1];
    }
    Invalidate();
}

// ---- Slider group ----------------------------------------------------------------------------------

CSliderGroup::CSliderGroup(float minimum, float maximum, const Platform::wchar* label, float* bound, int d, int e)
    : CControl(KIND_SLIDER_GROUP), m_maximum(maximum), m_minimum(minimum), m_value(bound ? *bound : minimum),
      m_boundValue(bound) {
    // The text is filled in before the edit is created on it. With a label width of 60 and an edit
    // width of 40, the edit covers 62 to 102 and the slider runs from 104 to the right edge.
    FormatG(m_text, m_value);
    AddGroupChild(this, new CLabel(label), 0, d, nullptr);
    m_edit = new CEdit(TEXT_CHARS, m_text, 0);
    AddGroupChild(this, m_edit, d + 2, d + e + 2, OnEditChange);
    // Binding the slider to m_value makes a drag write straight into the group, so m_value has to
    // live as long as the slider uses it.
    m_slider = new CSlider(minimum, maximum, &m_value);
    AddGroupChild(this, m_slider, d + e + 4, -1, OnSliderChange);
}

// Typing is ignored until the edit reports a final change, so half-typed numbers never reach the
// bound float. The slider is refreshed last because it reads m_value back.
void CSliderGroup::OnEditChange(void* context, const char*, int final) {
    auto* self = static_cast<CSliderGroup*>(context);
    if (!final)
        return;
    self->SetValue(ParseFloat(self->m_text), 1);
    self->m_slider->Refresh();
}

// m_value already holds the dragged number here. Only the text and the caller's float are behind,
// and both are brought up to date before the group's own listener is told.
void CSliderGroup::OnSliderChange(void* context, const char*, int final) {
    auto* self = static_cast<CSliderGroup*>(context);
    self->WriteText();
    if (self->m_boundValue)
        *self->m_boundValue = self->m_value;
    self->NotifyChange(final);
}

void CSliderGroup::WriteText() {
    FormatG(m_text, m_value);
    m_edit->Refresh();
}

// Touches neither the edit nor the slider; OnEditChange refreshes the slider itself after calling
// this.
void CSliderGroup::SetValue(float value, int final) {
    m_value = value;
    if (m_boundValue)
        *m_boundValue = value;
    NotifyChange(final);
}

bool CSliderGroup::GetValueText(Platform::wchar* buffer, unsigned capacity) {
    StrPrintf(buffer, capacity, u"%g", double(m_value));
    return true;
}

// Sets the value from text without announcing it. The edit shows the text as passed, not
// reformatted, so "1.50" stays "1.50" while GetValueText gives "1.5".
bool CSliderGroup::SetValueText(const Platform::wchar* text) {
    m_value = ParseFloat(text);
    if (m_boundValue)
        *m_boundValue = m_value;
    StrCopy(m_text, text, TEXT_CHARS);
    m_edit->Refresh();
    m_slider->Refresh();
    return true;
}

void CSliderGroup::Refresh() {
    // The bound float has to be read first, because both the text and the slider take their number
    // from m_value.
    if (m_boundValue)
        m_value = *m_boundValue;
    WriteText();
    m_slider->Refresh();
    Invalidate();
}

// ---- Range-slider group -------------------------------------------------------------------------------

CSliderRangeGroup::CSliderRangeGroup(float minimum, float maximum, const Platform::wchar* label, float* boundPair,
                                     int d, int e)
    : CControl(KIND_SLIDER_GROUP), m_maximum(maximum), m_minimum(minimum),
      m_pair{boundPair ? boundPair[0] : minimum, boundPair ? boundPair[1] : maximum}, m_boundValue(boundPair) {
    // Set in the body because these two members are declared ahead of m_pair and would be
    // initialised before it.
    m_committedLow = m_pair[0];
    m_committedHigh = m_pair[1];
    FormatG(m_lowText, m_pair[0]);
    FormatG(m_highText, m_pair[1]);
    AddGroupChild(this, new CLabel(label), 0, d, nullptr);
    m_lowEdit = new CEdit(TEXT_CHARS, m_lowText, 0);
    AddGroupChild(this, m_lowEdit, d + 2, d + e + 2, OnEditChange);
    m_highEdit = new CEdit(TEXT_CHARS, m_highText, 0);
    AddGroupChild(this, m_highEdit, d + e + 4, d + 2 * e + 4, OnEditChange);
    // The range slider writes its drags straight into m_pair. With widths 60 and 40 the edits
    // cover 62 to 102 and 104 to 144, and the slider starts at 146.
    m_range = new CSliderRange(minimum, maximum, m_pair);
    AddGroupChild(this, m_range, d + 2 * e + 6, -1, OnSliderChange);
}

void CSliderRangeGroup::WriteBound() {
    if (m_boundValue) {
        m_boundValue[0] = m_pair[0];
        m_boundValue[1] = m_pair[1];
    }
}

// The committed copies record the last pair accepted here, which lets OnEditChange tell which of
// the two texts has been changed since.
void CSliderRangeGroup::SetPair(float low, float high, int final) {
    m_pair[0] = m_committedLow = low;
    m_pair[1] = m_committedHigh = high;
    WriteBound();
    NotifyChange(final);
}

// Reads both texts on a final change and keeps low <= high by moving the end that was not edited.
// With 2 and 5 committed, typing 8 as the low gives 8 and 8, while typing 1 as the high gives 1
// and 1. The 0.0001 tolerance absorbs the digits %g drops, so an untouched text is not taken for
// an edited one.
void CSliderRangeGroup::OnEditChange(void* context, const char*, int final) {
    auto* self = static_cast<CSliderRangeGroup*>(context);
    if (!final)
        return;
    float a = ParseFloat(self->m_lowText), b = ParseFloat(self->m_highText);
    bool rewrite = a > b;
    if (rewrite) {
        // The text that was edited wins.
        if (std::fabs(a - self->m_committedLow) > 0.0001f)
            b = a;
        else if (std::fabs(b - self->m_committedHigh) > 0.0001f)
            a = b;
        FormatG(self->m_lowText, a);
        FormatG(self->m_highText, b);
    }
    self->SetPair(a, b, 1);
    // Texts already in order are left as the user typed them; only a corrected pair has to be
    // shown again.
    if (rewrite) {
        self->m_lowEdit->Refresh();
        self->m_highEdit->Refresh();
    }
    self->m_range->Refresh();
}

void CSliderRangeGroup::OnSliderChange(void* context, const char*, int final) {
    auto* self = static_cast<CSliderRangeGroup*>(context);
    FormatG(self->m_lowText, self->m_pair[0]);
    FormatG(self->m_highText, self->m_pair[1]);
    // m_pair already holds these values; the call is for the committed copies, the caller's pair
    // and the announcement.
    self->SetPair(self->m_pair[0], self->m_pair[1], final);
    self->m_lowEdit->Refresh();
    self->m_highEdit->Refresh();
}

bool CSliderRangeGroup::GetLowText(Platform::wchar* buffer, unsigned size) {
    StrPrintf(buffer, size, u"%g", double(m_pair[0]));
    return true;
}

bool CSliderRangeGroup::GetHighText(Platform::wchar* buffer, unsigned size) {
    StrPrintf(buffer, size, u"%g", double(m_pair[1]));
    return true;
}

// The index picks the end, 0 for low and 1 for high, for the value, text and edit alike. Only that
// end changes, and nothing is announced.
bool CSliderRangeGroup::SetText(int which, const Platform::wchar* text) {
    m_pair[which] = ParseFloat(text);
    WriteBound();
    StrCopy(which ? m_highText : m_lowText, text, TEXT_CHARS);
    (which ? m_highEdit : m_lowEdit)->Refresh();
    m_range->Refresh();
    return true;
}

bool CSliderRangeGroup::SetLowText(const Platform::wchar* text) { return SetText(0, text); }
bool CSliderRangeGroup::SetHighText(const Platform::wchar* text) { return SetText(1, text); }

void CSliderRangeGroup::Refresh() {
    // m_pair is loaded first, since the texts and the range slider are both refreshed from it.
    if (m_boundValue) {
        m_pair[0] = m_boundValue[0];
        m_pair[1] = m_boundValue[1];
    }
    FormatG(m_lowText, m_pair[0]);
    FormatG(m_highText, m_pair[1]);
    m_lowEdit->Refresh();
    m_highEdit->Refresh();
    m_range->Refresh();
    Invalidate();
}

// ---- Factories ----------------------------------------------------------------------------------------

CControl* PnSliderCreate(float minimum, float maximum, float* boundFloat) {
    // A refused range gives null, so script callers have to test the result; the other factories
    // do the same.
    if (RangeRefused(minimum, maximum, "a slider"))
        return nullptr;
    return new CSlider(minimum, maximum, boundFloat);
}

CControl* PnSliderRangeCreate(float minimum, float maximum, float* boundPair) {
    if (RangeRefused(minimum, maximum, "a range slider"))
        return nullptr;
    return new CSliderRange(minimum, maximum, boundPair);
}

CControl* PnSliderGroupCreate(float minimum, float maximum, const Platform::wchar* labelText, float* boundFloat,
                              int labelWidth, int editWidth) {
    if (RangeRefused(minimum, maximum, "a slider group"))
        return nullptr;
    return new CSliderGroup(minimum, maximum, labelText, boundFloat, labelWidth, editWidth);
}

CControl* PnSliderRangeGroupCreate(float minimum, float maximum, const Platform::wchar* labelText, float* boundPair,
                                   int labelWidth, int editWidth) {
    if (RangeRefused(minimum, maximum, "a range-slider group"))
        return nullptr;
    return new CSliderRangeGroup(minimum, maximum, labelText, boundPair, labelWidth, editWidth);
}


void CSlider::GetMinimumSize(Coord2u* out) { *out = {SLIDER_MIN_WIDTH, SLIDER_MIN_HEIGHT}; }

void CSliderRange::GetMinimumSize(Coord2u* out) { *out = {SLIDER_MIN_WIDTH, SLIDER_MIN_HEIGHT}; }

// The slider's left offset covers the label and the edit. With widths 60 and 40 it is 104, so the
// least width is 104 + 64 = 168.
void CSliderGroup::GetMinimumSize(Coord2u* out) { GroupMinimumSize(m_slider, out); }

void CSliderRangeGroup::GetMinimumSize(Coord2u* out) { GroupMinimumSize(m_range, out); }

}  // namespace NPanel
