// The encoding blitters: ARGB 8888 (one instance ARGB 4444) into DXT1..DXT5, DXTA, DXTL,
// DXTN and 3Dc blocks through the block codec, alpha-only or colour-only rewrites of
// existing blocks, DXTA alpha into DXT3 and DXT5 blocks, and ARGB into VU 88. Hot: the 16
// texels of a block are gathered through four row pointers into stack storage. The DXTA
// into DXT3 and DXT5 blitters are block-to-block converters (ImgBltDxt.h).
#pragma once

#include "Engine/Gr/Img/ImgBltDecode.h"

// Gathers each block's 16 texels in row-major order and hands them to block(dest, texels).
// A texel inside dims is the next pixel of its source row through SourcePolicy; one outside
// repeats the texel before it (the first always lies inside). merge(dest) starts a block
// and merge(index, argb) may replace an inside texel before it is kept (the partial
// rewrites merge it with the destination). dest advances by DEST_BLOCK per block and destPitch per row of blocks.
template <class SourcePolicy, unsigned SOURCE_BYTES, unsigned DEST_BLOCK, class Merge, class Block>
inline void ImgBltEncodeBlocks(u8* destBits, u32 destPitch, const u8* sourceBits, u32 sourcePitch,
                               const Coord2u* dims, Merge&& merge, Block block) {
    for (u32 y = 0; y < dims->y; y += 4) {
        const u8* rows[4];
        for (unsigned r = 0; r < 4; ++r)
            rows[r] = sourceBits + (size_t(y) + r) * sourcePitch;
        u8* dest = destBits + size_t(y / 4) * destPitch;
        for (u32 x = 0; x < dims->x; x += 4, dest += DEST_BLOCK) {
            u32 texels[16];
            merge(dest);
            u32 last = 0;
            for (unsigned r = 0; r < 4; ++r) {
                for (unsigned c = 0; c < 4; ++c) {
                    unsigned i = 4 * r + c;
                    if (y + r < dims->y && x + c < dims->x) {
                        last = merge(i, SourcePolicy::Convert(ImgBltLoad<SOURCE_BYTES>(rows[r])));
                        rows[r] += SOURCE_BYTES;
                    }
                    texels[i] = last;
                }
            }
            block(dest, texels);
        }
    }
}

// A gathering step that keeps each texel as read.
struct ImgBltKeepTexels {
    void operator()(const u8*) const {}
    u32 operator()(unsigned, u32 argb) const { return argb; }
};

// ---- Whole blocks ----------------------------------------------------------------------------
// ALPHA_ENC and COLOR_MODE go to ImgDxtEncode. FLAGS_ 0 writes the block; GR_BLT_PRESERVE_
// DEST_RGB writes only the alpha half and keeps the destination's colour half. NORMAL
// (DXTN) moves red into alpha and encodes the colour with red 128.
template <unsigned ALPHA_ENC, unsigned COLOR_MODE, class SourcePolicy, unsigned SOURCE_BYTES, u32 FLAGS_,
          unsigned NORMAL>
class CBltToDxt final : public CBltInterface {
public:
    static constexpr u32 FLAGS = FLAGS_;
    static constexpr unsigned BLOCK_BYTES = ALPHA_ENC == 1 || COLOR_MODE == 3 ? 8 : 16;

    CBltToDxt(int destFormat, int sourceFormat, bool add = true) : CBltInterface(destFormat, sourceFormat, FLAGS, add) {}

    void Blt(u8* destBits, const u32*, const u8*, u32 destPitch, const u8* sourceBits, const u32*, u32 sourcePitch,
             const Coord2u* dims) const override {
        ImgBltEncodeBlocks<SourcePolicy, SOURCE_BYTES, BLOCK_BYTES>(
            destBits, destPitch, sourceBits, sourcePitch, dims, ImgBltKeepTexels(), [](u8* dest, u32* texels) {
                if constexpr (NORMAL)
                    for (unsigned i = 0; i < 16; ++i)
                        texels[i] = (texels[i] & 0x00FF0000u) << 8 | 0x00800000u | (texels[i] & 0xFFFF);
                u32 block[4];
                u32 resultCount;
                ImgDxtEncode(block, &resultCount, texels, ALPHA_ENC, COLOR_MODE);
                if constexpr (FLAGS_ == GR_BLT_PRESERVE_DEST_RGB) {
                    ASSERT(resultCount == 4);
                    std::memcpy(dest, block, 8);
                } else {
                    std::memcpy(dest, block, size_t(resultCount < 4 ? resultCount : 4) * 4);
                }
            });
    }
};

// DXT1 rewritten in part: FLAGS_ GR_BLT_PRESERVE_DEST_RGB takes alpha from the source and
// colour from the destination, GR_BLT_PRESERVE_DEST_ALPHA the other way round; the merged
// block is re-encoded whole.
template <class SourcePolicy, unsigned SOURCE_BYTES, u32 FLAGS_>
class CBltToDxt1 final : public CBltInterface {
public:
    static constexpr u32 FLAGS = FLAGS_;
    static_assert(FLAGS_ == GR_BLT_PRESERVE_DEST_RGB || FLAGS_ == GR_BLT_PRESERVE_DEST_ALPHA);

    CBltToDxt1(int destFormat, int sourceFormat, bool add = true) : CBltInterface(destFormat, sourceFormat, FLAGS, add) {}

    void Blt(u8* destBits, const u32*, const u8*, u32 destPitch, const u8* sourceBits, const u32*, u32 sourcePitch,
             const Coord2u* dims) const override {
        struct Merge {
            void operator()(const u8* dest) { ImgDxtDecode(existing, dest, 1, 0); }
            u32 operator()(unsigned i, u32 argb) const {
                constexpr u32 KEEP = FLAGS_ == GR_BLT_PRESERVE_DEST_RGB ? 0x00FFFFFFu : 0xFF000000u;
                return (existing[i] & KEEP) | (argb & ~KEEP);
            }
            u32 existing[16];
        } merge;
        ImgBltEncodeBlocks<SourcePolicy, SOURCE_BYTES, 8>(destBits, destPitch, sourceBits, sourcePitch, dims, merge,
                                                    [](u8* dest, u32* texels) {
            u32 block[4];
            u32 resultCount;
            ImgDxtEncode(block, &resultCount, texels, 1, 0);
            ASSERT(resultCount == 2);
            std::memcpy(dest, block, 8);
        });
    }
};

// 3Dc: green and red each as one interpolated alpha half, green first.
template <class SourcePolicy, unsigned SOURCE_BYTES, unsigned, unsigned>
class CBltTo3Dc final : public CBltInterface {
public:
    static constexpr u32 FLAGS = 0;

    CBltTo3Dc(int destFormat, int sourceFormat, bool add = true) : CBltInterface(destFormat, sourceFormat, FLAGS, add) {}

    void Blt(u8* destBits, const u32*, const u8*, u32 destPitch, const u8* sourceBits, const u32*, u32 sourcePitch,
             const Coord2u* dims) const override {
        ImgBltEncodeBlocks<SourcePolicy, SOURCE_BYTES, 16>(destBits, destPitch, sourceBits, sourcePitch, dims,
                                                     ImgBltKeepTexels(), [](u8* dest, u32* texels) {
            u32 green[16], red[16];
            for (unsigned i = 0; i < 16; ++i) {
                green[i] = (texels[i] & 0x0000FF00u) << 16;
                red[i] = (texels[i] & 0x00FF0000u) << 8;
            }
            u32 block[8];
            u32 xResultCount, yResultCount;
            ImgDxtEncode(block, &xResultCount, green, 3, 3);
            ASSERT(xResultCount == 2);
            ImgDxtEncode(block + 2, &yResultCount, red, 3, 3);
            ASSERT(yResultCount == 2);
            std::memcpy(dest, block, 16);
        });
    }
};

// VU 88: red - 128 in the low byte, green - 128 in the high byte, as signed bytes.
struct ToVU88 {
    static constexpr u32 Convert(u32 argb) { return ((argb >> 16 & 0xFF) ^ 0x80) | ((argb >> 8 & 0xFF) ^ 0x80) << 8; }
};
template <class SourcePolicy, unsigned SOURCE_BYTES>
using CBltToVU88 = CBltLinear<ToVU88, SourcePolicy, 2, SOURCE_BYTES>;
