// What only the post-processing files share: the pass materials, the surface table's
// queries and the one routine that draws a pass.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/GrTex.h"
#include "Engine/Gr/Materials/GrMaterialImage.h"
#include "Engine/PostProc/PostProcRoles.h"

// The built-in pass materials, in the order of their images.
#define POST_MATERIAL_LIST(X)                                                                             \
    X(ADD) X(ADDSMOOTH) X(MOD) X(MOD2X) X(CONTRAST) X(INVERT) X(DEPTHTINT) X(APPLYFUNCTION) X(COPYPOINT)   \
    X(COPYBILINEAR) X(DEBUG) X(BLURHORIZONTAL) X(BLURVERTICAL) X(BLURRADIAL) X(BLURSWIRL) X(BLENDSCALED)  \
    X(COMBINEADDMOD2) X(COMBINEADDMOD2ALT) X(COMBINESATURATION) X(COMBINETINT) X(COMBINEWAVE)             \
    X(COMBINEHDR) X(DEPTHOFFIELD) X(DEPTHOFFIELDPACKED) X(DEPTHUNPROJECT) X(DEPTHUNPROJECTPACKED)         \
    X(DOWNSAMPLE) X(DOWNSAMPLEHDR) X(DOWNSAMPLEINTENSITY) X(POSTERIZE) X(VSMPROJECT)

enum EPostMaterial : u32 {
#define POST_MATERIAL_ENUM(name) POST_MATERIAL_##name,
    POST_MATERIAL_LIST(POST_MATERIAL_ENUM)
#undef POST_MATERIAL_ENUM
    POST_MATERIALS
};

// Where the pass materials' compiled images come from: a table of POST_MATERIALS
// entries that outlives every pass. Until one is installed a pass is refused. The
// program installs the built-in images; tests install their own.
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
// The textures of count source surfaces: each id below POST_SURFACES and each surface
// existing (the back buffer has no texture). False, with one Error line, when not.
bool IPostProcSources(const char* function, u32 count, const u32* ids, HGrTexture* textures);
// Makes the entry's material when it changed, sets the constants, binds the destination
// and draws. False, with one Error line and nothing changed, when refused.
bool IPostProcDraw(const PostProcPass& pass);
// Closes every pass model and the shared geosets.
void IPostProcPassesDestroy();
// Materials the pass table made since start (for the tests).
u32 IPostProcMaterialsMade();
