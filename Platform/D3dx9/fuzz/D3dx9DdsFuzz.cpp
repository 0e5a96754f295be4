// Loads arbitrary bytes as a DDS cube map: refusals leave no texture, and a loaded cube has
// six square faces of its reported edge that lock read-only and project.
#include <cstdint>
#include <cstdlib>

#include "Platform/D3dx9/D3dx9Sh.h"
#include "Platform/D3dx9/D3dx9Tex.h"

using namespace Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IDirect3DCubeTexture9* cube = nullptr;
    if (FAILED(D3DXCreateCubeTextureFromFileInMemory(nullptr, data, UINT(size), &cube))) {
        if (cube)
            abort();
        return 0;
    }
    D3DSURFACE_DESC desc;
    if (cube->GetLevelDesc(0, &desc) != D3D_OK || desc.Width != desc.Height)
        abort();
    for (UINT face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked;
        if (cube->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, D3DLOCK_READONLY) != D3D_OK)
            abort();
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
    float r[9], g[9], b[9];
    if (desc.Width <= 64 && D3DXSHProjectCubeMap(3, cube, r, g, b) != D3D_OK)
        abort();
    cube->Release();
    return 0;
}
