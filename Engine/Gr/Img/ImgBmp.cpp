#include "Engine/Gr/Img/ImgBmp.h"

#include <cstring>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgPal.h"

namespace {

// File header (14 bytes) and the info header behind it.
constexpr unsigned BMP_SIGNATURE = 0;
constexpr unsigned BMP_FILE_SIZE = 2;
constexpr unsigned BMP_RESERVED = 6;
constexpr unsigned BMP_OFFSET_BITS = 10;
constexpr unsigned BMP_INFO_SIZE = 14;
constexpr unsigned BMP_WIDTH = 18;
constexpr unsigned BMP_HEIGHT = 22;
constexpr unsigned BMP_PLANES = 26;
constexpr unsigned BMP_BIT_COUNT = 28;
constexpr unsigned BMP_COMPRESSION = 30;
constexpr unsigned BMP_IMAGE_SIZE = 34;
constexpr unsigned BMP_COLORS_USED = 46;
constexpr unsigned BMP_COLORS_IMPORTANT = 50;
constexpr unsigned BMP_MASK_RED = 54;
constexpr unsigned BMP_MASK_GREEN = 58;
constexpr unsigned BMP_MASK_BLUE = 62;
constexpr unsigned BMP_MASK_ALPHA = 66;

constexpr unsigned BMP_FILE_HEADER_BYTES = 14;
constexpr unsigned BMP_MIN_BYTES = 30;
constexpr unsigned BMP_MIN_INFO_SIZE = 16;
// The OS/2 1.x core header: 16-bit width and height, planes and bit count, and palette
// records of three bytes.
constexpr unsigned BMP_CORE_INFO_SIZE = 12;
constexpr unsigned BMP_CORE_WIDTH = 18;
constexpr unsigned BMP_CORE_HEIGHT = 20;
constexpr unsigned BMP_CORE_PLANES = 22;
constexpr unsigned BMP_CORE_BIT_COUNT = 24;
constexpr unsigned BMP_INFO_V1_SIZE = 40;   // the info header that carries compression
constexpr unsigned BMP_INFO_ALPHA_SIZE = 56;  // the smallest that carries an alpha mask
constexpr unsigned BMP_MASK_BYTES = 12;
constexpr unsigned BMP_HEADER_READ_BYTES = BMP_MASK_ALPHA + 4;
constexpr unsigned BMP_RGB_ALIGNMENT = 4;
constexpr u32 BMP_MAGIC = 0x4D42;  // "BM"

constexpr u32 BMP_COMPRESSION_NONE = 0;
constexpr u32 BMP_COMPRESSION_RLE8 = 1;
constexpr u32 BMP_COMPRESSION_BIT_FIELDS = 3;

// Run-length codes after a 0 byte.
constexpr u8 BMP_RLE_END_OF_LINE = 0;
constexpr u8 BMP_RLE_END_OF_BITMAP = 1;
constexpr u8 BMP_RLE_DELTA = 2;
constexpr u8 BMP_RLE_FILL_END = 255;    // what end of line and end of bitmap leave
constexpr unsigned BMP_RLE_MIN_RUN = 4;   // shorter runs are written as literals
constexpr unsigned BMP_RLE_MAX_RUN = 255;
constexpr unsigned BMP_RLE_MAX_LITERALS = 254;
constexpr unsigned BMP_RLE_MIN_LITERALS = 3;  // fewer go out as runs of one
constexpr u32 BMP_OPAQUE_BLACK = 0xFF000000;

struct BmpHeader {
    int format;
    Coord2u dims;
    bool topDown;  // a negative height
    u32 bitCount, compression, offsetBits;
    u64 paletteStart;     // end of headers and masks
    u32 paletteRecord;    // bytes per palette entry: 4, or 3 in the core header
    u64 stride;           // bytes per stored row
};

u64 StrideOf(u32 bitCount, u32 width) {
    return ((u64(bitCount) * width + 7) / 8 + BMP_RGB_ALIGNMENT - 1) & ~u64(BMP_RGB_ALIGNMENT - 1);
}

// Reads and checks every field the decoder relies on; quiet but for an image too large
// to load; dims never zero.
bool ParseHeader(CImgFileReader& file, BmpHeader* h) {
    const u64 bytes = file.Bytes();
    if (bytes < BMP_MIN_BYTES)
        return false;
    // Every field read below lies in the first BMP_HEADER_READ_BYTES, or past the file's
    // end where the size checks stop first.
    const u8* p = file.At(0, bytes < BMP_HEADER_READ_BYTES ? bytes : BMP_HEADER_READ_BYTES);
    if (!p)
        return false;
    u32 infoSize = ImgCodecGet32(p + BMP_INFO_SIZE);
    // Beyond the 8, 16, 24 and 32-bit files with a full info header, 1- and 4-bit files and
    // the OS/2 12-byte header are read too: other tools still write them (icons, scanned
    // pages, old paint programs), and they take the same bounded paths as 8-bit files.
    const bool core = infoSize == BMP_CORE_INFO_SIZE;
    if ((infoSize < BMP_MIN_INFO_SIZE && !core) || BMP_FILE_HEADER_BYTES + u64(infoSize) > bytes)
        return false;
    if (ImgCodecGet16(p + BMP_SIGNATURE) != BMP_MAGIC || ImgCodecGet32(p + BMP_FILE_SIZE) != bytes ||
        ImgCodecGet32(p + BMP_RESERVED))
        return false;
    h->offsetBits = ImgCodecGet32(p + BMP_OFFSET_BITS);
    h->bitCount = ImgCodecGet16(p + (core ? BMP_CORE_BIT_COUNT : BMP_BIT_COUNT));
    h->paletteRecord = core ? 3 : 4;
    u32 b = h->bitCount;
    if (h->offsetBits < u64(infoSize) + BMP_FILE_HEADER_BYTES ||
        ImgCodecGet16(p + (core ? BMP_CORE_PLANES : BMP_PLANES)) != 1 ||
        (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32))
        return false;

    u32 height = core ? ImgCodecGet16(p + BMP_CORE_HEIGHT) : ImgCodecGet32(p + BMP_HEIGHT);
    h->topDown = height & 0x80000000;
    h->dims = {core ? ImgCodecGet16(p + BMP_CORE_WIDTH) : ImgCodecGet32(p + BMP_WIDTH),
               h->topDown ? 0u - height : height};
    h->compression = BMP_COMPRESSION_NONE;
    u32 imageSize = 0, colorsUsed = 0;
    if (infoSize >= BMP_INFO_V1_SIZE) {
        h->compression = ImgCodecGet32(p + BMP_COMPRESSION);
        imageSize = ImgCodecGet32(p + BMP_IMAGE_SIZE);
        colorsUsed = ImgCodecGet32(p + BMP_COLORS_USED);
        u32 c = h->compression;
        if (c != BMP_COMPRESSION_NONE && !(c == BMP_COMPRESSION_BIT_FIELDS && b >= 8) &&
            !(c == BMP_COMPRESSION_RLE8 && b == 8))
            return false;
    }

    u32 maskBytes = 0;
    if (h->compression == BMP_COMPRESSION_BIT_FIELDS) {
        maskBytes = infoSize == BMP_INFO_V1_SIZE ? BMP_MASK_BYTES : 0;
        bool hasAlpha = infoSize >= BMP_INFO_ALPHA_SIZE;
        u64 maskEnd = hasAlpha ? BMP_MASK_ALPHA + 4 : BMP_MASK_ALPHA;
        if (maskEnd > bytes || BMP_FILE_HEADER_BYTES + u64(infoSize) + maskBytes > bytes)
            return false;
        u32 masks[4] = {ImgCodecGet32(p + BMP_MASK_BLUE), ImgCodecGet32(p + BMP_MASK_GREEN),
                        ImgCodecGet32(p + BMP_MASK_RED), hasAlpha ? ImgCodecGet32(p + BMP_MASK_ALPHA) : 0};
        if (b == 8 && colorsUsed && !(masks[0] | masks[1] | masks[2] | masks[3])) {
            h->format = GR_FORMAT_P_8;
        } else {
            h->format = ImgFmtFindByMasks(masks, 0);
            if (h->format == GR_FORMATS || ImgFmtGetBitCount(h->format) > b)
                return false;
        }
    } else {
        // 1, 4 and 8 bits are palette indices, read into one byte each.
        h->format = b <= 8 ? GR_FORMAT_P_8 : b == 16 ? GR_FORMAT_RGB_555 : GR_FORMAT_RGB_888;
    }

    // Before the data's size, so that a too large image is told, not taken for a short file.
    if (!ImgCodecCheckDims("ImgBmp", h->format, h->dims, false))
        return false;
    h->paletteStart = BMP_FILE_HEADER_BYTES + u64(infoSize) + maskBytes;
    if (h->format == GR_FORMAT_P_8 && ((infoSize < BMP_INFO_V1_SIZE && !core) ||
                                       h->paletteStart + 4 * u64(colorsUsed) > h->offsetBits))
        return false;
    if (u64(imageSize) + h->offsetBits > bytes)
        return false;
    h->stride = StrideOf(b, h->dims.x);
    if (h->compression != BMP_COMPRESSION_RLE8 && h->dims.y) {
        // Rows must fit the image-size field when it is set, and the data in any case;
        // compared by division so that no product wraps.
        if ((imageSize && h->stride > imageSize / h->dims.y) || h->stride > (bytes - h->offsetBits) / h->dims.y)
            return false;
    }
    return true;
}

// False when the file does not hold the palette.
bool ReadPalette(CImgFileReader& file, const BmpHeader& h, u32* palette) {
    u64 entries = h.offsetBits > h.paletteStart ? (h.offsetBits - h.paletteStart) / h.paletteRecord : 0;
    if (entries > IMG_PAL_ENTRIES)
        entries = IMG_PAL_ENTRIES;
    const u8* record = entries ? file.At(h.paletteStart, entries * h.paletteRecord) : nullptr;
    if (entries && !record)
        return false;
    for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i, record += i < entries ? h.paletteRecord : 0)
        palette[i] = i < entries ? BMP_OPAQUE_BLACK | u32(record[2]) << 16 | u32(record[1]) << 8 | record[0]
                                 : BMP_OPAQUE_BLACK;
    return true;
}

u8* RowOf(u8* level, const BmpHeader& h, u32 fileRow) {
    u32 row = h.topDown ? fileRow : h.dims.y - 1 - fileRow;
    return level + u64(row) * h.dims.x;
}

// 8-bit run-length data into an 8-bit level. A row is open from the start or an end of
// line until it is full; pixels for a row that is not open are dropped, so an overlong
// run is clipped at its row. Bytes past the data read as 0. False when the file is cut
// short under the reader.
bool DecodeRle8(CImgFileReader& file, const BmpHeader& h, u8* level) {
    u64 pos = h.offsetBits, bytes = file.Bytes();
    const u8* piece = nullptr;
    u64 pieceStart = 0, pieceEnd = 0;
    bool cut = false;
    auto next = [&]() -> u8 {
        if (pos >= pieceEnd) {
            if (pos >= bytes)
                return 0;
            u64 n = bytes - pos < file.Chunk() ? bytes - pos : file.Chunk();
            piece = file.At(pos, n);
            if (!piece) {
                cut = true;
                bytes = pos;
                return 0;
            }
            pieceStart = pos;
            pieceEnd = pos + n;
        }
        return piece[pos++ - pieceStart];
    };
    u32 width = h.dims.x, y = 0, x = 0;
    bool open = true;
    u8* row = RowOf(level, h, 0);
    // Moves to the next row, which is not open; false once the image is full.
    auto nextRow = [&]() {
        x = 0;
        open = false;
        if (++y == h.dims.y)
            return false;
        row = RowOf(level, h, y);
        return true;
    };
    // Fills count pixels whether or not the row is open; false once the image is full.
    auto fill = [&](u64 count, u8 value) {
        while (count) {
            u32 n = u64(width - x) < count ? width - x : u32(count);
            memset(row + x, value, n);
            x += n;
            count -= n;
            if (x == width && !nextRow())
                return false;
        }
        return true;
    };
    // One pixel for an open row; false once the image is full.
    auto put = [&](u8 value) {
        if (!open)
            return true;
        row[x] = value;
        return ++x < width || nextRow();
    };

    for (;;) {
        u8 count = next(), value = next();
        if (count) {
            while (count--)
                if (!put(value))
                    return !cut;
            continue;
        }
        switch (value) {
            case BMP_RLE_END_OF_LINE:
                if ((x || open) && !fill(width - x, BMP_RLE_FILL_END))
                    return !cut;
                open = true;
                break;
            case BMP_RLE_END_OF_BITMAP:
                fill(u64(h.dims.y - y) * width - x, BMP_RLE_FILL_END);
                return !cut;
            case BMP_RLE_DELTA: {
                u32 dx = next(), dy = next();
                if (!fill(dx + u64(dy) * width, 0))
                    return !cut;
                break;
            }
            default:
                for (unsigned i = 0; i < value; ++i)
                    if (!put(next()))
                        return !cut;
                if (value & 1)
                    next();
                break;
        }
    }
}

// False when the file is cut short under the reader.
bool DecodeRows(CImgFileReader& file, const BmpHeader& h, u32 destBytes, u8* level) {
    u32 sourceBytes = h.bitCount / 8;
    u64 chunkRows = file.Chunk() / h.stride ? file.Chunk() / h.stride : 1;
    const u8* source = nullptr;
    for (u32 y = 0, chunkEnd = 0; y < h.dims.y; ++y, source += h.stride) {
        if (y == chunkEnd) {
            u32 rows = h.dims.y - y < chunkRows ? h.dims.y - y : u32(chunkRows);
            source = file.At(h.offsetBits + y * h.stride, rows * h.stride);
            if (!source)
                return false;
            chunkEnd = y + rows;
        }
        u8* dest = level + u64(h.topDown ? y : h.dims.y - 1 - y) * h.dims.x * destBytes;
        if (h.bitCount < 8) {
            // Indices packed from the high bits of each byte.
            const u32 b = h.bitCount, perByte = 8 / b, mask = (1u << b) - 1;
            for (u32 x = 0; x < h.dims.x; ++x)
                dest[x] = u8(source[x / perByte] >> (8 - b - (x % perByte) * b) & mask);
            continue;
        }
        if (sourceBytes == destBytes) {
            memcpy(dest, source, u64(h.dims.x) * destBytes);
            continue;
        }
        // The low-order bytes of each wider source pixel.
        const u8* s = source;
        for (u32 x = 0; x < h.dims.x; ++x, s += sourceBytes, dest += destBytes)
            memcpy(dest, s, destBytes);
    }
    return true;
}

// Bounded output for the run-length encoder.
struct BmpRleOut {
    u8* pos;
    u8* end;
    bool overflow = false;

    void Put(u8 a, u8 b) {
        Put(a);
        Put(b);
    }
    void Put(u8 value) {
        if (pos < end)
            *pos++ = value;
        else
            overflow = true;
    }
};

void FlushLiterals(BmpRleOut* out, const u8* literals, unsigned count) {
    if (count < BMP_RLE_MIN_LITERALS) {
        for (unsigned i = 0; i < count; ++i)
            out->Put(1, literals[i]);
        return;
    }
    out->Put(0, u8(count));
    for (unsigned i = 0; i < count; ++i)
        out->Put(literals[i]);
    if (count & 1)
        out->Put(0);
}

// Rows bottom-up; the encoded size, or 0 when the output does not fit.
u64 EncodeRle8(const u8* level, const Coord2u& dims, u8* start, u8* end) {
    BmpRleOut out{start, end};
    for (u32 y = dims.y; y-- > 0;) {
        const u8* row = level + u64(y) * dims.x;
        u32 pendingStart = 0, pending = 0;
        for (u32 x = 0; x < dims.x;) {
            u32 run = 1;
            while (run < BMP_RLE_MAX_RUN && x + run < dims.x && row[x + run] == row[x])
                ++run;
            if (run >= BMP_RLE_MIN_RUN) {
                FlushLiterals(&out, row + pendingStart, pending);
                pending = 0;
                out.Put(u8(run), row[x]);
                x += run;
                continue;
            }
            if (!pending)
                pendingStart = x;
            ++pending;
            ++x;
            if (pending == BMP_RLE_MAX_LITERALS || x == dims.x) {
                FlushLiterals(&out, row + pendingStart, pending);
                pending = 0;
            }
        }
        out.Put(0, y ? BMP_RLE_END_OF_LINE : BMP_RLE_END_OF_BITMAP);
        if (out.overflow)
            return 0;
    }
    return u64(out.pos - start);
}

}  // namespace

bool ImgBmpWritable(int format) {
    switch (format) {
        case GR_FORMAT_XRGB_8888:
        case GR_FORMAT_RGB_888:
        case GR_FORMAT_RGB_565:
        case GR_FORMAT_RGB_555:
        case GR_FORMAT_P_8:
            return true;
        default:
            return false;
    }
}

u32 ImgBmpIdentifyFile(CImgFileReader& file, int* format, Coord2u* dims, u32* levels) {
    BmpHeader h;
    if (!ParseHeader(file, &h))
        return 0;
    *format = h.format;
    *dims = h.dims;
    *levels = 1;
    return 1;
}

u32 ImgBmpIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels) {
    CImgFileReader file(data, bytes);
    return ImgBmpIdentifyFile(file, format, dims, levels);
}

bool ImgBmpDecodeFile(CImgFileReader& file, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                      u32* palette) {
    if (!ASSERT(levels == 1) || !ASSERT(bits))
        return false;
    BmpHeader h;
    if (!ParseHeader(file, &h) || !ImgCodecSameImage(format, dims, h.format, h.dims) ||
        (palette && !ReadPalette(file, h, palette)))
        return ImgCodecCorrupt("ImgBmpDecode");
    u8* level = static_cast<u8*>(bits[0]);
    bool read = h.compression == BMP_COMPRESSION_RLE8 ? DecodeRle8(file, h, level)
                                                      : DecodeRows(file, h, ImgFmtGetBitCount(format) / 8, level);
    return read || ImgCodecCorrupt("ImgBmpDecode");
}

bool ImgBmpDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                  u32* palette) {
    CImgFileReader file(data, bytes);
    return ImgBmpDecodeFile(file, format, dims, levels, bits, palette);
}

u32 ImgBmpEncode(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                 bool runLength, ImgFileData* fileData) {
    if (levels != 1 || !ImgBmpWritable(format) || !dims.x || !dims.y)
        return 0;
    bool paletted = format == GR_FORMAT_P_8;
    if (paletted && !ASSERT(palette))
        return 0;
    bool bitFields = format == GR_FORMAT_XRGB_8888 || format == GR_FORMAT_RGB_565;
    bool rle = runLength && paletted;
    u32 bitCount = ImgFmtGetBitCount(format);
    u32 pixelBytes = bitCount / 8;
    u32 headerEnd = BMP_FILE_HEADER_BYTES + BMP_INFO_V1_SIZE + (bitFields ? BMP_MASK_BYTES : 0) +
                    (paletted ? IMG_PAL_ENTRIES * 4 : 0);
    u32 offset = (headerEnd + BMP_RGB_ALIGNMENT - 1) & ~(BMP_RGB_ALIGNMENT - 1);
    u64 stride = StrideOf(bitCount, dims.x);
    if (stride >= MAX_ALLOC || u64(dims.y) * stride >= MAX_ALLOC ||
        !ImgCodecSizeFile(fileData, offset + u64(dims.y) * stride))
        return 0;

    u8* out = fileData->Ptr();
    memset(out, 0, offset);
    ImgCodecPut16(out + BMP_SIGNATURE, BMP_MAGIC);
    ImgCodecPut32(out + BMP_INFO_SIZE, BMP_INFO_V1_SIZE);
    ImgCodecPut32(out + BMP_WIDTH, dims.x);
    ImgCodecPut32(out + BMP_HEIGHT, dims.y);
    ImgCodecPut16(out + BMP_PLANES, 1);
    ImgCodecPut16(out + BMP_BIT_COUNT, bitCount);
    if (bitFields) {
        u32 masks[4];
        ImgFmtGetMasks(masks, format);
        ImgCodecPut32(out + BMP_MASK_RED, masks[2]);
        ImgCodecPut32(out + BMP_MASK_GREEN, masks[1]);
        ImgCodecPut32(out + BMP_MASK_BLUE, masks[0]);
    }
    if (paletted) {
        ImgCodecPut32(out + BMP_COLORS_USED, IMG_PAL_ENTRIES);
        ImgCodecPut32(out + BMP_COLORS_IMPORTANT, IMG_PAL_ENTRIES);
        u8* record = out + BMP_FILE_HEADER_BYTES + BMP_INFO_V1_SIZE;
        for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i, record += 4) {
            ImgCodecPut32(record, palette[i]);
            record[3] = 0;
        }
    }

    const u8* level = static_cast<const u8*>(bits[0]);
    u32 fileSize = fileData->Count();
    u32 compression = bitFields ? BMP_COMPRESSION_BIT_FIELDS : BMP_COMPRESSION_NONE;
    u64 encoded = rle ? EncodeRle8(level, dims, out + headerEnd, out + fileSize) : 0;
    if (encoded && headerEnd + encoded < fileSize) {
        compression = BMP_COMPRESSION_RLE8;
        offset = headerEnd;
        fileSize = static_cast<u32>(headerEnd + encoded);
        fileData->Trim(fileSize);
    } else {
        memset(out + headerEnd, 0, offset - headerEnd);
        u64 rowBytes = u64(dims.x) * pixelBytes;
        for (u32 y = 0; y < dims.y; ++y) {
            u8* dest = out + offset + y * stride;
            memcpy(dest, level + u64(dims.y - 1 - y) * rowBytes, rowBytes);
            memset(dest + rowBytes, 0, stride - rowBytes);
        }
    }
    ImgCodecPut32(out + BMP_FILE_SIZE, fileSize);
    ImgCodecPut32(out + BMP_OFFSET_BITS, offset);
    ImgCodecPut32(out + BMP_IMAGE_SIZE, fileSize - offset);
    ImgCodecPut32(out + BMP_COMPRESSION, compression);
    return 1;
}

u32 ImgBmpWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData) {
    return ImgBmpEncode(bits, palette, format, dims, levels, false, fileData);
}

u32 ImgBmpWriteRle(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                   ImgFileData* fileData) {
    return ImgBmpEncode(bits, palette, format, dims, levels, true, fileData);
}
