// Plays arbitrary drawing calls on a 64 x 64 DC: extreme and degenerate coordinates,
// polygons of any shape, nested clips, origins, mix modes and blits. Every pixel written
// must land inside the bitmap (AddressSanitizer watches its exact block).
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/Gdi/Gdi.h"

using namespace Platform;

namespace {

// Reads the input as a stream of small numbers; past the end it gives zeros.
struct Reader {
    // The bytes belong to the caller of the fuzz entry point. Byte moves this pointer on and
    // lowers size together, so size is what remains unread.
    const uint8_t* data;
    size_t size;

    uint8_t Byte() {
        // Nothing moves once the input is used up, so a call begun on the last byte still gets its
        // remaining arguments, from zeros.
        if (!size)
            return 0;
        --size;
        return *data++;
    }
    // A coordinate: mostly near the bitmap, often at the ends of the int range.
    int Coord() {
        static const int EXTREMES[] = {INT_MIN, INT_MIN + 1, -65536, -1, 0, 63, 64, 65536, INT_MAX - 1, INT_MAX};
        // The first byte picks the range. 0 to 63 gives -16 to 78, on and just around the bitmap:
        // bytes 20 and 5 make 20 - 16 + 5 = 9. 64 to 127 picks a table entry, and higher values
        // read four raw bytes. Past the end of the input the result is -16.
        uint8_t kind = Byte();
        if (kind < 64)
            return int(kind) - 16 + (Byte() & 31);
        if (kind < 128)
            return EXTREMES[Byte() % (sizeof(EXTREMES) / sizeof(EXTREMES[0]))];
        // Bytes arrive high one first and are shifted as unsigned, which keeps the sign bit out of
        // a signed shift: FF FF FF FE becomes -2.
        int32_t raw = 0;
        for (int i = 0; i < 4; ++i)
            raw = int32_t(uint32_t(raw) << 8 | Byte());
        return raw;
    }
};

HBITMAP Bitmap(int width, int height) {
    BITMAPINFO info = {};
    // The sign of the height sets the row order: -64 makes a top-down bitmap, 9 a bottom-up one.
    info.bmiHeader = {40, width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in = {data, size};
    HDC dc = CreateCompatibleDC(nullptr), source = CreateCompatibleDC(nullptr);
    HBITMAP target = Bitmap(64, -64), other = Bitmap(17, 9);  // the second bottom-up
    SelectObject(dc, target);
    SelectObject(source, other);
    HPEN dotted = CreatePen(PS_DOT, 1, RGB(1, 2, 3));
    HBRUSH brush = CreateSolidBrush(RGB(4, 5, 6));
    HGDIOBJ pens[] = {GetStockObject(DC_PEN), GetStockObject(NULL_PEN), dotted};
    HGDIOBJ brushes[] = {GetStockObject(DC_BRUSH), GetStockObject(NULL_BRUSH), brush};
    // 0 and 99 lie outside the valid mix modes, so the refusal path is played too.
    static const int ROP2[] = {R2_COPYPEN, R2_XORPEN, R2_NOT, 0, 99};
    static const uint32_t ROPS[] = {PATCOPY, PATINVERT, DSTINVERT, BLACKNESS, WHITENESS, SRCCOPY};
    // A stack of saved clips owned by this function. A null entry records that the DC had no clip
    // when it was pushed.
    std::vector<HRGN> clips;
    std::vector<POINT> points;
    // The step limit bounds the time one input can take, however long it is.
    for (int step = 0; step < 256 && in.size; ++step) {
        switch (in.Byte() % 16) {
        case 0: MoveToEx(dc, in.Coord(), in.Coord(), nullptr); break;
        case 1: LineTo(dc, in.Coord(), in.Coord()); break;
        case 2: {
            // 0 to 23 points, so empty and one-point polygons are passed as well.
            points.resize(in.Byte() % 24);
            for (POINT& p : points)
                p = {in.Coord(), in.Coord()};
            Polygon(dc, points.data(), int(points.size()));
            break;
        }
        case 3: Ellipse(dc, in.Coord(), in.Coord(), in.Coord(), in.Coord()); break;
        case 4: Arc(dc, in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord()); break;
        case 5: {
            RECT r = {in.Coord(), in.Coord(), in.Coord(), in.Coord()};
            FillRect(dc, &r, static_cast<HBRUSH>(brushes[in.Byte() % 3]));
            break;
        }
        case 6: PatBlt(dc, in.Coord(), in.Coord(), in.Coord(), in.Coord(), ROPS[in.Byte() % 6]); break;
        case 7: {
            RECT r = {in.Coord(), in.Coord(), in.Coord(), in.Coord()};
            InvertRect(dc, &r);
            break;
        }
        case 8: SetROP2(dc, ROP2[in.Byte() % 5]); break;
        case 9: SetViewportOrgEx(dc, in.Coord(), in.Coord(), nullptr); break;
        case 10: IntersectClipRect(dc, in.Coord(), in.Coord(), in.Coord(), in.Coord()); break;
        case 11: {  // push the clip
            HRGN saved = CreateRectRgn(0, 0, 0, 0);
            // Any result but 1 means no clip was copied out. Null is pushed instead, and popping
            // it removes clipping.
            if (GetClipRgn(dc, saved) != 1) {
                DeleteObject(saved);
                saved = nullptr;
            }
            clips.push_back(saved);
            break;
        }
        case 12:  // pop the clip
            if (!clips.empty()) {
                // The region is deleted right after it is selected, so the DC must not depend on
                // this handle afterwards.
                SelectClipRgn(dc, clips.back());
                DeleteObject(clips.back());
                clips.pop_back();
            }
            break;
        case 13: {
            int x = in.Coord(), y = in.Coord();
            SetPixel(dc, x, y, RGB(7, 8, 9));
            GetPixel(dc, x, y);
            break;
        }
        case 14:
            SetViewportOrgEx(source, in.Coord(), in.Coord(), nullptr);
            // With an even byte the DC is its own source, which brings overlapping copies.
            BitBlt(dc, in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Byte() & 1 ? source : dc, in.Coord(),
                   in.Coord(), ROPS[in.Byte() % 6]);
            break;
        default:
            SelectObject(dc, pens[in.Byte() % 3]);
            SelectObject(dc, brushes[in.Byte() % 3]);
            SetDCPenColor(dc, RGB(in.Byte(), in.Byte(), in.Byte()));
            break;
        }
    }
    for (HRGN r : clips)
        DeleteObject(r);
    // The DCs go first, so the bitmaps, pen and brush are no longer selected when they are
    // deleted.
    DeleteDC(dc);
    DeleteDC(source);
    DeleteObject(target);
    DeleteObject(other);
    DeleteObject(dotted);
    DeleteObject(brush);
    return 0;
}
