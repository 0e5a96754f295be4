// PNG files into scratch textures with libpng: the header first (refused sizes stop
// before any pixel memory), then the rows straight into the texture's level 0.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "Platform/D3dx9/D3dx9Tex.h"

namespace Platform {

namespace {

struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t at;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->size - source->at)
        png_error(png, "truncated");
    std::memcpy(out, source->data + source->at, count);
    source->at += count;
}

void IgnoreWarning(png_structp, png_const_charp) {}

// libpng's errors end the decode: back to the setjmp of RunDecode.
[[noreturn]] void StopDecode(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Everything the decode touches lives here, in the caller's frame, so nothing is lost
// when libpng leaves RunDecode through longjmp.
struct PngDecode {
    png_structp png;
    png_infop info;
    PngSource source;
    D3DXIMAGE_INFO header;
    IDirect3DTexture9* texture;  // released by the caller on failure
    bool locked;
    png_bytep* rows;  // malloc'd; freed by the caller
    HRESULT result;   // when RunDecode answers false
};

// Reads the header, makes the texture and decodes into its level 0, locked. False with
// d->result set; no object with a destructor lives in this frame.
bool RunDecode(PngDecode* d) {
    d->result = D3DXERR_INVALIDDATA;
    if (setjmp(png_jmpbuf(d->png)))
        return false;
    png_set_read_fn(d->png, &d->source, ReadBytes);
    png_set_user_limits(d->png, D3DX_TEX_MAX_SIDE, D3DX_TEX_MAX_SIDE);
    png_read_info(d->png, d->info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0;
    png_get_IHDR(d->png, d->info, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);
    if (!width || !height || width > D3DX_TEX_MAX_SIDE || height > D3DX_TEX_MAX_SIDE ||
        uint64_t(width) * height * 4 > D3DX_TEX_MAX_BYTES)
        return false;
    bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(d->png, d->info, PNG_INFO_tRNS);
    d->header = {UINT(width), UINT(height), 1, 1, alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, D3DRTYPE_TEXTURE,
                 D3DXIFF_PNG};

    // Every input becomes 8-bit B, G, R, A bytes: A8R8G8B8 in memory. No gamma change.
    png_set_expand(d->png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_scale_16(d->png);
    png_set_gray_to_rgb(d->png);
    png_set_add_alpha(d->png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(d->png);
    png_set_interlace_handling(d->png);
    png_read_update_info(d->png, d->info);
    if (png_get_rowbytes(d->png, d->info) != size_t(width) * 4)
        return false;

    HRESULT made = D3d9CreateScratchTexture(width, height, 1, D3DFMT_A8R8G8B8, &d->texture);
    if (FAILED(made)) {
        d->result = made;
        return false;
    }
    D3DLOCKED_RECT locked;
    if (FAILED(d->texture->LockRect(0, &locked, nullptr, 0))) {
        d->result = E_OUTOFMEMORY;
        return false;
    }
    d->locked = true;
    d->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!d->rows) {
        d->result = E_OUTOFMEMORY;
        return false;
    }
    for (png_uint_32 y = 0; y < height; ++y)
        d->rows[y] = static_cast<png_bytep>(locked.pBits) + size_t(y) * size_t(locked.Pitch);
    png_read_image(d->png, d->rows);
    return true;
}

bool Unwanted(UINT side) { return side != 0 && side != D3DX_DEFAULT; }
bool FilterTaken(DWORD filter) { return filter == D3DX_DEFAULT || filter == D3DX_FILTER_NONE; }

}  // namespace

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9*, const void* data, UINT size, UINT width, UINT height,
                                            UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                            D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* palette,
                                            IDirect3DTexture9** texture) {
    if (!data || !size || !texture)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (Unwanted(width) || Unwanted(height) || mipLevels != 1 || usage || format != D3DFMT_A8R8G8B8 ||
        pool != D3DPOOL_SCRATCH || !FilterTaken(filter) || !FilterTaken(mipFilter) || colorKey || palette)
        return E_NOTIMPL;
    if (size < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8))
        return D3DXERR_INVALIDDATA;

    PngDecode d = {};
    d.source = {static_cast<const uint8_t*>(data), size, 0};
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, StopDecode, IgnoreWarning);
    d.info = d.png ? png_create_info_struct(d.png) : nullptr;
    if (!d.info) {
        png_destroy_read_struct(d.png ? &d.png : nullptr, nullptr, nullptr);
        return E_OUTOFMEMORY;
    }
    bool decoded = RunDecode(&d);
    png_destroy_read_struct(&d.png, &d.info, nullptr);
    std::free(d.rows);
    if (d.locked)
        d.texture->UnlockRect(0);
    if (!decoded) {
        if (d.texture)
            d.texture->Release();
        return d.result;
    }
    if (srcInfo)
        *srcInfo = d.header;
    *texture = d.texture;
    return D3D_OK;
}

}  // namespace Platform
