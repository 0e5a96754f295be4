// Blending blitters into linear formats: the source composited over the destination with
// a 4-bit weight of its alpha and g_alphaBlendTable, one template instance per format
// pair, and the blend policies the blitters into block formats take (ImgBltBlendDxt.h).
// All register with GR_BLT_BLEND alone: no linear blend keeps destination alpha or
// colour, so those requests find no blitter. Hot: rows go through stack chunks in flat
// unpack, blend and pack loops; ARGB 8888 rows blend in place, eight pixels at a time
// with AVX2.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Img/ImgAlpha.h"
#include "Engine/Gr/Img/ImgBltLinear.h"

// ---- The blend -----------------------------------------------------------------------------
// The weight of an 8-bit alpha: 0..8 give 0, 247..255 give 15, steps at 9, 26, 43, ...
// The division by 255 as a multiply and shift (exact below 65536).
constexpr u32 ImgBltBlendWeight(u32 alpha) { return (alpha * 15 + 128) * 0x8081u >> 23; }
constexpr bool ImgBltBlendWeightExact() {
    for (u32 alpha = 0; alpha < 256; ++alpha)
        if (ImgBltBlendWeight(alpha) != (alpha * 15 + 128) / 255)
            return false;
    return true;
}
static_assert(ImgBltBlendWeightExact());

// Three channels of 0x00RRGGBB, each through one row of g_alphaBlendTable.
inline u32 ImgBltBlendScale(u32 rgb, u32 weight) {
    const u32* row = g_alphaBlendTable[weight];
    return row[rgb >> 16 & 0xFF] << 16 | row[rgb >> 8 & 0xFF] << 8 | row[rgb & 0xFF];
}

// Source over destination, both ARGB 8888: each colour channel T[a][s] + T[15 - a][d]
// (complementary rows, so no channel passes 255 and one addition serves all three); alpha
// the larger of the two. Equal colours come back unchanged for every weight.
inline u32 ImgBltBlendPixel(u32 source, u32 dest) {
    u32 weight = ImgBltBlendWeight(source >> 24);
    u32 rgb = ImgBltBlendScale(source, weight) + ImgBltBlendScale(dest, 15 - weight);
    u32 alpha = source >> 24 > dest >> 24 ? source & 0xFF000000u : dest & 0xFF000000u;
    return alpha | rgb;
}

// Channel by channel a + b capped at 255, for colours 0x00RRGGBB: no carry passes from one
// channel into the next.
inline u32 ImgBltAddSaturate(u32 a, u32 b) {
    ASSERT(!(a & ~0xffffff));
    ASSERT(!(b & ~0xffffff));
    u32 low = (a & 0x7F7F7Fu) + (b & 0x7F7F7Fu);  // the low seven bits of each channel
    u32 top = (a ^ b) & 0x808080u;
    u32 carry = ((a & b) | (top & low)) & 0x808080u;  // carry out of each channel's bit 7
    return (low ^ top) | (carry >> 7) * 0xFF;
}

// The blend policies: source colour and destination colour (0x00RRGGBB) with the source's
// 4-bit weight, summed with saturation. Alpha is the caller's.
struct Blend {  // straight source colour: T[a][s] + T[15 - a][d] (never saturates)
    static u32 Convert(u32 source, u32 dest, u32 weight) {
        return ImgBltAddSaturate(ImgBltBlendScale(source, weight), ImgBltBlendScale(dest, 15 - weight));
    }
};
struct BlendPremult {  // colour already times its alpha: s + T[15 - a][d], clipped at 255
    static u32 Convert(u32 source, u32 dest, u32 weight) {
        return ImgBltAddSaturate(source, ImgBltBlendScale(dest, 15 - weight));
    }
};

// ---- Policies with palettes ---------------------------------------------------------------
// Unpack through Policy, passing the palette to the policies that read one (FromPal).
template <class Policy>
inline u32 ImgBltUnpack(u32 pixel, const u32* palette) {
    if constexpr (requires { Policy::Convert(pixel, palette); })
        return Policy::Convert(pixel, palette);
    else
        return Policy::Convert(pixel);
}
// Pack through Policy, passing the inverse table to the policies that read one (ToPal).
template <class Policy>
inline u32 ImgBltPack(u32 argb, const u8* inverse) {
    if constexpr (requires { Policy::Convert(argb, inverse); })
        return Policy::Convert(argb, inverse);
    else
        return Policy::Convert(argb);
}

// ---- Blitters --------------------------------------------------------------------------------
// ImgBltBlendPixel over count pixels; with AVX2 (chosen at run time) eight at a time, the
// table read with gathers. out may be dest.
void ImgBltBlendPixels(u32* out, const u32* source, const u32* dest, u32 count);

// Full alpha: the blend above.
struct ImgBltBlendFullRule {
    static void Apply(u32* out, const u32* source, const u32* dest, u32 count) {
        ImgBltBlendPixels(out, source, dest, count);
    }
};
// One-bit alpha: the source where its alpha is 128 or more, else the destination as read;
// colours are never mixed.
struct ImgBltBlendBoolRule {
    static void Apply(u32* out, const u32* source, const u32* dest, u32 count) {
        for (u32 x = 0; x < count; ++x)
            out[x] = source[x] >> 31 ? source[x] : dest[x];
    }
};

// Per pixel R = Rule(S, D) with S = SourceUnpack(source), D = DestUnpack(dest), then
// dest = DestPack(R). Palettes: destPalette for a FromPal DestUnpack, sourcePalette for a
// FromPal SourceUnpack, destInverse for ToPal. Rows go in chunks of ARGB values on the
// stack: unpacking and packing are flat loops, the blend one call per chunk.
template <class Rule, class DestPack, class DestUnpack, class SourceUnpack, unsigned DEST_BYTES, unsigned SOURCE_BYTES>
class CBltBlendRows final : public CBltInterface {
public:
    static constexpr u32 FLAGS = GR_BLT_BLEND;
    static constexpr bool DIRECT = std::is_same_v<DestPack, Null> && std::is_same_v<DestUnpack, Null> &&
                                   std::is_same_v<SourceUnpack, Null> && DEST_BYTES == 4 && SOURCE_BYTES == 4;

    CBltBlendRows(int destFormat, int sourceFormat, bool add = true)
        : CBltInterface(destFormat, sourceFormat, FLAGS, add) {}

    void Blt(u8* destBits, const u32* destPalette, const u8* destInverse, u32 destPitch, const u8* sourceBits,
             const u32* sourcePalette, u32 sourcePitch, const Coord2u* dims) const override {
        constexpr u32 CHUNK = 256;
        u32 s[CHUNK], d[CHUNK];
        for (u32 y = 0; y < dims->y; ++y) {
            u8* dest = destBits + size_t(y) * destPitch;
            const u8* source = sourceBits + size_t(y) * sourcePitch;
            if constexpr (DIRECT) {
                // ARGB 8888 and XRGB 8888 rows are blended where they lie.
                if (!((reinterpret_cast<uintptr_t>(dest) | reinterpret_cast<uintptr_t>(source)) & 3)) {
                    u32* row = reinterpret_cast<u32*>(dest);
                    Rule::Apply(row, reinterpret_cast<const u32*>(source), row, dims->x);
                    continue;
                }
            }
            for (u32 x0 = 0; x0 < dims->x; x0 += CHUNK) {
                u32 count = dims->x - x0 < CHUNK ? dims->x - x0 : CHUNK;
                u8* dc = dest + size_t(x0) * DEST_BYTES;
                const u8* sc = source + size_t(x0) * SOURCE_BYTES;
                for (u32 x = 0; x < count; ++x) {
                    s[x] = ImgBltUnpack<SourceUnpack>(ImgBltLoad<SOURCE_BYTES>(sc + size_t(x) * SOURCE_BYTES), sourcePalette);
                    d[x] = ImgBltUnpack<DestUnpack>(ImgBltLoad<DEST_BYTES>(dc + size_t(x) * DEST_BYTES), destPalette);
                }
                Rule::Apply(d, s, d, count);
                for (u32 x = 0; x < count; ++x)
                    ImgBltStore<DEST_BYTES>(dc + size_t(x) * DEST_BYTES, ImgBltPack<DestPack>(d[x], destInverse));
            }
        }
    }
};

template <class DestPack, class DestUnpack, class SourceUnpack, unsigned DEST_BYTES, unsigned SOURCE_BYTES>
using CBltBlendFull = CBltBlendRows<ImgBltBlendFullRule, DestPack, DestUnpack, SourceUnpack, DEST_BYTES, SOURCE_BYTES>;
template <class DestPack, class DestUnpack, class SourceUnpack, unsigned DEST_BYTES, unsigned SOURCE_BYTES>
using CBltBlendBool = CBltBlendRows<ImgBltBlendBoolRule, DestPack, DestUnpack, SourceUnpack, DEST_BYTES, SOURCE_BYTES>;

// XRGB 8888 read as opaque: the fourth byte set to 255 (a plain conversion, flags 0).
template <class Source>
struct ImgBltOpaque {
    static constexpr u32 Convert(u32 value) { return Source::Convert(value) | 0xFF000000u; }
};
template <class Dest, class Source>
using CBltXrgbArgb = CBltLinear<Dest, ImgBltOpaque<Source>, 4, 4>;
