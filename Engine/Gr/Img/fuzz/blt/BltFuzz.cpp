// Converts an image whose formats, blit flags, dims and level count come from the input,
// as a loaded file or a script hands them to ImgBlt: any of them may name no conversion,
// which must be refused without an assertion. The pixels follow the 6-byte header.

#include <cstdint>
#include <vector>

#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

struct Image {
    // Level buffers of tight rows (a byte for an unknown format, which must never be read).
    Image(int format, Coord2u dims, unsigned levels, const uint8_t* data, size_t size) {
        bool known = static_cast<unsigned>(format) < GR_FORMATS;
        for (unsigned level = 0; level < levels; ++level) {
            size_t bytes = 1;
            if (known) {
                Coord2u block;
                ImgFmtGetBlockDims(&block, format);
                u32 pitch;
                ImgBltCalcPitches(format, dims.x, 1, &pitch);
                bytes = size_t(pitch) * ((dims.y + block.y - 1) / block.y) + 1;
            }
            buffers.emplace_back(bytes);
            for (size_t i = 0; i < bytes && size; ++i)
                buffers.back()[i] = data[i % size];
            pointers.push_back(buffers.back().data());
            dims.x = dims.x > 1 ? dims.x / 2 : 1;
            dims.y = dims.y > 1 ? dims.y / 2 : 1;
        }
    }
    std::vector<std::vector<u8>> buffers;
    std::vector<void*> pointers;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6)
        return 0;
    int destFormat = static_cast<int8_t>(data[0]);
    int sourceFormat = static_cast<int8_t>(data[1]);
    u32 flags = data[2];
    unsigned levels = data[3] % (MAX_LEVEL_COUNT + 2);
    Coord2u dims{data[4] % 65u, data[5] % 65u};
    data += 6;
    size -= 6;

    // Paletted images always come with their palette.
    std::vector<u32> palette(256);
    for (unsigned i = 0; i < 256; ++i)
        palette[i] = size ? 0x01010101u * data[i % size] : 0;
    unsigned allocated = levels < MAX_LEVEL_COUNT ? levels : MAX_LEVEL_COUNT;
    Image source(sourceFormat, dims, allocated, data, size);
    Image dest(destFormat, dims, allocated, data, size);
    std::vector<const void*> sourceLevels(source.pointers.begin(), source.pointers.end());
    unsigned passes = 0;
    ImgBlt(dest.pointers.data(), palette.data(), destFormat, nullptr, sourceLevels.data(), palette.data(),
           sourceFormat, nullptr, dims, levels, flags, &passes);
    return 0;
}
