// The colour picker: a 256 x 256 field and a 19 x 256 bar whose meaning follows the mode,
// seven mode buttons with number fields, a hexadecimal field, a preview, the stored colours
// and the ALT eyedropper (a 50 ms timer reading the screen under the cursor).
#include <algorithm>
#include <cmath>

#include "Core/Basics/Assert.h"
#include "Core/Basics/BitMath.h"
#include "Core/Basics/Str.h"
#include "Platform/Gdi/Gdi.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnTimer.h"

namespace NPanel {

using namespace Platform;

namespace {

// Lets the user choose a colour by dragging in a field or bar, typing numbers, clicking stored
// colours or sampling the screen. The colour is held twice, as HSB and as RGB with alpha. Input
// goes through SetFromHsb or SetFromRgba, which bring the other form into line and then call
// WriteAndNotify to update the bound value, the listener and the texts. The field and bar are
// cached images: callers set bits in m_dirty, and Refresh rebuilds just those. The mode decides
// which component the bar shows and which two the field shows, so BuildField, Paint and DragTo
// must agree on the axes.
constexpr unsigned EYEDROPPER_MS = 50;
constexpr unsigned IMAGE_GROWTH = 64;
constexpr Rect2i FIELD_RECT = {5, 5, 261, 261};
constexpr Rect2i BAR_RECT = {276, 5, 295, 261};
// Wider than the bar itself, so that a press on the arrows beside it also starts a drag.
constexpr Rect2i BAR_MOUSE = {268, 5, 303, 261};
constexpr Rect2i PREVIEW_RECT = {310, 5, 377, 38};
// Drawing and hit testing number the cells as 3 * row + column, with the 3 written out, so a
// change of STORED_COLUMNS has to reach both places.
constexpr int STORED_X = 320, STORED_Y = 184, STORED_CELL = 16, STORED_COLUMNS = 3, STORED_ROWS = 4;
constexpr int MAX_BYTE = 255;
// The order must follow the MODE_ constants, as the row number is used as the mode. Alpha has to
// stay last, because the constructor leaves it out by making one row fewer.
const wchar* const ROW_LABELS[CColorPick::MODE_COUNT] = {u"H", u"S", u"B", u"R", u"G", u"B", u"A"};
// What each row's text holds per unit of its component (H S B R G B A).
constexpr float ROW_SCALE[CColorPick::MODE_COUNT] = {360, 100, 100, 255, 255, 255, 255};

// Rows are 16 apart, with 4 extra between the HSB and RGB groups: row 2 is at 74 and row 3 at 94.
int RowY(int row) { return 42 + 16 * row + (row >= 3 ? 4 : 0); }

// NaN and everything below 0 become 0, everything above 1 becomes 1.
float Clamp01(float v) { return !(v > 0.0f) ? 0.0f : v > 1.0f ? 1.0f : v; }

u32 Byte(float c) { return std::min(BitMathFloorU(Clamp01(c) * 255.0f), 255u); }

u32 Pack(u32 a, u32 r, u32 g, u32 b) { return a << 24 | r << 16 | g << 8 | b; }

u32 HsbPixel(float h, float s, float v) {
    float r, g, b;
    PnHsvToRgb(h, s, v, &r, &g, &b);
    return Pack(255, Byte(r), Byte(g), Byte(b));
}

// Each channel times num / 255, alpha kept.
u32 Darken(u32 color, u32 num) {
    u32 out = color & 0xFF000000;
    for (unsigned shift = 0; shift < 24; shift += 8)
        out |= ((color >> shift & 0xFF) * num / 255) << shift;
    return out;
}

// Each channel towards grey by y / 255, rounded.
u32 TowardsGrey(u32 color, u32 grey, u32 y) {
    u32 out = color & 0xFF000000;
    for (unsigned shift = 0; shift < 24; shift += 8)
        out |= (((color >> shift & 0xFF) * (255 - y) + grey * y + 128) / 255) << shift;
    return out;
}

u32 ReplaceByte(u32 color, unsigned shift, u32 value) { return (color & ~(0xFFu << shift)) | value << shift; }

bool InRect(const Rect2i& r, const Coord2i* p) { return RectContains(r, p); }

// The hexadecimal number at the start of text (spaces and "0x" allowed first), keeping its
// low 32 bits; false when no digit follows.
bool ParseHex(const wchar* text, u32* out, unsigned* digits) {
    while (*text == ' ' || *text == '\t')
        ++text;
    // The second character is read only after a '0', so an empty text is not read past its
    // terminator. A bare "0x" ends with no digits and fails.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    u32 value = 0;
    unsigned count = 0;
    for (;; ++text, ++count) {
        wchar c = *text;
        u32 d;
        if (c >= '0' && c <= '9')
            d = u32(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = u32(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = u32(c - 'A' + 10);
        else
            break;
        // Older digits are shifted out at the top, so "123456789" gives 0x23456789. Parsing stops
        // at the first other character, so "12zz" gives 0x12.
        value = value << 4 | d;
    }
    *out = value;
    *digits = count;
    return count > 0;
}

void PlaceChild(CControl* parent, CControl* child, int x0, int y0, int x1, int y1, bool named) {
    if (named) {
        char name[24];
        PnMakeChildName(name, sizeof name);
        child->SetString(name);
    }
    parent->AddChild(child);
    child->SetPlacement(PLACE_REL(PLACE_MIN, x0), PLACE_REL(PLACE_MIN, y0), PLACE_REL(PLACE_MIN, x1),
                        PLACE_REL(PLACE_MIN, y1));
}

}  // namespace

// Builds the rows from a copy of the bound colour. UpdateTexts uses m_hexEdit without a check, so
// it has to come after that field is created.
CColorPick::CColorPick(u32* boundColor, int alpha) : CControl(KIND_PLAIN), m_alphaFlag(alpha), m_boundValue(boundColor) {
    u32 color = boundColor ? *boundColor : 0;
    m_alpha = float(color >> 24) / 255.0f;
    m_red = float(color >> 16 & 0xFF) / 255.0f;
    m_green = float(color >> 8 & 0xFF) / 255.0f;
    m_blue = float(color & 0xFF) / 255.0f;
    PnRgbToHsv(m_red, m_green, m_blue, &m_hue, &m_saturation, &m_brightness);
    m_fieldImage.SetGrowStep(IMAGE_GROWTH);
    m_barImage.SetGrowStep(IMAGE_GROWTH);

    int rows = alpha ? MODE_COUNT : MODE_COUNT - 1;
    for (int i = 0; i < rows; ++i) {  // no alpha row without alpha
        int y = RowY(i);
        auto* radio = new CCheckBox(CHECK_RADIO | (i == 0 ? CHECK_GROUP : 0), nullptr);
        PlaceChild(this, radio, 310, y, 326, y + 14, true);
        // The buttons are bound to m_mode itself, which is why OnModeChange only has to rebuild
        // the images.
        radio->SetRadio(&m_mode, i);
        radio->SetChangeCallback(OnModeChange, this);
        m_radios[i] = radio;
        PlaceChild(this, PnLabelCreate(ROW_LABELS[i]), 328, y + 1, 344, y + 13, false);
        m_edits[i] = new CEdit(TEXT_CHARS, m_texts[i], 0);
        PlaceChild(this, m_edits[i], 346, y, 378, y + 14, true);
        // The first three rows are read back as HSB and the rest as RGB with alpha, each group as
        // a whole.
        m_edits[i]->SetChangeCallback(i < MODE_RED ? OnHsbText : OnRgbText, this);
    }
    int l = alpha ? 159 : 143;
    PlaceChild(this, PnLabelCreate(u"#"), 310, l + 4, 326, l + 16, false);
    m_hexEdit = new CEdit(TEXT_CHARS, m_hexText, 0);
    PlaceChild(this, m_hexEdit, 328, l + 3, 378, l + 17, true);
    m_hexEdit->SetChangeCallback(OnHexText, this);
    UpdateTexts();
    Refresh();
    m_timer = TimerCreate(OnTimer, this, EYEDROPPER_MS);
}

// The timer holds this object as its context, so it must stop before the object is gone.
CColorPick::~CColorPick() {
    if (m_timer)
        TimerDestroy(m_timer);
    PainterDeleteBitmap(m_fieldBitmap);
    PainterDeleteBitmap(m_barBitmap);
}

// ---- Setting the colour --------------------------------------------------------------------------

void CColorPick::WriteAndNotify(int final) {
    // The bound value is stored first, so a listener that reads it sees the new colour. The texts
    // follow the components, whichever input set them.
    if (m_boundValue)
        *m_boundValue = GetColor();
    NotifyChange(final);
    UpdateTexts();
}

// Keeps the given hue and saturation even when the RGB result is black or grey. Going through
// SetFromRgba would reset them to 0, and a drag through black would lose its hue.
void CColorPick::SetFromHsb(float h, float s, float b, int final) {
    m_hue = h, m_saturation = s, m_brightness = b;
    PnHsvToRgb(h, s, b, &m_red, &m_green, &m_blue);
    WriteAndNotify(final);
}

// Recomputes HSB from the channels, so a grey sets hue and saturation to 0, and black does too.
void CColorPick::SetFromRgba(float r, float g, float b, float a, int final) {
    m_red = r, m_green = g, m_blue = b, m_alpha = a;
    PnRgbToHsv(r, g, b, &m_hue, &m_saturation, &m_brightness);
    WriteAndNotify(final);
}

void CColorPick::UpdateTexts() {
    const float values[MODE_COUNT] = {m_hue, m_saturation, m_brightness, m_red, m_green, m_blue, m_alpha};
    for (int i = 0; i < MODE_COUNT; ++i) {
        // The alpha row has no field when the picker was made without alpha.
        if (!m_edits[i])
            continue;
        StrPrintf(m_texts[i], TEXT_CHARS, u"%.0f", double(values[i] * ROW_SCALE[i]));
        m_edits[i]->Refresh();
    }
    u32 color = GetColor();
    if (m_alphaFlag)
        StrPrintf(m_hexText, TEXT_CHARS, u"%08x", color);
    else
        StrPrintf(m_hexText, TEXT_CHARS, u"%06x", color & 0xFFFFFF);
    m_hexEdit->Refresh();
}

void CColorPick::MarkAndRefresh(u32 dirty) {
    m_dirty |= dirty;
    Refresh();
}

// Ignores values outside the modes, since m_mode later indexes the component table in DragTo. Each
// button is bound again after the change, and both images are rebuilt because their meaning
// depends on the mode.
void CColorPick::SetMode(int mode) {
    if (mode < 0 || mode >= MODE_COUNT)
        return;
    m_mode = mode;
    for (int i = 0; i < MODE_COUNT; ++i)
        if (m_radios[i])
            m_radios[i]->SetRadio(&m_mode, i);
    MarkAndRefresh(DIRTY_ALL);
}

void CColorPick::OnHsbText(void* context, const char*, int final) {
    auto* self = static_cast<CColorPick*>(context);
    float v[3];
    // All three texts are read, not just the edited one, so the other two return at whole-number
    // precision: a brightness of 128/255 shows as 50 and is read back as 0.5.
    for (int i = 0; i < 3; ++i)
        v[i] = Clamp01(StrToFloat(self->m_texts[i], nullptr) / ROW_SCALE[i]);
    self->SetFromHsb(v[0], v[1], v[2], final);
    self->MarkAndRefresh(DIRTY_ALL);
}

void CColorPick::OnRgbText(void* context, const char*, int final) {
    auto* self = static_cast<CColorPick*>(context);
    float v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = Clamp01(StrToFloat(self->m_texts[MODE_RED + i], nullptr) / MAX_BYTE);
    // Without alpha there is no row to type it in, so the current alpha is kept.
    self->SetFromRgba(v[0], v[1], v[2], self->m_alphaFlag ? v[3] : self->m_alpha, final);
    self->MarkAndRefresh(DIRTY_ALL);
}

void CColorPick::OnHexText(void* context, const char*, int final) {
    auto* self = static_cast<CColorPick*>(context);
    // Waits for the final change, because UpdateTexts would rewrite a half-typed number padded to
    // six or eight digits.
    if (!final)
        return;
    u32 color;
    unsigned digits;
    if (!ParseHex(self->m_hexText, &color, &digits)) {
        self->UpdateTexts();  // not a number: the text shows the colour again
        return;
    }
    // Six digits or fewer carry no alpha: the alpha byte is 0.
    float a = float(color >> 24) / 255.0f;
    self->SetFromRgba(float(color >> 16 & 0xFF) / 255.0f, float(color >> 8 & 0xFF) / 255.0f,
                      float(color & 0xFF) / 255.0f, a, 1);
    self->MarkAndRefresh(DIRTY_ALL);
}

void CColorPick::OnModeChange(void* context, const char*, int) {
    static_cast<CColorPick*>(context)->MarkAndRefresh(DIRTY_ALL);
}

// ---- Images --------------------------------------------------------------------------------------

void CColorPick::BuildField() {
    m_fieldImage.SetCount(FIELD_SIDE * FIELD_SIDE);
    u32* p = m_fieldImage.Ptr();
    u32 alphaByte = Byte(m_alpha) << 24;
    for (unsigned y = 0; y < FIELD_SIDE; ++y) {
        for (unsigned x = 0; x < FIELD_SIDE; ++x) {
            float fx = float(x) / 255.0f;
            u32* out = p + y * FIELD_SIDE + x;
            switch (m_mode) {
            case MODE_HUE:
            case MODE_ALPHA:
            case MODE_SATURATION: {
                // The top row is at full brightness and each lower row is scaled down from it,
                // reaching black at y 255. Saturation mode spreads hue across; hue and alpha modes
                // spread saturation across the current hue.
                u32 top = m_mode == MODE_SATURATION ? HsbPixel(fx, m_saturation, 1) : HsbPixel(m_hue, fx, 1);
                u32 c = BitMathFloorU((1.0f - float(y) / 255.0f) * 255.0f);
                *out = y ? Darken(top, c) : top;
                break;
            }
            case MODE_BRIGHTNESS: {
                u32 top = HsbPixel(fx, 1, m_brightness);
                // With saturation 0 all three channels equal the brightness, so the low byte
                // serves for each. In HSB a channel moves linearly towards that grey as saturation
                // falls, so blending by y gives the right colour: a channel of 0 with grey 255 at
                // y 128 gives 128.
                u32 grey = HsbPixel(0, 0, m_brightness) & 0xFF;
                *out = TowardsGrey(top, grey, y);
                break;
            }
            // The mode's own channel is fixed; the other two run along the axes, the vertical one
            // from 255 at the top to 0 at the bottom.
            case MODE_RED: *out = alphaByte | Byte(m_red) << 16 | (255 - y) << 8 | x; break;
            case MODE_GREEN: *out = alphaByte | (255 - y) << 16 | Byte(m_green) << 8 | x; break;
            case MODE_BLUE: *out = alphaByte | x << 16 | (255 - y) << 8 | Byte(m_blue); break;
            default: ASSERT_SWITCH(m_mode); return;
            }
        }
    }
}

void CColorPick::BuildBar() {
    m_barImage.SetCount(BAR_WIDTH * FIELD_SIDE);
    u32* p = m_barImage.Ptr();
    u32 color = GetColor();
    for (unsigned i = 0; i < FIELD_SIDE; ++i) {
        // The top row is 1 and the bottom row 0, the same direction DragTo uses to turn a position
        // back into a value.
        float v = 1.0f - float(i) / 255.0f;
        u32 row = 0;
        switch (m_mode) {
        // Hue 1 and hue 0 are both red, so the bar begins and ends in the same colour.
        case MODE_HUE: row = HsbPixel(v, 1, 1); break;
        case MODE_SATURATION: row = HsbPixel(m_hue, v, m_brightness); break;
        case MODE_BRIGHTNESS: row = HsbPixel(m_hue, m_saturation, v); break;
        case MODE_RED: row = ReplaceByte(color, 16, 255 - i); break;
        case MODE_GREEN: row = ReplaceByte(color, 8, 255 - i); break;
        case MODE_BLUE: row = ReplaceByte(color, 0, 255 - i); break;
        case MODE_ALPHA: {
            u32 at = ReplaceByte(color, 24, 255 - i);
            // Alpha is the one mode where a row is not a single colour: the checkerboard changes
            // every 8 pixels. The row is complete here, so the fill below is skipped.
            for (unsigned j = 0; j < BAR_WIDTH; ++j)
                p[i * BAR_WIDTH + j] = PnColorOverChecker(at, (j ^ i) & 8);
            continue;
        }
        default: ASSERT_SWITCH(m_mode); return;
        }
        std::fill(p + i * BAR_WIDTH, p + (i + 1) * BAR_WIDTH, row);
    }
}

// Rebuilds only the images marked in m_dirty, then clears the marks. A change of colour that sets
// no bit leaves the old images on screen.
void CColorPick::Refresh() {
    if (m_dirty & DIRTY_FIELD) {
        BuildField();
        PainterDeleteBitmap(m_fieldBitmap);
        Coord2u size = {FIELD_SIDE, FIELD_SIDE};
        m_fieldBitmap = PainterCreateBitmap(m_fieldImage.Ptr(), &size);
    }
    if (m_dirty & DIRTY_BAR) {
        BuildBar();
        PainterDeleteBitmap(m_barBitmap);
        Coord2u size = {BAR_WIDTH, FIELD_SIDE};
        m_barBitmap = PainterCreateBitmap(m_barImage.Ptr(), &size);
    }
    Invalidate();
    m_dirty = 0;
}

// ---- Painting ------------------------------------------------------------------------------------

float CColorPick::ModeComponent() const {
    switch (m_mode) {
    case MODE_HUE: return m_hue;
    case MODE_SATURATION: return m_saturation;
    case MODE_BRIGHTNESS: return m_brightness;
    case MODE_RED: return m_red;
    case MODE_GREEN: return m_green;
    case MODE_BLUE: return m_blue;
    case MODE_ALPHA: return m_alpha;
    default: ASSERT_SWITCH(m_mode); return 0;
    }
}

void CColorPick::Paint(IPainter* painter) {
    u32 frame = PnSchemeColor(8), mark = PnSchemeColor(4);
    Rect2i all = {0, 0, int(m_size.x), int(m_size.y)};
    painter->PushClip();
    painter->ClipRect(&all);
    painter->BevelRect(&all, frame, true, false);
    auto sunken = [&](const Rect2i& r) {
        Rect2i outside = {r.x0 - 1, r.y0 - 1, r.x1 + 1, r.y1 + 1};
        painter->BevelRect(&outside, frame, false, false);
    };
    sunken(FIELD_RECT);
    painter->BlitBitmap(&FIELD_RECT, m_fieldBitmap);
    sunken(BAR_RECT);
    painter->BlitBitmap(&BAR_RECT, m_barBitmap);
    sunken(PREVIEW_RECT);
    painter->FillRect(&PREVIEW_RECT, GetColor());

    // The arrow tips sit 4 below their origin, and the origin is 1 + t, so the tips point at y 5 +
    // t. At value 1, t is 0 and they meet the top row of the bar.
    int t = BitMathFloorInt((1.0f - ModeComponent()) * 255.0f);
    static const Coord2i LEFT[7] = {{1, 0}, {3, 0}, {7, 4}, {3, 8}, {1, 8}, {0, 7}, {0, 1}};
    static const Coord2i RIGHT[7] = {{6, 0}, {4, 0}, {0, 4}, {4, 8}, {6, 8}, {7, 7}, {7, 1}};
    const Coord2i origins[2] = {{266, 1 + t}, {297, 1 + t}};
    for (int side = 0; side < 2; ++side) {
        painter->PushOrigin();
        painter->OffsetOrigin(&origins[side]);
        painter->Polygon(7, side ? RIGHT : LEFT, 0xFF000000, mark);
        painter->PopOrigin();
    }

    auto floor255 = [](float v) { return BitMathFloorInt(v * 255.0f); };
    Coord2i at;
    // The axes must match BuildField and DragTo, or the circle would stand on another colour than
    // the chosen one.
    switch (m_mode) {
    case MODE_HUE:
    case MODE_ALPHA: at = {floor255(m_saturation), 255 - floor255(m_brightness)}; break;
    case MODE_SATURATION: at = {floor255(m_hue), 255 - floor255(m_brightness)}; break;
    case MODE_BRIGHTNESS: at = {floor255(m_hue), 255 - floor255(m_saturation)}; break;
    case MODE_RED: at = {floor255(m_blue), 255 - floor255(m_green)}; break;
    case MODE_GREEN: at = {floor255(m_blue), 255 - floor255(m_red)}; break;
    default: at = {floor255(m_red), 255 - floor255(m_green)}; break;
    }
    painter->PushClip();
    painter->ClipRect(&FIELD_RECT);
    // The field starts at 5 and the circle is 11 wide, so a box that begins at the bare 0 to 255
    // value is centred on the chosen pixel.
    Rect2i circle = {at.x, at.y, at.x + 11, at.y + 11};
    // White on dark colours and black on bright ones keeps the ring visible.
    painter->Ellipse(&circle, m_brightness <= 0.5f ? 0xFFFFFFFF : 0xFF000000, 0);
    painter->PopClip();

    for (int r = 0; r < STORED_ROWS; ++r) {
        for (int c = 0; c < STORED_COLUMNS; ++c) {
            int x = STORED_X + c * STORED_CELL, y = STORED_Y + r * STORED_CELL;
            Rect2i cell = {x, y, x + STORED_CELL, y + STORED_CELL};
            painter->FillRect(&cell, PnColorStored(unsigned(3 * r + c)));
            painter->BevelRect(&cell, frame, true, false);
        }
    }
    CControl::Paint(painter);
    painter->PopClip();
}

// ---- Input ---------------------------------------------------------------------------------------

void CColorPick::OnMouseDown(int button, int mods, const Coord2i* point) {
    Rect2i stored = {STORED_X, STORED_Y, STORED_X + STORED_COLUMNS * STORED_CELL, STORED_Y + STORED_ROWS * STORED_CELL};
    if (InRect(stored, point)) {
        // For example, point (340, 205) is in row 1, column 1, which gives index 4.
        unsigned index = unsigned(3 * ((point->y - STORED_Y) / STORED_CELL) + (point->x - STORED_X) / STORED_CELL);
        if (button == MOUSE_LEFT) {
            u32 c = PnColorStored(index);
            SetFromRgba(float(c >> 16 & 0xFF) / 255.0f, float(c >> 8 & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f,
                        float(c >> 24) / 255.0f, 1);
            MarkAndRefresh(DIRTY_ALL);
        } else {
            PnColorSetStored(index, GetColor());
            InvalidateRect(&stored);
        }
        return;
    }
    if (InRect(FIELD_RECT, point) || InRect(BAR_MOUSE, point)) {
        // Must be set before DragTo, which treats everything but DRAG_BAR as the field. The
        // capture keeps moves coming when the cursor leaves the control.
        m_drag = InRect(FIELD_RECT, point) ? DRAG_FIELD : DRAG_BAR;
        SetCapture(true);
        DragTo(point, 0);
        return;
    }
    CControl::OnMouseDown(button, mods, point);
}

// Turns a position into one component for the bar or two for the field, then updates the other
// form of the colour. Positions beyond the edges are clamped, so a drag outside stays at the end
// value.
void CColorPick::DragTo(const Coord2i* point, int final) {
    bool hsbMode = m_mode <= MODE_BRIGHTNESS;
    if (m_drag == DRAG_BAR) {
        // The 5 is the top of the bar: y 5 gives 1 and y 260 gives 0.
        float v = 1.0f - float(std::clamp(point->y - 5, 0, MAX_BYTE)) / 255.0f;
        // Indexed by mode, so the order has to follow the MODE_ constants.
        float* component[MODE_COUNT] = {&m_hue, &m_saturation, &m_brightness, &m_red, &m_green, &m_blue, &m_alpha};
        *component[m_mode] = v;
        // The bar sweeps the very component being dragged, so its own image does not change; the
        // field depends on it and does.
        m_dirty |= DIRTY_FIELD;
    } else {
        float f = float(std::clamp(point->x - 5, 0, MAX_BYTE)) / 255.0f;
        float g = 1.0f - float(std::clamp(point->y - 5, 0, MAX_BYTE)) / 255.0f;
        switch (m_mode) {
        case MODE_HUE:
        case MODE_ALPHA: m_saturation = f, m_brightness = g; break;
        case MODE_SATURATION: m_hue = f, m_brightness = g; break;
        case MODE_BRIGHTNESS: m_hue = f, m_saturation = g; break;
        case MODE_RED: m_blue = f, m_green = g; break;
        case MODE_GREEN: m_blue = f, m_red = g; break;
        default: m_red = f, m_green = g; break;
        }
        // The hue bar is drawn at full saturation and brightness, so moving in the field leaves it
        // as it is. The other bars depend on what the field changes.
        if (m_mode != MODE_HUE)
            m_dirty |= DIRTY_BAR;
        // In alpha mode the field sets saturation and brightness, so the colour must be taken from
        // HSB, while a bar drag there changes alpha and goes through SetFromRgba.
        hsbMode = m_mode <= MODE_BRIGHTNESS || m_mode == MODE_ALPHA;
    }
    if (hsbMode)
        SetFromHsb(m_hue, m_saturation, m_brightness, final);
    else
        SetFromRgba(m_red, m_green, m_blue, m_alpha, final);
    Refresh();
}

void CColorPick::OnMouseMove(int mods, const Coord2i* point) {
    if (m_drag == DRAG_NONE) {
        CControl::OnMouseMove(mods, point);
        return;
    }
    DragTo(point, 0);
}

// Ends the drag by sending the last dragged colour once more as final. The release point itself is
// not read, so the colour is that of the last move.
void CColorPick::OnMouseUp(int button, int mods, const Coord2i* point) {
    if (m_drag == DRAG_NONE) {
        CControl::OnMouseUp(button, mods, point);
        return;
    }
    SetCapture(false);
    m_drag = DRAG_NONE;
    if (m_mode <= MODE_BRIGHTNESS)
        SetFromHsb(m_hue, m_saturation, m_brightness, 1);
    else
        SetFromRgba(m_red, m_green, m_blue, m_alpha, 1);
}

// ---- Eyedropper ----------------------------------------------------------------------------------

void CColorPick::OnTimer(void* context, unsigned) { static_cast<CColorPick*>(context)->EyedropperStep(); }

// Runs on every timer tick and does nothing unless ALT is down. While it is held, each successful
// sample is reported as a final change.
void CColorPick::EyedropperStep() {
    if (!(GetAsyncKeyState(VK_MENU) & 0x8000))
        return;
    POINT at;
    if (!GetCursorPos(&at))
        return;
    HDC screen = GetDC(nullptr);
    if (!screen)
        return;
    // Holding CTRL as well averages the 3 x 3 pixels around the cursor instead of reading one.
    int reach = GetAsyncKeyState(VK_CONTROL) & 0x8000 ? 1 : 0;
    u32 sum[3] = {0, 0, 0}, count = 0;
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            COLORREF c = GetPixel(screen, at.x + dx, at.y + dy);
            // Pixels that cannot be read are left out of both sum and count, so they do not darken
            // the average.
            if (c == CLR_INVALID)
                continue;
            // A COLORREF holds red in its low byte, the reverse of the packed colours used
            // elsewhere here.
            sum[0] += c & 0xFF, sum[1] += c >> 8 & 0xFF, sum[2] += c >> 16 & 0xFF;
            ++count;
        }
    }
    ReleaseDC(nullptr, screen);
    // Nothing could be read, so the colour stays and the division by zero below is avoided.
    if (!count)
        return;
    // Screen pixels carry no alpha, so the current one is kept.
    SetFromRgba(float(sum[0] / count) / 255.0f, float(sum[1] / count) / 255.0f, float(sum[2] / count) / 255.0f,
                m_alpha, 1);
    MarkAndRefresh(DIRTY_ALL);
}

CControl* PnColorPickCreate(u32* boundColor, int alpha) { return new CColorPick(boundColor, alpha); }

}  // namespace NPanel
