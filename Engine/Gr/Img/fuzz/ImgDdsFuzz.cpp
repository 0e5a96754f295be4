// Identifies arbitrary bytes as a DDS file and reads it as the loader does: as a 2D
// image, and a cube map also as its six faces, in its own format and as float colour.
#include "Engine/Gr/Img/ImgDds.h"
#include "Engine/Gr/Img/fuzz/ImgCodecFuzz.h"

#include <vector>

namespace {

u32 Identify2d(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels) {
    u32 type = 0;
    return ImgDdsIdentify(data, bytes, format, dims, levels, &type);
}

}  // namespace

// The float faces of a cube map the float reader takes.
void ReadCubeRgba(const uint8_t* data, size_t size) {
    Coord2u dims = {0, 0};
    char why[256];
    if (!ImgDdsIdentifyCubeRgba(data, u32(size), &dims, why, sizeof(why)) ||
        u64(dims.x) * dims.y * 4 * sizeof(float) * 6 > IMG_FUZZ_MAX_IMAGE_BYTES)
        return;
    std::vector<float> texels(size_t(dims.x) * dims.y * 4 * 6);
    float* faces[6];
    for (int f = 0; f < 6; ++f)
        faces[f] = texels.data() + size_t(f) * dims.x * dims.y * 4;
    ImgDdsReadCubeRgba(data, u32(size), faces);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImgFuzzLoad(data, size, Identify2d, ImgDdsDecode);
    if (size <= IMG_FUZZ_MAX_INPUT)
        ReadCubeRgba(data, size);
    int format = 0;
    Coord2u dims = {0, 0};
    u32 levels = 0, type = 0;
    if (size > IMG_FUZZ_MAX_INPUT || !ImgDdsIdentify(data, u32(size), &format, &dims, &levels, &type) ||
        type != IMG_DDS_TYPE_CUBE || ImgMemCalcCubeBytes(format, dims, 0) > IMG_FUZZ_MAX_IMAGE_BYTES)
        return 0;
    ImgBits* cube = ImgMemAllocCube(format, dims, 0);
    ImgDdsReadCube(data, u32(size), format, dims, levels, cube);
    ImgMemFreeCube(cube);
    return 0;
}
