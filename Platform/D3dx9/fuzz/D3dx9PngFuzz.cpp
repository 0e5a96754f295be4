// Decodes arbitrary bytes as a PNG file: libpng's errors must stop at the decoder, a
// decoded texture must be exactly of its reported size and lock read-only.
#include <cstdint>
#include <cstdlib>

#include "Platform/D3dx9/D3dx9Tex.h"

using namespace Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IDirect3DTexture9* texture = nullptr;
    D3DXIMAGE_INFO info = {};
    HRESULT result = D3DXCreateTextureFromFileInMemoryEx(
        nullptr, data, UINT(size), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, D3DX_DEFAULT,
        D3DX_DEFAULT, 0, &info, nullptr, &texture);
    if (FAILED(result)) {
        if (texture)
            abort();
        return 0;
    }
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT locked;
    if (texture->GetLevelDesc(0, &desc) != D3D_OK || desc.Width != info.Width || desc.Height != info.Height ||
        texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY) != D3D_OK)
        abort();
    volatile uint8_t last = static_cast<uint8_t*>(locked.pBits)[size_t(desc.Height - 1) * locked.Pitch +
                                                                  desc.Width * 4 - 1];
    (void)last;
    texture->UnlockRect(0);
    texture->Release();
    return 0;
}
