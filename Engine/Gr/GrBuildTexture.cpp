#include "Engine/Gr/GrBuildTexture.h"

#include <cmath>

#include "Core/Basics/MathInline.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

// A colour texture's 4 x 4, 2 x 2 and 1 x 1 levels.
constexpr u32 COLOR_LEVELS = 3;
constexpr Coord2u COLOR_DIMS = {4, 4};

// The level pointers of a colour texture, every one at the colour's block. Not copyable:
// the pointers point into the object.
struct ColorLevels {
    GrBuildBlock block;
    const void* levels[COLOR_LEVELS];

    explicit ColorLevels(u32 color) : block(GrBuildColorBlock(color)) {
        for (const void*& level : levels)
            level = block.words;
    }
    ColorLevels(const ColorLevels&) = delete;
    ColorLevels& operator=(const ColorLevels&) = delete;
};

// One direction component in [-1, 1] as a byte, rounded to nearest with halves to even:
// the same result as BitMathRoundU, without a call per component in the hot loop.
inline u32 ComponentByte(float c) { return u32(std::lrintf((c + 1.0f) * 0.5f * 255.0f)); }

// The pattern texture's picture, an arrow pointer: one index word per block, blocks row
// by row, texel i of a block at bits 2i (index 0 white, 1 black). The filled white arrow
// has its tip at texel (2, 2) and its tail ending near (14, 29) on a black ground.
constexpr u32 PATTERN_BLOCKS = GR_BUILD_PATTERN_SIDE / 4;
constexpr u32 PATTERN_WHITE = 0xFFFF;  // colour word 0 (5:6:5)
constexpr u32 PATTERN_BLACK = 0x0000;  // colour word 1
constexpr u32 PATTERN_INDICES[PATTERN_BLOCKS * PATTERN_BLOCKS] = {
    0x05455555, 0x55555555, 0x55555555, 0x55555555, 0x55555555, 0x55555555, 0x55555555, 0x55555555,
    0x05050505, 0x00405054, 0x55555555, 0x55555555, 0x55555555, 0x55555555, 0x55555555, 0x55555555,
    0x05050505, 0x00000000, 0x00405054, 0x55555555, 0x55555555, 0x55555555, 0x55555555, 0x55555555,
    0x05050505, 0x00000000, 0x00000000, 0x00005054, 0x54555555, 0x55555555, 0x55555555, 0x55555555,
    0x05050505, 0x00000000, 0x00000000, 0x54000000, 0x55004050, 0x55555555, 0x55555555, 0x55555555,
    0x05050505, 0x50400000, 0x05010100, 0x40505054, 0x55555555, 0x55555555, 0x55555555, 0x55555555,
    0x55450505, 0x55555554, 0x55151505, 0x00000040, 0x54555555, 0x55555555, 0x55555555, 0x55555555,
    0x55555555, 0x55555555, 0x55555555, 0x55554100, 0x55555554, 0x55555555, 0x55555555, 0x55555555,
};

}  // namespace

const GrBuildCubeCorners GR_BUILD_CUBE_CORNERS[GR_TEXTURE_CUBE_FACES] = {
    {{1, 1, 1}, {1, 1, -1}, {1, -1, 1}, {1, -1, -1}},          // +X
    {{-1, 1, -1}, {-1, 1, 1}, {-1, -1, -1}, {-1, -1, 1}},      // -X
    {{-1, 1, -1}, {1, 1, -1}, {-1, 1, 1}, {1, 1, 1}},          // +Y
    {{-1, -1, 1}, {1, -1, 1}, {-1, -1, -1}, {1, -1, -1}},      // -Y
    {{-1, 1, 1}, {1, 1, 1}, {-1, -1, 1}, {1, -1, 1}},          // +Z
    {{1, 1, -1}, {-1, 1, -1}, {1, -1, -1}, {-1, -1, -1}},      // -Z
};

GrBuildBlock GrBuildColorBlock(u32 color) {
    GrBuildBlock result = {GR_FORMAT_DXT1, {}};
    u32 alpha = color >> 24;
    if (alpha == 0) {
        result.words[0] = result.words[1] = 0xFFFFFFFFu;
    } else if (alpha == 0xFF) {
        ImgDxtEncodeSolidColor(result.words, color, 1);
    } else {
        result.format = GR_FORMAT_DXT5;
        ImgDxtEncodeSolidAlpha(result.words, alpha);
        ImgDxtEncodeSolidColor(result.words + 2, color, 0);
    }
    return result;
}

HGrTexture GrBuildColorTexture(u32 color, u32 flags) {
    ColorLevels c(color);
    return GrTextureCreate(c.levels, c.block.format, COLOR_DIMS, COLOR_LEVELS, flags);
}

HGrTexture GrBuildColorTextureNoFlags(u32 color) { return GrBuildColorTexture(color, 0); }

CIGrTexture* IGrBuildColorTexture(u32 color, u32 flags) {
    ColorLevels c(color);
    return IGrTextureCreate(c.levels, c.block.format, COLOR_DIMS, COLOR_LEVELS, flags);
}

HGrTextureCube GrBuildColorTextureCube(u32 color, u32 flags) {
    ColorLevels c(color);
    const void* const* faces[GR_TEXTURE_CUBE_FACES];
    for (const void* const*& face : faces)
        face = c.levels;
    return GrTextureCubeCreate(faces, c.block.format, COLOR_DIMS, COLOR_LEVELS, flags);
}

HGrTexture GrBuildCheckerTexture(u32 flags) {
    constexpr Coord2u dims = {GR_BUILD_CHECKER_SIDE, GR_BUILD_CHECKER_SIDE};
    u32 levels = GrImageCalcLevelCount(dims);
    ImgBits bits = GrImageAlloc(GR_FORMAT_ARGB_8888, dims, levels, nullptr);
    for (u32 level = 0; level < levels; ++level) {
        u32 side = GR_BUILD_CHECKER_SIDE >> level;
        auto* texel = static_cast<u32*>(bits[level]);
        for (u32 y = 0; y < side; ++y)
            for (u32 x = 0; x < side; ++x)
                *texel++ = ((x ^ y) & GR_BUILD_CHECKER_SQUARE) ? 0xFFFFFFFFu : 0u;
    }
    // The texture takes the block over, or frees it when it refuses the flags.
    return GrTextureCreate(bits, GR_FORMAT_ARGB_8888, dims, levels, flags | GR_TEXTURE_TRANSFER_OWNERSHIP);
}

HGrTexture GrBuildCheckerTexture() { return GrBuildCheckerTexture(0); }

void GrBuildNormalizeCubeFace(u32 side, u32 swizzle, const GrBuildCubeCorners& corners, u32* texels) {
    float step = 1.0f / float(side);
    float start = 0.5f / float(side);
    float v = start;
    for (u32 row = 0; row < side; ++row, v += step) {
        float u = start;
        for (u32 column = 0; column < side; ++column, u += step) {
            Coord3f top = Coord3fLerp(corners.c0, corners.c1, u);
            Coord3f bottom = Coord3fLerp(corners.c2, corners.c3, u);
            Coord3f direction = Coord3fLerp(top, bottom, v);
            direction.Normalize();
            u32 x = ComponentByte(direction.x);
            u32 y = ComponentByte(direction.y);
            u32 z = ComponentByte(direction.z);
            *texels++ = swizzle ? x << 24 | 0x80u << 16 | y << 8 | z : x << 16 | y << 8 | z;
        }
    }
}

HGrTextureCube GrBuildNormalizationCubeTexture(u32 size, u32 swizzle) {
    if (!MathIsPow2(size) || size > GR_BUILD_CUBE_MAX_SIZE) {
        LogWrite(LOG_TYPE_ERROR, "GrBuildNormalizationCubeTexture(): Size %u is not a power of two from 1 to %u",
                 size, GR_BUILD_CUBE_MAX_SIZE);
        return nullptr;
    }
    Coord2u dims = {size, size};
    u32 levels = GrImageCalcLevelCount(dims);
    ImgBits* cube = GrImageCubeAlloc(GR_FORMAT_ARGB_8888, dims, levels);
    for (u32 level = 0; level < levels; ++level)
        for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face)
            GrBuildNormalizeCubeFace(size >> level, swizzle, GR_BUILD_CUBE_CORNERS[face],
                                     static_cast<u32*>(cube[face][level]));
    // The texture takes the block over, or frees it when it refuses the size.
    return GrTextureCubeCreate(reinterpret_cast<GrCubeBits>(cube), GR_FORMAT_ARGB_8888, dims, levels,
                               GR_TEXTURE_TRANSFER_OWNERSHIP);
}

HGrTexture GrBuildPatternTexture() {
    u32 blocks[PATTERN_BLOCKS * PATTERN_BLOCKS][2];
    for (u32 b = 0; b < PATTERN_BLOCKS * PATTERN_BLOCKS; ++b) {
        blocks[b][0] = PATTERN_WHITE | PATTERN_BLACK << 16;
        blocks[b][1] = PATTERN_INDICES[b];
    }
    const void* levels[1] = {blocks};
    return GrTextureCreate(levels, GR_FORMAT_DXT1, {GR_BUILD_PATTERN_SIDE, GR_BUILD_PATTERN_SIDE}, 1,
                           GR_BUILD_PATTERN_FLAGS);
}
