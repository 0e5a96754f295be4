// A compiled material image held in the program's read-only data; the build writes one
// per built-in material source (Tools/CmatBuild).
#pragma once

#include "Core/Basics/Types.h"

struct SGrMaterialImage {
    const u8* data;
    u32 bytes;
};

// The shape builders' images (Engine/Gr/Materials/<name>.fx).
extern const SGrMaterialImage GR_IMAGE_SOLID;        // Solid.fx: the model colour
extern const SGrMaterialImage GR_IMAGE_TEXTURE;      // Texture.fx: one texture
extern const SGrMaterialImage GR_IMAGE_VERTEXCOLOR;  // VertexColor.fx: the vertex colour
extern const SGrMaterialImage GR_IMAGE_TEXTURE2;     // Texture2.fx: one texture, alpha blended
