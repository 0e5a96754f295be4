/*
 * Answers queries about the pixel formats from one table and converts single packed pixels between
 * them. s_formats holds one row per format; the class flags and channel masks are derived from it
 * at compile time, and the query functions index these arrays after checking the format.
 * ImgFmtConvertPixel widens the source fields to 8-bit channels, bridges colour and luminance, and
 * narrows the channels into the destination layout. ImgFmtSwapRedBlue works on texel memory
 * instead, for the two ARGB layouts with channels wider than 8 bits.
 */
#include "Engine/Gr/Img/ImgFmt.h"

#include <array>

#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgInternal.h"
#include "Engine/Gr/Img/ImgPrec.h"

namespace {

// The order is that of the fields from bit 0 up; widths, masks and the channel loops all index by
// it.
enum Channel { CHANNEL_BLUE, CHANNEL_GREEN, CHANNEL_RED, CHANNEL_ALPHA, CHANNELS };

struct FormatInfo {
    const wchar* name;
    u8 bitCount;          // per pixel, or per block texel
    // Kept apart from widths because the two can differ: XRGB 8888 reports 8 although its alpha
    // field has width 0, and the DXT rows have no widths at all.
    u8 alphaBits;         // width reported for the top channel
    u8 widths[CHANNELS];  // packed fields from bit 0 up; luminance sits in the red place
    u32 flags;
};

constexpr u32 COMPRESSED = IMG_FMT_COMPRESSED;
constexpr u32 PACKED_COLOR = IMG_FMT_PACKED_COLOR;
constexpr u32 PACKED_LUM = IMG_FMT_PACKED_LUMINANCE;
constexpr u32 PALETTED = IMG_FMT_PALETTED;
constexpr u32 COLOR = IMG_FMT_COLOR;
constexpr u32 ALPHA = IMG_FMT_ALPHA;
constexpr u32 ALPHA_BOOL = IMG_FMT_ALPHA_BOOL;
constexpr u32 ALPHA_FULL = IMG_FMT_ALPHA_FULL;
constexpr u32 LUMINANCE = IMG_FMT_LUMINANCE;
constexpr u32 NORMAL = IMG_FMT_NORMAL;
constexpr u32 SIGNED = IMG_FMT_SIGNED;

// Rows are indexed by format number, so they must stand in the order of the GR_FORMAT values. The
// assertion below compares only the counts; two rows in exchanged places would still compile.
constexpr FormatInfo s_formats[] = {
    // name, bits, alpha bits, widths {blue, green, red, alpha}, class flags
    {u"ARGB 16161616", 64, 16, {16, 16, 16, 16}, PACKED_COLOR | COLOR | ALPHA | ALPHA_FULL},
    {u"ARGB 2101010", 32, 2, {10, 10, 10, 2}, PACKED_COLOR | COLOR | ALPHA | ALPHA_FULL},
    {u"ARGB 8888", 32, 8, {8, 8, 8, 8}, PACKED_COLOR | COLOR | ALPHA | ALPHA_FULL},
    {u"XRGB 8888", 32, 8, {8, 8, 8, 0}, PACKED_COLOR | COLOR},
    {u"ARGB 4444", 16, 4, {4, 4, 4, 4}, PACKED_COLOR | COLOR | ALPHA | ALPHA_FULL},
    {u"ARGB 1555", 16, 1, {5, 5, 5, 1}, PACKED_COLOR | COLOR | ALPHA | ALPHA_BOOL},
    {u"RGB 888", 24, 0, {8, 8, 8, 0}, PACKED_COLOR | COLOR},
    {u"RGB 565", 16, 0, {5, 6, 5, 0}, PACKED_COLOR | COLOR},
    {u"RGB 555", 16, 0, {5, 5, 5, 0}, PACKED_COLOR | COLOR},
    {u"R 16F", 16, 0, {0, 0, 16, 0}, LUMINANCE},
    {u"R 32F", 32, 0, {0, 0, 32, 0}, LUMINANCE},
    {u"AL 88", 16, 8, {0, 0, 8, 8}, PACKED_LUM | ALPHA | ALPHA_FULL | LUMINANCE},
    {u"AL 44", 8, 4, {0, 0, 4, 4}, PACKED_LUM | ALPHA | ALPHA_FULL | LUMINANCE},
    {u"AL 8", 8, 8, {0, 0, 8, 0}, PACKED_LUM | ALPHA | ALPHA_FULL | LUMINANCE},
    {u"L 8", 8, 0, {0, 0, 8, 0}, PACKED_LUM | LUMINANCE},
    {u"A 8", 8, 8, {0, 0, 0, 8}, PACKED_COLOR | ALPHA | ALPHA_FULL},
    {u"P 8", 8, 1, {0, 0, 0, 0}, PALETTED | COLOR | ALPHA | ALPHA_BOOL},
    {u"VU 88", 16, 0, {0, 0, 0, 0}, SIGNED},
    {u"DXT1", 4, 1, {0, 0, 0, 0}, COMPRESSED | COLOR | ALPHA | ALPHA_BOOL},
    {u"DXT2", 8, 4, {0, 0, 0, 0}, COMPRESSED | COLOR | ALPHA | ALPHA_FULL},
    {u"DXT3", 8, 4, {0, 0, 0, 0}, COMPRESSED | COLOR | ALPHA | ALPHA_FULL},
    {u"DXT4", 8, 4, {0, 0, 0, 0}, COMPRESSED | COLOR | ALPHA | ALPHA_FULL},
    {u"DXT5", 8, 4, {0, 0, 0, 0}, COMPRESSED | COLOR | ALPHA | ALPHA_FULL},
    {u"DXTA", 4, 4, {0, 0, 0, 0}, COMPRESSED | ALPHA | ALPHA_FULL},
    {u"DXTL", 8, 0, {0, 0, 0, 0}, COMPRESSED | COLOR},
    {u"DXTN", 8, 0, {0, 0, 0, 0}, COMPRESSED | NORMAL},
    {u"3DC", 8, 0, {0, 0, 0, 0}, COMPRESSED | NORMAL},
    {u"D24", 24, 0, {0, 0, 0, 0}, 0},
};
static_assert(arrsize(s_formats) == GR_FORMATS);

constexpr std::array<u32, GR_FORMATS> BuildFlags() {
    std::array<u32, GR_FORMATS> flags{};
    for (unsigned f = 0; f < GR_FORMATS; ++f)
        flags[f] = s_formats[f].flags;
    return flags;
}
constexpr std::array<u32, GR_FORMATS> s_flags = BuildFlags();

// The bit position of a channel's field: the sum of the widths below it.
constexpr unsigned FieldShift(int format, unsigned channel) {
    // For the red field of RGB 565 this adds 5 and 6, giving bit 11.
    unsigned shift = 0;
    for (unsigned c = 0; c < channel; ++c)
        shift += s_formats[format].widths[c];
    return shift;
}

// (2^width - 1) << shift with both counts modulo 32, as the masks are defined.
constexpr u32 FieldMask(unsigned width, unsigned shift) { return ((1u << (width & 31)) - 1) << (shift & 31); }

struct Masks {
    u32 m[CHANNELS];
};

constexpr std::array<Masks, GR_FORMATS> BuildMasks() {
    std::array<Masks, GR_FORMATS> masks{};
    for (int f = 0; f < GR_FORMATS; ++f) {
        for (unsigned c = 0; c < CHANNELS; ++c)
            masks[f].m[c] = FieldMask(s_formats[f].widths[c], FieldShift(f, c));
    }
    // The widths cannot express these two. In AL 8 one byte is both luminance and alpha, so both
    // masks cover it; VU 88 has zero widths, which would give empty masks.
    masks[GR_FORMAT_AL_8] = {{0, 0, 0xFF, 0xFF}};
    masks[GR_FORMAT_VU_88] = {{0, 0xFF00, 0xFF, 0}};
    return masks;
}
constexpr std::array<Masks, GR_FORMATS> s_masks = BuildMasks();

// Red of ARGB 16161616 starts at bit 32, which wraps to 0, so its mask equals that of a field in
// the low half.
static_assert(s_masks[GR_FORMAT_ARGB_16161616].m[CHANNEL_GREEN] == 0xFFFF0000 &&
              s_masks[GR_FORMAT_ARGB_16161616].m[CHANNEL_RED] == 0xFFFF);
// A width of 32 wraps to 0, and (1 << 0) - 1 is an empty mask.
static_assert(s_masks[GR_FORMAT_R_32F].m[CHANNEL_RED] == 0);

// Precision segments by field width 4, 5 or 6: widening to 8 bits and narrowing from 8.
constexpr unsigned PREC_TO_8[] = {0, 0, 0, 0, IMG_PREC_4_TO_8, IMG_PREC_5_TO_8, IMG_PREC_6_TO_8};
// Both arrays hold start offsets into g_imgPrecTable. The zeros for widths 0 to 3 are fillers; the
// switches below read only entries 4 to 6.
constexpr unsigned PREC_FROM_8[] = {0, 0, 0, 0, IMG_PREC_8_TO_4, IMG_PREC_8_TO_5, IMG_PREC_8_TO_6};

// A field of width 0, 1, 4, 5, 6 or 8 as an 8-bit channel; an absent field reads as full.
u32 UnpackField(u32 field, unsigned width) {
    // Reading an absent field as 0xFF makes a format without alpha opaque, and A 8 white.
    switch (width) {
        case 0: return 0xFF;
        case 1: return field ? 0xFF : 0;
        case 4:
        case 5:
        case 6: return g_imgPrecTable[PREC_TO_8[width] + field];
        case 8: return field;
    }
    // Widths without a case, such as the 10 and 2 of ARGB 2101010, assert and yield 0.
    ASSERT_SWITCH(width);
    return 0;
}

// An 8-bit channel as a field of width 0, 1, 4, 5, 6 or 8 (not yet shifted).
u32 PackField(u32 channel, unsigned width) {
    // A width of 0 adds no bits, so that channel is dropped. One bit keeps the top bit of the
    // channel: 127 gives 0, 128 gives 1.
    switch (width) {
        case 0: return 0;
        case 1: return channel >> 7;
        case 4:
        case 5:
        case 6: return g_imgPrecTable[PREC_FROM_8[width] + channel];
        case 8: return channel;
    }
    ASSERT_SWITCH(width);
    return 0;
}

}  // namespace

u32 ImgFmtClassify(int format) {
    // A refused format gets no flags, so every class test on the result fails.
    if (!IMG_ASSERT_FORMAT(format, "format < GR_FORMATS"))
        return 0;
    return s_flags[format];
}

u32 ImgFmtGetBitCount(int format) {
    if (!IMG_ASSERT_FORMAT(format, "format < GR_FORMATS"))
        return 0;
    // Compressed formats give the average per texel: 4 for DXT1 means 4 * 16 = 64 bits a block.
    return s_formats[format].bitCount;
}

u32 ImgFmtGetAlphaBits(int format) {
    if (!IMG_ASSERT_FORMAT(format, "format < GR_FORMATS"))
        return 0;
    return s_formats[format].alphaBits;
}

const wchar* ImgFmtGetName(int format) {
    if (!IMG_ASSERT_FORMAT(format, "format < GR_FORMATS"))
        return u"";
    return s_formats[format].name;
}

Coord2u* ImgFmtGetBlockDims(Coord2u* out, int format) {
    // After a resumed assertion an unknown format is one pixel a block, as the callers
    // divide by its sides.
    if (!IMG_ASSERT_FORMAT(format, "format < GR_FORMATS")) {
        *out = {1, 1};
        return out;
    }
    unsigned side = (s_flags[format] & IMG_FMT_COMPRESSED) ? 4 : 1;
    *out = {side, side};
    return out;
}

u32* ImgFmtGetMasks(u32 out[4], int format) {
    // On a refused format out keeps whatever it held, so the caller cannot rely on its contents.
    if (!IMG_ASSERT_FORMAT(format, "format < GR_FORMATS"))
        return out;
    for (unsigned c = 0; c < CHANNELS; ++c)
        out[c] = s_masks[format].m[c];
    return out;
}

int ImgFmtFindByMasks(const u32 masks[4], int luminance) {
    // The class has to match as well as the masks; formats in neither packed class, such as VU 88,
    // are never found.
    u32 wanted = luminance ? IMG_FMT_PACKED_LUMINANCE : IMG_FMT_PACKED_COLOR;
    for (int f = 0; f < GR_FORMATS; ++f) {
        if (!(s_flags[f] & wanted))
            continue;
        const u32* m = s_masks[f].m;
        // The first match in table order wins. XRGB 8888 and RGB 888 have equal masks, so a search
        // for them yields XRGB 8888; a caller that needs the 24-bit format must tell them apart by
        // bit count.
        if (m[0] == masks[0] && m[1] == masks[1] && m[2] == masks[2] && m[3] == masks[3])
            return f;
    }
    // GR_FORMATS means not found. It is not a valid format, so test for it before passing the
    // result on.
    return GR_FORMATS;
}

u32 ImgFmtConvertPixel(int destFormat, int sourceFormat, u32 value) {
    if (!IMG_ASSERT_FORMAT(destFormat, "destFormat < GR_FORMATS") ||
        !IMG_ASSERT_FORMAT(sourceFormat, "sourceFormat < GR_FORMATS"))
        return 0;
    // Both sides must be packed formats, as the loops below rely on the field widths; the DXT
    // rows, for instance, have only zeros there.
    if (!ASSERT(s_flags[destFormat] & (IMG_FMT_PACKED_COLOR | IMG_FMT_PACKED_LUMINANCE)) ||
        !ASSERT(s_flags[sourceFormat] & (IMG_FMT_PACKED_COLOR | IMG_FMT_PACKED_LUMINANCE)))
        return 0;

    // Unpack into ARGB 8888 channels: c[CHANNEL_BLUE] ... c[CHANNEL_ALPHA].
    u32 c[CHANNELS];
    const u8* widths = s_formats[sourceFormat].widths;
    unsigned shift = 0;
    for (unsigned ch = 0; ch < CHANNELS; ++ch) {
        u32 field = (value >> shift) & ((1u << widths[ch]) - 1);
        c[ch] = UnpackField(field, widths[ch]);
        shift += widths[ch];
    }
    // The table gives AL 8 no alpha width, so the loop has just set alpha to 0xFF; its single byte
    // serves as alpha too.
    if (sourceFormat == GR_FORMAT_AL_8)
        c[CHANNEL_ALPHA] = c[CHANNEL_RED];

    bool sourceLum = s_flags[sourceFormat] & IMG_FMT_PACKED_LUMINANCE;
    bool destLum = s_flags[destFormat] & IMG_FMT_PACKED_LUMINANCE;
    if (sourceLum && !destLum) {
        // Without this, green and blue would keep the 0xFF of absent fields. L 8 value 0x40
        // becomes 0xFF404040 in ARGB 8888.
        c[CHANNEL_GREEN] = c[CHANNEL_BLUE] = c[CHANNEL_RED];
    } else if (destLum && !sourceLum) {
        // An unweighted mean, rounded down: pure red (255, 0, 0) gives 85.
        u32 y = (c[CHANNEL_RED] + c[CHANNEL_GREEN] + c[CHANNEL_BLUE]) / 3;
        c[CHANNEL_RED] = c[CHANNEL_GREEN] = c[CHANNEL_BLUE] = y;
    }

    u32 result = 0;
    widths = s_formats[destFormat].widths;
    shift = 0;
    // Fields are laid down from bit 0 up, mirroring the unpacking loop. An alpha of 128 going to
    // ARGB 1555 packs to 1 and lands at bit 15.
    for (unsigned ch = 0; ch < CHANNELS; ++ch) {
        result |= PackField(c[ch], widths[ch]) << shift;
        shift += widths[ch];
    }
    return result;
}

void ImgFmtSwapRedBlue(int format, void* texels, u64 bytes) {
    u8* p = static_cast<u8*>(texels);
    if (format == GR_FORMAT_ARGB_16161616) {
        // Blue is in bytes 0 and 1 and red in bytes 4 and 5; green and alpha stay. A tail shorter
        // than one texel is left as it is.
        for (u64 at = 0; at + 8 <= bytes; at += 8) {
            u8 low[2] = {p[at], p[at + 1]};
            p[at] = p[at + 4];
            p[at + 1] = p[at + 5];
            p[at + 4] = low[0];
            p[at + 5] = low[1];
        }
        return;
    }
    if (!ASSERT(format == GR_FORMAT_ARGB_2101010))
        return;
    for (u64 at = 0; at + 4 <= bytes; at += 4) {
        const u32 v = ImgCodecGet32(p + at);
        // The mask keeps alpha (bits 30 and 31) and green (bits 10 to 19) while the two outer
        // 10-bit fields trade places: 0x000003FF becomes 0x3FF00000. A second call restores the
        // texels.
        ImgCodecPut32(p + at, (v & 0xC00FFC00u) | (v & 0x3FFu) << 20 | (v >> 20 & 0x3FFu));
    }
}
