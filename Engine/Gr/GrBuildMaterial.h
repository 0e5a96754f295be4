// Built-in materials made from colour textures (GrBuildTexture.h), for code that needs a
// plain colour or a buffer clear without any file. Each builder closes its texture handle
// once the material holds the texture. Null (after the creator's Error line) when the
// texture or material layer refuses the arguments. Graphics thread only.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrTex.h"

// One layer of the colour's texture, loaded (op 0) when the alpha is 255, else blended by
// its alpha (op 7); material flags 0, sort order from the flags.
HGrMaterial GrBuildColorMaterial(u32 color);
// The same with the colour texture's flags and the material flags given.
HGrMaterial GrBuildColorMaterialFlags(u32 color, u32 materialFlags, u32 textureFlags);
// One pass of one stage that writes the constant colour over transparent black; drawn in
// sort order 12 (material flag 0x400000) when option is non-zero, else 13 (0x800000).
HGrMaterial GrBuildClearMaterial(u32 option);

// Materials of the built-in compiled images (Engine/Gr/Materials, library
// engine_gr_materials). Their refusals are those of GrMaterialCreateFromData.
//
// Draws in the model colour, blended by its alpha; sort order 15 when translucent is
// non-zero, else 0.
HGrMaterial GrBuildSolidMaterial(u32 materialFlags, u32 translucent);
// Draws the texture, opaque; sort order 0.
HGrMaterial GrBuildTextureMaterial(HGrTexture texture, u32 materialFlags);
// Draws geometry in its vertex colour.
HGrMaterial GrBuildVertexColorMaterial(u32 materialFlags, u32 sortOrder);
// Draws the texture blended by its alpha; sort order 0.
HGrMaterial GrBuildTextureMaterial2(HGrTexture texture, u32 materialFlags);
