#pragma once
// Text meshes for the D3DX 9 stand-in: the outlines of the font selected into a GDI DC
// (Platform/Gdi), flattened, filled and extruded into a closed solid. Built as its own
// target, platform_d3dx9_text, over the mesh target, the GDI stand-in and GLU's
// tessellator, so that nothing else links them.
//
// The mesh: FLOAT3 POSITION 0 and FLOAT3 NORMAL 0 (24 bytes a vertex), 16-bit indices,
// in em units (the font's em is 1), the text running along +x from the origin with each
// character placed at the pen, y up from the baseline. The front cap lies at z = 0 facing
// +z, the back cap at z = -extrusion facing -z, and the side walls join them along the
// outline with the normal of each wall quad; every face has its own vertices, so normals
// are per face. Each cap is filled with the outline's own points; the walls use the same
// points, so the solid is closed. Triangles wind clockwise as seen from outside in the
// left-handed frame of Direct3D (counterclockwise in a right-handed one).

#include "Platform/D3dx9/D3dx9.h"
#include "Platform/Gdi/Gdi.h"

namespace Platform {

class IDirect3DDevice9;

// A text mesh of text (UTF-16, surrogate pairs one character) in the font of dc.
// deviation: the largest distance, in em units, of the flattened outline from the curves
// (0: one design unit of the face). extrusion: the depth (>= 0). The device is not used
// (meshes live in system memory here) and may be null. adjacency and glyphMetrics must be
// null (E_NOTIMPL otherwise). D3DERR_INVALIDCALL for a bad DC, null text or mesh,
// negative or non-finite deviation or extrusion, a text without any filled outline, or
// more than 65535 vertices; E_OUTOFMEMORY.
HRESULT D3DXCreateTextW(IDirect3DDevice9* device, HDC dc, const char16_t* text, float deviation, float extrusion,
                        ID3DXMesh** mesh, ID3DXBuffer** adjacency, void* glyphMetrics);

}  // namespace Platform
