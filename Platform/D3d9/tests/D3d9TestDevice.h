// For tests: a headless device on Mesa's software rasteriser.
#pragma once

#include "Platform/D3d9/D3d9.h"

#include <cstdlib>

namespace Platform {

// Call once before the first factory: surfaceless EGL, software GL, no X display.
inline void D3d9TestHeadless() {
    setenv("EGL_PLATFORM", "surfaceless", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    unsetenv("DISPLAY");
}

// A windowed A8R8G8B8 device of width x height without a depth buffer; null on failure.
inline IDirect3DDevice9* D3d9TestDevice(IDirect3D9* d3d, UINT width, UINT height) {
    D3DPRESENT_PARAMETERS params = {};
    params.BackBufferWidth = width;
    params.BackBufferHeight = height;
    params.BackBufferFormat = D3DFMT_A8R8G8B8;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = 1;
    IDirect3DDevice9* device = nullptr;
    if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device) != D3D_OK)
        return nullptr;
    return device;
}
inline IDirect3DDevice9* D3d9TestDevice(IDirect3D9* d3d, UINT size) { return D3d9TestDevice(d3d, size, size); }

}  // namespace Platform
