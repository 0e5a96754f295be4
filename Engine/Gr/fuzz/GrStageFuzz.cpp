// Builds every pass of an arbitrary layer stack, as a back end asks for them, and checks
// what any answer must hold: the walk ends, a pass stays within its limit and ends with
// its closing record, and no texture gets two stages.
//
// Input: u8 layer count (1 to 40), then per layer u8 op (mod 16, 255 giving the refused
// op 16) and
// u32 layer flags (reduced to the bits the combiner reads), then one u8 per pass whose
// value mod 9 is the pass's limit (0 and 1 are refused); missing bytes read as zero.

#include <cstdint>
#include <vector>

#include "Engine/Gr/GrStage.h"
#include "Engine/Gr/fuzz/GrFuzzReader.h"

namespace {

constexpr u32 FLAGS_READ = GR_TEXFLAG_OP_ARG_MASK | GR_TEXFLAG_ARG_COLOR_MASK | GR_TEXFLAG_ARG_ALPHA_MASK |
                           GR_TEXFLAG_ALPHA_REF_HIGH | GR_TEXFLAG_CARRY | GR_TEXFLAG_DXTL |
                           GR_TEXFLAG_TEXTURE_IDENTITY | GR_TEXFLAG_PASS_BREAK;

void Check(bool holds) {
    if (!holds)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GrFuzzReader in(data, size);
    const u32 layerCount = 1 + in.Get<u8>() % 40;
    std::vector<u32> ops(layerCount), flags(layerCount);
    for (u32 i = 0; i < layerCount; ++i) {
        const u8 op = in.Get<u8>();
        ops[i] = op == 255 ? GR_TEXOP_FIRST_EFFECT : op % GR_TEXOP_FIRST_EFFECT;
        flags[i] = in.Get<u32>() & FLAGS_READ;
    }
    std::vector<u32> counts;
    std::vector<u32> textureStages(layerCount, 0);
    // Every pass holds at least one stage and every stage uses up a layer's texture,
    // identity or argument.
    for (u32 pass = 0; pass <= 2 * layerCount; ++pass) {
        const u32 limit = in.Get<u8>() % (GR_STAGE_MAX_RECORDS + 1);
        counts.push_back(limit);
        GrStageDef stages[GR_STAGE_MAX_RECORDS];
        u32 last = 0;
        if (!GrStageBuildPass(layerCount, ops.data(), flags.data(), pass, counts.data(), stages, &last)) {
            Check(!last && counts[pass] == limit);
            return 0;
        }
        const u32 used = counts[pass];
        Check(used >= 2 && used <= limit);
        const GrStageDef& closing = stages[used - 1];
        Check(closing.alphaOp == GR_TEXOPS && closing.texLayer == -1);
        for (u32 i = 0; i + 1 < used; ++i) {
            Check(stages[i].alphaOp != GR_TEXOPS);
            if (stages[i].texLayer >= 0) {
                Check(u32(stages[i].texLayer) < layerCount);
                Check(++textureStages[u32(stages[i].texLayer)] == 1);
            }
        }
        if (last)
            return 0;
    }
    Check(false);  // more passes than the stack can need
    return 0;
}
