// Mip generation and rectangle blits with arbitrary formats, dims, rectangles, level counts
// and flags, as scripts and files pass them; the images themselves are allocated to the
// dims given, so every refusal has to come from the checks. Bytes in order:
//   0      operation (even: ImgMipGenerate, odd: ImgBltRect)
//   1, 2   destination and source format (any value, including unknown ones)
//   3 - 6  destination and source dims, 1 ... 64 each
//   7, 8   levels (provided / requested, or the rectangle's level count and flags)
//   9 - 14 destination position and source rectangle corners
#include <cstddef>
#include <cstdint>

#include "Engine/Gr/Img/ImgBltRect.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMem.h"
#include "Engine/Gr/Img/ImgMip.h"

namespace {

struct FuzzImage {
    ImgBits bits = nullptr;
    u32* palette = nullptr;
    FuzzImage(int format, Coord2u dims) {
        if (static_cast<unsigned>(format) < GR_FORMATS && format != GR_FORMAT_DEPTH_24)
            bits = ImgMemAlloc(format, dims, 0, &palette);
    }
    ~FuzzImage() {
        if (bits)
            ImgMemFree(bits);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 15)
        return 0;
    int destFormat = data[1] % (GR_FORMATS + 2);
    int sourceFormat = data[2] % (GR_FORMATS + 2);
    Coord2u destDims{1u + data[3] % 64, 1u + data[4] % 64};
    Coord2u sourceDims{1u + data[5] % 64, 1u + data[6] % 64};
    // The images are allocated in a known format; the call may name another.
    int destAlloc = destFormat < GR_FORMATS && destFormat != GR_FORMAT_DEPTH_24 ? destFormat : GR_FORMAT_ARGB_8888;
    int sourceAlloc = sourceFormat < GR_FORMATS && sourceFormat != GR_FORMAT_DEPTH_24 ? sourceFormat : GR_FORMAT_ARGB_8888;
    FuzzImage dest(destAlloc, destDims);
    if (!(data[0] & 1)) {
        // The storage holds the full chain, as a loader allocates it.
        unsigned chain = ImgCalcLevelCount(destDims);
        unsigned requested = 1 + data[8] % chain;
        ImgMipGenerate(dest.bits, destFormat, destDims, nullptr, data[7] % (requested + 1), requested);
        return 0;
    }
    FuzzImage source(sourceAlloc, sourceDims);
    unsigned chain = ImgCalcLevelCount(destDims);
    unsigned sourceChain = ImgCalcLevelCount(sourceDims);
    unsigned levels = data[7] % ((chain < sourceChain ? chain : sourceChain) + 2);
    if (levels > chain || levels > sourceChain)
        levels = 0;  // level pointer arrays end with the chains
    ImgRect rect{data[10], data[11], data[12], data[13]};
    ImgBltRect(dest.bits, dest.palette, destFormat, Coord2u{data[9], data[14]}, destDims, nullptr, source.bits,
               source.palette, sourceFormat, rect, sourceDims, nullptr, levels, data[8] & 0x87, nullptr);
    return 0;
}
