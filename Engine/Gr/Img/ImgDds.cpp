#include "Engine/Gr/Img/ImgDds.h"

#include <cstring>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

// File: magic, header (fields at file offsets), level data from 4 + header size.
constexpr unsigned DDS_MAGIC = 0;
constexpr unsigned DDS_HEADER_SIZE = 4;
constexpr unsigned DDS_FLAGS = 8;
constexpr unsigned DDS_HEIGHT = 12;
constexpr unsigned DDS_WIDTH = 16;
constexpr unsigned DDS_PITCH = 20;
constexpr unsigned DDS_MIP_COUNT = 28;
constexpr unsigned DDS_PF_SIZE = 76;
constexpr unsigned DDS_PF_FLAGS = 80;
constexpr unsigned DDS_PF_FOURCC = 84;
constexpr unsigned DDS_PF_BIT_COUNT = 88;
constexpr unsigned DDS_PF_MASK_RED = 92;
constexpr unsigned DDS_PF_MASK_GREEN = 96;
constexpr unsigned DDS_PF_MASK_BLUE = 100;
constexpr unsigned DDS_PF_MASK_ALPHA = 104;
constexpr unsigned DDS_CAPS = 108;
constexpr unsigned DDS_CAPS2 = 112;
constexpr unsigned DDS_FILE_HEADER_BYTES = 128;
constexpr unsigned DDS_HEADER_WORDS = 31;
constexpr u32 DDS_HEADER_BYTES = 124;
constexpr u32 DDS_OLD_HEADER_BYTES = 120;
constexpr u32 DDS_PF_BYTES = 32;

constexpr u32 DDS_FLAG_CAPS = 0x1;
constexpr u32 DDS_FLAG_HEIGHT = 0x2;
constexpr u32 DDS_FLAG_WIDTH = 0x4;
constexpr u32 DDS_FLAG_PITCH = 0x8;
constexpr u32 DDS_FLAG_PIXEL_FORMAT = 0x1000;
constexpr u32 DDS_FLAG_MIP_COUNT = 0x20000;
constexpr u32 DDS_FLAG_LINEAR_SIZE = 0x80000;

constexpr u32 DDS_PF_ALPHA_PIXELS = 0x1;
constexpr u32 DDS_PF_ALPHA_ONLY = 0x2;
constexpr u32 DDS_PF_FOURCC_FLAG = 0x4;
constexpr u32 DDS_PF_RGB = 0x40;
constexpr u32 DDS_PF_LUMINANCE = 0x20000;
constexpr u32 DDS_PF_BUMP_DUDV = 0x80000;

constexpr u32 DDS_CAPS_COMPLEX = 0x8;
constexpr u32 DDS_CAPS_TEXTURE = 0x1000;
constexpr u32 DDS_CAPS_MIPMAP = 0x400000;
constexpr u32 DDS_CAPS2_CUBE = 0x200;
constexpr u32 DDS_CAPS2_ALL_FACES = 0xFC00;
constexpr u32 DDS_CAPS2_VOLUME = 0x200000;
constexpr unsigned DDS_CUBE_FACES = 6;

constexpr u32 FourCc(const char (&s)[5]) {
    return u32(u8(s[0])) | u32(u8(s[1])) << 8 | u32(u8(s[2])) << 16 | u32(u8(s[3])) << 24;
}

constexpr u32 DDS_MAGIC_WORD = FourCc("DDS ");

// The FourCC (or Direct3D format number) each format is stored under.
struct DdsFourCc {
    u32 code;
    int format;
};
constexpr DdsFourCc DDS_FOURCC_TABLE[] = {
    {FourCc("DXT1"), GR_FORMAT_DXT1}, {FourCc("DXT2"), GR_FORMAT_DXT2}, {FourCc("DXT3"), GR_FORMAT_DXT3},
    {FourCc("DXT4"), GR_FORMAT_DXT4}, {FourCc("DXT5"), GR_FORMAT_DXT5}, {FourCc("DXTA"), GR_FORMAT_DXTA},
    {FourCc("DXTL"), GR_FORMAT_DXTL}, {FourCc("DXTN"), GR_FORMAT_DXTN}, {FourCc("ATI2"), GR_FORMAT_3DC},
    {114, GR_FORMAT_R_32F},           {31, GR_FORMAT_ARGB_2101010},     {36, GR_FORMAT_ARGB_16161616},
    {111, GR_FORMAT_R_16F},  // no masks describe it, so it needs its number to come back
};
u32 FourCcOf(int format) {
    for (const DdsFourCc& entry : DDS_FOURCC_TABLE)
        if (entry.format == format)
            return entry.code;
    return 0;
}

struct DdsHeader {
    int format;
    Coord2u dims;
    u32 levels;
    u32 type;
    u32 dataOffset;
};

u64 ChainSize(int format, const Coord2u& dims, u32 levels) {
    Coord2u blockDims;
    ImgFmtGetBlockDims(&blockDims, format);
    return ImgDdsCalcDataSize(ImgFmtGetBitCount(format), blockDims, dims, levels);
}

int FormatOf(const u8* p) {
    u32 pfFlags = ImgCodecGet32(p + DDS_PF_FLAGS);
    if (pfFlags & DDS_PF_FOURCC_FLAG) {
        u32 code = ImgCodecGet32(p + DDS_PF_FOURCC);
        for (const DdsFourCc& entry : DDS_FOURCC_TABLE)
            if (entry.code == code)
                return entry.format;
        return GR_FORMATS;
    }
    u32 red = ImgCodecGet32(p + DDS_PF_MASK_RED);
    if (pfFlags & DDS_PF_BUMP_DUDV) {
        bool vu = ImgCodecGet32(p + DDS_PF_BIT_COUNT) == 16 && red == 0xFF &&
                  ImgCodecGet32(p + DDS_PF_MASK_GREEN) == 0xFF00;
        return vu ? GR_FORMAT_VU_88 : GR_FORMATS;
    }
    bool alphaOnly = pfFlags & DDS_PF_ALPHA_ONLY;
    bool luminance = pfFlags & DDS_PF_LUMINANCE;
    u32 masks[4] = {};  // blue, green, red, alpha
    if (!alphaOnly && !luminance) {
        masks[0] = ImgCodecGet32(p + DDS_PF_MASK_BLUE);
        masks[1] = ImgCodecGet32(p + DDS_PF_MASK_GREEN);
    }
    if (!alphaOnly)
        masks[2] = red;
    if (pfFlags & (DDS_PF_ALPHA_PIXELS | DDS_PF_ALPHA_ONLY))
        masks[3] = ImgCodecGet32(p + DDS_PF_MASK_ALPHA);
    int format = ImgFmtFindByMasks(masks, luminance);
    // 8-bit red, green and blue without alpha are XRGB 8888 by their masks alone.
    if (format == GR_FORMAT_XRGB_8888 && ImgCodecGet32(p + DDS_PF_BIT_COUNT) == 24)
        return GR_FORMAT_RGB_888;
    return format;
}

// Reads and checks the header; quiet; dims may be zero and levels is the declared count.
bool ParseHeader(const u8* p, u32 bytes, DdsHeader* h) {
    if (bytes < DDS_FILE_HEADER_BYTES || ImgCodecGet32(p + DDS_MAGIC) != DDS_MAGIC_WORD)
        return false;
    u32 headerSize = ImgCodecGet32(p + DDS_HEADER_SIZE);
    if ((headerSize < DDS_HEADER_BYTES && headerSize != DDS_OLD_HEADER_BYTES) || 4 + u64(headerSize) > bytes)
        return false;
    u32 flags = ImgCodecGet32(p + DDS_FLAGS);
    u32 required = DDS_FLAG_HEIGHT | DDS_FLAG_WIDTH | DDS_FLAG_PIXEL_FORMAT;
    bool hasMips = flags & DDS_FLAG_MIP_COUNT;
    u32 mipCount = ImgCodecGet32(p + DDS_MIP_COUNT);
    if ((flags & required) != required || (hasMips && !mipCount) || ImgCodecGet32(p + DDS_PF_SIZE) != DDS_PF_BYTES)
        return false;
    bool fourCcFlag = ImgCodecGet32(p + DDS_PF_FLAGS) & DDS_PF_FOURCC_FLAG;
    if (fourCcFlag != (ImgCodecGet32(p + DDS_PF_FOURCC) != 0))
        return false;

    u32 caps2 = ImgCodecGet32(p + DDS_CAPS2);
    h->type = IMG_DDS_TYPE_2D;
    if (caps2 & DDS_CAPS2_CUBE) {
        if ((caps2 & DDS_CAPS2_ALL_FACES) != DDS_CAPS2_ALL_FACES)
            return false;
        h->type = IMG_DDS_TYPE_CUBE;
    } else if (caps2 & DDS_CAPS2_VOLUME) {
        h->type = IMG_DDS_TYPE_VOLUME;
    }
    h->format = FormatOf(p);
    if (h->format == GR_FORMATS)
        return false;
    h->dims = {ImgCodecGet32(p + DDS_WIDTH), ImgCodecGet32(p + DDS_HEIGHT)};
    h->dataOffset = 4 + headerSize;
    h->levels = hasMips ? mipCount : 1;
    return true;
}

// Lowers the declared level count to the full chain, then to the levels the data holds;
// false when not even one level fits (or the dims are zero).
bool FitLevels(u32 bytes, DdsHeader* h) {
    if (!h->dims.x || !h->dims.y)
        return false;
    // Limited to the full chain first, so that a huge count costs no more than the chain.
    u32 full = ImgCalcLevelCount(h->dims);
    u32 levels = h->levels < full ? h->levels : full;
    u64 faces = h->type == IMG_DDS_TYPE_CUBE ? DDS_CUBE_FACES : 1;
    u64 room = bytes - h->dataOffset;
    while (levels && ChainSize(h->format, h->dims, levels) > room / faces)
        --levels;
    h->levels = levels;
    return levels != 0;
}

// The header of a file a decoder reads: parsed, fitted and describing the caller's image.
bool ReadHeader(const u8* p, u32 bytes, int format, const Coord2u& dims, u32 levels, DdsHeader* h) {
    return ParseHeader(p, bytes, h) && FitLevels(bytes, h) && ImgCodecSameImage(format, dims, h->format, h->dims) &&
           levels && levels <= h->levels;
}

// Copies levels 0 ... levels - 1 of one face from offset; advances it.
void CopyFace(const u8* p, u64* offset, int format, const Coord2u& dims, u32 levels, ImgBits face) {
    for (u32 level = 0; level < levels; ++level) {
        u64 size = ImgFmtCalcLevelSize(format, dims, level);
        memcpy(face[level], p + *offset, size);
        *offset += size;
    }
}

// The pixel-format record and bit count of a format written by the mask scheme.
void PutMaskFormat(u8* out, int format) {
    u32 cls = ImgFmtClassify(format);
    u32 pfFlags;
    if (cls & IMG_FMT_SIGNED)
        pfFlags = DDS_PF_BUMP_DUDV;
    else if ((cls & IMG_FMT_ALPHA) && !(cls & (IMG_FMT_COLOR | IMG_FMT_LUMINANCE)))
        pfFlags = DDS_PF_ALPHA_ONLY;
    else
        pfFlags = (cls & IMG_FMT_COLOR ? DDS_PF_RGB : 0) | (cls & IMG_FMT_LUMINANCE ? DDS_PF_LUMINANCE : 0) |
                  (cls & IMG_FMT_ALPHA ? DDS_PF_ALPHA_PIXELS : 0);
    u32 masks[4];
    ImgFmtGetMasks(masks, format);
    ImgCodecPut32(out + DDS_PF_FLAGS, pfFlags);
    ImgCodecPut32(out + DDS_PF_BIT_COUNT, ImgFmtGetBitCount(format));
    ImgCodecPut32(out + DDS_PF_MASK_RED, masks[2]);
    ImgCodecPut32(out + DDS_PF_MASK_GREEN, masks[1]);
    ImgCodecPut32(out + DDS_PF_MASK_BLUE, masks[0]);
    ImgCodecPut32(out + DDS_PF_MASK_ALPHA, masks[3]);
}

// Sizes the file and writes magic and header for `faces` chains. Null when the format
// cannot be written. Cube maps store R 32F, ARGB 2101010 and ARGB 16161616 by format
// number too: their masks alone would not bring them back.
u8* WriteHeader(int format, const Coord2u& dims, u32* levels, unsigned faces, ImgFileData* fileData) {
    if (static_cast<unsigned>(format) >= GR_FORMATS || format == GR_FORMAT_DEPTH_24 ||
        (ImgFmtClassify(format) & IMG_FMT_PALETTED) || !dims.x || !dims.y)
        return nullptr;
    u32 full = ImgCalcLevelCount(dims);
    if (!*levels || *levels > full)
        *levels = full;
    u64 chain = ChainSize(format, dims, *levels);
    if (chain >= MAX_ALLOC || !ImgCodecSizeFile(fileData, DDS_FILE_HEADER_BYTES + faces * chain))
        return nullptr;

    u8* out = fileData->Ptr();
    memset(out, 0, DDS_FILE_HEADER_BYTES);
    ImgCodecPut32(out + DDS_MAGIC, DDS_MAGIC_WORD);
    ImgCodecPut32(out + DDS_HEADER_SIZE, DDS_HEADER_BYTES);
    ImgCodecPut32(out + DDS_HEIGHT, dims.y);
    ImgCodecPut32(out + DDS_WIDTH, dims.x);
    ImgCodecPut32(out + DDS_PF_SIZE, DDS_PF_BYTES);
    u32 flags = DDS_FLAG_CAPS | DDS_FLAG_HEIGHT | DDS_FLAG_WIDTH | DDS_FLAG_PIXEL_FORMAT;
    u32 caps = DDS_CAPS_TEXTURE | (faces > 1 ? DDS_CAPS_COMPLEX : 0);
    if (ImgFmtClassify(format) & IMG_FMT_COMPRESSED) {
        flags |= DDS_FLAG_LINEAR_SIZE;
        ImgCodecPut32(out + DDS_PITCH, u32(ImgFmtCalcLevelSize(format, dims, 0)));
    } else {
        flags |= DDS_FLAG_PITCH;
        ImgCodecPut32(out + DDS_PITCH, u32(u64(dims.x) * ImgFmtGetBitCount(format) / 8));
    }
    if (*levels > 1) {
        flags |= DDS_FLAG_MIP_COUNT;
        caps |= DDS_CAPS_MIPMAP | DDS_CAPS_COMPLEX;
        ImgCodecPut32(out + DDS_MIP_COUNT, *levels);
    }
    ImgCodecPut32(out + DDS_FLAGS, flags);
    ImgCodecPut32(out + DDS_CAPS, caps);
    if (u32 code = FourCcOf(format)) {
        ImgCodecPut32(out + DDS_PF_FLAGS, DDS_PF_FOURCC_FLAG);
        ImgCodecPut32(out + DDS_PF_FOURCC, code);
    } else {
        PutMaskFormat(out, format);
    }
    return out;
}

}  // namespace

u64 ImgDdsCalcDataSize(u32 bitCount, const Coord2u& blockDims, const Coord2u& dims, u32 levels) {
    u64 total = 0;
    for (u32 level = 0; level < levels; ++level) {
        u64 size = ImgCalcLevelSize(bitCount, blockDims, dims, level);
        if (size > UINT64_MAX - total)
            return UINT64_MAX;
        total += size;
    }
    return total;
}

u32 ImgDdsIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels, u32* type) {
    DdsHeader h;
    if (!ParseHeader(static_cast<const u8*>(data), bytes, &h) ||
        !ImgCodecCheckDims("ImgDds", h.format, h.dims, h.type == IMG_DDS_TYPE_CUBE) || !FitLevels(bytes, &h))
        return 0;
    *format = h.format;
    *dims = h.dims;
    *levels = h.levels;
    *type = h.type;
    return 1;
}

bool ImgDdsDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                  u32* palette) {
    if (!ASSERT(!palette) || !ASSERT(bits))
        return false;
    const u8* p = static_cast<const u8*>(data);
    DdsHeader h;
    if (!ReadHeader(p, bytes, format, dims, levels, &h))
        return ImgCodecCorrupt("ImgDdsDecode");
    u64 offset = h.dataOffset;
    CopyFace(p, &offset, format, dims, levels, bits);
    return true;
}

bool ImgDdsReadCube(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits* cube) {
    if (!ASSERT(cube))
        return false;
    const u8* p = static_cast<const u8*>(data);
    DdsHeader h;
    if (!ReadHeader(p, bytes, format, dims, levels, &h) || h.type != IMG_DDS_TYPE_CUBE)
        return ImgCodecCorrupt("ImgDdsReadCube");
    // The file's faces hold h.levels levels each; the caller may take fewer.
    u64 faceBytes = ChainSize(format, dims, h.levels);
    for (unsigned f = 0; f < DDS_CUBE_FACES; ++f) {
        u64 offset = h.dataOffset + f * faceBytes;
        CopyFace(p, &offset, format, dims, levels, cube[f]);
    }
    return true;
}

u32 ImgDdsWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData) {
    u8* out = WriteHeader(format, dims, &levels, 1, fileData);
    if (!out)
        return 0;
    u8* dest = out + DDS_FILE_HEADER_BYTES;
    for (u32 level = 0; level < levels; ++level) {
        u64 size = ImgFmtCalcLevelSize(format, dims, level);
        memcpy(dest, bits[level], size);
        dest += size;
    }
    return 1;
}

u32 ImgDdsWriteCube(const ImgBits* cube, int format, const Coord2u& dims, u32 levels, ImgFileData* fileData) {
    u8* out = WriteHeader(format, dims, &levels, DDS_CUBE_FACES, fileData);
    if (!out)
        return 0;
    ImgCodecPut32(out + DDS_CAPS2, DDS_CAPS2_CUBE | DDS_CAPS2_ALL_FACES);
    u8* dest = out + DDS_FILE_HEADER_BYTES;
    for (unsigned f = 0; f < DDS_CUBE_FACES; ++f) {
        for (u32 level = 0; level < levels; ++level) {
            u64 size = ImgFmtCalcLevelSize(format, dims, level);
            memcpy(dest, cube[f][level], size);
            dest += size;
        }
    }
    return 1;
}

void ImgDdsSwapHeader(void* data) {
    u8* word = static_cast<u8*>(data) + DDS_HEADER_SIZE;
    for (unsigned i = 0; i < DDS_HEADER_WORDS; ++i, word += 4) {
        u8 a = word[0], b = word[1];
        word[0] = word[3];
        word[1] = word[2];
        word[2] = b;
        word[3] = a;
    }
}
