#include "Engine/Gr/Img/ImgGif.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <vector>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgPal.h"

// The bit reader and writer move 8 and 4 bytes at once as little-endian words.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr u8 EXTENSION_SIGNATURE = 0x21;  // "!"
constexpr u8 GIF_IMAGE_SIGNATURE = 0x2C;  // ","
constexpr u8 GIF_TRAILER = 0x3B;          // ";"

// An extension block's start: its sub-blocks follow from the first one's size on, up to
// a zero size.
struct GifExtensionHeader {
    u8 introducer;  // EXTENSION_SIGNATURE
    u8 label;
    u8 size;  // of the first sub-block
};
static_assert(sizeof(GifExtensionHeader) == 3 && offsetof(GifExtensionHeader, size) == 2);

constexpr unsigned GIF_GLOBAL_HEADER_BYTES = 13;
constexpr unsigned GIF_EXTENSION_HEADER_BYTES = sizeof(GifExtensionHeader);
constexpr unsigned GIF_LOCAL_HEADER_BYTES = 10;
constexpr unsigned GIF_TABLE_PRESENT = 0x80;  // packed byte of either header
constexpr unsigned GIF_INTERLACED = 0x40;     // packed byte of the image descriptor
constexpr unsigned GIF_TABLE_SIZE = 0x07;     // 2^(n + 1) entries

// What the writer puts: a 256-entry global table, 8-bit colour resolution.
constexpr unsigned GIF_WRITE_PACKED = 0xF7;
constexpr unsigned GIF_WRITE_CODE_SIZE = 8;
constexpr unsigned GIF_WRITE_IMAGE = GIF_GLOBAL_HEADER_BYTES + 3 * IMG_PAL_ENTRIES;  // 781
constexpr unsigned GIF_WRITE_DATA = GIF_WRITE_IMAGE + GIF_LOCAL_HEADER_BYTES;       // 791

constexpr unsigned GIF_MAX_CODES = 4096;
constexpr unsigned GIF_MAX_CODE_BITS = 12;
constexpr unsigned GIF_HASH_SLOTS = 5003;  // prime
constexpr unsigned GIF_MAX_SUB_BLOCK = 255;
constexpr unsigned GIF_WORD_SUB_BLOCK = 254;  // what the writer's word path fills a sub-block to

struct GifGlobalHeader {
    u8 signature[6];
    u32 width, height;
    u32 packed;  // bit 7 table present, 4-6 colour resolution, 3 sorted, 0-2 table size
    u32 background, aspect;

    void Read(const u8* p) {
        memcpy(signature, p, 6);
        width = ImgCodecGet16(p + 6);
        height = ImgCodecGet16(p + 8);
        packed = p[10];
        background = p[11];
        aspect = p[12];
    }
};

struct GifLocalHeader {
    u32 separator, left, top, width, height;
    u32 packed;  // bit 7 table present, 6 interlaced, 5 sorted, 0-2 table size

    void Read(const u8* p) {
        separator = p[0];
        left = ImgCodecGet16(p + 1);
        top = ImgCodecGet16(p + 3);
        width = ImgCodecGet16(p + 5);
        height = ImgCodecGet16(p + 7);
        packed = p[9];
    }
};

u32 TableEntries(u32 packed) { return packed & GIF_TABLE_PRESENT ? 2u << (packed & GIF_TABLE_SIZE) : 0; }

// The first image of a checked file.
struct GifImage {
    Coord2u dims;
    u32 globalEntries;  // 0: no global table
    u32 localEntries;   // 0: no local table
    u64 localTable;
    u32 codeSize;
    u64 data;  // the first sub-block's length byte
    bool interlaced;
};

// Steps *offset over sub-blocks (a length byte, then that many bytes) through the zero
// length that ends them; false when the data ends first.
bool SkipSubBlocks(const u8* p, u32 bytes, u64* offset) {
    for (;;) {
        if (*offset >= bytes)
            return false;
        u32 length = p[(*offset)++];
        if (!length)
            return true;
        *offset += length;
    }
}

// Walks the blocks to the trailer; quiet, dims may be zero.
bool ParseGif(const u8* p, u32 bytes, GifImage* g) {
    if (bytes < GIF_GLOBAL_HEADER_BYTES)
        return false;
    GifGlobalHeader global;
    global.Read(p);
    if (memcmp(global.signature, "GIF8", 4) || (global.signature[4] != '7' && global.signature[4] != '9') ||
        global.signature[5] != 'a')
        return false;
    g->globalEntries = TableEntries(global.packed);
    bool palette = g->globalEntries != 0;
    bool image = false;
    u64 offset = GIF_GLOBAL_HEADER_BYTES + 3 * u64(g->globalEntries);
    if (offset > bytes)
        return false;
    while (offset < bytes) {
        switch (p[offset]) {
            case EXTENSION_SIGNATURE: {
                if (offset + GIF_EXTENSION_HEADER_BYTES > bytes)
                    return false;
                // Any number of sub-blocks (see the header): a loop extension holds two.
                offset += offsetof(GifExtensionHeader, size);
                if (!SkipSubBlocks(p, bytes, &offset))
                    return false;
                break;
            }
            case GIF_IMAGE_SIGNATURE: {
                if (offset + GIF_LOCAL_HEADER_BYTES > bytes)
                    return false;
                GifLocalHeader local;
                local.Read(p + offset);
                offset += GIF_LOCAL_HEADER_BYTES;
                u32 entries = TableEntries(local.packed);
                if (offset + 3 * u64(entries) > bytes)
                    return false;
                if (!image) {
                    g->dims = {local.width, local.height};
                    g->localEntries = entries;
                    g->localTable = offset;
                    g->interlaced = (local.packed & GIF_INTERLACED) != 0;
                    palette |= entries != 0;
                }
                offset += 3 * u64(entries);
                if (offset >= bytes || p[offset] < 2 || p[offset] > 9)
                    return false;
                if (!image) {
                    g->codeSize = p[offset];
                    g->data = offset + 1;
                }
                ++offset;
                if (!SkipSubBlocks(p, bytes, &offset))
                    return false;
                image = true;
                break;
            }
            case GIF_TRAILER: return offset + 1 == bytes && image && palette;
            default: return false;
        }
    }
    return false;
}

// An interlaced image stores every eighth row from row 0, then every eighth from 4,
// every fourth from 2 and every second from 1: rows in stored order are put back.
void Deinterlace(u8* level, const Coord2u& dims) {
    std::vector<u8> stored(level, level + u64(dims.x) * dims.y);
    constexpr u32 START[4] = {0, 4, 2, 1}, STEP[4] = {8, 8, 4, 2};
    const u8* src = stored.data();
    for (u32 pass = 0; pass < 4; ++pass)
        for (u32 y = START[pass]; y < dims.y; y += STEP[pass], src += dims.x)
            memcpy(level + u64(y) * dims.x, src, dims.x);
}

void ReadTable(const u8* rgb, u32 entries, u32* palette) {
    for (u32 i = 0; i < entries; ++i, rgb += 3)
        palette[i] = 0xFF000000 | u32(rgb[0]) << 16 | u32(rgb[1]) << 8 | rgb[2];
}

// Variable-width LZW of GIF image data: codes least-significant bit first in sub-blocks
// of a length byte and 1-255 data bytes, ended by a zero length. The table holds at most
// 4,096 codes of at most 12 bits. Each coder keeps its table on the stack.
class CGifLzw {
public:
    // Decodes count indices into out from the sub-blocks at data (the first length byte),
    // reading nothing at or past dataEnd. False for a code above the next free code and
    // for data that ends (end code or no more bits) before count indices. Hot.
    bool Decode(u8* out, u64 count, const u8* data, const u8* dataEnd, u32 codeSize);
    // Writes the code size byte, the sub-blocks and the zero length for count (at least
    // one) indices at out, which has room for EncodeBound(count) bytes; the bytes written.
    u64 Encode(u8* out, const u8* indices, u64 count, u32 codeSize);
    // At most 12 bits per index, one code for each, clear codes every 3,838 codes, a
    // length byte every 254 data bytes, and the few framing bytes.
    static u64 EncodeBound(u64 count) { return (count + 8) * 2 + 16; }

private:
    void Start(u32 codeSize);
    int ReadCode();  // -1 when no bits remain; missing top bits read as 0
    void Refill();
    void WriteCode(u8*& out, u32 code);
    void PutWord(u8*& out, u32 word);
    void Flush(u8*& out);

    u32 m_codeBits = 0;     // current code width
    u32 m_initBits = 0;     // minimum code size + 1
    u32 m_nextCode = 0;     // next free code
    u32 m_limit = 0;        // 2^m_codeBits
    u32 m_bitCount = 0;     // bits held in m_bitBuffer
    u64 m_bitBuffer = 0;    // oldest bits lowest
    u8* m_packetStart = nullptr;        // writing: the open sub-block's length byte
    const u8* m_read = nullptr;         // reading: the next byte
    const u8* m_blockEnd = nullptr;     // reading: the end of the current sub-block
    const u8* m_dataEnd = nullptr;
};

void CGifLzw::Start(u32 codeSize) {
    m_initBits = codeSize + 1;
    m_codeBits = m_initBits;
    m_nextCode = (1u << codeSize) + 2;
    m_limit = 1u << m_codeBits;
    m_bitCount = 0;
    m_bitBuffer = 0;
    m_packetStart = nullptr;
}

void CGifLzw::Refill() {
    while (m_bitCount <= 56) {
        if (m_read == m_blockEnd) {
            // At a length byte: a zero one (or the data's end) supplies nothing more.
            if (m_read == m_dataEnd || !*m_read)
                return;
            u32 length = *m_read++;
            m_blockEnd = u64(m_dataEnd - m_read) < length ? m_dataEnd : m_read + length;
            continue;
        }
        if (m_blockEnd - m_read >= 8) {
            u64 word;
            memcpy(&word, m_read, 8);
            u32 take = (64 - m_bitCount) >> 3;
            if (take < 8)
                word &= (u64(1) << (8 * take)) - 1;
            m_bitBuffer |= word << m_bitCount;
            m_bitCount += 8 * take;
            m_read += take;
            return;
        }
        m_bitBuffer |= u64(*m_read++) << m_bitCount;
        m_bitCount += 8;
    }
}

int CGifLzw::ReadCode() {
    if (m_bitCount < m_codeBits) {
        Refill();
        if (!m_bitCount)
            return -1;
    }
    u32 code = u32(m_bitBuffer) & (m_limit - 1);
    u32 used = m_bitCount < m_codeBits ? m_bitCount : m_codeBits;
    m_bitBuffer >>= used;
    m_bitCount -= used;
    return int(code);
}

bool CGifLzw::Decode(u8* out, u64 count, const u8* data, const u8* dataEnd, u32 codeSize) {
    Start(codeSize);
    m_read = m_blockEnd = data;
    m_dataEnd = dataEnd;
    const u32 clear = 1u << codeSize, end = clear + 1;
    // A code's string is a copy of output already written: len bytes at pos. A new code
    // is the previous string and the byte after it, which begins the string that follows.
    struct Entry {
        u32 pos, len;
    } table[GIF_MAX_CODES];
    u8* const outEnd = out + count;
    u8* dest = out;
    bool hasPrev = false;
    u32 prevPos = 0, prevLen = 0;
    while (dest < outEnd) {
        int code = ReadCode();
        if (code < 0 || u32(code) == end)
            return false;
        if (u32(code) == clear) {
            m_codeBits = m_initBits;
            m_limit = 1u << m_codeBits;
            m_nextCode = clear + 2;
            hasPrev = false;
            continue;
        }
        u32 pos = u32(dest - out);
        u32 len;
        if (u32(code) < clear) {
            *dest++ = u8(code);
            len = 1;
        } else {
            const u8* src;
            if (u32(code) < m_nextCode) {
                src = out + table[code].pos;
                len = table[code].len;
            } else if (u32(code) == m_nextCode && hasPrev) {
                // The previous string and its own first byte.
                src = out + prevPos;
                len = prevLen + 1;
            } else {
                return false;
            }
            // The source ends at or before dest, but for the last byte of the
            // previous-string case, which is the source's first.
            u32 copy = len - (u32(code) == m_nextCode);
            if (u64(outEnd - dest) >= u64(len) + 8) {
                for (u32 i = 0; i < copy; i += 8)
                    memcpy(dest + i, src + i, 8);
            } else {
                u64 room = u64(outEnd - dest);
                if (copy > room)
                    copy = u32(room);
                for (u32 i = 0; i < copy; ++i)
                    dest[i] = src[i];
            }
            if (u32(code) == m_nextCode && copy < u64(outEnd - dest))
                dest[copy++] = src[0];
            dest += copy;
        }
        if (hasPrev && m_nextCode < GIF_MAX_CODES) {
            table[m_nextCode] = {prevPos, prevLen + 1};
            if (++m_nextCode == m_limit && m_codeBits < GIF_MAX_CODE_BITS) {
                ++m_codeBits;
                m_limit <<= 1;
            }
        }
        hasPrev = true;
        prevPos = pos;
        prevLen = len;
    }
    return true;
}

void CGifLzw::PutWord(u8*& out, u32 word) {
    u8 bytes[4];
    ImgCodecPut32(bytes, word);
    if (!m_packetStart)
        m_packetStart = out++;
    u32 used = u32(out - m_packetStart - 1);
    if (used + 4 <= GIF_WORD_SUB_BLOCK) {
        memcpy(out, bytes, 4);
        out += 4;
        return;
    }
    u32 first = GIF_WORD_SUB_BLOCK - used;
    memcpy(out, bytes, first);
    out += first;
    *m_packetStart = u8(GIF_WORD_SUB_BLOCK);
    m_packetStart = out++;
    memcpy(out, bytes + first, 4 - first);
    out += 4 - first;
}

inline void CGifLzw::WriteCode(u8*& out, u32 code) {
    m_bitBuffer |= u64(code) << m_bitCount;
    m_bitCount += m_codeBits;
    if (m_bitCount >= 32) {
        PutWord(out, u32(m_bitBuffer));
        m_bitBuffer >>= 32;
        m_bitCount -= 32;
    }
}

void CGifLzw::Flush(u8*& out) {
    if (!m_packetStart)
        m_packetStart = out++;
    // Every held bit, the last code's zero top bits too, so that it is whole.
    for (; m_bitCount; m_bitCount = m_bitCount > 8 ? m_bitCount - 8 : 0, m_bitBuffer >>= 8) {
        if (out - m_packetStart - 1 == GIF_MAX_SUB_BLOCK) {
            *m_packetStart = u8(GIF_MAX_SUB_BLOCK);
            m_packetStart = out++;
        }
        *out++ = u8(m_bitBuffer);
    }
    *m_packetStart = u8(out - m_packetStart - 1);
    m_packetStart = nullptr;
}

u64 CGifLzw::Encode(u8* out, const u8* indices, u64 count, u32 codeSize) {
    if (!ASSERT(count))  // "sourceBytes"
        return 0;
    u8* const start = out;
    *out++ = u8(codeSize);
    Start(codeSize);
    const u32 clear = 1u << codeSize, end = clear + 1;
    // A slot holds key << 12 | code, the key prefix << 8 | index (20 bits); codes are
    // 258 or more, so 0 marks an empty slot.
    u32 hash[GIF_HASH_SLOTS];
    memset(hash, 0, sizeof(hash));
    WriteCode(out, clear);
    u32 prefix = indices[0];
    for (u64 i = 1; i < count; ++i) {
        u32 c = indices[i];
        u32 key = prefix << 8 | c;
        u32 slot = (c << 4) + prefix;  // below twice the slot count
        if (slot >= GIF_HASH_SLOTS)
            slot -= GIF_HASH_SLOTS;
        // Probe slot, + 1, + 4, + 9, ...; the sequence reaches half the slots, so a
        // table that fills them all is cleared rather than probed forever.
        u32 entry, step = 1;
        while ((entry = hash[slot]) && entry >> 12 != key && step < 2 * GIF_HASH_SLOTS) {
            for (slot += step; slot >= GIF_HASH_SLOTS;)
                slot -= GIF_HASH_SLOTS;
            step += 2;
        }
        if (entry && entry >> 12 == key) {
            prefix = entry & (GIF_MAX_CODES - 1);
            continue;
        }
        WriteCode(out, prefix);
        if (!entry && m_nextCode + 1 < GIF_MAX_CODES) {
            hash[slot] = key << 12 | m_nextCode;
            if (++m_nextCode > m_limit) {
                ++m_codeBits;
                m_limit = 1u << m_codeBits;
            }
        } else {
            WriteCode(out, clear);
            m_codeBits = m_initBits;
            m_limit = 1u << m_codeBits;
            m_nextCode = clear + 2;
            memset(hash, 0, sizeof(hash));
        }
        prefix = c;
    }
    WriteCode(out, prefix);
    // The decoder, one code behind, has just made the code that fills this width.
    if (m_nextCode == m_limit && m_codeBits < GIF_MAX_CODE_BITS)
        ++m_codeBits;
    WriteCode(out, end);
    Flush(out);
    *out++ = 0;
    return u64(out - start);
}

}  // namespace

u32 ImgGifIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels) {
    GifImage g;
    return ParseGif(static_cast<const u8*>(data), bytes, &g) &&
           ImgCodecAccept("ImgGif", GR_FORMAT_P_8, g.dims, 1, format, dims, levels);
}

bool ImgGifDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                  u32* palette) {
    if (!ASSERT(format == GR_FORMAT_P_8) || !ASSERT(levels == 1) || !ASSERT(palette) || !ASSERT(bits))
        return false;
    const u8* p = static_cast<const u8*>(data);
    GifImage g;
    if (!ParseGif(p, bytes, &g) || !ImgCodecSameImage(format, dims, GR_FORMAT_P_8, g.dims))
        return ImgCodecCorrupt("ImgGifDecode");
    for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i)
        palette[i] = 0xFFFFFFFF;
    ReadTable(p + GIF_GLOBAL_HEADER_BYTES, g.globalEntries, palette);
    ReadTable(p + g.localTable, g.localEntries, palette);
    CGifLzw lzw;
    if (!lzw.Decode(static_cast<u8*>(bits[0]), u64(dims.x) * dims.y, p + g.data, p + bytes, g.codeSize))
        return ImgCodecCorrupt("ImgGifDecode");
    // Rows in place, not in stored order (see the header).
    if (g.interlaced)
        Deinterlace(static_cast<u8*>(bits[0]), dims);
    return true;
}

bool ImgGifWritable(int format) { return format == GR_FORMAT_P_8; }

u32 ImgGifWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData) {
    // Either dim 0 leaves no index to code.
    if (!ImgCodecCanWrite(ImgGifWritable(format), format, dims, levels, palette) || dims.x > 0xFFFF ||
        dims.y > 0xFFFF)
        return 0;
    u64 count = u64(dims.x) * dims.y;
    if (!ImgCodecSizeFile(fileData, GIF_WRITE_DATA + CGifLzw::EncodeBound(count) + 1))
        return 0;
    u8* out = fileData->Ptr();
    memcpy(out, "GIF87a", 6);
    ImgCodecPut16(out + 6, dims.x);
    ImgCodecPut16(out + 8, dims.y);
    out[10] = GIF_WRITE_PACKED;
    out[11] = 0;
    out[12] = 0;
    u8* rgb = out + GIF_GLOBAL_HEADER_BYTES;
    for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i) {
        *rgb++ = u8(palette[i] >> 16);
        *rgb++ = u8(palette[i] >> 8);
        *rgb++ = u8(palette[i]);
    }
    u8* image = out + GIF_WRITE_IMAGE;
    memset(image, 0, GIF_LOCAL_HEADER_BYTES);
    image[0] = GIF_IMAGE_SIGNATURE;
    ImgCodecPut16(image + 5, dims.x);
    ImgCodecPut16(image + 7, dims.y);
    CGifLzw lzw;
    u64 written = lzw.Encode(out + GIF_WRITE_DATA, static_cast<const u8*>(bits[0]), count, GIF_WRITE_CODE_SIZE);
    out[GIF_WRITE_DATA + written] = GIF_TRAILER;
    fileData->Trim(static_cast<unsigned>(GIF_WRITE_DATA + written + 1));
    return 1;
}
