// Blending blitters into DXT block formats, one 4x4 block at a time. The block-to-block
// blitters classify each source block by its alpha: a transparent one leaves the
// destination block unwritten, an opaque one is copied over it (whole, or the half the
// flags allow) and only mixed blocks are decoded, blended (ImgBltBlend.h) and encoded
// again. The blitters from ARGB re-encode every covered block. Flags: GR_BLT_BLEND (1);
// 3 keeps the destination's alpha, 5 (DXT5 only) its colour. Hot: the common blocks cost
// one test or one copy; the 16-texel scratch lives on the stack.
#pragma once

#include "Engine/Gr/Img/ImgBltBlend.h"
#include "Engine/Gr/Img/ImgBltDxt.h"
#include "Engine/Gr/Img/ImgBltEncode.h"

// ---- Source block classes -------------------------------------------------------------------
enum ImgBltBlockAlpha { IMG_BLT_BLOCK_MIXED, IMG_BLT_BLOCK_OPAQUE, IMG_BLT_BLOCK_TRANSPARENT };

// DXT1: four-colour blocks are opaque; a three-colour block of index 3 only is transparent.
inline ImgBltBlockAlpha ImgBltDxt1BlockAlpha(const u8* block) {
    if (!ImgBltDxt1ThreeColour(block))
        return IMG_BLT_BLOCK_OPAQUE;
    return ImgBltLoadBlockWord(block + 4) == 0xFFFFFFFFu ? IMG_BLT_BLOCK_TRANSPARENT : IMG_BLT_BLOCK_MIXED;
}
// An explicit alpha half (DXT2, DXT3) by its two words.
inline ImgBltBlockAlpha ImgBltExplicitBlockAlpha(const u8* block) {
    u32 w0 = ImgBltLoadBlockWord(block), w1 = ImgBltLoadBlockWord(block + 4);
    if (w0 == 0xFFFFFFFFu && w1 == 0xFFFFFFFFu)
        return IMG_BLT_BLOCK_OPAQUE;
    return !w0 && !w1 ? IMG_BLT_BLOCK_TRANSPARENT : IMG_BLT_BLOCK_MIXED;
}
// An interpolated alpha half (DXT4, DXT5) by its codes.
inline ImgBltBlockAlpha ImgBltInterpolatedBlockAlpha(const u8* block) {
    if (ImgBltAlphaHalfOpaque(block))
        return IMG_BLT_BLOCK_OPAQUE;
    return ImgBltAlphaHalfTransparent(block) ? IMG_BLT_BLOCK_TRANSPARENT : IMG_BLT_BLOCK_MIXED;
}

// ---- Shared steps (ImgBltBlendDxt.cpp) -----------------------------------------------------------
// Encodes texels with (alphaEnc, colorMode) over the block at dest (the words the codec
// wrote; texels is scratch). Returns the number of words.
u32 ImgBltBlendEncode(u8* dest, u32* texels, unsigned alphaEnc, unsigned colorMode);
// An opaque 16-byte format's colour half into a DXT1 block that decodes opaque to the
// same texels (a color0 <= color1 half copied as is would read as three-colour there).
void ImgBltBlendOpaqueToDxt1(u8* dest, const u8* colorHalf);

// The colour blend of the DXT5 alpha-keeping blend, per channel of 16 pixels (source
// alpha A from the source pixel; the result is opaque):
//   plain  (S * A + D * (255 - A)) / 255
//   SSE2   m(S, A) + m(D, 255 - A) capped at 255, m(x, y) = (t + (t >> 8)) >> 8 with
//          t = x * y + 128; four pixels at a time. Equal to the plain value or one more.
void ImgBltBlendDxt5Colours(u32* out, const u32* source, const u32* dest);
void ImgBltBlendDxt5ColoursSse2(u32* out, const u32* source, const u32* dest);

// ---- DXT1 into DXT1 ----------------------------------------------------------------------------------
// PRESERVE 0: the source's opaque texels replace the destination's, colour and alpha.
// PRESERVE GR_BLT_PRESERVE_DEST_ALPHA: they take the source colour with the destination's
// alpha, and even a four-colour source block is re-encoded.
template <u32 PRESERVE>
void ImgBltBlendDxt1Block(u8* dest, const u8* source) {
    ImgBltBlockAlpha kind = ImgBltDxt1BlockAlpha(source);
    if (kind == IMG_BLT_BLOCK_TRANSPARENT)
        return;
    if (!PRESERVE && kind == IMG_BLT_BLOCK_OPAQUE) {
        std::memcpy(dest, source, 8);
        return;
    }
    u32 s[16], d[16];
    ImgDxtDecode(s, source, 1, 0);
    ImgDxtDecode(d, dest, 1, 0);
    for (unsigned i = 0; i < 16; ++i) {
        if (!(s[i] >> 24))
            s[i] = d[i];
        else if (PRESERVE)
            s[i] = (s[i] & 0x00FFFFFFu) | (d[i] & 0xFF000000u);
    }
    ImgBltBlendEncode(dest, s, 1, 0);
}
template <u32 PRESERVE>
using CBltBlendDxt1 = CBltDxtBlocks<8, 8, GR_BLT_BLEND | PRESERVE, ImgBltBlendDxt1Block<PRESERVE>>;

// ---- Same-family blends of 16-byte blocks -------------------------------------------------------
// Source and destination decoded straight from their halves (the source colour as stored,
// premultiplied for DXT2 and DXT4 sources); DestPolicy straightens a premultiplied
// destination; Policy blends with the source's 4-bit weight. Alpha: the larger of the two
// (flags 1), the destination's (3); with 5 the destination colour is kept and only alpha
// combines.
template <unsigned ALPHA_ENC, unsigned PREMULT, class DestPolicy, class Policy, u32 FLAGS_>
void ImgBltBlendTexels(u8* dest, const u8* source) {
    u32 s[16], d[16];
    ImgDxtDecode(s, source, ALPHA_ENC, 0);
    ImgDxtDecode(d, dest, ALPHA_ENC, 0);
    for (unsigned i = 0; i < 16; ++i) {
        u32 sa = s[i] >> 24, da = d[i] >> 24;
        u32 alpha = (FLAGS_ == GR_BLT_PRESERVE_DEST_ALPHA + GR_BLT_BLEND ? da : sa > da ? sa : da) << 24;
        u32 colour;
        if constexpr (FLAGS_ == GR_BLT_PRESERVE_DEST_RGB + GR_BLT_BLEND) {
            colour = d[i] & 0x00FFFFFFu;
        } else {
            // Explicit alphas are nibble * 17, so the nibble is the top four bits.
            u32 weight = ALPHA_ENC == 2 ? sa >> 4 : ImgBltBlendWeight(sa);
            colour = Policy::Convert(s[i] & 0x00FFFFFFu, DestPolicy::Convert(d[i]) & 0x00FFFFFFu, weight);
        }
        s[i] = alpha | colour;
    }
    ImgBltBlendEncode(dest, s, ALPHA_ENC, PREMULT);
}

// An opaque source block: flags 1 copy it whole, 3 its colour half, 5 its alpha half. A
// premultiplied destination keeps its alpha under a copied colour only where that alpha
// is opaque too: elsewhere its colour must be scaled by it, which the blend does.
template <unsigned PREMULT, u32 FLAGS_>
bool ImgBltBlendCopyOpaque(u8* dest, const u8* source, bool destOpaque) {
    if constexpr (FLAGS_ == GR_BLT_BLEND) {
        std::memcpy(dest, source, 16);
    } else if constexpr (FLAGS_ == GR_BLT_BLEND + GR_BLT_PRESERVE_DEST_RGB) {
        std::memcpy(dest, source, 8);
    } else {
        if (PREMULT && !destOpaque)
            return false;
        std::memcpy(dest + 8, source + 8, 8);
    }
    return true;
}

// DXT2 and DXT3 destinations (explicit alpha).
template <unsigned PREMULT, class DestPolicy, class Policy, u32 FLAGS_>
void ImgBltBlendDxt23Block(u8* dest, const u8* source) {
    ImgBltBlockAlpha kind = ImgBltExplicitBlockAlpha(source);
    if (kind == IMG_BLT_BLOCK_TRANSPARENT)
        return;
    if (kind == IMG_BLT_BLOCK_OPAQUE &&
        ImgBltBlendCopyOpaque<PREMULT, FLAGS_>(dest, source, ImgBltExplicitBlockAlpha(dest) == IMG_BLT_BLOCK_OPAQUE))
        return;
    ImgBltBlendTexels<2, PREMULT, DestPolicy, Policy, FLAGS_>(dest, source);
}
template <unsigned PREMULT, class DestPolicy, class Policy, u32 FLAGS_>
using CBltBlendDxt23 = CBltDxtBlocks<16, 16, FLAGS_, ImgBltBlendDxt23Block<PREMULT, DestPolicy, Policy, FLAGS_>>;

// DXT4 and DXT5 destinations (interpolated alpha).
template <unsigned PREMULT, class DestPolicy, class Policy, u32 FLAGS_>
void ImgBltBlendDxt45Block(u8* dest, const u8* source) {
    ImgBltBlockAlpha kind = ImgBltInterpolatedBlockAlpha(source);
    if (kind == IMG_BLT_BLOCK_TRANSPARENT)
        return;
    if (kind == IMG_BLT_BLOCK_OPAQUE && ImgBltBlendCopyOpaque<PREMULT, FLAGS_>(dest, source, ImgBltAlphaHalfOpaque(dest)))
        return;
    ImgBltBlendTexels<3, PREMULT, DestPolicy, Policy, FLAGS_>(dest, source);
}
template <unsigned PREMULT, class DestPolicy, class Policy, u32 FLAGS_>
using CBltBlendDxt45 = CBltDxtBlocks<16, 16, FLAGS_, ImgBltBlendDxt45Block<PREMULT, DestPolicy, Policy, FLAGS_>>;

// DXT5 keeping its alpha: only the colour half is blended (ImgBltBlendDxt5Colours) and
// rewritten with the fast colour encoder; the alpha half is never written. SSE2 1 uses the
// SSE2 blend.
void ImgBltBlendDxt5Block(u8* dest, const u8* source);
void ImgBltBlendDxt5Sse2Block(u8* dest, const u8* source);
template <unsigned SSE2>
struct ImgBltBlendDxt5Pick {
    static constexpr void (*BLOCK)(u8*, const u8*) = ImgBltBlendDxt5Block;
};
template <>
struct ImgBltBlendDxt5Pick<1> {
    static constexpr void (*BLOCK)(u8*, const u8*) = ImgBltBlendDxt5Sse2Block;
};
template <u32 FLAGS_, unsigned SSE2>
using CBltBlendDxt5 = CBltDxtBlocks<16, 16, FLAGS_, ImgBltBlendDxt5Pick<SSE2>::BLOCK>;

// ---- 16-byte blocks into DXT1 --------------------------------------------------------------------
// DXT2 or DXT3 (ALPHA_ENC 2, flags 1) and DXT5 (3, flags 3) sources. Colour by Policy with
// the source's weight (the nibble of an explicit alpha). Flags 1: alpha nibble * 17 ORed
// with the destination's (0 or 255), so over a transparent texel nibbles 0..7 stay
// transparent. Flags 3: the destination's alpha, and an opaque source block is copied only
// over a four-colour (wholly opaque) destination block.
template <unsigned ALPHA_ENC, class Policy, u32 FLAGS_>
void ImgBltBlendIntoDxt1Block(u8* dest, const u8* source) {
    constexpr bool KEEP_ALPHA = FLAGS_ & GR_BLT_PRESERVE_DEST_ALPHA;
    ImgBltBlockAlpha kind = ALPHA_ENC == 2 ? ImgBltExplicitBlockAlpha(source) : ImgBltInterpolatedBlockAlpha(source);
    if (kind == IMG_BLT_BLOCK_TRANSPARENT)
        return;
    if (kind == IMG_BLT_BLOCK_OPAQUE && (!KEEP_ALPHA || !ImgBltDxt1ThreeColour(dest))) {
        ImgBltBlendOpaqueToDxt1(dest, source + 8);
        return;
    }
    u32 s[16], d[16];
    ImgDxtDecode(s, source, ALPHA_ENC, 0);
    ImgDxtDecode(d, dest, 1, 0);
    for (unsigned i = 0; i < 16; ++i) {
        u32 weight = ALPHA_ENC == 2 ? s[i] >> 28 : ImgBltBlendWeight(s[i] >> 24);
        u32 alpha = (KEEP_ALPHA ? d[i] : s[i] | d[i]) & 0xFF000000u;
        s[i] = alpha | Policy::Convert(s[i] & 0x00FFFFFFu, d[i] & 0x00FFFFFFu, weight);
    }
    u32 resultCount = ImgBltBlendEncode(dest, s, 1, 0);
    ASSERT(resultCount == 2);
}
template <class Policy>
using CBltBlendDxt23To1 = CBltDxtBlocks<8, 16, GR_BLT_BLEND, ImgBltBlendIntoDxt1Block<2, Policy, GR_BLT_BLEND>>;
template <class Policy, u32 FLAGS_>
using CBltBlendDxt45To1 = CBltDxtBlocks<8, 16, FLAGS_, ImgBltBlendIntoDxt1Block<3, Policy, FLAGS_>>;

// ---- Linear ARGB into any DXT format -------------------------------------------------------------
// Every covered block is decoded with (ALPHA_ENC, COLOR_MODE), its positions inside the
// image blended (ImgBltBlendPixel; flags 3 keep the decoded alpha), the others kept as
// decoded, and the block encoded again.
template <unsigned ALPHA_ENC, unsigned COLOR_MODE, class SourceUnpack, unsigned SOURCE_BYTES, u32 FLAGS_>
class CBltBlendToDxt final : public CBltInterface {
public:
    static constexpr u32 FLAGS = FLAGS_;
    static constexpr unsigned BLOCK_BYTES = ALPHA_ENC == 1 || COLOR_MODE == 3 ? 8 : 16;

    CBltBlendToDxt(int destFormat, int sourceFormat, bool add = true)
        : CBltInterface(destFormat, sourceFormat, FLAGS, add) {}

    void Blt(u8* destBits, const u32*, const u8*, u32 destPitch, const u8* sourceBits, const u32*, u32 sourcePitch,
             const Coord2u* dims) const override {
        struct Merge {
            void operator()(const u8* dest) {
                ImgDxtDecode(existing, dest, ALPHA_ENC, COLOR_MODE);
                inside = 0;
            }
            u32 operator()(unsigned i, u32 argb) {
                inside |= 1u << i;
                u32 r = ImgBltBlendPixel(argb, existing[i]);
                if constexpr (FLAGS_ & GR_BLT_PRESERVE_DEST_ALPHA)
                    r = (r & 0x00FFFFFFu) | (existing[i] & 0xFF000000u);
                return r;
            }
            u32 existing[16];
            u32 inside;
        } merge;
        ImgBltEncodeBlocks<SourceUnpack, SOURCE_BYTES, BLOCK_BYTES>(
            destBits, destPitch, sourceBits, sourcePitch, dims, merge, [&merge](u8* dest, u32* texels) {
                for (unsigned i = 0; i < 16; ++i)
                    if (!(merge.inside >> i & 1))
                        texels[i] = merge.existing[i];
                ImgBltBlendEncode(dest, texels, ALPHA_ENC, COLOR_MODE);
            });
    }
};
