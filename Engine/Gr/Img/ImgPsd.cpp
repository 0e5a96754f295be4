/*
 * Reads and writes the merged image of 8-bit grey, indexed and RGB PSD files, converting between
 * the file's separate channel planes and interleaved pixels. Identification needs the header
 * alone; decoding parses it again, compares it with the format and dims the caller passed, takes
 * the palette if asked, and steps over the length-prefixed blocks to reach the pixel data. That
 * data is either raw planes or PackBits rows, and both paths place channels through the same
 * mapping that the writer uses in reverse. The writer emits raw planes only.
 */
#include "Engine/Gr/Img/ImgPsd.h"

#include <cstring>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgPal.h"

namespace {

// Header fields (26 bytes, then the colour-mode data length).
constexpr unsigned PSD_VERSION = 4;
constexpr unsigned PSD_CHANNELS = 12;
constexpr unsigned PSD_HEIGHT = 14;
constexpr unsigned PSD_WIDTH = 18;
constexpr unsigned PSD_DEPTH = 22;
constexpr unsigned PSD_MODE = 24;
constexpr unsigned PSD_MODE_LENGTH = 26;
constexpr unsigned PSD_HEADER_BYTES = 26;
// Follows the 4-byte mode length at 26. The palette is planar: 256 reds, then 256 greens, then 256
// blues.
constexpr unsigned PSD_PALETTE = 30;
constexpr unsigned PSD_PALETTE_BYTES = 768;
// Header, the three block lengths and the compression id.
constexpr unsigned PSD_FIXED_BYTES = 40;

constexpr unsigned PSD_MODE_GREY = 1;
constexpr unsigned PSD_MODE_INDEXED = 2;
constexpr unsigned PSD_MODE_RGB = 3;

constexpr u8 PSD_SIGNATURE[4] = {'8', 'B', 'P', 'S'};

// File integers are big-endian: bytes 01 00 read as 256. Assembling them byte by byte also works
// at unaligned offsets.
u32 Get16(const u8* p) { return u32(p[0]) << 8 | p[1]; }
u32 Get32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
void Put16(u8* p, u32 v) {
    p[0] = u8(v >> 8);
    p[1] = u8(v);
}
void Put32(u8* p, u32 v) {
    Put16(p, v >> 16);
    Put16(p + 2, v);
}

// channels and used differ when a file carries extra channels: an RGB file with 5 has used = 4,
// yet its row-length table still covers all 5.
struct PsdHeader {
    int format;
    Coord2u dims;
    u32 channels;  // in the file
    u32 used;      // read into each pixel: its byte count
};

// Reads and checks the header alone; quiet, dims may be zero.
bool ParseHeader(const u8* p, u32 bytes, PsdHeader* h) {
    // The length test comes first because the fields read below reach up to byte 25.
    if (bytes < PSD_HEADER_BYTES || memcmp(p, PSD_SIGNATURE, 4) || Get16(p + PSD_VERSION) != 1 ||
        Get16(p + PSD_DEPTH) != 8)
        return false;
    h->channels = Get16(p + PSD_CHANNELS);
    h->dims = {Get32(p + PSD_WIDTH), Get32(p + PSD_HEIGHT)};
    switch (Get16(p + PSD_MODE)) {
        case PSD_MODE_GREY:
            // Extra channels (alpha, spot colours) are not read: L 8 holds one byte.
            if (!h->channels)
                return false;
            h->format = GR_FORMAT_L_8;
            h->used = 1;
            return true;
        case PSD_MODE_INDEXED:
            if (h->channels != 1)
                return false;
            h->format = GR_FORMAT_P_8;
            h->used = 1;
            return true;
        case PSD_MODE_RGB:
            if (h->channels < 3)
                return false;
            // The fourth channel is taken as alpha; a fifth and later ones are ignored.
            h->format = h->channels == 3 ? GR_FORMAT_RGB_888 : GR_FORMAT_ARGB_8888;
            h->used = h->channels == 3 ? 3 : 4;
            return true;
        default:
            return false;
    }
}

// Byte of a destination pixel that channel c fills: red, green, blue, alpha in the
// order of RGB 888 and ARGB 8888; a one-byte pixel takes channel 0.
constexpr unsigned PSD_PLACEMENT[4] = {2, 1, 0, 3};
// Without the one-byte case, channel 0 would land at offset 2, outside its own pixel.
unsigned Placement(u32 used, u32 channel) { return used == 1 ? 0 : PSD_PLACEMENT[channel]; }

// Expands one PackBits row of [src, end) into width bytes at dest, step bytes apart;
// false unless the packets end exactly at end and fill exactly the row. Hot.
bool DecodeRow(const u8* src, const u8* end, u8* dest, u32 step, u32 width) {
    // Pixels the row still needs. With width 6, the bytes 02 0A 0B 0C FE 07 copy three literals,
    // then 257 - 254 = 3 times 07, which brings left to 0.
    u32 left = width;
    while (src < end) {
        u32 header = *src++;
        if (header < 128) {
            // A literal packet holds 1 to 128 bytes. The test against left protects the
            // destination row, the one against end the source.
            u32 count = header + 1;
            if (count > left || u64(end - src) < count)
                return false;
            if (step == 1) {
                memcpy(dest, src, count);
                dest += count;
                src += count;
            } else {
                for (u32 i = 0; i < count; ++i, dest += step)
                    *dest = *src++;
            }
            left -= count;
        } else if (header == 128) {
            // PackBits' no-operation byte; some writers pad rows with it.
            continue;
        } else {
            // 129 (-127 as a signed byte) repeats 128 times, 255 (-1) twice.
            u32 count = 257 - header;
            // A repeat packet needs one value byte after its header, so a header that is the row's
            // last byte fails.
            if (count > left || src == end)
                return false;
            u8 value = *src++;
            if (step == 1) {
                memset(dest, value, count);
                dest += count;
            } else {
                for (u32 i = 0; i < count; ++i, dest += step)
                    *dest = value;
            }
            left -= count;
        }
    }
    return left == 0;
}

// The data opens with a table of 2-byte packed row lengths, channel by channel, for every channel
// in the file. Row starts are not stored: each row begins where the one before ends.
bool DecodeRle(const u8* p, u32 bytes, u64 offset, const PsdHeader& h, u8* level) {
    u64 rows = u64(h.channels) * h.dims.y;
    const u8* table = p + offset;
    // Skips the whole table, including entries of channels that are not read. With 5 channels and
    // 10 rows the packed data starts 100 bytes in, though only 40 rows are decoded when used is 4.
    u64 rowStart = offset + 2 * rows;
    if (rowStart > bytes)
        return false;
    u64 rowBytes = u64(h.dims.x) * h.used;
    for (u32 c = 0; c < h.used; ++c) {
        u8* dest = level + Placement(h.used, c);
        for (u32 y = 0; y < h.dims.y; ++y, table += 2, dest += rowBytes) {
            // Checked before decoding, as the length comes from the file and could point past its
            // end.
            u64 rowEnd = rowStart + Get16(table);
            if (rowEnd > bytes || !DecodeRow(p + rowStart, p + rowEnd, dest, h.used, h.dims.x))
                return false;
            rowStart = rowEnd;
        }
    }
    return true;
}

bool DecodeRaw(const u8* p, u32 bytes, u64 offset, const PsdHeader& h, u8* level) {
    u64 plane = u64(h.dims.x) * h.dims.y;
    // Only the planes that are read must be present; extra channels come after them and may be cut
    // off.
    if (offset + plane * h.used > bytes)
        return false;
    if (h.used == 1) {
        // With one byte per pixel the plane already has the level's layout.
        memcpy(level, p + offset, plane);
        return true;
    }
    // Spreads each plane over the pixels: with used = 3, red of pixel 2 goes to byte 2 * 3 + 2 =
    // 8.
    for (u32 c = 0; c < h.used; ++c) {
        const u8* src = p + offset + plane * c;
        u8* dest = level + Placement(h.used, c);
        for (u64 i = 0; i < plane; ++i, dest += h.used)
            *dest = src[i];
    }
    return true;
}

// In each of these formats a channel is one whole byte, which lets the writer derive the channel
// count from the bit count.
bool PsdWritable(int format) {
    return format == GR_FORMAT_L_8 || format == GR_FORMAT_P_8 || format == GR_FORMAT_RGB_888 ||
           format == GR_FORMAT_ARGB_8888;
}

}  // namespace

u32 ImgPsdIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels) {
    // Looks at the header only, so a missing palette or truncated pixel data shows up in
    // ImgPsdDecode instead.
    PsdHeader h;
    return ParseHeader(static_cast<const u8*>(data), bytes, &h) &&
           ImgCodecAccept("ImgPsd", h.format, h.dims, 1, format, dims, levels);
}

bool ImgPsdDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                  u32* palette) {
    if (!ASSERT(levels == 1) || !ASSERT(bits))
        return false;
    const u8* p = static_cast<const u8*>(data);
    PsdHeader h;
    // The extra 4 bytes cover the mode length, which ParseHeader does not require. On a later
    // failure the palette and part of the level may already be written.
    if (!ParseHeader(p, bytes, &h) || !ImgCodecSameImage(format, dims, h.format, h.dims) ||
        bytes < PSD_HEADER_BYTES + 4)
        return ImgCodecCorrupt("ImgPsdDecode");
    u32 modeLength = Get32(p + PSD_MODE_LENGTH);
    if (palette) {
        // Without a palette argument the mode data is not inspected, just skipped by its length.
        if (modeLength != PSD_PALETTE_BYTES || PSD_PALETTE + PSD_PALETTE_BYTES > bytes)
            return ImgCodecCorrupt("ImgPsdDecode");
        const u8* r = p + PSD_PALETTE;
        for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i)
            palette[i] = 0xFF000000 | u32(r[i]) << 16 | u32(r[256 + i]) << 8 | r[512 + i];
    }
    // The resources block, the layer block, then the compression id.
    u64 offset = PSD_PALETTE + u64(modeLength);
    // Each length must lie inside the file before it is read. The 64-bit offset keeps a length
    // near 4 GiB from wrapping around and passing these checks.
    if (offset + 4 > bytes)
        return ImgCodecCorrupt("ImgPsdDecode");
    // The stored length does not count its own 4 bytes, hence the added 4.
    offset += 4 + u64(Get32(p + offset));
    if (offset + 4 > bytes)
        return ImgCodecCorrupt("ImgPsdDecode");
    offset += 4 + u64(Get32(p + offset));
    if (offset + 2 > bytes)
        return ImgCodecCorrupt("ImgPsdDecode");
    u32 compression = Get16(p + offset);
    offset += 2;
    u8* level = static_cast<u8*>(bits[0]);
    bool ok = compression == PSD_COMP_RAW   ? DecodeRaw(p, bytes, offset, h, level)
              : compression == PSD_COMP_RLE ? DecodeRle(p, bytes, offset, h, level)
                                            : false;
    return ok || ImgCodecCorrupt("ImgPsdDecode");
}

u32 ImgPsdWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData) {
    if (!ImgCodecCanWrite(PsdWritable(format), format, dims, levels, palette))
        return 0;
    bool paletted = format == GR_FORMAT_P_8;
    u32 channels = ImgFmtGetBitCount(format) / 8;
    u32 paletteBytes = paletted ? PSD_PALETTE_BYTES : 0;
    u64 plane = u64(dims.x) * dims.y;
    // Raw planes make the size exact, so nothing is trimmed afterwards: a 4 x 2 RGB image takes 40
    // + 24 = 64 bytes.
    if (!ImgCodecSizeFile(fileData, PSD_FIXED_BYTES + paletteBytes + plane * channels))
        return 0;

    u8* out = fileData->Ptr();
    memset(out, 0, PSD_FIXED_BYTES + paletteBytes);
    memcpy(out, PSD_SIGNATURE, 4);
    Put16(out + PSD_VERSION, 1);
    Put16(out + PSD_CHANNELS, channels);
    Put32(out + PSD_HEIGHT, dims.y);
    Put32(out + PSD_WIDTH, dims.x);
    Put16(out + PSD_DEPTH, 8);
    // ARGB is written as RGB mode with 4 channels, which ParseHeader maps back to ARGB 8888.
    Put16(out + PSD_MODE, paletted ? PSD_MODE_INDEXED : channels == 1 ? PSD_MODE_GREY : PSD_MODE_RGB);
    Put32(out + PSD_MODE_LENGTH, paletteBytes);
    // Runs 256 times for a paletted image and not at all otherwise, so palette is not touched for
    // other formats. The top byte of each entry is dropped; decoding sets it to 0xFF.
    for (unsigned i = 0; i < paletteBytes / 3; ++i) {
        out[PSD_PALETTE + i] = u8(palette[i] >> 16);
        out[PSD_PALETTE + 256 + i] = u8(palette[i] >> 8);
        out[PSD_PALETTE + 512 + i] = u8(palette[i]);
    }
    // Resources, layers and compression PSD_COMP_RAW stay 0.
    u8* dest = out + PSD_FIXED_BYTES + paletteBytes;
    const u8* level = static_cast<const u8*>(bits[0]);
    // Gathers one plane per channel in file order: for RGB, c = 0 starts at byte 2 of the first
    // pixel and steps 3 bytes to collect the reds.
    for (u32 c = 0; c < channels; ++c) {
        const u8* src = level + Placement(channels, c);
        for (u64 i = 0; i < plane; ++i, src += channels)
            *dest++ = *src;
    }
    return 1;
}
