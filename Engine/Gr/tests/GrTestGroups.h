// The grouped vertex format and the world translations the group tests place groups with.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrMatrix.h"

namespace grtest {

constexpr u32 FVF_GROUPED = GR_FVF_POSITION | GR_FVF_GROUP;  // 16 bytes

inline GrMatrix Translation(float x, float y, float z) {
    GrMatrix m;
    m.Identity();
    m.Translate(m, {x, y, z});
    return m;
}

}  // namespace grtest
