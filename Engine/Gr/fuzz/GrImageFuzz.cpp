// Loads arbitrary bytes as an image file and as a cube map, as texture loading does:
// content sniffing across every codec, the size cap and the expansion of paletted images.
#include <initializer_list>

#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/fuzz/ImgCodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > IMG_FUZZ_MAX_INPUT)
        return 0;
    int format = 0;
    Coord2u dims = {0, 0};
    u32 levels = 0;
    // Large images are identified but not loaded, to keep each run fast.
    if (GrImageIdentify(data, u32(size), &format, &dims, &levels) &&
        ImgMemCalcBytes(format, dims, 0) > IMG_FUZZ_MAX_IMAGE_BYTES / 6)
        return 0;
    for (bool wantPalette : {false, true}) {
        ImgBits bits = nullptr;
        u32* palette = nullptr;
        GrImageLoad(u32(size), data, &bits, wantPalette ? &palette : nullptr, &format, &dims, &levels);
        GrImageFree(bits);
    }
    ImgBits* cube = nullptr;
    GrImageLoadCube(u32(size), data, &cube, &format, &dims, &levels);
    GrImageCubeFree(cube);
    return 0;
}
