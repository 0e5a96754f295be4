// CIGrMaterial: what models need of a material, and nothing more. The material code
// implements this interface; models hold one counted reference per submodel and read
// the draw information whenever the material of a submodel changes.
#pragma once

#include "Core/Basics/Types.h"
#include "Services/Handle/RefObject.h"

// What a submodel copies from its material.
struct GrMaterialDrawInfo {
    u32 shaderId;       // DDI id of the material's shader
    u32 shaderFlags;    // flag word of that shader
    u32 collageId;      // DDI id of the texture collage
    u32 materialFlags;  // material flag word
    i32 sortOrder;      // below GR_SORTS
};

class CIGrMaterial : public CRefObject {
public:
    // Loads a compiled material's file data first when it is not loaded yet.
    virtual GrMaterialDrawInfo GetDrawInfo() = 0;
    // Non-zero when the material can be drawn now.
    virtual bool IsReady() = 0;
    // Non-zero when the material is usable at all.
    virtual bool IsValid() = 0;
    // Marks the ids the material draws with as used in the current frame.
    virtual void MarkIds() = 0;
    // The second flag word of the shader: the texture-coordinate sets it needs.
    virtual u32 GetShaderFlags2() = 0;
};
