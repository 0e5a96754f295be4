#include "Services/Panel/PnFrame.h"

#include "Platform/User/User.h"
#include "Services/Panel/Panel.h"

namespace NPanel {

namespace {

constexpr int BUTTON_SIZE = 14, BUTTON_TOP = 13, CAPTION_BOTTOM = 32;
constexpr u32 GLYPH_COLOR = 0xFFFFFFFF;


}  // namespace

Rect2i NcButtonRect(int glyph, int width, int frameFlags) {
    // Slot 0 is the rightmost (x1 = W - 13).
    int slot;
    bool minmax = frameFlags & NC_MINMAX;
    switch (glyph) {
    case NC_GLYPH_CLOSE: slot = 0; break;
    case NC_GLYPH_MAXIMIZE: slot = minmax ? 1 : -1; break;
    case NC_GLYPH_MINIMIZE: slot = minmax ? 2 : -1; break;
    case NC_GLYPH_SCHEME: slot = minmax ? 3 : 1; break;
    default: slot = -1;
    }
    if (slot < 0)
        return {0, 0, 0, 0};
    int x1 = width - 13 - slot * BUTTON_SIZE;
    return {x1 - BUTTON_SIZE, BUTTON_TOP, x1, BUTTON_TOP + BUTTON_SIZE};
}

unsigned NcHitTest(const Coord2i* p, int w, int h, int frameFlags) {
    using namespace Platform;
    if (frameFlags & NC_MINMAX) {
        if (RectContains(NcButtonRect(NC_GLYPH_MINIMIZE, w, frameFlags), p))
            return HTMINBUTTON;
        if (RectContains(NcButtonRect(NC_GLYPH_MAXIMIZE, w, frameFlags), p))
            return HTMAXBUTTON;
    }
    if (RectContains(NcButtonRect(NC_GLYPH_CLOSE, w, frameFlags), p))
        return HTCLOSE;
    if (RectContains(NcButtonRect(NC_GLYPH_SCHEME, w, frameFlags), p))
        return HTHELP;
    if (RectContains({NC_BORDER, NC_BORDER, w - NC_BORDER, CAPTION_BOTTOM}, p))
        return HTCAPTION;
    if (frameFlags & NC_RESIZABLE) {
        bool left = p->x < NC_BORDER, right = p->x >= w - NC_BORDER;
        bool top = p->y < NC_BORDER, bottom = p->y >= h - NC_BORDER;
        if (bottom && right)
            return HTBOTTOMRIGHT;
        if (bottom && left)
            return HTBOTTOMLEFT;
        if (top && left)
            return HTTOPLEFT;
        if (top && right)
            return HTTOPRIGHT;
        if (bottom)
            return HTBOTTOM;
        if (right)
            return HTRIGHT;
        if (left)
            return HTLEFT;
        if (top)
            return HTTOP;
    }
    return HTCLIENT;
}

void NcDrawButton(IPainter* painter, const Rect2i* b, int glyph, bool pressed) {
    if (pressed) {
        u32 color;
        PanelGetColor(&color, 7);
        painter->FillRect(b, color);
    }
    auto line = [&](int x0, int y0, int x1, int y1) {
        Coord2i from = {x0, y0}, to = {x1, y1};
        painter->Line(&from, &to, GLYPH_COLOR);
    };
    switch (glyph) {
    case NC_GLYPH_CLOSE:
        line(b->x0 + 2, b->y0 + 2, b->x1 - 3, b->y1 - 3);
        line(b->x0 + 2, b->y1 - 3, b->x1 - 3, b->y0 + 2);
        break;
    case NC_GLYPH_SCHEME: {
        int m = (b->x0 + b->x1) / 2;
        line(b->x0 + 2, b->y0 + 2, b->x1 - 3, b->y0 + 2);
        line(m, b->y0 + 2, m, b->y1 - 3);
        break;
    }
    case NC_GLYPH_MAXIMIZE: {
        Rect2i box = {b->x0 + 2, b->y0 + 2, b->x1 - 2, b->y1 - 2};
        painter->FrameRect(&box, GLYPH_COLOR);
        break;
    }
    case NC_GLYPH_MINIMIZE:
        line(b->x0 + 2, b->y1 - 3, b->x1 - 3, b->y1 - 3);
        break;
    default:
        break;
    }
}

}  // namespace NPanel
