/*
 * Two controls that turn a vertical mouse drag into a float. CVerticalDrag notes the pointer and
 * the value at the press, and CKnob and CSpinner compute later values from that pair rather than
 * from step to step. Their Store methods update the value and the bound float, then notify with
 * final 0 during a drag and 1 when it ends or a key is used. The knob keeps its computed face as a
 * bitmap that is dropped when value, size or colours change and rebuilt at the next paint; the
 * spinner draws its number directly.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Common/Log.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnSlider.h"

namespace NPanel {

namespace {

constexpr double PI = std::numbers::pi;

u32 Scale(u32 color, unsigned num, unsigned den) {
    u32 out;
    PanelColorScale(&out, color, num, den);
    return out;
}

// Rises from 0 at a to 1 at b with flat ends; halfway t = 0.5 gives (3 - 1) * 0.25 = 0.5. Equal
// bounds never reach the division, since one of the two tests above it returns.
double SmoothStep(double r, double a, double b) {
    if (r < a)
        return 0;
    if (r >= b)
        return 1;
    double t = (r - a) / (b - a);
    return (3 - 2 * t) * t * t;
}

// Blends the three colour channels separately and forces full alpha, so mixing towards 0 fades to
// opaque black. A channel going from 64 to 128 with s = 0.5 becomes 96.
u32 Mix(u32 p, u32 q, double s) {
    u32 out = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
        double a = p >> shift & 0xFF, b = q >> shift & 0xFF;
        out |= u32(std::clamp(a + (b - a) * s, 0.0, 255.0)) << shift;
    }
    return out;
}

}  // namespace

// ---- Knob ---------------------------------------------------------------------------------------

bool PnKnobFacePixels(u32* out, unsigned w, unsigned h, float value) {
    // Returns before anything is written; otherwise out has to hold w * h pixels.
    if (w <= 5 || h <= 5)
        return false;
    u32 f = PnSchemeColor(PANEL_COLOR_FIELD), c8 = PnSchemeColor(PANEL_COLOR_BACKGROUND);
    u32 c4 = PnSchemeColor(PANEL_COLOR_HIGHLIGHT);
    // The size of one pixel of the longer side on a scale where the half side is 1: 0.02 for 100
    // pixels. It sets the width of the soft edges.
    double u = 1.0 / (std::max(w, h) / 2.0);
    for (unsigned i = 0; i < h; ++i)
        for (unsigned j = 0; j < w; ++j) {
            // Pixel centres mapped to -1..1 on both axes, so a face that is not square comes out
            // as an ellipse. y grows downwards, which makes the angle below run clockwise on the
            // screen.
            double x = ((2.0 * j + 1) / 2 / w - 0.5) * 2, y = ((2.0 * i + 1) / 2 / h - 0.5) * 2;
            double r = std::sqrt(x * x + y * y);
            double theta = std::atan2(y, x);
            if (theta < 0)
                theta += 2 * PI;
            double l = std::fmod(theta - PI / 4 + 2 * PI, 2 * PI);
            // t is 0 towards the lower right and 1 towards the upper left. It scales a from 50 to
            // 175 percent and s the opposite way, which gives the raised look of light from the
            // upper left.
            double t = l < PI ? l / PI : 1 - (l - PI) / PI;
            u32 a = Scale(f, unsigned(std::floor((t * 1.25 + 0.5) * 100)), 100);
            u32 s = Scale(c8, unsigned(std::floor(((1 - t) * 1.25 + 0.5) * 100)), 100);
            // The position along the 270-degree scale, clockwise from the lower left (0) to the
            // lower right (1). The top, 3 * PI / 2, gives 0.6 * 5 / 6 = 0.5. The second formula
            // continues from 5 / 6 where the angle wraps to 0; the gap at the bottom is excluded
            // by the test for lit.
            double phi = theta <= 3 * PI / 4 ? (theta / (PI / 4)) / 6 + 0.8333333 : ((theta - 3 * PI / 4) / (5 * PI / 4)) * 5 / 6;
            bool lit = (theta < PI / 4 || theta > 3 * PI / 4) && value > phi;
            u32 ring = lit ? c4 : c8;
            u32 pixel;
            // From the centre outwards: the flat face, a shaded band, a dark line, the ring
            // showing the value, a rim shaded the opposite way and the background, with blends
            // between them.
            if (r < 0.55 - u)
                pixel = f;
            else if (r < 0.55 + u)
                pixel = Mix(f, a, SmoothStep(r, 0.55 - u, 0.55 + u));
            else if (r < 0.75 - u)
                pixel = a;
            else if (r < 0.75 + u)
                pixel = Mix(a, 0, SmoothStep(r, 0.75 - u, 0.75 + u));
            else if (r < 0.75 + 2 * u)
                pixel = Mix(0, ring, SmoothStep(r, 0.75, 0.75 + 2 * u));
            else if (r < 0.75 + 4 * u)
                pixel = Mix(ring, s, SmoothStep(r, 0.75 + 2 * u, 0.75 + 4 * u));
            else if (r < 0.75 + 6 * u)
                pixel = Mix(s, c8, SmoothStep(r, 0.75 + 4 * u, 0.75 + 6 * u));
            else
                pixel = c8;
            out[i * w + j] = pixel;
        }
    return true;
}

void CVerticalDrag::OnMouseDown(int button, int, const Coord2i* point) {
    if (button != MOUSE_LEFT)
        return;
    m_dragStart = *point;
    // Moves are measured from this value, so bringing the pointer back to the start height
    // restores it even after the range limit was hit.
    m_dragValue = m_value;
    m_dragging = true;
    SetFocus(this);
    SetCapture(true);
    Invalidate();
}

CKnob::CKnob(float* bound) : CVerticalDrag(bound ? *bound : 0, bound) {}

CKnob::~CKnob() { DropFace(); }

void CKnob::DropFace() {
    PainterDeleteBitmap(m_faceBitmap);
    m_faceBitmap = nullptr;
}

void CKnob::Store(float value, int final) {
    m_value = value;
    if (m_boundValue)
        *m_boundValue = value;
    // The lit part of the ring is baked into the bitmap, so a new value makes it stale.
    DropFace();
    NotifyChange(final);
    Invalidate();
}

void CKnob::OnMouseMove(int, const Coord2i* point) {
    // 100 pixels cover the whole range and up increases: from 0.4, moving up 25 pixels gives 0.65.
    if (m_dragging)
        Store(std::clamp(m_dragValue - float(point->y - m_dragStart.y) / 100, 0.0f, 1.0f), 0);
}

void CKnob::OnMouseUp(int button, int, const Coord2i* point) {
    if (button != MOUSE_LEFT || !m_dragging)
        return;
    Store(std::clamp(m_dragValue - float(point->y - m_dragStart.y) / 100, 0.0f, 1.0f), 1);
    m_dragging = false;
    SetCapture(false);
    Invalidate();
}

void CKnob::Paint(IPainter* painter) {
    unsigned w = m_size.x, h = m_size.y;
    // The lower limits match those of PnKnobFacePixels, so its result needs no check here. Outside
    // the limits just the pointer line is drawn.
    if (!m_faceBitmap && w > 5 && h > 5 && w <= PAINTER_MAX_SIDE && h <= PAINTER_MAX_SIDE) {
        TFArray<u32, CArrayGrowLocal> pixels;
        pixels.SetCount(w * h);
        PnKnobFacePixels(pixels.Ptr(), w, h, m_value);
        m_faceBitmap = PainterCreateBitmap(pixels.Ptr(), &m_size);
    }
    if (m_faceBitmap) {
        Rect2i r = {0, 0, int(w), int(h)};
        painter->BlitBitmap(&r, m_faceBitmap);
    }
    // The same scale as the ring: 0 points to the lower left, 0.5 straight up and 1 to the lower
    // right.
    double a = m_value * 1.5 * PI + 0.75 * PI;
    int cx = int(w / 2), cy = int(h / 2);
    PainterLine(painter, cx, cy, cx + int(std::lround(std::cos(a) * 0.65 * w / 2)),
                cy + int(std::lround(std::sin(a) * 0.65 * h / 2)), PnSchemeColor(PANEL_COLOR_HIGHLIGHT));
}

void CKnob::OnColorSchemeChange() {
    // The pixels were computed from the old scheme's colours.
    DropFace();
    CControl::OnColorSchemeChange();
}

void CKnob::OnResize(const Coord2u*) { DropFace(); }

// Takes over a value changed from outside without notifying anyone.
void CKnob::Refresh() {
    if (m_boundValue)
        m_value = *m_boundValue;
    DropFace();
    Invalidate();
}

// ---- Spinner -----------------------------------------------------------------------------------

CSpinner::CSpinner(float* bound, float minimum, float maximum, unsigned decimals)
    : CVerticalDrag(bound ? *bound : minimum, bound), m_decimals(std::min(decimals, SPINNER_MAX_DECIMALS)),
      m_maximum(maximum), m_minimum(minimum) {}

void CSpinner::Store(float x, int final) {
    double power = std::pow(10.0, double(m_decimals));
    double c = double(x) * power;
    // A float a hair below a step (0.45f is 0.4499999881) counts as the step: truncating
    // it would show one step less, and storing the shown value again would lose a step
    // each time.
    if (double whole = std::round(c); std::fabs(c - whole) < 1e-3)
        c = whole;
    // Cuts to the shown decimals towards zero: with 2 decimals 1.237 becomes 1.23 and -1.237
    // becomes -1.23.
    m_value = float((c - std::fmod(c, 1.0)) / power);
    if (m_boundValue)
        *m_boundValue = x;
    NotifyChange(final);
}

void CSpinner::OnMouseMove(int, const Coord2i* point) {
    if (!m_dragging)
        return;
    // 300 pixels cover the range: from 5 in 0 to 10, moving down 30 pixels gives 4.
    float x = m_dragValue - float(point->y - m_dragStart.y) / 300 * (m_maximum - m_minimum);
    Store(std::clamp(x, m_minimum, m_maximum), 0);
    Invalidate();
}

void CSpinner::OnMouseUp(int button, int, const Coord2i*) {
    if (button != MOUSE_LEFT || !m_dragging)
        return;
    // Stores the value of the last move, not of the release point. This also puts the cut value
    // into the bound float, which receives the uncut one while dragging.
    Store(m_value, 1);
    m_dragging = false;
    SetCapture(false);
    Invalidate();
}

int CSpinner::OnKeyDown(int key, int, int) {
    // One unit of the last shown decimal, 0.01 for 2 decimals. Each key press is a complete
    // change, hence final 1; keys not handled here return 0.
    float step = float(1.0 / std::pow(10.0, double(m_decimals)));
    float x;
    if (key == KEY_RIGHT || key == KEY_UP)
        x = std::min(m_value + step, m_maximum);
    else if (key == KEY_DOWN || key == KEY_LEFT)
        x = std::max(m_value - step, m_minimum);
    else
        return 0;
    Store(x, 1);
    Invalidate();
    return 1;
}

void CSpinner::FormatValue(Platform::wchar* out, unsigned chars) const {
    char format[16];
    // Builds the format first, "%0.2f" for 2 decimals, and then applies it, so 1.5 reads 1.50.
    StrPrintf(format, sizeof format, "%%0.%df", int(m_decimals));
    char text[17];
    StrPrintf(text, sizeof text, format, double(m_value));
    StrAsciiToWide(out, text, chars);
}

void CSpinner::Paint(IPainter* painter) {
    int w = int(m_size.x), h = int(m_size.y), half = int(m_size.y / 2);
    Rect2i all = {0, 0, w, h}, inner = {1, 1, w - 1, h - 1};
    bool focused = GetFocusControl() == this;
    painter->BevelRect(&all, PnSchemeColor(PANEL_COLOR_FIELD), false, false);
    painter->FillRect(&inner, PnSchemeColor(PANEL_COLOR_FIELD, focused ? 5 : 1, focused ? 4 : 1));
    Platform::wchar text[17];
    FormatValue(text, 17);
    u32 color = PnSchemeColor(PANEL_COLOR_TEXT_SECONDARY);
    Coord2i at = {(w - painter->GetTextWidth(text)) / 2, (h - painter->GetTextHeight(text)) / 2};
    painter->Text(text, &at, color);
    // The arrows are only drawn: the mouse handlers do not compare the pointer with them, and a
    // press there starts a drag like anywhere else.
    Coord2i down[3] = {{w - 6, half + 1}, {w - 4, half + 4}, {w - 2, half + 1}};
    Coord2i up[3] = {{w - 6, half - 1}, {w - 4, half - 4}, {w - 2, half - 1}};
    painter->Polygon(3, down, color, color);
    painter->Polygon(3, up, color, color);
}

void CSpinner::Refresh() {
    if (m_boundValue)
        m_value = *m_boundValue;
    Invalidate();
}

CControl* PnKnobCreate(float* boundFloat) { return new CKnob(boundFloat); }

CControl* PnSpinnerCreate(float* boundFloat, float minimum, float maximum, unsigned decimals) {
    // Written as a negation so that a NaN limit, for which the comparison is false, is refused
    // too. Callers have to be ready for null.
    if (!(minimum < maximum)) {
        LogWrite(LOG_TYPE_ERROR, "Error: a spinner needs its minimum %g below its maximum %g", double(minimum),
                 double(maximum));
        return nullptr;
    }
    return new CSpinner(boundFloat, minimum, maximum, decimals);
}

}  // namespace NPanel
