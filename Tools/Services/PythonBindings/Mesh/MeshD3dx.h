// The vertex of every D3DX mesh the mesh tools build (the OBJ build and the radiance
// transfer), and its declaration. Vertices are zero-filled before the tools write
// position, normal and texture set 0; the other elements stay zero unless D3DX writes them.
#pragma once

#include <cstddef>
#include <type_traits>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Platform/D3dx9/D3dx9.h"

constexpr unsigned MESH_D3DX_TEXCOORD_SETS = 8;

struct MeshD3dxVertex {
    Coord3f position;     //   0 FLOAT3 POSITION 0
    Coord3f normal;       //  12 FLOAT3 NORMAL 0
    u32 color;            //  24 D3DCOLOR COLOR 0
    Coord3f tangent;      //  28 FLOAT3 TANGENT 0
    Coord3f binormal;     //  40 FLOAT3 BINORMAL 0
    Coord3f blendWeight;  //  52 FLOAT3 BLENDWEIGHT 0
    u32 blendIndices;     //  64 D3DCOLOR BLENDINDICES 0
    Coord2f texCoord[MESH_D3DX_TEXCOORD_SETS];  // 68 + 8k FLOAT2 TEXCOORD k
};
static_assert(sizeof(MeshD3dxVertex) == 132 && std::is_trivially_copyable_v<MeshD3dxVertex>);
static_assert(offsetof(MeshD3dxVertex, normal) == 12 && offsetof(MeshD3dxVertex, color) == 24 &&
              offsetof(MeshD3dxVertex, tangent) == 28 && offsetof(MeshD3dxVertex, binormal) == 40 &&
              offsetof(MeshD3dxVertex, blendWeight) == 52 && offsetof(MeshD3dxVertex, blendIndices) == 64 &&
              offsetof(MeshD3dxVertex, texCoord) == 68);

// One stream, default methods; ends with D3DDECL_END().
extern const Platform::D3DVERTEXELEMENT9 MESH_D3DX_DECLARATION[7 + MESH_D3DX_TEXCOORD_SETS + 1];
