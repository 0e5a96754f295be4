// Reads arbitrary bytes as a voxel file (plain or compressed). What the reader accepts
// must be a valid grid that holds exactly x·y·z bytes: it is sampled at its far corner,
// written back and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Voxel/Voxel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x10000)
        return 0;
    VoxelDims dims;
    u8* voxels = VoxelReadMemory(u32(size), data, &dims);
    if (!voxels)
        return 0;
    if (!VoxelDimsValid(dims))
        __builtin_trap();
    volatile u32 sink = VoxelSample(dims, voxels, {float(dims.x), float(dims.y), float(dims.z)});
    (void)sink;
    TFArray<u8> image;
    VoxelWriteMemory(dims, voxels, &image);
    VoxelDims again;
    u8* reread = VoxelReadMemory(image.Count(), image.Ptr(), &again);
    if (!reread || again.x != dims.x || again.y != dims.y || again.z != dims.z ||
        memcmp(reread, voxels, VoxelCount(dims)) != 0)
        __builtin_trap();
    MemFree(reread);
    MemFree(voxels);
    return 0;
}
