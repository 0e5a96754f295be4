/*
 * Recognises PNG data, decodes it through D3DX into a scratch texture and copies the pixels into
 * an image block. PyPngDecode hands the texture and its size to the caller, who passes both on to
 * PyPngTakePixels, which ends the texture's life.
 */
#include "Tools/Services/PythonBindings/PyPng.h"

#include <cstring>

#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Platform/D3dx9/D3dx9Tex.h"

bool PyPngIs(const void* data, u32 bytes) {
    // The length is tested before the eight signature bytes are compared, so short data is never
    // read past its end.
    return data && bytes >= 8 && !std::memcmp(data, "\x89PNG\r\n\x1A\n", 8);
}

Platform::IDirect3DTexture9* PyPngDecode(const void* data, u32 bytes, Coord2u* dims) {
    using namespace Platform;
    IDirect3DTexture9* decoded = nullptr;
    D3DXIMAGE_INFO info = {};
    // The scratch pool needs no device: ".png" textures load before the first gr.Device.
    if (FAILED(D3DXCreateTextureFromFileInMemoryEx(nullptr, data, bytes, D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                                   D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                   &info, nullptr, &decoded)))
        return nullptr;
    *dims = {info.Width, info.Height};
    return decoded;
}

ImgBits PyPngTakePixels(Platform::IDirect3DTexture9* decoded, const Coord2u& dims, u32 levels) {
    ImgBits bits = nullptr;
    Platform::D3DLOCKED_RECT locked;
    if (Platform::SUCCEEDED(decoded->LockRect(0, &locked, nullptr, Platform::D3DLOCK_READONLY))) {
        bits = GrImageAlloc(GR_FORMAT_ARGB_8888, dims, levels, nullptr);
        // Four bytes per pixel, matching the A8R8G8B8 format asked for in decoding. The block's
        // rows are packed while the texture's are Pitch apart: at width 3, 12 bytes are copied per
        // row, however far apart the source rows lie.
        const u32 rowBytes = dims.x * 4;
        for (u32 y = 0; y < dims.y; ++y)
            std::memcpy(static_cast<u8*>(bits[0]) + size_t(y) * rowBytes,
                        static_cast<const u8*>(locked.pBits) + size_t(y) * size_t(locked.Pitch), rowBytes);
        decoded->UnlockRect(0);
    }
    // Runs after a failed lock as well, so the caller must not touch the texture again either way.
    decoded->Release();
    return bits;
}
