// The decoding blitters: DXT1..DXT5, DXTA, DXTL, DXTN and 3Dc blocks, P 8 and VU 88 pixels
// into ARGB 8888 or, through a destination policy, straight into a narrower format. Block
// sources decode each 4x4 block once and write only the texels inside dims; rows of blocks
// are sourcePitch bytes apart. All register with flags 0. Hot: one block at a time on the
// stack, the policy applied to palette entries where it depends on them alone.
#pragma once

#include <cmath>

#include "Engine/Gr/Img/ImgAlpha.h"
#include "Engine/Gr/Img/ImgBltLinear.h"
#include "Engine/Gr/Img/ImgDxt.h"

// ---- Shared block walks ----------------------------------------------------------------------
// Runs block(destBlock, sourceBlock) for every block of dims, both pointers advancing by
// their block sizes along a row of blocks and by their pitches per row (the walk of the
// block-to-block converters).
template <unsigned DEST_BLOCK, unsigned SOURCE_BLOCK, class Block>
inline void ImgBltEachBlock(u8* destBits, u32 destPitch, const u8* sourceBits, u32 sourcePitch, const Coord2u* dims,
                            Block block) {
    for (u32 y = 0; y < dims->y; y += 4) {
        u8* dest = destBits + size_t(y / 4) * destPitch;
        const u8* source = sourceBits + size_t(y / 4) * sourcePitch;
        for (u32 x = 0; x < dims->x; x += 4, dest += DEST_BLOCK, source += SOURCE_BLOCK)
            block(dest, source);
    }
}

// Decodes blocks of SOURCE_BLOCK bytes into linear pixels: decode(source, texels) fills 16
// destination values in row-major order; those inside dims are stored.
template <unsigned DEST_BYTES, unsigned SOURCE_BLOCK, class Decode>
inline void ImgBltDecodeBlocks(u8* destBits, u32 destPitch, const u8* sourceBits, u32 sourcePitch,
                               const Coord2u* dims, Decode decode) {
    for (u32 y = 0; y < dims->y; y += 4) {
        u8* rows[4];
        for (unsigned r = 0; r < 4; ++r)
            rows[r] = destBits + (size_t(y) + r) * destPitch;
        unsigned height = dims->y - y < 4 ? dims->y - y : 4;
        const u8* source = sourceBits + size_t(y / 4) * sourcePitch;
        for (u32 x = 0; x < dims->x; x += 4, source += SOURCE_BLOCK) {
            u32 texels[16];
            decode(source, texels);
            unsigned width = dims->x - x < 4 ? dims->x - x : 4;
            for (unsigned r = 0; r < height; ++r)
                for (unsigned c = 0; c < width; ++c)
                    ImgBltStore<DEST_BYTES>(rows[r] + (size_t(x) + c) * DEST_BYTES, texels[4 * r + c]);
        }
    }
}

inline u32 ImgBltLoadBlockWord(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// The eight alphas of an interpolated half and its codes.
struct ImgBltAlphaHalf {
    explicit ImgBltAlphaHalf(const u8* half) : codes(ImgDxtAlphaCodes(half)) {
        ImgDxtAlphaPalette(palette, half[0], half[1]);
    }
    u32 operator[](unsigned i) const { return palette[codes >> (3 * i) & 7]; }
    u32 palette[8];
    u64 codes;
};

// The base of the decoders: destination and source format, flags 0.
class CBltDecoder : public CBltInterface {
public:
    static constexpr u32 FLAGS = 0;

protected:
    CBltDecoder(int destFormat, int sourceFormat, bool add) : CBltInterface(destFormat, sourceFormat, FLAGS, add) {}
};

// ---- DXT1 ----------------------------------------------------------------------------------------
// Opaque entries; index 3 of a three-colour block is the midpoint with alpha 0. The policy
// sees the four entries only.
template <class Dest, unsigned DEST_BYTES>
class CBltFromDxt1 final : public CBltDecoder {
public:
    CBltFromDxt1(int destFormat, int sourceFormat, bool add = true) : CBltDecoder(destFormat, sourceFormat, add) {}

    void Blt(u8* destBits, const u32*, const u8*, u32 destPitch, const u8* sourceBits, const u32*, u32 sourcePitch,
             const Coord2u* dims) const override {
        ImgBltDecodeBlocks<DEST_BYTES, 8>(destBits, destPitch, sourceBits, sourcePitch, dims, [](const u8* block, u32* texels) {
            u32 palette[4];
            bool four = ImgDxtColorPalette(palette, ImgBltLoadBlockWord(block));
            for (unsigned e = 0; e < 4; ++e)
                palette[e] = Dest::Convert(palette[e] | (e == 3 && !four ? 0u : 0xFF000000u));
            u32 indices = ImgBltLoadBlockWord(block + 4);
            for (unsigned i = 0; i < 16; ++i)
                texels[i] = palette[indices >> (2 * i) & 3];
        });
    }
};

// ---- DXT2, DXT3 ------------------------------------------------------------------------------------
// Explicit alpha (nibble x 17). DXT3: the policy is applied to the colour entries once per
// block and to the sixteen alphas once per call, and the two ORed (every instance's policy
// is channel by channel). DXT2 un-premultiplies each texel first.
template <class Dest, unsigned DEST_BYTES, bool PREMULTIPLIED>
class CBltFromDxtExplicit final : public CBltDecoder {
public:
    CBltFromDxtExplicit(int destFormat, int sourceFormat, bool add = true)
        : CBltDecoder(destFormat, sourceFormat, add) {}

    void Blt(u8* destBits, const u32*, const u8*, u32 destPitch, const u8* sourceBits, const u32*, u32 sourcePitch,
             const Coord2u* dims) const override {
        u32 alphas[16];
        for (unsigned v = 0; v < 16; ++v)
            alphas[v] = PREMULTIPLIED ? g_alphaExpandTable[v] : Dest::Convert(g_alphaExpandTable[v]);
        ImgBltDecodeBlocks<DEST_BYTES, 16>(destBits, destPitch, sourceBits, sourcePitch, dims,
                                           [&alphas](const u8* block, u32* texels) {
            u32 palette[4];
            ImgDxtColorPaletteFour(palette, ImgBltLoadBlockWord(block + 8));
            if constexpr (!PREMULTIPLIED)
                for (u32& entry : palette)
                    entry = Dest::Convert(entry);
            u32 words[2] = {ImgBltLoadBlockWord(block), ImgBltLoadBlockWord(block + 4)};
            u32 indices = ImgBltLoadBlockWord(block + 12);
            for (unsigned i = 0; i < 16; ++i) {
                u32 texel = palette[indices >> (2 * i) & 3] | alphas[words[i / 8] >> (4 * (i % 8)) & 0xF];
                texels[i] = PREMULTIPLIED ? Dest::Convert(AlphaUnmult::Convert(texel)) : texel;
            }
        });
    }
};
template <class Dest, unsigned DEST_BYTES>
using CBltFromDxt2 = CBltFromDxtExplicit<Dest, DEST_BYTES, true>;
template <class Dest, unsigned DEST_BYTES>
using CBltFromDxt3 = CBltFromDxtExplicit<Dest, DEST_BYTES, false>;

// ---- DXT4, DXT5, DXTL, DXTN -----------------------------------------------------------------------
// Interpolated alpha, then AlphaPolicy (Null, AlphaUnmult for DXT4, AlphaMult for DXTL).
// NORMAL (DXTN): red is the alpha half (the normal's X), alpha 255.
template <class Dest, class AlphaPolicy, unsigned DEST_BYTES, unsigned NORMAL>
class CBltFromDxt45 final : public CBltDecoder {
public:
    CBltFromDxt45(int destFormat, int sourceFormat, bool add = true) : CBltDecoder(destFormat, sourceFormat, add) {}

    void Blt(u8* destBits, const u32*, const u8*, u32 destPitch, const u8* sourceBits, const u32*, u32 sourcePitch,
             const Coord2u* dims) const override {
        ImgBltDecodeBlocks<DEST_BYTES, 16>(destBits, destPitch, sourceBits, sourcePitch, dims, [](const u8* block, u32* texels) {
            u32 palette[4];
            ImgDxtColorPaletteFour(palette, ImgBltLoadBlockWord(block + 8));
            ImgBltAlphaHalf alpha(block);
            u32 indices = ImgBltLoadBlockWord(block + 12);
            for (unsigned i = 0; i < 16; ++i) {
                u32 colour = palette[indices >> (2 * i) & 3];
                u32 texel = NORMAL ? 0xFF000000u | alpha[i] << 16 | (colour & 0xFFFF) : colour | alpha[i] << 24;
                texels[i] = Dest::Convert(AlphaPolicy::Convert(texel));
            }
        });
    }
};

// ---- DXTA -----------------------------------------------------------------------------------------
// White with the interpolated alpha.
template <class Dest, unsigned DEST_BYTES>
class CBltFromDxta final : public CBltDecoder {
public:
    CBltFromDxta(int destFormat, int sourceFormat, bool add = true) : CBltDecoder(destFormat, sourceFormat, add) {}

    void Blt(u8* destBits, const u32*, const u8*, u32 destPitch, const u8* sourceBits, const u32*, u32 sourcePitch,
             const Coord2u* dims) const override {
        ImgBltDecodeBlocks<DEST_BYTES, 8>(destBits, destPitch, sourceBits, sourcePitch, dims, [](const u8* block, u32* texels) {
            u32 palette[8];
            ImgDxtAlphaPalette(palette, block[0], block[1]);
            for (u32& entry : palette)
                entry = Dest::Convert(entry << 24 | 0x00FFFFFFu);
            u64 codes = ImgDxtAlphaCodes(block);
            for (unsigned i = 0; i < 16; ++i)
                texels[i] = palette[codes >> (3 * i) & 7];
        });
    }
};

// ---- 3Dc ------------------------------------------------------------------------------------------
// Green from the first half, red from the second, blue rebuilt as the normal's Z.
template <class Dest, unsigned DEST_BYTES>
class CBltFrom3Dc final : public CBltDecoder {
public:
    CBltFrom3Dc(int destFormat, int sourceFormat, bool add = true) : CBltDecoder(destFormat, sourceFormat, add) {}

    static u32 Blue(u32 red, u32 green) {
        float x = static_cast<float>(green) / 128.0f - 1.0f;
        float y = static_cast<float>(red) / 128.0f - 1.0f;
        float d = 1.0f - x * x - y * y;
        float z = d < 0.0f ? 0.0f : std::sqrt(d);
        return static_cast<u32>((z + 1.0f) * 127.5f);
    }

    void Blt(u8* destBits, const u32*, const u8*, u32 destPitch, const u8* sourceBits, const u32*, u32 sourcePitch,
             const Coord2u* dims) const override {
        ImgBltDecodeBlocks<DEST_BYTES, 16>(destBits, destPitch, sourceBits, sourcePitch, dims, [](const u8* block, u32* texels) {
            u32 green[16], red[16];
            ImgDxtDecode(green, block, 3, 3);
            ImgDxtDecode(red, block + 8, 3, 3);
            for (unsigned i = 0; i < 16; ++i) {
                u32 g = green[i] >> 24, r = red[i] >> 24;
                texels[i] = Dest::Convert(0xFF000000u | r << 16 | g << 8 | Blue(r, g));
            }
        });
    }
};

// ---- Pixels ----------------------------------------------------------------------------------------
// P 8 through the source palette, read once per call.
template <class Dest, unsigned DEST_BYTES>
class CBltFromPal final : public CBltDecoder {
public:
    CBltFromPal(int destFormat, int sourceFormat, bool add = true) : CBltDecoder(destFormat, sourceFormat, add) {}

    void Blt(u8* destBits, const u32*, const u8*, u32 destPitch, const u8* sourceBits, const u32* sourcePalette,
             u32 sourcePitch, const Coord2u* dims) const override {
        u32 palette[256];
        for (unsigned i = 0; i < 256; ++i)
            palette[i] = Dest::Convert(FromPal::Convert(i, sourcePalette));
        for (u32 y = 0; y < dims->y; ++y) {
            u8* dest = destBits + size_t(y) * destPitch;
            const u8* source = sourceBits + size_t(y) * sourcePitch;
            for (u32 x = 0; x < dims->x; ++x)
                ImgBltStore<DEST_BYTES>(dest + size_t(x) * DEST_BYTES, palette[source[x]]);
        }
    }
};

// VU 88: two signed bytes, U (low) and V; each plus 128 gives red and green, blue and
// alpha are 255.
struct FromVU88 {
    static constexpr u32 Convert(u32 uv) { return 0xFF0000FFu | ((uv & 0xFF) ^ 0x80) << 16 | ((uv >> 8 & 0xFF) ^ 0x80) << 8; }
};
template <class Dest, unsigned DEST_BYTES>
using CBltFromVU88 = CBltLinear<Dest, FromVU88, DEST_BYTES, 2>;
