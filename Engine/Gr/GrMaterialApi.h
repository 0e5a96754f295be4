// CIGrMaterial: a material as models and the draw path use it. A material is the texture
// collage it samples, the shader that says how the stages combine them, a flag word of
// fixed-function switches and a sort order that places it among a frame's batches.
// Materials are interned (GrMat.h): equal requests answer one object. Models hold one
// counted reference per submodel and read the draw information whenever the material of
// a submodel changes. Graphics thread only.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Hash.h"
#include "Services/Handle/RefObject.h"

class CIGrCollage;
class CIGrShader;

// What a submodel copies from its material.
struct GrMaterialDrawInfo {
    u32 shaderId;       // DDI id of the material's shader
    u32 shaderFlags;    // flag word of that shader
    u32 collageId;      // DDI id of the texture collage
    u32 materialFlags;  // material flag word
    i32 sortOrder;      // below GR_SORTS, never GR_SORT_DEFAULT
};

class CIGrMaterial : public CRefObject {
public:
    // Holds one reference on the collage and one on the shader.
    CIGrMaterial(CIGrCollage* collage, CIGrShader* shader, u32 materialFlags, u32 sortOrder);
    // Leaves the share hash, releases the collage and the shader.
    ~CIGrMaterial() override;

    GrMaterialDrawInfo GetDrawInfo() const;
    // Valid, and either not waiting for its textures (flag 0x10 clear) or every collage
    // texture ready. Never loads.
    bool IsReady() const;
    bool IsValid() const { return m_isValid; }
    // Marks the collage textures the shader uses at the device shader level (0 to 3) as
    // used by the device this frame; depth is not negative.
    void MarkIds(u32 deviceId, u32 shaderLevel, float depth);
    // The texture-coordinate sets the shader needs the vertices to supply.
    u32 GetTexArrayRange() const;

    // Share-hash key: collage, shader, flags, and the sort order unless the shader is a
    // compiled one.
    u32 GetHash() const;
    bool operator==(const CIGrMaterial& other) const;

    CIGrCollage* m_collage;
    u32 m_materialFlags;
    bool m_loaded;  // false until a compiled shader's data is read
    CIGrShader* m_shader;
    u32 m_sortOrder;
    bool m_isValid = true;
    THashLink<CIGrMaterial> m_shareLink;
    bool m_compiledHash = false;  // interned in the compiled materials' hash
};
