// Built-in textures: small textures that code needs without any file.
//
// - Colour textures: 4 x 4 texels of one ARGB colour (alpha in the top byte), made from
//   one compressed block (GrBuildColorBlock) that all three mip levels share; the 2 x 2
//   and 1 x 1 levels read the first texels of that block.
// - A 512 x 512 checker test texture with its full chain.
// - A normalisation cube: each texel holds the unit direction through its centre.
// - A 32 x 32 two-colour picture (a white arrow pointer on black).
//
// Creation goes through the texture layer, which logs an Error line and answers null for
// what it refuses (flags outside the caller's, a cube side below 4). Sizes and flags may
// come from scripts; the cube builder refuses sizes itself too (below). Graphics thread only.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/GrTex.h"
#include "Engine/Gr/GrTexCube.h"

// ---- Colour blocks -------------------------------------------------------------------
// One 4 x 4 block of a colour; which format it is depends on the alpha:
//   alpha 0     GR_FORMAT_DXT1, 8 bytes of one bits (three-colour mode, index 3 on every
//               texel: transparent black whatever the RGB)
//   alpha 255   GR_FORMAT_DXT1, the colour half of the RGB (three-colour mode allowed)
//   otherwise   GR_FORMAT_DXT5, 16 bytes: the alpha half of the alpha, then the colour
//               half of the RGB in four-colour mode
struct GrBuildBlock {
    int format;    // GR_FORMAT_DXT1 or GR_FORMAT_DXT5
    u32 words[4];  // 2 words for DXT1, 4 for DXT5
};
GrBuildBlock GrBuildColorBlock(u32 color);

// ---- Colour textures -----------------------------------------------------------------
// Three levels of one block, the given texture flags (null when the texture layer refuses them).
HGrTexture GrBuildColorTexture(u32 color, u32 flags);
HGrTexture GrBuildColorTextureNoFlags(u32 color);
// The texture object, one reference for the caller; for code that holds objects, not handles.
CIGrTexture* IGrBuildColorTexture(u32 color, u32 flags);
// Six faces of three levels each, every level the one block.
HGrTextureCube GrBuildColorTextureCube(u32 color, u32 flags);

// ---- Checker -------------------------------------------------------------------------
// 512 x 512 ARGB 8888 with the full chain: texel (x, y) of every level is 0xFFFFFFFF when
// (x XOR y) AND 16 is non-zero, else 0 (so levels of 16 x 16 and below are all 0).
// Created with flags | GR_TEXTURE_TRANSFER_OWNERSHIP.
constexpr u32 GR_BUILD_CHECKER_SIDE = 512;
constexpr u32 GR_BUILD_CHECKER_SQUARE = 16;
HGrTexture GrBuildCheckerTexture(u32 flags);
HGrTexture GrBuildCheckerTexture();

// ---- Normalisation cube --------------------------------------------------------------
// Corners of a face as the direction at its top-left, top-right, bottom-left and
// bottom-right edge, faces in the order +X, -X, +Y, -Y, +Z, -Z.
struct GrBuildCubeCorners {
    Coord3f c0, c1, c2, c3;
};
extern const GrBuildCubeCorners GR_BUILD_CUBE_CORNERS[GR_TEXTURE_CUBE_FACES];

// Hot: fills side x side texels (row by row) of one face. Texel (u, v), both stepping
// from 0.5 / side by 1 / side, holds the normalised lerp(lerp(c0, c1, u), lerp(c2, c3, u), v);
// each component c becomes the byte round((c + 1) x 0.5 x 255), halves to even:
//   swizzle 0:     0x00XXYYZZ (alpha 0, red x, green y, blue z)
//   swizzle != 0:  0xXX80YYZZ (alpha x, red 0x80, green y, blue z)
void GrBuildNormalizeCubeFace(u32 side, u32 swizzle, const GrBuildCubeCorners& corners, u32* texels);

// An ARGB 8888 cube of size x size with the full chain, every level filled by
// GrBuildNormalizeCubeFace, created with GR_TEXTURE_TRANSFER_OWNERSHIP. A size that is 0,
// not a power of two or above GR_BUILD_CUBE_MAX_SIZE gives an Error line and null; sizes
// 1 and 2 are refused by the texture layer (a cube side is at least 4).
constexpr u32 GR_BUILD_CUBE_MAX_SIZE = 4096;
HGrTextureCube GrBuildNormalizationCubeTexture(u32 size, u32 swizzle);

// ---- Pattern -------------------------------------------------------------------------
// 32 x 32 DXT1, one level, 8 x 8 blocks (row by row) with colour words 0xFFFF (white,
// index 0) and 0x0000 (black, index 1); flags GR_TEXTURE_CURSOR | GR_TEXTURE_ENABLE_MODIFICATION.
constexpr u32 GR_BUILD_PATTERN_SIDE = 32;
constexpr u32 GR_BUILD_PATTERN_FLAGS = GR_TEXTURE_CURSOR | GR_TEXTURE_ENABLE_MODIFICATION;
static_assert(GR_BUILD_PATTERN_FLAGS == 0x44);
HGrTexture GrBuildPatternTexture();
