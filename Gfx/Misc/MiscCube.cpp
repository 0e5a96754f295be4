/*
 * Draws all six faces through a single render target, so each face must be read back into its slot
 * of the cube before the next one overwrites it. The cube is built in ARGB 8888 first, and any
 * other format is converted from that finished cube. Output paths start from one folder string
 * kept for the whole process, so the folder has to be set before rendering for the files to land
 * there.
 */
#include "Gfx/Misc/MiscCube.h"

#include <cmath>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/GrRender.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/GrTransform.h"
#include "Services/Path/Path.h"

namespace {

constexpr float MISC_CUBE_DEPTH = 100000.0f;
constexpr float MISC_CUBE_HALF_ANGLE = 0.7853982f;  // 45 degrees: a 90-degree frustum
constexpr u32 MISC_CUBE_CLEAR_COLOR = 0xFF000000;

struct CubeFace {
    Coord3f direction, up;
};
// The index here is also the face index of the cube block, so the order matters. The Y faces take
// an up vector along Z because one parallel to the view direction would give no usable view basis.
constexpr CubeFace MISC_CUBE_FACES[6] = {
    {{1, 0, 0}, {0, 1, 0}},  {{-1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, -1}},
    {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}},
};

std::u16string& Folder() {
    static std::u16string folder;
    return folder;
}

std::u16string InFolder(const wchar* name) {
    std::u16string path = Folder();
    // The empty test also guards back(), which is undefined on an empty string. "out" gives
    // "out\name", "out/" gives "out/name", and an empty folder leaves the bare relative name.
    if (!path.empty() && path.back() != u'\\' && path.back() != u'/')
        path += u'\\';
    return path + name;
}

}  // namespace

void MiscCubeSetFolder(const wchar* folder) { Folder() = folder ? folder : u""; }

bool MiscCubeFormatValid(int format) {
    return format >= 0 && format < GR_FORMATS && format != GR_FORMAT_P_8 && format != GR_FORMAT_DEPTH_24;
}

ImgBits* MiscRenderCubeFaces(const Coord3f& position, HGrCamera camera, int format, u32 size, int* madeFormat) {
    const Coord2u dims = {size, size};
    *madeFormat = GR_FORMAT_ARGB_8888;
    ImgBits* cube = GrImageCubeAlloc(GR_FORMAT_ARGB_8888, dims, 1);
    if (!cube)
        return nullptr;
    HGrTexture target = GrTextureCreateColorTarget(dims, false);
    // The probe: a target the device cannot draw into fails the flush after it is set.
    GrDeviceFlush(0);
    // The order of the operands matters: a null target is never set, and the flush tested is the
    // one that follows the set, since the earlier flush's result is ignored.
    bool usable = target && GrDeviceSetRenderTarget(0, target, true) && GrDeviceFlush(0);
    GrDeviceSetRenderTarget(0, nullptr, true);
    if (!usable) {
        if (target)
            HandleClose(target);
        LogWrite(LOG_TYPE_ERROR, u"Not enough video memory to create cubemap.");
        return cube;
    }
    // The window's half side at the given depth: tan(45 degrees) is 1, so t is about 100000, equal
    // to the depth, and neighbouring faces meet at their edges.
    const float t = std::tan(MISC_CUBE_HALF_ANGLE) * MISC_CUBE_DEPTH;
    for (unsigned face = 0; face < 6; ++face) {
        // Each face is drawn into the target and read back from it, before the next.
        GrDeviceSetRenderTarget(0, target, true);
        GrDeviceClear(0, CLEAR_COLOR | CLEAR_DEPTH, MISC_CUBE_CLEAR_COLOR);
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformPerspectiveOffCenter(GR_TRANSFORM_PROJECTION, {-t, -t, t, t}, MISC_CUBE_DEPTH);
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        const Coord3f& direction = MISC_CUBE_FACES[face].direction;
        // The look-at call takes a point rather than a direction, hence the sum with position.
        GrTransformLookAt(GR_TRANSFORM_VIEW, position,
                          {position.x + direction.x, position.y + direction.y, position.z + direction.z},
                          MISC_CUBE_FACES[face].up);
        GrCameraSetFrustum(camera);
        GrDeviceRenderFromCamera(0, camera, 0);
        GrDeviceFlush(0);
        GrDeviceReadColorBuffer(0, GR_FORMAT_ARGB_8888, dims, cube[face][0]);
        GrDeviceSetRenderTarget(0, nullptr, true);
    }
    HandleClose(target);
    PathMakeDirectory(InFolder(MISC_CUBE_TEXTURES_FOLDER).c_str(), PATH_MAKE_DIR_PARENTS);
    GrImageSaveCubeFile(InFolder(MISC_CUBE_TEXTURES_FILE).c_str(), cube, GR_FORMAT_ARGB_8888, dims, 1);
    if (format == GR_FORMAT_ARGB_8888)
        return cube;
    ImgBits* converted = GrImageCubeAlloc(format, dims, 1);
    bool ok = converted != nullptr;
    // A failed allocation skips the loop and a failed face ends it. *madeFormat stays ARGB 8888
    // unless every face converts.
    for (unsigned face = 0; ok && face < 6; ++face)
        ok = GrImageBlt(converted[face], nullptr, format, const_cast<const void* const*>(cube[face]), nullptr,
                        GR_FORMAT_ARGB_8888, dims, 1, 0);
    GrImageCubeFree(cube);
    if (!ok) {
        GrImageCubeFree(converted);
        return nullptr;
    }
    GrImageSaveCubeFile(InFolder(MISC_CUBE_FILE).c_str(), converted, format, dims, 1);
    *madeFormat = format;
    return converted;
}
