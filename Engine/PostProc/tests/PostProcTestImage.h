// Compiled images for the recording back end's pass tests: the recorder runs no shaders,
// so a pass material only needs to load and to be told apart from the others.
#pragma once

#include <vector>

#include "Engine/Gr/Cmat/Cmat.h"
#include "Services/Packfile/Packfile.h"

namespace grtest {

// A one-texture material whose texture mask of device shader level 1 is marker.
inline std::vector<u8> PostProcTestImage(u32 marker) {
    u32 op = 0, set = 0, transform = 0, flags = 0, layer = 0;
    CmatGrShaderNormal sn = {1, 1, &op, 1, &set, 1, &transform, 1, &flags, 1, &layer};
    CmatGr gr = {1, 1, 0, 2, 0, 0, 0, {0x1, marker, 0x3, 0x7}};
    IPackFile* pack = PackFileCreate(CMAT_ROOT_TYPE);
    pack->SetChunk(CMAT_CHUNK_GRMT, CMAT_GRMT_VERSION, CmatGrType, &gr);
    pack->SetChunk(CMAT_CHUNK_GRSN, CMAT_GRSN_VERSION, CmatGrShaderNormalType, &sn);
    TFArray<u8> out;
    pack->Save(&out);
    pack->Release();
    return std::vector<u8>(out.Ptr(), out.Ptr() + out.Count());
}

}  // namespace grtest
