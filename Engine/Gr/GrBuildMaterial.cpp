/*
 * Turns a plain colour into a one-texture material. Each builder makes a small colour texture and
 * hands it, with a lambda that creates the material, to one shared helper that owns the texture
 * handle from then on.
 */
#include "Engine/Gr/GrBuildMaterial.h"

#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/GrMat.h"

namespace {

constexpr u32 ALPHA_OPAQUE = 0xFF000000;
constexpr u32 CLEAR_ARGS = GR_STAGE_ARG_CONSTANT_COLOR | GR_STAGE_ARG_CONSTANT_ALPHA;
constexpr u32 CHANNEL_UNCHANGED = GR_TEXOP_FIRST_EFFECT;

// The material made over a texture handle, the handle closed afterwards.
template <typename Make>
HGrMaterial OverTexture(HGrTexture texture, Make make) {
    // A refused texture ends here, so make never receives a null handle.
    if (!texture)
        return nullptr;
    HGrMaterial material = make(texture);
    // Runs even when make returned null, so a refused material leaves no texture handle open.
    HandleClose(texture);
    return material;
}

}  // namespace

HGrMaterial GrBuildColorMaterialFlags(u32 color, u32 materialFlags, u32 textureFlags) {
    return OverTexture(GrBuildColorTexture(color, textureFlags), [&](HGrTexture texture) {
        // Only a full alpha byte loads: 0xFF336699 gives the load op, 0xFE336699 the blend.
        const u32 op = (color & ALPHA_OPAQUE) == ALPHA_OPAQUE ? GR_TEXOP_LOAD : GR_TEXOP_BLEND_ALPHA;
        return GrMaterialCreate(1, &texture, &op, nullptr, nullptr, materialFlags, GR_SORT_DEFAULT);
    });
}

HGrMaterial GrBuildColorMaterial(u32 color) { return GrBuildColorMaterialFlags(color, 0, 0); }

HGrMaterial GrBuildClearMaterial(u32 option) {
    return OverTexture(GrBuildColorTextureNoFlags(0), [&](HGrTexture texture) {
        const u32 bufferOp = GR_TEXOP_LOAD;
        const u32 stageCount = 1;
        const u32 argFlags = CLEAR_ARGS;
        const u32 op = CHANNEL_UNCHANGED;
        const i32 set = -1;
        // The descriptor stores addresses of the locals above, so they must outlive the create
        // call.
        const GrMaterialEffectDesc desc{1,   &bufferOp, &stageCount, 1,
                                        &argFlags, &op, &op,         nullptr,
                                        &set, option ? GR_MATERIAL_SORT_12 : GR_MATERIAL_SORT_13,
                                        GR_SORT_DEFAULT};
        return GrMaterialCreateEffect(desc, &texture);
    });
}
