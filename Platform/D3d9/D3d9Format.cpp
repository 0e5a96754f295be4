// The format table: what each Direct3D format may be used as and how GL stores it.
// Colour layouts keep Direct3D's byte order (A8R8G8B8 is B, G, R, A in memory).
#include "Platform/D3d9/D3d9Internal.h"

namespace Platform {

namespace {

constexpr GLenum GL_COMPRESSED_DXT1 = 0x83F1;  // EXT_texture_compression_s3tc
constexpr GLenum GL_COMPRESSED_DXT3 = 0x83F2;
constexpr GLenum GL_COMPRESSED_DXT5 = 0x83F3;
// Surface, volume, render-target and blend uses are left out, so a row with this set is listed
// only for 2D and cube textures.
constexpr uint32_t BLOCKS = D3D9_FMT_COMPRESSED | D3D9_FMT_TEXTURE | D3D9_FMT_CUBE | D3D9_FMT_FILTER;

// Colour uses shared by the plain 8-bit-per-channel formats.
constexpr uint32_t COLOR = D3D9_FMT_RENDERTARGET | D3D9_FMT_SURFACE | D3D9_FMT_TEXTURE | D3D9_FMT_CUBE |
                           D3D9_FMT_VOLUME | D3D9_FMT_BLEND | D3D9_FMT_FILTER;
// The same as COLOR without render target and blend: these formats can be read by a shader but not
// drawn into.
constexpr uint32_t SAMPLED = D3D9_FMT_SURFACE | D3D9_FMT_TEXTURE | D3D9_FMT_CUBE | D3D9_FMT_VOLUME | D3D9_FMT_FILTER;

// Fills the first two fields of a row from one token, so the enum value and its printed name
// cannot drift apart.
#define FMT(name) D3DFMT_##name, "D3DFMT_" #name

// Each row gives format, name, uses, bits, GL storage, client layout and swizzle; a row that stops
// before the swizzle leaves it null. The bits describe the memory a lock hands out, not the GL
// storage: R8G8B8 five pixels wide takes 15 bytes, padded to 16. For block formats D3d9LevelPitch
// turns bits into bytes per block, so DXT1 ten pixels wide is 3 blocks of 4 * 2 bytes, 24 in all.
// Their client format and type are 0 because GL's compressed uploads take neither. X1R5G5B5 shares
// storage with A1R5G5B5, and its "rgb1" keeps the unused bit from being sampled as alpha.
const D3d9FormatInfo s_formats[] = {
    // Widened to X8R8G8B8 on upload.
    {FMT(R8G8B8), D3D9_FMT_TEXTURE | D3D9_FMT_CUBE | D3D9_FMT_FILTER, 24, GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE},
    {FMT(X8R8G8B8), D3D9_FMT_DISPLAY | D3D9_FMT_BACKBUFFER | COLOR, 32, GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE},
    {FMT(A8R8G8B8), D3D9_FMT_BACKBUFFER | COLOR, 32, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE},
    {FMT(R5G6B5), D3D9_FMT_DISPLAY | D3D9_FMT_BACKBUFFER | COLOR, 16, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
    {FMT(X1R5G5B5), D3D9_FMT_BACKBUFFER | COLOR, 16, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, "rgb1"},
    {FMT(A1R5G5B5), D3D9_FMT_BACKBUFFER | COLOR, 16, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV},
    {FMT(A4R4G4B4), COLOR, 16, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV},
    {FMT(X4R4G4B4), COLOR, 16, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, "rgb1"},
    {FMT(A2R10G10B10), D3D9_FMT_BACKBUFFER | COLOR, 32, GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV},
    {FMT(A2B10G10R10), COLOR, 32, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV},
    {FMT(A8B8G8R8), COLOR, 32, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {FMT(X8B8G8R8), COLOR, 32, GL_RGB8, GL_RGBA, GL_UNSIGNED_BYTE},
    {FMT(G16R16), COLOR, 32, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, "rg11"},
    {FMT(A16B16G16R16), COLOR, 64, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
    {FMT(R16F), COLOR, 16, GL_R16F, GL_RED, GL_HALF_FLOAT, "r111"},
    {FMT(G16R16F), COLOR, 32, GL_RG16F, GL_RG, GL_HALF_FLOAT, "rg11"},
    {FMT(A16B16G16R16F), COLOR, 64, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    {FMT(R32F), COLOR, 32, GL_R32F, GL_RED, GL_FLOAT, "r111"},
    {FMT(G32R32F), COLOR, 64, GL_RG32F, GL_RG, GL_FLOAT, "rg11"},
    {FMT(A32B32G32R32F), COLOR, 128, GL_RGBA32F, GL_RGBA, GL_FLOAT},
    {FMT(A8), SAMPLED, 8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, "000r"},
    {FMT(L8), SAMPLED, 8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, "rrr1"},
    {FMT(A8L8), SAMPLED, 16, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, "rrrg"},
    // Widened to A8L8 on upload.
    {FMT(A4L4), SAMPLED, 8, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, "rrrg"},
    {FMT(L16), SAMPLED, 16, GL_R16, GL_RED, GL_UNSIGNED_SHORT, "rrr1"},
    {FMT(V8U8), SAMPLED, 16, GL_RG8_SNORM, GL_RG, GL_BYTE, "rg11"},
    {FMT(Q8W8V8U8), SAMPLED, 32, GL_RGBA8_SNORM, GL_RGBA, GL_BYTE},
    {FMT(V16U16), SAMPLED, 32, GL_RG16_SNORM, GL_RG, GL_SHORT, "rg11"},
    {FMT(DXT1), BLOCKS, 4, GL_COMPRESSED_DXT1, 0, 0},
    // Premultiplied alpha is the shader's business: blocks decode as DXT3 and DXT5.
    {FMT(DXT2), BLOCKS, 8, GL_COMPRESSED_DXT3, 0, 0},
    {FMT(DXT3), BLOCKS, 8, GL_COMPRESSED_DXT3, 0, 0},
    {FMT(DXT4), BLOCKS, 8, GL_COMPRESSED_DXT5, 0, 0},
    {FMT(DXT5), BLOCKS, 8, GL_COMPRESSED_DXT5, 0, 0},
    // The first block of each pair holds green, the second red: RGTC2 with the channels swapped.
    {FMT(ATI2), BLOCKS, 8, GL_COMPRESSED_RG_RGTC2, 0, 0, "gr11"},
    {FMT(D16), D3D9_FMT_DEPTH, 16, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
    {FMT(D24X8), D3D9_FMT_DEPTH, 32, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},
    {FMT(D24S8), D3D9_FMT_DEPTH | D3D9_FMT_STENCIL, 32, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
    // Depth textures sample as the depth in every channel.
    {FMT(INTZ), D3D9_FMT_DEPTH | D3D9_FMT_STENCIL | D3D9_FMT_DEPTH_TEXTURE | D3D9_FMT_TEXTURE, 32,
     GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, "rrrr"},
    {FMT(DF24), D3D9_FMT_DEPTH | D3D9_FMT_DEPTH_TEXTURE | D3D9_FMT_TEXTURE, 32, GL_DEPTH24_STENCIL8,
     GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, "rrrr"},
    // Instancing is always there; the probe only has to pass.
    {FMT(INST), D3D9_FMT_PROBE | D3D9_FMT_SURFACE, 0, 0, 0, 0},
};

#undef FMT

}  // namespace

// A linear scan that returns a pointer into the static table, so the result stays valid for the
// whole run and needs no release. Null also covers D3DFMT_UNKNOWN, which has no row.
const D3d9FormatInfo* D3d9FormatFind(D3DFORMAT format) {
    for (const D3d9FormatInfo& entry : s_formats) {
        if (entry.format == format)
            return &entry;
    }
    return nullptr;
}

// Tries the table name, then four printable characters, then the unknown format, then the plain
// number. A table name lasts for the whole run, but the other texts sit in a ring of four buffers
// per thread: the fourth later call that needs a buffer overwrites this one, so copy the text to
// keep it.
const char* D3d9FormatName(D3DFORMAT format) {
    if (const D3d9FormatInfo* info = D3d9FormatFind(format))
        return info->name;
    // Sixteen bytes hold the longest text, "D3DFMT_UNKNOWN" with its terminator (15); a 32-bit
    // number needs at most 11.
    thread_local char s_text[4][16];
    thread_local unsigned s_next;
    char* text = s_text[s_next++ % 4];
    auto printable = [](uint32_t c) { return c >= 0x20 && c < 0x7F; };
    // A FourCC holds its first character in the lowest byte, so 0x44434241 prints as 'ABCD'. All
    // four bytes must be printable: a small format number has zero upper bytes and falls through
    // to the branches below.
    if (printable(format & 0xFF) && printable(format >> 8 & 0xFF) && printable(format >> 16 & 0xFF) &&
        printable(format >> 24))
        snprintf(text, 16, "'%c%c%c%c'", char(format), char(format >> 8), char(format >> 16), char(format >> 24));
    else if (format == D3DFMT_UNKNOWN)
        snprintf(text, 16, "D3DFMT_UNKNOWN");
    else
        snprintf(text, 16, "%u", unsigned(format));
    return text;
}

}  // namespace Platform
