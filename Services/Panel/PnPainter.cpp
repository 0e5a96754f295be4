#include "Services/Panel/PnPainter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/Hash.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Panel/Panel.h"

using namespace Platform;

namespace NPanel {

namespace {

constexpr unsigned PAINTER_FACE_CHARS = 64;  // with the terminator
constexpr u32 PAINTER_WHITE = 0xFFFFFFFF;

// The font cache's key: faces are equal without ASCII case, so the hash is taken from the
// case-folded face (its first two characters, the key's first four bytes).
struct PainterFontKey {
    wchar face[PAINTER_FACE_CHARS];
    int flags;
    int size;

    u32 GetHash() const {
        wchar folded[2] = {StrCharToLower(face[0]), face[0] ? StrCharToLower(face[1]) : wchar(0)};
        return MemHash(folded, sizeof(folded));
    }
    bool operator==(const PainterFontKey& other) const {
        return size == other.size && flags == other.flags && !StrCmpI(face, other.face, PAINTER_FACE_CHARS);
    }
};

struct PainterFont : PainterFontKey {
    HFONT font;
    THashLink<PainterFont> link;
};

// The cache lives from the first painter to the last.
THash<PainterFont, PainterFontKey>* s_painterFonts = nullptr;
unsigned s_painterCount = 0;

void FontCacheAcquire() {
    if (s_painterCount++)
        return;
    s_painterFonts = new (MEM_ALLOC(sizeof(*s_painterFonts))) THash<PainterFont, PainterFontKey>;
    s_painterFonts->Initialize(static_cast<int>(offsetof(PainterFont, link)), 16);
}

void FontCacheRelease() {
    if (--s_painterCount)
        return;
    while (PainterFont* record = s_painterFonts->Head()) {
        s_painterFonts->Remove(record);
        DeleteObject(record->font);
        record->~PainterFont();
        MemFree(record);
    }
    s_painterFonts->~THash();
    MemFree(s_painterFonts);
    s_painterFonts = nullptr;
}

// Whether a bitmap of the size may be made; an Error line when it may not.
bool BitmapSizeAllowed(u64 width, u64 height) {
    if (width <= PAINTER_MAX_SIDE && height <= PAINTER_MAX_SIDE && width * height * 4 <= PAINTER_MAX_BYTES)
        return true;
    LogWrite(LOG_TYPE_ERROR, "Error: a panel bitmap of %u x %u pixels is too large", unsigned(width),
             unsigned(height));
    return false;
}

class CPainter final : public IPainter {
public:
    CPainter(HWND window, int memory) : m_memory(memory != 0), m_window(window) {
        FontCacheAcquire();
        m_clipStack.SetGrowStep(64);
        m_stack.SetGrowStep(32);
        m_stack.Add({0, 0});
        if (m_memory)
            MakeBuffer();
        else
            ResetDC();
    }

    ~CPainter() override {
        ASSERT(m_clipStack.Count() == 0);
        ASSERT(m_stack.Count() == 1);
        for (unsigned i = 0; i < m_clipStack.Count(); ++i)
            DeleteObject(m_clipStack[i]);
        FontCacheRelease();
        DeleteDC(m_blitDc);
        if (m_memory) {
            DeleteDC(m_dc);
            DeleteObject(m_bitmap);
        } else {
            ReleaseWindowDc();
        }
    }

    void ReleaseWindowDc() { ReleaseUnshown(m_window, m_dc); }

    // ---- Clipping ----
    void ClipRect(const Rect2i* r) override { IntersectClipRect(m_dc, r->x0, r->y0, r->x1, r->y1); }

    void PopClip() override {
        if (!ASSERT(m_clipStack.Count()))
            return;
        HRGN region = m_clipStack.Pop();
        SelectClipRgn(m_dc, region);
        DeleteObject(region);
    }

    void PushClip() override {
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        if (GetClipRgn(m_dc, region) != 1) {
            DeleteObject(region);
            region = nullptr;
        }
        m_clipStack.Add(region);
    }

    // ---- Drawing ----
    void Ellipse(const Rect2i* r, u32 pen, u32 fill) override {
        SetDCPenColor(m_dc, PainterColorRef(pen));
        if (fill >> 24) {
            SetDCBrushColor(m_dc, PainterColorRef(fill));
            Platform::Ellipse(m_dc, r->x0, r->y0, r->x1, r->y1);
        } else {
            Arc(m_dc, r->x0, r->y0, r->x1, r->y1, r->x0, r->y0, r->x0, r->y0);
        }
    }

    void BlitBitmap(const Rect2i* r, HBITMAP bitmap) override {
        if (!m_blitDc)
            m_blitDc = CreateCompatibleDC(m_dc);
        HGDIOBJ old = SelectObject(m_blitDc, bitmap);
        if (!old)
            return;
        auto extent = [](i32 a, i32 b) { return int(std::clamp<i64>(i64(b) - a, 0, INT32_MAX)); };
        BitBlt(m_dc, r->x0, r->y0, extent(r->x0, r->x1), extent(r->y0, r->y1), m_blitDc, 0, 0, SRCCOPY);
        SelectObject(m_blitDc, old);
    }

    void Line(const Coord2i* from, const Coord2i* to, u32 color) override {
        SetDCPenColor(m_dc, PainterColorRef(color));
        Stroke(m_dc, from, to);
    }

    void XorLine(const Coord2i* from, const Coord2i* to) override {
        int previous = SetROP2(m_dc, R2_NOT);
        Stroke(m_dc, from, to);
        SetROP2(m_dc, previous);
    }

    void SetPixel(int x, int y, u32 color) override { Platform::SetPixel(m_dc, x, y, PainterColorRef(color)); }

    void Polygon(int count, const Coord2i* points, u32 pen, u32 fill) override {
        if (count < 2 || !points)
            return;
        m_corners.SetCount(unsigned(count));
        for (int i = 0; i < count; ++i)
            m_corners[unsigned(i)] = {points[i].x, points[i].y};
        SetDCPenColor(m_dc, PainterColorRef(pen));
        SetDCBrushColor(m_dc, PainterColorRef(fill));
        Platform::Polygon(m_dc, m_corners.Ptr(), count);
    }

    void BevelRect(const Rect2i* r, u32 base, bool raised, bool fill) override {
        u32 light, dark;
        PanelColorScale(&light, base, 143, 99);
        PanelColorScale(&dark, base, 41, 99);
        Outline(r, raised ? light : dark, raised ? dark : light);
        if (fill && r->x0 < r->x1 && r->y0 < r->y1) {
            Rect2i inside = {r->x0 + 1, r->y0 + 1, r->x1 - 1, r->y1 - 1};
            FillRect(&inside, base);
        }
    }

    void FillRect(const Rect2i* r, u32 color) override {
        SetDCBrushColor(m_dc, PainterColorRef(color));
        RECT rect = {r->x0, r->y0, r->x1, r->y1};
        Platform::FillRect(m_dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    }

    // [x0, x1) x [y0, y1) holds no pixel when an end comes before its start; the system's
    // inversion would invert the rectangle with its corners swapped.
    void XorRect(const Rect2i* r) override {
        if (r->x0 >= r->x1 || r->y0 >= r->y1)
            return;
        RECT rect = {r->x0, r->y0, r->x1, r->y1};
        InvertRect(m_dc, &rect);
    }

    void FrameRect(const Rect2i* r, u32 color) override { Outline(r, color, color); }

    void WindowXorLine(const Coord2i* from, const Coord2i* to) override {
        WindowXor([&](HDC dc) {
            MoveToEx(dc, from->x, from->y, nullptr);
            LineTo(dc, to->x, to->y);
        });
    }

    void WindowXorRect(const Rect2i* r) override {
        if (r->x0 >= r->x1 || r->y0 >= r->y1)
            return;
        WindowXor([&](HDC dc) {
            MoveToEx(dc, r->x0, r->y0, nullptr);
            LineTo(dc, r->x1 - 1, r->y0);
            LineTo(dc, r->x1 - 1, r->y1 - 1);
            LineTo(dc, r->x0, r->y1 - 1);
            LineTo(dc, r->x0, r->y0);
        });
    }

    void Text(const wchar* text, const Coord2i* at, u32 color) override {
        if (!text)
            return;
        SetTextColor(m_dc, PainterColorRef(color));
        SetBkMode(m_dc, TRANSPARENT);
        TextOutW(m_dc, at->x, at->y, text, int(StrLen(text)));
    }

    void SelectFont(const wchar* face, int size, int flags) override {
        PainterFontKey key = {};
        StrCopy(key.face, face ? face : u"", PAINTER_FACE_CHARS);
        key.flags = flags;
        key.size = size;
        PainterFont* record = s_painterFonts->Find(key);
        if (!record) {
            HFONT font = CreateFontW(-size, 0, 0, 0, flags & FONT_BOLD ? FW_BOLD : FW_NORMAL, flags & FONT_ITALIC, 0,
                                     0, 0 /* ANSI */, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                     flags & FONT_ANTIALIASED ? ANTIALIASED_QUALITY : DEFAULT_QUALITY, DEFAULT_PITCH,
                                     key.face);
            record = new (MEM_ALLOC(sizeof(PainterFont))) PainterFont;
            static_cast<PainterFontKey&>(*record) = key;
            record->font = font;
            s_painterFonts->Insert(record, key.GetHash());
        }
        if (record->font)
            SelectObject(m_dc, record->font);
    }

    // ---- Presenting ----
    void PresentPaint() override {
        PAINTSTRUCT paint;
        HDC target = BeginPaint(m_window, &paint);
        if (!target)
            return;
        BitBlt(target, 0, 0, m_width, m_height, m_dc, 0, 0, SRCCOPY);
        EndPaint(m_window, &paint);
    }

    void PresentNow() override {
        if (!m_memory)
            return PresentFrame();
        HDC target = GetWindowDC(m_window);
        if (!target)
            return;
        BitBlt(target, 0, 0, m_width, m_height, m_dc, 0, 0, SRCCOPY);
        ReleaseDC(m_window, target);
    }

    void ResetDC() override {
        if (m_memory)
            return;
        ReleaseWindowDc();
        DeleteDC(m_blitDc);
        m_blitDc = nullptr;
        m_dc = GetWindowDC(m_window);
        RECT r = {};
        GetWindowRect(m_window, &r);
        m_width = r.right - r.left;
        m_height = r.bottom - r.top;
        PrepareDc();
    }

    // ---- Queries ----
    bool IsRectVisible(const Rect2i* r) override {
        RECT update;
        if (!GetUpdateRect(m_window, &update, false))
            return true;
        const Coord2i& o = *m_stack.Top();
        i64 x0 = i64(r->x0) + o.x, y0 = i64(r->y0) + o.y, x1 = i64(r->x1) + o.x, y1 = i64(r->y1) + o.y;
        return std::max<i64>(x0, update.left) < std::min<i64>(x1, update.right) &&
               std::max<i64>(y0, update.top) < std::min<i64>(y1, update.bottom);
    }

    int GetTextHeight(const wchar* text) override { return Extent(text).cy; }
    int GetTextWidth(const wchar* text) override { return Extent(text).cx; }

    // ---- Origins ----
    void ResetOrigin() override {
        *m_stack.Top() = {0, 0};
        ApplyOrigin();
    }

    void PopOrigin() override {
        if (!ASSERT(m_stack.Count() > 1))
            return;
        m_stack.Pop();
        ApplyOrigin();
    }

    void PushOrigin() override { m_stack.Add(*m_stack.Top()); }

    void OffsetOrigin(const Coord2i* d) override {
        Coord2i* top = m_stack.Top();
        top->x += d->x;
        top->y += d->y;
        ApplyOrigin();
    }

    HDC GetDC() override { return m_dc; }

private:
    // The double buffer: a memory DC with a bitmap of the client size; none (the painter
    // then draws nothing) for an empty or oversized client area.
    void MakeBuffer() {
        RECT client = {};
        GetClientRect(m_window, &client);
        m_width = client.right;
        m_height = client.bottom;
        if (m_width <= 0 || m_height <= 0 || !BitmapSizeAllowed(u64(m_width), u64(m_height)))
            return;
        // The buffer is compatible with the window's screen DC, which the window has from now
        // on: it paints when shown, resized or exposed.
        HDC screen = Platform::GetDC(m_window);
        m_bitmap = CreateCompatibleBitmap(screen, m_width, m_height);
        m_dc = m_bitmap ? CreateCompatibleDC(screen) : nullptr;
        ReleaseUnshown(m_window, screen);
        if (!m_dc)
            return;
        SelectObject(m_dc, m_bitmap);
        PrepareDc();
    }

    // A frame painter draws on the window itself: its present is the four bands of the frame
    // around the client area, which shows its own paint. Each band goes through a DC clipped
    // to it, which puts its area on the screen when released.
    void PresentFrame() {
        RECT outer, client;
        POINT origin = {0, 0};
        if (!GetWindowRect(m_window, &outer) || !GetClientRect(m_window, &client) || !ClientToScreen(m_window, &origin))
            return;
        int width = outer.right - outer.left, height = outer.bottom - outer.top;
        int left = origin.x - outer.left, top = origin.y - outer.top;
        int right = left + client.right, bottom = top + client.bottom;
        const RECT bands[] = {{0, 0, width, top}, {0, bottom, width, height}, {0, top, left, bottom},
                              {right, top, width, bottom}};
        for (const RECT& band : bands) {
            if (band.left >= band.right || band.top >= band.bottom)
                continue;
            HDC dc = GetWindowDC(m_window);
            if (!dc)
                return;
            IntersectClipRect(dc, band.left, band.top, band.right, band.bottom);
            ReleaseDC(m_window, dc);
        }
    }

    // Lets go of a window DC without putting its area on the screen again (an empty clip
    // presents nothing): what a painter draws goes there with its paint (PresentPaint,
    // PresentNow), so making a painter anew on a resize costs no present of its own.
    static void ReleaseUnshown(HWND window, HDC dc) {
        IntersectClipRect(dc, 0, 0, 0, 0);
        ReleaseDC(window, dc);
    }

    // Every fill and line only sets the colours of the DC pen and brush.
    void PrepareDc() {
        SelectObject(m_dc, GetStockObject(DC_PEN));
        SelectObject(m_dc, GetStockObject(DC_BRUSH));
        ApplyOrigin();
    }

    void ApplyOrigin() { SetViewportOrgEx(m_dc, m_stack.Top()->x, m_stack.Top()->y, nullptr); }

    // A line with both end pixels: GDI leaves the last one out, so a one-pixel line from
    // the end point adds it through the same mix.
    static void Stroke(HDC dc, const Coord2i* from, const Coord2i* to) {
        MoveToEx(dc, from->x, from->y, nullptr);
        LineTo(dc, to->x, to->y);
        LineTo(dc, to->x == INT32_MAX ? to->x - 1 : to->x + 1, to->y);
    }

    // The two strokes of a frame, each with its end pixels: up the left side and along the
    // top in the first colour; along the bottom and up the right side in the second, which
    // thereby owns the top-right and bottom-left corners.
    void Outline(const Rect2i* r, u32 first, u32 second) {
        if (r->x0 >= r->x1 || r->y0 >= r->y1)
            return;
        Coord2i bottomLeft = {r->x0, r->y1 - 1}, topLeft = {r->x0, r->y0}, topRight = {r->x1 - 1, r->y0};
        Coord2i bottomRight = {r->x1 - 1, r->y1 - 1};
        SetDCPenColor(m_dc, PainterColorRef(first));
        MoveToEx(m_dc, bottomLeft.x, bottomLeft.y, nullptr);
        LineTo(m_dc, topLeft.x, topLeft.y);
        Stroke(m_dc, &topLeft, &topRight);
        SetDCPenColor(m_dc, PainterColorRef(second));
        MoveToEx(m_dc, bottomLeft.x, bottomLeft.y, nullptr);
        LineTo(m_dc, bottomRight.x, bottomRight.y);
        Stroke(m_dc, &bottomRight, &topRight);
    }

    // Draws on the window's client DC with a dotted white XOR pen at the current origin.
    template <class Draw>
    void WindowXor(Draw&& draw) {
        HDC dc = Platform::GetDC(m_window);
        if (!dc)
            return;
        HPEN pen = CreatePen(PS_DOT, 1, PainterColorRef(PAINTER_WHITE));
        HGDIOBJ old = SelectObject(dc, pen);
        SetBkMode(dc, TRANSPARENT);
        SetROP2(dc, R2_XORPEN);
        SetViewportOrgEx(dc, m_stack.Top()->x, m_stack.Top()->y, nullptr);
        draw(dc);
        SelectObject(dc, old);
        SetViewportOrgEx(dc, 0, 0, nullptr);
        DeleteObject(pen);
        ReleaseDC(m_window, dc);
    }

    SIZE Extent(const wchar* text) {
        SIZE size = {0, 0};
        if (text)
            GetTextExtentPoint32W(m_dc, text, int(StrLen(text)), &size);
        return size;
    }

    bool m_memory;
    TFArray<HRGN> m_clipStack;
    HDC m_dc = nullptr;
    HDC m_blitDc = nullptr;
    int m_width = 0, m_height = 0;
    TFArray<Coord2i> m_stack;
    HWND m_window;
    HBITMAP m_bitmap = nullptr;  // the memory form's buffer, deleted with its DC
    TFArray<POINT> m_corners;    // Polygon's points in GDI's form, reused
};

}  // namespace

IPainter* PainterCreate(HWND window, int memory) {
    return new (MEM_ALLOC_ZERO(sizeof(CPainter))) CPainter(window, memory);
}

void PainterDestroy(IPainter* painter) {
    if (!painter)
        return;
    painter->~IPainter();
    MemFree(painter);
}

HBITMAP PainterCreateBitmap(const u32* pixels, const Coord2u* size) {
    if (!size || !size->x || !size->y || !BitmapSizeAllowed(size->x, size->y))
        return nullptr;
    BITMAPINFO info = {};
    info.bmiHeader = {40, i32(size->x), -i32(size->y), 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && pixels)
        memcpy(bits, pixels, size_t(size->x) * size->y * 4);
    DeleteDC(dc);
    return bitmap;
}

void PainterDeleteBitmap(HBITMAP bitmap) {
    if (bitmap)
        DeleteObject(bitmap);
}

unsigned PainterFontCount() {
    unsigned count = 0;
    for (PainterFont* f = s_painterFonts ? s_painterFonts->Head() : nullptr; f; f = s_painterFonts->Next(f))
        ++count;
    return count;
}

}  // namespace NPanel
