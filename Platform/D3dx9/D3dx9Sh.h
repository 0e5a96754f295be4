#pragma once
// Spherical-harmonic lights and cube-map projection of the D3DX stand-in (target
// platform_d3dx9_sh). Coefficients use the real, orthonormal basis of Platform/D3dx9/D3dx9ShBasis.h
// (the one the radiance transfer traces with): coefficient l(l + 1) + m of band l, with the
// Condon-Shortley phase, so Y(1,-1) = -0.4886025 y and Y(1,1) = -0.4886025 x. An order n
// (D3DXSH_MINORDER to D3DXSH_MAXORDER) gives n * n coefficients per channel.
//
// Lights write (they do not add) n * n floats to each output; green and blue may be null.
// Exit radiance below means the radiance a diffuse, unshadowed surface of albedo 1 sends
// back when the coefficients are convolved with the cosine lobe up to the given order.
// Failures: D3DERR_INVALIDCALL for an order out of range, a null red output or direction,
// a direction of length 0 and any value that is not finite; nothing is written then.

#include "Platform/D3d9/D3d9.h"
#include "Platform/D3dx9/D3dx9.h"

namespace Platform {

constexpr UINT D3DXSH_MINORDER = 2;
constexpr UINT D3DXSH_MAXORDER = 6;

// A light from one direction (need not be unit length), scaled so that a surface facing it
// has an exit radiance equal to the intensity (16 pi / 17 times the projection at order 3).
HRESULT D3DXSHEvalDirectionalLight(UINT order, const D3DXVECTOR3* dir, float r, float g, float b, float* rOut,
                                   float* gOut, float* bOut);

// A cone of constant radiance about dir, half-angle |radius| radians (pi and beyond: the
// whole sphere), scaled as the directional light; radius 0 is the directional light.
HRESULT D3DXSHEvalConeLight(UINT order, const D3DXVECTOR3* dir, float radius, float r, float g, float b, float* rOut,
                            float* gOut, float* bOut);

// A sphere of radius |radius| at pos whose surface has the given radiance (no scaling:
// far, small spheres are dim). From inside the sphere it is the whole sky.
HRESULT D3DXSHEvalSphericalLight(UINT order, const D3DXVECTOR3* pos, float radius, float r, float g, float b,
                                 float* rOut, float* gOut, float* bOut);

// Radiance linear in the cosine to dir: top at dir, bottom opposite, their mean across
// (alpha unused). Only bands 0 and 1 are non-zero.
HRESULT D3DXSHEvalHemisphereLight(UINT order, const D3DXVECTOR3* dir, D3DXCOLORVALUE top, D3DXCOLORVALUE bottom,
                                  float* rOut, float* gOut, float* bOut);

// The projection of level 0 of a cube texture (the Direct3D face order and orientation,
// texel centres), each texel weighted by its exact solid angle, so that a constant map of
// radiance c gives band 0 = 2 sqrt(pi) c. Faces must lock read-only and be A8R8G8B8 or
// X8R8G8B8 (as c / 255) or A32B32G32R32F (cube files of other layouts reach it as floats,
// read by the image library). Red, green and blue outputs are all needed.
// D3DERR_INVALIDCALL otherwise.
HRESULT D3DXSHProjectCubeMap(UINT order, IDirect3DCubeTexture9* cube, float* rOut, float* gOut, float* bOut);

}  // namespace Platform
