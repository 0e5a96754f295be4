// Mip-chain generation: the missing levels of an image made from the level above each,
// by a 2:1 box reduction in the level's own format (ImgMipGenerate). Linear formats are
// reduced pixel by pixel; block formats are decoded block by block, reduced and encoded
// again with the DXT block codec. The reducers (shrinkers) are registered per format
// (ImgShrinkRows.inl); each is a template over a pixel policy (CDownsample...) that
// reduces two or four packed pixels to one.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgBltLinear.h"
#include "Engine/Gr/Img/ImgConvInterfaces.h"
#include "Engine/Gr/Img/ImgDxt.h"

// Fills levels levelsProvided ... levelsRequested - 1 of the image whose level pointers
// are levels (level 0 of dims dims), each from the level above it. pitches holds a row
// pitch per level (0, or a null array, for tight rows; block formats count rows of
// blocks). An odd axis above 1 loses its last row or column (texels 2x and 2x + 1 make
// texel x); a 1 x 1 level asked to shrink further is copied. Returns false, after one
// Error line and with every level untouched, for an unknown or paletted format, one with
// no shrinker, empty dims or level counts that are not 1 <= provided <= requested <=
// MAX_LEVEL_COUNT. These are refusals, not assertions, because textures call this with
// the format and dims of whatever file was loaded.
bool ImgMipGenerate(void* const* levels, int format, const Coord2u& dims, const u32* pitches,
                    unsigned levelsProvided, unsigned levelsRequested);

// The shrinker of a format, or null.
const CShrinkInterface* ImgMipFindShrinker(int format);

// ---- Pixel policies --------------------------------------------------------------------------
// Channel widths from the low end of the pixel; a width of 0 is an absent channel. The
// rounded mean of n values is (sum + n / 2) / n. Pixels are u32, or u64 for the 16-bit
// channels of ARGB 16161616.
namespace IImgMip {

template <unsigned OFF, unsigned W, class P>
constexpr P Field(P p) {
    if constexpr (W == 0)
        return 0;
    else
        return (p >> OFF) & ((P(1) << W) - 1);
}
template <unsigned OFF, unsigned W, class P>
constexpr P Place(P v) {
    if constexpr (W == 0)
        return 0;
    else
        return v << OFF;
}
template <unsigned OFF, unsigned W>
constexpr u32 FieldMask() {
    return Place<OFF, W>(W ? (1u << W) - 1 : 0u);
}

// The rounded mean of one field over n pixels.
template <unsigned OFF, unsigned W, unsigned N, class P>
constexpr P Mean(const P* p) {
    P sum = N / 2;
    for (unsigned i = 0; i < N; ++i)
        sum += Field<OFF, W>(p[i]);
    return Place<OFF, W>(P(sum / N));
}

// Each byte's rounded mean of n 8:8:8:8 pixels, carries kept apart in 16-bit lanes.
template <unsigned N>
inline u32 MeanBytes(const u32* p) {
    constexpr u32 LANES = 0x00FF00FF;
    constexpr u32 SHIFT = N == 4 ? 2 : 1;
    u32 even = (N / 2) * 0x00010001u, odd = even;
    for (unsigned i = 0; i < N; ++i) {
        even += p[i] & LANES;
        odd += (p[i] >> 8) & LANES;
    }
    return ((even >> SHIFT) & LANES) | ((odd >> SHIFT) & LANES) << 8;
}

// Colour fields (b, g, r) with alpha at OA of width A: rounded means when every alpha is
// equal, else the alpha-weighted means (truncating) and alpha the truncated mean. The
// weighted sums of 16-bit channels need the 64 bits of their pixel.
template <unsigned B, unsigned G, unsigned R, unsigned A, unsigned N, class P>
inline P ReduceWeighted(const P* p) {
    constexpr unsigned OG = B, OR = B + G, OA = B + G + R;
    P a0 = Field<OA, A>(p[0]);
    bool same = true;
    for (unsigned i = 1; i < N; ++i)
        same = same && Field<OA, A>(p[i]) == a0;
    if (same)
        return Mean<0, B, N>(p) | Mean<OG, G, N>(p) | Mean<OR, R, N>(p) | Place<OA, A>(a0);
    P s = 0, b = 0, g = 0, r = 0;
    for (unsigned i = 0; i < N; ++i) {
        P a = Field<OA, A>(p[i]);
        s += a;
        b += Field<0, B>(p[i]) * a;
        g += Field<OG, G>(p[i]) * a;
        r += Field<OR, R>(p[i]) * a;
    }
    // Differing alphas have a positive sum.
    return Place<0, B>(P(b / s)) | Place<OG, G>(P(g / s)) | Place<OR, R>(P(r / s)) | Place<OA, A>(P(s / N));
}

}  // namespace IImgMip

// Shared shape: Downsample2 and Downsample4 over a reduction of N pixels of type P.
template <class Derived, class P = u32>
struct TDownsample {
    using Pixel = P;
    static P Downsample2(P a, P b) {
        const P p[2] = {a, b};
        return Derived::template Reduce<2>(p);
    }
    static P Downsample4(P a, P b, P c, P d) {
        const P p[4] = {a, b, c, d};
        return Derived::template Reduce<4>(p);
    }
};

// Any widths; pixels of more than 32 bits are u64.
template <unsigned B, unsigned G, unsigned R, unsigned A>
struct CDownsampleBgra
    : TDownsample<CDownsampleBgra<B, G, R, A>, std::conditional_t<(B + G + R + A > 32), u64, u32>> {
    using Pixel = std::conditional_t<(B + G + R + A > 32), u64, u32>;
    template <unsigned N>
    static Pixel Reduce(const Pixel* p) {
        return IImgMip::ReduceWeighted<B, G, R, A, N>(p);
    }
};

// 8:8:8:8 with equal alphas reduced four channels at once.
template <unsigned B, unsigned G, unsigned R, unsigned A>
struct CDownsampleBgra32 : TDownsample<CDownsampleBgra32<B, G, R, A>> {
    static_assert(B == 8 && G == 8 && R == 8 && A == 8);
    template <unsigned N>
    static u32 Reduce(const u32* p) {
        u32 diff = 0;
        for (unsigned i = 1; i < N; ++i)
            diff |= p[i] ^ p[0];
        if (!(diff >> 24))
            return IImgMip::MeanBytes<N>(p);
        return IImgMip::ReduceWeighted<8, 8, 8, 8, N>(p);
    }
};

// One-bit transparency as a vote: with differing alphas two inputs return the opaque one,
// four give the truncated mean colour of the opaque ones, opaque when at least two are.
template <unsigned B, unsigned G, unsigned R, unsigned A>
struct CDownsampleBgr1ba : TDownsample<CDownsampleBgr1ba<B, G, R, A>> {
    template <unsigned N>
    static u32 Reduce(const u32* p) {
        using namespace IImgMip;
        constexpr unsigned OG = B, OR = B + G, OA = B + G + R;
        constexpr u32 ALPHA = FieldMask<OA, A>();
        u32 a0 = p[0] & ALPHA;
        bool same = true;
        for (unsigned i = 1; i < N; ++i)
            same = same && (p[i] & ALPHA) == a0;
        if (same)
            return Mean<0, B, N>(p) | Mean<OG, G, N>(p) | Mean<OR, R, N>(p) | a0;
        if constexpr (N == 2) {
            return a0 ? p[0] : p[1];
        } else {
            u32 k = 0, b = 0, g = 0, r = 0;
            for (unsigned i = 0; i < N; ++i) {
                if (!(p[i] & ALPHA))
                    continue;
                ++k;
                b += Field<0, B>(p[i]);
                g += Field<OG, G>(p[i]);
                r += Field<OR, R>(p[i]);
            }
            return Place<0, B>(b / k) | Place<OG, G>(g / k) | Place<OR, R>(r / k) | (k >= 2 ? ALPHA : 0);
        }
    }
};

// Colour only: the bits above the channels come out 0.
template <unsigned B, unsigned G, unsigned R>
struct CDownsampleBgr : TDownsample<CDownsampleBgr<B, G, R>> {
    template <unsigned N>
    static u32 Reduce(const u32* p) {
        using namespace IImgMip;
        return Mean<0, B, N>(p) | Mean<B, G, N>(p) | Mean<B + G, R, N>(p);
    }
};

// One value of W bits at bit OFF; the other bits come out 0.
template <unsigned OFF, unsigned W>
struct CDownsampleMono : TDownsample<CDownsampleMono<OFF, W>> {
    template <unsigned N>
    static u32 Reduce(const u32* p) {
        return IImgMip::Mean<OFF, W, N>(p);
    }
};

template <unsigned OFF, unsigned W>
struct CDownsampleMono32 : CDownsampleMono<OFF, W> {};

// Premultiplied 8:8:8:8: each input un-premultiplied (truncating, at most 255; alpha 0
// keeps its colour), then the CDownsampleBgra32 rule.
template <unsigned B, unsigned G, unsigned R, unsigned A>
struct CDownsamplePremult : TDownsample<CDownsamplePremult<B, G, R, A>> {
    static_assert(B == 8 && G == 8 && R == 8 && A == 8);
    static u32 Unmultiply(u32 p) {
        u32 a = p >> 24;
        if (!a)
            return p;
        u32 out = p & 0xFF000000u;
        for (unsigned shift = 0; shift < 24; shift += 8) {
            u32 c = ((p >> shift) & 0xFF) * 255 / a;
            out |= (c < 255 ? c : 255) << shift;
        }
        return out;
    }
    template <unsigned N>
    static u32 Reduce(const u32* p) {
        u32 straight[N];
        for (unsigned i = 0; i < N; ++i)
            straight[i] = Unmultiply(p[i]);
        return CDownsampleBgra32<8, 8, 8, 8>::template Reduce<N>(straight);
    }
};

// Colour and scale as four independent channels.
template <unsigned B, unsigned G, unsigned R, unsigned A>
struct CDownsampleBgrl32 : TDownsample<CDownsampleBgrl32<B, G, R, A>> {
    static_assert(B == 8 && G == 8 && R == 8 && A == 8);
    template <unsigned N>
    static u32 Reduce(const u32* p) {
        return IImgMip::MeanBytes<N>(p);
    }
};

// ---- Linear shrinkers ------------------------------------------------------------------------
// Hot: one pass per level over the level above, no allocation (ImgMipBench).
// Pixels of BYTES bytes (3: little-endian 24-bit values; 8: the u64 pixels of ARGB 16161616).
template <class Policy, unsigned BYTES>
class CShrinkLinear final : public CShrinkInterface {
public:
    explicit CShrinkLinear(u32 format) : CShrinkInterface(format) {}

    void ShrinkXY(void* dest, u32 destPitch, const Coord2u& destDims, const void* source,
                  u32 sourcePitch) const override {
        Rows(dest, destPitch, destDims, source, sourcePitch, 2, [](const u8* s, const u8* below) {
            return Policy::Downsample4(Load(s), Load(s + BYTES), Load(below), Load(below + BYTES));
        });
    }
    void ShrinkX(void* dest, u32 destPitch, const Coord2u& destDims, const void* source,
                 u32 sourcePitch) const override {
        Rows(dest, destPitch, destDims, source, sourcePitch, 1,
             [](const u8* s, const u8*) { return Policy::Downsample2(Load(s), Load(s + BYTES)); });
    }
    void ShrinkY(void* dest, u32 destPitch, const Coord2u& destDims, const void* source,
                 u32 sourcePitch) const override {
        // One source pixel per destination pixel across: the row step is half a pair.
        const u8* src = static_cast<const u8*>(source);
        u8* dst = static_cast<u8*>(dest);
        size_t sp = sourcePitch ? sourcePitch : size_t(destDims.x) * BYTES;
        size_t dp = destPitch ? destPitch : size_t(destDims.x) * BYTES;
        for (unsigned y = 0; y < destDims.y; ++y, dst += dp) {
            const u8* top = src + 2 * y * sp;
            for (unsigned x = 0; x < destDims.x; ++x)
                ImgBltStore<BYTES>(dst + size_t(x) * BYTES,
                                   Policy::Downsample2(Load(top + size_t(x) * BYTES), Load(top + sp + size_t(x) * BYTES)));
        }
    }

private:
    static typename ImgBltPixel<BYTES>::Type Load(const u8* p) { return ImgBltLoad<BYTES>(p); }

    // Pairs across: the source row holds at least 2 * destDims.x pixels.
    template <class Reduce>
    static void Rows(void* dest, u32 destPitch, const Coord2u& destDims, const void* source, u32 sourcePitch,
                     unsigned rowsPerRow, Reduce reduce) {
        const u8* src = static_cast<const u8*>(source);
        u8* dst = static_cast<u8*>(dest);
        size_t sp = sourcePitch ? sourcePitch : size_t(destDims.x) * 2 * BYTES;
        size_t dp = destPitch ? destPitch : size_t(destDims.x) * BYTES;
        for (unsigned y = 0; y < destDims.y; ++y, dst += dp) {
            const u8* row = src + rowsPerRow * y * sp;
            const u8* below = row + sp;
            for (unsigned x = 0; x < destDims.x; ++x)
                ImgBltStore<BYTES>(dst + size_t(x) * BYTES, reduce(row + size_t(x) * 2 * BYTES, below + size_t(x) * 2 * BYTES));
        }
    }
};

// ---- Block shrinkers -------------------------------------------------------------------------
// Hot: one destination block at a time, its pixels and encoded block on the stack.
// Codec: BLOCK_BYTES, Decode (16 ARGB pixels from one block) and Encode (16 pixels, which
// it may overwrite, into u32s; returns their count).
template <class Codec, class Policy>
class TShrinkBlocks : public CShrinkInterface {
public:
    explicit TShrinkBlocks(u32 format) : CShrinkInterface(format) {}

    void ShrinkXY(void* dest, u32 destPitch, const Coord2u& destDims, const void* source,
                  u32 sourcePitch) const override {
        Blocks(dest, destPitch, destDims, source, sourcePitch, 2, 2);
    }
    void ShrinkX(void* dest, u32 destPitch, const Coord2u& destDims, const void* source,
                 u32 sourcePitch) const override {
        Blocks(dest, destPitch, destDims, source, sourcePitch, 2, 1);
    }
    void ShrinkY(void* dest, u32 destPitch, const Coord2u& destDims, const void* source,
                 u32 sourcePitch) const override {
        Blocks(dest, destPitch, destDims, source, sourcePitch, 1, 2);
    }

private:
    static constexpr unsigned BYTES = Codec::BLOCK_BYTES;

    // Each destination block from the sx x sy source blocks under it. A source block whose
    // texels would all land beyond the destination level is not read; the block decoded
    // last stands in for it.
    static void Blocks(void* dest, u32 destPitch, const Coord2u& destDims, const void* source, u32 sourcePitch,
                       unsigned sx, unsigned sy) {
        const u8* src = static_cast<const u8*>(source);
        u8* dst = static_cast<u8*>(dest);
        unsigned blocksX = (destDims.x + 3) / 4, blocksY = (destDims.y + 3) / 4;
        size_t dp = destPitch ? destPitch : size_t(blocksX) * BYTES;
        size_t sp = sourcePitch ? sourcePitch : size_t((destDims.x * (sx == 2 ? 2 : 1) + 3) / 4) * BYTES;
        for (unsigned by = 0; by < blocksY; ++by, dst += dp) {
            u8* out = dst;
            for (unsigned bx = 0; bx < blocksX; ++bx, out += BYTES) {
                u32 pixels[16];
                u32 reduced[16];
                for (unsigned j = 0; j < sy; ++j) {
                    for (unsigned i = 0; i < sx; ++i) {
                        bool inside = bx * 4 + 2 * i < destDims.x && by * 4 + 2 * j < destDims.y;
                        if (inside || (i == 0 && j == 0)) {
                            const u8* block = src + size_t(by * sy + j) * sp + size_t(bx * sx + i) * BYTES;
                            Codec::Decode(pixels, block);
                        }
                        Reduce(reduced, pixels, i, j, sx, sy);
                    }
                }
                u32 encoded[4];
                unsigned count = Codec::Encode(encoded, reduced);
                std::memcpy(out, encoded, count * 4);
            }
        }
    }

    // The source block (i, j)'s share of the 16 destination pixels.
    static void Reduce(u32* out, const u32* p, unsigned i, unsigned j, unsigned sx, unsigned sy) {
        if (sx == 2 && sy == 2) {
            for (unsigned r = 0; r < 2; ++r)
                for (unsigned c = 0; c < 2; ++c) {
                    const u32* q = p + r * 8 + c * 2;
                    out[(2 * j + r) * 4 + 2 * i + c] = Policy::Downsample4(q[0], q[1], q[4], q[5]);
                }
        } else if (sx == 2) {
            for (unsigned r = 0; r < 4; ++r)
                for (unsigned c = 0; c < 2; ++c)
                    out[r * 4 + 2 * i + c] = Policy::Downsample2(p[r * 4 + 2 * c], p[r * 4 + 2 * c + 1]);
        } else {
            for (unsigned r = 0; r < 2; ++r)
                for (unsigned c = 0; c < 4; ++c)
                    out[(2 * j + r) * 4 + c] = Policy::Downsample2(p[8 * r + c], p[8 * r + 4 + c]);
        }
    }
};

namespace IImgMip {

// Blocks of the DXT codec by (alphaEnc, colour mode): decoded plainly, encoded as stored.
template <unsigned BYTES, unsigned ALPHA_ENC, unsigned DECODE_MODE, unsigned ENCODE_MODE>
struct DxtCodec {
    static constexpr unsigned BLOCK_BYTES = BYTES;
    static void Decode(u32* pixels, const u8* block) { ImgDxtDecode(pixels, block, ALPHA_ENC, DECODE_MODE); }
    static unsigned Encode(u32* out, u32* pixels) {
        u32 count = 0;
        ImgDxtEncode(out, &count, pixels, ALPHA_ENC, ENCODE_MODE);
        return count;
    }
};

// Two interpolated alpha halves, x then y; a pixel holds x in bits 16..23, y in 8..15.
struct Codec3Dc {
    static constexpr unsigned BLOCK_BYTES = 16;
    static void Decode(u32* pixels, const u8* block) {
        u32 x[16], y[16];
        for (unsigned k = 0; k < 16; ++k)
            x[k] = y[k] = 0;
        ImgDxtDecodeAlpha(x, block);
        ImgDxtDecodeAlpha(y, block + 8);
        for (unsigned k = 0; k < 16; ++k)
            pixels[k] = (x[k] >> 24) << 16 | (y[k] >> 24) << 8;
    }
    static unsigned Encode(u32* out, u32* pixels) {
        u32 half[16];
        for (unsigned k = 0; k < 16; ++k)
            half[k] = pixels[k] << 8;
        u32 xCount = 0, yCount = 0;
        ImgDxtEncode(out, &xCount, half, 3, 3);
        for (unsigned k = 0; k < 16; ++k)
            half[k] = pixels[k] << 16;
        ImgDxtEncode(out + 2, &yCount, half, 3, 3);
        ASSERT(xCount == 2);
        ASSERT(yCount == 2);
        return 4;
    }
};

}  // namespace IImgMip

template <class Policy>
class CShrinkDxt1 final : public TShrinkBlocks<IImgMip::DxtCodec<8, 1, 0, 0>, Policy> {
public:
    using TShrinkBlocks<IImgMip::DxtCodec<8, 1, 0, 0>, Policy>::TShrinkBlocks;
};
// COLOR_MODE 1: premultiplied colour, encoded premultiplied again.
template <class Policy, unsigned COLOR_MODE>
class CShrinkDxt23 final : public TShrinkBlocks<IImgMip::DxtCodec<16, 2, 0, COLOR_MODE>, Policy> {
public:
    using TShrinkBlocks<IImgMip::DxtCodec<16, 2, 0, COLOR_MODE>, Policy>::TShrinkBlocks;
};
template <class Policy, unsigned COLOR_MODE>
class CShrinkDxt45 final : public TShrinkBlocks<IImgMip::DxtCodec<16, 3, 0, COLOR_MODE>, Policy> {
public:
    using TShrinkBlocks<IImgMip::DxtCodec<16, 3, 0, COLOR_MODE>, Policy>::TShrinkBlocks;
};
template <class Policy>
class CShrinkDxta final : public TShrinkBlocks<IImgMip::DxtCodec<8, 3, 3, 3>, Policy> {
public:
    using TShrinkBlocks<IImgMip::DxtCodec<8, 3, 3, 3>, Policy>::TShrinkBlocks;
};
template <class Policy, unsigned COLOR_MODE>
class CShrink3Dc final : public TShrinkBlocks<IImgMip::Codec3Dc, Policy> {
public:
    using TShrinkBlocks<IImgMip::Codec3Dc, Policy>::TShrinkBlocks;
};
