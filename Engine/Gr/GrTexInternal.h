// What the 2D and cube texture code share: flag normalisation, the level rule, the
// checks of creation arguments, the placeholder and the back end's level pull. Only the
// texture files include this.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/GrTex.h"

// One 4 x 4 DXT1 block: both end colours 0xFFFF and every index 3, which DXT1 decodes as
// transparent black when the end colours are equal. Shown while pixels are missing.
inline constexpr u8 GR_TEXTURE_PLACEHOLDER_BLOCK[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr Coord2u GR_TEXTURE_PLACEHOLDER_DIMS = {4, 4};
// The level list of a texture made of that one block.
inline constexpr const void* GR_TEXTURE_PLACEHOLDER_LEVELS[1] = {GR_TEXTURE_PLACEHOLDER_BLOCK};

// The flag word data keeps: GR_TEXTURE_TRANSFER_OWNERSHIP removed; cursors, depth and
// render targets get GR_TEXTURE_DISABLE_MIP_MAPPING; that one brings
// GR_TEXTURE_SINGLE_LEVEL; GR_TEXTURE_ENABLE_MODIFICATION brings GR_TEXTURE_BLIT_SOURCE.
u32 IGrTextureNormalizeFlags(u32 flags);
// The level count of data with (normalised) flags: levels when nonzero with
// GR_TEXTURE_FORCE_MIP_LEVELS, 1 with GR_TEXTURE_DISABLE_MIP_MAPPING, else the full chain.
u32 IGrTextureCalcLevels(u32 flags, const Coord2u& dims, u32 levels);
// Levels provided ... levels - 1 of one image (level 0 of dims), each made from the level
// above (ImgMipGenerate). A format without mip generation (R 16F, R 32F, VU 88, DXTN) gets
// them cleared to zeros: the chain is still whole, and no level draws memory nothing wrote.
void IGrTextureGenerateLevels(void* const* bits, int format, const Coord2u& dims, u32 provided, u32 levels);
// The dims of a level (each side halved per level, at least 1).
Coord2u IGrTextureLevelDims(const Coord2u& dims, u32 level);
// tooSmall when a side is 3 or less (x, then y), notPowerOfTwo when a side is not a power
// of two; null for acceptable dims.
const wchar* IGrTextureCheckDims(const Coord2u& dims, const wchar* tooSmall, const wchar* notPowerOfTwo);
// Whether a format can hold a texture's pixels; logs why not.
bool IGrTextureCheckFormat(const char* function, int format);
// The creators' checks of an image from a script: format, dims (dimsError, the result
// of the data's CheckDimsError, is logged with the name "(memory)"), a level count from
// 1 to the full chain, only the caller's flags. Logs the first failure.
bool IGrTextureCheckImage(const char* function, int format, const Coord2u& dims, const wchar* dimsError, u32 levels,
                          u32 flags);
// The texture data of a DDI id of the given kind (DDI_TEXTURE_2D or DDI_TEXTURE_CUBE);
// an id that is no live texture data, or data of the other kind, is an assertion (null).
CIGrTextureData* IGrTextureDataOfId(i32 id, u32 kind);
// The back end's pull of one level: bits (format, dims) converted into destBits at
// destPitch; null bits give the placeholder block. A two-pass conversion warns with label.
void IGrTexturePullLevel(const wchar* label, void* destBits, u32 destFormat, u32 destPitch, const void* bits,
                         int format, const Coord2u& dims);
