/*
 * Replaces a window's system-drawn frame with one that is drawn and hit-tested here. NcInstall
 * hangs an NcData record on the window and swaps in NcWindowProc, which looks the record up for
 * every message and frees it at WM_NCDESTROY. Hit testing, painting and title clipping all take
 * button positions from NcButtonRect, so what is drawn and what reacts stay in step. A press sets
 * a bit in the record, repaints and captures the mouse; the release clears the bit, repaints and
 * acts if the buttons match. Sizes come from the cached windowRect, which must be refreshed before
 * use.
 */
#include "Services/Panel/PnFrame.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Platform/User/User.h"
#include "Services/Panel/Panel.h"

namespace NPanel {

using namespace Platform;

namespace {

constexpr int BUTTON_SIZE = 14, BUTTON_TOP = 13, CAPTION_BOTTOM = 32;
constexpr u32 GLYPH_COLOR = 0xFFFFFFFF;
constexpr int TITLE_CHARS = 127;
const wchar PN_FRAME_PROP[] = u"ncData";

enum PressedBit : unsigned { PRESSED_CLOSE = 1, PRESSED_SCHEME = 2, PRESSED_MAXIMIZE = 4, PRESSED_MINIMIZE = 8 };

// NcInstall allocates this zero-filled, so a null painter means not painted yet and a pressed of 0
// means no button is held. windowRect is in screen coordinates and only as fresh as the last
// message that updated it.
struct NcData {
    int flags;
    WNDPROC previous;
    IPainter* painter;  // whole-window form, made at the first paint
    unsigned pressed;
    HWND window;
    RECT windowRect;
};

NcData* DataOf(HWND hwnd) { return static_cast<NcData*>(GetProp(hwnd, PN_FRAME_PROP)); }

void RefreshRect(NcData* nc) { GetWindowRect(nc->window, &nc->windowRect); }

int WidthOf(const NcData* nc) { return nc->windowRect.right - nc->windowRect.left; }
int HeightOf(const NcData* nc) { return nc->windowRect.bottom - nc->windowRect.top; }

unsigned HitOf(const NcData* nc, int x, int y) {
    Coord2i p = {x, y};
    return NcHitTest(&p, WidthOf(nc), HeightOf(nc), nc->flags);
}

// The pressed bit of a caption button's hit code; 0 for any other code.
unsigned PressedBitOf(unsigned hit) {
    switch (hit) {
    case HTCLOSE: return PRESSED_CLOSE;
    case HTHELP: return PRESSED_SCHEME;
    case HTMAXBUTTON: return PRESSED_MAXIMIZE;
    case HTMINBUTTON: return PRESSED_MINIMIZE;
    default: return 0;
    }
}

void PressButton(NcData* nc, HWND hwnd, unsigned hit) {
    nc->pressed |= PressedBitOf(hit);
    // wParam 1 asks for the whole frame. The message is sent, not posted, so the pressed look is
    // drawn before this call returns.
    SendMessage(hwnd, WM_NCPAINT, 1, 0);
    // With the capture set, a release anywhere on the screen reaches this window as WM_LBUTTONUP,
    // the message that leads to ReleaseButton.
    Platform::SetCapture(hwnd);
}

// The left button came up with a caption button pressed: the frame repaints unpressed,
// and the button acts when the release lies over it. False when the release is not on a
// caption button (the controls see it).
bool ReleaseButton(NcData* nc, HWND hwnd, POINT screen) {
    unsigned pressed = nc->pressed;
    // Cleared before the repaint below, which reads it; the local copy is kept for the comparison
    // with the hit.
    nc->pressed = 0;
    RefreshRect(nc);
    unsigned hit = HitOf(nc, screen.x - nc->windowRect.left, screen.y - nc->windowRect.top);
    SendMessage(hwnd, WM_NCPAINT, 1, 0);
    ReleaseCapture();
    // Pressing close and releasing over minimise gives 8 & 1 = 0: nothing happens, yet the result
    // is still true because the release was on a caption button.
    if (PressedBitOf(hit) & pressed) {
        switch (hit) {
        // Posted, so the window is not closed while it is still handling this mouse message.
        case HTCLOSE: PostMessage(hwnd, WM_CLOSE, 0, 0); break;
        case HTMAXBUTTON: ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE); break;
        case HTMINBUTTON: ShowWindow(hwnd, SW_MINIMIZE); break;
        case HTHELP: PanelNextColorScheme(); break;
        default: break;
        }
    }
    return PressedBitOf(hit) != 0;
}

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
    // A button the frame lacks gets equal left and right edges, which NcPaint tests for to skip
    // drawing it.
    if (slot < 0)
        return {0, 0, 0, 0};
    // For a width of 300 with NC_MINMAX the scheme button has slot 3: x1 = 300 - 13 - 42 = 245 and
    // x0 = 231. Without the flag it has slot 1 and spans 259 to 273.
    int x1 = width - 13 - slot * BUTTON_SIZE;
    return {x1 - BUTTON_SIZE, BUTTON_TOP, x1, BUTTON_TOP + BUTTON_SIZE};
}

unsigned NcHitTest(const Coord2i* p, int w, int h, int frameFlags) {
    using namespace Platform;
    // The buttons are tried before the caption because they lie inside its rectangle; tested
    // later, they would be reported as HTCAPTION.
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
    // Corners go before edges, since a corner point satisfies both edge tests: in a 300 x 200
    // window (297, 198) is right and bottom at once. Without the flag the borders fall through to
    // HTCLIENT, as does the strip under the caption in either case.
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
    // An unpressed button gets no background here, so the caller has to paint the caption first.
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

void NcDrawTitle(IPainter* painter, const wchar* text, int width, int frameFlags, u32 color) {
    // The scheme button is the leftmost one with or without NC_MINMAX, so its left edge limits the
    // room for the title.
    Rect2i clip = {NC_BORDER, NC_BORDER, NcButtonRect(NC_GLYPH_SCHEME, width, frameFlags).x0, CAPTION_BOTTOM};
    painter->PushClip();
    painter->ClipRect(&clip);
    Coord2i origin = {12, 10};
    painter->Text(text, &origin, color);
    painter->PopClip();
}

void NcInstall(HWND window, int frameFlags) {
    auto* nc = static_cast<NcData*>(MEM_ALLOC_ZERO(sizeof(NcData)));
    nc->flags = frameFlags;
    nc->window = window;
    // The property has to be set before the procedure is swapped, because NcWindowProc finds its
    // record through it.
    SetProp(window, PN_FRAME_PROP, nc);
    nc->previous = reinterpret_cast<WNDPROC>(SetWindowLongPtr(window, GWLP_WNDPROC, LPARAM(NcWindowProc)));
    RECT r = {};
    GetWindowRect(window, &r);
    // Done after the swap so that the resulting WM_NCCALCSIZE reaches NcWindowProc. A window at
    // {100, 100, 500, 400} becomes {92, 60, 508, 408}, whose client area is the old rectangle
    // again.
    MoveWindow(window, r.left - NC_BORDER, r.top - NC_TOP, r.right - r.left + 2 * NC_BORDER,
               r.bottom - r.top + NC_TOP + NC_BORDER, true);
}

LRESULT NcWindowProc(HWND hwnd, unsigned message, WPARAM wParam, LPARAM lParam) {
    NcData* nc = DataOf(hwnd);
    if (!ASSERT(nc))
        return DefWindowProc(hwnd, message, wParam, lParam);
    // Copied out because WM_NCDESTROY frees the record and still goes on to the call at the end.
    WNDPROC previous = nc->previous;
    switch (message) {
    case WM_NCDESTROY:
        RemoveProp(hwnd, PN_FRAME_PROP);
        PainterDestroy(nc->painter);
        MemFree(nc);
        break;
    case WM_NCCALCSIZE: {
        // Both forms of the message start with the proposed window rectangle: with wParam true it
        // is the first member of NCCALCSIZE_PARAMS.
        auto* r = reinterpret_cast<RECT*>(lParam);
        nc->windowRect = *r;
        *r = {r->left + NC_BORDER, r->top + NC_TOP, r->right - NC_BORDER, r->bottom - NC_BORDER};
        return 0;
    }
    case WM_NCHITTEST:
        RefreshRect(nc);
        // The casts keep the sign: screen coordinates are negative on a monitor left of or above
        // the primary one.
        return HitOf(nc, int16_t(lParam & 0xFFFF) - nc->windowRect.left,
                     int16_t((lParam >> 16) & 0xFFFF) - nc->windowRect.top);
    case WM_NCPAINT:
        RefreshRect(nc);
        // The previous procedure is not called, so the system does not draw its own frame over
        // this one.
        NcPaint(hwnd);
        return 0;
    case WM_NCMOUSEMOVE:
        return 0;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
        // The second of two quick clicks arrives as a double click and counts as another press, so
        // rapid clicking on a button loses none.
        if (PressedBitOf(unsigned(wParam))) {
            PressButton(nc, hwnd, unsigned(wParam));
            return 0;
        }
        if (message == WM_NCLBUTTONDBLCLK && nc->pressed) {
            POINT p = {int16_t(lParam & 0xFFFF), int16_t((lParam >> 16) & 0xFFFF)};
            if (ReleaseButton(nc, hwnd, p))
                return 0;
        }
        break;
    case WM_LBUTTONUP: {
        if (!nc->pressed)
            break;
        POINT p = {int16_t(lParam & 0xFFFF), int16_t((lParam >> 16) & 0xFFFF)};
        // WM_LBUTTONUP carries client coordinates, while ReleaseButton expects screen ones as the
        // non-client messages have them.
        ClientToScreen(hwnd, &p);
        if (ReleaseButton(nc, hwnd, p))
            return 0;
        break;
    }
    default:
        break;
    }
    return CallWindowProc(previous, hwnd, message, wParam, lParam);
}

void NcPaint(HWND window) {
    NcData* nc = DataOf(window);
    if (!nc)
        return;
    if (!nc->painter)
        nc->painter = PainterCreate(window, 0);
    else
        nc->painter->ResetDC();
    IPainter* p = nc->painter;
    // The size is the cached one, not queried here; the WM_NCPAINT handler refreshes it just
    // before calling.
    int w = WidthOf(nc), h = HeightOf(nc);
    u32 border, caption, title;
    PanelGetColor(&border, 7);
    PanelGetColor(&caption, 10);
    PanelGetColor(&title, 9);
    // With the caption bar these five strips cover the frame without overlapping and leave the
    // client area {8, 40, w - 8, h - 8} untouched.
    const Rect2i strips[] = {
        {0, 0, NC_BORDER, h},
        {w - NC_BORDER, 0, w, h},
        {NC_BORDER, h - NC_BORDER, w - NC_BORDER, h},
        {NC_BORDER, 0, w - NC_BORDER, NC_BORDER},
        {NC_BORDER, CAPTION_BOTTOM, w - NC_BORDER, NC_TOP},
    };
    for (const Rect2i& r : strips)
        p->FillRect(&r, border);
    Rect2i bar = {NC_BORDER, NC_BORDER, w - NC_BORDER, CAPTION_BOTTOM};
    p->FillRect(&bar, caption);
    p->SelectFont(u"Century Gothic", 18, FONT_ANTIALIASED);
    const struct {
        int glyph;
        unsigned bit;
    } buttons[] = {{NC_GLYPH_MINIMIZE, PRESSED_MINIMIZE},
                   {NC_GLYPH_MAXIMIZE, PRESSED_MAXIMIZE},
                   {NC_GLYPH_CLOSE, PRESSED_CLOSE},
                   {NC_GLYPH_SCHEME, PRESSED_SCHEME}};
    for (const auto& b : buttons) {
        Rect2i r = NcButtonRect(b.glyph, w, nc->flags);
        if (r.x1 > r.x0)
            NcDrawButton(p, &r, b.glyph, (nc->pressed & b.bit) != 0);
    }
    wchar text[TITLE_CHARS + 1];
    GetWindowText(window, text, TITLE_CHARS + 1);
    NcDrawTitle(p, text, w, nc->flags, title);
    p->PresentNow();
}

}  // namespace NPanel
