// A compiled material made from arbitrary bytes, loaded, and asked for everything a back
// end asks of it: every pass as the back end walks them and the DX9S data. Nothing may
// assert or read out of bounds; a pass that cannot be built is the 2-record fallback.
//
// Input: the image itself. Seeds: compiled images.

#include <cstdint>

#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/Gr/GrMatFile.h"
#include "Services/Handle/Handle.h"

namespace {

void Check(bool holds) {
    if (!holds)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size || size > (1u << 20))
        return 0;
    HGrMaterial handle = GrMaterialCreateFromData(u32(size), data, 0, nullptr, 0, 0);
    Check(handle != nullptr);
    auto* material = static_cast<CIGrMaterial*>(HandleGetObject(handle, GR_MATERIAL_KEY));
    Check(material->m_loaded);
    if (IGrMaterialIsValid(material)) {
        const GrMaterialDrawInfo info = IGrMaterialGetDrawInfo(material);
        u32 counts[2 * 32 + 2] = {};
        for (u32 pass = 0; pass < 2 * 32 + 2; ++pass) {
            counts[pass] = GR_STAGE_MAX_RECORDS;
            GrDdiStage stages[GR_STAGE_MAX_RECORDS];
            u32 flags = 0;
            i32 last = 0;
            const i32 built = DdiShaderGetPass(i32(info.shaderId), pass, counts, stages, &flags, &last);
            Check(counts[pass] <= GR_STAGE_MAX_RECORDS);
            Check(built || counts[pass] == 2);
            if (last || !built)
                break;
        }
        u32 flags = 0;
        DdiShaderGetBinaryData(i32(info.shaderId), CMAT_CHUNK_DX9S, CMAT_DX9S_VERSION, &flags);
    }
    HandleClose(handle);
    return 0;
}
