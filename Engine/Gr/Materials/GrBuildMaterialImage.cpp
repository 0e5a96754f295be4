// The builders of the compiled built-in materials (GrBuildMaterial.h).
#include "Engine/Gr/GrBuildMaterial.h"
#include "Engine/Gr/GrMatFile.h"
#include "Engine/Gr/Materials/GrMaterialImage.h"

namespace {

// Each builder pairs one compiled image with the caller's flags, and a texture where the image
// needs one, and returns the handle GrMaterialCreateFromData gives.
constexpr u32 GR_SORT_ORDER_TRANSLUCENT = 15;

// A null texture becomes a count of 0 with a null list, so count and pointer agree; otherwise the
// list is this one parameter.
HGrMaterial FromImage(const SGrMaterialImage& image, HGrTexture texture, u32 materialFlags, u32 sortOrder) {
    return GrMaterialCreateFromData(image.bytes, image.data, texture ? 1 : 0, texture ? &texture : nullptr,
                                    materialFlags, sortOrder);
}

}  // namespace

// Any nonzero translucent gives sort order 15; zero gives 0.
HGrMaterial GrBuildSolidMaterial(u32 materialFlags, u32 translucent) {
    return FromImage(GR_IMAGE_SOLID, nullptr, materialFlags, translucent ? GR_SORT_ORDER_TRANSLUCENT : 0);
}

HGrMaterial GrBuildTextureMaterial(HGrTexture texture, u32 materialFlags) {
    return FromImage(GR_IMAGE_TEXTURE, texture, materialFlags, 0);
}

HGrMaterial GrBuildVertexColorMaterial(u32 materialFlags, u32 sortOrder) {
    return FromImage(GR_IMAGE_VERTEXCOLOR, nullptr, materialFlags, sortOrder);
}

HGrMaterial GrBuildTextureMaterial2(HGrTexture texture, u32 materialFlags) {
    return FromImage(GR_IMAGE_TEXTURE2, texture, materialFlags, 0);
}
