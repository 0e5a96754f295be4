// What only the post-processing files share: the pass materials, the surface table's
// queries and the one routine that draws a pass.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/GrTex.h"
#include "Engine/Gr/Materials/GrMaterialImage.h"
#include "Engine/PostProc/PostProcImages.h"
#include "Engine/PostProc/PostProcRoles.h"

// The built-in pass materials, in the order of their images (POST_IMAGE_TABLE).
enum EPostMaterial : u32 {
#define POST_MATERIAL_ENUM(symbol, name) POST_MATERIAL_##symbol,
    POST_IMAGE_LIST(POST_MATERIAL_ENUM)
#undef POST_MATERIAL_ENUM
    POST_MATERIALS
};
static_assert(POST_MATERIALS == POST_IMAGES);

// Where the passes take their compiled images from: a table of POST_MATERIALS images
// that outlives every pass (the tests' own), or null for the built-in images.
void IPostProcSetImages(const SGrMaterialImage* images);

// One constant of a pass: its role and value.
struct PostProcConstant {
    EPostRole role;
    Coord4f value;
};

// A pass to draw; its ids and textures already checked.
struct PostProcPass {
    const char* function;           // named by refusals
    u32 entry;                      // of the pass-model table
    const SGrMaterialImage* image;  // the compiled material
    bool callerImage;               // the caller's bytes: compared by content, not by address
    u32 textureCount;               // 1 to 3
    HGrTexture textures[3];
    u32 destination;                // surface id
    u32 constantCount;
    const PostProcConstant* constants;
};

// Refuses a bad id (one Error line).
bool IPostProcCheckId(u32 id, const char* function);
// The texture of a surface (null for the back buffer and absent surfaces); id < POST_SURFACES.
HGrTexture IPostProcSurface(u32 id);
// {1 / width, 1 / height, 0, 0} of the surface.
Coord4f IPostProcTexelSize(u32 id);
// The capability flag stored by PostProcCreate.
bool IPostProcCapability();
// Binds texture as the render target when it is not the bound one.
bool IPostProcBind(HGrTexture texture, bool useDepth);
// The texture of an existing surface. False, with one Error line, for a bad id or a
// surface that does not exist (the back buffer has no texture).
bool IPostProcExisting(u32 id, const char* function, HGrTexture* texture);
// The textures of count source surfaces: each id below POST_SURFACES and each surface
// existing (the back buffer has no texture) and none the multisampled render buffer,
// which only PostProcCopy reads. False, with one Error line, when not.
bool IPostProcSources(const char* function, u32 count, const u32* ids, HGrTexture* textures);
// Makes the entry's material when it changed, sets the constants, binds the destination
// and draws. False, with one Error line and nothing changed, when refused.
bool IPostProcDraw(const PostProcPass& pass);
// Closes every pass model and the shared geosets.
void IPostProcPassesDestroy();
// Materials the pass table made since start (for the tests).
u32 IPostProcMaterialsMade();
