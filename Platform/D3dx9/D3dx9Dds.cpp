// DDS cube-map files into scratch cube textures: the 128-byte header is checked against the
// file's length before any pixel memory is taken, then level 0 of each face is copied.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/D3dx9/D3dx9Tex.h"

namespace Platform {

namespace {

// Loads a cube map from a path or from memory into a cube texture with a single level. The path
// loader turns the name into UTF-8, reads the file under a size cap and hands the bytes to the
// memory loader, which does all the parsing. That one reads header words through Word and lets
// PixelFormat pick the format and texel size, from which the face sizes follow. Once their
// arguments pass, both set the caller's pointer to null, so a failed load leaves no stale texture
// in it.
constexpr uint32_t DDS_MAGIC = 0x20534444;  // "DDS "
constexpr uint32_t DDS_HEADER_BYTES = 128;  // the magic and the 124-byte header
constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;
constexpr uint32_t DDSCAPS2_CUBEMAP_ALL = 0xFE00;  // the cube bit and all six faces

// The words of the file's first 128 bytes, by their index (little-endian).
enum DdsWord : unsigned {
    DDS_WORD_MAGIC = 0,
    DDS_WORD_SIZE = 1,  // of the header after the magic: 124
    DDS_FLAGS = 2,
    DDS_HEIGHT = 3,
    DDS_WIDTH = 4,
    DDS_MIPS = 7,
    DDS_PF_FLAGS = 20,
    DDS_PF_FOURCC = 21,
    DDS_PF_BITS = 22,
    DDS_PF_RED = 23,
    DDS_PF_GREEN = 24,
    DDS_PF_BLUE = 25,
    DDS_PF_ALPHA = 26,
    DDS_CAPS2 = 28,
};

// Built from single bytes, so the data needs no alignment and the host's byte order does not
// matter: 44 44 53 20 gives 0x20534444. The caller must have checked that the whole header is
// there.
uint32_t Word(const uint8_t* data, DdsWord index) {
    const uint8_t* p = data + 4 * index;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The texture format of the header's pixel format, with its bytes per texel; 0 bytes for
// one this loader does not read.
D3DFORMAT PixelFormat(const uint8_t* data, uint32_t* bytes) {
    const uint32_t flags = Word(data, DDS_PF_FLAGS);
    *bytes = 0;
    // For these two float formats the four-character field holds the D3DFORMAT number itself.
    // Other codes leave with the byte count still 0, which the caller takes as a refusal.
    if (flags & DDPF_FOURCC) {
        switch (Word(data, DDS_PF_FOURCC)) {
        case D3DFMT_A16B16G16R16F: *bytes = 8; return D3DFMT_A16B16G16R16F;
        case D3DFMT_A32B32G32R32F: *bytes = 16; return D3DFMT_A32B32G32R32F;
        default: return D3DFMT_UNKNOWN;
        }
    }
    if (!(flags & DDPF_RGB) || Word(data, DDS_PF_BITS) != 32 || Word(data, DDS_PF_RED) != 0x00FF0000 ||
        Word(data, DDS_PF_GREEN) != 0x0000FF00 || Word(data, DDS_PF_BLUE) != 0x000000FF)
        return D3DFMT_UNKNOWN;
    *bytes = 4;
    // Without the alpha flag, or with another alpha mask, the X8 format is chosen; a texel is 4
    // bytes either way.
    return (flags & DDPF_ALPHAPIXELS) && Word(data, DDS_PF_ALPHA) == 0xFF000000 ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
}

}  // namespace

HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9*, const void* data, UINT size,
                                              IDirect3DCubeTexture9** texture) {
    if (!texture || !data)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size < DDS_HEADER_BYTES || Word(bytes, DDS_WORD_MAGIC) != DDS_MAGIC || Word(bytes, DDS_WORD_SIZE) != 124 ||
        (Word(bytes, DDS_CAPS2) & DDSCAPS2_CUBEMAP_ALL) != DDSCAPS2_CUBEMAP_ALL)
        return D3DXERR_INVALIDDATA;
    const uint32_t edge = Word(bytes, DDS_WIDTH);
    uint32_t texel;
    const D3DFORMAT format = PixelFormat(bytes, &texel);
    if (!texel || edge == 0 || edge != Word(bytes, DDS_HEIGHT) || edge > D3DX_TEX_MAX_SIDE)
        return D3DXERR_INVALIDDATA;
    uint32_t levels = Word(bytes, DDS_FLAGS) & DDSD_MIPMAPCOUNT ? Word(bytes, DDS_MIPS) : 1;
    levels = levels ? levels : 1;
    // Each face holds its whole chain; level 0 of face f starts f chains in.
    uint64_t chain = 0;
    // For edge 4, three levels and 4-byte texels the chain is 64 + 16 + 4 = 84 bytes, so face 2
    // starts at 128 + 2 * 84 = 296. The side stays at 1 rather than reaching 0.
    for (uint32_t level = 0, side = edge; level < levels; ++level, side = side > 1 ? side / 2 : 1) {
        // The level count comes straight from the file, so a huge one must not keep the loop
        // running.
        if (level >= 32)
            return D3DXERR_INVALIDDATA;
        chain += uint64_t(side) * side * texel;
    }
    const uint64_t faceBytes = uint64_t(edge) * edge * texel;
    // The first test limits what is allocated, which is level 0 alone; the second makes sure that
    // the file holds all six chains, so the copies below stay inside it. Extra bytes at the end
    // are accepted.
    if (6 * faceBytes > D3DX_TEX_MAX_BYTES || DDS_HEADER_BYTES + 6 * chain > size)
        return D3DXERR_INVALIDDATA;
    IDirect3DCubeTexture9* cube = nullptr;
    if (HRESULT made = D3d9CreateScratchCubeTexture(edge, 1, format, &cube); FAILED(made))
        return made;
    for (UINT face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked;
        if (FAILED(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, 0))) {
            cube->Release();
            return E_OUTOFMEMORY;
        }
        const uint8_t* from = bytes + DDS_HEADER_BYTES + face * chain;
        // Rows are copied one at a time because Pitch may be larger than the file's packed row.
        for (uint32_t y = 0; y < edge; ++y)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                        from + uint64_t(y) * edge * texel, size_t(edge) * texel);
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
    *texture = cube;
    return D3D_OK;
}

HRESULT D3DXCreateCubeTextureFromFileW(IDirect3DDevice9* device, const char16_t* path,
                                       IDirect3DCubeTexture9** texture) {
    if (!texture || !path)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // UTF-8 for the system, with '\' written as '/'.
    std::string name;
    for (const char16_t* p = path; *p; ++p) {
        uint32_t c = *p;
        // A surrogate pair becomes one code point, and the extra step of p skips its second half:
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (*++p - 0xDC00);
        if (c == '\\')
            c = '/';
        if (c < 0x80) {
            name += char(c);
        } else if (c < 0x800) {
            name += char(0xC0 | c >> 6);
            name += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            name += char(0xE0 | c >> 12);
            name += char(0x80 | ((c >> 6) & 0x3F));
            name += char(0x80 | (c & 0x3F));
        } else {
            name += char(0xF0 | c >> 18);
            name += char(0x80 | ((c >> 12) & 0x3F));
            name += char(0x80 | ((c >> 6) & 0x3F));
            name += char(0x80 | (c & 0x3F));
        }
    }
    FILE* file = std::fopen(name.c_str(), "rb");
    if (!file)
        return D3DERR_NOTFOUND;
    std::vector<uint8_t> data;
    uint8_t block[65536];
    HRESULT result = D3D_OK;
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
        // Tested before the block is added, so the buffer stays within the cap. Twice the texture
        // limit leaves room for the smaller levels, which the file carries but the texture does
        // not.
        if (data.size() + got > DDS_HEADER_BYTES + 2 * D3DX_TEX_MAX_BYTES) {
            result = D3DXERR_INVALIDDATA;
            break;
        }
        data.insert(data.end(), block, block + got);
    }
    std::fclose(file);
    if (FAILED(result))
        return result;
    return D3DXCreateCubeTextureFromFileInMemory(device, data.data(), UINT(data.size()), texture);
}

}  // namespace Platform
