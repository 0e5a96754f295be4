// The colour swatch, the HSB/RGB conversions and the process-wide stored colours.
#include <algorithm>
#include <cmath>

#include "Core/Basics/Assert.h"
#include "Core/Basics/BitMath.h"
#include "Platform/User/UserScreen.h"
#include "Services/Handle/Handle.h"
#include "Services/Panel/PnChoosers.h"

namespace NPanel {

using namespace Platform;

namespace {

// Converts between HSB and RGB, keeps twelve stored colours shared by the whole process, and runs
// a swatch control that opens a picker in a popup. A mouse press on the swatch creates the popup
// and binds its picker to m_color. Each change then comes back through OnPickChange, which copies
// m_color to the bound value and tells the swatch's own listener. m_checker caches the picture of
// a translucent colour, so whatever changes m_color has to drop it before the next Paint.
u32 s_storedColors[COLOR_STORED_COUNT] = {0xFF000000, 0xFFFFFFFF, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080,
                                          0xFF800080, 0xFF008080, 0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00};

u32 ComponentByte(float c) { return std::min(BitMathFloorU(std::clamp(c, 0.0f, 1.0f) * 255.0f), 255u); }

}  // namespace

// Inputs run from 0 to 1. The hue is split into six sectors, and in each one channel holds v, one
// holds p and one moves between them. With h 0.5, s 1, v 1: h6 is 3, f is 0, q is 1 and p is 0,
// which gives cyan (0, 1, 1).
void PnHsvToRgb(float h, float s, float v, float* r, float* g, float* b) {
    float h6 = h * 6.0f;
    // Hue 1 is the same red as hue 0.
    if (h6 >= 6.0f)
        h6 = 0.0f;
    int sector = int(std::floor(h6));
    float f = h6 - float(sector);
    float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
    switch (sector) {
    case 0: *r = v, *g = t, *b = p; break;
    case 1: *r = q, *g = v, *b = p; break;
    case 2: *r = p, *g = v, *b = t; break;
    case 3: *r = p, *g = q, *b = v; break;
    case 4: *r = t, *g = p, *b = v; break;
    default: *r = v, *g = p, *b = q; break;
    }
}

void PnRgbToHsv(float r, float g, float b, float* h, float* s, float* v) {
    float high = std::max({r, g, b}), low = std::min({r, g, b}), delta = high - low;
    *v = high;
    // Black and greys have no hue, and returning here also keeps the divisions by high and delta
    // away from zero.
    if (high <= 0.0f || delta <= 0.0f) {
        *h = 0.0f;
        *s = 0.0f;
        return;
    }
    *s = delta / high;
    // The channel that equals high picks the third of the colour circle, and the other two give
    // the offset in it. For (1, 0.5, 0), d(b) is 0.667 and d(g) is 0.583, so the hue is 0.083, or
    // 30 degrees.
    auto d = [&](float c) { return ((high - c) / 6.0f + delta / 2.0f) / delta; };
    float hue;
    if (r == high)
        hue = d(b) - d(g);
    else if (g == high)
        hue = 1.0f / 3.0f + d(r) - d(b);
    else
        hue = 2.0f / 3.0f + d(g) - d(r);
    // Reds leaning to blue come out negative: (1, 0, 0.5) gives -0.083, which wraps to 0.917.
    if (hue < 0.0f)
        hue += 1.0f;
    if (hue > 1.0f)
        hue -= 1.0f;
    *h = hue;
}

// Packs as 0xAARRGGBB, rounding each channel down: (1, 0.5, 0) with alpha 1 becomes 0xFFFF7F00.
u32 PnColorPack(float r, float g, float b, float a) {
    return ComponentByte(a) << 24 | ComponentByte(r) << 16 | ComponentByte(g) << 8 | ComponentByte(b);
}

u32 PnColorStored(unsigned index) { return index < COLOR_STORED_COUNT ? s_storedColors[index] : 0; }

void PnColorSetStored(unsigned index, u32 color) {
    if (index < COLOR_STORED_COUNT)
        s_storedColors[index] = color;
}

// Moves the popup back just far enough to fit: at x 1800 with width 300 and a right edge of 1920,
// it lands at 1620.
Coord2i PnColorPopupPlace(Coord2i corner, Coord2i size, const RECT& area) {
    Coord2i at = corner;
    if (at.x + size.x > area.right)
        at.x = area.right - size.x;
    if (at.y + size.y > area.bottom)
        at.y = area.bottom - size.y;
    // An area smaller than the popup: its top-left corner wins.
    at.x = std::max(at.x, int(area.left));
    at.y = std::max(at.y, int(area.top));
    return at;
}

// Blends over black or white and returns an opaque colour; adding 128 before the division rounds
// to nearest. A channel of 255 at alpha 128 gives 128 over black and 255 over white.
u32 PnColorOverChecker(u32 color, bool white) {
    u32 a = color >> 24, out = 0xFF000000;
    for (unsigned shift = 0; shift < 24; shift += 8) {
        u32 c = color >> shift & 0xFF;
        out |= ((c * a + (white ? (255 - a) * 255 : 0) + 128) / 255) << shift;
    }
    return out;
}

// ---- Swatch --------------------------------------------------------------------------------------

CColor::CColor(u32* boundColor, int alpha)
    : CControl(KIND_PLAIN), m_alphaFlag(alpha), m_color(boundColor ? *boundColor : 0), m_boundValue(boundColor) {}

// The popup's picker writes into m_color and its callbacks hold this object, so the popup must not
// outlive the swatch.
CColor::~CColor() {
    DropChecker();
    if (m_popup)
        HandleCloseSafe(m_popup);
}

void CColor::DropChecker() {
    PainterDeleteBitmap(m_checker);
    m_checker = nullptr;
}

void CColor::OnMouseDoubleClick(int button, int mods, const Coord2i* point) { OnMouseDown(button, mods, point); }

void CColor::OnMouseDown(int, int, const Coord2i*) {
    if (m_open) {
        SetFocus(this);
        Invalidate();
        return;
    }
    // When adding the picker fails below, the popup stays in m_popup with m_open false; the next
    // press closes it here.
    if (m_popup)
        HandleCloseSafe(m_popup);
    m_popup = nullptr;
    auto* root = dynamic_cast<CWindow*>(GetRoot());
    HWND owner = root ? root->GetHwnd() : nullptr;
    Coord2i abs = GetAbsolutePos();
    POINT corner = {abs.x, abs.y + int(m_size.y)};
    if (owner)
        ClientToScreen(owner, &corner);
    MONITORINFO info = {};
    // GetMonitorInfo needs the size filled in before the call.
    info.cbSize = sizeof info;
    GetMonitorInfo(MonitorFromPoint(corner, MONITOR_DEFAULTTONEAREST), &info);
    Coord2i at = PnColorPopupPlace({corner.x, corner.y}, {COLOR_PICK_WIDTH, COLOR_PICK_HEIGHT}, info.rcWork);
    int screenPoint[2] = {at.x, at.y};
    m_popup = PanelCreatePopup(screenPoint, COLOR_PICK_WIDTH, COLOR_PICK_HEIGHT, nullptr, OnPopupEvent, this);
    if (!m_popup)
        return;
    // The picker edits m_color, not the caller's value, which OnPickChange updates.
    if (!PanelAddColorPick(m_popup, "color", nullptr, &m_color, m_alphaFlag))
        return;
    PanelPlace(m_popup, "color", PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MAX, 0),
               PLACE_REL(PLACE_MAX, 0));
    PanelSetCallback(m_popup, "color", OnPickChange, this);
    // Set last, because OnPopupEvent ignores a close while m_open is false.
    m_open = true;
    Invalidate();
}

void CColor::OnPickChange(void* context, const char*, int final) {
    auto* self = static_cast<CColor*>(context);
    // Written before NotifyChange, so a listener that reads the bound value finds the new colour.
    if (self->m_boundValue)
        *self->m_boundValue = self->m_color;
    self->DropChecker();
    self->Invalidate();
    self->NotifyChange(final);
}

int CColor::OnPopupEvent(void* user, unsigned event, int*) {
    auto* self = static_cast<CColor*>(user);
    if (event != EVENT_CLOSE || !self->m_open)
        return 0;
    // Both members are cleared before the handle is closed, so a further close event raised by
    // that call would return at the check above.
    self->m_open = false;
    HPanel popup = self->m_popup;
    self->m_popup = nullptr;
    HandleCloseSafe(popup);
    self->DropChecker();
    self->Invalidate();
    return 0;
}

void CColor::Paint(IPainter* painter) {
    int w = int(m_size.x), h = int(m_size.y);
    Rect2i all = {0, 0, w, h};
    painter->BevelRect(&all, PnSchemeColor(0), !m_open, false);
    Rect2i inside = {1, 1, w - 1, h - 1};
    if (!m_alphaFlag) {
        painter->FillRect(&inside, m_color);
        return;
    }
    if (!m_checker && w > 1 && h > 1) {
        Coord2u size = {unsigned(w - 1), unsigned(h - 1)};
        TFArray<u32> pixels;
        pixels.SetCount(size.x * size.y);
        // Bit 3 of x ^ y flips every 8 pixels in either direction, which makes 8 x 8 squares.
        for (unsigned y = 0; y < size.y; ++y)
            for (unsigned x = 0; x < size.x; ++x)
                pixels[y * size.x + x] = PnColorOverChecker(m_color, (x ^ y) & 8);
        m_checker = PainterCreateBitmap(pixels.Ptr(), &size);
    }
    painter->BlitBitmap(&inside, m_checker);
}

// Call after changing the bound value from outside; the swatch works from its own copy.
void CColor::Refresh() {
    if (m_boundValue)
        m_color = *m_boundValue;
    DropChecker();
    Invalidate();
}

CControl* PnColorCreate(u32* boundColor, int alpha) { return new CColor(boundColor, alpha); }

}  // namespace NPanel
