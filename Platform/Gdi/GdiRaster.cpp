// The raster: pens, brushes, the drawing state of a DC, lines, polygons, ellipses, fills,
// rectangle clip regions and blits. Every shape is clipped to the DC's target (its bitmap
// and clip rectangle, in device coordinates) before it is walked, so extreme coordinates
// cost only the visible pixels. Arithmetic on coordinates is 64-bit (128-bit where a
// product of two spans is needed), so no input wraps around.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <new>
#include <utility>
#include <vector>

#include "Platform/Gdi/GdiInternal.h"

namespace Platform {

GdiTarget GdiTargetOf(const GdiDc* dc) {
    GdiTarget t = {dc->bitmap, 0, 0, dc->bitmap->width, dc->bitmap->height, dc->viewportOrg.x, dc->viewportOrg.y};
    if (dc->clipped) {
        t.x0 = std::max<int64_t>(t.x0, dc->clip.left);
        t.y0 = std::max<int64_t>(t.y0, dc->clip.top);
        t.x1 = std::min<int64_t>(t.x1, dc->clip.right);
        t.y1 = std::min<int64_t>(t.y1, dc->clip.bottom);
    }
    return t;
}

namespace {

using i128 = __int128;

// One pixel or a run through a ROP2 mix; the fourth byte is written 0.
inline uint32_t GdiMix(uint32_t dst, uint32_t pixel, int rop2) {
    switch (rop2) {
    case R2_NOT: return ~dst & 0xFFFFFF;
    case R2_XORPEN: return (dst ^ pixel) & 0xFFFFFF;
    default: return pixel;
    }
}

// Hot: every span of every fill. x0 < x1 inside the target.
void GdiSpan(const GdiTarget& t, int64_t y, int64_t x0, int64_t x1, uint32_t pixel, int rop2) {
    x0 = std::max(x0, t.x0);
    x1 = std::min(x1, t.x1);
    if (x0 >= x1 || y < t.y0 || y >= t.y1)
        return;
    uint32_t* row = t.bitmap->Row(int32_t(y));
    if (rop2 == R2_COPYPEN) {
        // glibc's wmemset is the vectorised fill of 32-bit words (wchar_t is 32 bits here).
        static_assert(sizeof(wchar_t) == sizeof(uint32_t));
        wmemset(reinterpret_cast<wchar_t*>(row + x0), wchar_t(pixel), size_t(x1 - x0));
        return;
    }
    for (int64_t x = x0; x < x1; ++x)
        row[x] = GdiMix(row[x], pixel, rop2);
}

// Hot: the visible steps of a line, walked by pointer. The minor coordinate advances
// when the remainder r (of 2 m i + n over 2 n) passes 2 n.
template <int ROP2, bool DOTTED>
void GdiStepLine(uint32_t* p, ptrdiff_t majorStep, ptrdiff_t minorStep, int64_t i, int64_t end, int64_t r,
                 int64_t m2, int64_t n2, uint32_t pixel) {
    for (; i < end; ++i) {
        if (!DOTTED || !(i & 1))
            *p = GdiMix(*p, pixel, ROP2);
        p += majorStep;
        r += m2;
        if (r >= n2) {
            r -= n2;
            p += minorStep;
        }
    }
}


// Floor and ceiling of a / b for b > 0.
i128 FloorDiv(i128 a, i128 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
i128 CeilDiv(i128 a, i128 b) { return -FloorDiv(-a, b); }

struct GdiInk {
    uint32_t pixel;
    int rop2;
    bool dotted;
};

// The line's pixels in device coordinates, the last one left out. Step i (0 <= i < n)
// is at major a0 + sa * i and minor b0 + sb * floor((2 m i + n) / (2 n)), n and m the major
// and minor lengths. The visible steps are solved for first, then walked.
void GdiWalkLine(const GdiTarget& t, int64_t x0, int64_t y0, int64_t x1, int64_t y1, const GdiInk& ink) {
    int64_t dx = x1 - x0, dy = y1 - y0;
    bool xMajor = std::abs(dx) >= std::abs(dy);
    int64_t n = xMajor ? std::abs(dx) : std::abs(dy), m = xMajor ? std::abs(dy) : std::abs(dx);
    if (n == 0 || t.Empty())
        return;
    int64_t a0 = xMajor ? x0 : y0, b0 = xMajor ? y0 : x0;
    int sa = (xMajor ? dx : dy) < 0 ? -1 : 1, sb = (xMajor ? dy : dx) < 0 ? -1 : 1;
    int64_t ca0 = xMajor ? t.x0 : t.y0, ca1 = xMajor ? t.x1 : t.y1;
    int64_t cb0 = xMajor ? t.y0 : t.x0, cb1 = xMajor ? t.y1 : t.x1;
    // Steps whose major coordinate is visible.
    i128 lo = 0, hi = n;
    if (sa > 0) {
        lo = std::max<i128>(lo, i128(ca0) - a0);
        hi = std::min<i128>(hi, i128(ca1) - a0);
    } else {
        lo = std::max<i128>(lo, i128(a0) - ca1 + 1);
        hi = std::min<i128>(hi, i128(a0) - ca0 + 1);
    }
    // Minor steps f that are visible: [flo, fhi); then the steps that reach them.
    i128 flo = sb > 0 ? i128(cb0) - b0 : i128(b0) - cb1 + 1;
    i128 fhi = sb > 0 ? i128(cb1) - b0 : i128(b0) - cb0 + 1;
    if (m == 0) {
        if (flo > 0 || fhi <= 0)
            return;
    } else {
        // f(i) >= k  <=>  i >= ceil((2 n k - n) / (2 m))
        lo = std::max(lo, CeilDiv(2 * i128(n) * flo - n, 2 * i128(m)));
        hi = std::min(hi, CeilDiv(2 * i128(n) * fhi - n, 2 * i128(m)));
    }
    if (lo >= hi)
        return;
    int64_t i = int64_t(lo), end = int64_t(hi);
    i128 numerator = 2 * i128(m) * i + n;
    int64_t f = int64_t(numerator / (2 * i128(n)));
    int64_t r = int64_t(numerator % (2 * i128(n)));
    int64_t a = a0 + sa * i, b = b0 + sb * f;
    int64_t x = xMajor ? a : b, y = xMajor ? b : a;
    // Rows may be stored bottom-up: the step between rows is measured, not assumed.
    ptrdiff_t rowStep = t.bitmap->height > 1 ? t.bitmap->Row(1) - t.bitmap->Row(0) : 0;
    ptrdiff_t majorStep = xMajor ? sa : sa * rowStep, minorStep = xMajor ? sb * rowStep : sb;
    uint32_t* p = t.bitmap->Row(int32_t(y)) + x;
    auto walk = [&](auto step) { step(p, majorStep, minorStep, i, end, r, 2 * m, 2 * n, ink.pixel); };
    switch (ink.rop2 * 2 + ink.dotted) {
    case R2_NOT * 2: walk(GdiStepLine<R2_NOT, false>); break;
    case R2_NOT * 2 + 1: walk(GdiStepLine<R2_NOT, true>); break;
    case R2_XORPEN * 2: walk(GdiStepLine<R2_XORPEN, false>); break;
    case R2_XORPEN * 2 + 1: walk(GdiStepLine<R2_XORPEN, true>); break;
    case R2_COPYPEN * 2 + 1: walk(GdiStepLine<R2_COPYPEN, true>); break;
    default: walk(GdiStepLine<R2_COPYPEN, false>); break;
    }
}

bool GdiPenInk(const GdiDc* dc, GdiInk* ink) {
    const GdiPen* pen = dc->pen;
    if (pen->style == PS_NULL)
        return false;
    *ink = {GdiPixelFromColor(pen->dcColor ? dc->penColor : pen->color), dc->rop2, pen->style == PS_DOT};
    return true;
}

bool GdiBrushInk(const GdiDc* dc, const GdiBrush* brush, GdiInk* ink) {
    if (brush->hollow)
        return false;
    *ink = {GdiPixelFromColor(brush->dcColor ? dc->brushColor : brush->color), dc->rop2, false};
    return true;
}

// ---- Ellipses ------------------------------------------------------------------------------
// Worked in doubled coordinates around the centre (cx, cy) = (x0 + x1 - 1, y0 + y1 - 1)
// with half-axes a = x1 - 1 - x0 and b = y1 - 1 - y0, so half-pixel centres are whole.
// A pixel belongs to the ellipse when its corner nearest the centre is inside:
// b^2 max(|dx| - 1, 0)^2 + a^2 max(|dy| - 1, 0)^2 <= a^2 b^2. Each row's outline runs from just beyond the
// extent of its outer neighbour row (the one further from the centre) to its own extent,
// so the outline is connected; the inside is what lies between its two runs.
struct GdiEllipse {
    int64_t top, bottom;  // rows y0 .. y1 - 1
    i128 cx, cy;
    int64_t a, b;

    // The largest dx of the row's parity class that belongs to the ellipse.
    int64_t Extent(int64_t y) const {
        int64_t dy = std::max<int64_t>(int64_t(std::abs(int64_t(2 * i128(y) - cy))) - 1, 0);
        if (b == 0 || a == 0)
            return a;
        i128 q = (i128(b) - dy) * (i128(b) + dy);  // b^2 - dy^2 > 0
        long double root = std::sqrt((long double)q);
        int64_t t = int64_t(std::floor((long double)a * root / (long double)b));
        if (a < (int64_t(1) << 30) && b < (int64_t(1) << 30)) {
            // Exact in 128 bits for boxes up to 2^30 pixels; beyond that the float stands.
            while (t > 0 && i128(t) * t * b * b > i128(a) * a * q)
                --t;
            while (i128(t + 1) * (t + 1) * b * b <= i128(a) * a * q)
                ++t;
        }
        int64_t dx = ((t + 1) & 1) == (a & 1) ? t + 1 : t;
        return std::min(dx, a);
    }

    // The inner end of the row's right outline run (dx); <= 0 when the row is one run.
    int64_t Inner(int64_t y) const {
        int64_t dy = int64_t(2 * i128(y) - cy), outer = dy <= 0 ? y - 1 : y + 1;
        int64_t own = Extent(y);
        if (outer < top || outer > bottom)
            return -own;
        return std::min(Extent(outer) + 2, own);
    }
};

bool GdiEllipseOf(int64_t x0, int64_t y0, int64_t x1, int64_t y1, GdiEllipse* e) {
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    if (x0 >= x1 || y0 >= y1)
        return false;
    *e = {y0, y1 - 1, i128(x0) + x1 - 1, i128(y0) + y1 - 1, x1 - 1 - x0, y1 - 1 - y0};
    return true;
}

// Calls plot(x, y) for each outline pixel of the visible rows, fill(y, x0, x1) for the
// inside runs.
template <class Plot, class Fill>
void GdiWalkEllipse(const GdiTarget& t, const GdiEllipse& e, Plot&& plot, Fill&& fill) {
    int64_t ya = std::max(e.top, t.y0), yb = std::min(e.bottom + 1, t.y1);
    for (int64_t y = ya; y < yb; ++y) {
        int64_t h = e.Extent(y), lo = e.Inner(y);
        auto run = [&](i128 from, i128 to) {  // doubled dx, inclusive
            int64_t xa = int64_t(std::max<i128>((e.cx + from) / 2, t.x0));
            int64_t xb = int64_t(std::min<i128>((e.cx + to) / 2, t.x1 - 1));
            for (int64_t x = xa; x <= xb; ++x)
                plot(x, y);
        };
        if (lo <= 0) {
            run(-h, h);
            continue;
        }
        run(lo, h);
        run(-h, -lo);
        if (lo > 1) {
            i128 xa = (e.cx - lo) / 2 + 1, xb = (e.cx + lo) / 2;
            fill(y, int64_t(std::max<i128>(xa, t.x0 - 1)), int64_t(std::min<i128>(xb, t.x1 + 1)));
        }
    }
}

// The ellipse's inside and then its outline, or (arc) the outline between two rays.
void GdiDrawEllipse(GdiDc* dc, int x0, int y0, int x1, int y1, bool fill, const POINT* rays) {
    GdiTarget t = GdiTargetOf(dc);
    GdiEllipse e;
    if (t.Empty() || !GdiEllipseOf(x0 + t.ox, y0 + t.oy, x1 + t.ox, y1 + t.oy, &e))
        return;
    GdiInk brush, pen;
    if (fill && GdiBrushInk(dc, dc->brush, &brush))
        GdiWalkEllipse(t, e, [](int64_t, int64_t) {}, [&](int64_t y, int64_t xa, int64_t xb) {
            GdiSpan(t, y, xa, xb, brush.pixel, brush.rop2);
        });
    if (!GdiPenInk(dc, &pen))
        return;
    // The sweep from the start ray counterclockwise (y up) to the end ray, in radians.
    long double start = 0, sweep = 0;
    bool whole = true;
    if (rays) {
        auto angle = [&](const POINT& p) {
            return std::atan2(-(long double)(2 * i128(p.y + t.oy) - e.cy), (long double)(2 * i128(p.x + t.ox) - e.cx));
        };
        start = angle(rays[0]);
        sweep = std::fmod(angle(rays[1]) - start + 4 * M_PIl, 2 * M_PIl);
        whole = sweep == 0;
    }
    GdiWalkEllipse(t, e, [&](int64_t x, int64_t y) {
        if (!whole) {
            long double a = std::atan2(-(long double)(2 * i128(y) - e.cy), (long double)(2 * i128(x) - e.cx));
            if (std::fmod(a - start + 4 * M_PIl, 2 * M_PIl) > sweep)
                return;
        }
        uint32_t* p = t.bitmap->Row(int32_t(y)) + x;
        *p = GdiMix(*p, pen.pixel, pen.rop2);
    }, [](int64_t, int64_t, int64_t) {});
}

template <class T>
T* GdiMake(GdiKind kind) {
    T* object = new (std::nothrow) T;
    if (object) {
        object->kind = kind;
        GdiRegister(object);
    }
    return object;
}

template <class T, class Setup>
T* GdiMakeStock(GdiKind kind, Setup setup) {
    T* object = new T;
    object->kind = kind;
    object->stock = true;
    setup(*object);
    GdiRegister(object);
    return object;
}

// The pixel at a logical point, null outside the DC's target.
uint32_t* GdiPixelAt(HDC handle, int x, int y) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc)
        return nullptr;
    GdiTarget t = GdiTargetOf(dc);
    int64_t dx = x + t.ox, dy = y + t.oy;
    return t.Contains(dx, dy) ? t.bitmap->Row(int32_t(dy)) + dx : nullptr;
}

// Replaces one of a DC's points, handing the previous one out.
bool GdiSetPoint(POINT* point, int x, int y, POINT* previous) {
    if (previous)
        *previous = *point;
    *point = {x, y};
    return true;
}

int GdiRegionKind(const RECT& r) { return r.left < r.right && r.top < r.bottom ? SIMPLEREGION : NULLREGION; }

RECT GdiNormalRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    RECT r = {clamp(left), clamp(top), clamp(right), clamp(bottom)};
    return GdiRegionKind(r) == SIMPLEREGION ? r : RECT{};
}

}  // namespace

void GdiFillRect(const GdiTarget& t, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t pixel, int rop2) {
    y0 = std::max(y0, t.y0);
    y1 = std::min(y1, t.y1);
    for (int64_t y = y0; y < y1; ++y)
        GdiSpan(t, y, x0, x1, pixel, rop2);
}

// ---- Pens, brushes and drawing state --------------------------------------------------------

GdiPen* GdiStockPen() {
    static GdiPen* pen = GdiMakeStock<GdiPen>(GDI_KIND_PEN, [](GdiPen&) {});  // black solid, as GDI's BLACK_PEN
    return pen;
}

GdiBrush* GdiStockBrush() {
    static GdiBrush* brush =
        GdiMakeStock<GdiBrush>(GDI_KIND_BRUSH, [](GdiBrush& b) { b.color = RGB(255, 255, 255); });  // WHITE_BRUSH
    return brush;
}

HPEN CreatePen(int style, int, COLORREF color) {
    if (style != PS_SOLID && style != PS_DOT && style != PS_NULL)
        return nullptr;
    GdiPen* pen = GdiMake<GdiPen>(GDI_KIND_PEN);
    if (pen) {
        pen->style = style;
        pen->color = color & 0xFFFFFF;
    }
    return pen;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    GdiBrush* brush = GdiMake<GdiBrush>(GDI_KIND_BRUSH);
    if (brush)
        brush->color = color & 0xFFFFFF;
    return brush;
}

HGDIOBJ GetStockObject(int object) {
    static GdiBrush* nullBrush = GdiMakeStock<GdiBrush>(GDI_KIND_BRUSH, [](GdiBrush& b) { b.hollow = true; });
    static GdiBrush* dcBrush = GdiMakeStock<GdiBrush>(GDI_KIND_BRUSH, [](GdiBrush& b) { b.dcColor = true; });
    static GdiPen* nullPen = GdiMakeStock<GdiPen>(GDI_KIND_PEN, [](GdiPen& p) { p.style = PS_NULL; });
    static GdiPen* dcPen = GdiMakeStock<GdiPen>(GDI_KIND_PEN, [](GdiPen& p) { p.dcColor = true; });
    switch (object) {
    case NULL_BRUSH: return nullBrush;
    case DC_BRUSH: return dcBrush;
    case NULL_PEN: return nullPen;
    case DC_PEN: return dcPen;
    default: return nullptr;
    }
}

COLORREF SetDCPenColor(HDC dc, COLORREF color) { return GdiSetColor(dc, &GdiDc::penColor, color); }

COLORREF SetDCBrushColor(HDC dc, COLORREF color) { return GdiSetColor(dc, &GdiDc::brushColor, color); }

int SetROP2(HDC handle, int mode) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc || (mode != R2_NOT && mode != R2_XORPEN && mode != R2_COPYPEN))
        return 0;
    return std::exchange(dc->rop2, mode);
}

int GetROP2(HDC handle) {
    GdiDc* dc = GdiLookupDc(handle);
    return dc ? dc->rop2 : 0;
}

BOOL SetViewportOrgEx(HDC handle, int x, int y, POINT* previous) {
    GdiDc* dc = GdiLookupDc(handle);
    return dc && GdiSetPoint(&dc->viewportOrg, x, y, previous);
}

BOOL GetViewportOrgEx(HDC handle, POINT* origin) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc || !origin)
        return 0;
    *origin = dc->viewportOrg;
    return 1;
}

// ---- Shapes --------------------------------------------------------------------------------

BOOL MoveToEx(HDC handle, int x, int y, POINT* previous) {
    GdiDc* dc = GdiLookupDc(handle);
    return dc && GdiSetPoint(&dc->position, x, y, previous);
}

BOOL LineTo(HDC handle, int x, int y) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc)
        return 0;
    GdiTarget t = GdiTargetOf(dc);
    GdiInk ink;
    if (GdiPenInk(dc, &ink))
        GdiWalkLine(t, dc->position.x + t.ox, dc->position.y + t.oy, x + t.ox, y + t.oy, ink);
    dc->position = {x, y};
    return 1;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
    uint32_t* p = GdiPixelAt(dc, x, y);
    if (!p)
        return CLR_INVALID;
    *p = GdiPixelFromColor(color);
    return color & 0xFFFFFF;
}

COLORREF GetPixel(HDC dc, int x, int y) {
    COLORREF screen;
    if (GdiScreenPixel(dc, x, y, &screen))
        return screen;
    const uint32_t* p = GdiPixelAt(dc, x, y);
    return p ? GdiPixelFromColor(*p) : CLR_INVALID;  // the swap is its own inverse
}

BOOL Polygon(HDC handle, const POINT* points, int count) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc || !points || count < 2)
        return 0;
    GdiTarget t = GdiTargetOf(dc);
    if (t.Empty())
        return 1;
    GdiInk ink;
    if (GdiBrushInk(dc, dc->brush, &ink)) {
        // Alternate fill: a pixel is inside when an odd number of edges cross its row's
        // centre line left of (or at) its centre. In doubled units the row's line is 2y + 1;
        // an edge crossing it at X counts for pixels with 2x + 1 >= X, so a centre on a left
        // edge is inside and one on a right edge is not.
        int64_t minY = INT64_MAX, maxY = INT64_MIN;
        for (int i = 0; i < count; ++i) {
            minY = std::min<int64_t>(minY, points[i].y + t.oy);
            maxY = std::max<int64_t>(maxY, points[i].y + t.oy);
        }
        thread_local std::vector<int64_t> crossings;  // grown once per thread, reused
        for (int64_t y = std::max(minY, t.y0); y < std::min(maxY, t.y1); ++y) {
            crossings.clear();
            i128 line = 2 * i128(y) + 1;
            for (int i = 0; i < count; ++i) {
                const POINT& p = points[i];
                const POINT& q = points[(i + 1) % count];
                i128 xa = i128(p.x) + t.ox, ya = i128(p.y) + t.oy, xb = i128(q.x) + t.ox, yb = i128(q.y) + t.oy;
                if ((2 * ya < line) == (2 * yb < line))
                    continue;
                i128 den = yb - ya, num = (line - 2 * ya) * (xb - xa);
                if (den < 0) {
                    den = -den;
                    num = -num;
                }
                i128 first = CeilDiv(num + (2 * xa - 1) * den, 2 * den);
                crossings.push_back(int64_t(std::clamp<i128>(first, t.x0, t.x1)));
            }
            std::sort(crossings.begin(), crossings.end());
            for (size_t k = 0; k + 1 < crossings.size(); k += 2)
                GdiSpan(t, y, crossings[k], crossings[k + 1], ink.pixel, ink.rop2);
        }
    }
    if (GdiPenInk(dc, &ink))
        for (int i = 0; i < count; ++i) {
            const POINT& p = points[i];
            const POINT& q = points[(i + 1) % count];
            GdiWalkLine(t, p.x + t.ox, p.y + t.oy, q.x + t.ox, q.y + t.oy, ink);
        }
    return 1;
}

BOOL Ellipse(HDC handle, int x0, int y0, int x1, int y1) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc)
        return 0;
    GdiDrawEllipse(dc, x0, y0, x1, y1, true, nullptr);
    return 1;
}

BOOL Arc(HDC handle, int x0, int y0, int x1, int y1, int xs, int ys, int xe, int ye) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc)
        return 0;
    POINT rays[2] = {{xs, ys}, {xe, ye}};
    GdiDrawEllipse(dc, x0, y0, x1, y1, false, rays);
    return 1;
}

int FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle) {
    GdiDc* dc = GdiLookupDc(handle);
    auto* brush = static_cast<GdiBrush*>(GdiLookup(brushHandle, GDI_KIND_BRUSH));
    if (!dc || !rect || !brush)
        return 0;
    GdiTarget t = GdiTargetOf(dc);
    GdiInk ink;
    if (GdiBrushInk(dc, brush, &ink))
        GdiFillRect(t, int64_t(rect->left) + t.ox, int64_t(rect->top) + t.oy, int64_t(rect->right) + t.ox,
                int64_t(rect->bottom) + t.oy, ink.pixel, R2_COPYPEN);
    return 1;
}

BOOL PatBlt(HDC handle, int x, int y, int width, int height, uint32_t rop) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc)
        return 0;
    GdiInk ink = {0, R2_COPYPEN, false};
    switch (rop) {
    case PATCOPY:
    case PATINVERT:
        if (!GdiBrushInk(dc, dc->brush, &ink))
            return 1;
        ink.rop2 = rop == PATCOPY ? R2_COPYPEN : R2_XORPEN;
        break;
    case DSTINVERT: ink.rop2 = R2_NOT; break;
    case BLACKNESS: break;
    case WHITENESS: ink.pixel = 0xFFFFFF; break;
    default: return 0;
    }
    GdiTarget t = GdiTargetOf(dc);
    int64_t x0 = int64_t(x) + t.ox, y0 = int64_t(y) + t.oy, x1 = x0 + width, y1 = y0 + height;
    GdiFillRect(t, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1), ink.pixel, ink.rop2);
    return 1;
}

BOOL InvertRect(HDC handle, const RECT* rect) {
    if (!rect)
        return 0;
    return PatBlt(handle, rect->left, rect->top, int(int64_t(rect->right) - rect->left),
                  int(int64_t(rect->bottom) - rect->top), DSTINVERT);
}

// ---- Clip regions ----------------------------------------------------------------------------

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    GdiRegion* region = GdiMake<GdiRegion>(GDI_KIND_REGION);
    if (region)
        region->box = GdiNormalRect(left, top, right, bottom);
    return region;
}

int GetRgnBox(HRGN handle, RECT* box) {
    auto* region = static_cast<GdiRegion*>(GdiLookup(handle, GDI_KIND_REGION));
    if (!region || !box)
        return RGN_ERROR;
    *box = region->box;
    return GdiRegionKind(region->box);
}

int GetClipRgn(HDC handle, HRGN regionHandle) {
    GdiDc* dc = GdiLookupDc(handle);
    auto* region = static_cast<GdiRegion*>(GdiLookup(regionHandle, GDI_KIND_REGION));
    if (!dc || !region)
        return -1;
    if (!dc->clipped)
        return 0;
    region->box = dc->clip;
    return 1;
}

int SelectClipRgn(HDC handle, HRGN regionHandle) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc)
        return RGN_ERROR;
    if (!regionHandle) {
        dc->clipped = false;
        dc->clip = {};
        return SIMPLEREGION;
    }
    auto* region = static_cast<GdiRegion*>(GdiLookup(regionHandle, GDI_KIND_REGION));
    if (!region)
        return RGN_ERROR;
    dc->clipped = true;
    dc->clip = region->box;
    return GdiRegionKind(dc->clip);
}

int IntersectClipRect(HDC handle, int left, int top, int right, int bottom) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc)
        return RGN_ERROR;
    RECT r = GdiNormalRect(int64_t(left) + dc->viewportOrg.x, int64_t(top) + dc->viewportOrg.y,
                           int64_t(right) + dc->viewportOrg.x, int64_t(bottom) + dc->viewportOrg.y);
    RECT base = dc->clipped ? dc->clip : RECT{0, 0, dc->bitmap->width, dc->bitmap->height};
    RECT both = {std::max(r.left, base.left), std::max(r.top, base.top), std::min(r.right, base.right),
                 std::min(r.bottom, base.bottom)};
    dc->clipped = true;
    dc->clip = GdiRegionKind(both) == SIMPLEREGION ? both : RECT{};
    return GdiRegionKind(dc->clip);
}

// ---- Bitmaps -------------------------------------------------------------------------------

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
    if (width <= 0 || height <= 0)
        return nullptr;
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
}

BOOL BitBlt(HDC handle, int x, int y, int width, int height, HDC sourceHandle, int sx, int sy, uint32_t rop) {
    GdiDc* dc = GdiLookupDc(handle);
    GdiDc* source = GdiLookupDc(sourceHandle);
    if (!dc || !source || rop != SRCCOPY)
        return 0;
    GdiTarget t = GdiTargetOf(dc);
    const GdiBitmap* from = source->bitmap;
    int64_t dx0 = int64_t(x) + t.ox, dy0 = int64_t(y) + t.oy;
    int64_t sx0 = int64_t(sx) + source->viewportOrg.x, sy0 = int64_t(sy) + source->viewportOrg.y;
    int64_t w = width, h = height;
    // Trim each side to what both surfaces hold.
    auto trim = [](int64_t& d, int64_t& s, int64_t& n, int64_t dlo, int64_t dhi, int64_t shi) {
        int64_t cut = std::max({int64_t(0), dlo - d, -s});
        d += cut;
        s += cut;
        n = std::min({n - cut, dhi - d, shi - s});
    };
    trim(dx0, sx0, w, t.x0, t.x1, from->width);
    trim(dy0, sy0, h, t.y0, t.y1, from->height);
    if (w <= 0 || h <= 0)
        return 1;
    // Rows go in the order that keeps an overlapping copy within one bitmap intact.
    bool upward = from == t.bitmap && dy0 > sy0;
    for (int64_t k = 0; k < h; ++k) {
        int64_t row = upward ? h - 1 - k : k;
        memmove(t.bitmap->Row(int32_t(dy0 + row)) + dx0, from->Row(int32_t(sy0 + row)) + sx0, size_t(w) * 4);
    }
    return 1;
}

}  // namespace Platform
