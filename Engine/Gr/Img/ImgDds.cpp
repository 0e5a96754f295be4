#include "Engine/Gr/Img/ImgDds.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Img/ImgBlt.h"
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

// Direct3D 9 format numbers of layouts the library stores with red and blue the other
// way round: these keep red in the low bits, the library's ARGB 2101010 and ARGB
// 16161616 keep blue there. Their texels are turned as they are read and written.
constexpr u32 DDS_D3D_A2B10G10R10 = 31;
constexpr u32 DDS_D3D_A16B16G16R16 = 36;

bool RedLowNumber(u32 code) { return code == DDS_D3D_A2B10G10R10 || code == DDS_D3D_A16B16G16R16; }
// The library formats whose texels ImgFmtSwapRedBlue turns.
bool RedBlueTurns(int format) { return format == GR_FORMAT_ARGB_2101010 || format == GR_FORMAT_ARGB_16161616; }

// The FourCC (or Direct3D format number) each format is stored under.
struct DdsFourCc {
    u32 code;
    int format;
};
constexpr DdsFourCc DDS_FOURCC_TABLE[] = {
    {FourCc("DXT1"), GR_FORMAT_DXT1}, {FourCc("DXT2"), GR_FORMAT_DXT2}, {FourCc("DXT3"), GR_FORMAT_DXT3},
    {FourCc("DXT4"), GR_FORMAT_DXT4}, {FourCc("DXT5"), GR_FORMAT_DXT5}, {FourCc("DXTA"), GR_FORMAT_DXTA},
    {FourCc("DXTL"), GR_FORMAT_DXTL}, {FourCc("DXTN"), GR_FORMAT_DXTN}, {FourCc("ATI2"), GR_FORMAT_3DC},
    {114, GR_FORMAT_R_32F},           {DDS_D3D_A2B10G10R10, GR_FORMAT_ARGB_2101010},
    {DDS_D3D_A16B16G16R16, GR_FORMAT_ARGB_16161616},
    {111, GR_FORMAT_R_16F},  // no masks describe it, so it needs its number to come back
};
u32 FourCcOf(int format) {
    for (const DdsFourCc& entry : DDS_FOURCC_TABLE)
        if (entry.format == format)
            return entry.code;
    return 0;
}

// How the texels of a layout read as float red, green, blue and alpha.
enum DdsTexelKind : u8 {
    DDS_TEXELS_NONE = 0,  // a layout this reader does not know
    DDS_TEXELS_LIBRARY,   // a block or signed format, decoded to ARGB 8888 by the converters
    DDS_TEXELS_MASKS,     // one 8- to 32-bit integer per texel with a mask per channel
    DDS_TEXELS_UNORM16,   // 16-bit unsigned channels
    DDS_TEXELS_HALF,      // 16-bit float channels
    DDS_TEXELS_FLOAT,     // 32-bit float channels
};
constexpr u8 DDS_NO_CHANNEL = 0xFF;

struct DdsTexels {
    DdsTexelKind kind;
    u8 bytes;         // per texel (not for DDS_TEXELS_LIBRARY)
    u8 order[4];      // the stored channel of red, green, blue and alpha, or DDS_NO_CHANNEL
    u32 masks[4];     // DDS_TEXELS_MASKS: red, green, blue, alpha; luminance fills all three
    float missing;    // an absent colour channel: 1 in the Direct3D 9 formats, 0 in DX10 ones
};
constexpr DdsTexels DdsChannels(DdsTexelKind kind, u8 count, float missing) {
    const u8 size = kind == DDS_TEXELS_FLOAT ? 4 : 2;
    DdsTexels t = {kind, u8(count * size), {DDS_NO_CHANNEL, DDS_NO_CHANNEL, DDS_NO_CHANNEL, DDS_NO_CHANNEL}, {}, missing};
    for (u8 c = 0; c < count; ++c)
        t.order[c] = c;
    return t;
}
constexpr DdsTexels DdsMasks(u8 bytes, u32 red, u32 green, u32 blue, u32 alpha, float missing) {
    return {DDS_TEXELS_MASKS, bytes, {}, {red, green, blue, alpha}, missing};
}

struct DdsHeader {
    int format;        // GR_FORMATS for a layout only the float cube reader takes
    DdsTexels texels;  // how the float cube reader takes it
    u32 bitCount;      // per texel, or per texel of a block
    Coord2u blockDims;
    Coord2u dims;
    u32 levels;
    u32 type;
    u32 dataOffset;
    u32 dxgiFormat;  // of a DX10 header, else 0
    bool redLow;     // stored with red in the low bits, where the library keeps blue (FormatOf)
};

u64 ChainSize(int format, const Coord2u& dims, u32 levels) {
    Coord2u blockDims;
    ImgFmtGetBlockDims(&blockDims, format);
    return ImgDdsCalcDataSize(ImgFmtGetBitCount(format), blockDims, dims, levels);
}

u64 ChainSize(const DdsHeader& h, u32 levels) {
    return ImgDdsCalcDataSize(h.bitCount, h.blockDims, h.dims, levels);
}

// The DX10 header after the first 128 bytes: the DXGI format, the resource dimension
// (3: 2D), flags (0x4: cube) and the array size.
constexpr u32 DDS_DX10_BYTES = 20;
constexpr u32 DDS_DX10_TEXTURE_2D = 3;
constexpr u32 DDS_DX10_MISC_CUBE = 0x4;

// The DXGI formats read: those the library stores, and those only the float cube reader takes.
struct DdsDxgi {
    u32 code;
    int format;
    DdsTexels texels;
    const char* name;
};
const DdsDxgi DDS_DXGI_TABLE[] = {
    {2, GR_FORMATS, DdsChannels(DDS_TEXELS_FLOAT, 4, 0), "R32G32B32A32_FLOAT"},
    {6, GR_FORMATS, DdsChannels(DDS_TEXELS_FLOAT, 3, 0), "R32G32B32_FLOAT"},
    {10, GR_FORMATS, DdsChannels(DDS_TEXELS_HALF, 4, 0), "R16G16B16A16_FLOAT"},
    {11, GR_FORMATS, DdsChannels(DDS_TEXELS_UNORM16, 4, 0), "R16G16B16A16_UNORM"},
    {16, GR_FORMATS, DdsChannels(DDS_TEXELS_FLOAT, 2, 0), "R32G32_FLOAT"},
    {24, GR_FORMATS, DdsMasks(4, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0), "R10G10B10A2_UNORM"},
    {28, GR_FORMATS, DdsMasks(4, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0), "R8G8B8A8_UNORM"},
    {29, GR_FORMATS, DdsMasks(4, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0), "R8G8B8A8_UNORM_SRGB"},
    {34, GR_FORMATS, DdsChannels(DDS_TEXELS_HALF, 2, 0), "R16G16_FLOAT"},
    {35, GR_FORMATS, DdsChannels(DDS_TEXELS_UNORM16, 2, 0), "R16G16_UNORM"},
    {41, GR_FORMATS, DdsChannels(DDS_TEXELS_FLOAT, 1, 0), "R32_FLOAT"},
    {49, GR_FORMATS, DdsMasks(2, 0xFF, 0xFF00, 0, 0, 0), "R8G8_UNORM"},
    {54, GR_FORMATS, DdsChannels(DDS_TEXELS_HALF, 1, 0), "R16_FLOAT"},
    {56, GR_FORMATS, DdsChannels(DDS_TEXELS_UNORM16, 1, 0), "R16_UNORM"},
    {61, GR_FORMATS, DdsMasks(1, 0xFF, 0, 0, 0, 0), "R8_UNORM"},
    {65, GR_FORMAT_A_8, {}, "A8_UNORM"},
    {71, GR_FORMAT_DXT1, {}, "BC1_UNORM"},
    {72, GR_FORMAT_DXT1, {}, "BC1_UNORM_SRGB"},
    {74, GR_FORMAT_DXT3, {}, "BC2_UNORM"},
    {75, GR_FORMAT_DXT3, {}, "BC2_UNORM_SRGB"},
    {77, GR_FORMAT_DXT5, {}, "BC3_UNORM"},
    {78, GR_FORMAT_DXT5, {}, "BC3_UNORM_SRGB"},
    {85, GR_FORMAT_RGB_565, {}, "B5G6R5_UNORM"},
    {86, GR_FORMAT_ARGB_1555, {}, "B5G5R5A1_UNORM"},
    {87, GR_FORMAT_ARGB_8888, {}, "B8G8R8A8_UNORM"},
    {88, GR_FORMAT_XRGB_8888, {}, "B8G8R8X8_UNORM"},
    {91, GR_FORMAT_ARGB_8888, {}, "B8G8R8A8_UNORM_SRGB"},
    {93, GR_FORMAT_XRGB_8888, {}, "B8G8R8X8_UNORM_SRGB"},
    {115, GR_FORMAT_ARGB_4444, {}, "B4G4R4A4_UNORM"},
    // Named when refused.
    {26, GR_FORMATS, {}, "R11G11B10_FLOAT"},
    {67, GR_FORMATS, {}, "R9G9B9E5_SHAREDEXP"},
    {79, GR_FORMATS, {}, "BC4_TYPELESS"},
    {80, GR_FORMATS, {}, "BC4_UNORM"},
    {81, GR_FORMATS, {}, "BC4_SNORM"},
    {82, GR_FORMATS, {}, "BC5_TYPELESS"},
    {83, GR_FORMATS, {}, "BC5_UNORM"},
    {84, GR_FORMATS, {}, "BC5_SNORM"},
    {94, GR_FORMATS, {}, "BC6H_TYPELESS"},
    {95, GR_FORMATS, {}, "BC6H_UF16"},
    {96, GR_FORMATS, {}, "BC6H_SF16"},
    {97, GR_FORMATS, {}, "BC7_TYPELESS"},
    {98, GR_FORMATS, {}, "BC7_UNORM"},
    {99, GR_FORMATS, {}, "BC7_UNORM_SRGB"},
};
const DdsDxgi* FindDxgi(u32 code) {
    for (const DdsDxgi& entry : DDS_DXGI_TABLE)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

// Direct3D 9 format numbers as the float cube reader takes them (absent channels read
// 1): those the library does not store, and those it stores with red and blue turned.
struct DdsNumbered {
    u32 code;
    DdsTexels texels;
};
const DdsNumbered DDS_NUMBERED_TABLE[] = {
    {DDS_D3D_A2B10G10R10, DdsMasks(4, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 1)},
    {DDS_D3D_A16B16G16R16, DdsChannels(DDS_TEXELS_UNORM16, 4, 1)},
    {34, DdsChannels(DDS_TEXELS_UNORM16, 2, 1)},  // G16R16
    {112, DdsChannels(DDS_TEXELS_HALF, 2, 1)},    // G16R16F
    {113, DdsChannels(DDS_TEXELS_HALF, 4, 1)},    // A16B16G16R16F
    {115, DdsChannels(DDS_TEXELS_FLOAT, 2, 1)},   // G32R32F
    {116, DdsChannels(DDS_TEXELS_FLOAT, 4, 1)},   // A32B32G32R32F
};

// How the float cube reader takes a format the library stores.
DdsTexels LibraryTexels(int format) {
    switch (format) {
    case GR_FORMAT_R_16F: return DdsChannels(DDS_TEXELS_HALF, 1, 1);
    case GR_FORMAT_R_32F: return DdsChannels(DDS_TEXELS_FLOAT, 1, 1);
    default: break;
    }
    const u32 cls = ImgFmtClassify(format);
    if (!(cls & (IMG_FMT_PACKED_COLOR | IMG_FMT_PACKED_LUMINANCE)) || (cls & IMG_FMT_SIGNED))
        return {DDS_TEXELS_LIBRARY, 0, {}, {}, 1};
    u32 masks[4];  // blue, green, red, alpha
    ImgFmtGetMasks(masks, format);
    if (cls & IMG_FMT_PACKED_LUMINANCE)
        masks[0] = masks[1] = masks[2];
    return DdsMasks(u8(ImgFmtGetBitCount(format) / 8), masks[2], masks[1], masks[0], masks[3], 1);
}

// A layout as its masks give it: one no library format matches (A8B8G8R8, X8B8G8R8 ...),
// or A2B10G10R10, which the library stores with red and blue turned.
DdsTexels MaskTexels(const u8* p) {
    const u32 flags = ImgCodecGet32(p + DDS_PF_FLAGS), bits = ImgCodecGet32(p + DDS_PF_BIT_COUNT);
    if ((flags & (DDS_PF_FOURCC_FLAG | DDS_PF_BUMP_DUDV)) || !bits || bits % 8 || bits > 32)
        return {};
    const bool alphaOnly = flags & DDS_PF_ALPHA_ONLY, luminance = flags & DDS_PF_LUMINANCE;
    const u32 red = alphaOnly ? 0 : ImgCodecGet32(p + DDS_PF_MASK_RED);
    const u32 green = alphaOnly ? 0 : luminance ? red : ImgCodecGet32(p + DDS_PF_MASK_GREEN);
    const u32 blue = alphaOnly ? 0 : luminance ? red : ImgCodecGet32(p + DDS_PF_MASK_BLUE);
    const u32 alpha = flags & (DDS_PF_ALPHA_PIXELS | DDS_PF_ALPHA_ONLY) ? ImgCodecGet32(p + DDS_PF_MASK_ALPHA) : 0;
    if (!(red | green | blue | alpha))
        return {};
    return DdsMasks(u8(bits / 8), red, green, blue, alpha, 1);
}

DdsTexels LegacyTexels(const u8* p, int format, bool redLow) {
    if (ImgCodecGet32(p + DDS_PF_FLAGS) & DDS_PF_FOURCC_FLAG) {
        const u32 code = ImgCodecGet32(p + DDS_PF_FOURCC);
        for (const DdsNumbered& entry : DDS_NUMBERED_TABLE)
            if (entry.code == code)
                return entry.texels;
    }
    // Masks of red low describe the file's texels; the library format's own have red high.
    if (format != GR_FORMATS && !redLow)
        return LibraryTexels(format);
    return ImgCodecGet32(p + DDS_PF_FLAGS) & DDS_PF_FOURCC_FLAG ? DdsTexels{} : MaskTexels(p);
}

// The library format of a pixel-format record; redLow tells that the file keeps red in
// the low bits of a format the library stores with blue there.
int FormatOf(const u8* p, bool* redLow) {
    *redLow = false;
    u32 pfFlags = ImgCodecGet32(p + DDS_PF_FLAGS);
    if (pfFlags & DDS_PF_FOURCC_FLAG) {
        u32 code = ImgCodecGet32(p + DDS_PF_FOURCC);
        *redLow = RedLowNumber(code);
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
    // Other tools describe Direct3D's A2B10G10R10 by its masks rather than by its number:
    // red in the low ten bits, blue in the high ones. That is ARGB 2101010 with red and
    // blue turned, and its texels are turned as they are read.
    if (format == GR_FORMATS && !alphaOnly && !luminance) {
        const u32 turned[4] = {masks[2], masks[1], masks[0], masks[3]};
        const int other = ImgFmtFindByMasks(turned, 0);
        if (other != GR_FORMATS && RedBlueTurns(other)) {
            *redLow = true;
            return other;
        }
    }
    // 8-bit red, green and blue without alpha are XRGB 8888 by their masks alone.
    if (format == GR_FORMAT_XRGB_8888 && ImgCodecGet32(p + DDS_PF_BIT_COUNT) == 24)
        return GR_FORMAT_RGB_888;
    return format;
}

// Reads and checks the header; quiet; dims may be zero and levels is the declared count.
// A layout the library does not store gives format GR_FORMATS (texels say whether the
// float cube reader takes it).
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
    h->dataOffset = 4 + headerSize;
    h->dxgiFormat = 0;
    h->redLow = false;
    if (fourCcFlag && ImgCodecGet32(p + DDS_PF_FOURCC) == FourCc("DX10")) {
        // One 2D texture or one cube; texture arrays and volumes are not read.
        const u8* dx10 = p + h->dataOffset;
        if (u64(h->dataOffset) + DDS_DX10_BYTES > bytes || ImgCodecGet32(dx10 + 4) != DDS_DX10_TEXTURE_2D ||
            ImgCodecGet32(dx10 + 12) != 1)
            return false;
        h->dxgiFormat = ImgCodecGet32(dx10);
        h->type = ImgCodecGet32(dx10 + 8) & DDS_DX10_MISC_CUBE ? IMG_DDS_TYPE_CUBE : IMG_DDS_TYPE_2D;
        h->dataOffset += DDS_DX10_BYTES;
        const DdsDxgi* entry = FindDxgi(h->dxgiFormat);
        h->format = entry ? entry->format : GR_FORMATS;
        h->texels = !entry ? DdsTexels{} : entry->format != GR_FORMATS ? LibraryTexels(entry->format) : entry->texels;
    } else {
        h->format = FormatOf(p, &h->redLow);
        h->texels = LegacyTexels(p, h->format, h->redLow);
    }
    if (h->format != GR_FORMATS) {
        h->bitCount = ImgFmtGetBitCount(h->format);
        ImgFmtGetBlockDims(&h->blockDims, h->format);
    } else {
        h->bitCount = 8u * h->texels.bytes;
        h->blockDims = {1, 1};
    }
    h->dims = {ImgCodecGet32(p + DDS_WIDTH), ImgCodecGet32(p + DDS_HEIGHT)};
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
    while (levels && ChainSize(*h, levels) > room / faces)
        --levels;
    h->levels = levels;
    return levels != 0;
}

// The header of a file a decoder reads: parsed, fitted and describing the caller's image.
bool ReadHeader(const u8* p, u32 bytes, int format, const Coord2u& dims, u32 levels, DdsHeader* h) {
    return ParseHeader(p, bytes, h) && h->format != GR_FORMATS && FitLevels(bytes, h) && ImgCodecSameImage(format, dims, h->format, h->dims) &&
           levels && levels <= h->levels;
}

// Copies levels 0 ... levels - 1 of one face from offset, turning red and blue when the
// file keeps red low; advances the offset.
void CopyFace(const u8* p, u64* offset, int format, const Coord2u& dims, u32 levels, bool redLow, ImgBits face) {
    for (u32 level = 0; level < levels; ++level) {
        u64 size = ImgFmtCalcLevelSize(format, dims, level);
        memcpy(face[level], p + *offset, size);
        if (redLow)
            ImgFmtSwapRedBlue(format, static_cast<u8*>(face[level]), size);
        *offset += size;
    }
}

// Writes levels 0 ... levels - 1 of one face at dest as the file stores them; returns
// the end.
u8* PutFace(const void* const* face, int format, const Coord2u& dims, u32 levels, u8* dest) {
    const bool redLow = RedLowNumber(FourCcOf(format));
    for (u32 level = 0; level < levels; ++level) {
        u64 size = ImgFmtCalcLevelSize(format, dims, level);
        memcpy(dest, face[level], size);
        if (redLow)
            ImgFmtSwapRedBlue(format, dest, size);
        dest += size;
    }
    return dest;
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

// The format of a header the float cube reader refuses, for its message.
void DescribeFormat(const u8* p, const DdsHeader& h, char* out, u32 chars) {
    const u32 flags = ImgCodecGet32(p + DDS_PF_FLAGS), code = ImgCodecGet32(p + DDS_PF_FOURCC);
    if (h.dxgiFormat || ((flags & DDS_PF_FOURCC_FLAG) && code == FourCc("DX10"))) {
        const DdsDxgi* entry = FindDxgi(h.dxgiFormat);
        snprintf(out, chars, "DXGI format %u%s%s%s", h.dxgiFormat, entry ? " (" : "", entry ? entry->name : "",
                 entry ? ")" : "");
    } else if (flags & DDS_PF_FOURCC_FLAG) {
        char text[5] = {char(code), char(code >> 8), char(code >> 16), char(code >> 24), 0};
        bool printable = true;
        for (int i = 0; i < 4; ++i)
            printable = printable && text[i] >= 0x20 && text[i] < 0x7F;
        if (printable)
            snprintf(out, chars, "FourCC \"%s\"", text);
        else
            snprintf(out, chars, "Direct3D format %u", code);
    } else {
        snprintf(out, chars, "the %u-bit layout of flags 0x%x and masks %08x %08x %08x %08x",
                 ImgCodecGet32(p + DDS_PF_BIT_COUNT), flags, ImgCodecGet32(p + DDS_PF_MASK_RED),
                 ImgCodecGet32(p + DDS_PF_MASK_GREEN), ImgCodecGet32(p + DDS_PF_MASK_BLUE),
                 ImgCodecGet32(p + DDS_PF_MASK_ALPHA));
    }
}

// The header of a cube map the float reader takes: parsed and fitted, its texels known,
// its float faces within the image limit. False with the reason in why.
bool ReadCubeRgbaHeader(const u8* p, u32 bytes, DdsHeader* h, char* why, u32 whyChars) {
    if (!ParseHeader(p, bytes, h)) {
        snprintf(why, whyChars, "not a DDS file");
        return false;
    }
    if (h->type != IMG_DDS_TYPE_CUBE) {
        snprintf(why, whyChars, "not a cube map");
        return false;
    }
    if (h->texels.kind == DDS_TEXELS_NONE) {
        char name[160];
        DescribeFormat(p, *h, name, sizeof(name));
        snprintf(why, whyChars, "%s is not read", name);
        return false;
    }
    if (h->dims.x != h->dims.y) {
        snprintf(why, whyChars, "the faces of %u x %u are not square", h->dims.x, h->dims.y);
        return false;
    }
    // The edge is bounded first, so the product cannot wrap.
    if (!h->dims.x || h->dims.x > 0x10000 ||
        u64(h->dims.x) * h->dims.y * 4 * sizeof(float) * DDS_CUBE_FACES > IMG_MAX_IMAGE_BYTES) {
        snprintf(why, whyChars, "faces of %u x %u are outside the image size", h->dims.x, h->dims.y);
        return false;
    }
    if (!FitLevels(bytes, h)) {
        snprintf(why, whyChars, "the file is truncated");
        return false;
    }
    return true;
}

// Texel i of a face as red, green, blue, alpha.
void ReadTexelRgba(const DdsTexels& t, const u8* face, u64 i, float* out) {
    const u8* texel = face + i * t.bytes;
    if (t.kind == DDS_TEXELS_MASKS) {
        u32 value = 0;
        for (u32 b = 0; b < t.bytes; ++b)
            value |= u32(texel[b]) << (8 * b);
        for (int c = 0; c < 4; ++c) {
            const u32 mask = t.masks[c];
            out[c] = mask ? float((value & mask) >> std::countr_zero(mask)) / float(mask >> std::countr_zero(mask))
                          : c == 3 ? 1.0f : t.missing;
        }
        return;
    }
    for (int c = 0; c < 4; ++c) {
        const u8 at = t.order[c];
        if (at == DDS_NO_CHANNEL) {
            out[c] = c == 3 ? 1.0f : t.missing;
        } else if (t.kind == DDS_TEXELS_FLOAT) {
            memcpy(&out[c], texel + 4 * at, 4);
        } else {
            const u32 word = u32(texel[2 * at]) | u32(texel[2 * at + 1]) << 8;
            out[c] = t.kind == DDS_TEXELS_HALF ? ImgFmtHalfToFloat(word) : float(word) / 65535.0f;
        }
    }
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
    if (!ParseHeader(static_cast<const u8*>(data), bytes, &h) || h.format == GR_FORMATS ||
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
    CopyFace(p, &offset, format, dims, levels, h.redLow, bits);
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
        CopyFace(p, &offset, format, dims, levels, h.redLow, cube[f]);
    }
    return true;
}

u32 ImgDdsWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData) {
    u8* out = WriteHeader(format, dims, &levels, 1, fileData);
    if (!out)
        return 0;
    PutFace(bits, format, dims, levels, out + DDS_FILE_HEADER_BYTES);
    return 1;
}

u32 ImgDdsWriteCube(const ImgBits* cube, int format, const Coord2u& dims, u32 levels, ImgFileData* fileData) {
    u8* out = WriteHeader(format, dims, &levels, DDS_CUBE_FACES, fileData);
    if (!out)
        return 0;
    ImgCodecPut32(out + DDS_CAPS2, DDS_CAPS2_CUBE | DDS_CAPS2_ALL_FACES);
    u8* dest = out + DDS_FILE_HEADER_BYTES;
    for (unsigned f = 0; f < DDS_CUBE_FACES; ++f)
        dest = PutFace(cube[f], format, dims, levels, dest);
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

bool ImgDdsIdentifyCubeRgba(const void* data, u32 bytes, Coord2u* dims, char* why, u32 whyChars) {
    DdsHeader h;
    if (!ReadCubeRgbaHeader(static_cast<const u8*>(data), bytes, &h, why, whyChars))
        return false;
    *dims = h.dims;
    return true;
}

bool ImgDdsReadCubeRgba(const void* data, u32 bytes, float* const faces[6]) {
    const u8* p = static_cast<const u8*>(data);
    DdsHeader h;
    char why[256];
    if (!ReadCubeRgbaHeader(p, bytes, &h, why, sizeof(why)))
        return ImgCodecCorrupt("ImgDdsReadCubeRgba");
    const u64 count = u64(h.dims.x) * h.dims.y;
    const u64 faceBytes = ChainSize(h, h.levels);
    TFArray<u32> argb;
    if (h.texels.kind == DDS_TEXELS_LIBRARY)
        argb.SetCount(u32(count));
    for (unsigned f = 0; f < DDS_CUBE_FACES; ++f) {
        const u8* face = p + h.dataOffset + f * faceBytes;
        float* out = faces[f];
        if (h.texels.kind != DDS_TEXELS_LIBRARY) {
            for (u64 i = 0; i < count; ++i)
                ReadTexelRgba(h.texels, face, i, out + 4 * i);
            continue;
        }
        // Blocks and signed texels through the converters, 8 bits a channel.
        void* dest[1] = {argb.Ptr()};
        const void* source[1] = {face};
        if (!ImgBlt(dest, nullptr, GR_FORMAT_ARGB_8888, nullptr, source, nullptr, h.format, nullptr, h.dims, 1, 0,
                    nullptr))
            return false;
        for (u64 i = 0; i < count; ++i) {
            const u32 v = argb[u32(i)];
            out[4 * i] = float(v >> 16 & 0xFF) / 255.0f;
            out[4 * i + 1] = float(v >> 8 & 0xFF) / 255.0f;
            out[4 * i + 2] = float(v & 0xFF) / 255.0f;
            out[4 * i + 3] = float(v >> 24) / 255.0f;
        }
    }
    return true;
}
