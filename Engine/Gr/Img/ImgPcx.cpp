#include "Engine/Gr/Img/ImgPcx.h"

#include <cstring>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgPal.h"

namespace {

// Header fields (128 bytes).
constexpr unsigned PCX_MANUFACTURER = 0;
constexpr unsigned PCX_VERSION = 1;
constexpr unsigned PCX_ENCODING = 2;
constexpr unsigned PCX_BITS = 3;
constexpr unsigned PCX_X_MIN = 4;
constexpr unsigned PCX_Y_MIN = 6;
constexpr unsigned PCX_X_MAX = 8;
constexpr unsigned PCX_Y_MAX = 10;
constexpr unsigned PCX_X_RES = 12;
constexpr unsigned PCX_Y_RES = 14;
constexpr unsigned PCX_EGA_PALETTE = 16;  // 16 red, green, blue triples
constexpr unsigned PCX_RESERVED = 64;
constexpr unsigned PCX_PLANES = 65;
constexpr unsigned PCX_LINE_BYTES = 66;
constexpr unsigned PCX_PALETTE_KIND = 68;
constexpr unsigned PCX_HEADER_BYTES = 128;

constexpr unsigned PCX_MANUFACTURER_ZSOFT = 10;
constexpr unsigned PCX_VERSION_WRITTEN = 5;
constexpr unsigned PCX_ENCODING_RLE = 1;
constexpr unsigned PCX_KIND_COLOR = 1;
constexpr unsigned PCX_KIND_GREY = 2;
constexpr unsigned PCX_RESOLUTION = 72;
constexpr unsigned PCX_EGA_FIRST = 240;  // the 256-colour entries the header's 16 repeat

// The palette footer: SIGNATURE2 and 256 red, green, blue triples.
constexpr u8 SIGNATURE2 = 12;
constexpr unsigned PCX_FOOTER_BYTES = 769;

// Run-length codes: the top two bits set, a count in the low six.
constexpr unsigned PCX_RUN = 0xC0;
constexpr unsigned PCX_RUN_MAX = 63;

struct PcxHeader {
    int format;
    Coord2u dims;
    u32 planes;
    u32 lineBytes;  // at least the width; PCX lines are usually padded to even
    bool footer;
};

// Reads and checks a PCX header; quiet but for an image too large to load, dims never
// zero.
bool ParseHeader(const u8* p, u32 bytes, PcxHeader* h) {
    if (bytes < PCX_HEADER_BYTES || p[PCX_MANUFACTURER] != PCX_MANUFACTURER_ZSOFT || p[PCX_VERSION] < 5 ||
        p[PCX_ENCODING] != PCX_ENCODING_RLE || p[PCX_BITS] != 8 || p[PCX_RESERVED])
        return false;
    u32 xMin = ImgCodecGet16(p + PCX_X_MIN), xMax = ImgCodecGet16(p + PCX_X_MAX);
    u32 yMin = ImgCodecGet16(p + PCX_Y_MIN), yMax = ImgCodecGet16(p + PCX_Y_MAX);
    h->planes = p[PCX_PLANES];
    u32 kind = ImgCodecGet16(p + PCX_PALETTE_KIND);
    h->lineBytes = ImgCodecGet16(p + PCX_LINE_BYTES);
    if (xMin > xMax || yMin > yMax || (h->planes != 1 && h->planes != 3) || h->lineBytes < xMax - xMin + 1 ||
        (kind != PCX_KIND_COLOR && kind != PCX_KIND_GREY))
        return false;
    h->dims = {xMax - xMin + 1, yMax - yMin + 1};
    h->footer = h->planes == 1 && kind == PCX_KIND_COLOR;
    if (h->footer && (bytes < PCX_HEADER_BYTES + PCX_FOOTER_BYTES || p[bytes - PCX_FOOTER_BYTES] != SIGNATURE2))
        return false;
    h->format = h->planes == 3 ? GR_FORMAT_RGB_888 : h->footer ? GR_FORMAT_P_8 : GR_FORMAT_L_8;
    // Before the data's size, so that a too large image is told, not taken for a short file.
    if (!ImgCodecCheckDims("ImgPcx", h->format, h->dims, false))
        return false;
    return bytes >= PCX_HEADER_BYTES + u64(h->planes) * h->dims.y + (h->footer ? PCX_FOOTER_BYTES : 0);
}

// Expands one plane line of lineBytes bytes, the first width of them into dest, step
// bytes apart (the rest is the padding that makes lines even); returns where the next
// line's codes start. Bytes past end read as 0; a run that outlasts the line is dropped
// at its end. Hot.
const u8* DecodeLine(const u8* src, const u8* end, u8* dest, u32 step, u32 width, u32 lineBytes) {
    u32 left = width, padding = lineBytes - width;
    while ((left || padding) && src < end) {
        u32 code = *src++;
        u32 count = 1;
        u8 value = u8(code);
        if (code >= PCX_RUN) {
            count = code & PCX_RUN_MAX;
            if (!count)
                continue;
            value = src < end ? *src++ : 0;
        }
        u32 take = count < left ? count : left;
        if (step == 1) {
            memset(dest, value, take);
            dest += take;
        } else {
            for (u32 i = 0; i < take; ++i, dest += step)
                *dest = value;
        }
        left -= take;
        count -= take;
        padding -= count < padding ? count : padding;
    }
    for (; left; --left, dest += step)
        *dest = 0;
    return src;
}

bool Decode(const u8* p, u32 bytes, const PcxHeader& h, u8* level, u32* palette) {
    const u8* src = p + PCX_HEADER_BYTES;
    const u8* end = p + bytes - (h.footer ? PCX_FOOTER_BYTES : 0);
    u64 rowBytes = u64(h.dims.x) * h.planes;
    for (u32 y = 0; y < h.dims.y; ++y, level += rowBytes)
        for (u32 plane = 0; plane < h.planes; ++plane)
            src = DecodeLine(src, end, level + h.planes - 1 - plane, h.planes, h.dims.x, h.lineBytes);
    if (palette) {
        if (!h.footer)
            return false;
        const u8* rgb = end + 1;
        for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i, rgb += 3)
            palette[i] = 0xFF000000 | u32(rgb[0]) << 16 | u32(rgb[1]) << 8 | rgb[2];
    }
    return true;
}

// Run-length encodes one plane line (width bytes step apart) at out; returns its end.
u8* EncodeLine(const u8* src, u32 step, u32 width, u8* out) {
    for (u32 x = 0; x < width;) {
        u8 value = src[u64(x) * step];
        u32 run = 1;
        while (run < PCX_RUN_MAX && x + run < width && src[u64(x + run) * step] == value)
            ++run;
        if (run > 1 || value >= PCX_RUN)
            *out++ = u8(PCX_RUN | run);
        *out++ = value;
        x += run;
    }
    return out;
}

// Page dims of level n: each halves the one before, never below 1.
Coord2u HalfDims(const Coord2u& dims) { return {dims.x > 1 ? dims.x / 2 : 1, dims.y > 1 ? dims.y / 2 : 1}; }

// A checked DCX file: format, dims and each page's byte range.
struct DcxFile {
    int format;  // the pages' own, or RGB 888 for paletted pages of different palettes
    Coord2u dims;
    u32 pages;  // every page of the table
    u32 stored;  // the pages an image block holds: at most the full chain of dims
    bool ownPalettes;  // paletted pages read each through its own palette
    u32 start[DCX_MAX_PAGES + 1];  // page i is [start[i], start[i + 1])
};

// Whether page i's palette footer is page 0's.
bool SamePalette(const u8* p, const DcxFile& f, u32 i) {
    return !memcmp(p + f.start[1] - PCX_FOOTER_BYTES, p + f.start[i + 1] - PCX_FOOTER_BYTES, PCX_FOOTER_BYTES);
}

// Reads the offset table and every page header; quiet but for a page too large.
bool ParseDcx(const u8* p, u32 bytes, DcxFile* f) {
    if (bytes < 12 || ImgCodecGet32(p) != DCX_MAGIC)
        return false;
    u32 count = 0;
    for (; count < DCX_MAX_PAGES; ++count) {
        u64 at = 4 + 4 * u64(count);
        if (at + 4 > bytes)
            return false;
        u32 offset = ImgCodecGet32(p + at);
        if (!offset)
            break;
        if (count && offset <= f->start[count - 1])
            return false;
        f->start[count] = offset;
    }
    if (!count || f->start[0] < 4 + 4 * count)
        return false;
    f->start[count] = bytes;
    Coord2u dims = {0, 0};
    for (u32 i = 0; i < count; ++i) {
        if (f->start[i + 1] > bytes || f->start[i + 1] <= f->start[i])
            return false;
        PcxHeader h;
        if (!ParseHeader(p + f->start[i], f->start[i + 1] - f->start[i], &h))
            return false;
        if (i == 0) {
            f->format = h.format;
            f->dims = dims = h.dims;
        } else {
            dims = HalfDims(dims);
            if (h.format != f->format || h.dims.x != dims.x || h.dims.y != dims.y)
                return false;
        }
    }
    // The file's levels are its pages; 1 x 1 pages past the chain have no room in a block.
    u32 chain = ImgCalcLevelCount(f->dims);
    f->pages = count;
    f->stored = count < chain ? count : chain;
    // One palette serves every level of an image: pages of their own palettes (as tools
    // write mip chains, each level quantised apart) keep their colours as RGB 888.
    f->ownPalettes = false;
    for (u32 i = 1; i < f->stored && f->format == GR_FORMAT_P_8 && !f->ownPalettes; ++i)
        f->ownPalettes = !SamePalette(p, *f, i);
    if (f->ownPalettes)
        f->format = GR_FORMAT_RGB_888;
    return true;
}

// Decodes page i into level (of the file's format); the palette, when passed, receives
// a paletted page's.
bool DecodePage(const u8* p, const DcxFile& f, u32 i, void* level, u32* palette) {
    const u8* page = p + f.start[i];
    u32 pageBytes = f.start[i + 1] - f.start[i];
    PcxHeader h;
    if (!ParseHeader(page, pageBytes, &h))
        return false;
    if (!f.ownPalettes)
        return Decode(page, pageBytes, h, static_cast<u8*>(level), palette);
    TFArray<u8, CArrayGrowExact> indices{h.dims.x * h.dims.y};
    u32 own[IMG_PAL_ENTRIES];
    void* dest[1] = {level};
    const void* source[1] = {indices.Ptr()};
    return Decode(page, pageBytes, h, indices.Ptr(), own) &&
           ImgBlt(dest, nullptr, GR_FORMAT_RGB_888, nullptr, source, own, GR_FORMAT_P_8, nullptr, h.dims, 1, 0, nullptr);
}

}  // namespace

bool ImgPcxWritable(int format) {
    return format == GR_FORMAT_RGB_888 || format == GR_FORMAT_L_8 || format == GR_FORMAT_P_8;
}

u32 ImgPcxIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels) {
    PcxHeader h;
    return ParseHeader(static_cast<const u8*>(data), bytes, &h) &&
           ImgCodecAccept("ImgPcx", h.format, h.dims, 1, format, dims, levels);
}

bool ImgPcxDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                  u32* palette) {
    if (!ASSERT(levels == 1) || !ASSERT(bits))
        return false;
    const u8* p = static_cast<const u8*>(data);
    PcxHeader h;
    if (!ParseHeader(p, bytes, &h) || !ImgCodecSameImage(format, dims, h.format, h.dims) ||
        !Decode(p, bytes, h, static_cast<u8*>(bits[0]), palette))
        return ImgCodecCorrupt("ImgPcxDecode");
    return true;
}

u32 ImgPcxWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData) {
    // x and y maximum hold width - 1 and height - 1, the line length the width.
    if (!ImgCodecCanWrite(ImgPcxWritable(format), format, dims, levels, palette) || dims.x > 0xFFFF || dims.y > 0x10000)
        return 0;
    bool paletted = format == GR_FORMAT_P_8;
    u32 planes = ImgFmtGetBitCount(format) / 8;
    u32 footerBytes = planes == 1 ? PCX_FOOTER_BYTES : 0;
    if (!ImgCodecSizeFile(fileData, PCX_HEADER_BYTES + 2 * u64(dims.x) * dims.y * planes + footerBytes))
        return 0;

    u8* out = fileData->Ptr();
    memset(out, 0, PCX_HEADER_BYTES);
    out[PCX_MANUFACTURER] = PCX_MANUFACTURER_ZSOFT;
    out[PCX_VERSION] = PCX_VERSION_WRITTEN;
    out[PCX_ENCODING] = PCX_ENCODING_RLE;
    out[PCX_BITS] = 8;
    ImgCodecPut16(out + PCX_X_MAX, dims.x - 1);
    ImgCodecPut16(out + PCX_Y_MAX, dims.y - 1);
    ImgCodecPut16(out + PCX_X_RES, PCX_RESOLUTION);
    ImgCodecPut16(out + PCX_Y_RES, PCX_RESOLUTION);
    out[PCX_PLANES] = u8(planes);
    ImgCodecPut16(out + PCX_LINE_BYTES, dims.x);
    ImgCodecPut16(out + PCX_PALETTE_KIND, format == GR_FORMAT_L_8 ? PCX_KIND_GREY : PCX_KIND_COLOR);

    u8* dest = out + PCX_HEADER_BYTES;
    const u8* row = static_cast<const u8*>(bits[0]);
    u64 rowBytes = u64(dims.x) * planes;
    for (u32 y = 0; y < dims.y; ++y, row += rowBytes)
        for (u32 plane = 0; plane < planes; ++plane)
            dest = EncodeLine(row + planes - 1 - plane, planes, dims.x, dest);
    if (footerBytes) {
        *dest++ = SIGNATURE2;
        u8* rgb = dest;
        for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i) {
            u32 color = paletted ? palette[i] : i * 0x010101;
            *dest++ = u8(color >> 16);
            *dest++ = u8(color >> 8);
            *dest++ = u8(color);
        }
        memcpy(out + PCX_EGA_PALETTE, rgb + 3 * PCX_EGA_FIRST, 3 * (IMG_PAL_ENTRIES - PCX_EGA_FIRST));
    }
    fileData->Trim(static_cast<unsigned>(dest - out));
    return 1;
}

u32 ImgDcxIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels) {
    DcxFile f;
    return ParseDcx(static_cast<const u8*>(data), bytes, &f) &&
           ImgCodecAccept("ImgDcx", f.format, f.dims, f.pages, format, dims, levels);
}

bool ImgDcxDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                  u32* palette) {
    if (!ASSERT(bits))
        return false;
    const u8* p = static_cast<const u8*>(data);
    DcxFile f;
    if (!ParseDcx(p, bytes, &f) || !ImgCodecSameImage(format, dims, f.format, f.dims) || !levels ||
        levels > f.pages)
        return ImgCodecCorrupt("ImgDcxDecode");
    // The block holds the full chain of dims: pages past it are not decoded.
    for (u32 i = 0; i < levels && i < f.stored; ++i)
        if (!DecodePage(p, f, i, bits[i], palette))
            return ImgCodecCorrupt("ImgDcxDecode");
    return true;
}

u32 ImgDcxWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData) {
    if (!levels || levels > DCX_MAX_PAGES || !dims.x || !dims.y)
        return 0;
    // A block holds the levels of its chain and no more: the pages past it repeat the
    // chain's last level, 1 x 1, and never read a level pointer beyond it.
    u32 chain = ImgCalcLevelCount(dims);
    u32 tableEntries = levels < DCX_MAX_PAGES ? levels + 1 : levels;
    fileData->SetCount(4 + 4 * tableEntries);
    ImgCodecPut32(fileData->Ptr(), DCX_MAGIC);
    memset(fileData->Ptr() + 4, 0, 4 * tableEntries);
    ImgFileData page;
    page.SetGrowStep(256);
    Coord2u pageDims = dims;
    for (u32 i = 0; i < levels; ++i, pageDims = HalfDims(pageDims)) {
        page.SetCount(0);
        if (!ImgPcxWrite(bits + (i < chain ? i : chain - 1), palette, format, pageDims, 1, &page) ||
            u64(fileData->Count()) + page.Count() >= MAX_ALLOC)
            return 0;
        ImgCodecPut32(fileData->Ptr() + 4 + 4 * i, fileData->Count());
        fileData->Append(page.Ptr(), page.Count());
    }
    return 1;
}
