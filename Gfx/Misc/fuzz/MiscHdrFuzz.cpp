// Reads arbitrary bytes as a half-float DDS file, as a texture and as a cube map, and
// encodes every surface the reader finds: each texel it hands out must lie in the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Gfx/Misc/MiscRgbe.h"

namespace {

constexpr size_t MISC_FUZZ_MAX_INPUT = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (MiscRgbeTableInit(), true);
    (void)ready;
    if (size > MISC_FUZZ_MAX_INPUT)
        return 0;
    // A copy of exactly size bytes, so that a read past them is caught.
    std::vector<uint8_t> bytes(data, data + size);
    for (bool cube : {false, true}) {
        MiscHdrImage image;
        u32 format = 0;
        if (MiscHdrDdsRead(bytes.data(), bytes.size(), cube, &image, &format) != MISC_HDR_READ_OK)
            continue;
        std::vector<u32> out(size_t(image.dims.x) * image.dims.y);
        for (unsigned f = 0; f < image.faces; ++f)
            MiscRgbeEncodeRow(image.texels[f], out.data(), out.size());
    }
    return 0;
}
