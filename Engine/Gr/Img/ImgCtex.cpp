/*
 * Packs images in the DXT family of block formats into CTEX files, unpacks them, and turns such
 * files from one byte order to the other in place. A file is a header followed by one record per
 * mip level: byte length, flags, a coded bit stream, then the words the coders left out. Two bit
 * sets, one for alpha halves and one for colour halves, say which blocks the coders have covered.
 * Encoder, decoder and byte swapper must mark these sets identically and walk the remaining words
 * through the same ForRawWords, since the file stores no positions. Nothing is read from a file
 * until CheckFile has bounded its levels.
 */
#include "Engine/Gr/Img/ImgCtex.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

// The first character lands in the lowest byte, so ImgCodecPut32 writes the code out in reading
// order: "CTEX" becomes 0x58455443 and is stored as the bytes C, T, E, X.
constexpr u32 CtexFourCc(const char* code) {
    return u32(u8(code[0])) | u32(u8(code[1])) << 8 | u32(u8(code[2])) << 16 | u32(u8(code[3])) << 24;
}

// Header fields.
constexpr u32 CTEX_SIGNATURE_AT = 0;
constexpr u32 CTEX_FORMAT_AT = 4;
constexpr u32 CTEX_WIDTH_AT = 8;
constexpr u32 CTEX_HEIGHT_AT = 10;
// With at least this many bytes, the header fields and the first level's record can be read
// without further checks.
constexpr u32 CTEX_MIN_FILE_BYTES = CTEX_HEADER_BYTES + sizeof(CtexLevel);
// Width and height are stored in 16 bits each, so the encoder refuses a longer side instead of
// cutting it.
constexpr u32 CTEX_MAX_SIDE = 0xFFFF;
constexpr u32 CTEX_SIGNATURE = CtexFourCc("CTEX");
constexpr u32 CTEX_SIGNATURE_TERRAIN = CtexFourCc("CTTX");
constexpr u32 CTEX_TERRAIN_SIDE = 256;

struct CtexFormatCode {
    u32 code;
    int format;
};
// Searched by code when reading and by format when writing, so both columns must stay free of
// duplicates for a file to come back in the format it was written from.
constexpr CtexFormatCode CTEX_FORMATS[] = {
    {CtexFourCc("DXT1"), GR_FORMAT_DXT1}, {CtexFourCc("DXT2"), GR_FORMAT_DXT2}, {CtexFourCc("DXT3"), GR_FORMAT_DXT3},
    {CtexFourCc("DXT4"), GR_FORMAT_DXT4}, {CtexFourCc("DXT5"), GR_FORMAT_DXT5}, {CtexFourCc("DXTA"), GR_FORMAT_DXTA},
    {CtexFourCc("DXTL"), GR_FORMAT_DXTL}, {CtexFourCc("DXTN"), GR_FORMAT_DXTN}, {CtexFourCc("3DCX"), GR_FORMAT_3DC},
};

// The table entry pred accepts, or null.
template <class Pred>
const CtexFormatCode* FindFormat(Pred pred) {
    const CtexFormatCode* entry = std::find_if(std::begin(CTEX_FORMATS), std::end(CTEX_FORMATS), pred);
    return entry == std::end(CTEX_FORMATS) ? nullptr : entry;
}

// A field of a file in little-endian order, or in the other order when foreign is set.
u32 Get32(const u8* p, bool foreign) {
    // The foreign order is applied on top of the little-endian read, so the result does not depend
    // on the machine. The bytes 00 01 read as 256 by Get16, or as 1 when foreign is set.
    u32 value = ImgCodecGet32(p);
    return foreign ? __builtin_bswap32(value) : value;
}
u32 Get16(const u8* p, bool foreign) {
    u32 value = ImgCodecGet16(p);
    return foreign ? (value >> 8 | (value & 0xFF) << 8) : value;
}

struct CtexFile {
    u32 signature;
    int format;
    Coord2u dims;
    u32 levels;
};

// What the identifier's checks found; CTEX_FILE_OK for a file it accepts.
enum CtexFault { CTEX_FILE_OK, CTEX_FILE_SHORT, CTEX_FILE_SIGNATURE, CTEX_FILE_FORMAT, CTEX_FILE_EMPTY,
                 CTEX_FILE_TOO_LARGE, CTEX_FILE_LEVELS };

// The identifier's checks; never reads past the data. An image too large to hold gives
// the codecs' Error line unless quiet is set. file holds the header's fields as far as
// they were read.
CtexFault CheckFile(const u8* p, u32 bytes, bool foreign, CtexFile* file, bool quiet = false) {
    if (bytes < CTEX_MIN_FILE_BYTES)
        return CTEX_FILE_SHORT;
    file->signature = Get32(p + CTEX_SIGNATURE_AT, foreign);
    // Tested before the other fields, so that data of another kind is told apart from a CTEX file
    // with a bad field.
    if (file->signature != CTEX_SIGNATURE && file->signature != CTEX_SIGNATURE_TERRAIN)
        return CTEX_FILE_SIGNATURE;
    u32 code = Get32(p + CTEX_FORMAT_AT, foreign);
    const CtexFormatCode* entry = FindFormat([code](const CtexFormatCode& e) { return e.code == code; });
    if (!entry)
        return CTEX_FILE_FORMAT;
    file->format = entry->format;
    file->dims = Coord2u{Get16(p + CTEX_WIDTH_AT, foreign), Get16(p + CTEX_HEIGHT_AT, foreign)};
    if (!file->dims.x || !file->dims.y)
        return CTEX_FILE_EMPTY;
    // Both branches apply the same size limit; only ImgCodecCheckDims may log.
    if (quiet ? !ImgCodecDimsFit(file->format, file->dims, false)
              : !ImgCodecCheckDims("ImgCtex", file->format, file->dims, false))
        return CTEX_FILE_TOO_LARGE;
    u32 levels = 0;
    u64 offset = CTEX_HEADER_BYTES;
    // Runs until both sides have shifted to 0, which is the full chain: 8 x 2 gives 8x2, 4x1, 2x1
    // and 1x1, so four levels. Bytes after a full chain are accepted and ignored.
    while ((file->dims.x >> levels) | (file->dims.y >> levels)) {
        // offset never exceeds bytes here, because each level length was checked against what was
        // left, so the subtraction cannot wrap.
        if (bytes - offset < sizeof(CtexLevel))
            return CTEX_FILE_LEVELS;
        u32 levelBytes = Get32(p + offset, foreign);
        u32 flags = Get32(p + offset + 4, foreign);
        // The stored length includes the level's own record, so a length equal to the record alone
        // means no data and is refused. Decoder and swapper rely on this check when they subtract
        // the record size and step by the length.
        if (levelBytes <= sizeof(CtexLevel) || levelBytes > bytes - offset || flags >= CTEX_LEVEL_FLAGS)
            return CTEX_FILE_LEVELS;
        ++levels;
        offset += levelBytes;
        // A shorter chain is accepted only when a level ends exactly at the end of the file.
        if (offset == bytes)
            break;
    }
    file->levels = levels;
    return CTEX_FILE_OK;
}

bool ParseFile(const u8* p, u32 bytes, bool foreign, CtexFile* file) {
    return CheckFile(p, bytes, foreign, file) == CTEX_FILE_OK;
}

// Which halves a block has and where.
struct CtexShape {
    // The alpha half, when there is one, takes the block's first two words and the colour half the
    // two after it. With both halves the stride is 4 and colour starts at word 2; with colour
    // alone the stride is 2 and colour starts at word 0.
    bool alpha;
    bool color;
    u32 stride;       // words per block
    u32 colorOffset;  // word of the colour half
};

CtexShape ShapeOf(int format) {
    u32 cls = ImgFmtClassify(format);
    CtexShape shape;
    shape.alpha = (cls & (IMG_FMT_ALPHA_FULL | IMG_FMT_NORMAL)) || format == GR_FORMAT_DXTL;
    shape.color = (cls & (IMG_FMT_COLOR | IMG_FMT_NORMAL)) != 0;
    // For a format with alpha alone this equals the stride and so points outside the block; test
    // color before using it.
    shape.colorOffset = shape.alpha ? 2 : 0;
    shape.stride = shape.colorOffset + (shape.color ? 2 : 0);
    return shape;
}

Coord2u LevelDims(const Coord2u& dims, u32 level) {
    // The shorter side stays at 1 once it runs out: level 2 of 8 x 2 is 2 x 1.
    return Coord2u{std::max(1u, dims.x >> level), std::max(1u, dims.y >> level)};
}

// Sides round up to whole 4 x 4 blocks, so a 5 x 3 level takes 2 x 1 = 2 blocks.
u32 BlockCount(const Coord2u& levelDims) { return ((levelDims.x + 3) / 4) * ((levelDims.y + 3) / 4); }

bool IsExplicitAlpha(int format) { return format == GR_FORMAT_DXT2 || format == GR_FORMAT_DXT3; }
// No format is in both this group and the explicit one, so at most one of the two alpha coders
// runs on a level.
bool IsInterpolatedAlpha(int format) {
    return format == GR_FORMAT_DXT4 || format == GR_FORMAT_DXT5 || format == GR_FORMAT_DXTA ||
           format == GR_FORMAT_DXTL;
}
bool IsTerrainLevel(int format, const Coord2u& levelDims) {
    // Part of the file format as much as the flag is: encoder and decoder must agree on which
    // levels have their borders left out.
    return IsExplicitAlpha(format) && levelDims.x == CTEX_TERRAIN_SIDE && levelDims.y == CTEX_TERRAIN_SIDE;
}
// The transparent coder serves formats with a colour half and no alpha half: DXT1.
bool HasTransparentCoder(const CtexShape& shape) { return shape.color && !shape.alpha; }
// 3DC is kept from the colour coder in both directions; a colour flag on such a level is ignored
// when decoding.
bool HasColorCoder(int format, const CtexShape& shape) { return shape.color && format != GR_FORMAT_3DC; }

// The two block sets of one call, sized for its largest level.
struct CtexSets {
    // One bit per block, set once that half needs no raw words. Level 0 has the most blocks, so
    // sets sized for it serve the whole chain, but they must be cleared before each level or marks
    // from the level above would hide raw words.
    TFArray<u32> alpha, color;
    explicit CtexSets(u32 blocks) : alpha((blocks + 31) / 32), color((blocks + 31) / 32) {}
    void Clear() {
        memset(alpha.Ptr(), 0, alpha.Bytes());
        memset(color.Ptr(), 0, color.Bytes());
    }
};

// The raw groups in file order: fn(block word index, group) for every raw word. Hot: the
// blocks of a set word are walked by their clear bits.
enum CtexGroup { CTEX_GROUP_ALPHA, CTEX_GROUP_ENDPOINTS, CTEX_GROUP_INDICES };
template <class Fn>
void ForClearBlocks(const TFArray<u32>& set, u32 count, Fn fn) {
    for (u32 w = 0; w * 32 < count; ++w) {
        u32 left = count - w * 32;
        // Inverting turns uncovered blocks into set bits, and the mask drops bits past the last
        // block: for 70 blocks the third word keeps only its low 6. A full word takes ~0u because
        // shifting a 32-bit value by 32 is undefined.
        u32 clear = ~set[w] & (left < 32 ? (1u << left) - 1 : ~0u);
        // Each step clears the lowest set bit, so blocks come out in ascending order and covered
        // ones cost nothing.
        for (; clear; clear &= clear - 1)
            fn(w * 32 + u32(__builtin_ctz(clear)));
    }
}
template <class Fn>
void ForRawWords(const CtexShape& shape, u32 count, const CtexSets& sets, Fn fn) {
    // The order is the file's layout. Two uncovered blocks of stride 4 give words 0, 1, 4, 5 for
    // alpha, then 2, 6 for endpoints, then 3, 7 for indices. Changing it would make existing files
    // unreadable.
    if (shape.alpha)
        ForClearBlocks(sets.alpha, count, [&](u32 n) {
            fn(n * shape.stride, CTEX_GROUP_ALPHA);
            fn(n * shape.stride + 1, CTEX_GROUP_ALPHA);
        });
    if (!shape.color)
        return;
    // Endpoints and indices go in two separate passes over the same set, so all endpoint words of
    // the level precede its first index word.
    ForClearBlocks(sets.color, count, [&](u32 n) { fn(n * shape.stride + shape.colorOffset, CTEX_GROUP_ENDPOINTS); });
    ForClearBlocks(sets.color, count, [&](u32 n) { fn(n * shape.stride + shape.colorOffset + 1, CTEX_GROUP_INDICES); });
}

// Runs the decoders a level's flags name over its coded words (little-endian), rebuilding
// covered blocks and marking the sets. Returns the words the coded bits occupy.
u64 DecodeCoded(int format, const Coord2u& levelDims, u32 flags, const u8* data, u32 dataBytes, u32* blocks,
                CtexSets* sets) {
    // Without flags there is no coded part, and the raw words start at the level's first data
    // word.
    if (!flags)
        return 0;
    CtexShape shape = ShapeOf(format);
    u32 count = BlockCount(levelDims);
    u32* alphaSet = sets->alpha.Ptr();
    u32* colorSet = sets->color.Ptr();
    u32* colorPart = blocks + shape.colorOffset;
    CtexBitReader in(data, dataBytes);
    // The coders share one bit stream, so they must run in the order ImgCtexEncode runs them. Each
    // flag is also tested against the format, so a flag that does not suit it is passed over.
    if ((flags & CTEX_LEVEL_TERRAIN) && IsTerrainLevel(format, levelDims))
        ImgCtexMarkBorders(nullptr, alphaSet, colorSet, count);
    if ((flags & CTEX_LEVEL_TRANSPARENT) && HasTransparentCoder(shape))
        ImgCtexDecodeTransparent(colorPart, alphaSet, colorSet, count, shape.stride, &in);
    if ((flags & CTEX_LEVEL_ALPHA_EXPLICIT) && IsExplicitAlpha(format))
        ImgCtexDecodeAlphaExplicit(blocks, alphaSet, count, shape.stride, &in);
    if ((flags & CTEX_LEVEL_ALPHA_INTERPOLATED) && IsInterpolatedAlpha(format))
        ImgCtexDecodeAlpha(blocks, alphaSet, count, shape.stride, &in);
    if ((flags & CTEX_LEVEL_COLOR) && HasColorCoder(format, shape))
        ImgCtexDecodeColor(colorPart, colorSet, count, shape.stride, format == GR_FORMAT_DXT1, &in);
    // The caller uses this as the index of the first raw word. It may lie beyond the level's data
    // when the file is damaged, so callers compare it with the word count before reading.
    return in.WordsRead();
}

}  // namespace

u32 ImgCtexIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels) {
    // A refused file hands back no levels, for a caller that reads the count anyway.
    *levels = 0;
    CtexFile file;
    if (!data || !ParseFile(static_cast<const u8*>(data), bytes, false, &file))
        return 0;
    *format = file.format;
    *dims = file.dims;
    *levels = file.levels;
    return 1;
}

const char* ImgCtexRefusal(const void* data, u32 bytes, char* reason, unsigned chars) {
    CtexFile file;
    // Null data is treated as a foreign signature. The check runs quietly, since the caller gets
    // the reason as text instead of an Error line.
    switch (data ? CheckFile(static_cast<const u8*>(data), bytes, false, &file, true) : CTEX_FILE_SIGNATURE) {
        case CTEX_FILE_SIGNATURE: return nullptr;
        case CTEX_FILE_FORMAT: {
            const u8* code = static_cast<const u8*>(data) + CTEX_FORMAT_AT;
            // An unprintable code is shown as a hexadecimal number so that control characters do
            // not reach the message.
            if (std::all_of(code, code + 4, [](u8 c) { return c >= 0x20 && c < 0x7F; }))
                StrPrintf(reason, chars, "CTEX of block format \"%c%c%c%c\" is not read", code[0], code[1], code[2],
                          code[3]);
            else
                StrPrintf(reason, chars, "CTEX of block format 0x%08X is not read", ImgCodecGet32(code));
            return reason;
        }
        case CTEX_FILE_EMPTY:
            StrPrintf(reason, chars, "the CTEX image is %u x %u pixels: a side of 0 holds no image", file.dims.x,
                      file.dims.y);
            return reason;
        case CTEX_FILE_TOO_LARGE:
            StrPrintf(reason, chars, "the CTEX image of %u x %u pixels is too large", file.dims.x, file.dims.y);
            return reason;
        case CTEX_FILE_OK:
        case CTEX_FILE_SHORT:
        case CTEX_FILE_LEVELS: break;
    }
    // This is a constant string and reason is left unwritten, so callers must use the returned
    // pointer and not their buffer. A file that passes the checks also ends here, so the answer
    // means something only after a load has failed.
    return "the CTEX data is damaged or cut short";
}

bool ImgCtexDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                   u32* palette) {
    if (!ASSERT(!palette) || !ASSERT(bits))
        return false;
    const u8* p = static_cast<const u8*>(data);
    CtexFile file;
    // Parsing again bounds each level length used below, and the comparison ties the file to the
    // block the caller allocated. Asking for fewer levels than the file holds is allowed, more is
    // not.
    if (!data || !ParseFile(p, bytes, false, &file) || !ImgCodecSameImage(format, dims, file.format, file.dims) ||
        levels > file.levels)
        return ImgCodecCorrupt("ImgCtexDecode");
    CtexShape shape = ShapeOf(format);
    CtexSets sets(BlockCount(dims));
    u64 offset = CTEX_HEADER_BYTES;
    for (u32 level = 0; level < levels; ++level) {
        Coord2u levelDims = LevelDims(dims, level);
        u32 count = BlockCount(levelDims);
        u32 levelBytes = ImgCodecGet32(p + offset);
        u32 flags = ImgCodecGet32(p + offset + 4);
        const u8* levelData = p + offset + sizeof(CtexLevel);
        u32 dataBytes = levelBytes - sizeof(CtexLevel);
        u64 words = dataBytes / 4;
        u32* blocks = static_cast<u32*>(bits[level]);
        sets.Clear();
        // Coded blocks are rebuilt first because only the finished sets tell which words the raw
        // part supplies.
        u64 cursor = DecodeCoded(format, levelDims, flags, levelData, dataBytes, blocks, &sets);
        ForRawWords(shape, count, sets, [&](u32 word, CtexGroup) {
            // When the level's data runs out, the remaining words become 0 and the decode still
            // succeeds; cursor keeps counting but is not used to read.
            blocks[word] = cursor < words ? ImgCodecGet32(levelData + 4 * cursor) : 0;
            ++cursor;
        });
        // Must follow the raw words: the border blocks were marked as covered without being
        // stored, and are filled in from the rest of the level once that is complete.
        if ((flags & CTEX_LEVEL_TERRAIN) && IsTerrainLevel(format, levelDims))
            ImgCtexMirrorBorders(blocks, count);
        offset += levelBytes;
    }
    return true;
}

u32 ImgCtexEncode(const void* const* bits, int format, const Coord2u& dims, u32 levels, const char* signature,
                  ImgFileData* fileData) {
    // These are the cases answered with 0 before fileData is touched.
    if (!(ImgFmtClassify(format) & IMG_FMT_COMPRESSED) || !dims.x || !dims.y || dims.x > CTEX_MAX_SIDE ||
        dims.y > CTEX_MAX_SIDE || !levels || !ASSERT(bits) || !ASSERT(signature))
        return 0;
    const CtexFormatCode* entry = FindFormat([format](const CtexFormatCode& e) { return e.format == format; });
    if (!ASSERT(entry))
        return 0;
    levels = std::min(levels, ImgCalcLevelCount(dims));
    // The size is the worst case, with each level stored raw behind its record. The file is
    // written into that space and cut to its real length at the end.
    u64 rawBytes = CTEX_HEADER_BYTES;
    for (u32 level = 0; level < levels; ++level)
        rawBytes += sizeof(CtexLevel) + ImgFmtCalcLevelSize(format, dims, level);
    if (!ImgCodecSizeFile(fileData, rawBytes))
        return 0;
    u32 signatureCode = CtexFourCc(signature);
    u8* out = fileData->Ptr();
    ImgCodecPut32(out + CTEX_SIGNATURE_AT, signatureCode);
    ImgCodecPut32(out + CTEX_FORMAT_AT, entry->code);
    ImgCodecPut16(out + CTEX_WIDTH_AT, dims.x);
    ImgCodecPut16(out + CTEX_HEIGHT_AT, dims.y);

    // The header is complete; what follows writes one record per level, each starting where the
    // previous one ended.
    CtexShape shape = ShapeOf(format);
    CtexSets sets(BlockCount(dims));
    u32* alphaSet = sets.alpha.Ptr();
    u32* colorSet = sets.color.Ptr();
    u64 offset = CTEX_HEADER_BYTES;
    for (u32 level = 0; level < levels; ++level) {
        Coord2u levelDims = LevelDims(dims, level);
        u32 count = BlockCount(levelDims);
        const u32* blocks = static_cast<const u32*>(bits[level]);
        const u32* colorPart = blocks + shape.colorOffset;
        sets.Clear();
        u64 dataStart = offset + sizeof(CtexLevel);
        // The writer may run up to the end of the whole buffer, not just this level's share; the
        // assertion further down checks that the level stayed within its raw size.
        CmpBitWriter writer(out + dataStart, static_cast<unsigned>(rawBytes - dataStart));
        u32 flags = 0;
        // Marking the borders first keeps them out of both the coders' work and the raw words.
        // Only level 0 of a terrain file qualifies, whereas the decoder goes by the flag and the
        // level's size.
        if (signatureCode == CTEX_SIGNATURE_TERRAIN && level == 0 && IsTerrainLevel(format, levelDims))
            ImgCtexMarkBorders(&flags, alphaSet, colorSet, count);
        // Each coder adds its flag, marks the blocks it covered and appends to the same writer.
        // This sequence is mirrored by DecodeCoded; change both together.
        if (HasTransparentCoder(shape))
            ImgCtexEncodeTransparent(&flags, alphaSet, colorSet, colorPart, count, shape.stride, &writer);
        if (IsExplicitAlpha(format))
            ImgCtexEncodeAlphaExplicit(&flags, alphaSet, blocks, count, shape.stride, &writer);
        if (IsInterpolatedAlpha(format))
            ImgCtexEncodeAlpha(&flags, alphaSet, blocks, count, shape.stride, &writer);
        if (HasColorCoder(format, shape))
            ImgCtexEncodeColor(&flags, colorSet, colorPart, count, shape.stride, format == GR_FORMAT_DXT1, &writer);
        // Pending bits must be out before Bytes is taken, because the raw words are placed
        // directly behind them, where the decoder's count of words read will look.
        writer.Flush();
        u64 position = dataStart + writer.Bytes();
        ForRawWords(shape, count, sets, [&](u32 word, CtexGroup) {
            ImgCodecPut32(out + position, blocks[word]);
            position += 4;
        });
        u64 levelBytes = position - offset;
        ASSERT(levelBytes <= 2 * sizeof(u32) + ImgFmtCalcLevelSize(format, dims, level));
        // The record is filled in last, as its length and flags are known only now. The length
        // counts the record itself, as CheckFile expects.
        ImgCodecPut32(out + offset, u32(levelBytes));
        ImgCodecPut32(out + offset + 4, flags);
        offset = position;
    }
    // Drops the space that coding saved.
    fileData->SetCount(u32(offset));
    return 1;
}

u32 ImgCtexWrite(const void* const* bits, const u32*, int format, const Coord2u& dims, u32 levels,
                 ImgFileData* fileData) {
    // Border marking is tied to the other signature, so a 256 x 256 image written here keeps its
    // border blocks.
    return ImgCtexEncode(bits, format, dims, levels, "CTEX", fileData);
}

u32 ImgCtexWriteTerrain(const void* const* bits, const u32*, int format, const Coord2u& dims, u32 levels,
                        ImgFileData* fileData) {
    return ImgCtexEncode(bits, format, dims, levels, "CTTX", fileData);
}

namespace {

void Reverse32(u8* p) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
}
void Reverse16(u8* p) { std::swap(p[0], p[1]); }

}  // namespace

bool ImgCtexSwapBytes(u32 bytes, void* data, u32 levels) {
    u8* p = static_cast<u8*>(data);
    CtexFile file;
    bool foreign = false;
    // The present byte order is found by trying both: little-endian first, then the reverse. Data
    // that fits neither is returned unchanged with false.
    if (!data || !ParseFile(p, bytes, false, &file)) {
        foreign = true;
        if (!data || !ParseFile(p, bytes, true, &file))
            return false;
    }
    levels = std::min(levels, file.levels);
    // The fields needed later are already in file, so the header can be turned now.
    Reverse32(p + CTEX_SIGNATURE_AT);
    Reverse32(p + CTEX_FORMAT_AT);
    Reverse16(p + CTEX_WIDTH_AT);
    Reverse16(p + CTEX_HEIGHT_AT);
    CtexShape shape = ShapeOf(file.format);
    CtexSets sets(BlockCount(file.dims));
    // The decoders are run only for the sets they mark and the words they consume, yet they need
    // somewhere to write a whole level; level 0's size is enough for the others.
    TFArray<u32> blocks(BlockCount(file.dims) * shape.stride);  // the decoders' output, unused
    TFArray<u8> coded;                                              // the level's words, little-endian
    u64 offset = CTEX_HEADER_BYTES;
    for (u32 level = 0; level < levels; ++level) {
        Coord2u levelDims = LevelDims(file.dims, level);
        // Length and flags must be read before the record is reversed in place, since foreign
        // describes the old order.
        u32 levelBytes = Get32(p + offset, foreign);
        u32 flags = Get32(p + offset + 4, foreign);
        Reverse32(p + offset);
        Reverse32(p + offset + 4);
        u8* levelData = p + offset + sizeof(CtexLevel);
        u32 words = (levelBytes - sizeof(CtexLevel)) / 4;
        coded.SetCount(words * 4);
        // The decoders take little-endian words, so they work on a converted copy while the file
        // itself is changed in place.
        for (u32 i = 0; i < words; ++i)
            ImgCodecPut32(coded.Ptr() + 4 * i, Get32(levelData + 4 * i, foreign));
        sets.Clear();
        u64 codedWords = DecodeCoded(file.format, levelDims, flags, coded.Ptr(), words * 4, blocks.Ptr(), &sets);
        // Coded data is a stream of 32-bit words, so each is reversed whole; the minimum keeps a
        // damaged stream from reaching past the level.
        for (u64 i = 0; i < std::min<u64>(codedWords, words); ++i)
            Reverse32(levelData + 4 * i);
        // Flags 0 or not, the raw words lie in their groups (all alpha words, then all
        // endpoint words, then all index words), not block by block: each is reversed by
        // its group, so a level of several blocks is not read as interleaved blocks.
        u64 cursor = codedWords;
        ForRawWords(shape, BlockCount(levelDims), sets, [&](u32, CtexGroup group) {
            if (cursor < words) {
                u8* word = levelData + 4 * cursor;
                // An endpoint word holds two 16-bit colours, each turned on its own: bytes 1 2 3 4
                // become 2 1 4 3, where an alpha or index word becomes 4 3 2 1.
                if (group == CTEX_GROUP_ENDPOINTS) {
                    Reverse16(word);
                    Reverse16(word + 2);
                } else {
                    Reverse32(word);
                }
            }
            ++cursor;
        });
        // Uses the length read before the reversal; reading it from the file again would need the
        // opposite order.
        offset += levelBytes;
    }
    return true;
}
