/*
 * Reads mapped, true-colour and grey TGA images and writes them, run-length coded where that saves
 * space. ParseHeader checks header, colour map and footer against the file's size and leaves the
 * offsets that ReadPalette, DecodeRaw and DecodeRle work from. Decoding parses the file afresh and
 * compares the result with the format and dims it was given. TgaTarget turns the file's row and
 * pixel order into signed steps through the destination, and TgaRle keeps its place there between
 * pieces of the file. The writer encodes straight into a buffer sized for raw pixels, or falls
 * back to raw rows, then trims it.
 */
#include "Engine/Gr/Img/ImgTga.h"

#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/QuitSignal.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgPal.h"
#include "Engine/Gr/Img/ImgPrec.h"

namespace {

// Header fields (18 bytes).
constexpr unsigned TGA_ID_LENGTH = 0;
constexpr unsigned TGA_MAP_TYPE = 1;
constexpr unsigned TGA_IMAGE_TYPE = 2;
constexpr unsigned TGA_MAP_FIRST = 3;
constexpr unsigned TGA_MAP_COUNT = 5;
constexpr unsigned TGA_MAP_BITS = 7;
constexpr unsigned TGA_WIDTH = 12;
constexpr unsigned TGA_HEIGHT = 14;
constexpr unsigned TGA_DEPTH = 16;
constexpr unsigned TGA_DESCRIPTOR = 17;
constexpr unsigned TGA_HEADER_BYTES = 18;

constexpr unsigned TGA_KIND_MAPPED = 1;
constexpr unsigned TGA_KIND_TRUE_COLOR = 2;
constexpr unsigned TGA_KIND_GREY = 3;
constexpr unsigned TGA_TYPE_RLE = 8;
constexpr unsigned TGA_DESC_ATTRIBUTE_BITS = 0x0F;
constexpr unsigned TGA_DESC_RIGHT_TO_LEFT = 0x10;
constexpr unsigned TGA_DESC_TOP_DOWN = 0x20;

// Footer: extension offset, developer offset, signature with its zero byte.
constexpr unsigned TGA_FOOTER_BYTES = 26;
constexpr unsigned TGA_SIGNATURE_BYTES = 18;
constexpr char TGA_SIGNATURE[] = "TRUEVISION-XFILE.";

constexpr unsigned TGA_PACKET_MAX = 128;
// The low seven bits of a packet's first byte hold its pixel count less one, so 0x84 repeats one
// pixel 5 times.
constexpr unsigned TGA_PACKET_REPEAT = 0x80;
constexpr u32 TGA_OPAQUE_BLACK = 0xFF000000;

// Filled by ParseHeader and meaningful only when that returns true; pixelOffset is then at most
// termOffset, which is at most the file's size.
struct TgaHeader {
    int format;
    Coord2u dims;
    u32 kind, descriptor, depth;
    bool rle;
    bool hasMap;
    u32 mapFirst, mapCount, mapBits;
    u64 mapOffset;    // the colour map's first byte
    u64 pixelOffset;  // the pixel data's first byte
    u64 termOffset;   // one past the pixel data
};

bool ValidMapBits(u32 bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// footer: the file's last TGA_FOOTER_BYTES.
bool HasSignature(const u8* footer) {
    const u8* s = footer + TGA_FOOTER_BYTES - TGA_SIGNATURE_BYTES;
    for (unsigned i = 0; i < TGA_SIGNATURE_BYTES; ++i) {
        u8 c = s[i], want = u8(TGA_SIGNATURE[i]);
        if (c >= 'a' && c <= 'z')
            c = u8(c - 'a' + 'A');
        if (c != want)
            return false;
    }
    return true;
}

// An 8-bit image is alpha only when the descriptor counts 8 attribute bits, and luminance
// otherwise, even under the true-colour kind. A mapped image is P 8 whatever its descriptor.
int FormatFor(u32 kind, u32 depth, u32 descriptor) {
    if (kind == TGA_KIND_MAPPED)
        return GR_FORMAT_P_8;
    switch (depth) {
        case 32: return GR_FORMAT_ARGB_8888;
        case 24: return GR_FORMAT_RGB_888;
        case 16: return descriptor ? GR_FORMAT_ARGB_1555 : GR_FORMAT_RGB_555;
        case 15: return GR_FORMAT_RGB_555;
        default: return (descriptor & TGA_DESC_ATTRIBUTE_BITS) == 8 ? GR_FORMAT_A_8 : GR_FORMAT_L_8;
    }
}

// Reads and checks the header, colour map and footer; false for anything the decoder
// cannot read. Quiet; dims may be zero.
bool ParseHeader(CImgFileReader& file, TgaHeader* h) {
    const u64 bytes = file.Bytes();
    // The footer first: a reader of a large file then goes on from the header onwards.
    bool hasSignature = false;
    u32 extension = 0, developer = 0;
    if (bytes > TGA_FOOTER_BYTES) {
        const u8* footer = file.At(bytes - TGA_FOOTER_BYTES, TGA_FOOTER_BYTES);
        if (!footer)
            return false;
        hasSignature = HasSignature(footer);
        extension = ImgCodecGet32(footer);
        developer = ImgCodecGet32(footer + 4);
    }
    const u8* p = file.At(0, TGA_HEADER_BYTES);
    if (!p)
        return false;
    u32 type = p[TGA_IMAGE_TYPE];
    h->kind = type & 7;
    h->rle = type & TGA_TYPE_RLE;
    h->depth = p[TGA_DEPTH];
    h->descriptor = p[TGA_DESCRIPTOR];
    h->hasMap = p[TGA_MAP_TYPE] & 1;
    u32 d = h->depth;
    switch (h->kind) {
        case TGA_KIND_MAPPED:
            if (!h->hasMap || d != 8)
                return false;
            break;
        case TGA_KIND_TRUE_COLOR:
            if (d != 8 && d != 15 && d != 16 && d != 24 && d != 32)
                return false;
            break;
        case TGA_KIND_GREY:
            if (d != 8)
                return false;
            break;
        default:
            return false;
    }
    h->mapFirst = ImgCodecGet16(p + TGA_MAP_FIRST);
    h->mapCount = ImgCodecGet16(p + TGA_MAP_COUNT);
    h->mapBits = p[TGA_MAP_BITS];
    u64 mapBytes = 0;
    // A true-colour or grey file may carry a map as well; its bytes have to be counted to find
    // where the pixels start.
    if (h->hasMap) {
        if (!h->mapCount || h->mapFirst + h->mapCount > IMG_PAL_ENTRIES || !ValidMapBits(h->mapBits))
            return false;
        mapBytes = u64(h->mapCount) * ((h->mapBits + 7) / 8);
    }
    h->dims = {ImgCodecGet16(p + TGA_WIDTH), ImgCodecGet16(p + TGA_HEIGHT)};
    h->mapOffset = TGA_HEADER_BYTES + u64(p[TGA_ID_LENGTH]);
    h->pixelOffset = h->mapOffset + mapBytes;
    h->format = FormatFor(h->kind, d, h->descriptor);
    // Before the data's size, so that a too large image is told, not taken for a short file.
    if (!ImgCodecCheckDims("ImgTga", h->format, h->dims, false))
        return false;
    u64 required = h->pixelOffset;
    // Run-length data has no size known in advance, so only its start is checked here, and
    // DecodeRle copes with data that ends early.
    if (!h->rle)
        required += u64(h->dims.x) * h->dims.y * ((d + 7) / 8);
    if (required > bytes)
        return false;

    h->termOffset = bytes;
    if (hasSignature) {
        if (required + TGA_FOOTER_BYTES > bytes || extension > bytes || developer > bytes)
            return false;
        // An offset of 0 means the area is absent; one that points into the header, map or raw
        // pixels makes the file unreadable.
        if ((extension && extension < required) || (developer && developer < required))
            return false;
        // The pixel data ends at whichever comes first: in a file of 1000 bytes with the extension
        // at 800 and no developer area, termOffset is 800 and not 974.
        h->termOffset = bytes - TGA_FOOTER_BYTES;
        if (extension && extension < h->termOffset)
            h->termOffset = extension;
        if (developer && developer < h->termOffset)
            h->termOffset = developer;
    }
    return true;
}

u32 Expand5(u32 v) { return EQ_UP(8, 5, v); }

// False when the file does not hold the map.
bool ReadPalette(CImgFileReader& file, const TgaHeader& h, u32* palette) {
    // A map may fill only part of the palette: with mapFirst 16 and mapCount 16, entries 0 to 15
    // and those from 32 up stay opaque black.
    for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i)
        palette[i] = TGA_OPAQUE_BLACK;
    unsigned entryBytes = (h.mapBits + 7) / 8;
    const u8* e = file.At(h.mapOffset, u64(h.mapCount) * entryBytes);
    if (!e)
        return false;
    for (unsigned i = 0; i < h.mapCount; ++i, e += entryBytes) {
        u32 color;
        switch (h.mapBits) {
            case 15:
            case 16: {
                u32 v = ImgCodecGet16(e);
                // The top bit is alpha in a 16-bit entry; a 15-bit entry is opaque whatever that
                // bit holds.
                u32 alpha = h.mapBits == 15 || (v & 0x8000) ? 0xFF : 0;
                color = alpha << 24 | Expand5((v >> 10) & 31) << 16 | Expand5((v >> 5) & 31) << 8 | Expand5(v & 31);
                break;
            }
            case 24: color = TGA_OPAQUE_BLACK | u32(e[0]) | u32(e[1]) << 8 | u32(e[2]) << 16; break;
            default: color = ImgCodecGet32(e); break;
        }
        palette[h.mapFirst + i] = color;
    }
    return true;
}

// Where decoded pixels go: the destination walked in file order, rows bottom-up unless
// the file says top-down, pixels right-to-left when it says so.
struct TgaTarget {
    u8* row;         // the current row's first pixel in file order
    i64 rowStep;     // bytes from one file row to the next in the destination
    i64 pixelStep;   // bytes from one file pixel to the next within a row
    u32 width;
    u32 rowsLeft;

    // For a 24-bit image of 4 x 3 stored bottom-up and left to right, rowBytes is 12, so row
    // starts 24 bytes in, rowStep is -12 and pixelStep 3. Right-to-left adds 9 to the start and
    // makes pixelStep -3. The steps are signed so that they can go backwards.
    TgaTarget(ImgBits bits, const Coord2u& dims, u32 pixelBytes, u32 descriptor) {
        u8* level = static_cast<u8*>(bits[0]);
        i64 rowBytes = i64(dims.x) * pixelBytes;
        bool topDown = descriptor & TGA_DESC_TOP_DOWN;
        bool rightToLeft = descriptor & TGA_DESC_RIGHT_TO_LEFT;
        row = level + (topDown ? 0 : (dims.y - 1) * rowBytes) + (rightToLeft ? rowBytes - pixelBytes : 0);
        rowStep = topDown ? rowBytes : -rowBytes;
        pixelStep = rightToLeft ? -i64(pixelBytes) : i64(pixelBytes);
        width = dims.x;
        rowsLeft = dims.y;
    }
};

// Run-length data decoded piece by piece as the reader delivers it. Hot: one loop per
// pixel size, so that each pixel copy is a single move.
template <unsigned N>
struct TgaRle {
    static constexpr u64 PACKET_MAX_BYTES = 1 + TGA_PACKET_MAX * N;

    // The position kept between calls of Run: t.row is the current row, dest the next pixel to
    // write and x the pixels left in that row.
    TgaTarget t;
    u8* dest;
    u32 x;

    explicit TgaRle(const TgaTarget& target) : t(target), dest(target.row), x(target.width) {}

    // Writes one pixel; false once the image is full.
    bool Put(const u8* value) {
        memcpy(dest, value, N);
        dest += t.pixelStep;
        if (--x)
            return true;
        // The row changes here and not in Run, so packets that cross a row's end decode too. After
        // the last pixel dest points outside the image, so Put must not be called again once it
        // has returned false.
        t.row += t.rowStep;
        dest = t.row;
        x = t.width;
        return --t.rowsLeft != 0;
    }

    // Decodes the packets of [src, end); unless the piece is the data's last, stops
    // before a packet that may reach past it and returns where. *full once the image is.
    const u8* Run(const u8* src, const u8* end, bool last, bool* full) {
        while (src < end) {
            // No state is kept for a half-read packet, so one is begun only when it is sure to be
            // whole within the piece, or when no more data follows.
            if (!last && u64(end - src) < PACKET_MAX_BYTES)
                return src;
            u32 header = *src++;
            u32 count = (header & 0x7F) + 1;
            if (header & TGA_PACKET_REPEAT) {
                if (end - src < i64(N))
                    return end;
                const u8* value = src;
                src += N;
                while (count--)
                    if (!Put(value)) {
                        *full = true;
                        return src;
                    }
            } else {
                while (count--) {
                    if (end - src < i64(N))
                        return end;
                    if (!Put(src)) {
                        *full = true;
                        return src + N;
                    }
                    src += N;
                }
            }
        }
        return src;
    }
};

// False when the file is cut short under the reader.
template <unsigned N>
bool DecodeRle(CImgFileReader& file, const TgaHeader& h, const TgaTarget& target) {
    TgaRle<N> rle(target);
    bool full = false;
    for (u64 pos = h.pixelOffset; !full && pos < h.termOffset;) {
        // Chunk() has to be at least PACKET_MAX_BYTES: from a smaller piece that is not the last,
        // Run would consume nothing and pos would stand still.
        u64 n = h.termOffset - pos < file.Chunk() ? h.termOffset - pos : file.Chunk();
        bool last = pos + n == h.termOffset;
        const u8* src = file.At(pos, n);
        if (!src)
            return false;
        // Advances only by what Run consumed, so a packet it stopped before is fetched again from
        // its first byte with the next piece.
        pos += u64(rle.Run(src, src + n, last, &full) - src);
        if (last)
            break;
    }
    // Pixels the data does not reach are 0.
    static const u8 zero[4] = {};
    // Skipped for a full image, where another Put would write outside it. With no pixel data at
    // all, this loop clears the whole image.
    if (!full)
        while (rle.Put(zero)) {
        }
    return true;
}

// False when the file is cut short under the reader.
bool DecodeRaw(CImgFileReader& file, u64 offset, u32 pixelBytes, TgaTarget t) {
    u64 rowBytes = u64(t.width) * pixelBytes;
    // As many whole rows as fit a chunk, but at least one: a chunk of 65536 bytes holds 21 rows of
    // 3000 bytes, and a row longer than the chunk is fetched alone.
    u64 chunkRows = file.Chunk() / rowBytes ? file.Chunk() / rowBytes : 1;
    while (t.rowsLeft) {
        u32 rows = t.rowsLeft < chunkRows ? t.rowsLeft : u32(chunkRows);
        const u8* src = file.At(offset, rows * rowBytes);
        if (!src)
            return false;
        offset += rows * rowBytes;
        for (; rows; --rows, --t.rowsLeft, t.row += t.rowStep, src += rowBytes) {
            if (t.pixelStep > 0) {
                memcpy(t.row, src, rowBytes);
                continue;
            }
            u8* dest = t.row;
            for (u32 x = 0; x < t.width; ++x, dest += t.pixelStep)
                memcpy(dest, src + u64(x) * pixelBytes, pixelBytes);
        }
    }
    return true;
}

// Run-length encodes the image's pixels, last row first, into [out, outEnd); the
// encoded size, or 0 when it does not fit. Packets end at each row's end, as readers
// that decode row by row require.
u64 EncodeRle(const u8* level, const Coord2u& dims, u32 pixelBytes, u8* out, u8* outEnd, CQuitLook* look) {
    u64 rowBytes = u64(dims.x) * pixelBytes;
    u8* dest = out;
    for (u32 y = dims.y; y--;) {
        // Passes the bytes of the rows encoded so far, 0 for the first. A stop returns the same 0
        // as a lack of room, so the caller has to ask look which it was.
        if (look->Stopped(u64(dims.y - 1 - y) * rowBytes))
            return 0;
        const u8* row = level + y * rowBytes;
        u8* rawHeader = nullptr;  // the open raw packet's header, if any
        for (u32 x = 0; x < dims.x;) {
            const u8* value = row + u64(x) * pixelBytes;
            u32 followers = 0;
            // Counts equal pixels after this one, up to 127 and not past the row. A row A A A B C
            // becomes 0x82 A, then 0x01 B C.
            while (followers < TGA_PACKET_MAX - 1 && x + followers + 1 < dims.x &&
                   !memcmp(value + u64(followers + 1) * pixelBytes, value, pixelBytes))
                ++followers;
            if (followers) {
                if (outEnd - dest < i64(1 + pixelBytes))
                    return 0;
                *dest++ = u8(TGA_PACKET_REPEAT | followers);
                memcpy(dest, value, pixelBytes);
                dest += pixelBytes;
                rawHeader = nullptr;
                x += followers + 1;
                continue;
            }
            // The header holds the count less one, so below 127 there is room for another pixel
            // and no new header byte is needed.
            bool open = rawHeader && *rawHeader < TGA_PACKET_MAX - 1;
            if (outEnd - dest < i64(pixelBytes + (open ? 0 : 1)))
                return 0;
            if (open) {
                ++*rawHeader;
            } else {
                rawHeader = dest;
                *dest++ = 0;
            }
            memcpy(dest, value, pixelBytes);
            dest += pixelBytes;
            ++x;
        }
    }
    return u64(dest - out);
}

}  // namespace

u32 ImgTgaIdentifyFile(CImgFileReader& file, int* format, Coord2u* dims, u32* levels) {
    TgaHeader h;
    if (!ParseHeader(file, &h))
        return 0;
    *format = h.format;
    *dims = h.dims;
    *levels = 1;
    return 1;
}

u32 ImgTgaIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels) {
    CImgFileReader file(data, bytes);
    return ImgTgaIdentifyFile(file, format, dims, levels);
}

// Refuses a file whose own format or dims differ from the ones passed, since bits is addressed by
// those. A failure after that check may leave the palette and part of the pixels written.
bool ImgTgaDecodeFile(CImgFileReader& file, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                      u32* palette) {
    if (!ASSERT(levels == 1) || !ASSERT(bits))
        return false;
    TgaHeader h;
    if (!ParseHeader(file, &h) || !ImgCodecSameImage(format, dims, h.format, h.dims) ||
        (palette && !ReadPalette(file, h, palette)))
        return ImgCodecCorrupt("ImgTgaDecode");

    u32 pixelBytes = ImgFmtGetBitCount(format) / 8;
    TgaTarget target(bits, dims, pixelBytes, h.descriptor);
    bool read;
    if (!h.rle) {
        if (h.pixelOffset + u64(dims.y) * dims.x * pixelBytes > h.termOffset)
            return ImgCodecCorrupt("ImgTgaDecode");
        read = DecodeRaw(file, h.pixelOffset, pixelBytes, target);
    } else {
        switch (pixelBytes) {
            case 1: read = DecodeRle<1>(file, h, target); break;
            case 2: read = DecodeRle<2>(file, h, target); break;
            case 3: read = DecodeRle<3>(file, h, target); break;
            default: read = DecodeRle<4>(file, h, target); break;
        }
    }
    return read || ImgCodecCorrupt("ImgTgaDecode");
}

bool ImgTgaDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                  u32* palette) {
    CImgFileReader file(data, bytes);
    return ImgTgaDecodeFile(file, format, dims, levels, bits, palette);
}

bool ImgTgaWritable(int format) {
    switch (format) {
        case GR_FORMAT_ARGB_8888:
        case GR_FORMAT_ARGB_1555:
        case GR_FORMAT_RGB_888:
        case GR_FORMAT_RGB_555:
        case GR_FORMAT_L_8:
        case GR_FORMAT_A_8:
        case GR_FORMAT_P_8:
            return true;
        default:
            return false;
    }
}

u32 ImgTgaWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData) {
    if (levels != 1 || !ImgTgaWritable(format) || !dims.x || !dims.y)
        return 0;
    bool paletted = format == GR_FORMAT_P_8;
    if (paletted && !ASSERT(palette))
        return 0;
    // A palette without alpha saves a byte per entry: 768 bytes of map instead of 1024, which puts
    // the pixels at 786.
    u32 mapEntryBytes = paletted ? (ImgPalHasAlpha(palette) ? 4 : 3) : 0;
    u32 mapBytes = mapEntryBytes * IMG_PAL_ENTRIES;
    u32 bitCount = ImgFmtGetBitCount(format);
    u32 pixelBytes = bitCount / 8;
    u64 pixelOffset = TGA_HEADER_BYTES + mapBytes;
    u64 rawBytes = u64(dims.x) * dims.y * pixelBytes;
    if (dims.x > 0xFFFF || dims.y > 0xFFFF ||
        !ImgCodecSizeFile(fileData, pixelOffset + rawBytes + TGA_FOOTER_BYTES))
        return 0;

    u8* out = fileData->Ptr();
    // Clears the fields not set below, among them the ID length and the first map index, and gives
    // an unpaletted file a map type of 0.
    memset(out, 0, pixelOffset);
    u32 type;
    if (paletted) {
        out[TGA_MAP_TYPE] = 1;
        type = TGA_KIND_MAPPED;
        ImgCodecPut16(out + TGA_MAP_COUNT, IMG_PAL_ENTRIES);
        out[TGA_MAP_BITS] = u8(mapEntryBytes * 8);
        out[TGA_DESCRIPTOR] = 8;
        u8* entry = out + TGA_HEADER_BYTES;
        for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i, entry += mapEntryBytes) {
            u8 color[4];
            ImgCodecPut32(color, palette[i]);
            memcpy(entry, color, mapEntryBytes);
        }
    } else {
        type = bitCount <= 8 ? TGA_KIND_GREY : TGA_KIND_TRUE_COLOR;
        out[TGA_DESCRIPTOR] = u8(ImgFmtGetAlphaBits(format));
    }
    ImgCodecPut16(out + TGA_WIDTH, dims.x);
    ImgCodecPut16(out + TGA_HEIGHT, dims.y);
    out[TGA_DEPTH] = u8(bitCount);

    const u8* level = static_cast<const u8*>(bits[0]);
    u8* pixels = out + pixelOffset;
    u8* fileEnd = out + fileData->Count();
    // A large image's encoding looks for a quit signal between its rows, and stops.
    CQuitLook look;
    // fileEnd includes the footer's 26 bytes, so the encoder can return a size of rawBytes or a
    // little more; the size test below then discards it.
    u64 encoded = EncodeRle(level, dims, pixelBytes, pixels, fileEnd, &look);
    u64 pixelBytesWritten = encoded;
    // Must come before the size test, which would take the 0 of a stop for a lack of room and go
    // on to write raw rows.
    if (look.Stopped())
        return 0;
    if (encoded && encoded < rawBytes) {
        type |= TGA_TYPE_RLE;
    } else {
        u64 rowBytes = u64(dims.x) * pixelBytes;
        for (u32 y = 0; y < dims.y; ++y)
            memcpy(pixels + y * rowBytes, level + u64(dims.y - 1 - y) * rowBytes, rowBytes);
        pixelBytesWritten = rawBytes;
    }
    out[TGA_IMAGE_TYPE] = u8(type);

    u8* footer = pixels + pixelBytesWritten;
    // Zero offsets say that there is no extension or developer area, which is how ParseHeader
    // reads them.
    memset(footer, 0, 8);
    memcpy(footer + 8, TGA_SIGNATURE, TGA_SIGNATURE_BYTES);
    // Cuts off the room that the encoding saved; the footer has to be the file's last 26 bytes to
    // be found again.
    fileData->Trim(static_cast<unsigned>(pixelOffset + pixelBytesWritten + TGA_FOOTER_BYTES));
    return 1;
}
