/*
 * Turns bytes that could not be loaded into a short phrase by looking at their headers again.
 * ImgRefusalReason asks first whether a codec has noted an oversized image, then matches
 * signatures, and leaves TGA, which has none, for last. The helpers for JPEG, PSD, BMP and TGA
 * test for one unsupported feature after another and fall back to a phrase for damaged data. A
 * phrase with numbers in it is built in the caller's buffer and lasts only as long as that does.
 */
#include "Engine/Gr/Img/ImgRefusal.h"

#include <cstring>

#include "Core/Basics/Str.h"
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgCtex.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

u32 Be16(const u8* p) { return u32(p[0]) << 8 | p[1]; }

bool Starts(const u8* p, u32 bytes, const char* magic) {
    const size_t length = strlen(magic);
    return bytes >= length && !memcmp(p, magic, length);
}

// The first JPEG feature the decoder does not take, from the markers before the first
// scan: quantisation tables of 16 bits, a frame other than baseline or extended
// sequential Huffman, samples other than 8 bits, components other than 1 or 3.
const char* JpegReason(const u8* p, u32 bytes, char* reason, unsigned chars) {
    u32 at = 2;
    while (at + 4 <= bytes) {
        if (p[at] != 0xFF) {
            ++at;
            continue;
        }
        const u8 marker = p[at + 1];
        // Fill bytes, restart markers and 0x01 carry no length field, so the scan moves on by one
        // byte instead of jumping over a segment.
        if (marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            ++at;
            continue;
        }
        const u32 length = Be16(p + at + 2);
        // The length counts its own two bytes, so a smaller value cannot be a segment, and length
        // - 2 below would wrap.
        if (length < 2)
            break;
        const u8* segment = p + at + 4;
        // The segment's bytes that are really in the file: a length of 67 with 20 bytes left after
        // it gives 20, not 65.
        const u32 available = bytes - at - 4 < length - 2 ? bytes - at - 4 : length - 2;
        if (marker == 0xDB) {
            // Tables of 64 entries, each of 8 or, with precision 1, 16 bits.
            for (u32 t = 0; t < available; t += 1 + 64 * ((segment[t] >> 4) + 1))
                if (segment[t] >> 4)
                    return "JPEG with 16-bit quantisation tables is not read";
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // Frame markers are told apart in rising order: once C2, C3 and C5 to C7 have
            // returned, C9 and above are the arithmetic-coded ones, and C0 and C1 go on to the
            // sample checks.
            if (marker == 0xC2)
                return "progressive JPEG is not read";
            if (marker == 0xC3)
                return "lossless JPEG is not read";
            if (marker >= 0xC5 && marker <= 0xC7)
                return "hierarchical JPEG is not read";
            if (marker >= 0xC9)
                return "arithmetic-coded JPEG is not read";
            // Byte 0 is the sample precision and byte 5 the component count, with height and width
            // between them, hence the 6 bytes required.
            if (available >= 6 && segment[0] != 8) {
                StrPrintf(reason, chars, "JPEG of %u-bit samples is not read", segment[0]);
                return reason;
            }
            if (available >= 6 && segment[5] == 4)
                return "CMYK JPEG is not read";
            if (available >= 6 && segment[5] != 1 && segment[5] != 3) {
                StrPrintf(reason, chars, "JPEG of %u components is not read", segment[5]);
                return reason;
            }
            break;
        } else if (marker == 0xDA || marker == 0xD9) {
            break;
        }
        at += 2 + length;
    }
    return "the JPEG data is damaged or cut short";
}

const char* PsdReason(const u8* p, u32 bytes, char* reason, unsigned chars) {
    if (bytes < 26)
        return "the PSD data is damaged or cut short";
    const u32 depth = Be16(p + 22), mode = Be16(p + 24);
    if (depth != 8) {
        StrPrintf(reason, chars, "%u-bit PSD is not read", depth);
        return reason;
    }
    if (mode == 4)
        return "CMYK PSD is not read";
    // Modes 1, 2 and 3 are grey, indexed and RGB, the ones the reader takes; a file that has one
    // of them at 8 bits gets the phrase for damage.
    if (mode != 1 && mode != 2 && mode != 3) {
        StrPrintf(reason, chars, "PSD of colour mode %u is not read", mode);
        return reason;
    }
    return "the PSD data is damaged or cut short";
}

const char* BmpReason(const u8* p, u32 bytes, char* reason, unsigned chars) {
    // 34 bytes reach to the end of the compression field at 30, the last one read without a
    // further size test.
    if (bytes < 34 || ImgCodecGet32(p + 14) < 40)
        return "the BMP data is damaged or cut short";
    const u32 bits = ImgCodecGet16(p + 28), compression = ImgCodecGet32(p + 30);
    if (compression == 2)
        return "4-bit run-length BMP is not read";
    if (compression == 4 || compression == 5)
        return "BMP holding JPEG or PNG data is not read";
    // What passes is 0 (plain), 1 with 8 bits (run-length) and 3 (bit fields), as 2, 4 and 5 have
    // already returned.
    if (compression > 3 || (compression == 1 && bits != 8)) {
        StrPrintf(reason, chars, "BMP of compression %u is not read", compression);
        return reason;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        StrPrintf(reason, chars, "BMP of %u bits per pixel is not read", bits);
        return reason;
    }
    // Bit fields: the masks (red, green, blue at 54, 58, 62; alpha at 66 in a header of 56
    // bytes or more) must match a format of as many bits or fewer.
    if (compression == 3 && bits >= 16 && bytes >= 70) {
        const bool alpha = ImgCodecGet32(p + 14) >= 56;
        // Kept in the order blue, green, red, alpha, which the message below turns round to name
        // red first.
        const u32 masks[4] = {ImgCodecGet32(p + 62), ImgCodecGet32(p + 58), ImgCodecGet32(p + 54),
                              alpha ? ImgCodecGet32(p + 66) : 0};
        const int format = ImgFmtFindByMasks(masks, 0);
        if (format == GR_FORMATS || ImgFmtGetBitCount(format) > bits) {
            StrPrintf(reason, chars, "BMP bit-field masks red %08X, green %08X, blue %08X, alpha %08X are not read",
                      masks[2], masks[1], masks[0], masks[3]);
            return reason;
        }
    }
    return "the BMP data is damaged or cut short";
}

// TGA has no signature: a header whose type, colour map and depth are those of a TGA
// file is taken for one.
const char* TgaReason(const u8* p, u32 bytes, char* reason, unsigned chars) {
    if (bytes < 18 || p[1] > 1)
        return nullptr;
    const u32 type = p[2], depth = p[16];
    const bool known = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    // Null tells the caller that the bytes are not taken for a TGA, unlike the phrases further
    // down.
    if (!known || (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32))
        return nullptr;
    if ((type == 3 || type == 11) && depth == 16)
        return "16-bit grey and alpha TGA is not read";
    if ((type == 3 || type == 11) && depth != 8) {
        StrPrintf(reason, chars, "grey TGA of %u bits per pixel is not read", depth);
        return reason;
    }
    return "the TGA data is damaged or of a kind not read";
}

}  // namespace

void ImgRefusalReason(const void* data, u32 bytes, char* reason, unsigned chars) {
    const u8* p = static_cast<const u8*>(data);
    // Holds the longest phrase formatted in this code, the BMP one with four masks, which takes 93
    // bytes with its zero byte.
    char detail[96];
    const char* why = nullptr;
    Coord2u tooLarge;
    // Asked before the bytes are looked at, since a file refused for its size may be intact and
    // would be called damaged below.
    if (CImgOwnRefusal::TooLarge(&tooLarge)) {
        StrPrintf(detail, sizeof(detail), "the image of %u x %u pixels is too large", tooLarge.x, tooLarge.y);
        why = detail;
    } else if (!p || !bytes)
        why = "the file is empty";
    else if (Starts(p, bytes, "\x89PNG\r\n\x1A\n"))
        why = "PNG is read only from a .png name";
    else if (Starts(p, bytes, "\xFF\xD8"))
        why = JpegReason(p, bytes, detail, sizeof(detail));
    else if (Starts(p, bytes, "8BPS"))
        why = PsdReason(p, bytes, detail, sizeof(detail));
    else if (Starts(p, bytes, "BM"))
        why = BmpReason(p, bytes, detail, sizeof(detail));
    else if (Starts(p, bytes, "GIF8"))
        why = "the GIF data is damaged, cut short or holds no image with a colour table";
    else if (Starts(p, bytes, "CTEX") || Starts(p, bytes, "CTTX"))
        why = ImgCtexRefusal(p, bytes, detail, sizeof(detail));
    else if (Starts(p, bytes, "DDS "))
        why = "the DDS data is damaged or its pixel format is not read";
    else if (!(why = TgaReason(p, bytes, detail, sizeof(detail))))
        why = "not an image file the library reads";
    StrPrintf(reason, chars, "%s", why);
}
