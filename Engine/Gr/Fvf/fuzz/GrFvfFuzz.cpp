// Converts arbitrary vertex bytes between arbitrary formats, with and without the
// transform flag, through a small matrix array, and computes depth keys from them.
//
// Input: destination format (2 bytes), source format (2 bytes), a flags byte (bit 0:
// transform, bits 1-2: matrices - 1, bit 3: convert from vertex 1 on), then the
// vertices. Format pairs that a caller may not ask for (a transforming conversion into
// a grouped destination, weights without a group field, weights into weights or a
// group) are skipped: those are assertions by contract, never reached by vertex data.

#include <cstdint>
#include <cstring>
#include <vector>

#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrMatrix.h"
#include "Engine/Gr/GrPerf.h"
#include "Platform/Kernel/DebugOutput.h"

namespace {

constexpr u32 FUZZ_MAX_VERTICES = 256;

void Discard(const char*) {}

bool CallerMayAsk(u32 destFvf, u32 sourceFvf, bool transform) {
    const bool mode = transform || ((sourceFvf & GR_FVF_GROUP) && !(destFvf & GR_FVF_GROUP));
    if (!mode || (destFvf == sourceFvf && !transform))
        return true;
    if (destFvf & GR_FVF_GROUP)
        return false;
    return !(sourceFvf & GR_FVF_WEIGHTS) || ((sourceFvf & GR_FVF_GROUP) && !(destFvf & GR_FVF_WEIGHTS));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool s_quiet = (Platform::DebugOutputSetSink(Discard), true);
    (void)s_quiet;
    if (size < 5)
        return 0;
    const u32 destFvf = data[0] | data[1] << 8;
    const u32 sourceFvf = data[2] | data[3] << 8;
    const bool transform = data[4] & 1;
    const u32 matrixCount = 1 + (data[4] >> 1 & 3);
    const u32 destIndex = data[4] >> 3 & 1;
    if (!CallerMayAsk(destFvf, sourceFvf, transform))
        return 0;
    const u32 sourceStride = GrFvfGetStride(sourceFvf);
    const u32 destStride = GrFvfGetStride(destFvf);
    u32 count = sourceStride ? static_cast<u32>((size - 5) / sourceStride) : 0;
    if (count > FUZZ_MAX_VERTICES)
        count = FUZZ_MAX_VERTICES;

    // Exact-size blocks, so that a read or write past either end is caught.
    std::vector<u8> source(data + 5, data + 5 + static_cast<size_t>(count) * sourceStride);
    std::vector<u8> dest(static_cast<size_t>(count + destIndex) * destStride);
    GrMatrix matrices[4];
    for (u32 i = 0; i < matrixCount; ++i) {
        matrices[i].Identity();
        matrices[i].At(0, 1) = 0.5f * static_cast<float>(i);
        matrices[i].At(2, 3) = static_cast<float>(i);
        matrices[i].m_flags = GR_MATRIX_ROTATE;
    }
    ConvertFvf(dest.data(), destIndex, destFvf, source.data(), sourceFvf, count, matrices, matrixCount, transform);

    if ((sourceFvf & GR_FVF_POSITION) && !(sourceFvf & GR_FVF_WEIGHTS) && count) {
        const Coord4f planes[4] = {{1, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 1, 2}, {1, 1, 1, 3}};
        std::vector<float> depths(count);
        GrFvfCalcDepths(depths.data(), source.data(), sourceFvf, count, planes, matrixCount);
    }
    // Forget the warnings this input logged, so that their records do not pile up.
    GrPerfShutdown();
    return 0;
}
