// Cube maps rendered from a point of the scene a camera sees: six 90-degree views into
// one render target, read back face by face into a cube image and saved as DDS files in
// the cube-map output folder. Graphics thread only.
#pragma once

#include <string>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/GrCamera.h"
#include "Engine/Gr/Img/ImgMem.h"

// The files inside the cube-map output folder; the textures folder is made when missing.
constexpr const wchar* MISC_CUBE_TEXTURES_FOLDER = u"textures";
constexpr const wchar* MISC_CUBE_TEXTURES_FILE = u"textures\\cubemap_final.dds";
constexpr const wchar* MISC_CUBE_FILE = u"cubemap_final.dds";

// The cube-map output folder, a setting of the application (empty: the working folder).
void MiscCubeSetFolder(const wchar* folder);

// Whether format can hold a rendered cube (a colour format that is neither paletted nor
// depth).
bool MiscCubeFormatValid(int format);

// Renders the faces +X, -X, +Y, -Y, +Z, -Z of the camera's scene seen from position
// (each face cleared first), saves the ARGB 8888 cube as "textures\cubemap_final.dds"
// (making the textures folder, and the output folder, when missing) and, for another
// format, the converted cube as "cubemap_final.dds" in the folder. A file that cannot be
// written is logged with its path as the system writes it.
// Answers the cube block of format (GrImageCubeFree it), null when it cannot be
// allocated or converted. When the render target cannot be used, logs "Not enough video
// memory to create cubemap.", writes nothing and answers the unrendered ARGB 8888 cube.
// The active device must exist; size is within its texture limit; format is valid.
// The projection and view stacks are left as the last face set them, as rendering a view
// leaves them.
ImgBits* MiscRenderCubeFaces(const Coord3f& position, HGrCamera camera, int format, u32 size, int* madeFormat);
