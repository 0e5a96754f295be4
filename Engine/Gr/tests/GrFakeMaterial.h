// A material for tests: fixed draw information, readiness set by the test.
#pragma once

#include "Engine/Gr/GrMaterialApi.h"

namespace grtest {

class GrFakeMaterial : public CIGrMaterial {
public:
    // shader 21, collage 31, sort order 2
    GrMaterialDrawInfo GetDrawInfo() override { return {21, 0, 31, 0, 2}; }
    bool IsReady() override { return m_ready; }
    bool IsValid() override { return true; }
    void MarkIds() override {}
    u32 GetShaderFlags2() override { return 0; }
    bool m_ready = true;
};

}  // namespace grtest
