/*
 * Implements GDI device contexts, the objects selected into them, 32-bit bitmaps and rounding
 * arithmetic in plain memory. A handle is the address of its object, and a registry of live
 * addresses decides whether it may be used, so entry points look a handle up before touching it.
 * Each object counts the DCs it is selected into: SelectObject and DeleteDC keep the count, and
 * DeleteObject refuses while it is above zero. An object must have its kind set before it is
 * registered, and be unregistered before it is freed.
 */
#include <algorithm>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>

#include "Platform/Gdi/GdiInternal.h"

namespace Platform {

namespace {

// Guards the set of live handles. It is taken inside the registry functions, so it must not be
// held when calling them.
std::mutex s_registryLock;

// Leaked on purpose: handles may be checked from exit actions after static destruction.
std::unordered_set<const void*>& GdiLive() {
    static auto* live = new std::unordered_set<const void*>;
    return *live;
}

// What a new DC holds until the caller selects its own bitmap.
GdiBitmap* GdiStockBitmap() {
    // One bitmap of a single pixel serves all DCs. Its pixel is static rather than owned, and the
    // stock flag keeps DeleteObject from freeing it. It is registered so that a caller can select
    // it back.
    static GdiBitmap* stock = [] {
        static uint32_t pixel = 0;
        auto* bitmap = new GdiBitmap;
        bitmap->kind = GDI_KIND_BITMAP;
        bitmap->stock = true;
        bitmap->width = bitmap->height = bitmap->stride = 1;
        bitmap->pixels = &pixel;
        GdiRegister(bitmap);
        return bitmap;
    }();
    return stock;
}

// Null is allowed because a DC's font slot may be empty.
void GdiRelease(GdiObject* object) {
    if (object)
        --object->selections;
}

// Puts selected into the DC's slot of its kind and answers what was there.
template <class T>
HGDIOBJ GdiSelect(T*& slot, T* selected) {
    // The slot is a reference to the DC's own pointer. Replacing A with B takes B from 0 to 1 and
    // A from 1 to 0; selecting what is already there changes no count.
    T* previous = slot;
    if (previous != selected) {
        ++selected->selections;
        GdiRelease(previous);
        slot = selected;
    }
    return previous;
}

}  // namespace

void GdiRegister(GdiObject* object) {
    std::lock_guard lock(s_registryLock);
    GdiLive().insert(object);
}

// Must come before the delete, so that the handle stops resolving while its memory is still valid.
void GdiUnregister(GdiObject* object) {
    std::lock_guard lock(s_registryLock);
    GdiLive().erase(object);
}

// Membership is tested before the pointer is followed, so a stale or foreign handle gives null
// without being read. The kind check is what makes the callers' downcasts valid.
GdiObject* GdiLookup(const void* handle, GdiKind kind) {
    if (!handle)
        return nullptr;
    std::lock_guard lock(s_registryLock);
    if (!GdiLive().count(handle))
        return nullptr;
    auto* object = static_cast<GdiObject*>(const_cast<void*>(handle));
    return object->kind == kind ? object : nullptr;
}

// ---- Device contexts and objects -----------------------------------------------------------

HDC CreateCompatibleDC(HDC) {
    // The DC argument is unused: each new DC starts from the same stock objects.
    auto* dc = new (std::nothrow) GdiDc;
    if (!dc)
        return nullptr;
    dc->kind = GDI_KIND_DC;
    dc->bitmap = GdiStockBitmap();
    dc->font = GdiStockFont();
    dc->pen = GdiStockPen();
    dc->brush = GdiStockBrush();
    // The stock objects' counts are never read (they are never deleted); kept for symmetry
    // with SelectObject, which releases whatever it replaces.
    ++dc->bitmap->selections;
    ++dc->pen->selections;
    ++dc->brush->selections;
    // The stock font can be null, and the slot then stays empty.
    if (dc->font)
        ++dc->font->selections;
    GdiRegister(dc);
    return dc;
}

// Lowers the counts but leaves the slots filled, so it may run only once for a DC, at the end of
// its life.
void GdiDcReleaseObjects(GdiDc* dc) {
    GdiRelease(dc->bitmap);
    GdiRelease(dc->font);
    GdiRelease(dc->pen);
    GdiRelease(dc->brush);
}

BOOL DeleteDC(HDC handle) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc || dc->window)
        return 0;  // a window's DC goes back through ReleaseDC
    GdiUnregister(dc);
    // After this, bitmaps and fonts that were still selected can be deleted by their owner.
    GdiDcReleaseObjects(dc);
    delete dc;
    return 1;
}

// The old objects go back first: while the scope's own bitmap and font are selected, DeleteObject
// would refuse them and they would leak. A null bitmap or font is harmless, as its lookup fails
// and DeleteObject returns 0.
GdiDcScope::~GdiDcScope() {
    if (oldFont)
        SelectObject(dc, oldFont);
    if (oldBitmap)
        SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteObject(font);
    DeleteDC(dc);
}

// The kind of the object picks the slot, and the answer is the object that was there, for the
// caller to put back later. A region or an unknown handle matches no slot and gives null.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc)
        return nullptr;
    // The stock bitmap is exempt from the one-DC rule, since new DCs share it, and selecting a
    // bitmap again into its own DC is allowed.
    if (auto* bitmap = static_cast<GdiBitmap*>(GdiLookup(object, GDI_KIND_BITMAP))) {
        // A bitmap is the drawing surface of one DC at a time.
        if (bitmap->selections > 0 && !bitmap->stock && dc->bitmap != bitmap)
            return nullptr;
        return GdiSelect(dc->bitmap, bitmap);
    }
    if (auto* font = static_cast<GdiFont*>(GdiLookup(object, GDI_KIND_FONT)))
        return GdiSelect(dc->font, font);
    if (auto* pen = static_cast<GdiPen*>(GdiLookup(object, GDI_KIND_PEN)))
        return GdiSelect(dc->pen, pen);
    if (auto* brush = static_cast<GdiBrush*>(GdiLookup(object, GDI_KIND_BRUSH)))
        return GdiSelect(dc->brush, brush);
    return nullptr;
}

// Tries each kind in turn, because the lookup needs one. A DC is not in the list, so its handle
// gives 0.
BOOL DeleteObject(HGDIOBJ handle) {
    for (GdiKind kind : {GDI_KIND_BITMAP, GDI_KIND_FONT, GDI_KIND_PEN, GDI_KIND_BRUSH, GDI_KIND_REGION}) {
        GdiObject* object = GdiLookup(handle, kind);
        if (!object)
            continue;
        // Reported as success, but nothing is freed.
        if (object->stock)
            return 1;
        // Deleting a selected object would leave its DC drawing into freed memory.
        if (object->selections > 0)
            return 0;
        GdiUnregister(object);
        // The cast to the real type makes delete run that type's destructor, which for a bitmap
        // frees its owned pixels. The default case can only be a region, the last kind in the
        // list.
        switch (kind) {
        case GDI_KIND_BITMAP: delete static_cast<GdiBitmap*>(object); break;
        case GDI_KIND_FONT: delete static_cast<GdiFont*>(object); break;
        case GDI_KIND_PEN: delete static_cast<GdiPen*>(object); break;
        case GDI_KIND_BRUSH: delete static_cast<GdiBrush*>(object); break;
        default: delete static_cast<GdiRegion*>(object); break;
        }
        return 1;
    }
    return 0;
}

// The out pointer is cleared first, so it is null after any failure.
HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, unsigned usage, void** bits, void*, uint32_t) {
    if (bits)
        *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS)
        return nullptr;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 || header.biBitCount != 32 ||
        header.biCompression != BI_RGB)
        return nullptr;
    int64_t width = header.biWidth;
    // Widened before negating, because the negative of INT32_MIN does not fit in 32 bits.
    int64_t height = header.biHeight < 0 ? -int64_t(header.biHeight) : int64_t(header.biHeight);
    // The pixel bytes must fit in an int32: 16384 x 32767 takes 2147418112 and passes, while one
    // row more makes 2^31 and is refused.
    if (width <= 0 || height <= 0 || width * height * 4 > INT32_MAX)
        return nullptr;
    auto* bitmap = new (std::nothrow) GdiBitmap;
    if (!bitmap)
        return nullptr;
    // The trailing () zeroes the pixels.
    bitmap->owned.reset(new (std::nothrow) uint32_t[size_t(width * height)]());
    if (!bitmap->owned) {
        delete bitmap;
        return nullptr;
    }
    bitmap->kind = GDI_KIND_BITMAP;
    // The stride counts pixels, not bytes, and rows of 32-bit pixels need no padding.
    bitmap->width = bitmap->stride = int32_t(width);
    bitmap->height = int32_t(height);
    // A negative height marks an image whose first row in memory is the top one.
    bitmap->topDown = header.biHeight < 0;
    bitmap->pixels = bitmap->owned.get();
    GdiRegister(bitmap);
    // The pixels belong to the bitmap, so this pointer dies with DeleteObject.
    if (bits)
        *bits = bitmap->pixels;
    return bitmap;
}

// ---- State ---------------------------------------------------------------------------------

int SetMapMode(HDC handle, int mode) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc || mode != MM_TEXT)
        return 0;
    // The setters here answer the previous value, so that a caller can restore it.
    return std::exchange(dc->mapMode, mode);
}

// The member pointer lets both colours share one body. The mask drops the top byte, 0xFF102030
// becoming 0x102030, so a stored colour can't be mistaken for CLR_INVALID.
COLORREF GdiSetColor(HDC handle, COLORREF GdiDc::*field, COLORREF color) {
    GdiDc* dc = GdiLookupDc(handle);
    return dc ? std::exchange(dc->*field, color & 0xFFFFFF) : CLR_INVALID;
}

COLORREF SetTextColor(HDC dc, COLORREF color) { return GdiSetColor(dc, &GdiDc::textColor, color); }

COLORREF SetBkColor(HDC dc, COLORREF color) { return GdiSetColor(dc, &GdiDc::bkColor, color); }

int SetBkMode(HDC handle, int mode) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    return std::exchange(dc->bkMode, mode);
}

unsigned SetTextAlign(HDC handle, unsigned align) {
    GdiDc* dc = GdiLookupDc(handle);
    // Failure is GDI_ERROR rather than 0, because TA_LEFT | TA_TOP is itself 0 and a valid
    // previous value.
    if (!dc || align != (TA_LEFT | TA_TOP))
        return GDI_ERROR;
    return std::exchange(dc->textAlign, align);
}

// ---- Arithmetic ----------------------------------------------------------------------------

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0)
        return -1;
    // The product of two ints always fits in 64 bits.
    int64_t product = int64_t(number) * numerator;
    int64_t divisor = denominator;
    // With the divisor made positive, the product alone carries the sign for the rounding below.
    if (divisor < 0) {
        product = -product;
        divisor = -divisor;
    }
    // Half the divisor pushes the quotient away from zero before truncation.
    int64_t half = divisor / 2;
    // 7 * 1 / 2 has half 1 and gives 8 / 2 = 4; -7 gives -8 / 2 = -4, so halves round away from
    // zero on both sides.
    int64_t result = product >= 0 ? (product + half) / divisor : (product - half) / divisor;
    // A quotient outside int gives -1, which is also a possible true result, so -1 alone does not
    // prove failure.
    if (result > INT32_MAX || result < INT32_MIN)
        return -1;
    return int(result);
}

}  // namespace Platform
