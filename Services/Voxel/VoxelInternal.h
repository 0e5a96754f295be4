// What only the voxel services' own files and tests touch.
#pragma once

#include <cmath>

#include "Services/Packfile/Packfile.h"
#include "Services/Voxel/Voxel.h"

// The "VOXL" chunk's record in host layout (20 bytes in the file: three u32 dims, the u32
// voxel count and a 32-bit reference).
struct VoxelFileData {
    u32 dims[3];
    u32 voxelCount;
    const u8* voxels;
};

extern const PackTypeDef* const VoxelFileDataType;

// Byte index of cell (i, j, k).
inline size_t VoxelIndex(const VoxelDims& dims, u32 i, u32 j, u32 k) {
    return (size_t(k) * dims.y + j) * dims.x + i;
}

// Component a (0 x, 1 y, 2 z) of a size or a point.
inline u32 VoxelAxis(const VoxelDims& dims, unsigned a) { return (&dims.x)[a]; }
inline float VoxelAxis(const Coord3f& v, unsigned a) { return (&v.x)[a]; }

inline bool VoxelIsFinite(const Coord3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
