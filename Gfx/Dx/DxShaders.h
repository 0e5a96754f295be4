// The voxel-mesh shader pair of the dx module, compiled from DxVoxelVertex.hlsl (vs_2_0)
// and DxVoxelPixel.hlsl (ps_2_0) while the program is built and stored as shader words.
#pragma once

#include "Core/Basics/Types.h"

extern const u32 DxVoxelVertexShader[];
extern const u32 DxVoxelVertexShaderBytes;
extern const u32 DxVoxelPixelShader[];
extern const u32 DxVoxelPixelShaderBytes;
