// The compiled images of the built-in pass materials, in the program's read-only data.
// The build compiles Engine/PostProc/Materials/<name>.fx into POST_IMAGE_<NAME>.
#pragma once

#include "Engine/Gr/Materials/GrMaterialImage.h"

// X(symbol, source name) for every pass material.
#define POST_IMAGE_LIST(X)                            \
    X(ADD, "Add")                                     \
    X(ADDSMOOTH, "AddSmooth")                         \
    X(MOD, "Mod")                                     \
    X(MOD2X, "Mod2x")                                 \
    X(CONTRAST, "Contrast")                           \
    X(INVERT, "Invert")                               \
    X(DEPTHTINT, "DepthTint")                         \
    X(APPLYFUNCTION, "ApplyFunction")                 \
    X(COPYPOINT, "CopyPoint")                         \
    X(COPYBILINEAR, "CopyBilinear")                   \
    X(DEBUG, "Debug")                                 \
    X(BLURHORIZONTAL, "BlurHorizontal")               \
    X(BLURVERTICAL, "BlurVertical")                   \
    X(BLURRADIAL, "BlurRadial")                       \
    X(BLURSWIRL, "BlurSwirl")                         \
    X(BLENDSCALED, "BlendScaled")                     \
    X(COMBINEADDMOD2, "CombineAddMod2")               \
    X(COMBINEADDMOD2ALT, "CombineAddMod2Alt")         \
    X(COMBINESATURATION, "CombineSaturation")         \
    X(COMBINETINT, "CombineTint")                     \
    X(COMBINEWAVE, "CombineWave")                     \
    X(COMBINEHDR, "CombineHdr")                       \
    X(DEPTHOFFIELD, "DepthOfField")                   \
    X(DEPTHOFFIELDPACKED, "DepthOfFieldPacked")       \
    X(DEPTHUNPROJECT, "DepthUnproject")               \
    X(DEPTHUNPROJECTPACKED, "DepthUnprojectPacked")   \
    X(DOWNSAMPLE, "DownSample")                       \
    X(DOWNSAMPLEHDR, "DownSampleHdr")                 \
    X(DOWNSAMPLEINTENSITY, "DownSampleIntensity")     \
    X(POSTERIZE, "Posterize")                         \
    X(VSMPROJECT, "VsmProject")

// Declares one image per row of the list. The name goes unused here but must stay a parameter,
// because the list passes two arguments to X. A row whose image the build does not define fails at
// link time once the table refers to it.
#define POST_IMAGE_DECLARE(symbol, name) extern const SGrMaterialImage POST_IMAGE_##symbol;
POST_IMAGE_LIST(POST_IMAGE_DECLARE)
#undef POST_IMAGE_DECLARE

struct SPostImage {
    const char* name;  // of the source
    const SGrMaterialImage* image;
};

constexpr u32 POST_IMAGES = 31;
// Indexed by EPostMaterial: both expand the same list, so ADD is entry 0 and VSMPROJECT entry 30,
// and moving a row moves the enumerator and the entry together.
extern const SPostImage POST_IMAGE_TABLE[POST_IMAGES];
