// Block-to-block conversions between DXT formats: the colour half is copied where it can
// be kept and only the alpha is rebuilt; a block is decoded and re-encoded only when its
// alpha is partial. Any bit pattern converts. Hot: the common blocks cost a few word copies.
#pragma once

#include "Engine/Gr/Img/ImgBltDecode.h"

// Whether an interpolated alpha half is wholly opaque or wholly transparent by its codes
// (other halves count as partial even when every texel decodes to 0 or 255).
inline bool ImgBltAlphaHalfOpaque(const u8* half) {
    u64 codes = ImgDxtAlphaCodes(half);
    return (half[0] == 255 && codes == 0) || (half[0] <= half[1] && codes == 0xFFFFFFFFFFFFull);
}
inline bool ImgBltAlphaHalfTransparent(const u8* half) {
    u64 codes = ImgDxtAlphaCodes(half);
    return (half[1] == 0 && codes == 0x249249249249ull) || (half[0] == 0 && codes == 0);
}

// A DXT1 colour half in three-colour mode (color0 <= color1): index 3 is transparent.
inline bool ImgBltDxt1ThreeColour(const u8* block) {
    u32 endpoints = ImgBltLoadBlockWord(block);
    return (endpoints & 0xFFFF) <= endpoints >> 16;
}

// Runs CONVERT(dest, source) on each block; all register under FLAGS_.
template <unsigned DEST_BLOCK, unsigned SOURCE_BLOCK, u32 FLAGS_, void (*CONVERT)(u8*, const u8*)>
class CBltDxtBlocks final : public CBltInterface {
public:
    static constexpr u32 FLAGS = FLAGS_;

    CBltDxtBlocks(int destFormat, int sourceFormat, bool add = true)
        : CBltInterface(destFormat, sourceFormat, FLAGS, add) {}

    void Blt(u8* destBits, const u32*, const u8*, u32 destPitch, const u8* sourceBits, const u32*, u32 sourcePitch,
             const Coord2u* dims) const override {
        ImgBltEachBlock<DEST_BLOCK, SOURCE_BLOCK>(destBits, destPitch, sourceBits, sourcePitch, dims, CONVERT);
    }
};

// The block functions (ImgBltDxt.cpp).
void ImgBltDxt1To3Block(u8* dest, const u8* source);
void ImgBltDxt1To5Block(u8* dest, const u8* source);
void ImgBltDxt3To1Block(u8* dest, const u8* source);
void ImgBltDxt5To3Block(u8* dest, const u8* source);
void ImgBltDxtLTo1Block(u8* dest, const u8* source);
void ImgBltDxt1PreserveDestRgbBlock(u8* dest, const u8* source);
void ImgBltAlphaHalfCopyBlock(u8* dest, const u8* source);  // the first 8 bytes
void ImgBltDxtaTo3Block(u8* dest, const u8* source);
void ImgBltDxtaTo5WhiteBlock(u8* dest, const u8* source);

using CBltDxt1To3 = CBltDxtBlocks<16, 8, 0, ImgBltDxt1To3Block>;
using CBltDxt1To5 = CBltDxtBlocks<16, 8, 0, ImgBltDxt1To5Block>;
using CBltDxt3To1 = CBltDxtBlocks<8, 16, 0, ImgBltDxt3To1Block>;
using CBltDxt5To3 = CBltDxtBlocks<16, 16, 0, ImgBltDxt5To3Block>;
using CBltDxtLTo1 = CBltDxtBlocks<8, 16, 0, ImgBltDxtLTo1Block>;
using CBltDxt1PreserveDestRgb = CBltDxtBlocks<8, 8, GR_BLT_PRESERVE_DEST_RGB, ImgBltDxt1PreserveDestRgbBlock>;
using CBltDxt35PreserveDestRgb = CBltDxtBlocks<16, 16, GR_BLT_PRESERVE_DEST_RGB, ImgBltAlphaHalfCopyBlock>;

// DXTA alpha as the alpha half of DXT3 (requantised to nibbles) or DXT5 blocks; the
// destination's colour half is kept, except that DXT5 without flags is written white.
template <u32 FLAGS_>
using CBltDxtaTo3 = CBltDxtBlocks<16, 8, FLAGS_, ImgBltDxtaTo3Block>;
template <u32 FLAGS_>
struct ImgBltDxtaTo5Pick {
    static constexpr void (*BLOCK)(u8*, const u8*) = ImgBltAlphaHalfCopyBlock;
};
template <>
struct ImgBltDxtaTo5Pick<0> {
    static constexpr void (*BLOCK)(u8*, const u8*) = ImgBltDxtaTo5WhiteBlock;
};
template <u32 FLAGS_>
using CBltDxtaTo5 = CBltDxtBlocks<16, 8, FLAGS_, ImgBltDxtaTo5Pick<FLAGS_>::BLOCK>;
